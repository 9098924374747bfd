// Do-nothing entries of the modules listed in GameModuleStubs.h.
#include "Code/Game/GameModuleStubs.h"

#include <new>

#include "Code/Game/Legacy/LegacyGameMode.h"
#include "Code/Game/MessagePost.h"


void RegisterHitcheck2DType() {}
void UnregisterHitcheck2DType() {}
void InitParticleVertexDecl(f3dDevice*) {}
void InitParticleIndexBuffer(f3dDevice*) {}
void ShutdownParticleVertexDecl() {}
void ShutdownParticleIndexBuffer() {}
void ReleaseParticleDescriptionCache() {}



bool PhysicsSweepCircle(PhysicsWorld*, const Vec4&, const Vec4&, float, uint32_t, uint32_t, float*, Vec4*, uint32_t*,
                        LuaGameObject**) {
  return false;
}

void LoadFrontEnd() {}

namespace {
SceneryManager* g_scenery = nullptr;
VolumeBodyManager* g_volumes = nullptr;
WaterManager* g_water = nullptr;

template <class T>
void Leave(T*& current, T* self) {
  if (current == self) current = nullptr;
}
}  // namespace

SceneryManager::SceneryManager() { g_scenery = this; }
SceneryManager::~SceneryManager() { Leave(g_scenery, this); }
SceneryManager* SceneryManager::Current() { return g_scenery; }
VolumeBodyManager::VolumeBodyManager() { g_volumes = this; }
VolumeBodyManager::~VolumeBodyManager() { Leave(g_volumes, this); }
VolumeBodyManager* VolumeBodyManager::Current() { return g_volumes; }
WaterManager::WaterManager() { g_water = this; }
WaterManager::~WaterManager() { Leave(g_water, this); }
WaterManager* WaterManager::Current() { return g_water; }

void LuaParticleManager::CreateParticleSystem() {
  delete m_system;
  m_system = new (std::nothrow) ParticleSystem;
}

void LuaParticleManager::Shutdown() {
  delete m_system;
  m_system = nullptr;
}

void DestroySharedLevelState() {}
