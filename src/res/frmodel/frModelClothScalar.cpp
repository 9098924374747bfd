// The scalar forms of the cloth operations: one particle and one component at
// a time, in the four-lane forms' order of operations, with their minimum and
// maximum rules (the second operand wins a tie or a NaN) and their masks (a
// masked value is +0 and is still applied), so that results match bit for bit.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "res/frmodel/frModelCloth.h"

namespace {

inline float Min(float a, float b) { return a < b ? a : b; }
inline float Max(float a, float b) { return a > b ? a : b; }
inline float LoadFloat(const float* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}
inline float Length2(float x, float y, float z) { return x * x + y * y + z * z; }
inline bool HasLength(float d2) { return d2 >= FLT_MIN; }

struct V3 {
  float x, y, z;
};
inline V3 Point(const Matrix44& m, float x, float y, float z) {
  const Vec4* r = m.row;
  return {x * r[0].x + y * r[1].x + z * r[2].x + r[3].x, x * r[0].y + y * r[1].y + z * r[2].y + r[3].y,
          x * r[0].z + y * r[1].z + z * r[2].z + r[3].z};
}
inline Vec4 PointW(const Matrix44& m, float x, float y, float z) {
  const Vec4* r = m.row;
  return {x * r[0].x + y * r[1].x + z * r[2].x + r[3].x, x * r[0].y + y * r[1].y + z * r[2].y + r[3].y,
          x * r[0].z + y * r[1].z + z * r[2].z + r[3].z, x * r[0].w + y * r[1].w + z * r[2].w + r[3].w};
}
inline Vec4 DirW(const Matrix44& m, float x, float y, float z) {
  const Vec4* r = m.row;
  return {x * r[0].x + y * r[1].x + z * r[2].x, x * r[0].y + y * r[1].y + z * r[2].y, x * r[0].z + y * r[1].z + z * r[2].z,
          x * r[0].w + y * r[1].w + z * r[2].w};
}

// m = min(0, c - r c / |D|) and p -= m D.
inline void PushOut(Vec4& p, float dx, float dy, float dz, float radius, float c) {
  const float d2 = Length2(dx, dy, dz);
  const float m = HasLength(d2) ? Min(0.0f, c - radius * c * ClothApproxRsqrt(d2)) : 0.0f;
  p.x = p.x - m * dx, p.y = p.y - m * dy, p.z = p.z - m * dz;
  p.w = 0.0f;
}

inline float Decode(uint8_t b) { return float(b) * 0.007874016f - 1.0f; }
// Lanes x, y, z, w from bytes 2, 1, 0, 3.
inline Vec4 DecodeUnit(const uint8_t b[4]) { return {Decode(b[2]), Decode(b[1]), Decode(b[0]), Decode(b[3])}; }

inline Vec4 FrameVector(const Vec4* p, const frModelClothOutput& r, const Vec4& c) {
  const Vec4 &o = p[r.o], &b = p[r.b], &q = p[r.c];
  const float d1x = b.x - o.x, d1y = b.y - o.y, d1z = b.z - o.z;
  const float d2x = q.x - o.x, d2y = q.y - o.y, d2z = q.z - o.z;
  const float ex = d1y * d2z - d1z * d2y, ey = d1z * d2x - d1x * d2z, ez = d1x * d2y - d1y * d2x;
  const float nx = c.y * d1x + c.x * ex + c.z * d2x;
  const float ny = c.y * d1y + c.x * ey + c.z * d2y;
  const float nz = c.y * d1z + c.x * ez + c.z * d2z;
  const float len2 = Length2(nx, ny, nz);
  const float scale = HasLength(len2) ? ClothApproxRsqrt(len2) : 0.0f;
  return {nx * scale, ny * scale, nz * scale, 0.0f};
}

inline uint8_t EncodeByte(float v) {
  const float e = Min(v, 1.0f) * 127.0f + 127.0f;
  const long i = std::lrintf(e);
  return uint8_t(i < 0 ? 0 : i > 255 ? 255 : i);
}
inline void EncodeUnit(const Vec4& v, uint8_t* out) {
  out[0] = EncodeByte(v.z), out[1] = EncodeByte(v.y), out[2] = EncodeByte(v.x), out[3] = EncodeByte(v.w);
}

}  // namespace

