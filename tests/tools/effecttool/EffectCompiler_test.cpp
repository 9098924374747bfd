// The effect compiler: a source with every parameter kind, state kind,
// technique opcode and constant opcode loads with the descriptors, programs
// and constant programs worked out by hand below; faulty sources fail with
// file:line texts.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "tests/support/HandLaidEffect.h"
#include "tools/effecttool/EffectCompiler.h"

namespace {

std::string ReadSource(const char* name) {
  std::ifstream in(std::string(KIT_SOURCE_DIR) + "/tests/tools/effecttool/" + name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Expected {
  uint16_t slot;
  const char* name;
  uint16_t size, flags;
};

TEST(EffectCompiler, EveryKindRoundTripsThroughTheLoader) {
  EffectBlobParts parts;
  std::string error;
  ASSERT_TRUE(CompileEffect("every_kind.fx", ReadSource("every_kind.fx"), parts, error)) << error;
  const std::vector<uint8_t> blob = WriteEffectBlob(parts);
  f3dxContext* context = f3dxContext::Create(nullptr, 4096);
  f3dxEffect* effect = EffectLoad(context, blob.data(), uint32_t(blob.size()), true, nullptr);
  ASSERT_NE(effect, nullptr);
  const f3dxSharedEffect* s = effect->Shared();

  // Bank 0 from offset 0 in declaration order, each value aligned by its size;
  // c_lights is an array of two structures {float3 pos; float colour[2]}.
  // Flags: 0x8000 always; 0x0800 read by an instance state record (c_mode by
  // the depth function), 0x1000 by a shared one (c_key by the sampler
  // filter), 0x2000 by instance bindings; 0x0400 device objects.
  const Expected want[] = {
      {0x00, "c_flag", 4, 0x8000},    {0x04, "c_mode", 4, 0x8806},   {0x08, "c_scale", 4, 0x800c},
      {0x10, "c_uv", 8, 0x808e},      {0x20, "c_rot", 48, 0x8150},   {0x50, "c_world", 64, 0x81f0},
      {0x90, "t_tex", 4, 0xa412},     {0x94, "c_samp", 4, 0xa414},   {0xa0, "c_lights", 64, 0x8009},
      {0xa0, "", 32, 0x800b},         {0xa0, "pos", 16, 0x810e},     {0xb0, "colour", 8, 0x8009},
      {0xb0, "", 4, 0x800c},          {0xb4, "", 4, 0x800c},         {0xc0, "", 32, 0x800b},
      {0xc0, "pos", 16, 0x810e},      {0xd0, "colour", 8, 0x8009},   {0xd0, "", 4, 0x800c},
      {0xd4, "", 4, 0x800c},          {0xe0, "c_pair", 32, 0x8009},  {0xe0, "", 16, 0x818e},
      {0xf0, "", 16, 0x818e},         {0x100, "c_three", 12, 0x800d}, {0x100, "", 4, 0x800c},
      {0x104, "", 4, 0x800c},         {0x108, "", 4, 0x800c},        {0x110, "c_ints", 8, 0x8009},
      {0x110, "", 4, 0x8006},         {0x114, "", 4, 0x8006},        {0x01, "c_tint", 16, 0x818e},
      {0x11, "c_key", 4, 0x9006},     {0x02, "gView", 16, 0x818e},   {0x12, "gRef", 4, 0x8006}};
  // Top-level starts: 14 local parameters then the two globals (loaded as include).
  const size_t tops[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 19, 22, 26, 29, 30, 31, 32};
  ASSERT_EQ(s->m_parameterCount, 16);
  for (size_t t = 0; t < 16; ++t) {
    const size_t last = t + 1 < 16 ? tops[t + 1] : 33;
    const f3dxEffectParameter* p = s->m_parameters[t];
    for (size_t r = tops[t]; r < last; ++r) {
      const f3dxEffectParameter& got = p[r - tops[t]];
      const Expected& e = want[r];
      // Globals now live in the store: the first at offset 0, gRef at 16.
      EXPECT_EQ(got.slot, e.slot) << "record " << r;
      EXPECT_EQ(context->Name(got.name), fString(e.name)) << "record " << r;
      EXPECT_EQ(got.size, e.size) << "record " << r;
      EXPECT_EQ(got.flags, e.flags) << "record " << r;
    }
  }

  // Program list: technique table; the instance state record (depth-stencil,
  // target 280 in bank 0); shared state records blend, raster, sampler
  // (literals and targets in bank 1 after c_tint and c_key: 1 @20, 5 @24,
  // blend @28, 2 @32, raster @36, 128 @40, sampler @44); two instance
  // bindings; the program; then its constant programs.
  const uint16_t main = uint16_t(context->FindName("main"));
  const std::vector<uint16_t> program = {
      30, main,
      280, 2, 1, 2, 4,
      29, 1, 2, 1, 21, 7, 25, 37, 3, 1, 1, 33, 45, 4, 1, 0, 17,
      284, 144, 45, 288, 144, 148,
      0, 29, 1, 280, 2, 37, 3, 41, 4, 4, 6, 18, 16, 144, 7, 1, 2, 8, 1, 0, 284, 9, 1, 3, 288,
      10, 0, 4, 92, 11, 0, 4, 100, 12, 0, 13, 118, 13, 0, 1, 141, 15, 0, 5, 145,
      17, 2, 2, 4, 17, 0, 2, 84, 89,  // keys c_mode, c_key; entries (0,0) and (1,3)
      15, 1, 1, 163, 18,              // case 0 0
      3, 18, 18,                      // case 1 3: alpha reference from gRef
      1, 0, 0, 2, 4, 0, 2, 15,        // vsbool: c_flag, c_mode > 0..2
      4, 4, 0, 12, 11, 8, 0, 12, 12, 2, 16, 0, 8, 5, 272, 0, 8, 15,  // vsint
      9, 80, 8, 32, 7, 224, 10, 3, 256, 0, 4, 13, 4, 0, 12, 14, 2, 272, 0, 8, 6, 2, 15,  // vsfloat
      1, 4, 1, 15,                                                  // psbool
      3, 8, 0, 0, 12, 5, 16, 0, 8, 0, 16, 6, 1, 4, 8, 0, 12, 15,   // psfloat
      4, 8, 0, 12, 15};                                             // the case's psfloat
  ASSERT_EQ(blob[28] | blob[29] << 8, program.size());
  for (size_t i = 0; i < program.size(); ++i) EXPECT_EQ(s->m_program[i], program[i]) << "word " << i;
  EXPECT_EQ(s->m_techniqueCount, 1);
  EXPECT_EQ(s->m_instanceStateCount, 1);
  EXPECT_EQ(s->m_sharedStateCount, 3);
  EXPECT_EQ(s->m_instanceBindingCount, 2);
  EXPECT_EQ(s->m_sharedBindingCount, 0);
  EXPECT_EQ(s->m_instanceBlockBytes, 292);
  EXPECT_EQ(s->m_shaderCount, 2);
  const uint32_t keys[] = {0, 0, 1, 3};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s->m_keys[i], keys[i]);

  // Initial values: the bool, int, half, the pair, the first light's pos and colour.
  const uint8_t* bank0 = effect->Bank(0);
  auto i32 = [](const uint8_t* p) { int32_t v; std::memcpy(&v, p, 4); return v; };
  auto f32 = [](const uint8_t* p) { float v; std::memcpy(&v, p, 4); return v; };
  EXPECT_EQ(i32(bank0), 1);
  EXPECT_EQ(i32(bank0 + 4), 1);
  EXPECT_EQ(f32(bank0 + 8), 0.5f);
  EXPECT_EQ(f32(bank0 + 20), 2.0f);
  EXPECT_EQ(f32(bank0 + 0x20 + 16 + 4), 1.0f);  // c_rot row 1 column 1
  EXPECT_EQ(f32(bank0 + 0xa8), 3.0f);           // pos.z
  EXPECT_EQ(f32(bank0 + 0xb0), 4.0f);
  EXPECT_EQ(f32(bank0 + 0xb4), 5.0f);
  EXPECT_EQ(i32(bank0 + 0x114), 8);
  EXPECT_EQ(i32(context->ParameterStore() + 16), 9);
  EXPECT_EQ(f32(context->ParameterStore() + 12), 1.0f);

  // Shader records: the vertex shader's inputs from its dcl lines, the pixel
  // shader's sampler mask from dcl_2d s3.
  const uint8_t* vs = parts.shaders[0].data();
  EXPECT_EQ(vs[18], 2);
  EXPECT_EQ(vs[20], 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(vs + 36), "position0");
  EXPECT_EQ(vs[36 + 10], 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(vs + 48), "texcoord1");
  EXPECT_EQ(vs[48 + 10], 5);
  EXPECT_EQ(vs[48 + 11], 1);
  const uint8_t* ps = parts.shaders[1].data();
  EXPECT_EQ(ps[18], 1);
  EXPECT_EQ(ps[24] | ps[25] << 8, 1 << 3);

  effect->Release();
  context->Release();
}

TEST(EffectCompiler, FaultsNameFileAndLine) {
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      {"float4 c_a\nfloat5 c_b\n", "x.fx:2: unknown type 'float5'"},
      {"int c_a = 1.5\ntechnique t\nend\n", "x.fx:1: '1.5' is not an integer"},
      {"float c_a = 1 2\ntechnique t\nend\n", "x.fx:1: too many values for 'c_a'"},
      {"int c_a\nint c_a\n", "x.fx:2: parameter 'c_a' declared twice"},
      {"blendstate B\n  colour 1\nend\n", "x.fx:2: unknown field 'colour' of blendstate"},
      {"technique t\n  alpharef c_none\nend\n", "x.fx:2: unknown parameter 'c_none'"},
      {"rasterstate R\nend\ntechnique t\n  blend R\nend\n", "x.fx:4: 'R' is another kind of state"},
      {"pixelshader P\nps_2_0\nmov oC0, q0\nend\ntechnique t\n  shaders - P\nend\n", "x.fx:3: shader 'P': "},
      {"int c_k\ntechnique t\n  variant c_k\n  alpharef 1\nend\n",
       "x.fx:4: statement between variant and its first case"},
      {"technique t\n  frob 1\nend\n", "x.fx:2: unknown statement 'frob'"},
      {"texture t_a\nrasterstate R\n  cull t_a\nend\ntechnique t\n  raster R\nend\n",
       "x.fx:3: state field 't_a' is not a 32-bit value"},
      {"int c_k\ntechnique t\n  variant c_k\n  case 1\n  case 1\nend\n", "x.fx:5: case repeated"},
      {"technique t\n", "x.fx:1: 'technique' without 'end'"},
      {"float c_f\ntechnique t\n  psfloat 0 c_f>0..2\nend\n", "x.fx:3: bad bool range in 'c_f>0..2'"},
      {"technique t\nend\ntechnique t\nend\n", "x.fx:1: technique 't' declared twice"},
  };
  for (const auto& c : cases) {
    EffectBlobParts parts;
    std::string error;
    EXPECT_FALSE(CompileEffect("x.fx", c.source, parts, error)) << c.source;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.source << " gave " << error;
  }
}

// Structures nested `levels` deep (an array adds one more) under one parameter.
std::string Nested(int levels, bool array) {
  std::string source = "struct S0\n  float x\nend\n";
  for (int k = 1; k < levels; ++k)
    source += "struct S" + std::to_string(k) + "\n  S" + std::to_string(k - 1) + " a\nend\n";
  return source + "S" + std::to_string(levels - 1) + (array ? " c_deep[2]" : " c_deep") + "\ntechnique t\nend\n";
}

// `keys` int keys and a variant of `cases` cases on them: keys x cases words
// of key table.
std::string Variant(int keys, int cases) {
  std::string source, list;
  for (int k = 0; k < keys; ++k) {
    source += "int c_k" + std::to_string(k) + "\n";
    list += " c_k" + std::to_string(k);
  }
  source += "technique t\n  variant" + list + "\n";
  for (int c = 0; c < cases; ++c) {
    source += "  case " + std::to_string(c);
    for (int k = 1; k < keys; ++k) source += " 0";
    source += "\n";
  }
  return source + "end\n";
}

// Where the loader keeps a limit for its own safety, the compiler stops at the
// same place and names the cause: a source at the limit compiles and loads,
// one past it does not compile.
TEST(EffectCompiler, TheLoadersLimitsAreTheCompilers) {
  const struct {
    const char* what;
    std::string atLimit, past, error;
  } cases[] = {
      {"nesting", Nested(32, false), Nested(33, false),
       "x.fx:100: 'c_deep' nests deeper than 32 levels of arrays and structures, more than the loader reads"},
      {"nesting through an array", Nested(31, true), Nested(32, true),
       "x.fx:97: 'c_deep' nests deeper than 32 levels of arrays and structures, more than the loader reads"},
      {"vertex float registers", "float4 c_v\ntechnique t\n  vsfloat 223 c_v\nend\n",
       "float4 c_v\ntechnique t\n  vsfloat 224 c_v\nend\n",
       "x.fx:3: vsfloat from register 224 passes the 224 registers of its constant file"},
      {"pixel bool registers", "bool c_b\ntechnique t\n  psbool 15 c_b\nend\n",
       "bool c_b\ntechnique t\n  psbool 15 c_b c_b\nend\n",
       "x.fx:3: psbool from register 15 passes the 16 registers of its constant file"},
      {"key table", Variant(16, 4095), Variant(16, 4097), "x.fx:1: the variant key table passes 65,535 words"},
  };
  for (const auto& c : cases) {
    EffectBlobParts parts;
    std::string error;
    ASSERT_TRUE(CompileEffect("x.fx", c.atLimit, parts, error)) << c.what << ": " << error;
    const std::vector<uint8_t> blob = WriteEffectBlob(parts);
    f3dxContext* context = f3dxContext::Create(nullptr, 65536);
    f3dxEffect* effect = EffectLoad(context, blob.data(), uint32_t(blob.size()), false, nullptr);
    EXPECT_NE(effect, nullptr) << c.what;
    if (effect) effect->Release();
    context->Release();
    EXPECT_FALSE(CompileEffect("x.fx", c.past, parts, error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

// Shader records follow one another whatever their size, in a blob and in an
// archive's shared table: nothing pads between them.
TEST(EffectCompiler, WritersLayShaderRecordsEndToEnd) {
  const std::vector<uint8_t> code = {0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};  // ps_2_0, end
  const std::vector<std::vector<uint8_t>> records = {HandShaderRecord(1, code, 46, {}, 93),
                                                     HandShaderRecord(1, code, 37, {}, 83)};
  auto u32 = [](const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  EffectBlobParts parts;
  parts.shaders = records;
  const std::vector<uint8_t> blob = WriteEffectBlob(parts);
  const size_t shaders = 104 + u32(blob, 104);
  EXPECT_EQ(std::vector<uint8_t>(blob.begin() + long(shaders), blob.begin() + long(shaders) + 176),
            [&] {
              std::vector<uint8_t> both = records[0];
              both.insert(both.end(), records[1].begin(), records[1].end());
              return both;
            }());
  const char* why = nullptr;
  EXPECT_TRUE(f3dxCheckEffectBlob(blob.data(), uint32_t(blob.size()), &why)) << (why ? why : "");
  const std::vector<uint8_t> arc = WriteEffectArchive(records, {});
  EXPECT_EQ(u32(arc, u32(arc, 12) + 93), 0x68610008u) << "the second record right after the first";
}

TEST(EffectCompiler, UnnamedTechniquesAreFoundByIndexOnly) {
  EffectBlobParts parts;
  std::string error;
  ASSERT_TRUE(CompileEffect("x.fx", "technique -\nend\ntechnique -\nend\ntechnique Named\nend\n", parts, error))
      << error;
  ASSERT_EQ(parts.techniqueCount, 3u);
  const uint16_t* table = parts.program.data() + parts.techniquePos;
  EXPECT_EQ(parts.names[table[1]], "");
  EXPECT_EQ(parts.names[table[3]], "");
  EXPECT_EQ(parts.names[table[5]], "Named");
}

TEST(EffectCompiler, ArchiveSharesShadersAcrossMembers) {
  const std::string source = ReadSource("every_kind.fx");
  std::vector<std::vector<uint8_t>> shaders;
  EffectBlobParts a, b;
  std::string error;
  ASSERT_TRUE(CompileEffect("a.fx", source, a, error, &shaders)) << error;
  ASSERT_TRUE(CompileEffect("b.fx", source, b, error, &shaders)) << error;
  EXPECT_EQ(shaders.size(), 2u);  // equal records once
  const std::vector<uint8_t> blobA = WriteEffectBlob(a);
  EXPECT_EQ(blobA[32] | blobA[33] << 8, 0xFFFF);
  const std::vector<uint8_t> arc = WriteEffectArchive(shaders, {{"GlobalInclude", blobA}, {"none", {}}});
  auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, arc.data() + at, 4); return v; };
  EXPECT_EQ(arc[6], 2);
  EXPECT_EQ(u32(u32(12)), 0x68610008u);
  EXPECT_EQ(u32(16), 2u);
  const uint32_t table = u32(20), names = u32(28), data = u32(36);
  EXPECT_STREQ(reinterpret_cast<const char*>(arc.data() + names + u32(table)), "GlobalInclude");
  EXPECT_EQ(u32(table + 8), 1u);
  EXPECT_EQ(std::memcmp(arc.data() + data + u32(table + 4), blobA.data(), blobA.size()), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(arc.data() + names + u32(table + 12)), "none");
  EXPECT_EQ(u32(table + 20), 0u);
}

}  // namespace
