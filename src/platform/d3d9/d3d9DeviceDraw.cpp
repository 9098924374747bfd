// Clear, the surface copies and the draw calls. Clear fills every bound target
// inside the viewport, the scissor rectangle when scissoring is on, and the
// given rectangles. Draws check that everything they would read exists (shaders,
// declaration, streams long enough for every vertex and instance, indices inside
// their buffer and pointing at existing vertices), are counted and go to the
// rasteriser (d3d9Raster.h), except a draw that only fills its viewport with
// one colour, which is written as a fill (FillsViewport).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d9/d3d9Device.h"
#include "platform/d3d9/d3d9Direct3D.h"
#include "platform/d3d9/d3d9Raster.h"
#include "platform/d3d9/d3d9Sampler.h"
#include "platform/d3d9/d3d9Workers.h"

namespace {

RECT Intersect(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}
bool Empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

bool Whole(const d3d9Surface& s, const RECT& r) {
  return r.left == 0 && r.top == 0 && UINT(r.right) == s.Width() && UINT(r.bottom) == s.Height();
}

// On this thread: the first row is filled texel by texel, the others copied from it.
void FillRows(d3d9Surface& s, const RECT& r, const uint8_t* pixel) {
  const UINT bytes = s.Info().bytes;
  uint8_t* first = s.Bits() + size_t(r.top) * s.Pitch() + size_t(r.left) * bytes;
  for (LONG x = r.left; x < r.right; ++x) std::memcpy(first + size_t(x - r.left) * bytes, pixel, bytes);
  for (LONG y = r.top + 1; y < r.bottom; ++y)
    std::memcpy(first + size_t(y - r.top) * s.Pitch(), first, size_t(r.right - r.left) * bytes);
}

// Fills a rectangle with one texel; large fills, and small ones behind queued
// work, go to the drawing threads, queued behind the draws before them (the
// caller goes on). A whole surface that still holds only this texel from
// its last fill is left as it is, and
// the answer is false (render graphs clear targets every frame that nothing
// else wrote in between): the note describes the surface as the queued work
// leaves it.
bool FillColour(d3d9Surface& s, const RECT& r, const uint8_t* pixel) {
  const bool whole = Whole(s, r);
  if (whole && d3d9PixelShortcutsOn()) {
    const uint8_t* held = s.UniformTexel();
    if (held && std::memcmp(held, pixel, s.Info().bytes) == 0) return false;
  }
  if (!d3d9QueueFill(s, r, pixel)) FillRows(s, r, pixel);
  if (whole) s.NoteUniform(pixel);
  return true;
}

// A clear of only depth or only stencil keeps the other part of each texel.
// Over a whole surface holding one texel the result is that texel cleared:
// nothing to write when it comes out the same.
bool FillDepth(d3d9Surface& s, const RECT& r, float z, uint8_t stencil, bool depth, bool writeStencil) {
  const UINT bytes = s.Info().bytes;
  const bool whole = depth && (writeStencil || !(s.Info().flags & d3d9Fmt_Stencil));
  const bool wholeSurface = Whole(s, r);
  uint8_t texel[16];
  bool known = false;
  if (const uint8_t* held = wholeSurface ? s.UniformTexel() : nullptr) {
    std::memcpy(texel, held, bytes);
    d3d9EncodeDepth(s.Format(), z, stencil, depth, writeStencil, texel);
    if (d3d9PixelShortcutsOn() && std::memcmp(held, texel, bytes) == 0) return false;
    known = true;
  }
  // Where every bit of a texel is written (the same texel over zeros as over
  // ones), the clear is one texel whatever the surface held.
  if (!known && whole) {
    uint8_t ones[16];
    std::memset(texel, 0, sizeof texel);
    std::memset(ones, 0xFF, sizeof ones);
    d3d9EncodeDepth(s.Format(), z, stencil, depth, writeStencil, texel);
    d3d9EncodeDepth(s.Format(), z, stencil, depth, writeStencil, ones);
    known = std::memcmp(texel, ones, bytes) == 0;
  }
  // Large clears, and small ones behind queued work, go to the drawing
  // threads behind what is queued: one texel, or each texel cleared where
  // part of it is kept (the stencil of a depth clear). A whole clear that
  // keeps bits stays here, where its result can be looked at.
  struct Encode {
    D3DFORMAT format;
    UINT bytes;
    float z;
    uint8_t stencil;
    bool depth, writeStencil;
  } const clear = {s.Format(), bytes, z, stencil, depth, writeStencil};
  auto encodeRow = [](const void* context, uint8_t* row, LONG texels) {
    const Encode& c = *static_cast<const Encode*>(context);
    d3d9EncodeDepthRow(c.format, c.z, c.stencil, c.depth, c.writeStencil, row, size_t(texels));
  };
  if (known ? d3d9QueueFill(s, r, texel) : !whole && d3d9QueueRowWrites(s, r, encodeRow, &clear, sizeof clear)) {
    if (known && wholeSurface) s.NoteUniform(texel);
    return true;
  }
  d3d9FinishRounds();
  known = known && wholeSurface;
  // A whole texel is the same all along: rows after the first copy it. Rows
  // are shared among the drawing threads.
  struct Rows {
    uint8_t* first;
    size_t pitch;
    UINT bytes;
    LONG width;
    D3DFORMAT format;
    float z;
    uint8_t stencil;
    bool depth, writeStencil, whole;
  } rows = {s.Bits() + size_t(r.top) * s.Pitch() + size_t(r.left) * bytes,
            s.Pitch(), bytes, r.right - r.left, s.Format(), z, stencil, depth, writeStencil, whole};
  auto encode = [](const Rows& c, unsigned y) {
    uint8_t* row = c.first + y * c.pitch;
    for (LONG x = 0; x < c.width; ++x, row += c.bytes) d3d9EncodeDepth(c.format, c.z, c.stencil, c.depth, c.writeStencil, row);
  };
  if (whole) encode(rows, 0);
  d3d9SplitRows(
      UINT(r.bottom - r.top), size_t(r.right - r.left) * bytes * size_t(r.bottom - r.top),
      [](void* context, unsigned from, unsigned to) {
        const Rows& c = *static_cast<const Rows*>(context);
        for (unsigned y = from; y < to; ++y) {
          if (c.whole && y == 0) continue;
          if (c.whole) {
            std::memcpy(c.first + y * c.pitch, c.first, size_t(c.width) * c.bytes);
            continue;
          }
          d3d9EncodeDepthRow(c.format, c.z, c.stencil, c.depth, c.writeStencil, c.first + y * c.pitch, size_t(c.width));
        }
      },
      &rows);
  if (known) {
    s.NoteUniform(texel);
    return true;
  }
  if (!wholeSurface || !whole) return true;
  // Bits the clear keeps (a format's unused bits) may differ along the first row.
  const uint8_t* first = static_cast<const d3d9Surface&>(s).Bits();
  for (LONG x = 1; x < r.right; ++x)
    if (std::memcmp(first, first + size_t(x) * bytes, bytes) != 0) return true;
  s.NoteUniform(first);
  return true;
}


bool PlainMove(const sh::ShaderInstr& in) {
  const sh::ShaderSrcOp& s = in.src[0];
  return in.opcode == sh::OP_MOV && in.srcCount == 1 && in.hasDst && in.dst.mask == 0xF && !in.dst.resultMod &&
         !in.dst.shift && in.dst.relType == sh::kNoRelative && s.swizzle == sh::kIdentitySwizzle &&
         s.modifier == sh::SRCMOD_NONE && s.relType == sh::kNoRelative;
}

// The colour a pixel program writes to oC0 when it is one move of a constant
// register (model 2 and above, nothing else written), as the interpreter reads it.
bool ConstantColour(const sh::ShaderProgram& ps, const d3d9ShaderConstants& k, float out[4]) {
  if (!ps.IsPixel() || ps.Model() < 0x0200 || ps.code.size() != 1 || !PlainMove(ps.code[0])) return false;
  const sh::ShaderInstr& in = ps.code[0];
  if (in.dst.type != sh::REG_COLOROUT || in.dst.index != 0 || in.src[0].type != sh::REG_CONST) return false;
  for (const sh::ShaderDecl& o : ps.outputs)
    if (o.type != sh::REG_COLOROUT || o.index != 0) return false;
  const unsigned index = in.src[0].index;
  static const float kZero[4] = {0, 0, 0, 0};
  const float* v = kZero;
  if (index < ps.floatConstCount && ps.floatDefSlot[index] >= 0)
    v = ps.floatDefs[size_t(ps.floatDefSlot[index])].value;
  else if (index < ps.floatConstCount && index < d3d9kPixelConstantsF)
    v = k.f[index];
  std::memcpy(out, v, sizeof(float) * 4);
  return true;
}

// The input register a vertex program of plain input moves copies to its position.
bool PassedPosition(const sh::ShaderProgram& vs, unsigned* input) {
  unsigned type = 0, reg = 0;
  bool found = false;
  for (const sh::ShaderDecl& d : vs.outputs)
    if (d.usage == D3DDECLUSAGE_POSITION && d.usageIndex == 0 &&
        (d.type == sh::REG_OUTPUT || d.type == sh::REG_RASTOUT || d.type == sh::REG_ATTROUT)) {
      type = d.type;
      reg = d.index;
      found = true;
      break;
    }
  if (!found || vs.IsPixel()) return false;
  found = false;
  for (const sh::ShaderInstr& in : vs.code) {
    if (!PlainMove(in) || in.src[0].type != sh::REG_INPUT) return false;
    if (in.dst.type == type && in.dst.index == reg) {
      *input = in.src[0].index;
      found = true;
    }
  }
  return found;
}

}  // namespace

