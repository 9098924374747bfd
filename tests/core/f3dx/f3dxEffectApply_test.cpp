// Effect parameters and technique application on the software device: lookups,
// setters and their generations, state and binding records built when stale,
// variants, destruction, and passes that draw what their values say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/device/f3dDevice.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/runtime/fPtr32.h"
#include "core/runtime/fReport.h"
#include "effects/effect_apply.fxb.h"
#include "platform/d3d9/d3d9Test.h"
#include "tests/support/HandLaidEffect.h"
#include "tests/support/ReportTexts.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestDevice.h"
#include "tools/effecttool/EffectBlobWriter.h"
#include "tools/effecttool/EffectCompiler.h"

namespace {

constexpr uint32_t kWidth = 64, kHeight = 32;

class EffectApply : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d9SetRasterisation(true);
    system = f3dSystem::Create();
    ASSERT_NE(system, nullptr);
    f3dDeviceParams p = DeviceTestParams(kWidth, kHeight);
    d3d9SetRecordingDevices(true);
    device = system->CreateDevice(0, nullptr, p, nullptr, false);
    d3d9SetRecordingDevices(false);
    ASSERT_NE(device, nullptr);
    context = f3dxContext::Create(device, 65536);
    effect = Load();
    ASSERT_NE(effect, nullptr);
  }
  void TearDown() override {
    if (context) context->Release();
    if (device) {
      EXPECT_EQ(device->Release(), 0);
    }
    if (system) {
      EXPECT_EQ(system->Release(), 0);
    }
  }
  f3dxEffect* Load() { return EffectLoad(context, kEffect_effect_apply, kEffect_effect_applySize, false, nullptr); }
  f3dxEffectParameter* Param(const char* name, f3dxEffect* in = nullptr) {
    f3dxEffectParameter* p = EffectFindParameter(in ? in : effect, nullptr, name, true);
    EXPECT_NE(p, nullptr) << name;
    return p;
  }
  bool Apply(const char* technique, f3dxEffect* in = nullptr) {
    in = in ? in : effect;
    const int32_t t = EffectFindTechnique(in, technique);
    EXPECT_GE(t, 0) << technique;
    context->SetCurrent(in, uint32_t(t));
    return EffectApplyPass(in, 0);
  }
  void SetInt(const char* name, int32_t value, f3dxEffect* in = nullptr) {
    float source[4] = {};
    std::memcpy(source, &value, 4);
    EffectSetParameterValue(in ? in : effect, Param(name, in), source);
  }
  // A direct write into the value, which moves no generation.
  void PokeInt(const char* name, int32_t value, f3dxEffect* in) {
    std::memcpy(EffectParameterData(in, Param(name, in)), &value, 4);
  }
  // The object words of one bank's state or binding records.
  std::vector<uint32_t> Targets(f3dxEffect* e, bool states, uint32_t bank) {
    const f3dxSharedEffect* s = e->Shared();
    uint32_t pos = states ? (bank ? s->m_sharedStatePos : s->m_instanceStatePos)
                          : (bank ? s->m_sharedBindingPos : s->m_instanceBindingPos);
    const uint32_t count = states ? (bank ? s->m_sharedStateCount : s->m_instanceStateCount)
                                  : (bank ? s->m_sharedBindingCount : s->m_instanceBindingCount);
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t w;
      std::memcpy(&w, e->Bank(bank) + f3dxOffset(s->m_program[pos]), 4);
      words.push_back(w);
      pos += states ? 3 + 2u * s->m_program[pos + 2] : 3;
    }
    return words;
  }
  f3dTexture* SolidTexture(std::initializer_list<uint32_t> argb, uint32_t width = 1) {
    const uint32_t height = uint32_t(argb.size()) / width;
    f3dTexture* t = device->CreateTexture(kF3dFormatA8R8G8B8, width, height, 1, 0);
    f3dSurface* level = t ? t->GetSurface(0, 0) : nullptr;
    f3dLockResult lock = level ? level->Lock(nullptr, 3) : f3dLockResult{0, nullptr};
    EXPECT_NE(lock.data, nullptr);
    if (lock.data) {
      const uint32_t* texel = argb.begin();
      for (uint32_t y = 0; y < height; ++y)
        std::memcpy(static_cast<uint8_t*>(lock.data) + y * lock.pitch, texel + y * width, 4 * width);
      level->Unlock();
    }
    if (level) level->Release();
    return t;
  }
  int32_t RenderState(D3DRENDERSTATETYPE state) {
    DWORD v = 0;
    device->Device()->GetRenderState(state, &v);
    return int32_t(v);
  }

  TempHome home;
  f3dSystem* system = nullptr;
  f3dDevice* device = nullptr;
  f3dxContext* context = nullptr;
  f3dxEffect* effect = nullptr;
};

TEST_F(EffectApply, FindsParametersByExactNameOnly) {
  f3dxEffect* other = Load();
  ASSERT_NE(other, nullptr);
  const uint32_t names = context->NameCount();
  const f3dxEffectParameter* light = Param("c_light");
  ASSERT_NE(light, nullptr);
  const struct {
    const f3dxEffectParameter* parent;
    const char* name;
    bool found;
  } cases[] = {
      {nullptr, "c_colour", true}, {nullptr, "c_colou", false},  {nullptr, "never_interned", false},
      {nullptr, "range", false},   {light, "range", true},         {light, "c_colour", false},
      {nullptr, "B", false},       {nullptr, "colour", false},  // interned, but names of states and techniques
  };
  for (const auto& k : cases) {
    const f3dxEffectParameter* p = EffectFindParameter(effect, k.parent, k.name, true);
    EXPECT_EQ(p != nullptr, k.found) << k.name;
    if (p) {
      EXPECT_EQ(context->Name(p->name), fString(k.name));
    }
  }
  // Unknown names are answered from the name map and add no name.
  EXPECT_EQ(context->NameCount(), names);
  // Each effect answers with its own descriptors.
  EXPECT_NE(Param("c_colour", other), Param("c_colour"));
  other->Release();
}

TEST_F(EffectApply, TechniqueNamesMatchExactlyInTableOrder) {
  const struct {
    const char* name;
    int32_t index;
  } cases[] = {{"colour", 0}, {"textured", 1}, {"variants", 2}, {"colours", -1}, {"colou", -1}, {"", -1},
               {"unknown", -1}};
  ASSERT_GE(context->FindName("colours"), 0);  // a parameter's name, one longer than a technique's
  for (const auto& k : cases) EXPECT_EQ(EffectFindTechnique(effect, k.name), k.index) << k.name;
}

