// The physics library: its pure helpers as tables of cases, then the world
// functions from Lua against the synthetic level on the real Box2D world:
// the category rules of the ray checks in both seasons, the no-hit answers
// without a level or a world, and bodies and joints freed with their
// wrappers nulled, also after their world is gone.
#include "Code/lualib/PhysicsLib.h"

#include <cmath>
#include <limits>
#include <string>

#include "Code/world/PhysicsWorld.h"
#include "tests/Code/lualib/physics_script_fixture.h"

namespace {

constexpr float kEps = 1e-4f;
const float kInf = std::numeric_limits<float>::infinity();

Vec4 V(float x, float y) { return {x, y, 0.0f, 0.0f}; }

PhysicsWorld* LevelWorld() { return GetCurrentLevel() ? GetCurrentLevel()->World() : nullptr; }

}  // namespace

// ---- pure helpers ----

TEST(PhysicsLibHelpers, MovingCircleAgainstTheXAxis) {
  struct Case {
    const char* what;
    Vec4 c, v;
    bool hit;
    Vec4 contact;
  } cases[] = {
      {"overlapping: the foot of the centre", V(2, 0.5f), V(5, 5), true, V(2, 0)},
      {"overlapping from below", V(2, -0.3f), V(0, 0), true, V(2, 0)},
      {"moving down onto it", V(0, 3), V(0, -4), true, V(0, 0)},
      {"moving down at a slant", V(0, 3), V(2, -4), true, V(1, 0)},
      {"moving up from below", V(0, -3), V(0, 4), true, V(0, 0)},
      {"moving away", V(0, 3), V(0, 4), false, {}},
      {"parallel", V(0, 3), V(4, 0), false, {}},
      {"too short", V(0, 3), V(0, -1), false, {}},
      {"not finite", V(NAN, 3), V(0, -4), false, {}},
  };
  for (const Case& c : cases) {
    Vec4 contact{-9, -9, 0, 0};
    EXPECT_EQ(MovingCircleLineHit(c.c, 1.0f, c.v, V(0, 1), 0.0f, &contact), c.hit) << c.what;
    if (!c.hit) continue;
    EXPECT_NEAR(contact.x, c.contact.x, kEps) << c.what;
    EXPECT_NEAR(contact.y, c.contact.y, kEps) << c.what;
  }
}

TEST(PhysicsLibHelpers, MovingCircleAgainstASegment) {
  // Segment (0, 0)-(4, 0), left normal (0, 1); radius 1.
  struct Case {
    const char* what;
    Vec4 c, v, a, b;
    int result;
    Vec4 contact, resting;
  } cases[] = {
      {"inside, from above", V(2, 3), V(0, -4), V(0, 0), V(4, 0), 1, V(2, 0), V(2, 1.0001f)},
      {"inside, from below: rests on the normal's side", V(2, -3), V(0, 4), V(0, 0), V(4, 0), 1, V(2, 0),
       V(2, 1.0001f)},
      // The centre touches the end circle at (4.5, sqrt(0.75)), then steps 0.0001 on.
      {"past the end b", V(4.5f, 3), V(0, -4), V(0, 0), V(4, 0), 2, V(4, 0), V(4.5f, 0.8660254f - 0.0001f)},
      {"past the end a", V(-0.5f, 3), V(0, -4), V(0, 0), V(4, 0), 2, V(0, 0), V(-0.5f, 0.8660254f - 0.0001f)},
      {"past the end, missing it", V(6, 3), V(0, -4), V(0, 0), V(4, 0), 0, {}, {}},
      {"the line not reached", V(2, 3), V(0, -1), V(0, 0), V(4, 0), 0, {}, {}},
      {"no length: only the point a", V(0, 3), V(0, -4), V(0, 0), V(0, 0), 2, V(0, 0), V(0, 0.9999f)},
      {"no length, far away", V(10, 10), V(0, 0), V(0, 0), V(0, 0), 0, {}, {}},
  };
  for (const Case& c : cases) {
    Vec4 contact{}, resting{};
    ASSERT_EQ(MovingCircleSegmentHit(c.c, 1.0f, c.v, c.a, c.b, &contact, &resting), c.result) << c.what;
    if (c.result == 0) continue;
    EXPECT_NEAR(contact.x, c.contact.x, kEps) << c.what;
    EXPECT_NEAR(contact.y, c.contact.y, kEps) << c.what;
    EXPECT_NEAR(resting.x, c.resting.x, kEps) << c.what;
    EXPECT_NEAR(resting.y, c.resting.y, kEps) << c.what;
  }
}

