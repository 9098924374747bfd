// Vector pieces every read path of the texture units shares: addressing,
// texel gathers and block loads, format decodes and the linear filter on four
// lanes, and their eight-lane (AVX2) forms. Each keeps the general path's
// float steps in its order, so a path built of them reads the same bits.
// Inline code, internal to each includer as it was to one file: the read
// paths (d3d9Sampler*.cpp) compile it into their own loops.
#pragma once

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "platform/d3d9/d3d9Sampler.h"

namespace d3d9sampler {
namespace {

// Point and none filter alike; every other filter reads as linear.
inline bool Linear(DWORD filter) { return filter > D3DTEXF_POINT; }

inline int FloorInt(float v) {
  // Coordinates far outside the texture are brought into a range ints hold.
  v = std::clamp(v, -1.0e8f, 1.0e8f);
  const int i = int(v);
  return float(i) > v ? i - 1 : i;
}

inline __m128i Floor4i(__m128 x) {
  const __m128i t = _mm_cvttps_epi32(x);
  // Truncation rounds negative values up: take one off where that happened.
  return _mm_add_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(t), x)));
}

// Texel indices under WRAP (power-of-two sizes) or CLAMP; false for other modes.
inline bool Address4(__m128i x, int size, DWORD mode, __m128i& out) {
  if (mode == D3DTADDRESS_WRAP && (size & (size - 1)) == 0) {
    out = _mm_and_si128(x, _mm_set1_epi32(size - 1));
    return true;
  }
  if (mode != D3DTADDRESS_CLAMP) return false;
  const __m128i zero = _mm_setzero_si128(), last = _mm_set1_epi32(size - 1);
  x = _mm_andnot_si128(_mm_cmplt_epi32(x, zero), x);
  const __m128i over = _mm_cmpgt_epi32(x, last);
  out = _mm_or_si128(_mm_and_si128(over, last), _mm_andnot_si128(over, x));
  return true;
}

// Texels are read with scalar loads and the vectors built in registers: four
// narrow stores read back as one vector would stall on store forwarding.
struct LaneOffsets {
  alignas(16) int32_t x[4], y[4];
  LaneOffsets(const __m128i& xs, const __m128i& ys) {
    _mm_store_si128(reinterpret_cast<__m128i*>(x), xs);
    _mm_store_si128(reinterpret_cast<__m128i*>(y), ys);
  }
};

// 32-bit texels, one to a lane.
[[gnu::always_inline]] inline __m128i Gather(const d3d9TexLevel& L, const __m128i& x, const __m128i& y) {
  const LaneOffsets o(x, y);
  auto at = [&](int l) {
    int32_t v;
    std::memcpy(&v, L.bits + size_t(o.y[l]) * L.pitch + size_t(o.x[l]) * 4, 4);
    return v;
  };
  return _mm_set_epi32(at(3), at(2), at(1), at(0));
}

// R5G6B5 texels (one to a 32-bit lane) to red, green and blue, each value as
// the format's decode gives it: v / (2^bits - 1) in double precision, rounded
// to float, is the float quotient itself for every 5- and 6-bit value, so one
// vector division gives the same bits as the decode's table would.
[[gnu::always_inline]] inline void Decode565(const __m128i& v, __m128 out[3]) {
  out[0] = _mm_div_ps(_mm_cvtepi32_ps(_mm_srli_epi32(v, 11)), _mm_set1_ps(31.f));
  out[1] = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(v, 5), _mm_set1_epi32(63))), _mm_set1_ps(63.f));
  out[2] = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(v, _mm_set1_epi32(31))), _mm_set1_ps(31.f));
}

[[gnu::always_inline]] inline void Gather565(const d3d9TexLevel& L, const __m128i& x, const __m128i& y, __m128 out[3]) {
  const LaneOffsets o(x, y);
  auto at = [&](int l) {
    uint16_t t;
    std::memcpy(&t, L.bits + size_t(o.y[l]) * L.pitch + size_t(o.x[l]) * 2, 2);
    return int32_t(t);
  };
  Decode565(_mm_set_epi32(at(3), at(2), at(1), at(0)), out);
}