void ClothSkinParticlesScalar(const frModelClothParticle* records, uint32_t count, const Matrix44* palette,
                              uint32_t boneMask, Vec4* out, Vec4* out2) {
  for (uint32_t i = 0; i < count; ++i) {
    frModelClothParticle r;
    std::memcpy(&r, records + i, sizeof r);
    Vec4 sum{};
    for (int k = 0; k < 4; ++k) {
      const V3 v = Point(palette[r.bones[k] & boneMask], r.position[0], r.position[1], r.position[2]);
      const float w = kClothByteWeights.w[r.weights[k]];
      if (k == 0) {
        sum.x = w * v.x, sum.y = w * v.y, sum.z = w * v.z;
      } else {
        sum.x = sum.x + w * v.x, sum.y = sum.y + w * v.y, sum.z = sum.z + w * v.z;
      }
    }
    sum.w = 0.0f;
    out[i] = sum;
    if (out2) out2[i] = sum;
  }
}

void ClothTransformCollidersScalar(const frModelCapsule* capsules, uint32_t capsuleCount,
                                   const frModelSphere* spheres, uint32_t sphereCount, const Matrix44* palette,
                                   uint32_t boneMask, frClothCapsule* capsulesOut, Vec4* spheresOut) {
  for (uint32_t i = 0; i < capsuleCount; ++i) {
    frModelCapsule c;
    std::memcpy(&c, capsules + i, sizeof c);
    const Matrix44& m = palette[c.bone & boneMask];
    const V3 s = Point(m, c.start[0], c.start[1], c.start[2]);
    const Vec4 a = DirW(m, c.axis[0], c.axis[1], c.axis[2]);
    capsulesOut[i].start = {s.x, s.y, s.z, c.radius};
    capsulesOut[i].axis = {a.x, a.y, a.z, c.length};
  }
  for (uint32_t i = 0; i < sphereCount; ++i) {
    frModelSphere s;
    std::memcpy(&s, spheres + i, sizeof s);
    const V3 c = Point(palette[s.bone & boneMask], s.centre[0], s.centre[1], s.centre[2]);
    spheresOut[i] = {c.x, c.y, c.z, s.radius};
  }
}

void ClothIntegrateScalar(const Vec4* current, Vec4* older, const Vec4* targets, const float* freeWeights,
                          uint32_t count, const frClothIntegrateValues& v) {
  const float d = ClothDamping(v.response, v.damping, v.step);
  const float keep = 1.0f + d;
  const float tk = v.step * v.step * v.response;
  const float gx = tk * v.gravity.x, gy = tk * v.gravity.y, gz = tk * v.gravity.z;
  for (uint32_t i = 0; i < count; ++i) {
    const float f = LoadFloat(freeWeights + i), nf = 1.0f - f;
    const Vec4 &c = current[i], &t = targets[i];
    Vec4& o = older[i];
    o.x = f * (c.x * keep - o.x * d + gx) + nf * t.x;
    o.y = f * (c.y * keep - o.y * d + gy) + nf * t.y;
    o.z = f * (c.z * keep - o.z * d + gz) + nf * t.z;
    o.w = 0.0f;
  }
}

