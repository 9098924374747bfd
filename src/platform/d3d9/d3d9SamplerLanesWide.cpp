// The lane vectors on eight lanes, two quads a step (where wide vectors are):
// levels picked for a run of quads ahead, then each pair read in one pass of
// both levels where a linear 8-bit read takes one level first (trilinear), or
// level by level otherwise. Each lane takes the four-lane form's float
// operations in the same order (no fused multiply-add), so the bits are the
// same; texels still come one scalar load a lane.

#include "platform/d3d9/d3d9Sampler.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "platform/d3d9/d3d9SamplerVector.h"

using namespace d3d9sampler;

namespace {

struct LaneLevels8 {
  LaneLevels half[2];  // lanes 0-3 and 4-7, for the four-lane texel readers
  __m256i width, height;
};

// LaneTexels on eight lanes: four-byte texels decoded on eight, the others
// read and decoded four at a time.
D3D9_WIDE_LANES void LaneTexels8(const LaneLevels8& L, D3DFORMAT format, __m256i x, __m256i y, __m256 t[4]) {
  const bool words = format != D3DFMT_L8 && format != D3DFMT_R5G6B5 && format != D3DFMT_A32B32G32R32F;
  if (!words) {
    __m128 low[4], high[4];
    LaneTexels(L.half[0], format, _mm256_castsi256_si128(x), _mm256_castsi256_si128(y), low);
    LaneTexels(L.half[1], format, _mm256_extracti128_si256(x, 1), _mm256_extracti128_si256(y, 1), high);
    for (int k = 0; k < 4; ++k) t[k] = Join(low[k], high[k]);
    return;
  }
  alignas(32) int32_t xs[8], ys[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(xs), x);
  _mm256_store_si256(reinterpret_cast<__m256i*>(ys), y);
  auto word = [&](int l) {
    const LaneLevels& h = L.half[l >> 2];
    int32_t v;
    std::memcpy(&v, h.bits[l & 3] + size_t(ys[l]) * size_t(h.pitch[l & 3]) + size_t(xs[l]) * 4, 4);
    return v;
  };
  DecodeWords8(format, _mm256_set_epi32(word(7), word(6), word(5), word(4), word(3), word(2), word(1), word(0)), t);
}

// The same pairs decoded.
template <class At>
D3D9_WIDE_LANES void DecodePairs8(D3DFORMAT format, At at, __m256 left[4], __m256 right[4]) {
  __m256i l, r;
  SplitPairs8(at, l, r);
  DecodeWords8(format, l, left);
  DecodeWords8(format, r, right);
}

// LanePairs on eight lanes.
D3D9_WIDE_LANES void LanePairs8(const LaneLevels8& L, D3DFORMAT format, __m256i x, __m256i y, __m256 left[4],
                                __m256 right[4]) {
  alignas(32) int32_t xs[8], ys[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(xs), x);
  _mm256_store_si256(reinterpret_cast<__m256i*>(ys), y);
  DecodePairs8(
      format,
      [&](int l) {
        const LaneLevels& h = L.half[l >> 2];
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(
            h.bits[l & 3] + size_t(ys[l]) * size_t(h.pitch[l & 3]) + size_t(xs[l]) * 4));
      },
      left, right);
}

D3D9_WIDE_LANES __m256 Bilinear8(__m256 p00, __m256 p01, __m256 p10, __m256 p11, __m256 a, __m256 b) {
  const __m256 top = _mm256_add_ps(p00, _mm256_mul_ps(_mm256_sub_ps(p01, p00), a));
  const __m256 bottom = _mm256_add_ps(p10, _mm256_mul_ps(_mm256_sub_ps(p11, p10), a));
  return _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), b));
}

// What a read of eight lanes needs of its unit.
struct LaneRead8 {
  const d3d9TexLevel* levels;
  bool linear;
  D3DFORMAT format;
  const DWORD* address;
  const float* border;
};

