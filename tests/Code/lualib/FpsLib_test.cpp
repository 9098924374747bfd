// fpsLib from Lua against the synthetic level (ground top on y = 0 from x
// -10 to 10): result counts by arguments, the answers without a level, the
// ground probe's height and normal, and overlap masks.
#include "Code/lualib/FpsLib.h"

#include <cmath>

#include "Code/lualib/PhysicsLib.h"
#include "tests/Code/lualib/physics_script_fixture.h"

using FpsLibTest = PhysicsScriptTest;

TEST_F(FpsLibTest, AdvanceSphereSweepResultsFollowTheArguments) {
  LoadLevel();
  struct Case {
    const char* args;
    int results;
  } cases[] = {
      {"v(0, 2), v(0, 3), 0.5", 2},
      {"v(0, 2), v(0, 3), 0.5, nil, nil", 2},
      {"v(0, 2), v(0, 3), 0.5, nil, nil, 1", 6},
      {"v(0, 2), v(0, 3), 0.5, nil, nil, 1, v(1, 1)", 6},
      {"v(0, 2), v(0, 3), 0.5, nil, nil, 1, v(1, 1), false", 6},
      {"v(0, 2), v(0, 3), 0.5, nil, nil, 1, v(1, 1), true", 8},
      {"v(0, 2), v(0, 3), 0.5, nil, nil, 1, v(1, 1), 0", 8},  // a number is true
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Check(std::string("local r = {F.AdvanceSphereSweep(") + c.args + ")}\n" +
                      "result = select('#', F.AdvanceSphereSweep(" + c.args + ")) == " +
                      std::to_string(c.results) + " and r[1] == 0 and r[2].y == 2"))
        << c.args;
  }
  // Into the ground: the hit is the number 1, and the ground check measures
  // the height of where the sweep stopped.
  EXPECT_TRUE(Check(
      "local hit, p = F.AdvanceSphereSweep(v(0, -3), v(0, 3), 0.5)\n"
      "local h, q, vel, n, c, data, height, gn = F.AdvanceSphereSweep(v(0, -3), v(0, 3), 0.5, nil, nil, 1, v(0, -6), true)\n"
      "result = hit == 1 and near(p.y, 0.5, 0.02) and h == 1 and near(q.y, 0.5, 0.02) and near(vel.y, 0.001)\n"
      "  and n.y == 1 and c == Flagset.New(20) and data == nil and near(height, q.y, 0.02) and gn.y == 1"));
  // A slide factor of 0 stops at the first contact (the centre meets the
  // ground at y = 0.5, so at x = 4 * 2.5 / 6); 1 slides on to x = 4.
  EXPECT_TRUE(Check(
      "local h, q = F.AdvanceSphereSweep(v(4, -3), v(0, 3), 0.5, nil, nil, 0)\n"
      "local h2, q2 = F.AdvanceSphereSweep(v(4, -3), v(0, 3), 0.5, nil, nil, 1)\n"
      "result = h == 1 and near(q.x, 1.667, 0.02) and h2 == 1 and near(q2.x, 4, 0.05)"));
}

TEST_F(FpsLibTest, WithoutALevelNothingMoves) {
  EXPECT_TRUE(Check(
      "local r = {F.AdvanceQuillmoor(v(3, 4), v(0, 0), v(5, 6), 0.5)}\n"
      "local s = {F.AdvanceSphereSweep(v(3, 4), v(0, 0), 0.5)}\n"
      "local t = {F.AdvanceSphereSweep(v(3, 4), v(0, 0), 0.5, nil, nil, 1, v(5, 6), true)}\n"
      "local i = {F.IntersectSphere(v(0, 0), 5)}\n"
      "result = #r == 8 and r[1] == false and r[2].x == 3 and r[2].y == 4 and r[3].x == 5 and r[3].y == 6\n"
      "  and r[4].y == 1 and r[5].y == 1 and r[6].x == 3 and r[7] == 0 and r[8] == Flagset.ClearAll()\n"
      "  and #s == 2 and s[1] == 0 and s[2].x == 3\n"
      "  and select('#', F.AdvanceSphereSweep(v(3, 4), v(0, 0), 0.5, nil, nil, 1, v(5, 6), true)) == 8\n"
      "  and t[1] == 0 and t[3].x == 5 and t[4].y == 1 and t[7] == 0 and t[8].y == 1\n"
      "  and select('#', F.IntersectSphere(v(0, 0), 5)) == 3 and i[1] == false and i[2] == Flagset.ClearAll()"));
}

