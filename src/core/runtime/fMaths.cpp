// Fast trigonometry, log2/exp2 and the matrix helpers. Selections are bit
// masks and quadrants come from the float bit pattern of a x 2/pi + 2^23, so
// the code has no branches per lane. Matrix code is written in plain floats:
// the build does all float arithmetic in SSE registers without contraction,
// so the order written here is the order executed.
#include "core/runtime/fMaths.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

inline __m128 Splat(float f) { return _mm_set1_ps(f); }
inline __m128 Bits(uint32_t b) { return _mm_castsi128_ps(_mm_set1_epi32(int32_t(b))); }
inline __m128 SignMask() { return Bits(0x80000000u); }
inline __m128 Select(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
inline __m128 Abs(__m128 x) { return _mm_andnot_ps(SignMask(), x); }
inline __m128 SignOf(__m128 x) { return _mm_and_ps(SignMask(), x); }

constexpr float kHalfPi = 1.5707964f;
constexpr float kQuarterPi = 0.7853982f;
constexpr float kPi = 3.1415927f;

// Argument reduction shared by sine, cosine and tangent: r in [-pi/4, pi/4],
// negated in odd quadrants; masks for quadrant bit 0 (odd) and bit 1 (neg).
struct Reduced {
  __m128 r, odd, neg;
};

Reduced Reduce(__m128 x) {
  __m128 a = Abs(x);
  __m128 q = _mm_add_ps(_mm_mul_ps(a, Splat(0.63661975f)), Splat(8388608.0f));
  __m128 k = _mm_sub_ps(q, Splat(8388608.0f));
  __m128 r = _mm_sub_ps(a, _mm_mul_ps(k, Splat(1.5703125f)));
  r = _mm_sub_ps(r, _mm_mul_ps(k, Splat(0.0004837513f)));
  r = _mm_sub_ps(r, _mm_mul_ps(k, Splat(7.54979e-8f)));
  __m128 odd = _mm_cmpeq_ps(_mm_and_ps(q, Bits(0x4B000001u)), Splat(8388609.0f));
  __m128 neg = _mm_cmpeq_ps(_mm_and_ps(q, Bits(0x4B000002u)), Splat(8388610.0f));
  r = _mm_xor_ps(r, _mm_and_ps(odd, SignMask()));
  return {r, odd, neg};
}

// c0 z + c1, then each further coefficient as p z + c.
template <size_t N>
inline __m128 Horner(__m128 z, const float (&c)[N]) {
  __m128 p = _mm_add_ps(_mm_mul_ps(Splat(c[0]), z), Splat(c[1]));
  for (size_t i = 2; i < N; ++i) p = _mm_add_ps(_mm_mul_ps(p, z), Splat(c[i]));
  return p;
}

// r + r z P(z), evaluated as ((P z) r) + r.
inline __m128 OddSeries(__m128 p, __m128 z, __m128 r) {
  return _mm_add_ps(_mm_mul_ps(_mm_mul_ps(p, z), r), r);
}

constexpr float kSinCoeffs[] = {-0.00019515296f, 0.008332161f, -0.16666655f};
constexpr float kCosCoeffs[] = {0.000024433157f, -0.0013887316f, 0.041666646f, -0.5f, 1.0f};
constexpr float kTanCoeffs[] = {0.009385402f, 0.0031199222f, 0.024430135f, 0.05341128f, 0.133388f, 0.33333156f};
constexpr float kASinCoeffs[] = {0.0421632f, 0.024181312f, 0.045470025f, 0.074953005f, 0.16666752f};
constexpr float kATanCoeffs[] = {0.080537446f, -0.13877685f, 0.19977711f, -0.3333295f};
constexpr float kLogCoeffs[] = {0.07037681f,  -0.1151461f,  0.11676997f,  -0.12420136f, 0.14249319f,
                                -0.16668057f, 0.20000714f, -0.24999988f, 0.33333325f};

inline __m128 SinPoly(__m128 r, __m128 z) { return OddSeries(Horner(z, kSinCoeffs), z, r); }
inline __m128 CosPoly(__m128 z) { return Horner(z, kCosCoeffs); }

// Sine and cosine together; either output may be skipped.
void SinCosCore(__m128 x, __m128* sinOut, __m128* cosOut) {
  Reduced red = Reduce(x);
  __m128 z = _mm_mul_ps(red.r, red.r);
  __m128 ps = SinPoly(red.r, z), pc = CosPoly(z);
  __m128 negSign = _mm_and_ps(red.neg, SignMask());
  if (sinOut) {
    __m128 s = _mm_xor_ps(Select(red.odd, pc, ps), negSign);
    *sinOut = _mm_xor_ps(s, SignOf(x));
  }
  if (cosOut) *cosOut = _mm_xor_ps(Select(red.odd, ps, pc), negSign);
}

// The shared arc-sine series: P of z, where z = a or sqrt(0.5 - 0.5 a).
struct ASinParts {
  __m128 p, big;
};

ASinParts ASinCore(__m128 x) {
  __m128 a = _mm_min_ps(Abs(x), Splat(1.0f));
  __m128 big = _mm_cmpgt_ps(a, Splat(0.5f));
  __m128 zBig = _mm_sqrt_ps(_mm_sub_ps(Splat(0.5f), _mm_mul_ps(Splat(0.5f), a)));
  __m128 z = Select(big, zBig, a);
  __m128 w = _mm_mul_ps(z, z);
  return {OddSeries(Horner(w, kASinCoeffs), w, z), big};
}

}  // namespace

