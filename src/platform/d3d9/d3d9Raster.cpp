// The draw path. Vertices are shaded once per draw and instance (four per
// interpreter run) into flat records: clip position, point size, then the
// varyings the pixel shader reads. Triangles are clipped in clip space, snapped
// to 1/256 pixel and walked in 2x2 quads with integer edge functions, so the
// top-left rule is exact; attributes use float planes and are divided by the
// interpolated 1/w. The output merger works pixel by pixel in float.
#include "platform/d3d9/d3d9Raster.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/d3d9/d3d9Fused.h"
#include "platform/d3d9/d3d9Sampler.h"
#include "platform/d3d9/d3d9Span.h"
#include "platform/d3d9/d3d9Test.h"
#include "platform/d3d9/d3d9Workers.h"
#include "platform/d3d9/shader/shaderInterp.h"

namespace {

using namespace d3d9merge;
using sh::ShaderQuad;

float AsFloat(DWORD v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

constexpr int kSubBits = 8;  // sub-pixel precision of snapped positions
constexpr float kSub = 256.f;
constexpr float kGuardBand = 8192.f;  // pixels beyond the viewport kept before clipping

inline void DecodeElement(BYTE type, const uint8_t* p, float out[4]) {
  out[0] = out[1] = out[2] = 0.f;
  out[3] = 1.f;
  auto s16 = [&](int i) {
    int16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
  };
  auto u16 = [&](int i) {
    uint16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
  };
  switch (type) {
    case D3DDECLTYPE_FLOAT1:
    case D3DDECLTYPE_FLOAT2:
    case D3DDECLTYPE_FLOAT3:
    case D3DDECLTYPE_FLOAT4: std::memcpy(out, p, 4 * (type - D3DDECLTYPE_FLOAT1 + 1)); break;
    case D3DDECLTYPE_D3DCOLOR:
      out[0] = p[2] / 255.f;
      out[1] = p[1] / 255.f;
      out[2] = p[0] / 255.f;
      out[3] = p[3] / 255.f;
      break;
    case D3DDECLTYPE_UBYTE4:
      for (int k = 0; k < 4; ++k) out[k] = float(p[k]);
      break;
    case D3DDECLTYPE_UBYTE4N:
      for (int k = 0; k < 4; ++k) out[k] = p[k] / 255.f;
      break;
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT4:
      for (int k = 0; k < (type == D3DDECLTYPE_SHORT2 ? 2 : 4); ++k) out[k] = float(s16(k));
      break;
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_SHORT4N:
      for (int k = 0; k < (type == D3DDECLTYPE_SHORT2N ? 2 : 4); ++k) out[k] = std::max(-1.f, s16(k) / 32767.f);
      break;
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_USHORT4N:
      for (int k = 0; k < (type == D3DDECLTYPE_USHORT2N ? 2 : 4); ++k) out[k] = u16(k) / 65535.f;
      break;
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      for (int k = 0; k < 3; ++k) {
        const uint32_t bits = (v >> (10 * k)) & 1023;
        out[k] = type == D3DDECLTYPE_UDEC3 ? float(bits) : std::max(-1.f, float(int32_t(bits << 22) >> 22) / 511.f);
      }
      break;
    }
    case D3DDECLTYPE_FLOAT16_2:
    case D3DDECLTYPE_FLOAT16_4:
      for (int k = 0; k < (type == D3DDECLTYPE_FLOAT16_2 ? 2 : 4); ++k) out[k] = d3d9HalfToFloat(u16(k));
      break;
    default: break;
  }
}

uint8_t StencilOp(DWORD op, uint8_t s, uint8_t ref) {
  switch (op) {
    case D3DSTENCILOP_ZERO: return 0;
    case D3DSTENCILOP_REPLACE: return ref;
    case D3DSTENCILOP_INCRSAT: return s == 255 ? 255 : s + 1;
    case D3DSTENCILOP_DECRSAT: return s == 0 ? 0 : s - 1;
    case D3DSTENCILOP_INVERT: return uint8_t(~s);
    case D3DSTENCILOP_INCR: return uint8_t(s + 1);
    case D3DSTENCILOP_DECR: return uint8_t(s - 1);
    default: return s;
  }
}

bool IsFloatFormat(D3DFORMAT f) {
  return f == D3DFMT_R16F || f == D3DFMT_G16R16F || f == D3DFMT_A16B16G16R16F || f == D3DFMT_R32F ||
         f == D3DFMT_G32R32F || f == D3DFMT_A32B32G32R32F;
}

// Blend factors and operations on four pixels at once (channels in s, d, f).
void BlendFactor4(DWORD mode, const __m128 s[4], const __m128 d[4], __m128 out[4]) {
  const __m128 one = _mm_set1_ps(1.f);
  for (int k = 0; k < 4; ++k) {
    switch (mode) {
      case D3DBLEND_ZERO: out[k] = _mm_setzero_ps(); break;
      case D3DBLEND_SRCCOLOR: out[k] = s[k]; break;
      case D3DBLEND_INVSRCCOLOR: out[k] = _mm_sub_ps(one, s[k]); break;
      case D3DBLEND_SRCALPHA:
      case D3DBLEND_BOTHSRCALPHA: out[k] = s[3]; break;
      case D3DBLEND_INVSRCALPHA:
      case D3DBLEND_BOTHINVSRCALPHA: out[k] = _mm_sub_ps(one, s[3]); break;
      case D3DBLEND_DESTALPHA: out[k] = d[3]; break;
      case D3DBLEND_INVDESTALPHA: out[k] = _mm_sub_ps(one, d[3]); break;
      case D3DBLEND_DESTCOLOR: out[k] = d[k]; break;
      case D3DBLEND_INVDESTCOLOR: out[k] = _mm_sub_ps(one, d[k]); break;
      case D3DBLEND_SRCALPHASAT: out[k] = k == 3 ? one : _mm_min_ps(s[3], _mm_sub_ps(one, d[3])); break;
      default: out[k] = one; break;  // ONE; the blend factor modes take the scalar path
    }
  }
}

__m128 BlendOp4(DWORD op, __m128 s, __m128 fs, __m128 d, __m128 fd) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return _mm_sub_ps(_mm_mul_ps(s, fs), _mm_mul_ps(d, fd));
    case D3DBLENDOP_REVSUBTRACT: return _mm_sub_ps(_mm_mul_ps(d, fd), _mm_mul_ps(s, fs));
    case D3DBLENDOP_MIN: return _mm_min_ps(s, d);
    case D3DBLENDOP_MAX: return _mm_max_ps(s, d);
    default: return _mm_add_ps(_mm_mul_ps(s, fs), _mm_mul_ps(d, fd));
  }
}

bool UsesBlendFactor(DWORD mode) { return mode == D3DBLEND_BLENDFACTOR || mode == D3DBLEND_INVBLENDFACTOR; }

// A pixel-shader input fed from a vertex-shader output.
struct Link {
  unsigned vsType, vsIndex;  // where the vertex shader leaves it
  ShaderQuad* psReg;         // where the pixel shader reads it
  bool colour;               // colour usage: clamped (models below 3) and flat-shaded
  bool texcoord;             // replaced by point-sprite coordinates
};

struct ElementFetch {
  const uint8_t* base;
  UINT stride;
  UINT divider;
  int mode;  // 0 per vertex, 1 per instance, 2 vertex index / divider
  BYTE type;
  unsigned reg;
};

struct ColourTarget {
  d3d9Surface* surface;
  D3DFORMAT format;
  UINT bytes;
  DWORD mask;
  bool fast8;  // A8R8G8B8 or X8R8G8B8
  bool srgb;
  bool clamp;
  bool alpha;  // the format stores alpha
};

// A draw's vertices after the vertex shader: each primitive vertex's record
// in `slot` order, one block of `records` records per instance.
struct ShadedDraw {
  std::vector<UINT> slot;
  std::vector<float> records;
  size_t perInstance = 0;  // floats an instance takes
};

// A drawer's lists, kept from draw to draw by the thread that draws: a
// worker prepares every split draw for itself, and fresh lists each time
// cost allocations that the threads queue for on the shared heap.
struct DrawerCopy {
  ShaderQuad* to;
  const ShaderQuad* from;
};
struct DrawerRowOutput {
  ShaderQuad* machine;
  const ShaderQuad* row;  // quad 0's copy
};
struct DrawerStore {
  std::vector<ElementFetch> fetch;
  std::vector<unsigned> unfedInputs;
  std::vector<DrawerCopy> vsCopies;
  std::vector<Link> links;
  std::vector<DrawerRowOutput> rowOutputs;
  std::vector<ShaderQuad*> rowLinks;
  std::vector<unsigned> rowLinkReads;
  std::vector<const float*> userPlanes;
  std::vector<float> polyA, polyB;  // a clipped triangle's polygons
  std::vector<float> screenY;       // each shaded vertex's row (see Primitives)
  sh::ShaderPlan plan;              // lowered again for each draw
  bool busy = false;

  // The thread's store, or a new one (in `own`) while the thread's is taken.
  static DrawerStore& Take(std::unique_ptr<DrawerStore>& own) {
    thread_local DrawerStore store;
    DrawerStore* taken = &store;
    if (store.busy) {
      own = std::make_unique<DrawerStore>();
      taken = own.get();
    }
    taken->busy = true;
    taken->fetch.clear();
    taken->unfedInputs.clear();
    taken->vsCopies.clear();
    taken->links.clear();
    taken->rowOutputs.clear();
    taken->rowLinks.clear();
    taken->rowLinkReads.clear();
    taken->userPlanes.clear();
    return *taken;
  }
};

class Drawer {
 public:
  Drawer(const d3d9State& state, const d3d9Targets& targets, const d3d9DrawCall& draw);
  ~Drawer() { m_store.busy = false; }
  Drawer(const Drawer&) = delete;
  Drawer& operator=(const Drawer&) = delete;
  // False when the draw draws nothing (shaders that do not fit, empty clip).
  bool Prepare();
  void Shade(ShadedDraw* out);
  // Draws the primitives, on the rows of the share alone.
  void Primitives(const ShadedDraw& shaded);
  void SetShare(const d3d9RowShare& share) { m_share = share; }
  // A texture the draw reads is one of its targets: its pixels depend on
  // the order the pixels are drawn in, so the draw is never split.
  bool ReadsTarget() const;
  // The pixels and the rows (top, one past the bottom) the draw may touch.
  int64_t Area(const ShadedDraw& shaded, int* top, int* bottom) const;
  UINT Samples() const { return m_samples; }

 private:
  bool PrepareSpans();
  void ShadeVertices(const std::vector<UINT>& indices, UINT instance, float* out);
  void Triangle(const float* a, const float* b, const float* c);
  void ClippedTriangle(const float* a, const float* b, const float* c);
  void Setup(const float* a, const float* b, const float* c);
  struct Screen;
  bool SpanTriangle(const float* flat, const float* const v[3], const Screen s[3], int64_t area, const int64_t eA[3],
                    const int64_t eB[3], const int64_t eRow[3], int qx0, int qy0, int x0, int x1, int y0, int y1,
                    bool wholeBox = false);
  bool SpanRectangle(const float* a, const float* b, const float* c, const float* d);
  bool Snap(const float* v, Screen* s) const;
  static void Edges(const Screen s[3], int qx0, int qy0, int64_t eA[3], int64_t eB[3], int64_t eRow[3]);
  static void Weights(const Screen s[3], int64_t area, const int64_t eA[3], const int64_t eB[3], int qx0, int qy0,
                      double l1[3], double l2[3]);
  void Line(const float* a, const float* b);
  void ClippedLine(const float* a, const float* b);
  void Point(const float* v);
  unsigned Outcode(const float* v) const;
  float PlaneDistance(unsigned plane, const float* v) const;
  void ShadeQuad(int qx, int qy, unsigned mask, const __m128& z, bool cw);
  void MergeQuad(int qx, int qy, unsigned mask, const __m128& z, bool cw);
  void WriteMisc(sh::ShaderQuad* pos, sh::ShaderQuad* face, int qx, int qy, bool cw) const;
  bool Lowered();
  bool RowsReady();
  void FlushRow(bool cw);
  void ShadeRow(bool cw);
  struct Repeat;
  unsigned TakeRepeats(Repeat out[]);
  bool RepeatKey(unsigned first, unsigned count, uint32_t key[]) const;
  void WriteRepeats(const Repeat repeats[], unsigned count);
  void InterpolateRow();
  unsigned InterpolatePairs();
  __m128i SimplePixels(const sh::ShaderQuad& c, uint8_t* const rows[2], unsigned mask) const;
  __m128i BlendedPixels(const sh::ShaderQuad& c, uint8_t* const rows[2], unsigned mask) const;
  void SimpleQuad(const sh::ShaderQuad& c, int qx, int qy, unsigned mask);
  void MergeRow(const unsigned killed[]);
  void Row565(const sh::ShaderQuad* colour, const unsigned killed[]);
  void WriteQuad(const sh::ShaderQuad& c, int qx, int qy, unsigned mask);
  bool DepthStencil(int x, int y, float z, bool cw);
  void WriteColour(const ColourTarget& t, int x, int y, const float src[4]);

  std::unique_ptr<DrawerStore> m_ownStore;
  DrawerStore& m_store;
  const d3d9State& S;
  const d3d9Targets& T;
  const d3d9DrawCall& D;
  const DWORD* rs;
  const sh::ShaderProgram* m_vs = nullptr;
  const sh::ShaderProgram* m_ps = nullptr;
  sh::ShaderConstants m_vsConst, m_psConst;
  d3d9Samplers m_samplers;
  std::vector<ElementFetch>& m_fetch = m_store.fetch;
  std::vector<unsigned>& m_unfedInputs = m_store.unfedInputs;
  // A vertex shader made only of whole-register moves from inputs runs as
  // these copies instead of through the interpreter.
  using Copy = DrawerCopy;
  std::vector<Copy>& m_vsCopies = m_store.vsCopies;
  bool m_vsCopiesOnly = false;
  unsigned m_posType = 0, m_posIndex = 0;
  bool m_hasPointSize = false;
  unsigned m_pointSizeType = 0, m_pointSizeIndex = 0;
  std::vector<Link>& m_links = m_store.links;
  unsigned m_stride = 0;  // floats per vertex record
  bool m_clampColours = false;
  bool m_flat = false;

