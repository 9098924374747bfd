// Fixed-point spans. Fractions of one are held in 1/65536 (texels and colours
// alike), texel coordinates in 32.32 so that stepping across a 1280-pixel row
// drifts far below a bilinear weight step (weights keep 12 bits), colours in
// 8.24. Each row's covered run comes from walking the slanted edge functions,
// which are the general path's own integers; only the run's ends are searched.
// Triangles stepping whole texels take runs of their own (one texel pointer,
// fixed filter weights, two channels a word).
#include "platform/d3d9/d3d9Span.h"

#include "platform/d3d9/d3d9Raster.h"
#include "platform/d3d9/d3d9Sampler.h"
#include "platform/d3d9/d3d9Test.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

std::atomic<bool> SpanPathOn{true};
std::atomic<uint32_t> SpanTriangles{0};
std::atomic<uint32_t> WholeTexelTriangles{0};
std::atomic<uint32_t> TexelSumTriangles{0};
constexpr double kCoordOne = 4294967296.0;  // 32.32 texel coordinates
constexpr double kColourOne = 16777216.0;   // 8.24 colours
constexpr int32_t kOne = 65536;

struct Value {
  bool known = false;
  d3d9Combiner c;
};

bool PlainSource(const sh::ShaderSrcOp& s) {
  return s.swizzle == sh::kIdentitySwizzle && s.modifier == sh::SRCMOD_NONE && s.relType == sh::kNoRelative;
}

// The product of two values, unless both carry the same kind of factor.
bool Multiply(const Value& a, const Value& b, Value* out) {
  if (!a.known || !b.known) return false;
  if ((a.c.Textured() && b.c.Textured()) || (a.c.Coloured() && b.c.Coloured())) return false;
  out->known = true;
  out->c = a.c.Textured() ? a.c : b.c;
  const d3d9Combiner& col = a.c.Coloured() ? a.c : b.c;
  out->c.colourType = col.colourType;
  out->c.colourIndex = col.colourIndex;
  return true;
}

}  // namespace

bool d3d9TranslateCombiner(const sh::ShaderProgram& ps, d3d9Combiner* out) {
  if (!ps.IsPixel()) return false;
  const unsigned model = ps.Model();
  if (model >= 0x0104 && model < 0x0200) return false;  // 1.4 reads textures its own way
  const bool model1 = model < 0x0200;
  Value temp[32], tex[8], colour;
  auto source = [&](const sh::ShaderSrcOp& s, Value* v) {
    if (!PlainSource(s)) return false;
    if (s.type == sh::REG_TEMP && s.index < 32) {
      *v = temp[s.index];
    } else if (s.type == sh::REG_TEXTURE && model1 && s.index < 8) {
      *v = tex[s.index];  // a texel once tex has read it (a bare coordinate is not drawn here)
    } else if (s.type == sh::REG_INPUT || (s.type == sh::REG_TEXTURE && !model1)) {
      v->known = true;
      v->c = {};
      v->c.colourType = s.type;
      v->c.colourIndex = s.index;
    } else {
      return false;
    }
    return v->known;
  };
  for (const sh::ShaderInstr& in : ps.code) {
    if (!in.hasDst) return false;
    const sh::ShaderDstOp& d = in.dst;
    if (d.mask != 0xF || d.shift != 0 || d.relType != sh::kNoRelative ||
        (d.resultMod & ~(sh::kResultSaturate | sh::kResultPartialPrecision)))
      return false;
    Value v;
    switch (in.opcode) {
      case sh::OP_MOV:
        if (!source(in.src[0], &v)) return false;
        break;
      case sh::OP_MUL: {
        Value a, b;
        if (!source(in.src[0], &a) || !source(in.src[1], &b) || !Multiply(a, b, &v)) return false;
        break;
      }
      case sh::OP_TEX: {
        v.known = true;
        if (model1) {
          if (d.type != sh::REG_TEXTURE || d.index >= 8 || in.srcCount != 0) return false;
          v.c.coordType = sh::REG_TEXTURE;
          v.c.coordIndex = d.index;
          v.c.sampler = d.index;
          break;
        }
        const sh::ShaderSrcOp& c = in.src[0];
        const sh::ShaderSrcOp& s = in.src[1];
        if (in.control != 0 || !PlainSource(c) || (c.type != sh::REG_TEXTURE && c.type != sh::REG_INPUT) ||
            s.type != sh::REG_SAMPLER || s.swizzle != sh::kIdentitySwizzle)
          return false;
        bool plane = false;
        for (const sh::ShaderDecl& decl : ps.samplers) plane |= decl.index == s.index && decl.samplerType == sh::SAMPLER_2D;
        if (!plane) return false;
        v.c.coordType = c.type;
        v.c.coordIndex = c.index;
        v.c.sampler = s.index;
        break;
      }
      default: return false;
    }
    if (d.type == sh::REG_TEMP && d.index < 32) {
      temp[d.index] = v;
    } else if (d.type == sh::REG_TEXTURE && model1 && in.opcode == sh::OP_TEX) {
      tex[d.index] = v;
    } else if (d.type == sh::REG_COLOROUT && d.index == 0 && !model1) {
      colour = v;
    } else {
      return false;
    }
  }
  if (model1) colour = temp[0];
  if (!colour.known || (!colour.c.Textured() && !colour.c.Coloured())) return false;
  *out = colour.c;
  return true;
}

bool d3d9SpanBlendFactor(DWORD mode, int32_t* base, int32_t* sign) {
  switch (mode) {
    case D3DBLEND_ZERO: *base = 0, *sign = 0; return true;
    case D3DBLEND_ONE: *base = kOne, *sign = 0; return true;
    case D3DBLEND_SRCALPHA: *base = 0, *sign = 1; return true;
    case D3DBLEND_INVSRCALPHA: *base = kOne, *sign = -1; return true;
    default: return false;
  }
}

// Pixel arithmetic stays in 32-bit integers. Channels are held as value x 256
// (0..65280), colours and blend factors as fractions in 1/65536 (0..65536).

namespace {

constexpr uint32_t kFull = 65280;

inline uint32_t Clamp16(int32_t colour824) { return uint32_t(std::clamp(colour824 >> 8, 0, kOne)); }

// Channel x 256 as a fraction of one in 1/65536 (x 256/255).
inline uint32_t Fraction(uint32_t v) { return v + ((v + (v >> 8) + 1) >> 8); }

inline uint32_t Round8(uint32_t v) { return (v + 128) >> 8; }

enum BlendKind { kOpaque, kAlphaBlend, kFactorBlend };

// What a run reads of the target per pixel, held in locals: the compiler
// cannot keep fields of a struct in registers across stores to the target.
struct Merger {
  [[gnu::always_inline]] explicit Merger(const d3d9SpanTarget& m)
      : keep(m.keep), fill(m.alpha ? 0u : 0xFF000000u), passes(m.alphaPasses), srcBase(m.srcBase),
        srcSign(m.srcSign), dstBase(m.dstBase), dstSign(m.dstSign), srcBaseA(m.srcBaseA), srcSignA(m.srcSignA),
        dstBaseA(m.dstBaseA), dstSignA(m.dstSignA) {}
  uint32_t keep, fill;
  const uint8_t* passes;
  int32_t srcBase, srcSign, dstBase, dstSign, srcBaseA, srcSignA, dstBaseA, dstSignA;
};

// Source channels (b, g, r, a) x 256 merged into the pixel at `at`; returns 1
// when the alpha test let it through. No branches per pixel.
template <int Blend, bool Plain>
[[gnu::always_inline]] inline unsigned Merge(const Merger& m, const uint32_t s[4], uint32_t* at) {
  const uint32_t old = *at;
  uint32_t px;
  if constexpr (Blend == kOpaque) {
    px = (Round8(s[2]) << 16) | (Round8(s[1]) << 8) | Round8(s[0]) | (Round8(s[3]) << 24);
  } else if constexpr (Blend == kAlphaBlend) {
    // d + (s - d) * alpha, alpha in 1/32768 so that the product fits 31 bits.
    const int32_t alpha = int32_t(Fraction(s[3]) >> 1);
    px = 0;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const int32_t d = int32_t((old >> (8 * k)) & 255) << 8;
      px |= Round8(uint32_t(d + (((int32_t(s[k]) - d) * alpha) >> 15))) << (8 * k);
    }
  } else {
    const int32_t alpha = int32_t(Fraction(s[3]));
    const uint32_t fs = uint32_t(m.srcBase + m.srcSign * alpha), fd = uint32_t(m.dstBase + m.dstSign * alpha);
    const uint32_t fsa = uint32_t(m.srcBaseA + m.srcSignA * alpha), fda = uint32_t(m.dstBaseA + m.dstSignA * alpha);
    px = 0;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const uint32_t d = ((old >> (8 * k)) & 255) << 8;
      const uint32_t v = k < 3 ? ((s[k] * fs) >> 16) + ((d * fd) >> 16) : ((s[k] * fsa) >> 16) + ((d * fda) >> 16);
      px |= Round8(std::min(v, kFull)) << (8 * k);
    }
  }
  if constexpr (Plain) {  // no alpha test, every channel written
    *at = px | m.fill;
    return 1;
  } else {
    px = ((px | m.fill) & ~m.keep) | (old & m.keep);
    const unsigned pass = m.passes[Round8(s[3])];
    *at = pass ? px : old;
    return pass;
  }
}

enum ColourMode { kNoColour, kFlatColour, kSmoothColour };

struct Run {
  int64_t u, v, du, dv;  // 32.32 texel coordinates and their steps
  int32_t c[4], dc[4];   // 8.24 colours (b, g, r, a) and steps
  uint32_t flat[4];      // a colour constant over the triangle, in 1/65536
};

template <bool Wrap>
inline int Address(int i, int size) {
  if constexpr (Wrap) {
    return i & (size - 1);
  } else {
    return i < 0 ? 0 : i >= size ? size - 1 : i;
  }
}

// One texel column of a bilinear read: rows a and b mixed by the vertical
// weight. Colour channels mix in pairs (red and blue, green and alpha) with an
// 8-bit weight, off by at most half a step; alpha is mixed again with 12 bits
// because blending multiplies its error by the colour difference.
struct Weight {
  int32_t w12;       // 0..4095
  uint32_t w8, n8;   // w8 = w12 / 16 rounded, n8 = 256 - w8
};
[[gnu::always_inline]] inline void Column(const uint8_t* rowA, const uint8_t* rowB, int x, const Weight& b,
                                          uint32_t out[4]) {
  uint32_t ta, tb;
  std::memcpy(&ta, rowA + 4 * x, 4);
  std::memcpy(&tb, rowB + 4 * x, 4);
  const uint32_t rb = (ta & 0xFF00FFu) * b.n8 + (tb & 0xFF00FFu) * b.w8;
  const uint32_t ga = ((ta >> 8) & 0xFF00FFu) * b.n8 + ((tb >> 8) & 0xFF00FFu) * b.w8;
  out[0] = rb & 0xFFFFu;
  out[1] = ga & 0xFFFFu;
  out[2] = rb >> 16;
  const int32_t p = int32_t(ta >> 24), q = int32_t(tb >> 24);
  out[3] = uint32_t((p << 8) + (((q - p) * b.w12) >> 4));
}

