// Whole-program rows for two small post-processing programs, and the pixel
// packing the row merges share with them.
//
// A row of the general path runs each instruction over all its quads and
// keeps every result in memory; the merge reads them back. For a program that
// is only its texture reads and a few component operations onto one target,
// the rows here run the reads as the general path does, then take each quad's
// texels through the rest of the program and the merge in registers: the same
// float operations in the same order, so the same bits.
#pragma once
#include <emmintrin.h>
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/d3d9/shader/shaderInterp.h"

namespace d3d9merge {

// Unit range, NaN to 0, and the 8-bit rounding of the plain case's pixels.
inline __m128 Unit(__m128 v) { return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.f)); }
inline __m128i Argb8(__m128 r, __m128 g, __m128 b, __m128 a, bool alpha) {
  const __m128 scale = _mm_set1_ps(255.f), half = _mm_set1_ps(0.5f);
  auto channel = [&](__m128 v) { return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, scale), half)); };
  const __m128i a8 = alpha ? channel(a) : _mm_set1_epi32(255);
  return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(a8, 24), _mm_slli_epi32(channel(r), 16)),
                      _mm_or_si128(_mm_slli_epi32(channel(g), 8), channel(b)));
}

// Lines of two quads' words: line 0 in the low half, line 1 in the high one.
__attribute__((target("avx2"), always_inline)) inline __m256i PairLines(__m256i words) {
  return _mm256_permute4x64_epi64(words, _MM_SHUFFLE(3, 1, 2, 0));
}

// One channel of two quads as Argb8 takes it: Unit, then v * 255 + 0.5 truncated.
__attribute__((target("avx2"), always_inline)) inline __m256i Channel8(__m256 v) {
  const __m256 unit = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.f));
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(unit, _mm256_set1_ps(255.f)), _mm256_set1_ps(0.5f)));
}

// Pack565's unorm: saturate, then trunc(v * (2^bits - 1) + 0.5) in double,
// done exactly in integers. v in [0, 1] is m * 2^-s with m below 2^24, so the
// result is (m * (2^bits - 1) + 2^(s - 1)) >> s; shifts of 32 and more give
// 0, as the double sum stays below 1 there. (Checked against the double form
// for every float in [0, 1].)
__attribute__((target("avx2"), always_inline)) inline __m256i UnormWide(__m256 v, int bits) {
  const __m256i x = _mm256_castps_si256(_mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.f)));
  const __m256i e = _mm256_srli_epi32(x, 23);
  const __m256i implicit =
      _mm256_andnot_si256(_mm256_cmpeq_epi32(e, _mm256_setzero_si256()), _mm256_set1_epi32(0x800000));
  const __m256i m = _mm256_or_si256(_mm256_and_si256(x, _mm256_set1_epi32(0x7FFFFF)), implicit);
  // Denormals step by 2^-149, as the smallest normal exponent does.
  const __m256i shift = _mm256_sub_epi32(_mm256_set1_epi32(150), _mm256_max_epi32(e, _mm256_set1_epi32(1)));
  const __m256i halfUnit = _mm256_sllv_epi32(_mm256_set1_epi32(1), _mm256_sub_epi32(shift, _mm256_set1_epi32(1)));
  const __m256i scaled = _mm256_sub_epi32(_mm256_sllv_epi32(m, _mm256_set1_epi32(bits)), m);
  return _mm256_srlv_epi32(_mm256_add_epi32(scaled, halfUnit), shift);
}

// R5G6B5 words of four pixels, each in the low half of its lane, with the
// format's rounding: saturate (NaN to 0), then v * (2^bits - 1) + 0.5 in double.
inline __attribute__((always_inline)) __m128i Pack565(__m128 r, __m128 g, __m128 b) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.f);
  auto unorm = [&](__m128 v, double maxv) {
    v = _mm_min_ps(_mm_max_ps(v, zero), one);
    const __m128d scale = _mm_set1_pd(maxv), half = _mm_set1_pd(0.5);
    const __m128i lo = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(v), scale), half));
    const __m128i hi = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), scale), half));
    return _mm_unpacklo_epi64(lo, hi);
  };
  return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(unorm(r, 31.0), 11), _mm_slli_epi32(unorm(g, 63.0), 5)),
                      unorm(b, 31.0));
}

