// Joints over Box2D 2.4's revolute and prismatic joints. The engine's joint
// user data points back at the wrapper, so the world's destruction listener
// can make the wrapper inert when the engine destroys the joint itself.
#include "Code/world/PhysicsJoint.h"

#include <box2d/box2d.h>

#include <cmath>

#include "Code/world/PhysicsWorld.h"
#include "core/runtime/fReport.h"

namespace {
// Applied motor torque and force are impulses over the step: the world steps
// at 30 a second.
constexpr float kInverseStep = 30.0f;

bool Refuse(const char* what) {
  ReportMessage(kReportError, PhysicsReportChannel(), what, "Physics", 0, __FILE__, __LINE__, __func__);
  return false;
}

bool ValidLimits(float lower, float upper) {
  if (!std::isfinite(lower) || !std::isfinite(upper)) return Refuse("Joint limits must be finite");
  // The engine asserts on an inverted range.
  if (lower > upper) return Refuse("A joint's lower limit is above its upper limit");
  return true;
}

bool ValidMotor(float speed, float maximum) {
  if (!std::isfinite(speed) || !std::isfinite(maximum)) return Refuse("Joint motor values must be finite");
  return true;
}

template <class T>
void Put(T* out, T value) {
  if (out) *out = value;
}
}  // namespace

void PhysicsJoint::Destroy(b2World* world) {
  if (m_joint && world) world->DestroyJoint(m_joint);
  m_joint = nullptr;
}

PhysicsBody* PhysicsJoint::GetBody(bool second) const {
  if (!m_joint) return nullptr;
  b2Body* body = second ? m_joint->GetBodyB() : m_joint->GetBodyA();
  return reinterpret_cast<PhysicsBody*>(body->GetUserData().pointer);
}

void PhysicsJoint::WakeBodies() const {
  m_joint->GetBodyA()->SetAwake(true);
  m_joint->GetBodyB()->SetAwake(true);
}

// ---- revolute ----

void PhysicsRevoluteJoint::SetLimits(bool enable, float lower, float upper) {
  if (!m_joint || !ValidLimits(lower, upper)) return;
  auto* j = static_cast<b2RevoluteJoint*>(m_joint);
  j->EnableLimit(enable);
  j->SetLimits(lower, upper);
  WakeBodies();
}

void PhysicsRevoluteJoint::GetLimits(bool* enabled, float* lower, float* upper) const {
  auto* j = static_cast<b2RevoluteJoint*>(m_joint);
  Put(enabled, j ? j->IsLimitEnabled() : false);
  Put(lower, j ? j->GetLowerLimit() : 0.0f);
  Put(upper, j ? j->GetUpperLimit() : 0.0f);
}

void PhysicsRevoluteJoint::SetMotorParams(bool enable, float speed, float maxTorque) {
  if (!m_joint || !ValidMotor(speed, maxTorque)) return;
  auto* j = static_cast<b2RevoluteJoint*>(m_joint);
  j->EnableMotor(enable);
  j->SetMotorSpeed(speed);
  j->SetMaxMotorTorque(maxTorque);
  WakeBodies();
}

void PhysicsRevoluteJoint::GetMotorParams(bool* enabled, float* speed, float* torque) const {
  auto* j = static_cast<b2RevoluteJoint*>(m_joint);
  Put(enabled, j ? j->IsMotorEnabled() : false);
  Put(speed, j ? j->GetMotorSpeed() : 0.0f);
  Put(torque, j ? j->GetMotorTorque(kInverseStep) : 0.0f);
}

float PhysicsRevoluteJoint::GetAngle() const {
  return m_joint ? static_cast<b2RevoluteJoint*>(m_joint)->GetJointAngle() : 0.0f;
}

float PhysicsRevoluteJoint::GetAngularVelocity() const {
  return m_joint ? static_cast<b2RevoluteJoint*>(m_joint)->GetJointSpeed() : 0.0f;
}

// ---- prismatic ----

void PhysicsPrismaticJoint::SetLimits(bool enable, float lower, float upper) {
  if (!m_joint || !ValidLimits(lower, upper)) return;
  auto* j = static_cast<b2PrismaticJoint*>(m_joint);
  j->EnableLimit(enable);
  j->SetLimits(lower, upper);
  WakeBodies();
}