// The texels at x and x + 1 of each lane (both inside the row): one load for
// the two a linear filter weighs side by side.
[[gnu::always_inline]] inline void GatherPairs(const d3d9TexLevel& L, const __m128i& x, const __m128i& y,
                                               __m128i& left, __m128i& right) {
  const LaneOffsets o(x, y);
  auto at = [&](int l) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(L.bits + size_t(o.y[l]) * L.pitch + size_t(o.x[l]) * 4));
  };
  const __m128 p01 = _mm_castsi128_ps(_mm_unpacklo_epi64(at(0), at(1)));
  const __m128 p23 = _mm_castsi128_ps(_mm_unpacklo_epi64(at(2), at(3)));
  left = _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)));
  right = _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)));
}

[[gnu::always_inline]] inline void Gather565Pairs(const d3d9TexLevel& L, const __m128i& x, const __m128i& y,
                                                  __m128 left[3], __m128 right[3]) {
  const LaneOffsets o(x, y);
  auto at = [&](int l) {
    int32_t t;
    std::memcpy(&t, L.bits + size_t(o.y[l]) * L.pitch + size_t(o.x[l]) * 2, 4);
    return t;
  };
  const __m128i both = _mm_set_epi32(at(3), at(2), at(1), at(0));
  // Little-endian: texel x in the low half.
  Decode565(_mm_and_si128(both, _mm_set1_epi32(0xFFFF)), left);
  Decode565(_mm_srli_epi32(both, 16), right);
}

// Whether the quad's lanes read one texel block: x index base + (0, step, 0,
// step) and y index base + (0, 0, step, step), lane 0 holding the base, with
// the block's cols x rows texels inside the level (no address mode applies).
// Full-screen passes at 1:1 and 2:1 scale read so; their texels are then
// loaded once a row and shared by the lanes that weigh them.
[[gnu::always_inline]] inline bool Block(const d3d9TexLevel& L, const __m128i& x, const __m128i& y, int step,
                                         int cols, int rows, int& bx, int& by) {
  const __m128i dx = _mm_set_epi32(step, 0, step, 0), dy = _mm_set_epi32(step, step, 0, 0);
  const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(x, _mm_add_epi32(_mm_shuffle_epi32(x, 0), dx)),
                                     _mm_cmpeq_epi32(y, _mm_add_epi32(_mm_shuffle_epi32(y, 0), dy)));
  if (_mm_movemask_epi8(same) != 0xFFFF) return false;
  bx = _mm_cvtsi128_si32(x);
  by = _mm_cvtsi128_si32(y);
  return bx >= 0 && by >= 0 && bx <= L.width - cols && by <= L.height - rows;
}

// Texels x .. x + 3 of row y (x + 2 the last one read, so a block at the
// right edge loads from one texel earlier and shifts), one to a 32-bit lane.
[[gnu::always_inline]] inline __m128i Row565(const d3d9TexLevel& L, int x, int y) {
  const int at = std::min(x, L.width - 4);
  const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(L.bits + size_t(y) * L.pitch + size_t(at) * 2));
  return _mm_unpacklo_epi16(_mm_srl_epi64(row, _mm_cvtsi32_si128(16 * (x - at))), _mm_setzero_si128());
}