TEST(PhysicsLibHelpers, PointAndRayAgainstACircle) {
  Vec4 point{};
  float t = -1;
  // A move longer than 1 whose entry lies past its end misses.
  EXPECT_FALSE(MovingPointCircleHit(V(0, 10), V(0, 4), V(0, 0), 1.0f, &point));
  EXPECT_TRUE(MovingPointCircleHit(V(0, 10), V(0, 0), V(0, 0), 1.0f, &point));
  EXPECT_NEAR(point.y, 1.0f - 0.0001f, kEps);
  EXPECT_FALSE(MovingPointCircleHit(V(0, 10), V(0, 10), V(0, 0), 1.0f, &point)) << "no move";
  EXPECT_TRUE(RayCircleHit(V(0.5f, 0), V(0, 7), V(0, 0), 1.0f, &t, &point)) << "from inside";
  EXPECT_EQ(t, 0.0f);
  EXPECT_FALSE(RayCircleHit(V(0, 3), V(0, 1), V(0, 0), 1.0f, &t, nullptr)) << "pointing away";
  EXPECT_TRUE(RayCircleHit(V(0, 3), V(0, -2), V(0, 0), 1.0f, &t, &point));
  EXPECT_NEAR(t, 1.0f, kEps) << "t counts lengths of dir";
  EXPECT_NEAR(point.y, 1.0f, kEps);
}

TEST(PhysicsLibHelpers, ClosestPointAndPerpendicular) {
  struct Closest {
    Vec4 p, a, b, closest;
    float t, clamped;
  } closest[] = {
      {V(2, 5), V(0, 0), V(1, 0), V(1, 0), 2, 1},
      {V(-1, 3), V(0, 0), V(1, 0), V(0, 0), -1, 0},
      {V(0.25f, -2), V(0, 0), V(1, 0), V(0.25f, 0), 0.25f, 0.25f},
      {V(5, 5), V(3, 3), V(3, 3), V(3, 3), 0, 0},  // no length: the point a
  };
  for (const Closest& c : closest) {
    float t = -9, clamped = -9;
    const Vec4 got = SegmentClosestPoint(c.p, c.a, c.b, &t, &clamped);
    EXPECT_NEAR(got.x, c.closest.x, kEps);
    EXPECT_NEAR(got.y, c.closest.y, kEps);
    EXPECT_NEAR(t, c.t, kEps);
    EXPECT_NEAR(clamped, c.clamped, kEps);
  }
  struct Normal {
    Vec4 v;
    bool normalise;
    Vec4 n;
  } normals[] = {
      {V(3, 4), true, V(-0.8f, 0.6f)}, {V(3, 4), false, V(-4, 3)}, {V(0, 0), true, V(0, 0)},
      {V(kInf, 0), true, V(0, 1)},  // a length that is not finite
  };
  for (const Normal& c : normals) {
    const Vec4 n = Perpendicular2D(c.v, c.normalise);
    EXPECT_NEAR(n.x, c.n.x, kEps);
    EXPECT_NEAR(n.y, c.n.y, kEps);
  }
}

TEST(PhysicsLibHelpers, ExpandQueryMaskFollowsTheSeason) {
  struct Case {
    uint32_t season, mask, expanded;
  } cases[] = {
      {kSummerCategoryMask, 0x100000, 0x100000}, {kSummerCategoryMask, 0x40, 0}, {kSummerCategoryMask, 0x2, 0x2},
      {kWinterCategoryMask, 0x40, 0x4A},         {kWinterCategoryMask, 0x20, 0x21}, {kWinterCategoryMask, 0x3, 0},
      {kWinterCategoryMask, 0x60, 0x6B},
  };
  for (const Case& c : cases) {
    SetSeasonCategoryMask(c.season);
    EXPECT_EQ(ExpandQueryMask(c.mask), c.expanded) << std::hex << c.season << " " << c.mask;
  }
  SetSeasonCategoryMask(kSummerCategoryMask);
}

// ---- from Lua ----

using PhysicsLibTest = PhysicsScriptTest;

