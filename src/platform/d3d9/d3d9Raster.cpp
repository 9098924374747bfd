// The draw path. Vertices are shaded once per draw and instance (four per
// interpreter run) into flat records: clip position, point size, then the
// varyings the pixel shader reads. Triangles are clipped in clip space, snapped
// to 1/256 pixel and walked in 2x2 quads with integer edge functions, so the
// top-left rule is exact; attributes use float planes and are divided by the
// interpolated 1/w. The output merger works pixel by pixel in float.
// This file prepares a draw (shaders, links, targets, the span path), shades
// its vertices and runs its primitives; d3d9RasterSetup.cpp clips and sets
// them up, d3d9RasterInterp.cpp interpolates a row, d3d9RasterRows.cpp runs
// rows of quads, d3d9RasterMerge.cpp merges pixels into the targets and
// d3d9RasterQueue.cpp hands draws to the drawing threads.
#include "platform/d3d9/d3d9Drawer.h"

namespace d3d9raster {

Drawer::Drawer(const d3d9State& state, const d3d9Targets& targets, const d3d9DrawCall& draw)
    : m_store(DrawerStore::Take(m_ownStore)), S(state), T(targets), D(draw), rs(state.renderState) {}


namespace {

unsigned FindOutput(const sh::ShaderProgram& vs, unsigned usage, unsigned index, unsigned& type, unsigned& reg) {
  for (const sh::ShaderDecl& d : vs.outputs)
    if (d.usage == usage && d.usageIndex == index &&
        (d.type == sh::REG_OUTPUT || d.type == sh::REG_RASTOUT || d.type == sh::REG_ATTROUT)) {
      type = d.type;
      reg = d.index;
      return 1;
    }
  return 0;
}

}  // namespace


bool Drawer::Prepare() {
  m_vs = &S.vertexShader->Program();
  m_ps = &S.pixelShader->Program();
  if (m_vs->IsPixel() || !m_ps->IsPixel()) return false;
  m_vsConst = {S.vs.f, d3d9kVertexConstantsF, S.vs.i, d3d9kConstantsI,
               reinterpret_cast<const int32_t*>(S.vs.b), d3d9kConstantsB};
  m_psConst = {S.ps.f, d3d9kPixelConstantsF, S.ps.i, d3d9kConstantsI,
               reinterpret_cast<const int32_t*>(S.ps.b), d3d9kConstantsB};
  m_samplers.Bind(S, T, *m_vs, *m_ps);
  std::memset(static_cast<void*>(&m_vm), 0, sizeof m_vm);
  std::memset(static_cast<void*>(&m_pm), 0, sizeof m_pm);

  // Vertex fetch: each declared element that a shader input names.
  bool fed[16] = {};
  for (const D3DVERTEXELEMENT9& e : S.declaration->Elements()) {
    for (const sh::ShaderDecl& in : m_vs->inputs) {
      if (in.type != sh::REG_INPUT || in.usage != e.Usage || in.usageIndex != e.UsageIndex) continue;
      const d3d9StreamSource& src = S.stream[e.Stream];
      ElementFetch f{src.buffer->Data() + src.offset + e.Offset, src.stride, 1, 0, e.Type, in.index};
      if (src.frequency & D3DSTREAMSOURCE_INSTANCEDATA) {
        f.mode = 1;
        f.divider = std::max<UINT>(1, src.frequency & 0x3FFFFFFF);
      } else if (!(src.frequency & D3DSTREAMSOURCE_INDEXEDDATA) && src.frequency > 1) {
        f.mode = 2;
        f.divider = src.frequency;
      }
      m_fetch.push_back(f);
      if (in.index < 16) fed[in.index] = true;
    }
  }
  for (const sh::ShaderDecl& in : m_vs->inputs)
    if (in.type == sh::REG_INPUT && in.index < 16 && !fed[in.index]) m_unfedInputs.push_back(in.index);

  if (!FindOutput(*m_vs, D3DDECLUSAGE_POSITION, 0, m_posType, m_posIndex)) return false;
  m_hasPointSize = FindOutput(*m_vs, D3DDECLUSAGE_PSIZE, 0, m_pointSizeType, m_pointSizeIndex);
  m_clampColours = m_vs->Model() < 0x0300;
  m_vsCopiesOnly = !m_vs->code.empty();
  for (const sh::ShaderInstr& in : m_vs->code) {
    const sh::ShaderSrcOp& from = in.src[0];
    // (Type 3 names a0 in vertex shaders, not a register this machine files.)
    ShaderQuad* to = in.hasDst && in.dst.type != sh::REG_ADDR ? m_vm.Register(in.dst.type, in.dst.index) : nullptr;
    if (in.opcode != sh::OP_MOV || in.srcCount != 1 || !to || in.dst.mask != 0xF || in.dst.resultMod ||
        in.dst.shift || in.dst.relType != sh::kNoRelative || from.type != sh::REG_INPUT || from.index >= 16 ||
        from.swizzle != sh::kIdentitySwizzle || from.modifier != sh::SRCMOD_NONE || from.relType != sh::kNoRelative) {
      m_vsCopiesOnly = false;
      break;
    }
    m_vsCopies.push_back({to, &m_vm.v[from.index]});
  }
  m_flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;

  // Varyings: the pixel shader's inputs that the vertex shader writes.
  auto link = [&](unsigned usage, unsigned index, ShaderQuad* reg) {
    unsigned type, vreg;
    if (!reg || !FindOutput(*m_vs, usage, index, type, vreg)) return;
    for (const Link& l : m_links)
      if (l.psReg == reg) return;
    if (m_links.size() == kMaxLinks) return;
    m_links.push_back({type, vreg, reg, usage == D3DDECLUSAGE_COLOR, usage == D3DDECLUSAGE_TEXCOORD});
  };
  for (const sh::ShaderDecl& in : m_ps->inputs)
    if (in.type == sh::REG_INPUT || in.type == sh::REG_TEXTURE) link(in.usage, in.usageIndex, m_pm.Register(in.type, in.index));
  if (m_ps->Model() < 0x0200)  // tex reads coordinates it does not declare
    for (unsigned i = 0; i < 8; ++i) link(D3DDECLUSAGE_TEXCOORD, i, &m_pm.t[i]);
  m_stride = 8 + 4 * unsigned(m_links.size());

  // Screen.
  const D3DVIEWPORT9& vp = S.viewport;
  m_vpX = float(vp.X);
  m_vpY = float(vp.Y);
  m_vpHalfW = float(vp.Width) * 0.5f;
  m_vpHalfH = float(vp.Height) * 0.5f;
  m_minZ = vp.MinZ;
  m_zScale = vp.MaxZ - vp.MinZ;
  m_guardX = std::max(1.f, (m_vpHalfW + kGuardBand) / std::max(m_vpHalfW, 0.5f));
  m_guardY = std::max(1.f, (m_vpHalfH + kGuardBand) / std::max(m_vpHalfH, 0.5f));
  m_clip = {LONG(vp.X), LONG(vp.Y), LONG(vp.X + vp.Width), LONG(vp.Y + vp.Height)};
  if (rs[D3DRS_SCISSORTESTENABLE]) {
    m_clip.left = std::max(m_clip.left, S.scissor.left);
    m_clip.top = std::max(m_clip.top, S.scissor.top);
    m_clip.right = std::min(m_clip.right, S.scissor.right);
    m_clip.bottom = std::min(m_clip.bottom, S.scissor.bottom);
  }
  auto limit = [&](const d3d9Surface* s) {
    if (!s) return;
    m_clip.right = std::min(m_clip.right, LONG(s->Width()));
    m_clip.bottom = std::min(m_clip.bottom, LONG(s->Height()));
  };
  for (const d3d9Surface* s : T.colour) limit(s);
  limit(T.depthStencil);
  if (m_clip.left >= m_clip.right || m_clip.top >= m_clip.bottom) return false;
  for (UINT i = 0; i < d3d9kClipPlanes; ++i)
    if (rs[D3DRS_CLIPPLANEENABLE] & (1u << i)) m_userPlanes.push_back(S.clipPlane[i]);
  m_cull = rs[D3DRS_CULLMODE];

  // Output merger.
  static const D3DRENDERSTATETYPE kMasks[4] = {D3DRS_COLORWRITEENABLE, D3DRS_COLORWRITEENABLE1,
                                               D3DRS_COLORWRITEENABLE2, D3DRS_COLORWRITEENABLE3};
  for (unsigned i = 0; i < d3d9kRenderTargets; ++i) {
    d3d9Surface* s = T.colour[i];
    if (!s) continue;
    bool written = false;
    for (const sh::ShaderDecl& o : m_ps->outputs)
      written |= (o.type == sh::REG_COLOROUT && o.index == i) || (m_ps->Model() < 0x0200 && o.type == sh::REG_TEMP && i == 0);
    if (!written || !(rs[kMasks[i]] & 0xF)) continue;
    const D3DFORMAT f = s->Format();
    ColourTarget& t = m_rt[i];
    t = {s, f, s->Info().bytes, rs[kMasks[i]] & 0xF, f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8,
         rs[D3DRS_SRGBWRITEENABLE] && (s->Info().flags & d3d9Fmt_SrgbWrite), !IsFloatFormat(f),
         f != D3DFMT_X8R8G8B8 && f != D3DFMT_R5G6B5 && f != D3DFMT_X1R5G5B5 && f != D3DFMT_X8B8G8R8};
    m_rtCount = i + 1;
  }
  m_blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
  m_srcBlend = rs[D3DRS_SRCBLEND];
  m_destBlend = rs[D3DRS_DESTBLEND];
  m_colourOp = m_alphaOp = rs[D3DRS_BLENDOP];
  if (m_srcBlend == D3DBLEND_BOTHSRCALPHA) m_destBlend = D3DBLEND_INVSRCALPHA;
  if (m_srcBlend == D3DBLEND_BOTHINVSRCALPHA) m_destBlend = D3DBLEND_SRCALPHA;
  m_srcBlendAlpha = m_srcBlend;
  m_destBlendAlpha = m_destBlend;
  if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
    m_srcBlendAlpha = rs[D3DRS_SRCBLENDALPHA];
    m_destBlendAlpha = rs[D3DRS_DESTBLENDALPHA];
    m_alphaOp = rs[D3DRS_BLENDOPALPHA];
    if (m_srcBlendAlpha == D3DBLEND_BOTHSRCALPHA) m_destBlendAlpha = D3DBLEND_INVSRCALPHA;
    if (m_srcBlendAlpha == D3DBLEND_BOTHINVSRCALPHA) m_destBlendAlpha = D3DBLEND_SRCALPHA;
  }
  const d3d9Colour bf = d3d9ColourFromARGB(rs[D3DRS_BLENDFACTOR]);
  m_blendFactor[0] = bf.r;
  m_blendFactor[1] = bf.g;
  m_blendFactor[2] = bf.b;
  m_blendFactor[3] = bf.a;
  m_depth = T.depthStencil;
  if (m_depth) {
    m_depthTest = rs[D3DRS_ZENABLE] != D3DZB_FALSE;
    m_depthWrite = m_depthTest && rs[D3DRS_ZWRITEENABLE];
    m_stencil = rs[D3DRS_STENCILENABLE] && (m_depth->Info().flags & d3d9Fmt_Stencil);
    const D3DFORMAT f = m_depth->Format();
    m_depthMax = f == D3DFMT_D32 ? 0xFFFFFFFFu : (f == D3DFMT_D24S8 || f == D3DFMT_D24X8) ? 0xFFFFFFu : 0xFFFFu;
  }
  m_depthBias = AsFloat(rs[D3DRS_DEPTHBIAS]);
  m_slopeBias = AsFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
  if (!std::isfinite(m_depthBias)) m_depthBias = 0;
  if (!std::isfinite(m_slopeBias)) m_slopeBias = 0;
  for (const sh::ShaderDecl& o : m_ps->outputs) m_writesDepth |= o.type == sh::REG_DEPTHOUT;
  for (const sh::ShaderDecl& in : m_ps->inputs) m_readsMisc |= in.type == sh::REG_MISCTYPE;
  // Depth and stencil go before the colour wherever nothing the program does
  // can change their outcome: no depth output, no texkill, no alpha test.
  bool kills = false;
  for (const sh::ShaderInstr& in : m_ps->code) kills |= in.opcode == sh::OP_TEXKILL;
  const bool depthActs = m_depth && (m_depthTest || m_stencil);
  m_depthFirst = depthActs && d3d9PixelShortcutsOn() && !m_writesDepth && !kills && !rs[D3DRS_ALPHATESTENABLE];
  const bool colourOnly = !depthActs || m_depthFirst;  // the colour merges see no depth
  m_simple = m_rtCount == 1 && m_rt[0].fast8 && m_rt[0].mask == 0xF && !m_rt[0].srgb && colourOnly &&
             !rs[D3DRS_ALPHATESTENABLE] &&
             !(m_blend && (UsesBlendFactor(m_srcBlend) || UsesBlendFactor(m_destBlend) ||
                           UsesBlendFactor(m_srcBlendAlpha) || UsesBlendFactor(m_destBlendAlpha)));
  m_destDivided = m_simple && depthActs;
  const D3DFORMAT f0 = m_rt[0].format;
  m_quadWrite = d3d9PixelShortcutsOn() && !m_simple && m_rtCount == 1 && m_rt[0].surface && m_rt[0].mask == 0xF &&
                !m_rt[0].srgb && colourOnly && !rs[D3DRS_ALPHATESTENABLE] &&
                // Blending R32F would need std::min's signed zeros: left to the general path.
                ((f0 == D3DFMT_R32F && !m_blend) || f0 == D3DFMT_R5G6B5) &&
                !(m_blend && (UsesBlendFactor(m_srcBlend) || UsesBlendFactor(m_destBlend) ||
                              UsesBlendFactor(m_srcBlendAlpha) || UsesBlendFactor(m_destBlendAlpha)));
  m_wide = d3d9WideVectorsOn();
  m_span = d3d9SpanPathEnabled() && PrepareSpans();
  return true;
}

