// The physics world: fixed-step timing in 32-bit floats, the collision and
// ray rules, friction factors, contacts and records, removal of released
// bodies, debug drawing, and refusal of non-finite time steps.
#include "Code/world/PhysicsWorld.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Code/world/PhysicsDebugDraw.h"
#include "physics_fixture.h"

using PhysicsWorldTest = PhysicsTest;

TEST_F(PhysicsWorldTest, FixedStepsCarryTheRemainderInFloat32) {
  PhysicsBody* b = world.CreateBody(false, nullptr);
  b->SetPosition(3.0f, 0.0f);  // static: the pose stays put, so smoothing shows the fraction

  world.Advance(0.02f);
  EXPECT_EQ(world.GetStepCount(), 0);
  EXPECT_FLOAT_EQ(world.GetLastFraction(), 0.6f);
  float x, y;
  b->GetSmoothedPosition(x, y);
  EXPECT_FLOAT_EQ(x, 1.8f);  // previous pose is still the origin

  world.Advance(0.02f);
  EXPECT_EQ(world.GetStepCount(), 1);
  EXPECT_FLOAT_EQ(world.GetLastFraction(), (0.04f - 1.0f / 30.0f) * 30.0f);
  b->GetSmoothedPosition(x, y);
  EXPECT_FLOAT_EQ(x, 3.0f);  // the step batch saved the new pose as previous

  PhysicsWorld fresh;
  fresh.Advance(0.1f);
  EXPECT_EQ(fresh.GetStepCount(), 2);
  EXPECT_EQ(fresh.GetAccumulator(), 0.033333328f);
  EXPECT_EQ(fresh.GetLastFraction(), 0.99999976f);
}

// A world advanced by no time (its game paused) draws a moving body where it
// is, not up to a step behind; when time runs again the smoothing starts from
// there: a frame too short for a step leaves the drawn pose at the body, and
// the next step moves it on between that pose and the new one.
TEST_F(PhysicsWorldTest, AdvancedByNoTimeTheWorldDrawsItsBodiesWhereTheyAre) {
  const float frames[] = {1.0f / 60, 0.02f, 0.05f};  // the frame length before the pause
  for (float dt : frames) {
    SCOPED_TRACE(dt);
    PhysicsWorld w;
    PhysicsBody* b = w.CreateBody(false, nullptr);
    b->MakeRectangle(1, 1);
    b->SetDensity(1.0f);
    b->SetVelocity(4, 0);
    for (int i = 0; i < 7; ++i) w.Advance(dt);
    float x, y, sx, sy;
    b->GetPosition(x, y);
    b->GetSmoothedPosition(sx, sy);
    ASSERT_GT(x - sx, 0.01f) << "the drawn pose does not lag";

    w.Advance(0);
    b->GetSmoothedPosition(sx, sy);
    EXPECT_EQ(sx, x);
    EXPECT_EQ(sy, y);
    EXPECT_EQ(b->GetSmoothedOrientation(), b->GetOrientation());

    b->SetVelocity(0, 0);
    const int steps = w.GetStepCount();
    const float half = (PhysicsWorld::kStep - w.GetAccumulator()) / 2;
    w.Advance(half);  // half way to the next step
    ASSERT_EQ(w.GetStepCount(), steps);
    b->GetSmoothedPosition(sx, sy);
    EXPECT_EQ(sx, x) << "a resume moved the drawn pose";
    b->SetVelocity(4, 0);
    w.Advance(half + 0.002f);  // one step, a small way into the next
    ASSERT_EQ(w.GetStepCount(), steps + 1);
    float x2, y2;
    b->GetPosition(x2, y2);
    b->GetSmoothedPosition(sx, sy);
    EXPECT_GT(sx, x);
    EXPECT_LT(sx, x2) << "the smoothing stopped";
  }
}

