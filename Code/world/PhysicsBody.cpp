// PhysicsBody over a Box2D 2.4 body. Refused input (non-finite numbers,
// degenerate shapes, calls during a step) does nothing and is reported, since
// the engine's asserts are live and would end the program.
#include "Code/world/PhysicsBody.h"

#include <box2d/box2d.h>

#include <cmath>

#include "Code/world/PhysicsWorld.h"
#include "core/runtime/fReport.h"

namespace {
bool Finite(float a) { return std::isfinite(a); }
bool Finite(float a, float b) { return std::isfinite(a) && std::isfinite(b); }

bool Refuse(const char* what) {
  ReportMessage(kReportError, PhysicsReportChannel(), what, "Physics", 0, __FILE__, __LINE__, __func__);
  return false;
}

PhysicsShapeData* Data(const b2Fixture* f) {
  // The engine declares GetUserData without const.
  b2Fixture* mf = const_cast<b2Fixture*>(f);
  return reinterpret_cast<PhysicsShapeData*>(mf->GetUserData().pointer);
}

double Cross(b2Vec2 o, b2Vec2 a, b2Vec2 b) {
  return (double(a.x) - o.x) * (double(b.y) - o.y) - (double(a.y) - o.y) * (double(b.x) - o.x);
}

// The engine welds vertices closer than half its linear slop, wraps the rest
// in their convex hull and asserts when that leaves fewer than three points
// or no area. The same rules run here first, in double: twice the hull's
// area must clear four squared slops, and stay well above the float
// round-off of a hull of its extent.
bool PolygonHullIsSound(const b2Vec2* v, int count) {
  const float weld = 0.5f * b2_linearSlop;
  b2Vec2 kept[PhysicsBody::kMaxPolygonVertices];
  int n = 0;
  for (int i = 0; i < count; ++i) {
    bool unique = true;
    for (int j = 0; j < n && unique; ++j) unique = b2DistanceSquared(v[i], kept[j]) >= weld * weld;
    if (unique) kept[n++] = v[i];
  }
  if (n < 3) return false;
  // Monotone chain: the lower hull left to right, then the upper back. The
  // points go in x, then y order; welding left them distinct and at most
  // eight, so an insertion sort does.
  for (int i = 1; i < n; ++i) {
    const b2Vec2 p = kept[i];
    int j = i;
    for (; j > 0 && (p.x < kept[j - 1].x || (p.x == kept[j - 1].x && p.y < kept[j - 1].y)); --j) kept[j] = kept[j - 1];
    kept[j] = p;
  }
  b2Vec2 hull[2 * PhysicsBody::kMaxPolygonVertices];
  int h = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const int floor = h;
    for (int k = 0; k < n; ++k) {
      const b2Vec2 p = pass == 0 ? kept[k] : kept[n - 1 - k];
      while (h >= floor + 2 && Cross(hull[h - 2], hull[h - 1], p) <= 0.0) --h;
      hull[h++] = p;
    }
    --h;  // each pass ends where the other begins
  }
  if (h < 3) return false;
  double area2 = 0, extent = 0;
  for (int i = 1; i + 1 < h; ++i) area2 += Cross(hull[0], hull[i], hull[i + 1]);
  for (int i = 1; i < h; ++i) {
    extent = std::fmax(extent, std::fabs(double(hull[i].x) - hull[0].x));
    extent = std::fmax(extent, std::fabs(double(hull[i].y) - hull[0].y));
  }
  float span = 0;
  for (int i = 0; i < h; ++i) span = std::fmax(span, std::fmax(std::fabs(hull[i].x), std::fabs(hull[i].y)));
  return area2 > 4.0 * b2_linearSlop * b2_linearSlop && area2 > 1e-5 * extent * extent && span <= 1e6f;
}

