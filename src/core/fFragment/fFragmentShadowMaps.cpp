// Shadow maps of scene render nodes (see fFragmentShadowMaps.h): directional
// cascades in one R32F atlas per light, spot shadows in a shared 1024-texel
// atlas and box shadows, with the per-frame fitting of their cameras.
#include "core/fFragment/fFragmentShadowMaps.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/device/f3dDevice.h"
#include "core/device/f3dSurface.h"
#include "core/fFragment/fFragmentDeferredShadows.h"
#include "core/fFragment/fFragmentDrawContext.h"
#include "core/fFragment/fFragmentLight.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentRenderNode.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fFrameCounts.h"
#include "core/runtime/fReport.h"

namespace {

void Report(const char* text) {
  ReportMessage(kReportError, nullptr, text, "fFragment", 0, __FILE__, __LINE__, __func__);
}

constexpr uint32_t kShadowPass = 3;
constexpr uint32_t kShadowFormat = 16;  // R32F
constexpr uint32_t kSpotAtlas = 1024;

float Dot(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec4 Cross(const Vec4& a, const Vec4& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
Vec4 Sub(const Vec4& a, const Vec4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
Vec4 Add(const Vec4& a, const Vec4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, 0.0f}; }
Vec4 Scale(const Vec4& a, float s) { return {a.x * s, a.y * s, a.z * s, 0.0f}; }
// The unit vector, or the fallback when the length is zero or not a number.
Vec4 Unit(const Vec4& v, const Vec4& fallback) {
  const float length = std::sqrt(Dot(v, v));
  if (!(length > 0.0f) || !std::isfinite(1.0f / length)) return fallback;
  return Scale(v, 1.0f / length);
}

// The plane through a, b, c with its normal (b - a) x (c - a) normalised.
Vec4 PlaneFromPoints(const Vec4& a, const Vec4& b, const Vec4& c) {
  Vec4 n = Unit(Cross(Sub(b, a), Sub(c, a)), Vec4{0.0f, 0.0f, 0.0f, 0.0f});
  n.w = Dot(n, a);
  return n;
}

// Rows i of m times t, so (p, 1) m t is the transformed point.
Matrix44 Multiply(const Matrix44& m, const Matrix44& t) {
  Matrix44 out;
  for (int i = 0; i < 4; ++i) out.row[i] = Mat44TransformVec4(m.row[i], t);
  return out;
}

Vec4 Column(const Matrix44& m, int c) {
  const float* r0 = &m.row[0].x;
  return {r0[c], r0[4 + c], r0[8 + c], r0[12 + c]};
}

void Orient(f3dxCamera& camera, const Vec4& forward, const Vec4& up) {
  Matrix33 basis;
  basis.R = Cross(up, forward);
  basis.U = up;
  basis.F = forward;
  camera.SetBasisFromForwardUp(basis);
}

}  // namespace

// ---- layouts ----

uint32_t ShadowLayoutCascades(const fFragmentShadowLayout& layout) { return layout.mode <= 3 ? layout.mode + 1 : 0; }

void ShadowLayoutAtlas(const fFragmentShadowLayout& layout, uint32_t& width, uint32_t& height) {
  static constexpr uint32_t kAcross[4] = {1, 2, 3, 2}, kDown[4] = {1, 1, 1, 2};
  width = layout.mode <= 3 ? layout.tile * kAcross[layout.mode] : 0;
  height = layout.mode <= 3 ? layout.tile * kDown[layout.mode] : 0;
}

Vec4 ShadowLayoutSize(const fFragmentShadowLayout& layout) {
  uint32_t w, h;
  ShadowLayoutAtlas(layout, w, h);
  const float fw = float(w), fh = float(h);
  if (layout.mode == 0 || layout.mode == 3) return {fw, fh, fw, fh};
  if (layout.mode <= 2) return {fw, fh, 0.0f, 0.0f};
  return {0.0f, 0.0f, 0.0f, 0.0f};
}

bool ShadowLayoutTileOrigin(const fFragmentShadowLayout& layout, uint32_t i, uint32_t& x, uint32_t& y) {
  if (i >= ShadowLayoutCascades(layout)) return false;
  if (layout.mode == 3) {
    x = (i & 1) * layout.tile;
    y = (i >> 1) * layout.tile;
  } else {
    x = i * layout.tile;
    y = 0;
  }
  return true;
}

void ShadowLayoutTileExtent(const fFragmentShadowLayout& layout, uint32_t i, float& hu, float& hv, float& mu,
                            float& mv) {
  static constexpr float kAcross[4] = {1.0f, 2.0f, 3.0f, 2.0f}, kDown[4] = {1.0f, 1.0f, 1.0f, 2.0f};
  hu = hv = 0.0f;
  mu = mv = FLT_MAX;
  if (layout.mode > 3) return;
  hu = 0.5f / kAcross[layout.mode];
  hv = 0.5f / kDown[layout.mode];
  if (i >= ShadowLayoutCascades(layout)) return;
  uint32_t w, h;
  ShadowLayoutAtlas(layout, w, h);
  const uint32_t column = layout.mode == 3 ? (i & 1) : i, row = layout.mode == 3 ? (i >> 1) : 0;
  mu = (2.0f * float(column) + 1.0f) * hu + 0.5f / float(w);
  mv = (2.0f * float(row) + 1.0f) * hv + 0.5f / float(h);
}

void DirectionalShadowBasis(const Vec4& direction, Vec4& d, Vec4& right, Vec4& up) {
  d = Unit(direction, Vec4{0.0f, 0.0f, 1.0f, 0.0f});
  const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  Vec4 v;
  if (ay > ax && ay >= az)
    v = {d.y, -d.x, 0.0f, 0.0f};
  else if (ax >= ay && ax >= az)
    v = {-d.z, 0.0f, d.x, 0.0f};
  else
    v = {0.0f, d.z, -d.y, 0.0f};
  right = Unit(v, Vec4{0.0f, 0.0f, 1.0f, 0.0f});
  up = Cross(d, right);
}

// ---- the caster volume ----

namespace {

struct Edge {
  int plane[2];
  int corner[2];
};

// The slice's twelve edges: each runs from its first to its second corner
// along (first plane's normal) x (second plane's normal).
constexpr Edge kSliceEdges[12] = {{{1, 0}, {2, 0}}, {{3, 0}, {3, 2}}, {{2, 0}, {1, 3}}, {{4, 0}, {0, 1}},
                                  {{5, 1}, {6, 4}}, {{5, 3}, {7, 6}}, {{5, 2}, {5, 7}}, {{5, 4}, {4, 5}},
                                  {{1, 3}, {6, 2}}, {{3, 2}, {7, 3}}, {{2, 4}, {5, 1}}, {{4, 1}, {4, 0}}};

struct Polyhedron {
  Vec4 planes[kCasterPlanes];
  Vec4 corners[kCasterPoints];
  Edge edges[24];
  int planeCount = 0, cornerCount = 0, edgeCount = 0;
};

// Cuts the polyhedron with the plane, keeping n.p - w < 0. False when the
// result does not fit (the caller keeps the uncut volume).
bool Cut(const Polyhedron& in, const Vec4& clip, Polyhedron& out) {
  float s[kCasterPoints];
  int cornerMap[kCasterPoints];
  out = Polyhedron();
  for (int i = 0; i < in.cornerCount; ++i) {
    s[i] = Dot(clip, in.corners[i]) - clip.w;
    cornerMap[i] = -1;
    if (s[i] < 0.0f) {
      if (out.cornerCount >= int(kCasterPoints)) return false;
      cornerMap[i] = out.cornerCount;
      out.corners[out.cornerCount++] = in.corners[i];
    }
  }
  bool planeKept[kCasterPlanes] = {};
  Edge whole[24], cut[24];
  int cutIn[24];  // the cut edge's corner slot that holds the cut point
  int wholeCount = 0, cutCount = 0;
  for (int e = 0; e < in.edgeCount; ++e) {
    const Edge& edge = in.edges[e];
    const bool k0 = cornerMap[edge.corner[0]] >= 0, k1 = cornerMap[edge.corner[1]] >= 0;
    if (!k0 && !k1) continue;
    planeKept[edge.plane[0]] = planeKept[edge.plane[1]] = true;
    if (k0 && k1) {
      whole[wholeCount++] = {{edge.plane[0], edge.plane[1]}, {cornerMap[edge.corner[0]], cornerMap[edge.corner[1]]}};
      continue;
    }
    const Vec4& p0 = in.corners[edge.corner[0]];
    const Vec4& p1 = in.corners[edge.corner[1]];
    const float a0 = std::fabs(s[edge.corner[0]]), a1 = std::fabs(s[edge.corner[1]]);
    Vec4 point = Scale(Add(Scale(p1, a0), Scale(p0, a1)), 1.0f / (a0 + a1));
    if (out.cornerCount >= int(kCasterPoints)) return false;
    const int slot = out.cornerCount;
    out.corners[out.cornerCount++] = point;
    Edge c = edge;
    c.corner[0] = k0 ? cornerMap[edge.corner[0]] : slot;
    c.corner[1] = k1 ? cornerMap[edge.corner[1]] : slot;
    cutIn[cutCount] = k0 ? 1 : 0;
    cut[cutCount++] = c;
  }
  int planeMap[kCasterPlanes];
  for (int p = 0; p < in.planeCount; ++p) {
    planeMap[p] = -1;
    if (!planeKept[p]) continue;
    planeMap[p] = out.planeCount;
    out.planes[out.planeCount++] = in.planes[p];
  }
  int clipIndex = -1;
  if (cutCount) {
    if (out.planeCount >= int(kCasterPlanes)) return false;
    clipIndex = out.planeCount;
    out.planes[out.planeCount++] = clip;
  }
  auto push = [&](Edge e) {
    e.plane[0] = planeMap[e.plane[0]];
    e.plane[1] = planeMap[e.plane[1]];
    out.edges[out.edgeCount++] = e;
  };
  for (int e = 0; e < wholeCount; ++e) push(whole[e]);
  for (int e = 0; e < cutCount; ++e) push(cut[e]);
  // Cut edges sharing a plane are joined on the clip plane, oriented along
  // clip normal x shared plane normal.
  for (int a = 0; a < cutCount; ++a)
    for (int b = a + 1; b < cutCount; ++b)
      for (int pa = 0; pa < 2; ++pa)
        for (int pb = 0; pb < 2; ++pb) {
          if (cut[a].plane[pa] != cut[b].plane[pb]) continue;
          if (out.edgeCount >= 24) return false;
          const int shared = planeMap[cut[a].plane[pa]];
          const Vec4 from = out.corners[cut[a].corner[cutIn[a]]], to = out.corners[cut[b].corner[cutIn[b]]];
          const Vec4 along = Cross(clip, out.planes[shared]);
          Edge e;
          e.plane[0] = clipIndex;
          e.plane[1] = shared;
          const bool forward = Dot(Sub(to, from), along) >= 0.0f;
          e.corner[0] = forward ? cut[a].corner[cutIn[a]] : cut[b].corner[cutIn[b]];
          e.corner[1] = forward ? cut[b].corner[cutIn[b]] : cut[a].corner[cutIn[a]];
          out.edges[out.edgeCount++] = e;
        }
  return true;
}

}  // namespace

namespace {

// The body swept along d up to the plane through q perpendicular to d;
// false when the result does not fit the volume's storage.
bool Sweep(const Polyhedron& body, const Vec4& d, const Vec4& q, f3dxFrustum& out) {
  bool away[kCasterPlanes] = {};
  for (int p = 0; p < body.planeCount; ++p) away[p] = Dot(body.planes[p], d) > 0.000001f;
  bool cornerKept[kCasterPoints] = {};
  for (int e = 0; e < body.edgeCount; ++e) {
    const Edge& edge = body.edges[e];
    if (away[edge.plane[0]] || away[edge.plane[1]]) cornerKept[edge.corner[0]] = cornerKept[edge.corner[1]] = true;
  }
  uint32_t planes = 0, points = 0;
  for (int p = 0; p < body.planeCount; ++p)
    if (away[p]) {
      if (planes >= kCasterPlanes) return false;
      out.planes[planes++] = body.planes[p];
    }
  for (int e = 0; e < body.edgeCount; ++e) {
    const Edge& edge = body.edges[e];
    if (away[edge.plane[0]] == away[edge.plane[1]]) continue;
    if (planes >= kCasterPlanes) return false;
    const Vec4 &a = body.corners[edge.corner[0]], &b = body.corners[edge.corner[1]];
    out.planes[planes++] = away[edge.plane[0]] ? PlaneFromPoints(b, a, Sub(b, d)) : PlaneFromPoints(a, b, Sub(a, d));
  }
  for (int c = 0; c < body.cornerCount; ++c)
    if (cornerKept[c]) {
      if (points >= kCasterPoints) return false;
      out.points[points++] = body.corners[c];
    }
  bool projected[kCasterPoints] = {};
  for (int e = 0; e < body.edgeCount; ++e) {
    const Edge& edge = body.edges[e];
    if (away[edge.plane[0]] == away[edge.plane[1]]) continue;
    for (int k : {edge.corner[1], edge.corner[0]}) {
      if (projected[k]) continue;
      if (points >= kCasterPoints) return false;
      projected[k] = true;
      const Vec4& p = body.corners[k];
      out.points[points++] = Sub(p, Scale(d, Dot(Sub(p, q), d)));
    }
  }
  out.origin = {d.x, d.y, d.z, 0.0f};
  out.flags = f3dxFrustum::kOriginIsDirection | 2u;
  out.planeCount = uint16_t(planes);
  out.pointCount = uint16_t(points);
  out.ComputeBounds();
  return true;
}

}  // namespace

void BuildCasterFrustum(f3dxCamera& slice, const f3dxCamera& caster, const Vec4& clipPlane, bool clip,
                        f3dxFrustum& out) {
  if (slice.dirty & f3dxCamera::kDirtyFrustum) slice.UpdateFrustum();
  Polyhedron body;
  for (int i = 0; i < 6; ++i) body.planes[i] = slice.framePlanes[i];
  for (int i = 0; i < 8; ++i) body.corners[i] = slice.framePoints[i];
  for (int i = 0; i < 12; ++i) body.edges[i] = kSliceEdges[i];
  body.planeCount = 6;
  body.cornerCount = 8;
  body.edgeCount = 12;
  // A cut volume that does not fit keeps the uncut one, which always fits
  // (at most 10 planes and 14 points).
  if (clip) {
    Polyhedron cut;
    if (Cut(body, clipPlane, cut) && Sweep(cut, caster.forward, caster.position, out)) return;
  }
  Sweep(body, caster.forward, caster.position, out);
}

// ---- records ----

fFragmentRenderNode* fFragmentRenderNode::MakeShadowMapNode(uint32_t kind, uint32_t record, uint32_t cascade,
                                                            uint32_t width, uint32_t height) {
  auto* node = new fFragmentRenderNode(Graph(), kShadowPass);
  node->SetTargetDesc(width, height, kShadowFormat, 0);
  const float far[4] = {10000.0f, 10000.0f, 10000.0f, 10000.0f};
  node->SetClear(kClearAll, far, 1.0f, 0);
  node->shadowKind = kind;
  node->shadowRecord = record;
  node->shadowCascade = cascade;
  node->AddObserver(this);
  return node;
}

void fFragmentRenderNode::AddShadowChild(fFragmentNode* child) {
  if (!Graph()) return;
  Graph()->AddNode(child, this);
  for (fFragmentNode* sharer : m_shadowSharers) Graph()->AddNode(child, sharer);
  Graph()->MarkChanged();
}

void fFragmentRenderNode::RemoveShadowChild(fFragmentNode* child) {
  if (!Graph()) return;
  for (fFragmentNode* sharer : m_shadowSharers) Graph()->RemoveNode(child, sharer);
  Graph()->RemoveNode(child, this);
  Graph()->MarkChanged();
}

namespace {

// Links a's colour and depth rows into b's first two inputs, or undoes it.
void Chain(fFragmentRenderGraph* graph, fFragmentNode* a, fFragmentNode* b) {
  graph->Connect(a, 0, b, 0);
  graph->Connect(a, 1, b, 1);
  graph->MarkChanged();
}

void Unchain(fFragmentRenderGraph* graph, fFragmentNode* a, fFragmentNode* b) {
  graph->Disconnect(a, 0, b, 0);
  graph->Disconnect(a, 1, b, 1);
  b->ClearInput(0);
  b->ClearInput(1);
  b->InputChanged(0, a, 0);
  b->InputChanged(1, a, 1);
  graph->MarkChanged();
}

}  // namespace

bool fFragmentRenderNode::AddDirectionalShadow(fFragmentDirectionalLight* light, uint32_t flags) {
  return AddDirectionalShadowWithLayout(light, fFragmentShadowLayout(), flags);
}

bool fFragmentRenderNode::AddDirectionalShadowWithLayout(fFragmentDirectionalLight* light,
                                                         const fFragmentShadowLayout& layout, uint32_t) {
  if (!light || !Graph()) return false;
  const uint32_t cascades = ShadowLayoutCascades(layout);
  if (!cascades || layout.tile <= kShadowMarginTexels) {
    Report(TempFormat("directional shadow: layout mode %u with %u-texel tiles has no usable cascades; none made",
                      layout.mode, layout.tile));
    return false;
  }
  const uint32_t r = m_directionalRecords.Count();
  uint32_t width, height;
  ShadowLayoutAtlas(layout, width, height);
  auto* record = new fFragmentShadowRecord;
  record->light = light;
  record->layout = layout;
  for (uint32_t i = 0; i < cascades; ++i) {
    fFragmentRenderNode* node = MakeShadowMapNode(kShadowDirectional, r, i, width, height);
    if (node->View()) node->View()->AddKindFlags(1u << (4 + i));
    uint32_t x = 0, y = 0;
    ShadowLayoutTileOrigin(layout, i, x, y);
    node->SetViewport(x, y, layout.tile, layout.tile);
    record->nodes[i] = node;
  }
  for (uint32_t i = 0; i + 1 < cascades; ++i) Chain(Graph(), record->nodes[i], record->nodes[i + 1]);
  AddShadowChild(record->nodes[cascades - 1]);
  m_directionalRecords.PushBack(record);
  if (r == 0) {
    m_shadowHook = MakeDeferredShadowHook(this);
    AcquireDepthNode();
    if (m_shadowHook) AddRenderHook(m_shadowHook);
  }
  return true;
}

void fFragmentRenderNode::RemoveDirectionalShadow(const fFragmentDirectionalLight* light) {
  uint32_t i = 0;
  while (i < m_directionalRecords.Count() && m_directionalRecords[i]->light != light) ++i;
  if (i == m_directionalRecords.Count()) return;
  fFragmentShadowRecord* record = m_directionalRecords[i];
  const uint32_t cascades = ShadowLayoutCascades(record->layout);
  RemoveShadowChild(record->nodes[cascades - 1]);
  for (uint32_t k = 0; k + 1 < cascades; ++k) Unchain(Graph(), record->nodes[k], record->nodes[k + 1]);
  for (uint32_t k = 0; k < cascades; ++k) delete record->nodes[k];
  const uint32_t last = m_directionalRecords.Count() - 1;
  if (i != last) {
    m_directionalRecords[i] = m_directionalRecords[last];
    for (fFragmentRenderNode* node : m_directionalRecords[i]->nodes)
      if (node) node->shadowRecord = i;
  }
  m_directionalRecords.Erase(last);
  delete record;
  if (!m_directionalRecords.Count()) {
    ReleaseDepthNode();
    for (uint32_t h = 0; h < m_hooks.Count(); ++h)
      if (m_hooks[h] == m_shadowHook) {
        m_hooks.Erase(h);
        break;
      }
    delete m_shadowHook;
    m_shadowHook = nullptr;
  }
}

bool fFragmentRenderNode::AddSpotShadow(fFragmentSpotLight* light) {
  if (!light || !Graph()) return false;
  const uint32_t r = m_spotRecords.Count();
  auto* record = new fFragmentShadowRecord;
  record->light = light;
  record->nodes[0] = MakeShadowMapNode(kShadowSpot, r, 0, kSpotAtlas, kSpotAtlas);
  if (r > 0) {
    fFragmentRenderNode* previous = m_spotRecords[r - 1]->nodes[0];
    RemoveShadowChild(previous);
    Chain(Graph(), previous, record->nodes[0]);
  }
  AddShadowChild(record->nodes[0]);
  m_spotRecords.PushBack(record);
  return true;
}

void fFragmentRenderNode::RemoveSpotShadow(const fFragmentSpotLight* light) {
  uint32_t i = 0;
  while (i < m_spotRecords.Count() && m_spotRecords[i]->light != light) ++i;
  if (i == m_spotRecords.Count()) return;
  fFragmentShadowRecord* record = m_spotRecords[i];
  // The chain is undone, the last record takes slot i and the chain is
  // linked again in record order, its last node the child.
  const uint32_t last = m_spotRecords.Count() - 1;
  RemoveShadowChild(m_spotRecords[last]->nodes[0]);
  for (uint32_t k = 0; k < last; ++k) Unchain(Graph(), m_spotRecords[k]->nodes[0], m_spotRecords[k + 1]->nodes[0]);
  m_spotRecords[i] = m_spotRecords[last];
  m_spotRecords[i]->nodes[0]->shadowRecord = i;
  m_spotRecords.Erase(last);
  for (uint32_t k = 0; k + 1 < m_spotRecords.Count(); ++k)
    Chain(Graph(), m_spotRecords[k]->nodes[0], m_spotRecords[k + 1]->nodes[0]);
  if (m_spotRecords.Count()) AddShadowChild(m_spotRecords[m_spotRecords.Count() - 1]->nodes[0]);
  delete record->nodes[0];
  delete record;
}

bool fFragmentRenderNode::AddShadowBox(fFragmentShadowBox* box, uint32_t texels) {
  if (!box || !texels || !Graph()) return false;
  auto* record = new fFragmentShadowRecord;
  record->box = box;
  record->texels = texels;
  record->nodes[0] = MakeShadowMapNode(kShadowBox, m_boxRecords.Count(), 0, texels, texels);
  AddShadowChild(record->nodes[0]);
  m_boxRecords.PushBack(record);
  return true;
}

void fFragmentRenderNode::RemoveShadowBox(const fFragmentShadowBox* box) {
  for (uint32_t i = 0; i < m_boxRecords.Count(); ++i) {
    fFragmentShadowRecord* record = m_boxRecords[i];
    if (record->box != box) continue;
    RemoveShadowChild(record->nodes[0]);
    delete record->nodes[0];
    m_boxRecords.Erase(i);
    for (uint32_t k = i; k < m_boxRecords.Count(); ++k) m_boxRecords[k]->nodes[0]->shadowRecord = k;
    delete record;
    return;
  }
}

void fFragmentRenderNode::DestroyShadowRecords() {
  while (m_directionalRecords.Count())
    RemoveDirectionalShadow(static_cast<fFragmentDirectionalLight*>(m_directionalRecords[0]->light));
  while (m_spotRecords.Count())
    RemoveSpotShadow(static_cast<fFragmentSpotLight*>(m_spotRecords[m_spotRecords.Count() - 1]->light));
  while (m_boxRecords.Count()) RemoveShadowBox(m_boxRecords[0]->box);
}

// ---- per frame ----

void fFragmentRenderNode::FitDirectionalCascades(float nearDistance, float farDistance, const f3dxCamera& viewCamera) {
  for (fFragmentShadowRecord* record : m_directionalRecords) {
    auto* light = static_cast<fFragmentDirectionalLight*>(record->light);
    const uint32_t cascades = ShadowLayoutCascades(record->layout);
    const float t = float(record->layout.tile);
    Vec4 d, right, up;
    DirectionalShadowBasis(light->direction, d, right, up);
    float start = nearDistance;
    for (uint32_t c = 0; c < cascades; ++c) {
      const float end = std::min(light->cascadeEnd[c], farDistance);
      f3dxCamera slice(viewCamera);
      slice.nearDistance = start;
      slice.farDistance = end;
      slice.dirty |= f3dxCamera::kDirtyAll;
      slice.UpdateProjection();
      slice.UpdateFrustum();
      const float P = slice.GetSliceDiameter(start, end) * t / (t - float(kShadowMarginTexels));
      light->texelSize[c] = P / t;
      const float g = 8.0f * P / t;
      Vec4 lo = {FLT_MAX, FLT_MAX, FLT_MAX, 0.0f}, hi = {-FLT_MAX, -FLT_MAX, -FLT_MAX, 0.0f};
      for (const Vec4& p : slice.framePoints) {
        const float x = Dot(p, right), y = Dot(p, up), z = Dot(p, d);
        lo = {std::min(lo.x, x), std::min(lo.y, y), std::min(lo.z, z), 0.0f};
        hi = {std::max(hi.x, x), std::max(hi.y, y), std::max(hi.z, z), 0.0f};
      }
      const Vec4 centre = Scale(Add(lo, hi), 0.5f);
      f3dxCamera cameras[2];
      const float pullBacks[2] = {0.0f, directionalRange};
      for (int k = 0; k < 2; ++k) {
        f3dxCamera& camera = cameras[k];
        const float back = light->pullBack[c] + 1.0f + pullBacks[k] + 0.01f;
        float coordinates[3] = {centre.x, centre.y, centre.z - (back + P / 2.0f)};
        if (directionalFlag)
          for (float& v : coordinates) v = std::floor(v / g) * g;
        camera.position = Add(Add(Scale(right, coordinates[0]), Scale(up, coordinates[1])), Scale(d, coordinates[2]));
        Orient(camera, d, up);
        camera.nearDistance = 1.0f;
        camera.farDistance = back + P + light->depthExtension[c] + 0.01f;
        camera.projectionMode = f3dxCamera::kOrthographic;
        camera.aspect = 1.0f;
        camera.orthoScale = 2.0f / P;
        camera.dirty |= f3dxCamera::kDirtyAll;
        camera.UpdateViewProjection();
        camera.UpdateFrustum();
      }
      float hu, hv, mu, mv;
      ShadowLayoutTileExtent(record->layout, c, hu, hv, mu, mv);
      Matrix44 T = {};
      T.row[0] = {hu, 0.0f, 0.0f, 0.0f};
      T.row[1] = {0.0f, -hv, 0.0f, 0.0f};
      T.row[2] = {0.0f, 0.0f, 1.0f, 0.0f};
      T.row[3] = {mu, mv, 0.0f, 1.0f};
      const Matrix44 M = Multiply(cameras[0].viewProjection, T);
      light->shadowU[c] = Column(M, 0);
      light->shadowV[c] = Column(M, 1);
      light->shadowDepth[c] = Column(M, 2);
      if (fFragmentRenderNode* node = record->nodes[c]; node && node->View()) {
        fFragmentView* view = node->View();
        view->camera = cameras[0];
        view->cullingCamera = cameras[0];
        Vec4 planes[kCasterPlanes], points[kCasterPoints];
        f3dxFrustum volume;
        volume.planes = planes;
        volume.points = points;
        BuildCasterFrustum(slice, cameras[1], light->clipPlane, light->clip != 0, volume);
        view->cullingFrustum.Assign(volume);
        view->vectors[0] = m_view ? m_view->vectors[0] : Vec4{0.0f, 0.0f, 0.0f, 0.0f};
        view->vectors[1] = cameras[1].position;
      }
      start = end;
    }
    for (uint32_t c = cascades; c < fFragmentDirectionalLight::kCascades; ++c) {
      light->texelSize[c] = 0.0f;
      light->shadowU[c] = light->shadowV[c] = Vec4{0.0f, 0.0f, 0.0f, 0.0f};
      light->shadowDepth[c] = Vec4{1.0f, 0.0f, 0.0f, -9999.0f};
    }
    for (uint32_t k = 0; k < fFragmentDirectionalLight::kCascades; ++k)
      light->endJitter[k] = k + 1 < cascades && light->texelSize[k] != 0.0f
                                ? light->startJitter[k + 1] * light->texelSize[k + 1] / light->texelSize[k]
                                : light->startJitter[k];
  }
}

void fFragmentRenderNode::LayOutSpotShadows(const f3dxCamera& viewCamera) {
  const Vec4 p = viewCamera.position;
  for (fFragmentShadowRecord* record : m_spotRecords) {
    auto* light = static_cast<fFragmentSpotLight*>(record->light);
    Vec4 q;
    const Vec4 end = Add(light->position, Scale(light->direction, light->range));
    ClosestPointOnSegment(light->position, end, p, q);
    const Vec4 gap = Sub(p, q);
    const float s = std::sqrt(Dot(gap, gap)) / (light->range * std::sin(light->outerAngle / 2.0f)) - 1.0f;
    const float level = std::floor(std::log2(2.0f * std::max(s, 0.0f) + 1.0f));
    record->level = uint16_t(std::max(0.0f, std::min(level, 65535.0f)));
  }
  // Ascending level, equal levels in insertion order.
  const uint32_t count = m_spotRecords.Count();
  DynArray<uint32_t> order;
  for (uint32_t i = 0; i < count; ++i) order.PushBack(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return m_spotRecords[a]->level < m_spotRecords[b]->level; });
  uint32_t counter = 0;
  for (uint32_t o = 0; o < count; ++o) {
    fFragmentShadowRecord* record = m_spotRecords[order[o]];
    auto* light = static_cast<fFragmentSpotLight*>(record->light);
    const uint32_t slot = std::max(counter, 3u * record->level);
    counter = slot + 1;
    const uint32_t n = slot / 3, j = slot % 3;
    const float z = std::ldexp(1.0f, -int(n + 1));
    static constexpr float kOffsets[3][2] = {{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 0.0f}};
    const float base = 1.0f - std::ldexp(1.0f, -int(n));
    const float u = base + z * kOffsets[j][0], v = base + z * kOffsets[j][1];
    f3dxCamera camera;
    camera.position = light->position;
    const Vec4 forward = Unit(light->direction, Vec4{0.0f, 0.0f, 1.0f, 0.0f});
    Vec4 d, side, up;
    DirectionalShadowBasis(forward, d, side, up);
    Orient(camera, forward, up);
    camera.projectionMode = f3dxCamera::kPerspective;
    camera.aspect = 1.0f;
    camera.fieldOfView = light->outerAngle / (1.0f - 2.0f / (z * float(kSpotAtlas)));
    camera.nearDistance = light->range * 0.001f;
    camera.farDistance = light->range;
    camera.dirty |= f3dxCamera::kDirtyAll;
    camera.UpdateViewProjection();
    light->shadowMatrix = camera.viewProjection;
    light->atlasViewport = {z / 2.0f, -z / 2.0f, u + z / 2.0f, v + z / 2.0f};
    if (fFragmentRenderNode* node = record->nodes[0]) {
      const uint32_t texels = uint32_t(z * float(kSpotAtlas));
      node->SetViewport(uint32_t(u * float(kSpotAtlas)), uint32_t(v * float(kSpotAtlas)), texels, texels);
      if (node->View()) node->View()->camera = camera;
    }
  }
}

void fFragmentRenderNode::FitShadowBoxes(const f3dxCamera& viewCamera) {
  f3dxCamera view(viewCamera);
  if (view.dirty & f3dxCamera::kDirtyFrustum) view.UpdateFrustum();
  const Vec4 p = view.position;
  for (fFragmentShadowRecord* record : m_boxRecords) {
    fFragmentShadowBox* box = record->box;
    const float D = box->depthRange;
    Vec4 lo = p, hi = p;
    for (int i = 4; i < 8; ++i) {
      const Vec4 point = Add(p, Scale(Unit(Sub(view.framePoints[i], p), Vec4{0.0f, 0.0f, 1.0f, 0.0f}), D));
      lo = {std::min(lo.x, point.x), std::min(lo.y, point.y), std::min(lo.z, point.z), 0.0f};
      hi = {std::max(hi.x, point.x), std::max(hi.y, point.y), std::max(hi.z, point.z), 0.0f};
    }
    const float texel = D / float(record->texels);
    const float c[3] = {(std::max(lo.x, box->boxMin.x) + std::min(hi.x, box->boxMax.x)) / 2.0f,
                        (std::max(lo.y, box->boxMin.y) + std::min(hi.y, box->boxMax.y)) / 2.0f,
                        (std::max(lo.z, box->boxMin.z) + std::min(hi.z, box->boxMax.z)) / 2.0f};
    float centre[3];
    for (int i = 0; i < 3; ++i) centre[i] = std::floor(c[i] / texel) * texel;
    f3dxCamera camera;
    camera.position = {centre[0], box->boxMax.y, centre[2], 0.0f};
    Orient(camera, Vec4{0.0f, -1.0f, 0.0f, 0.0f}, Vec4{0.0f, 0.0f, 1.0f, 0.0f});
    camera.projectionMode = f3dxCamera::kOrthographic;
    camera.orthoScale = 2.0f / D;
    camera.farDistance = box->boxMax.y - box->boxMin.y + 1.0f;
    camera.nearDistance = camera.farDistance * 0.001f;
    camera.aspect = 1.0f;
    camera.dirty |= f3dxCamera::kDirtyAll;
    camera.UpdateViewProjection();
    Matrix44 T = {};
    T.row[0] = {0.5f, 0.0f, 0.0f, 0.0f};
    T.row[1] = {0.0f, -0.5f, 0.0f, 0.0f};
    T.row[2] = {0.0f, 0.0f, 1.0f, 0.0f};
    T.row[3] = {0.5f, 0.5f, 0.0f, 1.0f};
    box->shadowMatrix = Multiply(camera.viewProjection, T);
    if (fFragmentRenderNode* node = record->nodes[0]; node && node->View()) node->View()->camera = camera;
  }
}

namespace {

f3dTexture* TargetTexture(const fFragmentNode* node) {
  if (!node) return nullptr;
  return node->ResolveTexture() ? node->ResolveTexture() : node->ColourTexture();
}

}  // namespace

void fFragmentRenderNode::FinishDirectionalCascade(const fFragmentShadowRecord& record) {
  auto* light = static_cast<fFragmentDirectionalLight*>(record.light);
  const uint32_t mode = record.layout.mode;
  if (!light || mode > 3) return;
  // Every cascade draws into the first one's targets.
  f3dTexture* texture = TargetTexture(record.nodes[mode]);
  light->shadowTexture = texture ? texture : TargetTexture(record.nodes[0]);
  light->lastCascade = mode;
  light->layoutMode = mode;
  light->layoutTile = record.layout.tile;
  uint32_t w, h;
  ShadowLayoutAtlas(record.layout, w, h);
  light->mapSizes = {float(w), float(h), 1.0f / float(w), 1.0f / float(h)};
  light->frustumSelect = {mode == 0 ? 1.0f : 0.0f, mode == 1 ? 1.0f : 0.0f, mode == 2 ? 1.0f : 0.0f,
                          mode == 3 ? 1.0f : 0.0f};
  const float span = mode ? light->cascadeEnd[mode] - light->cascadeEnd[mode - 1] : light->cascadeEnd[0];
  const float f = span * light->lastCascadeFade;
  light->fadeData = f > 0.000001f ? Vec4{1.0f / f, 1.0f, 0.0f, 1.0f} : Vec4{0.0f, 0.0f, 0.0f, 0.0f};
}

void fFragmentRenderNode::FinishShadowBox(const fFragmentShadowRecord& record) {
  fFragmentShadowBox* box = record.box;
  if (!box) return;
  f3dTexture* texture = TargetTexture(record.nodes[0]);
  if (texture) texture->AddRef();
  if (box->shadowTexture) box->shadowTexture->Release();
  box->shadowTexture = texture;
  const float n = float(record.texels);
  box->mapSize = {n, n, 1.0f / n, 1.0f / n};
}

void fFragmentRenderNode::ShadowMapBeforeRender(fFragmentNode* node) {
  fFragmentRenderLayer* layer = Layer();
  f3dDevice* device = layer ? layer->Device() : nullptr;
  if (node == this) {
    // The lights whose maps are drawn this frame shade this node's drawing.
    for (fFragmentShadowRecord* record : m_directionalRecords) {
      auto* light = static_cast<fFragmentDirectionalLight*>(record->light);
      light->shadowReady = light->shadowTexture ? 1 : 0;
    }
    return;
  }
  auto* shadow = static_cast<fFragmentRenderNode*>(node);
  f3dRasterState* state = nullptr;
  if (shadow->shadowKind == kShadowDirectional && shadow->shadowRecord < m_directionalRecords.Count()) {
    auto* light = static_cast<fFragmentDirectionalLight*>(m_directionalRecords[shadow->shadowRecord]->light);
    const uint32_t c = std::min(shadow->shadowCascade, fFragmentDirectionalLight::kCascades - 1);
    state = light->GetCascadeRasterState(device, c);
    if (layer) layer->DrawContext().SetShadowBiasParams(light->depthBias[c], light->slopeBias[c]);
  } else if (shadow->shadowKind == kShadowSpot && shadow->shadowRecord < m_spotRecords.Count()) {
    state = static_cast<fFragmentSpotLight*>(m_spotRecords[shadow->shadowRecord]->light)->GetRasterState(device);
  } else if (shadow->shadowKind == kShadowBox && shadow->shadowRecord < m_boxRecords.Count()) {
    state = m_boxRecords[shadow->shadowRecord]->box->GetRasterState(device);
  }
  if (device && state) device->SetRasterState(state);
}

void fFragmentRenderNode::ShadowMapAfterRender(fFragmentNode* node) {
  fFragmentRenderLayer* layer = Layer();
  if (node == this) {
    DropShadowConstants();
    return;
  }
  auto* shadow = static_cast<fFragmentRenderNode*>(node);
  fFrameCountAdd(kCountShadowMaps);
  if (f3dDevice* device = layer ? layer->Device() : nullptr) device->SetRasterState(device->DefaultRasterState());
  if (shadow->shadowKind == kShadowDirectional && shadow->shadowRecord < m_directionalRecords.Count()) {
    const fFragmentShadowRecord& record = *m_directionalRecords[shadow->shadowRecord];
    if (shadow->shadowCascade == record.layout.mode) FinishDirectionalCascade(record);
  } else if (shadow->shadowKind == kShadowSpot && shadow->shadowRecord < m_spotRecords.Count()) {
    static_cast<fFragmentSpotLight*>(m_spotRecords[shadow->shadowRecord]->light)->shadowTexture = TargetTexture(shadow);
  } else if (shadow->shadowKind == kShadowBox && shadow->shadowRecord < m_boxRecords.Count()) {
    FinishShadowBox(*m_boxRecords[shadow->shadowRecord]);
  }
}

void fFragmentRenderNode::ReapplyShadowConstants() {
  for (fFragmentShadowRecord* record : m_directionalRecords) {
    FinishDirectionalCascade(*record);
    auto* light = static_cast<fFragmentDirectionalLight*>(record->light);
    if (light) light->shadowReady = light->shadowTexture ? 1 : 0;
  }
  for (fFragmentShadowRecord* record : m_spotRecords)
    static_cast<fFragmentSpotLight*>(record->light)->shadowTexture = TargetTexture(record->nodes[0]);
  for (fFragmentShadowRecord* record : m_boxRecords) FinishShadowBox(*record);
}

void fFragmentRenderNode::DropShadowConstants() {
  // The frame's maps are spent: the lights drop them.
  for (fFragmentShadowRecord* record : m_directionalRecords) {
    auto* light = static_cast<fFragmentDirectionalLight*>(record->light);
    light->shadowTexture = nullptr;
    light->shadowReady = 0;
  }
  for (fFragmentShadowRecord* record : m_spotRecords)
    static_cast<fFragmentSpotLight*>(record->light)->shadowTexture = nullptr;
  for (fFragmentShadowRecord* record : m_boxRecords) {
    if (record->box->shadowTexture) record->box->shadowTexture->Release();
    record->box->shadowTexture = nullptr;
  }
}