// One run of a textured triangle's row. Bilinear reads keep the texel cell
// under the pixel (its left column and the step to its right one) while
// magnified pixels share it; then a flat colour scales the columns once per
// cell instead of once per pixel.
template <bool Linear, int Colour, int Blend, bool Plain, bool Wrap, bool VaryV, bool Magnified>
[[gnu::always_inline]] inline unsigned TexturedBody(const d3d9SpanTexture& t, const d3d9SpanTarget& target,
                                                    uint32_t* out, int n, const Run& run) {
  constexpr bool Fold = Magnified && Colour == kFlatColour;
  const Merger m(target);
  const int64_t du = run.du, dv = run.dv;
  const uint32_t flat[4] = {run.flat[0], run.flat[1], run.flat[2], run.flat[3]};
  const int32_t dc[4] = {run.dc[0], run.dc[1], run.dc[2], run.dc[3]};
  const uint8_t* const bits = t.bits;
  const int pitch = t.pitch, width = t.width, height = t.height;
  unsigned written = 0;
  const bool opaqueTexels = !t.alpha;  // X8 textures read alpha 1
  int64_t u = run.u, v = run.v;
  int32_t c[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) c[k] = run.c[k];
  // Texel rows and the vertical weight, fixed along the run unless v varies.
  const uint8_t* rowA = nullptr;
  const uint8_t* rowB = nullptr;
  Weight b = {};
  auto rows = [&](int64_t at) {
    const int yi = int(at >> 32);
    rowA = bits + size_t(Address<Wrap>(yi, height)) * size_t(pitch);
    rowB = bits + size_t(Address<Wrap>(yi + 1, height)) * size_t(pitch);
    b.w12 = int32_t(uint32_t(at) >> 20);
    b.w8 = (uint32_t(b.w12) + 8) >> 4;
    b.n8 = 256 - b.w8;
  };
  auto column = [&](int x, uint32_t col[4]) {
    Column(rowA, rowB, Address<Wrap>(x, width), b, col);
    if (opaqueTexels) col[3] = kFull;
    if constexpr (Fold) {
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) col[k] = (col[k] * flat[k]) >> 16;
    }
  };
  if (!VaryV) rows(v);
  int32_t base[4] = {}, step[4] = {};
  uint32_t right[4] = {};
  int cell = INT32_MIN;
  for (int i = 0; i < n; ++i, u += du) {
    uint32_t s[4];
    if constexpr (Linear) {
      const int xi = int(u >> 32);
      const int32_t a = int32_t(uint32_t(u) >> 20);
      if constexpr (!Magnified) {
        // A new cell every pixel: mix its columns straight away. With v
        // fixed, a step of one texel makes the last right column this left one.
        if (VaryV) {
          rows(v);
          v += dv;
        }
        uint32_t left[4];
        if (!VaryV && xi == cell + 1)
          std::memcpy(left, right, sizeof left);
        else
          column(xi, left);
        column(xi + 1, right);
        cell = xi;
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
          s[k] = uint32_t(((int32_t(left[k]) << 12) + (int32_t(right[k]) - int32_t(left[k])) * a) >> 12);
      } else {
        if (VaryV || xi != cell) {
          uint32_t left[4];
          if (VaryV) {
            rows(v);
            v += dv;
            column(xi, left);
          } else if (xi == cell + 1) {
            std::memcpy(left, right, sizeof left);
          } else {
            column(xi, left);
          }
          column(xi + 1, right);
#pragma GCC unroll 4
          for (int k = 0; k < 4; ++k) {
            base[k] = int32_t(left[k]) << 12;
            step[k] = int32_t(right[k]) - int32_t(left[k]);
          }
          cell = xi;
        }
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) s[k] = uint32_t((base[k] + step[k] * a) >> 12);
      }
    } else {
      if (VaryV) {
        rows(v);
        v += dv;
      }
      uint32_t texel;
      std::memcpy(&texel, rowA + 4 * Address<Wrap>(int(u >> 32), width), 4);
      if (opaqueTexels) texel |= 0xFF000000u;
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) s[k] = ((texel >> (8 * k)) & 255) << 8;
    }
    if constexpr (Colour == kFlatColour && !Fold) {
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) s[k] = (s[k] * flat[k]) >> 16;
    } else if constexpr (Colour == kSmoothColour) {
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) {
        s[k] = (s[k] * Clamp16(c[k])) >> 16;
        c[k] += dc[k];
      }
    }
    written += Merge<Blend, Plain>(m, s, out + i);
  }
  return written;
}

// The same runs four pixels at a time with SSE2, for bilinear reads along
// fixed texel rows with no alpha test or write mask. Every step is the scalar
// body's own integer arithmetic, lane by lane, so both write the same bits.
// Channels sit in 16-bit lanes (b, g, r, a for each pixel); a fraction of one
// in 1/65536 (0..65536) is held as its low 16 bits and a mask where it is 65536.
std::atomic<bool> SpanVectorsOn{true};
std::atomic<uint32_t> VectorPixels{0};
std::atomic<uint32_t> OneTexelGroupCount{0};

// (x * f) >> 16 for x < 65536 and f in 0..65536.
[[gnu::always_inline]] inline __m128i Scale(__m128i x, __m128i f16, __m128i full) {
  return _mm_add_epi16(_mm_mulhi_epu16(x, f16), _mm_and_si128(x, full));
}

inline int Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return int(v);
}

// Four texels, two to a 64-bit half.
[[gnu::always_inline]] inline __m128i Texels(const uint8_t* row, const int x[4]) {
  uint32_t t[4];
  for (int i = 0; i < 4; ++i) std::memcpy(&t[i], row + 4 * x[i], 4);
  return _mm_set_epi32(int(t[3]), int(t[2]), int(t[1]), int(t[0]));
}

struct VectorColumns {
  __m128i n8, w8, w12, alphaLane;
  __m128i opaqueLane, opaque;  // X8 textures: the alpha lanes, and kFull there
};

// Column() for two pixels' texels (8-bit channels in the low half of `ta`/`tb`).
[[gnu::always_inline]] inline __m128i ColumnPair(__m128i ta, __m128i tb, const VectorColumns& k) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i p = _mm_unpacklo_epi8(ta, zero), q = _mm_unpacklo_epi8(tb, zero);
  // Colour: p * n8 + q * w8, at most 65280.
  const __m128i mixed = _mm_add_epi16(_mm_mullo_epi16(p, k.n8), _mm_mullo_epi16(q, k.w8));
  // Alpha: (p << 8) + (((q - p) * w12) >> 4), the shift taking bits 4..19 of the signed product.
  const __m128i diff = _mm_sub_epi16(q, p);
  const __m128i lo = _mm_mullo_epi16(diff, k.w12), hi = _mm_mulhi_epi16(diff, k.w12);
  const __m128i shifted = _mm_or_si128(_mm_srli_epi16(lo, 4), _mm_slli_epi16(hi, 12));
  const __m128i alpha = _mm_add_epi16(_mm_slli_epi16(p, 8), shifted);
  const __m128i col = _mm_or_si128(_mm_andnot_si128(k.alphaLane, mixed), _mm_and_si128(k.alphaLane, alpha));
  return _mm_or_si128(_mm_andnot_si128(k.opaqueLane, col), k.opaque);
}

// ((left << 12) + (right - left) * a) >> 12 for two pixels, as left * (4096 - a)
// + right * a (the same integer): madd over lanes offset by 32768 to fit
// signed words, the offset's 2^27 taken back after the shift. w0 and w1 hold
// each pixel's (4096 - a, a) in every 32-bit lane.
[[gnu::always_inline]] inline __m128i FilterPair(__m128i left, __m128i right, __m128i w0, __m128i w1) {
  const __m128i bias = _mm_set1_epi16(int16_t(0x8000));
  const __m128i l = _mm_xor_si128(left, bias), r = _mm_xor_si128(right, bias);
  const __m128i s0 = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(l, r), w0), 12);
  const __m128i s1 = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(l, r), w1), 12);
  return _mm_xor_si128(_mm_packs_epi32(s0, s1), bias);
}

// A blend factor base + sign * alpha per lane (colour lanes and alpha lanes
// take their own), from the source alpha of each pixel. Its low word is zero
// at 0 and at 65536: at 65536 when the base is (sign 0), when alpha is
// (sign 1), or when alpha is not (sign -1, base 65536).
struct VectorFactor {
  __m128i base16, sign16, fullWhenZero, alphaDecides;
  [[gnu::always_inline]] void Make(int32_t base, int32_t sign, int32_t baseA, int32_t signA, __m128i alphaLane) {
    auto lanes = [&](int32_t colour, int32_t alpha) {
      const __m128i c = _mm_set1_epi16(int16_t(colour)), a = _mm_set1_epi16(int16_t(alpha));
      return _mm_or_si128(_mm_andnot_si128(alphaLane, c), _mm_and_si128(alphaLane, a));
    };
    base16 = lanes(base & 0xFFFF, baseA & 0xFFFF);
    sign16 = lanes(sign, signA);
    fullWhenZero = lanes((sign == 0 && base == kOne) || sign < 0 ? -1 : 0, (signA == 0 && baseA == kOne) || signA < 0 ? -1 : 0);
    alphaDecides = lanes(sign != 0 ? -1 : 0, signA != 0 ? -1 : 0);
  }
  // alpha16, alphaFull: the pixel's alpha fraction in every lane.
  [[gnu::always_inline]] void Of(__m128i alpha16, __m128i alphaFull, __m128i* f16, __m128i* full) const {
    *f16 = _mm_add_epi16(base16, _mm_mullo_epi16(alpha16, sign16));
    const __m128i zero = _mm_cmpeq_epi16(*f16, _mm_setzero_si128());
    *full = _mm_and_si128(zero, _mm_xor_si128(fullWhenZero, _mm_and_si128(alphaDecides, alphaFull)));
  }
};

[[gnu::always_inline]] inline __m128i Broadcast3(__m128i x) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

// Merge<Blend, true> for two pixels: `s` the source channels, `old` the two
// target pixels in its low half; answers the eight result bytes' words.
template <int Blend>
[[gnu::always_inline]] inline __m128i MergePair(__m128i s, __m128i old, const VectorFactor& fs,
                                                const VectorFactor& fd) {
  const __m128i round = _mm_set1_epi16(128);
  if constexpr (Blend == kOpaque) {
    return _mm_srli_epi16(_mm_add_epi16(s, round), 8);
  } else {
    const __m128i d = _mm_unpacklo_epi8(_mm_setzero_si128(), old);  // byte << 8
    // Fraction(v) = v + ((v + (v >> 8) + 1) >> 8); v + (v >> 8) + 1 reaches 65536 only at v = 65280.
    // The alpha spread over its pixel first; the sum tops out exactly where the alpha is full.
    const __m128i full = _mm_set1_epi16(int16_t(kFull));
    const __m128i a = Broadcast3(s);
    const __m128i alphaFull = _mm_cmpeq_epi16(a, full);
    const __m128i t = _mm_add_epi16(a, _mm_srli_epi16(a, 8));
    const __m128i w = _mm_sub_epi16(_mm_srli_epi16(_mm_adds_epu16(t, _mm_set1_epi16(1)), 8), alphaFull);
    const __m128i alpha16 = _mm_add_epi16(a, w);
    __m128i s16, sFull, d16, dFull;
    fs.Of(alpha16, alphaFull, &s16, &sFull);
    fd.Of(alpha16, alphaFull, &d16, &dFull);
    // The sum saturates past 65535, then min(v, kFull) as v - max(v - kFull, 0).
    __m128i v = _mm_adds_epu16(Scale(s, s16, sFull), Scale(d, d16, dFull));
    v = _mm_sub_epi16(v, _mm_subs_epu16(v, full));
    return _mm_srli_epi16(_mm_add_epi16(v, round), 8);
  }
}

// The blend factors MergePair gives two pixels of source `s`, without the target.
[[gnu::always_inline]] inline void PairFactors(__m128i s, const VectorFactor& fs, const VectorFactor& fd, __m128i* s16,
                                               __m128i* sFull, __m128i* d16, __m128i* dFull) {
  const __m128i full = _mm_set1_epi16(int16_t(kFull));
  const __m128i a = Broadcast3(s);
  const __m128i alphaFull = _mm_cmpeq_epi16(a, full);
  const __m128i t = _mm_add_epi16(a, _mm_srli_epi16(a, 8));
  const __m128i w = _mm_sub_epi16(_mm_srli_epi16(_mm_adds_epu16(t, _mm_set1_epi16(1)), 8), alphaFull);
  const __m128i alpha16 = _mm_add_epi16(a, w);
  fs.Of(alpha16, alphaFull, s16, sFull);
  fd.Of(alpha16, alphaFull, d16, dFull);
}

// Which runs have a vector body.
template <bool Linear, int Colour, int Blend, bool Plain, bool VaryV>
constexpr bool kVectorRun = Linear && !VaryV && Plain && Colour != kSmoothColour && Blend != kAlphaBlend;