void ClothApplyWindScalar(Vec4* particles, uint32_t first, uint32_t count, const frModelClothOutput* outputs,
                          uint32_t outputCount, Vec4* normals, uint32_t particleCount, const frClothWindValues& v) {
  for (uint32_t i = 0; i < particleCount; ++i) normals[i] = Vec4{};
  for (uint32_t i = 0; i < outputCount; ++i) {
    frModelClothOutput r;
    std::memcpy(&r, outputs + i, sizeof r);
    const Vec4 n = FrameVector(particles, r, DecodeUnit(r.normal));
    Vec4& s = normals[r.particle];
    s.x = s.x + n.x, s.y = s.y + n.y, s.z = s.z + n.z;
  }
  for (uint32_t i = first; i < first + count; ++i) {
    Vec4& p = particles[i];
    const Vec4& n = normals[i];
    const float len2 = Length2(n.x, n.y, n.z);
    const float inv = HasLength(len2) ? ClothApproxRsqrt(len2) : 0.0f;
    float nx = n.x * inv, ny = n.y * inv, nz = n.z * inv;
    const float cx = _mm_cvtss_f32(FastCos4(_mm_set1_ps(p.x * v.pattern.x + v.pattern.z)));
    const float cz = _mm_cvtss_f32(FastCos4(_mm_set1_ps(p.z * v.pattern.y + v.pattern.w)));
    const float g = 0.5f + 0.5f * cx, h = 0.5f + 0.5f * cz;
    const float s = std::sqrt(Max(g * h, 0.0f));
    float d = nx * v.vector.x + ny * v.vector.y + nz * v.vector.z;
    if (d < 0.0f) d = -d, nx = -nx, ny = -ny, nz = -nz;
    const float k = d * v.step * s * v.response;
    p.x = p.x + nx * k, p.y = p.y + ny * k, p.z = p.z + nz * k;
    p.w = 0.0f;
  }
}

void ClothCollideSpheresScalar(Vec4* particles, uint32_t count, const float* weights, const Vec4* spheres,
                               uint32_t sphereCount) {
  for (uint32_t s = 0; s < sphereCount; ++s)
    for (uint32_t i = 0; i < count; ++i) {
      Vec4& p = particles[i];
      const Vec4& c = spheres[s];
      PushOut(p, p.x - c.x, p.y - c.y, p.z - c.z, c.w, LoadFloat(weights + i));
    }
  for (uint32_t i = 0; i < count; ++i) particles[i].w = 0.0f;
}

void ClothCollideCapsulesScalar(Vec4* particles, uint32_t count, const float* weights,
                                const frClothCapsule* capsules, uint32_t capsuleCount) {
  for (uint32_t k = 0; k < capsuleCount; ++k)
    for (uint32_t i = 0; i < count; ++i) {
      Vec4& p = particles[i];
      const Vec4 &s = capsules[k].start, &a = capsules[k].axis;
      const float dx = p.x - s.x, dy = p.y - s.y, dz = p.z - s.z;
      const float u = Min(Max(dx * a.x + dy * a.y + dz * a.z, 0.0f), a.w);
      PushOut(p, dx - u * a.x, dy - u * a.y, dz - u * a.z, s.w, LoadFloat(weights + i));
    }
  for (uint32_t i = 0; i < count; ++i) particles[i].w = 0.0f;
}

void ClothSolveConstraintsScalar(Vec4* particles, const frModelClothConstraint* constraints, uint32_t grouped,
                                 uint32_t total, float stiffness, float lengthScale, bool onlyPull) {
  const float cap = onlyPull ? 0.0f : FLT_MAX;
  const float cs = stiffness * lengthScale;
  struct Correction {
    float ax, ay, az, bx, by, bz;
  };
  uint32_t i = 0;
  for (; i + 8 <= grouped && i + 8 <= total; i += 8) {
    frModelClothConstraint g[8];
    std::memcpy(g, constraints + i, sizeof g);
    Correction c[8];
    for (int k = 0; k < 8; ++k) {
      const Vec4 &a = particles[g[k].a], &b = particles[g[k].b];
      const float gx = b.x - a.x, gy = b.y - a.y, gz = b.z - a.z;
      const float d2 = Length2(gx, gy, gz);
      const float m = HasLength(d2) ? Min(cs * g[k].rest * ClothApproxRsqrt(d2) - stiffness, cap) : 0.0f;
      const float ma = m * g[k].share, mb = m * (1.0f - g[k].share);
      c[k] = {ma * gx, ma * gy, ma * gz, mb * gx, mb * gy, mb * gz};
    }
    for (int k = 0; k < 8; ++k) {
      Vec4& a = particles[g[k].a];
      a = {a.x - c[k].ax, a.y - c[k].ay, a.z - c[k].az, 0.0f};
    }
    for (int k = 0; k < 8; ++k) {
      Vec4& b = particles[g[k].b];
      b = {b.x + c[k].bx, b.y + c[k].by, b.z + c[k].bz, 0.0f};
    }
  }
  for (; i < total; ++i) {
    frModelClothConstraint r;
    std::memcpy(&r, constraints + i, sizeof r);
    const Vec4 a = particles[r.a];
    const float gx = particles[r.b].x - a.x, gy = particles[r.b].y - a.y, gz = particles[r.b].z - a.z;
    const float d2 = Length2(gx, gy, gz);
    if (!HasLength(d2)) continue;
    const float m = Min(cs * r.rest * ClothApproxRsqrt(d2) - stiffness, cap);
    const float ma = m * r.share, mb = m * (1.0f - r.share);
    particles[r.a] = {a.x - ma * gx, a.y - ma * gy, a.z - ma * gz, 0.0f};
    Vec4& b = particles[r.b];
    b = {b.x + mb * gx, b.y + mb * gy, b.z + mb * gz, 0.0f};
  }
}

