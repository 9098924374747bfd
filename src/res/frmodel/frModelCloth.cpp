// The four-lane forms of the cloth operations. Particle-wise steps work on four
// particles at a time, transposed to x, y, z rows; a tail shorter than four
// runs through the same kernel from a padded copy, so every particle gets the
// same arithmetic. Grouped constraints read their sixteen ends before any
// write, then write the eight first ends and the eight second ends in order.
#include "res/frmodel/frModelCloth.h"

#include <cfloat>
#include <cstring>

namespace {

inline __m128 Splat(float f) { return _mm_set1_ps(f); }
inline __m128 XyzMask() { return _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)); }
inline __m128 Load(const Vec4& v) { return _mm_load_ps(&v.x); }
inline void Store(Vec4& v, __m128 m) { _mm_store_ps(&v.x, m); }
inline float LoadFloat(const float* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}
// Lane-wise (dx dx + dy dy) + dz dz.
inline __m128 Length2(__m128 x, __m128 y, __m128 z) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z));
}
// The same over one AoS vector, in lane 0.
inline __m128 Length2Aos(__m128 v) {
  const __m128 sq = _mm_mul_ps(v, v);
  return _mm_add_ss(_mm_add_ss(sq, _mm_shuffle_ps(sq, sq, 1)), _mm_shuffle_ps(sq, sq, 2));
}
// Lanes whose squared length is a normal float: below it a reciprocal
// square root would overflow.
inline __m128 HasLength(__m128 d2) { return _mm_cmpge_ps(d2, Splat(FLT_MIN)); }

inline __m128 PointThrough(const Matrix44& m, __m128 x, __m128 y, __m128 z) {
  return _mm_add_ps(
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, Load(m.row[0])), _mm_mul_ps(y, Load(m.row[1]))), _mm_mul_ps(z, Load(m.row[2]))),
      Load(m.row[3]));
}
inline __m128 DirThrough(const Matrix44& m, __m128 x, __m128 y, __m128 z) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, Load(m.row[0])), _mm_mul_ps(y, Load(m.row[1]))), _mm_mul_ps(z, Load(m.row[2])));
}

// Runs `kernel(x, y, z, lanes)` over particles four at a time, x, y, z as rows;
// the tension lane comes back cleared.
template <class Kernel>
void ForEachFour(Vec4* p, uint32_t count, Kernel&& kernel) {
  uint32_t i = 0;
  auto four = [&](Vec4* q, uint32_t at) {
    __m128 a = Load(q[0]), b = Load(q[1]), c = Load(q[2]), d = Load(q[3]);
    _MM_TRANSPOSE4_PS(a, b, c, d);
    kernel(a, b, c, at);
    d = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(a, b, c, d);
    Store(q[0], a), Store(q[1], b), Store(q[2], c), Store(q[3], d);
  };
  for (; i + 4 <= count; i += 4) four(p + i, i);
  if (i < count) {
    alignas(16) Vec4 pad[4] = {};
    std::memcpy(pad, p + i, 16 * (count - i));
    four(pad, i);
    std::memcpy(p + i, pad, 16 * (count - i));
  }
}
// Four floats from i on, zeros past the count.
inline __m128 LoadWeights(const float* w, uint32_t i, uint32_t count) {
  if (i + 4 <= count) return _mm_loadu_ps(w + i);
  alignas(16) float v[4] = {};
  for (uint32_t k = 0; k < 4 && i + k < count; ++k) v[k] = LoadFloat(w + i + k);
  return _mm_load_ps(v);
}

// m = min(0, c - r c / |D|) and p -= m D, lane-wise.
inline void PushOut(__m128& x, __m128& y, __m128& z, __m128 dx, __m128 dy, __m128 dz, __m128 radius, __m128 c) {
  const __m128 d2 = Length2(dx, dy, dz);
  __m128 m = _mm_sub_ps(c, _mm_mul_ps(_mm_mul_ps(radius, c), _mm_rsqrt_ps(d2)));
  m = _mm_and_ps(_mm_min_ps(_mm_setzero_ps(), m), HasLength(d2));
  x = _mm_sub_ps(x, _mm_mul_ps(m, dx));
  y = _mm_sub_ps(y, _mm_mul_ps(m, dy));
  z = _mm_sub_ps(z, _mm_mul_ps(m, dz));
}

