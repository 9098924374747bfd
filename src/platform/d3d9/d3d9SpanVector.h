// The textured runs' bodies four pixels at a time: SSE2, and AVX2 where the
// processor has it, for bilinear reads along fixed texel rows with no alpha
// test or write mask. Every step is the one-pixel body's own integer
// arithmetic, lane by lane, so both write the same bits. Inline code:
// d3d9SpanRuns.cpp, its one includer, builds it into the runs, which also
// draw each row's last pixels one at a time.
#pragma once

#include "platform/d3d9/d3d9SpanWalk.h"

namespace d3d9span {
// Internal to their one includer, as the runs' own code is: the compiler may
// fit the calls of the bodies that are not inlined to their callers.
namespace {

// Channels sit in 16-bit lanes (b, g, r, a for each pixel); a fraction of one
// in 1/65536 (0..65536) is held as its low 16 bits and a mask where it is 65536.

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

// The blend factors of two pixels of source `s`, as MergePair weighs them.
// Fraction(v) = v + ((v + (v >> 8) + 1) >> 8); v + (v >> 8) + 1 reaches 65536 only at v = 65280.
// The alpha spread over its pixel first; the sum tops out exactly where the alpha is full.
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
    const __m128i full = _mm_set1_epi16(int16_t(kFull));
    __m128i s16, sFull, d16, dFull;
    PairFactors(s, fs, fd, &s16, &sFull, &d16, &dFull);
    // The sum saturates past 65535, then min(v, kFull) as v - max(v - kFull, 0).
    __m128i v = _mm_adds_epu16(Scale(s, s16, sFull), Scale(d, d16, dFull));
    v = _mm_sub_epi16(v, _mm_subs_epu16(v, full));
    return _mm_srli_epi16(_mm_add_epi16(v, round), 8);
  }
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

// The two texel rows a run along fixed v reads, and the vertical weights of
// their 128-bit columns.
struct VectorRows {
  const uint8_t* rowA;
  const uint8_t* rowB;
  VectorColumns k;
};

template <bool Wrap>
[[gnu::always_inline]] inline VectorRows RowsAt(const d3d9SpanTexture& t, const VectorDraw& draw, int64_t v) {
  const int yi = int(v >> 32);
  VectorRows r;
  r.rowA = t.bits + size_t(Address<Wrap>(yi, t.height)) * size_t(t.pitch);
  r.rowB = t.bits + size_t(Address<Wrap>(yi + 1, t.height)) * size_t(t.pitch);
  const int w12 = int(uint32_t(v) >> 20), w8 = (w12 + 8) >> 4;
  r.k.n8 = _mm_set1_epi16(int16_t(256 - w8));
  r.k.w8 = _mm_set1_epi16(int16_t(w8));
  r.k.w12 = _mm_set1_epi16(int16_t(w12));
  r.k.alphaLane = draw.alphaLane;
  r.k.opaqueLane = draw.opaqueLane;
  r.k.opaque = draw.opaque;
  return r;
}

// The fractions of u (its low word) at four pixels from u on; their sums wrap as u's do.
[[gnu::always_inline]] inline __m128i Fractions(int64_t u, int64_t du) {
  const uint32_t du32 = uint32_t(du);
  return _mm_setr_epi32(int(uint32_t(u)), int(uint32_t(u) + du32), int(uint32_t(u) + 2 * du32),
                        int(uint32_t(u) + 3 * du32));
}

// The first n - n % 4 pixels of TexturedBody's run; answers how many it drew.
template <int Colour, int Blend, bool Wrap, bool Magnified>
[[gnu::always_inline]] inline int VectorBody(const d3d9SpanTexture& t, const VectorDraw& draw, OneTexelGroups& one,
                                             uint32_t* out, int n, const Run& run) {
  constexpr bool Fold = Magnified && Colour == kFlatColour;
  const int groups = n >> 2;
  const VectorRows rows = RowsAt<Wrap>(t, draw, run.v);
  const uint8_t* const rowA = rows.rowA;
  const uint8_t* const rowB = rows.rowB;
  const VectorColumns& k = rows.k;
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
  // The horizontal weights of four pixels come from the fractions of u.
  __m128i fraction = Fractions(u, du);
  const __m128i fractionStep = _mm_set1_epi32(int(4 * uint32_t(du)));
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

D3D9_WIDE inline void Widen(const VectorDraw& draw, WideColumns* wide) {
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
  const VectorRows rows = RowsAt<Wrap>(t, draw, run.v);
  const uint8_t* const rowA = rows.rowA;
  const uint8_t* const rowB = rows.rowB;
  const VectorColumns& k = rows.k;  // the 128-bit column of a lone texel (a group's first left one)
  const WideRow wr{_mm256_broadcastsi128_si256(k.n8), _mm256_broadcastsi128_si256(k.w8),
                   _mm256_broadcastsi128_si256(k.w12)};
  const WideFactor& fs = wk.fs;
  const WideFactor& fd = wk.fd;
  const __m128i fill = draw.fill;
  const int64_t du = run.du;
  int64_t u = run.u;
  __m128i carried = _mm_setzero_si128();
  int carriedX = INT32_MIN;
  __m128i fraction = Fractions(u, du);
  const __m128i fractionStep = _mm_set1_epi32(int(4 * uint32_t(du)));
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

}  // namespace
}  // namespace d3d9span
