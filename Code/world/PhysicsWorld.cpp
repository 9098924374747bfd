// The world over Box2D 2.4. The engine's 16-bit fixture filter cannot hold
// the layer's words, so each fixture's user data points at a PhysicsShapeData
// and our contact filter decides from it. Contact points come from PreSolve
// (first step and each later step while touching); sensors have no PreSolve,
// so touching sensor contacts are evaluated and reported after each step.
#include "Code/world/PhysicsWorld.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Code/lualib/LuaBinding.h"
#include "Code/world/Hitcheck2D.h"
#include "Code/world/PhysicsDebugDraw.h"
#include "core/runtime/fReport.h"

ReportChannel* PhysicsReportChannel() {
  static ReportChannel channel("Physics", 3);
  return &channel;
}

bool PhysicsShouldCollide(const PhysicsFilter& a, const PhysicsFilter& b) {
  if (a.group == b.group && a.group != 0) return a.group > 0;
  return (a.mask & b.category) != 0 && (a.category & b.mask) != 0 && (a.exclude & b.category) == 0 &&
         (a.category & b.exclude) == 0;
}

bool PhysicsRayCollide(const CategoryMaskPair* pair, const PhysicsFilter& shape) {
  if (!pair) return false;
  return (shape.category & pair->include) != 0 && (shape.category & pair->exclude) == 0;
}

namespace {
const PhysicsShapeData* ShapeData(const b2Fixture* f) {
  // The engine declares GetUserData without const.
  b2Fixture* mf = const_cast<b2Fixture*>(f);
  return reinterpret_cast<const PhysicsShapeData*>(mf->GetUserData().pointer);
}
}  // namespace

class PhysicsContactFilter : public b2ContactFilter {
 public:
  bool ShouldCollide(b2Fixture* a, b2Fixture* b) override {
    const PhysicsShapeData* da = ShapeData(a);
    const PhysicsShapeData* db = ShapeData(b);
    if (!da || !db) return false;
    return PhysicsShouldCollide(da->filter, db->filter);
  }
};

class PhysicsContactListener : public b2ContactListener {
 public:
  explicit PhysicsContactListener(PhysicsWorld* world) : m_world(world) {}
  // BeginContact is not used: PreSolve also runs on the first step, and
  // reporting both would record the first step twice.
  void PreSolve(b2Contact* contact, const b2Manifold*) override {
    b2WorldManifold wm;
    contact->GetWorldManifold(&wm);
    Report(contact, contact->GetManifold()->pointCount, wm);
  }
  void Report(b2Contact* contact, int pointCount, const b2WorldManifold& wm) {
    b2Fixture* fa = contact->GetFixtureA();
    b2Fixture* fb = contact->GetFixtureB();
    const PhysicsShapeData* da = ShapeData(fa);
    const PhysicsShapeData* db = ShapeData(fb);
    PhysicsContactPoint point;
    point.first = da ? da->body : nullptr;
    point.second = db ? db->body : nullptr;
    if (!point.first && !point.second) return;
    point.normal[0] = wm.normal.x;
    point.normal[1] = wm.normal.y;
    for (int i = 0; i < pointCount; ++i) {
      b2Vec2 va = fa->GetBody()->GetLinearVelocityFromWorldPoint(wm.points[i]);
      b2Vec2 vb = fb->GetBody()->GetLinearVelocityFromWorldPoint(wm.points[i]);
      point.velocity[0] = vb.x - va.x;
      point.velocity[1] = vb.y - va.y;
      m_world->ReportContact(point);
    }
  }

 private:
  PhysicsWorld* m_world;
};

// The engine destroys a body's joints with it: their wrappers become inert.
class PhysicsDestructionListener : public b2DestructionListener {
 public:
  void SayGoodbye(b2Joint* joint) override {
    if (auto* wrapper = reinterpret_cast<PhysicsJoint*>(joint->GetUserData().pointer)) wrapper->Forget();
  }
  // Fixture side records are freed before their body is destroyed.
  void SayGoodbye(b2Fixture*) override {}
};

// ---- PhysicsWorld ----

