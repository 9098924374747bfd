// The drawer the draw path shares between its stages: what a draw keeps
// from set-up to merge (links, targets, planes, the row being gathered) and
// the small decoders and blend steps more than one stage uses. Only the
// d3d9Raster*.cpp files include it.
#pragma once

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
#include "platform/d3d9/d3d9Jitter.h"
#include "platform/d3d9/d3d9Sampler.h"
#include "platform/d3d9/d3d9Span.h"
#include "platform/d3d9/d3d9Test.h"
#include "platform/d3d9/d3d9Workers.h"
#include "platform/d3d9/shader/shaderInterp.h"

namespace d3d9raster {

using namespace d3d9merge;
using namespace d3d9merge;
using sh::ShaderQuad;

inline float AsFloat(DWORD v) {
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

inline uint8_t StencilOp(DWORD op, uint8_t s, uint8_t ref) {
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

inline bool IsFloatFormat(D3DFORMAT f) {
  return f == D3DFMT_R16F || f == D3DFMT_G16R16F || f == D3DFMT_A16B16G16R16F || f == D3DFMT_R32F ||
         f == D3DFMT_G32R32F || f == D3DFMT_A32B32G32R32F;
}

// Blend factors and operations on four pixels at once (channels in s, d, f).
inline void BlendFactor4(DWORD mode, const __m128 s[4], const __m128 d[4], __m128 out[4]) {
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

inline __m128 BlendOp4(DWORD op, __m128 s, __m128 fs, __m128 d, __m128 fd) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return _mm_sub_ps(_mm_mul_ps(s, fs), _mm_mul_ps(d, fd));
    case D3DBLENDOP_REVSUBTRACT: return _mm_sub_ps(_mm_mul_ps(d, fd), _mm_mul_ps(s, fs));
    case D3DBLENDOP_MIN: return _mm_min_ps(s, d);
    case D3DBLENDOP_MAX: return _mm_max_ps(s, d);
    default: return _mm_add_ps(_mm_mul_ps(s, fs), _mm_mul_ps(d, fd));
  }
}

inline bool UsesBlendFactor(DWORD mode) { return mode == D3DBLEND_BLENDFACTOR || mode == D3DBLEND_INVBLENDFACTOR; }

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
  // `depthDone`: the quad's lanes passed the depth and stencil tests before shading.
  void MergeQuad(int qx, int qy, unsigned mask, const __m128& z, bool cw, bool depthDone = false);
  // The lanes of `mask` that pass the depth and stencil tests, with the
  // buffer updated as DepthStencil updates it lane by lane.
  unsigned DepthQuad(int qx, int qy, unsigned mask, const __m128& z, bool cw);
  // Tests a gathered row's quads before they run, dropping those with no lane left.
  void DepthRow(bool cw);
  void WriteMisc(sh::ShaderQuad* pos, sh::ShaderQuad* face, int qx, int qy, bool cw) const;
  bool Lowered();
  bool RowsReady();
  void FlushRow(bool cw);
  void ShadeRow(bool cw);
  struct Repeat;
  unsigned TakeRepeats(Repeat out[]);
  bool RepeatKey(unsigned first, unsigned count, uint32_t key[]) const;
  void WriteRepeats(const Repeat repeats[], unsigned count);
  // Where depth goes first, the row's depth test too: only the quads that
  // pass have their varyings interpolated.
  void InterpolateRow(bool cw);
  unsigned InterpolatePairs();
  unsigned DepthPairs();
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
  // The quads a row takes before it runs: all it holds, but for programs
  // whose quads may repeat others (below), whose runs of whole quads are
  // checked at once and seldom repeat whole when long.
  static constexpr unsigned kRepeatRowQuads = 32;
  unsigned m_rowLimit = kRowQuads;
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
  // Rows of the deferred shadows' jitter program run compiled (d3d9JitterRow)
  // from the row's texture coordinates into its colour register.
  d3d9JitterProgram m_jitter;
  const ShaderQuad* m_jitterCoords = nullptr;
  ShaderQuad* m_jitterColour = nullptr;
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
  // The plain case's blends decode the destination as WriteColour does (a
  // division by 255) for draws with a depth buffer, which took that path
  // before their depth went first; the others keep their multiplication.
  bool m_destDivided = false;
  bool m_quadWrite = false;  // see WriteQuad
  bool m_wide = false;       // the row merges' 256-bit forms (d3d9WideVectorsOn)
  d3d9Surface* m_depth = nullptr;
  bool m_depthTest = false, m_depthWrite = false, m_stencil = false;
  // Depth and stencil tested before shading (rows) or before the colour
  // merge (quads): the program cannot change their outcome.
  bool m_depthFirst = false;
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


}  // namespace d3d9raster
