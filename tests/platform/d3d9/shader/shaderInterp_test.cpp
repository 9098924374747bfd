// The interpreter: each instruction on chosen inputs against values computed
// here, then relative addressing, flow control per lane, texkill, texture
// reads with quad derivatives and vertex-shader runs.
#include "platform/d3d9/shader/shaderInterp.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/platform/d3d9/shader/plane_sampler.h"
#include "tests/platform/d3d9/shader/shaderTestUtil.h"

using namespace sh;

namespace {

using V = std::array<float, 4>;
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

void ExpectClose(float got, float want, const std::string& what) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << " got " << got;
  } else if (std::isinf(want)) {
    EXPECT_EQ(got, want) << what;
  } else {
    EXPECT_NEAR(got, want, 1e-5f * std::max(1.0f, std::fabs(want))) << what;
  }
}

struct Machine {
  ShaderMachine m;
  Machine() : m{} { m.lanes = 0xF; }
};

V LaneOf(const ShaderQuad& q, unsigned lane) {
  return {q.Lane(0, lane), q.Lane(1, lane), q.Lane(2, lane), q.Lane(3, lane)};
}

struct OpCase {
  const char* model;
  const char* line;
  V c0, c1, c2;
  V (*expect)(V a, V b, V c);
  unsigned mask;
};

// Runs `line` with c0..c2 bound and r0 starting at (9, 9, 9, 9); returns r0 of lane 0.
V RunOne(const OpCase& c) {
  const ShaderProgram p = BuildProgram(std::string(c.model) + "\n" + c.line + "\n");
  float consts[3][4];
  memcpy(consts[0], c.c0.data(), 16);
  memcpy(consts[1], c.c1.data(), 16);
  memcpy(consts[2], c.c2.data(), 16);
  ShaderConstants k;
  k.f = consts;
  k.fCount = 3;
  Machine mc;
  mc.m.r[0].Splat(9, 9, 9, 9);
  ShaderRun(p, mc.m, k, nullptr);
  return LaneOf(mc.m.r[0], 0);
}

TEST(ShaderInterp, InstructionsMatchComputedValues) {
  const V a{1, 2, 3, 4}, b{0.5f, -1, 10, 0}, c{-2, 0.25f, 7, 3};
  const OpCase cases[] = {
      {"vs_2_0", "mov r0, c0.wzyx", a, b, c, [](V x, V, V) { return V{x[3], x[2], x[1], x[0]}; }, 0xF},
      {"vs_2_0", "add r0, c0, c1", a, b, c, [](V x, V y, V) { return V{x[0] + y[0], x[1] + y[1], x[2] + y[2], x[3] + y[3]}; }, 0xF},
      {"vs_2_0", "sub r0, c0, c1", a, b, c, [](V x, V y, V) { return V{x[0] - y[0], x[1] - y[1], x[2] - y[2], x[3] - y[3]}; }, 0xF},
      {"vs_2_0", "mul r0, c0, c1", a, b, c, [](V x, V y, V) { return V{x[0] * y[0], x[1] * y[1], x[2] * y[2], x[3] * y[3]}; }, 0xF},
      {"vs_2_0", "mad r0, c0, c1, c2", a, b, c,
       [](V x, V y, V z) { return V{x[0] * y[0] + z[0], x[1] * y[1] + z[1], x[2] * y[2] + z[2], x[3] * y[3] + z[3]}; }, 0xF},
      {"vs_2_0", "dp3 r0, c0, c1", a, b, c, [](V x, V y, V) { float d = x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; return V{d, d, d, d}; }, 0xF},
      {"vs_2_0", "dp4 r0, c0, c2", a, b, c, [](V x, V, V z) { float d = x[0] * z[0] + x[1] * z[1] + x[2] * z[2] + x[3] * z[3]; return V{d, d, d, d}; }, 0xF},
      {"vs_2_0", "rcp r0, c0.w", a, b, c, [](V x, V, V) { float r = 1 / x[3]; return V{r, r, r, r}; }, 0xF},
      {"vs_2_0", "rcp r0, c1.w", a, b, c, [](V, V, V) { return V{kInf, kInf, kInf, kInf}; }, 0xF},
      {"vs_2_0", "rsq r0.x, -c2.x", a, b, c, [](V, V, V z) { return V{1 / std::sqrt(std::fabs(z[0])), 0, 0, 0}; }, 0x1},
      {"vs_2_0", "min r0, c0, c2", a, b, c, [](V x, V, V z) { return V{std::min(x[0], z[0]), std::min(x[1], z[1]), std::min(x[2], z[2]), std::min(x[3], z[3])}; }, 0xF},
      {"vs_2_0", "max r0, c0, c2", a, b, c, [](V x, V, V z) { return V{std::max(x[0], z[0]), std::max(x[1], z[1]), std::max(x[2], z[2]), std::max(x[3], z[3])}; }, 0xF},
      {"vs_2_0", "slt r0, c0, c1.y", {-2, -1, 0, 4}, b, c, [](V x, V y, V) { V r; for (int k = 0; k < 4; ++k) r[k] = x[k] < y[1] ? 1.f : 0.f; return r; }, 0xF},
      {"vs_2_0", "sge r0, c0, c1.y", {-2, -1, 0, 4}, b, c, [](V x, V y, V) { V r; for (int k = 0; k < 4; ++k) r[k] = x[k] >= y[1] ? 1.f : 0.f; return r; }, 0xF},
      {"vs_2_0", "frc r0, c0", {-1.25f, 2.75f, 0, -3}, b, c, [](V x, V, V) { V r; for (int k = 0; k < 4; ++k) r[k] = x[k] - std::floor(x[k]); return r; }, 0xF},
      {"vs_2_0", "frc r0, c0", {1e9f, -1e9f, 4194304.5f, -0.5f}, b, c, [](V x, V, V) { V r; for (int k = 0; k < 4; ++k) r[k] = x[k] - std::floor(x[k]); return r; }, 0xF},
      {"vs_2_0", "exp r0, c2.w", a, b, c, [](V, V, V z) { float r = std::exp2(z[3]); return V{r, r, r, r}; }, 0xF},
      {"vs_2_0", "log r0, c2.z", a, b, c, [](V, V, V z) { float r = std::log2(z[2]); return V{r, r, r, r}; }, 0xF},
      {"vs_2_0", "log r0, c1.w", a, b, c, [](V, V, V) { return V{-kInf, -kInf, -kInf, -kInf}; }, 0xF},
      {"vs_1_1", "expp r0, c0.x", {2.5f, 0, 0, 0}, b, c, [](V x, V, V) { return V{4, 0.5f, std::exp2(x[0]), 1}; }, 0xF},
      {"vs_2_0", "expp r0, c0.x", {2.5f, 0, 0, 0}, b, c, [](V x, V, V) { float r = std::exp2(x[0]); return V{r, r, r, r}; }, 0xF},
      {"vs_1_1", "logp r0, c0.x", {10, 0, 0, 0}, b, c, [](V x, V, V) { return V{3, 1.25f, std::log2(x[0]), 1}; }, 0xF},
      {"vs_2_0", "pow r0, c0.x, c0.y", {2, 3, 0, 0}, b, c, [](V, V, V) { return V{8, 8, 8, 8}; }, 0xF},
      {"vs_2_0", "pow r0, c0.x, c0.y", {0, 2, 0, 0}, b, c, [](V, V, V) { return V{0, 0, 0, 0}; }, 0xF},
      {"vs_2_0", "pow r0, c0.x, c0.y", {0, 0, 0, 0}, b, c, [](V, V, V) { return V{1, 1, 1, 1}; }, 0xF},
      {"vs_2_0", "pow r0, c0.x, c0.y", {0, -1, 0, 0}, b, c, [](V, V, V) { return V{kInf, kInf, kInf, kInf}; }, 0xF},
      {"vs_2_0", "pow r0, c0.x, c0.y", {-2, 3, 0, 0}, b, c, [](V, V, V) { return V{8, 8, 8, 8}; }, 0xF},
      {"ps_2_0", "pow r0, c0.x, c0.y", {-8, 1.0f / 3, 0, 0}, b, c, [](V, V, V) { return V{2, 2, 2, 2}; }, 0xF},
      {"vs_2_0", "lrp r0, c0, c1, c2", {0, 0.25f, 1, 2}, b, c,
       [](V x, V y, V z) { V r; for (int k = 0; k < 4; ++k) r[k] = x[k] * (y[k] - z[k]) + z[k]; return r; }, 0xF},
      {"vs_2_0", "abs r0, c0", {-1, 2, -0.0f, -3.5f}, b, c, [](V x, V, V) { V r; for (int k = 0; k < 4; ++k) r[k] = std::fabs(x[k]); return r; }, 0xF},
      {"vs_2_0", "nrm r0, c0", {3, 4, 0, 2}, b, c, [](V, V, V) { return V{0.6f, 0.8f, 0, 0.4f}; }, 0xF},
      {"ps_2_0", "nrm r0.xyz, c2", a, b, c,
       [](V, V, V z) { float l = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]); return V{z[0] / l, z[1] / l, z[2] / l, 9}; }, 0xF},
      {"vs_2_0", "crs r0.xyz, c0, c2", a, b, c,
       [](V x, V, V z) { return V{x[1] * z[2] - x[2] * z[1], x[2] * z[0] - x[0] * z[2], x[0] * z[1] - x[1] * z[0], 9}; }, 0xF},
      {"vs_3_0", "sincos r0.xy, c0.x", {1.2f, 0, 0, 0}, b, c, [](V x, V, V) { return V{std::cos(x[0]), std::sin(x[0]), 9, 9}; }, 0xF},
      {"vs_2_0", "sincos r0.xy, c0.w, c1, c2", {0, 0, 0, -2.5f}, b, c, [](V x, V, V) { return V{std::cos(x[3]), std::sin(x[3]), 9, 9}; }, 0xF},
      {"ps_3_0", "sincos r0.y, c0.x", {0.7f, 0, 0, 0}, b, c, [](V x, V, V) { return V{9, std::sin(x[0]), 9, 9}; }, 0xF},
      {"vs_2_0", "dst r0, c0, c1", {0, 2, 3, 0}, {0, 5, 0, 7}, c, [](V, V, V) { return V{1, 10, 3, 7}; }, 0xF},
      {"vs_2_0", "lit r0, c0", {0.5f, 0.8f, 0, 16}, b, c, [](V x, V, V) { return V{1, 0.5f, std::pow(x[1], 16.0f), 1}; }, 0xF},
      {"vs_2_0", "lit r0, c0", {-0.5f, 0.8f, 0, 16}, b, c, [](V, V, V) { return V{1, 0, 0, 1}; }, 0xF},
      {"vs_2_0", "lit r0, c0", {0.5f, -0.2f, 0, 16}, b, c, [](V, V, V) { return V{1, 0.5f, 0, 1}; }, 0xF},
      {"vs_2_0", "lit r0, c0", {1, 0.5f, 0, 200}, b, c, [](V, V, V) { return V{1, 1, std::pow(0.5f, 127.9961f), 1}; }, 0xF},
      {"vs_2_0", "lit r0, c0", {1, 0.5f, 0, 0}, b, c, [](V, V, V) { return V{1, 1, 1, 1}; }, 0xF},
      {"vs_2_0", "sgn r0, c0, r1, r2", {-3, 0, 0.5f, -0.0f}, b, c, [](V, V, V) { return V{-1, 0, 1, 0}; }, 0xF},
      {"ps_2_0", "cmp r0, c0, c1, c2", {-1, 0, 1, -0.0f}, b, c,
       [](V x, V y, V z) { V r; for (int k = 0; k < 4; ++k) r[k] = x[k] >= 0 ? y[k] : z[k]; return r; }, 0xF},
      {"ps_2_0", "dp2add r0, c0, c1, c2.z", a, b, c, [](V x, V y, V z) { float d = x[0] * y[0] + x[1] * y[1] + z[2]; return V{d, d, d, d}; }, 0xF},
      {"ps_2_0", "mov_sat r0, c0", {-1, 0.5f, 2, kNaN}, b, c, [](V, V, V) { return V{0, 0.5f, 1, 0}; }, 0xF},
      {"vs_3_0", "add r0.yw, -c0.x, c1_abs", a, b, c, [](V x, V y, V) { return V{9, -x[0] + 1, 9, -x[0] + 0}; }, 0xF},
      {"ps_2_0", "mul r0, -c1_abs, c0.xxyy", a, b, c, [](V x, V y, V) { return V{-0.5f * x[0], -1 * x[0], -10 * x[1], 0 * x[1]}; }, 0xF},
      {"ps_1_1", "add_x2 r0, c0_bx2, 1-c1", {0.75f, 0.5f, 0, 1}, {0.25f, 1, 0, 0.5f}, c,
       [](V x, V y, V) { V r; for (int k = 0; k < 4; ++k) r[k] = 2 * ((2 * x[k] - 1) + (1 - y[k])); return r; }, 0xF},
      {"ps_1_1", "mul_d2 r0, c0_bias, -c1", {0.75f, 0.5f, 0, 1}, {0.25f, 1, 0, 0.5f}, c,
       [](V x, V y, V) { V r; for (int k = 0; k < 4; ++k) r[k] = 0.5f * ((x[k] - 0.5f) * -y[k]); return r; }, 0xF},
      {"ps_1_1", "cnd r0, c0.a, c1, c2", {0, 0, 0, 0.75f}, b, c, [](V, V y, V) { return y; }, 0xF},
      {"ps_1_1", "cnd r0, c0.a, c1, c2", {0, 0, 0, 0.5f}, b, c, [](V, V, V z) { return z; }, 0xF},
  };
  for (const OpCase& c : cases) {
    const V got = RunOne(c);
    const V want = c.expect(c.c0, c.c1, c.c2);
    for (int k = 0; k < 4; ++k)
      if (c.mask & (1u << k)) ExpectClose(got[k], want[k], std::string(c.line) + " component " + "xyzw"[k]);
  }
}