namespace {

template <class Pair>
void AddTensionScalar(Vec4* p, const Pair* pairs, uint32_t count, float scale) {
  for (uint32_t i = 0; i < count; ++i) {
    Pair r;
    std::memcpy(&r, pairs + i, sizeof r);
    const float d2 = Length2(p[r.b].x - p[r.a].x, p[r.b].y - p[r.a].y, p[r.b].z - p[r.a].z);
    const float e = Max(0.0f, ClothApproxRcp(ClothApproxRsqrt(d2)) - r.rest);
    const float add = HasLength(d2) ? scale * e : 0.0f;
    p[r.a].w += add;
    p[r.b].w += add;
  }
}

}  // namespace

void ClothAccumulateTensionScalar(Vec4* particles, const frModelClothConstraint* constraints,
                                  uint32_t constraintCount, const frModelClothTensionEdge* edges, uint32_t edgeCount,
                                  float scale) {
  AddTensionScalar(particles, constraints, constraintCount, scale);
  AddTensionScalar(particles, edges, edgeCount, scale);
}

void ClothWriteVerticesScalar(const Vec4* particles, const frModelClothOutput* outputs, uint32_t count, uint8_t* out) {
  for (uint32_t i = 0; i < count; ++i, out += kClothVertexSize) {
    frModelClothOutput r;
    std::memcpy(&r, outputs + i, sizeof r);
    std::memcpy(out, &particles[r.particle], 16);
    EncodeUnit(FrameVector(particles, r, DecodeUnit(r.normal)), out + 16);
    const Vec4 tc = DecodeUnit(r.tangent);
    Vec4 t = FrameVector(particles, r, tc);
    t.w = tc.w;
    EncodeUnit(t, out + 20);
  }
}

void ClothBuildPaletteScalar(const Matrix44* inverseBind, const Matrix44* pose, uint32_t count,
                             const Matrix44* world, Matrix44* out) {
  for (uint32_t i = 0; i < count; ++i) {
    const Matrix44& p = pose[i];
    Matrix44 m;
    for (int r = 0; r < 4; ++r) {
      const Vec4& v = inverseBind[i].row[r];
      const Vec4 d = DirW(p, v.x, v.y, v.z);
      m.row[r] = {d.x + v.w * p.row[3].x, d.y + v.w * p.row[3].y, d.z + v.w * p.row[3].z, d.w + v.w * p.row[3].w};
    }
    if (world) {
      for (int r = 0; r < 3; ++r) m.row[r] = DirW(*world, m.row[r].x, m.row[r].y, m.row[r].z);
      m.row[3] = PointW(*world, m.row[3].x, m.row[3].y, m.row[3].z);
    }
    out[i] = m;
  }
}

const frClothOps kClothOpsScalar = {ClothSkinParticlesScalar,  ClothTransformCollidersScalar, ClothIntegrateScalar,
                                    ClothApplyWindScalar,      ClothCollideSpheresScalar,     ClothCollideCapsulesScalar,
                                    ClothSolveConstraintsScalar, ClothAccumulateTensionScalar, ClothWriteVerticesScalar,
                                    ClothBuildPaletteScalar};