// The texels each lane of a linear 8-bit read weighs (x0, x0 + 1 of rows y0,
// y0 + 1) where the quad's footprints lie in one block inside the level: the
// same four texels in every lane (magnified four times or more), or lane steps
// of one texel (one to one, magnified by two) or more (minified). Rows are
// loaded whole instead of texel by texel.
[[gnu::always_inline]] inline bool Block8(const d3d9TexLevel& L, const __m128i& x0, const __m128i& y0, __m128i t[4]) {
  const int step = _mm_cvtsi128_si32(_mm_shuffle_epi32(x0, 1)) - _mm_cvtsi128_si32(x0);
  if (step < 0 || step > 64) return false;
  int bx, by;
  auto at = [&](int x, int y) { return L.bits + size_t(y) * L.pitch + size_t(x) * 4; };
  auto pair = [&](int x, int y) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at(x, y))); };
  if (step == 0) {
    if (!Block(L, x0, y0, 0, 2, 2, bx, by)) return false;
    const __m128i top = pair(bx, by), bottom = pair(bx, by + 1);
    t[0] = _mm_shuffle_epi32(top, _MM_SHUFFLE(0, 0, 0, 0));
    t[1] = _mm_shuffle_epi32(top, _MM_SHUFFLE(1, 1, 1, 1));
    t[2] = _mm_shuffle_epi32(bottom, _MM_SHUFFLE(0, 0, 0, 0));
    t[3] = _mm_shuffle_epi32(bottom, _MM_SHUFFLE(1, 1, 1, 1));
    return true;
  }
  if (step == 1 && Block(L, x0, y0, 1, 4, 3, bx, by)) {
    // A 3 x 3 block, its rows loaded four texels wide: lane 0 weighs the top
    // left 2 x 2 texels, lane 1 the top right, lanes 2 and 3 the bottom ones.
    const __m128 r0 = _mm_loadu_ps(reinterpret_cast<const float*>(at(bx, by)));
    const __m128 r1 = _mm_loadu_ps(reinterpret_cast<const float*>(at(bx, by + 1)));
    const __m128 r2 = _mm_loadu_ps(reinterpret_cast<const float*>(at(bx, by + 2)));
    t[0] = _mm_castps_si128(_mm_shuffle_ps(r0, r1, _MM_SHUFFLE(1, 0, 1, 0)));
    t[1] = _mm_castps_si128(_mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 1, 2, 1)));
    t[2] = _mm_castps_si128(_mm_shuffle_ps(r1, r2, _MM_SHUFFLE(1, 0, 1, 0)));
    t[3] = _mm_castps_si128(_mm_shuffle_ps(r1, r2, _MM_SHUFFLE(2, 1, 2, 1)));
    return true;
  }
  if (!Block(L, x0, y0, step, step + 2, step + 2, bx, by)) return false;
  // Texel pairs at bx and bx + step of rows by, by + 1, by + step and by + step + 1.
  auto rows = [&](int y, __m128i& left, __m128i& right) {
    const __m128 upper = _mm_castsi128_ps(_mm_unpacklo_epi64(pair(bx, y), pair(bx + step, y)));
    const __m128 lower = _mm_castsi128_ps(_mm_unpacklo_epi64(pair(bx, y + step), pair(bx + step, y + step)));
    left = _mm_castps_si128(_mm_shuffle_ps(upper, lower, _MM_SHUFFLE(2, 0, 2, 0)));
    right = _mm_castps_si128(_mm_shuffle_ps(upper, lower, _MM_SHUFFLE(3, 1, 3, 1)));
  };
  rows(by, t[0], t[1]);
  rows(by + 1, t[2], t[3]);
  return true;
}

// The general path's filter on four lanes, in its order of operations.
[[gnu::always_inline]] inline __m128 Bilinear(__m128 p00, __m128 p01, __m128 p10, __m128 p11, __m128 a, __m128 b) {
  const __m128 top = _mm_add_ps(p00, _mm_mul_ps(_mm_sub_ps(p01, p00), a));
  const __m128 bottom = _mm_add_ps(p10, _mm_mul_ps(_mm_sub_ps(p11, p10), a));
  return _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), b));
}

// Decoded texels r[l][at] and r[l][at + 1] of each lane l.
[[gnu::always_inline]] inline void DecodedPairs(const float* const r[4], size_t at, __m128& left, __m128& right) {
  const __m128 p01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(r[0] + at)),
                                  reinterpret_cast<const __m64*>(r[1] + at));
  const __m128 p23 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(r[2] + at)),
                                  reinterpret_cast<const __m64*>(r[3] + at));
  left = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
  right = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
}

inline __m128 Channel8(const __m128i& texels, int shift) {
  return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(texels, shift), _mm_set1_epi32(255)));
}

// The linear filter of 8-bit texels t (top left, top right, bottom left,
// bottom right of each lane), channel by channel in the general path's order.
[[gnu::always_inline]] inline void Filter8(const __m128i t[4], __m128 a, __m128 b, bool alpha, sh::ShaderQuad& out) {
  const __m128 k = _mm_set1_ps(1.f / 255.f);
  // Unrolled, so that the texels and shifts stay in registers.
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) {
    if (c == 3 && !alpha) {
      out.c[3] = _mm_set1_ps(1.f);
      break;
    }
    const int shift = c == 3 ? 24 : 16 - 8 * c;
    const __m128 p00 = Channel8(t[0], shift), p01 = Channel8(t[1], shift);
    const __m128 p10 = Channel8(t[2], shift), p11 = Channel8(t[3], shift);
    const __m128 top = _mm_add_ps(p00, _mm_mul_ps(_mm_sub_ps(p01, p00), a));
    const __m128 bottom = _mm_add_ps(p10, _mm_mul_ps(_mm_sub_ps(p11, p10), a));
    out.c[c] = _mm_mul_ps(_mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), b)), k);
  }
}