// What a vector run needs of the triangle and the merger, made once a triangle.
struct VectorDraw {
  __m128i alphaLane, opaqueLane, opaque;  // see VectorColumns
  __m128i flat16, flatFull;               // a flat colour
  VectorFactor fs, fd;                    // blend factors
  __m128i fill;                           // X8 targets: alpha 255
  // Where opaque texels make a target factor of zero (source alpha one), their
  // pixels need not read the target: `own`, and the source factor they take.
  // An X8 texture reads every texel opaque (`ownAlways`).
  bool own, ownAlways;
  __m128i own16, ownFull;
  [[gnu::always_inline]] VectorDraw(const d3d9SpanTexture& t, const d3d9SpanTarget& target, const Run& run,
                                    int colour, int blend) {
    alphaLane = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    opaqueLane = t.alpha ? _mm_setzero_si128() : alphaLane;
    opaque = _mm_and_si128(opaqueLane, _mm_set1_epi16(int16_t(kFull)));
    flat16 = flatFull = _mm_setzero_si128();
    if (colour == kFlatColour) {
      const uint32_t* f = run.flat;
      flat16 = _mm_set_epi16(int16_t(f[3]), int16_t(f[2]), int16_t(f[1]), int16_t(f[0]), int16_t(f[3]),
                             int16_t(f[2]), int16_t(f[1]), int16_t(f[0]));
      auto is = [&](int j) { return int16_t(f[j] == uint32_t(kOne) ? -1 : 0); };
      flatFull = _mm_set_epi16(is(3), is(2), is(1), is(0), is(3), is(2), is(1), is(0));
    }
    fs = fd = VectorFactor{};
    if (blend == kFactorBlend) {
      fs.Make(target.srcBase, target.srcSign, target.srcBaseA, target.srcSignA, alphaLane);
      fd.Make(target.dstBase, target.dstSign, target.dstBaseA, target.dstSignA, alphaLane);
    }
    fill = _mm_set1_epi32(int(target.alpha ? 0u : 0xFF000000u));
    own = ownAlways = false;
    own16 = ownFull = _mm_setzero_si128();
    if (blend == kFactorBlend) {
      __m128i alpha = _mm_set1_epi16(int16_t(kFull)), d16, dFull;
      if (colour == kFlatColour) alpha = Scale(alpha, flat16, flatFull);
      PairFactors(alpha, fs, fd, &own16, &ownFull, &d16, &dFull);
      own = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_or_si128(d16, dFull), _mm_setzero_si128())) == 0xFFFF;
      ownAlways = own && !t.alpha;
    }
  }

  // Whether four texels of each of two rows are all opaque to such a draw.
  [[gnu::always_inline]] bool Own(__m128i a, __m128i b, __m128i c, __m128i d) const {
    if (!own) return false;
    const __m128i alphas = _mm_srai_epi32(_mm_and_si128(_mm_and_si128(a, b), _mm_and_si128(c, d)), 24);
    return ownAlways || _mm_movemask_epi8(_mm_cmpeq_epi32(alphas, _mm_set1_epi32(-1))) == 0xFFFF;
  }
};

// MergePair of two pixels whose target factor is zero: the source scaled by its factor.
[[gnu::always_inline]] inline __m128i OwnPair(__m128i s, const VectorDraw& draw) {
  const __m128i full = _mm_set1_epi16(int16_t(kFull));
  __m128i v = Scale(s, draw.own16, draw.ownFull);
  v = _mm_sub_epi16(v, _mm_subs_epu16(v, full));
  return _mm_srli_epi16(_mm_add_epi16(v, _mm_set1_epi16(128)), 8);
}

// Where a group of four pixels reads: x0 is the first pixel's left column.
// In a block its pixels step one texel each inside the texture (texels x0 ..
// x0 + 4 read as they lie); otherwise, unless every step is one texel, xi
// holds each pixel's left column.
struct Group {
  int x0, xi[4];
  bool block;
};

[[gnu::always_inline]] inline Group GroupAt(int64_t u, int64_t du, bool unit, int width) {
  Group g;
  g.x0 = int(u >> 32);
  g.block = g.x0 >= 0 && g.x0 + 4 < width;
  if (!unit) {
    for (int i = 0; i < 4; ++i) g.xi[i] = int((u + i * du) >> 32);
    g.block &= g.xi[1] == g.x0 + 1 && g.xi[2] == g.x0 + 2 && g.xi[3] == g.x0 + 3;
  }
  return g;
}

// Texels x0 + 1 .. x0 + 4 of both rows addressed one by one (a unit step over
// an edge); answers x0's address.
template <bool Wrap>
[[gnu::always_inline]] inline int EdgeTexels(const uint8_t* rowA, const uint8_t* rowB, int x0, int width, __m128i* ta,
                                             __m128i* tb) {
  const int xs[4] = {Address<Wrap>(x0 + 1, width), Address<Wrap>(x0 + 2, width), Address<Wrap>(x0 + 3, width),
                     Address<Wrap>(x0 + 4, width)};
  *ta = Texels(rowA, xs);
  *tb = Texels(rowB, xs);
  return Address<Wrap>(x0, width);
}

// A unit step's texels of both rows: a0/b0 x0 .. x0 + 3, ta/tb x0 + 1 .. x0 + 4;
// whole loads inside the texture (block), one by one over an edge. Answers
// x0's address.
template <bool Wrap>
[[gnu::always_inline]] inline int GroupTexels(bool block, const uint8_t* rowA, const uint8_t* rowB, int x0, int width,
                                              __m128i* ta, __m128i* tb, __m128i* a0, __m128i* b0) {
  if (block) {
    *ta = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowA + 4 * (x0 + 1)));
    *tb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowB + 4 * (x0 + 1)));
    *a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowA + 4 * x0));
    *b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowB + 4 * x0));
    return x0;
  }
  const int first0 = EdgeTexels<Wrap>(rowA, rowB, x0, width, ta, tb);
  *a0 = _mm_or_si128(_mm_slli_si128(*ta, 4), _mm_cvtsi32_si128(Load32(rowA + 4 * first0)));
  *b0 = _mm_or_si128(_mm_slli_si128(*tb, 4), _mm_cvtsi32_si128(Load32(rowB + 4 * first0)));
  return first0;
}

// Each pixel's left (right = 0) or right (right = 1) texels of both rows, addressed one by one.
template <bool Wrap>
[[gnu::always_inline]] inline void PixelTexels(const uint8_t* rowA, const uint8_t* rowB, const int xi[4], int right,
                                               int width, __m128i* ta, __m128i* tb) {
  const int xs[4] = {Address<Wrap>(xi[0] + right, width), Address<Wrap>(xi[1] + right, width),
                     Address<Wrap>(xi[2] + right, width), Address<Wrap>(xi[3] + right, width)};
  *ta = Texels(rowA, xs);
  *tb = Texels(rowB, xs);
}

// A group whose ten texels (x0 .. x0 + 4 on both rows) are one texel reads
// that texel's column at every weight (equal columns mix to themselves), so
// its source and blend factors are the same for all four pixels and only the
// target's share is left per pixel: none when the target factor is zero (one
// constant pixel), all of it when the source term is zero and the target
// factor one (the target kept). Sprites are mostly such groups (flat fills,
// clear corners). A triangle remembers what its last four such texels came to.
struct OneTexelGroups {
  enum Kind { kBlend, kConstant, kKeep };
  struct Texel {
    Kind kind;
    __m128i pixels;       // kConstant: four result pixels
    __m128i term;         // kBlend: the source term of two pixels
    __m128i d16, dFull;   // kBlend: the target factor
    __m128i column;       // the texel's column, as a carried column
  };
  alignas(16) uint32_t keys[4] = {};
  unsigned known = 0, next = 0;  // entries that hold a texel; the one to replace
  bool fills;                    // kKeep on an X8 target still writes alpha 255
  uint32_t groups = 0;           // groups drawn without the filter
  Texel texels[4];

  explicit OneTexelGroups(const VectorDraw& draw)
      : fills(_mm_movemask_epi8(_mm_cmpeq_epi32(draw.fill, _mm_setzero_si128())) != 0xFFFF) {}

  // Where the group's texels are one, draws it and answers its column (null
  // when the general arithmetic must draw it). `a0`, `b0`: texels x0 .. x0 + 3
  // of both rows; `ta`, `tb`: x0 + 1 .. x0 + 4.
  template <int Colour, int Blend, bool Fold>
  [[gnu::always_inline]] const __m128i* Draw(__m128i a0, __m128i b0, __m128i ta, __m128i tb, const VectorColumns& k,
                                             const VectorDraw& draw, uint32_t* out) {
    // x0 .. x0 + 3 against x0 + 1 .. x0 + 4 on each row chains all five; the rows against each other.
    const __m128i same = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(a0, ta), _mm_cmpeq_epi32(b0, tb)),
                                       _mm_cmpeq_epi32(ta, tb));
    if (_mm_movemask_epi8(same) != 0xFFFF) return nullptr;
    const __m128i stored = _mm_load_si128(reinterpret_cast<const __m128i*>(keys));
    const __m128i key = _mm_cmpeq_epi32(_mm_shuffle_epi32(ta, 0), stored);
    const unsigned hit = unsigned(_mm_movemask_ps(_mm_castsi128_ps(key))) & known;
    const Texel& e = hit ? texels[__builtin_ctz(hit)] : Learn<Colour, Blend, Fold>(ta, k, draw);
    __m128i* const at = reinterpret_cast<__m128i*>(out);
    if (e.kind == kConstant) {
      _mm_storeu_si128(at, e.pixels);
    } else if (e.kind == kBlend) {
      // MergePair's sum with the source term made once.
      const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(int16_t(kFull)), round = _mm_set1_epi16(128);
      auto merge = [&](__m128i old) {
        __m128i v = _mm_adds_epu16(e.term, Scale(_mm_unpacklo_epi8(zero, old), e.d16, e.dFull));
        v = _mm_sub_epi16(v, _mm_subs_epu16(v, full));
        return _mm_srli_epi16(_mm_add_epi16(v, round), 8);
      };
      const __m128i old = _mm_loadu_si128(at);
      _mm_storeu_si128(at, _mm_or_si128(_mm_packus_epi16(merge(old), merge(_mm_unpackhi_epi64(old, old))), draw.fill));
    } else if (fills) {
      _mm_storeu_si128(at, _mm_or_si128(_mm_loadu_si128(at), draw.fill));
    }
    ++groups;
    return &e.column;
  }

  // What the texel in the low lane of `ta` comes to, with VectorBody's own steps.
  template <int Colour, int Blend, bool Fold>
  [[gnu::noinline]] const Texel& Learn(__m128i ta, const VectorColumns& k, const VectorDraw& draw) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i texel = _mm_shuffle_epi32(ta, 0);
    const unsigned slot = next++ & 3;
    keys[slot] = uint32_t(_mm_cvtsi128_si32(ta));
    known |= 1u << slot;
    Texel& e = texels[slot];
    e.column = ColumnPair(texel, texel, k);
    if constexpr (Fold) e.column = Scale(e.column, draw.flat16, draw.flatFull);
    __m128i s = e.column;
    if constexpr (Colour == kFlatColour && !Fold) s = Scale(s, draw.flat16, draw.flatFull);
    e.kind = kConstant;
    if constexpr (Blend != kOpaque) {
      __m128i s16, sFull;
      PairFactors(s, draw.fs, draw.fd, &s16, &sFull, &e.d16, &e.dFull);
      e.term = Scale(s, s16, sFull);
      const bool noTarget = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_or_si128(e.d16, e.dFull), zero)) == 0xFFFF;
      const bool noSource =
          _mm_movemask_epi8(_mm_cmpeq_epi16(e.term, zero)) == 0xFFFF && _mm_movemask_epi8(e.dFull) == 0xFFFF;
      e.kind = noTarget ? kConstant : noSource ? kKeep : kBlend;
    }
    const __m128i px = MergePair<Blend>(s, zero, draw.fs, draw.fd);
    e.pixels = _mm_or_si128(_mm_packus_epi16(px, px), draw.fill);
    return e;
  }
};

