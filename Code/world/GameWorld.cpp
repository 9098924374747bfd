// The game world's composition and lifetimes, the elapsed timer and the
// world's part of the render-pass hook.
#include "Code/world/GameWorld.h"

#include <algorithm>
#include <new>

#include "Code/Game/GameClock.h"
#include "Code/Game/SoundPool.h"
#include "Code/LuaGameObject3D.h"
#include "Code/LuaGameObjectBloomModel.h"
#include "Code/world/ObjectManager.h"
#include "core/fres/fResOverlay.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/franim/frAnimPlaybackNode.h"

// ---- ElapsedTimer ----

void ElapsedTimer::Start() { m_start = int64_t(GameClock()); }

int64_t ElapsedTimer::Update() {
  m_elapsed = int64_t(GameClock()) - m_start;
  return m_elapsed;
}

void ElapsedTimer::PauseResume(bool pause) {
  if (pause)
    m_saved = m_elapsed;
  else
    m_start = int64_t(GameClock()) - m_saved;
}

// ---- GameWorld ----

// The scenery looks its models up in the overlay manager's combined
// container; volume bodies and water make their buffers on the device.
GameWorld::GameWorld(f3dDevice* device) {
  if (!ObjectManager::Current()) m_ownedObjects = new (std::nothrow) ObjectManager;
  m_objects = ObjectManager::Current();
  m_particles = new (std::nothrow) LuaParticleManager;
  m_scenery = new (std::nothrow) SceneryManager(nullptr, SceneryManager::kInitialRecords);
  m_volumes = new (std::nothrow) VolumeBodyManager(device);
  m_water = new (std::nothrow) WaterManager(device);
}

GameWorld::~GameWorld() {
  delete m_water;
  delete m_volumes;
  delete m_scenery;
  delete m_particles;
  m_water = nullptr;
  m_volumes = nullptr;
  m_scenery = nullptr;
  m_particles = nullptr;
  if (m_ownedObjects) {
    m_ownedObjects->DestroyAll();
    delete m_ownedObjects;
    m_ownedObjects = nullptr;
  }
  m_objects = nullptr;
}

void GameWorld::CreateParticleSystem() {
  if (m_particles) m_particles->CreateSystem();
}

void GameWorld::Shutdown() {
  // The shared manager lives on: the next sub-game must not meet these objects.
  if (m_objects && m_objects != m_ownedObjects) m_objects->DestroyAll();
  m_posts.DeleteAll();
  if (m_particles) m_particles->Shutdown();
}

void RenderWorldView(fFragmentView* view, bool mainView, bool photoMode, bool sunShadowView) {
  if (ObjectManager* objects = ObjectManager::Current()) objects->Render3D(view, mainView);
  if (photoMode) return;
  if (sunShadowView) {
    if (SceneryManager* scenery = SceneryManager::Current()) scenery->RenderShadowCaster(view);
    return;
  }
  if (!mainView) return;
  if (SceneryManager* scenery = SceneryManager::Current()) scenery->Render(view);
  if (VolumeBodyManager* volumes = VolumeBodyManager::Current()) volumes->Render(view);
  if (WaterManager* water = WaterManager::Current()) water->Render(view);
  if (ParticleSystem* particles = ParticleSystem::Current()) particles->Render(view);
}

namespace {

class ResourceCollector final : public fResVisitor {
 public:
  explicit ResourceCollector(std::vector<const void*>& out) : m_out(out) {}
  void VisitResource(const char*, const char*, void* data, fResType*) override {
    if (data) m_out.push_back(data);
  }

 private:
  std::vector<const void*>& m_out;
};

}  // namespace

OverlayResources::OverlayResources(fResOverlay* overlay) {
  if (!overlay) return;
  ResourceCollector collect(m_data);
  overlay->EnumerateResources(&collect, nullptr);
  std::sort(m_data.begin(), m_data.end());
}

bool OverlayResources::Holds(const void* data) const {
  return data && std::binary_search(m_data.begin(), m_data.end(), data);
}

bool OverlayResources::HoldsClipOf(const frAnimManagerRoot* root) const {
  if (!root) return false;
  for (const frAnimSourceEntry* head : {&root->live, &root->pending})
    for (const frAnimSourceEntry* e = head->next; e != head; e = e->next)
      if (e->node && Holds(e->node->clip)) return true;
  return false;
}

void LetGoOfOverlayData(fResOverlay* overlay) {
  const OverlayResources held(overlay);
  if (held.Empty()) return;
  if (SceneryManager* scenery = SceneryManager::Current()) scenery->DestroyInstancesOf(held);
  if (ObjectManager* objects = ObjectManager::Current()) {
    // The lists hold whatever class entered the kind: only the model objects' own are asked.
    const auto forget = [&](LuaGameObject* object) {
      if (auto* model = dynamic_cast<LuaGameObject3D*>(object)) model->ForgetDataOf(held);
      if (auto* bloom = dynamic_cast<LuaGameObjectBloomModel*>(object)) bloom->ForgetDataOf(held);
    };
    objects->Objects3D().ForEach<LuaGameObject>(forget);
    objects->Blooms().ForEach<LuaGameObject>(forget);
  }
  // A sound of the overlay stops at once: its voice reads the sound's record.
  if (SoundPool* pool = SoundPool::Get())
    for (int32_t i = 0; i < SoundPool::kChannels; ++i) {
      SoundChannel& channel = pool->Channel(i);
      if (channel.IsBusy() && (held.Holds(channel.params.sound) || held.Holds(channel.params.description)))
        channel.Stop(1, 0.0f);
    }
}