__m128 FastSin4(__m128 x) {
  __m128 s;
  SinCosCore(x, &s, nullptr);
  return s;
}

__m128 FastCos4(__m128 x) {
  __m128 c;
  SinCosCore(x, nullptr, &c);
  return c;
}

__m128 FastSinCos4(__m128 x, __m128* cosOut) {
  __m128 s;
  SinCosCore(x, &s, cosOut);
  return s;
}

__m128 FastSin(__m128 x) { return FastSin4(x); }
__m128 FastCos(__m128 x) { return FastCos4(x); }
__m128 FastSinCos(__m128 x, __m128* cosOut) { return FastSinCos4(x, cosOut); }

__m128 FastTan(__m128 x) {
  Reduced red = Reduce(x);
  __m128 z = _mm_mul_ps(red.r, red.r);
  __m128 t = OddSeries(Horner(z, kTanCoeffs), z, red.r);
  t = Select(red.odd, _mm_div_ps(Splat(1.0f), t), t);
  return _mm_xor_ps(t, SignOf(x));
}

__m128 FastASin(__m128 x) {
  ASinParts s = ASinCore(x);
  __m128 twoP = _mm_add_ps(s.p, s.p);
  __m128 v = Select(s.big, _mm_sub_ps(Splat(kHalfPi), twoP), s.p);
  return _mm_xor_ps(v, SignOf(x));
}

__m128 FastACos(__m128 x) {
  ASinParts s = ASinCore(x);
  __m128 twoP = _mm_add_ps(s.p, s.p);
  __m128 small = _mm_sub_ps(Splat(kHalfPi), _mm_xor_ps(s.p, SignOf(x)));
  __m128 negative = _mm_cmplt_ps(x, _mm_setzero_ps());
  __m128 big = Select(negative, _mm_sub_ps(Splat(kPi), twoP), twoP);
  return Select(s.big, big, small);
}

__m128 FastATan2x4(__m128 y, __m128 x) {
  __m128 t = _mm_div_ps(y, x);
  __m128 g = Abs(t);
  __m128 big = _mm_cmpgt_ps(g, Splat(2.4142137f));
  __m128 mid = _mm_cmpgt_ps(g, Splat(0.41421357f));
  __m128 u = Select(mid, _mm_div_ps(_mm_sub_ps(g, Splat(1.0f)), _mm_add_ps(g, Splat(1.0f))), g);
  u = Select(big, _mm_div_ps(Splat(-1.0f), g), u);
  __m128 base = Select(big, Splat(kHalfPi), Select(mid, Splat(kQuarterPi), _mm_setzero_ps()));
  __m128 w = _mm_mul_ps(u, u);
  __m128 a = _mm_add_ps(base, OddSeries(Horner(w, kATanCoeffs), w, u));
  a = _mm_xor_ps(a, SignOf(t));

  // x < 0, tested as "x with its sign bit set equals x" (true for +0 too).
  __m128 xNegative = _mm_cmpeq_ps(_mm_or_ps(x, SignMask()), x);
  __m128 ySign = SignOf(y);
  __m128 flipped = _mm_or_ps(_mm_sub_ps(Splat(kPi), Abs(a)), ySign);
  __m128 result = Select(xNegative, flipped, a);
  __m128 xZero = _mm_cmpeq_ps(x, _mm_setzero_ps());
  result = Select(xZero, _mm_or_ps(Splat(kHalfPi), ySign), result);
  __m128 yZero = _mm_cmpeq_ps(y, _mm_setzero_ps());
  return Select(yZero, Select(xNegative, Splat(kPi), _mm_setzero_ps()), result);
}