  alignas(16) sh::ShaderMachine m_vm;
  alignas(16) sh::ShaderMachine m_pm;
  // The pixel program lowered at the draw's first quad (draws the span path
  // takes whole never need it): 0 not yet tried, 1 lowered, -1 run as it is.
  sh::ShaderPlan& m_plan = m_store.plan;
  int m_planState = 0;
  // Triangles shade their quads in rows through the plan (see ShaderPlan):
  // 0 not yet tried, 1 on, -1 off. A row's quads are merged in the order they
  // were found once the row has run, so rows are off where a bound texture is
  // a target of the draw and a quad could read what the one before it wrote.
  static constexpr unsigned kRowQuads = sh::ShaderPlan::kRowQuads;
  int m_rowState = 0;
  using RowQuad = d3d9RowQuad;
  RowQuad m_rowQuads[kRowQuads];
  unsigned m_rowCount = 0;
  using RowOutput = DrawerRowOutput;
  std::vector<RowOutput>& m_rowOutputs = m_store.rowOutputs;
  const ShaderQuad* m_rowColour = nullptr;  // quad 0's copy of colour 0 where MergeRow takes the row
  std::vector<ShaderQuad*>& m_rowLinks = m_store.rowLinks;  // quad 0's copy of each link's register
  std::vector<unsigned>& m_rowLinkReads = m_store.rowLinkReads;  // the components of it the program reads
  bool m_rowDepth = false;               // the merge reads the interpolated depth
  ShaderQuad* m_rowMisc[2] = {};
  ShaderQuad m_rowUnread[kRowQuads];  // where inputs the program never names go
  // Rows of a program d3d9FusedRow takes whole: its reads run as the plan
  // runs them, the rest from the texels straight into the target.
  d3d9FusedProgram m_fused;
  const ShaderQuad* m_fusedTexel[2] = {};
  // A program whose colour depends on its texels alone (d3d9TexelProgram):
  // a whole quad whose reads each reach texels of one value takes the pixels
  // the last such quad with the same values got, instead of running. Reads
  // of one texture register and sampler form a group whose texels are
  // checked together, over the box from its least to its greatest offset.
  struct RepeatGroup {
    const ShaderQuad* coords;  // quad 0's copy of the texture register
    unsigned sampler;
    d3d9TexLevel level;
    unsigned bytes;
    bool linear;
    float lo[2], hi[2];
  };
  RepeatGroup m_repeatGroups[d3d9TexelProgram::kMaxReads];
  unsigned m_repeatGroupCount = 0;
  // The values of the last quad that ran for them, and its pixel: none yet,
  // a quad of the row being shaded (read back once it has run), or known.
  enum class RepeatState : uint8_t { kNone, kPending, kKnown };
  RepeatState m_repeatState = RepeatState::kNone;
  uint32_t m_repeatKey[d3d9TexelProgram::kMaxReads] = {};
  int m_repeatX = 0, m_repeatY = 0;
  uint32_t m_repeatPixel = 0;
  // Rows left unchecked after kRepeatMisses rows in a row repeated nothing.
  static constexpr unsigned kRepeatMisses = 4, kMaxRepeatBackOff = 64;
  unsigned m_repeatMisses = 0, m_repeatBackOff = 0, m_repeatSkip = 0;

  // Screen state.
  RECT m_clip = {};
  d3d9RowShare m_share;  // the rows this drawer writes
  bool m_screenYReady = false;  // DrawerStore::screenY holds this draw's vertex rows
  float m_vpX = 0, m_vpY = 0, m_vpHalfW = 0, m_vpHalfH = 0, m_minZ = 0, m_zScale = 1;
  float m_guardX = 1, m_guardY = 1;
  std::vector<const float*>& m_userPlanes = m_store.userPlanes;
  DWORD m_cull = D3DCULL_NONE;

  // Output merger state.
  ColourTarget m_rt[d3d9kRenderTargets] = {};
  unsigned m_rtCount = 0;
  bool m_blend = false;
  DWORD m_srcBlend = 0, m_destBlend = 0, m_srcBlendAlpha = 0, m_destBlendAlpha = 0, m_colourOp = 0, m_alphaOp = 0;
  bool m_writesDepth = false;
  bool m_readsMisc = false;  // vPos or vFace
  bool m_simple = false;  // see ShadeQuad
  bool m_quadWrite = false;  // see WriteQuad
  bool m_wide = false;       // the row merges' 256-bit forms (d3d9WideVectorsOn)
  d3d9Surface* m_depth = nullptr;
  bool m_depthTest = false, m_depthWrite = false, m_stencil = false;
  uint32_t m_depthMax = 0;
  float m_depthBias = 0, m_slopeBias = 0;
  float m_blendFactor[4] = {};
  UINT m_samples = 0;
  static unsigned Lanes(unsigned mask) { return (mask & 1) + (mask >> 1 & 1) + (mask >> 2 & 1) + (mask >> 3 & 1); }

  // The span path (see d3d9Span.h): on when the draw's state allows it.
  bool m_span = false;
  d3d9Combiner m_combiner;
  int m_coordLink = -1, m_colourLink = -1;
  d3d9SpanTarget m_spanTarget;
  // The last footprint's texture read: draws of equal-sized sprites repeat it.
  float m_footprint[4] = {NAN, NAN, NAN, NAN};
  bool m_footprintReads = false;
  d3d9SpanTexture m_footprintTexture;
  d3d9SpanSums m_spanSums;

  // Per-primitive interpolation: value = base + B1 * d1 + B2 * d2 for each varying component.
  static constexpr size_t kMaxLinks = 24;
  __m128 m_plane[kMaxLinks * 4][3];
  // A row's quads are gathered first (their place, pixels and offsets from
  // the triangle's first quad); their depth and varyings are interpolated
  // together once the row is full, from the triangle's terms kept here.
  struct RowVarying {
    const __m128* plane;
    __m128* to;  // quad 0's copy of the component
  };
  struct RowTriangle {
    __m128 c1, a1, b1, c2, a2, b2, q0, q1, q2, z0, dz1, dz2;
    RowVarying varyings[kMaxLinks * 4];
    unsigned varyingCount = 0;
  };
  RowTriangle m_rowTriangle;
  float m_rowOffset[kRowQuads][2];  // qx - qx0, qy - qy0
};

Drawer::Drawer(const d3d9State& state, const d3d9Targets& targets, const d3d9DrawCall& draw)
    : m_store(DrawerStore::Take(m_ownStore)), S(state), T(targets), D(draw), rs(state.renderState) {}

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
  m_simple = m_rtCount == 1 && m_rt[0].fast8 && m_rt[0].mask == 0xF && !m_rt[0].srgb && !m_depth &&
             !rs[D3DRS_ALPHATESTENABLE] &&
             !(m_blend && (UsesBlendFactor(m_srcBlend) || UsesBlendFactor(m_destBlend) ||
                           UsesBlendFactor(m_srcBlendAlpha) || UsesBlendFactor(m_destBlendAlpha)));
  const D3DFORMAT f0 = m_rt[0].format;
  m_quadWrite = d3d9PixelShortcutsOn() && !m_simple && m_rtCount == 1 && m_rt[0].surface && m_rt[0].mask == 0xF &&
                !m_rt[0].srgb && !m_depth && !rs[D3DRS_ALPHATESTENABLE] &&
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

// ---- clipping ------------------------------------------------------------------------------

// Planes: 0 z >= 0, 1 z <= w, 2-5 the guard band in x and y, then the user planes.
float Drawer::PlaneDistance(unsigned plane, const float* v) const {
  switch (plane) {
    case 0: return v[2];
    case 1: return v[3] - v[2];
    case 2: return m_guardX * v[3] - v[0];
    case 3: return m_guardX * v[3] + v[0];
    case 4: return m_guardY * v[3] - v[1];
    case 5: return m_guardY * v[3] + v[1];
    default: {
      const float* p = m_userPlanes[plane - 6];
      return p[0] * v[0] + p[1] * v[1] + p[2] * v[2] + p[3] * v[3];
    }
  }
}

unsigned Drawer::Outcode(const float* v) const {
  unsigned code = 0;
  const unsigned planes = 6 + unsigned(m_userPlanes.size());
  for (unsigned p = 0; p < planes; ++p)
    if (!(PlaneDistance(p, v) >= 0.f)) code |= 1u << p;
  return code;
}

void Drawer::Triangle(const float* a, const float* b, const float* c) {
  const unsigned ca = Outcode(a), cb = Outcode(b), cc = Outcode(c);
  if (ca & cb & cc) return;
  if (!(ca | cb | cc)) {
    const float wa = a[3], wb = b[3], wc = c[3];
    if (wa > 0 && wb > 0 && wc > 0) Setup(a, b, c);
    return;
  }
  ClippedTriangle(a, b, c);
}

void Drawer::ClippedTriangle(const float* a, const float* b, const float* c) {
  const unsigned S = m_stride;
  const unsigned planes = 6 + unsigned(m_userPlanes.size());
  // Sutherland-Hodgman on copies; at most 3 + planes vertices come out.
  std::vector<float>& polyA = m_store.polyA;
  std::vector<float>& polyB = m_store.polyB;
  polyA.clear();
  polyA.reserve(size_t(S) * (3 + planes));
  polyB.reserve(size_t(S) * (3 + planes));
  for (const float* v : {a, b, c}) polyA.insert(polyA.end(), v, v + S);
  for (unsigned p = 0; p < planes && !polyA.empty(); ++p) {
    polyB.clear();
    const size_t n = polyA.size() / S;
    for (size_t i = 0; i < n; ++i) {
      const float* u = &polyA[i * S];
      const float* v = &polyA[((i + 1) % n) * S];
      const float du = PlaneDistance(p, u), dv = PlaneDistance(p, v);
      if (du >= 0) polyB.insert(polyB.end(), u, u + S);
      if ((du >= 0) != (dv >= 0)) {
        const float t = du / (du - dv);
        const size_t at = polyB.size();
        polyB.resize(at + S);
        for (unsigned k = 0; k < S; ++k) polyB[at + k] = u[k] + (v[k] - u[k]) * t;
      }
    }
    polyA.swap(polyB);
  }
  const size_t n = polyA.size() / S;
  if (n < 3) return;
  // The flat-shading vertex stays first: the first polygon vertex is the original first one
  // when it survived; otherwise a clipped vertex stands in for it.
  for (size_t i = 1; i + 1 < n; ++i) {
    const float* p0 = &polyA[0];
    const float* p1 = &polyA[i * S];
    const float* p2 = &polyA[(i + 1) * S];
    if (p0[3] > 0 && p1[3] > 0 && p2[3] > 0) Setup(p0, p1, p2);
  }
}

// ---- triangles -----------------------------------------------------------------------------

struct Drawer::Screen {
  float x, y, z, q;  // pixels, depth, 1/w
  int32_t fx, fy;    // snapped to 1/256 pixel
};

// Equal w makes perspective-correct interpolation affine: attributes become
// screen-space planes and texture footprints constant over the triangle.
bool Drawer::SpanTriangle(const float* flat, const float* const v[3], const Screen s[3], int64_t area,
                          const int64_t eA[3], const int64_t eB[3], const int64_t eRow[3], int qx0, int qy0, int x0,
                          int x1, int y0, int y1, bool wholeBox) {
  double l1[3], l2[3];
  Weights(s, area, eA, eB, qx0, qy0, l1, l2);
  auto plane = [&](size_t at, bool isFlat, double out[3]) {
    if (isFlat) {
      out[0] = flat[8 + at];
      out[1] = out[2] = 0.0;
      return;
    }
    const double base = v[0][8 + at], d1 = double(v[1][8 + at]) - base, d2 = double(v[2][8 + at]) - base;
    if (d1 == 0.0 && d2 == 0.0) {  // a sprite's colour, one for all corners
      out[0] = base;
      out[1] = out[2] = 0.0;
      return;
    }
    for (int k = 0; k < 3; ++k) out[k] = (k == 0 ? base : 0.0) + l1[k] * d1 + l2[k] * d2;
  };
  d3d9SpanTriangle tri;
  tri.x0 = x0, tri.x1 = x1, tri.y0 = y0, tri.y1 = y1, tri.ox = qx0, tri.oy = qy0;
  if (!m_share.All()) tri.share = &m_share;
  // A whole box: edges that every pixel passes.
  if (!wholeBox)
    for (int e = 0; e < 3; ++e) tri.eA[e] = eA[e], tri.eB[e] = eB[e], tri.eRow[e] = eRow[e];
  if (m_combiner.Coloured()) {
    const bool isFlat = m_flat && m_links[size_t(m_colourLink)].colour;
    for (unsigned k = 0; k < 4; ++k) {
      const size_t at = 4 * size_t(m_colourLink) + k;
      for (int i = 0; i < 3; ++i) {
        const float c = isFlat ? flat[8 + at] : v[i][8 + at];
        if (!(c >= 0.f && c <= 1.f)) return false;  // products must stay in 0..1
      }
      plane(at, isFlat, tri.colour[k]);
    }
  }
  d3d9SpanTexture texture;
  if (m_combiner.Textured()) {
    const size_t at = 4 * size_t(m_coordLink);
    plane(at, false, tri.u);
    plane(at + 1, false, tri.v);
    const float footprint[4] = {float(tri.u[1]), float(tri.v[1]), float(tri.u[2]), float(tri.v[2])};
    if (std::memcmp(footprint, m_footprint, sizeof footprint) != 0) {
      std::memcpy(m_footprint, footprint, sizeof footprint);
      m_footprintReads = m_samplers.Pixel(m_combiner.sampler)
                             .SpanLevel(footprint[0], footprint[1], footprint[2], footprint[3], &m_footprintTexture);
    }
    if (!m_footprintReads) return false;
    texture = m_footprintTexture;
    const double offset = texture.linear ? 0.5 : 0.0;  // linear filters weigh the texel centres
    for (int k = 0; k < 3; ++k) {
      tri.u[k] *= texture.width;
      tri.v[k] *= texture.height;
    }
    tri.u[0] -= offset;
    tri.v[0] -= offset;
  }
  unsigned written = 0;
  if (!d3d9DrawSpans(m_combiner, texture, m_spanTarget, tri, &written, &m_spanSums)) return false;
  m_samples += written;
  return true;
}