TEST(ShaderInterp, MatrixInstructionsUseConsecutiveRows) {
  // Rows c1..c4; the vector in c0.
  float consts[5][4] = {{1, 2, 3, 4}, {1, 0, 0, 5}, {0, 2, 0, 6}, {0, 0, 3, 7}, {1, 1, 1, 1}};
  ShaderConstants k;
  k.f = consts;
  k.fCount = 5;
  auto dot = [&](int row, int n) {
    float d = 0;
    for (int j = 0; j < n; ++j) d += consts[0][j] * consts[row][j];
    return d;
  };
  const struct {
    const char* op;
    int rows, width;
  } cases[] = {{"m4x4", 4, 4}, {"m4x3", 3, 4}, {"m3x4", 4, 3}, {"m3x3", 3, 3}, {"m3x2", 2, 3}};
  for (const auto& c : cases) {
    const char* mask = c.rows == 4 ? "" : c.rows == 3 ? ".xyz" : ".xy";
    const ShaderProgram p = BuildProgram(std::string("vs_2_0\n") + c.op + " r0" + mask + ", c0, c1\n");
    Machine mc;
    mc.m.r[0].Splat(9, 9, 9, 9);
    ShaderRun(p, mc.m, k, nullptr);
    const V got = LaneOf(mc.m.r[0], 0);
    for (int row = 0; row < 4; ++row)
      ExpectClose(got[row], row < c.rows ? dot(row + 1, c.width) : 9.0f, std::string(c.op) + " row " + std::to_string(row));
  }
}

TEST(ShaderInterp, AddressRoundingRule) {
  const struct {
    float in;
    int32_t vs11, vs20;
  } cases[] = {{1.5f, 1, 2},   {-1.5f, -2, -1}, {2.4f, 2, 2},        {-0.6f, -1, -1},
               {0.49f, 0, 0},  {-0.5f, -1, 0},  {1e20f, 4096, 4096}, {kNaN, -4096, -4096}};
  for (const auto& c : cases) {
    EXPECT_EQ(ShaderAddressRound(c.in, VsVersion(1, 1)), c.vs11) << c.in;
    EXPECT_EQ(ShaderAddressRound(c.in, VsVersion(2, 0)), c.vs20) << c.in;
    EXPECT_EQ(ShaderAddressRound(c.in, VsVersion(3, 0)), c.vs20) << c.in;
  }
}

// Four vertices, one per lane, each indexing the constant file with its own a0.
TEST(ShaderInterp, RelativeAddressingAtTheArrayEnds) {
  float consts[256][4];
  for (int n = 0; n < 256; ++n)
    for (int j = 0; j < 4; ++j) consts[n][j] = float(n) + 0.25f * float(j);
  ShaderConstants k;
  k.f = consts;
  k.fCount = 256;
  const struct {
    const char* text;
    V index;       // v0.x per lane
    V expectBase;  // expected x per lane (-1 means the read lies outside: 0)
  } cases[] = {
      {"vs_2_0\ndcl_position v0\nmova a0.x, v0.x\nmov r0, c[a0.x + 1]\n", {-1, 254, 255, -2}, {0, 255, -1, -1}},
      {"vs_2_0\ndcl_position v0\nmova a0.y, v0.x\nmov r0, c255[a0.y]\n", {0, -255, 1, 0.4f}, {255, 0, -1, 255}},
      {"vs_1_1\ndcl_position v0\nmov a0.x, v0.x\nmov r0, c[a0.x + 1]\n", {-1.5f, 254.9f, 255, -0.5f}, {-1, 255, -1, 0}},
      {"vs_2_0\ndcl_position v0\nmova a0.x, v0.x\nmov r0, c[a0.x + 1]\n", {-1.5f, 253.5f, 254.5f, -0.5f}, {0, 255, -1, 1}},
  };
  for (const auto& c : cases) {
    const ShaderProgram p = BuildProgram(c.text);
    Machine mc;
    for (unsigned l = 0; l < 4; ++l) mc.m.v[0].SetLane(l, c.index[l], 0, 0, 0);
    ShaderRun(p, mc.m, k, nullptr);
    for (unsigned l = 0; l < 4; ++l) {
      const V got = LaneOf(mc.m.r[0], l);
      const float base = c.expectBase[l];
      for (int j = 0; j < 4; ++j)
        EXPECT_EQ(got[j], base < 0 ? 0.0f : base + 0.25f * float(j)) << c.text << " lane " << l;
    }
  }
}