// The first n - n % 4 pixels of TexturedBody's run; answers how many it drew.
template <int Colour, int Blend, bool Wrap, bool Magnified>
[[gnu::always_inline]] inline int VectorBody(const d3d9SpanTexture& t, const VectorDraw& draw, OneTexelGroups& one,
                                             uint32_t* out, int n, const Run& run) {
  constexpr bool Fold = Magnified && Colour == kFlatColour;
  const int groups = n >> 2;
  const int yi = int(run.v >> 32);
  const uint8_t* const rowA = t.bits + size_t(Address<Wrap>(yi, t.height)) * size_t(t.pitch);
  const uint8_t* const rowB = t.bits + size_t(Address<Wrap>(yi + 1, t.height)) * size_t(t.pitch);
  const int w12 = int(uint32_t(run.v) >> 20), w8 = (w12 + 8) >> 4;
  VectorColumns k;
  k.n8 = _mm_set1_epi16(int16_t(256 - w8));
  k.w8 = _mm_set1_epi16(int16_t(w8));
  k.w12 = _mm_set1_epi16(int16_t(w12));
  k.alphaLane = draw.alphaLane;
  k.opaqueLane = draw.opaqueLane;
  k.opaque = draw.opaque;
  const __m128i flat16 = draw.flat16, flatFull = draw.flatFull, fill = draw.fill;
  const VectorFactor& fs = draw.fs;
  const VectorFactor& fd = draw.fd;
  const int64_t du = run.du;
  int64_t u = run.u;
  auto pair = [&](__m128i ta, __m128i tb) {
    __m128i col = ColumnPair(ta, tb, k);
    if constexpr (Fold) col = Scale(col, flat16, flatFull);
    return col;
  };
  // A group stepping one texel a pixel inside the texture reads its texels as
  // a block; its last right column is the next such group's first left one.
  // Other groups read each pixel's two texels.
  __m128i carried = _mm_setzero_si128();
  int carriedX = INT32_MIN;
  // The horizontal weights of four pixels from the low words of u (their sums wrap as u's do).
  const uint32_t du32 = uint32_t(du);
  __m128i fraction = _mm_setr_epi32(int(uint32_t(u)), int(uint32_t(u) + du32), int(uint32_t(u) + 2 * du32),
                                    int(uint32_t(u) + 3 * du32));
  const __m128i fractionStep = _mm_set1_epi32(int(4 * du32));
  const __m128i wholeWeight = _mm_set1_epi32(4096);
  const bool unit = du == int64_t(1) << 32;  // every group reads four neighbouring cells
  const int64_t groupStep = 4 * du;
  for (int g = 0; g < groups; ++g, out += 4) {
    const __m128i a = _mm_srli_epi32(fraction, 20);
    const __m128i weights = _mm_or_si128(_mm_sub_epi32(wholeWeight, a), _mm_slli_epi32(a, 16));
    fraction = _mm_add_epi32(fraction, fractionStep);
    const __m128i w[4] = {_mm_shuffle_epi32(weights, 0x00), _mm_shuffle_epi32(weights, 0x55),
                          _mm_shuffle_epi32(weights, 0xAA), _mm_shuffle_epi32(weights, 0xFF)};
    __m128i left[2], right[2];
    const Group at = GroupAt(u, du, unit, t.width);
    const int x0 = at.x0;
    u += groupStep;
    bool own;  // every texel opaque to a draw where that leaves the target unread
    if (at.block || unit) {
      // Near the edges a unit step still makes each right texel the next
      // pixel's left one: only their addresses change.
      __m128i ta, tb;
      __m128i a0, b0;
      const int first0 = GroupTexels<Wrap>(at.block, rowA, rowB, x0, t.width, &ta, &tb, &a0, &b0);
      if (const __m128i* column = one.Draw<Colour, Blend, Fold>(a0, b0, ta, tb, k, draw, out)) {
        carried = *column;
        carriedX = x0 + 4;
        continue;
      }
      own = draw.Own(a0, b0, ta, tb);
      const __m128i first = x0 == carriedX ? carried : pair(_mm_cvtsi32_si128(Load32(rowA + 4 * first0)),
                                                             _mm_cvtsi32_si128(Load32(rowB + 4 * first0)));
      right[0] = pair(ta, tb);                                                    // x0 + 1, x0 + 2
      right[1] = pair(_mm_unpackhi_epi64(ta, ta), _mm_unpackhi_epi64(tb, tb));  // x0 + 3, x0 + 4
      left[0] = _mm_unpacklo_epi64(first, right[0]);
      left[1] = _mm_unpacklo_epi64(_mm_unpackhi_epi64(right[0], right[0]), right[1]);
      carried = _mm_unpackhi_epi64(right[1], right[1]);
      carriedX = x0 + 4;
    } else {
      __m128i la, lb, ra, rb;
      PixelTexels<Wrap>(rowA, rowB, at.xi, 0, t.width, &la, &lb);
      PixelTexels<Wrap>(rowA, rowB, at.xi, 1, t.width, &ra, &rb);
      own = draw.Own(la, lb, ra, rb);
      left[0] = pair(la, lb);
      left[1] = pair(_mm_unpackhi_epi64(la, la), _mm_unpackhi_epi64(lb, lb));
      right[0] = pair(ra, rb);
      right[1] = pair(_mm_unpackhi_epi64(ra, ra), _mm_unpackhi_epi64(rb, rb));
    }
    auto source = [&](__m128i l, __m128i r, __m128i w0, __m128i w1) {
      __m128i s = FilterPair(l, r, w0, w1);
      if constexpr (Colour == kFlatColour && !Fold) s = Scale(s, flat16, flatFull);
      return s;
    };
    if (own) {
      const __m128i px0 = OwnPair(source(left[0], right[0], w[0], w[1]), draw);
      const __m128i px1 = OwnPair(source(left[1], right[1], w[2], w[3]), draw);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_packus_epi16(px0, px1), fill));
      continue;
    }
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
    // Both halves written out: a loop over them kept its arrays on the stack.
    auto half = [&](__m128i l, __m128i r, __m128i w0, __m128i w1, __m128i o) {
      return MergePair<Blend>(source(l, r, w0, w1), o, fs, fd);
    };
    const __m128i px0 = half(left[0], right[0], w[0], w[1], old);
    const __m128i px1 = half(left[1], right[1], w[2], w[3], _mm_unpackhi_epi64(old, old));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_packus_epi16(px0, px1), fill));
  }
  return groups * 4;
}

// VectorBody's 256-bit form (AVX2), for processors that have it: a register
// holds two pixel pairs, lanes as the 128-bit form's two registers (pixels 0
// and 1 low, 2 and 3 high), so every step is the same arithmetic on the same
// words. Lambdas do not take a function's target, hence the plain helpers.
#define D3D9_WIDE __attribute__((target("avx2")))

struct WideFactor {
  __m256i base16, sign16, fullWhenZero, alphaDecides;
};

[[gnu::always_inline]] D3D9_WIDE inline WideFactor Widen(const VectorFactor& f) {
  return {_mm256_broadcastsi128_si256(f.base16), _mm256_broadcastsi128_si256(f.sign16),
          _mm256_broadcastsi128_si256(f.fullWhenZero), _mm256_broadcastsi128_si256(f.alphaDecides)};
}

[[gnu::always_inline]] D3D9_WIDE inline void WideFactorOf(const WideFactor& f, __m256i alpha16, __m256i alphaFull,
                                                            __m256i* f16, __m256i* full) {
  *f16 = _mm256_add_epi16(f.base16, _mm256_mullo_epi16(alpha16, f.sign16));
  const __m256i zero = _mm256_cmpeq_epi16(*f16, _mm256_setzero_si256());
  *full = _mm256_and_si256(zero, _mm256_xor_si256(f.fullWhenZero, _mm256_and_si256(f.alphaDecides, alphaFull)));
}

[[gnu::always_inline]] D3D9_WIDE inline __m256i WideScale(__m256i x, __m256i f16, __m256i full) {
  return _mm256_add_epi16(_mm256_mulhi_epu16(x, f16), _mm256_and_si256(x, full));
}

// What the 256-bit runs need of a triangle, widened once for all its rows.
struct WideColumns {
  __m256i alphaLane, opaqueLane, opaque, flat16, flatFull;
  WideFactor fs, fd;
  __m256i own16, ownFull;  // see VectorDraw
};

D3D9_WIDE void Widen(const VectorDraw& draw, WideColumns* wide) {
  wide->alphaLane = _mm256_broadcastsi128_si256(draw.alphaLane);
  wide->opaqueLane = _mm256_broadcastsi128_si256(draw.opaqueLane);
  wide->opaque = _mm256_broadcastsi128_si256(draw.opaque);
  wide->flat16 = _mm256_broadcastsi128_si256(draw.flat16);
  wide->flatFull = _mm256_broadcastsi128_si256(draw.flatFull);
  wide->fs = Widen(draw.fs);
  wide->fd = Widen(draw.fd);
  wide->own16 = _mm256_broadcastsi128_si256(draw.own16);
  wide->ownFull = _mm256_broadcastsi128_si256(draw.ownFull);
}

// A row's vertical weights in every lane.
struct WideRow {
  __m256i n8, w8, w12;
};

// ColumnPair for four texel columns: p and q the rows' texels as 16-bit channels.
template <bool Fold>
[[gnu::always_inline]] D3D9_WIDE inline __m256i WideColumn(__m128i ta, __m128i tb, const WideRow& r,
                                                           const WideColumns& k) {
  const __m256i p = _mm256_cvtepu8_epi16(ta), q = _mm256_cvtepu8_epi16(tb);
  const __m256i mixed = _mm256_add_epi16(_mm256_mullo_epi16(p, r.n8), _mm256_mullo_epi16(q, r.w8));
  const __m256i diff = _mm256_sub_epi16(q, p);
  const __m256i lo = _mm256_mullo_epi16(diff, r.w12), hi = _mm256_mulhi_epi16(diff, r.w12);
  const __m256i shifted = _mm256_or_si256(_mm256_srli_epi16(lo, 4), _mm256_slli_epi16(hi, 12));
  const __m256i alpha = _mm256_add_epi16(_mm256_slli_epi16(p, 8), shifted);
  const __m256i col =
      _mm256_or_si256(_mm256_andnot_si256(k.alphaLane, mixed), _mm256_and_si256(k.alphaLane, alpha));
  const __m256i out = _mm256_or_si256(_mm256_andnot_si256(k.opaqueLane, col), k.opaque);
  return Fold ? WideScale(out, k.flat16, k.flatFull) : out;
}

[[gnu::always_inline]] D3D9_WIDE inline __m256i WideFilter(__m256i left, __m256i right, __m256i w0, __m256i w1) {
  const __m256i bias = _mm256_set1_epi16(int16_t(0x8000));
  const __m256i l = _mm256_xor_si256(left, bias), r = _mm256_xor_si256(right, bias);
  const __m256i s0 = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(l, r), w0), 12);
  const __m256i s1 = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(l, r), w1), 12);
  return _mm256_xor_si256(_mm256_packs_epi32(s0, s1), bias);
}

[[gnu::always_inline]] D3D9_WIDE inline __m256i WideBroadcast3(__m256i x) {
  return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(x, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

// MergePair for four pixels; `d` the target bytes << 8.
template <int Blend>
[[gnu::always_inline]] D3D9_WIDE inline __m256i WideMerge(__m256i s, __m256i d, const WideFactor& fs,
                                                          const WideFactor& fd) {
  const __m256i round = _mm256_set1_epi16(128);
  if constexpr (Blend == kOpaque) {
    return _mm256_srli_epi16(_mm256_add_epi16(s, round), 8);
  } else {
    // Fraction of the alpha spread over its pixel first: one spread, not two.
    const __m256i full = _mm256_set1_epi16(int16_t(kFull));
    const __m256i a = WideBroadcast3(s);
    const __m256i alphaFull = _mm256_cmpeq_epi16(a, full);
    const __m256i t = _mm256_add_epi16(a, _mm256_srli_epi16(a, 8));
    const __m256i w = _mm256_sub_epi16(_mm256_srli_epi16(_mm256_adds_epu16(t, _mm256_set1_epi16(1)), 8), alphaFull);
    const __m256i alpha16 = _mm256_add_epi16(a, w);
    __m256i s16, sFull, d16, dFull;
    WideFactorOf(fs, alpha16, alphaFull, &s16, &sFull);
    WideFactorOf(fd, alpha16, alphaFull, &d16, &dFull);
    __m256i v = _mm256_adds_epu16(WideScale(s, s16, sFull), WideScale(d, d16, dFull));
    v = _mm256_sub_epi16(v, _mm256_subs_epu16(v, full));
    return _mm256_srli_epi16(_mm256_add_epi16(v, round), 8);
  }
}

// OwnPair for four pixels.
[[gnu::always_inline]] D3D9_WIDE inline __m256i WideOwn(__m256i s, const WideColumns& k) {
  const __m256i full = _mm256_set1_epi16(int16_t(kFull));
  __m256i v = WideScale(s, k.own16, k.ownFull);
  v = _mm256_sub_epi16(v, _mm256_subs_epu16(v, full));
  return _mm256_srli_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(128)), 8);
}