// The viewport position of a clip-space vertex, snapped; false when it is not finite.
bool Drawer::Snap(const float* v, Screen* s) const {
  const float q = 1.f / v[3];
  s->x = m_vpX + (1.f + v[0] * q) * m_vpHalfW;
  s->y = m_vpY + (1.f - v[1] * q) * m_vpHalfH;
  s->z = m_minZ + v[2] * q * m_zScale;
  s->q = q;
  if (!std::isfinite(s->x) || !std::isfinite(s->y) || !std::isfinite(s->z)) return false;
  s->fx = int32_t(std::lrint(s->x * kSub));
  s->fy = int32_t(std::lrint(s->y * kSub));
  return true;
}

// Edge e runs from vertex e to vertex e+1 of a clockwise triangle; its function
// is >= 0 inside, over pixel (qx0, qy0). The bias makes pixels exactly on an
// edge count only for top and left edges.
void Drawer::Edges(const Screen s[3], int qx0, int qy0, int64_t eA[3], int64_t eB[3], int64_t eRow[3]) {
  for (int e = 0; e < 3; ++e) {
    const Screen& p = s[e];
    const Screen& q = s[(e + 1) % 3];
    const int32_t dx = q.fx - p.fx, dy = q.fy - p.fy;
    const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
    eA[e] = -int64_t(dy) * 256;  // per pixel in x
    eB[e] = int64_t(dx) * 256;   // per pixel in y
    eRow[e] = int64_t(dx) * (int64_t(qy0) * 256 - p.fy) - int64_t(dy) * (int64_t(qx0) * 256 - p.fx) - (topLeft ? 0 : 1);
  }
}

// Weights of vertices 1 and 2 as screen-space planes {value at pixel (qx0,
// qy0), per pixel in x, per pixel in y}: vertex 1's comes from edge 2 (vertex 2
// to 0), vertex 2's from edge 0.
void Drawer::Weights(const Screen s[3], int64_t area, const int64_t eA[3], const int64_t eB[3], int qx0, int qy0,
                     double l1[3], double l2[3]) {
  const double inv = 1.0 / double(area);
  auto exact = [&](int e) {
    const Screen& p = s[e];
    const Screen& q = s[(e + 1) % 3];
    return (double(q.fx - p.fx) * (double(qy0) * 256 - p.fy) - double(q.fy - p.fy) * (double(qx0) * 256 - p.fx)) * inv;
  };
  l1[0] = exact(2), l1[1] = double(eA[2]) * inv, l1[2] = double(eB[2]) * inv;
  l2[0] = exact(0), l2[1] = double(eA[0]) * inv, l2[2] = double(eB[0]) * inv;
}

// Two triangles (a, b, c) and (c, b, d) making an axis-aligned rectangle whose
// fourth corner continues the first triangle's attribute planes (a sprite)
// drawn as one box: the fill rule gives their shared diagonal's pixels to one
// of them, so together they cover what the rectangle's own edges do. False,
// with nothing drawn, when they are not such a pair or the span path declines.
bool Drawer::SpanRectangle(const float* a, const float* b, const float* c, const float* d) {
  if (m_flat || rs[D3DRS_FILLMODE] != D3DFILL_SOLID) return false;
  const float* corner[4] = {a, b, c, d};
  Screen s[4];
  for (int i = 0; i < 4; ++i)
    if (!(corner[i][3] > 0.f) || Outcode(corner[i]) || !Snap(corner[i], &s[i])) return false;
  if (s[1].q != s[0].q || s[2].q != s[0].q || s[3].q != s[0].q) return false;
  const bool wide = s[0].fy == s[1].fy && s[0].fx == s[2].fx && s[3].fx == s[1].fx && s[3].fy == s[2].fy;
  const bool tall = s[0].fx == s[1].fx && s[0].fy == s[2].fy && s[3].fy == s[1].fy && s[3].fx == s[2].fx;
  if (!wide && !tall) return false;
  // The attributes the span path reads must be affine over the rectangle.
  auto affine = [&](size_t at) { return double(d[8 + at]) == double(b[8 + at]) + double(c[8 + at]) - double(a[8 + at]); };
  if (m_combiner.Textured() && (!affine(4 * size_t(m_coordLink)) || !affine(4 * size_t(m_coordLink) + 1))) return false;
  if (m_combiner.Coloured())
    for (size_t k = 0; k < 4; ++k) {
      const size_t at = 4 * size_t(m_colourLink) + k;
      if (!affine(at) || !(d[8 + at] >= 0.f && d[8 + at] <= 1.f)) return false;
    }
  int64_t area = int64_t(s[1].fx - s[0].fx) * (s[2].fy - s[0].fy) - int64_t(s[1].fy - s[0].fy) * (s[2].fx - s[0].fx);
  if (area == 0) return false;
  const bool cw = area > 0;
  if ((m_cull == D3DCULL_CW && cw) || (m_cull == D3DCULL_CCW && !cw)) return true;  // both culled
  const int32_t minFx = std::min(s[0].fx, s[3].fx), maxFx = std::max(s[0].fx, s[3].fx);
  const int32_t minFy = std::min(s[0].fy, s[3].fy), maxFy = std::max(s[0].fy, s[3].fy);
  // Left and top edges keep the centres on them, right and bottom ones do not.
  const int x0 = std::max<int>(m_clip.left, (minFx + 255) >> kSubBits);
  const int x1 = std::min<int>(m_clip.right - 1, ((maxFx + 255) >> kSubBits) - 1);
  const int y0 = std::max<int>(m_clip.top, (minFy + 255) >> kSubBits);
  const int y1 = std::min<int>(m_clip.bottom - 1, ((maxFy + 255) >> kSubBits) - 1);
  if (x0 > x1 || y0 > y1) return true;
  if (!m_share.counts && (y1 < m_share.top || y0 > m_share.bottom)) return true;  // none of its rows here
  // The first triangle's planes, walked clockwise as Setup walks it.
  const float* v[3] = {a, b, c};
  if (!cw) {
    std::swap(s[1], s[2]);
    std::swap(v[1], v[2]);
    area = -area;
  }
  int64_t eA[3], eB[3], eRow[3];
  const int qx0 = x0 & ~1, qy0 = y0 & ~1;
  Edges(s, qx0, qy0, eA, eB, eRow);
  return SpanTriangle(a, v, s, area, eA, eB, eRow, qx0, qy0, x0, x1, y0, y1, true);
}