inline __m128i Select(__m128i when, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(when, a), _mm_andnot_si128(when, b));
}
inline __m128 Select(__m128 when, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(when, a), _mm_andnot_ps(when, b)); }
inline __m128i Min32(__m128i a, __m128i b) { return Select(_mm_cmpgt_epi32(a, b), b, a); }
inline __m128i Max32(__m128i a, __m128i b) { return Select(_mm_cmpgt_epi32(a, b), a, b); }

// Address on four lanes, each with its own size; lanes that fall on the
// border set their bits in `border` and read texel 0.
inline __m128i AddressLanes(__m128i x, __m128i size, DWORD mode, __m128i& border) {
  const __m128i one = _mm_set1_epi32(1), zero = _mm_setzero_si128(), last = _mm_sub_epi32(size, one);
  switch (mode) {
    case D3DTADDRESS_WRAP: return _mm_and_si128(x, last);  // sizes are powers of two
    case D3DTADDRESS_MIRROR: {
      const __m128i m = _mm_and_si128(x, _mm_add_epi32(last, size));
      return Select(_mm_cmplt_epi32(m, size), m, _mm_sub_epi32(_mm_add_epi32(last, size), m));
    }
    case D3DTADDRESS_BORDER: {
      const __m128i outside = _mm_or_si128(_mm_cmplt_epi32(x, zero), _mm_cmpgt_epi32(x, last));
      border = _mm_or_si128(border, outside);
      return _mm_andnot_si128(outside, x);
    }
    case D3DTADDRESS_MIRRORONCE: {
      const __m128i m = Select(_mm_cmplt_epi32(x, zero), _mm_sub_epi32(_mm_sub_epi32(zero, x), one), x);
      return Min32(m, last);
    }
    default: return Min32(Max32(x, zero), last);
  }
}

// The levels four lanes read, each lane from its own.
struct LaneLevels {
  const uint8_t* bits[4];
  int32_t pitch[4];
  __m128i width, height;
};

// Byte v of every 8-bit format as the format's decode gives it (a double
// quotient rounded to float), once.
const float* UnormTable() {
  static const struct Table {
    float v[256];
    Table() {
      for (int i = 0; i < 256; ++i) {
        const uint8_t b = uint8_t(i);
        d3d9Colour c;
        d3d9DecodePixels(D3DFMT_L8, &b, 1, &c);
        v[i] = c.r;
      }
    }
  } table;
  return table.v;
}

// Four-byte texels, one to a lane, channel by channel as Texel gives them.
[[gnu::always_inline]] inline void DecodeWords(D3DFORMAT format, __m128i v, __m128 t[4]) {
  const __m128 one = _mm_set1_ps(1.f);
  switch (format) {
    case D3DFMT_R32F:
      t[0] = _mm_castsi128_ps(v);
      t[1] = t[2] = t[3] = one;
      return;
    case D3DFMT_Q8W8V8U8: {
      // Each signed byte over 127 in float, at least -1.
      const __m128 scale = _mm_set1_ps(127.f), least = _mm_set1_ps(-1.f);
#pragma GCC unroll 4
      for (int c = 0; c < 4; ++c) {
        const __m128i s = _mm_srai_epi32(_mm_slli_epi32(v, 24 - 8 * c), 24);
        t[c] = _mm_max_ps(_mm_div_ps(_mm_cvtepi32_ps(s), scale), least);
      }
      return;
    }
    default: {  // A8R8G8B8, X8R8G8B8: scaled by the reciprocal, as Texel scales them
      const __m128 k = _mm_set1_ps(1.f / 255.f);
      t[0] = _mm_mul_ps(Channel8(v, 16), k);
      t[1] = _mm_mul_ps(Channel8(v, 8), k);
      t[2] = _mm_mul_ps(Channel8(v, 0), k);
      t[3] = format == D3DFMT_A8R8G8B8 ? _mm_mul_ps(Channel8(v, 24), k) : one;
      return;
    }
  }
}