__m128 FastATan2(__m128 y, __m128 x) { return FastATan2x4(y, x); }

__m128 FastLog2(__m128 x) {
  __m128i bits = _mm_castps_si128(x);
  __m128 m = _mm_or_ps(_mm_and_ps(x, Bits(0x007FFFFFu)), Bits(0x3F000000u));
  __m128 e = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(126)));
  __m128 small = _mm_cmplt_ps(m, Splat(0.70710677f));
  __m128 u = Select(small, _mm_sub_ps(_mm_add_ps(m, m), Splat(1.0f)), _mm_sub_ps(m, Splat(1.0f)));
  e = Select(small, _mm_sub_ps(e, Splat(1.0f)), e);
  __m128 z = _mm_mul_ps(u, u);
  __m128 y = _mm_mul_ps(_mm_mul_ps(Horner(u, kLogCoeffs), u), z);
  y = _mm_sub_ps(y, _mm_mul_ps(Splat(0.5f), z));
  __m128 l = _mm_add_ps(u, y);
  __m128 result = _mm_add_ps(_mm_mul_ps(l, Splat(1.442695f)), e);

  __m128 zero = _mm_cmpeq_ps(x, _mm_setzero_ps());
  __m128 negative = _mm_cmplt_ps(x, _mm_setzero_ps());
  __m128i absBits = _mm_and_si128(bits, _mm_set1_epi32(0x7FFFFFFF));
  __m128 infOrNaN = _mm_castsi128_ps(_mm_cmpgt_epi32(absBits, _mm_set1_epi32(0x7F7FFFFF)));
  result = Select(_mm_or_ps(negative, infOrNaN), Bits(0x7F8EEEEFu), result);
  return Select(zero, Bits(0xFF8EEEEEu), result);
}

__m128 FastExp2(__m128 x) {
  __m128 n = _mm_sub_ps(_mm_add_ps(Abs(x), Splat(8388608.0f)), Splat(8388608.0f));
  n = _mm_or_ps(n, SignOf(x));
  __m128 f = _mm_sub_ps(x, n);
  __m128 over = _mm_cmpgt_ps(f, Splat(0.5f));
  f = Select(over, _mm_sub_ps(f, Splat(1.0f)), f);
  n = Select(over, _mm_add_ps(n, Splat(1.0f)), n);
  __m128 pow2n = _mm_castsi128_ps(_mm_slli_epi32(_mm_castps_si128(_mm_add_ps(n, Splat(8388735.0f))), 23));

  __m128 f2 = _mm_mul_ps(f, f);
  __m128 a = _mm_add_ps(_mm_mul_ps(Splat(0.009618437f), f), Splat(0.055503324f));
  __m128 b = _mm_add_ps(_mm_mul_ps(Splat(0.00015353362f), f), Splat(0.0013398874f));
  __m128 tail = _mm_mul_ps(_mm_mul_ps(f2, f), _mm_add_ps(a, _mm_mul_ps(f2, b)));
  __m128 p = _mm_add_ps(Splat(1.0f), _mm_mul_ps(Splat(0.6931472f), f));
  p = _mm_add_ps(_mm_add_ps(p, _mm_mul_ps(Splat(0.24022648f), f2)), tail);
  __m128 result = _mm_mul_ps(pow2n, p);

  result = Select(_mm_cmpgt_ps(x, Splat(127.0f)), Bits(0x7F8EEEEEu), result);
  return Select(_mm_cmplt_ps(x, Splat(-127.0f)), _mm_setzero_ps(), result);
}

__m128 FastPow(__m128 x, __m128 y) { return FastExp2(_mm_mul_ps(y, FastLog2(x))); }

// ---- vectors and matrices ----

