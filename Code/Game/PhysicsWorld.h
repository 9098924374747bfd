// The level's 2D collision world as the levels use it: loading the static
// geometry of a Hitcheck2D resource through a category filter, friction
// factors, the step and debug drawing. The world's own module supplies the
// implementation and registers a maker; without one a level has no world.
#pragma once
#include <cstdint>

using PhysicsCategoryFilter = uint32_t (*)(uint32_t category);

class PhysicsWorld {
 public:
  virtual ~PhysicsWorld() = default;
  virtual void LoadStaticGeometry(const void* hitcheck2D, PhysicsCategoryFilter filter) = 0;
  virtual void SetCategoryFrictionFactors(const float* factors) = 0;
  virtual void Advance(float dt) = 0;
  virtual void EnableDebugDraw(bool on) = 0;
};

using PhysicsWorldMaker = PhysicsWorld* (*)();
void SetPhysicsWorldMaker(PhysicsWorldMaker maker);
// A new world from the registered maker; null without one.
PhysicsWorld* CreatePhysicsWorld();
