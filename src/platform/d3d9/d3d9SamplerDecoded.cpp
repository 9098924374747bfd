// Linear reads of R5G6B5 textures from rows decoded once (the glare
// buffers' blur and blend passes): each row decoded to float planes when a
// read first needs it, quads filtered from them in the general path's order,
// two quads a step where wide vectors are. SampleRow hands a unit with
// decoded rows (Bind gives them to level-free linear R5G6B5 reads) here whole.

#include "platform/d3d9/d3d9Sampler.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "platform/d3d9/d3d9SamplerVector.h"

using namespace d3d9sampler;

void d3d9TextureUnit::DecodeRow(int y, float* row) {
  const d3d9TexLevel& L = m_level[0][m_baseLevel];
  const uint8_t* src = L.bits + size_t(y) * L.pitch;
  for (int x = 0; x < L.width; x += 4) {
    uint16_t t[4] = {};
    std::memcpy(t, src + size_t(x) * 2, size_t(std::min(4, L.width - x)) * 2);
    __m128 c[3];
    Decode565(_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t)), _mm_setzero_si128()), c);
    for (int k = 0; k < 3; ++k) _mm_storeu_ps(row + size_t(k) * size_t(m_decodedStride) + size_t(x), c[k]);
  }
  m_decoded->ready[size_t(y)] = 1;
}

// A quad the decoded rows' readers leave out (a lane's pair past an edge, or
// lanes left out) read from the decoded rows all the same: the texel
// addresses SampleQuad takes under clamping or a power-of-two wrap, its
// filter in its order, on texels already decoded instead of each decoded
// again. False, with nothing read, where SampleQuad would not take the quad
// as a linear read of that kind.
bool d3d9TextureUnit::SampleDecodedEdge(const sh::ShaderSampleRequest& rq, sh::ShaderQuad& out) {
  if (!(rq.laneMask & 0xF)) return false;
  const d3d9TexLevel& L = m_level[0][m_baseLevel];
  const __m128 u = rq.coord.c[0], v = rq.coord.c[1];
  const __m128 limit = _mm_set1_ps(1.0e6f), sign = _mm_set1_ps(-0.f);
  const __m128 inRange =
      _mm_and_ps(_mm_cmplt_ps(_mm_andnot_ps(sign, u), limit), _mm_cmplt_ps(_mm_andnot_ps(sign, v), limit));
  if (_mm_movemask_ps(inRange) != 0xF) return false;
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 fu = _mm_sub_ps(_mm_mul_ps(u, _mm_set1_ps(float(L.width))), half);
  const __m128 fv = _mm_sub_ps(_mm_mul_ps(v, _mm_set1_ps(float(L.height))), half);
  const __m128i x0 = Floor4i(fu), y0 = Floor4i(fv), one = _mm_set1_epi32(1);
  const __m128 a = _mm_sub_ps(fu, _mm_cvtepi32_ps(x0)), b = _mm_sub_ps(fv, _mm_cvtepi32_ps(y0));
  __m128i xa, xb, ya, yb;
  if (!Address4(x0, L.width, m_address[0], xa) || !Address4(_mm_add_epi32(x0, one), L.width, m_address[0], xb) ||
      !Address4(y0, L.height, m_address[1], ya) || !Address4(_mm_add_epi32(y0, one), L.height, m_address[1], yb))
    return false;
  float* const planes = m_decoded->texels.data();
  const size_t stride = size_t(m_decodedStride), rowSize = 3 * stride;
  const bool wide = d3d9WideVectorsOn();
  auto row = [&](int y) {
    float* r = planes + size_t(y) * rowSize;
    if (!m_decoded->ready[size_t(y)]) wide ? DecodeRowWide(y, r) : DecodeRow(y, r);
    return r;
  };
  const LaneOffsets top(xa, ya), bottom(xb, yb);
  const float* upper[4];
  const float* lower[4];
  for (int l = 0; l < 4; ++l) {
    upper[l] = row(top.y[l]);
    lower[l] = row(bottom.y[l]);
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(xb, _mm_add_epi32(xa, one))) == 0xFFFF) {
    // Neighbours in x side by side: each lane's two pairs.
    const float* t[4];
    const float* d[4];
    for (int l = 0; l < 4; ++l) {
      t[l] = upper[l] + top.x[l];
      d[l] = lower[l] + top.x[l];
    }
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      __m128 p00, p01, p10, p11;
      DecodedPairs(t, size_t(k) * stride, p00, p01);
      DecodedPairs(d, size_t(k) * stride, p10, p11);
      out.c[k] = Bilinear(p00, p01, p10, p11, a, b);
    }
  } else {
    for (int k = 0; k < 3; ++k) {
      const size_t at = size_t(k) * stride;
      auto lanes = [&](const float* const r[4], const int32_t x[4]) {
        return _mm_set_ps(r[3][at + size_t(x[3])], r[2][at + size_t(x[2])], r[1][at + size_t(x[1])],
                          r[0][at + size_t(x[0])]);
      };
      out.c[k] = Bilinear(lanes(upper, top.x), lanes(upper, bottom.x), lanes(lower, top.x), lanes(lower, bottom.x), a,
                          b);
    }
  }
  out.c[3] = _mm_set1_ps(1.f);
  return true;
}