TEST_F(PhysicsLibTest, PureFunctionsFromLua) {
  EXPECT_TRUE(Check(
      "local p, t, c = P.ClosestPointLineSegment(v(2, 5), v(0, 0), v(1, 0))\n"
      "local n1, n2, n3 = P.GetNormal2D(v(3, 4), true), P.GetNormal2D(v(3, 4), false), P.GetNormal2D(v(0, 0), true)\n"
      "result = p.x == 1 and p.y == 0 and t == 2 and c == 1\n"
      "  and near(n1.x, -0.8) and near(n1.y, 0.6) and n2.x == -4 and n2.y == 3 and n3.x == 0 and n3.y == 0"));
  // Result counts: the hit alone on a miss, with its contact on a hit.
  EXPECT_TRUE(Check(
      "local a = select('#', P.IntersectMovingCircleLine(v(0, 3), 1, v(0, 4), v(0, 1), 0))\n"
      "local hit, contact = P.IntersectMovingCircleLine(v(2, 0.5), 1, v(0, 0), v(0, 1), 0)\n"
      "local b = select('#', P.IntersectMovingCircleLineSegment(v(6, 3), 1, v(0, -4), v(0, 0), v(4, 0)))\n"
      "local h, at, ends, rest = P.IntersectMovingCircleLineSegment(v(2, 3), 1, v(0, -4), v(0, 0), v(4, 0))\n"
      "result = a == 1 and hit == true and contact.x == 2 and contact.y == 0 and b == 1\n"
      "  and h == true and at.x == 2 and ends == false and near(rest.y, 1.0001)"));
  // IntersectRaySphere: from inside, from outside, short of it, no length.
  EXPECT_TRUE(Check(
      "local c = vector3(0, 0, 0)\n"
      "local h1, d1 = P.IntersectRaySphere(vector3(0.5, 0, 0), vector3(9, 9, 9), c, 1)\n"
      "local h2, d2 = P.IntersectRaySphere(vector3(0, 0, -5), vector3(0, 0, 5), c, 1)\n"
      "local h3, d3 = P.IntersectRaySphere(vector3(0, 0, -5), vector3(0, 0, -4.5), c, 1)\n"
      "local h4, d4 = P.IntersectRaySphere(vector3(0, 0, -5), vector3(0, 0, -5), c, 1)\n"
      "local h5 = P.IntersectRaySphere(vector3(0, 0, -5), vector3(0, 0, 5), c, 0 / 0)\n"
      "local h6 = P.IntersectRaySphere(vector3(0, 0, -5), vector3(0, 0, 0 / 0), c, 1)\n"
      "result = h1 == true and d1 == 0 and h2 == true and near(d2, 4) and h3 == false and d3 == 0\n"
      "  and h4 == false and d4 == 0 and h5 == false and h6 == false"));
}

TEST_F(PhysicsLibTest, RayHitCheckWithIncludeNilSeesOnlyLevelGeometry) {
  LoadLevel();
  // A category-1 box across the ray above the ground.
  EXPECT_TRUE(Check(
      "local box = Box(0, 5, 1, 1, 77)\n"
      "local n = select('#', P.RayHitCheck(vector3(0, 10, 2), vector3(0, -5, 2)))\n"
      "local hit, normal, point, category = P.RayHitCheck(vector3(0, 10, 2), vector3(0, -5, 2), nil, nil)\n"
      "local h1, n1, p1, c1, data = P.RayHitCheck(vector3(0, 10, 2), vector3(0, -5, 2), Flagset.New(0))\n"
      "result = n == 4 and hit == true and near(point.y, 0, 0.02) and point.z == 2 and normal.y == 1\n"
      "  and category == 0x100000\n"
      "  and h1 == true and near(p1.y, 5.5, 0.02) and c1 == 1 and data:GetObjectID() == 77"));
  // The exclude argument drops what it names.
  EXPECT_TRUE(Check(
      "local hit = P.RayHitCheck(vector3(0, 10, 0), vector3(0, -5, 0), nil, Flagset.New(20))\n"
      "local hit2, normal, point, category = P.RayHitCheck(vector3(20, 10, 0), vector3(20, -5, 0))\n"
      "result = hit == false and hit2 == false and normal.x == 0 and normal.y == 0 and normal.z == 0\n"
      "  and point.x == 20 and point.y == -5 and category == 0"));
}