// Coefficient bytes (0 z, 1 y, 2 x, 3 w) decoded as lanes x, y, z, w.
inline __m128 DecodeUnit(const uint8_t b[4]) {
  const __m128 v = _mm_cvtepi32_ps(_mm_set_epi32(b[3], b[0], b[1], b[2]));
  return _mm_sub_ps(_mm_mul_ps(v, Splat(0.007874016f)), Splat(1.0f));
}
inline __m128 Cross(__m128 a, __m128 b) {
  const __m128 l = _mm_mul_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1)), _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2)));
  const __m128 r = _mm_mul_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2)), _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1)));
  return _mm_sub_ps(l, r);
}
inline __m128 Lane(__m128 v, int k) {
  switch (k) {
    case 0: return _mm_shuffle_ps(v, v, 0x00);
    case 1: return _mm_shuffle_ps(v, v, 0x55);
    case 2: return _mm_shuffle_ps(v, v, 0xAA);
    default: return _mm_shuffle_ps(v, v, 0xFF);
  }
}
// A record's frame: d1 = p_b - p_o, d2 = p_c - p_o and their cross product.
struct Frame {
  __m128 d1, d2, e;
};
inline Frame FrameOf(const Vec4* p, const frModelClothOutput& r) {
  const __m128 o = Load(p[r.o]);
  const __m128 d1 = _mm_sub_ps(Load(p[r.b]), o), d2 = _mm_sub_ps(Load(p[r.c]), o);
  return {d1, d2, Cross(d1, d2)};
}
// cy d1 + cx (d1 x d2) + cz d2, normalised; w 0.
inline __m128 FrameVector(const Frame& f, __m128 coefficients) {
  __m128 n = _mm_add_ps(_mm_add_ps(_mm_mul_ps(Lane(coefficients, 1), f.d1), _mm_mul_ps(Lane(coefficients, 0), f.e)),
                        _mm_mul_ps(Lane(coefficients, 2), f.d2));
  n = _mm_and_ps(n, XyzMask());
  const __m128 len2 = Length2Aos(n);
  const __m128 scale = _mm_and_ps(_mm_rsqrt_ps(Lane(len2, 0)), HasLength(Lane(len2, 0)));
  return _mm_mul_ps(n, scale);
}
// round(min(v, 1) x 127 + 127) saturated, bytes z, y, x, w.
inline uint32_t EncodeUnit(__m128 v) {
  v = _mm_add_ps(_mm_mul_ps(_mm_min_ps(v, Splat(1.0f)), Splat(127.0f)), Splat(127.0f));
  v = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 1, 2));
  __m128i i = _mm_cvtps_epi32(v);
  i = _mm_packs_epi32(i, i);
  i = _mm_packus_epi16(i, i);
  return uint32_t(_mm_cvtsi128_si32(i));
}

}  // namespace

float ClothApproxRsqrt(float x) { return _mm_cvtss_f32(_mm_rsqrt_ps(_mm_set1_ps(x))); }
float ClothApproxRcp(float x) { return _mm_cvtss_f32(_mm_rcp_ps(_mm_set1_ps(x))); }

float ClothDamping(float response, float base, float step) {
  if (!(base > 0.0f)) return 0.0f;
  return response * FastPow(base, step);
}

void ClothSkinParticles(const frModelClothParticle* records, uint32_t count, const Matrix44* palette,
                        uint32_t boneMask, Vec4* out, Vec4* out2) {
  const __m128 xyz = XyzMask();
  for (uint32_t i = 0; i < count; ++i) {
    frModelClothParticle r;
    std::memcpy(&r, records + i, sizeof r);
    const __m128 x = Splat(r.position[0]), y = Splat(r.position[1]), z = Splat(r.position[2]);
    __m128 sum = _mm_setzero_ps();
    for (int k = 0; k < 4; ++k) {
      const __m128 t = _mm_mul_ps(Splat(kClothByteWeights.w[r.weights[k]]), PointThrough(palette[r.bones[k] & boneMask], x, y, z));
      sum = k ? _mm_add_ps(sum, t) : t;
    }
    sum = _mm_and_ps(sum, xyz);
    Store(out[i], sum);
    if (out2) Store(out2[i], sum);
  }
}