namespace {

// Lanes whose texel pairs all lie inside the level, filtered from decoded
// rows in the general path's order: a 3 x 3 block, two row pairs, or each
// lane's pairs. rows(y, n) is decoded row y of n ready ones (red, then green
// `stride` floats on, blue after; the next row `rowSize` floats on).
template <class Rows>
[[gnu::always_inline]] inline void FilterDecoded(const __m128i& x0, const __m128i& y0, const __m128& a, const __m128& b,
                                                 size_t stride, size_t rowSize, Rows& rows, __m128 c[4]) {
  const __m128i dx = _mm_set_epi32(1, 0, 1, 0), dy = _mm_set_epi32(1, 1, 0, 0);
  const __m128i block = _mm_and_si128(_mm_cmpeq_epi32(x0, _mm_add_epi32(_mm_shuffle_epi32(x0, 0), dx)),
                                      _mm_cmpeq_epi32(y0, _mm_add_epi32(_mm_shuffle_epi32(y0, 0), dy)));
  if (_mm_movemask_epi8(block) == 0xFFFF) {
    // A 3 x 3 block: three rows.
    const float* const p = rows(_mm_cvtsi128_si32(y0), 3) + _mm_cvtsi128_si32(x0);
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      const size_t at = size_t(k) * stride;
      const __m128 r0 = _mm_loadu_ps(p + at), r1 = _mm_loadu_ps(p + rowSize + at);
      const __m128 r2 = _mm_loadu_ps(p + 2 * rowSize + at);
      c[k] = Bilinear(_mm_shuffle_ps(r0, r1, _MM_SHUFFLE(1, 0, 1, 0)), _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 1, 2, 1)),
                      _mm_shuffle_ps(r1, r2, _MM_SHUFFLE(1, 0, 1, 0)), _mm_shuffle_ps(r1, r2, _MM_SHUFFLE(2, 1, 2, 1)),
                      a, b);
    }
  } else if (_mm_movemask_epi8(_mm_and_si128(
                 _mm_cmpeq_epi32(x0, _mm_add_epi32(_mm_shuffle_epi32(x0, _MM_SHUFFLE(2, 2, 0, 0)), dx)),
                 _mm_cmpeq_epi32(y0, _mm_shuffle_epi32(y0, _MM_SHUFFLE(2, 2, 0, 0))))) == 0xFFFF) {
    // The top lanes side by side on one row pair, the bottom ones on
    // another (texel edges where interpolation noise floors the two pixel
    // rows to texel rows 0 or 2 apart): four rows.
    const __m128i xb = _mm_srli_si128(x0, 8), yb = _mm_srli_si128(y0, 8);
    const float* const t = rows(_mm_cvtsi128_si32(y0), 2) + _mm_cvtsi128_si32(x0);
    const float* const u = rows(_mm_cvtsi128_si32(yb), 2) + _mm_cvtsi128_si32(xb);
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      const size_t at = size_t(k) * stride;
      const __m128 t0 = _mm_loadu_ps(t + at), t1 = _mm_loadu_ps(t + rowSize + at);
      const __m128 b0 = _mm_loadu_ps(u + at), b1 = _mm_loadu_ps(u + rowSize + at);
      c[k] = Bilinear(_mm_shuffle_ps(t0, b0, _MM_SHUFFLE(1, 0, 1, 0)), _mm_shuffle_ps(t0, b0, _MM_SHUFFLE(2, 1, 2, 1)),
                      _mm_shuffle_ps(t1, b1, _MM_SHUFFLE(1, 0, 1, 0)), _mm_shuffle_ps(t1, b1, _MM_SHUFFLE(2, 1, 2, 1)),
                      a, b);
    }
  } else {
    // Each lane's two texel pairs.
    const LaneOffsets o(x0, y0);
    const float* top[4];
    const float* bottom[4];
    for (int l = 0; l < 4; ++l) {
      top[l] = rows(o.y[l], 2) + o.x[l];
      bottom[l] = top[l] + rowSize;
    }
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      const size_t at = size_t(k) * stride;
      __m128 p00, p01, p10, p11;
      DecodedPairs(top, at, p00, p01);
      DecodedPairs(bottom, at, p10, p11);
      c[k] = Bilinear(p00, p01, p10, p11, a, b);
    }
  }
  c[3] = _mm_set1_ps(1.f);
}

