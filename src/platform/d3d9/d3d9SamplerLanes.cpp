// The lane-by-lane path on four lanes at once: each lane its own levels,
// addresses and weights, texels decoded and filtered with the same float
// steps. SampleRow takes it where the quad paths do not read and Bind set
// m_laneVectors (the lane-vector switch on, formats and address modes that
// every level can take on vectors); far coordinates go lane by lane.

#include "platform/d3d9/d3d9Sampler.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "platform/d3d9/d3d9SamplerVector.h"

using namespace d3d9sampler;

bool d3d9TextureUnit::SampleLaneVectors(const sh::ShaderSampleRequest& rq, const float lod[4], sh::ShaderQuad& out) const {
  const __m128 zero = _mm_setzero_ps();
  __m128 u = rq.coord.c[0], v = rq.coord.c[1];
  // Non-finite coordinates read as 0; far ones go lane by lane (FloorInt's range).
  u = _mm_and_ps(_mm_cmpeq_ps(_mm_sub_ps(u, u), zero), u);
  v = _mm_and_ps(_mm_cmpeq_ps(_mm_sub_ps(v, v), zero), v);
  const __m128 limit = _mm_set1_ps(1.0e6f), sign = _mm_set1_ps(-0.f);
  if (_mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(_mm_andnot_ps(sign, u), limit),
                                 _mm_cmplt_ps(_mm_andnot_ps(sign, v), limit))) != 0xF)
    return false;
  // Each lane's level pair and weight, as SampleLane picks them.
  const __m128 x = _mm_add_ps(_mm_loadu_ps(lod), _mm_set1_ps(m_bias));
  const __m128 magnified = _mm_cmpgt_ps(x, zero);  // true where minified (ordered: NaN magnifies)
  const __m128i base = _mm_set1_epi32(m_baseLevel), last = _mm_set1_epi32(m_levels - 1);
  __m128i l0 = base, l1 = base;
  __m128 frac = zero, mix = zero;
  if (m_mip != D3DTEXF_NONE && m_baseLevel != m_levels - 1) {
    const __m128 c = _mm_min_ps(x, _mm_set1_ps(64.f));
    if (m_mip == D3DTEXF_POINT) {
      l0 = Min32(Max32(Floor4i(_mm_add_ps(c, _mm_set1_ps(0.5f))), base), last);
    } else {
      const __m128i lower = Floor4i(c);
      frac = _mm_sub_ps(c, _mm_cvtepi32_ps(lower));
      l0 = Min32(Max32(lower, base), last);
      l1 = Min32(Max32(_mm_add_epi32(lower, _mm_set1_epi32(1)), base), last);
      mix = _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(l0, l1)), _mm_cmpgt_ps(frac, zero));
    }
    l0 = Select(_mm_castps_si128(magnified), l0, base);
    mix = _mm_and_ps(mix, magnified);
  }
  const bool linear = Linear(m_min);
  const D3DFORMAT format = m_info->format;
  auto read = [&](__m128i levels, __m128 t[4]) {
    LaneLevels L;
    alignas(16) int32_t index[4], w[4], h[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), levels);
    for (int l = 0; l < 4; ++l) {
      const d3d9TexLevel& level = m_level[0][index[l]];
      L.bits[l] = level.bits;
      L.pitch[l] = level.pitch;
      w[l] = level.width;
      h[l] = level.height;
    }
    L.width = _mm_load_si128(reinterpret_cast<const __m128i*>(w));
    L.height = _mm_load_si128(reinterpret_cast<const __m128i*>(h));
    const __m128 fw = _mm_cvtepi32_ps(L.width), fh = _mm_cvtepi32_ps(L.height);
    __m128i border = _mm_setzero_si128();
    if (!linear) {
      const __m128i xs = AddressLanes(Floor4i(_mm_mul_ps(u, fw)), L.width, m_address[0], border);
      const __m128i ys = AddressLanes(Floor4i(_mm_mul_ps(v, fh)), L.height, m_address[1], border);
      LaneTexels(L, format, xs, ys, t);
      const __m128 edge = _mm_castsi128_ps(border);
      for (int k = 0; k < 4; ++k) t[k] = Select(edge, _mm_set1_ps(m_border[k]), t[k]);
      return;
    }
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 fu = _mm_sub_ps(_mm_mul_ps(u, fw), half), fv = _mm_sub_ps(_mm_mul_ps(v, fh), half);
    const __m128i x0 = Floor4i(fu), y0 = Floor4i(fv), one = _mm_set1_epi32(1);
    const __m128 a = _mm_sub_ps(fu, _mm_cvtepi32_ps(x0)), b = _mm_sub_ps(fv, _mm_cvtepi32_ps(y0));
    __m128i bx[2] = {_mm_setzero_si128(), _mm_setzero_si128()}, by[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    const __m128i xs[2] = {AddressLanes(x0, L.width, m_address[0], bx[0]),
                           AddressLanes(_mm_add_epi32(x0, one), L.width, m_address[0], bx[1])};
    const __m128i ys[2] = {AddressLanes(y0, L.height, m_address[1], by[0]),
                           AddressLanes(_mm_add_epi32(y0, one), L.height, m_address[1], by[1])};
    __m128 p[4][4];  // [top left, top right, bottom left, bottom right][channel]
    const bool words = format != D3DFMT_L8 && format != D3DFMT_R5G6B5 && format != D3DFMT_A32B32G32R32F;
    if (words && _mm_movemask_epi8(_mm_cmpeq_epi32(xs[1], _mm_add_epi32(xs[0], one))) == 0xFFFF &&
        !_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(bx[0], bx[1]), _mm_or_si128(by[0], by[1])))) {
      // Neighbours in x side by side in every lane (no edge between them), no lane on the border.
      LanePairs(L, format, xs[0], ys[0], p[0], p[1]);
      LanePairs(L, format, xs[0], ys[1], p[2], p[3]);
      for (int k = 0; k < 4; ++k) t[k] = Bilinear(p[0][k], p[1][k], p[2][k], p[3][k], a, b);
      return;
    }
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        __m128* dst = p[j * 2 + i];
        LaneTexels(L, format, xs[i], ys[j], dst);
        const __m128 edge = _mm_castsi128_ps(_mm_or_si128(bx[i], by[j]));
        if (_mm_movemask_ps(edge))
          for (int k = 0; k < 4; ++k) dst[k] = Select(edge, _mm_set1_ps(m_border[k]), dst[k]);
      }
    for (int k = 0; k < 4; ++k) t[k] = Bilinear(p[0][k], p[1][k], p[2][k], p[3][k], a, b);
  };
  __m128 c[4];
  read(l0, c);
  if (_mm_movemask_ps(mix)) {
    __m128 second[4];
    read(Select(_mm_castps_si128(mix), l1, l0), second);
    for (int k = 0; k < 4; ++k) c[k] = Select(mix, _mm_add_ps(c[k], _mm_mul_ps(_mm_sub_ps(second[k], c[k]), frac)), c[k]);
  }
  // Lanes left out read nothing: zero, as SampleLanes leaves them.
  const __m128i lanes = _mm_cmpgt_epi32(_mm_and_si128(_mm_set1_epi32(int(rq.laneMask)), _mm_set_epi32(8, 4, 2, 1)),
                                        _mm_setzero_si128());
  for (int k = 0; k < 4; ++k) out.c[k] = _mm_and_ps(_mm_castsi128_ps(lanes), c[k]);
  return true;
}
