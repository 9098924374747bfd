// The kit's SSE maths: fast single-precision trigonometry, log2/exp2, and the
// 3x3 / 4x4 matrix, quaternion and small geometry helpers. Vectors are row
// vectors (v' = v.x R + v.y U + v.z F for an orientation), orientations are
// right-handed (R x U = F), and every value is a 16-byte aligned group of four
// floats. All arithmetic is SSE in a fixed order, so results are bit-exact
// across builds; scalar functions use lane 0 and leave the others unspecified.
#pragma once
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>

struct vector2 {
  float x, y;
};
struct vector3 {
  float x, y, z;
};
static_assert(sizeof(vector2) == 8 && sizeof(vector3) == 12, "script vector records");

// *a when the flag's low byte is set, else *b: callers pass byte flags widened
// to words whose upper bytes are not cleared.
template <typename T>
inline const T& SelectByFlag(uint32_t flag, const T* a, const T* b) {
  return (flag & 0xFF) ? *a : *b;
}

struct alignas(16) Vec4 {
  float x, y, z, w;
  __m128 m() const { return _mm_load_ps(&x); }
  static Vec4 From(__m128 v) {
    Vec4 r;
    _mm_store_ps(&r.x, v);
    return r;
  }
};

// Orientation: rows right, up, forward; the fourth float of each row is not
// part of the value.
struct alignas(16) Matrix33 {
  Vec4 R, U, F;
};
// Rows 0..2 rotation/scale, row 3 translation.
struct alignas(16) Matrix44 {
  Vec4 row[4];
};
struct alignas(16) fRect {
  Vec4 min, max;  // only x and y are used
};
struct alignas(16) fRay {
  Vec4 origin, direction;  // direction is a unit vector
  float maxDistance;
};
struct alignas(16) fSphere {
  Vec4 centre;
  float radius;
};
struct alignas(16) QuatPos {
  Vec4 quat, position;
};
static_assert(sizeof(Matrix33) == 48 && sizeof(Matrix44) == 64 && sizeof(fRect) == 32, "matrix layouts");

// Scalar forms: argument and result in lane 0.
__m128 FastSin(__m128 x);
__m128 FastCos(__m128 x);
__m128 FastTan(__m128 x);
__m128 FastSinCos(__m128 x, __m128* cosOut);  // returns sin; cos in lane 0 of *cosOut
__m128 FastASin(__m128 x);
__m128 FastACos(__m128 x);
__m128 FastATan2(__m128 y, __m128 x);
__m128 FastLog2(__m128 x);
__m128 FastExp2(__m128 x);
__m128 FastPow(__m128 x, __m128 y);

// Four-lane forms.
__m128 FastSin4(__m128 x);
__m128 FastCos4(__m128 x);
__m128 FastSinCos4(__m128 x, __m128* cosOut);
__m128 FastATan2x4(__m128 y, __m128 x);

// Float conveniences over the scalar forms.
inline float FastSin(float x) { return _mm_cvtss_f32(FastSin(_mm_set_ss(x))); }
inline float FastCos(float x) { return _mm_cvtss_f32(FastCos(_mm_set_ss(x))); }
inline float FastTan(float x) { return _mm_cvtss_f32(FastTan(_mm_set_ss(x))); }
inline float FastASin(float x) { return _mm_cvtss_f32(FastASin(_mm_set_ss(x))); }
inline float FastACos(float x) { return _mm_cvtss_f32(FastACos(_mm_set_ss(x))); }
inline float FastATan2(float y, float x) { return _mm_cvtss_f32(FastATan2(_mm_set_ss(y), _mm_set_ss(x))); }
inline float FastLog2(float x) { return _mm_cvtss_f32(FastLog2(_mm_set_ss(x))); }
inline float FastExp2(float x) { return _mm_cvtss_f32(FastExp2(_mm_set_ss(x))); }
inline float FastPow(float x, float y) { return _mm_cvtss_f32(FastPow(_mm_set_ss(x), _mm_set_ss(y))); }

// Orientation rotations in place.
void Mat33RotateX(Matrix33& m, float angle);
void Mat33RotateY(Matrix33& m, float angle);
void Mat33RotateZ(Matrix33& m, float angle);
void Mat33RotateAxis(Matrix33& m, const Vec4& axis, float angle);

Vec4 Mat44TransformVec4(const Vec4& v, const Matrix44& m);   // x r0 + y r1 + z r2 + w r3
Vec4 Mat44TransformPoint(const Vec4& v, const Matrix44& m);  // w taken as 1
Vec4 Mat44TransformDir(const Vec4& v, const Matrix44& m);    // w taken as 0

void Mat33ToQuat(Vec4& out, const Matrix33& m);
void QuatSlerp(const Vec4& q0, const Vec4& q1, float t, Vec4& out);
void Mat33Inverse(Matrix33& out, const Matrix33& m);  // no test for a zero determinant
void Mat44Inverse(Matrix44& out, const Matrix44& m);  // no test for a zero determinant
void Mat33ToEuler(const Matrix33& m, Vec4& out);      // (a, b, c, c)
void QuatPosToMat44(const QuatPos& qp, Matrix44& out);

// Hit when the ray meets the sphere within its maximum distance; a ray that
// starts inside reports distance 0 and the normal -direction.
bool RaySphereIntersect(const fRay& ray, const fSphere& sphere, float* distance, Vec4* normal);
void ClosestPointOnSegment(const Vec4& a, const Vec4& b, const Vec4& p, Vec4& out);
bool RectContainsPoint(const fRect& rect, const Vec4& p);
void RectClampPoint(const fRect& rect, Vec4& out, Vec4& p);
void CopyVec4Pair(Vec4* destination, const Vec4* source);

// Orientation builders: the first direction is kept exactly (normalised), the
// second only fixes the roll. A zero direction normalises to (0, 0, 1).
void Mat33OrientR(Matrix33& out, const Vec4& d);
void Mat33OrientU(Matrix33& out, const Vec4& d);
void Mat33OrientF(Matrix33& out, const Vec4& d);
void Mat33OrientRU(Matrix33& out, const Vec4& a, const Vec4& b);
void Mat33OrientRF(Matrix33& out, const Vec4& a, const Vec4& b);
void Mat33OrientUR(Matrix33& out, const Vec4& a, const Vec4& b);
void Mat33OrientUF(Matrix33& out, const Vec4& a, const Vec4& b);
void Mat33OrientFR(Matrix33& out, const Vec4& a, const Vec4& b);
void Mat33OrientFU(Matrix33& out, const Vec4& a, const Vec4& b);  // the camera's look-at
