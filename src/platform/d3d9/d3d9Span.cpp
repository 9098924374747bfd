// Fixed-point spans. Fractions of one are held in 1/65536 (texels and colours
// alike), texel coordinates in 32.32 so that stepping across a 1280-pixel row
// drifts far below a bilinear weight step (weights keep 12 bits), colours in
// 8.24. Each row's covered run comes from walking the three edge functions,
// which are the general path's own integers; only the run's ends are searched.
#include "platform/d3d9/d3d9Span.h"

#include "platform/d3d9/d3d9Test.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {

std::atomic<bool> SpanPathOn{true};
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
      *v = tex[s.index];  // a texel once tex has read it, else a coordinate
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

namespace {

// A byte as a fraction of one (255 gives 65536, within 1/65536 elsewhere).
inline uint32_t Unit(uint32_t byte) { return byte * 257u + (byte >> 7); }
inline uint32_t ToByte(uint32_t unit) { return (unit * 255u + 32768u) >> 16; }

inline uint32_t Fetch(const d3d9SpanTexture& t, int x, int y) {
  uint32_t v;
  std::memcpy(&v, t.bits + size_t(y) * size_t(t.pitch) + size_t(x) * 4, 4);
  return v;
}

inline int AddressOf(int i, int size, bool wrap) {
  if (wrap) return i & (size - 1);
  return i < 0 ? 0 : i >= size ? size - 1 : i;
}

// One channel of four texels, bilinear with 12-bit weights; the sum wraps
// modulo 2^32 on the way but its true value (byte << 24) fits.
inline uint32_t Bilinear(uint32_t t00, uint32_t t01, uint32_t t10, uint32_t t11, int shift, int32_t a, uint32_t b) {
  const int32_t p00 = int32_t((t00 >> shift) & 255), p01 = int32_t((t01 >> shift) & 255);
  const int32_t p10 = int32_t((t10 >> shift) & 255), p11 = int32_t((t11 >> shift) & 255);
  const int32_t top = (p00 << 12) + (p01 - p00) * a;
  const int32_t bottom = (p10 << 12) + (p11 - p10) * a;
  const uint32_t v = (uint32_t(top) << 12) + uint32_t(bottom - top) * b;
  const uint32_t v8 = v >> 16;  // channel in 1/256
  return v8 + ((v8 + 128) >> 8);
}

inline bool AlphaPasses(DWORD func, uint32_t a, uint32_t ref) {
  switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return a < ref;
    case D3DCMP_EQUAL: return a == ref;
    case D3DCMP_LESSEQUAL: return a <= ref;
    case D3DCMP_GREATER: return a > ref;
    case D3DCMP_NOTEQUAL: return a != ref;
    case D3DCMP_GREATEREQUAL: return a >= ref;
    default: return true;
  }
}

struct Run {
  int64_t u, v, du, dv;         // 32.32 texel coordinates and their steps
  int32_t c[4], dc[4];          // 8.24 colour and steps
};

