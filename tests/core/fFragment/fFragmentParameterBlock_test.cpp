// Parameter blocks and layouts against a loaded effect: entries grouped by
// type for the indexed setters, lookups by name id, values written by type,
// texture references kept balanced, and globals seen only by blocks.
#include "core/fFragment/fFragmentParameterBlock.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/f3dx/f3dxEffect.h"
#include "core/runtime/fName.h"
#include "effects/fragment_params.fxb.h"
#include "render_resource_fixture.h"

namespace {

class ParameterBlock : public RenderResourceTest {
 protected:
  void SetUp() override {
    RenderResourceTest::SetUp();
    // Loaded as an include, so its global is among its parameters.
    effect = EffectLoad(context, kEffect_fragment_params, kEffect_fragment_paramsSize, true, nullptr);
    ASSERT_NE(effect, nullptr);
    texture = device->CreateTexture(74, 1, 1, 1, 0);
    other = device->CreateTexture(74, 1, 1, 1, 0);
  }
  void TearDown() override {
    if (effect) effect->Release();
    if (texture) texture->Release();
    if (other) other->Release();
    RenderResourceTest::TearDown();
  }
  uint8_t* Slot(const char* name) {
    f3dxEffectParameter* p = EffectFindParameter(effect, nullptr, name, true);
    EXPECT_NE(p, nullptr) << name;
    return p ? EffectParameterData(effect, p) : nullptr;
  }
  static fName Id(const char* name) {
    fNameTable* t = SharedNameTable();
    return t->Find(name, t->Hash(name));
  }