TEST_F(EffectApply, ValueSettersWriteRowsColumnsAndTransposes) {
  // A float3x3 takes three rows of four floats; a float2 packs two.
  const float m[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  f3dxEffectParameter colour = *Param("c_colour");
  float out[16];
  EffectSetParameterValue(effect, &colour, m);
  std::memcpy(out, EffectParameterData(effect, &colour), 16);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{1, 2, 3, 4}));
  EffectSetParameterPacked(effect, &colour, m);
  std::memcpy(out, EffectParameterData(effect, &colour), 16);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{1, 5, 9, 13}));
  // Shapes the effect does not declare, over the same 16 bytes: a 3x1 column
  // (rows 3, one column) and a 1x3 row that takes four floats.
  const struct {
    uint16_t rows, columns;
    bool packed;
    std::vector<float> expect;
  } shapes[] = {
      {3, 1, false, {1, 5, 9}},  {3, 1, true, {1, 2, 3}},  {1, 3, false, {1, 2, 3, 4}},
      {1, 3, true, {1, 5, 9, 13}}, {2, 2, false, {1, 2, 5, 6}}, {2, 2, true, {1, 5, 2, 6}},
  };
  for (const auto& k : shapes) {
    f3dxEffectParameter p = colour;
    p.flags = uint16_t((p.flags & ~0x1E0) | (k.rows - 1) << 5 | (k.columns - 1) << 7);
    std::memset(EffectParameterData(effect, &p), 0, 16);
    (k.packed ? EffectSetParameterPacked : EffectSetParameterValue)(effect, &p, m);
    std::memcpy(out, EffectParameterData(effect, &p), 16);
    EXPECT_EQ(std::vector<float>(out, out + k.expect.size()), k.expect) << k.rows << "x" << k.columns;
  }
}

TEST_F(EffectApply, FirstApplicationBuildsEveryRecord) {
  f3dTexture* texture = SolidTexture({0xFF00FF00});
  EffectSetParameterObject(effect, Param("t_tex"), texture);
  EffectSetParameterObject(effect, Param("t_shared"), texture);
  f3dRefCounted* list[4] = {texture, texture, texture, texture};
  EffectSetParameterObjects(effect, Param("t_list"), list, 4);
  for (bool states : {true, false})
    for (uint32_t bank : {0u, 1u}) {
      std::vector<uint32_t> words = Targets(effect, states, bank);
      EXPECT_FALSE(words.empty());
      for (uint32_t w : words) EXPECT_EQ(w, 0u);
    }
  EXPECT_TRUE(Apply("textured"));
  for (bool states : {true, false})
    for (uint32_t bank : {0u, 1u})
      for (uint32_t w : Targets(effect, states, bank)) EXPECT_NE(w, 0u) << states << " " << bank;
  EXPECT_EQ(device->TextureBinding(0)->Texture(), texture);
  EXPECT_EQ(device->TextureBinding(1)->Texture(), texture);
  EXPECT_EQ(device->TextureBinding(0), device->TextureBinding(1));  // one texture with one sampler: one binding
  // A rebuild that gives the objects already held keeps their counts.
  std::vector<uint16_t> counts;
  for (uint32_t w : Targets(effect, true, 1)) counts.push_back(static_cast<f3dRefCounted*>(fAddressOf(w))->RefCount());
  context->RaiseStateGeneration();
  context->RaiseBindingGeneration();
  EXPECT_TRUE(Apply("textured"));
  std::vector<uint16_t> again;
  for (uint32_t w : Targets(effect, true, 1)) again.push_back(static_cast<f3dRefCounted*>(fAddressOf(w))->RefCount());
  EXPECT_EQ(again, counts);
  effect->Release();
  EXPECT_EQ(texture->RefCount(), 1);
  texture->Release();
}

TEST_F(EffectApply, SharedStateValuesRebuildEveryEffectInstanceValuesOnlyTheirOwn) {
  f3dxEffect* other = Load();  // another shared part in the same context
  f3dxEffect* clone = EffectClone(effect);
  ASSERT_TRUE(other && clone);
  for (f3dxEffect* e : {effect, other, clone}) ASSERT_TRUE(Apply("colour", e));
  // The objects each description gives, held so that their addresses stay theirs.
  std::vector<f3dRefCounted*> held;
  auto raster = [&](uint32_t cull) {
    held.push_back(device->GetRasterState({2, cull, 0.0f, 0.0f}));
    return static_cast<const void*>(held.back());
  };
  auto blend = [&](uint32_t func) {
    f3dBlendDesc d = f3dDefaultBlendDesc();
    d.alphaTest = 1;
    d.alphaFunc = func;
    held.push_back(device->GetBlendState(d));
    return static_cast<const void*>(held.back());
  };
  EXPECT_EQ(device->CurrentRasterState(), raster(2));
  // Direct writes change no generation: the objects stay as built.
  PokeInt("c_cull", 3, other);
  PokeInt("c_func", 7, clone);
  ASSERT_TRUE(Apply("colour", other));
  EXPECT_EQ(device->CurrentRasterState(), raster(2));
  ASSERT_TRUE(Apply("colour", clone));
  EXPECT_EQ(device->CurrentBlendState(), blend(5));

  // An instance value (flag bit 11) rebuilds only its own instance's states.
  SetInt("c_func", 6);
  ASSERT_TRUE(Apply("colour", clone));
  EXPECT_EQ(device->CurrentBlendState(), blend(5));
  ASSERT_TRUE(Apply("colour"));
  EXPECT_EQ(device->CurrentBlendState(), blend(6));

  // A shared value (flag bit 12) written through one effect rebuilds the
  // shared states of every effect of the context.
  EXPECT_NE(Param("c_cull")->flags & 0x1000, 0);
  SetInt("c_cull", 1);
  ASSERT_TRUE(Apply("colour"));
  EXPECT_EQ(device->CurrentRasterState(), raster(1));
  ASSERT_TRUE(Apply("colour", other));
  EXPECT_EQ(device->CurrentRasterState(), raster(3));
  // The context's generation moved for every instance too: the clone's
  // blend now follows its direct write.
  ASSERT_TRUE(Apply("colour", clone));
  EXPECT_EQ(device->CurrentBlendState(), blend(7));
  other->Release();
  clone->Release();
  for (f3dRefCounted* o : held) o->Release();
}