// The filter weights of four pixels (see VectorBody), each pixel's pair in
// both 32-bit lanes of its half of w0 (pixels 0 and 2) or w1 (1 and 3).
[[gnu::always_inline]] D3D9_WIDE inline void WideWeights(__m128i fraction, __m256i* w0, __m256i* w1) {
  const __m128i a = _mm_srli_epi32(fraction, 20);
  const __m256i weights = _mm256_castsi128_si256(_mm_or_si128(_mm_sub_epi32(_mm_set1_epi32(4096), a), _mm_slli_epi32(a, 16)));
  *w0 = _mm256_permutevar8x32_epi32(weights, _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2));
  *w1 = _mm256_permutevar8x32_epi32(weights, _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3));
}

template <int Colour, int Blend, bool Wrap, bool Magnified>
D3D9_WIDE int WideVectorBody(const d3d9SpanTexture& t, const VectorDraw& draw, const WideColumns& wk,
                             OneTexelGroups& one, uint32_t* out, int n, const Run& run) {
  constexpr bool Fold = Magnified && Colour == kFlatColour;
  const int groups = n >> 2;
  const int yi = int(run.v >> 32);
  const uint8_t* const rowA = t.bits + size_t(Address<Wrap>(yi, t.height)) * size_t(t.pitch);
  const uint8_t* const rowB = t.bits + size_t(Address<Wrap>(yi + 1, t.height)) * size_t(t.pitch);
  const int w12 = int(uint32_t(run.v) >> 20), w8 = (w12 + 8) >> 4;
  // The 128-bit column of a lone texel (a group's first left one).
  VectorColumns k;
  k.n8 = _mm_set1_epi16(int16_t(256 - w8));
  k.w8 = _mm_set1_epi16(int16_t(w8));
  k.w12 = _mm_set1_epi16(int16_t(w12));
  k.alphaLane = draw.alphaLane;
  k.opaqueLane = draw.opaqueLane;
  k.opaque = draw.opaque;
  const WideRow wr{_mm256_broadcastsi128_si256(k.n8), _mm256_broadcastsi128_si256(k.w8),
                   _mm256_broadcastsi128_si256(k.w12)};
  const WideFactor& fs = wk.fs;
  const WideFactor& fd = wk.fd;
  const __m128i fill = draw.fill;
  const int64_t du = run.du;
  int64_t u = run.u;
  __m128i carried = _mm_setzero_si128();
  int carriedX = INT32_MIN;
  const uint32_t du32 = uint32_t(du);
  __m128i fraction = _mm_setr_epi32(int(uint32_t(u)), int(uint32_t(u) + du32), int(uint32_t(u) + 2 * du32),
                                    int(uint32_t(u) + 3 * du32));
  const __m128i fractionStep = _mm_set1_epi32(int(4 * du32));
  const bool unit = du == int64_t(1) << 32;
  const int64_t groupStep = 4 * du;
  // One texel a pixel keeps u's fraction, so every group has the same weights.
  __m256i w0, w1;
  WideWeights(fraction, &w0, &w1);
  for (int g = 0; g < groups; ++g, out += 4) {
    if (!unit && g > 0) {
      fraction = _mm_add_epi32(fraction, fractionStep);
      WideWeights(fraction, &w0, &w1);
    }
    __m256i left, right;
    const Group at = GroupAt(u, du, unit, t.width);
    const int x0 = at.x0;
    u += groupStep;
    bool own;  // see VectorBody
    if (at.block || unit) {
      __m128i ta, tb;
      __m128i a0, b0;
      const int first0 = GroupTexels<Wrap>(at.block, rowA, rowB, x0, t.width, &ta, &tb, &a0, &b0);
      if (const __m128i* column = one.Draw<Colour, Blend, Fold>(a0, b0, ta, tb, k, draw, out)) {
        carried = *column;
        carriedX = x0 + 4;
        continue;
      }
      own = draw.Own(a0, b0, ta, tb);
      __m128i first = carried;
      if (x0 != carriedX) {
        first = ColumnPair(_mm_cvtsi32_si128(Load32(rowA + 4 * first0)), _mm_cvtsi32_si128(Load32(rowB + 4 * first0)), k);
        if constexpr (Fold) first = Scale(first, draw.flat16, draw.flatFull);
      }
      right = WideColumn<Fold>(ta, tb, wr, wk);  // x0 + 1 .. x0 + 4
      // x0 .. x0 + 3: the right columns one pixel on, the first in front.
      left = _mm256_blend_epi32(_mm256_permute4x64_epi64(right, _MM_SHUFFLE(2, 1, 0, 0)), _mm256_castsi128_si256(first),
                                0x03);
      const __m128i high = _mm256_extracti128_si256(right, 1);
      carried = _mm_unpackhi_epi64(high, high);
      carriedX = x0 + 4;
    } else {
      __m128i la, lb, ra, rb;
      PixelTexels<Wrap>(rowA, rowB, at.xi, 0, t.width, &la, &lb);
      PixelTexels<Wrap>(rowA, rowB, at.xi, 1, t.width, &ra, &rb);
      own = draw.Own(la, lb, ra, rb);
      left = WideColumn<Fold>(la, lb, wr, wk);
      right = WideColumn<Fold>(ra, rb, wr, wk);
    }
    __m256i s = WideFilter(left, right, w0, w1);
    if constexpr (Colour == kFlatColour && !Fold) s = WideScale(s, wk.flat16, wk.flatFull);
    __m256i px;
    if (own) {
      px = WideOwn(s, wk);
    } else {
      const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
      px = WideMerge<Blend>(s, _mm256_slli_epi16(_mm256_cvtepu8_epi16(old), 8), fs, fd);
    }
    const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(px), _mm256_extracti128_si256(px, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(packed, fill));
  }
  return groups * 4;
}

// Conversions and division without library calls.
inline int32_t Nearest32(double x) { return _mm_cvtsd_si32(_mm_set_sd(x)); }  // |x| < 2^31

inline int64_t Nearest64(double x) {  // |x| < 2^62, within one unit
  const double scaled = x * (1.0 / 4294967296.0);
  int32_t hi = _mm_cvttsd_si32(_mm_set_sd(scaled));
  if (double(hi) > scaled) --hi;
  const double rest = x - double(hi) * 4294967296.0;  // 0 .. 2^32
  const uint32_t lo = uint32_t(_mm_cvttsd_si32(_mm_set_sd(rest - 2147483648.0))) + 0x80000000u;
  return int64_t((uint64_t(uint32_t(hi)) << 32) + lo);
}

// The smallest q with q * d >= n, for n > 0 and d > 0.
inline int64_t CeilDiv(int64_t n, int64_t d) {
  if (n <= INT32_MAX && d <= INT32_MAX) return (int32_t(n) - 1) / int32_t(d) + 1;  // one plain division
  int64_t q = Nearest64(double(n) / double(d));
  while (q * d < n) ++q;
  while (q > 0 && (q - 1) * d >= n) --q;
  return q;
}

// One edge's boundary on the current row, kept within [x0 - 1, x1 + 1], with
// the edge value at that x. Rising edges (eA > 0) bound the run on the left,
// falling ones on the right, level ones cover a row wholly or not at all.
struct EdgeWalk {
  int64_t a, e;
  int x;

  [[gnu::always_inline]] void Start(int64_t A, int64_t rowValue, int ox, int x0, int x1) {
    a = A;
    if (a > 0) {
      x = x0;
      e = rowValue + a * (x0 - ox);
      if (e < 0) {
        const int64_t steps = CeilDiv(-e, a);
        x = int(std::min<int64_t>(x1 + 1, x0 + steps));
        e += a * (x - x0);
      }
    } else if (a < 0) {
      x = x1;
      e = rowValue + a * (x1 - ox);
      if (e < 0) {
        const int64_t steps = CeilDiv(-e, -a);
        x = int(std::max<int64_t>(x0 - 1, x1 - steps));
        e -= a * (x1 - x);
      }
    } else {
      x = 0;
      e = rowValue;
    }
  }
  [[gnu::always_inline]] void NextRow(int64_t b, int x0, int x1) {
    e += b;
    if (a > 0) {
      while (e < 0 && x <= x1) ++x, e += a;
      while (x > x0 && e - a >= 0) --x, e -= a;
    } else if (a < 0) {
      while (e < 0 && x >= x0) --x, e -= a;
      while (x < x1 && e + a >= 0) ++x, e += a;
    }
  }
  [[gnu::always_inline]] void Bound(int& left, int& right) const {
    if (a > 0) {
      left = std::max(left, x);
    } else if (a < 0) {
      right = std::min(right, x);
    } else if (e < 0) {
      right = left - 1;
    }
  }
};

// A triangle as its runs walk it: the edges, and the attributes at (at, y),
// carried from row to row (a run's left end moves little between rows, so a
// step replaces most products).
struct Walk {
  EdgeWalk edge[3];  // the slanted edges
  int64_t eB[3];
  int edges;
  int x0, x1, y0, y1, at;
  int64_t u, v, ux, uy, vx, vy;
  int32_t c[4], cx[4], cy[4];
  bool smooth;
  Run run;
};

template <class Draw>
[[gnu::always_inline]] inline unsigned WalkRows(Walk& w, const d3d9SpanTarget& target, Draw draw) {
  unsigned count = 0;
  for (int y = w.y0; y <= w.y1; ++y) {
    if (y > w.y0) {
      for (int e = 0; e < w.edges; ++e) w.edge[e].NextRow(w.eB[e], w.x0, w.x1);
      w.u += w.uy;
      w.v += w.vy;
      if (w.smooth)
        for (int k = 0; k < 4; ++k) w.c[k] += w.cy[k];
    }
    int left = w.x0, right = w.x1;
    for (int e = 0; e < w.edges; ++e) w.edge[e].Bound(left, right);
    if (left > right) continue;
    if (left != w.at) {
      const int d = left - w.at;
      w.u += d == 1 ? w.ux : d == -1 ? -w.ux : w.ux * d;
      w.v += d == 1 ? w.vx : d == -1 ? -w.vx : w.vx * d;
      if (w.smooth)
        for (int k = 0; k < 4; ++k) w.c[k] += w.cx[k] * d;
      w.at = left;
    }
    w.run.u = w.u;
    w.run.v = w.v;
    for (int k = 0; k < 4; ++k) w.run.c[k] = w.c[k];
    uint32_t* row = reinterpret_cast<uint32_t*>(target.bits + size_t(y) * size_t(target.pitch)) + left;
    count += draw(row, right - left + 1, w.run);
  }
  return count;
}