TEST_F(PhysicsWorldTest, AFrameTakesAtMostItsBoundOfStepsAndKeepsARemainderBelowOne) {
  struct Case {
    float dt;
    int steps;
  } cases[] = {{1.9f, 57}, {2.1f, PhysicsWorld::kMaxStepsPerAdvance}, {1e7f, PhysicsWorld::kMaxStepsPerAdvance},
               {3e38f, PhysicsWorld::kMaxStepsPerAdvance}};
  for (const Case& c : cases) {
    PhysicsWorld fresh;
    fresh.Advance(c.dt);
    EXPECT_EQ(fresh.GetStepCount(), c.steps) << c.dt;
    EXPECT_GE(fresh.GetAccumulator(), 0.0f) << c.dt;
    EXPECT_LE(fresh.GetAccumulator(), PhysicsWorld::kStep) << c.dt;
    EXPECT_GE(fresh.GetLastFraction(), 0.0f) << c.dt;
    EXPECT_LE(fresh.GetLastFraction(), 1.0f) << c.dt;
    fresh.Advance(0.02f);  // the next ordinary frame steps as usual
    EXPECT_LE(fresh.GetStepCount() - c.steps, 1) << c.dt;
  }
}

TEST_F(PhysicsWorldTest, NonFiniteOrNegativeTimeStepIsRefused) {
  const float bad[] = {std::nanf(""), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), -0.5f};
  world.Advance(0.02f);
  for (float dt : bad) world.Advance(dt);
  EXPECT_EQ(reports.count, 4);
  EXPECT_EQ(world.GetAccumulator(), 0.02f);
  world.Advance(0.02f);
  EXPECT_EQ(world.GetStepCount(), 1);
}

TEST(PhysicsFilterRule, GroupsMasksAndExcludes) {
  struct Case {
    PhysicsFilter a, b;
    bool collide;
  } cases[] = {
      {{1, 0, 0, 3}, {2, 0, 0, 3}, true},                      // equal positive group beats masks
      {{1, ~0u, 0, -3}, {1, ~0u, 0, -3}, false},               // equal negative group never
      {{1, ~0u, 0, 0}, {2, ~0u, 0, 0}, true},                  // group 0: masks accept
      {{1, 1, 0, 0}, {2, ~0u, 0, 0}, false},                   // A's mask refuses B
      {{1, ~0u, 0, 0}, {2, 2, 0, 0}, false},                   // B's mask refuses A
      {{1, ~0u, 2, 0}, {2, ~0u, 0, 0}, false},                 // A excludes B despite masks
      {{1, ~0u, 0, 0}, {2, ~0u, 1, 0}, false},                 // B excludes A
      {{1, ~0u, 0, 3}, {2, ~0u, 1, -3}, false},                // different groups follow the words
      {{0x100000, ~0u, 0, 0}, {1, 0x100000, 0, 0}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PhysicsShouldCollide(c.a, c.b), c.collide) << c.a.category << " " << c.b.category;
    EXPECT_EQ(PhysicsShouldCollide(c.b, c.a), c.collide);
  }
  PhysicsFilter shape{0x100000, ~0u, 0, 0};
  CategoryMaskPair hits{0x100000, 0}, excluded{0x100000, 0x100000}, other{1, 0};
  EXPECT_FALSE(PhysicsRayCollide(nullptr, shape));
  EXPECT_TRUE(PhysicsRayCollide(&hits, shape));
  EXPECT_FALSE(PhysicsRayCollide(&excluded, shape));
  EXPECT_FALSE(PhysicsRayCollide(&other, shape));
}

TEST_F(PhysicsWorldTest, ExcludeLetsABodyFallThroughTheGround) {
  AddLevelBox(0, 0, 5, 0.5f);
  PhysicsBody* resting = DynamicBox(-2, 2);
  PhysicsBody* passing = DynamicBox(2, 2);
  passing->SetFilterExclude(0x100000);
  Steps(60);
  float x, y1, y2;
  resting->GetPosition(x, y1);
  passing->GetPosition(x, y2);
  EXPECT_NEAR(y1, 1.0f, 0.02f);
  EXPECT_LT(y2, -5.0f);
}

