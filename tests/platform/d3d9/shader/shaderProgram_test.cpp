// The bytecode validator: malformed token streams are refused with a reason
// and never decoded into a runnable program; mutated bytecode never crashes
// the validator, and whatever it accepts runs safely and disassembles to text
// that assembles back to the same tokens.
#include "platform/d3d9/shader/shaderProgram.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/d3d9/shader/shaderDisasm.h"
#include "platform/d3d9/shader/shaderInterp.h"
#include "tests/platform/d3d9/shader/shaderTestUtil.h"

using namespace sh;

namespace {

constexpr uint32_t kEnd = 0x0000FFFF;
constexpr uint32_t kVs20 = 0xFFFE0200, kVs30 = 0xFFFE0300, kPs20 = 0xFFFF0200, kPs11 = 0xFFFF0101;

TEST(ShaderValidate, MalformedBytecodeIsRefused) {
  const struct {
    const char* what;
    std::vector<uint32_t> tokens;
    size_t bytes;  // 0: the whole vector
    const char* reason;
  } cases[] = {
      {"no tokens", {}, 0, "no bytecode"},
      {"bad version", {0x12340200, kEnd}, 0, "unknown shader version"},
      {"model 4", {0xFFFF0400, kEnd}, 0, "unknown shader version"},
      {"no end token", {kPs20, 0x02000001, 0x800F0800, 0xA0E40000}, 0, "no end token"},
      {"bound cuts an instruction", {kPs20, 0x02000001, 0x800F0800, 0xA0E40000, kEnd}, 12, "ends inside"},
      {"unknown opcode", {kPs20, 0x00000063, kEnd}, 0, "unknown opcode 99"},
      {"opcode of another model", {kPs20, 0x0200002E, 0xB0010000, 0x80E40000, kEnd}, 0, "mova is not available"},
      {"length field disagrees", {kPs20, 0x03000001, 0x800F0800, 0xA0E40000, kEnd}, 0, "instruction length field is 3, 2 expected"},
      {"parameter bit missing", {kPs20, 0x02000001, 0x000F0800, 0xA0E40000, kEnd}, 0, "destination parameter expected"},
      {"instruction token with parameter bit", {kPs20, 0x82000001, kEnd}, 0, "instruction token expected"},
      {"temporary out of range", {kPs20, 0x02000001, 0x800F0028, 0xA0E40000, kEnd}, 0, "register r40 is out of range"},
      {"constant out of range", {kPs11, 0x00000001, 0x800F0000, 0xA0E40008, kEnd}, 0, "register c8 is out of range"},
      {"comment runs past the end", {kPs20, 0x0010FFFE, kEnd}, 0, "comment runs past"},
      {"if never closed", {kVs20, 0x01000028, 0xE0E40800, kEnd}, 0, "not closed"},
      {"endloop without loop", {kVs20, 0x0000001D, kEnd}, 0, "endloop without loop"},
      {"break outside a loop", {0xFFFE0201, 0x0000002C, kEnd}, 0, "break outside"},
      {"call to a missing label", {kVs20, 0x01000019, 0xA0E41002, 0x0000001C, kEnd}, 0, "undefined label l2"},
      {"label inside if",
       {kVs20, 0x01000028, 0xE0E40800, 0x0100001E, 0xA0E41000, 0x0000002B, kEnd}, 0, "label inside"},
      {"sampler not declared",
       {kPs20, 0x0200001F, 0x80000000, 0xB00F0000, 0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800, kEnd}, 0,
       "sampler s0 is not declared"},
      {"unknown sampler type", {kPs20, 0x0200001F, 0xA8000000, 0xA00F0800, kEnd}, 0, "unknown sampler type"},
      {"register declared twice",
       {kPs20, 0x0200001F, 0x80000000, 0xB00F0000, 0x0200001F, 0x80000000, 0xB0030000, kEnd}, 0, "declared twice"},
      {"relative temporary", {kVs20, 0x03000001, 0x800F0000, 0x80E42001, 0xB0000000, kEnd}, 0, "relative addressing"},
      {"relative through a temporary", {kVs20, 0x03000001, 0x800F0000, 0xA0E42001, 0x80000000, kEnd}, 0, "a0 or aL"},
      {"model 1.1 a0.y", {0xFFFE0101, 0x00000001, 0xB0020000, 0xA0E40000, kEnd}, 0, "a0.x only"},
      {"mov to a0 in model 2", {kVs20, 0x02000001, 0xB0010000, 0xA0E40000, kEnd}, 0, "mova only"},
      {"a0 read as a value", {kVs20, 0x02000001, 0x800F0000, 0xB0E40000, kEnd}, 0, "a0 can only"},
      {"predicated", {kPs20, 0x12000001, 0x800F0800, 0xA0E40000, kEnd}, 0, "predicated"},
      {"co-issued", {kPs11, 0x40000001, 0x800F0000, 0xA0E40000, kEnd}, 0, "co-issued"},
      {"empty write mask", {kPs20, 0x02000001, 0x80000800, 0xA0E40000, kEnd}, 0, "empty write mask"},
      {"result shift in model 2", {kPs20, 0x02000001, 0x810F0800, 0xA0E40000, kEnd}, 0, "result shift"},
      {"texld both projected and biased",
       {kPs20, 0x0200001F, 0x90000000, 0xA00F0800, 0x0200001F, 0x80000000, 0xB00F0000, 0x03030042, 0x800F0000,
        0xB0E40000, 0xA0E40800, kEnd},
       0, "both projected and biased"},
      {"comparison 0", {0xFFFE0201, 0x02000029, 0x80000000, 0x80000001, 0x0000002B, kEnd}, 0, "unknown comparison"},
      {"def into a temporary", {kPs20, 0x05000051, 0x800F0000, 0, 0, 0, 0, kEnd}, 0, "wrong register type"},
      {"input without dcl", {kVs20, 0x02000001, 0x800F0000, 0x90E40000, kEnd}, 0, "without a dcl"},
      {"model 3 output without dcl", {kVs30, 0x02000001, 0xE00F0000, 0xA0E40000, kEnd}, 0, "without a dcl"},
      {"constant written", {kVs20, 0x02000001, 0xA00F0000, 0xA0E40001, kEnd}, 0, "not writable"},
      {"sincos writes z", {0xFFFE0300, 0x02000025, 0x80070000, 0xA0000000, kEnd}, 0, "sincos writes"},
      {"model 1 length field", {kPs11, 0x02000001, 0x800F0000, 0xA0E40000, kEnd}, 0, "field is 2, 0 expected"},
      {"reserved instruction bit", {kPs20, 0x22000001, 0x800F0800, 0xA0E40000, kEnd}, 0, "reserved instruction bits"},
      {"reserved parameter bits", {kPs20, 0x02000001, 0x800F4800, 0xA0E40000, kEnd}, 0, "reserved parameter bits"},
      {"control bits on dcl", {kPs20, 0x0201001F, 0x80000000, 0xB00F0000, kEnd}, 0, "control bits"},
      {"dcl usage token junk", {kVs20, 0x0200001F, 0x80000805, 0x900F0000, kEnd}, 0, "mean nothing"},
      {"usage on a model 2 pixel input", {kPs20, 0x0200001F, 0x80000005, 0xB00F0000, kEnd}, 0, "mean nothing"},
      {"sampler dcl with a mask", {kPs20, 0x0200001F, 0x90000000, 0xA0030800, kEnd}, 0, "takes no modifier"},
      {"def with a write mask", {kPs20, 0x05000051, 0xA0010000, 0, 0, 0, 0, kEnd}, 0, "no mask or modifier"},
      {"def of a NaN", {kPs20, 0x05000051, 0xA00F0000, 0x7FC00000, 0, 0, 0, kEnd}, 0, "not a finite number"},
      {"relative token with a full swizzle", {kVs20, 0x03000001, 0x800F0000, 0xA0E42001, 0xB0E40000, kEnd}, 0,
       "one component"},
      {"bool operand with a swizzle", {kVs20, 0x01000028, 0xE0000800, 0x0000002B, kEnd}, 0, "bool register"},
      {"matrix rows past the end", {kVs20, 0x03000014, 0x800F0000, 0xA0E40000, 0xA0E400FE, kEnd}, 0, "rows run past"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t bytes = c.bytes ? c.bytes : c.tokens.size() * 4;
    ShaderError e;
    EXPECT_FALSE(ShaderValidateBytecode(c.tokens.empty() ? nullptr : c.tokens.data(), bytes, &e));
    EXPECT_NE(e.text.find(c.reason), std::string::npos) << e.text;
    ShaderProgram p;
    p.code.resize(3);  // a refused decode leaves nothing to run
    EXPECT_FALSE(ShaderDecode(c.tokens.empty() ? nullptr : c.tokens.data(), bytes, &p, nullptr));
    EXPECT_TRUE(p.code.empty());
    EXPECT_EQ(p.version, 0u);
  }
}

TEST(ShaderValidate, LoopsNestedTooDeeplyAreRefused) {
  std::string text = "vs_2_0\n";
  for (int k = 0; k < 5; ++k) text += "rep i0\n";
  for (int k = 0; k < 5; ++k) text += "endrep\n";
  std::string errors;
  EXPECT_TRUE(AssembleTokens(text, &errors).empty());
  EXPECT_EQ(errors, "(6): error: loops nested too deeply\n");
}

TEST(ShaderValidate, DecodedProgramDescribesItsInterface) {
  const ShaderProgram vs = BuildProgram(
      "vs_3_0\ndcl_position v0\ndcl_texcoord3 v2\ndcl_position o0\ndcl_color1 o3.xyz\ndcl_2d s1\n"
      "def c4, 1, 2, 3, 4\ndefi i1, 1, 2, 3, 4\ndefb b2, true\nmov o0, v0\nmov o3.xyz, v2\n");
  EXPECT_EQ(vs.version, 0xFFFE0300u);
  EXPECT_FALSE(vs.IsPixel());
  ASSERT_EQ(vs.inputs.size(), 2u);
  EXPECT_EQ(vs.inputs[1].index, 2);
  EXPECT_EQ(vs.inputs[1].usage, D3DDECLUSAGE_TEXCOORD);
  EXPECT_EQ(vs.inputs[1].usageIndex, 3);
  ASSERT_EQ(vs.outputs.size(), 2u);
  EXPECT_EQ(vs.outputs[1].usage, D3DDECLUSAGE_COLOR);
  EXPECT_EQ(vs.outputs[1].usageIndex, 1);
  EXPECT_EQ(vs.outputs[1].mask, 7);
  ASSERT_EQ(vs.samplers.size(), 1u);
  EXPECT_EQ(vs.samplers[0].samplerType, SAMPLER_2D);
  ASSERT_EQ(vs.floatDefs.size(), 1u);
  EXPECT_EQ(vs.floatDefs[0].value[2], 3.0f);
  EXPECT_EQ(vs.floatDefSlot[4], 0);
  EXPECT_EQ(vs.intDefs.at(0).value[3], 4);
  EXPECT_EQ(vs.boolDefs.at(0).value, 1);
  EXPECT_EQ(vs.code.size(), 2u);  // dcl and def are not executed

  const ShaderProgram ps = BuildProgram("ps_2_0\ndcl t1.xy\ndcl_centroid v0\nadd r0, t1, v0\nmov oC0, r0\nmov oDepth, r0.x\n");
  ASSERT_EQ(ps.inputs.size(), 2u);
  EXPECT_EQ(ps.inputs[0].usage, D3DDECLUSAGE_TEXCOORD);
  EXPECT_EQ(ps.inputs[0].usageIndex, 1);
  EXPECT_EQ(ps.inputs[0].mask, 3);
  EXPECT_EQ(ps.inputs[1].usage, D3DDECLUSAGE_COLOR);
  EXPECT_EQ(ps.inputs[1].centroid, 1);
  ASSERT_EQ(ps.outputs.size(), 2u);
  EXPECT_EQ(ps.outputs[1].usage, D3DDECLUSAGE_DEPTH);

  // Model 1 reads colours and texture coordinates without dcl; r0 is the result.
  const ShaderProgram ps11 = BuildProgram("ps_1_1\ntex t2\nmul r0, t2, v1\n");
  ASSERT_EQ(ps11.inputs.size(), 2u);
  EXPECT_EQ(ps11.inputs[0].usage, D3DDECLUSAGE_TEXCOORD);
  EXPECT_EQ(ps11.inputs[0].usageIndex, 2);
  EXPECT_EQ(ps11.inputs[1].usage, D3DDECLUSAGE_COLOR);
  EXPECT_EQ(ps11.inputs[1].usageIndex, 1);
  ASSERT_EQ(ps11.outputs.size(), 1u);
  EXPECT_EQ(ps11.outputs[0].type, REG_TEMP);
}

TEST(ShaderValidate, CommentsAreSkippedAndSizeIsCounted) {
  const uint32_t tokens[] = {kPs20, 0x0002FFFE, 0x0000FFFF, 0x12345678, 0x02000001, 0x800F0800, 0xA0E40000, kEnd, 0xDEAD};
  ShaderProgram p;
  ASSERT_TRUE(ShaderDecode(tokens, sizeof tokens, &p, nullptr));
  EXPECT_EQ(p.sizeBytes, 8u * 4);
  EXPECT_EQ(p.code.size(), 1u);
}

// Every single-token corruption of a valid shader is either refused or runs
// without touching memory outside the machine.
TEST(ShaderValidate, CorruptedBytecodeIsRefusedOrSafe) {
  const std::vector<uint32_t> good = AssembleTokens(
      "ps_3_0\ndcl_texcoord0 v0\ndcl_2d s0\ndef c0, 0, 1, 2, 3\ndefi i0, 3, 0, 1, 0\nloop aL, i0\n"
      "if_lt v0.x, c0.y\nadd r0, r0, c[aL]\nelse\nbreak\nendif\nendloop\ntexld r1, v0, s0\n"
      "texkill r1\ncall l0\nmov oC0, r0\nret\nlabel l0\nmul r0, r0, c0.z\nret\n");
  ASSERT_FALSE(good.empty());
  const uint32_t replacements[] = {0, 0xFFFFFFFF, 0x80000000, 0x0000FFFF, 0x7FFFFFFF, 0xA0E407FF, 0xF0E40800, 0x0FFF0001};
  uint32_t seed = 12345;
  int accepted = 0, refused = 0;
  for (size_t at = 0; at < good.size(); ++at) {
    for (uint32_t r : replacements) {
      for (int variant = 0; variant < 2; ++variant) {
        std::vector<uint32_t> t = good;
        seed = seed * 1664525u + 1013904223u;
        t[at] = variant ? (t[at] ^ (1u << (seed >> 27))) : r;
        ShaderProgram p;
        if (!ShaderDecode(t.data(), t.size() * 4, &p, nullptr)) {
          ++refused;
          continue;
        }
        ++accepted;
        ShaderMachine m{};
        ShaderRun(p, m, ShaderConstants(), nullptr);
        // Whatever is accepted has one spelling: its listing assembles back to it.
        const std::string listing = ShaderDisassemble(t.data(), p.sizeBytes);
        const std::vector<uint32_t> back = AssembleTokens(listing);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), t.begin(), t.begin() + p.sizeBytes / 4) &&
                    back.size() * 4 == p.sizeBytes)
            << listing;
      }
    }
    // Truncations must all be refused.
    EXPECT_FALSE(ShaderValidateBytecode(good.data(), at * 4)) << at;
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(accepted, 0);
}

}  // namespace