// The engine's mass reset for these densities, in its own order: it asserts
// that the rotational inertia about the centre of mass stays above 0, and
// masses or centres that overflow would carry non-finite numbers into the
// step. A margin of a few roundings stands in for the engine's strict test.
bool MassIsSound(const b2Body* body, float density) {
  float mass = 0, inertia = 0;
  b2Vec2 centre(0, 0);
  for (const b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
    b2MassData md;
    f->GetShape()->ComputeMass(&md, density);
    mass += md.mass;
    centre += md.mass * md.center;
    inertia += md.I;
  }
  if (!(mass > 0.0f)) return true;  // no mass: the body stays static
  centre *= 1.0f / mass;
  if (!std::isfinite(mass) || !std::isfinite(inertia) || !centre.IsValid()) return false;
  if (!(inertia > 0.0f)) return true;  // the engine keeps no inertia then
  const float central = inertia - mass * b2Dot(centre, centre);
  return std::isfinite(central) && central > 1e-6f * inertia;
}
}  // namespace

PhysicsBody::PhysicsBody(PhysicsWorld* world, bool fixedRotation, const uint32_t* category)
    : m_world(world), m_category(category ? *category : 1u) {
  b2BodyDef def;
  def.type = b2_staticBody;
  def.fixedRotation = fixedRotation;
  def.userData.pointer = reinterpret_cast<uintptr_t>(this);
  m_body = world->GetEngineWorld()->CreateBody(&def);
}

PhysicsBody::~PhysicsBody() = default;

void PhysicsBody::DestroyBox2DBody(b2World* world) {
  SetCollisionRecording(false);
  if (!m_body) return;
  for (b2Fixture* f = m_body->GetFixtureList(); f; f = f->GetNext()) delete Data(f);
  world->DestroyBody(m_body);
  m_body = nullptr;
}

// ---- shapes ----

b2Fixture* PhysicsBody::AddFixture(const void* shape) {
  if (!m_body) return nullptr;
  if (m_body->GetWorld()->IsLocked()) {
    Refuse("A shape cannot be made during a physics step");
    return nullptr;
  }
  PhysicsShapeData* data = new PhysicsShapeData;
  data->body = this;
  data->filter.category = m_category;
  b2FixtureDef def;
  def.shape = static_cast<const b2Shape*>(shape);
  def.density = 0.0f;
  def.friction = 0.2f;
  def.restitution = 0.0f;
  def.isSensor = false;
  def.userData.pointer = reinterpret_cast<uintptr_t>(data);
  return m_body->CreateFixture(&def);
}

bool PhysicsBody::MakeCircle(float radius) {
  if (!Finite(radius) || radius <= 0.0f) return Refuse("A circle needs a finite positive radius");
  b2CircleShape circle;
  circle.m_radius = radius;
  return AddFixture(&circle) != nullptr;
}

bool PhysicsBody::MakeRectangle(float width, float height) {
  if (!Finite(width, height) || width <= 0.0f || height <= 0.0f)
    return Refuse("A rectangle needs a finite positive width and height");
  b2PolygonShape box;
  box.SetAsBox(width * 0.5f, height * 0.5f);
  // The engine's mass needs an area above its epsilon; the margin covers the
  // rounding of its triangle sums.
  const b2Vec2* c = box.m_vertices;
  if (!(0.5f * (b2Cross(c[1] - c[0], c[2] - c[0]) + b2Cross(c[2] - c[0], c[3] - c[0])) > 4.0f * b2_epsilon))
    return Refuse("A rectangle has no area");
  return AddFixture(&box) != nullptr;
}

bool PhysicsBody::MakePolygon(const float* xy, int count) {
  if (!xy || count < 3 || count > kMaxPolygonVertices) return Refuse("A polygon needs 3 to 8 vertices");
  b2Vec2 v[kMaxPolygonVertices];
  for (int i = 0; i < count; ++i) {
    if (!Finite(xy[2 * i], xy[2 * i + 1])) return Refuse("A polygon vertex is not finite");
    v[i].Set(xy[2 * i], xy[2 * i + 1]);
  }
  if (!PolygonHullIsSound(v, count)) return Refuse("A polygon has no area");
  b2PolygonShape polygon;
  polygon.Set(v, count);
  return AddFixture(&polygon) != nullptr;
}