TEST_F(PhysicsLibTest, WinterExpandsTheIncludeAndMapsTheHitCategory) {
  LoadLevel();
  ASSERT_EQ(Run("wall = Box(0, 5) wall:SetFilterCategory(Flagset.New(1))"), "");
  const char* kRay = "local hit, n, p, c = P.RayHitCheck(vector3(0, 10, 0), vector3(0, 3, 0), Flagset.New(6))\n";
  EXPECT_TRUE(Check(std::string(kRay) + "result = hit == false")) << "summer's mask drops bit 6";
  SetSeasonCategoryMask(kWinterCategoryMask);
  EXPECT_TRUE(Check(std::string(kRay) + "result = hit == true and c == 0x40"))
      << "bit 6 tests bit 1; the hit reports bit 6 and not bit 1";
  EXPECT_TRUE(Check(
      "local hit, n, p, c = P.RayHitCheck2D(v(0, 10), v(0, 3), Flagset.New(6))\n"
      "result = hit == true and c == Flagset.New(6) and n.y == 1 and near(p.y, 5.5, 0.02)"));
}

TEST_F(PhysicsLibTest, RayHitCheck2DAnswersWithFlagsets) {
  LoadLevel();
  EXPECT_TRUE(Check(
      "local hit, n, p, c = P.RayHitCheck2D(v(3, 4), v(3, -4))\n"
      "local miss, mn, mp, mc = P.RayHitCheck2D(v(30, 4), v(30, -4))\n"
      "result = hit == true and c == Flagset.New(20) and type(c) == 'userdata' and near(p.x, 3) and near(p.y, 0, 0.02)\n"
      "  and miss == false and mn.x == 0 and mn.y == 0 and mp.x == 0 and mp.y == 0 and mc == Flagset.ClearAll()"));
  // Within the user data count: a hit body's user data comes fifth.
  EXPECT_TRUE(Check(
      "Box(-3, 2, 1, 1, 5)\n"
      "local n = select('#', P.RayHitCheck2D(v(-3, 4), v(-3, -4), Flagset.New(0)))\n"
      "local _, _, _, _, data = P.RayHitCheck2D(v(-3, 4), v(-3, -4), Flagset.New(0))\n"
      "result = n == 5 and data:GetObjectID() == 5"));
}

TEST_F(PhysicsLibTest, RaysWithoutLengthOrFiniteEndsMissWithoutACast) {
  LoadLevel();
  // A start inside a box would be hit at once by a cast of any length.
  ASSERT_EQ(Run("Box(0, 5, 2, 2)"), "");
  EXPECT_TRUE(Check(
      "local inf = 1 / 0\n"
      "local a = P.RayHitCheck(vector3(0, 5, 0), vector3(0, 5, 3), Flagset.New(0))\n"
      "local b = P.RayHitCheck2D(v(0, 5), v(0, 5), Flagset.New(0))\n"
      "local c = P.RayHitCheck(vector3(0, 10, 0), vector3(0, -inf, 0))\n"
      "local d = P.RayHitCheck2D(v(0 / 0, 10), v(0, -5))\n"
      "local e = P.RayHitCheck(vector3(0, 10, inf), vector3(0, -5, 0))\n"
      "local f = P.RayHitCheck(vector3(0, 5, 0), vector3(0, 5.5, 0), Flagset.New(0))\n"
      "result = a == false and b == false and c == false and d == false and e == false and f == true"));
}

TEST_F(PhysicsLibTest, SphereSweepSlidesAndCarriesZ) {
  EXPECT_TRUE(Check(
      "local hit, p, vel = P.SphereSweep(vector3(1, -5, 7), vector3(2, -3, 1), vector3(1, 5, 4), 0.5, nil, nil, true)\n"
      "result = hit == false and p.x == 1 and p.y == -5 and p.z == 7 and vel.y == -3 and vel.z == 1"))
      << "without a level: the target and the velocity unchanged";
  LoadLevel();
  EXPECT_TRUE(Check(
      "local hit, p, vel = P.SphereSweep(vector3(1, -5, 7), vector3(2, -3, 1), vector3(1, 5, 7), 0.5)\n"
      "result = hit == true and near(p.x, 1) and near(p.y, 0.5, 0.02) and p.z == 7\n"
      "  and near(vel.x, 2) and near(vel.y, 0.001) and vel.z == 1"));
}

