// Projected shadows (see ProjectedShadowSet.h).
#include "Code/Game/ProjectedShadowSet.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Code/Game/Camera.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/ShadowWorld.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentRenderGraph.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/f3dColour.h"
#include "core/runtime/fFrameCounts.h"
#include "core/runtime/fString.h"

namespace {

constexpr float kNear = 0.01f;
constexpr float kExtentScale = 1.2f;
constexpr uint32_t kTargetFormat = 1;

f3dxEffect* Globals(fFragmentRenderGraph* graph) {
  fFragmentRenderLayer* layer = graph ? graph->Owner() : nullptr;
  return layer ? layer->GlobalsEffect() : nullptr;
}

Vec4 Normalise(const Vec4& v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return l > 0.0f ? Vec4{v.x / l, v.y / l, v.z / l, 0.0f} : v;
}

Vec4 Cross3(const Vec4& a, const Vec4& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

// Smaller shadow priority first, then lower address.
bool Before(const ShadowCaster* a, const ShadowCaster* b) {
  if (a->shadowPriority != b->shadowPriority) return a->shadowPriority < b->shadowPriority;
  return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
}

void SortSmall(ShadowCaster** items, uint32_t n) {
  for (uint32_t i = 1; i < n; ++i)
    for (uint32_t j = i; j > 0 && Before(items[j], items[j - 1]); --j) std::swap(items[j], items[j - 1]);
}

}  // namespace

// ---- shadow map node -----------------------------------------------------------

ShadowMapNode::ShadowMapNode(fFragmentRenderGraph* graph, f3dxEffectParameter* textureGlobal)
    : fFragmentRenderNode(graph, kShadowPass), m_textureGlobal(textureGlobal), m_globals(Globals(graph)) {
  if (View()) View()->AddKindFlags(kViewKindShadow);
  const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  SetClear(kClearAll, black, 0.0f, 0);
  SetTargetDesc(kSize, kSize, kTargetFormat, 0);
  SetViewport(0, 0, kSize, kSize);
}

ShadowMapNode::~ShadowMapNode() { BindTexture(nullptr); }

void ShadowMapNode::BindTexture(f3dTexture* texture) {
  if (m_globals && m_textureGlobal) EffectSetParameterObject(m_globals, m_textureGlobal, texture);
}

void ShadowMapNode::Execute() {
  // The map is both this node's target and a texture the scene reads, so it
  // leaves the global while it is drawn into.
  BindTexture(nullptr);
  fFragmentRenderNode::Execute();
  BindTexture(ColourTexture());
}

// ---- the set -------------------------------------------------------------------

ProjectedShadowSet::ProjectedShadowSet(fFragmentRenderGraph* graph, fFragmentRenderNode* mainNode)
    : m_graph(graph), m_owner(mainNode) {
  AddShadowCasterKeeper(this);
  for (ProjectedShadowSlot& slot : m_slots) {
    slot.camera.projectionMode = f3dxCamera::kOrthographic;
    slot.camera.aspect = 1.0f;
    slot.camera.nearDistance = kNear;
    slot.camera.orthoDepthScale = 1.0f;
    slot.camera.dirty = f3dxCamera::kDirtyAll;
  }
  m_globals = Globals(graph);
  f3dxEffectParameter* textures[kSlots] = {};
  if (m_globals) {
    m_colourParameter = EffectFindParameter(m_globals, nullptr, "gQKShadowColour", true);
    f3dxEffectParameter* transforms = EffectFindParameter(m_globals, nullptr, "gQKShadowMapTransform", true);
    for (uint32_t i = 0; i < kSlots; ++i) {
      m_slots[i].transform = transforms ? EffectGetParameterElement(transforms, i) : nullptr;
      char name[] = "gQKShadowTexture0";
      name[sizeof(name) - 2] = char('0' + i);
      textures[i] = EffectFindParameter(m_globals, nullptr, name, true);
    }
  }
  if (!graph) return;
  for (uint32_t i = 0; i < kSlots; ++i) {
    m_slots[i].node = new (std::nothrow) ShadowMapNode(graph, textures[i]);
    if (m_slots[i].node && mainNode) graph->AddNode(m_slots[i].node, mainNode);
  }
}

ProjectedShadowSet::~ProjectedShadowSet() {
  RemoveShadowCasterKeeper(this);
  ReleaseSlots();
}

void ProjectedShadowSet::ForgetCaster(const ShadowCaster* caster) {
  for (ProjectedShadowSlot& slot : m_slots) {
    if (slot.caster != caster) continue;
    slot.caster = nullptr;
    slot.inUse = 0.0f;
  }
}

void ProjectedShadowSet::ReleaseSlots() {
  for (ProjectedShadowSlot& slot : m_slots) {
    // The main node keeps its children in a list: leave it before going.
    if (slot.node && m_graph && m_owner) m_graph->RemoveNode(slot.node, m_owner);
    delete slot.node;
    slot.node = nullptr;
    slot.caster = nullptr;
    slot.inUse = 0.0f;
  }
  m_count = 0;
}

bool ProjectedShadowSet::OwnsView(const fFragmentView* view) const {
  for (const ProjectedShadowSlot& slot : m_slots)
    if (view && slot.node && slot.node->View() == view) return true;
  return false;
}

bool ProjectedShadowSet::HasSlot(const ShadowCaster* object) const {
  for (uint32_t i = 0; i < m_count; ++i)
    if (m_slots[i].caster == object && m_slots[i].inUse != 0.0f) return true;
  return false;
}

void ProjectedShadowSet::DrawCaster(fFragmentView* view) {
  for (uint32_t i = 0; i < m_count; ++i) {
    const ProjectedShadowSlot& slot = m_slots[i];
    if (slot.node && slot.node->View() == view && slot.caster && slot.inUse != 0.0f) {
      slot.caster->Draw(view);
      fFrameCountAdd(kCountShadowMaps);
    }
  }
}

uint32_t ProjectedShadowSet::ChooseCasters(ShadowWorld* world, const ViewVolume& volume, float radius, uint32_t max,
                                           ShadowCaster** out) {
  if (max > kSlots) max = kSlots;
  uint32_t n = 0;
  bool sorted = false;
  for (ShadowCaster* object = world ? world->NextObject3D(nullptr) : nullptr; object;
       object = world->NextObject3D(object)) {
    if (!object->ProjectsShadow(volume, radius)) continue;
    object->ResolveShadowTrackBone();
    if (n < max) {
      out[n++] = object;
      if (n == max) {
        SortSmall(out, n);
        sorted = true;
      }
      continue;
    }
    if (!max) break;
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (Before(object, out[mid]))
        hi = mid;
      else
        lo = mid + 1;
    }
    if (lo >= n) continue;
    for (uint32_t k = n - 1; k > lo; --k) out[k] = out[k - 1];
    out[lo] = object;
  }
  if (!sorted) SortSmall(out, n);
  return n;
}