TEST(ShaderInterp, LoopsCountWithAL) {
  float consts[16][4] = {};
  for (int n = 0; n < 16; ++n) consts[n][0] = float(1 << n);
  ShaderConstants k;
  k.f = consts;
  k.fCount = 16;
  const int32_t ints[2][4] = {{3, 1, 4, 0}, {0, 0, 0, 0}};
  k.i = ints;
  k.iCount = 2;
  const struct {
    const char* text;
    float want;
  } cases[] = {
      // defi i0 = 4 iterations from aL = 2 step 3: c2 + c5 + c8 + c11.
      {"vs_3_0\ndefi i2, 4, 2, 3, 0\nmov r0, c15.y\nloop aL, i2\nadd r0, r0, c[aL]\nendloop\n", 4 + 32 + 256 + 2048},
      // Bound integer constant i0 = (3, 1, 4): c1 + c5 + c9.
      {"vs_2_0\nmov r0, c15.y\nloop aL, i0\nadd r0, r0, c0[aL]\nendloop\n", 2 + 32 + 512},
      // A zero count skips the body; aL outside a loop reads as before.
      {"vs_2_0\nmov r0, c15.y\nloop aL, i1\nadd r0, r0, c1\nendloop\n", 0},
      // Nested loops: the inner aL hides the outer and the outer comes back.
      {"vs_3_0\ndefi i2, 2, 0, 1, 0\ndefi i3, 2, 4, 1, 0\nmov r0, c15.y\nloop aL, i2\nloop aL, i3\n"
       "add r0, r0, c[aL]\nendloop\nadd r0, r0, c[aL + 8]\nendloop\n",
       2 * (16 + 32) + 256 + 512},
      // rep with a break after two rounds.
      {"vs_2_x\ndefi i2, 5, 0, 0, 0\ndef c14, 1, 0, 0, 0\nmov r0, c15.y\nrep i2\nadd r0, r0, c14.x\n"
       "break_ge r0.x, c1.x\nendrep\n",
       2},
      // The count is capped at 255 iterations.
      {"vs_2_0\ndefi i2, 1000, 0, 0, 0\ndef c14, 1, 0, 0, 0\nmov r0, c15.y\nrep i2\nadd r0, r0, c14.x\nendrep\n", 255},
  };
  for (const auto& c : cases) {
    const ShaderProgram p = BuildProgram(c.text);
    Machine mc;
    ShaderRun(p, mc.m, k, nullptr);
    EXPECT_EQ(mc.m.r[0].Lane(0, 0), c.want) << c.text;
  }
}

// Lanes that take different paths: each pixel of a quad reads its own v0.
TEST(ShaderInterp, NestedIfsAndBreaksPerLane) {
  const char* text =
      "ps_3_0\n"
      "dcl_texcoord0 v0\n"
      "def c0, 0, 1, 2, 10\n"
      "defb b1, true\n"
      "mov r0, c0.x\n"
      "if_gt v0.x, c0.y\n"
      "  add r0.x, r0.x, c0.y\n"     // x > 1
      "  if_gt v0.x, c0.z\n"
      "    add r0.x, r0.x, c0.w\n"   // x > 2
      "  else\n"
      "    add r0.y, r0.y, c0.y\n"   // 1 < x <= 2
      "  endif\n"
      "else\n"
      "  if b1\n"
      "    add r0.z, r0.z, c0.y\n"   // x <= 1
      "  endif\n"
      "endif\n"
      "rep i0\n"                     // counts up to x, at most 3 rounds
      "  break_ge r0.w, v0.x\n"
      "  add r0.w, r0.w, c0.y\n"
      "endrep\n"
      "mov oC0, r0\n";
  const ShaderProgram p = BuildProgram(text);
  const int32_t ints[1][4] = {{3, 0, 0, 0}};
  ShaderConstants k;
  k.i = ints;
  k.iCount = 1;
  Machine mc;
  const float x[4] = {0.5f, 1.5f, 3.0f, 2.0f};
  for (unsigned l = 0; l < 4; ++l) mc.m.v[0].SetLane(l, x[l], 0, 0, 0);
  ShaderRun(p, mc.m, k, nullptr);
  const V want[4] = {{0, 0, 1, 1}, {1, 1, 0, 2}, {11, 0, 0, 3}, {1, 1, 0, 2}};
  for (unsigned l = 0; l < 4; ++l) {
    const V got = LaneOf(mc.m.oC[0], l);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(got[j], want[l][j]) << "lane " << l << " component " << j;
  }
}

TEST(ShaderInterp, CallsAndBoolConstants) {
  const char* text =
      "vs_2_0\n"
      "def c0, 1, 10, 100, 0\n"
      "mov r0, c0.w\n"
      "call l1\n"
      "callnz l2, b0\n"
      "callnz l2, b1\n"
      "if b1\n"
      "  add r0.x, r0.x, c0.z\n"
      "else\n"
      "  add r0.y, r0.y, c0.z\n"
      "endif\n"
      "ret\n"
      "label l1\n"
      "add r0.x, r0.x, c0.x\n"
      "call l2\n"
      "ret\n"
      "label l2\n"
      "add r0.x, r0.x, c0.y\n"
      "ret\n";
  const ShaderProgram p = BuildProgram(text);
  const int32_t bools[2] = {0, 1};
  ShaderConstants k;
  k.b = bools;
  k.bCount = 2;
  Machine mc;
  ShaderRun(p, mc.m, k, nullptr);
  EXPECT_EQ(mc.m.r[0].Lane(0, 0), 1 + 10 + 10 + 100);
  EXPECT_EQ(mc.m.r[0].Lane(1, 0), 0);
}

TEST(ShaderInterp, DefsOverrideBoundConstantsAndMissingConstantsReadZero) {
  const ShaderProgram p = BuildProgram("vs_2_0\ndef c1, 5, 6, 7, 8\nadd r0, c1, c0\nmov r1, c2\n");
  const float bound[2][4] = {{1, 1, 1, 1}, {100, 100, 100, 100}};
  ShaderConstants k;
  k.f = bound;
  k.fCount = 2;
  Machine mc;
  ShaderRun(p, mc.m, k, nullptr);
  EXPECT_EQ(LaneOf(mc.m.r[0], 0), (V{6, 7, 8, 9}));
  EXPECT_EQ(LaneOf(mc.m.r[1], 0), (V{0, 0, 0, 0}));
}

TEST(ShaderInterp, TexkillMarksLanes) {
  const struct {
    const char* text;
    unsigned killed;
  } cases[] = {
      {"ps_2_0\ndcl t0\ntexkill t0\nmov oC0, t0\n", 0x2 | 0x4 | 0x8},
      {"ps_2_0\ndcl t0\nmov r0, t0\ntexkill r0.xy\nmov oC0, t0\n", 0x2 | 0x4},
      {"ps_1_1\ntexkill t0\nmov r0, v0\n", 0x2 | 0x4},  // model 1 tests x, y and z
      {"ps_3_0\ndcl_texcoord0 v0\ndef c0, 0, 0, 0, 0\nif_lt v0.x, c0.x\ntexkill v0\nendif\nmov oC0, v0\n", 0x2 | 0x4},
  };
  for (const auto& c : cases) {
    const ShaderProgram p = BuildProgram(c.text);
    Machine mc;
    const V coords[4] = {{0, 1, 2, 3}, {-1, 0, 0, 0}, {0, -0.5f, 0, 0}, {0, 0, 0, -1}};
    for (unsigned l = 0; l < 4; ++l) {
      mc.m.t[0].SetLane(l, coords[l][0], coords[l][1], coords[l][2], coords[l][3]);
      mc.m.v[0].SetLane(l, coords[l][0] + coords[l][1], coords[l][1], coords[l][2], coords[l][3]);
    }
    ShaderRun(p, mc.m, ShaderConstants(), nullptr);
    EXPECT_EQ(mc.m.killed, c.killed) << c.text;
  }
}

// Records each request and answers with the coordinates as the colour.
class RecordingSampler : public ShaderSampler {
 public:
  void Sample(const ShaderSampleRequest& rq, ShaderQuad& out) override {
    requests.push_back(rq);
    out = rq.coord;
  }
  std::vector<ShaderSampleRequest> requests;
};

TEST(ShaderInterp, TextureReadsCarryQuadDerivatives) {
  // A quad whose u grows by 0.5 per pixel to the right and v by 0.25 per row.
  auto fill = [](ShaderQuad& q) {
    const float u[4] = {1, 1.5f, 1, 1.5f}, v[4] = {2, 2, 2.25f, 2.25f};
    for (unsigned l = 0; l < 4; ++l) q.SetLane(l, u[l], v[l], 0.5f, 2);
  };
  const struct {
    const char* text;
    uint8_t lodMode;
    uint8_t type;
    float scale;  // coordinates after projection
  } cases[] = {
      {"ps_2_0\ndcl t0\ndcl_2d s3\ntexld r0, t0, s3\nmov oC0, r0\n", SHADER_LOD_IMPLICIT, SAMPLER_2D, 1},
      {"ps_2_0\ndcl t0\ndcl_cube s3\ntexldp r0, t0, s3\nmov oC0, r0\n", SHADER_LOD_IMPLICIT, SAMPLER_CUBE, 0.5f},
      {"ps_2_0\ndcl t0\ndcl_volume s3\ntexldb r0, t0, s3\nmov oC0, r0\n", SHADER_LOD_BIAS, SAMPLER_VOLUME, 1},
      {"ps_3_0\ndcl_texcoord0 v0\ndcl_2d s3\ntexldl r0, v0, s3\nmov oC0, r0\n", SHADER_LOD_EXPLICIT, SAMPLER_2D, 1},
  };
  for (const auto& c : cases) {
    const ShaderProgram p = BuildProgram(c.text);
    Machine mc;
    fill(mc.m.t[0]);
    fill(mc.m.v[0]);
    RecordingSampler s;
    ShaderRun(p, mc.m, ShaderConstants(), &s);
    ASSERT_EQ(s.requests.size(), 1u) << c.text;
    const ShaderSampleRequest& rq = s.requests[0];
    EXPECT_EQ(rq.sampler, 3u);
    EXPECT_EQ(rq.lodMode, c.lodMode) << c.text;
    EXPECT_EQ(rq.type, c.type) << c.text;
    EXPECT_FALSE(rq.vertex);
    EXPECT_EQ(rq.laneMask, 0xFu);
    for (unsigned l = 0; l < 4; ++l) {
      EXPECT_FLOAT_EQ(rq.coord.Lane(0, l), mc.m.t[0].Lane(0, l) * c.scale);
      if (c.lodMode != SHADER_LOD_EXPLICIT) {
        EXPECT_FLOAT_EQ(rq.ddx.Lane(0, l), 0.5f * c.scale) << c.text;
        EXPECT_FLOAT_EQ(rq.ddx.Lane(1, l), 0.0f);
        EXPECT_FLOAT_EQ(rq.ddy.Lane(0, l), 0.0f);
        EXPECT_FLOAT_EQ(rq.ddy.Lane(1, l), 0.25f * c.scale);
      }
      if (c.lodMode != SHADER_LOD_IMPLICIT) {
        alignas(16) float lod[4];
        _mm_store_ps(lod, rq.lod);
        EXPECT_FLOAT_EQ(lod[l], 2.0f);
      }
      EXPECT_FLOAT_EQ(mc.m.oC[0].Lane(1, l), rq.coord.Lane(1, l));
    }
  }
}

