// The compiled row of the deferred shadows' jitter program (see d3d9Jitter.h).
#include "platform/d3d9/d3d9Jitter.h"

#include <emmintrin.h>

#include "platform/d3d9/d3d9Sampler.h"

namespace {

using sh::ShaderQuad;
using sh::ShaderSampleRequest;

constexpr unsigned kRowQuads = sh::ShaderPlan::kRowQuads;

// The program's samplers: depth, shadow atlas, four jitter textures, the
// frustum jitter and the projected texture.
enum : unsigned { kDepth = 0, kShadow = 1, kJitter0 = 2, kFrustum = 6, kProjected = 7 };
// The components a read's result is read through: red, or all four.
enum : unsigned { kRed = 1, kAll = 0xF };

// FNV-1a over the decoded program: its model, declarations and every field of
// every instruction that says what it computes.
struct Signature {
  uint64_t h = 14695981039346656037ull;
  void Add(uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  }
};

uint64_t ProgramSignature(const sh::ShaderProgram& p) {
  Signature s;
  s.Add(p.version);
  s.Add(uint32_t(p.code.size()));
  for (const std::vector<sh::ShaderDecl>* decls : {&p.inputs, &p.outputs, &p.samplers}) {
    s.Add(uint32_t(decls->size()));
    for (const sh::ShaderDecl& d : *decls) {
      s.Add(d.type | d.usage << 8 | d.usageIndex << 16 | uint32_t(d.mask) << 24);
      s.Add(d.index | d.samplerType << 16 | uint32_t(d.centroid) << 24);
    }
  }
  for (const sh::ShaderInstr& in : p.code) {
    s.Add(in.opcode | in.control << 16 | uint32_t(in.srcCount) << 24);
    s.Add(in.hasDst);
    if (in.hasDst) {
      const sh::ShaderDstOp& d = in.dst;
      s.Add(d.type | d.mask << 8 | d.resultMod << 16 | uint32_t(uint8_t(d.shift)) << 24);
      s.Add(d.index | d.relType << 16 | uint32_t(d.relComp) << 24);
    }
    for (unsigned i = 0; i < in.srcCount; ++i) {
      const sh::ShaderSrcOp& o = in.src[i];
      s.Add(o.type | o.swizzle << 8 | o.modifier << 16 | uint32_t(o.relType) << 24);
      s.Add(o.index | uint32_t(o.relComp) << 16);
    }
  }
  return s.h;
}

// The program as fFragmentDeferredShadows.fx's PSJitter16 assembles.
constexpr uint64_t kJitterSignature = 0x33f1bc38b9964d48ull;

inline __m128 Neg(__m128 v) { return _mm_xor_ps(v, _mm_castsi128_ps(_mm_set1_epi32(int32_t(0x80000000u)))); }
inline __m128 Add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
inline __m128 Sub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
inline __m128 Mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
// The interpreter's forms: a product then a sum, never fused.
inline __m128 Mad(__m128 a, __m128 b, __m128 c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
inline __m128 Lrp(__m128 a, __m128 b, __m128 c) { return _mm_add_ps(_mm_mul_ps(a, _mm_sub_ps(b, c)), c); }
inline __m128 Cmp(__m128 a, __m128 b, __m128 c) {
  const __m128 ge = _mm_cmpge_ps(a, _mm_setzero_ps());
  return _mm_or_ps(_mm_and_ps(ge, b), _mm_andnot_ps(ge, c));
}
inline __m128 Saturate(__m128 v) { return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.f)); }

// The same on eight lanes: two quads at once.
#define D3D9_JITTER_WIDE [[gnu::target("avx2"), gnu::always_inline]] inline
D3D9_JITTER_WIDE __m256 Neg(__m256 v) { return _mm256_xor_ps(v, _mm256_set1_ps(-0.f)); }
D3D9_JITTER_WIDE __m256 Add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
D3D9_JITTER_WIDE __m256 Sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
D3D9_JITTER_WIDE __m256 Mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
D3D9_JITTER_WIDE __m256 Mad(__m256 a, __m256 b, __m256 c) { return _mm256_add_ps(_mm256_mul_ps(a, b), c); }
D3D9_JITTER_WIDE __m256 Cmp(__m256 a, __m256 b, __m256 c) {
  return _mm256_blendv_ps(c, b, _mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GE_OQ));
}

