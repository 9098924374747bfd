// The world's three geometric queries over Box2D 2.4's narrow phase, time of
// impact and ray cast. Chains are tested edge by edge (GetChildEdge), and
// polygons and edges carry the engine's skin (b2_polygonRadius, 0.01) into
// every test, so a circle within 0.01 of their surface touches them.
#include <box2d/b2_time_of_impact.h>
#include <box2d/box2d.h>

#include <cmath>

#include "Code/world/PhysicsWorld.h"

namespace {

PhysicsShapeData* ShapeData(b2Fixture* f) { return reinterpret_cast<PhysicsShapeData*>(f->GetUserData().pointer); }

uint32_t CategoryOf(b2Fixture* f) {
  const PhysicsShapeData* data = ShapeData(f);
  return data ? data->filter.category : 0;
}

bool Accepted(b2Fixture* f, uint32_t include, uint32_t exclude) {
  const uint32_t category = CategoryOf(f);
  return (category & include) != 0 && (category & exclude) == 0;
}

void* UserDataOf(b2Fixture* f) {
  const PhysicsShapeData* data = ShapeData(f);
  return data && data->body ? data->body->GetUserData() : nullptr;
}

// Finite and within the engine's working range.
bool Finite(float a) { return std::fabs(a) <= PhysicsWorld::kMaxCoordinate; }
bool Finite(float a, float b) { return Finite(a) && Finite(b); }

template <class T>
void Put(T* out, T value) {
  if (out) *out = value;
}

void PutNormal(Vec4* out, float x, float y) {
  if (out) *out = Vec4{x, y, 0.0f, 0.0f};
}

}  // namespace

bool PhysicsWorld::CircleTouches(b2Fixture* f, float x, float y, float r, int child, float* nx, float* ny) const {
  b2CircleShape circle;
  circle.m_radius = r;
  b2Transform at;
  at.Set(b2Vec2(x, y), 0.0f);
  const b2Transform& xf = f->GetBody()->GetTransform();
  const b2Shape* shape = f->GetShape();
  b2Manifold m;
  m.pointCount = 0;
  switch (shape->GetType()) {
    case b2Shape::e_circle:
      b2CollideCircles(&m, static_cast<const b2CircleShape*>(shape), xf, &circle, at);
      break;
    case b2Shape::e_polygon:
      b2CollidePolygonAndCircle(&m, static_cast<const b2PolygonShape*>(shape), xf, &circle, at);
      break;
    case b2Shape::e_edge:
      b2CollideEdgeAndCircle(&m, static_cast<const b2EdgeShape*>(shape), xf, &circle, at);
      break;
    case b2Shape::e_chain: {
      b2EdgeShape edge;
      static_cast<const b2ChainShape*>(shape)->GetChildEdge(&edge, child);
      b2CollideEdgeAndCircle(&m, &edge, xf, &circle, at);
      break;
    }
    default:
      return false;
  }
  if (m.pointCount == 0) return false;
  b2WorldManifold wm;
  wm.Initialize(&m, xf, shape->m_radius, at, r);
  *nx = wm.normal.x;
  *ny = wm.normal.y;
  return true;
}

bool PhysicsWorld::OverlapCircle(float x, float y, float radius, uint32_t include, uint32_t exclude,
                                 uint32_t* category, void** userData) {
  if (!Finite(x, y) || !Finite(radius) || radius < 0.0f) return false;
  // Below 0.01 the shrunk circle is a point.
  const float r = std::fmax(radius - 0.01f, 0.0f);
  const int count = QueryShapes(x - r, y - r, x + r, y + r);
  for (int i = 0; i < count; ++i) {
    b2Fixture* f = m_queryBuffer[i];
    if (!Accepted(f, include, exclude)) continue;
    const int children = f->GetShape()->GetChildCount();
    float nx, ny;
    for (int c = 0; c < children; ++c) {
      if (!CircleTouches(f, x, y, r, c, &nx, &ny)) continue;
      Put(category, CategoryOf(f));
      Put(userData, UserDataOf(f));
      return true;
    }
  }
  return false;
}