namespace {

inline float Dot3(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec4 Cross(const Vec4& a, const Vec4& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
inline Vec4 Sub3(const Vec4& a, const Vec4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
inline Vec4 Scale3(const Vec4& a, float s) { return {a.x * s, a.y * s, a.z * s, 0.0f}; }
inline bool IsFinite(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return (b & 0x7F800000u) != 0x7F800000u;
}

// v / |v|; a component that is not finite becomes that of (0, 0, 1).
Vec4 Normalise(const Vec4& v) {
  float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  Vec4 r{v.x / len, v.y / len, v.z / len, 0.0f};
  if (!IsFinite(r.x)) r.x = 0.0f;
  if (!IsFinite(r.y)) r.y = 0.0f;
  if (!IsFinite(r.z)) r.z = 1.0f;
  return r;
}

// Strictly larger than both others; a tie is not largest.
inline bool Largest(float a, float b, float c) {
  return std::fabs(b) < std::fabs(a) && std::fabs(c) < std::fabs(a);
}

// axis - d.component d: the unit axis with its part along d removed.
inline Vec4 AxisMinus(int axis, const Vec4& d, float component) {
  Vec4 v{0.0f, 0.0f, 0.0f, 0.0f};
  (&v.x)[axis] = 1.0f;
  return Normalise(Sub3(v, Scale3(d, component)));
}

// One row of an orientation turned by an angle's sine and cosine, as a
// function of the row's components.
template <typename Turn>
void RotateRows(Matrix33& m, float angle, Turn turn) {
  __m128 c;
  float s = _mm_cvtss_f32(FastSinCos(_mm_set_ss(angle), &c));
  float co = _mm_cvtss_f32(c);
  for (Vec4* row : {&m.R, &m.U, &m.F}) *row = turn(*row, s, co);
}

}  // namespace

void Mat33RotateX(Matrix33& m, float angle) {
  RotateRows(m, angle, [](const Vec4& v, float s, float c) {
    return Vec4{v.x, v.y * c - v.z * s, v.y * s + v.z * c, 0.0f};
  });
}

void Mat33RotateY(Matrix33& m, float angle) {
  RotateRows(m, angle, [](const Vec4& v, float s, float c) {
    return Vec4{v.x * c + v.z * s, v.y, v.z * c - v.x * s, 0.0f};
  });
}

void Mat33RotateZ(Matrix33& m, float angle) {
  RotateRows(m, angle, [](const Vec4& v, float s, float c) {
    return Vec4{v.x * c - v.y * s, v.x * s + v.y * c, v.z, 0.0f};
  });
}

void Mat33RotateAxis(Matrix33& m, const Vec4& k, float angle) {
  __m128 c4;
  float s = _mm_cvtss_f32(FastSinCos4(_mm_set1_ps(angle), &c4));
  float c = _mm_cvtss_f32(c4);
  for (Vec4* row : {&m.R, &m.U, &m.F}) {
    const Vec4 v = *row;
    Vec4 p = Scale3(k, Dot3(v, k));
    Vec4 kv = Cross(k, v);
    *row = Vec4{(v.x - p.x) * c + kv.x * s + p.x, (v.y - p.y) * c + kv.y * s + p.y,
                (v.z - p.z) * c + kv.z * s + p.z, 0.0f};
  }
}

Vec4 Mat44TransformVec4(const Vec4& v, const Matrix44& m) {
  const Vec4* r = m.row;
  return {v.x * r[0].x + v.y * r[1].x + v.z * r[2].x + v.w * r[3].x,
          v.x * r[0].y + v.y * r[1].y + v.z * r[2].y + v.w * r[3].y,
          v.x * r[0].z + v.y * r[1].z + v.z * r[2].z + v.w * r[3].z,
          v.x * r[0].w + v.y * r[1].w + v.z * r[2].w + v.w * r[3].w};
}

Vec4 Mat44TransformPoint(const Vec4& v, const Matrix44& m) {
  const Vec4* r = m.row;
  return {v.x * r[0].x + v.y * r[1].x + v.z * r[2].x + r[3].x,
          v.x * r[0].y + v.y * r[1].y + v.z * r[2].y + r[3].y,
          v.x * r[0].z + v.y * r[1].z + v.z * r[2].z + r[3].z,
          v.x * r[0].w + v.y * r[1].w + v.z * r[2].w + r[3].w};
}

Vec4 Mat44TransformDir(const Vec4& v, const Matrix44& m) {
  const Vec4* r = m.row;
  return {v.x * r[0].x + v.y * r[1].x + v.z * r[2].x, v.x * r[0].y + v.y * r[1].y + v.z * r[2].y,
          v.x * r[0].z + v.y * r[1].z + v.z * r[2].z, v.x * r[0].w + v.y * r[1].w + v.z * r[2].w};
}

void Mat33ToQuat(Vec4& out, const Matrix33& m) {
  const Vec4 &R = m.R, &U = m.U, &F = m.F;
  float trace = R.x + U.y + F.z;
  Vec4 q;
  if (trace > 0.0f) {
    q.w = 0.5f * std::sqrt(trace + 1.0f);
    float k = 0.25f / q.w;
    q.x = (U.z - F.y) * k;
    q.y = (F.x - R.z) * k;
    q.z = (R.y - U.x) * k;
  } else if (R.x > U.y && R.x > F.z) {
    q.x = 0.5f * std::sqrt(R.x - U.y - F.z + 1.0f);
    float k = 0.25f / q.x;
    q.y = (R.y + U.x) * k;
    q.z = (R.z + F.x) * k;
    q.w = (U.z - F.y) * k;
  } else if (U.y > F.z) {
    q.y = 0.5f * std::sqrt(U.y - R.x - F.z + 1.0f);
    float k = 0.25f / q.y;
    q.x = (R.y + U.x) * k;
    q.z = (F.y + U.z) * k;
    q.w = (F.x - R.z) * k;
  } else {
    q.z = 0.5f * std::sqrt(F.z - R.x - U.y + 1.0f);
    float k = 0.25f / q.z;
    q.x = (R.z + F.x) * k;
    q.y = (F.y + U.z) * k;
    q.w = (R.y - U.x) * k;
  }
  float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  const float identity[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  float* c = &q.x;
  for (int i = 0; i < 4; ++i) {
    c[i] = c[i] / len;
    if (c[i] != c[i]) c[i] = identity[i];
  }
  out = q;
}

void QuatSlerp(const Vec4& q0, const Vec4& q1, float t, Vec4& out) {
  float d = q0.x * q1.x + q0.y * q1.y + q0.z * q1.z + q0.w * q1.w;
  float ad = std::fabs(d);
  float w0, w1;
  if (ad > 0.99999f) {
    w0 = 1.0f - t;
    w1 = t;
  } else {
    float theta = FastACos(ad);
    Vec4 sines = Vec4::From(FastSin4(_mm_setr_ps(theta, (1.0f - t) * theta, t * theta, 0.0f)));
    w0 = sines.y / sines.x;
    w1 = sines.z / sines.x;
  }
  w1 = std::copysign(w1, d);
  out = {w0 * q0.x + w1 * q1.x, w0 * q0.y + w1 * q1.y, w0 * q0.z + w1 * q1.z, w0 * q0.w + w1 * q1.w};
}

void Mat33Inverse(Matrix33& out, const Matrix33& m) {
  const Vec4 &R = m.R, &U = m.U, &F = m.F;
  float det = Dot3(F, Cross(R, U));
  Vec4 r0{(F.z * U.y - F.y * U.z) / det, (F.y * R.z - F.z * R.y) / det, (U.z * R.y - U.y * R.z) / det, 0.0f};
  Vec4 r1{(F.x * U.z - U.x * F.z) / det, (F.z * R.x - F.x * R.z) / det, (U.x * R.z - U.z * R.x) / det, 0.0f};
  Vec4 r2{(U.x * F.y - F.x * U.y) / det, (F.x * R.y - F.y * R.x) / det, (U.y * R.x - U.x * R.y) / det, 0.0f};
  r0.w = r0.z;
  r1.w = r1.z;
  r2.w = r2.z;
  out.R = r0;
  out.U = r1;
  out.F = r2;
}

void Mat44Inverse(Matrix44& out, const Matrix44& m) {
  auto a = [&m](int r, int c) { return (&m.row[r].x)[c]; };
  // 2x2 sub-determinants of rows 0-1 (s) and rows 2-3 (c), by column pair.
  float s0 = a(0, 0) * a(1, 1) - a(1, 0) * a(0, 1), c5 = a(2, 2) * a(3, 3) - a(3, 2) * a(2, 3);
  float s1 = a(0, 0) * a(1, 2) - a(1, 0) * a(0, 2), c4 = a(2, 1) * a(3, 3) - a(3, 1) * a(2, 3);
  float s2 = a(0, 0) * a(1, 3) - a(1, 0) * a(0, 3), c3 = a(2, 1) * a(3, 2) - a(3, 1) * a(2, 2);
  float s3 = a(0, 1) * a(1, 2) - a(1, 1) * a(0, 2), c2 = a(2, 0) * a(3, 3) - a(3, 0) * a(2, 3);
  float s4 = a(0, 1) * a(1, 3) - a(1, 1) * a(0, 3), c1 = a(2, 0) * a(3, 2) - a(3, 0) * a(2, 2);
  float s5 = a(0, 2) * a(1, 3) - a(1, 2) * a(0, 3), c0 = a(2, 0) * a(3, 1) - a(3, 0) * a(2, 1);

  float adj[4][4] = {
      {a(1, 1) * c5 - a(1, 2) * c4 + a(1, 3) * c3, -a(0, 1) * c5 + a(0, 2) * c4 - a(0, 3) * c3,
       a(3, 1) * s5 - a(3, 2) * s4 + a(3, 3) * s3, -a(2, 1) * s5 + a(2, 2) * s4 - a(2, 3) * s3},
      {-a(1, 0) * c5 + a(1, 2) * c2 - a(1, 3) * c1, a(0, 0) * c5 - a(0, 2) * c2 + a(0, 3) * c1,
       -a(3, 0) * s5 + a(3, 2) * s2 - a(3, 3) * s1, a(2, 0) * s5 - a(2, 2) * s2 + a(2, 3) * s1},
      {a(1, 0) * c4 - a(1, 1) * c2 + a(1, 3) * c0, -a(0, 0) * c4 + a(0, 1) * c2 - a(0, 3) * c0,
       a(3, 0) * s4 - a(3, 1) * s2 + a(3, 3) * s0, -a(2, 0) * s4 + a(2, 1) * s2 - a(2, 3) * s0},
      {-a(1, 0) * c3 + a(1, 1) * c1 - a(1, 2) * c0, a(0, 0) * c3 - a(0, 1) * c1 + a(0, 2) * c0,
       -a(3, 0) * s3 + a(3, 1) * s1 - a(3, 2) * s0, a(2, 0) * s3 - a(2, 1) * s1 + a(2, 2) * s0},
  };
  // Row 0 against its cofactors (the first column of the adjugate).
  float det = a(0, 0) * adj[0][0] + a(0, 1) * adj[1][0] + a(0, 2) * adj[2][0] + a(0, 3) * adj[3][0];
  float inv = 1.0f / det;
  for (int r = 0; r < 4; ++r)
    out.row[r] = {adj[r][0] * inv, adj[r][1] * inv, adj[r][2] * inv, adj[r][3] * inv};
}

void Mat33ToEuler(const Matrix33& m, Vec4& out) {
  float b = -FastASin(m.F.y);
  float a, c;
  if (std::fabs(m.F.y) > 0.999999f) {
    a = 0.0f;
    c = FastATan2(-m.U.x, m.R.x);
  } else {
    a = FastATan2(m.F.x, m.F.z);
    c = FastATan2(m.R.y, m.U.y);
  }
  out = {a, b, c, c};
}

void QuatPosToMat44(const QuatPos& qp, Matrix44& out) {
  float x = qp.quat.x, y = qp.quat.y, z = qp.quat.z, w = qp.quat.w;
  out.row[0] = {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w), 0.0f};
  out.row[1] = {2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w), 0.0f};
  out.row[2] = {2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y), 0.0f};
  out.row[3] = {qp.position.x, qp.position.y, qp.position.z, 1.0f};
}

bool RaySphereIntersect(const fRay& ray, const fSphere& sphere, float* distance, Vec4* normal) {
  const Vec4& dir = ray.direction;
  Vec4 v = Sub3(sphere.centre, ray.origin);
  float h = Dot3(v, dir);
  Vec4 off = Sub3(v, Scale3(dir, h));
  float m = Dot3(off, off);
  float r2 = sphere.radius * sphere.radius;
  if (m > r2) return false;
  float o = std::sqrt(r2 - m);
  if (h < -o) return false;
  float t = h - o;
  if (t < 0.0f) t = 0.0f;  // the ray starts inside
  if (t > ray.maxDistance) return false;
  if (distance) *distance = t;
  if (normal) {
    if (t > 0.0f) {
      Vec4 hit{ray.origin.x + t * dir.x, ray.origin.y + t * dir.y, ray.origin.z + t * dir.z, 0.0f};
      Vec4 n = Sub3(hit, sphere.centre);
      *normal = {n.x / sphere.radius, n.y / sphere.radius, n.z / sphere.radius, 0.0f};
    } else {
      *normal = {-dir.x, -dir.y, -dir.z, 0.0f};
    }
  }
  return true;
}

void ClosestPointOnSegment(const Vec4& a, const Vec4& b, const Vec4& p, Vec4& out) {
  Vec4 d = Sub3(b, a);
  float h = Dot3(Sub3(p, a), d);
  float dd = Dot3(d, d);
  if (h <= 0.0f) {
    out = a;
  } else if (h >= dd) {
    out = b;
  } else {
    float s = h / dd;
    out = {a.x + s * d.x, a.y + s * d.y, a.z + s * d.z, 0.0f};
  }
}

bool RectContainsPoint(const fRect& rect, const Vec4& p) {
  return rect.min.x <= p.x && p.x <= rect.max.x && rect.min.y <= p.y && p.y <= rect.max.y;
}

void RectClampPoint(const fRect& rect, Vec4& out, Vec4& p) {
  if (p.x < rect.min.x) p.x = rect.min.x;
  if (p.x > rect.max.x) p.x = rect.max.x;
  if (p.y < rect.min.y) p.y = rect.min.y;
  if (p.y > rect.max.y) p.y = rect.max.y;
  out = p;
}

void CopyVec4Pair(Vec4* destination, const Vec4* source) {
  _mm_store_ps(&destination[0].x, source[0].m());
  _mm_store_ps(&destination[1].x, source[1].m());
}

void Mat33OrientR(Matrix33& out, const Vec4& d) {
  Vec4 R = Normalise(d);
  Vec4 U = Largest(R.x, R.y, R.z) ? AxisMinus(1, R, R.y) : AxisMinus(0, R, R.x);
  out = {R, U, Cross(R, U)};
}

void Mat33OrientU(Matrix33& out, const Vec4& d) {
  Vec4 U = Normalise(d);
  Vec4 F = Largest(U.y, U.x, U.z) ? AxisMinus(2, U, U.z) : AxisMinus(1, U, U.y);
  out = {Cross(U, F), U, F};
}

void Mat33OrientF(Matrix33& out, const Vec4& d) {
  Vec4 F = Normalise(d);
  Vec4 R = Largest(F.z, F.x, F.y) ? AxisMinus(0, F, F.x) : AxisMinus(2, F, F.z);
  out = {R, Cross(F, R), F};
}

// The two-direction builders: row `first` = normalise(a), row `second` =
// normalise(first x b, or b x first), and the remaining row completes the
// right-handed basis (row k = row k+1 x row k+2, indices mod 3).
static void OrientTwo(Matrix33& out, const Vec4& a, const Vec4& b, int first, int second, bool firstCrossB) {
  Vec4* rows = &out.R;
  rows[first] = Normalise(a);
  rows[second] = Normalise(firstCrossB ? Cross(rows[first], b) : Cross(b, rows[first]));
  int third = 3 - first - second;
  rows[third] = Cross(rows[(third + 1) % 3], rows[(third + 2) % 3]);
}

void Mat33OrientRU(Matrix33& out, const Vec4& a, const Vec4& b) { OrientTwo(out, a, b, 0, 2, true); }
void Mat33OrientRF(Matrix33& out, const Vec4& a, const Vec4& b) { OrientTwo(out, a, b, 0, 1, false); }
void Mat33OrientUR(Matrix33& out, const Vec4& a, const Vec4& b) { OrientTwo(out, a, b, 1, 2, false); }
void Mat33OrientUF(Matrix33& out, const Vec4& a, const Vec4& b) { OrientTwo(out, a, b, 1, 0, true); }
void Mat33OrientFR(Matrix33& out, const Vec4& a, const Vec4& b) { OrientTwo(out, a, b, 2, 1, true); }
void Mat33OrientFU(Matrix33& out, const Vec4& a, const Vec4& b) { OrientTwo(out, a, b, 2, 0, false); }
