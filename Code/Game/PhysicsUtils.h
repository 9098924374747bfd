// Sphere sweeps through the level's physics world: the sphere moves from a
// start towards a target and slides along what it meets, pushed 0.001 out
// along each surface's normal, for at most eight queries of the world's
// swept-circle query. The world is two-dimensional, so the query sees x and
// y; z and w of the points take part in the arithmetic only.
#pragma once
#include <cstdint>

#include "core/runtime/fMaths.h"

class PhysicsWorld;
class LuaGameObject;

// The world's swept-circle query (PhysicsSweepCircle): on a hit it writes the
// fraction of the displacement, the normal, the category bits and the owning
// object and answers true; without one it writes nothing.
using SweepCircleQuery = bool (*)(PhysicsWorld* world, const Vec4& position, const Vec4& displacement, float radius,
                                  uint32_t includeMask, uint32_t excludeMask, float* fraction, Vec4* normal,
                                  uint32_t* categoryBits, LuaGameObject** object);

class PhysicsUtils {
 public:
  static constexpr float kSkin = 0.001f;
  static constexpr float kStopLength = 0.0001f;
  static constexpr int32_t kMaxQueries = 8;

  // True when a surface was hit. The optional outputs (null: not wanted):
  // velocity loses what goes into each surface; normal gets the last hit's
  // normal; first normal and first position the first hit's; hit category
  // and object go to every query, so they hold the last hit's values, or the
  // caller's when nothing was hit.
  static bool SphereSweep(Vec4* target, const Vec4& start, float radius, uint32_t includeMask, uint32_t excludeMask,
                          PhysicsWorld* world, Vec4* velocity, Vec4* normal, Vec4* firstNormal, Vec4* firstPosition,
                          uint32_t* hitCategory, LuaGameObject** hitObject);
  // As SphereSweep with each slide step scaled by slideFactor (0 stops at
  // the first contact) and no first-hit outputs; hit category and object get
  // the last hit's values, or 0 and null when nothing was hit.
  static bool AdvanceSphereSweep(Vec4* target, const Vec4& start, float radius, uint32_t includeMask,
                                 uint32_t excludeMask, PhysicsWorld* world, float slideFactor, Vec4* velocity,
                                 Vec4* normal, uint32_t* hitCategory, LuaGameObject** hitObject);

  // Puts another query in place of the world's (tests' fakes); null restores it.
  static void SetSweepQuery(SweepCircleQuery query);
};
