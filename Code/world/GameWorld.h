// The world of one Lua sub-game: the object manager in use (the shared one the
// application made, else one of the world's own), the message posts and the
// particle, scenery, volume-body and water managers. The shared manager
// outlives every world, so a world's shut-down empties it; the other managers
// die with the world and take their current pointers with them. Also the
// sub-game's ElapsedTimer over the game clock, and the render-pass hook's
// draw of the world parts of one view.
#pragma once
#include <cstdint>
#include <vector>

#include "Code/Game/MessagePost.h"
#include "Code/LuaParticleManager.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/SceneryManager.h"
#include "Code/world/VolumeBodyManager.h"
#include "Code/world/WaterManager.h"

class f3dDevice;
class fFragmentView;
class fResOverlay;
class frAnimManagerRoot;
class ObjectManager;

// Microseconds of the game clock since Start, less the paused spans.
class ElapsedTimer {
 public:
  void Clear() { m_elapsed = m_start = m_saved = 0; }
  void Start();
  int64_t Update();
  // Pausing keeps the elapsed time; resuming continues from it.
  void PauseResume(bool pause);
  int64_t Elapsed() const { return m_elapsed; }

 private:
  int64_t m_elapsed = 0;
  int64_t m_start = 0;
  int64_t m_saved = 0;
};

class GameWorld {
 public:
  explicit GameWorld(f3dDevice* device);
  virtual ~GameWorld();
  GameWorld(const GameWorld&) = delete;
  GameWorld& operator=(const GameWorld&) = delete;

  // The particle manager's system; the sub-game calls it right after construction.
  void CreateParticleSystem();
  // Empties the shared manager, deletes the message posts, shuts the particles down.
  virtual void Shutdown();

  ObjectManager* Objects() const { return m_objects; }
  bool OwnsObjects() const { return m_ownedObjects != nullptr; }
  LuaParticleManager* Particles() const { return m_particles; }
  SceneryManager* Scenery() const { return m_scenery; }
  VolumeBodyManager* VolumeBodies() const { return m_volumes; }
  WaterManager* Water() const { return m_water; }
  const MessageChannelList& Channels() const { return m_posts; }

 protected:
  // Held by pointer so that a test world can put recording parts in their place.
  ObjectManager* m_ownedObjects = nullptr;
  ObjectManager* m_objects = nullptr;
  MessageChannelList m_posts;
  LuaParticleManager* m_particles = nullptr;
  SceneryManager* m_scenery = nullptr;
  VolumeBodyManager* m_volumes = nullptr;
  WaterManager* m_water = nullptr;
};

// The world's share of one view's 3D pass: the current object manager in
// every view (alone in photo mode), and for the main view the current
// scenery, volume bodies, water and particle system. A view of the sun's
// shadow maps takes the objects and the scenery, whose shadows it draws.
void RenderWorldView(fFragmentView* view, bool mainView, bool photoMode, bool sunShadowView = false);

// The resources a loaded overlay holds, by the address of their data (its
// children's too): what a level's objects are checked against before the
// level unloads the overlay.
class OverlayResources {
 public:
  explicit OverlayResources(fResOverlay* overlay);
  bool Holds(const void* data) const;
  // Whether a source of the root, live or pending, plays a clip held here.
  bool HoldsClipOf(const frAnimManagerRoot* root) const;
  bool Empty() const { return m_data.empty(); }

 private:
  std::vector<const void*> m_data;  // sorted
};

// Before a level unloads one of its overlays: everything that draws or
// reads data the overlay holds lets go of it, so no frame reaches what the
// level let go. Scenery of it is destroyed, model objects drop a model or
// stop clips of it, sounds of it stop; scripts keep their ids and objects,
// which answer as for anything gone.
void LetGoOfOverlayData(fResOverlay* overlay);