bool PhysicsWorld::SweepCircle(float x, float y, float dx, float dy, float radius, uint32_t include,
                               uint32_t exclude, float* fraction, Vec4* normal, uint32_t* category,
                               void** userData) {
  if (!Finite(x, y) || !Finite(dx, dy) || !Finite(radius) || radius < 0.0f) return false;
  const float r = std::fmax(radius - 0.005f, 0.0f);
  const float ex = x + dx, ey = y + dy;
  if (!Finite(ex, ey)) return false;
  const int count = QueryShapes(std::fmin(x, ex) - r, std::fmin(y, ey) - r, std::fmax(x, ex) + r,
                                std::fmax(y, ey) + r);
  b2CircleShape circle;
  circle.m_radius = r;
  b2TOIInput input;
  input.proxyB.Set(&circle, 0);
  input.sweepB.localCenter.SetZero();
  input.sweepB.c0.Set(x, y);
  input.sweepB.c.Set(ex, ey);
  input.sweepB.a0 = input.sweepB.a = 0.0f;
  input.sweepB.alpha0 = 0.0f;
  input.tMax = 1.0f;
  float best = 1.0f;
  b2Fixture* hit = nullptr;
  float hitNx = 0, hitNy = 0;
  for (int i = 0; i < count; ++i) {
    b2Fixture* f = m_queryBuffer[i];
    if (!Accepted(f, include, exclude)) continue;
    const b2Shape* shape = f->GetShape();
    const b2Shape::Type type = shape->GetType();
    if (type != b2Shape::e_circle && type != b2Shape::e_polygon && type != b2Shape::e_edge &&
        type != b2Shape::e_chain)
      continue;
    // The shape stands still at its body's current transform.
    const b2Transform& xf = f->GetBody()->GetTransform();
    input.sweepA.localCenter.SetZero();
    input.sweepA.c0 = input.sweepA.c = xf.p;
    input.sweepA.a0 = input.sweepA.a = xf.q.GetAngle();
    input.sweepA.alpha0 = 0.0f;
    // Each edge of a chain is its own proxy.
    for (int c = 0; c < shape->GetChildCount(); ++c) {
      input.proxyA.Set(shape, c);
      b2TOIOutput out;
      b2TimeOfImpact(&out, &input);
      const float t = out.state == b2TOIOutput::e_separated ? 1.0f : out.t;
      if (!(t < best)) continue;
      float nx, ny;
      if (!CircleTouches(f, x + t * dx, y + t * dy, r, c, &nx, &ny)) continue;
      // A contact the circle starts in and is leaving or sliding along is no
      // hit: the engine's skin keeps a circle stopped by an earlier sweep in
      // contact, and a slide along the surface would otherwise never move.
      if (t <= 0.0f && (dx != 0.0f || dy != 0.0f) && dx * nx + dy * ny >= 0.0f) continue;
      best = t;
      hit = f;
      hitNx = nx;
      hitNy = ny;
    }
  }
  if (!hit) return false;
  Put(fraction, best);
  PutNormal(normal, hitNx, hitNy);
  Put(category, CategoryOf(hit));
  Put(userData, UserDataOf(hit));
  return true;
}

