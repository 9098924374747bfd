// Level scenery: record blocks, instance creation and destruction, the wind
// values' decay and the animation blend they drive, and the main view's
// culling and queueing of the model instances.
#include "Code/world/SceneryManager.h"

#include <cmath>
#include <new>

#include "Code/Game/GameUtility.h"
#include "Code/Game/LightManager.h"
#include "Code/world/GameWorld.h"
#include "Code/world/LevelMesh.h"
#include "core/fFragment/fFragmentView.h"
#include "core/fres/fResKitTypes.h"
#include "core/runtime/fFrameCounts.h"
#include "res/franim/frAnimBlockCache.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/frmodel/frModelData.h"
#include "res/frmodel/frModelInstance.h"

namespace {

SceneryManager* g_current = nullptr;

constexpr float kWindDecay = 0.75f;   // per second, of the gust and the breeze target
constexpr float kWindFollow = 8.0f;   // per second, of the smoothed gust and the breeze value
constexpr float kCullScale = 1.5f;    // of the model's bounding radius
constexpr uint32_t kLoopForward = 9;  // the play flags of every scenery animation
constexpr uint32_t kRootHeld = 0x80;  // a root flag that holds its sources

float MoveToward(float value, float target, float step) {
  if (value < target) return value + step < target ? value + step : target;
  return value - step > target ? value - step : target;
}

// A value that is not a number reads as no wind at all.
float Clamp(float v, float lo, float hi) {
  if (std::isnan(v)) return 0.0f;
  return v < lo ? lo : (v > hi ? hi : v);
}

Matrix44 Transform(const SceneryInstance& r) {
  Matrix44 m;
  m.row[0] = r.orientation.R;
  m.row[1] = r.orientation.U;
  m.row[2] = r.orientation.F;
  m.row[3] = Vec4{r.position.x, r.position.y, r.position.z, 1.0f};
  return m;
}

}  // namespace

SceneryManager::SceneryManager(fResSymbolSource* container, uint32_t records, frModelRenderer* renderer)
    : m_container(container), m_renderer(renderer) {
  auto* block = records ? new (std::nothrow) SceneryInstance[records] : nullptr;
  if (block && m_blocks.PushBack(block)) {
    for (uint32_t i = 0; i < records; ++i) m_records.PushBack(block + i);
  } else {
    delete[] block;
  }
  g_current = this;
}

SceneryManager::~SceneryManager() {
  if (g_current == this) g_current = nullptr;
  for (uint32_t i = 0; i < m_records.Count(); ++i)
    if (m_records[i]->InUse()) DestroyInstance(int32_t(i));
  for (SceneryInstance* block : m_blocks) delete[] block;
}

SceneryManager* SceneryManager::Current() { return g_current; }

fResSymbolSource* SceneryManager::Container() const { return LevelResourceContainer(m_container); }

frModelRenderer* SceneryManager::Renderer() const {
  if (m_renderer) return m_renderer;
  const LightManager* lights = LightManager::Get();
  return lights ? lights->ModelStage() : nullptr;
}

SceneryInstance* SceneryManager::Record(int32_t index) const {
  return index >= 0 && uint32_t(index) < m_records.Count() ? m_records[uint32_t(index)] : nullptr;
}

SceneryInstance* SceneryManager::InUse(int32_t index) const {
  SceneryInstance* r = Record(index);
  return r && r->InUse() ? r : nullptr;
}

bool SceneryManager::Grow() {
  // A new block, so the records already handed out stay where they are.
  auto* block = new (std::nothrow) SceneryInstance[kGrowth];
  if (!block || !m_blocks.PushBack(block)) {
    delete[] block;
    return false;
  }
  for (uint32_t i = 0; i < kGrowth; ++i)
    if (!m_records.PushBack(block + i)) return i > 0;
  return true;
}