TEST_F(EffectApply, ThreeTexturesIntoFourElementsClearTheFourth) {
  std::vector<f3dTexture*> textures;
  for (uint32_t i = 0; i < 4; ++i) textures.push_back(SolidTexture({0xFF000000u | i}));
  f3dxEffectParameter* list = Param("t_list");
  f3dRefCounted* four[4] = {textures[0], textures[1], textures[2], textures[3]};
  EffectSetParameterObjects(effect, list, four, 4);
  for (f3dTexture* t : textures) EXPECT_EQ(t->RefCount(), 2);
  // The same first three again, then a shorter list.
  f3dRefCounted* three[3] = {textures[2], textures[1], textures[0]};
  EffectSetParameterObjects(effect, list, four, 3);
  EffectSetParameterObjects(effect, list, three, 3);
  EXPECT_EQ(textures[0]->RefCount(), 2);
  EXPECT_EQ(textures[1]->RefCount(), 2);
  EXPECT_EQ(textures[2]->RefCount(), 2);
  EXPECT_EQ(textures[3]->RefCount(), 1);
  uint32_t fourth;
  std::memcpy(&fourth, EffectParameterData(effect, EffectGetParameterElement(list, 3)), 4);
  EXPECT_EQ(fourth, 0u);
  EXPECT_EQ(EffectGetParameterElement(list, 4), nullptr);
  // The cleared element leaves its binding empty.
  EffectSetParameterObject(effect, Param("t_tex"), textures[0]);
  ASSERT_TRUE(Apply("textured"));
  EXPECT_EQ(device->TextureBinding(1), nullptr);
  EXPECT_EQ(device->TextureBinding(0)->Texture(), textures[0]);
  effect->Release();
  for (f3dTexture* t : textures) {
    EXPECT_EQ(t->RefCount(), 1);
    t->Release();
  }
}

// A sampler rebuilt from a changed value rebinds the textures paired with it:
// an instance sampler its instance's bindings, a shared sampler the bindings
// of every instance as well as the shared ones.
TEST_F(EffectApply, RebuiltSamplersRebindTheirTextures) {
  f3dTexture* texture = SolidTexture({0xFF808080});
  EffectSetParameterObject(effect, Param("t_tex"), texture);
  EffectSetParameterObject(effect, Param("t_shared"), texture);
  std::vector<f3dRefCounted*> held;
  auto sampler = [&](uint32_t filter) {
    f3dSamplerDesc d = f3dDefaultSamplerDesc();
    d.filter = filter;
    held.push_back(device->GetSamplerState(d));
    return static_cast<f3dSamplerState*>(held.back());
  };
  auto samplers = [&] {
    std::vector<f3dSamplerState*> bound;
    for (uint32_t slot : {0u, 2u, 3u}) bound.push_back(device->TextureBinding(slot)->Sampler());
    return bound;
  };
  ASSERT_TRUE(Apply("textured"));
  EXPECT_EQ(samplers(), (std::vector<f3dSamplerState*>{sampler(0), sampler(0), sampler(0)}));
  SetInt("c_filter", 6);  // the instance sampler of stage 3
  ASSERT_TRUE(Apply("textured"));
  EXPECT_EQ(samplers(), (std::vector<f3dSamplerState*>{sampler(0), sampler(0), sampler(6)}));
  SetInt("c_sfilter", 6);  // the shared sampler of stages 0 (instance binding) and 2 (shared binding)
  ASSERT_TRUE(Apply("textured"));
  EXPECT_EQ(samplers(), (std::vector<f3dSamplerState*>{sampler(6), sampler(6), sampler(6)}));
  EXPECT_EQ(device->TextureBinding(0)->Texture(), texture);
  for (f3dRefCounted* o : held) o->Release();
  effect->Release();
  EXPECT_EQ(texture->RefCount(), 1);
  texture->Release();
}

TEST_F(EffectApply, VariantsSelectByKeyAndAMissFails) {
  const struct {
    int32_t mode, key;
    bool applies;
    int32_t alphaRef;
  } cases[] = {
      {1, 3, true, 7}, {2, 3, true, 9}, {-1, 3, true, 5},  // keys compare as signed words
      {0, 3, false, 5}, {1, 4, false, 5}, {3, 3, false, 5},
  };
  for (const auto& k : cases) {
    if (k.applies) device->SetAlphaRef(0);
    SetInt("c_mode", k.mode);
    SetInt("c_key", k.key);
    EXPECT_EQ(Apply("variants"), k.applies) << k.mode << "," << k.key;
    // A miss sets nothing: the reference stays at the last match's.
    EXPECT_EQ(RenderState(D3DRS_ALPHAREF), k.alphaRef) << k.mode << "," << k.key;
  }
}

// Every constant-program operation, into the pixel integer, float and bool
// files; skipped bytes keep what the shadow held.
TEST_F(EffectApply, ConstantProgramsConvertCompareAndSkip) {
  EffectBlobParts p;
  const uint16_t kInt = 0x8000 | (3 << 1), kFloat = 0x8000 | (6 << 1), kFloat4 = 0x8000 | (7 << 1) | (3 << 7);
  p.records = {{0, EffectBlobName(p, "c_i"), 4, kInt},     {4, EffectBlobName(p, "c_f"), 4, kFloat},
               {8, EffectBlobName(p, "c_big"), 4, kFloat}, {16, EffectBlobName(p, "c_v"), 16, kFloat4},
               {32, EffectBlobName(p, "c_a"), 4, kInt},    {36, EffectBlobName(p, "c_b"), 4, kInt}};
  const int32_t ints[10] = {5, 0, 0, 0, 0, 0, 0, 0, 7, -8};
  const float floats[7] = {-2.75f, 3e10f, 0, 1, 2, 3, 4};
  p.instanceValues.resize(40);
  std::memcpy(p.instanceValues.data(), ints, sizeof ints);
  std::memcpy(p.instanceValues.data() + 4, floats, sizeof floats);
  p.instanceBlockBytes = 48;
  p.techniqueCount = 1;
  p.program = {2, EffectBlobName(p, "t"),
               14, 0, 2, 15, 15, 0, 3, 31, 13, 0, 0, 51, 18,
               // 15: integers: 5 > 4, -2.75 and 3e10 truncated, a skip, two floats, two integers copied
               1, 0, 4, 11, 4, 11, 8, 0, 4, 12, 2, 16, 10, 2, 32, 99,
               // 31: floats: 5 > 5, 5 > -1, 5 as a float, a skip, two integers, a skip, a float, two floats
               3, 0, 5, 3, 0, uint16_t(-1), 13, 0, 0, 4, 14, 2, 32, 0, 8, 4, 4, 5, 16, 99,
               // 51: bools: 5 > 3..6, 5 > 0
               2, 0, 3, 6, 1, 0, 0, 99};
  const std::vector<uint8_t> blob = WriteEffectBlob(p);
  f3dxEffect* constants = EffectLoad(context, blob.data(), uint32_t(blob.size()), false, nullptr);
  ASSERT_NE(constants, nullptr);
  const int32_t sentinel = 0x5A5A5A5A;
  for (auto& r : device->m_psInt) std::fill(std::begin(r), std::end(r), sentinel);
  for (auto& r : device->m_psFloat) std::fill(std::begin(r), std::end(r), 99.0f);
  d3d9ClearRecordedCalls(device->Device());
  context->SetCurrent(constants, 0);
  ASSERT_TRUE(EffectApplyPass(constants, 0));
  EXPECT_EQ(std::vector<int32_t>(device->m_psInt[0], device->m_psInt[0] + 4),
            (std::vector<int32_t>{1, -2, INT32_MAX, sentinel}));
  EXPECT_EQ(std::vector<int32_t>(device->m_psInt[1], device->m_psInt[1] + 4), (std::vector<int32_t>{1, 2, 7, -8}));
  std::vector<float> f(&device->m_psFloat[0][0], &device->m_psFloat[0][0] + 12);
  EXPECT_EQ(f, (std::vector<float>{0, 1, 5, 99, 7, -8, 99, 99, -2.75f, 1, 2, 99}));
  EXPECT_EQ(std::vector<BOOL>(device->m_psBool, device->m_psBool + 5), (std::vector<BOOL>{1, 1, 0, 0, 1}));
  // Pixel bools upload what the program wrote; the others their register count.
  std::vector<std::pair<std::string, uint64_t>> uploads;
  for (const d3d9Call& c : *d3d9RecordedCalls(device->Device()))
    if (std::string(c.name).rfind("SetPixelShaderConstant", 0) == 0) uploads.push_back({c.name, c.args[2]});
  EXPECT_EQ(uploads, (std::vector<std::pair<std::string, uint64_t>>{
                         {"SetPixelShaderConstantI", 2}, {"SetPixelShaderConstantF", 3}, {"SetPixelShaderConstantB", 5}}));
  constants->Release();
}