// A row's values kept from one read to the next, quad by quad.
struct Scratch {
  ShaderSampleRequest rq[kRowQuads];
  ShaderQuad texel[kRowQuads];
  ShaderQuad jitter[4][kRowQuads];
  __m128 depth[kRowQuads], projected[kRowQuads];  // r0.x, r0.y
  __m128 scale[2][kRowQuads];                     // r1.xy
  __m128 centre[3][kRowQuads];                    // r4.xyz
  __m128 lit[kRowQuads];                          // r9
};

// The quad slopes of u and v as the general rows make them for a plain read:
// each difference taken once for both, the same lanes subtracted.
inline void Slopes(ShaderSampleRequest& r) {
  const __m128 u = r.coord.c[0], v = r.coord.c[1];
  const __m128 across =
      _mm_sub_ps(_mm_shuffle_ps(u, v, _MM_SHUFFLE(3, 1, 3, 1)), _mm_shuffle_ps(u, v, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128 down =
      _mm_sub_ps(_mm_shuffle_ps(u, v, _MM_SHUFFLE(3, 2, 3, 2)), _mm_shuffle_ps(u, v, _MM_SHUFFLE(1, 0, 1, 0)));
  r.ddx.c[0] = _mm_shuffle_ps(across, across, _MM_SHUFFLE(1, 1, 0, 0));
  r.ddx.c[1] = _mm_shuffle_ps(across, across, _MM_SHUFFLE(3, 3, 2, 2));
  r.ddy.c[0] = _mm_shuffle_ps(down, down, _MM_SHUFFLE(1, 0, 1, 0));
  r.ddy.c[1] = _mm_shuffle_ps(down, down, _MM_SHUFFLE(3, 2, 3, 2));
}

// One plain 2D read through `sampler` for each quad, u and v from `uv`; the
// slopes only where the sampler reads them (several levels, or none bound).
// Only the components in `channels` are read after.
template <class Uv>
inline void ReadRow(d3d9Samplers& samplers, Scratch& s, unsigned count, unsigned sampler, unsigned channels,
                    ShaderQuad* out, Uv uv) {
  for (unsigned q = 0; q < count; ++q) {
    s.rq[q].sampler = sampler;
    uv(q, &s.rq[q].coord.c[0], &s.rq[q].coord.c[1]);
  }
  if (!samplers.SlopesUnread(sampler))
    for (unsigned q = 0; q < count; ++q) Slopes(s.rq[q]);
  samplers.SampleRow(s.rq, count, out, channels);
}

// Tap 0-15 of quad q: jitter read tap / 4 gives r3.xy, -r3.xy, r3.zw, -r3.zw.
inline void TapUv(const Scratch& s, unsigned q, unsigned tap, __m128* u, __m128* v) {
  const unsigned pair = (tap & 2), j = tap >> 2;
  __m128 a = s.jitter[j][q].c[pair], b = s.jitter[j][q].c[pair + 1];
  if (tap & 1) {
    a = Neg(a);
    b = Neg(b);
  }
  *u = Mad(a, s.scale[0][q], s.centre[0][q]);
  *v = Mad(b, s.scale[1][q], s.centre[1][q]);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256 Join(__m128 low, __m128 high) {
  return _mm256_set_m128(high, low);
}

// The sixteen taps of quads q and q + 1 on eight lanes, the running sum
// `lit` of each lane (the same float steps lane for lane), each tap read by
// d3d9PointRedPair or, past its reach, by the sampler's row.
[[gnu::target("avx2")]] __m256 TapPair(const d3d9PointLevel& atlas, Scratch& s, unsigned q, d3d9Samplers& samplers,
                                       __m256 lit, __m256 on, __m256 off) {
  const __m256 scaleU = Join(s.scale[0][q], s.scale[0][q + 1]), scaleV = Join(s.scale[1][q], s.scale[1][q + 1]);
  const __m256 centreU = Join(s.centre[0][q], s.centre[0][q + 1]);
  const __m256 centreV = Join(s.centre[1][q], s.centre[1][q + 1]);
  const __m256 centreZ = Join(s.centre[2][q], s.centre[2][q + 1]);
  for (unsigned tap = 0; tap < 16; ++tap) {
    const unsigned pair = (tap & 2), j = tap >> 2;
    __m256 a = Join(s.jitter[j][q].c[pair], s.jitter[j][q + 1].c[pair]);
    __m256 b = Join(s.jitter[j][q].c[pair + 1], s.jitter[j][q + 1].c[pair + 1]);
    if (tap & 1) {
      const __m256 sign = _mm256_set1_ps(-0.f);
      a = _mm256_xor_ps(a, sign);
      b = _mm256_xor_ps(b, sign);
    }
    // mad as a product then a sum, never fused.
    const __m256 u = _mm256_add_ps(_mm256_mul_ps(a, scaleU), centreU);
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(b, scaleV), centreV);
    __m256 texel;
    if (!d3d9PointRedPair(atlas, u, v, texel)) {
      for (unsigned i = 0; i < 2; ++i) {
        s.rq[i].sampler = kShadow;
        s.rq[i].coord.c[0] = i ? _mm256_extractf128_ps(u, 1) : _mm256_castps256_ps128(u);
        s.rq[i].coord.c[1] = i ? _mm256_extractf128_ps(v, 1) : _mm256_castps256_ps128(v);
      }
      samplers.SampleRow(s.rq, 2, s.texel, kRed);
      texel = Join(s.texel[0].c[0], s.texel[1].c[0]);
    }
    const __m256 ge = _mm256_cmp_ps(_mm256_sub_ps(texel, centreZ), _mm256_setzero_ps(), _CMP_GE_OQ);
    lit = _mm256_add_ps(lit, _mm256_blendv_ps(off, on, ge));
  }
  return lit;
}

// The sixteen taps of the row's quads two at a time on eight lanes, the red
// texels read here and each pair's sum kept in a register. Every tap is read
// at once, wherever its coordinates fall (a read past the atlas's reach
// lands inside it); a pair with any such tap is then worked again by
// TapPair. Returns the quads done (all but an odd last one).
template <bool kClamp>
[[gnu::target("avx2")]] unsigned TapPairs(const d3d9PointLevel& atlas, Scratch& s, unsigned count,
                                          d3d9Samplers& samplers, __m128 on4, __m128 off4) {
  const __m256 on = _mm256_set_m128(on4, on4), off = _mm256_set_m128(off4, off4);
  const d3d9PointLanes lanes(atlas);
  unsigned q = 0;
  for (; q + 1 < count; q += 2) {
    const __m256 scaleU = Join(s.scale[0][q], s.scale[0][q + 1]), scaleV = Join(s.scale[1][q], s.scale[1][q + 1]);
    const __m256 centreU = Join(s.centre[0][q], s.centre[0][q + 1]);
    const __m256 centreV = Join(s.centre[1][q], s.centre[1][q + 1]);
    const __m256 centreZ = Join(s.centre[2][q], s.centre[2][q + 1]);
    const __m256 start = Join(s.lit[q], s.lit[q + 1]);
    __m256 lit = start;
    __m256i reach = _mm256_setzero_si256();
#pragma GCC unroll 1
    for (unsigned j = 0; j < 4; ++j) {
#pragma GCC unroll 2
      for (unsigned pair = 0; pair < 4; pair += 2) {
        // mad as a product then a sum, never fused. The negated taps'
        // -a * scale + centre is centre - a * scale: the same bits but for
        // a NaN's sign, and a NaN coordinate is past the reach.
        const __m256 pu = _mm256_mul_ps(Join(s.jitter[j][q].c[pair], s.jitter[j][q + 1].c[pair]), scaleU);
        const __m256 pv = _mm256_mul_ps(Join(s.jitter[j][q].c[pair + 1], s.jitter[j][q + 1].c[pair + 1]), scaleV);
#pragma GCC unroll 2
        for (unsigned negated = 0; negated < 2; ++negated) {
          const __m256 u = negated ? _mm256_sub_ps(centreU, pu) : _mm256_add_ps(pu, centreU);
          const __m256 v = negated ? _mm256_sub_ps(centreV, pv) : _mm256_add_ps(pv, centreV);
          const __m256 su = _mm256_mul_ps(u, lanes.width), sv = _mm256_mul_ps(v, lanes.height);
          reach = d3d9PointReach(reach, su, sv);
          const __m256 texel = d3d9PointRed(lanes.bits, lanes.Offsets<kClamp>(su, sv));
          const __m256 ge = _mm256_cmp_ps(_mm256_sub_ps(texel, centreZ), _mm256_setzero_ps(), _CMP_GE_OQ);
          lit = _mm256_add_ps(lit, _mm256_blendv_ps(off, on, ge));
        }
      }
    }
    if (!d3d9PointInReach(reach)) lit = TapPair(atlas, s, q, samplers, start, on, off);
    s.lit[q] = _mm256_castps256_ps128(lit);
    s.lit[q + 1] = _mm256_extractf128_ps(lit, 1);
  }
  return q;
}

D3D9_JITTER_WIDE __m256 K8(const d3d9JitterProgram& p, unsigned reg, unsigned comp) {
  return _mm256_broadcast_ps(&p.c[reg][comp]);
}
D3D9_JITTER_WIDE __m256 Dot3(const d3d9JitterProgram& p, const __m256 r[3], unsigned reg) {
  return Add(Add(Mul(r[0], K8(p, reg, 0)), Mul(r[1], K8(p, reg, 1))), Mul(r[2], K8(p, reg, 2)));
}
D3D9_JITTER_WIDE __m256 Dot4(const d3d9JitterProgram& p, const __m256 r[4], unsigned reg) {
  return Add(Add(Add(Mul(r[0], K8(p, reg, 0)), Mul(r[1], K8(p, reg, 1))), Mul(r[2], K8(p, reg, 2))),
             Mul(r[3], K8(p, reg, 3)));
}
// Table t of d3d9JitterProgram::cascades looked up by each lane's cascade.
D3D9_JITTER_WIDE __m256 Pick(const d3d9JitterProgram& p, __m256i cascade, unsigned t) {
  return _mm256_permutevar8x32_ps(_mm256_loadu_ps(p.cascades[t]), cascade);
}
// Quads q and q + 1 of an array of quad values, on eight lanes.
D3D9_JITTER_WIDE __m256 Pair(const __m128* v) { return _mm256_loadu_ps(reinterpret_cast<const float*>(v)); }
D3D9_JITTER_WIDE void StorePair(__m128* v, __m256 x) { _mm256_storeu_ps(reinterpret_cast<float*>(v), x); }

// The view position, cascade position, tap scale and projected coordinates
// (d3d9JitterRow's first loop) of quads two at a time on eight lanes, with
// the same float steps lane for lane. Returns the quads done (all but an odd
// last one).
[[gnu::target("avx2")]] unsigned PositionPairs(const d3d9JitterProgram& p, Scratch& s, const ShaderQuad* t0,
                                               unsigned count) {
  const __m256 on = K8(p, 30, 2), half = K8(p, 30, 3);
  unsigned q = 0;
  for (; q + 1 < count; q += 2) {
    const __m256 r0x = Pair(&s.depth[q]);
    const __m256 u = Join(t0[q].c[0], t0[q + 1].c[0]), v = Join(t0[q].c[1], t0[q + 1].c[1]);
    __m256 r1x = Add(Add(u, u), Neg(on));
    __m256 r1y = Add(on, Neg(Add(v, v)));
    r1x = Mul(r1x, r0x);
    r1y = Mul(r1y, r0x);
    const __m256 r2[3] = {Mul(r1x, K8(p, 0, 0)), Mul(r1y, K8(p, 1, 1)), r0x};
    const __m256 r3[4] = {Dot3(p, r2, 4), Dot3(p, r2, 5), Dot3(p, r2, 6), on};
    const __m256 r7x = Add(Join(s.texel[q].c[0], s.texel[q + 1].c[0]), Neg(half));
    __m256 r6[3];
#pragma GCC unroll 3
    for (unsigned i = 0; i < 3; ++i) r6[i] = Sub(Mad(r7x, K8(p, 25, i), r0x), K8(p, 20, i));
    // The cascade the program's three cmps pick (the first test below zero,
    // or NaN, picks its own; none, the last), and its constants picked lane
    // by lane before the products: the same operands, so the same bits as
    // picking the products.
    auto index = [](int i) { return _mm_castsi128_ps(_mm_set1_epi32(i)); };
    const __m256i cascade = _mm256_castps_si256(
        Cmp(r6[0], Cmp(r6[1], Cmp(r6[2], Join(index(3), index(3)), Join(index(2), index(2))), Join(index(1), index(1))),
            _mm256_setzero_ps()));
#pragma GCC unroll 3
    for (unsigned j = 0; j < 3; ++j) {
      const __m256 row[4] = {Pick(p, cascade, 4 * j), Pick(p, cascade, 4 * j + 1), Pick(p, cascade, 4 * j + 2),
                             Pick(p, cascade, 4 * j + 3)};
      StorePair(&s.centre[j][q],
                Add(Add(Add(Mul(r3[0], row[0]), Mul(r3[1], row[1])), Mul(r3[2], row[2])), Mul(r3[3], row[3])));
    }
    // The tap scale of the cascade: r11 from c29 down to c26.
    const __m256 r11[4] = {Pick(p, cascade, 12), Pick(p, cascade, 13), Pick(p, cascade, 14), Pick(p, cascade, 15)};
    StorePair(&s.scale[0][q], Mad(r0x, r11[0], r11[2]));
    StorePair(&s.scale[1][q], Mad(r0x, r11[1], r11[3]));
    const __m256 projectedU = Dot4(p, r3, 21), projectedV = Dot4(p, r3, 23);
    s.rq[q].coord.c[0] = _mm256_castps256_ps128(projectedU);
    s.rq[q + 1].coord.c[0] = _mm256_extractf128_ps(projectedU, 1);
    s.rq[q].coord.c[1] = _mm256_castps256_ps128(projectedV);
    s.rq[q + 1].coord.c[1] = _mm256_extractf128_ps(projectedV, 1);
  }
  return q;
}

#undef D3D9_JITTER_WIDE

}  // namespace

d3d9JitterProgram d3d9MatchJitter(const sh::ShaderProgram& p, const sh::ShaderConstants& k) {
  d3d9JitterProgram j;
  if (!p.IsPixel() || p.code.size() != 148 || ProgramSignature(p) != kJitterSignature) return j;
  // As the plan reads a constant: a def first, then the bound value, else 0.
  for (unsigned i = 0; i < 32; ++i) {
    const float* v = nullptr;
    if (i < p.floatConstCount && p.floatDefSlot[i] >= 0) {
      v = p.floatDefs[size_t(p.floatDefSlot[i])].value;
    } else if (i < k.fCount && i < p.floatConstCount) {
      v = k.f[i];
    }
    for (unsigned comp = 0; comp < 4 && v; ++comp) j.c[i][comp] = _mm_set1_ps(v[comp]);
  }
  for (unsigned t = 0; t < 16; ++t) {
    const unsigned reg = t < 12 ? 8 + 4 * (t / 4) : 26, comp = t % 4;
    for (unsigned lane = 0; lane < 8; ++lane) j.cascades[t][lane] = _mm_cvtss_f32(j.c[reg + lane % 4][comp]);
  }
  j.matched = true;
  return j;
}

void d3d9JitterRow(const d3d9JitterProgram& program, const ShaderQuad* t0, unsigned count, d3d9Samplers& samplers,
                   ShaderQuad* colour) {
  thread_local Scratch scratch;
  Scratch& s = scratch;
  auto k = [&](unsigned reg, unsigned comp) { return program.c[reg][comp]; };
  const __m128 sixteenth = k(30, 0), off = k(30, 1), on = k(30, 2), half = k(30, 3);

  // texld r0, t0, s0
  ReadRow(samplers, s, count, kDepth, kRed, s.texel, [&](unsigned q, __m128* u, __m128* v) {
    *u = t0[q].c[0];
    *v = t0[q].c[1];
  });
  for (unsigned q = 0; q < count; ++q) s.depth[q] = s.texel[q].c[0];
  // mul r7.xy, t0, c24.zw; texld r7, r7, s6 (and r2 later: the same products)
  const __m128 jitterU = k(24, 2), jitterV = k(24, 3);
  auto jitterUv = [&](unsigned q, __m128* u, __m128* v) {
    *u = Mul(t0[q].c[0], jitterU);
    *v = Mul(t0[q].c[1], jitterV);
  };
  ReadRow(samplers, s, count, kFrustum, kRed, s.texel, jitterUv);
  // Four jitter reads at the same coordinates (no read changes another's
  // result, so they come before the projected read), each giving four taps:
  // r3.xy, -r3.xy, r3.zw, -r3.zw.
  const auto same = [](unsigned, __m128*, __m128*) {};
  for (unsigned j = 0; j < 4; ++j) ReadRow(samplers, s, count, kJitter0 + j, kAll, s.jitter[j], same);

  // The view position (r3), the cascade's shadow-map position (r4) and the
  // projected texture's coordinates (r5.xy), the tap scale (r1.xy).
  for (unsigned q = d3d9WideVectorsOn() ? PositionPairs(program, s, t0, count) : 0; q < count; ++q) {
    const __m128 r0x = s.depth[q];
    __m128 r1x = Add(Add(t0[q].c[0], t0[q].c[0]), Neg(on));
    __m128 r1y = Add(on, Neg(Add(t0[q].c[1], t0[q].c[1])));
    r1x = Mul(r1x, r0x);
    r1y = Mul(r1y, r0x);
    const __m128 r2[3] = {Mul(r1x, k(0, 0)), Mul(r1y, k(1, 1)), r0x};
    auto dot3 = [&](unsigned reg) {
      return Add(Add(Mul(r2[0], k(reg, 0)), Mul(r2[1], k(reg, 1))), Mul(r2[2], k(reg, 2)));
    };
    const __m128 r3[4] = {dot3(4), dot3(5), dot3(6), on};
    auto dot4 = [&](unsigned reg) {
      return Add(Add(Add(Mul(r3[0], k(reg, 0)), Mul(r3[1], k(reg, 1))), Mul(r3[2], k(reg, 2))), Mul(r3[3], k(reg, 3)));
    };
    const __m128 r7x = Add(s.texel[q].c[0], Neg(half));
    // mad r6.x, r7.x, c25.i, r0.x; sub r6.x, r6.x, c20.i for the three far cascades.
    __m128 r6[3];
    for (unsigned i = 0; i < 3; ++i) r6[i] = Sub(Mad(r7x, k(25, i), r0x), k(20, i));
    __m128 r4[3] = {dot4(11), dot4(15), dot4(19)};
    for (unsigned i = 3; i-- > 0;) {
      const __m128 r5[3] = {dot4(8 + i), dot4(12 + i), dot4(16 + i)};
      for (unsigned j = 0; j < 3; ++j) r4[j] = Cmp(r6[i], r4[j], r5[j]);
    }
    for (unsigned j = 0; j < 3; ++j) s.centre[j][q] = r4[j];
    // The tap scale of the cascade: r11 from c29 down to c26.
    __m128 r11[4];
    for (unsigned j = 0; j < 4; ++j) r11[j] = k(29, j);
    for (unsigned i = 3; i-- > 0;)
      for (unsigned j = 0; j < 4; ++j) r11[j] = Cmp(r6[i], r11[j], k(26 + i, j));
    s.scale[0][q] = Mad(r0x, r11[0], r11[2]);
    s.scale[1][q] = Mad(r0x, r11[1], r11[3]);
    // dp4 r5.x, r3, c21; dp4 r5.y, r3, c23, kept in the request for s7.
    s.rq[q].coord.c[0] = dot4(21);
    s.rq[q].coord.c[1] = dot4(23);
  }
  ReadRow(samplers, s, count, kProjected, kRed, s.texel, same);
  // lrp r0.y, c31.x, r5.x, c30.z
  const __m128 fade = k(31, 0);
  for (unsigned q = 0; q < count; ++q) {
    s.projected[q] = Lrp(fade, s.texel[q].c[0], on);
    s.lit[q] = off;
  }

  // The sixteen taps, their results summed in the program's order.
  auto sum = [&](__m128 lit, __m128 texel, unsigned q) { return Add(lit, Cmp(Sub(texel, s.centre[2][q]), on, off)); };
  d3d9PointLevel atlas;
  unsigned q = 0;
  if (d3d9WideVectorsOn() && samplers.Pixel(kShadow).PointLevel(&atlas))
    q = (atlas.wrapX == -1 && atlas.wrapY == -1 ? TapPairs<true> : TapPairs<false>)(atlas, s, count, samplers, on, off);
  if (q < count) {
    // One pass over the rest of the row a tap, each tap's result summed as
    // the next tap's coordinates are made.
    for (unsigned tap = 0; tap < 16; ++tap)
      ReadRow(samplers, s, count - q, kShadow, kRed, s.texel, [&](unsigned i, __m128* u, __m128* v) {
        if (tap > 0) s.lit[q + i] = sum(s.lit[q + i], s.texel[i].c[0], q + i);
        TapUv(s, q + i, tap, u, v);
      });
    for (unsigned i = 0; i < count - q; ++i) s.lit[q + i] = sum(s.lit[q + i], s.texel[i].c[0], q + i);
  }

  // The mean of the taps, lit beyond the last cascade, faded with distance.
  const __m128 end = k(20, 3), fadeScale = k(22, 0), noFade = Neg(k(22, 1));
  for (unsigned q = 0; q < count; ++q) {
    const __m128 r0x = s.depth[q];
    __m128 r9 = Mul(s.lit[q], sixteenth);
    r9 = Cmp(Sub(r0x, end), on, r9);
    __m128 r10 = Saturate(Mul(Sub(end, r0x), fadeScale));
    r10 = Cmp(noFade, on, r10);
    const __m128 r8 = Mul(Lrp(r10, r9, on), s.projected[q]);
    for (__m128& out : colour[q].c) out = r8;
  }
}