int32_t SceneryManager::CreateInstance(const char* model, const char* negativeGust, const char* idle,
                                       const char* positiveGust, const char* breeze) {
  fResSymbolSource* container = Container();
  Model2Handle modelHandle(fString(model ? model : ""), container, true);
  if (!modelHandle.IsLoaded()) return -1;
  auto* data = static_cast<frModelData*>(modelHandle.Data());

  uint32_t index = 0;
  if (m_inUse == m_records.Count()) {
    index = m_records.Count();
    if (!Grow()) return -1;
  } else {
    while (m_records[index]->InUse()) ++index;
  }
  SceneryInstance& r = *m_records[index];
  ++m_inUse;

  r.position = Vec4{0, 0, 0, 0};
  // Turned half a turn about Y: the model faces the camera's side of the level.
  r.orientation = Matrix33{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}};
  r.cullCentre = Vec4{data->centre[0], data->centre[1], data->centre[2], 0.0f};
  r.cullRadius = kCullScale * data->radius;
  r.model = data;
  r.instance = nullptr;
  r.gust = r.smoothedGust = r.breezeTarget = r.breeze = r.direction = r.pendingGust = 0.0f;
  r.gustDelay = -1.0f;
  r.breezeRunning = 0;
  r.visible = 1;
  r.root = nullptr;
  // What the record's last user left is not this instance's.
  r.overrides.Clear();
  for (fResHandle& h : r.animations) h.Assign(fResHandle());

  frAnimHierarchyData* skeleton = data->skeleton.Get();
  if (negativeGust && *negativeGust && skeleton) {
    const char* names[SceneryInstance::kAnimCount] = {negativeGust, idle, positiveGust, breeze};
    AnimationHandle* handles[SceneryInstance::kAnimCount] = {};
    bool loaded = true;
    for (uint32_t a = 0; a < SceneryInstance::kAnimCount; ++a) {
      handles[a] = new (std::nothrow) AnimationHandle(fString(names[a] ? names[a] : ""), container, true);
      loaded = loaded && handles[a] && handles[a]->IsLoaded();
    }
    if (loaded) r.root = new (std::nothrow) frAnimManagerRoot(skeleton, 0, 0);
    if (r.root) {
      for (uint32_t a = 0; a < SceneryInstance::kAnimCount; ++a) {
        r.animations[a].Assign(*handles[a]);
        r.slots[a] = new (std::nothrow) frAnimNodeSlot();
      }
      r.root->BeginEdit();
      const frAnimPlayParams params{kLoopForward, 0.0f, 1.0f, 0, 1.0f, 0.0f};
      if (r.slots[SceneryInstance::kIdle])
        r.root->AddSource(r.slots[SceneryInstance::kIdle],
                          static_cast<AnimationClip*>(r.animations[SceneryInstance::kIdle].Data()), params,
                          r.animations[SceneryInstance::kIdle].Name().CStr());
      r.root->EndEdit(1);
    }
    for (AnimationHandle* h : handles) delete h;
  }
  return int32_t(index);
}

void SceneryManager::ReleaseAnimations(SceneryInstance& r) {
  if (!r.root) return;
  r.root->BeginEdit();
  r.root->ClearSources();
  for (frAnimNodeSlot*& slot : r.slots) {
    if (!slot) continue;
    if (frAnimPlaybackNode* node = slot->Get()) node->RemoveHandle(slot);
    delete slot;
    slot = nullptr;
  }
  r.root->EndEdit(1);
  delete r.root;
  r.root = nullptr;
}

void SceneryManager::DestroyInstance(int32_t index) {
  SceneryInstance* r = InUse(index);
  if (!r) return;
  --m_inUse;
  delete r->instance;
  r->instance = nullptr;
  r->model = nullptr;
  ReleaseAnimations(*r);
}

void SceneryManager::DestroyInstancesOf(const OverlayResources& held) {
  for (uint32_t i = 0; i < m_records.Count(); ++i) {
    const SceneryInstance& r = *m_records[i];
    if (!r.InUse()) continue;
    bool gone = held.Holds(r.model);
    for (const fResHandle& h : r.animations) gone = gone || held.Holds(h.Data());
    if (gone) DestroyInstance(int32_t(i));
  }
}