// The texels at x, y of each lane, channel by channel, as Texel gives them.
[[gnu::always_inline]] inline void LaneTexels(const LaneLevels& L, D3DFORMAT format, __m128i x, __m128i y,
                                              __m128 t[4]) {
  alignas(16) int32_t xs[4], ys[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(xs), x);
  _mm_store_si128(reinterpret_cast<__m128i*>(ys), y);
  auto at = [&](int l, size_t bytes) { return L.bits[l] + size_t(ys[l]) * size_t(L.pitch[l]) + size_t(xs[l]) * bytes; };
  auto word = [&](int l) {
    int32_t v;
    std::memcpy(&v, at(l, 4), 4);
    return v;
  };
  const __m128 one = _mm_set1_ps(1.f);
  switch (format) {
    case D3DFMT_L8: {
      const float* unorm = UnormTable();
      t[0] = t[1] = t[2] = _mm_set_ps(unorm[*at(3, 1)], unorm[*at(2, 1)], unorm[*at(1, 1)], unorm[*at(0, 1)]);
      t[3] = one;
      return;
    }
    case D3DFMT_R5G6B5: {
      auto texel = [&](int l) {
        uint16_t v;
        std::memcpy(&v, at(l, 2), 2);
        return int32_t(v);
      };
      Decode565(_mm_set_epi32(texel(3), texel(2), texel(1), texel(0)), t);
      t[3] = one;
      return;
    }
    case D3DFMT_A32B32G32R32F: {
      __m128 r0 = _mm_loadu_ps(reinterpret_cast<const float*>(at(0, 16)));
      __m128 r1 = _mm_loadu_ps(reinterpret_cast<const float*>(at(1, 16)));
      __m128 r2 = _mm_loadu_ps(reinterpret_cast<const float*>(at(2, 16)));
      __m128 r3 = _mm_loadu_ps(reinterpret_cast<const float*>(at(3, 16)));
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      t[0] = r0, t[1] = r1, t[2] = r2, t[3] = r3;
      return;
    }
    default: return DecodeWords(format, _mm_set_epi32(word(3), word(2), word(1), word(0)), t);
  }
}

// The texels at x and x + 1 of rows y (both inside the row, four-byte
// formats): one load for the two a linear filter weighs side by side.
[[gnu::always_inline]] inline void LanePairs(const LaneLevels& L, D3DFORMAT format, __m128i x, __m128i y,
                                             __m128 left[4], __m128 right[4]) {
  alignas(16) int32_t xs[4], ys[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(xs), x);
  _mm_store_si128(reinterpret_cast<__m128i*>(ys), y);
  auto at = [&](int l) {
    return _mm_loadl_epi64(
        reinterpret_cast<const __m128i*>(L.bits[l] + size_t(ys[l]) * size_t(L.pitch[l]) + size_t(xs[l]) * 4));
  };
  const __m128 p01 = _mm_castsi128_ps(_mm_unpacklo_epi64(at(0), at(1)));
  const __m128 p23 = _mm_castsi128_ps(_mm_unpacklo_epi64(at(2), at(3)));
  DecodeWords(format, _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0))), left);
  DecodeWords(format, _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1))), right);
}

// ---- Eight lanes (AVX2): two quads a step ----

#define D3D9_WIDE_LANES __attribute__((target("avx2"), always_inline)) inline

D3D9_WIDE_LANES __m256i Floor8i(__m256 x) {
  const __m256i t = _mm256_cvttps_epi32(x);
  return _mm256_add_epi32(t, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(t), x, _CMP_GT_OS)));
}

D3D9_WIDE_LANES __m256i Select8(__m256i when, __m256i a, __m256i b) {
  return _mm256_or_si256(_mm256_and_si256(when, a), _mm256_andnot_si256(when, b));
}
D3D9_WIDE_LANES __m256 Select8(__m256 when, __m256 a, __m256 b) {
  return _mm256_or_ps(_mm256_and_ps(when, a), _mm256_andnot_ps(when, b));
}