void PhysicsBody::ClearShapes() {
  if (!m_body || m_body->GetWorld()->IsLocked()) return;
  // The engine recomputes the mass after each removal; without density the
  // shapes left on the way never make an unsound part-body.
  for (b2Fixture* f = m_body->GetFixtureList(); f; f = f->GetNext()) f->SetDensity(0.0f);
  while (b2Fixture* f = m_body->GetFixtureList()) {
    delete Data(f);
    m_body->DestroyFixture(f);
  }
  UpdateBodyType();
}

int PhysicsBody::GetShapeCount() const {
  int n = 0;
  if (m_body)
    for (const b2Fixture* f = m_body->GetFixtureList(); f; f = f->GetNext()) ++n;
  return n;
}

// ---- motion ----

void PhysicsBody::SetPosition(float x, float y) {
  if (!Finite(x, y)) { Refuse("A body position is not finite"); return; }
  if (m_body) m_body->SetTransform(b2Vec2(x, y), m_body->GetAngle());
}

void PhysicsBody::SetOrientation(float angle) {
  if (!Finite(angle)) { Refuse("A body angle is not finite"); return; }
  if (m_body) m_body->SetTransform(m_body->GetPosition(), angle);
}

void PhysicsBody::SetVelocity(float x, float y) {
  if (!Finite(x, y)) { Refuse("A body velocity is not finite"); return; }
  if (!m_body) return;
  if (m_body->GetType() == b2_staticBody) {
    m_staticVelocity[0] = x;
    m_staticVelocity[1] = y;
    return;
  }
  m_body->SetLinearVelocity(b2Vec2(x, y));
  if (std::fmax(x * x, y * y) > 1e-8f) m_body->SetAwake(true);
}

void PhysicsBody::SetAngVelocity(float w) {
  if (!Finite(w)) { Refuse("A body angular velocity is not finite"); return; }
  if (!m_body) return;
  if (m_body->GetType() == b2_staticBody) m_staticAngVelocity = w;
  else m_body->SetAngularVelocity(w);
}

void PhysicsBody::GetPosition(float& x, float& y) const {
  b2Vec2 p = m_body ? m_body->GetPosition() : b2Vec2(0, 0);
  x = p.x;
  y = p.y;
}

void PhysicsBody::GetVelocity(float& x, float& y) const {
  if (!m_body || m_body->GetType() == b2_staticBody) {
    x = m_staticVelocity[0];
    y = m_staticVelocity[1];
    return;
  }
  b2Vec2 v = m_body->GetLinearVelocity();
  x = v.x;
  y = v.y;
}

float PhysicsBody::GetOrientation() const { return m_body ? m_body->GetAngle() : 0.0f; }
float PhysicsBody::GetAngVelocity() const {
  if (!m_body || m_body->GetType() == b2_staticBody) return m_staticAngVelocity;
  return m_body->GetAngularVelocity();
}

void PhysicsBody::SetLinearDamping(float d) {
  if (!Finite(d)) { Refuse("A damping value is not finite"); return; }
  if (m_body) m_body->SetLinearDamping(d);
}
void PhysicsBody::SetAngularDamping(float d) {
  if (!Finite(d)) { Refuse("A damping value is not finite"); return; }
  if (m_body) m_body->SetAngularDamping(d);
}
float PhysicsBody::GetLinearDamping() const { return m_body ? m_body->GetLinearDamping() : 0.0f; }
float PhysicsBody::GetAngularDamping() const { return m_body ? m_body->GetAngularDamping() : 0.0f; }
void PhysicsBody::SetBullet(bool on) { if (m_body) m_body->SetBullet(on); }
bool PhysicsBody::IsBullet() const { return m_body && m_body->IsBullet(); }
bool PhysicsBody::IsAwake() const { return m_body && m_body->IsAwake(); }
bool PhysicsBody::IsDynamic() const { return m_body && m_body->GetType() == b2_dynamicBody; }

// ---- smoothed pose ----

void PhysicsBody::SetPositionAlsoSmoothed(float x, float y) {
  if (!Finite(x, y)) { Refuse("A body position is not finite"); return; }
  SetPosition(x, y);
  m_previousPos[0] = m_smoothedPos[0] = x;
  m_previousPos[1] = m_smoothedPos[1] = y;
}