// LanePairs8 where every lane reads one level whose texel offsets fit 31 bits:
// the offsets on eight lanes, then one load a lane from the level's bits.
D3D9_WIDE_LANES void LevelPairs8(const d3d9TexLevel& level, D3DFORMAT format, __m256i x, __m256i y, __m256 left[4],
                                 __m256 right[4]) {
  alignas(32) int32_t offset[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(offset),
                     _mm256_add_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(level.pitch)), _mm256_slli_epi32(x, 2)));
  DecodePairs8(
      format, [&](int l) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(level.bits + offset[l])); }, left,
      right);
}

// The texels of each lane's level at u, v, filtered: the four-lane read's steps.
D3D9_WIDE_LANES void ReadLanes8(const LaneRead8& r, __m256 u, __m256 v, __m256i levels, __m256 t[4]) {
  LaneLevels8 L;
  alignas(32) int32_t index[8], w[8], h[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(index), levels);
  // Neighbouring quads mostly read one level: its sizes for every lane, and
  // the lanes' own tables only where a path below reads them.
  const d3d9TexLevel& first = r.levels[index[0]];
  const bool oneLevel =
      _mm256_movemask_epi8(_mm256_cmpeq_epi32(levels, _mm256_set1_epi32(index[0]))) == -1 &&
      size_t(first.pitch) * size_t(first.height) < (size_t(1) << 31);
  auto tables = [&]() {
    for (int l = 0; l < 8; ++l) {
      const d3d9TexLevel& level = r.levels[index[l]];
      L.half[l >> 2].bits[l & 3] = level.bits;
      L.half[l >> 2].pitch[l & 3] = level.pitch;
      w[l] = level.width;
      h[l] = level.height;
    }
  };
  if (oneLevel) {
    L.width = _mm256_set1_epi32(first.width);
    L.height = _mm256_set1_epi32(first.height);
  } else {
    tables();
    L.width = _mm256_load_si256(reinterpret_cast<const __m256i*>(w));
    L.height = _mm256_load_si256(reinterpret_cast<const __m256i*>(h));
  }
  const __m256 fw = _mm256_cvtepi32_ps(L.width), fh = _mm256_cvtepi32_ps(L.height);
  __m256i border = _mm256_setzero_si256();
  if (!r.linear) {
    const __m256i xs = AddressLanes8(Floor8i(_mm256_mul_ps(u, fw)), L.width, r.address[0], border);
    const __m256i ys = AddressLanes8(Floor8i(_mm256_mul_ps(v, fh)), L.height, r.address[1], border);
    if (oneLevel) tables();
    LaneTexels8(L, r.format, xs, ys, t);
    const __m256 edge = _mm256_castsi256_ps(border);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) t[k] = Select8(edge, _mm256_set1_ps(r.border[k]), t[k]);
    return;
  }
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 fu = _mm256_sub_ps(_mm256_mul_ps(u, fw), half), fv = _mm256_sub_ps(_mm256_mul_ps(v, fh), half);
  const __m256i x0 = Floor8i(fu), y0 = Floor8i(fv), one = _mm256_set1_epi32(1);
  const __m256 a = _mm256_sub_ps(fu, _mm256_cvtepi32_ps(x0)), b = _mm256_sub_ps(fv, _mm256_cvtepi32_ps(y0));
  __m256i bx[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
  __m256i by[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
  const __m256i xs[2] = {AddressLanes8(x0, L.width, r.address[0], bx[0]),
                         AddressLanes8(_mm256_add_epi32(x0, one), L.width, r.address[0], bx[1])};
  const __m256i ys[2] = {AddressLanes8(y0, L.height, r.address[1], by[0]),
                         AddressLanes8(_mm256_add_epi32(y0, one), L.height, r.address[1], by[1])};
  __m256 p[4][4];  // [top left, top right, bottom left, bottom right][channel]
  const bool words = r.format != D3DFMT_L8 && r.format != D3DFMT_R5G6B5 && r.format != D3DFMT_A32B32G32R32F;
  if (words && _mm256_movemask_epi8(_mm256_cmpeq_epi32(xs[1], _mm256_add_epi32(xs[0], one))) == -1 &&
      _mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(bx[0], bx[1]), _mm256_or_si256(by[0], by[1])),
                         _mm256_set1_epi32(-1))) {
    if (oneLevel) {
      LevelPairs8(first, r.format, xs[0], ys[0], p[0], p[1]);
      LevelPairs8(first, r.format, xs[0], ys[1], p[2], p[3]);
    } else {
      LanePairs8(L, r.format, xs[0], ys[0], p[0], p[1]);
      LanePairs8(L, r.format, xs[0], ys[1], p[2], p[3]);
    }
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) t[k] = Bilinear8(p[0][k], p[1][k], p[2][k], p[3][k], a, b);
    return;
  }
  if (oneLevel) tables();
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      __m256* dst = p[j * 2 + i];
      LaneTexels8(L, r.format, xs[i], ys[j], dst);
      const __m256 edge = _mm256_castsi256_ps(_mm256_or_si256(bx[i], by[j]));
      if (_mm256_movemask_ps(edge))
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) dst[k] = Select8(edge, _mm256_set1_ps(r.border[k]), dst[k]);
    }
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) t[k] = Bilinear8(p[0][k], p[1][k], p[2][k], p[3][k], a, b);
}

