// Cloth particle operations: the four-lane forms against the scalar forms on
// random data, collider pushes, constraint shares and the only-pull flag, the
// grouped solve's read-before-write order, zero lengths, and vertex encoding.
#include "res/frmodel/frModelCloth.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Particles = std::vector<Vec4>;

float Length(const Vec4& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

struct Random {
  std::mt19937 g{1234};
  float F(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(g); }
  uint32_t U(uint32_t n) { return g() % n; }
  Particles Points(uint32_t n, float extent) {
    Particles p(n);
    for (Vec4& v : p) v = {F(-extent, extent), F(-extent, extent), F(-extent, extent), F(0, 1)};
    return p;
  }
  Matrix44 Matrix() {
    Matrix44 m;
    for (Vec4& r : m.row) r = {F(-1, 1), F(-1, 1), F(-1, 1), F(-1, 1)};
    return m;
  }
};

bool SameBytes(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// ---- the two forms agree bit for bit ----

TEST(ClothOps, FourLaneFormsMatchTheScalarFormsBitForBit) {
  for (uint32_t n : {1u, 3u, 4u, 9u, 37u}) {
    SCOPED_TRACE("particles " + std::to_string(n));
    Random r;
    std::vector<Matrix44> palette(4);
    for (Matrix44& m : palette) m = r.Matrix();
    std::vector<frModelClothParticle> records(n);
    for (auto& rec : records) {
      for (int k = 0; k < 4; ++k) rec.bones[k] = uint8_t(r.U(4)), rec.weights[k] = uint8_t(r.U(256));
      for (float& f : rec.position) f = r.F(-2, 2);
    }
    std::vector<float> weights(n);
    for (float& w : weights) w = r.F(0, 1);
    weights[0] = 1.0f;

    struct Case {
      const char* name;
      std::function<void(const frClothOps&, Particles&)> run;
    };
    std::vector<frModelCapsule> capsules(2);
    std::vector<frModelSphere> spheres(3);
    for (auto& c : capsules) {
      for (float& f : c.start) f = r.F(-1, 1);
      for (float& f : c.axis) f = r.F(-1, 1);
      c.radius = r.F(0.5f, 1.5f), c.length = r.F(0, 2), c.bone = r.U(4);
    }
    for (auto& s : spheres) {
      for (float& f : s.centre) f = r.F(-1, 1);
      s.radius = r.F(0.5f, 1.5f), s.bone = r.U(4);
    }
    std::vector<frModelClothConstraint> constraints(21);
    for (auto& c : constraints) c = {uint16_t(r.U(n)), uint16_t(r.U(n)), r.F(0, 1), r.F(0, 1)};
    constraints[3].b = constraints[3].a;  // coincident ends
    std::vector<frModelClothTensionEdge> edges(6);
    for (auto& e : edges) e = {uint16_t(r.U(n)), uint16_t(r.U(n)), r.F(0, 0.5f)};
    std::vector<frModelClothOutput> outputs(n + 2);
    for (auto& o : outputs) {
      o = {uint16_t(r.U(n)), uint16_t(r.U(n)), uint16_t(r.U(n)), uint16_t(r.U(n)), {}, {}};
      for (int k = 0; k < 4; ++k) o.normal[k] = uint8_t(r.U(256)), o.tangent[k] = uint8_t(r.U(256));
    }
    const Particles targets = r.Points(n, 2);
    const frClothIntegrateValues integrate{1.0f / 60, 0.9f, 0.97f, {0, -9.81f, 0, 0}};
    const frClothWindValues wind{{1.5f, 0.7f, 0.3f, 2.0f}, {3, 0.5f, -2, 0}, 1.0f / 60, 0.8f};
    Matrix44 world = r.Matrix();

    const std::vector<Case> cases = {
        {"skin", [&](const frClothOps& o, Particles& p) { o.skin(records.data(), n, palette.data(), 0xFF, p.data(), nullptr); }},
        {"skin without bones", [&](const frClothOps& o, Particles& p) { o.skin(records.data(), n, palette.data(), 0, p.data(), nullptr); }},
        {"integrate", [&](const frClothOps& o, Particles& p) {
           Particles current = r.Points(n, 2);
           o.integrate(current.data(), p.data(), targets.data(), weights.data(), n, integrate);
         }},
        {"wind", [&](const frClothOps& o, Particles& p) {
           Particles normals(n);
           o.wind(p.data(), 1, n - 1, outputs.data(), uint32_t(outputs.size()), normals.data(), n, wind);
         }},
        {"spheres", [&](const frClothOps& o, Particles& p) {
           Particles placed(3);
           std::vector<frClothCapsule> unused(1);
           o.transformColliders(nullptr, 0, spheres.data(), 3, palette.data(), 0xFF, unused.data(), placed.data());
           o.spheres(p.data(), n, weights.data(), placed.data(), 3);
         }},
        {"capsules", [&](const frClothOps& o, Particles& p) {
           std::vector<frClothCapsule> placed(2);
           Particles unused(1);
           o.transformColliders(capsules.data(), 2, nullptr, 0, palette.data(), 0xFF, placed.data(), unused.data());
           o.capsules(p.data(), n, weights.data(), placed.data(), 2);
         }},
        {"constraints", [&](const frClothOps& o, Particles& p) {
           o.solve(p.data(), constraints.data(), 16, 21, 0.9f, 1.1f, false);
         }},
        {"constraints that only pull", [&](const frClothOps& o, Particles& p) {
           o.solve(p.data(), constraints.data(), 8, 13, 1.0f, 1.0f, true);
         }},
        {"tension", [&](const frClothOps& o, Particles& p) {
           o.tension(p.data(), constraints.data(), 21, edges.data(), 6, 2.5f);
         }},
        {"write", [&](const frClothOps& o, Particles& p) {
           std::vector<uint8_t> out(kClothVertexSize * outputs.size());
           o.write(p.data(), outputs.data(), uint32_t(outputs.size()), out.data());
           p.resize((out.size() + 15) / 16 + p.size());
           std::memcpy(p.data() + n, out.data(), out.size());
         }},
        {"palette", [&](const frClothOps& o, Particles& p) {
           std::vector<Matrix44> pose(4), out(8);
           for (Matrix44& m : pose) m = r.Matrix();
           o.palette(palette.data(), pose.data(), 4, nullptr, out.data());
           o.palette(palette.data(), pose.data(), 4, &world, out.data() + 4);
           p.resize(n + 32);
           std::memcpy(p.data() + n, out.data(), sizeof(Matrix44) * 8);
         }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::mt19937 saved = r.g;
      Particles a = r.Points(n, 1.5f), b = a;
      c.run(kClothOpsSimd, a);
      r.g = saved;
      b = r.Points(n, 1.5f);
      c.run(kClothOpsScalar, b);
      ASSERT_EQ(a.size(), b.size());
      EXPECT_TRUE(SameBytes(a.data(), b.data(), a.size() * sizeof(Vec4)));
      for (uint32_t i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite(a[i].x) && std::isfinite(a[i].y) && std::isfinite(a[i].z));
    }
  }
}

// ---- colliders ----

TEST(ClothOps, CollidersPushWeightOneToTheSurfaceAndLeaveTheRest) {
  const Vec4 sphere{1, 2, 3, 0.5f};
  const frClothCapsule capsule{{0, 0, 0, 0.25f}, {1, 0, 0, 2.0f}};
  struct Case {
    const char* name;
    Vec4 p;
    float weight;
    bool onSurface;  // else unchanged
  };
  const Case sphereCases[] = {
      {"inside", {1.1f, 2.2f, 2.9f, 0}, 1, true},
      {"just inside", {1.49f, 2, 3, 0}, 1, true},
      {"weight 0 inside", {1.1f, 2.2f, 2.9f, 0}, 0, false},
      {"outside", {1.6f, 2, 3, 0}, 1, false},
      {"at the centre", {1, 2, 3, 0}, 1, false},
  };
  for (const Case& c : sphereCases) {
    SCOPED_TRACE(c.name);
    for (const frClothOps* ops : {&kClothOpsSimd, &kClothOpsScalar}) {
      Particles p = {c.p};
      ops->spheres(p.data(), 1, &c.weight, &sphere, 1);
      const Vec4 d{p[0].x - sphere.x, p[0].y - sphere.y, p[0].z - sphere.z, 0};
      if (c.onSurface)
        EXPECT_NEAR(Length(d), sphere.w, 1e-3f * sphere.w);
      else
        EXPECT_TRUE(p[0].x == c.p.x && p[0].y == c.p.y && p[0].z == c.p.z);
      EXPECT_EQ(p[0].w, 0.0f);
    }
  }
  const Case capsuleCases[] = {
      {"beside the middle", {1, 0.1f, 0.1f, 0}, 1, true},
      {"past the start cap", {-0.1f, 0.05f, 0, 0}, 1, true},
      {"past the end cap", {2.1f, 0, -0.1f, 0}, 1, true},
      {"weight 0", {1, 0.1f, 0.1f, 0}, 0, false},
      {"outside", {1, 0.3f, 0, 0}, 1, false},
      {"on the axis", {0.7f, 0, 0, 0}, 1, false},
  };
  for (const Case& c : capsuleCases) {
    SCOPED_TRACE(c.name);
    for (const frClothOps* ops : {&kClothOpsSimd, &kClothOpsScalar}) {
      Particles p = {c.p};
      ops->capsules(p.data(), 1, &c.weight, &capsule, 1);
      const float u = std::fmin(std::fmax(p[0].x, 0.0f), 2.0f);
      const Vec4 d{p[0].x - u, p[0].y, p[0].z, 0};
      if (c.onSurface)
        EXPECT_NEAR(Length(d), capsule.start.w, 1e-3f * capsule.start.w);
      else
        EXPECT_TRUE(p[0].x == c.p.x && p[0].y == c.p.y && p[0].z == c.p.z);
    }
  }
}

// ---- constraints ----

TEST(ClothOps, ConstraintSharesAndTheOnlyPullFlag) {
  struct Case {
    const char* name;
    float share, rest;
    bool onlyPull;
    bool aMoves, bMoves;
  };
  const Case cases[] = {
      {"share 1 stretched", 1, 1, false, true, false},   {"share 0 stretched", 0, 1, false, false, true},
      {"share 1 compressed", 1, 3, false, true, false},  {"share 0 compressed", 0, 3, false, false, true},
      {"half compressed", 0.5f, 3, false, true, true},   {"only pull compressed", 0.5f, 3, true, false, false},
      {"only pull stretched", 0.5f, 1, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t grouped : {0u, 8u}) {
      for (const frClothOps* ops : {&kClothOpsSimd, &kClothOpsScalar}) {
        // Eight copies of one constraint over separate pairs, so the grouped path runs too.
        Particles p(16);
        std::vector<frModelClothConstraint> k(8);
        for (uint16_t i = 0; i < 8; ++i) {
          p[2 * i] = {0, float(i), 0, 0}, p[2 * i + 1] = {2, float(i), 0, 0};
          k[i] = {uint16_t(2 * i), uint16_t(2 * i + 1), c.rest, c.share};
        }
        const Particles before = p;
        ops->solve(p.data(), k.data(), grouped, 8, 1.0f, 1.0f, c.onlyPull);
        for (int i = 0; i < 8; ++i) {
          EXPECT_EQ(p[2 * i].x != before[2 * i].x, c.aMoves);
          EXPECT_EQ(p[2 * i + 1].x != before[2 * i + 1].x, c.bMoves);
          EXPECT_EQ(p[2 * i].y, before[2 * i].y);
        }
        if (c.aMoves != c.bMoves) {
          // The one end that moves takes the whole correction: the rest length.
          EXPECT_NEAR(p[1].x - p[0].x, c.rest, 1e-3f * c.rest);
        }
      }
    }
  }
}

TEST(ClothOps, AGroupOfEightReadsEveryEndBeforeItWritesAny) {
  // A stretched chain: each constraint shares an end with the next, so a
  // solve that wrote as it went would read moved ends.
  Particles start(9);
  for (int i = 0; i < 9; ++i) start[i] = {1.5f * i, 0.1f * (i % 2), 0, 0};
  std::vector<frModelClothConstraint> chain(8);
  for (uint16_t i = 0; i < 8; ++i) chain[i] = {i, uint16_t(i + 1), 1.0f, 0.5f};

  // By hand: every correction from the starting ends, then the a ends, then the b ends.
  Particles expected = start;
  float cx[8], cy[8], cz[8], m[8];
  for (int i = 0; i < 8; ++i) {
    const Vec4 &a = start[i], &b = start[i + 1];
    cx[i] = b.x - a.x, cy[i] = b.y - a.y, cz[i] = b.z - a.z;
    const float d2 = cx[i] * cx[i] + cy[i] * cy[i] + cz[i] * cz[i];
    m[i] = 0.9f * 1.0f * chain[i].rest * ClothApproxRsqrt(d2) - 0.9f;
  }
  for (int i = 0; i < 8; ++i) {
    const float ma = m[i] * 0.5f;
    Vec4& a = expected[i];
    a = {a.x - ma * cx[i], a.y - ma * cy[i], a.z - ma * cz[i], 0};
  }
  for (int i = 0; i < 8; ++i) {
    const float mb = m[i] * (1.0f - 0.5f);
    Vec4& b = expected[i + 1];
    b = {b.x + mb * cx[i], b.y + mb * cy[i], b.z + mb * cz[i], 0};
  }
  Particles simd = start, scalar = start, sequential = start;
  ClothSolveConstraints(simd.data(), chain.data(), 8, 8, 0.9f, 1.0f, false);
  ClothSolveConstraintsScalar(scalar.data(), chain.data(), 8, 8, 0.9f, 1.0f, false);
  ClothSolveConstraints(sequential.data(), chain.data(), 0, 8, 0.9f, 1.0f, false);
  EXPECT_TRUE(SameBytes(simd.data(), expected.data(), 9 * sizeof(Vec4)));
  EXPECT_TRUE(SameBytes(scalar.data(), expected.data(), 9 * sizeof(Vec4)));
  EXPECT_FALSE(SameBytes(sequential.data(), expected.data(), 9 * sizeof(Vec4)));
}

// ---- zero lengths ----

TEST(ClothOps, ZeroLengthsLeaveParticlesAloneAndMakeNoNaN) {
  for (const frClothOps* ops : {&kClothOpsSimd, &kClothOpsScalar}) {
    // Coincident constraint ends and tension-edge ends.
    Particles p = {{1, 1, 1, 0}, {1, 1, 1, 0}, {4, 1, 1, 0}};
    const frModelClothConstraint same[2] = {{0, 1, 0.5f, 0.5f}, {2, 2, 1.0f, 0.5f}};
    ops->solve(p.data(), same, 0, 2, 1.0f, 1.0f, false);
    EXPECT_EQ(p[0].x, 1.0f);
    EXPECT_EQ(p[1].x, 1.0f);
    EXPECT_EQ(p[2].x, 4.0f);
    const frModelClothTensionEdge edge[2] = {{0, 1, -1.0f}, {0, 2, 1.0f}};
    ops->tension(p.data(), nullptr, 0, edge, 2, 1.0f);
    EXPECT_NEAR(p[0].w, 2.0f, 5e-3f);  // only the second edge, stretched by 2
    EXPECT_EQ(p[1].w, 0.0f);

    // A degenerate frame: zero normal and tangent, written as bytes 127 (the
    // tangent's fourth byte still from its record); no wind push.
    frModelClothOutput o{0, 0, 1, 1, {127, 127, 254, 9}, {127, 254, 127, 254}};
    uint8_t out[kClothVertexSize];
    ops->write(p.data(), &o, 1, out);
    const uint8_t zero[4] = {127, 127, 127, 127}, tangent[4] = {127, 127, 127, 254};
    EXPECT_TRUE(SameBytes(out + 16, zero, 4));
    EXPECT_TRUE(SameBytes(out + 20, tangent, 4));
    Particles normals(3);
    const Particles before = p;
    const frClothWindValues wind{{0, 0, 0, 0}, {5, 0, 0, 0}, 1.0f / 60, 1.0f};
    ops->wind(p.data(), 0, 2, &o, 1, normals.data(), 3, wind);
    EXPECT_EQ(p[0].x, before[0].x);
    EXPECT_EQ(p[1].x, before[1].x);
    // A damping base of 0 damps nothing rather than making NaN.
    Particles cur = {{1, 2, 3, 0}}, old = {{1, 2, 3, 0}}, target = {{0, 0, 0, 0}};
    const float free = 1.0f;
    ops->integrate(cur.data(), old.data(), target.data(), &free, 1, {1.0f / 60, 1.0f, 0.0f, {0, 0, 0, 0}});
    EXPECT_EQ(old[0].x, 1.0f);
  }
}

// ---- vertices ----

TEST(ClothOps, WrittenVerticesCarryPositionTensionAndEncodedFrames) {
  // A frame in the x-y plane: d1 along x, d2 along y, so d1 x d2 is +z.
  const Particles p = {{0, 0, 0, 0.25f}, {2, 0, 0, 0}, {0, 3, 0, 0}};
  struct Case {
    const char* name;
    uint8_t normal[4], tangent[4];
    uint8_t expectNormal[4], expectTangent[4];  // bytes z, y, x, w
  };
  const Case cases[] = {
      // cx picks the cross product: +z; cy picks d1 (+x); cz picks d2 (+y).
      {"cross and d1", {127, 127, 254, 0}, {127, 254, 127, 0}, {254, 127, 127, 127}, {127, 127, 254, 0}},
      {"d2, handedness +", {254, 127, 127, 0}, {254, 127, 127, 254}, {127, 254, 127, 127}, {127, 254, 127, 254}},
      {"minus d1, middle w", {127, 0, 127, 0}, {127, 0, 127, 128}, {127, 127, 0, 127}, {127, 127, 0, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frModelClothOutput o{0, 0, 1, 2, {}, {}};
    std::memcpy(o.normal, c.normal, 4), std::memcpy(o.tangent, c.tangent, 4);
    for (const frClothOps* ops : {&kClothOpsSimd, &kClothOpsScalar}) {
      uint8_t out[kClothVertexSize];
      ops->write(p.data(), &o, 1, out);
      EXPECT_TRUE(SameBytes(out, &p[0], 16));
      EXPECT_TRUE(SameBytes(out + 16, c.expectNormal, 4)) << int(out[16]) << " " << int(out[17]) << " " << int(out[18]);
      EXPECT_TRUE(SameBytes(out + 20, c.expectTangent, 4)) << int(out[20]) << " " << int(out[21]) << " " << int(out[22]) << " " << int(out[23]);
    }
  }
}

}  // namespace
