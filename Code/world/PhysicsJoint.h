// Joints between two bodies of a PhysicsWorld (revolute and prismatic), made
// and destroyed by the world. A missing body means the world's ground body.
// The engine destroys a body's joints with it; a joint whose engine joint is
// gone that way (or with its world) stays a valid, inert object: its setters
// do nothing and its getters answer 0, false or none.
#pragma once
#include <cstdint>

class b2Joint;
class b2World;
class PhysicsBody;
class PhysicsWorld;

class PhysicsJoint {
 public:
  virtual void Destroy(b2World* world);
  virtual ~PhysicsJoint() = default;
  PhysicsJoint(const PhysicsJoint&) = delete;
  PhysicsJoint& operator=(const PhysicsJoint&) = delete;

  // The body of engine body 2 (true) or 1 (false); none for the ground.
  PhysicsBody* GetBody(bool second) const;
  bool IsAlive() const { return m_joint != nullptr; }
  b2Joint* GetEngineJoint() const { return m_joint; }
  // The engine destroyed the joint (its body or world went first).
  void Forget() { m_joint = nullptr; }

 protected:
  PhysicsJoint() = default;
  void WakeBodies() const;
  b2Joint* m_joint = nullptr;
  friend class PhysicsWorld;
};

class PhysicsRevoluteJoint final : public PhysicsJoint {
 public:
  // Angles in radians; lower above upper or non-finite values are refused.
  void SetLimits(bool enable, float lower, float upper);
  void GetLimits(bool* enabled, float* lower, float* upper) const;
  // Speed in radians per second; the torque read back is the one the motor
  // applied in the last step, not the maximum.
  void SetMotorParams(bool enable, float speed, float maxTorque);
  void GetMotorParams(bool* enabled, float* speed, float* torque) const;
  float GetAngle() const;
  float GetAngularVelocity() const;
};

class PhysicsPrismaticJoint final : public PhysicsJoint {
 public:
  void SetLimits(bool enable, float lower, float upper);
  void GetLimits(bool* enabled, float* lower, float* upper) const;
  // The force read back is the one the motor applied in the last step.
  void SetMotorParams(bool enable, float speed, float maxForce);
  void GetMotorParams(bool* enabled, float* speed, float* force) const;
  float GetJointTranslation() const;
  float GetJointSpeed() const;
};
