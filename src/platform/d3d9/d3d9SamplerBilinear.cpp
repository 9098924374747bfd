// Level-free linear 8-bit reads two quads a step on eight lanes, under
// clamping or a power-of-two wrap: the quad path's gathers and filter lane for
// lane, each pair's texels loaded while the pair before is filtered. SampleRow
// takes them for such textures where wide vectors are and the runs did not
// read (tiled textures not drawn one texel to a pixel).

#include "platform/d3d9/d3d9Sampler.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "platform/d3d9/d3d9SamplerVector.h"

using namespace d3d9sampler;

namespace {

// The texels of a pair's eight lanes (top left, top right, bottom left,
// bottom right; x0, y0 the lanes' top left texels before addressing), two
// 8-byte loads a lane, or gathered where an edge splits a lane's pair: false,
// with nothing read, where the level is too large for the gathers' offsets
// (the four-lane path takes it). Clamping or a power-of-two wrap: no lane
// falls on the border.
D3D9_WIDE_LANES bool Linear8LaneTexels(const d3d9TexLevel& L, const DWORD address[2], __m256i x0, __m256i y0,
                                       __m256i t[4]) {
  const __m256i width = _mm256_set1_epi32(L.width), height = _mm256_set1_epi32(L.height), one = _mm256_set1_epi32(1);
  __m256i border = _mm256_setzero_si256();
  const __m256i xa = AddressLanes8(x0, width, address[0], border);
  const __m256i xb = AddressLanes8(_mm256_add_epi32(x0, one), width, address[0], border);
  const __m256i ya = AddressLanes8(y0, height, address[1], border);
  const __m256i yb = AddressLanes8(_mm256_add_epi32(y0, one), height, address[1], border);
  // Neighbours side by side in every lane, each pair one 8-byte load.
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(xb, _mm256_add_epi32(xa, one))) != -1) {
    // An edge splits some lane's pair: each texel gathered on its own, by
    // byte offsets that fit 31 bits.
    if (size_t(L.pitch) * size_t(L.height) >= (size_t(1) << 31)) return false;
    const __m256i pitch = _mm256_set1_epi32(L.pitch);
    const __m256i upper = _mm256_mullo_epi32(ya, pitch), lower = _mm256_mullo_epi32(yb, pitch);
    const __m256i left = _mm256_slli_epi32(xa, 2), right = _mm256_slli_epi32(xb, 2);
    const int* bits = reinterpret_cast<const int*>(L.bits);
    t[0] = _mm256_i32gather_epi32(bits, _mm256_add_epi32(upper, left), 1);
    t[1] = _mm256_i32gather_epi32(bits, _mm256_add_epi32(upper, right), 1);
    t[2] = _mm256_i32gather_epi32(bits, _mm256_add_epi32(lower, left), 1);
    t[3] = _mm256_i32gather_epi32(bits, _mm256_add_epi32(lower, right), 1);
    return true;
  }
  alignas(32) int32_t xs[8], rows[2][8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(xs), xa);
  _mm256_store_si256(reinterpret_cast<__m256i*>(rows[0]), ya);
  _mm256_store_si256(reinterpret_cast<__m256i*>(rows[1]), yb);
#pragma GCC unroll 2
  for (int j = 0; j < 2; ++j) {
    auto at = [&](int l) __attribute__((always_inline)) {
      return _mm_loadl_epi64(
          reinterpret_cast<const __m128i*>(L.bits + size_t(rows[j][l]) * L.pitch + size_t(xs[l]) * 4));
    };
    SplitPairs8(at, t[2 * j], t[2 * j + 1]);
  }
  return true;
}

// A pair's texels and weights, read before the pair is filtered.
struct Linear8Fetched {
  __m256i t[4];  // top left, top right, bottom left, bottom right
  __m256 a, b;
};