// Each lane's level pair and weight at level of detail x (bias applied), as
// SampleLane picks them: l1 is read and mixed in by frac where mix.
struct LevelPair8 {
  __m256 minified;  // NaN magnifies
  __m256i l0, l1;
  __m256 frac, mix;
};

D3D9_WIDE_LANES LevelPair8 PickLevels8(__m256 x, DWORD mip, int baseLevel, int levels) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256i base = _mm256_set1_epi32(baseLevel), last = _mm256_set1_epi32(levels - 1);
  LevelPair8 p = {_mm256_cmp_ps(x, zero, _CMP_GT_OQ), base, base, zero, zero};
  if (mip != D3DTEXF_NONE && baseLevel != levels - 1) {
    const __m256 c = _mm256_min_ps(x, _mm256_set1_ps(64.f));
    if (mip == D3DTEXF_POINT) {
      p.l0 = _mm256_min_epi32(_mm256_max_epi32(Floor8i(_mm256_add_ps(c, _mm256_set1_ps(0.5f))), base), last);
    } else {
      const __m256i lower = Floor8i(c);
      p.frac = _mm256_sub_ps(c, _mm256_cvtepi32_ps(lower));
      p.l0 = _mm256_min_epi32(_mm256_max_epi32(lower, base), last);
      p.l1 = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(lower, _mm256_set1_epi32(1)), base), last);
      p.mix = _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(p.l0, p.l1)),
                               _mm256_cmp_ps(p.frac, zero, _CMP_GT_OS));
    }
    p.l0 = Select8(_mm256_castps_si256(p.minified), p.l0, base);
    p.mix = _mm256_and_ps(p.mix, p.minified);
  }
  return p;
}

// One level's bilinear footprint for TrilinearPairs8: the four texels of
// each lane as words (top left, top right, bottom left, bottom right) and the
// weights, as ReadLanes8 works them out. False, with nothing loaded, where a
// lane's two texels of a row are not side by side.
struct Footprint8 {
  __m256i t[4];
  __m256 a, b;
};

