// The disassembler: its text assembles back to the same tokens, and bytecode it
// cannot read is marked rather than guessed.
#include "platform/d3d9/shader/shaderDisasm.h"

#include <gtest/gtest.h>

#include "tests/platform/d3d9/shader/shaderTestUtil.h"

using namespace sh;

namespace {

TEST(ShaderDisasm, TextAssemblesToTheSameTokens) {
  const char* const corpus[] = {
      "vs_1_1\ndcl_position v0\ndcl_normal v1\nmov a0.x, v1.y\nm4x4 oPos, v0, c8\nmov oD1, c[a0.x + 3]\n"
      "expp r1, v0.x\nmov oT3.xy, r1\nmov oFog, v0.x\n",
      "vs_2_0\ndcl_texcoord2 v3\ndef c0, 0.1, -2.5, 1e-07, 3.40282347e+38\ndefi i0, 3, -1, 2, 0\ndefb b1, false\n"
      "mova a0.yz, v3\nloop aL, i0\nadd r0.xz, -r0, c[a0.z + 2]\nendloop\nrep i0\nsincos r1.xy, r0.w, c1, c2\nendrep\n"
      "if b1\ncall l4\nelse\ncallnz l4, b1\nendif\nmov oPos, r0\nret\nlabel l4\nlit r2, r1\nret\n",
      // denormal constants, listed exactly on a thread that reads denormals as zero
      "vs_2_0\ndef c1, 1e-40, -1.4e-45, 1.1754942e-38, -0\n",
      "vs_2_x\nif_le c0.x, -c1.y\nrep i1\nbreak_eq c0.x, c1.x\nbreak\nendrep\nendif\n",
      "vs_3_0\ndcl_position v0\ndcl_texcoord0 o0.xy\ndcl_2d s2\ndefi i0, 2, 0, 1, 0\nloop aL, i0\nmov o[aL].xy, v[aL]\n"
      "add r0, c[aL + 7], c3[aL]\nendloop\ntexldl r1, v0, s2\nnrm r2.xyz, r1\ncrs r3.xyz, r1, r2\n",
      "ps_1_1\ndef c0, 1, 1, 1, 1\ntex t0\ntexcoord t1\ntexkill t2\nmul_x2 r0.rgb, 1-t0, v1_bx2.a\n"
      "add_d2_sat r1, -t1_bias, c0_x2\ncnd r0, r0.a, r1, -v0_bx2\n",
      "ps_2_0\ndcl t0.xy\ndcl_centroid v1\ndcl_pp t1\ndcl_cube s3\ndcl_volume s4\ntexldp r0, t0, s3\ntexldb_pp r1, t1, s4\n"
      "cmp r2, -r0_abs, r1, c0\ndp2add_sat r3, r2, c1, c2.x\nmov oC0, r3\nmov oDepth, r3.w\ntexkill r1\n",
      "ps_3_0\ndcl_texcoord0_centroid v0\ndcl vPos.xy\ndcl vFace\ndcl_2d s0\ndsx r0, v0\ndsy r1, v0\n"
      "texldd r2, v0, s0.wzyx, r0, r1\nif_ne vFace.x, c0.x\nmov oC1, r2\nendif\npow r3, r2.x, vPos.y\n",
  };
  for (const char* text : corpus) {
    std::string errors;
    const std::vector<uint32_t> tokens = AssembleTokens(text, &errors);
    ASSERT_FALSE(tokens.empty()) << text << errors;
    const std::string listing = ShaderDisassemble(tokens.data(), tokens.size() * 4);
    std::string again;
    EXPECT_EQ(AssembleTokens(listing, &again), tokens) << listing << again;
  }
}

TEST(ShaderDisasm, ListingReadsLikeTheSource) {
  const std::vector<uint32_t> tokens = AssembleTokens("ps_2_0\ndcl_2d s0\ndcl t0.xy\ntexld r0, t0, s0\nmov_sat oC0, -r0.xxyy\n");
  EXPECT_EQ(ShaderDisassemble(tokens.data(), tokens.size() * 4),
            "ps_2_0\ndcl_2d s0\ndcl t0.xy\ntexld r0, t0, s0\nmov_sat oC0, -r0.xxyy\n");
}

TEST(ShaderDisasm, UnreadableBytecodeIsMarked) {
  const uint32_t unknown[] = {0xFFFF0200, 0x00000063, 0x0000FFFF};
  EXPECT_EQ(ShaderDisassemble(unknown, sizeof unknown), "ps_2_0\n// bad token 0x00000063\n");
  const uint32_t cut[] = {0xFFFF0200, 0x02000001, 0x800F0800};
  EXPECT_EQ(ShaderDisassemble(cut, sizeof cut), "ps_2_0\n// bad token 0x02000001\n");
  const uint32_t noEnd[] = {0xFFFF0200};
  EXPECT_EQ(ShaderDisassemble(noEnd, sizeof noEnd), "ps_2_0\n// no end token\n");
  EXPECT_EQ(ShaderDisassemble(nullptr, 0), "// no bytecode\n");
  const uint32_t notShader[] = {0x1234, 0x0000FFFF};
  EXPECT_EQ(ShaderDisassemble(notShader, sizeof notShader), "// bad version token\n");
}

}  // namespace
