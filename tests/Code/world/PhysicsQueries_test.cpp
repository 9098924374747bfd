// The world's overlap, sweep and ray queries: the category filter, the
// shrunk radii, touching and starting-in-contact cases, the nearest of
// several shapes, the ray's maximum fraction and its start inside a shape,
// and refusal of non-finite or far-off input. Polygons carry the engine's 0.01 skin, so
// distances at a polygon's surface allow 0.011.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "Code/world/PhysicsWorld.h"
#include "physics_fixture.h"

namespace {

using PhysicsQueriesTest = PhysicsTest;

constexpr uint32_t kLevel = 0x100000;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST_F(PhysicsQueriesTest, TheCategoryFilterDecidesForEveryQuery) {
  AddLevelBox(0, 0, 1, 1);
  struct Case {
    uint32_t include, exclude;
    bool found;
  } cases[] = {{kLevel, 0, true},       {0, 0, false},       {~0u, 0xFFFFFFFFu, false},
               {~0u, 1, true},          {kLevel, kLevel, false}, {1, 0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(world.OverlapCircle(0, 0, 0.5f, c.include, c.exclude, nullptr, nullptr), c.found) << c.include;
    EXPECT_EQ(world.SweepCircle(-5, 0, 10, 0, 0.5f, c.include, c.exclude, nullptr, nullptr, nullptr, nullptr),
              c.found)
        << c.include;
    EXPECT_EQ(world.RayCast(-5, 0, 10, 0, c.include, nullptr, nullptr, nullptr, nullptr, 0, c.exclude), c.found)
        << c.include;
  }
}

TEST_F(PhysicsQueriesTest, OverlapReportsTheShapeAndLeavesOutputsAloneOnAMiss) {
  AddLevelBox(0, 0, 1, 1);
  int owner = 0;
  const uint32_t category = 4;
  PhysicsBody* body = world.CreateBody(false, &category);
  body->MakeCircle(0.5f);
  body->SetPosition(5, 0);
  body->SetUserData(&owner);

  uint32_t hit = 7;
  void* data = &hit;
  ASSERT_TRUE(world.OverlapCircle(5.2f, 0, 0.1f, ~0u, 0, &hit, &data));
  EXPECT_EQ(hit, 4u);
  EXPECT_EQ(data, &owner);
  ASSERT_TRUE(world.OverlapCircle(0.5f, 0.5f, 0.1f, ~0u, 0, &hit, &data));
  EXPECT_EQ(hit, kLevel);
  EXPECT_EQ(data, nullptr);  // level geometry has no body
  hit = 7;
  data = &hit;
  EXPECT_FALSE(world.OverlapCircle(3, 0, 0.5f, ~0u, 0, &hit, &data));
  EXPECT_EQ(hit, 7u);
  EXPECT_EQ(data, &hit);
}

TEST_F(PhysicsQueriesTest, OverlapShrinksTheRadiusByOneHundredth) {
  AddLevelBox(0, 0, 1, 1);  // surface at x = 1, with the 0.01 skin
  PhysicsBody* ball = world.CreateBody(false, nullptr);
  ball->MakeCircle(1.0f);  // circles have no skin
  ball->SetPosition(10, 0);
  struct Case {
    float x, radius;
    bool found;
  } cases[] = {
      {0.5f, 0.01f, true},      // radius 0.01 tests a point inside
      {1.0f + 0.011f, 0.01f, false},  // a point beyond the skin
      {1.0f + 0.311f, 0.3f, false},   // a circle touching the skinned surface
      {1.0f + 0.29f, 0.3f, true},
      {11.5f, 0.5f, false},  // touching the circle shape exactly
      {11.48f, 0.5f, true},
      {11.5f, 0.505f, false},  // within 0.01: still not reported
  };
  for (const Case& c : cases)
    EXPECT_EQ(world.OverlapCircle(c.x, 0, c.radius, ~0u, 0, nullptr, nullptr), c.found) << c.x << " " << c.radius;
}

TEST_F(PhysicsQueriesTest, SweepGivesTheFractionAndNormalOfTheFirstContact) {
  AddLevelBox(0, 0, 1, 1);
  float fraction = -1;
  Vec4 normal{9, 9, 9, 9};
  uint32_t category = 0;
  // Falling onto the top face: the shrunk circle (0.495) meets the skinned
  // face within the engine's slop.
  ASSERT_TRUE(world.SweepCircle(0, 5, 0, -10, 0.5f, kLevel, 0, &fraction, &normal, &category, nullptr));
  EXPECT_NEAR(fraction, (5.0f - 1.5f) / 10.0f, 0.002f);
  EXPECT_NEAR(normal.x, 0.0f, 1e-5f);
  EXPECT_NEAR(normal.y, 1.0f, 1e-5f);
  EXPECT_EQ(normal.z, 0.0f);
  EXPECT_EQ(category, kLevel);
  // Starting in contact and moving in: fraction 0, normal away from the box.
  // Leaving it or sliding along it is no hit.
  ASSERT_TRUE(world.SweepCircle(1.3f, 0, -5, 0, 0.5f, kLevel, 0, &fraction, &normal, nullptr, nullptr));
  EXPECT_EQ(fraction, 0.0f);
  EXPECT_NEAR(normal.x, 1.0f, 1e-5f);
  ASSERT_TRUE(world.SweepCircle(1.3f, 0, -0.1f, 3, 0.5f, kLevel, 0, &fraction, &normal, nullptr, nullptr));
  EXPECT_EQ(fraction, 0.0f);
  EXPECT_FALSE(world.SweepCircle(1.3f, 0, 5, 0, 0.5f, kLevel, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(world.SweepCircle(1.3f, 0, 0, 0.5f, 0.5f, kLevel, 0, nullptr, nullptr, nullptr, nullptr));
  // Moving away along a face it never meets again, and a miss keeps the outputs.
  fraction = 0.25f;
  EXPECT_FALSE(world.SweepCircle(0, 3, 5, 0, 0.5f, kLevel, 0, &fraction, &normal, nullptr, nullptr));
  EXPECT_EQ(fraction, 0.25f);
}

TEST_F(PhysicsQueriesTest, TheNearestOfThreeShapesIsAnswered) {
  // Made far first, so the engine's order is not the distance order.
  const uint32_t categories[3] = {1, 2, 4};
  const float xs[3] = {9, 6, 3};
  for (int i = 0; i < 3; ++i) {
    PhysicsBody* b = world.CreateBody(false, &categories[i]);
    b->MakeRectangle(1, 4);
    b->SetPosition(xs[i], 0);
  }
  uint32_t category = 0;
  float fraction = 0;
  ASSERT_TRUE(world.SweepCircle(0, 0, 12, 0, 0.5f, ~0u, 0, &fraction, nullptr, &category, nullptr));
  EXPECT_EQ(category, 4u);
  EXPECT_NEAR(fraction, 2.0f / 12.0f, 0.002f);
  ASSERT_TRUE(world.RayCast(0, 0, 12, 0, ~0u, &fraction, nullptr, &category, nullptr, 0, 0));
  EXPECT_EQ(category, 4u);
  EXPECT_NEAR(fraction, 2.5f / 12.0f, 1e-5f);
  // Leaving the nearest out finds the middle one.
  ASSERT_TRUE(world.RayCast(0, 0, 12, 0, ~0u, &fraction, nullptr, &category, nullptr, 0, 4));
  EXPECT_EQ(category, 2u);
  ASSERT_TRUE(world.SweepCircle(0, 0, 12, 0, 0.5f, ~0u, 4, &fraction, nullptr, &category, nullptr));
  EXPECT_EQ(category, 2u);
}

TEST_F(PhysicsQueriesTest, RayMaximumFractionAndFaceNormal) {
  AddLevelBox(0.5f, 0.5f, 0.5f, 0.5f);  // the unit square: the ray meets x = 0 at exactly 0.5
  struct Case {
    float maxFraction;
    bool found;
  } cases[] = {{0.5f, false}, {0.51f, true}, {-1.0f, false}, {0.0f, true}, {1.0f, true}};
  for (const Case& c : cases) {
    float fraction = -1;
    Vec4 normal{};
    EXPECT_EQ(world.RayCast(-2, 0.5f, 4, 0, kLevel, &fraction, &normal, nullptr, nullptr, c.maxFraction, 0),
              c.found)
        << c.maxFraction;
    if (!c.found) continue;
    EXPECT_EQ(fraction, 0.5f);
    EXPECT_EQ(normal.x, -1.0f);
    EXPECT_EQ(normal.y, 0.0f);
  }
}

TEST_F(PhysicsQueriesTest, RayWithoutMovementCastsAThousandthDiagonally) {
  AddLevelBox(0.5f, 0.5f, 0.5f, 0.5f);
  float fraction = -1;
  // The tiny segment from just outside the corner crosses into the square halfway.
  ASSERT_TRUE(world.RayCast(-0.0005f, -0.0005f, 0, 0, kLevel, &fraction, nullptr, nullptr, nullptr, 0, 0));
  EXPECT_NEAR(fraction, 0.5f, 0.01f);
  // From below-right the same tiny segment points away from the square.
  EXPECT_FALSE(world.RayCast(1.0005f, -0.0005f, 0, 0, kLevel, nullptr, nullptr, nullptr, nullptr, 0, 0));
}

TEST_F(PhysicsQueriesTest, RayFromInsideAShapeHitsAtOnceAgainstTheMove) {
  AddLevelBox(0, 0, 1, 1);
  PhysicsBody* ball = world.CreateBody(false, nullptr);
  ball->MakeCircle(1.0f);
  ball->SetPosition(10, 0);
  struct Case {
    float x, y, dx, dy;
    uint32_t category;
  } cases[] = {{0.2f, 0.1f, 3, 4, kLevel}, {10.5f, 0, 0, -2, 1}};
  for (const Case& c : cases) {
    float fraction = -1;
    Vec4 normal{};
    uint32_t category = 0;
    ASSERT_TRUE(world.RayCast(c.x, c.y, c.dx, c.dy, ~0u, &fraction, &normal, &category, nullptr, 0, 0)) << c.x;
    EXPECT_EQ(fraction, 0.0f);
    const float length = std::hypot(c.dx, c.dy);
    EXPECT_NEAR(normal.x, -c.dx / length, 1e-6f);
    EXPECT_NEAR(normal.y, -c.dy / length, 1e-6f);
    EXPECT_EQ(category, c.category);
  }
  // A shape the filter refuses does not hold the ray.
  float fraction = -1;
  ASSERT_TRUE(world.RayCast(0.2f, 0.1f, 20, 0, 1, &fraction, nullptr, nullptr, nullptr, 0, 0));
  EXPECT_NEAR(fraction, (10.0f - std::sqrt(0.99f) - 0.2f) / 20.0f, 1e-5f);
}

TEST_F(PhysicsQueriesTest, NonFiniteOrFarOffInputFindsNothing) {
  AddLevelBox(0, 0, 1, 1);
  const float bad[] = {kNaN, kInf, -kInf, 2e6f, -1e30f};
  for (float v : bad) {
    EXPECT_FALSE(world.OverlapCircle(v, 0, 0.5f, ~0u, 0, nullptr, nullptr));
    EXPECT_FALSE(world.OverlapCircle(0, 0, v, ~0u, 0, nullptr, nullptr));
    EXPECT_FALSE(world.SweepCircle(0, v, 1, 0, 0.5f, ~0u, 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(world.SweepCircle(0, 3, v, 0, 0.5f, ~0u, 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(world.SweepCircle(0, 3, 0, -5, v, ~0u, 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(world.RayCast(v, 0, 1, 0, ~0u, nullptr, nullptr, nullptr, nullptr, 0, 0));
    EXPECT_FALSE(world.RayCast(-3, 0, v, 0, ~0u, nullptr, nullptr, nullptr, nullptr, 0, 0));
  }
  // Where a thousandth is lost in rounding, the zero move has no segment left.
  EXPECT_FALSE(world.RayCast(5e5f, 0, 0, 0, ~0u, nullptr, nullptr, nullptr, nullptr, 0, 0));
  // Start and move in range, the end beyond it.
  EXPECT_FALSE(world.RayCast(9e5f, 0, 9e5f, 0, ~0u, nullptr, nullptr, nullptr, nullptr, 0, 0));
  EXPECT_FALSE(world.SweepCircle(9e5f, 0, 9e5f, 0, 0.5f, ~0u, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(world.RayCast(-3, 0, 6, 0, ~0u, nullptr, nullptr, nullptr, nullptr, kNaN, 0));
}

TEST_F(PhysicsQueriesTest, FreeFunctionsAnswerAsTheWorld) {
  AddLevelBox(0, 0, 1, 1);
  int owner = 0;
  PhysicsBody* body = world.CreateBody(false, nullptr);
  body->MakeCircle(0.5f);
  body->SetPosition(0, 4);
  body->SetUserData(&owner);
  LuaGameObject* object = nullptr;
  uint32_t category = 0;
  float fraction = 0;
  Vec4 normal{};
  EXPECT_TRUE(PhysicsOverlapCircle(&world, Vec4{0, 4, 7, 1}, 0.2f, 1, 0, &category, &object));
  EXPECT_EQ(static_cast<void*>(object), &owner);
  object = nullptr;
  EXPECT_TRUE(PhysicsSweepCircle(&world, Vec4{0, 8, 0, 0}, Vec4{0, -8, 3, 0}, 0.5f, 1, 0, &fraction, &normal,
                                 &category, &object));
  EXPECT_EQ(static_cast<void*>(object), &owner);
  EXPECT_NEAR(normal.y, 1.0f, 1e-5f);
  EXPECT_TRUE(PhysicsRayCast(&world, Vec4{0, -5, 0, 0}, Vec4{0, 5, 0, 0}, kLevel, &fraction, &normal, &category,
                             &object, 0, 0));
  EXPECT_EQ(object, nullptr);
  EXPECT_NEAR(fraction, 0.8f, 1e-5f);
  EXPECT_FALSE(PhysicsOverlapCircle(nullptr, Vec4{}, 1, ~0u, 0, nullptr, nullptr));
  EXPECT_FALSE(PhysicsSweepCircle(nullptr, Vec4{}, Vec4{1, 0, 0, 0}, 1, ~0u, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(PhysicsRayCast(nullptr, Vec4{}, Vec4{1, 0, 0, 0}, ~0u, nullptr, nullptr, nullptr, nullptr, 0, 0));
}

}  // namespace