PhysicsWorld::PhysicsWorld() {
  m_world = new b2World(b2Vec2(0.0f, -20.0f));
  m_world->SetAllowSleeping(true);
  b2BodyDef groundDef;
  m_ground = m_world->CreateBody(&groundDef);
  m_queryBuffer = new b2Fixture*[kQueryCapacity];
  m_bodies = new PhysicsBody*[m_bodyCapacity];
  for (float& f : m_frictionFactors) f = 1.0f;
  m_filter = new PhysicsContactFilter;
  m_listener = new PhysicsContactListener(this);
  m_destruction = new PhysicsDestructionListener;
  m_world->SetContactFilter(m_filter);
  m_world->SetContactListener(m_listener);
  m_world->SetDestructionListener(m_destruction);
}

PhysicsWorld::~PhysicsWorld() {
  if (m_recorder) m_world->SetDebugDraw(nullptr);
  // Bodies still listed go with the world; their script wrappers must not
  // reach them afterwards.
  for (uint32_t i = 0; i < m_bodyCount; ++i) {
    PhysicsBody* body = m_bodies[i];
    body->DestroyBox2DBody(m_world);
    frLuaForgetGameObject(body);
    delete body;
  }
  for (b2Body* b = m_world->GetBodyList(); b; b = b->GetNext())
    for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext())
      delete reinterpret_cast<PhysicsShapeData*>(f->GetUserData().pointer);
  // Joint wrappers the scripts still hold outlive the engine joints.
  for (b2Joint* j = m_world->GetJointList(); j; j = j->GetNext())
    if (auto* wrapper = reinterpret_cast<PhysicsJoint*>(j->GetUserData().pointer)) wrapper->Forget();
  delete[] m_queryBuffer;
  delete[] m_bodies;
  delete m_world;
  delete m_filter;
  delete m_listener;
  delete m_destruction;
}

void PhysicsWorld::Advance(float dt) {
  if (!std::isfinite(dt) || dt < 0.0f) {
    ReportMessage(kReportError, PhysicsReportChannel(), "Physics time step is not a finite non-negative number",
                  "Physics", 0, __FILE__, __LINE__, __func__);
    return;
  }
  for (uint32_t i = 0; i < m_bodyCount;) {
    if (m_bodies[i]->IsDead())
      RemoveBody(m_bodies[i]);
    else
      ++i;
  }
  // volatile keeps every intermediate a 32-bit float, as the step rule needs.
  volatile float acc = m_accumulator + dt;
  // Advanced by no time, the world stands (its game is paused): its bodies
  // are drawn where they are, and when time runs again the smoothing starts
  // from there, so a body that stands is not drawn moving on after a resume.
  if (acc > kStep || dt == 0.0f)
    for (uint32_t i = 0; i < m_bodyCount; ++i) m_bodies[i]->SavePreviousPose();
  // From about 2^20 s on, subtracting a step leaves a float unchanged, so
  // the count bounds the loop, not the subtraction.
  int steps = 0;
  while (acc > kStep && steps < kMaxStepsPerAdvance) {
    acc = acc - kStep;
    m_world->Step(kStep, 10, 10);
    ReportSensorContacts();
    ++m_stepCount;
    ++steps;
  }
  if (acc > kStep) acc = std::fmod(float(acc), kStep);
  volatile float fraction = acc / kStep;
  m_lastFraction = fraction;
  for (uint32_t i = 0; i < m_bodyCount; ++i) m_bodies[i]->InterpolatePose(fraction);
  m_accumulator = acc;
  if (m_debugDraw) m_world->DebugDraw();
}

void PhysicsWorld::ReportSensorContacts() {
  for (b2Contact* c = m_world->GetContactList(); c; c = c->GetNext()) {
    if (!c->IsTouching()) continue;
    b2Fixture* fa = c->GetFixtureA();
    b2Fixture* fb = c->GetFixtureB();
    if (!fa->IsSensor() && !fb->IsSensor()) continue;
    b2Manifold m;
    const b2Transform& xa = fa->GetBody()->GetTransform();
    const b2Transform& xb = fb->GetBody()->GetTransform();
    c->Evaluate(&m, xa, xb);
    b2WorldManifold wm;
    wm.Initialize(&m, xa, fa->GetShape()->m_radius, xb, fb->GetShape()->m_radius);
    m_listener->Report(c, m.pointCount, wm);
  }
}