D3D9_WIDE_LANES bool LoadFootprint8(const d3d9TexLevel& L, const __m256i mask[2], __m256 u, __m256 v, Footprint8& f) {
  const __m256i width = _mm256_set1_epi32(L.width), height = _mm256_set1_epi32(L.height);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 fu = _mm256_sub_ps(_mm256_mul_ps(u, _mm256_cvtepi32_ps(width)), half);
  const __m256 fv = _mm256_sub_ps(_mm256_mul_ps(v, _mm256_cvtepi32_ps(height)), half);
  const __m256i x0 = Floor8i(fu), y0 = Floor8i(fv), one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256();
  f.a = _mm256_sub_ps(fu, _mm256_cvtepi32_ps(x0));
  f.b = _mm256_sub_ps(fv, _mm256_cvtepi32_ps(y0));
  // A power-of-two wrap (mask 0: the bits of size - 1) or clamping (mask: every bit) in one form.
  auto address = [&](__m256i x, __m256i m, __m256i size) __attribute__((target("avx2"), always_inline)) {
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_and_si256(x, m), zero), _mm256_sub_epi32(size, one));
  };
  const __m256i mx = _mm256_or_si256(mask[0], _mm256_sub_epi32(width, one));
  const __m256i my = _mm256_or_si256(mask[1], _mm256_sub_epi32(height, one));
  const __m256i xa = address(x0, mx, width), xb = address(_mm256_add_epi32(x0, one), mx, width);
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(xb, _mm256_add_epi32(xa, one))) != -1) return false;
  const __m256i ya = address(y0, my, height), yb = address(_mm256_add_epi32(y0, one), my, height);
  const __m256i pitch = _mm256_set1_epi32(L.pitch), xs = _mm256_slli_epi32(xa, 2);
  alignas(32) int32_t offset[2][8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(offset[0]), _mm256_add_epi32(_mm256_mullo_epi32(ya, pitch), xs));
  _mm256_store_si256(reinterpret_cast<__m256i*>(offset[1]), _mm256_add_epi32(_mm256_mullo_epi32(yb, pitch), xs));
  asm("" : "+m"(offset));  // the offsets read back from memory: a load each, not an extraction
#pragma GCC unroll 2
  for (int j = 0; j < 2; ++j) {
    auto at = [&](int l) __attribute__((always_inline)) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(L.bits + offset[j][l]));
    };
    SplitPairs8(at, f.t[2 * j], f.t[2 * j + 1]);
  }
  return true;
}

// One channel of a footprint decoded as DecodeWords8 decodes it, then
// filtered as Bilinear8 filters it.
template <int kShift>
D3D9_WIDE_LANES __m256 FootprintChannel8(const Footprint8& f) {
  __m256 p[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    __m256i c = kShift ? _mm256_srli_epi32(f.t[i], kShift) : f.t[i];
    if (kShift != 24) c = _mm256_and_si256(c, _mm256_set1_epi32(255));  // (the top byte needs no mask)
    p[i] = _mm256_mul_ps(_mm256_cvtepi32_ps(c), _mm256_set1_ps(1.f / 255.f));
  }
  return Bilinear8(p[0], p[1], p[2], p[3], f.a, f.b);
}

template <bool kAlpha>
D3D9_WIDE_LANES void FilterFootprint8(const Footprint8& f, __m256 t[4]) {
  t[0] = FootprintChannel8<16>(f);
  t[1] = FootprintChannel8<8>(f);
  t[2] = FootprintChannel8<0>(f);
  t[3] = kAlpha ? FootprintChannel8<24>(f) : _mm256_set1_ps(1.f);
}

// ReadLanes8 for both levels of a linear 8-bit RGBA read, and their mix, in
// one pass where every lane reads one level first (the lanes that mix then
// read one level second), whose offsets fit 31 bits, under a power-of-two
// wrap or clamping: the loads of both levels issue before any decoding, and
// lanes that do not mix read the second level too, their result left out.
// The same float steps. False, with nothing read, for pairs it does not take.
template <bool kAlpha>
D3D9_WIDE_LANES bool TrilinearPairs8(const d3d9TexLevel* levels, const DWORD address[2], __m256 u, __m256 v,
                                     const LevelPair8& p, __m256 c[4]) {
  const int first = _mm256_extract_epi32(p.l0, 0);
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(p.l0, _mm256_set1_epi32(first))) != -1) return false;
  // A lane mixes only where its lower level is at or above the base and
  // below the last: its second level is the one after its first.
  const bool mixing = _mm256_movemask_ps(p.mix);
  const d3d9TexLevel &L0 = levels[first], &L1 = levels[mixing ? first + 1 : first];
  auto fits = [](const d3d9TexLevel& L) { return size_t(L.pitch) * size_t(L.height) < (size_t(1) << 31); };
  if (!fits(L0) || !fits(L1)) return false;
  const __m256i mask[2] = {_mm256_set1_epi32(address[0] == D3DTADDRESS_WRAP ? 0 : -1),
                           _mm256_set1_epi32(address[1] == D3DTADDRESS_WRAP ? 0 : -1)};
  Footprint8 f0, f1 = {};
  if (!LoadFootprint8(L0, mask, u, v, f0) || (mixing && !LoadFootprint8(L1, mask, u, v, f1))) return false;
  FilterFootprint8<kAlpha>(f0, c);
  if (mixing) {
    __m256 t[4];
    FilterFootprint8<kAlpha>(f1, t);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
      c[k] = Select8(p.mix, _mm256_add_ps(c[k], _mm256_mul_ps(_mm256_sub_ps(t[k], c[k]), p.frac)), c[k]);
  }
  return true;
}

}  // namespace

