// Vector and matrix maths: the fast functions against the library within
// float tolerance, their exact special cases and bit patterns, and the matrix,
// quaternion and geometry helpers on small known inputs.
#include "core/runtime/fMaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr float kPi = 3.14159265f;

uint32_t BitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

void ExpectVec(const Vec4& v, float x, float y, float z, float tol = 1e-5f) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

TEST(FastTrig, AgreesWithLibraryOverRange) {
  for (float x = -20.0f; x <= 20.0f; x += 0.01f) {
    EXPECT_NEAR(FastSin(x), std::sin(x), 2e-6f) << x;
    EXPECT_NEAR(FastCos(x), std::cos(x), 2e-6f) << x;
    if (std::fabs(std::cos(x)) > 0.05f) {
      EXPECT_NEAR(FastTan(x), std::tan(x), 2e-5f * (1 + std::fabs(std::tan(x)))) << x;
    }
  }
}

TEST(FastTrig, FourLanesAndSinCosMatchScalar) {
  __m128 x = _mm_setr_ps(0.3f, -1.7f, 4.0f, 100.0f);
  __m128 c;
  Vec4 s = Vec4::From(FastSinCos4(x, &c));
  Vec4 cv = Vec4::From(c);
  Vec4 s4 = Vec4::From(FastSin4(x)), c4 = Vec4::From(FastCos4(x));
  const float in[4] = {0.3f, -1.7f, 4.0f, 100.0f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(BitsOf((&s.x)[i]), BitsOf(FastSin(in[i])));
    EXPECT_EQ(BitsOf((&cv.x)[i]), BitsOf(FastCos(in[i])));
    EXPECT_EQ(BitsOf((&s4.x)[i]), BitsOf(FastSin(in[i])));
    EXPECT_EQ(BitsOf((&c4.x)[i]), BitsOf(FastCos(in[i])));
  }
}

TEST(FastTrig, SpecialPoints) {
  EXPECT_NEAR(FastSin(kPi / 2), 1.0f, 1.2e-7f);
  EXPECT_EQ(FastCos(0.0f), 1.0f);
  EXPECT_EQ(FastSin(0.0f), 0.0f);
  for (float x : {0.1f, 1.0f, 2.5f, 7.0f}) EXPECT_EQ(BitsOf(FastSin(-x)), BitsOf(-FastSin(x)));
}

TEST(FastTrig, InverseFunctions) {
  for (float x = -1.0f; x <= 1.0f; x += 0.001f) {
    EXPECT_NEAR(FastASin(x), std::asin(x), 3e-6f) << x;
    EXPECT_NEAR(FastACos(x), std::acos(x), 3e-6f) << x;
  }
  EXPECT_NEAR(FastASin(2.0f), kPi / 2, 1e-6f);  // clamped to 1
}

TEST(FastTrig, ATan2Table) {
  struct Case {
    float y, x, expected;
  } cases[] = {
      {0.0f, 0.0f, kPi},        {0.0f, -0.0f, kPi},        {0.0f, 1.0f, 0.0f},     {-0.0f, -2.0f, kPi},
      {1.0f, 0.0f, kPi / 2},    {-1.0f, -0.0f, -kPi / 2},  {-1.0f, -1.0f, -3 * kPi / 4},
      {1.0f, -1.0f, 3 * kPi / 4}, {1.0f, 1.0f, kPi / 4},   {3.0f, 0.5f, std::atan2(3.0f, 0.5f)},
      {-0.2f, 4.0f, std::atan2(-0.2f, 4.0f)},
  };
  for (const Case& c : cases) EXPECT_NEAR(FastATan2(c.y, c.x), c.expected, 2e-6f) << c.y << "," << c.x;
  for (float a = -3.1f; a < 3.1f; a += 0.01f)
    EXPECT_NEAR(FastATan2(std::sin(a) * 3, std::cos(a) * 3), a, 3e-6f) << a;
  Vec4 four = Vec4::From(FastATan2x4(_mm_setr_ps(0, 1, -1, 2), _mm_setr_ps(0, 0, -1, 3)));
  EXPECT_NEAR(four.x, kPi, 1e-6f);
  EXPECT_NEAR(four.w, std::atan2(2.0f, 3.0f), 2e-6f);
}

