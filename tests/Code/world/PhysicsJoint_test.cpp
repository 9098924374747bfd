// Revolute and prismatic joints: connected-body collision, motor read-back
// (the applied torque or force, not the maximum), limits over many steps,
// the bodies a joint names, refusal of bad requests, and joints left inert
// when the engine destroyed them with a body or the world.
#include "Code/world/PhysicsJoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Code/world/PhysicsWorld.h"
#include "physics_fixture.h"

namespace {

using PhysicsJointTest = PhysicsTest;

TEST_F(PhysicsJointTest, ConnectedBodiesCollideOnlyWhenTheJointSaysSo) {
  // Two boxes on a floor. Revolute: side by side, pinned at their shared top
  // corner, faces touching. Prismatic: the second box above the first,
  // sliding on a vertical axis, rests on it or falls through to the floor.
  struct Case {
    bool revolute, collide;
    float x, y;       // where the second box starts
    float restingY;   // where it ends
  } cases[] = {
      {true, true, 1.0f, 1.0f, 1.0f},
      {false, true, 0.0f, 4.0f, 2.0f},
      {false, false, 0.0f, 4.0f, 1.0f},
  };
  for (const Case& c : cases) {
    PhysicsWorld w;
    PhysicsBody* floor = w.CreateBody(false, nullptr);
    floor->MakeRectangle(20, 1);
    PhysicsBody* first = w.CreateBody(true, nullptr);
    first->MakeRectangle(1, 1);
    first->SetDensity(1);
    first->SetPositionAlsoSmoothed(0, 1);
    PhysicsBody* second = w.CreateBody(true, nullptr);
    second->MakeRectangle(1, 1);
    second->SetDensity(1);
    second->SetPositionAlsoSmoothed(c.x, c.y);
    PhysicsJoint* joint =
        c.revolute ? static_cast<PhysicsJoint*>(w.CreateRevoluteJoint(first, second, 0.5f, 1.5f))
                   : static_cast<PhysicsJoint*>(w.CreatePrismaticJoint(first, second, 0, 4, 0, 1, c.collide));
    ASSERT_NE(joint, nullptr);
    second->SetCollisionRecording(true);
    for (int i = 0; i < 90; ++i) w.Advance(PhysicsWorld::kStep * 1.0001f);
    bool touchedFirst = false;
    for (int i = 0; i < second->GetNumRecentCollisions(); ++i)
      touchedFirst |= second->GetRecentCollision(i)->partner == first;
    EXPECT_EQ(touchedFirst, c.collide) << c.revolute;
    float x, y;
    second->GetPosition(x, y);
    EXPECT_NEAR(y, c.restingY, 0.05f) << c.revolute << c.collide;
    w.DestroyJoint(joint);
  }
}

TEST_F(PhysicsJointTest, MotorParamsReadTheAppliedTorqueOrForce) {
  // A box held out sideways from a pin on the ground: the motor holds it
  // against gravity, so it applies some torque, never more than its maximum.
  PhysicsBody* arm = DynamicBox(1, 0, 2, 0.2f);
  PhysicsRevoluteJoint* pin = world.CreateRevoluteJoint(nullptr, arm, 0, 0);
  ASSERT_NE(pin, nullptr);
  pin->SetMotorParams(true, 2, 50);
  bool on = false;
  float speed = 0, torque = -1;
  pin->GetMotorParams(&on, &speed, &torque);
  EXPECT_TRUE(on);
  EXPECT_EQ(speed, 2.0f);
  EXPECT_EQ(torque, 0.0f);  // no step yet
  pin->SetMotorParams(true, 0, 50);
  Steps(10);
  pin->GetMotorParams(&on, &speed, &torque);
  EXPECT_GT(std::fabs(torque), 0.5f);
  EXPECT_LE(std::fabs(torque), 50.0f * 1.0001f);
  EXPECT_NEAR(pin->GetAngle(), 0.0f, 0.05f);

  PhysicsBody* slider = DynamicBox(5, 0);
  PhysicsPrismaticJoint* rail = world.CreatePrismaticJoint(nullptr, slider, 5, 0, 0, 1, false);
  ASSERT_NE(rail, nullptr);
  rail->SetMotorParams(true, 1.5f, 400);
  float force = -1;
  rail->GetMotorParams(&on, &speed, &force);
  EXPECT_TRUE(on);
  EXPECT_EQ(speed, 1.5f);
  EXPECT_EQ(force, 0.0f);
  Steps(30);
  rail->GetMotorParams(&on, &speed, &force);
  EXPECT_GT(force, 1.0f);  // lifting the box against gravity
  EXPECT_LE(force, 400.0f * 1.0001f);
  EXPECT_NEAR(rail->GetJointSpeed(), 1.5f, 0.01f);
  EXPECT_NEAR(rail->GetJointTranslation(), 1.5f, 0.1f);
}

TEST_F(PhysicsJointTest, LimitsHoldOverSixtySteps) {
  PhysicsBody* wheel = DynamicBox(0, 0);
  PhysicsRevoluteJoint* pin = world.CreateRevoluteJoint(nullptr, wheel, 0, 0);
  PhysicsBody* block = DynamicBox(4, 0);
  PhysicsPrismaticJoint* rail = world.CreatePrismaticJoint(nullptr, block, 4, 0, 1, 0, false);
  ASSERT_TRUE(pin && rail);
  pin->SetLimits(true, -0.25f, 0.5f);
  pin->SetMotorParams(true, 6, 1000);
  rail->SetLimits(true, -0.5f, 0.75f);
  rail->SetMotorParams(true, -4, 1000);
  bool on = false;
  float lower = 0, upper = 0;
  pin->GetLimits(&on, &lower, &upper);
  EXPECT_TRUE(on);
  EXPECT_EQ(lower, -0.25f);
  EXPECT_EQ(upper, 0.5f);
  rail->GetLimits(&on, &lower, &upper);
  EXPECT_EQ(lower, -0.5f);
  EXPECT_EQ(upper, 0.75f);
  float widestAngle = 0, widestSlide = 0;
  for (int i = 0; i < 60; ++i) {
    Steps(1);
    EXPECT_LE(pin->GetAngle(), 0.5f + 0.02f) << i;
    EXPECT_GE(rail->GetJointTranslation(), -0.5f - 0.02f) << i;
    widestAngle = std::fmax(widestAngle, pin->GetAngle());
    widestSlide = std::fmin(widestSlide, rail->GetJointTranslation());
  }
  // The motors drove both to their limits.
  EXPECT_NEAR(widestAngle, 0.5f, 0.02f);
  EXPECT_NEAR(widestSlide, -0.5f, 0.02f);
  // With the limit off the motor turns on past it.
  pin->SetLimits(false, -0.25f, 0.5f);
  Steps(20);
  EXPECT_GT(pin->GetAngle(), 1.0f);
  EXPECT_GT(std::fabs(pin->GetAngularVelocity()), 1.0f);
}

TEST_F(PhysicsJointTest, SettersWakeTheBodies) {
  PhysicsBody* arm = DynamicBox(1, 0, 2, 0.2f);
  PhysicsRevoluteJoint* pin = world.CreateRevoluteJoint(nullptr, arm, 0, 0);
  pin->SetLimits(true, -0.1f, 0.1f);
  Steps(200);
  ASSERT_FALSE(arm->IsAwake());
  pin->SetLimits(true, -0.1f, 0.1f);  // unchanged values still wake
  EXPECT_TRUE(arm->IsAwake());
}

TEST_F(PhysicsJointTest, AJointNamesItsBodiesAndTheGroundAsNone) {
  PhysicsBody* a = DynamicBox(0, 0);
  PhysicsBody* b = DynamicBox(3, 0);
  PhysicsRevoluteJoint* ab = world.CreateRevoluteJoint(a, b, 1, 0);
  PhysicsPrismaticJoint* groundB = world.CreatePrismaticJoint(nullptr, b, 3, 0, 0, 1, true);
  ASSERT_TRUE(ab && groundB);
  EXPECT_EQ(ab->GetBody(false), a);
  EXPECT_EQ(ab->GetBody(true), b);
  EXPECT_EQ(groundB->GetBody(false), nullptr);
  EXPECT_EQ(groundB->GetBody(true), b);
  world.DestroyJoint(ab);
  world.DestroyJoint(groundB);
  world.DestroyJoint(nullptr);
}

TEST_F(PhysicsJointTest, BadRequestsAreRefusedWithAReport) {
  PhysicsBody* a = DynamicBox(0, 0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(world.CreateRevoluteJoint(a, a, 0, 0), nullptr);
  EXPECT_EQ(world.CreateRevoluteJoint(nullptr, nullptr, 0, 0), nullptr);  // ground to ground
  EXPECT_EQ(world.CreateRevoluteJoint(nullptr, a, nan, 0), nullptr);
  EXPECT_EQ(world.CreatePrismaticJoint(nullptr, a, 0, 0, 0, 0, true), nullptr);
  EXPECT_EQ(world.CreatePrismaticJoint(nullptr, a, 0, 0, inf, 1, true), nullptr);
  EXPECT_EQ(world.CreatePrismaticJoint(nullptr, a, 0, inf, 1, 0, true), nullptr);
  EXPECT_EQ(reports.count, 6);
  PhysicsRevoluteJoint* pin = world.CreateRevoluteJoint(nullptr, a, 0, 0);
  PhysicsPrismaticJoint* rail = world.CreatePrismaticJoint(nullptr, a, 0, 0, 1, 0, true);
  ASSERT_TRUE(pin && rail);
  pin->SetLimits(true, 0.5f, -0.5f);  // inverted
  pin->SetLimits(true, nan, 1);
  pin->SetMotorParams(true, inf, 1);
  rail->SetLimits(true, 1, 0);
  rail->SetMotorParams(true, 1, nan);
  EXPECT_EQ(reports.count, 11);
  bool on = true;
  float lower = 1, upper = 1, speed = 1;
  pin->GetLimits(&on, &lower, &upper);
  EXPECT_FALSE(on);
  EXPECT_EQ(lower, 0.0f);
  rail->GetMotorParams(&on, &speed, nullptr);
  EXPECT_FALSE(on);
  EXPECT_EQ(speed, 0.0f);
}

TEST_F(PhysicsJointTest, AJointWhoseBodyWentFirstIsInert) {
  PhysicsBody* a = DynamicBox(0, 0);
  PhysicsBody* b = DynamicBox(2, 0);
  PhysicsRevoluteJoint* pin = world.CreateRevoluteJoint(a, b, 1, 0);
  PhysicsPrismaticJoint* rail = world.CreatePrismaticJoint(nullptr, b, 2, 0, 1, 0, true);
  ASSERT_TRUE(pin && rail);
  b->MarkForDestruction();
  world.Advance(0);  // the engine destroys b's joints with it
  EXPECT_FALSE(pin->IsAlive());
  EXPECT_FALSE(rail->IsAlive());
  pin->SetLimits(true, -1, 1);
  pin->SetMotorParams(true, 3, 10);
  rail->SetMotorParams(true, 3, 10);
  bool on = true;
  float lower = 9, upper = 9, torque = 9;
  pin->GetLimits(&on, &lower, &upper);
  EXPECT_FALSE(on);
  EXPECT_EQ(upper, 0.0f);
  pin->GetMotorParams(&on, nullptr, &torque);
  EXPECT_EQ(torque, 0.0f);
  EXPECT_EQ(pin->GetAngle(), 0.0f);
  EXPECT_EQ(rail->GetJointTranslation(), 0.0f);
  EXPECT_EQ(pin->GetBody(false), nullptr);
  Steps(5);
  world.DestroyJoint(pin);
  world.DestroyJoint(rail);

  // The same when the whole world goes first.
  PhysicsWorld* other = new PhysicsWorld;
  PhysicsBody* c = other->CreateBody(false, nullptr);
  PhysicsRevoluteJoint* kept = other->CreateRevoluteJoint(nullptr, c, 0, 0);
  ASSERT_NE(kept, nullptr);
  delete other;
  EXPECT_FALSE(kept->IsAlive());
  EXPECT_EQ(kept->GetAngularVelocity(), 0.0f);
  kept->Destroy(nullptr);
  delete kept;
}

}  // namespace