// DecodedPairs on eight lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline void DecodedPairs8(const float* const r[8], size_t at, __m256& left,
                                                                      __m256& right) {
  auto two = [&](int l0, int l1) {
    return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(r[l0] + at)),
                        reinterpret_cast<const __m64*>(r[l1] + at));
  };
  const __m256 lo = _mm256_insertf128_ps(_mm256_castps128_ps256(two(0, 1)), two(4, 5), 1);
  const __m256 hi = _mm256_insertf128_ps(_mm256_castps128_ps256(two(2, 3)), two(6, 7), 1);
  left = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
  right = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}

}  // namespace

// The blur and blend reads of the glare buffers. Every quad takes the steps
// SampleQuad takes for it, with the level, its size and the decoded rows'
// place fetched once; quads past the level's edges or far outside the
// texture go the general way.
void d3d9TextureUnit::SampleRowDecoded(const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[]) {
  if (d3d9WideVectorsOn()) return SampleRowDecodedWide(rq, count, out);
  SampleDecodedQuads(rq, count, out);
}

void d3d9TextureUnit::SampleDecodedQuads(const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[]) {
  const d3d9TexLevel& L = m_level[0][m_baseLevel];
  const __m128 w = _mm_set1_ps(float(L.width)), h = _mm_set1_ps(float(L.height));
  const __m128 limit = _mm_set1_ps(1.0e6f), sign = _mm_set1_ps(-0.f), half = _mm_set1_ps(0.5f);
  const __m128i none = _mm_set1_epi32(-1), lastX = _mm_set1_epi32(L.width - 1), lastY = _mm_set1_epi32(L.height - 1);
  float* const planes = m_decoded->texels.data();
  const uint8_t* const ready = m_decoded->ready.data();
  const size_t stride = size_t(m_decodedStride), rowSize = 3 * stride;
  auto rows = [&](int y, int n) {
    bool all = true;
    for (int j = 0; j < n; ++j) all &= ready[y + j] != 0;
    if (!all) DecodeRows(y, n);
    return planes + size_t(y) * rowSize;
  };
  for (unsigned q = 0; q < count; ++q) {
    const sh::ShaderSampleRequest& r = rq[q];
    const __m128 u = r.coord.c[0], v = r.coord.c[1];
    const __m128 inRange =
        _mm_and_ps(_mm_cmplt_ps(_mm_andnot_ps(sign, u), limit), _mm_cmplt_ps(_mm_andnot_ps(sign, v), limit));
    if ((r.laneMask & 0xF) != 0xF || _mm_movemask_ps(inRange) != 0xF) {
      SampleOne(r, out[q]);
      continue;
    }
    const __m128 fu = _mm_sub_ps(_mm_mul_ps(u, w), half), fv = _mm_sub_ps(_mm_mul_ps(v, h), half);
    const __m128i x0 = Floor4i(fu), y0 = Floor4i(fv);
    const __m128i inside =
        _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(x0, none), _mm_cmplt_epi32(x0, lastX)),
                      _mm_and_si128(_mm_cmpgt_epi32(y0, none), _mm_cmplt_epi32(y0, lastY)));
    if (_mm_movemask_epi8(inside) != 0xFFFF) {
      SampleOne(r, out[q]);
      continue;
    }
    const __m128 a = _mm_sub_ps(fu, _mm_cvtepi32_ps(x0)), b = _mm_sub_ps(fv, _mm_cvtepi32_ps(y0));
    FilterDecoded(x0, y0, a, b, stride, rowSize, rows, out[q].c);
  }
}

