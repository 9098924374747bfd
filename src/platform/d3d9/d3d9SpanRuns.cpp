// The runs that draw a triangle's rows pixel by pixel: textured rows (nearest
// or bilinear, wrapped or clamped, modulated by a flat or smooth colour) and
// coloured ones, each merged into the target, and the choice of run for a
// triangle. Plain textured rows hand their bulk to the four-pixel bodies of
// d3d9SpanVector.h. The triangle's set-up is d3d9Span.cpp's; whole-texel
// steps take d3d9SpanWhole.cpp's runs instead.
#include "platform/d3d9/d3d9SpanVector.h"

#include "platform/d3d9/d3d9Sampler.h"

namespace d3d9span {

namespace {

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

}  // namespace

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

}  // namespace d3d9span