TEST_F(PhysicsLibTest, WithoutALevelOrItsWorldNothingIsMadeOrHit) {
  const char* kAll =
      "local ray = {P.RayHitCheck(vector3(0, 10, 0), vector3(0, -5, 0))}\n"
      "local ray2 = {P.RayHitCheck2D(v(0, 10), v(0, -5))}\n"
      "local body = P.CreateBody(true)\n"
      "local j1 = P.CreateJoint_Revolute(nil, nil, v(0, 0))\n"
      "local j2 = P.CreateJoint_Prismatic(nil, nil, v(0, 0), v(1, 0), false)\n"
      "result = #ray == 4 and ray[1] == false and ray[3].y == -5 and #ray2 == 4 and ray2[1] == false\n"
      "  and ray2[4] == Flagset.ClearAll() and body == nil and j1 == nil and j2 == nil\n"
      "  and select('#', P.CreateBody()) == 1";
  EXPECT_TRUE(Check(kAll)) << "no level";
  // A level without Hitcheck2D, made without a shared world, has no world.
  ASSERT_EQ(Run("V.Create('G02_Missing', '', 1)"), "");
  ASSERT_NE(GetCurrentLevel(), nullptr);
  ASSERT_EQ(LevelWorld(), nullptr);
  EXPECT_TRUE(Check(kAll)) << "a level without a world";
}

TEST_F(PhysicsLibTest, DestroyBodyFreesAndNullsTheWrapper) {
  LoadLevel();
  PhysicsWorld* world = LevelWorld();
  ASSERT_EQ(Run("a = P.CreateBody() b = P.CreateBody(true) alias = a"), "");
  ASSERT_EQ(world->GetBodyCount(), 2);
  EXPECT_EQ(world->GetBody(0)->GetFilterCategory(), 1u);
  EXPECT_TRUE(Check(
      "P.DestroyBody(a)\n"
      "P.DestroyBody(a) P.DestroyBody(alias) P.DestroyBody(nil) P.DestroyBody(42) P.DestroyBody(Flagset.New(1))\n"
      "result = select('#', a:GetPosition()) == 0 and select('#', alias:GetPosition()) == 0\n"
      "  and select('#', b:GetPosition()) == 1"));
  world->Advance(PhysicsWorld::kStep);
  EXPECT_EQ(world->GetBodyCount(), 1) << "the released body leaves at the next advance";
  // The world goes with the level; the script object is still freed.
  ASSERT_EQ(Run("V.Destroy() P.DestroyBody(b)"), "");
  EXPECT_TRUE(Check("result = select('#', b:GetPosition()) == 0"));
}

TEST_F(PhysicsLibTest, AnotherClassesCollectorLeavesALiveBodyAlone) {
  LoadLevel();
  Load(LuaPreload_DrawnCircleDetector, "DrawnCircleDetector");
  Load(LuaPreload_colour, "colour");
  ASSERT_EQ(Run("b = Box(0, 5) b:SetDensity(1)\n"
                "DrawnCircleDetector.__gc(b) DrawnCircleDetector.__gc(P.CreateBody()) colour.__gc(b)"),
            "");
  LevelWorld()->Advance(PhysicsWorld::kStep);  // the world still steps both bodies
  EXPECT_EQ(LevelWorld()->GetBodyCount(), 2);
  EXPECT_TRUE(Check("result = select('#', b:GetPosition()) == 1 and b:GetDensity() == 1"));
  ASSERT_EQ(Run("P.DestroyBody(b)"), "");
}

TEST_F(PhysicsLibTest, JointsAreMadeOnBodiesOrTheGroundAndFreedOnce) {
  LoadLevel();
  EXPECT_TRUE(Check(
      "a = Box(0, 5) b = Box(2, 5)\n"
      "r = P.CreateJoint_Revolute(a, b, v(1, 5))\n"
      "g = P.CreateJoint_Revolute(a, 'not a body', v(0, 6))\n"
      "s = P.CreateJoint_Prismatic(b, nil, v(2, 5), v(1, 0), true)\n"
      "result = r ~= nil and r.GetAngle ~= nil and g ~= nil and s ~= nil and s.GetJointTranslation ~= nil\n"
      "  and P.CreateJoint_Prismatic(a, b, v(1, 5), v(0, 0), false) == nil"));
  EXPECT_TRUE(Check(
      "P.DestroyJoint(r) P.DestroyJoint(r) P.DestroyJoint(a) P.DestroyJoint(nil)\n"
      "result = select('#', r:GetAngle()) == 0 and select('#', g:GetAngle()) == 1"));
  // A joint whose body went first, and one whose world went, are still freed.
  ASSERT_EQ(Run("P.DestroyBody(a)"), "");
  LevelWorld()->Advance(PhysicsWorld::kStep);
  EXPECT_TRUE(Check("result = select('#', g:GetAngle()) == 0 and select('#', s:GetJointTranslation()) == 1"));
  EXPECT_TRUE(Check(
      "P.DestroyJoint(g)\n"
      "V.Destroy()\n"
      "P.DestroyJoint(s) P.DestroyJoint(s)\n"
      "result = select('#', s:GetJointTranslation()) == 0"));
  EXPECT_EQ(reports.count, 1) << "only the zero axis was refused";
}