void Drawer::Setup(const float* a, const float* b, const float* c) {
  const float* v[3] = {a, b, c};
  Screen s[3];
  for (int i = 0; i < 3; ++i)
    if (!Snap(v[i], &s[i])) return;
  int64_t area = int64_t(s[1].fx - s[0].fx) * (s[2].fy - s[0].fy) - int64_t(s[1].fy - s[0].fy) * (s[2].fx - s[0].fx);
  if (area == 0) return;
  const bool cw = area > 0;  // clockwise on the screen (y down)
  if ((m_cull == D3DCULL_CW && cw) || (m_cull == D3DCULL_CCW && !cw)) return;
  const DWORD fill = rs[D3DRS_FILLMODE];
  if (fill == D3DFILL_WIREFRAME) {
    Line(a, b);
    Line(b, c);
    Line(c, a);
    return;
  }
  if (fill == D3DFILL_POINT) {
    Point(a);
    Point(b);
    Point(c);
    return;
  }
  // Walk in clockwise order so that inside means every edge function >= 0.
  if (!cw) {
    std::swap(s[1], s[2]);
    std::swap(v[1], v[2]);
    area = -area;
  }
  // Pixels whose centres the snapped triangle can cover, inside the clip rectangle.
  const int32_t minFx = std::min({s[0].fx, s[1].fx, s[2].fx}), maxFx = std::max({s[0].fx, s[1].fx, s[2].fx});
  const int32_t minFy = std::min({s[0].fy, s[1].fy, s[2].fy}), maxFy = std::max({s[0].fy, s[1].fy, s[2].fy});
  const int x0 = std::max<int>(m_clip.left, (minFx + 255) >> kSubBits);
  const int x1 = std::min<int>(m_clip.right - 1, maxFx >> kSubBits);
  const int y0 = std::max<int>(m_clip.top, (minFy + 255) >> kSubBits);
  const int y1 = std::min<int>(m_clip.bottom - 1, maxFy >> kSubBits);
  if (x0 > x1 || y0 > y1) return;
  // A share that does not count the triangles skips those without rows in it.
  if (!m_share.counts && (y1 < m_share.top || y0 > m_share.bottom)) return;

  int64_t eA[3], eB[3], eRow[3];
  const int qx0 = x0 & ~1, qy0 = y0 & ~1;
  Edges(s, qx0, qy0, eA, eB, eRow);
  if (m_span && s[0].q == s[1].q && s[0].q == s[2].q &&
      SpanTriangle(a, v, s, area, eA, eB, eRow, qx0, qy0, x0, x1, y0, y1))
    return;

  double l1[3], l2[3];
  Weights(s, area, eA, eB, qx0, qy0, l1, l2);
  const float c1 = float(l1[0]), a1 = float(l1[1]), b1 = float(l1[2]);
  const float c2 = float(l2[0]), a2 = float(l2[1]), b2 = float(l2[2]);

  const float dz1 = s[1].z - s[0].z, dz2 = s[2].z - s[0].z;
  float zBias = m_depthBias;
  if (m_slopeBias != 0.f) zBias += m_slopeBias * std::max(std::fabs(a1 * dz1 + a2 * dz2), std::fabs(b1 * dz1 + b2 * dz2));

  // Varyings: base and the differences to vertices 1 and 2 (flat colours take vertex a's).
  for (size_t i = 0; i < m_links.size(); ++i)
    for (unsigned k = 0; k < 4; ++k) {
      const size_t at = 4 * i + k;
      const bool flat = m_flat && m_links[i].colour;
      m_plane[at][0] = _mm_set1_ps(flat ? a[8 + at] : v[0][8 + at]);
      m_plane[at][1] = _mm_set1_ps(flat ? 0.f : v[1][8 + at] - v[0][8 + at]);
      m_plane[at][2] = _mm_set1_ps(flat ? 0.f : v[2][8 + at] - v[0][8 + at]);
    }

  int64_t laneE[3][4], laneMin[3], laneMax[3];
  for (int e = 0; e < 3; ++e) {
    for (unsigned l = 0; l < 4; ++l) laneE[e][l] = (l & 1 ? eA[e] : 0) + (l & 2 ? eB[e] : 0);
    laneMin[e] = std::min({laneE[e][0], laneE[e][1], laneE[e][2], laneE[e][3]});
    laneMax[e] = std::max({laneE[e][0], laneE[e][1], laneE[e][2], laneE[e][3]});
  }
  // The lanes of `mask` a quad at edge values e0..e2 has inside all three
  // edges and the clip rectangle's columns (a quad whose lowest edge values
  // are inside lies wholly inside).
  const auto lanesInside = [&](unsigned mask, int qx, int64_t e0, int64_t e1, int64_t e2) {
    if (e0 + laneMin[0] < 0 || e1 + laneMin[1] < 0 || e2 + laneMin[2] < 0) {
      unsigned inside = 0;
      for (unsigned l = 0; l < 4; ++l)
        if (e0 + laneE[0][l] >= 0 && e1 + laneE[1][l] >= 0 && e2 + laneE[2][l] >= 0) inside |= 1u << l;
      mask &= inside;
    }
    if (qx < x0) mask &= 0xA;
    if (qx + 1 > x1) mask &= 0x5;
    return mask;
  };
  const bool rows = RowsReady();
  if (rows) {
    // Rows gather the quads, then interpolate what the program reads (see InterpolateRow).
    RowTriangle& t = m_rowTriangle;
    t.c1 = _mm_set1_ps(c1), t.a1 = _mm_set1_ps(a1), t.b1 = _mm_set1_ps(b1);
    t.c2 = _mm_set1_ps(c2), t.a2 = _mm_set1_ps(a2), t.b2 = _mm_set1_ps(b2);
    t.q0 = _mm_set1_ps(s[0].q), t.q1 = _mm_set1_ps(s[1].q), t.q2 = _mm_set1_ps(s[2].q);
    t.z0 = _mm_set1_ps(s[0].z + zBias), t.dz1 = _mm_set1_ps(dz1), t.dz2 = _mm_set1_ps(dz2);
    t.varyingCount = 0;
    for (size_t i = 0; i < m_links.size(); ++i)
      for (unsigned k = 0; k < 4; ++k)
        if (m_rowLinkReads[i] & (1u << k)) t.varyings[t.varyingCount++] = {m_plane[4 * i + k], &m_rowLinks[i]->c[k]};
    constexpr int kLongRun = 32;  // pixels
    auto gather = [&](int qx, int qy, unsigned mask) __attribute__((always_inline)) {
      const unsigned q = m_rowCount;
      if (m_readsMisc)
        WriteMisc(m_rowMisc[0] ? m_rowMisc[0] + q : nullptr, m_rowMisc[1] ? m_rowMisc[1] + q : nullptr, qx, qy, cw);
      m_rowQuads[q] = {_mm_setzero_ps(), qx, qy, mask};
      m_rowOffset[q][0] = float(qx - qx0);
      m_rowOffset[q][1] = float(qy - qy0);
      if (++m_rowCount == kRowQuads) {
        InterpolateRow();
        FlushRow(cw);
      }
    };
    m_share.ForEach(qy0, y1, [&](int fromY, int toY) {
      int64_t rowE[3];
      for (int e = 0; e < 3; ++e) rowE[e] = eRow[e] + eB[e] * (fromY - qy0);
      for (int qy = fromY; qy <= toY; qy += 2) {
        int64_t e0 = rowE[0], e1 = rowE[1], e2 = rowE[2];
        const unsigned lineMask = (qy < y0 ? 0xC : 0xF) & (qy + 1 > y1 ? 0x3 : 0xF);
        for (int qx = qx0; qx <= x1;) {
          // A quad wholly inside, away from the clip rectangle's sides, starts a
          // run of such quads as long as every edge and the right side allow:
          // an edge falling by 2 * -eA a quad stays inside while its lowest lane
          // does. Only where a long run can follow: the divisions cost more than
          // a few quads' tests.
          if (qx + kLongRun <= x1 && qx >= x0 && e0 + laneMin[0] >= 0 && e1 + laneMin[1] >= 0 && e2 + laneMin[2] >= 0) {
            int64_t run = (x1 - 1 - qx) / 2 + 1;
            const int64_t at[3] = {e0, e1, e2};
            for (int e = 0; e < 3; ++e)
              if (eA[e] < 0) run = std::min(run, (at[e] + laneMin[e]) / (-2 * eA[e]) + 1);
            if (lineMask && m_readsMisc) {
              for (int64_t i = 0; i < run; ++i) gather(qx + 2 * int(i), qy, lineMask);
            } else if (lineMask) {
              // The run's quads go into rows a row's worth at a time, the
              // count and the line's terms held in registers.
              const float dy = float(qy - qy0);
              for (int64_t left = run, x = qx; left > 0;) {
                const unsigned from = m_rowCount;
                const unsigned take = unsigned(std::min<int64_t>(left, kRowQuads - from));
                for (unsigned q = from; q < from + take; ++q, x += 2) {
                  m_rowQuads[q] = {_mm_setzero_ps(), int(x), qy, lineMask};
                  m_rowOffset[q][0] = float(int(x) - qx0);
                  m_rowOffset[q][1] = dy;
                }
                left -= take;
                if ((m_rowCount = from + take) == kRowQuads) {
                  InterpolateRow();
                  FlushRow(cw);
                }
              }
            }
            qx += 2 * int(run);
            e0 += 2 * eA[0] * run;
            e1 += 2 * eA[1] * run;
            e2 += 2 * eA[2] * run;
            continue;
          }
          // A quad whose highest value of an edge is outside lies wholly outside.
          const bool outside = e0 + laneMax[0] < 0 || e1 + laneMax[1] < 0 || e2 + laneMax[2] < 0;
          const unsigned mask = outside ? 0 : lanesInside(lineMask, qx, e0, e1, e2);
          if (mask) gather(qx, qy, mask);
          qx += 2;
          e0 += 2 * eA[0];
          e1 += 2 * eA[1];
          e2 += 2 * eA[2];
        }
        for (int e = 0; e < 3; ++e) rowE[e] += 2 * eB[e];
      }
    });
    InterpolateRow();
    FlushRow(cw);
    return;
  }
  // Quad by quad: each one's varyings go straight into the machine.
  const __m128 laneX = _mm_set_ps(1, 0, 1, 0), laneY = _mm_set_ps(1, 1, 0, 0);
  const __m128 q0 = _mm_set1_ps(s[0].q), q1 = _mm_set1_ps(s[1].q), q2 = _mm_set1_ps(s[2].q);
  const __m128 one = _mm_set1_ps(1.f), two = _mm_set1_ps(2.f);
  const __m128 vc1 = _mm_set1_ps(c1), va1 = _mm_set1_ps(a1), vc2 = _mm_set1_ps(c2), va2 = _mm_set1_ps(a2);
  // The quad's offsets from (qx0, qy0) are small whole numbers: stepping them
  // by 2 gives the same floats as converting each, and the y terms hold for a line.
  m_share.ForEach(qy0, y1, [&](int fromY, int toY) {
    int64_t rowE[3];
    for (int e = 0; e < 3; ++e) rowE[e] = eRow[e] + eB[e] * (fromY - qy0);
    __m128 dy = _mm_add_ps(laneY, _mm_set1_ps(float(fromY - qy0)));
    for (int qy = fromY; qy <= toY; qy += 2, dy = _mm_add_ps(dy, two)) {
      int64_t e0 = rowE[0], e1 = rowE[1], e2 = rowE[2];
      const __m128 b1dy = _mm_mul_ps(_mm_set1_ps(b1), dy), b2dy = _mm_mul_ps(_mm_set1_ps(b2), dy);
      // Quads on the border of the clip rectangle lose their outside pixels.
      const unsigned lineMask = (qy < y0 ? 0xC : 0xF) & (qy + 1 > y1 ? 0x3 : 0xF);
      __m128 dx = laneX;
      for (int qx = qx0; qx <= x1; qx += 2, dx = _mm_add_ps(dx, two)) {
        const unsigned mask = lanesInside(lineMask, qx, e0, e1, e2);
        if (mask) {
          const __m128 l1 = _mm_add_ps(vc1, _mm_add_ps(_mm_mul_ps(va1, dx), b1dy));
          const __m128 l2 = _mm_add_ps(vc2, _mm_add_ps(_mm_mul_ps(va2, dx), b2dy));
          const __m128 z = _mm_add_ps(_mm_set1_ps(s[0].z + zBias),
                                      _mm_add_ps(_mm_mul_ps(l1, _mm_set1_ps(dz1)), _mm_mul_ps(l2, _mm_set1_ps(dz2))));
          const __m128 p1 = _mm_mul_ps(l1, q1), p2 = _mm_mul_ps(l2, q2);
          const __m128 p0 = _mm_mul_ps(_mm_sub_ps(_mm_sub_ps(one, l1), l2), q0);
          const __m128 w = _mm_div_ps(one, _mm_add_ps(p0, _mm_add_ps(p1, p2)));
          const __m128 B1 = _mm_mul_ps(p1, w), B2 = _mm_mul_ps(p2, w);
          for (size_t i = 0; i < m_links.size(); ++i) {
            ShaderQuad* to = m_links[i].psReg;
            for (unsigned k = 0; k < 4; ++k) {
              const __m128* plane = m_plane[4 * i + k];
              to->c[k] = _mm_add_ps(plane[0], _mm_add_ps(_mm_mul_ps(B1, plane[1]), _mm_mul_ps(B2, plane[2])));
            }
          }
          ShadeQuad(qx, qy, mask, z, cw);
        }
        e0 += 2 * eA[0];
        e1 += 2 * eA[1];
        e2 += 2 * eA[2];
      }
      for (int e = 0; e < 3; ++e) rowE[e] += 2 * eB[e];
    }
  });
}

// The depth and varyings of a row's gathered quads: for each, the steps the
// quad-by-quad walk takes on the same values (the offsets are small whole
// numbers, so lane + offset is the float the walk reaches by steps of 2).
void Drawer::InterpolateRow() {
  const RowTriangle& t = m_rowTriangle;
  const unsigned count = m_rowCount;
  // The weights of every quad first, then the varyings: the divisions overlap.
  const unsigned first = m_wide ? InterpolatePairs() : 0;
  __m128 B1[kRowQuads], B2[kRowQuads];
  unsigned q = first;
  const __m128 laneX = _mm_set_ps(1, 0, 1, 0), laneY = _mm_set_ps(1, 1, 0, 0), one = _mm_set1_ps(1.f);
  for (; q < count; ++q) {
    const __m128 dx = _mm_add_ps(laneX, _mm_set1_ps(m_rowOffset[q][0]));
    const __m128 dy = _mm_add_ps(laneY, _mm_set1_ps(m_rowOffset[q][1]));
    const __m128 l1 = _mm_add_ps(t.c1, _mm_add_ps(_mm_mul_ps(t.a1, dx), _mm_mul_ps(t.b1, dy)));
    const __m128 l2 = _mm_add_ps(t.c2, _mm_add_ps(_mm_mul_ps(t.a2, dx), _mm_mul_ps(t.b2, dy)));
    if (m_rowDepth) m_rowQuads[q].z = _mm_add_ps(t.z0, _mm_add_ps(_mm_mul_ps(l1, t.dz1), _mm_mul_ps(l2, t.dz2)));
    const __m128 p1 = _mm_mul_ps(l1, t.q1), p2 = _mm_mul_ps(l2, t.q2);
    const __m128 p0 = _mm_mul_ps(_mm_sub_ps(_mm_sub_ps(one, l1), l2), t.q0);
    const __m128 w = _mm_div_ps(one, _mm_add_ps(p0, _mm_add_ps(p1, p2)));
    B1[q] = _mm_mul_ps(p1, w);
    B2[q] = _mm_mul_ps(p2, w);
  }
  for (unsigned i = 0; i < t.varyingCount; ++i) {
    const __m128* plane = t.varyings[i].plane;
    const __m128 base = plane[0], d1 = plane[1], d2 = plane[2];
    __m128* to = t.varyings[i].to;
    for (unsigned k = first; k < count; ++k)
      to[4 * k] = _mm_add_ps(base, _mm_add_ps(_mm_mul_ps(B1[k], d1), _mm_mul_ps(B2[k], d2)));
  }
}

// InterpolateRow's steps on two quads a vector (quad q in the low half), for
// the row's quads taken in pairs; returns how many it did.
__attribute__((target("avx2"))) unsigned Drawer::InterpolatePairs() {
  const RowTriangle& t = m_rowTriangle;
  const unsigned count = m_rowCount & ~1u;
  const __m256 laneX = _mm256_set_ps(1, 0, 1, 0, 1, 0, 1, 0), laneY = _mm256_set_ps(1, 1, 0, 0, 1, 1, 0, 0);
  const __m256 one = _mm256_set1_ps(1.f);
  const __m256 c1 = _mm256_set_m128(t.c1, t.c1), a1 = _mm256_set_m128(t.a1, t.a1), b1 = _mm256_set_m128(t.b1, t.b1);
  const __m256 c2 = _mm256_set_m128(t.c2, t.c2), a2 = _mm256_set_m128(t.a2, t.a2), b2 = _mm256_set_m128(t.b2, t.b2);
  const __m256 q0 = _mm256_set_m128(t.q0, t.q0), q1 = _mm256_set_m128(t.q1, t.q1), q2 = _mm256_set_m128(t.q2, t.q2);
  __m256 B1[kRowQuads / 2], B2[kRowQuads / 2];
  for (unsigned q = 0; q < count; q += 2) {
    const __m256 dx = _mm256_add_ps(
        laneX, _mm256_set_m128(_mm_set1_ps(m_rowOffset[q + 1][0]), _mm_set1_ps(m_rowOffset[q][0])));
    const __m256 dy = _mm256_add_ps(
        laneY, _mm256_set_m128(_mm_set1_ps(m_rowOffset[q + 1][1]), _mm_set1_ps(m_rowOffset[q][1])));
    const __m256 l1 = _mm256_add_ps(c1, _mm256_add_ps(_mm256_mul_ps(a1, dx), _mm256_mul_ps(b1, dy)));
    const __m256 l2 = _mm256_add_ps(c2, _mm256_add_ps(_mm256_mul_ps(a2, dx), _mm256_mul_ps(b2, dy)));
    if (m_rowDepth) {
      const __m256 z = _mm256_add_ps(_mm256_set_m128(t.z0, t.z0),
                                     _mm256_add_ps(_mm256_mul_ps(l1, _mm256_set_m128(t.dz1, t.dz1)),
                                                   _mm256_mul_ps(l2, _mm256_set_m128(t.dz2, t.dz2))));
      m_rowQuads[q].z = _mm256_castps256_ps128(z);
      m_rowQuads[q + 1].z = _mm256_extractf128_ps(z, 1);
    }
    const __m256 p1 = _mm256_mul_ps(l1, q1), p2 = _mm256_mul_ps(l2, q2);
    const __m256 p0 = _mm256_mul_ps(_mm256_sub_ps(_mm256_sub_ps(one, l1), l2), q0);
    const __m256 w = _mm256_div_ps(one, _mm256_add_ps(p0, _mm256_add_ps(p1, p2)));
    B1[q / 2] = _mm256_mul_ps(p1, w);
    B2[q / 2] = _mm256_mul_ps(p2, w);
  }
  for (unsigned i = 0; i < t.varyingCount; ++i) {
    const __m128* plane = t.varyings[i].plane;
    const __m256 base = _mm256_broadcast_ps(plane), d1 = _mm256_broadcast_ps(plane + 1);
    const __m256 d2 = _mm256_broadcast_ps(plane + 2);
    __m128* to = t.varyings[i].to;
    for (unsigned q = 0; q < count; q += 2) {
      const __m256 v = _mm256_add_ps(base, _mm256_add_ps(_mm256_mul_ps(B1[q / 2], d1), _mm256_mul_ps(B2[q / 2], d2)));
      to[4 * q] = _mm256_castps256_ps128(v);
      to[4 * q + 4] = _mm256_extractf128_ps(v, 1);
    }
  }
  return count;
}

// ---- lines and points ----------------------------------------------------------------------

void Drawer::Line(const float* a, const float* b) {
  const unsigned ca = Outcode(a), cb = Outcode(b);
  if (ca & cb) return;
  if (!(ca | cb)) return ClippedLine(a, b);
  const unsigned S = m_stride;
  std::vector<float> u(a, a + S), v(b, b + S);
  const unsigned planes = 6 + unsigned(m_userPlanes.size());
  for (unsigned p = 0; p < planes; ++p) {
    const float du = PlaneDistance(p, u.data()), dv = PlaneDistance(p, v.data());
    if (du < 0 && dv < 0) return;
    if (du < 0 || dv < 0) {
      const float t = du / (du - dv);
      std::vector<float>& moved = du < 0 ? u : v;
      std::vector<float> cut(S);
      for (unsigned k = 0; k < S; ++k) cut[k] = u[k] + (v[k] - u[k]) * t;
      moved = cut;
    }
  }
  ClippedLine(u.data(), v.data());
}