// The same reads two quads a step, eight lanes to a 256-bit vector, each lane
// taking the SSE2 form's float operations in the same order (no fused
// multiply-add): two 3 x 3 blocks from their rows side by side, other pairs
// inside the level from each lane's texel pairs; a quad past the edges or far
// outside the texture goes the SSE2 way, as does an odd last quad.
[[gnu::target("avx2")]] void d3d9TextureUnit::SampleRowDecodedWide(const sh::ShaderSampleRequest rq[], unsigned count,
                                                                   sh::ShaderQuad out[]) {
  const d3d9TexLevel& L = m_level[0][m_baseLevel];
  // One texel row has no pair of rows inside the level (and no unsigned bound below).
  if (L.height < 2) return SampleDecodedQuads(rq, count, out);
  const __m256 w = _mm256_set1_ps(float(L.width)), h = _mm256_set1_ps(float(L.height)), half = _mm256_set1_ps(0.5f);
  // The last texel a linear pair can start at inside the level, across and down.
  const __m256i lastX = _mm256_set1_epi32(L.width - 2), lastY = _mm256_set1_epi32(L.height - 2);
  const __m256i dx = _mm256_set_epi32(1, 0, 1, 0, 1, 0, 1, 0), dy = _mm256_set_epi32(1, 1, 0, 0, 1, 1, 0, 0);
  float* const planes = m_decoded->texels.data();
  const uint8_t* const ready = m_decoded->ready.data();
  const size_t stride = size_t(m_decodedStride), rowSize = 3 * stride;
  auto rows = [&](int y, int n) {
    bool all = true;
    for (int j = 0; j < n; ++j) all &= ready[y + j] != 0;
    if (!all) DecodeRows(y, n);
    return planes + size_t(y) * rowSize;
  };
  // Both quads' three rows made ready, their six flags checked at once
  // without a loop (a ready row's flag is 1).
  auto blockRows = [&](int ya, int yb) {
    const uint8_t* const fa = ready + ya;
    const uint8_t* const fb = ready + yb;
    if (!(fa[0] & fa[1] & fa[2] & fb[0] & fb[1] & fb[2])) {
      rows(ya, 3);
      rows(yb, 3);
    }
  };
  unsigned q = 0;
  for (; q + 1 < count; q += 2) {
    const sh::ShaderSampleRequest& r0 = rq[q];
    const sh::ShaderSampleRequest& r1 = rq[q + 1];
    const __m256 u = _mm256_set_m128(r1.coord.c[0], r0.coord.c[0]), v = _mm256_set_m128(r1.coord.c[1], r0.coord.c[1]);
    const __m256 fu = _mm256_sub_ps(_mm256_mul_ps(u, w), half), fv = _mm256_sub_ps(_mm256_mul_ps(v, h), half);
    // Floors as floats, then as integers: NaN and values past the integers'
    // range give the most negative integer, outside the level. A lane whose
    // pair lies inside the level also lies within the SSE2 form's range check.
    const __m256 fx = _mm256_floor_ps(fu), fy = _mm256_floor_ps(fv);
    const __m256i x0 = _mm256_cvttps_epi32(fx), y0 = _mm256_cvttps_epi32(fy);
    // 0 <= x0 <= width - 2 as one unsigned comparison, y0 the same.
    const __m256i inside = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(x0, lastX), x0),
                                            _mm256_cmpeq_epi32(_mm256_min_epu32(y0, lastY), y0));
    const unsigned ranged = (r0.laneMask & 0xF) | (r1.laneMask & 0xF) << 4;
    const unsigned within = unsigned(_mm256_movemask_epi8(inside));
    const __m256 a = _mm256_sub_ps(fu, fx), b = _mm256_sub_ps(fv, fy);
    const __m256i rowed = _mm256_cmpeq_epi32(y0, _mm256_add_epi32(_mm256_shuffle_epi32(y0, 0), dy));
    const __m256i block = _mm256_and_si256(_mm256_cmpeq_epi32(x0, _mm256_add_epi32(_mm256_shuffle_epi32(x0, 0), dx)), rowed);
    if (ranged == 0xFF && (within & unsigned(_mm256_movemask_epi8(block))) == 0xFFFFFFFFu) {
      // Both quads 3 x 3 blocks: their three rows side by side.
      const int ya = _mm_cvtsi128_si32(_mm256_castsi256_si128(y0));
      const int yb = _mm_cvtsi128_si32(_mm256_extracti128_si256(y0, 1));
      blockRows(ya, yb);
      const float* const p0 = planes + size_t(ya) * rowSize + _mm_cvtsi128_si32(_mm256_castsi256_si128(x0));
      const float* const p1 = planes + size_t(yb) * rowSize + _mm_cvtsi128_si32(_mm256_extracti128_si256(x0, 1));
      __m128* const c0 = out[q].c;
      __m128* const c1 = out[q + 1].c;
#pragma GCC unroll 3
      for (int k = 0; k < 3; ++k) {
        const size_t at = size_t(k) * stride;
        const __m256 t0 = _mm256_loadu2_m128(p1 + at, p0 + at);
        const __m256 t1 = _mm256_loadu2_m128(p1 + rowSize + at, p0 + rowSize + at);
        const __m256 t2 = _mm256_loadu2_m128(p1 + 2 * rowSize + at, p0 + 2 * rowSize + at);
        const __m256 p00 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 p01 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 1, 2, 1));
        const __m256 p10 = _mm256_shuffle_ps(t1, t2, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 p11 = _mm256_shuffle_ps(t1, t2, _MM_SHUFFLE(2, 1, 2, 1));
        const __m256 top = _mm256_add_ps(p00, _mm256_mul_ps(_mm256_sub_ps(p01, p00), a));
        const __m256 bottom = _mm256_add_ps(p10, _mm256_mul_ps(_mm256_sub_ps(p11, p10), a));
        const __m256 f = _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), b));
        c1[k] = _mm256_extractf128_ps(f, 1);
        c0[k] = _mm256_castps256_ps128(f);
      }
      c0[3] = c1[3] = _mm_set1_ps(1.f);
      continue;
    }
    if (ranged == 0xFF && within == 0xFFFFFFFFu && _mm256_movemask_epi8(rowed) == -1) {
      // Each quad's lanes on its 3 x 3 block's rows, their columns up to two
      // texels apart (texel centres across, where interpolation noise floors
      // lanes either side): three rows four texels wide from the quad's
      // leftmost column, each lane's texels picked out of them.
      __m256i left = _mm256_min_epi32(x0, _mm256_shuffle_epi32(x0, _MM_SHUFFLE(1, 0, 3, 2)));
      left = _mm256_min_epi32(left, _mm256_shuffle_epi32(left, _MM_SHUFFLE(2, 3, 0, 1)));
      const __m256i ox = _mm256_sub_epi32(x0, left);
      // (A load four texels wide from the level's last but one column would pass the row's end.)
      const __m256i far = _mm256_or_si256(_mm256_cmpgt_epi32(ox, _mm256_set1_epi32(2)),
                                          _mm256_cmpgt_epi32(left, _mm256_set1_epi32(L.width - 3)));
      if (_mm256_testz_si256(far, far)) {
        const int ya = _mm_cvtsi128_si32(_mm256_castsi256_si128(y0));
        const int yb = _mm_cvtsi128_si32(_mm256_extracti128_si256(y0, 1));
        blockRows(ya, yb);
        const float* const p0 = planes + size_t(ya) * rowSize + _mm_cvtsi128_si32(_mm256_castsi256_si128(left));
        const float* const p1 = planes + size_t(yb) * rowSize + _mm_cvtsi128_si32(_mm256_extracti128_si256(left, 1));
        const __m256i ox1 = _mm256_add_epi32(ox, _mm256_set1_epi32(1));
        __m128* const c0 = out[q].c;
        __m128* const c1 = out[q + 1].c;
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
          const size_t at = size_t(k) * stride;
          const __m256 t0 = _mm256_loadu2_m128(p1 + at, p0 + at);
          const __m256 t1 = _mm256_loadu2_m128(p1 + rowSize + at, p0 + rowSize + at);
          const __m256 t2 = _mm256_loadu2_m128(p1 + 2 * rowSize + at, p0 + 2 * rowSize + at);
          const __m256 l1 = _mm256_permutevar_ps(t1, ox), r1 = _mm256_permutevar_ps(t1, ox1);
          // Lanes 0 and 1 of each quad weigh rows 0 and 1, lanes 2 and 3 rows 1 and 2.
          const __m256 p00 = _mm256_blend_ps(_mm256_permutevar_ps(t0, ox), l1, 0xCC);
          const __m256 p01 = _mm256_blend_ps(_mm256_permutevar_ps(t0, ox1), r1, 0xCC);
          const __m256 p10 = _mm256_blend_ps(l1, _mm256_permutevar_ps(t2, ox), 0xCC);
          const __m256 p11 = _mm256_blend_ps(r1, _mm256_permutevar_ps(t2, ox1), 0xCC);
          const __m256 top = _mm256_add_ps(p00, _mm256_mul_ps(_mm256_sub_ps(p01, p00), a));
          const __m256 bottom = _mm256_add_ps(p10, _mm256_mul_ps(_mm256_sub_ps(p11, p10), a));
          const __m256 f = _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), b));
          c1[k] = _mm256_extractf128_ps(f, 1);
          c0[k] = _mm256_castps256_ps128(f);
        }
        c0[3] = c1[3] = _mm_set1_ps(1.f);
        continue;
      }
    }
    if (ranged == 0xFF && within == 0xFFFFFFFFu) {
      // Each lane's two texel pairs (lanes floored apart by interpolation
      // noise at texel centres), eight lanes at once.
      alignas(32) int32_t at[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(at),
                         _mm256_add_epi32(_mm256_mullo_epi32(y0, _mm256_set1_epi32(int(rowSize))), x0));
      alignas(32) int32_t ys[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(ys), y0);
      bool all = true;
      for (int l = 0; l < 8; ++l) all &= (ready[ys[l]] & ready[ys[l] + 1]) != 0;
      if (!all)
        for (int l = 0; l < 8; ++l) rows(ys[l], 2);
      const float* p[8];
      for (int l = 0; l < 8; ++l) p[l] = planes + at[l];
      __m128* const c0 = out[q].c;
      __m128* const c1 = out[q + 1].c;
#pragma GCC unroll 3
      for (int k = 0; k < 3; ++k) {
        __m256 p00, p01, p10, p11;
        DecodedPairs8(p, size_t(k) * stride, p00, p01);
        DecodedPairs8(p, size_t(k) * stride + rowSize, p10, p11);
        const __m256 top = _mm256_add_ps(p00, _mm256_mul_ps(_mm256_sub_ps(p01, p00), a));
        const __m256 bottom = _mm256_add_ps(p10, _mm256_mul_ps(_mm256_sub_ps(p11, p10), a));
        const __m256 f = _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), b));
        c1[k] = _mm256_extractf128_ps(f, 1);
        c0[k] = _mm256_castps256_ps128(f);
      }
      c0[3] = c1[3] = _mm_set1_ps(1.f);
      continue;
    }
    // A quad past the level's edges or with lanes left out: both the SSE2 way.
    SampleDecodedQuads(rq + q, 2, out + q);
  }
  if (q < count) SampleDecodedQuads(rq + q, 1, out + q);
}