TEST_F(PhysicsWorldTest, CategoryFrictionFactorIsTheSmallestOverSetBits) {
  float factors[16];
  for (float& f : factors) f = 1.0f;
  factors[2] = 0.5f;
  factors[4] = 0.25f;
  factors[3] = 2.0f;
  world.SetCategoryFrictionFactors(factors);
  struct {
    uint32_t mask;
    float factor;
  } cases[] = {{0, 1.0f}, {0x4, 0.5f}, {0x14, 0.25f}, {0x8, 1.0f}, {0x80000000u, 1.0f}};
  for (auto c : cases) EXPECT_EQ(world.GetCategoryFrictionFactor(c.mask), c.factor) << c.mask;
}

TEST_F(PhysicsWorldTest, DroppedBoxRestsOnStaticBox) {
  PhysicsBody* ground = world.CreateBody(false, nullptr);
  ground->MakeRectangle(10, 1);
  PhysicsBody* box = DynamicBox(0.3f, 4);
  Steps(90);
  float x, y;
  box->GetPosition(x, y);
  EXPECT_NEAR(y, 1.0f, 0.02f);
  EXPECT_NEAR(x, 0.3f, 0.02f);
  EXPECT_FALSE(ground->IsDynamic());
}

TEST_F(PhysicsWorldTest, DeadBodyLeavesAtNextAdvanceAndLastTakesItsIndex) {
  PhysicsBody* a = world.CreateBody(false, nullptr);
  PhysicsBody* b = world.CreateBody(false, nullptr);
  PhysicsBody* c = world.CreateBody(false, nullptr);
  a->MarkForDestruction();
  EXPECT_EQ(world.GetBodyCount(), 3);
  world.Advance(0);
  ASSERT_EQ(world.GetBodyCount(), 2);
  EXPECT_EQ(world.GetBody(0), c);
  EXPECT_EQ(world.GetBody(1), b);
  b->MarkForDestruction();  // now the last entry
  c->MarkForDestruction();
  world.Advance(0);
  EXPECT_EQ(world.GetBodyCount(), 0);
}

TEST_F(PhysicsWorldTest, BodyListGrowsPastItsFirstCapacity) {
  for (int i = 0; i < 200; ++i) world.CreateBody(false, nullptr)->SetUserData(reinterpret_cast<void*>(i + 1));
  ASSERT_EQ(world.GetBodyCount(), 200);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(world.GetBody(i)->GetUserData(), reinterpret_cast<void*>(i + 1));
}

TEST_F(PhysicsWorldTest, LevelGeometryRecordsAreNeverMergedAndStopAtTwelve) {
  AddLevelBox(0, 0, 5, 0.5f);
  PhysicsBody* box = DynamicBox(0, 1.0f);
  Steps(3);  // resting and still awake: two contact points a step
  box->SetCollisionRecording(true);
  Steps(1);
  EXPECT_EQ(box->GetNumRecentCollisions(), 2);
  Steps(10);
  ASSERT_EQ(box->GetNumRecentCollisions(), PhysicsBody::kMaxContactRecords);
  for (int i = 0; i < box->GetNumRecentCollisions(); ++i) {
    const PhysicsContactRecord* r = box->GetRecentCollision(i);
    EXPECT_EQ(r->partner, nullptr);
    EXPECT_NEAR(r->normal[1], 1.0f, 1e-4f);  // from the ground toward the box
  }
  EXPECT_EQ(box->GetRecentCollision(12), nullptr);
}

