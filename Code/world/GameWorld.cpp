// The game world's composition and lifetimes, the elapsed timer and the
// world's part of the render-pass hook.
#include "Code/world/GameWorld.h"

#include <new>

#include "Code/Game/GameClock.h"
#include "Code/world/ObjectManager.h"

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