void PhysicsWorld::ReportContact(const PhysicsContactPoint& point) {
  if (point.first) point.first->RecordContact(point);
  if (point.second) point.second->RecordContact(point);
}

void PhysicsWorld::SetCategoryFrictionFactors(const float* factors16) {
  for (int i = 0; i < 16; ++i) m_frictionFactors[i] = factors16[i];
}

void PhysicsWorld::ClearGround() {
  while (b2Fixture* f = m_ground->GetFixtureList()) {
    delete const_cast<PhysicsShapeData*>(ShapeData(f));
    m_ground->DestroyFixture(f);
  }
}

void PhysicsWorld::AddGroundLoop(const float* xy, int count, uint32_t category, bool reversed) {
  b2ChainShape chain;
  b2EdgeShape edge;
  b2FixtureDef def;
  if (count == 2) {
    // Two-sided already: one edge serves both faces.
    if (reversed) return;
    edge.SetTwoSided(b2Vec2(xy[0], xy[1]), b2Vec2(xy[2], xy[3]));
    def.shape = &edge;
  } else {
    b2Vec2* loop = new b2Vec2[size_t(count)];
    for (int i = 0; i < count; ++i) {
      const int k = reversed ? count - 1 - i : i;
      loop[i].Set(xy[2 * k], xy[2 * k + 1]);
    }
    chain.CreateLoop(loop, count);
    delete[] loop;
    def.shape = &chain;
  }
  PhysicsShapeData* data = new PhysicsShapeData;
  data->filter.category = category | 0x100000u;
  def.friction = 0.2f * GetCategoryFrictionFactor(category);
  def.restitution = 0.0f;
  def.isSensor = false;
  def.userData.pointer = reinterpret_cast<uintptr_t>(data);
  m_ground->CreateFixture(&def);
}

uint32_t PhysicsWorld::LoadStaticGeometry(const Hitcheck2DData* data, PhysicsCategoryFilter filter) {
  if (m_world->IsLocked()) {
    ReportMessage(kReportError, PhysicsReportChannel(), "Level geometry cannot be loaded during a physics step",
                  "Physics", 0, __FILE__, __LINE__, __func__);
    return 0;
  }
  ClearGround();
  m_levelBounds[0] = m_levelBounds[1] = m_levelBounds[2] = m_levelBounds[3] = 0;
  if (!data) return 0;
  m_levelBounds[0] = data->minX;
  m_levelBounds[1] = data->minY;
  m_levelBounds[2] = data->maxX;
  m_levelBounds[3] = data->maxY;
  uint32_t most = 0;
  for (uint32_t k = 0; k < data->polygonCount; ++k) most = std::max(most, data->vertexCounts.Load(k));
  float* points = new float[2 * size_t(most) + 2];
  size_t j = 0;
  int shortPolygons = 0;
  uint32_t made = 0;
  for (uint32_t k = 0; k < data->polygonCount; ++k) {
    const uint32_t n = data->vertexCounts.Load(k);
    int kept = 0;
    for (uint32_t l = 0; l < n; ++l, ++j) {
      const Hitcheck2DVertex v = data->vertices.Load(size_t(data->indices.Load(j)));
      const float x = Hitcheck2DData::Dequantise(v.x, data->minX, data->maxX);
      const float y = Hitcheck2DData::Dequantise(v.y, data->minY, data->maxY);
      // The engine refuses chain links shorter than its linear slop.
      if (kept > 0 && b2DistanceSquared(b2Vec2(x, y), b2Vec2(points[2 * kept - 2], points[2 * kept - 1])) <=
                          b2_linearSlop * b2_linearSlop)
        continue;
      points[2 * kept] = x;
      points[2 * kept + 1] = y;
      ++kept;
    }
    // The closing link, from the last point back to the first.
    while (kept > 1 && b2DistanceSquared(b2Vec2(points[0], points[1]),
                                         b2Vec2(points[2 * kept - 2], points[2 * kept - 1])) <=
                           b2_linearSlop * b2_linearSlop)
      --kept;
    const uint32_t tag = data->tags.Load(k);
    const uint32_t category = filter ? filter(tag) : tag;
    if (kept < 3) ++shortPolygons;
    if (kept < 2) continue;
    AddGroundLoop(points, kept, category, false);
    AddGroundLoop(points, kept, category, true);
    ++made;
  }
  delete[] points;
  if (shortPolygons)
    ReportMessage(kReportError, PhysicsReportChannel(),
                  TempFormat("%d level polygons have fewer than 3 distinct points: two make an edge, fewer nothing",
                             shortPolygons),
                  "Physics", 0, __FILE__, __LINE__, __func__);
  return made;
}