void ProjectedShadowSet::Update(fFragmentRenderLayer*) {
  for (uint32_t i = 0; i < m_count; ++i) m_slots[i].inUse = 0.0f;
  Camera* camera = GetPlayerCamera(0);
  LuaSubgame* subgame = LuaSubgame::Current();
  ShadowWorld* world = GetShadowWorld();
  if (!camera || !subgame || !subgame->ShadowDirectionSet() || !world) {
    m_count = 0;
    return;
  }
  const ProjectedShadowSettings settings{subgame->ShadowDirection(), subgame->ShadowFadeScalar(),
                                         subgame->ShadowColour()};
  if (camera->flags & Camera::kChanged) camera->UpdateViewVolume();
  Setup(world, camera->viewVolume, settings);
}

void ProjectedShadowSet::Setup(ShadowWorld* world, const ViewVolume& volume, const ProjectedShadowSettings& settings) {
  for (uint32_t i = 0; i < m_count; ++i) m_slots[i].inUse = 0.0f;
  ShadowCaster* casters[kSlots];
  const uint32_t n = ChooseCasters(world, volume, 1.0f, kSlots, casters);
  if (m_globals && m_colourParameter) {
    float colour[4];
    f3dColour::ToFloatRGBA(f3dColour{settings.colour}, colour);
    EffectSetParameterValue(m_globals, m_colourParameter, colour);
  }
  for (uint32_t i = 0; i < n; ++i) SetUpSlot(m_slots[i], casters[i], settings);
  m_count = n;
}

