// Rows of level-free point reads under clamping or a power-of-two wrap
// (shadow taps and jitter reads of deferred shadows): R32F, Q8W8V8U8,
// 8-bit RGB(A) and L8 texels addressed and decoded as the lane-by-lane path
// does, one quad or, where wide vectors are, two quads a step. SampleRow
// takes them where Bind set m_pointRow (the point-row switch on).

#include "platform/d3d9/d3d9Sampler.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "platform/d3d9/d3d9SamplerVector.h"

using namespace d3d9sampler;

// Each lane's texel at floor(u * width), floor(v * height), addressed as
// Address does for these modes and decoded as LaneTexels decodes it: the
// lane-by-lane path's texel. A quad with lanes left out, or a lane whose
// scaled coordinate is not below 1e8 in size (NaN and infinities too), goes
// the per-quad way, where such coordinates take their own rules.
template <bool kRed>
void d3d9TextureUnit::SamplePointFormat(const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[]) {
  switch (m_info->format) {
    case D3DFMT_R32F: return SamplePointRow<D3DFMT_R32F, kRed>(rq, count, out);
    case D3DFMT_Q8W8V8U8: return SamplePointRow<D3DFMT_Q8W8V8U8, kRed>(rq, count, out);
    case D3DFMT_A8R8G8B8: return SamplePointRow<D3DFMT_A8R8G8B8, kRed>(rq, count, out);
    case D3DFMT_X8R8G8B8: return SamplePointRow<D3DFMT_X8R8G8B8, kRed>(rq, count, out);
    default: return SamplePointRow<D3DFMT_L8, kRed>(rq, count, out);
  }
}

template <D3DFORMAT kFormat, bool kRed>
void d3d9TextureUnit::SamplePointRow(const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[]) {
  // (L8 texels stay on four lanes: their table lookups gain nothing from eight.)
  if (kFormat != D3DFMT_L8 && m_pointOffsets32 && d3d9WideVectorsOn())
    return SamplePointPairs<kFormat, kRed>(rq, count, out);
  SamplePointQuads<kFormat, kRed>(rq, count, out);
}

// SamplePointQuads' steps on eight lanes, the texels decoded as
// DecodeWords8 decodes them (DecodeWords' operations lane for lane); a pair
// with a quad the four-lane form would not take goes that form's way.
template <D3DFORMAT kFormat, bool kRed>
[[gnu::target("avx2")]] void d3d9TextureUnit::SamplePointPairs(const sh::ShaderSampleRequest rq[], unsigned count,
                                                               sh::ShaderQuad out[]) {
  const d3d9TexLevel& L = m_level[0][m_baseLevel];
  const __m256 w = _mm256_set1_ps(float(L.width)), h = _mm256_set1_ps(float(L.height));
  const __m256 limit = _mm256_set1_ps(1.0e8f), sign = _mm256_set1_ps(-0.f);
  const __m256i width = _mm256_set1_epi32(L.width), height = _mm256_set1_epi32(L.height);
  const __m256i pitch = _mm256_set1_epi32(L.pitch);
  const DWORD au = m_address[0], av = m_address[1];
  const int* const bits = reinterpret_cast<const int*>(L.bits);
  // The texel offsets of up to 16 pairs first, then their loads. Scalar
  // loads, not the AVX2 gather: on the 3D level's deferred shadows the
  // gather took a fifth more time.
  constexpr unsigned kPairs = 16;
  alignas(32) __m256i at[kPairs];
  unsigned q = 0;
  while (q + 1 < count) {
    const unsigned pairs = std::min(kPairs, (count - q) / 2);
    unsigned taken = 0;  // bit i: pair i is read here
    for (unsigned i = 0; i < pairs; ++i) {
      const sh::ShaderSampleRequest& r0 = rq[q + 2 * i];
      const sh::ShaderSampleRequest& r1 = rq[q + 2 * i + 1];
      const __m256 su = _mm256_mul_ps(Join(r0.coord.c[0], r1.coord.c[0]), w);
      const __m256 sv = _mm256_mul_ps(Join(r0.coord.c[1], r1.coord.c[1]), h);
      const __m256 inRange = _mm256_and_ps(_mm256_cmp_ps(_mm256_andnot_ps(sign, su), limit, _CMP_LT_OQ),
                                           _mm256_cmp_ps(_mm256_andnot_ps(sign, sv), limit, _CMP_LT_OQ));
      if ((r0.laneMask & r1.laneMask & 0xF) != 0xF || _mm256_movemask_ps(inRange) != 0xFF) continue;
      __m256i border = _mm256_setzero_si256();  // (no border under these modes)
      const __m256i x = AddressLanes8(Floor8i(su), width, au, border);
      const __m256i y = AddressLanes8(Floor8i(sv), height, av, border);
      at[i] = _mm256_add_epi32(_mm256_mullo_epi32(y, pitch), _mm256_slli_epi32(x, 2));
      taken |= 1u << i;
    }
    for (unsigned i = 0; i < pairs; ++i, q += 2) {
      if (!(taken & (1u << i))) {
        SamplePointQuads<kFormat, kRed>(rq + q, 2, out + q);
        continue;
      }
      __m256 t[4];
      alignas(32) uint32_t o[8];  // (unsigned: no sign extension before the loads)
      _mm256_store_si256(reinterpret_cast<__m256i*>(o), at[i]);
      auto word = [&](int l) {
        int32_t v;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(bits) + o[l], 4);
        return v;
      };
      DecodeWords8(kFormat, _mm256_set_epi32(word(7), word(6), word(5), word(4), word(3), word(2), word(1), word(0)), t);
#pragma GCC unroll 4
      for (int k = 0; k < (kRed ? 1 : 4); ++k) {
        out[q].c[k] = _mm256_castps256_ps128(t[k]);
        out[q + 1].c[k] = _mm256_extractf128_ps(t[k], 1);
      }
    }
  }
  if (q < count) SamplePointQuads<kFormat, kRed>(rq + q, 1, out + q);
}