void ClothTransformColliders(const frModelCapsule* capsules, uint32_t capsuleCount, const frModelSphere* spheres,
                             uint32_t sphereCount, const Matrix44* palette, uint32_t boneMask,
                             frClothCapsule* capsulesOut, Vec4* spheresOut) {
  const __m128 xyz = XyzMask();
  for (uint32_t i = 0; i < capsuleCount; ++i) {
    frModelCapsule c;
    std::memcpy(&c, capsules + i, sizeof c);
    const Matrix44& m = palette[c.bone & boneMask];
    const __m128 s = PointThrough(m, Splat(c.start[0]), Splat(c.start[1]), Splat(c.start[2]));
    const __m128 a = DirThrough(m, Splat(c.axis[0]), Splat(c.axis[1]), Splat(c.axis[2]));
    Store(capsulesOut[i].start, _mm_or_ps(_mm_and_ps(s, xyz), _mm_set_ps(c.radius, 0, 0, 0)));
    Store(capsulesOut[i].axis, _mm_or_ps(_mm_and_ps(a, xyz), _mm_set_ps(c.length, 0, 0, 0)));
  }
  for (uint32_t i = 0; i < sphereCount; ++i) {
    frModelSphere s;
    std::memcpy(&s, spheres + i, sizeof s);
    const __m128 c = PointThrough(palette[s.bone & boneMask], Splat(s.centre[0]), Splat(s.centre[1]), Splat(s.centre[2]));
    Store(spheresOut[i], _mm_or_ps(_mm_and_ps(c, xyz), _mm_set_ps(s.radius, 0, 0, 0)));
  }
}

void ClothIntegrate(const Vec4* current, Vec4* older, const Vec4* targets, const float* freeWeights, uint32_t count,
                    const frClothIntegrateValues& v) {
  const float d = ClothDamping(v.response, v.damping, v.step);
  const __m128 keep = Splat(1.0f + d), damp = Splat(d);
  const __m128 g = _mm_mul_ps(Splat(v.step * v.step * v.response), Load(v.gravity));
  const __m128 xyz = XyzMask();
  for (uint32_t i = 0; i < count; ++i) {
    const float f = LoadFloat(freeWeights + i);
    __m128 a = _mm_sub_ps(_mm_mul_ps(Load(current[i]), keep), _mm_mul_ps(Load(older[i]), damp));
    a = _mm_mul_ps(Splat(f), _mm_add_ps(a, g));
    const __m128 b = _mm_mul_ps(Splat(1.0f - f), Load(targets[i]));
    Store(older[i], _mm_and_ps(_mm_add_ps(a, b), xyz));
  }
}

void ClothApplyWind(Vec4* particles, uint32_t first, uint32_t count, const frModelClothOutput* outputs,
                    uint32_t outputCount, Vec4* normals, uint32_t particleCount, const frClothWindValues& v) {
  for (uint32_t i = 0; i < particleCount; ++i) Store(normals[i], _mm_setzero_ps());
  for (uint32_t i = 0; i < outputCount; ++i) {
    frModelClothOutput r;
    std::memcpy(&r, outputs + i, sizeof r);
    Store(normals[r.particle], _mm_add_ps(Load(normals[r.particle]), FrameVector(FrameOf(particles, r), DecodeUnit(r.normal))));
  }
  const __m128 fx = Splat(v.pattern.x), fz = Splat(v.pattern.y), px = Splat(v.pattern.z), pz = Splat(v.pattern.w);
  const __m128 wx = Splat(v.vector.x), wy = Splat(v.vector.y), wz = Splat(v.vector.z);
  const __m128 half = Splat(0.5f), sign = Splat(-0.0f);
  const __m128 tr = Splat(v.step), wr = Splat(v.response);
  Vec4* p = particles + first;
  const Vec4* n = normals + first;
  ForEachFour(p, count, [&](__m128& x, __m128& y, __m128& z, uint32_t at) {
    __m128 a = Load(n[at]), b = at + 1 < count ? Load(n[at + 1]) : _mm_setzero_ps();
    __m128 c = at + 2 < count ? Load(n[at + 2]) : _mm_setzero_ps(), d = at + 3 < count ? Load(n[at + 3]) : _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(a, b, c, d);
    const __m128 len2 = Length2(a, b, c);
    const __m128 inv = _mm_and_ps(_mm_rsqrt_ps(len2), HasLength(len2));
    __m128 nx = _mm_mul_ps(a, inv), ny = _mm_mul_ps(b, inv), nz = _mm_mul_ps(c, inv);
    const __m128 g = _mm_add_ps(half, _mm_mul_ps(half, FastCos4(_mm_add_ps(_mm_mul_ps(x, fx), px))));
    const __m128 h = _mm_add_ps(half, _mm_mul_ps(half, FastCos4(_mm_add_ps(_mm_mul_ps(z, fz), pz))));
    // The fast cosine may pass -1 by a rounding step: no square root of a negative.
    const __m128 s = _mm_sqrt_ps(_mm_max_ps(_mm_mul_ps(g, h), _mm_setzero_ps()));
    __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, wx), _mm_mul_ps(ny, wy)), _mm_mul_ps(nz, wz));
    const __m128 flip = _mm_and_ps(_mm_cmplt_ps(dot, _mm_setzero_ps()), sign);
    dot = _mm_xor_ps(dot, flip), nx = _mm_xor_ps(nx, flip), ny = _mm_xor_ps(ny, flip), nz = _mm_xor_ps(nz, flip);
    const __m128 k = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(dot, tr), s), wr);
    x = _mm_add_ps(x, _mm_mul_ps(nx, k));
    y = _mm_add_ps(y, _mm_mul_ps(ny, k));
    z = _mm_add_ps(z, _mm_mul_ps(nz, k));
  });
}

