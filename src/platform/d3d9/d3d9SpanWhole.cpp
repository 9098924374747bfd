// Triangles whose texel steps are whole texels in both directions read every
// pixel with the same filter weights, and when their whole footprint lies in
// the texture (neighbours included) one texel pointer steps along the row with
// no addressing. Weights that are sixteenths in each direction make 8-bit
// products of one 256th: the filter then mixes two channels per word exactly.
// The sample is rounded to 8 bits once modulated and blended two channels per
// word with alpha in 1/256: the two roundings stay below one step together.
// This file draws such runs and makes the sums they may read; d3d9Span.cpp
// asks it first for each triangle and takes d3d9SpanRuns.cpp's runs otherwise.
#include "platform/d3d9/d3d9SpanWalk.h"

#include <vector>

namespace d3d9span {

namespace {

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

}  // namespace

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

}  // namespace d3d9span