// Rows y .. y + n - 1 made ready, in the vector width of the reads.
void d3d9TextureUnit::DecodeRows(int y, int n) {
  float* const r = m_decoded->texels.data() + size_t(y) * 3 * size_t(m_decodedStride);
  const bool wide = d3d9WideVectorsOn();
  for (int j = 0; j < n; ++j) {
    if (m_decoded->ready[size_t(y + j)]) continue;
    float* const row = r + size_t(j) * 3 * size_t(m_decodedStride);
    if (wide)
      DecodeRowWide(y + j, row);
    else
      DecodeRow(y + j, row);
  }
}

// DecodeRow eight texels a step, for the 256-bit reads (whose vectors would
// otherwise meet the SSE2 form's code with their upper halves in use).
[[gnu::target("avx2")]] void d3d9TextureUnit::DecodeRowWide(int y, float* row) {
  const d3d9TexLevel& L = m_level[0][m_baseLevel];
  const uint8_t* src = L.bits + size_t(y) * L.pitch;
  const size_t stride = size_t(m_decodedStride);
  const __m256 k5 = _mm256_set1_ps(31.f), k6 = _mm256_set1_ps(63.f);
  int x = 0;
  for (; x + 8 <= L.width; x += 8) {
    const __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(x) * 2)));
    _mm256_storeu_ps(row + x, _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(v, 11)), k5));
    _mm256_storeu_ps(row + stride + x,
                     _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 5), _mm256_set1_epi32(63))), k6));
    _mm256_storeu_ps(row + 2 * stride + x,
                     _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(v, _mm256_set1_epi32(31))), k5));
  }
  // The last texels four at a time: a row's planes lie next to each other.
  for (; x < L.width; x += 4) {
    uint16_t t[4] = {};
    std::memcpy(t, src + size_t(x) * 2, size_t(std::min(4, L.width - x)) * 2);
    __m128 c[3];
    Decode565(_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t)), _mm_setzero_si128()), c);
    for (int k = 0; k < 3; ++k) _mm_storeu_ps(row + size_t(k) * stride + size_t(x), c[k]);
  }
  m_decoded->ready[size_t(y)] = 1;
}