void ClothCollideSpheres(Vec4* particles, uint32_t count, const float* weights, const Vec4* spheres,
                         uint32_t sphereCount) {
  ForEachFour(particles, count, [&](__m128& x, __m128& y, __m128& z, uint32_t at) {
    const __m128 c = LoadWeights(weights, at, count);
    for (uint32_t s = 0; s < sphereCount; ++s) {
      const Vec4& sp = spheres[s];
      PushOut(x, y, z, _mm_sub_ps(x, Splat(sp.x)), _mm_sub_ps(y, Splat(sp.y)), _mm_sub_ps(z, Splat(sp.z)), Splat(sp.w), c);
    }
  });
}

void ClothCollideCapsules(Vec4* particles, uint32_t count, const float* weights, const frClothCapsule* capsules,
                          uint32_t capsuleCount) {
  ForEachFour(particles, count, [&](__m128& x, __m128& y, __m128& z, uint32_t at) {
    const __m128 c = LoadWeights(weights, at, count);
    for (uint32_t k = 0; k < capsuleCount; ++k) {
      const frClothCapsule& cap = capsules[k];
      const __m128 ax = Splat(cap.axis.x), ay = Splat(cap.axis.y), az = Splat(cap.axis.z);
      const __m128 dx = _mm_sub_ps(x, Splat(cap.start.x)), dy = _mm_sub_ps(y, Splat(cap.start.y));
      const __m128 dz = _mm_sub_ps(z, Splat(cap.start.z));
      __m128 u = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, ax), _mm_mul_ps(dy, ay)), _mm_mul_ps(dz, az));
      u = _mm_min_ps(_mm_max_ps(u, _mm_setzero_ps()), Splat(cap.axis.w));
      PushOut(x, y, z, _mm_sub_ps(dx, _mm_mul_ps(u, ax)), _mm_sub_ps(dy, _mm_mul_ps(u, ay)),
              _mm_sub_ps(dz, _mm_mul_ps(u, az)), Splat(cap.start.w), c);
    }
  });
}

