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

void LuaParticleManager::CreateParticleSystem() {
  delete m_system;
  m_system = new (std::nothrow) ParticleSystem;
}

void LuaParticleManager::Shutdown() {
  delete m_system;
  m_system = nullptr;
}

void DestroySharedLevelState() {}
void SetGlobalSpriteColourForPlayer(int32_t, float, float, float, float) {}