float PhysicsWorld::GetCategoryFrictionFactor(uint32_t mask) const {
  float result = 1.0f;
  for (int i = 0; i < kFrictionFactorCount; ++i)
    if ((mask >> i) & 1u) result = std::fmin(result, m_frictionFactors[i]);
  return result;
}

void PhysicsWorld::SetDebugDrawRecorder(PhysicsDebugDrawRecorder* recorder) {
  EnableDebugDraw(false);
  m_recorder = recorder;
}

void PhysicsWorld::EnableDebugDraw(bool on) {
  if (m_recorder) m_world->SetDebugDraw(on ? m_recorder->GetAdapter() : nullptr);
  m_debugDraw = m_recorder && on;
}

void PhysicsWorld::GrowBodyList() {
  PhysicsBody** grown = new PhysicsBody*[m_bodyCapacity * 2];
  std::memcpy(grown, m_bodies, sizeof(PhysicsBody*) * m_bodyCount);
  delete[] m_bodies;
  m_bodies = grown;
  m_bodyCapacity *= 2;
}

PhysicsBody* PhysicsWorld::CreateBody(bool fixedRotation, const uint32_t* category) {
  if (m_world->IsLocked()) {
    ReportMessage(kReportError, PhysicsReportChannel(), "A body cannot be created during a physics step",
                  "Physics", 0, __FILE__, __LINE__, __func__);
    return nullptr;
  }
  PhysicsBody* body = new PhysicsBody(this, fixedRotation, category);
  if (m_bodyCount == m_bodyCapacity) GrowBodyList();
  m_bodies[m_bodyCount++] = body;
  return body;
}

void PhysicsWorld::RemoveBody(PhysicsBody* body) {
  if (!body) return;
  if (m_world->IsLocked()) {
    ReportMessage(kReportError, PhysicsReportChannel(), "A body cannot be removed during a physics step",
                  "Physics", 0, __FILE__, __LINE__, __func__);
    return;
  }
  for (uint32_t i = 0; i < m_bodyCount; ++i) {
    if (m_bodies[i] == body) {
      m_bodies[i] = m_bodies[--m_bodyCount];
      break;
    }
  }
  // Records naming it would otherwise point at freed memory.
  for (uint32_t i = 0; i < m_bodyCount; ++i) m_bodies[i]->ForgetPartner(body);
  body->DestroyBox2DBody(m_world);
  frLuaForgetGameObject(body);
  delete body;
}

int PhysicsWorld::QueryShapes(float minX, float minY, float maxX, float maxY) {
  struct Collector : b2QueryCallback {
    b2Fixture** out;
    int count = 0;
    bool ReportFixture(b2Fixture* f) override {
      // A chain comes once per edge proxy; keep its first.
      if (f->GetShape()->GetChildCount() > 1)
        for (int i = 0; i < count; ++i)
          if (out[i] == f) return true;
      out[count++] = f;
      return count < kQueryCapacity;
    }
  } collector;
  collector.out = m_queryBuffer;
  m_queryCount = 0;
  if (!(std::isfinite(minX) && std::isfinite(minY) && std::isfinite(maxX) && std::isfinite(maxY)) ||
      minX > maxX || minY > maxY)
    return 0;
  b2AABB box;
  box.lowerBound.Set(minX, minY);
  box.upperBound.Set(maxX, maxY);
  m_world->QueryAABB(&collector, box);
  m_queryCount = collector.count;
  return m_queryCount;
}