[[gnu::target("avx2")]] bool d3d9TextureUnit::SampleLaneVectorsWide(const sh::ShaderSampleRequest rq[2],
                                                                    const float lod[8], sh::ShaderQuad out[2],
                                                                    const LanePicks* picks) const {
  const __m256 zero = _mm256_setzero_ps();
  __m256 u = Join(rq[0].coord.c[0], rq[1].coord.c[0]), v = Join(rq[0].coord.c[1], rq[1].coord.c[1]);
  u = _mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(u, u), zero, _CMP_EQ_OQ), u);
  v = _mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(v, v), zero, _CMP_EQ_OQ), v);
  const __m256 limit = _mm256_set1_ps(1.0e6f), sign = _mm256_set1_ps(-0.f);
  if (_mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(_mm256_andnot_ps(sign, u), limit, _CMP_LT_OS),
                                       _mm256_cmp_ps(_mm256_andnot_ps(sign, v), limit, _CMP_LT_OS))) != 0xFF)
    return false;
  const LaneRead8 r = {m_level[0], Linear(m_min), m_info->format, m_address, m_border};
  __m256 c[4];
  auto plain = [](DWORD mode) { return mode == D3DTADDRESS_WRAP || mode == D3DTADDRESS_CLAMP; };
  const bool oneForm = m_fast8 && r.linear && plain(m_address[0]) && plain(m_address[1]);
  LevelPair8 p = {};
  if (picks) {
    // The picks made ahead (what TrilinearPairs8 reads of them), not worked out again.
    p.l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(picks->first));
    p.frac = _mm256_loadu_ps(picks->frac);
    p.mix = _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(picks->level)),
                                                   _mm256_set1_epi32(-1)));
  }
  auto pick = [&]() __attribute__((target("avx2"), always_inline)) {
    p = PickLevels8(_mm256_add_ps(_mm256_loadu_ps(lod), _mm256_set1_ps(m_bias)), m_mip, m_baseLevel, m_levels);
  };
  if (!picks) pick();
  const bool oneRead =
      oneForm && (r.format == D3DFMT_A8R8G8B8 ? TrilinearPairs8<true>(m_level[0], m_address, u, v, p, c)
                                              : TrilinearPairs8<false>(m_level[0], m_address, u, v, p, c));
  if (!oneRead) {
    if (picks) pick();
    ReadLanes8(r, u, v, p.l0, c);
    if (_mm256_movemask_ps(p.mix)) {
      __m256 second[4];
      ReadLanes8(r, u, v, Select8(_mm256_castps_si256(p.mix), p.l1, p.l0), second);
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k)
        c[k] = Select8(p.mix, _mm256_add_ps(c[k], _mm256_mul_ps(_mm256_sub_ps(second[k], c[k]), p.frac)), c[k]);
    }
  }
  // Lanes left out read nothing: zero, as SampleLanes leaves them.
  const __m256i bits = _mm256_set_epi32(8, 4, 2, 1, 8, 4, 2, 1);
  const __m256i masks = _mm256_set_m128i(_mm_set1_epi32(int(rq[1].laneMask)), _mm_set1_epi32(int(rq[0].laneMask)));
  const __m256 lanes =
      _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_and_si256(masks, bits), _mm256_setzero_si256()));
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const __m256 kept = _mm256_and_ps(lanes, c[k]);
    out[0].c[k] = _mm256_castps256_ps128(kept);
    out[1].c[k] = _mm256_extractf128_ps(kept, 1);
  }
  return true;
}

