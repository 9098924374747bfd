// The "physics" library: 13 functions over the current level's world and the
// pure intersection helpers behind five of them. Bodies and joints made here
// belong to the script until DestroyBody or DestroyJoint, which free the
// script object even when its world is gone and null the wrapper given, so
// a second call or a later method does nothing.
#include "Code/lualib/PhysicsLib.h"

#include <cmath>
#include <new>

#include "Code/Game/Level.h"
#include "Code/Game/PhysicsUtils.h"
#include "Code/Game/ShadowWorld.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaFlagset.h"
#include "Code/lualib/LuaPhyBody.h"
#include "Code/lualib/LuaPhyJoint.h"
#include "Code/lualib/LuaPreload.h"
#include "Code/world/PhysicsWorld.h"

namespace {

const char* const kPhysicsName = "physics";

extern const frLuaClassDesc kPhysicsClass;
using PhysicsClass = frLuaClass<kPhysicsClass>;

// A hit up to this fraction still counts: the engine's fraction can pass 1
// by rounding at the very end of the ray.
constexpr float kRayFractionLimit = 1.0001f;
constexpr float kRestingGap = 0.0001f;

float Dot2(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y; }
Vec4 V2(float x, float y) { return {x, y, 0.0f, 0.0f}; }
bool Finite2(const Vec4& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// Unit (x, y), or (0, 1) when that is not finite.
Vec4 Unit2(const Vec4& v) {
  const float length = std::sqrt(Dot2(v, v));
  const Vec4 u = V2(v.x / length, v.y / length);
  return Finite2(u) ? u : V2(0.0f, 1.0f);
}

float Number(lua_State* L, int index) { return float(frLuaReadNumber(L, index)); }

// What the ray checks report of a counted hit.
struct RayHit {
  float fraction = 0.0f;
  Vec4 normal{0, 0, 0, 0};
  uint32_t category = 0;
  const LuaPhyUserdata* data = nullptr;
};

// The shared rule of both ray checks: the query masks in season, and a hit
// counts only within the ray and when its category passes both masks.
bool PhysicsRayHitCheck(const Vec4& from, const Vec4& to, uint32_t include, uint32_t exclude, RayHit* out) {
  PhysicsWorld* world = PhysicsLibWorld();
  if (!world) return false;
  // The engine asserts on a ray without length.
  if (!Finite2(from) || !Finite2(to) || (from.x == to.x && from.y == to.y)) return false;
  const uint32_t inc = ExpandQueryMask(include);
  const uint32_t exc = ExpandQueryMask(exclude);
  float fraction = 0.0f;
  Vec4 normal{0, 0, 0, 0};
  uint32_t category = 0;
  void* data = nullptr;
  if (!world->RayCast(from.x, from.y, to.x - from.x, to.y - from.y, inc, &fraction, &normal, &category, &data, 0.0f,
                      exc))
    return false;
  if (!(fraction <= kRayFractionLimit) || (inc & category) == 0 || (exc & category) != 0) return false;
  out->fraction = fraction;
  out->normal = V2(normal.x, normal.y);
  out->category = MapHitCategory(category);
  out->data = static_cast<const LuaPhyUserdata*>(data);
  return true;
}

int RayHitCheck(lua_State* L) {
  const Vec4 from = frLuaReadVector(L, 1);
  const Vec4 to = frLuaReadVector(L, 2);
  RayHit hit;
  const bool counted = std::isfinite(from.z) && std::isfinite(to.z) &&
                       PhysicsRayHitCheck(from, to, PhysicsLibReadInclude(L, 3), PhysicsLibReadExclude(L, 4), &hit);
  lua_pushboolean(L, counted);
  if (!counted) {
    lua_pushvector3(L, 0.0f, 0.0f, 0.0f);
    lua_pushvector3(L, to.x, to.y, to.z);
    lua_pushnumber(L, 0.0f);
    return 4;
  }
  const float f = hit.fraction;
  lua_pushvector3(L, hit.normal.x, hit.normal.y, 0.0f);
  lua_pushvector3(L, from.x + f * (to.x - from.x), from.y + f * (to.y - from.y), from.z + f * (to.z - from.z));
  lua_pushnumber(L, float(hit.category));
  if (!hit.data) return 4;
  PhysicsLibPushUserdata(L, hit.data);
  return 5;
}

int RayHitCheck2D(lua_State* L) {
  const Vec4 from = frLuaReadVector(L, 1);
  const Vec4 to = frLuaReadVector(L, 2);
  RayHit hit;
  const bool counted =
      PhysicsRayHitCheck(from, to, PhysicsLibReadInclude(L, 3), PhysicsLibReadExclude(L, 4), &hit);
  lua_pushboolean(L, counted);
  if (!counted) {
    lua_pushvector2(L, 0.0f, 0.0f);
    lua_pushvector2(L, 0.0f, 0.0f);
    frLuaPushFlagset(L, 0);
    return 4;
  }
  const float f = hit.fraction;
  lua_pushvector2(L, hit.normal.x, hit.normal.y);
  lua_pushvector2(L, from.x + f * (to.x - from.x), from.y + f * (to.y - from.y));
  frLuaPushFlagset(L, hit.category);
  if (!hit.data) return 4;
  PhysicsLibPushUserdata(L, hit.data);
  return 5;
}

// Argument 7, a flag, is read by callers and means nothing.
int SphereSweep(lua_State* L) {
  Vec4 target = frLuaReadVector(L, 1);
  Vec4 velocity = frLuaReadVector(L, 2);
  const Vec4 start = frLuaReadVector(L, 3);
  const float radius = Number(L, 4);
  const uint32_t include = PhysicsLibReadInclude(L, 5);
  const uint32_t exclude = PhysicsLibReadExclude(L, 6);
  bool hit = false;
  if (PhysicsWorld* world = PhysicsLibWorld())
    hit = PhysicsUtils::SphereSweep(&target, start, radius, include, exclude, world, &velocity, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
  lua_pushboolean(L, hit);
  lua_pushvector3(L, target.x, target.y, target.z);
  lua_pushvector3(L, velocity.x, velocity.y, velocity.z);
  return 3;
}

int IntersectMovingCircleLine(lua_State* L) {
  Vec4 contact{0, 0, 0, 0};
  const bool hit = MovingCircleLineHit(frLuaReadVector(L, 1), Number(L, 2), frLuaReadVector(L, 3),
                                       frLuaReadVector(L, 4), Number(L, 5), &contact);
  lua_pushboolean(L, hit);
  if (!hit) return 1;
  lua_pushvector2(L, contact.x, contact.y);
  return 2;
}

int IntersectMovingCircleLineSegment(lua_State* L) {
  Vec4 contact{0, 0, 0, 0}, resting{0, 0, 0, 0};
  const int result = MovingCircleSegmentHit(frLuaReadVector(L, 1), Number(L, 2), frLuaReadVector(L, 3),
                                            frLuaReadVector(L, 4), frLuaReadVector(L, 5), &contact, &resting);
  lua_pushboolean(L, result != 0);
  if (result == 0) return 1;
  lua_pushvector2(L, contact.x, contact.y);
  lua_pushboolean(L, result == 2);
  lua_pushvector2(L, resting.x, resting.y);
  return 4;
}

int ClosestPointLineSegment(lua_State* L) {
  float t = 0.0f, clamped = 0.0f;
  const Vec4 closest =
      SegmentClosestPoint(frLuaReadVector(L, 1), frLuaReadVector(L, 2), frLuaReadVector(L, 3), &t, &clamped);
  lua_pushvector2(L, closest.x, closest.y);
  lua_pushnumber(L, t);
  lua_pushnumber(L, clamped);
  return 3;
}

int GetNormal2D(lua_State* L) {
  const Vec4 n = Perpendicular2D(frLuaReadVector(L, 1), frLuaReadBoolean(L, 2));
  lua_pushvector2(L, n.x, n.y);
  return 1;
}

int IntersectRaySphere(lua_State* L) {
  const Vec4 origin = frLuaReadVector(L, 1);
  const Vec4 target = frLuaReadVector(L, 2);
  fRay ray;
  ray.origin = origin;
  const float dx = target.x - origin.x, dy = target.y - origin.y, dz = target.z - origin.z;
  ray.maxDistance = std::sqrt(dx * dx + dy * dy + dz * dz);
  ray.direction = {dx / ray.maxDistance, dy / ray.maxDistance, dz / ray.maxDistance, 0.0f};
  if (!std::isfinite(ray.direction.x) || !std::isfinite(ray.direction.y) || !std::isfinite(ray.direction.z))
    ray.direction = {0.0f, 0.0f, 1.0f, 0.0f};
  fSphere sphere;
  sphere.centre = frLuaReadVector(L, 3);
  sphere.radius = Number(L, 4);
  float distance = 0.0f;
  // Not-a-number passes every comparison of the test as a hit.
  const bool finite = std::isfinite(ray.maxDistance) && Finite2(ray.origin) && std::isfinite(ray.origin.z) &&
                      Finite2(sphere.centre) && std::isfinite(sphere.centre.z) && sphere.radius >= 0.0f &&
                      std::isfinite(sphere.radius);
  const bool hit = finite && RaySphereIntersect(ray, sphere, &distance, nullptr);
  lua_pushboolean(L, hit);
  lua_pushnumber(L, hit ? distance : 0.0f);
  return 2;
}

int CreateBody(lua_State* L) {
  const bool fixedRotation = frLuaReadBoolean(L, 1);
  PhysicsWorld* world = PhysicsLibWorld();
  LuaPhyBody* body = world ? new (std::nothrow) LuaPhyBody : nullptr;
  const uint32_t category = 1;
  if (body && !body->CreatePhysicsBody(world, fixedRotation, &category)) {
    delete body;
    body = nullptr;
  }
  frLuaPushPhyBody(L, body);
  return 1;
}

int DestroyBody(lua_State* L) {
  LuaPhyBody* body = frLuaToLuaPhyBody(L, 1);
  if (!body) return 0;
  body->DestroyPhysicsBody();
  frLuaForgetObject(L, body);
  delete body;
  return 0;
}

// A joint end: a live body of this world, or the ground (null) for
// anything else. False for a body of another world, which no joint may join.
bool JointBody(lua_State* L, int index, PhysicsWorld* world, PhysicsBody** out) {
  const LuaPhyBody* body = frLuaToLuaPhyBody(L, index);
  *out = body ? body->Body() : nullptr;
  return !*out || (*out)->GetWorld() == world;
}

// The revolute joint (prismatic false) or the prismatic one from the
// arguments; nil without a world or when the world refuses the joint.
int CreateJoint(lua_State* L, bool prismatic) {
  PhysicsWorld* world = PhysicsLibWorld();
  PhysicsBody* a = nullptr;
  PhysicsBody* b = nullptr;
  LuaPhyJoint* joint = nullptr;
  if (world && JointBody(L, 1, world, &a) && JointBody(L, 2, world, &b)) joint = new (std::nothrow) LuaPhyJoint;
  if (!joint) {
    lua_pushnil(L);
    return 1;
  }
  const Vec4 anchor = frLuaReadVector(L, 3);
  const bool made = prismatic ? joint->CreatePrismatic(world, a, b, anchor, frLuaReadVector(L, 4),
                                                       frLuaReadBoolean(L, 5))
                              : joint->CreateRevolute(world, a, b, anchor);
  if (!made) {
    delete joint;
    lua_pushnil(L);
    return 1;
  }
  if (prismatic)
    frLuaPushPhyJointPrismatic(L, joint);
  else
    frLuaPushPhyJointRevolute(L, joint);
  return 1;
}

int CreateJoint_Revolute(lua_State* L) { return CreateJoint(L, false); }
int CreateJoint_Prismatic(lua_State* L) { return CreateJoint(L, true); }

// The world of a live joint is that of either body (one may be the ground).
PhysicsWorld* JointWorld(const PhysicsJoint* joint) {
  if (const PhysicsBody* a = joint->GetBody(false)) return a->GetWorld();
  if (const PhysicsBody* b = joint->GetBody(true)) return b->GetWorld();
  return nullptr;
}

int DestroyJoint(lua_State* L) {
  LuaPhyJoint* joint = frLuaToLuaPhyJoint(L, 1);
  if (!joint) return 0;
  if (PhysicsJoint* held = joint->Joint()) {
    if (!held->IsAlive())
      delete held;  // its engine joint went with a body or the world
    else
      joint->DestroyPhysicsJoint(JointWorld(held));
  }
  frLuaForgetObject(L, joint);
  delete joint;
  return 0;
}

void Functions(lua_State* L) {
  static const struct {
    const char* name;
    lua_CFunction function;
  } kFunctions[] = {
      {"SphereSweep", SphereSweep},
      {"RayHitCheck", RayHitCheck},
      {"RayHitCheck2D", RayHitCheck2D},
      {"IntersectMovingCircleLine", IntersectMovingCircleLine},
      {"IntersectMovingCircleLineSegment", IntersectMovingCircleLineSegment},
      {"ClosestPointLineSegment", ClosestPointLineSegment},
      {"GetNormal2D", GetNormal2D},
      {"IntersectRaySphere", IntersectRaySphere},
      {"CreateBody", CreateBody},
      {"DestroyBody", frLuaDeferrable<DestroyBody>},
      {"CreateJoint_Revolute", CreateJoint_Revolute},
      {"CreateJoint_Prismatic", CreateJoint_Prismatic},
      {"DestroyJoint", frLuaDeferrable<DestroyJoint>},
  };
  for (const auto& f : kFunctions) frLuaSetFunction({L}, f.name, f.function, -1);
}

const frLuaClassDesc kPhysicsClass{.name = &kPhysicsName, .preload = PhysicsClass::Preload, .functions = Functions};

}  // namespace

PhysicsWorld* PhysicsLibWorld() {
  const Level* level = GetCurrentLevel();
  return level ? level->World() : nullptr;
}

uint32_t PhysicsLibReadInclude(lua_State* L, int index) {
  return lua_isnoneornil(L, index) ? kLevelGeometryCategory : frLuaReadFlagset(L, index);
}

uint32_t PhysicsLibReadExclude(lua_State* L, int index) {
  return lua_isnoneornil(L, index) ? 0u : frLuaReadFlagset(L, index);
}

void PhysicsLibPushUserdata(lua_State* L, const LuaPhyUserdata* data) {
  if (data)
    frLuaPushPhyUserdata(L, *data);
  else
    lua_pushnil(L);
}

uint32_t ExpandQueryMask(uint32_t mask) {
  uint32_t x = mask & SeasonCategoryMask();
  if (x & (1u << 5)) x |= 1u << 0;
  if (x & (1u << 6)) x |= (1u << 1) | (1u << 3);
  return x;
}

bool MovingCircleLineHit(const Vec4& c, float r, const Vec4& v, const Vec4& n, float d, Vec4* contact) {
  const float s = Dot2(n, c) - d;
  const float side = s > 0.0f ? r : -r;
  if (std::fabs(s) <= r) {
    // Already touching: the foot of the centre on the line.
    *contact = V2(c.x - s * n.x, c.y - s * n.y);
    return true;
  }
  const float den = Dot2(n, v);
  if (!(den * s < 0.0f)) return false;  // moving away, parallel, or not a number
  const float t = (side - s) / den;
  if (!(t <= 1.0f)) return false;
  *contact = V2(c.x + t * v.x - side * n.x, c.y + t * v.y - side * n.y);
  return true;
}

int MovingCircleSegmentHit(const Vec4& c, float r, const Vec4& v, const Vec4& a, const Vec4& b, Vec4* contact,
                           Vec4* restingCentre) {
  const Vec4 ab = V2(b.x - a.x, b.y - a.y);
  const float abab = Dot2(ab, ab);
  const Vec4 end = V2(c.x + v.x, c.y + v.y);
  if (abab > 0.0f) {
    const Vec4 n = Perpendicular2D(ab, true);
    Vec4 f;
    if (!MovingCircleLineHit(c, r, v, n, Dot2(a, n), &f)) return 0;
    const float m = Dot2(V2(f.x - a.x, f.y - a.y), ab) / abab;
    if (m >= 0.0f && m <= 1.0f) {
      *restingCentre = V2(f.x + (r + kRestingGap) * n.x, f.y + (r + kRestingGap) * n.y);
      *contact = f;
      return 1;
    }
  }
  // Past the ends, or a segment that is only the point a.
  Vec4 point;
  if (MovingPointCircleHit(c, end, a, r, &point)) {
    *restingCentre = point;
    *contact = V2(a.x, a.y);
    return 2;
  }
  if (abab > 0.0f && MovingPointCircleHit(c, end, b, r, &point)) {
    *restingCentre = point;
    *contact = V2(b.x, b.y);
    return 2;
  }
  return 0;
}

bool MovingPointCircleHit(const Vec4& p, const Vec4& q, const Vec4& e, float r, Vec4* point) {
  const Vec4 delta = V2(q.x - p.x, q.y - p.y);
  float t = 0.0f;
  // t counts whole moves: the entry lies within the move when t < 1.
  if (!RayCircleHit(p, delta, e, r, &t, nullptr) || !(t < 1.0f)) return false;
  const Vec4 u = Unit2(delta);
  *point = V2(p.x + t * delta.x + kRestingGap * u.x, p.y + t * delta.y + kRestingGap * u.y);
  return true;
}

bool RayCircleHit(const Vec4& o, const Vec4& dir, const Vec4& e, float r, float* t, Vec4* point) {
  const Vec4 m = V2(o.x - e.x, o.y - e.y);
  const float a = Dot2(dir, dir);
  const float b = Dot2(dir, m);
  const float k = Dot2(m, m) - r * r;
  if (k > 0.0f && b > 0.0f) return false;
  float at = 0.0f;
  if (a > 0.0f) {
    const float disc = b * b - a * k;
    if (!(disc >= 0.0f)) return false;
    at = (-b - std::sqrt(disc)) / a;
    if (!(at >= 0.0f)) at = 0.0f;  // the origin is inside
  } else if (!(k <= 0.0f)) {
    return false;  // no direction: only an origin inside hits
  }
  *t = at;
  if (point) *point = V2(o.x + at * dir.x, o.y + at * dir.y);
  return true;
}

Vec4 SegmentClosestPoint(const Vec4& p, const Vec4& a, const Vec4& b, float* t, float* clamped) {
  const Vec4 ab = V2(b.x - a.x, b.y - a.y);
  const float abab = Dot2(ab, ab);
  const float u = abab > 0.0f ? Dot2(V2(p.x - a.x, p.y - a.y), ab) / abab : 0.0f;
  const float c = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
  *t = u;
  *clamped = c;
  return V2(a.x + c * ab.x, a.y + c * ab.y);
}

Vec4 Perpendicular2D(const Vec4& v, bool normalise) {
  const Vec4 p = V2(-v.y, v.x);
  if (!normalise || !(v.x * v.x + v.y * v.y > 0.0f)) return p;
  return Unit2(p);
}

void LuaPreload_physics(lua_State* L) { PhysicsClass::Preload(L); }