// The common runs: no alpha test, no write mask.
template <bool Linear, int Colour, int Blend, bool Plain, bool Wrap, bool VaryV, bool Magnified>
unsigned TexturedRun(const d3d9SpanTexture& t, const d3d9SpanTarget& target, Walk& w) {
  if constexpr (kVectorRun<Linear, Colour, Blend, Plain, VaryV>) {
    if (SpanVectorsOn.load(std::memory_order_relaxed)) {
      uint32_t vectorPixels = 0;
      const VectorDraw draw(t, target, w.run, Colour, Blend);
      const bool wide = d3d9WideVectorsOn();
      WideColumns wideDraw;
      if (wide) Widen(draw, &wideDraw);
      OneTexelGroups one(draw);
      // Small sprites touch a few scattered target lines a row, which the
      // hardware does not foresee: ask for the lines three rows on while this
      // one draws (a row takes less time than a trip to memory), and for the
      // first three rows before the first.
      auto prefetch = [&](uintptr_t from, int n) {
        const uintptr_t last = from + 4 * uintptr_t(n - 1);
        for (uintptr_t at = from & ~uintptr_t(63); at <= last; at += 64)
          _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
      };
      for (int y = w.y0; y <= std::min(w.y1, w.y0 + 2); ++y)
        prefetch(reinterpret_cast<uintptr_t>(target.bits + size_t(y) * size_t(target.pitch)) + 4 * uintptr_t(w.x0),
                 w.x1 - w.x0 + 1);
      const unsigned count = WalkRows(w, target, [&](uint32_t* row, int n, const Run& run) {
        prefetch(reinterpret_cast<uintptr_t>(row) + 3 * uintptr_t(intptr_t(target.pitch)), n);
        const int done = n < 4   ? 0
                         : wide ? WideVectorBody<Colour, Blend, Wrap, Magnified>(t, draw, wideDraw, one, row, n, run)
                                : VectorBody<Colour, Blend, Wrap, Magnified>(t, draw, one, row, n, run);
        vectorPixels += uint32_t(done);
        Run rest = run;
        rest.u += run.du * done;
        return unsigned(done) +
               TexturedBody<Linear, Colour, Blend, Plain, Wrap, VaryV, Magnified>(t, target, row + done, n - done, rest);
      });
      VectorPixels.fetch_add(vectorPixels, std::memory_order_relaxed);
      OneTexelGroupCount.fetch_add(one.groups, std::memory_order_relaxed);
      return count;
    }
  }
  return WalkRows(w, target, [&](uint32_t* row, int n, const Run& run) {
    return TexturedBody<Linear, Colour, Blend, Plain, Wrap, VaryV, Magnified>(t, target, row, n, run);
  });
}
template <bool Linear, int Colour, int Blend, bool Plain, bool Wrap, bool VaryV, bool Magnified>
unsigned MaskedTexturedRun(const d3d9SpanTexture& t, const d3d9SpanTarget& target, Walk& w) {
  return WalkRows(w, target, [&](uint32_t* row, int n, const Run& run) {
    return TexturedBody<Linear, Colour, Blend, Plain, Wrap, VaryV, Magnified>(t, target, row, n, run);
  });
}

template <int Blend, bool Plain>
[[gnu::always_inline]] inline unsigned ColourBody(const d3d9SpanTarget& target, uint32_t* out, int n,
                                                  const Run& run) {
  const Merger m(target);
  unsigned written = 0;
  int32_t c[4];
  for (int k = 0; k < 4; ++k) c[k] = run.c[k];
  for (int i = 0; i < n; ++i) {
    uint32_t s[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      s[k] = (Clamp16(c[k]) * 255) >> 8;
      c[k] += run.dc[k];
    }
    written += Merge<Blend, Plain>(m, s, out + i);
  }
  return written;
}

// ColourBody<Blend, true> for a colour constant over the triangle, four
// pixels at a time: the source and its blend term are the same for every
// pixel, so only the target's share is worked out per pixel, with the scalar
// merge's own integers (see MergePair).
template <int Blend>
[[gnu::always_inline]] inline void FlatColourBody(__m128i source, __m128i dest16, __m128i destFull, __m128i fill,
                                                  uint32_t* out, int n) {
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(int16_t(kFull)), round = _mm_set1_epi16(128);
  auto merge = [&](__m128i old) {
    const __m128i d = _mm_unpacklo_epi8(zero, old);  // byte << 8
    __m128i v = _mm_adds_epu16(source, Scale(d, dest16, destFull));
    v = _mm_sub_epi16(v, _mm_subs_epu16(v, full));
    return _mm_srli_epi16(_mm_add_epi16(v, round), 8);
  };
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    if constexpr (Blend == kOpaque) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm_packus_epi16(source, source), fill));
    } else {
      const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
      const __m128i px = _mm_packus_epi16(merge(old), merge(_mm_unpackhi_epi64(old, old)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(px, fill));
    }
  }
  for (; i < n; ++i) {
    __m128i px;
    if constexpr (Blend == kOpaque) {
      px = _mm_packus_epi16(source, source);
    } else {
      px = merge(_mm_cvtsi32_si128(int(out[i])));
      px = _mm_packus_epi16(px, px);
    }
    out[i] = uint32_t(_mm_cvtsi128_si32(_mm_or_si128(px, fill)));
  }
}

template <int Blend, bool Plain>
unsigned ColourRun(const d3d9SpanTexture&, const d3d9SpanTarget& target, Walk& w) {
  if constexpr (Plain && Blend != kAlphaBlend) {
    if (!w.smooth && SpanVectorsOn.load(std::memory_order_relaxed)) {
      // The source channels as ColourBody makes them, and as Merge weighs them.
      uint32_t s[4];
      for (int k = 0; k < 4; ++k) s[k] = (Clamp16(w.c[k]) * 255) >> 8;
      uint32_t term[4] = {}, dest[4] = {};
      if constexpr (Blend == kOpaque) {
        for (int k = 0; k < 4; ++k) term[k] = Round8(s[k]);
      } else {
        const int32_t alpha = int32_t(Fraction(s[3]));
        const uint32_t fs = uint32_t(target.srcBase + target.srcSign * alpha);
        const uint32_t fd = uint32_t(target.dstBase + target.dstSign * alpha);
        const uint32_t fsa = uint32_t(target.srcBaseA + target.srcSignA * alpha);
        const uint32_t fda = uint32_t(target.dstBaseA + target.dstSignA * alpha);
        for (int k = 0; k < 4; ++k) {
          term[k] = (s[k] * (k < 3 ? fs : fsa)) >> 16;
          dest[k] = k < 3 ? fd : fda;
        }
      }
      auto lanes = [](const uint32_t v[4], auto f) {
        return _mm_set_epi16(f(v[3]), f(v[2]), f(v[1]), f(v[0]), f(v[3]), f(v[2]), f(v[1]), f(v[0]));
      };
      const __m128i source = lanes(term, [](uint32_t v) { return int16_t(v); });
      const __m128i dest16 = lanes(dest, [](uint32_t v) { return int16_t(v & 0xFFFFu); });
      const __m128i destFull = lanes(dest, [](uint32_t v) { return int16_t(v == uint32_t(kOne) ? -1 : 0); });
      const __m128i fill = _mm_set1_epi32(int(target.alpha ? 0u : 0xFF000000u));
      uint32_t pixels = 0;
      const unsigned count = WalkRows(w, target, [&](uint32_t* row, int n, const Run&) {
        FlatColourBody<Blend>(source, dest16, destFull, fill, row, n);
        pixels += uint32_t(n);
        return unsigned(n);
      });
      VectorPixels.fetch_add(pixels, std::memory_order_relaxed);
      return count;
    }
  }
  return WalkRows(w, target,
                  [&](uint32_t* row, int n, const Run& run) { return ColourBody<Blend, Plain>(target, row, n, run); });
}

// SRCALPHA / INVSRCALPHA for colour and alpha alike.
inline bool AlphaBlend(const d3d9SpanTarget& m) {
  return m.srcBase == 0 && m.srcSign == 1 && m.dstBase == kOne && m.dstSign == -1 && m.srcBaseA == 0 &&
         m.srcSignA == 1 && m.dstBaseA == kOne && m.dstSignA == -1;
}

// Triangles whose texel steps are whole texels in both directions read every
// pixel with the same filter weights, and when their whole footprint lies in
// the texture (neighbours included) one texel pointer steps along the row with
// no addressing. Weights that are sixteenths in each direction make 8-bit
// products of one 256th: the filter then mixes two channels per word exactly.
// The sample is rounded to 8 bits once modulated and blended two channels per
// word with alpha in 1/256: the two roundings stay below one step together.
struct Taps {
  int dx = 0, dy = 0;                  // byte offsets of the right and lower neighbours (0: weight 0)
  uint32_t w00 = 256, w10 = 0, w01 = 0, w11 = 0;  // weights in 1/256, summing to 256
  uint32_t gaKeep = ~0u, gaFill = 0;   // X8 textures read alpha 1
  int step = 0;                        // bytes from one pixel's texel to the next one's
};

constexpr uint32_t kPair = 0x00FF00FFu;

// How a whole-texel run reads its footprint: one texel, four texels of equal
// weight (halves in each direction, or a half in one and the same texel twice
// in the other), or four texels with weights in sixteenths.
// The sum modes read those taps' sums made beforehand for the whole level.
enum TapMode { kOneTap, kEqualTaps, kWeightedTaps, kEqualSums, kWeightedSums };

// Sample channels as a whole-texel run holds them: one texel in 8 bits, a
// sum of four equal taps in 10, a weighted mix in 16 (x 256).
template <int Mode>
constexpr int kTapBits = Mode == kOneTap ? 8 : Mode == kEqualTaps || Mode == kEqualSums ? 10 : 16;
template <int Mode>
constexpr int kTexelBytes = Mode >= kEqualSums ? 8 : 4;

// The taps of one pixel, masked to the channel pair at `shift` (0: blue and
// red, 8: green and alpha), summed or weighted.
template <int Mode>
[[gnu::always_inline]] inline uint32_t TapSum(const uint8_t* p, int dx, int dy, const Taps& k, int shift) {
  uint32_t a, b, d, e;
  std::memcpy(&a, p, 4);
  if constexpr (Mode == kOneTap) {
    return (a >> shift) & kPair;
  } else {
    std::memcpy(&b, p + dx, 4);
    std::memcpy(&d, p + dy, 4);
    std::memcpy(&e, p + dy + dx, 4);
    if constexpr (Mode == kEqualTaps) {
      return ((a >> shift) & kPair) + ((b >> shift) & kPair) + ((d >> shift) & kPair) + ((e >> shift) & kPair);
    } else {
      return ((a >> shift) & kPair) * k.w00 + ((b >> shift) & kPair) * k.w10 + ((d >> shift) & kPair) * k.w01 +
             ((e >> shift) & kPair) * k.w11;
    }
  }
}

// The run of one row: `p` points at the top-left texel of the first pixel's
// footprint; colours in 8.24 as in Run. `flat` holds a flat colour in 1/32768,
// its alpha entry scaled by 256/255 (it makes the blend factor). Channels pair
// up in words: blue and red in rb, green and alpha in ga.
template <int Mode, int Colour, int Blend, bool Fills>
[[gnu::always_inline]] inline void ConstBody(const Taps& k, uint32_t fill, const uint32_t flat[5], uint32_t* out,
                                             int n, const uint8_t* p, const int32_t c0[4], const int32_t dc[4]) {
  // Products of a sample and a colour in 1/32768 carry this many bits below 8.
  constexpr int kShift = kTapBits<Mode> - 8 + 15;
  constexpr uint32_t kHalf = 1u << (kShift - 1);
  const int dx = k.dx, dy = k.dy, step = k.step;
  const uint32_t gaKeep = k.gaKeep, gaFill = k.gaFill;
  int32_t c[4] = {c0[0], c0[1], c0[2], c0[3]};
  auto taps = [&](int shift) {
    if constexpr (Mode >= kEqualSums) {
      uint32_t word;
      std::memcpy(&word, p + (shift ? 4 : 0), 4);
      return word;
    } else {
      return TapSum<Mode>(p, dx, dy, k, shift);
    }
  };
  for (int i = 0; i < n; ++i, p += step) {
    uint32_t f[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      if constexpr (Colour == kNoColour) {
        f[j] = 32768;
      } else if constexpr (Colour == kFlatColour) {
        f[j] = flat[j];
      } else {
        f[j] = uint32_t(std::clamp(c[j] >> 9, 0, 32768));
        c[j] += dc[j];
      }
    }
    // Green and alpha first: alpha makes the blend factor.
    uint32_t ga = taps(8);
    if constexpr (Fills) ga = (ga & gaKeep) | gaFill;
    const uint32_t tg = ga & 0xFFFFu, ta = ga >> 16;
    const uint32_t sg = (tg * f[1] + kHalf) >> kShift, sa = (ta * f[3] + kHalf) >> kShift;
    const uint32_t rb = taps(0);
    const uint32_t sb = ((rb & 0xFFFFu) * f[0] + kHalf) >> kShift, sr = ((rb >> 16) * f[2] + kHalf) >> kShift;
    if constexpr (Blend == kOpaque) {
      out[i] = (sa << 24) | (sr << 16) | (sg << 8) | sb | (Fills ? fill : 0u);
    } else {
      // Source alpha in 1/256: sample x colour x 256/255.
      uint32_t fa;
      if constexpr (Colour == kNoColour) {
        fa = 32897;  // 32768 x 256/255
      } else if constexpr (Colour == kFlatColour) {
        fa = flat[4];
      } else {
        fa = f[3] + (f[3] >> 8);
      }
      const uint32_t as = (ta * fa + kHalf) >> kShift, ad = 256 - as;
      const uint32_t old = out[i];
      const uint32_t nga = ((sa << 16) | sg) * as + ((old >> 8) & kPair) * ad + 0x00800080u;
      const uint32_t nrb = (((sr << 16) | sb) * as + (old & kPair) * ad + 0x00800080u) >> 8;
      out[i] = (nrb & kPair) | (nga & 0xFF00FF00u) | (Fills ? fill : 0u);
    }
  }
}