// Log2 on eight lanes.
D3D9_WIDE_LANES __m256 Log2Wide(__m256 x) {
  const __m256i bits = _mm256_castps_si256(_mm256_max_ps(x, _mm256_set1_ps(1e-30f)));
  const __m256 e = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127)));
  const __m256 m = _mm256_castsi256_ps(
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007FFFFF)), _mm256_set1_epi32(0x3F800000)));
  const __m256 t = _mm256_sub_ps(m, _mm256_set1_ps(1.f));
  __m256 p = _mm256_set1_ps(0.15824871f);
  p = _mm256_add_ps(_mm256_mul_ps(p, t), _mm256_set1_ps(-0.57312365f));
  p = _mm256_add_ps(_mm256_mul_ps(p, t), _mm256_set1_ps(1.41487494f));
  return _mm256_add_ps(e, _mm256_mul_ps(p, t));
}

[[gnu::target("avx2")]] void d3d9TextureUnit::PickLevelsPair(const sh::ShaderSampleRequest rq[2], float lod[8],
                                                             int32_t level[8], int32_t filter[8], int32_t first[8],
                                                             float frac[8]) const {
  if (m_cube || rq[0].lodMode == sh::SHADER_LOD_EXPLICIT || rq[1].lodMode == sh::SHADER_LOD_EXPLICIT) {
    Levels(rq[0], lod);
    Levels(rq[1], lod + 4);
  } else {
    const d3d9TexLevel& top = m_level[0][0];
    const __m256 w = _mm256_set1_ps(float(top.width)), h = _mm256_set1_ps(float(top.height));
    const __m256 ux = _mm256_mul_ps(Join(rq[0].ddx.c[0], rq[1].ddx.c[0]), w);
    const __m256 vx = _mm256_mul_ps(Join(rq[0].ddx.c[1], rq[1].ddx.c[1]), h);
    const __m256 uy = _mm256_mul_ps(Join(rq[0].ddy.c[0], rq[1].ddy.c[0]), w);
    const __m256 vy = _mm256_mul_ps(Join(rq[0].ddy.c[1], rq[1].ddy.c[1]), h);
    const __m256 m = _mm256_max_ps(_mm256_add_ps(_mm256_mul_ps(ux, ux), _mm256_mul_ps(vx, vx)),
                                   _mm256_add_ps(_mm256_mul_ps(uy, uy), _mm256_mul_ps(vy, vy)));
    __m256 x = _mm256_mul_ps(_mm256_set1_ps(0.5f), Log2Wide(m));
    // Only a quad that asks for a bias adds one (adding zero could change a -0).
    const __m256 biased = Join(_mm_castsi128_ps(_mm_set1_epi32(rq[0].lodMode == sh::SHADER_LOD_BIAS ? -1 : 0)),
                               _mm_castsi128_ps(_mm_set1_epi32(rq[1].lodMode == sh::SHADER_LOD_BIAS ? -1 : 0)));
    x = Select8(biased, _mm256_add_ps(x, Join(rq[0].lod, rq[1].lod)), x);
    _mm256_store_ps(lod, x);
  }
  // PickLevel lane for lane, with no tolerance for a second level's weight.
  const __m256 x = _mm256_add_ps(_mm256_load_ps(lod), _mm256_set1_ps(m_bias));
  const LevelPair8 p = PickLevels8(x, m_mip, m_baseLevel, m_levels);
  const __m256i minified = _mm256_castps_si256(p.minified);
  const __m256i l = Select8(_mm256_castps_si256(p.mix), _mm256_set1_epi32(-1), p.l0);
  const __m256i fmin = _mm256_set1_epi32(m_min <= D3DTEXF_POINT ? D3DTEXF_POINT : D3DTEXF_LINEAR);
  const __m256i fmag = _mm256_set1_epi32(m_mag <= D3DTEXF_POINT ? D3DTEXF_POINT : D3DTEXF_LINEAR);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(level), l);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(filter), Select8(minified, fmin, fmag));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(first), p.l0);
  _mm256_storeu_ps(frac, p.frac);
}
