// Physics bodies: wake rules, filter words of new shapes, shape geometry,
// rotation, friction, sensors, smoothed pose, static/dynamic by density, and
// refusal of non-finite or degenerate input without aborting the engine.
#include "Code/world/PhysicsBody.h"

#include <box2d/box2d.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "physics_fixture.h"

using PhysicsBodyTest = PhysicsTest;

namespace {
std::vector<float> Frictions(PhysicsBody* b) {
  std::vector<float> out;
  for (b2Fixture* f = b->GetEngineBody()->GetFixtureList(); f; f = f->GetNext()) out.push_back(f->GetFriction());
  return out;
}
}  // namespace

TEST_F(PhysicsBodyTest, ZeroVelocityKeepsASleepingBodyAsleep) {
  AddLevelBox(0, 0, 5, 0.5f);
  PhysicsBody* box = DynamicBox(0, 1.0f);
  Steps(60);
  ASSERT_FALSE(box->IsAwake());
  box->SetVelocity(0, 0);
  EXPECT_FALSE(box->IsAwake());
  box->SetVelocity(0.001f, 0);
  EXPECT_TRUE(box->IsAwake());
}

TEST_F(PhysicsBodyTest, VelocityWrittenWhileStaticIsHandedOverOnTurningDynamic) {
  PhysicsBody* b = world.CreateBody(false, nullptr);
  b->MakeCircle(0.5f);
  b->SetVelocity(3, 4);
  b->SetAngVelocity(2);
  EXPECT_FALSE(b->IsDynamic());
  b->SetDensity(1);
  EXPECT_TRUE(b->IsDynamic());
  float vx, vy;
  b->GetVelocity(vx, vy);
  EXPECT_EQ(vx, 3.0f);
  EXPECT_EQ(vy, 4.0f);
  EXPECT_EQ(b->GetAngVelocity(), 2.0f);
  b->SetDensity(0);
  EXPECT_FALSE(b->IsDynamic());
  world.Advance(0.1f);
  float x, y;
  b->GetPosition(x, y);
  EXPECT_EQ(x, 0.0f);  // static again: no motion
  EXPECT_EQ(y, 0.0f);
}

TEST_F(PhysicsBodyTest, FilterWordsReadTheNewestShape) {
  const uint32_t category = 0x40;
  PhysicsBody* b = world.CreateBody(false, &category);
  // No shapes: as a new shape would be.
  EXPECT_EQ(b->GetFilterCategory(), 0x40u);
  EXPECT_EQ(b->GetFilterMask(), 0xFFFFFFFFu);
  EXPECT_EQ(b->GetFilterExclude(), 0u);
  EXPECT_EQ(b->GetDensity(), 0.0f);
  b->MakeCircle(1);
  b->SetFilterMask(0x4);
  b->SetFilterExclude(0x8);
  EXPECT_EQ(b->GetFilterMask(), 0x4u);
  EXPECT_EQ(b->GetFilterExclude(), 0x8u);
  b->MakeCircle(0.5f);
  EXPECT_EQ(b->GetFilterMask(), 0xFFFFFFFFu);
  EXPECT_EQ(b->GetFilterExclude(), 0u);
  EXPECT_EQ(b->GetFilterCategory(), 0x40u);
  EXPECT_EQ(world.CreateBody(false, nullptr)->GetFilterCategory(), 1u);
}