struct ConstWalk {
  Taps taps;
  const uint8_t* bits;
  int pitch;
  uint32_t flat[5];  // a flat colour in 1/32768, then its alpha x 256/255
};

template <int Mode, int Colour, int Blend, bool Fills>
unsigned ConstRun(const ConstWalk& k, const d3d9SpanTarget& target, Walk& walk) {
  const uint32_t fill = target.alpha ? 0u : 0xFF000000u;
  // A copy of its own: the compiler need not reload it after every pixel store.
  Walk w = walk;
  if constexpr (Mode == kOneTap && Colour == kNoColour && Blend == kOpaque && !Fills) {
    // One texel a pixel, unchanged, along a texture row: the row is copied
    // whole (a full-screen pass that only passes its input on).
    if (k.taps.step == 4 && SpanVectorsOn.load(std::memory_order_relaxed)) {
      uint32_t pixels = 0;
      const unsigned count = WalkRows(w, target, [&](uint32_t* row, int n, const Run& run) {
        const uint8_t* p = k.bits + int32_t(run.v >> 32) * k.pitch + 4 * int32_t(run.u >> 32);
        const uintptr_t from = reinterpret_cast<uintptr_t>(p), to = reinterpret_cast<uintptr_t>(row);
        const uintptr_t bytes = 4 * uintptr_t(n);
        if (from + bytes <= to || to + bytes <= from) {
          std::memcpy(row, p, bytes);
          pixels += uint32_t(n);
        } else {  // a texture drawn onto itself keeps the pixel order's answer
          ConstBody<Mode, Colour, Blend, Fills>(k.taps, fill, k.flat, row, n, p, run.c, run.dc);
        }
        return unsigned(n);
      });
      VectorPixels.fetch_add(pixels, std::memory_order_relaxed);
      return count;
    }
  }
  return WalkRows(w, target, [&](uint32_t* row, int n, const Run& run) {
    const uint8_t* p = k.bits + int32_t(run.v >> 32) * k.pitch + kTexelBytes<Mode> * int32_t(run.u >> 32);
    ConstBody<Mode, Colour, Blend, Fills>(k.taps, fill, k.flat, row, n, p, run.c, run.dc);
    return unsigned(n);
  });
}

using ConstFn = unsigned (*)(const ConstWalk&, const d3d9SpanTarget&, Walk&);

template <int Mode, int Blend, bool Fills>
ConstFn PickConstColour(int colour) {
  switch (colour) {
    case kNoColour: return ConstRun<Mode, kNoColour, Blend, Fills>;
    case kFlatColour: return ConstRun<Mode, kFlatColour, Blend, Fills>;
    default: return ConstRun<Mode, kSmoothColour, Blend, Fills>;
  }
}

// Fills: an X8 texture reads alpha 1, or an X8 target gets alpha 255.
template <int Mode, int Blend>
ConstFn PickConstFills(bool fills, int colour) {
  return fills ? PickConstColour<Mode, Blend, true>(colour) : PickConstColour<Mode, Blend, false>(colour);
}

template <int Blend>
ConstFn PickConstTaps(int mode, bool fills, int colour) {
  switch (mode) {
    case kOneTap: return PickConstFills<kOneTap, Blend>(fills, colour);
    case kEqualTaps: return PickConstFills<kEqualTaps, Blend>(fills, colour);
    case kWeightedTaps: return PickConstFills<kWeightedTaps, Blend>(fills, colour);
    case kEqualSums: return PickConstFills<kEqualSums, Blend>(fills, colour);
    default: return PickConstFills<kWeightedSums, Blend>(fills, colour);
  }
}

// Sums of every texel's taps, neighbours past the last row or column repeating
// it (runs never read those: their footprints lie inside the level).
template <int Mode>
void MakeSumsOf(const d3d9SpanTexture& t, const Taps& k, uint32_t* out) {
  const int width = t.width, height = t.height, pitch = t.pitch;
  const uint32_t keep = k.gaKeep, fill = k.gaFill;
  for (int y = 0; y < height; ++y) {
    const uint8_t* p = t.bits + size_t(y) * size_t(pitch);
    const int dy = y + 1 < height ? k.dy : 0;
    for (int x = 0; x < width; ++x, p += 4, out += 2) {
      const int dx = x + 1 < width ? k.dx : 0;
      out[0] = TapSum<Mode>(p, dx, dy, k, 0);
      out[1] = (TapSum<Mode>(p, dx, dy, k, 8) & keep) | fill;
    }
  }
}

// Levels up to this many texels get sums (the buffer kept for reuse stays small).
constexpr int64_t kMostSummedTexels = int64_t(1) << 20;

void MakeSums(const d3d9SpanTexture& t, const Taps& k, int mode, d3d9SpanSums* sums) {
  thread_local std::vector<uint32_t> buffer;
  const size_t words = size_t(2) * size_t(t.width) * size_t(t.height);
  if (buffer.size() < words) buffer.resize(words);
  if (mode == kEqualTaps) {
    MakeSumsOf<kEqualTaps>(t, k, buffer.data());
  } else {
    MakeSumsOf<kWeightedTaps>(t, k, buffer.data());
  }
  sums->words = buffer.data();
}

// The nearest sixteenth of a 32.32 fraction, or -1 when it is not within a hair of one.
inline int Sixteenths(uint32_t fraction) {
  const uint32_t nearest = (fraction + (1u << 27)) >> 28;  // 0..16
  const int64_t off = int64_t(fraction) - (int64_t(nearest) << 28);
  return off > -4096 && off < 4096 ? int(nearest) : -1;
}

// Sets up the whole-texel route for a triangle, or answers null when it does
// not apply: steps with fractions, a footprint leaving the texture, alpha
// test, write mask, or a blend other than none or source-alpha.
ConstFn PrepareConst(bool tex, int colour, const d3d9SpanTexture& t, const d3d9SpanTarget& m, Walk& w, int64_t u0,
                     int64_t v0, int ox, int oy, d3d9SpanSums* sums, ConstWalk* k, bool counts) {
  if (!tex) return nullptr;
  // Steps within a hair of whole texels (sizes that are not powers of two
  // leave a last bit of rounding) are taken as whole when the drift over the
  // box stays far below a weight step.
  const int64_t extent = int64_t(w.x1 - w.x0 + 1) + (w.y1 - w.y0 + 1);
  int64_t* const steps[4] = {&w.ux, &w.uy, &w.vx, &w.vy};
  int64_t whole[4];
  for (int i = 0; i < 4; ++i) {
    whole[i] = (*steps[i] + (int64_t(1) << 31)) & ~int64_t(0xFFFFFFFF);
    const int64_t off = *steps[i] - whole[i];
    if ((off < 0 ? -off : off) * extent >= 65536) return nullptr;
  }
  if (m.keep != 0) return nullptr;
  if (!m.allPass) return nullptr;
  const bool alphaBlend = AlphaBlend(m);
  if (m.blend && !alphaBlend) return nullptr;
  // Filter weights, the same for every pixel.
  int fu = 0, fv = 0;
  if (t.linear) {
    fu = Sixteenths(uint32_t(u0));
    fv = Sixteenths(uint32_t(v0));
    if (fu < 0 || fv < 0) return nullptr;
    // A fraction rounding up to a whole texel reads the next texel alone.
    if (fu == 16) u0 += int64_t(1) << 32, fu = 0;
    if (fv == 16) v0 += int64_t(1) << 32, fv = 0;
  }
  int64_t iu = u0 >> 32, iv = v0 >> 32;
  const int64_t sx = whole[0] >> 32, sy = whole[1] >> 32, tx = whole[2] >> 32, ty = whole[3] >> 32;
  // Texel indices at the corners of the box: the extremes of an affine map.
  int64_t uLo = INT64_MAX, uHi = INT64_MIN, vLo = INT64_MAX, vHi = INT64_MIN;
  for (int x : {w.x0, w.x1})
    for (int y : {w.y0, w.y1}) {
      const int64_t cu = iu + sx * (x - ox) + sy * (y - oy), cv = iv + tx * (x - ox) + ty * (y - oy);
      uLo = std::min(uLo, cu), uHi = std::max(uHi, cu), vLo = std::min(vLo, cv), vHi = std::max(vHi, cv);
    }
  // Wrapping textures may move the whole footprint by whole turns.
  if (t.wrapU) {
    const int64_t turns = uLo >= 0 ? uLo / t.width : -((-uLo + t.width - 1) / t.width);
    iu -= turns * t.width, uLo -= turns * t.width, uHi -= turns * t.width;
  }
  if (t.wrapV) {
    const int64_t turns = vLo >= 0 ? vLo / t.height : -((-vLo + t.height - 1) / t.height);
    iv -= turns * t.height, vLo -= turns * t.height, vHi -= turns * t.height;
  }
  if (uLo < 0 || vLo < 0 || uHi + (fu ? 1 : 0) >= t.width || vHi + (fv ? 1 : 0) >= t.height) return nullptr;
  for (int i = 0; i < 4; ++i) *steps[i] = whole[i];
  w.u = (iu << 32) + w.uy * (w.y0 - oy);
  w.v = (iv << 32) + w.vy * (w.y0 - oy);
  w.at = ox;
  Taps& k2 = k->taps;
  k2.dx = fu ? 4 : 0;
  k2.dy = fv ? t.pitch : 0;
  k2.w00 = uint32_t((16 - fu) * (16 - fv));
  k2.w10 = uint32_t(fu * (16 - fv));
  k2.w01 = uint32_t((16 - fu) * fv);
  k2.w11 = uint32_t(fu * fv);
  const int mode = fu == 0 && fv == 0 ? kOneTap : (fu == 0 || fu == 8) && (fv == 0 || fv == 8) ? kEqualTaps : kWeightedTaps;
  const uint32_t opaque = mode == kOneTap ? 255 : mode == kEqualTaps ? 1020 : 65280;  // alpha 1 as the run holds it
  k2.gaKeep = t.alpha ? ~0u : 0xFFFFu;
  k2.gaFill = t.alpha ? 0u : opaque << 16;
  k2.step = int(sx * 4 + tx * t.pitch);
  k->bits = t.bits;
  k->pitch = t.pitch;
  for (int j = 0; j < 4; ++j) k->flat[j] = (w.run.flat[j] + 1) >> 1;
  k->flat[4] = k->flat[3] + (k->flat[3] >> 8);
  int mode2 = mode;
  const int64_t texels = int64_t(t.width) * t.height;
  if (sums && mode != kOneTap && t.bits != m.bits && texels <= kMostSummedTexels) {
    if (sums->bits != t.bits || sums->fu != fu || sums->fv != fv) {
      sums->bits = t.bits, sums->fu = fu, sums->fv = fv, sums->pixels = 0;
      sums->words = nullptr;
    }
    sums->pixels += (int64_t(w.x1 - w.x0 + 1) * (w.y1 - w.y0 + 1) + 1) / 2;
    if (!sums->words && sums->pixels >= texels) MakeSums(t, k2, mode, sums);
    if (sums->words) {
      mode2 = mode == kEqualTaps ? kEqualSums : kWeightedSums;
      k->bits = reinterpret_cast<const uint8_t*>(sums->words);
      k->pitch = 8 * t.width;
      k2.step = int(sx * 8 + tx * k->pitch);
      k2.gaKeep = ~0u, k2.gaFill = 0;  // made with alpha filled
      if (counts) TexelSumTriangles.fetch_add(1, std::memory_order_relaxed);
    }
  }
  const bool fills = !t.alpha || !m.alpha;
  return m.blend ? PickConstTaps<kAlphaBlend>(mode2, fills, colour) : PickConstTaps<kOpaque>(mode2, fills, colour);
}

