// Sphere sweeps over a fake swept-circle query of straight walls: free
// moves, head-on stops with the skin, slides along a wall, the eight-query
// limit, short moves, the slide factor and the hit outputs.
#include "Code/Game/PhysicsUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Code/world/PhysicsWorld.h"

namespace {

// A wall: the line through point with the unit normal (z 0) pointing to
// where the sphere may be.
struct Wall {
  float px, py, nx, ny;
  uint32_t category;
};

struct FakeWorld {
  std::vector<Wall> walls;
  int queries = 0;
};
FakeWorld* g_world = nullptr;
LuaGameObject* const kWallObject = reinterpret_cast<LuaGameObject*>(uintptr_t(0x1234));

// The nearest wall the circle meets while moving, among those whose category
// shares a bit with include and none with exclude. A circle already touching
// a wall and not moving away from it meets it at once.
bool FakeSweepCircle(PhysicsWorld*, const Vec4& p, const Vec4& d, float radius, uint32_t include, uint32_t exclude,
                     float* fraction, Vec4* normal, uint32_t* category, LuaGameObject** object) {
  ++g_world->queries;
  const Wall* best = nullptr;
  float bestT = 2.0f;
  for (const Wall& w : g_world->walls) {
    if (!(w.category & include) || (w.category & exclude)) continue;
    float gap = (p.x - w.px) * w.nx + (p.y - w.py) * w.ny - radius;
    float closing = d.x * w.nx + d.y * w.ny;
    float t;
    if (gap <= 1e-5f && closing <= 0.0f)
      t = 0.0f;
    else if (closing < 0.0f && gap <= -closing)
      t = gap / -closing;
    else
      continue;
    if (t < bestT) {
      bestT = t;
      best = &w;
    }
  }
  if (!best) return false;
  *fraction = bestT;
  *normal = {best->nx, best->ny, 0.0f, 0.0f};
  *category = best->category;
  *object = kWallObject;
  return true;
}

class PhysicsUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_world = &world;
    PhysicsUtils::SetSweepQuery(FakeSweepCircle);
  }
  void TearDown() override {
    PhysicsUtils::SetSweepQuery(nullptr);
    g_world = nullptr;
  }
  FakeWorld world;
};

void ExpectNear(const Vec4& a, const Vec4& b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
  EXPECT_NEAR(a.w, b.w, 1e-5f) << what;
}

constexpr uint32_t kAll = 0xFFFFFFFFu;

TEST_F(PhysicsUtilsTest, SphereSweepsEndWhereTheWallsLetThem) {
  const Vec4 callerNormal = {0.0f, 1.0f, 0.0f, 0.0f};
  struct Case {
    const char* name;
    std::vector<Wall> walls;
    float radius;
    Vec4 start, target;
    bool hit;
    Vec4 end, normal;
    int queries;
  } cases[] = {
      {"nothing in the way", {}, 1.0f, {0, 0, 0, 1}, {3, 4, 2, 1}, false, {3, 4, 2, 1}, callerNormal, 1},
      {"a wall outside the include mask", {{5, 0, -1, 0, 2}}, 1.0f, {0, 0, 0, 0}, {10, 0, 0, 0}, false,
       {10, 0, 0, 0}, callerNormal, 1},
      {"straight into a wall", {{5, 0, -1, 0, 1}}, 1.0f, {0, 0, 0, 0}, {10, 0, 0, 0}, true,
       {4.0f - 0.001f, 0, 0, 0}, {-1, 0, 0, 0}, 2},
      {"along a wall", {{0, 0, 0, 1, 1}}, 1.0f, {0, 1, 0, 0}, {5, 1, 0, 0}, true, {5, 1.001f, 0, 0},
       {0, 1, 0, 0}, 2},
      // Squeezed between two walls the sphere bounces from one to the other.
      {"eight hits", {{0, 0, 0, 1, 1}, {0, 1, 0, -1, 1}}, 0.5f, {0, 0.5f, 0, 0}, {1, 0, 0, 0}, true,
       {0, 0.5f, 0, 0}, {0, -1, 0, 0}, 8},
      {"a move of 0.0001", {{0, 0, 0, 1, 1}}, 1.0f, {0, 1, 0, 0}, {0.0001f, 1, 0, 0}, false, {0, 1, 0, 0},
       callerNormal, 0},
      {"a move of 0.00005", {}, 1.0f, {7, 7, 7, 7}, {7.00003f, 7.00004f, 7, 7}, false, {7, 7, 7, 7}, callerNormal,
       0},
  };
  for (const Case& c : cases) {
    world = FakeWorld{c.walls, 0};
    Vec4 target = c.target, normal = callerNormal;
    Vec4 firstNormal = {9, 9, 9, 9}, firstPosition = {9, 9, 9, 9};
    uint32_t category = 77;
    LuaGameObject* object = nullptr;
    bool hit = PhysicsUtils::SphereSweep(&target, c.start, c.radius, 1, 0, nullptr, nullptr, &normal, &firstNormal,
                                         &firstPosition, &category, &object);
    EXPECT_EQ(hit, c.hit) << c.name;
    ExpectNear(target, c.end, c.name);
    ExpectNear(normal, c.normal, c.name);
    EXPECT_EQ(world.queries, c.queries) << c.name;
    if (!c.hit) {
      // Nothing hit: every output is as the caller left it.
      ExpectNear(firstNormal, {9, 9, 9, 9}, c.name);
      EXPECT_EQ(category, 77u) << c.name;
      EXPECT_EQ(object, nullptr) << c.name;
    } else {
      EXPECT_EQ(object, kWallObject) << c.name;
      EXPECT_EQ(category, 1u) << c.name;
    }
  }
}