// The reading half of two quads of SampleLinear8Pairs: false, with nothing
// read, for a pair it does not take.
D3D9_WIDE_LANES bool Linear8Fetch(const d3d9TexLevel& L, const DWORD address[2], const sh::ShaderSampleRequest rq[2],
                                  Linear8Fetched& f) {
  if (!(rq[0].laneMask & 0xF) || !(rq[1].laneMask & 0xF)) return false;
  const __m256 u = Join(rq[0].coord.c[0], rq[1].coord.c[0]), v = Join(rq[0].coord.c[1], rq[1].coord.c[1]);
  const __m256 limit = _mm256_set1_ps(1.0e6f), sign = _mm256_set1_ps(-0.f);
  if (_mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(_mm256_andnot_ps(sign, u), limit, _CMP_LT_OS),
                                       _mm256_cmp_ps(_mm256_andnot_ps(sign, v), limit, _CMP_LT_OS))) != 0xFF)
    return false;
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 fu = _mm256_sub_ps(_mm256_mul_ps(u, _mm256_set1_ps(float(L.width))), half);
  const __m256 fv = _mm256_sub_ps(_mm256_mul_ps(v, _mm256_set1_ps(float(L.height))), half);
  const __m256i x0 = Floor8i(fu), y0 = Floor8i(fv);
  if (!Linear8LaneTexels(L, address, x0, y0, f.t)) return false;
  f.a = _mm256_sub_ps(fu, _mm256_cvtepi32_ps(x0));
  f.b = _mm256_sub_ps(fv, _mm256_cvtepi32_ps(y0));
  return true;
}

// The filtering half: Filter8 on eight lanes, each channel filtered before its scale to 0..1.
D3D9_WIDE_LANES void Linear8Filter(const Linear8Fetched& f, bool alpha, sh::ShaderQuad out[2]) {
  const __m256 r = Filter8Channel(f.t, 16, true, f.a, f.b), g = Filter8Channel(f.t, 8, true, f.a, f.b),
               bl = Filter8Channel(f.t, 0, true, f.a, f.b);
  // Opaque texels filter to 255 + 0 * a (a and b are finite) and
  // 255 * (1 / 255.f) is 1: a pair reading only opaque texels has alpha 1 without the arithmetic.
  const __m256i opaque = _mm256_and_si256(_mm256_and_si256(f.t[0], f.t[1]), _mm256_and_si256(f.t[2], f.t[3]));
  const __m256 al = alpha && !_mm256_testc_si256(opaque, _mm256_set1_epi32(int(0xFF000000u)))
                        ? Filter8Channel(f.t, 24, false, f.a, f.b)
                        : _mm256_set1_ps(1.f);
  Split(r, out[0].c[0], out[1].c[0]);
  Split(g, out[0].c[1], out[1].c[1]);
  Split(bl, out[0].c[2], out[1].c[2]);
  Split(al, out[0].c[3], out[1].c[3]);
}

// The pairs of a row up to the first Linear8Fetch does not take, under one
// pair of address modes (clamp or a power-of-two wrap, as the caller
// checked). Each pair's texels are read before the pair before it is
// filtered, so that the loads of one overlap the arithmetic of the other.
template <DWORD U, DWORD V>
D3D9_WIDE_LANES unsigned Linear8Pairs(const d3d9TexLevel& level, bool alpha, const sh::ShaderSampleRequest rq[],
                                      unsigned count, sh::ShaderQuad out[]) {
  const d3d9TexLevel L = level;  // a copy, which the stores to out cannot change
  const DWORD address[2] = {U, V};
  Linear8Fetched f[2];
  if (count < 2 || !Linear8Fetch(L, address, rq, f[0])) return 0;
  unsigned q = 0;
  for (int k = 0;; k ^= 1) {
    const bool more = q + 3 < count && Linear8Fetch(L, address, rq + q + 2, f[k ^ 1]);
    Linear8Filter(f[k], alpha, out + q);
    q += 2;
    if (!more) return q;
  }
}

}  // namespace

[[gnu::target("avx2")]] unsigned d3d9TextureUnit::SampleLinear8Pairs(const sh::ShaderSampleRequest rq[],
                                                                     unsigned count, sh::ShaderQuad out[]) const {
  const d3d9TexLevel& L = m_level[0][m_baseLevel];
  const bool alpha = m_info->format == D3DFMT_A8R8G8B8;
  const bool wrapU = m_address[0] == D3DTADDRESS_WRAP, wrapV = m_address[1] == D3DTADDRESS_WRAP;
  if (wrapU && wrapV) return Linear8Pairs<D3DTADDRESS_WRAP, D3DTADDRESS_WRAP>(L, alpha, rq, count, out);
  if (wrapU) return Linear8Pairs<D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP>(L, alpha, rq, count, out);
  if (wrapV) return Linear8Pairs<D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP>(L, alpha, rq, count, out);
  return Linear8Pairs<D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP>(L, alpha, rq, count, out);
}
