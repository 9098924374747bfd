// The 2D sprite object (object kind 2): its data, the sprite and animation
// it shows, the frame it draws and where, its movement (free, direct, on arcs
// or homing, along waypoints that may be pinned to the screen), fading and
// lifetime, and its collision tests against other objects, points and rays.
// Hit boxes come from the current frame each time a test runs.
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

class LuaGameObject2D;

// One object's walk over the manager's 2D list (StartCollisionDetection and
// GetNextCollidingObject). Records that are between their first step and the
// end of the list are linked together, so an object leaving the manager can
// move any walk that stands on it back to its predecessor: a loop may destroy
// what the walk returned and still visit the rest.
struct CollisionRecord {
  explicit CollisionRecord(LuaGameObject2D* owner) : owner(owner) {}
  ~CollisionRecord() { StopWalking(); }
  CollisionRecord(const CollisionRecord&) = delete;
  CollisionRecord& operator=(const CollisionRecord&) = delete;

  // Brings the grid up to date and restarts the walk with a new stamp.
  void StartQuery();
  // The next object of the list that overlaps the owner; null at the end.
  LuaGameObject2D* NextColliding();
  // The object leaves the manager's list (called before it is unlinked).
  static void ForgetObject(LuaGameObject2D* object);

  LuaGameObject2D* owner;
  int32_t spare = 0;
  int32_t cursor = -1;
  LuaGameObject2D* candidate = nullptr;
  ObjectListNode* current = nullptr;
  uint32_t lastVisited = 0;
  uint32_t queryStamp = 0;

 private:
  void StopWalking();
  CollisionRecord* m_nextWalking = nullptr;
  CollisionRecord* m_previousWalking = nullptr;
  bool m_walking = false;
  bool m_finished = false;
};

class LuaGameObject2D : public LuaGameObject {
 public:
  LuaGameObject2D(GameObjectHandle handle, int32_t type, bool mirrored, bool delayed);
  ~LuaGameObject2D() override;

  // Empties the waypoint list and leaves the spatial grid.
  void Detach(ObjectManager* manager);
  static void InitDrawing();
  // Sets the 58 script methods on the class table on top of the stack.
  static void RegisterMethods(lua_State* L);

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

  // The per-frame step: movement, animation clock and fading.
  void Advance(float dt);
  void MarkGridIfMoving();
  void CountDownLifetime(float dt);
  void SetPosition(float x, float y);
  void SetMovementType(int32_t type, bool looping, bool screenRelative = false);
  void UpdateSteering();
  void AddWaypoint(float x, float y);
  // False when the (n+1)-th waypoint already holds the point.
  bool UpdateWaypoint(int32_t n, float x, float y);
  bool HasWaypoints() const { return m_waypointHead.next != &m_waypointTail; }
  void EmptyWaypoints();
  int32_t WaypointCount() const;
  // The first waypoint in world space; only with waypoints.
  Vec4 GetFirstWaypoint() const;
  void PopFirstWaypoint();
  void CycleFirstWaypoint();
  void ConvertWaypoints(bool toScreen);
  // The linear map between the current player's visible 2D area and its
  // split-screen cell; a point is left as it is without a view or when
  // either rectangle has no size.
  static Vec4 WorldToScreen(const Vec4& point);
  static Vec4 ScreenToWorld(const Vec4& point);

  // Collision tests.
  bool CanCollideWith(const LuaGameObject2D* other) const;
  void GetBoundingCircle(float* x, float* y, float* radius) const;
  void GetBoundingCircleSquared(float* x, float* y, float* radiusSquared) const;
  // The id of the other's overlapping hit box, -1 for none.
  int32_t TestOverlap(LuaGameObject2D* other);
  bool ContainsPoint(float x, float y, const LuaGameObject2D* source) const;
  // The ray parameter of the nearest hit box met, -1 for none.
  float RayHit(float sx, float sy, float dx, float dy, const LuaGameObject2D* source);
  float DistanceToPoint(float x, float y) const;
  // Position, scale, flips and the angle the hit boxes turn by.
  SpritePlacement Placement() const;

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
  CollisionRecord m_collision{this};

 private:
  // The block the last vetting accepted; re-vetted when the handle's data changes.
  mutable const void* m_vettedBlock = nullptr;

  // The centre of the arc through the position and w, tangent to the
  // velocity (a velocity other than zero), its radius limited by the turn
  // rates when asked.
  Vec4 ArcCentre(const Vec4& w, bool limited) const;
  void StepOnArc(float dt);
  void TurnTowardWaypoint(float dt);
  void Fade(float dt);
};

// Puts kind 2 into the object manager's kind table.
void RegisterLuaGameObject2DKind();

// ---- the script class "LuaGameObject2D" (base "LuaGameObject") ----

struct frLuaClassDesc;
struct frLuaPushVisitor;
extern const frLuaClassDesc kLuaGameObject2DClass;
void frLuaRequireLuaGameObject2D(lua_State* L);
bool frLuaIsLuaGameObject2D(lua_State* L, int index);
// The object a wrapper or instance table holds; null otherwise or when dead.
LuaGameObject2D* frLuaToLuaGameObject2D(lua_State* L, int index);
// The object's one wrapper (nil for null); the new result count.
int PushLuaGameObject2D(frLuaPushVisitor& visitor, LuaGameObject2D* object);
// The wrapper, then the point's x and y.
int PushLuaGameObject2DAndPoint(frLuaPushVisitor& visitor, LuaGameObject2D* object, const Vec4& point);