// Script code that unloads the level while a native call is under way: a
// finaliser run by the collection the call's own allocation starts, or a
// callback the call runs. The level's world and bodies stay until the
// outermost call has returned, so no call meets its freed body or world (the
// sanitizer build catches any that does); then they go.
TEST_F(PhysicsLibTest, ALevelUnloadAskedForInsideACallWaitsForItsEnd) {
  const struct {
    const char* what;
    const char* script;
  } cases[] = {
      {"a finaliser inside PullRecentCollisions",
       "local p = newproxy(true)\n"
       "getmetatable(p).__gc = function() V.Destroy() alive = select('#', box:GetPosition()) > 0 end\n"
       "collectgarbage('setstepmul', 1000000) collectgarbage('setpause', 0) collectgarbage()\n"
       "p = nil\n"
       "local t = box:PullRecentCollisions()\n"
       "collectgarbage('setstepmul', 200) collectgarbage('setpause', 200)\n"
       "assert(alive ~= nil, 'the finaliser ran inside the call')\n"
       "assert(alive and type(t) == 'table' and #t > 0, 'the call ran on its live body')"},
      {"a sort comparison inside a native sort",
       "local t = {3, 1, 2}\n"
       "table.sort(t, function(a, b) V.Destroy() P.DestroyBody(box) assert(box:GetPosition()) return a < b end)\n"
       "assert(t[1] == 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoadLevel();
    ASSERT_EQ(Run("box = Box(0, 0.505) box:SetDensity(1) box:SetCollisionRecording(true)"), "");
    for (int i = 0; i < 2; ++i) GetCurrentLevel()->World()->Advance(PhysicsWorld::kStep * 1.001f);
    EXPECT_EQ(Run("alive = nil " + std::string(c.script)), "");
    EXPECT_EQ(GetCurrentLevel(), nullptr) << "the unload took effect once the call returned";
    EXPECT_EQ(Run("assert(select('#', box:GetPosition()) == 0)"), "");
  }
}

// The level unloaded and loaded again inside a native call, with its own
// world or a new shared one: the level loaded, and the body made in it, are
// what stands once the call has returned; the old level's body answers until
// then and nothing after.
TEST_F(PhysicsLibTest, ALevelLoadedAgainInsideACallStandsOnceTheCallReturns) {
  const struct {
    const char* what;
    const char* call;
  } calls[] = {
      {"a finaliser run by a collection",
       "local p = newproxy(true) getmetatable(p).__gc = Reload p = nil collectgarbage()"},
      {"a sort comparison inside a native sort", "table.sort({2, 1}, function(a, b) Reload() return a < b end)"},
  };
  const struct {
    const char* what;
    const char* reload;
  } reloads[] = {
      {"its own world", "V.Destroy() V.Create('G01_Ground', '')"},
      {"a new shared world", "V.Destroy() V.ShutdownSharedPhyWorld() V.InitSharedPhyWorld() V.Create('G01_Ground', '', 1)"},
  };
  for (const auto& call : calls)
    for (const auto& reload : reloads) {
      SCOPED_TRACE(std::string(call.what) + ", " + reload.what);
      LoadLevel();
      ASSERT_EQ(Run(std::string("old = Box(0, 3) fresh = nil\n"
                                "function Reload()\n") +
                    reload.reload + "\n fresh = Box(0, 3) oldAnswered = select('#', old:GetPosition())\nend\n" +
                    call.call),
                "");
      ASSERT_NE(LevelWorld(), nullptr);
      EXPECT_EQ(LevelWorld()->GetBodyCount(), 1) << "the new level holds the body made in it, alone";
      EXPECT_TRUE(Check("result = fresh ~= nil and select('#', fresh:GetPosition()) == 1"))
          << "the body made in the new level is alive";
      EXPECT_TRUE(Check("result = oldAnswered == 1 and select('#', old:GetPosition()) == 0"))
          << "the old level's body answered inside the call, and not after";
      DestroySharedLevelState();
    }
}
