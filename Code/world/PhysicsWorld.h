// The game's 2D rigid-body world over Box2D: 30 fixed steps a second with
// poses interpolated between the last two for drawing, the layer's own
// collision filter (32-bit category, mask and exclude words, 16-bit group),
// contact records for the bodies that ask, and removal of released bodies at
// the start of the next Advance. Engine types stay behind this file.
#pragma once
#include <cstdint>

#include "Code/world/PhysicsBody.h"
#include "Code/world/PhysicsJoint.h"
#include "core/runtime/fMaths.h"

class b2World;
class b2Body;
class b2Fixture;
class ReportChannel;
class PhysicsDebugDrawRecorder;
class PhysicsContactFilter;
class PhysicsContactListener;
class PhysicsDestructionListener;
class LuaGameObject;
struct Hitcheck2DData;

// The filter data of one ray cast.
struct CategoryMaskPair {
  uint32_t include = 0;
  uint32_t exclude = 0;
};

// The collision rules, on the filters the shapes hold.
bool PhysicsShouldCollide(const PhysicsFilter& a, const PhysicsFilter& b);
bool PhysicsRayCollide(const CategoryMaskPair* pair, const PhysicsFilter& shape);

// Maps a level-geometry polygon tag to its category (the loader adds bit 20).
using PhysicsCategoryFilter = uint32_t (*)(uint32_t category);

// Where the physics layer reports refused input.
ReportChannel* PhysicsReportChannel();

class PhysicsWorld {
 public:
  static constexpr float kStep = 1.0f / 30.0f;
  // The most steps one Advance takes (two seconds of catch-up); time behind
  // that is dropped, keeping its remainder below one step.
  static constexpr int kMaxStepsPerAdvance = 60;
  static constexpr int kQueryCapacity = 128;
  static constexpr int kFrictionFactorCount = 32;
  // Past this distance from the origin the engine's squared distances
  // overflow: level bounds and query coordinates must stay inside it.
  static constexpr float kMaxCoordinate = 1.0e6f;

  PhysicsWorld();
  // Deletes the bodies still listed and tells the script layer they died.
  // Virtual, as are the four calls a level makes, so that level tests can
  // stand a recording world in for this one.
  virtual ~PhysicsWorld();
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  // Removes released bodies, steps and smooths the drawn poses; advanced by
  // no time (its game paused), the world draws each body where it is.
  virtual void Advance(float dt);
  float GetAccumulator() const { return m_accumulator; }
  float GetLastFraction() const { return m_lastFraction; }
  int GetStepCount() const { return m_stepCount; }

  virtual void SetCategoryFrictionFactors(const float* factors16);
  float GetCategoryFrictionFactor(uint32_t mask) const;

  void SetDebugDrawRecorder(PhysicsDebugDrawRecorder* recorder);
  virtual void EnableDebugDraw(bool on);
  // Replaces the ground body's shapes with a vetted Hitcheck2D resource's
  // polygons (Hitcheck2DCheck): each becomes a closed chain and the same
  // chain reversed, so the geometry is solid from both sides, with the
  // category its tag maps to plus bit 20. Points closer than the engine's
  // linear slop to the previous one are dropped; a polygon left with two
  // points becomes one two-sided edge, with fewer it adds nothing; both are
  // reported. Null data only empties the ground. Answers how many polygons
  // became ground (0 when the world is stepping and keeps its ground).
  virtual uint32_t LoadStaticGeometry(const Hitcheck2DData* data, PhysicsCategoryFilter filter);
  // min x, min y, max x, max y of the geometry loaded last.
  const float* GetLevelBounds() const { return m_levelBounds; }
  bool IsDebugDrawOn() const { return m_debugDraw; }

  PhysicsBody* CreateBody(bool fixedRotation, const uint32_t* category);
  void RemoveBody(PhysicsBody* body);
  int GetBodyCount() const { return static_cast<int>(m_bodyCount); }
  PhysicsBody* GetBody(int index) const { return m_bodies[index]; }

  // A missing body is the ground body. Null (reported) for a non-finite
  // anchor or axis, a zero axis, two equal bodies, or during a step.
  PhysicsRevoluteJoint* CreateRevoluteJoint(PhysicsBody* a, PhysicsBody* b, float anchorX, float anchorY);
  PhysicsPrismaticJoint* CreatePrismaticJoint(PhysicsBody* a, PhysicsBody* b, float anchorX, float anchorY,
                                              float axisX, float axisY, bool collideConnected);
  void DestroyJoint(PhysicsJoint* joint);