template <D3DFORMAT kFormat, bool kRed>
void d3d9TextureUnit::SamplePointQuads(const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[]) {
  const d3d9TexLevel& L = m_level[0][m_baseLevel];
  const __m128 w = _mm_set1_ps(float(L.width)), h = _mm_set1_ps(float(L.height));
  const __m128 limit = _mm_set1_ps(1.0e8f), sign = _mm_set1_ps(-0.f);
  const DWORD au = m_address[0], av = m_address[1];
  const uint8_t* const bits = L.bits;
  const size_t pitch = size_t(L.pitch);
  for (unsigned q = 0; q < count; ++q) {
    const sh::ShaderSampleRequest& r = rq[q];
    const __m128 su = _mm_mul_ps(r.coord.c[0], w), sv = _mm_mul_ps(r.coord.c[1], h);
    const __m128 inRange =
        _mm_and_ps(_mm_cmplt_ps(_mm_andnot_ps(sign, su), limit), _mm_cmplt_ps(_mm_andnot_ps(sign, sv), limit));
    __m128i x, y;
    if ((r.laneMask & 0xF) != 0xF || _mm_movemask_ps(inRange) != 0xF || !Address4(Floor4i(su), L.width, au, x) ||
        !Address4(Floor4i(sv), L.height, av, y)) {
      SampleFlat(r, out[q]);
      continue;
    }
    const LaneOffsets o(x, y);
    sh::ShaderQuad& t = out[q];
    __m128 c[4];
    if constexpr (kFormat == D3DFMT_L8) {
      const float* unorm = UnormTable();
      auto at = [&](int l) { return unorm[bits[size_t(o.y[l]) * pitch + size_t(o.x[l])]]; };
      c[0] = c[1] = c[2] = _mm_set_ps(at(3), at(2), at(1), at(0));
      c[3] = _mm_set1_ps(1.f);
    } else {
      auto at = [&](int l) {
        int32_t v;
        std::memcpy(&v, bits + size_t(o.y[l]) * pitch + size_t(o.x[l]) * 4, 4);
        return v;
      };
      DecodeWords(kFormat, _mm_set_epi32(at(3), at(2), at(1), at(0)), c);
    }
#pragma GCC unroll 4
    for (int k = 0; k < (kRed ? 1 : 4); ++k) t.c[k] = c[k];
  }
}

// The two forms SampleRow calls: every channel, or red alone.
template void d3d9TextureUnit::SamplePointFormat<false>(const sh::ShaderSampleRequest[], unsigned, sh::ShaderQuad[]);
template void d3d9TextureUnit::SamplePointFormat<true>(const sh::ShaderSampleRequest[], unsigned, sh::ShaderQuad[]);