void SceneryManager::SetInstancePosition(int32_t index, const Vec4& position) {
  if (SceneryInstance* r = InUse(index)) {
    r->position = Vec4{position.x, position.y, position.z, 0.0f};
    r->cullCentre = r->position;
  }
}

void SceneryManager::SetInstanceOrientation(int32_t index, const Matrix33& orientation) {
  if (SceneryInstance* r = InUse(index)) {
    r->orientation = orientation;
    r->cullCentre = r->position;
  }
}

void SceneryManager::SetBreezeTarget(int32_t index, float value) {
  if (SceneryInstance* r = InUse(index)) r->breezeTarget = Clamp(value, 0.0f, 1.0f);
}

float SceneryManager::GetBreezeTarget(int32_t index) const {
  const SceneryInstance* r = InUse(index);
  return r ? r->breezeTarget : 0.0f;
}

void SceneryManager::SetGustTarget(int32_t index, float value) {
  if (SceneryInstance* r = InUse(index)) r->gust = Clamp(value, -1.0f, 1.0f);
}

void SceneryManager::SetGustTargetWithDelay(int32_t index, float value, float delay) {
  if (SceneryInstance* r = InUse(index)) {
    r->pendingGust = Clamp(value, -1.0f, 1.0f);
    r->gustDelay = delay;
  }
}

void SceneryManager::SetIdleAnimRate(int32_t index, float rate) {
  const SceneryInstance* r = InUse(index);
  if (!std::isfinite(rate)) return;
  if (frAnimPlaybackNode* node = r ? r->Node(SceneryInstance::kIdle) : nullptr) node->rate = rate;
}

void SceneryManager::SetMaterialOverride(int32_t index, const char* text) {
  SceneryInstance* r = InUse(index);
  if (!r) return;
  r->overrides.Clear();
  ParseKeyValueList(fString(text ? text : ""), r->overrides);
  if (r->instance) {
    frModelMaterialLookup lookup;
    lookup.renames = &r->overrides;
    r->instance->BindTextures(Container(), lookup);
  }
}

void SceneryManager::CreateModelInstance(SceneryInstance& r) {
  frModelRenderer* renderer = Renderer();
  if (!renderer) return;
  frModelMaterialLookup lookup;
  lookup.renames = &r.overrides;
  r.instance = new (std::nothrow) frModelInstance(renderer, Container(), r.model, r.root, 0, lookup);
  if (!r.instance) return;
  r.instance->SetTransform(Transform(r));
  if (LightManager* lights = LightManager::Get()) lights->BindLightingTextures(r.instance);
}

void SceneryManager::AdvanceAnimation(SceneryInstance& r, float dt) {
  using A = SceneryInstance;
  frAnimManagerRoot& root = *r.root;
  const frAnimPlaybackNode* idleNode = r.Node(A::kIdle);
  const auto start = [&](uint32_t anim) {
    if (frAnimPlaybackNode* held = r.Node(anim)) held->Kill();
    // Gusts and the breeze join the idle animation where it is.
    const frAnimPlayParams params{kLoopForward, idleNode ? idleNode->cursor.position : 0.0f, 1.0f, 0, 1.0f, 0.0f};
    root.AddSource(r.slots[anim], static_cast<AnimationClip*>(r.animations[anim].Data()), params,
                   r.animations[anim].Name().CStr());
  };
  const auto kill = [&](uint32_t anim) {
    if (frAnimPlaybackNode* node = r.Node(anim)) node->Kill();
  };

  root.BeginEdit();
  const float g = r.smoothedGust, b = r.breeze;
  if (r.direction * g <= 0.0f) {
    if (g != 0.0f) {
      if (r.direction != 0.0f) kill(r.direction < 0.0f ? A::kNegativeGust : A::kPositiveGust);
      r.direction = g < 0.0f ? -1.0f : 1.0f;
      start(g < 0.0f ? A::kNegativeGust : A::kPositiveGust);
    } else if (r.direction != 0.0f) {
      kill(A::kNegativeGust);
      kill(A::kPositiveGust);
      r.direction = 0.0f;
    }
  }
  if ((b > 0.0f) != (r.breezeRunning != 0)) {
    if (r.breezeRunning)
      kill(A::kBreeze);
    else
      start(A::kBreeze);
    r.breezeRunning = r.breezeRunning ? 0 : 1;
  }
  const float a = std::fabs(g);
  const float weights[A::kAnimCount] = {g < 0.0f ? a : 0.0f, (1.0f - a) * (1.0f - b), g < 0.0f ? 0.0f : g,
                                        (1.0f - a) * b};
  for (uint32_t anim = 0; anim < A::kAnimCount; ++anim)
    if (frAnimPlaybackNode* node = r.Node(anim)) node->SetWeight(weights[anim], 0.0f, false);
  if (frAnimPlaybackNode* breeze = r.Node(A::kBreeze)) breeze->rate = std::fmax(3.0f * b - 0.5f, 1.0f);
  root.EndEdit(1);
  if (!(root.flags & kRootHeld)) root.AdvanceSources(dt);
}