TEST_F(PhysicsWorldTest, PartnerRecordsMergeWithTheSameSignWhicheverShapeComesFirst) {
  for (bool topFirst : {true, false}) {
    PhysicsWorld w;
    PhysicsBody* top = nullptr;
    PhysicsBody* base = nullptr;
    auto makeTop = [&] {
      top = w.CreateBody(false, nullptr);
      top->MakeRectangle(1, 1);
      top->SetDensity(1);
      top->SetPositionAlsoSmoothed(0, 1.0f);
      top->SetVelocity(5.0f, 0);
    };
    auto makeBase = [&] {
      base = w.CreateBody(false, nullptr);
      base->MakeRectangle(10, 1);
    };
    if (topFirst) makeTop(), makeBase();
    else makeBase(), makeTop();
    top->SetCollisionRecording(true);
    base->SetCollisionRecording(true);
    for (int i = 0; i < 5; ++i) w.Advance(PhysicsWorld::kStep * 1.0001f);
    ASSERT_EQ(top->GetNumRecentCollisions(), 1) << topFirst;
    ASSERT_EQ(base->GetNumRecentCollisions(), 1) << topFirst;
    const PhysicsContactRecord* t = top->GetRecentCollision(0);
    const PhysicsContactRecord* b = base->GetRecentCollision(0);
    EXPECT_EQ(t->partner, base);
    EXPECT_EQ(b->partner, top);
    EXPECT_NEAR(t->normal[1], 1.0f, 1e-4f) << topFirst;
    EXPECT_NEAR(b->normal[1], -1.0f, 1e-4f) << topFirst;
    EXPECT_GT(t->velocity[0], 0.1f) << topFirst;  // the top slides right over the base
    EXPECT_LT(b->velocity[0], -0.1f) << topFirst;
  }
}

TEST_F(PhysicsWorldTest, RecordsNamingARemovedPartnerGo) {
  PhysicsBody* base = world.CreateBody(false, nullptr);
  base->MakeRectangle(10, 1);
  AddLevelBox(0, -3, 5, 0.5f);
  PhysicsBody* top = DynamicBox(0, 1.0f);
  top->SetCollisionRecording(true);
  Steps(2);
  ASSERT_EQ(top->GetNumRecentCollisions(), 1);
  base->MarkForDestruction();
  world.Advance(0);
  EXPECT_EQ(top->GetNumRecentCollisions(), 0);
  Steps(40);  // falls onto the level box: only partner-less records now
  ASSERT_GT(top->GetNumRecentCollisions(), 0);
  for (int i = 0; i < top->GetNumRecentCollisions(); ++i) EXPECT_EQ(top->GetRecentCollision(i)->partner, nullptr);
}

TEST_F(PhysicsWorldTest, SensorIsReportedOnEveryStep) {
  AddLevelBox(0, 0, 5, 0.5f);
  PhysicsBody* box = DynamicBox(0, 1.0f);
  PhysicsBody* sensor = world.CreateBody(false, nullptr);
  sensor->MakeCircle(0.75f);
  sensor->SetSensor(true);
  sensor->SetPositionAlsoSmoothed(0, 1.5f);
  sensor->SetCollisionRecording(true);
  box->SetCollisionRecording(true);
  Steps(1);
  for (int step = 0; step < 40; ++step) {
    sensor->ClearRecentCollisions();
    Steps(1);
    ASSERT_EQ(sensor->GetNumRecentCollisions(), 1) << step;
    EXPECT_EQ(sensor->GetRecentCollision(0)->partner, box);
  }
  bool sawSensor = false;
  for (int i = 0; i < box->GetNumRecentCollisions(); ++i) sawSensor |= box->GetRecentCollision(i)->partner == sensor;
  EXPECT_TRUE(sawSensor);
  EXPECT_FALSE(box->IsAwake());  // asleep, and the sensor still reports it
}