UINT d3d9VerticesFor(D3DPRIMITIVETYPE type, UINT primitives) {
  switch (type) {
    case D3DPT_POINTLIST: return primitives;
    case D3DPT_LINELIST: return primitives * 2;
    case D3DPT_LINESTRIP: return primitives + 1;
    case D3DPT_TRIANGLELIST: return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return primitives + 2;
    default: return 0;
  }
}

void d3d9IndexRange(const uint8_t* data, UINT indexSize, UINT count, UINT* lo, UINT* hi) {
  *lo = 0xFFFFFFFF;
  *hi = 0;
  for (UINT i = 0; i < count; ++i) {
    UINT index;
    if (indexSize == 2) {
      uint16_t v;
      std::memcpy(&v, data + 2 * i, 2);
      index = v;
    } else {
      std::memcpy(&index, data + 4 * i, 4);
    }
    *lo = std::min(*lo, index);
    *hi = std::max(*hi, index);
  }
}

// ---- clear ----------------------------------------------------------------------------

void d3d9Device::ClearArea(const RECT& area, DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour,
                           float z, DWORD stencil) {
  std::vector<RECT> regions;
  if (count == 0) {
    regions.push_back(area);
  } else {
    for (DWORD i = 0; i < count; ++i)
      regions.push_back(Intersect(area, {rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2}));
  }
  d3d9Surface* depth = m_targets.depthStencil;
  const d3d9Colour c = d3d9ColourFromARGB(colour);
  for (const RECT& region : regions) {
    if (flags & D3DCLEAR_TARGET)
      for (d3d9Surface* rt : m_targets.colour) {
        if (!rt) continue;
        const RECT r = Intersect(region, rt->Bounds());
        if (Empty(r)) continue;
        uint8_t pixel[16];
        d3d9EncodePixels(rt->Format(), &c, 1, pixel);
        if (!FillColour(*rt, r, pixel)) ++m_stats.keptFills;
      }
    if (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) {
      const RECT r = Intersect(region, depth->Bounds());
      if (!Empty(r) && !FillDepth(*depth, r, z, uint8_t(stencil), flags & D3DCLEAR_ZBUFFER, flags & D3DCLEAR_STENCIL))
        ++m_stats.keptFills;
    }
  }
}

