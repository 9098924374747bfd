// Do-nothing entries of the modules listed in GameModuleStubs.h.
#include "Code/Game/GameModuleStubs.h"

#include "Code/Game/Legacy/LegacyGameMode.h"
#include "Code/Game/MessagePost.h"


void RegisterHitcheck2DType() {}
void UnregisterHitcheck2DType() {}
void RegisterSpriteType() {}
void UnregisterSpriteType() {}
void InitParticleVertexDecl(f3dDevice*) {}
void InitParticleIndexBuffer(f3dDevice*) {}
void ShutdownParticleVertexDecl() {}
void ShutdownParticleIndexBuffer() {}
void ReleaseParticleDescriptionCache() {}

void TrailSystemInitialise(f3dDevice*, fResSymbolSource*) {}
void TrailSystemShutdown() {}


bool PhysicsSweepCircle(PhysicsWorld*, const Vec4&, const Vec4&, float, uint32_t, uint32_t, float*, Vec4*, uint32_t*,
                        LuaGameObject**) {
  return false;
}

void LoadFrontEnd() {}

GameWorld::GameWorld()
    : m_objects(new ObjectManager),
      m_scenery(new SceneryManager),
      m_water(new WaterManager),
      m_particles(new LuaParticleManager),
      m_channels(new MessageChannelList) {}

GameWorld::~GameWorld() {
  delete m_objects;
  delete m_scenery;
  delete m_water;
  delete m_particles;
  delete m_channels;
}

void DestroySharedLevelState() {}
void SetGlobalSpriteColourForPlayer(int32_t, float, float, float, float) {}