TEST(ShaderInterp, DerivativesAndSamplerSwizzle) {
  const ShaderProgram p = BuildProgram(
      "ps_3_0\ndcl_texcoord0 v0\ndcl_2d s0\ndsx r0, v0\ndsy r1, v0\ntexldd r2, v0, s0.wzyx, r0, r1\n"
      "mov oC0, r2\n");
  Machine mc;
  // x = 3 * px + 5 * py^2 over pixel (px, py).
  const float px[4] = {0, 1, 0, 1}, py[4] = {0, 0, 1, 1};
  for (unsigned l = 0; l < 4; ++l) mc.m.v[0].SetLane(l, 3 * px[l] + 5 * py[l] * py[l], py[l], 7, 8);
  RecordingSampler s;
  ShaderRun(p, mc.m, ShaderConstants(), &s);
  for (unsigned l = 0; l < 4; ++l) {
    EXPECT_EQ(mc.m.r[0].Lane(0, l), 3.0f);
    EXPECT_EQ(mc.m.r[1].Lane(0, l), 5.0f);
    EXPECT_EQ(mc.m.r[1].Lane(1, l), 1.0f);
    EXPECT_EQ(mc.m.r[0].Lane(2, l), 0.0f);
  }
  ASSERT_EQ(s.requests.size(), 1u);
  EXPECT_EQ(s.requests[0].lodMode, SHADER_LOD_GRADIENT);
  EXPECT_EQ(s.requests[0].ddy.Lane(0, 0), 5.0f);
  EXPECT_EQ(mc.m.oC[0].Lane(0, 2), 8.0f);  // .wzyx of the texel
  EXPECT_EQ(mc.m.oC[0].Lane(3, 2), 5.0f);
}

TEST(ShaderInterp, Model1TextureAndCoordinateInstructions) {
  const ShaderProgram p = BuildProgram("ps_1_1\ntex t0\ntexcoord t1\nadd r0, t0, t1\n");
  Machine mc;
  mc.m.t[0].Splat(0.25f, 0.5f, 0, 0);
  mc.m.t[1].Splat(-2, 0.5f, 3, 7);
  RecordingSampler s;
  ShaderRun(p, mc.m, ShaderConstants(), &s);
  ASSERT_EQ(s.requests.size(), 1u);
  EXPECT_EQ(s.requests[0].sampler, 0u);
  EXPECT_EQ(LaneOf(ShaderColorResult(p, mc.m, 0), 3), (V{0.25f, 1.0f, 1.0f, 1.0f}));
}

TEST(ShaderInterp, NoSamplerReadsOpaqueBlack) {
  const ShaderProgram p = BuildProgram("vs_3_0\ndcl_position v0\ndcl_2d s1\ndcl_position o0\ntexldl o0, v0, s1\n");
  Machine mc;
  ShaderRun(p, mc.m, ShaderConstants(), nullptr);
  EXPECT_EQ(LaneOf(mc.m.o[0], 0), (V{0, 0, 0, 1}));
  RecordingSampler s;
  ShaderRun(p, mc.m, ShaderConstants(), &s);
  ASSERT_EQ(s.requests.size(), 1u);
  EXPECT_TRUE(s.requests[0].vertex);
  EXPECT_EQ(s.requests[0].lodMode, SHADER_LOD_EXPLICIT);
}

TEST(ShaderInterp, VertexBatchesRunOnlyTheirLanes) {
  // The device's clear vertex shader over a batch of three vertices.
  const ShaderProgram p = BuildProgram("vs_1_1\ndcl_position v0\nmov oPos, v0\nmov oT2.xy, v0.yx\n");
  ASSERT_EQ(p.inputs.size(), 1u);
  ASSERT_EQ(p.outputs.size(), 2u);
  EXPECT_EQ(p.outputs[0].usage, D3DDECLUSAGE_POSITION);
  EXPECT_EQ(p.outputs[1].usage, D3DDECLUSAGE_TEXCOORD);
  EXPECT_EQ(p.outputs[1].usageIndex, 2);
  EXPECT_EQ(p.outputs[1].mask, 3);
  Machine mc;
  mc.m.lanes = 0x7;
  for (unsigned l = 0; l < 4; ++l) mc.m.v[0].SetLane(l, float(l), -float(l), 0.5f, 1);
  mc.m.rastout[0].Splat(42, 42, 42, 42);
  ShaderRun(p, mc.m, ShaderConstants(), nullptr);
  for (unsigned l = 0; l < 3; ++l) EXPECT_EQ(LaneOf(*mc.m.Register(REG_RASTOUT, 0), l), (V{float(l), -float(l), 0.5f, 1}));
  EXPECT_EQ(LaneOf(mc.m.rastout[0], 3), (V{42, 42, 42, 42}));
  EXPECT_EQ(mc.m.o[2].Lane(0, 1), -1.0f);
}

TEST(ShaderInterp, Model3OutputsIndexedByAL) {
  const ShaderProgram p = BuildProgram(
      "vs_3_0\ndcl_position v0\ndcl_texcoord0 o0\ndcl_texcoord1 o1\ndcl_texcoord2 o2\ndefi i0, 4, 0, 1, 0\n"
      "def c0, 1, 0, 0, 0\nmov r0, c0.y\nloop aL, i0\nadd r0, r0, c0.x\nmov o[aL], r0\nendloop\n");
  Machine mc;
  ShaderRun(p, mc.m, ShaderConstants(), nullptr);
  EXPECT_EQ(mc.m.o[0].Lane(0, 0), 1.0f);
  EXPECT_EQ(mc.m.o[2].Lane(0, 0), 3.0f);
  EXPECT_EQ(mc.m.o[3].Lane(0, 0), 4.0f);  // written through aL: within the register file
}

}  // namespace