bool Drawer::PrepareSpans() {
  if (!d3d9TranslateCombiner(*m_ps, &m_combiner)) return false;
  auto linkOf = [&](unsigned type, unsigned index) {
    const ShaderQuad* reg = m_pm.Register(type, index);
    for (size_t i = 0; i < m_links.size(); ++i)
      if (m_links[i].psReg == reg) return int(i);
    return -1;
  };
  if (m_combiner.Textured() && (m_coordLink = linkOf(m_combiner.coordType, m_combiner.coordIndex)) < 0) return false;
  if (m_combiner.Coloured() && (m_colourLink = linkOf(m_combiner.colourType, m_combiner.colourIndex)) < 0) return false;
  const ColourTarget& t = m_rt[0];
  if (m_rtCount != 1 || !t.surface || !t.fast8 || t.srgb || m_readsMisc || m_writesDepth) return false;
  if (m_depth && (m_depthTest || m_stencil)) return false;
  d3d9SpanTarget& m = m_spanTarget;
  m.bits = t.surface->DrawBits();
  m.pitch = int(t.surface->Pitch());
  m.alpha = t.alpha;
  static const uint32_t kChannelBits[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
  m.keep = 0;
  for (int k = 0; k < 4; ++k)
    if (!(t.mask & (1u << k)) && (k < 3 || t.alpha)) m.keep |= kChannelBits[k];
  m.blend = m_blend;
  if (m_blend && (m_colourOp != D3DBLENDOP_ADD || m_alphaOp != D3DBLENDOP_ADD ||
                  !d3d9SpanBlendFactor(m_srcBlend, &m.srcBase, &m.srcSign) ||
                  !d3d9SpanBlendFactor(m_destBlend, &m.dstBase, &m.dstSign) ||
                  !d3d9SpanBlendFactor(m_srcBlendAlpha, &m.srcBaseA, &m.srcSignA) ||
                  !d3d9SpanBlendFactor(m_destBlendAlpha, &m.dstBaseA, &m.dstSignA)))
    return false;
  d3d9SpanAlphaTest(&m, rs[D3DRS_ALPHATESTENABLE] != 0, rs[D3DRS_ALPHAFUNC], rs[D3DRS_ALPHAREF]);
  return true;
}

// ---- vertices ----------------------------------------------------------------------------

void Drawer::ShadeVertices(const std::vector<UINT>& indices, UINT instance, float* out) {
  for (size_t first = 0; first < indices.size(); first += 4) {
    const unsigned n = unsigned(std::min<size_t>(4, indices.size() - first));
    alignas(16) float in[16][4][4];
    for (unsigned reg : m_unfedInputs)
      for (unsigned l = 0; l < 4; ++l) in[reg][0][l] = in[reg][1][l] = in[reg][2][l] = 0.f, in[reg][3][l] = 1.f;
    for (unsigned l = 0; l < 4; ++l) {
      const UINT vertex = indices[first + std::min(l, n - 1)];
      for (const ElementFetch& f : m_fetch) {
        const UINT element = f.mode == 1 ? instance / f.divider : f.mode == 2 ? vertex / f.divider : vertex;
        float v[4];
        DecodeElement(f.type, f.base + size_t(element) * f.stride, v);
        for (unsigned k = 0; k < 4; ++k) in[f.reg][k][l] = v[k];
      }
    }
    for (const ElementFetch& f : m_fetch)
      for (unsigned k = 0; k < 4; ++k) m_vm.v[f.reg].c[k] = _mm_load_ps(in[f.reg][k]);
    for (unsigned reg : m_unfedInputs)
      for (unsigned k = 0; k < 4; ++k) m_vm.v[reg].c[k] = _mm_load_ps(in[reg][k]);
    m_vm.lanes = (1u << n) - 1;
    bool ok = true;
    if (m_vsCopiesOnly) {
      for (const Copy& c : m_vsCopies) *c.to = *c.from;
    } else {
      ok = sh::ShaderRun(*m_vs, m_vm, m_vsConst, &m_samplers);
    }
    const ShaderQuad* pos = m_vm.Register(m_posType, m_posIndex);
    const ShaderQuad* psize = m_hasPointSize ? m_vm.Register(m_pointSizeType, m_pointSizeIndex) : nullptr;
    // Each output component goes to memory once and from there to the records.
    float* const records = out + first * m_stride;
    alignas(16) float lanes[4];
    auto scatter = [&](const __m128& value, size_t at, bool clamp) {
      _mm_store_ps(lanes, value);
      for (unsigned l = 0; l < n; ++l) records[l * m_stride + at] = clamp ? std::clamp(lanes[l], 0.f, 1.f) : lanes[l];
    };
    for (unsigned k = 0; k < 4; ++k) scatter(ok ? pos->c[k] : _mm_set1_ps(NAN), k, false);
    scatter(psize ? psize->c[0] : _mm_set1_ps(AsFloat(rs[D3DRS_POINTSIZE])), 4, false);
    for (unsigned k = 5; k < 8; ++k) scatter(_mm_setzero_ps(), k, false);
    for (size_t i = 0; i < m_links.size(); ++i) {
      const Link& link = m_links[i];
      const ShaderQuad* r = m_vm.Register(link.vsType, link.vsIndex);
      for (unsigned k = 0; k < 4; ++k) scatter(r->c[k], 8 + 4 * i + k, link.colour && m_clampColours);
    }
  }
}


// ---- the draw --------------------------------------------------------------------------------

void Drawer::Shade(ShadedDraw* out) {
  // The vertices each instance reads, in the order the primitives use them.
  std::vector<UINT> order(D.vertexCount);
  const d3d9IndexBuffer* ib = S.indices;
  for (UINT i = 0; i < D.vertexCount; ++i) {
    if (!D.indexed) {
      order[i] = D.start + i;
    } else if (ib->IndexSize() == 2) {
      uint16_t v;
      std::memcpy(&v, ib->Data() + 2 * size_t(D.start + i), 2);
      order[i] = UINT(INT(v) + D.baseVertex);
    } else {
      uint32_t v;
      std::memcpy(&v, ib->Data() + 4 * size_t(D.start + i), 4);
      order[i] = UINT(INT(v) + D.baseVertex);
    }
  }
  // Each distinct vertex is shaded once per instance.
  std::vector<int32_t> slotOf(size_t(D.lastVertex - D.firstVertex) + 1, -1);
  std::vector<UINT> unique;
  out->slot.resize(D.vertexCount);
  for (UINT i = 0; i < D.vertexCount; ++i) {
    int32_t& s = slotOf[order[i] - D.firstVertex];
    if (s < 0) {
      s = int32_t(unique.size());
      unique.push_back(order[i]);
    }
    out->slot[i] = UINT(s);
  }
  out->perInstance = unique.size() * m_stride;
  out->records.resize(out->perInstance * D.instances);
  for (UINT instance = 0; instance < D.instances; ++instance)
    ShadeVertices(unique, instance, out->records.data() + out->perInstance * instance);
}

void Drawer::Primitives(const ShadedDraw& shaded) {
  // A share that does not count the triangles passes over those whose
  // vertices all lie well above or below its rows, by the rows the vertices
  // take on the screen (worked out once a draw; none where w is not positive).
  // Solid fill only: points and lines drawn for triangles have widths.
  const bool pass = !m_share.counts && !m_share.All() && m_stride > 0 && rs[D3DRS_FILLMODE] == D3DFILL_SOLID;
  std::vector<float>& screenY = m_store.screenY;
  if (pass && !m_screenYReady) {
    screenY.resize(shaded.records.size() / m_stride);
    for (size_t r = 0; r < screenY.size(); ++r) {
      const float* v = &shaded.records[r * m_stride];
      screenY[r] = v[3] > 0.f ? m_vpY + (1.f - v[1] / v[3]) * m_vpHalfH : NAN;
    }
    m_screenYReady = true;
  }
  const float above = float(m_share.top) - 2.f, below = float(m_share.bottom) + 2.f;
  const size_t perInstance = m_stride ? shaded.perInstance / m_stride : 0;
  for (UINT instance = 0; instance < D.instances; ++instance) {
    const float* records = shaded.records.data() + shaded.perInstance * instance;
    auto V = [&](UINT i) { return records + size_t(shaded.slot[i]) * m_stride; };
    auto same = [&](UINT i, UINT j) {
      return shaded.slot[i] == shaded.slot[j] || std::memcmp(V(i), V(j), m_stride * sizeof(float)) == 0;
    };
    const float* rowOf = pass ? screenY.data() + perInstance * instance : nullptr;
    auto away = [&](UINT i, UINT j, UINT k) {
      if (!pass) return false;
      const float a = rowOf[shaded.slot[i]], b = rowOf[shaded.slot[j]], c = rowOf[shaded.slot[k]];
      return (a < above && b < above && c < above) || (a > below && b > below && c > below);
    };
    const UINT n = D.primitiveCount;
    switch (D.type) {
      case D3DPT_POINTLIST:
        for (UINT i = 0; i < n; ++i) Point(V(i));
        break;
      case D3DPT_LINELIST:
        for (UINT i = 0; i < n; ++i) Line(V(2 * i), V(2 * i + 1));
        break;
      case D3DPT_LINESTRIP:
        for (UINT i = 0; i < n; ++i) Line(V(i), V(i + 1));
        break;
      case D3DPT_TRIANGLELIST:
        for (UINT i = 0; i < n; ++i) {
          // Sprites come as (a, b, c), (c, b, d): one box for both when they make a rectangle.
          if (m_span && i + 1 < n && same(3 * i + 3, 3 * i + 2) && same(3 * i + 4, 3 * i + 1)) {
            if ((away(3 * i, 3 * i + 1, 3 * i + 2) && away(3 * i + 3, 3 * i + 4, 3 * i + 5)) ||
                SpanRectangle(V(3 * i), V(3 * i + 1), V(3 * i + 2), V(3 * i + 5))) {
              ++i;
              continue;
            }
          }
          if (away(3 * i, 3 * i + 1, 3 * i + 2)) continue;
          Triangle(V(3 * i), V(3 * i + 1), V(3 * i + 2));
        }
        break;
      case D3DPT_TRIANGLESTRIP:
        for (UINT i = 0; i < n; ++i) {
          if (away(i, i + 1, i + 2)) continue;
          if (i & 1) {
            Triangle(V(i), V(i + 2), V(i + 1));
          } else {
            Triangle(V(i), V(i + 1), V(i + 2));
          }
        }
        break;
      case D3DPT_TRIANGLEFAN:
        for (UINT i = 0; i < n; ++i)
          if (!away(i + 1, i + 2, 0)) Triangle(V(i + 1), V(i + 2), V(0));
        break;
      default: break;
    }
  }
}

bool Drawer::ReadsTarget() const {
  for (UINT i = 0; i < d3d9kSamplerSlots; ++i) {
    const d3d9Counted* texture = S.texture[i];
    if (!texture) continue;
    for (const d3d9Surface* target : T.colour)
      if (target && target->Container() == texture) return true;
    if (T.depthStencil && T.depthStencil->Container() == texture) return true;
  }
  return false;
}

int64_t Drawer::Area(const ShadedDraw& shaded, int* top, int* bottom) const {
  *top = int(m_clip.top);
  *bottom = int(m_clip.bottom);
  int left = int(m_clip.left), right = int(m_clip.right);
  // Narrowed to the vertices' box when every one lies in front of the eye
  // (points have sizes: their draws, and triangles drawn as points or
  // lines, keep the clip rectangle).
  if (D.type != D3DPT_POINTLIST && rs[D3DRS_FILLMODE] == D3DFILL_SOLID && !shaded.records.empty()) {
    float x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    bool known = true;
    for (size_t at = 0; known && at < shaded.records.size(); at += m_stride) {
      const float* v = &shaded.records[at];
      if (!(v[3] > 0.f)) {
        known = false;
        break;
      }
      const float q = 1.f / v[3];
      const float x = m_vpX + (1.f + v[0] * q) * m_vpHalfW, y = m_vpY + (1.f - v[1] * q) * m_vpHalfH;
      if (!std::isfinite(x) || !std::isfinite(y)) known = false;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    if (known && x1 > -1e9f && x0 < 1e9f && y1 > -1e9f && y0 < 1e9f) {
      // Taken into the clip rectangle before they become integers: a vertex
      // far outside it would not fit an int, and only the overlap counts.
      x0 = std::max(x0, float(left)), x1 = std::min(x1, float(right));
      y0 = std::max(y0, float(*top)), y1 = std::min(y1, float(*bottom));
      left = std::max(left, int(std::floor(x0)) - 1), right = std::min(right, int(std::ceil(x1)) + 2);
      *top = std::max(*top, int(std::floor(y0)) - 1), *bottom = std::min(*bottom, int(std::ceil(y1)) + 2);
    }
  }
  if (right <= left || *bottom <= *top) return 0;
  return int64_t(right - left) * (*bottom - *top);
}



}  // namespace d3d9raster