void PhysicsPrismaticJoint::GetLimits(bool* enabled, float* lower, float* upper) const {
  auto* j = static_cast<b2PrismaticJoint*>(m_joint);
  Put(enabled, j ? j->IsLimitEnabled() : false);
  Put(lower, j ? j->GetLowerLimit() : 0.0f);
  Put(upper, j ? j->GetUpperLimit() : 0.0f);
}

void PhysicsPrismaticJoint::SetMotorParams(bool enable, float speed, float maxForce) {
  if (!m_joint || !ValidMotor(speed, maxForce)) return;
  auto* j = static_cast<b2PrismaticJoint*>(m_joint);
  j->EnableMotor(enable);
  j->SetMotorSpeed(speed);
  j->SetMaxMotorForce(maxForce);
  WakeBodies();
}

void PhysicsPrismaticJoint::GetMotorParams(bool* enabled, float* speed, float* force) const {
  auto* j = static_cast<b2PrismaticJoint*>(m_joint);
  Put(enabled, j ? j->IsMotorEnabled() : false);
  Put(speed, j ? j->GetMotorSpeed() : 0.0f);
  Put(force, j ? j->GetMotorForce(kInverseStep) : 0.0f);
}

float PhysicsPrismaticJoint::GetJointTranslation() const {
  return m_joint ? static_cast<b2PrismaticJoint*>(m_joint)->GetJointTranslation() : 0.0f;
}

float PhysicsPrismaticJoint::GetJointSpeed() const {
  return m_joint ? static_cast<b2PrismaticJoint*>(m_joint)->GetJointSpeed() : 0.0f;
}

// ---- the world's joint operations ----

namespace {
b2Body* EngineBody(PhysicsBody* body, b2Body* ground) { return body ? body->GetEngineBody() : ground; }
}  // namespace

bool PhysicsWorld::CanMakeJoint(b2Body* a, b2Body* b, float x, float y) const {
  if (m_world->IsLocked()) return Refuse("A joint cannot be made during a physics step");
  if (!std::isfinite(x) || !std::isfinite(y)) return Refuse("A joint's anchor must be finite");
  if (!a || !b) return Refuse("A joint's body has no engine body");
  if (a == b) return Refuse("A joint needs two different bodies");
  return true;
}

PhysicsRevoluteJoint* PhysicsWorld::CreateRevoluteJoint(PhysicsBody* a, PhysicsBody* b, float x, float y) {
  b2Body* ba = EngineBody(a, m_ground);
  b2Body* bb = EngineBody(b, m_ground);
  if (!CanMakeJoint(ba, bb, x, y)) return nullptr;
  b2RevoluteJointDef def;
  def.Initialize(ba, bb, b2Vec2(x, y));
  def.collideConnected = true;
  auto* joint = new PhysicsRevoluteJoint;
  def.userData.pointer = reinterpret_cast<uintptr_t>(static_cast<PhysicsJoint*>(joint));
  joint->m_joint = m_world->CreateJoint(&def);
  return joint;
}

PhysicsPrismaticJoint* PhysicsWorld::CreatePrismaticJoint(PhysicsBody* a, PhysicsBody* b, float x, float y,
                                                          float axisX, float axisY, bool collideConnected) {
  b2Body* ba = EngineBody(a, m_ground);
  b2Body* bb = EngineBody(b, m_ground);
  if (!CanMakeJoint(ba, bb, x, y)) return nullptr;
  // The engine normalises the axis; a zero one would leave it degenerate.
  if (!std::isfinite(axisX) || !std::isfinite(axisY) || b2Vec2(axisX, axisY).Length() < b2_epsilon) {
    Refuse("A prismatic joint needs a finite non-zero axis");
    return nullptr;
  }
  b2PrismaticJointDef def;
  def.Initialize(ba, bb, b2Vec2(x, y), b2Vec2(axisX, axisY));
  def.collideConnected = collideConnected;
  auto* joint = new PhysicsPrismaticJoint;
  def.userData.pointer = reinterpret_cast<uintptr_t>(static_cast<PhysicsJoint*>(joint));
  joint->m_joint = m_world->CreateJoint(&def);
  return joint;
}

void PhysicsWorld::DestroyJoint(PhysicsJoint* joint) {
  if (!joint) return;
  if (m_world->IsLocked()) {
    Refuse("A joint cannot be destroyed during a physics step");
    return;
  }
  joint->Destroy(m_world);
  delete joint;
}