namespace {

// Corrections of four constraints from ends read now: the a and b shares of
// m g for each, AoS (the w lanes are cleared when written).
__attribute__((always_inline)) inline void Corrections4(const Vec4* p, const frModelClothConstraint* c, __m128 cs,
                                                        __m128 stiffness, __m128 cap, __m128 outA[4], __m128 outB[4]) {
  __m128 g0 = _mm_sub_ps(Load(p[c[0].b]), Load(p[c[0].a])), g1 = _mm_sub_ps(Load(p[c[1].b]), Load(p[c[1].a]));
  __m128 g2 = _mm_sub_ps(Load(p[c[2].b]), Load(p[c[2].a])), g3 = _mm_sub_ps(Load(p[c[3].b]), Load(p[c[3].a]));
  __m128 gx = g0, gy = g1, gz = g2, gw = g3;
  _MM_TRANSPOSE4_PS(gx, gy, gz, gw);
  // The four 12-byte records as three vectors: {ab0 r0 s0 ab1} {r1 s1 ab2 r2} {s2 ab3 r3 s3}.
  const float* words = reinterpret_cast<const float*>(c);
  const __m128 v0 = _mm_loadu_ps(words), v1 = _mm_loadu_ps(words + 4), v2 = _mm_loadu_ps(words + 8);
  const __m128 first = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(1, 0, 2, 1));   // r0 s0 r1 s1
  const __m128 second = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(3, 2, 3, 3));  // r2 r2 r3 s3
  const __m128 rest = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 share = _mm_shuffle_ps(first, _mm_shuffle_ps(v2, v2, _MM_SHUFFLE(3, 0, 3, 0)), _MM_SHUFFLE(1, 0, 3, 1));
  const __m128 d2 = Length2(gx, gy, gz);
  __m128 m = _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(cs, rest), _mm_rsqrt_ps(d2)), stiffness);
  m = _mm_and_ps(_mm_min_ps(m, cap), HasLength(d2));
  const __m128 ma = _mm_mul_ps(m, share), mb = _mm_mul_ps(m, _mm_sub_ps(Splat(1.0f), share));
  outA[0] = _mm_mul_ps(Lane(ma, 0), g0), outA[1] = _mm_mul_ps(Lane(ma, 1), g1);
  outA[2] = _mm_mul_ps(Lane(ma, 2), g2), outA[3] = _mm_mul_ps(Lane(ma, 3), g3);
  outB[0] = _mm_mul_ps(Lane(mb, 0), g0), outB[1] = _mm_mul_ps(Lane(mb, 1), g1);
  outB[2] = _mm_mul_ps(Lane(mb, 2), g2), outB[3] = _mm_mul_ps(Lane(mb, 3), g3);
}

}  // namespace

void ClothSolveConstraints(Vec4* particles, const frModelClothConstraint* constraints, uint32_t grouped,
                           uint32_t total, float stiffness, float lengthScale, bool onlyPull) {
  const float capValue = onlyPull ? 0.0f : FLT_MAX;
  const float csValue = stiffness * lengthScale;
  const __m128 cs = Splat(csValue), c = Splat(stiffness), cap = Splat(capValue), xyz = XyzMask();
  uint32_t i = 0;
  for (; i + 8 <= grouped && i + 8 <= total; i += 8) {
    const frModelClothConstraint* g = constraints + i;  // packed records, read in place
    // The ends' addresses, taken once: stores to particles may alias the records.
    Vec4* pa[8];
    Vec4* pb[8];
    for (int k = 0; k < 8; ++k) pa[k] = particles + g[k].a, pb[k] = particles + g[k].b;
    __m128 ca[8], cb[8];
    Corrections4(particles, g, cs, c, cap, ca, cb);
    Corrections4(particles, g + 4, cs, c, cap, ca + 4, cb + 4);
    for (int k = 0; k < 8; ++k) Store(*pa[k], _mm_and_ps(_mm_sub_ps(Load(*pa[k]), ca[k]), xyz));
    for (int k = 0; k < 8; ++k) Store(*pb[k], _mm_and_ps(_mm_add_ps(Load(*pb[k]), cb[k]), xyz));
  }
  for (; i < total; ++i) {
    frModelClothConstraint r;
    std::memcpy(&r, constraints + i, sizeof r);
    const __m128 pa = Load(particles[r.a]), pb = Load(particles[r.b]);
    const __m128 g = _mm_sub_ps(pb, pa);
    const float d2 = _mm_cvtss_f32(Length2Aos(g));
    if (!(d2 >= FLT_MIN)) continue;
    float m = csValue * r.rest * ClothApproxRsqrt(d2) - stiffness;
    m = m < capValue ? m : capValue;
    Store(particles[r.a], _mm_and_ps(_mm_sub_ps(pa, _mm_mul_ps(Splat(m * r.share), g)), xyz));
    Store(particles[r.b], _mm_and_ps(_mm_add_ps(Load(particles[r.b]), _mm_mul_ps(Splat(m * (1.0f - r.share)), g)), xyz));
  }
}