void PhysicsBody::SetOrientationAlsoSmoothed(float angle) {
  if (!Finite(angle)) { Refuse("A body angle is not finite"); return; }
  SetOrientation(angle);
  m_previousAngle = m_smoothedAngle = angle;
}

void PhysicsBody::SavePreviousPose() {
  GetPosition(m_previousPos[0], m_previousPos[1]);
  m_previousAngle = GetOrientation();
}

void PhysicsBody::InterpolatePose(float fraction) {
  float x, y;
  GetPosition(x, y);
  float a = GetOrientation();
  m_smoothedPos[0] = m_previousPos[0] + (x - m_previousPos[0]) * fraction;
  m_smoothedPos[1] = m_previousPos[1] + (y - m_previousPos[1]) * fraction;
  m_smoothedAngle = m_previousAngle + (a - m_previousAngle) * fraction;
}

// ---- filter, material and mass ----

void PhysicsBody::Refilter(b2Fixture* f) { f->Refilter(); }

void PhysicsBody::SetFilterCategory(uint32_t category) {
  m_category = category;
  float friction = 0.2f * m_world->GetCategoryFrictionFactor(category);
  if (!m_body) return;
  for (b2Fixture* f = m_body->GetFixtureList(); f; f = f->GetNext()) {
    Data(f)->filter.category = category;
    f->SetFriction(friction);
    Refilter(f);
  }
}

void PhysicsBody::SetFilterMask(uint32_t mask) {
  if (!m_body) return;
  for (b2Fixture* f = m_body->GetFixtureList(); f; f = f->GetNext()) {
    Data(f)->filter.mask = mask;
    Refilter(f);
  }
}

void PhysicsBody::SetFilterExclude(uint32_t exclude) {
  if (!m_body) return;
  for (b2Fixture* f = m_body->GetFixtureList(); f; f = f->GetNext()) {
    Data(f)->filter.exclude = exclude;
    Refilter(f);
  }
}

// A body without shapes answers as a new shape would.
uint32_t PhysicsBody::GetFilterCategory() const {
  const b2Fixture* f = m_body ? m_body->GetFixtureList() : nullptr;
  return f ? Data(f)->filter.category : m_category;
}
uint32_t PhysicsBody::GetFilterMask() const {
  const b2Fixture* f = m_body ? m_body->GetFixtureList() : nullptr;
  return f ? Data(f)->filter.mask : 0xFFFFFFFFu;
}
uint32_t PhysicsBody::GetFilterExclude() const {
  const b2Fixture* f = m_body ? m_body->GetFixtureList() : nullptr;
  return f ? Data(f)->filter.exclude : 0u;
}

void PhysicsBody::SetSensor(bool on) {
  b2Fixture* first = m_body ? m_body->GetFixtureList() : nullptr;
  if (!first || first->IsSensor() == on) return;
  for (b2Fixture* f = first; f; f = f->GetNext()) f->SetSensor(on);
}

void PhysicsBody::SetDensity(float density) {
  if (!Finite(density) || density < 0.0f) { Refuse("A density must be finite and not negative"); return; }
  if (!m_body || m_body->GetWorld()->IsLocked()) return;
  if (!MassIsSound(m_body, density)) { Refuse("A body's shapes give no sound mass at this density"); return; }
  for (b2Fixture* f = m_body->GetFixtureList(); f; f = f->GetNext()) f->SetDensity(density);
  UpdateBodyType();
}

float PhysicsBody::GetDensity() const {
  const b2Fixture* f = m_body ? m_body->GetFixtureList() : nullptr;
  return f ? f->GetDensity() : 0.0f;
}