// Lines cover the pixels whose centres the segment crosses along its major
// axis, the last one left out.
void Drawer::ClippedLine(const float* a, const float* b) {
  if (!(a[3] > 0) || !(b[3] > 0)) return;
  const float qa = 1.f / a[3], qb = 1.f / b[3];
  const float xa = m_vpX + (1.f + a[0] * qa) * m_vpHalfW, ya = m_vpY + (1.f - a[1] * qa) * m_vpHalfH;
  const float xb = m_vpX + (1.f + b[0] * qb) * m_vpHalfW, yb = m_vpY + (1.f - b[1] * qb) * m_vpHalfH;
  const float za = m_minZ + a[2] * qa * m_zScale, zb = m_minZ + b[2] * qb * m_zScale;
  const bool xMajor = std::fabs(xb - xa) >= std::fabs(yb - ya);
  const float from = xMajor ? xa : ya, to = xMajor ? xb : yb;
  if (from == to) return;
  const float dir = to > from ? 1.f : -1.f;
  const int steps = int(std::fabs(std::ceil(to * dir) - std::ceil(from * dir)));
  const int start = int(dir > 0 ? std::ceil(from) : std::floor(from));
  for (int i = 0; i < steps; ++i) {
    const float major = float(start) + dir * float(i);
    float t[2];
    int px[2], py[2];
    for (int j = 0; j < 2; ++j) {  // this pixel and the next, for derivatives
      const float m = major + dir * float(j);
      t[j] = (m - from) / (to - from);
      const float minor = xMajor ? ya + (yb - ya) * t[j] : xa + (xb - xa) * t[j];
      const int mi = int(std::floor(minor + 0.5f));
      px[j] = xMajor ? int(m) : mi;
      py[j] = xMajor ? mi : int(m);
    }
    if (px[0] < m_clip.left || px[0] >= m_clip.right || py[0] < m_clip.top || py[0] >= m_clip.bottom ||
        !m_share.Owns(py[0]))
      continue;
    alignas(16) float zl[4];
    for (unsigned l = 0; l < 4; ++l) zl[l] = za + (zb - za) * t[l & 1] + m_depthBias;
    float pc[2];
    for (int j = 0; j < 2; ++j) {
      const float pa = (1.f - t[j]) * qa, pb = t[j] * qb;
      pc[j] = pb / (pa + pb);
    }
    for (size_t i2 = 0; i2 < m_links.size(); ++i2)
      for (unsigned k = 0; k < 4; ++k) {
        const size_t at = 4 * i2 + k;
        const bool flat = m_flat && m_links[i2].colour;
        alignas(16) float val[4];
        for (unsigned l = 0; l < 4; ++l) val[l] = flat ? a[8 + at] : a[8 + at] + (b[8 + at] - a[8 + at]) * pc[l & 1];
        m_links[i2].psReg->c[k] = _mm_load_ps(val);
      }
    // The pixel runs as lane 0 of a quad whose other lanes only feed derivatives.
    ShadeQuad(px[0], py[0], 1, _mm_load_ps(zl), true);
  }
}

void Drawer::Point(const float* v) {
  if (Outcode(v) & 3) return;  // outside the depth range
  if (!(v[3] > 0)) return;
  const float q = 1.f / v[3];
  const float x = m_vpX + (1.f + v[0] * q) * m_vpHalfW, y = m_vpY + (1.f - v[1] * q) * m_vpHalfH;
  const float z = m_minZ + v[2] * q * m_zScale + m_depthBias;
  float size = std::clamp(v[4], AsFloat(rs[D3DRS_POINTSIZE_MIN]), AsFloat(rs[D3DRS_POINTSIZE_MAX]));
  if (!(size > 0)) size = 1.f;
  const float left = x - 0.5f * size, top = y - 0.5f * size;
  const int x0 = std::max<int>(m_clip.left, int(std::ceil(left))), x1 = std::min<int>(m_clip.right, int(std::ceil(left + size)));
  const int y0 = std::max<int>(m_clip.top, int(std::ceil(top))), y1 = std::min<int>(m_clip.bottom, int(std::ceil(top + size)));
  const bool sprite = rs[D3DRS_POINTSPRITEENABLE] != 0;
  for (int qy = y0 & ~1; qy < y1; qy += 2) {
    if (!m_share.Owns(qy)) continue;
    for (int qx = x0 & ~1; qx < x1; qx += 2) {
      unsigned mask = 0;
      for (unsigned l = 0; l < 4; ++l) {
        const int px = qx + int(l & 1), py = qy + int(l >> 1);
        if (px >= x0 && px < x1 && py >= y0 && py < y1) mask |= 1u << l;
      }
      if (!mask) continue;
      for (size_t i = 0; i < m_links.size(); ++i) {
        const Link& link = m_links[i];
        for (unsigned k = 0; k < 4; ++k) link.psReg->c[k] = _mm_set1_ps(v[8 + 4 * i + k]);
        if (sprite && link.texcoord) {
          link.psReg->c[0] = _mm_set_ps((qx + 1 - left) / size, (qx - left) / size, (qx + 1 - left) / size, (qx - left) / size);
          link.psReg->c[1] = _mm_set_ps((qy + 1 - top) / size, (qy + 1 - top) / size, (qy - top) / size, (qy - top) / size);
        }
      }
      ShadeQuad(qx, qy, mask, _mm_set1_ps(z), true);
    }
  }
}

// ---- pixels --------------------------------------------------------------------------------

void Drawer::WriteMisc(ShaderQuad* pos, ShaderQuad* face, int qx, int qy, bool cw) const {
  if (pos) {
    pos->c[0] = _mm_set_ps(float(qx + 1), float(qx), float(qx + 1), float(qx));
    pos->c[1] = _mm_set_ps(float(qy + 1), float(qy + 1), float(qy), float(qy));
  }
  if (face) {
    const bool front = m_cull == D3DCULL_CW ? !cw : cw;
    const float f = front ? 1.f : -1.f;  // vFace is a scalar: every component reads it
    face->Splat(f, f, f, f);
  }
}

bool Drawer::Lowered() {
  if (m_planState == 0) m_planState = d3d9PixelShortcutsOn() && m_plan.Lower(*m_ps, m_pm, m_psConst) ? 1 : -1;
  return m_planState > 0;
}

bool Drawer::RowsReady() {
  if (m_rowState != 0) return m_rowState > 0;
  m_rowState = -1;
  if (!Lowered() || !m_plan.Rows() || m_links.size() > kMaxLinks) return false;
  for (UINT i = 0; i < d3d9kPixelSamplers; ++i) {
    const d3d9Counted* texture = S.texture[i];
    if (!texture) continue;
    for (const d3d9Surface* target : T.colour)
      if (target && target->Container() == texture) return false;
    if (T.depthStencil && T.depthStencil->Container() == texture) return false;
  }
  m_rowLinks.clear();
  m_rowLinkReads.clear();
  for (const Link& link : m_links) {
    ShaderQuad* row = m_plan.RowRegister(link.psReg, 0);
    m_rowLinks.push_back(row ? row : m_rowUnread);
    m_rowLinkReads.push_back(m_plan.RowReads(link.psReg));
  }
  m_rowDepth = !m_simple && !m_quadWrite && !m_writesDepth;
  for (unsigned i = 0; i < 2; ++i) m_rowMisc[i] = m_plan.RowRegister(&m_pm.misc[i], 0);
  m_rowOutputs.clear();
  for (ShaderQuad* out : {&m_pm.oC[0], &m_pm.oC[1], &m_pm.oC[2], &m_pm.oC[3], &m_pm.oDepth})
    if (const ShaderQuad* row = m_plan.RowRegister(out, 0)) m_rowOutputs.push_back({out, row});
  m_rowColour = m_simple || m_quadWrite ? m_plan.RowRegister(&m_pm.oC[0], 0) : nullptr;
  m_fused = {};
  if (d3d9FusedRowsOn() && m_rowColour && !m_blend && !m_readsMisc) {
    const d3d9FusedProgram fused = d3d9FuseProgram(*m_ps, m_psConst);
    const bool fits = fused.kind == d3d9FusedProgram::kAddScaled8
                          ? m_simple
                          : fused.kind == d3d9FusedProgram::kThreshold565 && m_quadWrite &&
                                m_rt[0].format == D3DFMT_R5G6B5;
    if (fits && m_plan.RowReadSteps() == fused.reads) {
      bool held = true;
      for (unsigned i = 0; i < fused.reads; ++i) {
        m_fusedTexel[i] = m_plan.RowRegister(&m_pm.r[fused.texel[i]], 0);
        // A texel register whose last use is the move to colour 0 is the
        // colour's register in a row (see ShaderPlan::RowRegister).
        if (!m_fusedTexel[i] && m_ps->code.back().src[0].index == fused.texel[i])
          m_fusedTexel[i] = m_plan.RowRegister(&m_pm.oC[0], 0);
        held &= m_fusedTexel[i] != nullptr;
      }
      if (held) m_fused = fused;
    }
  }
  m_repeatGroupCount = 0;
  if (m_rowColour && !m_blend && !m_readsMisc && !m_writesDepth && m_rtCount == 1) {
    const d3d9TexelProgram program = d3d9FindTexelProgram(*m_ps, m_psConst);
    unsigned groups = 0;
    bool fits = program.reads > 0;
    for (unsigned i = 0; fits && i < program.reads; ++i) {
      const d3d9TexelProgram::Read& r = program.read[i];
      const ShaderQuad* coords = m_plan.RowRegister(m_pm.Register(sh::REG_TEXTURE, r.texcoord), 0);
      RepeatGroup* g = nullptr;
      for (unsigned j = 0; j < groups; ++j)
        if (m_repeatGroups[j].coords == coords && m_repeatGroups[j].sampler == r.sampler) g = &m_repeatGroups[j];
      if (!g) {
        g = &m_repeatGroups[groups++];
        g->coords = coords;
        g->sampler = r.sampler;
        fits = coords && r.sampler < d3d9kPixelSamplers &&
               m_samplers.Pixel(r.sampler).FlatLevel(&g->level, &g->bytes, &g->linear);
        for (unsigned c = 0; c < 2; ++c) g->lo[c] = g->hi[c] = r.offset[c];
      }
      for (unsigned c = 0; c < 2; ++c) {
        g->lo[c] = std::min(g->lo[c], r.offset[c]);
        g->hi[c] = std::max(g->hi[c], r.offset[c]);
      }
    }
    if (fits) m_repeatGroupCount = groups;
  }
  m_rowState = 1;
  return true;
}

struct Drawer::Repeat {
  int qx, qy;
  int fromX, fromY;  // a quad of this row, or -1 and its pixel
  uint32_t pixel;
};

void Drawer::FlushRow(bool cw) {
  if (!m_rowCount) return;
  if (!m_repeatGroupCount) return ShadeRow(cw);
  if (m_repeatSkip) {
    --m_repeatSkip;
    return ShadeRow(cw);
  }
  Repeat repeats[kRowQuads];
  const unsigned count = TakeRepeats(repeats);
  ShadeRow(cw);
  WriteRepeats(repeats, count);
  // Where rows keep finding nothing to repeat (texels that vary everywhere),
  // rows are left unchecked, more of them each time.
  if (count) {
    m_repeatMisses = 0;
    m_repeatBackOff = 0;
  } else if (++m_repeatMisses == kRepeatMisses) {
    m_repeatMisses = 0;
    m_repeatBackOff = std::min(kMaxRepeatBackOff, std::max(1u, 2 * m_repeatBackOff));
    m_repeatSkip = m_repeatBackOff;
  }
}

namespace {

std::atomic<uint32_t> RepeatedQuads{0};

// Whether n bytes from p (whole texels) all repeat `texel`, a vector of that
// texel's bytes over and over.
inline bool RowHolds(const uint8_t* p, size_t n, __m128i texel) {
  if (n >= 16) {
    __m128i same = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)), texel);
    for (size_t i = 0; i + 16 <= n; i += 16)
      same = _mm_and_si128(same, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), texel));
    return _mm_movemask_epi8(same) == 0xFFFF;
  }
  uint64_t pattern;
  std::memcpy(&pattern, &texel, 8);
  if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    return a == pattern && b == pattern;
  }
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return a == uint32_t(pattern) && b == uint32_t(pattern);
  }
  return std::memcmp(p, &pattern, n) == 0;
}