TEST(FastLogExp, ValuesAndSpecialPatterns) {
  EXPECT_EQ(FastLog2(1.0f), 0.0f);
  EXPECT_NEAR(FastLog2(8.0f), 3.0f, 1e-6f);
  for (float x = 0.01f; x < 1000.0f; x *= 1.37f) EXPECT_NEAR(FastLog2(x), std::log2(x), 3e-6f * (1 + std::fabs(std::log2(x)))) << x;
  for (float x = -20.0f; x < 20.0f; x += 0.37f) EXPECT_NEAR(FastExp2(x) / std::exp2(x), 1.0f, 3e-6f) << x;
  EXPECT_NEAR(FastPow(3.0f, 2.0f), 9.0f, 1e-4f);

  struct Case {
    float x;
    bool log;
    uint32_t bits;
  } cases[] = {
      {0.0f, true, 0xFF8EEEEEu},      {-0.0f, true, 0xFF8EEEEEu}, {-1.0f, true, 0x7F8EEEEFu},
      {INFINITY, true, 0x7F8EEEEFu},  {NAN, true, 0x7F8EEEEFu},   {128.0f, false, 0x7F8EEEEEu},
      {-128.0f, false, 0x00000000u},  {0.0f, false, 0x3F800000u},
  };
  for (const Case& c : cases) EXPECT_EQ(BitsOf(c.log ? FastLog2(c.x) : FastExp2(c.x)), c.bits) << c.x;
}

Matrix33 Identity33() { return {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}; }

TEST(Mat33, RotationsTurnTheBasis) {
  Matrix33 m = Identity33();
  Mat33RotateZ(m, kPi / 2);
  ExpectVec(m.R, 0, 1, 0);
  ExpectVec(m.U, -1, 0, 0);
  m = Identity33();
  Mat33RotateX(m, kPi / 2);
  ExpectVec(m.U, 0, 0, 1);
  m = Identity33();
  Mat33RotateY(m, kPi / 2);
  ExpectVec(m.F, 1, 0, 0);

  Matrix33 a = Identity33(), b = Identity33();
  Mat33RotateAxis(a, {0, 0, 1, 0}, 0.7f);
  Mat33RotateZ(b, 0.7f);
  ExpectVec(a.R, b.R.x, b.R.y, b.R.z);
  ExpectVec(a.U, b.U.x, b.U.y, b.U.z);
}

TEST(Mat33, InverseAndQuaternionRoundTrip) {
  Matrix33 m = Identity33();
  Mat33RotateAxis(m, {0.48f, 0.6f, 0.64f, 0}, 1.1f);
  Matrix33 inv;
  Mat33Inverse(inv, m);
  // A rotation's inverse is its transpose.
  EXPECT_NEAR(inv.R.y, m.U.x, 1e-5f);
  EXPECT_NEAR(inv.U.z, m.F.y, 1e-5f);
  EXPECT_EQ(inv.R.w, inv.R.z);

  Vec4 q;
  Mat33ToQuat(q, m);
  QuatPos qp{q, {1, 2, 3, 0}};
  Matrix44 back;
  QuatPosToMat44(qp, back);
  ExpectVec(back.row[0], m.R.x, m.R.y, m.R.z);
  ExpectVec(back.row[1], m.U.x, m.U.y, m.U.z);
  ExpectVec(back.row[2], m.F.x, m.F.y, m.F.z);
  ExpectVec(back.row[3], 1, 2, 3);

  Matrix33 broken{{NAN, 0, 0, 0}, {0, NAN, 0, 0}, {0, 0, NAN, 0}};
  Mat33ToQuat(q, broken);  // NaN components become the identity's
  ExpectVec(q, 0, 0, 0);
  EXPECT_EQ(q.w, 1.0f);
}

TEST(Mat33, EulerAngles) {
  Matrix33 m = Identity33();
  Vec4 e;
  Mat33ToEuler(m, e);
  ExpectVec(e, 0, 0, 0);
  Mat33RotateY(m, 0.5f);
  Mat33ToEuler(m, e);
  EXPECT_NEAR(std::fabs(e.x), 0.5f, 1e-5f);
  EXPECT_EQ(e.w, e.z);
}