TEST_F(PhysicsBodyTest, RectangleAndPolygonCorners) {
  PhysicsBody* b = world.CreateBody(false, nullptr);
  ASSERT_TRUE(b->MakeRectangle(2, 1));
  const float tri[] = {0, 0, 2, 0, 0, 3};
  ASSERT_TRUE(b->MakePolygon(tri, 3));
  b2Fixture* f = b->GetEngineBody()->GetFixtureList();  // newest first
  auto* polygon = static_cast<b2PolygonShape*>(f->GetShape());
  ASSERT_EQ(polygon->m_count, 3);
  auto* box = static_cast<b2PolygonShape*>(f->GetNext()->GetShape());
  ASSERT_EQ(box->m_count, 4);
  const float corners[4][2] = {{-1, -0.5f}, {1, -0.5f}, {1, 0.5f}, {-1, 0.5f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(box->m_vertices[i].x, corners[i][0]);
    EXPECT_EQ(box->m_vertices[i].y, corners[i][1]);
  }
  EXPECT_EQ(b->GetShapeCount(), 2);
  b->ClearShapes();
  EXPECT_EQ(b->GetShapeCount(), 0);
}

TEST_F(PhysicsBodyTest, RotationOffThenOn) {
  PhysicsBody* b = DynamicBox(0, 0);
  b2Body* e = b->GetEngineBody();
  const float inertia = e->GetInertia();
  ASSERT_GT(inertia, 0.0f);
  b->SetAngVelocity(1);
  b->EnableRotation(false);
  EXPECT_EQ(b->GetAngVelocity(), 0.0f);
  EXPECT_TRUE(e->IsFixedRotation());
  EXPECT_EQ(e->GetInertia(), 0.0f);
  b->EnableRotation(true);
  EXPECT_FALSE(e->IsFixedRotation());
  EXPECT_FLOAT_EQ(e->GetInertia(), inertia);
  b->SetAngVelocity(1);
  Steps(3);
  EXPECT_GT(b->GetOrientation(), 0.05f);

  PhysicsBody* massless = world.CreateBody(false, nullptr);  // no shapes: no inertia
  massless->EnableRotation(false);
  massless->EnableRotation(true);
  EXPECT_TRUE(massless->GetEngineBody()->IsFixedRotation());
}

TEST_F(PhysicsBodyTest, FrictionSequence) {
  PhysicsBody* b = world.CreateBody(false, nullptr);
  b->MakeCircle(1);
  b->MakeRectangle(1, 1);
  float factors[16];
  for (float& f : factors) f = 1.0f;
  factors[1] = 0.5f;
  world.SetCategoryFrictionFactors(factors);
  b->SetFilterCategory(0x2);  // 0.2 x 0.5
  EXPECT_EQ(Frictions(b), std::vector<float>({0.1f, 0.1f}));
  b->EnableFriction(true);  // already on: shapes untouched
  EXPECT_EQ(Frictions(b), std::vector<float>({0.1f, 0.1f}));
  b->SetPhysicsParams(0.7f, 0.1f);
  EXPECT_EQ(Frictions(b), std::vector<float>({0.7f, 0.7f}));
  b->EnableFriction(false);
  EXPECT_EQ(Frictions(b), std::vector<float>({0.0f, 0.0f}));
  b->EnableFriction(false);
  b->EnableFriction(true);
  EXPECT_EQ(Frictions(b), std::vector<float>({0.7f, 0.7f}));
  EXPECT_EQ(b->GetEngineBody()->GetFixtureList()->GetRestitution(), 0.1f);
}

TEST_F(PhysicsBodyTest, SensorFlagReachesEveryShape) {
  PhysicsBody* b = world.CreateBody(false, nullptr);
  b->SetSensor(true);  // no shapes: nothing to do
  b->MakeCircle(1);
  b->MakeCircle(2);
  b->MakeRectangle(1, 1);
  b->SetSensor(true);
  int sensors = 0;
  for (b2Fixture* f = b->GetEngineBody()->GetFixtureList(); f; f = f->GetNext()) sensors += f->IsSensor();
  EXPECT_EQ(sensors, 3);
  b->SetSensor(false);
  for (b2Fixture* f = b->GetEngineBody()->GetFixtureList(); f; f = f->GetNext()) EXPECT_FALSE(f->IsSensor());
}

TEST_F(PhysicsBodyTest, SmoothedPoseAfterSetPositionVersusAlsoSmoothed) {
  PhysicsBody* plain = world.CreateBody(false, nullptr);
  PhysicsBody* smoothed = world.CreateBody(false, nullptr);
  plain->SetPosition(4, 2);
  smoothed->SetPositionAlsoSmoothed(4, 2);
  smoothed->SetOrientationAlsoSmoothed(1.5f);
  float x, y;
  smoothed->GetSmoothedPosition(x, y);
  EXPECT_EQ(x, 4.0f);
  EXPECT_EQ(y, 2.0f);
  EXPECT_EQ(smoothed->GetSmoothedOrientation(), 1.5f);
  world.Advance(0.02f);  // fraction 0.6, previous pose still the origin
  plain->GetSmoothedPosition(x, y);
  EXPECT_FLOAT_EQ(x, 2.4f);
  EXPECT_FLOAT_EQ(y, 1.2f);
  smoothed->GetSmoothedPosition(x, y);
  EXPECT_EQ(x, 4.0f);
}

TEST_F(PhysicsBodyTest, DensityTurnsTheBodyDynamicAndZeroStatic) {
  PhysicsBody* b = world.CreateBody(false, nullptr);
  b->SetDensity(2);  // no shapes: no mass
  EXPECT_FALSE(b->IsDynamic());
  b->MakeRectangle(1, 1);
  EXPECT_FALSE(b->IsDynamic());  // making a shape does not recompute mass
  b->SetDensity(2);
  EXPECT_TRUE(b->IsDynamic());
  EXPECT_EQ(b->GetDensity(), 2.0f);
  EXPECT_FLOAT_EQ(b->GetEngineBody()->GetMass(), 2.0f);
  Steps(3);
  float x, y;
  b->GetPosition(x, y);
  EXPECT_LT(y, 0.0f);  // falls under gravity
  b->SetDensity(0);
  EXPECT_FALSE(b->IsDynamic());
}

TEST_F(PhysicsBodyTest, MarkForDestructionEmptiesTheBody) {
  PhysicsBody* b = DynamicBox(0, 0);
  b->SetUserData(b);
  b->SetCollisionRecording(true);
  b->MarkForDestruction();
  EXPECT_TRUE(b->IsDead());
  EXPECT_EQ(b->GetShapeCount(), 0);
  EXPECT_EQ(b->GetUserData(), nullptr);
  EXPECT_FALSE(b->IsDynamic());
  EXPECT_EQ(b->GetFilterCategory(), 0u);
  EXPECT_EQ(world.QueryShapes(-1, -1, 1, 1), 0);
}

TEST_F(PhysicsBodyTest, NonFiniteAndDegenerateInputIsRefusedWithoutAborting) {
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  PhysicsBody* b = DynamicBox(1, 2);
  const float line[] = {0, 0, 1, 1, 2, 2};
  const float nanTri[] = {0, 0, 1, 0, nan, 1};
  const float nine[18] = {};
  const float speck[] = {0, 0, 1e-4f, 0, 0, 1e-4f};
  const float welded[] = {0, 0, 0.002f, 0, 0, 1};  // two corners within the engine's weld distance
  const float farSmall[] = {1e4f, 1e4f, 1e4f + 0.1f, 1e4f, 1e4f, 1e4f + 0.1f};
  // Bodies whose shapes are sound alone but whose mass the engine cannot reset.
  PhysicsBody* far = DynamicBox(-1000, 5);
  far->ClearShapes();
  ASSERT_TRUE(far->MakePolygon(farSmall, 3));
  PhysicsBody* heavy = DynamicBox(1000, 8, 100, 100);
  std::function<void()> calls[] = {
      [&] { b->SetPosition(nan, 0); },        [&] { b->SetPosition(0, inf); },
      [&] { b->SetPositionAlsoSmoothed(inf, 0); },
      [&] { b->SetOrientation(nan); },        [&] { b->SetOrientationAlsoSmoothed(-inf); },
      [&] { b->SetVelocity(nan, 0); },        [&] { b->SetVelocity(0, -inf); },
      [&] { b->SetAngVelocity(inf); },        [&] { b->SetLinearDamping(nan); },
      [&] { b->SetAngularDamping(inf); },     [&] { b->SetDensity(nan); },
      [&] { b->SetDensity(-1); },             [&] { b->SetPhysicsParams(nan, 0); },
      [&] { b->MakeCircle(nan); },            [&] { b->MakeCircle(0); },
      [&] { b->MakeCircle(-1); },             [&] { b->MakeRectangle(inf, 1); },
      [&] { b->MakeRectangle(1, 0); },        [&] { b->MakePolygon(line, 3); },
      [&] { b->MakePolygon(nanTri, 3); },     [&] { b->MakePolygon(nine, 9); },
      [&] { b->MakePolygon(line, 2); },       [&] { b->MakePolygon(speck, 3); },
      [&] { b->MakePolygon(nullptr, 3); },    [&] { b->MakeRectangle(1e-4f, 1e-3f); },
      [&] { b->MakePolygon(welded, 3); },     [&] { far->SetDensity(1); },
      [&] { heavy->SetDensity(1e36f); },
  };
  int expected = 0;
  for (auto& call : calls) {
    call();
    EXPECT_EQ(reports.count, ++expected) << "call " << expected - 1;
  }
  float x, y;
  b->GetPosition(x, y);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(y, 2.0f);
  EXPECT_EQ(b->GetShapeCount(), 1);
  EXPECT_EQ(b->GetDensity(), 1.0f);
  Steps(5);  // the world still steps
  b->GetPosition(x, y);
  EXPECT_TRUE(std::isfinite(y));
  EXPECT_LT(y, 2.0f);
}
