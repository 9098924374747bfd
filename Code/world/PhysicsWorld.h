// The game's 2D rigid-body world over Box2D: 30 fixed steps a second with
// poses interpolated between the last two for drawing, the layer's own
// collision filter (32-bit category, mask and exclude words, 16-bit group),
// contact records for the bodies that ask, and removal of released bodies at
// the start of the next Advance. Engine types stay behind this file.
#pragma once
#include <cstdint>

#include "Code/world/PhysicsBody.h"

class b2World;
class b2Body;
class b2Fixture;
class ReportChannel;
class PhysicsDebugDrawRecorder;
class PhysicsContactFilter;
class PhysicsContactListener;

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
  static constexpr int kQueryCapacity = 128;
  static constexpr int kFrictionFactorCount = 32;

  PhysicsWorld();
  // Deletes the bodies still listed and tells the script layer they died.
  // Virtual, as are the four calls a level makes, so that level tests can
  // stand a recording world in for this one.
  virtual ~PhysicsWorld();
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  virtual void Advance(float dt);
  float GetAccumulator() const { return m_accumulator; }
  float GetLastFraction() const { return m_lastFraction; }
  int GetStepCount() const { return m_stepCount; }

  virtual void SetCategoryFrictionFactors(const float* factors16);
  float GetCategoryFrictionFactor(uint32_t mask) const;

  void SetDebugDrawRecorder(PhysicsDebugDrawRecorder* recorder);
  virtual void EnableDebugDraw(bool on);
  // Replaces the ground body's shapes with a Hitcheck2D resource's polygons.
  // The Hitcheck2D reader is not part of this layer yet: the ground is
  // emptied and the missing reader reported.
  virtual void LoadStaticGeometry(const void* hitcheck2D, PhysicsCategoryFilter filter);
  bool IsDebugDrawOn() const { return m_debugDraw; }

  PhysicsBody* CreateBody(bool fixedRotation, const uint32_t* category);
  void RemoveBody(PhysicsBody* body);
  int GetBodyCount() const { return static_cast<int>(m_bodyCount); }
  PhysicsBody* GetBody(int index) const { return m_bodies[index]; }

  // Box query into the query buffer, at most 128 shapes; returns the count.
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
  PhysicsDebugDrawRecorder* m_recorder = nullptr;
};