namespace {

// The device's clear pixel shader passes any float colour through; its white
// shaders give opaque white in both models.
TEST(ShaderInterp, DeviceShadersProduceTheirColours) {
  const float clear[1][4] = {{2000.0f, -1.0f, 0.5f, 10000.0f}};
  ShaderConstants k;
  k.f = clear;
  k.fCount = 1;
  const struct {
    const char* text;
    V want;
  } cases[] = {
      {"ps_2_0\t\t\t\nmov oC0, c0\t\n", {2000.0f, -1.0f, 0.5f, 10000.0f}},
      {"ps_1_1\ndef c0, 1, 1, 1, 1\nmov r0, c0\n", {1, 1, 1, 1}},
      {"ps_3_0\ndef c0, 1, 0, 0, 0\nmov oC0, c0.x\n", {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    const ShaderProgram p = BuildProgram(c.text);
    Machine mc;
    ShaderRun(p, mc.m, k, nullptr);
    for (unsigned l = 0; l < 4; ++l) EXPECT_EQ(LaneOf(ShaderColorResult(p, mc.m, 0), l), c.want) << c.text;
  }
}

}  // namespace

namespace {

// Lanes leave a loop at different rounds through a break inside an if; the
// else branch and the code after the endif run only for lanes still looping.
TEST(ShaderInterp, BreakInsideIfLeavesOnlyItsLanes) {
  const ShaderProgram p = BuildProgram(
      "ps_3_0\ndcl_texcoord0 v0\ndef c0, 0, 1, 0, 0\ndefi i0, 5, 0, 0, 0\nmov r0, c0.x\nrep i0\n"
      "add r0.x, r0.x, c0.y\nif_ge r0.x, v0.x\nbreak\nelse\nadd r0.y, r0.y, c0.y\nendif\n"
      "add r0.z, r0.z, c0.y\nendrep\nadd r0.w, r0.w, c0.y\nmov oC0, r0\n");
  Machine mc;
  const float x[4] = {1, 2, 3, 10};
  for (unsigned l = 0; l < 4; ++l) mc.m.v[0].SetLane(l, x[l], 0, 0, 0);
  ShaderRun(p, mc.m, ShaderConstants(), nullptr);
  const V want[4] = {{1, 0, 0, 1}, {2, 1, 1, 1}, {3, 2, 2, 1}, {5, 5, 5, 1}};
  for (unsigned l = 0; l < 4; ++l) EXPECT_EQ(LaneOf(mc.m.oC[0], l), want[l]) << "lane " << l;
}

}  // namespace

namespace {

// The skinning scheme of the kit's model shaders: a normalised byte index times
// 765 plus (0.5 - 3 x first), truncated, selects the bone's three rows from c17.
TEST(ShaderInterp, SkinningIndexSelectsEveryBoneOfABatch) {
  const ShaderProgram p = BuildProgram(
      "vs_2_0\ndcl_position v0\ndcl_blendindices v1\nmad r0.x, v1.x, c16.x, c16.y\nfrc r0.y, r0.x\n"
      "sub r0.x, r0.x, r0.y\nmova a0.x, r0.x\ndp4 oPos.x, v0, c[a0.x + 17]\ndp4 oPos.y, v0, c[a0.x + 18]\n"
      "dp4 oPos.z, v0, c[a0.x + 19]\nmov oPos.w, v0.w\n");
  for (int first : {0, 5, 200}) {
    float consts[17 + 3 * 17][4] = {};
    consts[16][0] = 765;
    consts[16][1] = 0.5f - 3.0f * float(first);
    for (int b = 0; b < 17; ++b) {
      float* row = consts[17 + 3 * b];
      row[0] = 1, row[3] = float(b);  // x + b
      row[4 + 1] = 1;
      row[8 + 2] = 1;
    }
    ShaderConstants k;
    k.f = consts;
    k.fCount = 17 + 3 * 17;
    for (int bone = first; bone < first + 17 && bone < 256; bone += 4) {
      Machine mc;
      for (unsigned l = 0; l < 4; ++l) {
        mc.m.v[0].SetLane(l, 0.25f, 2, 3, 1);
        mc.m.v[1].SetLane(l, float(std::min(bone + int(l), 255)) / 255.0f, 0, 0, 0);
      }
      ShaderRun(p, mc.m, k, nullptr);
      for (unsigned l = 0; l < 4; ++l) {
        const int n = std::min(bone + int(l), 255);
        if (n >= first + 17) continue;
        EXPECT_EQ(mc.m.rastout[0].Lane(0, l), 0.25f + float(n - first)) << "first " << first << " bone " << n;
        EXPECT_EQ(mc.m.rastout[0].Lane(2, l), 3.0f);
      }
    }
  }
}

}  // namespace

namespace {

TEST(ShaderInterp, RunawayLoopsStopAtTheBudget) {
  const ShaderProgram p = BuildProgram(
      "vs_2_0\ndefi i0, 255, 0, 0, 0\ndef c0, 1, 0, 0, 0\nrep i0\nrep i0\nrep i0\nrep i0\nadd r0, r0, c0\n"
      "endrep\nendrep\nendrep\nendrep\n");
  Machine mc;
  EXPECT_FALSE(ShaderRun(p, mc.m, ShaderConstants(), nullptr));
  EXPECT_GT(mc.m.r[0].Lane(0, 0), 1e5f);
  const ShaderProgram small = BuildProgram("vs_2_0\ndefi i0, 255, 0, 0, 0\ndef c0, 1, 0, 0, 0\nrep i0\nrep i0\nadd r0, r0, c0\nendrep\nendrep\n");
  Machine ok;
  EXPECT_TRUE(ShaderRun(small, ok.m, ShaderConstants(), nullptr));
  EXPECT_EQ(ok.m.r[0].Lane(0, 0), 255.0f * 255.0f);
}

}  // namespace

namespace {

// Answers with the level of detail a 256 x 256 (x 16) texture would use.
class LevelSampler : public ShaderSampler {
 public:
  void Sample(const ShaderSampleRequest& rq, ShaderQuad& out) override {
    float lod[4];
    ShaderSampleLevels(rq, 256, 256, 16, lod);
    for (unsigned l = 0; l < 4; ++l) out.SetLane(l, lod[l], 0, 0, 1);
  }
};

TEST(ShaderInterp, QuadsSelectTextureLevels) {
  // One pixel step covers `texels` texels of the 256-texel texture along u and v.
  auto fill = [](ShaderQuad& q, float texels, float w) {
    const float px[4] = {0, 1, 0, 1}, py[4] = {0, 0, 1, 1};
    for (unsigned l = 0; l < 4; ++l)
      q.SetLane(l, w * (0.1f + px[l] * texels / 256), w * (0.2f + py[l] * texels / 256), w * 0.5f, w);
  };
  const struct {
    const char* text;
    float texels, w;
    float want;
  } cases[] = {
      {"ps_2_0\ndcl t0\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\n", 4, 1, 2},
      {"ps_2_0\ndcl t0\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\n", 1, 1, 0},
      {"ps_2_0\ndcl t0\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\n", 0.25f, 1, -2},
      {"ps_2_0\ndcl t0\ndcl_2d s0\ntexldp r0, t0, s0\nmov oC0, r0\n", 8, 2, 3},
      {"ps_2_0\ndcl t0\ndcl_2d s0\ntexldb r0, t0, s0\nmov oC0, r0\n", 4, 1.5f, 2 + 1.5f},
      {"ps_3_0\ndcl_texcoord0 v0\ndcl_2d s0\ntexldl r0, v0, s0\nmov oC0, r0\n", 4, 5, 5},
      {"ps_2_0\ndcl t0\ndcl_volume s0\ntexld r0, t0, s0\nmov oC0, r0\n", 16, 1, 4},
  };
  for (const auto& c : cases) {
    const ShaderProgram p = BuildProgram(c.text);
    Machine mc;
    // texldb and texldl read w as bias and level: keep xyz per-pixel steps in
    // texels while w carries the value.
    const bool wIsLevel = strstr(c.text, "texldb") || strstr(c.text, "texldl");
    fill(mc.m.t[0], c.texels, wIsLevel ? 1 : c.w);
    fill(mc.m.v[0], c.texels, 1);
    if (wIsLevel) {
      mc.m.t[0].c[3] = _mm_set1_ps(c.w);
      mc.m.v[0].c[3] = _mm_set1_ps(c.w);
    }
    LevelSampler s;
    ShaderRun(p, mc.m, ShaderConstants(), &s);
    for (unsigned l = 0; l < 4; ++l) EXPECT_NEAR(mc.m.oC[0].Lane(0, l), c.want, 1e-4f) << c.text << " lane " << l;
  }
}

}  // namespace

namespace {

// A loop's start and step are held to Direct3D's ranges (0..255, -128..127).
TEST(ShaderInterp, LoopStartAndStepAreClamped) {
  float consts[256][4] = {};
  for (int n = 0; n < 256; ++n) consts[n][0] = float(n);
  ShaderConstants k;
  k.f = consts;
  k.fCount = 256;
  const struct {
    const char* defi;
    float want;
  } cases[] = {{"defi i2, 3, -5, 1000, 0", 0 + 127 + 254}, {"defi i2, 3, 300, -1000, 0", 255 + 127 + 0}};
  for (const auto& c : cases) {
    const ShaderProgram p = BuildProgram(std::string("vs_3_0\n") + c.defi +
                                         "\nmov r0, c0.y\nloop aL, i2\nadd r0, r0, c[aL]\nendloop\n");
    Machine mc;
    ShaderRun(p, mc.m, k, nullptr);
    EXPECT_EQ(mc.m.r[0].Lane(0, 0), c.want) << c.defi;
  }
}

}  // namespace

namespace {

// A sampler whose texel shows every field of the request it was given, so a
// lowered run that asks differently from the interpreter gives other bits.
class EchoSampler : public ShaderSampler {
 public:
  void Sample(const ShaderSampleRequest& rq, ShaderQuad& out) override {
    const __m128 tag = _mm_set1_ps(float(rq.sampler * 64 + rq.type * 16 + rq.lodMode * 4 + rq.laneMask) +
                                   (rq.vertex ? 0.5f : 0.f));
    out.c[0] = _mm_add_ps(rq.coord.c[0], _mm_mul_ps(rq.ddx.c[0], _mm_set1_ps(3.f)));
    out.c[1] = _mm_sub_ps(rq.coord.c[1], _mm_mul_ps(rq.ddy.c[1], _mm_set1_ps(5.f)));
    out.c[2] = _mm_add_ps(rq.coord.c[2], rq.lod);
    out.c[3] = _mm_add_ps(tag, _mm_mul_ps(rq.ddx.c[1], rq.ddy.c[0]));
  }
};

// A lowered program against the interpreter on the same machine state: every
// register of the machine and the killed lanes must come out as the same bits,
// for programs with swizzles, source and result modifiers, write masks, defs
// over bound constants, constants past the bound ones, each texld variant,
// texkill and NaN-making operations, on whole quads and on partial ones.
TEST(ShaderPlan, LoweredRunsGiveTheInterpretersBits) {
  const char* programs[] = {
      "ps_2_0\ndcl t0.xy\ndcl_2d s0\nadd r1.xy, t0, c2\ntexld r0, r1, s0\nsub r0, r0, c0.x\nmax r0, r0, c7\n"
      "mul r0, r0, c1.x\nmov oC0, r0\n",
      "ps_2_0\ndef c7, 0.3, 0.59, 0.11, 0\ndcl t0.xy\ndcl v0\ndcl_2d s0\ndcl_2d s1\ntexld r0, t0, s0\n"
      "texld r1, t0.yxzw, s1\ndp3 r2.x, r0, c7\nlrp r3.xyz, c3.x, r0, r2.x\nmul_sat r3.xyz, r3, -c1.x\n"
      "dp3 r2.y, r1, c7\nlrp r4.xyz, c2.x, r1, r2.y\nmad r3.xyz, r4, c0.x, r3\nmov r3.w, -r0_abs.w\nmov oC0, r3\n",
      "ps_2_0\ndcl t0\ndcl t1\ndcl_2d s2\ntexldp r0, t0, s2\ntexldb r1, t1, s2\ntexkill t1\nrcp r2.x, t0.w\n"
      "rsq r2.y, t1.z\nlog r2.z, t0.x\nexp r2.w, t1.y\nmul r0, r0, r2\nadd oC0, r0, r1.wzyx\n",
      "ps_2_0\ndcl t0\ndcl v1\ndcl_cube s0\ntexld r0, t0, s0\ncmp r1, v1, r0, c20\npow r2.x, v1.x, t0.y\n"
      "nrm r3.xyz, t0\ncrs r4.xyz, t0, v1\nfrc r5, t0\nmin r6, r1, r3\nmax r6.xw, r6, r2.x\n"
      "def c10, -1.55009923e-006, -2.17013894e-005, 0.00260416674, 0.00026041668\n"
      "def c11, -0.020833334, -0.125, 1, 0.5\n"
      "dp2add r7, t0, v1, c5.z\nadd r6, r6, r7\nsincos r8.xy, t0.x, c10, c11\nadd r6.xy, r6, r8\nmov oC0, r6\nmov oC1, r4\n"
      "mov oC2, r5\nabs oDepth, r2.x\n",
      "ps_3_0\ndcl_texcoord0 v0\ndcl_texcoord1 v1\ndcl vPos.xy\ndcl_2d s1\ndsx r0, v0\ndsy r1, v0\n"
      "texldd r2, v0, s1, r0, r1\ntexldl r3, v1, s1\ntexkill v1.xy\nsub r4, v0, v1\ncmp r4, r4, c1, -c2\n"
      "abs r5, v1\nadd r4, r4, -r5_abs\nmad r6, vPos.xyxy, c4, r4\nmul r2, r2, r3\nadd oC0, r2, r6\nmov_sat oC1, r6.zzzx\n",
  };
  // c0..c9 bound (c20 past them reads 0; c7 has a def in some programs).
  float consts[10][4];
  for (int i = 0; i < 10; ++i)
    for (int k = 0; k < 4; ++k) consts[i][k] = float((i * 7 + k * 3) % 11) * 0.25f - 1.f;
  ShaderConstants k;
  k.f = consts;
  k.fCount = 10;
  const float specials[] = {0.f, -0.f, 1.f, -1.5f, 0.5f, 1e-30f, 3e20f, kInf, -kInf, kNaN, 0.125f, 7.f};
  uint32_t seed = 7;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const char* text : programs) {
    SCOPED_TRACE(text);
    const ShaderProgram p = BuildProgram(text);
    for (unsigned lanes : {0xFu, 0x5u, 0x8u, 0x0u}) {
      Machine start;
      for (ShaderQuad* file : {start.m.v, start.m.t})
        for (unsigned r = 0; r < 8; ++r)
          for (unsigned l = 0; l < 4; ++l) {
            auto value = [&]() {
              return next() % 4 == 0 ? specials[next() % 12] : float(int(next() % 2001) - 1000) / 256.f;
            };
            file[r].SetLane(l, value(), value(), value(), value());
          }
      for (unsigned l = 0; l < 4; ++l) start.m.misc[0].SetLane(l, float(l & 1), float(l >> 1), 0, 0);
      for (unsigned r = 0; r < 32; ++r) start.m.r[r].Splat(float(r), -1.f, 2.f, float(r) * 0.5f);
      start.m.lanes = lanes;
      Machine interpreted = start, lowered = start;
      EchoSampler sampler;
      EXPECT_TRUE(ShaderRun(p, interpreted.m, k, &sampler));
      ShaderPlan plan;
      ASSERT_TRUE(plan.Lower(p, lowered.m, k));
      EXPECT_TRUE(plan.Run(&sampler));
      EXPECT_EQ(lowered.m.killed, interpreted.m.killed) << "lanes " << lanes;
      EXPECT_EQ(std::memcmp(&lowered.m, &interpreted.m, sizeof(ShaderMachine)), 0) << "lanes " << lanes;
    }
  }
}

// Flow control, relative addressing, matrices and model 1 are left to the interpreter.
TEST(ShaderPlan, ProgramsWithFlowOrIndexingAreNotLowered) {
  const char* programs[] = {
      "ps_3_0\ndefi i0, 3, 0, 1, 0\ndcl_texcoord0 v0\nmov r0, c0\nloop aL, i0\nadd r0, r0, c[aL]\nendloop\nmov oC0, r0\n",
      "ps_3_0\ndcl_texcoord0 v0\nif_gt v0.x, c0.x\nmov r0, c1\nelse\nmov r0, c2\nendif\nmov oC0, r0\n",
      "ps_3_0\ndcl_texcoord0 v0\nmov r0, c0\nrep i0\nadd r0, r0, c1\nendrep\nmov oC0, r0\n",
      "ps_2_0\ndcl t0\nm4x4 r0, t0, c0\nmov oC0, r0\n",
      "ps_1_1\ntex t0\nmov r0, t0\n",
      "vs_2_0\ndcl_position v0\nmov oPos, v0\n",
  };
  for (const char* text : programs) {
    const ShaderProgram p = BuildProgram(text);
    Machine mc;
    ShaderPlan plan;
    EXPECT_FALSE(plan.Lower(p, mc.m, ShaderConstants())) << text;
  }
}

}  // namespace

// Rows of quads against the interpreter run quad after quad on one machine,
// as the rasteriser ran them: registers left by one quad stay for the next, so
// a row must give each quad the outputs and killed lanes it would have had.
// Programs read temporaries after partial writes (a texld coordinate whose z
// and w are left from the previous quad), alias their destination, use
// modifiers, saturation and texkill; whole rows and rows of three.
TEST(ShaderPlan, RowsGiveEachQuadTheInterpretersBits) {
  const char* programs[] = {
      // the glare blur: r0.zw of the coordinate come from the quad before
      "ps_2_0\ndcl t0.xy\ndcl_2d s0\nadd r0.xy, t0, c4\ntexld r0, r0, s0\nadd r1.xy, t0, c4.zw\ntexld r1, r1, s0\n"
      "add r0, r0, r1\nmul r2, r0, c0\nadd r0.xy, t0, c5\ntexld r0, r0, s0\nadd r1.xy, t0, c5.zw\n"
      "texld r1, r1, s0\nadd r0, r0, r1\nmad r2, r0, c1, r2\nmov oC0, r2\n",
      "ps_2_0\ndef c7, 0.3, 0.59, 0.11, 0\ndcl t0.xy\ndcl_2d s0\ndcl_2d s1\ntexld r0, t0, s0\ntexld r1, t0, s1\n"
      "dp3 r2.x, r0, c7\nlrp r3.xyz, c3.x, r0, r2.x\nmul_sat r3.xyz, r3, -c1.x\ndp3 r2.y, r1, c7\n"
      "lrp r4.xyz, c2.x, r1, r2.y\nmad r3.xyz, r4, c0.x, r3\nmov r3.w, -r0_abs.w\nmov oC0, r3\n",
      // a destination read back through other components, and in place
      "ps_2_0\ndcl t0\ndcl v0\nmov r0, t0\nmov r0.xy, r0.yx\nadd r0.zw, r0.wzyx, v0\nmad_sat r0, r0, r0, -v0\n"
      "cmp r1, r0.x, t0, v0.wzyx\nmin r1.xz, r1, r0.y\nmax r1.yw, r1.x, r0\nsub r1, r1_abs, -r0\nmov oC0, r1\n",
      "ps_2_0\ndcl t0\ndcl t1\ndcl_2d s2\ndcl_cube s3\ntexldp r0, t0, s2\ntexldb r1, t1, s2\ntexld r2, t1, s3\n"
      "texkill t1\nrcp r3.x, t0.w\nrsq r3.y, t1.z\nlog r3.z, t0.x\nexp r3.w, t1.y\nmul r0, r0, r3\n"
      "add r0, r0, r2\nadd oC0, r0, r1.wzyx\nmov oC1, r3\n",
      "ps_3_0\ndcl_texcoord0 v0\ndcl vPos.xy\ndcl vFace\ndcl_2d s1\ndsx r0, v0\ndsy r1, v0\n"
      "texldd r2, v0, s1, r0, r1\ntexldl r3, v0, s1\nmov r4, v0\ntexkill r4.xy\nmad r5, vPos.xyxy, c4, r2\n"
      "cmp r5.w, vFace, r3.x, -r3.y\nmov oC0, r5\nabs oDepth, r3.z\n",
      // plain 2D reads through swizzles and modifiers (u and v taken from other components)
      "ps_3_0\ndcl_texcoord0 v0\ndcl_texcoord1 v1\ndcl_2d s0\nadd r0.xy, v0.yx, v1\ntexld r1, r0.yxzw, s0\n"
      "texld r2, -v1.wzyx, s0\ntexld r3, v0_abs.zwxy, s0\nadd r1, r1, r2\nadd oC0, r1, r3\n",
      // moves from a temporary: into another one after a texkill on it, and
      // into an output from a temporary read afterwards or written in part
      "ps_2_0\ndcl t0\ndcl v0\nmul r1, t0, v0\ntexkill r1\nmov r2, r1\nmov_sat r3, t0\nmov oC1, r3\n"
      "add oC0, r2, r3\n",
      "ps_2_0\ndcl t0\ndcl v0\nmov oC0, t0\nmul r0, v0, t0\nmov r1, t0\nmov r1.xy, -r0\nmov oC1, r1\n"
      "mov oC0, r0\n",
      // steps that take the one before's result: with a different mask, into
      // the same register, reading it twice, reading the next one's
      // destination through a swizzle, or a swizzled result
      "ps_2_0\ndcl t0\ndcl v0\nmov r0, t0\nadd r0.xy, t0, v0\nmul r1.yzw, r0, v0\nmov r1.x, t0\nadd r2, t0, v0\n"
      "mad r3, r2, r2, t0\nsub r4, r3, c1\nmax r4, r4, c2.x\nmov r5, v0\nadd r6, r5.yxzw, t0\nmul r5, r6, v0\n"
      "min r7, r1, r3\nmul r7, r7.wzyx, r4\nadd r7, r7, r5\nmov oC0, r7\nmov oC1, r6\n",
      // adds that make a read's coordinate: swizzled operands, a constant on
      // either side, a whole add; then adds whose result outlives the read
      // (read into another register, or written past what the read writes)
      "ps_3_0\ndcl_texcoord0 v0\ndcl_texcoord1 v1\ndcl_2d s0\nadd r0.xy, v0.yx, v1.wz\ntexld r0, r0, s0\n"
      "add r1, v1, c2.wzyx\ntexld r1, r1, s0\nadd r2.xy, c3.yx, v0\ntexld r2, r2, s0\nadd r0, r0, r1\n"
      "add oC0, r0, r2\n",
      "ps_2_0\ndcl t0\ndcl_2d s0\nadd r0.xy, t0, c4\ntexld r1, r0, s0\nadd r0.zw, t0, c5\nadd oC0, r0, r1\n"
      "add r2, t0, c6\ntexld r2.xyz, r2, s0\nmov oC1, r2\n",
      // pairs whose first result is read later: after a write of part of it,
      // by a texkill, by a read's coordinate; and ones where it is not
      "ps_2_0\ndcl t0\ndcl v0\ndcl_2d s0\nadd r0, t0, v0\nmul r1, r0, c1\nmov r0.x, c2\nadd r1, r0, r1\n"
      "sub r2, t0, v0\nmax r3, r2, c3\ntexkill r2\nadd r4, v0, c4\nmul r5, r4, c5\ntexld r4, r4, s0\n"
      "add r6, r1, r3\nmin r6, r6, c6.x\nadd r7, t0, c7\nmad r7, r7, c1, r5\nadd r6, r6, r4\n"
      "add oC0, r6, r7\n",
      "ps_2_0\ndcl t0\ndcl v0\ndcl_2d s0\nadd r0, t0, v0\nmul r1, r0, c1\nadd r2.xy, r0, c2\ntexld r2, r2, s0\n"
      "add oC0, r1, r2\n",
      // reads of the coordinates the read before took: as they were, after a
      // write in between, after the read wrote them itself, swizzled
      "ps_2_0\ndcl t0\ndcl v0\ndcl_2d s0\ndcl_2d s1\ntexld r0, t0, s0\ntexld r1, t0, s1\nmov r2, v0\n"
      "texld r3, r2, s1\nadd r2.xy, r2, c1\ntexld r4, r2, s0\ntexld r2, r2, s1\ntexld r5, r2, s0\n"
      "texld r6, t0.yxzw, s1\nadd r7.xy, t0, c2\ntexld r7, r7, s0\nadd r8.xy, t0, c2\ntexld r8, r8, s1\n"
      "add r0, r0, r1\nadd r3, r3, r4\nadd r5, r5, r6\nadd r7, r7, r8\nadd r0, r0, r3\nadd r0, r0, r2\n"
      "add r0, r0, r7\nadd oC0, r0, r5\n",
      // pairs whose operands past the first are all constants, on one side
      // or both: three-operand steps on either side, swizzled constants
      "ps_2_0\ndcl t0\ndcl v0\nmad r0, t0, c1, c2.wzyx\nmul r0, r0, c3\nsub r1, v0, c4.x\n"
      "mad r1, r1, c5.yxwz, c6\nadd r2, t0, v0\nmad r2, r2, c7, c1.z\nmad r3, v0, c2, c3\nmax r3, r3, r2\n"
      "add r0, r0, r1\nadd oC0, r0, r3\n",
      // dot products and componentwise steps with negated operands (the
      // deferred shadows' arithmetic): masks of one to four components,
      // saturated, swizzled, in place, next to other modifiers
      "ps_2_0\ndcl t0\ndcl v0\ndp4 r0.x, t0, v0\ndp3 r0.yz, -t0.wzyx, v0\ndp4_sat r0.w, t0, -v0.yxwz\n"
      "dp3 r1, r0, t0\nmad r2.xy, -t0, v0, r0\nmad r2.zw, t0, -v0.x, -r1\nsub_sat r3, -r2, r0\n"
      "dp4 r4.yw, r3_abs, v0\nmov r4.xz, -r3\nmov r5, v0\ndp4 r5.xy, r5, -r5.wzyx\ncmp r6, -r5, r4, -r2\n"
      "add r6, r6, r5\nadd oC0, r6, r1\nmov oC1, r2\n",
      // cmp in pairs: the shadow taps' sub then cmp on one component in
      // place, cmp of constants or registers, cmp first
      "ps_2_0\ndcl t0\ndcl v0\ndcl_2d s0\ntexld r7, t0, s0\nsub r7.x, r7.x, v0.z\ncmp r7.x, r7.x, c1.z, c1.y\n"
      "add r9, t0, r7.x\nsub r3, v0, t0\ncmp r3, r3, t0, v0\ncmp r1, t0, v0, c2\nadd r1, r1, v0\n"
      "sub r2.xz, t0, c3.x\ncmp r2.xz, r2, c1, r9\nmov r2.yw, r3\nadd r9, r9, r3\nadd r9, r9, r2\n"
      "add oC0, r9, r1\n",
      // the lit 3D program: a light vector normalised by dp3, rsq and mul, a
      // normal by nrm, a fall-off by rcp, a mad reading its own destination
      "ps_2_0\ndcl t0.xy\ndcl t1.xyz\ndcl t2.xyz\ndcl_2d s0\ndef c1, 0.15, 0.15, 0.2, 1\ndef c2, 0.02, 1, 0, 0\n"
      "texld r0, t0, s0\nadd r1.xyz, c0, -t1\ndp3 r2.x, r1, r1\nrsq r2.y, r2.x\nmul r1.xyz, r1, r2.y\n"
      "nrm r3.xyz, t2\ndp3_sat r4.x, r3, r1\nmad r2.w, r2.x, c2.x, c2.y\nrcp r2.w, r2.w\nmul r4.x, r4.x, r2.w\n"
      "mad r4.xyz, r4.x, c3, c1\nmul r0.xyz, r0, r4\nmov oC0, r0\n",
      // the fall-off cascade (a dp3, mad, rcp, mul and mad run together):
      // each step taking the one before's result, the dp3 over two
      // components, the mad reading its own destination; then steps reading
      // other components and registers than the one before wrote, a step
      // reading its destination in place, written values read through
      // swizzles; then cascades left to the steps one by one (a negated dp3
      // operand, a constant mul operand, a mad writing two components)
      "ps_2_0\ndcl t0\ndcl v0\nmov r2, v0\nmov r3, t0\ndp3_sat r4.yw, t0, v0\nmad r2.z, r4.w, c1.x, c2.y\n"
      "rcp r3.xy, r2.z\nmul r4.x, t0.y, r3.y\nmad r4.xyz, r4.x, c3, c1\nadd oC0, r4, r2\nmov oC1, r3\n",
      "ps_2_0\ndcl t0\ndcl v0\nmov r0, t0\nmov r1, v0\nmov r2, t0\nmov r3, v0\nmad r0.y, r1.z, c4.x, c4.w\n"
      "rcp r1.w, r0.x\nmul r2.z, r0.y, t0.x\nmad r3.xyw, r1.wzyx, c5, c6\nmad r2.w, r3.y, c1, c2\n"
      "rcp r2.yw, r2.w\nmul r2.x, r2.w, r2.y\nmad r2.xy, r2.x, c7.wzyx, c3.y\nadd oC0, r0, r1\nadd oC1, r2, r3\n",
      "ps_2_0\ndcl t0\ndcl v0\nmov r0, v0\ndp3 r0.x, -t0, v0\nmad r0.y, r0.x, c1, c2\nrcp r0.z, r0.y\n"
      "mul r0.w, r0.z, c3\nmad r0.xyz, r0.w, c4, c5\nmov r1, t0\nmad r1.xy, r0, c1, c2\nrcp r1.z, r1.x\n"
      "mul r1.w, r1.z, v0\nmad r1, r1.w, c6, c7\nadd oC0, r0, r1\n",
      // rcp, rsq and nrm: negated, saturated, swizzled, over several
      // components, in place; componentwise steps reading their own
      // destination through other components, with modifiers
      "ps_2_0\ndcl t0\ndcl v0\nmov r0, t0\nrsq r0.xzw, -r0\nrcp_sat r1, v0.wzyx\nrcp r1.y, r1.xzwy\n"
      "nrm r2, -t0.wzyx\nnrm_sat r3.xy, v0\nmov r3.zw, -v0\nmov r4, v0\nnrm r4.xyz, r4.zxyw\nmad r4.yzw, r4.x, -r4, c2\n"
      "lrp r5, t0.x, v0, t0\nmov r5.xy, r5.yx\ncmp_sat r5.zw, -r5.x, r5, -v0\nadd oC0, r0, r1\nadd r2, r2, r3\n"
      "add oC1, r2, r4\nmov r6, t0\nadd r6.yzw, r6.y, c1\nmad r6.xz, r6.wzyx, -r6.z, r6.y\nmov r7, v0\n"
      "mul r7.xy, r7.y, -r7.x\nadd r6, r6, r7\nadd oC2, r5, r6\n",
      // normalisations: swizzled, over several components, in place, into
      // another register, and ones left to the steps one by one (a modifier,
      // a mul whose operand is not the one normalised)
      "ps_2_0\ndcl t0\ndcl v0\nmov r4, t0\ndp3 r5.yz, r4.zxyw, r4.zxyw\nrsq r5.xw, r5.z\nmul r6.xyw, r4, r5.y\n"
      "mov r6.z, v0.x\nmov r7, v0\ndp3 r7.w, r7, r7\nrsq r7.w, r7.w\nmul r7.xyz, r7, r7.w\ndp3 r8.x, -t0, -t0\n"
      "rsq r8.y, r8.x\nmul r8.zw, t0, r8.y\ndp3 r9.x, v0, v0\nrsq r9.y, r9.x\nmul r9.zw, t0, r9.y\n"
      "add r6, r6, r7\nadd r8, r8, r9\nadd oC0, r6, r8\nmov oC1, r5\n",
      // normalisations whose mul reads back components the dp3 and the rsq
      // overwrote, beside ones it reads as the dp3 read them
      "ps_2_0\ndcl t0\ndcl v0\nmov r0, t0\ndp3 r0.x, r0, r0\nrsq r0.y, r0.x\nmul r0.xzw, r0, r0.y\nmov r1, v0\n"
      "dp3 r1.w, r1.wzyx, r1.wzyx\nrsq r1.xz, r1.w\nmul r1.yzw, r1, r1.x\nadd oC0, r0, r1\n",
      // rcp of negated operands, saturated or not (two quads a vector where
      // the processor has AVX2)
      "ps_2_0\ndcl t0\ndcl v0\nrcp r0.xw, -t0.z\nrcp_sat r0.yz, -v0.y\nrsq r1, -t0.x\nadd oC0, r0, r1\n",
      "ps_3_0\ndcl_texcoord0 v0\ndcl_texcoord1 v1\nrsq r0, v0_abs.x\nrcp r0.yz, -v1_abs.wzxy\nnrm r1, v1_abs\n"
      "mov r2, v0\nmax r2.xw, r2.y, -r2_abs\nsub r2.yz, v1, r2.x\nadd oC0, r0, r1\nmov oC1, r2\n",
      // projected and biased reads through samplers that read slopes or not
      "ps_2_0\ndcl t0\ndcl t1\ndcl_2d s0\ndcl_2d s1\ntexldp r0, t0, s0\ntexldb r1, t1, s1\ntexldp r2, t1, s1\n"
      "texldb r3, t0, s0\nadd r0, r0, r1\nadd r2, r2, r3\nadd oC0, r0, r2\n",
  };
  float consts[8][4];
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k) consts[i][k] = float((i * 5 + k * 3) % 9) * 0.125f - 0.5f;
  ShaderConstants k;
  k.f = consts;
  k.fCount = 8;
  const float specials[] = {0.f, -0.f, 1.f, -1.5f, 1e-30f, 3e20f, kInf, -kInf, kNaN};
  uint32_t seed = 11;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  auto value = [&]() { return next() % 5 == 0 ? specials[next() % 9] : float(int(next() % 2001) - 1000) / 128.f; };
  for (const char* text : programs) {
    SCOPED_TRACE(text);
    const ShaderProgram p = BuildProgram(text);
    // Every sampler taking slopes, then sampler 0 or 1 saying it reads none.
    for (unsigned count : {ShaderPlan::kRowQuads, 3u})
    for (unsigned unread : {~0u, 0u, 1u}) {
      SCOPED_TRACE(testing::Message() << "count " << count << ", slopes unread by " << int(unread));
      // Each quad's inputs: v, t and vPos/vFace.
      std::vector<std::array<ShaderQuad, 26>> inputs(count);
      for (auto& in : inputs)
        for (ShaderQuad& r : in)
          for (unsigned l = 0; l < 4; ++l) r.SetLane(l, value(), value(), value(), value());
      auto inputReg = [](ShaderMachine& m, unsigned i) { return i < 16 ? &m.v[i] : i < 24 ? &m.t[i - 16] : &m.misc[i - 24]; };
      Machine start;
      for (unsigned r = 0; r < 32; ++r)
        for (unsigned l = 0; l < 4; ++l) start.m.r[r].SetLane(l, value(), value(), value(), value());
      SlopeFreeSampler sampler(unread);
      // Quad by quad on one machine.
      Machine ref = start;
      std::vector<ShaderMachine> want(count);
      for (unsigned q = 0; q < count; ++q) {
        for (unsigned i = 0; i < 26; ++i) *inputReg(ref.m, i) = inputs[q][i];
        EXPECT_TRUE(ShaderRun(p, ref.m, k, &sampler));
        want[q] = ref.m;
      }
      // One row.
      Machine row = start;
      ShaderPlan plan;
      ASSERT_TRUE(plan.Lower(p, row.m, k));
      ASSERT_TRUE(plan.Rows());
      for (unsigned q = 0; q < count; ++q)
        for (unsigned i = 0; i < 26; ++i)
          if (ShaderQuad* r = plan.RowRegister(inputReg(row.m, i), q)) *r = inputs[q][i];
      unsigned killed[ShaderPlan::kRowQuads];
      plan.RunRow(count, &sampler, killed);
      // The same bits lane by lane; a NaN may come out with the other sign,
      // as the compiler orders the operands of a commutative operation.
      auto same = [](const ShaderQuad& a, const ShaderQuad& b, unsigned components) {
        for (unsigned c = 0; c < components; ++c)
          for (unsigned l = 0; l < 4; ++l) {
            const float x = a.Lane(c, l), y = b.Lane(c, l);
            if (std::memcmp(&x, &y, 4) != 0 && !(std::isnan(x) && std::isnan(y))) return false;
          }
        return true;
      };
      for (unsigned q = 0; q < count; ++q) {
        EXPECT_EQ(killed[q], want[q].killed) << "quad " << q;
        const ShaderMachine& w = want[q];
        const std::pair<const ShaderQuad*, const ShaderQuad*> outputs[] = {
            {&row.m.oC[0], &w.oC[0]}, {&row.m.oC[1], &w.oC[1]}, {&row.m.oDepth, &w.oDepth}};
        for (const auto& [out, expected] : outputs) {
          if (const ShaderQuad* got = plan.RowRegister(out, q)) {
            EXPECT_TRUE(same(*got, *expected, out == &row.m.oDepth ? 1 : 4))
                << "output " << (out - row.m.oC) << ", quad " << q;
          }
        }
      }
      EXPECT_NE(plan.RowRegister(&row.m.oC[0], 0), nullptr);
    }
  }
}