  // The queries see shapes whose category shares a bit with include and
  // none with exclude. Outputs (each may be null) are written only on a
  // hit; the normal is (x, y, 0, 0). Non-finite input, or points and radii
  // beyond kMaxCoordinate, find nothing.
  // A circle of radius - 0.01 against each shape; the first that touches.
  bool OverlapCircle(float x, float y, float radius, uint32_t include, uint32_t exclude, uint32_t* category,
                     void** userData);
  // A circle of radius - 0.005 moved from (x, y) by (dx, dy): the earliest
  // shape met, the fraction of the move and the normal toward the circle.
  bool SweepCircle(float x, float y, float dx, float dy, float radius, uint32_t include, uint32_t exclude,
                   float* fraction, Vec4* normal, uint32_t* category, void** userData);
  // The nearest shape on the segment from (x, y) by (dx, dy) (a zero move
  // casts to (x + 0.001, y + 0.001)); a start inside a shape hits it at
  // fraction 0 with the normal against the move. A maximum fraction other
  // than 0 keeps only hits below it, and none when it is not positive.
  bool RayCast(float x, float y, float dx, float dy, uint32_t include, float* fraction, Vec4* normal,
               uint32_t* category, void** userData, float maxFraction, uint32_t exclude);

  // Box query into the query buffer, at most 128 shapes, each once (a chain
  // is reported by the engine once per edge); returns the count.
  int QueryShapes(float minX, float minY, float maxX, float maxY);
  int GetQueryCount() const { return m_queryCount; }
  b2Fixture* GetQueryShape(int index) const { return m_queryBuffer[index]; }

  b2World* GetEngineWorld() const { return m_world; }
  b2Body* GetGroundBody() const { return m_ground; }

  // Called from the contact listener inside a step.
  void ReportContact(const PhysicsContactPoint& point);

 private:
  void ReportSensorContacts();
  void GrowBodyList();
  void ClearGround();
  void AddGroundLoop(const float* xy, int count, uint32_t category, bool reversed);
  bool CanMakeJoint(b2Body* a, b2Body* b, float x, float y) const;
  // Whether a circle of radius r at (x, y) touches the fixture; the normal
  // points from the fixture toward the circle.
  bool CircleTouches(b2Fixture* f, float x, float y, float r, int child, float* nx, float* ny) const;

  b2World* m_world = nullptr;
  b2Body* m_ground = nullptr;
  b2Fixture** m_queryBuffer = nullptr;
  int32_t m_queryCount = 0;
  float m_levelBounds[4] = {0, 0, 0, 0};
  float m_accumulator = 0;
  float m_lastFraction = 0;
  int32_t m_stepCount = 0;
  bool m_debugDraw = false;
  PhysicsBody** m_bodies = nullptr;
  uint32_t m_bodyCapacity = 64;
  uint32_t m_bodyCount = 0;
  float m_frictionFactors[kFrictionFactorCount];
  PhysicsContactFilter* m_filter = nullptr;
  PhysicsContactListener* m_listener = nullptr;
  PhysicsDestructionListener* m_destruction = nullptr;
  PhysicsDebugDrawRecorder* m_recorder = nullptr;
};

// The queries with the world as first argument, for the script libraries and
// the sphere sweeps: x and y of the vectors take part; a null world finds
// nothing; the object is the hit body's user data.
bool PhysicsOverlapCircle(PhysicsWorld* world, const Vec4& centre, float radius, uint32_t includeMask,
                          uint32_t excludeMask, uint32_t* categoryBits, LuaGameObject** object);
bool PhysicsSweepCircle(PhysicsWorld* world, const Vec4& position, const Vec4& displacement, float radius,
                        uint32_t includeMask, uint32_t excludeMask, float* fraction, Vec4* normal,
                        uint32_t* categoryBits, LuaGameObject** object);
bool PhysicsRayCast(PhysicsWorld* world, const Vec4& start, const Vec4& displacement, uint32_t includeMask,
                    float* fraction, Vec4* normal, uint32_t* categoryBits, LuaGameObject** object,
                    float maxFraction, uint32_t excludeMask);
