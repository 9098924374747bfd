// One rigid body of a PhysicsWorld: its shapes, motion, the layer's 32-bit
// collision filter words, the previous and smoothed pose used for drawing, and
// up to 12 recent contact records. The engine (Box2D) stays behind this file:
// only Physics*.cpp include its headers. A body is static until its shapes'
// densities give it mass, and turns dynamic then.
#pragma once
#include <cstdint>

class b2Body;
class b2Fixture;
class b2World;
class PhysicsWorld;
class PhysicsBody;

// The filter every shape holds beside its engine fixture.
struct PhysicsFilter {
  uint32_t category = 1;
  uint32_t mask = 0xFFFFFFFFu;
  uint32_t exclude = 0;
  int16_t group = 0;
};

// The side record a fixture's user data points at: the owning body wrapper
// (none for level geometry) and its filter.
struct PhysicsShapeData {
  PhysicsBody* body = nullptr;
  PhysicsFilter filter;
};

// The normal points from the partner toward this body; the velocity is this
// body's contact point relative to the partner's.
struct PhysicsContactRecord {
  PhysicsBody* partner = nullptr;
  float normal[2] = {0, 0};
  float velocity[2] = {0, 0};
};

// One contact point as the world's listener reports it: the normal points
// from the first shape to the second, the velocity is the second's point
// relative to the first's.
struct PhysicsContactPoint {
  PhysicsBody* first = nullptr;
  PhysicsBody* second = nullptr;
  float normal[2] = {0, 0};
  float velocity[2] = {0, 0};
};

class PhysicsBody {
 public:
  static constexpr int kMaxContactRecords = 12;
  static constexpr int kMaxPolygonVertices = 8;

  PhysicsBody(PhysicsWorld* world, bool fixedRotation, const uint32_t* category);
  ~PhysicsBody();
  PhysicsBody(const PhysicsBody&) = delete;
  PhysicsBody& operator=(const PhysicsBody&) = delete;

  void DestroyBox2DBody(b2World* world);

  // Shapes; each refuses non-finite or non-positive sizes with a report.
  bool MakeCircle(float radius);
  bool MakeRectangle(float width, float height);
  bool MakePolygon(const float* xy, int count);
  void ClearShapes();
  int GetShapeCount() const;

  void SetPosition(float x, float y);
  void SetOrientation(float angle);
  void SetVelocity(float x, float y);
  void SetAngVelocity(float w);
  void GetPosition(float& x, float& y) const;
  void GetVelocity(float& x, float& y) const;
  float GetOrientation() const;
  float GetAngVelocity() const;
  void SetLinearDamping(float d);
  void SetAngularDamping(float d);
  float GetLinearDamping() const;
  float GetAngularDamping() const;
  void SetBullet(bool on);
  bool IsBullet() const;
  bool IsAwake() const;
  bool IsDynamic() const;

  void SetPositionAlsoSmoothed(float x, float y);
  void SetOrientationAlsoSmoothed(float angle);
  void GetSmoothedPosition(float& x, float& y) const { x = m_smoothedPos[0]; y = m_smoothedPos[1]; }
  float GetSmoothedOrientation() const { return m_smoothedAngle; }
  void SavePreviousPose();
  void InterpolatePose(float fraction);

  void SetFilterCategory(uint32_t category);
  void SetFilterMask(uint32_t mask);
  void SetFilterExclude(uint32_t exclude);
  uint32_t GetFilterCategory() const;
  uint32_t GetFilterMask() const;
  uint32_t GetFilterExclude() const;
  void SetSensor(bool on);
  void SetDensity(float density);
  float GetDensity() const;
  void EnableRotation(bool on);
  void EnableFriction(bool on);
  void SetPhysicsParams(float friction, float restitution);
  void SetUserData(void* data) { m_userData = data; }
  void* GetUserData() const { return m_userData; }

  void SetCollisionRecording(bool on);
  int GetNumRecentCollisions() const { return m_contactCount; }
  void ClearRecentCollisions() { m_contactCount = 0; }
  const PhysicsContactRecord* GetRecentCollision(int index) const;
  void RecordContact(const PhysicsContactPoint& point);
  // Drops every record naming the partner (it is about to be deleted).
  void ForgetPartner(const PhysicsBody* partner);

  void MarkForDestruction();
  bool IsDead() const { return m_dead; }

  b2Body* GetEngineBody() const { return m_body; }
  PhysicsWorld* GetWorld() const { return m_world; }

 private:
  b2Fixture* AddFixture(const void* shape);
  void UpdateBodyType();
  static void Refilter(b2Fixture* f);

  PhysicsWorld* m_world;
  b2Body* m_body = nullptr;
  uint32_t m_category = 1;
  float m_friction = 0.2f;
  bool m_frictionEnabled = true;
  void* m_userData = nullptr;
  PhysicsContactRecord* m_contacts = nullptr;
  int32_t m_contactCount = 0;
  float m_previousPos[2] = {0, 0};
  float m_previousAngle = 0;
  float m_smoothedPos[2] = {0, 0};
  float m_smoothedAngle = 0;
  // The engine drops velocities written to a static body; they are kept
  // here and handed over when the body turns dynamic.
  float m_staticVelocity[2] = {0, 0};
  float m_staticAngVelocity = 0;
  bool m_dead = false;
};
