// The 2D sprite object (object kind 2): its data, the sprite and animation
// it shows, the frame it draws and where, and its queueing in the 2D pass.
// Movement and the per-frame advance beyond the animation clock come later.
#pragma once
#include <cstdint>

#include "Code/LuaGameObject.h"
#include "Code/world/SpatialGrid.h"
#include "Code/world/SpriteData.h"
#include "core/runtime/f3dColour.h"
#include "core/runtime/fMaths.h"

class fResHandle;
class ObjectManager;
class SpriteRenderer;
struct ObjectCreateRecord;

enum : uint32_t {
  k2DCollidesWith = 0x000000FF,
  k2DIgnores = 0x0000FF00,
  k2DFlipH = 0x00010000,
  k2DFlipV = 0x00020000,
  k2DCollidable = 0x00040000,
  k2DAnimationLoops = 0x00080000,
  k2DWaypointsLoop = 0x00100000,
  k2DWaypointsOnScreen = 0x00200000,
  k2DNoAutoMove = 0x00400000,
  k2DInitialFlags = 0x000400FF,
};

struct WaypointNode {
  WaypointNode* next = nullptr;
  WaypointNode* previous = nullptr;
  Vec4* point = nullptr;
};

class LuaGameObject2D : public LuaGameObject {
 public:
  LuaGameObject2D(GameObjectHandle handle, int32_t type, bool mirrored, bool delayed);
  ~LuaGameObject2D() override;

  // Empties the waypoint list and leaves the spatial grid.
  void Detach(ObjectManager* manager);
  static void InitDrawing();

  void UpdateFrame();
  void SetSpriteIndex(int32_t assetIndex);
  // Sets the sprite's resource handle directly (SetSpriteIndex's lookup done).
  void SetSpriteHandle(const fResHandle* sprite);
  void SetAnimation(const char* name);
  void SetGfxAngle(float angle);
  // The animation clock of the advance (step 7).
  void AdvanceAnimation(float dt);

  // bottom-left, bottom-right, top-left, top-right
  void GetCorners(Vec4 corners[4]) const;
  Vec4 GetScaledFrameSize() const;
  Vec4 GetHotpointOffset(int32_t hotpoint) const;
  void Render(SpriteRenderer* sprites) const;

  // The vetted data of the sprite (null without one or for a bad block).
  const SpriteData* Sprite() const;

  bool m_animationPlaying = false;
  ObjectListNode m_node2D;
  uint32_t m_flags2D = k2DInitialFlags;
  Vec4 m_position{};
  float m_depth = 0.5f;
  Vec4 m_idealPosition{};
  float m_gfxAngle = 0.0f;
  float m_drawAngle = 0.0f;
  Vec4 m_scale{1.0f, 1.0f, 0.0f, 0.0f};
  float m_animationTime = 0.0f;
  f3dColour m_colour{0xFFFFFFFFu};
  float m_playbackRate = 1.0f;
  float m_fadeRate = 0.0f;
  float m_lifetime = -1.0f;
  f3dColour m_lightColour{0};
  float m_lightRadius = 0.0f;
  int32_t m_movementType = 0;
  WaypointNode m_waypointHead, m_waypointTail;
  float m_minTurnRate = 0.0f;
  float m_maxTurnRate = 999.0f;
  Vec4 m_velocity{};
  Vec4 m_acceleration{};
  Vec4 m_turnCentre{};
  const SpriteFrame* m_currentFrame = nullptr;
  const fResHandle* m_sprite = nullptr;
  int32_t m_spriteAssetIndex = 0;
  int32_t m_animationIndex = -1;
  int32_t m_collidingHitbox = 0;
  SpatialGridEntry m_gridEntry;

 private:
  // The block the last vetting accepted; re-vetted when the handle's data changes.
  mutable const void* m_vettedBlock = nullptr;
};

// Puts kind 2 into the object manager's kind table.
void RegisterLuaGameObject2DKind();