void ProjectedShadowSet::SetUpSlot(ProjectedShadowSlot& slot, ShadowCaster* caster,
                                   const ProjectedShadowSettings& settings) {
  slot.caster = caster;
  const Vec4 d = settings.direction;
  const float s = settings.fadeScalar;
  Vec4 offset{0.0f, 0.0f, 0.0f, 0.0f};
  float r = 0.0f;
  caster->GetBoundingSphere(&offset, &r);
  const Matrix44 world = caster->GetWorldMatrix();
  const Vec4 bone = caster->shadowTrackBone != ShadowCaster::kNoTrackBone ? caster->GetBonePosition(caster->shadowTrackBone)
                                                                          : Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  const Vec4 p = Mat44TransformPoint(bone, world);
  const Vec4 centre{p.x + offset.x, p.y + offset.y, p.z + offset.z, 1.0f};
  const float c = kExtentScale * r + caster->shadowMargin;

  Matrix44 transform = {};
  // A zero extent or fade would put infinities into the projection and the
  // depth plane: such a caster casts nothing this frame.
  const bool usable = c > 0.0f && s != 0.0f && std::isfinite(1.0f / c) && std::isfinite(1.0f / (2.0f * s * c));
  if (usable) {
    f3dxCamera& cam = slot.camera;
    cam.farDistance = 2.0f * c + kNear;
    cam.orthoScale = 1.0f / c;
    cam.nearDistance = kNear;
    cam.position = Vec4{centre.x - (c + kNear) * d.x, centre.y - (c + kNear) * d.y, centre.z - (c + kNear) * d.z, 1.0f};
    Matrix33 basis;
    Mat33OrientFU(basis, d, Vec4{0.0f, 1.0f, 0.0f, 0.0f});
    cam.forward = Normalise(basis.F);
    cam.right = Normalise(Cross3(basis.U, cam.forward));
    cam.up = Cross3(cam.forward, cam.right);
    cam.dirty = f3dxCamera::kDirtyAll;
    cam.UpdateView();
    cam.UpdateViewProjection();

    // The view-space plane z / (2 s c) - 1 / (2 s), taken to world space.
    const float plane[4] = {0.0f, 0.0f, 1.0f / (2.0f * s * c), -1.0f / (2.0f * s)};
    const Matrix44& v = cam.view;
    const Matrix44& vp = cam.viewProjection;
    for (int i = 0; i < 4; ++i) {
      const float* row = &v.row[i].x;
      const float* m = &vp.row[i].x;
      float* out[4] = {&transform.row[0].x, &transform.row[1].x, &transform.row[2].x, &transform.row[3].x};
      out[0][i] = 0.5f * m[0] + 0.5f * m[3];
      out[1][i] = -0.5f * m[1] + 0.5f * m[3];
      out[2][i] = row[0] * plane[0] + row[1] * plane[1] + row[2] * plane[2] + row[3] * plane[3];
      out[3][i] = m[3];
    }
    if (ShadowMapNode* node = slot.node; node && node->View()) {
      fFragmentView* view = node->View();
      view->camera = cam;
      view->cullingCamera = cam;
      view->cullingCamera.UpdateFrustum();
      view->cullingFrustum.Assign(view->cullingCamera.frustum);
    }
    slot.inUse = 1.0f;
  }
  if (m_globals && slot.transform) EffectSetParameterValue(m_globals, slot.transform, &transform.row[0].x);
}