// A row is refused where a quad could see what the one before it left: a
// temporary read before it is written, an output written in part, the left
// z of a coordinate that a biased, projected or cube read takes, a dot
// product over a component never written.
TEST(ShaderPlan, RowsAreRefusedWhereQuadsWouldShareValues) {
  const char* programs[] = {
      "ps_2_0\ndcl t0\nadd r0, r0, t0\nmov oC0, r0\n",
      "ps_2_0\ndcl t0\nmov r0, t0\nmov oC0.xy, r0\n",
      "ps_2_0\ndcl t0\ndcl_2d s0\nadd r0.xy, t0, c0\ntexldb r0, r0, s0\nmov oC0, r0\n",
      "ps_2_0\ndcl t0\ndcl_2d s0\nadd r0.xyw, t0, c0\ntexldp r0, r0, s0\nmov oC0, r0\n",
      "ps_2_0\ndcl t0\ndcl_cube s0\nadd r0.xy, t0, c0\ntexld r0, r0, s0\nmov oC0, r0\n",
      "ps_2_0\ndcl t0\nmov r0.xyz, t0\ndp4 r1, r0, c0\nmov oC0, r1\n",
      "ps_2_0\ndcl t0\nmov r0.x, t0\nmov r0.y, c0\nmov r1, r0.xxyz\nmov oC0, r1\n",
      "ps_2_0\ndcl t0\nmov r0.xyz, t0\nmov oC0, r0\n",
  };
  for (const char* text : programs) {
    const ShaderProgram p = BuildProgram(text);
    Machine mc;
    ShaderPlan plan;
    ASSERT_TRUE(plan.Lower(p, mc.m, ShaderConstants())) << text;
    EXPECT_FALSE(plan.Rows()) << text;
  }
  // The same reads once everything they take is written are accepted.
  const ShaderProgram p = BuildProgram("ps_2_0\ndcl t0\nmov r0, t0\ndp4 r1, r0, c0\nmov r0.x, r1\nmov oC0, r0\n");
  Machine mc;
  ShaderPlan plan;
  ASSERT_TRUE(plan.Lower(p, mc.m, ShaderConstants()));
  EXPECT_TRUE(plan.Rows());
}