// A constant program may write more registers than its opcode's count: all of
// them land in the shadow file from the start register, and the count only
// sizes the upload.
TEST_F(EffectApply, ConstantProgramsWritePastTheirCountIntoTheShadowFile) {
  EffectBlobParts p;
  const uint16_t kMatrix = 0x8000 | (8 << 1) | (3 << 5) | (3 << 7), kInt = 0x8000 | (3 << 1);
  p.records = {{0, EffectBlobName(p, "c_m"), 64, kMatrix}, {64, EffectBlobName(p, "c_i"), 4, kInt}};
  float matrix[16];
  for (int i = 0; i < 16; ++i) matrix[i] = float(i + 1);
  const int32_t two = 2;
  p.instanceValues.resize(68);
  std::memcpy(p.instanceValues.data(), matrix, 64);
  std::memcpy(p.instanceValues.data() + 64, &two, 4);
  p.instanceBlockBytes = 68;
  p.techniqueCount = 1;
  p.program = {2, EffectBlobName(p, "t"),
               12, 220, 1, 15, 14, 14, 1, 18, 10, 12, 1, 22, 18,
               // 15: four vertex float registers; 18: two pixel integer registers; 22: four vertex bools
               9, 0, 99, 12, 8, 0, 99, 2, 64, 0, 3, 99};
  const std::vector<uint8_t> blob = WriteEffectBlob(p);
  f3dxEffect* constants = EffectLoad(context, blob.data(), uint32_t(blob.size()), false, nullptr);
  ASSERT_NE(constants, nullptr);
  d3d9ClearRecordedCalls(device->Device());
  context->SetCurrent(constants, 0);
  ASSERT_TRUE(EffectApplyPass(constants, 0));
  EXPECT_EQ(std::vector<float>(&device->m_vsFloat[220][0], &device->m_vsFloat[220][0] + 16),
            std::vector<float>(matrix, matrix + 16));
  EXPECT_EQ(std::vector<int32_t>(&device->m_psInt[14][0], &device->m_psInt[14][0] + 8),
            (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(std::vector<BOOL>(device->m_vsBool + 12, device->m_vsBool + 16), (std::vector<BOOL>{1, 1, 0, 0}));
  std::vector<std::vector<uint64_t>> uploads;
  for (const d3d9Call& c : *d3d9RecordedCalls(device->Device()))
    if (std::string(c.name).find("ShaderConstant") != std::string::npos) uploads.push_back({c.args[0], c.args[2]});
  EXPECT_EQ(uploads, (std::vector<std::vector<uint64_t>>{{220, 1}, {14, 1}, {12, 1}}));
  constants->Release();
}

// ---- programs laid out by hand: variants in any number and order, loops,
// requirements, shader records of any size ----

// Technique "main" selects among `m` cases on the int at bank-0 offset 0 (the
// key of case i is 3i - 100); case i sets the blend factor from shared word i,
// which holds 0x1000 + i. The case programs follow the selection, or come
// before the technique's own program.
std::vector<uint8_t> Selection(uint32_t m, bool casesFirst) {
  HandLaidEffect e;
  e.names = {"", "main"};
  e.techniques = 1;
  e.instanceBlock = 4;
  e.sharedBlock = uint16_t(4 * m);
  HandLaid shared;
  std::vector<uint16_t> select = {17, 1, uint16_t(m), 0}, cases;
  for (uint32_t i = 0; i < m; ++i) {
    e.keys.push_back(uint32_t(3 * int32_t(i) - 100));
    shared.U32(0x1000 + i);
    select.push_back(uint16_t(i));
    cases.insert(cases.end(), {6, uint16_t(4 * i | 1), 18});
  }
  e.sharedValues = shared.Data();
  const uint32_t selectAt = casesFirst ? 2 + 3 * m : 2, casesAt = casesFirst ? 2 : 2 + 4 + 2 * m;
  for (uint32_t i = 0; i < m; ++i) select.push_back(uint16_t(casesAt + 3 * i));
  e.program = {uint16_t(selectAt), 1};
  const std::vector<uint16_t>& first = casesFirst ? cases : select;
  const std::vector<uint16_t>& second = casesFirst ? select : cases;
  e.program.insert(e.program.end(), first.begin(), first.end());
  e.program.insert(e.program.end(), second.begin(), second.end());
  return e.Lay();
}

TEST_F(EffectApply, VariantSelectionsOfAnyLengthAndOrderSelectTheirCase) {
  const struct {
    uint32_t m;
    bool casesFirst;
  } layouts[] = {{64, false}, {65, false}, {300, false}, {3, true}, {300, true}};
  for (const auto& l : layouts) {
    const std::vector<uint8_t> blob = Selection(l.m, l.casesFirst);
    f3dxEffect* e = EffectLoad(context, blob.data(), uint32_t(blob.size()), false, nullptr);
    ASSERT_NE(e, nullptr) << l.m << (l.casesFirst ? " cases first" : "");
    context->SetCurrent(e, 0);
    for (uint32_t i : {0u, 1u, l.m / 2, l.m - 1}) {
      const int32_t key = 3 * int32_t(i) - 100;
      std::memcpy(e->Bank(0), &key, 4);
      EXPECT_TRUE(EffectApplyPass(e, 0)) << l.m << ": case " << i;
      EXPECT_EQ(uint32_t(RenderState(D3DRS_BLENDFACTOR)), 0x1000 + i) << l.m << ": case " << i;
    }
    const int32_t between = -99;
    std::memcpy(e->Bank(0), &between, 4);
    EXPECT_FALSE(EffectApplyPass(e, 0)) << l.m << ": no case";
    e->Release();
  }
}

// The effect compiler's variants with more cases than 64 load and select.
TEST_F(EffectApply, CompiledVariantsOfManyCasesSelectEachCase) {
  for (int count : {64, 65, 300}) {
    std::string source = "int c_k\ntechnique t\n  variant c_k\n";
    for (int i = 0; i < count; ++i)
      source += "  case " + std::to_string(2 * i) + "\n    blendfactor " + std::to_string(0x2000 + i) + "\n";
    source += "end\n";
    EffectBlobParts parts;
    std::string error;
    ASSERT_TRUE(CompileEffect("cases.fx", source, parts, error)) << error;
    const std::vector<uint8_t> blob = WriteEffectBlob(parts);
    f3dxEffect* e = EffectLoad(context, blob.data(), uint32_t(blob.size()), false, nullptr);
    ASSERT_NE(e, nullptr) << count;
    for (int i : {0, 1, count - 1}) {
      SetInt("c_k", 2 * i, e);
      EXPECT_TRUE(Apply("t", e)) << count << ": case " << i;
      EXPECT_EQ(RenderState(D3DRS_BLENDFACTOR), 0x2000 + i) << count << ": case " << i;
    }
    SetInt("c_k", 1, e);
    EXPECT_FALSE(Apply("t", e)) << count;
    e->Release();
  }
}

// Variants may lead back into their own technique: to its start, or to the
// selection itself. A run the keys send that way would go round for ever,
// so it fails; the other case and the other technique run.
TEST_F(EffectApply, AVariantBackIntoItsOwnTechniqueFailsThatRunOnly) {
  HandLaidEffect h;
  h.names = {"", "loop", "plain"};
  h.techniques = 2;
  h.instanceBlock = 4;
  h.sharedValues = {0x78, 0x56, 0x34, 0x12};
  h.sharedBlock = 4;
  h.keys = {0, 1, 2};
  h.program = {4, 1, 19, 2,
               3, 1,                                 // 4: alpha reference from the shared word
               17, 1, 3, 0, 0, 1, 2, 4, 6, 16,       // 6: keys 0, 1, 2 go to 4, 6 and 16
               6, 1, 18,                             // 16: blend factor, end
               6, 1, 18};                            // 19: "plain"
  const std::vector<uint8_t> blob = h.Lay();
  f3dxEffect* e = EffectLoad(context, blob.data(), uint32_t(blob.size()), false, nullptr);
  ASSERT_NE(e, nullptr);
  for (int32_t key : {0, 1, 2}) {
    std::memcpy(e->Bank(0), &key, 4);
    device->SetBlendFactor(0);
    EXPECT_EQ(Apply("loop", e), key == 2) << key;
    EXPECT_EQ(RenderState(D3DRS_BLENDFACTOR), key == 2 ? 0x12345678 : 0) << key;
  }
  device->SetBlendFactor(0);
  EXPECT_TRUE(Apply("plain", e));
  EXPECT_EQ(RenderState(D3DRS_BLENDFACTOR), 0x12345678);
  e->Release();
}

// `require` on a value without storage fails its technique when it runs; the
// blob loads and the others run. Bank 0 holds no block here (its size is 0),
// bank 1 holds four bytes.
TEST_F(EffectApply, RequireFailsOnlyTheTechniqueWhoseValueHasNoStorage) {
  HandLaidEffect h;
  h.names = {"", "needs", "needsFar", "stored", "plain"};
  h.techniques = 4;
  h.sharedValues = {0x44, 0x33, 0x22, 0x11};
  h.sharedBlock = 4;
  h.program = {8, 1, 13, 2, 18, 3, 23, 4,
               16, 0, 6, 1, 18,  // 8: the bank-0 value at offset 0
               16, 8, 6, 1, 18,  // 13: the bank-0 value at offset 8
               16, 1, 6, 1, 18,  // 18: the shared value
               6, 1, 18};        // 23
  const std::vector<uint8_t> blob = h.Lay();
  f3dxEffect* e = EffectLoad(context, blob.data(), uint32_t(blob.size()), false, nullptr);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->Bank(0), nullptr);
  for (const char* t : {"needs", "needsFar", "stored", "plain"}) {
    device->SetBlendFactor(0);
    const bool runs = t[0] != 'n';
    EXPECT_EQ(Apply(t, e), runs) << t;
    EXPECT_EQ(RenderState(D3DRS_BLENDFACTOR), runs ? 0x11223344 : 0) << t;
  }
  e->Release();
}

// Shader records of 93 and 83 bytes end to end, 2 bytes past a word in a
// blob that starts a byte past one, the vertex shader's bytecode at byte 46
// of its record: both are the effect's shaders and its technique sets them.
TEST_F(EffectApply, ShaderRecordsOfAnySizeAndPlaceBecomeTheEffectsShaders) {
  HandLaidEffect h;
  h.names = {"", "draw"};
  h.techniques = 1;
  h.program = {2, 1, 7, 1, 2, 18};
  h.shaders = {HandShaderRecord(kF3dShaderVertex, AssembledCode("vs_2_0\ndcl_position v0\nmov oPos, v0\n"), 46,
                                {{"position0", D3DDECLUSAGE_POSITION, 0}}, 93),
               HandShaderRecord(kF3dShaderPixel, AssembledCode("ps_2_0\nmov oC0, c0\n"), 37, {}, 83)};
  h.residue = 2;
  const PlacedBlob blob(h.Lay(), 1);
  f3dxEffect* e = EffectLoad(context, blob.Data(), blob.Size(), false, nullptr);
  ASSERT_NE(e, nullptr);
  f3dVertexShader* vertex = e->Shared()->VertexShader(1);
  f3dPixelShader* pixel = e->Shared()->PixelShader(2);
  ASSERT_NE(vertex, nullptr);
  ASSERT_NE(pixel, nullptr);
  EXPECT_NE(vertex->DeviceShader(), nullptr) << "the bytecode was copied whole";
  EXPECT_NE(pixel->DeviceShader(), nullptr);
  ASSERT_TRUE(Apply("draw", e));
  EXPECT_EQ(device->CurrentVertexShader(), vertex);
  EXPECT_EQ(device->CurrentPixelShader(), pixel);
  e->Release();
}

// ---- what binding records and state operands may name, laid out by hand ----

// Bank 0, by byte: 0 t_tex (texture), 4 c_v (int), 8 s_samp (sampler),
// 12-24 the targets of a blend, a depth-stencil, a raster and a sampler
// state record, 28 and 32 the targets of bindings A and B, 36 a word nothing
// fills, 40 t_aim (a texture nothing reads); the initial values cover all 44
// bytes with 0xA5, and bank 1's one word, which nothing fills, too. Binding A
// pairs t_tex with the sampler state, binding B t_tex with s_samp. Technique
// "plain" (0) only ends; "main" (1) sets the three states and binds A to
// pixel stage 0 and B to stage 1. KindsWord names the program words the cases
// change.
enum KindsWord : uint16_t { kATarget = 16, kATexture = 17, kASampler = 18, kBTarget = 19, kBSampler = 21,
                            kBlendOperand = 23, kDepthOperand = 25, kRasterOperand = 27, kStagesOpcode = 28,
                            kStage0Slot = 31, kStage1Slot = 33 };
std::vector<uint8_t> KindsBlob(std::initializer_list<std::pair<KindsWord, uint16_t>> edits = {}) {
  // The texture and the sampler invalidate the instance's bindings (bit 13).
  constexpr uint16_t kTexture = 0xA400 | (9 << 1), kSampler = 0xA400 | (10 << 1), kInt = 0x8000 | (3 << 1);
  HandLaidEffect h;
  h.names = {"", "plain", "main", "t_tex", "c_v", "s_samp", "t_aim"};
  h.descriptors = {0, 3, 4, kTexture, 4, 4, 4, kInt, 8, 5, 4, kSampler, 40, 6, 4, kTexture};
  h.localRecords = 4, h.parameters = 4, h.localParameters = 4;
  h.instanceValues.assign(44, 0xA5);
  h.instanceBlock = 44;
  h.sharedValues.assign(4, 0xA5);
  h.sharedBlock = 4;  // a word nothing fills in bank 1 as well
  h.techniques = 2;
  h.instanceStates = 4, h.instanceStatePos = 4;
  h.instanceBindings = 2, h.instanceBindingPos = 16;
  h.program = {35, 1, 22, 2,
               12, 1, 0, 16, 2, 0, 20, 3, 0, 24, 4, 0,  // 4: blend, depth-stencil, raster, sampler state
               28, 0, 24, 32, 0, 8,                       // 16: bindings A and B
               0, 12, 1, 16, 2, 20, 9, 2, 0, 28, 1, 32, 18,  // 22: "main"
               18};                                       // 35: "plain"
  for (const auto& [at, value] : edits) h.program[at] = value;
  return h.Lay();
}

// Refused blobs name what is wrong, and for an operand the technique and the
// opcode; the operands' neighbours of the right kind load.
TEST_F(EffectApply, OperandsAndBindingSourcesAreVettedByKind) {
  ReportTexts reports;
  std::vector<std::string>& texts = reports.texts;
  const struct {
    const char* what;
    std::vector<uint8_t> blob;
    const char* report;  // null: loads
  } cases[] = {
      {"A's sampler the sampler state", KindsBlob(), nullptr},
      {"A's sampler a word nothing fills", KindsBlob({{kASampler, 36}}), nullptr},
      {"A's sampler a free word of bank 1", KindsBlob({{kASampler, 0 | 1}}), nullptr},
      {"A's sampler the sampler parameter", KindsBlob({{kASampler, 8}}), nullptr},
      {"A's sampler in the int", KindsBlob({{kASampler, 4}}), "binding source lies in a value"},
      {"A's sampler in the store", KindsBlob({{kASampler, 36 | 2}}), "binding sampler is not a sampler"},
      {"A's sampler the blend state", KindsBlob({{kASampler, 12}}), "binding sampler is not a sampler"},
      {"A's texture the sampler", KindsBlob({{kATexture, 8}}), "binding texture is not a texture"},
      {"A's texture a free word", KindsBlob({{kATexture, 36}}), "binding texture is not a texture"},
      {"opcode 0 at the depth-stencil state", KindsBlob({{kBlendOperand, 16}}),
       "technique \"main\" (1), opcode 0: its operand holds a depth-stencil state, not a blend state"},
      {"opcode 1 at the blend state", KindsBlob({{kDepthOperand, 12}}),
       "technique \"main\" (1), opcode 1: its operand holds a blend state, not a depth-stencil state"},
      {"opcode 1 at the int", KindsBlob({{kDepthOperand, 4}}),
       "technique \"main\" (1), opcode 1: its operand holds no device object, not a depth-stencil state"},
      {"opcode 2 at the sampler state", KindsBlob({{kRasterOperand, 24}}),
       "technique \"main\" (1), opcode 2: its operand holds a sampler state, not a raster state"},
      {"opcode 9 at the texture", KindsBlob({{kStage0Slot, 0}}),
       "technique \"main\" (1), opcode 9: its operand holds a texture, not a texture binding"},
      {"opcode 8 at binding A", KindsBlob({{kStagesOpcode, 8}}), nullptr},
      {"opcode 8 at the sampler", KindsBlob({{kStagesOpcode, 8}, {kStage0Slot, 8}}),
       "technique \"main\" (1), opcode 8: its operand holds a sampler state, not a texture binding"},
      // A word nothing fills holds no object, and its opcode sets none.
      {"opcode 0 at a word nothing fills", KindsBlob({{kBlendOperand, 36}}), nullptr},
      {"opcode 0 at a free word of bank 1", KindsBlob({{kBlendOperand, 0 | 1}}), nullptr},
      {"opcode 1 at a word nothing fills", KindsBlob({{kDepthOperand, 36}}), nullptr},
      {"opcode 2 at a word nothing fills", KindsBlob({{kRasterOperand, 36}}), nullptr},
      {"opcode 9 at a word nothing fills", KindsBlob({{kStage0Slot, 36}}), nullptr},
      {"opcode 9 at the empty sampler word", KindsBlob({{kASampler, 36}, {kStage0Slot, 36}}), nullptr},
      {"opcode 8 at a word nothing fills", KindsBlob({{kStagesOpcode, 8}, {kStage0Slot, 36}}), nullptr},
      {"opcode 0 at a free word of the store", KindsBlob({{kBlendOperand, 36 | 2}}),
       "technique \"main\" (1), opcode 0: its operand holds no device object, not a blend state"},
      {"opcode 0 at a word a blend state and binding B fill", KindsBlob({{kBTarget, 12}}),
       "technique \"main\" (1), opcode 0: its operand holds objects of several kinds, not a blend state"},
      // A parameter's object is released as the parameter's, never through
      // the device. Stages bind the other binding.
      {"A's target the unread texture", KindsBlob({{kATarget, 40}, {kStage0Slot, 32}}),
       "instance binding record 0: its target holds a texture, not a texture binding"},
      {"B's target the unread sampler", KindsBlob({{kBTarget, 8}, {kBSampler, 24}, {kStage1Slot, 28}}),
       "instance binding record 1: its target holds a sampler state, not a texture binding"},
      {"A's target the int", KindsBlob({{kATarget, 4}}), "binding target is not a free word of its bank"},
  };
  for (const auto& k : cases) {
    texts.clear();
    f3dxEffect* e = EffectLoad(context, k.blob.data(), uint32_t(k.blob.size()), false, nullptr);
    EXPECT_EQ(e != nullptr, k.report == nullptr) << k.what;
    if (e) e->Release();
    if (!k.report) {
      EXPECT_TRUE(texts.empty()) << k.what << ": " << (texts.empty() ? "" : texts[0]);
      continue;
    }
    EXPECT_EQ(texts.size(), 1u) << k.what;
    if (texts.empty()) continue;
    EXPECT_NE(texts[0].find(std::string("effect blob refused: ") + k.report), std::string::npos)
        << k.what << ": " << texts[0];
  }
}

// A word nothing fills holds no object, as a sampler parameter never set: a
// binding whose sampler it is stays empty, and opcodes 0 and 9 naming it set
// no blend state and no binding, in the loaded effect and in an instance made
// from the blob's bytes (whose 0xA5 there is no object); the states and the
// binding of the right kinds reach the device. The device starts each case
// holding objects of its own, which the pass must take away.
TEST_F(EffectApply, WordsNothingFillsSetNoObject) {
  const struct {
    const char* what;
    std::vector<uint8_t> blob;
    bool blend;     // the blend operand names the blend state
    uint16_t empty;  // the slot of the word nothing fills that the program reads
  } cases[] = {
      {"A's sampler a word nothing fills", KindsBlob({{kASampler, 36}}), true, 36},
      {"stage 0 a word nothing fills", KindsBlob({{kStage0Slot, 36}}), true, 36},
      {"stage 0 the empty sampler word", KindsBlob({{kASampler, 36}, {kStage0Slot, 36}}), true, 36},
      {"the blend a word nothing fills", KindsBlob({{kASampler, 36}, {kBlendOperand, 36}}), false, 36},
      {"the blend a free word of bank 1", KindsBlob({{kASampler, 36}, {kBlendOperand, 0 | 1}}), false, 0 | 1},
  };
  f3dTexture* texture = SolidTexture({0xFF0000FF});
  f3dTexture* other = SolidTexture({0xFF00FF00});
  f3dSamplerState* sampler = device->GetSamplerState(f3dDefaultSamplerDesc());
  f3dTextureBinding* before = device->GetTextureBinding(other, sampler);
  f3dBlendDesc opaque = f3dDefaultBlendDesc();
  opaque.alphaTest = 1;
  f3dBlendState* earlier = device->GetBlendState(opaque);
  // The records set no field: their objects are the defaults', shared by description.
  f3dBlendState* blend = device->GetBlendState(f3dDefaultBlendDesc());
  f3dDepthStencilState* depth = device->GetDepthStencilState(f3dDefaultDepthStencilDesc());
  f3dRasterState* raster = device->GetRasterState(f3dDefaultRasterDesc());
  for (const auto& k : cases) {
    f3dxEffect* e = EffectLoad(context, k.blob.data(), uint32_t(k.blob.size()), false, nullptr);
    ASSERT_NE(e, nullptr) << k.what;
    f3dxEffect* twin = EffectInstanceOf(e, k.blob.data());
    ASSERT_NE(twin, nullptr) << k.what;
    for (f3dxEffect* in : {e, twin}) {
      uint32_t free;
      std::memcpy(&free, in->Bank(f3dxBank(k.empty)) + f3dxOffset(k.empty), 4);
      EXPECT_EQ(free, 0u) << k.what;
      device->SetBlendState(earlier);
      device->SetTextureBinding(0, before);
      EffectSetParameterObject(in, Param("t_tex", in), texture);
      ASSERT_TRUE(Apply("main", in)) << k.what;
      EXPECT_EQ(device->TextureBinding(0), nullptr) << k.what;
      EXPECT_EQ(device->TextureBinding(1), nullptr) << k.what;
      EXPECT_EQ(device->CurrentBlendState(), k.blend ? static_cast<const void*>(blend) : nullptr) << k.what;
      EXPECT_EQ(device->CurrentDepthStencilState(), static_cast<const void*>(depth)) << k.what;
      EXPECT_EQ(device->CurrentRasterState(), static_cast<const void*>(raster)) << k.what;
      // Setting the sampler parameter fills B; A has no sampler or no stage.
      EffectSetParameterObject(in, Param("s_samp", in), sampler);
      ASSERT_TRUE(Apply("main", in)) << k.what;
      EXPECT_EQ(device->TextureBinding(0), nullptr) << k.what;
      ASSERT_NE(device->TextureBinding(1), nullptr) << k.what;
      EXPECT_EQ(device->TextureBinding(1)->Texture(), texture) << k.what;
      EXPECT_EQ(device->TextureBinding(1)->Sampler(), sampler) << k.what;
    }
    twin->Release();
    e->Release();
    // The last holder of B gave it back through the device.
    EXPECT_EQ(device->TextureBinding(1), nullptr) << k.what;
  }
  device->ReleaseTextureBinding(before);
  earlier->Release();
  blend->Release();
  depth->Release();
  raster->Release();
  sampler->Release();
  EXPECT_EQ(texture->RefCount(), 1);
  texture->Release();
  other->Release();
}

TEST_F(EffectApply, ATechniqueOutsideTheTableFails) {
  context->SetCurrent(effect, 3);
  EXPECT_FALSE(EffectApplyPass(effect, 0));
  context->SetCurrent(effect, uint32_t(-1));
  EXPECT_FALSE(EffectApplyPass(effect, 0));
}

TEST_F(EffectApply, DestroyingTakesItsObjectsOffTheDevice) {
  f3dTexture* texture = SolidTexture({0xFFFFFFFF});
  EffectSetParameterObject(effect, Param("t_tex"), texture);
  f3dxEffect* clone = EffectClone(effect);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(texture->RefCount(), 3);
  ASSERT_TRUE(Apply("colour"));
  ASSERT_TRUE(Apply("textured"));
  ASSERT_NE(device->CurrentBlendState(), nullptr);
  ASSERT_NE(device->CurrentVertexShader(), nullptr);
  device->FlushState();
  ASSERT_EQ(device->StateDirty() & (kF3dStateBlend | kF3dStateRaster), 0u);
  clone->Release();
  EXPECT_EQ(texture->RefCount(), 3);  // the effect's value and its binding
  effect->Release();
  EXPECT_EQ(device->CurrentBlendState(), nullptr);
  EXPECT_EQ(device->CurrentRasterState(), nullptr);
  EXPECT_EQ(device->CurrentVertexShader(), nullptr);
  EXPECT_EQ(device->CurrentPixelShader(), nullptr);
  EXPECT_EQ(device->TextureBinding(0), nullptr);
  EXPECT_EQ(device->StateDirty() & (kF3dStateBlend | kF3dStateRaster), kF3dStateBlend | kF3dStateRaster);
  EXPECT_EQ(texture->RefCount(), 1);
  texture->Release();
}

// One pass drawn over the whole target: position and texture coordinate per corner.
class EffectDraw : public EffectApply {
 protected:
  void SetUp() override {
    EffectApply::SetUp();
    const f3dVertexElement elements[2] = {{kF3dFormatR32G32B32A32f_In32, "position", 0},
                                          {kF3dFormatR32G32f_In32, "texcoord", 0}};
    declaration = device->GetVertexDeclaration(elements, 2, kF3dStreamPerVertex, -1);
    ASSERT_NE(declaration, nullptr);
    quad = device->CreateVertexBuffer(declaration, 4, 0);
    ASSERT_NE(quad, nullptr);
    const float corners[4][6] = {
        {-1, 1, 0.5f, 1, 0, 0}, {1, 1, 0.5f, 1, 1, 0}, {-1, -1, 0.5f, 1, 0, 1}, {1, -1, 0.5f, 1, 1, 1}};
    void* data = quad->Lock(0, 4, kF3dLockWrite);
    ASSERT_NE(data, nullptr);
    std::memcpy(data, corners, sizeof corners);
    quad->Unlock();
  }
  void TearDown() override {
    if (effect) effect->Release();
    effect = nullptr;
    if (device) device->SetStreamSource(0, nullptr, 0, nullptr);
    if (quad) quad->Release();
    if (declaration) declaration->Release();
    EffectApply::TearDown();
  }
  // Draws one pass of the technique; the back buffer as RGBA.
  std::vector<uint8_t> Draw(const char* technique) {
    EXPECT_TRUE(device->BeginScene());
    device->Clear(0x01, 0xFF000000u, 1.0f, 0);
    device->SetStreamSource(0, quad, 0, nullptr);
    if (Apply(technique)) device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
    device->EndScene();
    std::vector<uint8_t> rgba;
    UINT w = 0, h = 0;
    EXPECT_TRUE(d3d9ReadSurfaceRGBA(device->BackBuffer()->Surface(), rgba, w, h));
    EXPECT_EQ(w * h, kWidth * kHeight);
    return rgba;
  }
  static std::vector<uint8_t> Pixel(const std::vector<uint8_t>& rgba, uint32_t x, uint32_t y) {
    const size_t at = 4 * (size_t(y) * kWidth + x);
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
  }

  f3dVertexDeclaration* declaration = nullptr;
  f3dVertexBuffer* quad = nullptr;
};

TEST_F(EffectDraw, AFloat4ParameterColoursThePass) {
  // Values that are whole steps of 1/255, so every conversion gives them exactly.
  const uint8_t want[4] = {51, 102, 204, 255};
  const float colour[4] = {want[0] / 255.0f, want[1] / 255.0f, want[2] / 255.0f, want[3] / 255.0f};
  EffectSetParameterValue(effect, Param("c_colour"), colour);
  d3d9ClearRecordedCalls(device->Device());
  const std::vector<uint8_t> rgba = Draw("colour");
  EXPECT_EQ(std::memcmp(device->m_psFloat[0], colour, 16), 0);
  EXPECT_EQ(device->m_constantStart[5], 0u);
  EXPECT_EQ(d3d9CountCalls(device->Device(), "SetPixelShaderConstantF"), 1u);
  size_t matching = 0;
  for (size_t i = 0; i < rgba.size(); i += 4) matching += std::memcmp(&rgba[i], want, 4) == 0;
  EXPECT_EQ(matching, size_t(kWidth) * kHeight);
  // The next frame's value is the next frame's colour: constants need no rebuild.
  const float red[4] = {1, 0, 0, 1};
  EffectSetParameterValue(effect, Param("c_colour"), red);
  EXPECT_EQ(Pixel(Draw("colour"), 10, 10), (std::vector<uint8_t>{255, 0, 0, 255}));
}

TEST_F(EffectDraw, ASampledTextureFillsThePassTexelByTexel) {
  // 2 x 2 texels, point sampled: each quarter of the target shows one.
  const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  f3dTexture* texture = SolidTexture({texels[0], texels[1], texels[2], texels[3]}, 2);
  EffectSetParameterObject(effect, Param("t_tex"), texture);
  texture->Release();  // the effect holds it
  const std::vector<uint8_t> rgba = Draw("textured");
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint32_t argb = texels[(y >= kHeight / 2) * 2 + (x >= kWidth / 2)];
      const std::vector<uint8_t> want = {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24)};
      ASSERT_EQ(Pixel(rgba, x, y), want) << x << "," << y;
    }
}