template <bool Tex, bool Linear, bool Col, bool Blend>
unsigned DrawRun(const d3d9SpanTexture& t, const d3d9SpanTarget& m, uint32_t* out, int n, Run r) {
  unsigned written = 0;
  const uint32_t keep = m.keep;
  for (int i = 0; i < n; ++i, r.u += r.du, r.v += r.dv) {
    uint32_t s[4];  // b, g, r, a as fractions of one
    if constexpr (Tex) {
      if constexpr (Linear) {
        const int xi = int(r.u >> 32), yi = int(r.v >> 32);
        const int32_t a = int32_t(uint32_t(r.u) >> 20);
        const uint32_t b = uint32_t(r.v) >> 20;
        const int xa = AddressOf(xi, t.width, t.wrapU), xb = AddressOf(xi + 1, t.width, t.wrapU);
        const int ya = AddressOf(yi, t.height, t.wrapV), yb = AddressOf(yi + 1, t.height, t.wrapV);
        const uint8_t* rowA = t.bits + size_t(ya) * size_t(t.pitch);
        const uint8_t* rowB = t.bits + size_t(yb) * size_t(t.pitch);
        uint32_t t00, t01, t10, t11;
        std::memcpy(&t00, rowA + 4 * xa, 4);
        std::memcpy(&t01, rowA + 4 * xb, 4);
        std::memcpy(&t10, rowB + 4 * xa, 4);
        std::memcpy(&t11, rowB + 4 * xb, 4);
        for (int k = 0; k < 3; ++k) s[k] = Bilinear(t00, t01, t10, t11, 8 * k, a, b);
        s[3] = t.alpha ? Bilinear(t00, t01, t10, t11, 24, a, b) : uint32_t(kOne);
      } else {
        const uint32_t texel = Fetch(t, AddressOf(int(r.u >> 32), t.width, t.wrapU),
                                     AddressOf(int(r.v >> 32), t.height, t.wrapV));
        for (int k = 0; k < 3; ++k) s[k] = Unit((texel >> (8 * k)) & 255);
        s[3] = t.alpha ? Unit(texel >> 24) : uint32_t(kOne);
      }
    }
    if constexpr (Col) {
      for (int k = 0; k < 4; ++k) {
        const uint32_t c = uint32_t(std::clamp(r.c[k] >> 8, 0, kOne));
        if constexpr (Tex) {
          s[k] = uint32_t((uint64_t(s[k]) * c) >> 16);
        } else {
          s[k] = c;
        }
        r.c[k] += r.dc[k];
      }
    }
    if (m.alphaTest && !AlphaPasses(m.alphaFunc, ToByte(s[3]), m.alphaRef)) continue;
    ++written;
    const uint32_t old = out[i];
    uint32_t px;
    if constexpr (Blend) {
      const uint32_t alpha = s[3];
      const uint32_t fs = uint32_t(m.srcBase + m.srcSign * int32_t(alpha));
      const uint32_t fd = uint32_t(m.dstBase + m.dstSign * int32_t(alpha));
      px = 0;
      for (int k = 0; k < 3; ++k) {
        const uint32_t d = Unit((old >> (8 * k)) & 255);
        const uint32_t v = uint32_t(std::min<uint64_t>((uint64_t(s[k]) * fs + uint64_t(d) * fd) >> 16, kOne));
        px |= ToByte(v) << (8 * k);
      }
      if (m.alpha) {
        const uint32_t fsa = uint32_t(m.srcBaseA + m.srcSignA * int32_t(alpha));
        const uint32_t fda = uint32_t(m.dstBaseA + m.dstSignA * int32_t(alpha));
        const uint32_t d = Unit(old >> 24);
        px |= ToByte(uint32_t(std::min<uint64_t>((uint64_t(alpha) * fsa + uint64_t(d) * fda) >> 16, kOne))) << 24;
      } else {
        px |= 0xFF000000u;
      }
    } else {
      px = (ToByte(s[2]) << 16) | (ToByte(s[1]) << 8) | ToByte(s[0]) | (m.alpha ? ToByte(s[3]) << 24 : 0xFF000000u);
    }
    out[i] = (px & ~keep) | (old & keep);
  }
  return written;
}

using RunFn = unsigned (*)(const d3d9SpanTexture&, const d3d9SpanTarget&, uint32_t*, int, Run);

template <bool Tex, bool Linear, bool Col>
RunFn PickBlend(bool blend) {
  return blend ? DrawRun<Tex, Linear, Col, true> : DrawRun<Tex, Linear, Col, false>;
}

RunFn PickRun(bool tex, bool linear, bool col, bool blend) {
  if (!tex) return PickBlend<false, false, true>(blend);
  if (linear) return col ? PickBlend<true, true, true>(blend) : PickBlend<true, true, false>(blend);
  return col ? PickBlend<true, false, true>(blend) : PickBlend<true, false, false>(blend);
}

// One edge's boundary on the current row, kept within [x0 - 1, x1 + 1], with
// the edge value at that x. Rising edges (eA > 0) bound the run on the left,
// falling ones on the right, level ones cover a row wholly or not at all.
struct EdgeWalk {
  int64_t a, e;
  int x;