// ---- copies ---------------------------------------------------------------------------

namespace {

// Byte copies queue behind the draws before them: the caller reads neither
// surface's pixels without a lock, which waits for them.
void CopyBytes(const d3d9Surface& src, const RECT& rect, d3d9Surface& dst, POINT point) {
  if (!d3d9QueueCopy(src, rect, dst, point)) d3d9CopyBytes(src, rect, dst, point);
}

}  // namespace

HRESULT d3d9Device::CopyUpdate(d3d9Surface& src, const RECT& rect, d3d9Surface& dst, POINT point) {
  CopyBytes(src, rect, dst, point);
  return D3D_OK;
}

void d3d9Device::CopyTargetData(d3d9Surface& src, d3d9Surface& dst) { CopyBytes(src, src.Bounds(), dst, {0, 0}); }

void d3d9Device::CopyDepth(d3d9Surface& src, d3d9Surface& dst) { CopyBytes(src, src.Bounds(), dst, {0, 0}); }

HRESULT d3d9Device::CopyStretched(d3d9Surface& src, const RECT& sr, d3d9Surface& dst, const RECT& dr,
                                  D3DTEXTUREFILTERTYPE filter, bool sameSize) {
  if (sameSize && src.Format() == dst.Format()) {
    CopyBytes(src, sr, dst, {dr.left, dr.top});
    return D3D_OK;
  }
  return d3d9BlitSurface(src, sr, dst, dr, filter == D3DTEXF_LINEAR ? d3d9Filter::Linear : d3d9Filter::Point)
             ? D3D_OK
             : E_OUTOFMEMORY;
}

