// The one list of game and kit modules that the application object and the
// game manager call before those modules exist. Each entry has its final name
// and does nothing; a creator answers null, and every caller tests the
// pointer, as it must for a failed allocation anyway. The issue that builds a
// module deletes its entries here and includes the module's own header.
#pragma once
#include <cstdint>

#include "Code/Game/GameGUI.h"
#include "Code/Game/GameOptions.h"
#include "Code/Game/Language.h"
#include "Code/Game/RenderSettings.h"
#include "Code/Game/Screen.h"
#include "Code/Game/TextLookup.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/ParticleSystem.h"
#include "core/finput/ControllerManager.h"
#include "core/runtime/fMaths.h"
#include "core/runtime/fString.h"
#include "core/f3dx/IrradianceVolume.h"
#include "res/frFont/frFont.h"
#include "res/frLandscape/fLandscape.h"

class f3dDevice;
class f3dxContext;
class fResSymbolSource;
class LegacyGameMode;
class QuendrickApp;

// ---- model start-up and the resource types of rendering, world and game ----
void RegisterHitcheck2DType();
void UnregisterHitcheck2DType();
void InitParticleVertexDecl(f3dDevice* device);
void InitParticleIndexBuffer(f3dDevice* device);
void ShutdownParticleVertexDecl();
void ShutdownParticleIndexBuffer();
void ReleaseParticleDescriptionCache();

// ---- the physics world's swept-circle query (no world exists yet: no hit) ----
class PhysicsWorld;
class LuaGameObject;
bool PhysicsSweepCircle(PhysicsWorld* world, const Vec4& position, const Vec4& displacement, float radius,
                        uint32_t includeMask, uint32_t excludeMask, float* fraction, Vec4* normal,
                        uint32_t* categoryBits, LuaGameObject** object);

// ---- the front end ----
// Loads the front end's GUI and data; the front-end state's module builds it.
void LoadFrontEnd();

// ---- the world's scenery, volume bodies, water and particles ----
// Each registers itself as current while it lives, where the render-pass hook
// finds it; the steps are virtual so that a test world can record them.
class fFragmentView;
class SceneryManager {
 public:
  SceneryManager();
  virtual ~SceneryManager();
  static SceneryManager* Current();
  virtual void Advance(float) {}
  virtual void AnimateModels() {}
  virtual void Render(fFragmentView*) {}
};
class VolumeBodyManager {
 public:
  VolumeBodyManager();
  virtual ~VolumeBodyManager();
  static VolumeBodyManager* Current();
  virtual void Render(fFragmentView*) {}
};
class WaterManager {
 public:
  WaterManager();
  virtual ~WaterManager();
  static WaterManager* Current();
  virtual void Advance(float) {}
  virtual void Render(fFragmentView*) {}
};
class LuaParticleManager {
 public:
  virtual ~LuaParticleManager() { delete m_system; }
  virtual void Advance(float) {}
  // Makes the manager's particle system (which becomes current) with effect ids from 0.
  virtual void CreateParticleSystem();
  virtual void Shutdown();
  ParticleSystem* System() const { return m_system; }

 protected:
  ParticleSystem* m_system = nullptr;
};
void DestroySharedLevelState();