// The least and greatest u and v of `count` quads' lanes (u, v, u, v in
// `range`); false where one is NaN.
__attribute__((target("avx2"))) bool CoordRangeWide(const sh::ShaderQuad* quads, unsigned count, float range[4]) {
  // u and v side by side: one load a quad.
  __m256 least = _mm256_loadu_ps(reinterpret_cast<const float*>(&quads[0].c[0])), most = least;
  __m256 nan = _mm256_setzero_ps();
  for (unsigned q = 0; q < count; ++q) {
    const __m256 c = _mm256_loadu_ps(reinterpret_cast<const float*>(&quads[q].c[0]));
    nan = _mm256_or_ps(nan, _mm256_cmp_ps(c, c, _CMP_UNORD_Q));
    least = _mm256_min_ps(least, c);
    most = _mm256_max_ps(most, c);
  }
  if (_mm256_movemask_ps(nan)) return false;
  const __m256 l = _mm256_min_ps(least, _mm256_permute_ps(least, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m256 m = _mm256_max_ps(most, _mm256_permute_ps(most, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m256 l2 = _mm256_min_ps(l, _mm256_permute_ps(l, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m256 m2 = _mm256_max_ps(m, _mm256_permute_ps(m, _MM_SHUFFLE(2, 3, 0, 1)));
  range[0] = _mm256_cvtss_f32(l2);
  range[1] = _mm_cvtss_f32(_mm256_extractf128_ps(l2, 1));
  range[2] = _mm256_cvtss_f32(m2);
  range[3] = _mm_cvtss_f32(_mm256_extractf128_ps(m2, 1));
  return true;
}

bool CoordRange(const sh::ShaderQuad* quads, unsigned count, bool wide, float range[4]) {
  if (wide) return CoordRangeWide(quads, count, range);
  __m128 least[2], most[2], nan = _mm_setzero_ps();
  for (unsigned a = 0; a < 2; ++a) least[a] = most[a] = quads[0].c[a];
  for (unsigned q = 0; q < count; ++q)
    for (unsigned a = 0; a < 2; ++a) {
      const __m128 c = quads[q].c[a];
      nan = _mm_or_ps(nan, _mm_cmpunord_ps(c, c));
      least[a] = _mm_min_ps(least[a], c);
      most[a] = _mm_max_ps(most[a], c);
    }
  if (_mm_movemask_ps(nan)) return false;
  for (unsigned a = 0; a < 2; ++a) {
    __m128 lo = _mm_min_ps(least[a], _mm_shuffle_ps(least[a], least[a], _MM_SHUFFLE(1, 0, 3, 2)));
    lo = _mm_min_ss(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(2, 3, 0, 1)));
    __m128 hi = _mm_max_ps(most[a], _mm_shuffle_ps(most[a], most[a], _MM_SHUFFLE(1, 0, 3, 2)));
    hi = _mm_max_ss(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(2, 3, 0, 1)));
    range[a] = _mm_cvtss_f32(lo);
    range[2 + a] = _mm_cvtss_f32(hi);
  }
  return true;
}

inline __m128i FloorLanes(__m128 x) {
  const __m128i t = _mm_cvttps_epi32(x);
  return _mm_add_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(t), x)));
}

}  // namespace

// The value each group's reads of quads first .. first + count - 1 reach,
// where every texel of the group's box holds one: the box runs from the
// floor the least offset gives the least coordinate of a lane (the filter's
// pair starting there) to that of the greatest offset and coordinate (and
// the pair's second texel), taken with the reads' own float steps, which
// keep the order of their operands, so every texel a read weighs lies inside
// it. False where a box holds two values or reaches past the level (where
// address modes would apply), or a coordinate is NaN.
bool Drawer::RepeatKey(unsigned first, unsigned count, uint32_t key[]) const {
  float range[d3d9TexelProgram::kMaxReads][4];  // each group's least u, v and greatest u, v
  for (unsigned i = 0; i < m_repeatGroupCount; ++i) {
    const RepeatGroup& g = m_repeatGroups[i];
    const d3d9TexLevel& L = g.level;
    // Groups reading one texture register share its range.
    unsigned same = 0;
    while (m_repeatGroups[same].coords != g.coords) ++same;
    if (same == i && !CoordRange(g.coords + first, count, m_wide, range[i])) return false;
    const float* r = range[same];
    int box[2][2];  // [axis][least, greatest]
    for (unsigned a = 0; a < 2; ++a) {
      const int size = a == 0 ? L.width : L.height;
      __m128 lo = _mm_set_ss(r[a]), hi = _mm_set_ss(r[2 + a]);
      lo = _mm_add_ss(lo, _mm_set_ss(g.lo[a]));
      hi = _mm_add_ss(hi, _mm_set_ss(g.hi[a]));
      // Well inside the range of texel indices.
      if (!(_mm_cvtss_f32(lo) > -1.f && _mm_cvtss_f32(hi) < 2.f)) return false;
      const __m128 scale = _mm_set_ss(float(size)), shift = _mm_set_ss(g.linear ? 0.5f : 0.f);
      box[a][0] = _mm_cvtsi128_si32(FloorLanes(_mm_sub_ss(_mm_mul_ss(lo, scale), shift)));
      box[a][1] = _mm_cvtsi128_si32(FloorLanes(_mm_sub_ss(_mm_mul_ss(hi, scale), shift))) + (g.linear ? 1 : 0);
      if (box[a][0] < 0 || box[a][1] >= size) return false;
    }
    const uint8_t* row = L.bits + size_t(box[1][0]) * size_t(L.pitch) + size_t(box[0][0]) * g.bytes;
    uint32_t texel = 0;
    std::memcpy(&texel, row, g.bytes);
    const __m128i pattern = g.bytes == 4 ? _mm_set1_epi32(int(texel)) : _mm_set1_epi16(short(texel));
    const size_t n = size_t(box[0][1] - box[0][0] + 1) * g.bytes;
    for (int y = box[1][0]; y <= box[1][1]; ++y, row += L.pitch)
      if (!RowHolds(row, n, pattern)) return false;
    key[i] = texel;
  }
  return true;
}

// Takes the row's quads that repeat a quad's pixels out of the row (the rest
// close up, in order) into `out`; returns how many. A run of whole quads is
// checked at once, and where it reaches more than one value, in pieces of a
// few quads.
unsigned Drawer::TakeRepeats(Repeat out[]) {
  constexpr unsigned kPiece = 4;
  // The values of each run or piece found to repeat, and each quad's (or -1).
  uint32_t keys[kRowQuads][d3d9TexelProgram::kMaxReads];
  unsigned runs = 0;
  int8_t runOf[kRowQuads];
  std::memset(runOf, -1, sizeof runOf);
  auto check = [&](unsigned first, unsigned count) {
    if (!RepeatKey(first, count, keys[runs])) return false;
    std::memset(runOf + first, int(runs++), count);
    return true;
  };
  for (unsigned q = 0; q < m_rowCount;) {
    unsigned run = 0;
    while (q + run < m_rowCount && m_rowQuads[q + run].mask == 0xF) ++run;
    if (run && !check(q, run) && run > kPiece)
      for (unsigned p = q; p < q + run; p += kPiece) check(p, std::min(kPiece, q + run - p));
    q += run + 1;
  }
  if (!runs) return 0;
  unsigned kept = 0, count = 0;
  int known = -1;  // the run whose values m_repeatKey holds
  for (unsigned q = 0; q < m_rowCount; ++q) {
    const RowQuad& r = m_rowQuads[q];
    const int run = runOf[q];
    if (run >= 0) {
      if (run != known && m_repeatState != RepeatState::kNone) {
        bool same = true;
        for (unsigned i = 0; i < m_repeatGroupCount; ++i) same &= keys[run][i] == m_repeatKey[i];
        if (same) known = run;
      }
      if (run == known) {
        if (m_repeatState == RepeatState::kPending) {
          out[count++] = {r.qx, r.qy, m_repeatX, m_repeatY, 0};
        } else {
          out[count++] = {r.qx, r.qy, -1, -1, m_repeatPixel};
        }
        continue;
      }
      // This quad runs; the next ones reaching its values repeat it.
      for (unsigned i = 0; i < m_repeatGroupCount; ++i) m_repeatKey[i] = keys[run][i];
      known = run;
      m_repeatState = RepeatState::kPending;
      m_repeatX = r.qx;
      m_repeatY = r.qy;
    }
    if (kept != q) {
      m_rowQuads[kept] = r;
      for (ShaderQuad* link : m_rowLinks) link[kept] = link[q];
    }
    ++kept;
  }
  m_rowCount = kept;
  return count;
}

namespace {

// Two pixel rows from (x, y), `pixels` wide, of one pixel value.
template <unsigned kBytes>
void FillQuads(uint8_t* at, size_t pitch, unsigned pixels, uint32_t value) {
  const __m128i v = kBytes == 4 ? _mm_set1_epi32(int(value)) : _mm_set1_epi16(short(value));
  const size_t n = size_t(pixels) * kBytes;
  for (uint8_t* row : {at, at + pitch}) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), v);
    for (; i < n; i += 2 * kBytes) {  // two pixels (a quad's width) at a time
      if (kBytes == 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + i), v);
      } else {
        const uint32_t two = uint32_t(_mm_cvtsi128_si32(v));
        std::memcpy(row + i, &two, 4);
      }
    }
  }
}

}  // namespace

// Writes the repeated quads once their row has run (runs of them side by
// side at once), and notes the pixel of the row's last quad that ran for new values.
void Drawer::WriteRepeats(const Repeat repeats[], unsigned count) {
  d3d9Surface* s = m_rt[0].surface;
  const size_t pitch = s->Pitch();
  const unsigned bytes = m_rt[0].bytes;
  const uint8_t* const read = static_cast<const d3d9Surface*>(s)->DrawBits();
  auto pixelAt = [&](int x, int y) {
    const uint8_t* p = read + size_t(y) * pitch + size_t(x) * bytes;
    if (bytes == 4) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    uint16_t v;
    std::memcpy(&v, p, 2);
    return uint32_t(v);
  };
  if (m_repeatState == RepeatState::kPending) {
    m_repeatPixel = pixelAt(m_repeatX, m_repeatY);
    m_repeatState = RepeatState::kKnown;
  }
  if (!count) return;
  uint8_t* const bits = s->DrawBits();
  for (unsigned i = 0; i < count;) {
    const Repeat& r = repeats[i];
    const uint32_t v = r.fromX >= 0 ? pixelAt(r.fromX, r.fromY) : r.pixel;
    unsigned run = 1;
    while (i + run < count && repeats[i + run].qy == r.qy && repeats[i + run].qx == r.qx + 2 * int(run) &&
           repeats[i + run].fromX == r.fromX && repeats[i + run].fromY == r.fromY &&
           repeats[i + run].pixel == r.pixel)
      ++run;
    uint8_t* at = bits + size_t(r.qy) * pitch + size_t(r.qx) * bytes;
    if (bytes == 4) {
      FillQuads<4>(at, pitch, 2 * run, v);
    } else {
      FillQuads<2>(at, pitch, 2 * run, v);
    }
    i += run;
  }
  m_samples += 4 * count;
  RepeatedQuads.fetch_add(count, std::memory_order_relaxed);
}

void Drawer::ShadeRow(bool cw) {
  if (!m_rowCount) return;
  unsigned killed[kRowQuads];
  if (m_fused.kind != d3d9FusedProgram::kNone) {
    m_plan.RunRow(m_rowCount, &m_samplers, killed, m_fused.reads);
    d3d9Surface* s = m_rt[0].surface;
    const d3d9FusedTarget target{s->DrawBits(), s->Pitch(), m_rt[0].alpha, m_rt[0].clamp};
    m_samples += d3d9FusedRow(m_fused, m_fusedTexel, m_rowQuads, m_rowCount, target, m_wide);
    m_rowCount = 0;
    return;
  }
  m_plan.RunRow(m_rowCount, &m_samplers, killed);
  if (m_rowColour) {
    MergeRow(killed);
    m_rowCount = 0;
    return;
  }
  for (unsigned q = 0; q < m_rowCount; ++q) {
    const RowQuad& r = m_rowQuads[q];
    const unsigned mask = r.mask & ~killed[q];
    if (!mask) continue;
    for (const RowOutput& o : m_rowOutputs) *o.machine = o.row[q];
    MergeQuad(r.qx, r.qy, mask, r.z, cw);
  }
  m_rowCount = 0;
}

void Drawer::ShadeQuad(int qx, int qy, unsigned mask, const __m128& z, bool cw) {
  if (m_readsMisc) WriteMisc(&m_pm.misc[0], &m_pm.misc[1], qx, qy, cw);
  m_pm.lanes = 0xF;
  if (!(Lowered() ? m_plan.Run(&m_samplers) : sh::ShaderRun(*m_ps, m_pm, m_psConst, &m_samplers))) return;
  mask &= ~m_pm.killed;
  if (!mask) return;
  MergeQuad(qx, qy, mask, z, cw);
}

// The plain case's pixels of one quad in lane order (one 8-bit target,
// everything written, no tests; blended or not): blending reads the pixels
// under it from `rows`, lanes outside the mask reading 0.
inline __attribute__((always_inline)) __m128i Drawer::SimplePixels(const ShaderQuad& c, uint8_t* const rows[2],
                                                                   unsigned mask) const {
  if (!m_blend) return Argb8(Unit(c.c[0]), Unit(c.c[1]), Unit(c.c[2]), Unit(c.c[3]), m_rt[0].alpha);
  return BlendedPixels(c, rows, mask);
}

__m128i Drawer::BlendedPixels(const ShaderQuad& c, uint8_t* const rows[2], unsigned mask) const {
  const __m128 one = _mm_set1_ps(1.f);
  __m128 out[4];
  for (int k = 0; k < 4; ++k) out[k] = Unit(c.c[k]);
  // Built in registers (narrow stores read back as a vector stall).
  auto old = [&](unsigned l) {
    int32_t v = 0;
    if (mask & (1u << l)) std::memcpy(&v, rows[l >> 1] + 4 * (l & 1), 4);
    return v;
  };
  const __m128i packed = mask == 0xF ? _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[0])),
                                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[1])))
                                     : _mm_set_epi32(old(3), old(2), old(1), old(0));
  const __m128 k = _mm_set1_ps(1.f / 255.f);
  __m128 dst[4];
  for (int ch = 0; ch < 3; ++ch)
    dst[ch] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(packed, 16 - 8 * ch), _mm_set1_epi32(255))), k);
  dst[3] = m_rt[0].alpha ? _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(packed, 24)), k) : one;
  __m128 fs[4], fd[4];
  BlendFactor4(m_srcBlend, out, dst, fs);
  BlendFactor4(m_destBlend, out, dst, fd);
  __m128 result[4];
  for (int ch = 0; ch < 3; ++ch) result[ch] = BlendOp4(m_colourOp, out[ch], fs[ch], dst[ch], fd[ch]);
  if (m_srcBlendAlpha != m_srcBlend || m_destBlendAlpha != m_destBlend) {
    BlendFactor4(m_srcBlendAlpha, out, dst, fs);
    BlendFactor4(m_destBlendAlpha, out, dst, fd);
  }
  result[3] = BlendOp4(m_alphaOp, out[3], fs[3], dst[3], fd[3]);
  return Argb8(Unit(result[0]), Unit(result[1]), Unit(result[2]), Unit(result[3]), m_rt[0].alpha);
}