// ---- draws ------------------------------------------------------------------------------

HRESULT d3d9Device::Submit(const d3d9DrawCall& draw) {
  if (!d3d9RasterisationOn()) return D3D_OK;
  UINT samples = 0;
  if (!FillsViewport(draw, &samples)) samples = d3d9Rasterise(m_state, m_targets, draw, !m_runningQueries.empty());
  if (samples) AddOcclusionSamples(samples);
  return D3D_OK;
}

// The kit's float clear draws a strip over the whole clip square with a
// pixel program that writes one constant: shading every pixel of a large
// target for it costs more than the rest of a 2D frame. Such a draw, with
// nothing else between the colour and the target (no depth or stencil test,
// blending, alpha test, mask or sRGB write, clip plane or culling), writes
// the colour the draw path would write into the pixels it would cover: the
// viewport, cut by the scissor and by every bound surface.
bool d3d9Device::FillsViewport(const d3d9DrawCall& draw, UINT* samples) {
  const DWORD* rs = m_state.renderState;
  if (!d3d9PixelShortcutsOn() || draw.indexed || draw.type != D3DPT_TRIANGLESTRIP || draw.primitiveCount != 2 ||
      draw.instances != 1)
    return false;
  if (rs[D3DRS_FILLMODE] != D3DFILL_SOLID || rs[D3DRS_CULLMODE] != D3DCULL_NONE || rs[D3DRS_ALPHABLENDENABLE] ||
      rs[D3DRS_ALPHATESTENABLE] || rs[D3DRS_CLIPPLANEENABLE] || (rs[D3DRS_COLORWRITEENABLE] & 0xF) != 0xF)
    return false;
  d3d9Surface* target = m_targets.colour[0];
  d3d9Surface* depth = m_targets.depthStencil;
  if (!target || target->IsDepth()) return false;
  if (rs[D3DRS_SRGBWRITEENABLE] && (target->Info().flags & d3d9Fmt_SrgbWrite)) return false;
  if (depth && (rs[D3DRS_ZENABLE] != D3DZB_FALSE || rs[D3DRS_STENCILENABLE])) return false;
  float colour[4];
  unsigned input = 0;
  if (!ConstantColour(m_state.pixelShader->Program(), m_state.ps, colour) ||
      !PassedPosition(m_state.vertexShader->Program(), &input))
    return false;

  // The positions: the declared element the program reads, as floats.
  const D3DVERTEXELEMENT9* element = nullptr;
  for (const sh::ShaderDecl& in : m_state.vertexShader->Program().inputs)
    if (in.type == sh::REG_INPUT && in.index == input)
      for (const D3DVERTEXELEMENT9& e : m_state.declaration->Elements())
        if (e.Usage == in.usage && e.UsageIndex == in.usageIndex) element = &e;
  if (!element || element->Type < D3DDECLTYPE_FLOAT2 || element->Type > D3DDECLTYPE_FLOAT4) return false;
  const d3d9StreamSource& stream = m_state.stream[element->Stream];
  if (!stream.buffer || stream.frequency > 1) return false;
  float corner[4][4];
  for (UINT i = 0; i < 4; ++i) {
    float* v = corner[i];
    v[2] = 0.f;
    v[3] = 1.f;
    const uint8_t* at = stream.buffer->Data() + stream.offset + size_t(draw.start + i) * stream.stride + element->Offset;
    std::memcpy(v, at, sizeof(float) * (element->Type - D3DDECLTYPE_FLOAT1 + 1));
    if (std::fabs(v[0]) != 1.f || std::fabs(v[1]) != 1.f || v[3] != 1.f || !(v[2] >= 0.f && v[2] <= 1.f)) return false;
  }
  // The first and last vertices of the strip are opposite corners, the middle two the others.
  if (corner[0][0] != -corner[3][0] || corner[0][1] != -corner[3][1] || corner[1][0] != -corner[2][0] ||
      corner[1][1] != -corner[2][1] || (corner[0][0] == corner[1][0] && corner[0][1] == corner[1][1]) ||
      (corner[0][0] == corner[2][0] && corner[0][1] == corner[2][1]))
    return false;

  const D3DVIEWPORT9& vp = m_state.viewport;
  RECT area = {LONG(vp.X), LONG(vp.Y), LONG(vp.X + vp.Width), LONG(vp.Y + vp.Height)};
  if (rs[D3DRS_SCISSORTESTENABLE]) area = Intersect(area, m_state.scissor);
  for (const d3d9Surface* s : m_targets.colour)
    if (s) area = Intersect(area, s->Bounds());
  if (depth) area = Intersect(area, depth->Bounds());
  *samples = 0;
  if (Empty(area)) {
    ++m_stats.fills;
    return true;
  }

  // The colour as the output merger stores it: NaN as 0, clamped unless the format is float.
  const D3DFORMAT format = target->Format();
  const bool floatFormat = format == D3DFMT_R16F || format == D3DFMT_G16R16F || format == D3DFMT_A16B16G16R16F ||
                           format == D3DFMT_R32F || format == D3DFMT_G32R32F || format == D3DFMT_A32B32G32R32F;
  for (float& c : colour) {
    if (std::isnan(c)) c = 0.f;
    if (!floatFormat) c = std::clamp(c, 0.f, 1.f);
  }
  uint8_t pixel[16] = {};
  if (format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8) {
    auto to8 = [](float v) { return uint32_t(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f); };
    const uint32_t alpha = format == D3DFMT_A8R8G8B8 ? to8(colour[3]) : 255u;
    const uint32_t packed = (alpha << 24) | (to8(colour[0]) << 16) | (to8(colour[1]) << 8) | to8(colour[2]);
    std::memcpy(pixel, &packed, 4);
  } else {
    const d3d9Colour c = {colour[0], colour[1], colour[2], colour[3]};
    d3d9EncodePixels(format, &c, 1, pixel);
  }
  if (!FillColour(*target, area, pixel)) ++m_stats.keptFills;
  ++m_stats.fills;
  *samples = UINT(area.right - area.left) * UINT(area.bottom - area.top);
  return true;
}
