// Fixed-point spans. Fractions of one are held in 1/65536 (texels and colours
// alike), texel coordinates in 32.32 so that stepping across a 1280-pixel row
// drifts far below a bilinear weight step (weights keep 12 bits), colours in
// 8.24. Each row's covered run comes from walking the slanted edge functions,
// which are the general path's own integers; only the run's ends are searched.
// Triangles stepping whole texels take runs of their own (one texel pointer,
// fixed filter weights, two channels a word).
// This file recognises the pixel shaders the path takes, sets a triangle up
// in fixed point and hands it to a run (d3d9SpanRuns.cpp, or the whole-texel
// ones of d3d9SpanWhole.cpp); it keeps the switches and counters.
#include "platform/d3d9/d3d9Span.h"

#include "platform/d3d9/d3d9Raster.h"
#include "platform/d3d9/d3d9SpanWalk.h"
#include "platform/d3d9/d3d9Test.h"

#include <cmath>

namespace d3d9span {

std::atomic<bool> SpanVectorsOn{true};
std::atomic<uint32_t> VectorPixels{0};
std::atomic<uint32_t> OneTexelGroupCount{0};
std::atomic<uint32_t> TexelSumTriangles{0};

}  // namespace d3d9span

using namespace d3d9span;

namespace {

std::atomic<bool> SpanPathOn{true};
std::atomic<uint32_t> SpanTriangles{0};
std::atomic<uint32_t> WholeTexelTriangles{0};
constexpr double kCoordOne = 4294967296.0;  // 32.32 texel coordinates
constexpr double kColourOne = 16777216.0;   // 8.24 colours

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

inline double Extent(const double p[3], double w, double h) { return std::fabs(p[0]) + std::fabs(p[1]) * w + std::fabs(p[2]) * h; }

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