namespace {

// The stretch of each pair, four at a time; zero-length pairs add nothing.
template <class Pair>
void AddTension(Vec4* p, const Pair* pairs, uint32_t count, float scale) {
  for (uint32_t i = 0; i < count; i += 4) {
    Pair r[4] = {};
    const uint32_t n = count - i < 4 ? count - i : 4;
    std::memcpy(r, pairs + i, n * sizeof(Pair));
    __m128 a0 = Load(p[r[0].a]), a1 = Load(p[r[1].a]), a2 = Load(p[r[2].a]), a3 = Load(p[r[3].a]);
    __m128 b0 = Load(p[r[0].b]), b1 = Load(p[r[1].b]), b2 = Load(p[r[2].b]), b3 = Load(p[r[3].b]);
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
    const __m128 d2 = Length2(_mm_sub_ps(b0, a0), _mm_sub_ps(b1, a1), _mm_sub_ps(b2, a2));
    const __m128 len = _mm_rcp_ps(_mm_rsqrt_ps(d2));
    const __m128 rest = _mm_set_ps(r[3].rest, r[2].rest, r[1].rest, r[0].rest);
    __m128 e = _mm_max_ps(_mm_setzero_ps(), _mm_sub_ps(len, rest));
    e = _mm_and_ps(_mm_mul_ps(Splat(scale), e), HasLength(d2));
    alignas(16) float add[4];
    _mm_store_ps(add, e);
    for (uint32_t k = 0; k < n; ++k) {
      p[r[k].a].w += add[k];
      p[r[k].b].w += add[k];
    }
  }
}

}  // namespace

void ClothAccumulateTension(Vec4* particles, const frModelClothConstraint* constraints, uint32_t constraintCount,
                            const frModelClothTensionEdge* edges, uint32_t edgeCount, float scale) {
  AddTension(particles, constraints, constraintCount, scale);
  AddTension(particles, edges, edgeCount, scale);
}

void ClothWriteVertices(const Vec4* particles, const frModelClothOutput* outputs, uint32_t count, uint8_t* out) {
  for (uint32_t i = 0; i < count; ++i, out += kClothVertexSize) {
    frModelClothOutput r;
    std::memcpy(&r, outputs + i, sizeof r);
    _mm_storeu_ps(reinterpret_cast<float*>(out), Load(particles[r.particle]));
    const Frame frame = FrameOf(particles, r);
    const uint32_t normal = EncodeUnit(FrameVector(frame, DecodeUnit(r.normal)));
    const __m128 tc = DecodeUnit(r.tangent);
    __m128 t = FrameVector(frame, tc);
    t = _mm_or_ps(t, _mm_andnot_ps(XyzMask(), tc));
    const uint32_t tangent = EncodeUnit(t);
    std::memcpy(out + 16, &normal, 4);
    std::memcpy(out + 20, &tangent, 4);
  }
}

void ClothBuildPalette(const Matrix44* inverseBind, const Matrix44* pose, uint32_t count, const Matrix44* world,
                       Matrix44* out) {
  for (uint32_t i = 0; i < count; ++i) {
    const Matrix44& ib = inverseBind[i];
    const Matrix44& p = pose[i];
    __m128 rows[4];
    for (int r = 0; r < 4; ++r) {
      const __m128 v = Load(ib.row[r]);
      rows[r] = _mm_add_ps(DirThrough(p, Lane(v, 0), Lane(v, 1), Lane(v, 2)), _mm_mul_ps(Lane(v, 3), Load(p.row[3])));
    }
    if (world) {
      for (int r = 0; r < 3; ++r) rows[r] = DirThrough(*world, Lane(rows[r], 0), Lane(rows[r], 1), Lane(rows[r], 2));
      rows[3] = PointThrough(*world, Lane(rows[3], 0), Lane(rows[3], 1), Lane(rows[3], 2));
    }
    for (int r = 0; r < 4; ++r) Store(out[i].row[r], rows[r]);
  }
}

const frClothOps kClothOpsSimd = {ClothSkinParticles,  ClothTransformColliders, ClothIntegrate,
                                  ClothApplyWind,      ClothCollideSpheres,     ClothCollideCapsules,
                                  ClothSolveConstraints, ClothAccumulateTension, ClothWriteVertices,
                                  ClothBuildPalette};
