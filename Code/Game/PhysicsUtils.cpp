// The two sweeps share one loop; they differ in the slide factor and in
// which hit outputs they keep.
#include "Code/Game/PhysicsUtils.h"
#include "Code/world/PhysicsWorld.h"

#include <cmath>


namespace {

SweepCircleQuery g_query = &PhysicsSweepCircle;

float Dot3(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length3(const Vec4& a) { return std::sqrt(Dot3(a, a)); }
Vec4 Add(const Vec4& a, const Vec4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
Vec4 Sub(const Vec4& a, const Vec4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
Vec4 Scale(const Vec4& a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }

// Removes the part of v that goes into the surface and adds the skin along
// its normal, both scaled by the slide factor.
Vec4 Slide(const Vec4& v, const Vec4& n, float slideFactor) {
  return Add(v, Scale(n, slideFactor * (PhysicsUtils::kSkin - std::fmin(0.0f, Dot3(n, v)))));
}

struct SweepOutputs {
  Vec4* velocity;
  Vec4* normal;
  Vec4* firstNormal;
  Vec4* firstPosition;
  uint32_t* category;
  LuaGameObject** object;
};

bool Sweep(Vec4* target, const Vec4& start, float radius, uint32_t include, uint32_t exclude, PhysicsWorld* world,
           float slideFactor, const SweepOutputs& out) {
  Vec4 d = Sub(*target, start);
  Vec4 p = start;
  if (Length3(d) <= PhysicsUtils::kStopLength) {
    *target = start;
    return false;
  }
  uint32_t categoryScratch = 0;
  LuaGameObject* objectScratch = nullptr;
  uint32_t* category = out.category ? out.category : &categoryScratch;
  LuaGameObject** object = out.object ? out.object : &objectScratch;
  bool hit = false;
  Vec4 lastNormal = {};
  for (int32_t query = 0; query < PhysicsUtils::kMaxQueries; ++query) {
    float f = 0.0f;
    Vec4 n = {};
    if (!g_query(world, p, d, radius, include, exclude, &f, &n, category, object)) {
      p = Add(p, d);
      break;
    }
    if (f > 0.0f) {
      p = Add(p, Scale(d, f));
      d = Scale(d, 1.0f - f);
    }
    if (!hit) {
      if (out.firstNormal) *out.firstNormal = n;
      if (out.firstPosition) *out.firstPosition = p;
    }
    d = Slide(d, n, slideFactor);
    if (out.velocity) *out.velocity = Slide(*out.velocity, n, slideFactor);
    hit = true;
    lastNormal = n;
    if (Length3(d) <= PhysicsUtils::kStopLength) break;
  }
  *target = p;
  if (hit && out.normal) *out.normal = lastNormal;
  return hit;
}

}  // namespace

bool PhysicsUtils::SphereSweep(Vec4* target, const Vec4& start, float radius, uint32_t includeMask,
                               uint32_t excludeMask, PhysicsWorld* world, Vec4* velocity, Vec4* normal,
                               Vec4* firstNormal, Vec4* firstPosition, uint32_t* hitCategory,
                               LuaGameObject** hitObject) {
  if (!target) return false;
  return Sweep(target, start, radius, includeMask, excludeMask, world, 1.0f,
               {velocity, normal, firstNormal, firstPosition, hitCategory, hitObject});
}

bool PhysicsUtils::AdvanceSphereSweep(Vec4* target, const Vec4& start, float radius, uint32_t includeMask,
                                      uint32_t excludeMask, PhysicsWorld* world, float slideFactor, Vec4* velocity,
                                      Vec4* normal, uint32_t* hitCategory, LuaGameObject** hitObject) {
  if (!target) return false;
  uint32_t category = 0;
  LuaGameObject* object = nullptr;
  bool hit = Sweep(target, start, radius, includeMask, excludeMask, world, slideFactor,
                   {velocity, normal, nullptr, nullptr, &category, &object});
  if (hitCategory) *hitCategory = category;
  if (hitObject) *hitObject = object;
  return hit;
}

void PhysicsUtils::SetSweepQuery(SweepCircleQuery query) { g_query = query ? query : &PhysicsSweepCircle; }