TEST_F(PhysicsUtilsTest, TheFirstHitAndTheVelocityAreKeptAlongTheWay) {
  // Into a corner: the wall ahead first (at 0.4 of the move), then the floor.
  world.walls = {{5, 0, -1, 0, 1}, {0, -2, 0, 1, 4}};
  Vec4 target = {10, -2, 0, 0}, velocity = {10, -2, 0, 0};
  Vec4 normal = {}, firstNormal = {}, firstPosition = {};
  uint32_t category = 0;
  ASSERT_TRUE(PhysicsUtils::SphereSweep(&target, {0, 0, 0, 0}, 1.0f, kAll, 0, nullptr, &velocity, &normal,
                                        &firstNormal, &firstPosition, &category, nullptr));
  ExpectNear(firstNormal, {-1, 0, 0, 0}, "first normal");
  ExpectNear(firstPosition, {4, -0.8f, 0, 0}, "first position");
  ExpectNear(normal, {0, 1, 0, 0}, "last normal");
  EXPECT_EQ(category, 4u);
  EXPECT_EQ(world.queries, 3);
  // The sphere rests in the corner, pushed out of both walls.
  EXPECT_NEAR(target.x, 4.0f - 0.001f, 1e-5f);
  EXPECT_NEAR(target.y, -1.0f + 0.001f, 1e-5f);
  // The velocity loses what went into each wall.
  EXPECT_NEAR(velocity.x, -0.001f, 1e-5f);
  EXPECT_NEAR(velocity.y, 0.001f, 1e-5f);
}

TEST_F(PhysicsUtilsTest, AdvanceSphereSweepScalesTheSlideAndReportsTheLastHit) {
  struct Case {
    const char* name;
    std::vector<Wall> walls;
    Vec4 target;
    float slide;
    bool hit;
    Vec4 end;
    uint32_t category;
    LuaGameObject* object;
  } cases[] = {
      {"slide factor 0 stops at the first contact", {{5, 0, -1, 0, 8}}, {10, 0, 0, 0}, 0.0f, true, {4, 0, 0, 0}, 8,
       kWallObject},
      {"slide factor 1 slides as SphereSweep", {{5, 0, -1, 0, 8}}, {10, 0, 0, 0}, 1.0f, true,
       {4.0f - 0.001f, 0, 0, 0}, 8, kWallObject},
      {"nothing hit", {}, {10, 0, 0, 0}, 1.0f, false, {10, 0, 0, 0}, 0, nullptr},
      {"a short move runs no query", {{0, 0, 1, 0, 8}}, {0.00001f, 0, 0, 0}, 1.0f, false, {0, 0, 0, 0}, 0, nullptr},
  };
  for (const Case& c : cases) {
    world = FakeWorld{c.walls, 0};
    const Vec4 start = {0, 0, 0, 0};
    Vec4 target = c.target, normal = {0, 1, 0, 0};
    uint32_t category = 55;
    LuaGameObject* object = reinterpret_cast<LuaGameObject*>(uintptr_t(0x99));
    bool hit = PhysicsUtils::AdvanceSphereSweep(&target, start, 1.0f, kAll, 0, nullptr, c.slide, nullptr, &normal,
                                                &category, &object);
    EXPECT_EQ(hit, c.hit) << c.name;
    ExpectNear(target, c.end, c.name);
    EXPECT_EQ(category, c.category) << c.name;
    EXPECT_EQ(object, c.object) << c.name;
  }
}

TEST_F(PhysicsUtilsTest, WithoutAPhysicsWorldNothingIsHit) {
  PhysicsUtils::SetSweepQuery(nullptr);
  Vec4 target = {1, 2, 0, 0}, normal = {0, 1, 0, 0};
  EXPECT_FALSE(PhysicsUtils::SphereSweep(&target, {0, 0, 0, 0}, 1.0f, kAll, 0, nullptr, nullptr, &normal, nullptr,
                                         nullptr, nullptr, nullptr));
  ExpectNear(target, {1, 2, 0, 0}, "target");
  EXPECT_EQ(world.queries, 0);
}

TEST(PhysicsUtilsOverAWorld, TheSweepStopsOnAndSlidesAlongLevelGeometry) {
  // A floor whose top is y = 0, of the level category the default queries test.
  PhysicsWorld world;
  const uint32_t level = 0x100000;
  PhysicsBody* floor = world.CreateBody(false, &level);
  floor->MakeRectangle(20, 2);
  floor->SetPosition(0, -1);
  Vec4 target = {0, -5, 0, 0}, normal = {};
  ASSERT_TRUE(PhysicsUtils::SphereSweep(&target, {0, 5, 0, 0}, 0.5f, level, 0, &world, nullptr, &normal, nullptr,
                                        nullptr, nullptr, nullptr));
  EXPECT_NEAR(target.y, 0.5f, 0.02f);
  EXPECT_NEAR(normal.y, 1.0f, 1e-5f);
  target = {3, -5, 0, 0};
  ASSERT_TRUE(PhysicsUtils::SphereSweep(&target, {0, 5, 0, 0}, 0.5f, level, 0, &world, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr));
  EXPECT_NEAR(target.x, 3.0f, 0.02f);
  EXPECT_NEAR(target.y, 0.5f, 0.02f);
  // Other categories are not in the way.
  target = {0, -5, 0, 0};
  EXPECT_FALSE(PhysicsUtils::SphereSweep(&target, {0, 5, 0, 0}, 0.5f, 1, 0, &world, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr));
  EXPECT_EQ(target.y, -5.0f);  // the whole move
}

}  // namespace