TEST(QuatSlerp, EndsMiddleAndSign) {
  Vec4 q0{0, 0, 0, 1}, q1{0, std::sin(0.5f), 0, std::cos(0.5f)}, out;
  QuatSlerp(q0, q1, 0.0f, out);
  ExpectVec(out, 0, 0, 0);
  QuatSlerp(q0, q1, 0.5f, out);
  EXPECT_NEAR(out.y, std::sin(0.25f), 1e-5f);
  EXPECT_NEAR(out.w, std::cos(0.25f), 1e-5f);
  // A negative dot product takes the short way, towards -q1.
  Vec4 negQ1{-q1.x, -q1.y, -q1.z, -q1.w};
  QuatSlerp(q0, negQ1, 0.5f, out);
  EXPECT_NEAR(out.y, std::sin(0.25f), 1e-5f);
  EXPECT_NEAR(out.w, std::cos(0.25f), 1e-5f);
  QuatSlerp(q0, Vec4{0, 0, 0, -1}, 0.25f, out);  // dot -1: weights (0.75, -0.25)
  EXPECT_NEAR(out.w, 1.0f, 1e-6f);
}

TEST(Mat44, TransformsAndInverse) {
  Matrix44 m{{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {1, 2, 3, 1}}};
  Vec4 v{1, 1, 1, 5};
  ExpectVec(Mat44TransformVec4(v, m), 7, 13, 19);
  ExpectVec(Mat44TransformPoint(v, m), 3, 5, 7);
  ExpectVec(Mat44TransformDir(v, m), 2, 3, 4);

  Matrix44 g{{{1, 2, 0, 1}, {0, 1, 3, 0}, {2, 0, 1, 4}, {1, 1, 1, 1}}}, inv;
  Mat44Inverse(inv, g);
  for (int r = 0; r < 4; ++r) {
    Vec4 p = Mat44TransformVec4(g.row[r], inv);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR((&p.x)[c], r == c ? 1.0f : 0.0f, 1e-5f) << r << c;
  }
}

TEST(Geometry, RaySphere) {
  fSphere s{{0, 0, 10, 0}, 2};
  struct Case {
    Vec4 origin, dir;
    float maxDistance;
    bool hit;
    float distance;
    Vec4 normal;
  } cases[] = {
      {{0, 0, 0, 0}, {0, 0, 1, 0}, 100, true, 8, {0, 0, -1, 0}},
      {{0, 0, 0, 0}, {0, 0, 1, 0}, 7, false, 0, {}},
      {{0, 0, 0, 0}, {0, 0, -1, 0}, 100, false, 0, {}},    // sphere behind
      {{0, 3, 0, 0}, {0, 0, 1, 0}, 100, false, 0, {}},     // passes by
      {{0, 0, 9, 0}, {1, 0, 0, 0}, 100, true, 0, {-1, 0, 0, 0}},  // starts inside
  };
  for (const Case& c : cases) {
    float d = -1;
    Vec4 n{};
    fRay ray{c.origin, c.dir, c.maxDistance};
    EXPECT_EQ(RaySphereIntersect(ray, s, &d, &n), c.hit);
    if (!c.hit) continue;
    EXPECT_FLOAT_EQ(d, c.distance);
    ExpectVec(n, c.normal.x, c.normal.y, c.normal.z);
  }
  EXPECT_TRUE(RaySphereIntersect({{0, 0, 0, 0}, {0, 0, 1, 0}, 100}, s, nullptr, nullptr));
}

TEST(Geometry, SegmentsAndRectangles) {
  Vec4 a{0, 0, 0, 0}, b{10, 0, 0, 0}, out;
  ClosestPointOnSegment(a, b, {-5, 3, 0, 0}, out);
  ExpectVec(out, 0, 0, 0);
  ClosestPointOnSegment(a, b, {15, 3, 0, 0}, out);
  ExpectVec(out, 10, 0, 0);
  ClosestPointOnSegment(a, b, {4, 3, 0, 0}, out);
  ExpectVec(out, 4, 0, 0);

  fRect r{{0, 0, 0, 0}, {4, 2, 0, 0}};
  EXPECT_TRUE(RectContainsPoint(r, {4, 0, 0, 0}));  // bounds included
  EXPECT_FALSE(RectContainsPoint(r, {4.01f, 1, 0, 0}));
  Vec4 p{-1, 5, 0, 0};
  RectClampPoint(r, out, p);
  EXPECT_EQ(p.x, 0.0f);
  EXPECT_EQ(p.y, 2.0f);
  EXPECT_EQ(out.y, 2.0f);

  Vec4 src[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}}, dst[2];
  CopyVec4Pair(dst, src);
  EXPECT_EQ(dst[1].w, 8.0f);
}

