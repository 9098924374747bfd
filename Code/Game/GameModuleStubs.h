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
void RegisterSpriteType();
void UnregisterSpriteType();
void InitParticleVertexDecl(f3dDevice* device);
void InitParticleIndexBuffer(f3dDevice* device);
void ShutdownParticleVertexDecl();
void ShutdownParticleIndexBuffer();
void ReleaseParticleDescriptionCache();

// ---- region and language, trails ----
void TrailSystemInitialise(f3dDevice* device, fResSymbolSource* container);
void TrailSystemShutdown();

// ---- the physics world's swept-circle query (no world exists yet: no hit) ----
class PhysicsWorld;
class LuaGameObject;
bool PhysicsSweepCircle(PhysicsWorld* world, const Vec4& position, const Vec4& displacement, float radius,
                        uint32_t includeMask, uint32_t excludeMask, float* fraction, Vec4* normal,
                        uint32_t* categoryBits, LuaGameObject** object);

// ---- the front end ----
// Loads the front end's GUI and data; the front-end state's module builds it.
void LoadFrontEnd();

// ---- the spatial grid of 2D objects (the object manager owns one) ----
class SpatialGrid {
 public:
  void Advance() {}
  void PruneBucket(int32_t) {}
};

// ---- game world (objects, scenery, water, particles) and the shared level state ----
// The managers' steps are virtual so that a test world can record them.
class SceneryManager {
 public:
  virtual ~SceneryManager() = default;
  virtual void Advance(float) {}
  virtual void AnimateModels() {}
};
class WaterManager {
 public:
  virtual ~WaterManager() = default;
  virtual void Advance(float) {}
};
class LuaParticleManager {
 public:
  virtual ~LuaParticleManager() = default;
  virtual void Advance(float) {}
};
struct MessageChannelList;
// The sub-game's world: empty managers until the world's own module lands.
class GameWorld {
 public:
  GameWorld();
  virtual ~GameWorld();
  GameWorld(const GameWorld&) = delete;
  GameWorld& operator=(const GameWorld&) = delete;
  virtual void CreateParticleSystem() {}
  virtual void Shutdown() {}
  ObjectManager* Objects() const { return m_objects; }
  SceneryManager* Scenery() const { return m_scenery; }
  WaterManager* Water() const { return m_water; }
  LuaParticleManager* Particles() const { return m_particles; }
  const MessageChannelList& Channels() const { return *m_channels; }

 protected:
  ObjectManager* m_objects;
  SceneryManager* m_scenery;
  WaterManager* m_water;
  LuaParticleManager* m_particles;
  MessageChannelList* m_channels;
};
class ScriptAssetRegistry {};
void DestroySharedLevelState();
void SetGlobalSpriteColourForPlayer(int32_t player, float r, float g, float b, float a);