TEST_F(FpsLibTest, AdvanceQuillmoorMeasuresTheHeightAboveTheGround) {
  LoadLevel();
  // Walls of level-geometry category, one above the ground and one past
  // its end, that the circle runs into: the sweep's normal is (-1, 0).
  ASSERT_EQ(Run("for _, x in ipairs({2.5, 13}) do\n"
                "  local wall = Box(x, 1, 1, 4, 9) wall:SetFilterCategory(Flagset.New(20))\n"
                "end"),
            "");
  EXPECT_TRUE(Check(
      "local hit, p, vel, n, fn, fp, height, c, data = F.AdvanceQuillmoor(v(3, 0.3), v(0, 0.3), v(4, 0), 0.2)\n"
      "result = hit == true and near(p.x, 1.8, 0.02) and near(p.y, 0.3) and near(vel.x, -0.001)\n"
      "  and n.x == 0 and n.y == 1 and near(fn.x, -1) and near(fp.x, 1.8, 0.02)\n"
      "  and near(height, 0.3, 0.02) and c == Flagset.New(20) and data:GetObjectID() == 9"))
      << "the ground's normal replaces the sweep's";
  EXPECT_TRUE(Check(
      "local hit, p, vel, n, fn, fp, height = F.AdvanceQuillmoor(v(13, 0.3), v(11, 0.3), v(4, 0), 0.2)\n"
      "result = hit == true and near(p.x, 12.3, 0.02) and height == 0 and near(n.x, -1) and near(n.y, 0)"))
      << "nothing within 50 below: height 0 and the sweep's normal";
  // No hit at all: first contact is the end, the set is empty, 8 results.
  EXPECT_TRUE(Check(
      "local r = {F.AdvanceQuillmoor(v(-3, 1), v(-5, 1), v(4, 0), 0.2, nil, nil)}\n"
      "result = #r == 8 and r[1] == false and r[2].x == -3 and r[6].x == -3 and r[6].y == 1\n"
      "  and near(r[7], 1, 0.02) and r[4].y == 1 and r[8] == Flagset.ClearAll()"));
  // A ground just above the point: down to -0.2.
  Vec4 normal{7, 7, 0, 0};
  EXPECT_NEAR(ProbeGroundHeight({0, -0.1f, 0, 0}, kLevelGeometryCategory, 0, &normal), -0.1f, 0.02f);
  EXPECT_EQ(normal.y, 1.0f);
  normal = {7, 7, 0, 0};
  EXPECT_EQ(ProbeGroundHeight({0, NAN, 0, 0}, kLevelGeometryCategory, 0, &normal), 0.0f);
  EXPECT_EQ(normal.x, 7.0f) << "left alone without ground";
}

TEST_F(FpsLibTest, IntersectSphereWithIncludeNilTouchesOnlyLevelGeometry) {
  LoadLevel();
  ASSERT_EQ(Run("Box(0, 5, 1, 1, 31)"), "");
  EXPECT_TRUE(Check(
      "local a = {F.IntersectSphere(v(0, 5), 0.5)}\n"
      "local b = {F.IntersectSphere(v(0, 0.2), 0.5, nil, nil)}\n"
      "local c = {F.IntersectSphere(v(0, 5), 0.5, Flagset.New(0))}\n"
      "local d = {F.IntersectSphere(v(0, 0.2), 0.5, nil, Flagset.New(20))}\n"
      "result = select('#', F.IntersectSphere(v(0, 5), 0.5)) == 3 and a[1] == false and a[2] == Flagset.ClearAll()\n"
      "  and b[1] == true and b[2] == Flagset.New(20) and b[3] == nil\n"
      "  and select('#', F.IntersectSphere(v(0, 0.2), 0.5)) == 3\n"
      "  and c[1] == true and c[2] == Flagset.New(0) and c[3]:GetObjectID() == 31 and d[1] == false"));
}