// The engine computes no mass for a static body, so the shapes' mass decides
// the type: dynamic above 0, static at 0.
void PhysicsBody::UpdateBodyType() {
  if (!m_body) return;
  float mass = 0;
  for (const b2Fixture* f = m_body->GetFixtureList(); f; f = f->GetNext()) {
    if (f->GetDensity() == 0.0f) continue;
    b2MassData md;
    f->GetMassData(&md);
    mass += md.mass;
  }
  bool dynamic = mass > 0.0f;
  bool wasDynamic = m_body->GetType() == b2_dynamicBody;
  if (dynamic == wasDynamic) {
    if (dynamic) m_body->ResetMassData();
    return;
  }
  if (dynamic) {
    m_body->SetType(b2_dynamicBody);
    m_body->SetLinearVelocity(b2Vec2(m_staticVelocity[0], m_staticVelocity[1]));
    m_body->SetAngularVelocity(m_staticAngVelocity);
  } else {
    b2Vec2 v = m_body->GetLinearVelocity();
    m_staticVelocity[0] = v.x;
    m_staticVelocity[1] = v.y;
    m_staticAngVelocity = m_body->GetAngularVelocity();
    m_body->SetType(b2_staticBody);
  }
  for (b2Fixture* f = m_body->GetFixtureList(); f; f = f->GetNext()) Refilter(f);
}

void PhysicsBody::EnableRotation(bool on) {
  if (!m_body) return;
  if (on) {
    // The engine keeps no inertia while rotation is fixed; a dynamic body
    // with shapes of density above 0 has some.
    if (m_body->GetType() != b2_dynamicBody) return;
    m_body->SetFixedRotation(false);
  } else {
    m_body->SetAngularVelocity(0.0f);
    m_staticAngVelocity = 0.0f;
    m_body->SetFixedRotation(true);
  }
}

void PhysicsBody::EnableFriction(bool on) {
  if (on == m_frictionEnabled) return;
  m_frictionEnabled = on;
  if (!m_body) return;
  for (b2Fixture* f = m_body->GetFixtureList(); f; f = f->GetNext()) f->SetFriction(on ? m_friction : 0.0f);
}

void PhysicsBody::SetPhysicsParams(float friction, float restitution) {
  if (!Finite(friction, restitution)) { Refuse("A friction or restitution value is not finite"); return; }
  m_friction = friction;
  if (!m_body) return;
  for (b2Fixture* f = m_body->GetFixtureList(); f; f = f->GetNext()) {
    f->SetFriction(friction);
    f->SetRestitution(restitution);
  }
}

// ---- contact records ----

void PhysicsBody::SetCollisionRecording(bool on) {
  if (on && !m_contacts) m_contacts = new PhysicsContactRecord[kMaxContactRecords];
  if (!on) {
    delete[] m_contacts;
    m_contacts = nullptr;
  }
  m_contactCount = 0;
}

const PhysicsContactRecord* PhysicsBody::GetRecentCollision(int index) const {
  if (!m_contacts || index < 0 || index >= m_contactCount) return nullptr;
  return &m_contacts[index];
}

void PhysicsBody::RecordContact(const PhysicsContactPoint& point) {
  if (!m_contacts) return;
  PhysicsBody* partner;
  float sign;
  if (point.first == this) {
    partner = point.second;
    sign = -1.0f;
  } else {
    partner = point.first;
    sign = 1.0f;
  }
  PhysicsContactRecord* record = nullptr;
  if (partner)
    for (int i = 0; i < m_contactCount && !record; ++i)
      if (m_contacts[i].partner == partner) record = &m_contacts[i];
  if (!record) {
    if (m_contactCount == kMaxContactRecords) return;
    record = &m_contacts[m_contactCount++];
    record->partner = partner;
  }
  record->normal[0] = sign * point.normal[0];
  record->normal[1] = sign * point.normal[1];
  record->velocity[0] = sign * point.velocity[0];
  record->velocity[1] = sign * point.velocity[1];
}

void PhysicsBody::ForgetPartner(const PhysicsBody* partner) {
  int kept = 0;
  for (int i = 0; i < m_contactCount; ++i)
    if (m_contacts[i].partner != partner) m_contacts[kept++] = m_contacts[i];
  m_contactCount = kept;
}

void PhysicsBody::MarkForDestruction() {
  SetFilterCategory(0);
  m_userData = nullptr;
  SetDensity(0.0f);
  SetCollisionRecording(false);
  ClearShapes();
  m_dead = true;
}
