// What the span path's stages share: the fixed-point units, the one-pixel
// merge into the target, a triangle's walk row by row (its slanted edges and
// the attributes carried from row to row) and the stages' entry points.
// d3d9Span.cpp sets a triangle up and picks its route, d3d9SpanRuns.cpp draws
// its rows pixel by pixel (four at a time with d3d9SpanVector.h) and
// d3d9SpanWhole.cpp takes whole-texel steps. Only those files include it.
#pragma once

#include "platform/d3d9/d3d9Span.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace d3d9span {

// The switch and counters the runs share with d3d9Span.cpp, which reads them out.
extern std::atomic<bool> SpanVectorsOn;
extern std::atomic<uint32_t> VectorPixels;
extern std::atomic<uint32_t> OneTexelGroupCount;
extern std::atomic<uint32_t> TexelSumTriangles;

// Pixel arithmetic stays in 32-bit integers. Channels are held as value x 256
// (0..65280), colours and blend factors as fractions in 1/65536 (0..65536).
constexpr int32_t kOne = 65536;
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

// SRCALPHA / INVSRCALPHA for colour and alpha alike.
inline bool AlphaBlend(const d3d9SpanTarget& m) {
  return m.srcBase == 0 && m.srcSign == 1 && m.dstBase == kOne && m.dstSign == -1 && m.srcBaseA == 0 &&
         m.srcSignA == 1 && m.dstBaseA == kOne && m.dstSignA == -1;
}

// How a whole-texel run reads a pixel's footprint (see d3d9SpanWhole.cpp).
struct Taps {
  int dx = 0, dy = 0;                  // byte offsets of the right and lower neighbours (0: weight 0)
  uint32_t w00 = 256, w10 = 0, w01 = 0, w11 = 0;  // weights in 1/256, summing to 256
  uint32_t gaKeep = ~0u, gaFill = 0;   // X8 textures read alpha 1
  int step = 0;                        // bytes from one pixel's texel to the next one's
};

// What a whole-texel run reads: its taps, the level or its sums, a flat colour.
struct ConstWalk {
  Taps taps;
  const uint8_t* bits;
  int pitch;
  uint32_t flat[5];  // a flat colour in 1/32768, then its alpha x 256/255
};

using ConstFn = unsigned (*)(const ConstWalk&, const d3d9SpanTarget&, Walk&);
using RunFn = unsigned (*)(const d3d9SpanTexture&, const d3d9SpanTarget&, Walk&);

// Sets up the whole-texel route for a triangle, or answers null when it does
// not apply: steps with fractions, a footprint leaving the texture, alpha
// test, write mask, or a blend other than none or source-alpha.
ConstFn PrepareConst(bool tex, int colour, const d3d9SpanTexture& t, const d3d9SpanTarget& m, Walk& w, int64_t u0,
                     int64_t v0, int ox, int oy, d3d9SpanSums* sums, ConstWalk* k, bool counts);

// The run for a triangle's rows, or null where the texture's addressing modes
// leave it to the general path.
RunFn PickRun(bool tex, int colour, const d3d9SpanTexture& t, const d3d9SpanTarget& m, int64_t du, bool varyV);

}  // namespace d3d9span