TEST_F(PhysicsWorldTest, DebugDrawRecordsShapeOutlinesOnlyWhileOn) {
  PhysicsDebugDrawRecorder recorder;
  world.EnableDebugDraw(true);  // no recorder: stays off
  EXPECT_FALSE(world.IsDebugDrawOn());
  world.SetDebugDrawRecorder(&recorder);
  world.EnableDebugDraw(true);
  EXPECT_TRUE(world.IsDebugDrawOn());

  PhysicsBody* box = world.CreateBody(false, nullptr);
  box->MakeRectangle(2, 1);
  box->SetPosition(10, 20);
  PhysicsBody* ball = DynamicBox(-10, 0);
  ball->ClearShapes();
  ball->MakeCircle(0.5f);
  ball->SetDensity(1);
  world.Advance(0.001f);  // no step: drawing still runs
  ASSERT_EQ(recorder.PolygonCount(), 1);
  const PhysicsDebugPolygon& p = recorder.Polygon(0);
  ASSERT_EQ(p.count, 4);
  const float corners[4][2] = {{9, 19.5f}, {11, 19.5f}, {11, 20.5f}, {9, 20.5f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(p.vertices[2 * i], corners[i][0]);
    EXPECT_FLOAT_EQ(p.vertices[2 * i + 1], corners[i][1]);
  }
  ASSERT_EQ(recorder.CircleCount(), 1);
  EXPECT_TRUE(recorder.Circle(0).solid);
  EXPECT_FLOAT_EQ(recorder.Circle(0).radius, 0.5f);
  ASSERT_EQ(recorder.SegmentCount(), 1);  // the solid circle's axis, one radius long
  const PhysicsDebugSegment& s = recorder.Segment(0);
  EXPECT_FLOAT_EQ(std::hypot(s.x2 - s.x1, s.y2 - s.y1), 0.5f);

  struct Counter : PhysicsDebugDrawTarget {
    int polygons = 0, circles = 0, segments = 0;
    void DrawPolygon(const PhysicsDebugPolygon&) override { ++polygons; }
    void DrawCircle(const PhysicsDebugCircle&) override { ++circles; }
    void DrawSegment(const PhysicsDebugSegment&) override { ++segments; }
  } counter;
  recorder.Replay(counter);
  EXPECT_EQ(counter.polygons + counter.circles + counter.segments, 3);

  recorder.Clear();
  world.EnableDebugDraw(false);
  world.Advance(0.001f);
  EXPECT_EQ(recorder.PolygonCount() + recorder.CircleCount() + recorder.SegmentCount(), 0);
  for (int i = 0; i < 40; ++i) recorder.AddSegment(0, 0, i, 0, 1, 1, 1);  // grows past 16
  EXPECT_EQ(recorder.Segment(39).x2, 39.0f);
}

TEST_F(PhysicsWorldTest, QueryShapesFindsShapesInTheBox) {
  AddLevelBox(0, 0, 5, 0.5f);
  DynamicBox(20, 20);
  EXPECT_EQ(world.QueryShapes(-1, -1, 1, 1), 1);
  EXPECT_EQ(world.QueryShapes(19, 19, 21, 21), 1);
  EXPECT_EQ(world.QueryShapes(-100, -100, 100, 100), 2);
  EXPECT_EQ(world.QueryShapes(50, 50, 60, 60), 0);
  EXPECT_EQ(world.QueryShapes(std::nanf(""), 0, 1, 1), 0);
}

TEST_F(PhysicsWorldTest, LoadingStaticGeometryReplacesTheGroundShapes) {
  AddLevelBox(0, 0, 5, 0.5f);
  ASSERT_EQ(world.QueryShapes(-1, -1, 1, 1), 1);
  world.LoadStaticGeometry(nullptr, nullptr);
  EXPECT_EQ(world.QueryShapes(-1, -1, 1, 1), 0);
  EXPECT_EQ(reports.count, 0);
}

TEST_F(PhysicsWorldTest, DeletingTheWorldTakesItsListedBodies) {
  PhysicsWorld* w = new PhysicsWorld;
  for (int i = 0; i < 70; ++i) {
    PhysicsBody* b = w->CreateBody(i % 2, nullptr);
    b->MakeCircle(0.5f);
    b->SetDensity(1);
    b->SetCollisionRecording(true);
  }
  w->GetBody(3)->MarkForDestruction();
  for (int i = 0; i < 5; ++i) w->Advance(PhysicsWorld::kStep * 1.0001f);
  EXPECT_EQ(w->GetBodyCount(), 69);
  delete w;  // the sanitizer build checks that bodies, records and side records go cleanly
}