using RunFn = unsigned (*)(const d3d9SpanTexture&, const d3d9SpanTarget&, Walk&);

template <bool Linear, int Colour, int Blend, bool Plain, bool Magnified>
RunFn PickShape(bool wrap, bool varyV) {
  if constexpr (Plain) {
    if (wrap)
      return varyV ? TexturedRun<Linear, Colour, Blend, Plain, true, true, Magnified>
                   : TexturedRun<Linear, Colour, Blend, Plain, true, false, Magnified>;
    return varyV ? TexturedRun<Linear, Colour, Blend, Plain, false, true, Magnified>
                 : TexturedRun<Linear, Colour, Blend, Plain, false, false, Magnified>;
  } else {
    if (wrap)
      return varyV ? MaskedTexturedRun<Linear, Colour, Blend, Plain, true, true, Magnified>
                   : MaskedTexturedRun<Linear, Colour, Blend, Plain, true, false, Magnified>;
    return varyV ? MaskedTexturedRun<Linear, Colour, Blend, Plain, false, true, Magnified>
                 : MaskedTexturedRun<Linear, Colour, Blend, Plain, false, false, Magnified>;
  }
}

template <int Colour, int Blend, bool Plain>
RunFn PickFilter(bool linear, bool magnified, bool wrap, bool varyV) {
  if (!linear) return PickShape<false, Colour, Blend, Plain, false>(wrap, varyV);
  if (magnified) return PickShape<true, Colour, Blend, Plain, true>(wrap, false);
  return PickShape<true, Colour, Blend, Plain, false>(wrap, varyV);
}

template <int Blend, bool Plain>
RunFn PickColour(bool tex, int colour, bool linear, bool magnified, bool wrap, bool varyV) {
  if (!tex) return ColourRun<Blend, Plain>;
  switch (colour) {
    case kNoColour: return PickFilter<kNoColour, Blend, Plain>(linear, magnified, wrap, varyV);
    case kFlatColour: return PickFilter<kFlatColour, Blend, Plain>(linear, magnified, wrap, varyV);
    default: return PickFilter<kSmoothColour, Blend, Plain>(linear, magnified, wrap, varyV);
  }
}

template <int Blend>
RunFn PickPlain(bool plain, bool tex, int colour, bool linear, bool magnified, bool wrap, bool varyV) {
  return plain ? PickColour<Blend, true>(tex, colour, linear, magnified, wrap, varyV)
               : PickColour<Blend, false>(tex, colour, linear, magnified, wrap, varyV);
}

RunFn PickRun(bool tex, int colour, const d3d9SpanTexture& t, const d3d9SpanTarget& m, int64_t du, bool varyV) {
  const bool wrap = t.wrapU && t.wrapV;
  if (tex && !wrap && (t.wrapU || t.wrapV)) return nullptr;  // mixed modes go the general way
  // Cells span more than a pixel: texels magnified along the row, v fixed.
  const bool magnified = !varyV && du > -(int64_t(1) << 32) && du < (int64_t(1) << 32);
  const bool alphaBlend = AlphaBlend(m);
  const bool plain = m.keep == 0 && m.allPass;
  if (!m.blend) return PickPlain<kOpaque>(plain, tex, colour, t.linear, magnified, wrap, varyV);
  if (alphaBlend) return PickPlain<kAlphaBlend>(plain, tex, colour, t.linear, magnified, wrap, varyV);
  return PickPlain<kFactorBlend>(plain, tex, colour, t.linear, magnified, wrap, varyV);
}

inline double Extent(const double p[3], double w, double h) { return std::fabs(p[0]) + std::fabs(p[1]) * w + std::fabs(p[2]) * h; }

}  // namespace

bool d3d9DrawSpans(const d3d9Combiner& combiner, const d3d9SpanTexture& texture, const d3d9SpanTarget& target,
                   const d3d9SpanTriangle& tri, unsigned* written, d3d9SpanSums* sums) {
  *written = 0;
  if (tri.x0 > tri.x1 || tri.y0 > tri.y1) return true;
  const bool tex = combiner.Textured();
  // Coordinates and colours must stay representable over the whole box.
  const double width = double(tri.x1 - tri.ox + 1), height = double(tri.y1 - tri.oy + 1);
  if (tex && (Extent(tri.u, width, height) >= 1073741824.0 || Extent(tri.v, width, height) >= 1073741824.0))
    return false;
  for (const auto& p : tri.colour)
    if (combiner.Coloured() && (p[1] != 0.0 || p[2] != 0.0) && Extent(p, width, height) >= 64.0) return false;

  Walk w;
  const int64_t u0 = Nearest64(tri.u[0] * kCoordOne), v0 = Nearest64(tri.v[0] * kCoordOne);
  w.ux = Nearest64(tri.u[1] * kCoordOne);
  w.uy = Nearest64(tri.u[2] * kCoordOne);
  w.vx = Nearest64(tri.v[1] * kCoordOne);
  w.vy = Nearest64(tri.v[2] * kCoordOne);
  w.run = {};
  w.run.du = w.ux;
  w.run.dv = w.vx;
  // Colours in target channel order (b, g, r, a), as the texels are read.
  static constexpr int kChannel[4] = {2, 1, 0, 3};
  // Colour planes fit 8.24 in 32 bits over the box (checked above).
  int32_t c0[4];
  bool flat = true;
  for (int k = 0; k < 4; ++k) {
    const double* p = tri.colour[kChannel[k]];
    c0[k] = Nearest32(p[0] * kColourOne);
    w.cx[k] = p[1] == 0.0 ? 0 : Nearest32(p[1] * kColourOne);
    w.cy[k] = p[2] == 0.0 ? 0 : Nearest32(p[2] * kColourOne);
    w.run.dc[k] = w.cx[k];
    w.run.flat[k] = Clamp16(std::clamp(c0[k], 0, int32_t(kColourOne)));
    flat &= w.cx[k] == 0 && w.cy[k] == 0;
  }
  const int colour = !combiner.Coloured() ? kNoColour : flat ? kFlatColour : kSmoothColour;
  // Level edges bound the rows and upright ones the columns once for the whole
  // triangle: only slanted edges are walked row by row.
  int x0 = tri.x0, x1 = tri.x1, y0 = tri.y0, y1 = tri.y1;
  for (int e = 0; e < 3; ++e) {
    const int64_t a = tri.eA[e], b = tri.eB[e], r = tri.eRow[e];  // r: the value at (ox, oy)
    if (a == 0 && b == 0 && r < 0) return true;
    if (a == 0 && b > 0 && r < 0) y0 = int(std::max<int64_t>(y0, tri.oy + CeilDiv(-r, b)));
    if (a == 0 && b < 0) y1 = r < 0 ? y0 - 1 : int(std::min<int64_t>(y1, tri.oy + CeilDiv(r + 1, -b) - 1));
    if (b == 0 && a > 0 && r < 0) x0 = int(std::max<int64_t>(x0, tri.ox + CeilDiv(-r, a)));
    if (b == 0 && a < 0) x1 = r < 0 ? x0 - 1 : int(std::min<int64_t>(x1, tri.ox + CeilDiv(r + 1, -a) - 1));
  }
  if (x0 > x1 || y0 > y1) return true;
  // The slanted edges as they stand on row y.
  auto startEdges = [&](Walk& at, int y) {
    at.edges = 0;
    for (int e = 0; e < 3; ++e) {
      if (tri.eA[e] == 0 || tri.eB[e] == 0) continue;
      at.edge[at.edges].Start(tri.eA[e], tri.eRow[e] + tri.eB[e] * (y - tri.oy), tri.ox, x0, x1);
      at.eB[at.edges++] = tri.eB[e];
    }
  };
  startEdges(w, y0);
  w.x0 = x0;
  w.x1 = x1;
  w.y0 = y0;
  w.y1 = y1;
  w.at = tri.ox;
  w.u = u0 + w.uy * (y0 - tri.oy);
  w.v = v0 + w.vy * (y0 - tri.oy);
  w.smooth = colour == kSmoothColour;
  for (int k = 0; k < 4; ++k) w.c[k] = c0[k] + w.cy[k] * (y0 - tri.oy);
  const bool counts = !tri.share || tri.share->counts;
  ConstWalk whole;
  const ConstFn constRun = PrepareConst(tex, colour, texture, target, w, u0, v0, tri.ox, tri.oy, sums, &whole, counts);
  const RunFn draw = constRun ? nullptr : PickRun(tex, colour, texture, target, w.ux, w.vx != 0);
  if (!constRun && !draw) return false;
  auto walk = [&](Walk& rows) { return constRun ? constRun(whole, target, rows) : draw(texture, target, rows); };
  unsigned count = 0;
  if (!tri.share || tri.share->All()) {
    count = walk(w);
  } else {
    // Each run of own rows starts from the values the whole walk reaches
    // there: the steps are whole numbers, so the sums are exact.
    tri.share->ForEach(w.y0, w.y1, [&](int from, int to) {
      Walk rows = w;
      const int64_t d = from - w.y0;
      if (d) {
        startEdges(rows, from);
        rows.u += w.uy * d;
        rows.v += w.vy * d;
        if (w.smooth)
          for (int k = 0; k < 4; ++k) rows.c[k] += int32_t(w.cy[k] * d);
      }
      rows.y0 = from;
      rows.y1 = to;
      count += walk(rows);
    });
  }
  if (counts) {
    if (constRun) WholeTexelTriangles.fetch_add(1, std::memory_order_relaxed);
    SpanTriangles.fetch_add(1, std::memory_order_relaxed);
  }
  *written = count;
  return true;
}

void d3d9SpanAlphaTest(d3d9SpanTarget* target, bool enabled, DWORD func, DWORD ref) {
  target->allPass = true;
  for (uint32_t a = 0; a < 256; ++a) {
    target->alphaPasses[a] = !enabled || d3d9Compare(func, a, ref & 0xFF);
    target->allPass &= target->alphaPasses[a] != 0;
  }
}

bool d3d9SpanPathEnabled() { return SpanPathOn.load(std::memory_order_relaxed); }
void d3d9SetSpanVectors(bool enabled) { SpanVectorsOn.store(enabled, std::memory_order_relaxed); }
// The counters: the workers count too, so the queued draws finish first.
uint32_t d3d9SpanVectorPixelCount() {
  d3d9FinishRounds();
  return VectorPixels.load(std::memory_order_relaxed);
}
uint32_t d3d9SpanOneTexelGroupCount() {
  d3d9FinishRounds();
  return OneTexelGroupCount.load(std::memory_order_relaxed);
}
void d3d9SetSpanPath(bool enabled) { SpanPathOn.store(enabled, std::memory_order_relaxed); }
uint32_t d3d9SpanTriangleCount() {
  d3d9FinishRounds();
  return SpanTriangles.load(std::memory_order_relaxed);
}
uint32_t d3d9WholeTexelTriangleCount() {
  d3d9FinishRounds();
  return WholeTexelTriangles.load(std::memory_order_relaxed);
}
uint32_t d3d9TexelSumTriangleCount() {
  d3d9FinishRounds();
  return TexelSumTriangles.load(std::memory_order_relaxed);
}