void Drawer::SimpleQuad(const ShaderQuad& c, int qx, int qy, unsigned mask) {
  d3d9Surface* t = m_rt[0].surface;
  uint8_t* row0 = t->DrawBits() + size_t(qy) * t->Pitch() + size_t(qx) * 4;
  uint8_t* const rows[2] = {row0, row0 + t->Pitch()};
  const __m128i argb = SimplePixels(c, rows, mask);
  if (mask == 0xF) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[0]), argb);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[1]), _mm_unpackhi_epi64(argb, argb));
  } else {
    alignas(16) uint32_t px[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(px), argb);
    for (unsigned l = 0; l < 4; ++l)
      if (mask & (1u << l)) std::memcpy(rows[l >> 1] + 4 * (l & 1), &px[l], 4);
  }
  m_samples += Lanes(mask);
}

// The 256-bit forms of the row merges: two quads side by side in one vector,
// quad q in the low half. Every lane takes the operations the 128-bit forms
// give it, in the same order, so the same bits.
__attribute__((target("avx2"), always_inline)) inline __m256 Pair(const ShaderQuad& a, const ShaderQuad& b,
                                                                    unsigned k) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(a.c[k]), b.c[k], 1);
}

// Two whole neighbouring quads of the plain unblended 8-bit case: Argb8 of
// Unit of each channel, four pixels a line.
__attribute__((target("avx2"))) void Argb8Pair(const ShaderQuad& a, const ShaderQuad& b, bool alpha, uint8_t* line0,
                                              uint8_t* line1) {
  const __m256i a8 = alpha ? Channel8(Pair(a, b, 3)) : _mm256_set1_epi32(255);
  const __m256i argb =
      _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(a8, 24), _mm256_slli_epi32(Channel8(Pair(a, b, 0)), 16)),
                      _mm256_or_si256(_mm256_slli_epi32(Channel8(Pair(a, b, 1)), 8), Channel8(Pair(a, b, 2))));
  const __m256i lines = PairLines(argb);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(line0), _mm256_castsi256_si128(lines));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(line1), _mm256_extracti128_si256(lines, 1));
}

// R5G6B5 words of two quads, as Pack565(Finite(...)) gives them. Finite
// adds nothing here: the saturation maps NaN (max gives its second operand),
// -0 and everything outside [0, 1] as Finite and its clamp would.
__attribute__((target("avx2"), always_inline)) inline __m256i Pack565Pair(const ShaderQuad& a, const ShaderQuad& b) {
  const __m256i r = UnormWide(Pair(a, b, 0), 5), g = UnormWide(Pair(a, b, 1), 6), bl = UnormWide(Pair(a, b, 2), 5);
  return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r, 11), _mm256_slli_epi32(g, 5)), bl);
}

// `quads` (2 or 4) whole unblended R5G6B5 quads side by side from colour[0]
// on: four or eight pixels a line.
__attribute__((target("avx2"))) void Row565Wide(const ShaderQuad* colour, unsigned quads, uint8_t* line0,
                                               uint8_t* line1) {
  const __m256i left = PairLines(Pack565Pair(colour[0], colour[1]));
  if (quads == 4) {
    const __m256i right = PairLines(Pack565Pair(colour[2], colour[3]));
    const __m256i words = _mm256_packus_epi32(left, right);  // below 2^16: unchanged
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line0), _mm256_castsi256_si128(words));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line1), _mm256_extracti128_si256(words, 1));
    return;
  }
  const __m256i words = _mm256_packus_epi32(left, left);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(line0), _mm256_castsi256_si128(words));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(line1), _mm256_extracti128_si256(words, 1));
}

// A row's merge where it reads only colour 0 (the plain case and WriteQuad's):
// straight from the row's registers, in the order the quads were found.
void Drawer::MergeRow(const unsigned killed[]) {
  const ShaderQuad* colour = m_rowColour;
  const unsigned count = m_rowCount;
  if (m_quadWrite) {
    if (m_rt[0].format == D3DFMT_R5G6B5 && !m_blend) return Row565(colour, killed);
    for (unsigned q = 0; q < count; ++q) {
      const RowQuad& r = m_rowQuads[q];
      if (const unsigned mask = r.mask & ~killed[q]) WriteQuad(colour[q], r.qx, r.qy, mask);
    }
    return;
  }
  d3d9Surface* t = m_rt[0].surface;
  uint8_t* const bits = t->DrawBits();
  const size_t pitch = t->Pitch();
  for (unsigned q = 0; q < count;) {
    const RowQuad& r = m_rowQuads[q];
    const unsigned mask = r.mask & ~killed[q];
    // Two whole neighbouring quads: four pixels a line in one store. Their
    // pixels are apart, so blending reads the same destination either way.
    if (mask == 0xF && q + 1 < count) {
      const RowQuad& n = m_rowQuads[q + 1];
      if (n.qy == r.qy && n.qx == r.qx + 2 && (n.mask & ~killed[q + 1]) == 0xF) {
        uint8_t* row0 = bits + size_t(r.qy) * pitch + size_t(r.qx) * 4;
        if (m_wide && !m_blend) {
          Argb8Pair(colour[q], colour[q + 1], m_rt[0].alpha, row0, row0 + pitch);
          m_samples += 8;
          q += 2;
          continue;
        }
        uint8_t* const left[2] = {row0, row0 + pitch};
        uint8_t* const right[2] = {row0 + 8, row0 + pitch + 8};
        const __m128i a = SimplePixels(colour[q], left, 0xF), b = SimplePixels(colour[q + 1], right, 0xF);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(left[0]), _mm_unpacklo_epi64(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(left[1]), _mm_unpackhi_epi64(a, b));
        m_samples += 8;
        q += 2;
        continue;
      }
    }
    if (mask) SimpleQuad(colour[q], r.qx, r.qy, mask);
    ++q;
  }
}

// The output merger of one shaded quad: its results in the pixel machine's output registers.
void Drawer::MergeQuad(int qx, int qy, unsigned mask, const __m128& z, bool cw) {
  if (m_simple) {
    SimpleQuad(sh::ShaderColorResult(*m_ps, m_pm, 0), qx, qy, mask);
    return;
  }
  if (m_quadWrite) {
    WriteQuad(sh::ShaderColorResult(*m_ps, m_pm, 0), qx, qy, mask);
    return;
  }
  alignas(16) float depth[4];
  _mm_store_ps(depth, m_writesDepth ? m_pm.oDepth.c[0] : z);
  alignas(16) float colour[d3d9kRenderTargets][4][4];  // [target][component][lane]
  for (unsigned i = 0; i < m_rtCount; ++i) {
    if (!m_rt[i].surface) continue;
    const ShaderQuad& c = sh::ShaderColorResult(*m_ps, m_pm, i);
    for (int k = 0; k < 4; ++k) _mm_store_ps(colour[i][k], c.c[k]);
  }
  const bool alphaTest = rs[D3DRS_ALPHATESTENABLE] != 0;
  alignas(16) float alpha0[4];
  if (alphaTest) _mm_store_ps(alpha0, sh::ShaderColorResult(*m_ps, m_pm, 0).c[3]);
  for (unsigned l = 0; l < 4; ++l) {
    if (!(mask & (1u << l))) continue;
    const int x = qx + int(l & 1), y = qy + int(l >> 1);
    if (alphaTest) {
      const float alpha = alpha0[l];
      const uint32_t a8 = uint32_t(std::clamp(std::isnan(alpha) ? 0.f : alpha, 0.f, 1.f) * 255.f + 0.5f);
      if (!d3d9Compare(rs[D3DRS_ALPHAFUNC], a8, rs[D3DRS_ALPHAREF] & 0xFF)) continue;
    }
    if (!DepthStencil(x, y, depth[l], cw)) continue;
    ++m_samples;
    for (unsigned i = 0; i < m_rtCount; ++i) {
      if (!m_rt[i].surface) continue;
      const float src[4] = {colour[i][0][l], colour[i][1][l], colour[i][2][l], colour[i][3][l]};
      WriteColour(m_rt[i], x, y, src);
    }
  }
}

// Unblended R5G6B5 pixels of whole quads found side by side on a line: four
// (two quads) or eight pixels a line per store.
void Drawer::Row565(const ShaderQuad* colour, const unsigned killed[]) {
  d3d9Surface* s = m_rt[0].surface;
  uint8_t* const bits = s->DrawBits();
  const size_t pitch = s->Pitch();
  const bool clampIt = m_rt[0].clamp;
  const __m128i bias = _mm_set1_epi32(0x8000), flip = _mm_set1_epi16(-0x8000);
  auto pixels = [&](unsigned q) __attribute__((always_inline)) {
    const ShaderQuad& c = colour[q];
    return Pack565(Finite(c.c[0], clampIt), Finite(c.c[1], clampIt), Finite(c.c[2], clampIt));
  };
  // Words below 2^16 to 16 bits: the signed pack keeps them once moved into its range.
  auto lines = [&](__m128i a, __m128i b) __attribute__((always_inline)) {
    return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(_mm_unpacklo_epi64(a, b), bias),
                                         _mm_sub_epi32(_mm_unpackhi_epi64(a, b), bias)),
                         flip);
  };
  const unsigned count = m_rowCount;
  for (unsigned q = 0; q < count;) {
    const RowQuad& r = m_rowQuads[q];
    const unsigned mask = r.mask & ~killed[q];
    // Quad q + k whole and k quads right of quad q.
    auto whole = [&](unsigned k) {
      if (q + k >= count) return false;
      const RowQuad& n = m_rowQuads[q + k];
      return n.qy == r.qy && n.qx == r.qx + 2 * int(k) && (n.mask & ~killed[q + k]) == 0xF;
    };
    if (mask == 0xF && whole(1)) {
      uint8_t* row0 = bits + size_t(r.qy) * pitch + size_t(r.qx) * 2;
      if (m_wide) {
        const unsigned quads = whole(2) && whole(3) ? 4 : 2;
        Row565Wide(colour + q, quads, row0, row0 + pitch);
        m_samples += 4 * quads;
        q += quads;
        continue;
      }
      const __m128i left = lines(pixels(q), pixels(q + 1));
      if (whole(2) && whole(3)) {
        const __m128i right = lines(pixels(q + 2), pixels(q + 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row0), _mm_unpacklo_epi64(left, right));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row0 + pitch), _mm_unpackhi_epi64(left, right));
        m_samples += 16;
        q += 4;
        continue;
      }
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), left);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row0 + pitch), _mm_unpackhi_epi64(left, left));
      m_samples += 8;
      q += 2;
      continue;
    }
    if (mask) WriteQuad(colour[q], r.qx, r.qy, mask);
    ++q;
  }
}

// What WriteColour does for each pixel, on the quad's four pixels at once,
// for one R32F or R5G6B5 target with every channel written and no tests:
// the same operations in the same order, so the same bits.
void Drawer::WriteQuad(const ShaderQuad& c, int qx, int qy, unsigned mask) {
  const ColourTarget& t = m_rt[0];
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.f);
  // std::clamp(v, 0, 1): -0 and NaN pass through it unchanged.
  auto clamp = [&](__m128 v) {
    const __m128 high = _mm_or_ps(_mm_and_ps(_mm_cmplt_ps(one, v), one), _mm_andnot_ps(_mm_cmplt_ps(one, v), v));
    const __m128 low = _mm_cmplt_ps(v, zero);
    return _mm_or_ps(_mm_and_ps(low, zero), _mm_andnot_ps(low, high));
  };
  // Named one by one: a loop over an array here kept the colour in memory.
  __m128 out[4] = {Finite(c.c[0], t.clamp), Finite(c.c[1], t.clamp), Finite(c.c[2], t.clamp), Finite(c.c[3], t.clamp)};
  d3d9Surface* s = t.surface;
  uint8_t* row0 = s->DrawBits() + size_t(qy) * s->Pitch() + size_t(qx) * t.bytes;
  uint8_t* rows[2] = {row0, row0 + s->Pitch()};
  const bool is565 = t.format == D3DFMT_R5G6B5;
  if (m_blend) {
    alignas(16) float dst[4][4];
    for (unsigned l = 0; l < 4; ++l) {
      d3d9Colour d = {0.f, 0.f, 0.f, 1.f};
      if (mask & (1u << l)) d3d9DecodePixels(t.format, rows[l >> 1] + t.bytes * (l & 1), 1, &d);
      dst[0][l] = d.r, dst[1][l] = d.g, dst[2][l] = d.b, dst[3][l] = d.a;
    }
    __m128 d[4], fs[4], fd[4], result[4];
    for (int k = 0; k < 4; ++k) d[k] = _mm_load_ps(dst[k]);
    BlendFactor4(m_srcBlend, out, d, fs);
    BlendFactor4(m_destBlend, out, d, fd);
    for (int k = 0; k < 3; ++k) result[k] = BlendOp4(m_colourOp, out[k], fs[k], d[k], fd[k]);
    if (m_srcBlendAlpha != m_srcBlend || m_destBlendAlpha != m_destBlend) {
      BlendFactor4(m_srcBlendAlpha, out, d, fs);
      BlendFactor4(m_destBlendAlpha, out, d, fd);
    }
    result[3] = BlendOp4(m_alphaOp, out[3], fs[3], d[3], fd[3]);
    for (int k = 0; k < 4; ++k) out[k] = t.clamp ? clamp(result[k]) : result[k];
  }
  if (is565) {
    Store565Quad(Pack565(out[0], out[1], out[2]), rows, mask);
  } else if (mask == 0xF) {
    _mm_storel_pi(reinterpret_cast<__m64*>(rows[0]), out[0]);
    _mm_storeh_pi(reinterpret_cast<__m64*>(rows[1]), out[0]);
  } else {
    alignas(16) float red[4];
    _mm_store_ps(red, out[0]);
    for (unsigned l = 0; l < 4; ++l)
      if (mask & (1u << l)) std::memcpy(rows[l >> 1] + 4 * (l & 1), &red[l], 4);
  }
  m_samples += Lanes(mask);
}

