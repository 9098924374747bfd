// Do-nothing entries of the modules listed in GameModuleStubs.h.
#include "Code/Game/GameModuleStubs.h"

#include <new>

#include "Code/Game/Legacy/LegacyGameMode.h"
#include "Code/Game/MessagePost.h"


void ReleaseParticleDescriptionCache() {}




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

void DestroySharedLevelState() {}
void SetGlobalSpriteColourForPlayer(int32_t, float, float, float, float) {}