// A plan lowered again starts its reads afresh: each read goes through its
// own sampler, whichever one the last read of the program before named.
TEST(ShaderPlan, APlanLoweredAgainReadsThroughEachReadsOwnSampler) {
  const ShaderProgram first = BuildProgram(
      "ps_2_0\ndcl t0.xy\ndcl_2d s0\ndcl_2d s1\ntexld r0, t0, s0\ntexld r1, t0, s1\nadd oC0, r0, r1\n");
  const ShaderProgram second = BuildProgram("ps_2_0\ndcl t0.xy\ndcl_2d s1\ntexld r0, t0, s1\nmov oC0, r0\n");
  Machine mc;
  PlaneSampler sampler;
  ShaderPlan plan;
  unsigned killed[ShaderPlan::kRowQuads];
  // PlaneSampler's w of a plain 2D read: 64 a sampler past s0, plus 16 a type;
  // the first program adds an s0 read to an s1 read. Its s0 read follows the
  // second program's s1 read too.
  const float typeW = float(SAMPLER_2D * 16);
  const std::pair<const ShaderProgram*, float> runs[] = {
      {&first, 64 + 2 * typeW}, {&second, 64 + typeW}, {&first, 64 + 2 * typeW}};
  for (const auto& [p, w] : runs) {
    ASSERT_TRUE(plan.Lower(*p, mc.m, ShaderConstants()));
    ASSERT_TRUE(plan.Rows());
    // A short row, then a longer one through the same samplers.
    for (unsigned count : {2u, 8u}) {
      plan.RunRow(count, &sampler, killed);
      for (unsigned q = 0; q < count; ++q)
        EXPECT_EQ(plan.RowRegister(&mc.m.oC[0], q)->Lane(3, 2), w)
            << "quad " << q << " of " << count << ", program " << (p == &first);
    }
  }
}