// AddressLanes on eight lanes.
D3D9_WIDE_LANES __m256i AddressLanes8(__m256i x, __m256i size, DWORD mode, __m256i& border) {
  const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256(), last = _mm256_sub_epi32(size, one);
  switch (mode) {
    case D3DTADDRESS_WRAP: return _mm256_and_si256(x, last);
    case D3DTADDRESS_MIRROR: {
      const __m256i period = _mm256_add_epi32(last, size), m = _mm256_and_si256(x, period);
      return Select8(_mm256_cmpgt_epi32(size, m), m, _mm256_sub_epi32(period, m));
    }
    case D3DTADDRESS_BORDER: {
      const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(zero, x), _mm256_cmpgt_epi32(x, last));
      border = _mm256_or_si256(border, outside);
      return _mm256_andnot_si256(outside, x);
    }
    case D3DTADDRESS_MIRRORONCE: {
      const __m256i m = Select8(_mm256_cmpgt_epi32(zero, x), _mm256_sub_epi32(_mm256_sub_epi32(zero, x), one), x);
      return _mm256_min_epi32(m, last);
    }
    default: return _mm256_min_epi32(_mm256_max_epi32(x, zero), last);
  }
}

D3D9_WIDE_LANES __m256 Join(__m128 low, __m128 high) { return _mm256_set_m128(high, low); }

// One 8-bit channel scaled as DecodeWords scales it.
D3D9_WIDE_LANES __m256 Channel8Wide(__m256i v, int shift) {
  const __m256i c = _mm256_and_si256(_mm256_srli_epi32(v, shift), _mm256_set1_epi32(255));
  return _mm256_mul_ps(_mm256_cvtepi32_ps(c), _mm256_set1_ps(1.f / 255.f));
}

// DecodeWords on eight lanes.
D3D9_WIDE_LANES void DecodeWords8(D3DFORMAT format, __m256i v, __m256 t[4]) {
  const __m256 one = _mm256_set1_ps(1.f);
  switch (format) {
    case D3DFMT_R32F:
      t[0] = _mm256_castsi256_ps(v);
      t[1] = t[2] = t[3] = one;
      return;
    case D3DFMT_Q8W8V8U8: {
      const __m256 scale = _mm256_set1_ps(127.f), least = _mm256_set1_ps(-1.f);
#pragma GCC unroll 4
      for (int c = 0; c < 4; ++c) {
        const __m256i s = _mm256_srai_epi32(_mm256_slli_epi32(v, 24 - 8 * c), 24);
        t[c] = _mm256_max_ps(_mm256_div_ps(_mm256_cvtepi32_ps(s), scale), least);
      }
      return;
    }
    default:
      t[0] = Channel8Wide(v, 16);
      t[1] = Channel8Wide(v, 8);
      t[2] = Channel8Wide(v, 0);
      t[3] = format == D3DFMT_A8R8G8B8 ? Channel8Wide(v, 24) : one;
      return;
  }
}

// Eight lanes' texel pairs (`at(l)`: lane l's eight bytes) as words, the
// left texels and the right ones.
template <class At>
D3D9_WIDE_LANES void SplitPairs8(At at, __m256i& left, __m256i& right) {
  const __m256 p01 = _mm256_castsi256_ps(
      _mm256_set_m128i(_mm_unpacklo_epi64(at(4), at(5)), _mm_unpacklo_epi64(at(0), at(1))));
  const __m256 p23 = _mm256_castsi256_ps(
      _mm256_set_m128i(_mm_unpacklo_epi64(at(6), at(7)), _mm_unpacklo_epi64(at(2), at(3))));
  left = _mm256_castps_si256(_mm256_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)));
  right = _mm256_castps_si256(_mm256_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Quads k and k + 1 in the low and high halves.
D3D9_WIDE_LANES void Split(__m256 v, __m128& low, __m128& high) {
  low = _mm256_castps256_ps128(v);
  high = _mm256_extractf128_ps(v, 1);
}

// One channel of Filter8 on eight lanes, in its order of operations.
D3D9_WIDE_LANES __m256 Filter8Channel(const __m256i t[4], int shift, bool masked, __m256 a, __m256 b) {
  __m256 p[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const __m256i c = _mm256_srli_epi32(t[i], shift);
    p[i] = _mm256_cvtepi32_ps(masked ? _mm256_and_si256(c, _mm256_set1_epi32(255)) : c);
  }
  const __m256 top = _mm256_add_ps(p[0], _mm256_mul_ps(_mm256_sub_ps(p[1], p[0]), a));
  const __m256 bottom = _mm256_add_ps(p[2], _mm256_mul_ps(_mm256_sub_ps(p[3], p[2]), a));
  return _mm256_mul_ps(_mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), b)), _mm256_set1_ps(1.f / 255.f));
}

}  // namespace
}  // namespace d3d9sampler