  f3dxEffect* effect = nullptr;
  f3dTexture* texture = nullptr;
  f3dTexture* other = nullptr;
};

TEST_F(ParameterBlock, IndexedSettersAddressEntriesFromTheirTypesStart) {
  const float zero4[4] = {}, zero = 0;
  // Given out of type order: float, texture, vector.
  fFragmentParameterSource sources[] = {
      {"c_alpha", kParamFloat, &zero}, {"t_detail", kParamTexture, nullptr}, {"c_tint", kParamVector4, zero4}};
  fFragmentParameterBlock block;
  ASSERT_TRUE(block.Build(sources, 3));
  ASSERT_EQ(block.Count(), 3u);
  EXPECT_EQ(block.Entry(0).type, kParamVector4);
  EXPECT_EQ(block.Entry(1).type, kParamTexture);
  EXPECT_EQ(block.Entry(2).type, kParamFloat);
  const float v[4] = {1, 2, 3, 4};
  block.SetVector(0, v);
  block.SetTexture(0, texture);
  block.SetFloat(0, 0.5f);
  EXPECT_EQ(std::memcmp(block.Value(0), v, 16), 0);
  uint32_t word;
  std::memcpy(&word, block.Value(1), 4);
  EXPECT_EQ(fAddressOf(word), texture);
  float f;
  std::memcpy(&f, block.Value(2), 4);
  EXPECT_EQ(f, 0.5f);
  // Values lie 16-aligned past the entries, inside the packed block.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block.Value(0)) % 16, 0u);
  EXPECT_GE(block.Value(0) - block.Packed(), 9 + 6 * 3);
  block.Destroy();
}

TEST_F(ParameterBlock, FindParameterAnswersTheLastMatchOrTheCount) {
  const float a = 1, b = 2;
  fFragmentParameterSource sources[] = {{"c_alpha", kParamFloat, &a}, {"c_count", kParamValue32, &b},
                                        {"c_alpha", kParamFloat, &b}};
  fFragmentParameterBlock block;
  ASSERT_TRUE(block.Build(sources, 3));
  EXPECT_EQ(block.FindParameter(Id("c_alpha")), 1u);  // floats 0 and 1, then the value
  EXPECT_EQ(block.FindParameter(Id("c_count")), 2u);
  EXPECT_EQ(block.FindParameter(Id("c_tint")), 3u);  // not interned: id 0 names no entry
  SharedNameTable()->Intern("absent", SharedNameTable()->Hash("absent"), false);
  EXPECT_EQ(block.FindParameter(Id("absent")), 3u);
  SharedNameTable()->Release(Id("absent"));
  block.Destroy();
}

TEST_F(ParameterBlock, ApplyWritesEachTypeIntoItsSlot) {
  const uint8_t on = 1;
  const float tint[4] = {0.25f, 0.5f, 0.75f, 1}, alpha = 0.125f;
  const uint32_t count = 7;
  float matrix[16];
  for (int i = 0; i < 16; ++i) matrix[i] = float(i);
  f3dRefCounted* list[2] = {texture, other};
  fFragmentParameterSource sources[] = {
      {"c_flag", kParamBool, &on},        {"c_tint", kParamVector3, tint},     {"c_alpha", kParamFloat, &alpha},
      {"c_count", kParamValue32, &count}, {"c_matrix", kParamMatrix, matrix}, {"t_detail", kParamTexture, texture},
      {"t_list", kParamTextureArray, list, 2}, {"c_nothing", kParamFloat, &alpha}};
  fFragmentParameterBlock block;
  ASSERT_TRUE(block.Build(sources, 8));
  std::memset(Slot("c_flag"), 0xFF, 4);
  std::memset(Slot("c_tint"), 0, 16);
  f3dxEffectParameter** handles = block.ResolveHandles(effect);
  ASSERT_NE(handles, nullptr);
  EXPECT_EQ(handles[block.FindParameter(Id("c_nothing"))], nullptr);
  block.Apply(effect, handles);
  MemFree(handles);
  uint32_t flag;
  std::memcpy(&flag, Slot("c_flag"), 4);
  EXPECT_EQ(flag, 1u);  // the byte widened, not 0xFFFFFF01
  float t[4];
  std::memcpy(t, Slot("c_tint"), 16);
  EXPECT_EQ(t[2], 0.75f);
  EXPECT_EQ(t[3], 0.0f);  // a 3-float vector writes 12 bytes
  float a;
  std::memcpy(&a, Slot("c_alpha"), 4);
  EXPECT_EQ(a, alpha);
  uint32_t c;
  std::memcpy(&c, Slot("c_count"), 4);
  EXPECT_EQ(c, 7u);
  float m[16];
  std::memcpy(m, Slot("c_matrix"), 64);
  EXPECT_EQ(m[5], 5.0f);
  uint32_t word;
  std::memcpy(&word, Slot("t_detail"), 4);
  EXPECT_EQ(fAddressOf(word), texture);
  f3dxEffectParameter* element = EffectGetParameterElement(EffectFindParameter(effect, nullptr, "t_list", false), 1);
  std::memcpy(&word, EffectParameterData(effect, element), 4);
  EXPECT_EQ(fAddressOf(word), other);
  block.Destroy();
}

TEST_F(ParameterBlock, TextureReferencesStayBalanced) {
  fFragmentParameterSource sources[] = {{"t_detail", kParamTexture, nullptr}};
  auto* block = new fFragmentParameterBlock;
  ASSERT_TRUE(block->Build(sources, 1));
  const uint16_t base = texture->RefCount();
  block->SetTexture(0, texture);
  EXPECT_EQ(texture->RefCount(), base + 1);
  block->SetTexture(0, texture);
  EXPECT_EQ(texture->RefCount(), base + 1);
  block->SetTexture(0, other);
  EXPECT_EQ(texture->RefCount(), base);
  // Applying the same texture twice leaves the effect's reference alone too.
  f3dxEffectParameter** handles = block->ResolveHandles(effect);
  const uint16_t otherBase = other->RefCount();
  block->Apply(effect, handles);
  block->Apply(effect, handles);
  EXPECT_EQ(other->RefCount(), otherBase + 1);
  MemFree(handles);
  const fName name = Id("t_detail");
  EXPECT_EQ(SharedNameTable()->GetRefCount(name), 1);
  block->AddRef();
  block->Release();
  EXPECT_EQ(other->RefCount(), otherBase + 1);
  block->Release();  // the last: names and textures go back
  EXPECT_EQ(other->RefCount(), otherBase);
  EXPECT_EQ(Id("t_detail"), 0);
}

TEST_F(ParameterBlock, LayoutsSkipGlobalsThatBlocksResolve) {
  const float sun[4] = {1, 2, 3, 4};
  fFragmentParameterSource sources[] = {{"gSunColour", kParamVector4, sun}, {"c_alpha", kParamFloat, sun}};
  auto* layout = new fFragmentParameterLayout;
  ASSERT_TRUE(layout->Build(sources, 2));
  std::memset(Slot("gSunColour"), 0, 16);
  layout->ApplyByName(effect);
  float g[4];
  std::memcpy(g, Slot("gSunColour"), 16);
  EXPECT_EQ(g[0], 0.0f);
  float a;
  std::memcpy(&a, Slot("c_alpha"), 4);
  EXPECT_EQ(a, 1.0f);
  EXPECT_TRUE(layout->HasObjectParameter(effect));
  layout->Release();

  fFragmentParameterBlock block;
  ASSERT_TRUE(block.Build(sources, 1));
  EXPECT_FALSE(block.HasObjectParameter(effect));  // a global is not the effect's own
  f3dxEffectParameter** handles = block.ResolveHandles(effect);
  ASSERT_NE(handles[0], nullptr);
  block.Apply(effect, handles);
  MemFree(handles);
  std::memcpy(g, Slot("gSunColour"), 16);
  EXPECT_EQ(g[3], 4.0f);
  block.Destroy();
}

TEST_F(ParameterBlock, BadEntriesAreRefused) {
  const float v = 0;
  fFragmentParameterSource badType[] = {{"c_alpha", 9, &v}};
  fFragmentParameterBlock block;
  EXPECT_FALSE(block.Build(badType, 1));
  EXPECT_EQ(block.Count(), 0u);
  fFragmentParameterLayout layout;
  EXPECT_FALSE(layout.Build(badType, 1));
  EXPECT_NE(Reports().find("bad entry type"), std::string::npos);
}

#ifndef NDEBUG
TEST_F(ParameterBlock, CheckedBuildsRefuseSettersPastTheirType) {
  const float v[4] = {};
  fFragmentParameterSource sources[] = {{"c_tint", kParamVector4, v}, {"c_alpha", kParamFloat, v}};
  fFragmentParameterBlock block;
  ASSERT_TRUE(block.Build(sources, 2));
  block.SetVector(1, v);  // would land on the float
  block.SetFloat(1, 2.0f);
  block.SetTexture(0, texture);
  EXPECT_EQ(texture->RefCount(), 1);
  EXPECT_NE(Reports().find("SetVector(1)"), std::string::npos) << Reports();
  EXPECT_NE(Reports().find("SetTexture(0)"), std::string::npos);
  block.Destroy();
}
#endif

}  // namespace