  void Start(int64_t A, int64_t rowValue, int ox, int x0, int x1) {
    a = A;
    if (a > 0) {
      x = x0;
      e = rowValue + a * (x0 - ox);
      if (e < 0) {
        const int64_t steps = (-e + a - 1) / a;
        x = int(std::min<int64_t>(x1 + 1, x0 + steps));
        e += a * (x - x0);
      }
    } else if (a < 0) {
      x = x1;
      e = rowValue + a * (x1 - ox);
      if (e < 0) {
        const int64_t steps = (-e - a - 1) / -a;
        x = int(std::max<int64_t>(x0 - 1, x1 - steps));
        e -= a * (x1 - x);
      }
    } else {
      x = 0;
      e = rowValue;
    }
  }
  void NextRow(int64_t b, int x0, int x1) {
    e += b;
    if (a > 0) {
      while (e < 0 && x <= x1) ++x, e += a;
      while (x > x0 && e - a >= 0) --x, e -= a;
    } else if (a < 0) {
      while (e < 0 && x >= x0) --x, e -= a;
      while (x < x1 && e + a >= 0) ++x, e += a;
    }
  }
  void Bound(int& left, int& right) const {
    if (a > 0) {
      left = std::max(left, x);
    } else if (a < 0) {
      right = std::min(right, x);
    } else if (e < 0) {
      right = left - 1;
    }
  }
};

inline bool Fits(double v, double limit) { return std::fabs(v) < limit; }

}  // namespace

bool d3d9DrawSpans(const d3d9Combiner& combiner, const d3d9SpanTexture& texture, const d3d9SpanTarget& target,
                   const d3d9SpanTriangle& tri, unsigned* written) {
  *written = 0;
  if (tri.x0 > tri.x1 || tri.y0 > tri.y1) return true;
  const bool tex = combiner.Textured(), col = combiner.Coloured();
  // Coordinates and colours must stay representable over the whole box.
  const double w = double(tri.x1 - tri.ox + 1), h = double(tri.y1 - tri.oy + 1);
  if (tex) {
    for (const double* p : {tri.u, tri.v}) {
      const double span = std::fabs(p[0]) + std::fabs(p[1]) * w + std::fabs(p[2]) * h;
      if (!Fits(span, 1073741824.0)) return false;
    }
  }
  if (col) {
    for (const auto& p : tri.colour) {
      const double span = std::fabs(p[0]) + std::fabs(p[1]) * w + std::fabs(p[2]) * h;
      if (!Fits(span, 64.0)) return false;
    }
  }
  const RunFn draw = PickRun(tex, texture.linear, col, target.blend);

  const int64_t u0 = std::llrint(tri.u[0] * kCoordOne), ux = std::llrint(tri.u[1] * kCoordOne),
                uy = std::llrint(tri.u[2] * kCoordOne);
  const int64_t v0 = std::llrint(tri.v[0] * kCoordOne), vx = std::llrint(tri.v[1] * kCoordOne),
                vy = std::llrint(tri.v[2] * kCoordOne);
  // Colours in target channel order (b, g, r, a), as the texels are read.
  static constexpr int kChannel[4] = {2, 1, 0, 3};
  int64_t c0[4], cx[4], cy[4];
  Run run = {};
  run.du = ux;
  run.dv = vx;
  for (int k = 0; k < 4; ++k) {
    const double* p = tri.colour[kChannel[k]];
    c0[k] = std::llrint(p[0] * kColourOne);
    cx[k] = std::llrint(p[1] * kColourOne);
    cy[k] = std::llrint(p[2] * kColourOne);
    run.dc[k] = int32_t(cx[k]);
  }

  EdgeWalk edge[3];
  for (int e = 0; e < 3; ++e) edge[e].Start(tri.eA[e], tri.eRow[e] + tri.eB[e] * (tri.y0 - tri.oy), tri.ox, tri.x0, tri.x1);
  unsigned count = 0;
  for (int y = tri.y0; y <= tri.y1; ++y) {
    if (y > tri.y0)
      for (int e = 0; e < 3; ++e) edge[e].NextRow(tri.eB[e], tri.x0, tri.x1);
    int left = tri.x0, right = tri.x1;
    for (const EdgeWalk& e : edge) e.Bound(left, right);
    if (left > right) continue;
    const int64_t dx = left - tri.ox, dy = y - tri.oy;
    run.u = u0 + ux * dx + uy * dy;
    run.v = v0 + vx * dx + vy * dy;
    for (int k = 0; k < 4; ++k) run.c[k] = int32_t(c0[k] + cx[k] * dx + cy[k] * dy);
    uint32_t* row = reinterpret_cast<uint32_t*>(target.bits + size_t(y) * size_t(target.pitch)) + left;
    count += draw(texture, target, row, right - left + 1, run);
  }
  *written = count;
  return true;
}

bool d3d9SpanPathEnabled() { return SpanPathOn.load(std::memory_order_relaxed); }
void d3d9SetSpanPath(bool enabled) { SpanPathOn.store(enabled, std::memory_order_relaxed); }