bool Drawer::DepthStencil(int x, int y, float z, bool cw) {
  if (!m_depth) return true;
  uint8_t* p = m_depth->DrawBits() + size_t(y) * m_depth->Pitch() + size_t(x) * m_depth->Info().bytes;
  const D3DFORMAT f = m_depth->Format();
  uint32_t stored = 0;
  uint8_t stencil = 0;
  if (f == D3DFMT_D16 || f == D3DFMT_D16_LOCKABLE) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    stored = v;
  } else {
    std::memcpy(&stored, p, 4);
    if (f != D3DFMT_D32) {
      stencil = uint8_t(stored & 0xFF);
      stored >>= 8;
    }
  }
  bool depthPass = true;
  uint32_t zq = stored;
  if (m_depthTest) {
    const double zc = std::clamp(std::isnan(z) ? 0.0 : double(z), 0.0, 1.0);
    zq = uint32_t(zc * double(m_depthMax) + 0.5);
    depthPass = d3d9Compare(rs[D3DRS_ZFUNC], zq, stored);
  }
  bool pass = depthPass;
  uint8_t newStencil = stencil;
  if (m_stencil) {
    const bool back = !cw && rs[D3DRS_TWOSIDEDSTENCILMODE];
    const DWORD func = rs[back ? D3DRS_CCW_STENCILFUNC : D3DRS_STENCILFUNC];
    const uint8_t ref = uint8_t(rs[D3DRS_STENCILREF]), readMask = uint8_t(rs[D3DRS_STENCILMASK]);
    const bool stencilPass = d3d9Compare(func, ref & readMask, stencil & readMask);
    DWORD op;
    if (!stencilPass) {
      op = rs[back ? D3DRS_CCW_STENCILFAIL : D3DRS_STENCILFAIL];
      pass = false;
    } else if (!depthPass) {
      op = rs[back ? D3DRS_CCW_STENCILZFAIL : D3DRS_STENCILZFAIL];
    } else {
      op = rs[back ? D3DRS_CCW_STENCILPASS : D3DRS_STENCILPASS];
    }
    const uint8_t writeMask = uint8_t(rs[D3DRS_STENCILWRITEMASK]);
    newStencil = uint8_t((stencil & ~writeMask) | (StencilOp(op, stencil, ref) & writeMask));
  }
  const bool writeDepth = pass && m_depthWrite;
  if (writeDepth || newStencil != stencil) {
    const uint32_t d = writeDepth ? zq : stored;
    if (f == D3DFMT_D16 || f == D3DFMT_D16_LOCKABLE) {
      const uint16_t v = uint16_t(d);
      std::memcpy(p, &v, 2);
    } else if (f == D3DFMT_D32) {
      std::memcpy(p, &d, 4);
    } else {
      const uint32_t v = (d << 8) | newStencil;
      std::memcpy(p, &v, 4);
    }
  }
  return pass;
}

void BlendFactor(DWORD mode, const float s[4], const float d[4], const float f[4], float out[4]) {
  switch (mode) {
    case D3DBLEND_ZERO: out[0] = out[1] = out[2] = out[3] = 0.f; return;
    case D3DBLEND_SRCCOLOR: std::memcpy(out, s, 16); return;
    case D3DBLEND_INVSRCCOLOR: for (int k = 0; k < 4; ++k) out[k] = 1.f - s[k]; return;
    case D3DBLEND_SRCALPHA:
    case D3DBLEND_BOTHSRCALPHA: out[0] = out[1] = out[2] = out[3] = s[3]; return;
    case D3DBLEND_INVSRCALPHA:
    case D3DBLEND_BOTHINVSRCALPHA: out[0] = out[1] = out[2] = out[3] = 1.f - s[3]; return;
    case D3DBLEND_DESTALPHA: out[0] = out[1] = out[2] = out[3] = d[3]; return;
    case D3DBLEND_INVDESTALPHA: out[0] = out[1] = out[2] = out[3] = 1.f - d[3]; return;
    case D3DBLEND_DESTCOLOR: std::memcpy(out, d, 16); return;
    case D3DBLEND_INVDESTCOLOR: for (int k = 0; k < 4; ++k) out[k] = 1.f - d[k]; return;
    case D3DBLEND_SRCALPHASAT:
      out[0] = out[1] = out[2] = std::min(s[3], 1.f - d[3]);
      out[3] = 1.f;
      return;
    case D3DBLEND_BLENDFACTOR: std::memcpy(out, f, 16); return;
    case D3DBLEND_INVBLENDFACTOR: for (int k = 0; k < 4; ++k) out[k] = 1.f - f[k]; return;
    default: out[0] = out[1] = out[2] = out[3] = 1.f; return;
  }
}

float BlendOp(DWORD op, float s, float fs, float d, float fd) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return s * fs - d * fd;
    case D3DBLENDOP_REVSUBTRACT: return d * fd - s * fs;
    case D3DBLENDOP_MIN: return std::min(s, d);
    case D3DBLENDOP_MAX: return std::max(s, d);
    default: return s * fs + d * fd;
  }
}

void Drawer::WriteColour(const ColourTarget& t, int x, int y, const float in[4]) {
  uint8_t* p = t.surface->DrawBits() + size_t(y) * t.surface->Pitch() + size_t(x) * t.bytes;
  float src[4];
  for (int k = 0; k < 4; ++k) {
    float v = std::isnan(in[k]) ? 0.f : in[k];
    src[k] = t.clamp ? std::clamp(v, 0.f, 1.f) : v;
  }
  const bool needDest = m_blend || t.mask != 0xF;
  float dst[4] = {0, 0, 0, 1};
  uint32_t packed = 0;
  if (needDest) {
    if (t.fast8) {
      std::memcpy(&packed, p, 4);
      dst[0] = float((packed >> 16) & 255) / 255.f;
      dst[1] = float((packed >> 8) & 255) / 255.f;
      dst[2] = float(packed & 255) / 255.f;
      dst[3] = t.alpha ? float(packed >> 24) / 255.f : 1.f;
    } else {
      d3d9Colour c;
      d3d9DecodePixels(t.format, p, 1, &c);
      dst[0] = c.r;
      dst[1] = c.g;
      dst[2] = c.b;
      dst[3] = c.a;
    }
    if (t.srgb)
      for (int k = 0; k < 3; ++k) dst[k] = d3d9SrgbToLinear(dst[k]);
  }
  float out[4] = {src[0], src[1], src[2], src[3]};
  if (m_blend) {
    float fs[4], fd[4];
    BlendFactor(m_srcBlend, src, dst, m_blendFactor, fs);
    BlendFactor(m_destBlend, src, dst, m_blendFactor, fd);
    for (int k = 0; k < 3; ++k) out[k] = BlendOp(m_colourOp, src[k], fs[k], dst[k], fd[k]);
    if (m_srcBlendAlpha != m_srcBlend || m_destBlendAlpha != m_destBlend) {
      BlendFactor(m_srcBlendAlpha, src, dst, m_blendFactor, fs);
      BlendFactor(m_destBlendAlpha, src, dst, m_blendFactor, fd);
    }
    out[3] = BlendOp(m_alphaOp, src[3], fs[3], dst[3], fd[3]);
    if (t.clamp)
      for (float& v : out) v = std::clamp(v, 0.f, 1.f);
  }
  for (int k = 0; k < 4; ++k)
    if (!(t.mask & (1u << k))) out[k] = dst[k];
  if (t.srgb)
    for (int k = 0; k < 3; ++k) out[k] = d3d9LinearToSrgb(out[k]);
  if (t.fast8) {
    auto to8 = [](float v) { return uint32_t(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f); };
    const uint32_t alpha = t.alpha ? to8(out[3]) : 255u;
    packed = (alpha << 24) | (to8(out[0]) << 16) | (to8(out[1]) << 8) | to8(out[2]);
    std::memcpy(p, &packed, 4);
  } else {
    const d3d9Colour c = {out[0], out[1], out[2], out[3]};
    d3d9EncodePixels(t.format, &c, 1, p);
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


}  // namespace

bool d3d9Compare(DWORD func, uint32_t a, uint32_t b) {
  switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return a < b;
    case D3DCMP_EQUAL: return a == b;
    case D3DCMP_LESSEQUAL: return a <= b;
    case D3DCMP_GREATER: return a > b;
    case D3DCMP_NOTEQUAL: return a != b;
    case D3DCMP_GREATEREQUAL: return a >= b;
    default: return true;
  }
}

namespace {

// A queued draw: what its pixel work reads, held apart from the device's
// state, which the caller goes on changing.
struct SplitJob {
  d3d9State state;
  d3d9Targets targets;
  d3d9DrawCall draw;
  ShadedDraw shaded;
  int top = 0, bottom = 0;  // the rows it may touch
  unsigned count = 0;
  UINT samples[64] = {};
};

SplitJob* Jobs() {
  static SplitJob* jobs = new SplitJob[d3d9kQueuedRounds];
  return jobs;
}

// What the queued draws write (surfaces) and read (textures), and how many
// workers they are split over: a draw that reads what they write, writes
// what they read, or splits another way waits for them.
struct Queued {
  std::vector<const d3d9Surface*> written;
  std::vector<const d3d9Counted*> read;
  unsigned count = 0;
};

bool Meets(const Queued& queued, const d3d9State& state, const d3d9Targets& targets, unsigned count) {
  if (queued.count != count) return true;
  for (const d3d9Counted* texture : state.texture) {
    if (!texture) continue;
    for (const d3d9Surface* s : queued.written)
      if (s->Container() == texture) return true;
  }
  auto reads = [&](const d3d9Surface* s) {
    if (!s) return false;
    for (const d3d9Counted* texture : queued.read)
      if (s->Container() == texture) return true;
    return false;
  };
  for (const d3d9Surface* s : targets.colour)
    if (reads(s)) return true;
  return reads(targets.depthStencil);
}

void Note(Queued* queued, const d3d9State& state, const d3d9Targets& targets, unsigned count) {
  auto add = [](auto& list, auto* item) {
    if (item && std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
  };
  for (const d3d9Counted* texture : state.texture) add(queued->read, texture);
  for (const d3d9Surface* s : targets.colour) add(queued->written, s);
  add(queued->written, static_cast<const d3d9Surface*>(targets.depthStencil));
  queued->count = count;
}

void DrawShare(void* context, unsigned index, d3d9Bands& bands) {
  SplitJob& job = *static_cast<SplitJob*>(context);
  job.samples[index] = 0;
  int band = bands.Next();
  if (band < 0) return;
  // Each worker prepares the draw itself, once for all the bands it takes:
  // the pixel machine, the samplers' decoded rows and the shortcuts' state
  // are its own.
  Drawer drawer(job.state, job.targets, job.draw);
  if (!drawer.Prepare()) return;
  for (; band >= 0; band = bands.Next()) {
    d3d9RowShare share = d3d9RowShare::OfBand(band);
    share.counts = band == d3d9RowShare::Band(job.top);
    drawer.SetShare(share);
    drawer.Primitives(job.shaded);
  }
  job.samples[index] = drawer.Samples();
}

}  // namespace

UINT d3d9Rasterise(const d3d9State& state, const d3d9Targets& targets, const d3d9DrawCall& draw, bool samplesNow) {
  if (!state.vertexShader || !state.pixelShader || !state.declaration) return 0;
  static std::mutex posting;  // one thread queues draws at a time
  std::unique_lock<std::mutex> lock(posting);
  static Queued queued;
  if (!d3d9RoundsPending()) {
    queued.written.clear();
    queued.read.clear();
  }
  const unsigned workers = std::min(d3d9WorkerCount(), 64u);
  // The vertex stage below reads textures on this thread.
  if (d3d9RoundsPending() && Meets(queued, state, targets, workers)) d3d9FinishRounds();
  Drawer drawer(state, targets, draw);
  if (!drawer.Prepare()) return 0;
  thread_local ShadedDraw shaded;
  drawer.Shade(&shaded);
  int top = 0, bottom = 0;
  const int64_t area = workers > 1 ? drawer.Area(shaded, &top, &bottom) : 0;
  // Small draws stay on this thread: waking the workers and preparing the
  // draw once for each would cost more than their rows.
  if (workers == 1 || area == 0 || area < d3d9LeastSplitPixels() || drawer.ReadsTarget()) {
    d3d9FinishRounds();
    lock.unlock();
    drawer.Primitives(shaded);
    return drawer.Samples();
  }
  // The targets take their write access here, before any worker does.
  for (d3d9Surface* s : targets.colour)
    if (s) s->DrawBits();
  if (targets.depthStencil) targets.depthStencil->DrawBits();
  SplitJob& job = Jobs()[d3d9ReserveRound()];
  job.state = state;
  job.targets = targets;
  job.draw = draw;
  std::swap(job.shaded, shaded);
  job.top = top;
  job.bottom = bottom;
  job.count = workers;
  if (!d3d9RoundsPending()) {
    queued.written.clear();
    queued.read.clear();
  }
  Note(&queued, state, targets, workers);
  d3d9PostRound(workers, d3d9RowShare::Band(top), d3d9RowShare::Band(bottom - 1), DrawShare, &job);
  if (!samplesNow) return 0;
  d3d9FinishRounds();
  UINT samples = 0;
  for (unsigned i = 0; i < workers; ++i) samples += job.samples[i];
  return samples;
}
// Counted by the workers too: the queued draws finish first.
uint32_t d3d9RepeatedQuadCount() {
  d3d9FinishRounds();
  return RepeatedQuads.load(std::memory_order_relaxed);
}