// Right-handed and orthonormal, with the first direction kept.
void ExpectBasis(const Matrix33& m) {
  auto dot = [](const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  EXPECT_NEAR(dot(m.R, m.R), 1, 1e-5f);
  EXPECT_NEAR(dot(m.U, m.U), 1, 1e-5f);
  EXPECT_NEAR(dot(m.R, m.U), 0, 1e-5f);
  EXPECT_NEAR(dot(m.U, m.F), 0, 1e-5f);
  Vec4 rxu{m.R.y * m.U.z - m.R.z * m.U.y, m.R.z * m.U.x - m.R.x * m.U.z, m.R.x * m.U.y - m.R.y * m.U.x, 0};
  ExpectVec(rxu, m.F.x, m.F.y, m.F.z);
}

TEST(Mat33Orient, BuildersGiveRightHandedBases) {
  Vec4 d{1, 2, 2, 0}, up{0, 1, 0, 0};
  Matrix33 m;
  using One = void (*)(Matrix33&, const Vec4&);
  using Two = void (*)(Matrix33&, const Vec4&, const Vec4&);
  struct {
    One f;
    int kept;
  } ones[] = {{Mat33OrientR, 0}, {Mat33OrientU, 1}, {Mat33OrientF, 2}};
  for (auto& o : ones) {
    o.f(m, d);
    ExpectBasis(m);
    ExpectVec((&m.R)[o.kept], 1.0f / 3, 2.0f / 3, 2.0f / 3);
  }
  // The second named row leans towards the second direction.
  struct {
    Two f;
    int kept, leaning;
  } twos[] = {{Mat33OrientRU, 0, 1}, {Mat33OrientRF, 0, 2}, {Mat33OrientUR, 1, 0},
              {Mat33OrientUF, 1, 2}, {Mat33OrientFR, 2, 0}, {Mat33OrientFU, 2, 1}};
  for (auto& t : twos) {
    t.f(m, d, up);
    ExpectBasis(m);
    ExpectVec((&m.R)[t.kept], 1.0f / 3, 2.0f / 3, 2.0f / 3);
    const Vec4& lean = (&m.R)[t.leaning];
    EXPECT_GT(lean.x * up.x + lean.y * up.y + lean.z * up.z, 0.5f) << t.kept << t.leaning;
  }
  Mat33OrientFU(m, {0, 0, 1, 0}, up);
  ExpectVec(m.R, 1, 0, 0);  // looking down +z with y up: R = up x F = +x
  ExpectVec(m.U, 0, 1, 0);
}

TEST(Mat33Orient, ZeroDirectionFallsBackToZ) {
  Matrix33 m;
  Mat33OrientFU(m, {0, 0, 0, 0}, {0, 1, 0, 0});
  EXPECT_EQ(m.F.x, 0.0f);
  EXPECT_EQ(m.F.y, 0.0f);
  EXPECT_EQ(m.F.z, 1.0f);
  Mat33OrientF(m, {0, 0, 0, 0});
  ExpectVec(m.F, 0, 0, 1);
}

TEST(SelectByFlag, OnlyTheLowByteDecides) {
  const int a = 1, b = 2;
  struct Case {
    uint32_t flag;
    int expected;
  } cases[] = {{0, 2}, {1, 1}, {0xFF, 1}, {0x100, 2}, {0xFFFFFF00u, 2}, {0x80000001u, 1}};
  for (const Case& c : cases) EXPECT_EQ(SelectByFlag(c.flag, &a, &b), c.expected) << std::hex << c.flag;
  // The result is the selected object itself, not a copy.
  EXPECT_EQ(&SelectByFlag(1u, &a, &b), &a);
}

}  // namespace