// A binding an effect holds is the device's current one for as long as it
// lives, so the last holder gives it back through the device. Here the
// textured pass shares a binding the hand-laid effect built; the pass goes
// first, then the hand-laid effect's t_aim is set and the effect destroyed,
// and a draw after a device reset sends every stage again. A binding record
// aimed at t_aim's word would have it released as t_aim's texture, leaving
// the device a freed binding: such a blob is refused.
TEST_F(EffectDraw, TheDeviceKeepsNoBindingAnEffectFreed) {
  const struct {
    const char* what;
    std::vector<uint8_t> blob;
    bool loads;
  } cases[] = {
      {"A on its own word", KindsBlob(), true},
      {"A on t_aim's word", KindsBlob({{kATarget, 40}, {kStage0Slot, 32}}), false},
  };
  f3dTexture* texture = SolidTexture({0xFF0000FF});
  f3dTexture* other = SolidTexture({0xFF00FF00});
  f3dxEffect* clone = EffectClone(effect);  // keeps the textured pass's shaders
  ASSERT_NE(clone, nullptr);
  for (const auto& k : cases) {
    f3dxEffect* e = EffectLoad(context, k.blob.data(), uint32_t(k.blob.size()), false, nullptr);
    EXPECT_EQ(e != nullptr, k.loads) << k.what;
    if (!e) continue;
    EffectSetParameterObject(e, Param("t_tex", e), texture);
    ASSERT_TRUE(Apply("main", e)) << k.what;
    // The pass's sampler takes the default description, so the device hands it A's binding.
    f3dxEffect* pass = EffectClone(clone);
    ASSERT_NE(pass, nullptr);
    std::swap(effect, pass);
    EffectSetParameterObject(effect, Param("t_tex"), texture);
    SetInt("c_sfilter", 6);
    Draw("textured");
    ASSERT_NE(device->TextureBinding(0), nullptr) << k.what;
    EXPECT_EQ(device->TextureBinding(0)->Texture(), texture) << k.what;
    effect->Release();
    effect = pass;
    EffectSetParameterObject(e, Param("t_aim", e), other);
    e->Release();
    ASSERT_EQ(device->TextureBinding(0), nullptr) << k.what;
    d3d9SetDeviceLost(device->Device(), true);
    EXPECT_FALSE(device->BeginScene());
    d3d9SetDeviceLost(device->Device(), false);
    ASSERT_TRUE(device->BeginScene()) << k.what;
    device->SetStreamSource(0, quad, 0, nullptr);
    device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
    device->EndScene();
  }
  clone->Release();
  EXPECT_EQ(texture->RefCount(), 1);
  texture->Release();
  other->Release();
}

}  // namespace