void SceneryManager::Advance(float dt) {
  for (SceneryInstance* r : m_records)
    if (r->InUse() && !r->instance) CreateModelInstance(*r);

  for (SceneryInstance* p : m_records) {
    SceneryInstance& r = *p;
    // Records outside the last main view keep their values unchanged.
    if (!r.InUse() || !r.instance || !r.visible) continue;
    r.instance->SetTransform(Transform(r));
    if (r.gustDelay >= 0.0f) {
      r.gustDelay -= dt;
      if (r.gustDelay < 0.0f) r.gust = r.pendingGust;
    }
    r.gust = MoveToward(r.gust, 0.0f, kWindDecay * dt);
    r.smoothedGust = MoveToward(r.smoothedGust, r.gust, kWindFollow * dt);
    r.breezeTarget = MoveToward(r.breezeTarget, 0.0f, kWindDecay * dt);
    r.breeze = MoveToward(r.breeze, r.breezeTarget, kWindFollow * dt);
    if (r.root) AdvanceAnimation(r, dt);
  }

  if (frAnimBlockCache* cache = frAnimGetBlockCache()) cache->Collect();

  for (SceneryInstance* r : m_records) {
    if (!r->InUse() || !r->root || !r->instance || !r->visible) continue;
    float motion[4];
    r->root->PostAdvance(motion);
    r->root->GetRootMotion(motion);
  }
}

void SceneryManager::AnimateModels() {
  for (SceneryInstance* r : m_records) {
    if (!r->InUse() || !r->visible || !r->instance || !r->root) continue;
    const frAnimHierarchyData* skeleton = r->model->skeleton.Get();
    if (!skeleton) continue;
    r->root->SetBoneMask(frAnimBitSet::Full(skeleton->boneCount));
  }
}

void SceneryManager::RenderShadowCaster(fFragmentView* view) {
  if (!view) return;
  for (SceneryInstance* r : m_records)
    if (r->InUse() && r->instance && view->cullingFrustum.TestSphere(r->cullCentre, r->cullRadius) != -1)
      frModelInstance::AddToDrawList(r->instance->renderer, view, r->instance, 0, 0xFFFFFFFFu);
}

void SceneryManager::Render(fFragmentView* view) {
  if (!view) return;
  for (SceneryInstance* r : m_records) {
    if (!r->InUse() || !r->instance) continue;
    if (view->cullingFrustum.TestSphere(r->cullCentre, r->cullRadius) == -1) {
      r->visible = 0;
      continue;
    }
    // The model stage draws what it took in this view's pass.
    if (frModelInstance::AddToDrawList(r->instance->renderer, view, r->instance, 0, 0xFFFFFFFFu))
      fFrameCountAdd(kCountSceneryDraws);
    ++m_submitted;
    r->visible = 1;
  }
}