bool PhysicsWorld::RayCast(float x, float y, float dx, float dy, uint32_t include, float* fraction, Vec4* normal,
                           uint32_t* category, void** userData, float maxFraction, uint32_t exclude) {
  if (!Finite(x, y) || !Finite(dx, dy)) return false;
  b2Vec2 start(x, y);
  b2Vec2 end(x + dx, y + dy);
  if (end.x == start.x && end.y == start.y) end = b2Vec2(x + 0.001f, y + 0.001f);
  if (!Finite(end.x, end.y)) return false;
  const CategoryMaskPair pair{include, exclude};

  // The engine never reports a shape that holds the start point: look for
  // one first, which is hit at once, against the move.
  b2Fixture* hit = nullptr;
  float hitFraction = 0.0f;
  b2Vec2 hitNormal(0.0f, 0.0f);
  const int count = QueryShapes(x, y, x, y);
  for (int i = 0; i < count && !hit; ++i) {
    b2Fixture* f = m_queryBuffer[i];
    const PhysicsShapeData* data = ShapeData(f);
    if (data && PhysicsRayCollide(&pair, data->filter) && f->TestPoint(start)) {
      hit = f;
      hitNormal = start - end;
      hitNormal.Normalize();
    }
  }
  // Far from the origin the thousandth can vanish in rounding; the engine
  // refuses a segment without length.
  if (!hit && !((end - start).LengthSquared() > 0.0f)) return false;
  if (!hit) {
    // The ray rule lives in the callback: -1 skips a shape, its fraction
    // clips the ray to the nearest so far.
    struct Nearest : b2RayCastCallback {
      const CategoryMaskPair* pair;
      b2Fixture* fixture = nullptr;
      float fraction = 1.0f;
      b2Vec2 normal;
      float ReportFixture(b2Fixture* f, const b2Vec2&, const b2Vec2& n, float t) override {
        const PhysicsShapeData* data = ShapeData(f);
        if (!data || !PhysicsRayCollide(pair, data->filter)) return -1.0f;
        fixture = f;
        fraction = t;
        normal = n;
        return t;
      }
    } nearest;
    nearest.pair = &pair;
    m_world->RayCast(&nearest, start, end);
    hit = nearest.fixture;
    hitFraction = nearest.fraction;
    hitNormal = nearest.normal;
  }
  if (!hit) return false;
  if (maxFraction != 0.0f && !(maxFraction > 0.0f && hitFraction < maxFraction)) return false;
  Put(fraction, hitFraction);
  PutNormal(normal, hitNormal.x, hitNormal.y);
  Put(category, CategoryOf(hit));
  Put(userData, UserDataOf(hit));
  return true;
}

// ---- the free-function entries ----

namespace {
void PutObject(LuaGameObject** out, void* data) {
  if (out) *out = static_cast<LuaGameObject*>(data);
}
}  // namespace

bool PhysicsOverlapCircle(PhysicsWorld* world, const Vec4& centre, float radius, uint32_t includeMask,
                          uint32_t excludeMask, uint32_t* categoryBits, LuaGameObject** object) {
  void* data = nullptr;
  if (!world || !world->OverlapCircle(centre.x, centre.y, radius, includeMask, excludeMask, categoryBits, &data))
    return false;
  PutObject(object, data);
  return true;
}

bool PhysicsSweepCircle(PhysicsWorld* world, const Vec4& position, const Vec4& displacement, float radius,
                        uint32_t includeMask, uint32_t excludeMask, float* fraction, Vec4* normal,
                        uint32_t* categoryBits, LuaGameObject** object) {
  void* data = nullptr;
  if (!world || !world->SweepCircle(position.x, position.y, displacement.x, displacement.y, radius, includeMask,
                                    excludeMask, fraction, normal, categoryBits, &data))
    return false;
  PutObject(object, data);
  return true;
}

bool PhysicsRayCast(PhysicsWorld* world, const Vec4& start, const Vec4& displacement, uint32_t includeMask,
                    float* fraction, Vec4* normal, uint32_t* categoryBits, LuaGameObject** object,
                    float maxFraction, uint32_t excludeMask) {
  void* data = nullptr;
  if (!world || !world->RayCast(start.x, start.y, displacement.x, displacement.y, includeMask, fraction, normal,
                                categoryBits, &data, maxFraction, excludeMask))
    return false;
  PutObject(object, data);
  return true;
}