// Writes a quad's four R5G6B5 words (Pack565's lanes) into its two pixel
// rows, the lanes of mask only.
inline __attribute__((always_inline)) void Store565Quad(__m128i packed, uint8_t* const rows[2], unsigned mask) {
  if (mask == 0xF) {
    // The low halves of the four words, in lane order, as two rows of two pixels.
    __m128i halves = _mm_shufflelo_epi16(packed, _MM_SHUFFLE(3, 1, 2, 0));
    halves = _mm_shufflehi_epi16(halves, _MM_SHUFFLE(3, 1, 2, 0));
    halves = _mm_shuffle_epi32(halves, _MM_SHUFFLE(3, 1, 2, 0));
    const int32_t top = _mm_cvtsi128_si32(halves), bottom = _mm_cvtsi128_si32(_mm_srli_si128(halves, 4));
    std::memcpy(rows[0], &top, 4);
    std::memcpy(rows[1], &bottom, 4);
    return;
  }
  alignas(16) uint32_t px[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(px), packed);
  for (unsigned l = 0; l < 4; ++l)
    if (mask & (1u << l)) {
      const uint16_t w = uint16_t(px[l]);
      std::memcpy(rows[l >> 1] + 2 * (l & 1), &w, 2);
    }
}

// NaN to 0 and, where the target clamps, std::clamp(v, 0, 1) (-0 passes unchanged).
inline __attribute__((always_inline)) __m128 Finite(__m128 v, bool clampIt) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.f);
  v = _mm_and_ps(_mm_cmpord_ps(v, v), v);
  if (!clampIt) return v;
  const __m128 high = _mm_or_ps(_mm_and_ps(_mm_cmplt_ps(one, v), one), _mm_andnot_ps(_mm_cmplt_ps(one, v), v));
  const __m128 low = _mm_cmplt_ps(v, zero);
  return _mm_or_ps(_mm_and_ps(low, zero), _mm_andnot_ps(low, high));
}
}  // namespace d3d9merge

// What a fused row needs to know of the program, found once per draw.
struct d3d9FusedProgram {
  enum Kind : uint8_t {
    kNone,
    // texld a, t, s; texld b, t, s'; mul b.xyz, b, c.x; mul b.xyz, b, c';
    // add d.xyz, a, b; min d.xyz, d, c''.x; mov d.w, a.w; mov oC0, d: onto
    // an unblended 8-bit target.
    kAddScaled8,
    // texld a, t, s; sub a, a, c.x; max a, a, c'; mov oC0, a: onto an
    // unblended R5G6B5 target.
    kThreshold565,
  };
  Kind kind = kNone;
  unsigned reads = 0;         // the program's leading texture reads
  unsigned texel[2] = {};     // the r registers they fill
  float constant[3][4] = {};  // each constant operand as its step reads it (swizzled)
};

// The fused form of `program` with `constants` bound, kind kNone where it
// has none. The caller checks the target and merge state.
d3d9FusedProgram d3d9FuseProgram(const sh::ShaderProgram& program, const sh::ShaderConstants& constants);

// A quad of a row: its top-left pixel and its lanes to write.
struct d3d9RowQuad {
  __m128 z;
  int qx, qy;
  unsigned mask;
};

struct d3d9FusedTarget {
  uint8_t* bits = nullptr;
  size_t pitch = 0;
  bool alpha = false;  // an 8-bit target that stores alpha
  bool clamp = false;  // an R5G6B5 target's clamp (see d3d9merge::Finite)
};

// Takes the row's quads from their texels (texel[i][q]: quad q's read i, as
// the general path's reads left them) through the program's remaining steps
// and the merge into the target; `wide` uses the 256-bit forms. Returns the
// pixels written.
unsigned d3d9FusedRow(const d3d9FusedProgram& program, const sh::ShaderQuad* const texel[2], const d3d9RowQuad quads[],
                      unsigned count, const d3d9FusedTarget& target, bool wide);

// False where a test switched the fused rows off (d3d9SetFusedRows).
bool d3d9FusedRowsOn();

// A program whose colour is a function of its texture reads' texels alone:
// each read's coordinates are an interpolated texture register, or one plus
// a constant (an add whose result only that read takes), and nothing else
// reads an input, writes depth, kills or takes derivatives. Where every texel
// a quad's reads reach holds one value per read, the quad's pixels are those
// of any other quad whose reads reach the same values.
struct d3d9TexelProgram {
  struct Read {
    unsigned texcoord;  // t register
    unsigned sampler;
    float offset[2];    // added to its u and v
  };
  static constexpr unsigned kMaxReads = 16;
  unsigned reads = 0;  // 0 where the program is not of that kind
  Read read[kMaxReads];
};
d3d9TexelProgram d3d9FindTexelProgram(const sh::ShaderProgram& program, const sh::ShaderConstants& constants);
