// The drawn-circle detector: circles drawn either way (and one too small),
// the stop test, BreakCircle, the 3-second window, the bounded history, and
// the script class's results and self ruling.
#include "Code/lualib/DrawnCircleDetector.h"

#include <cmath>

#include "tests/Code/lualib/ScriptClassFixture.h"

namespace {

constexpr float kStep = 1.0f / 30.0f;

// Point k of a circle about (0, 0) drawn at one turn a second, 30 points a
// second, with a rising (sign +1) or falling (-1) atan2 angle.
void CirclePointAt(DrawnCircleDetector& d, int k, float radius, float sign) {
  const float a = sign * 6.2831855f * float(k) / 30.0f;
  d.NewPoint(radius * std::cos(a), radius * std::sin(a), k == 0 ? 0.0f : kStep);
}

}  // namespace

TEST(DrawnCircleDetector, AFirstPointDetectsNothing) {
  DrawnCircleDetector d;
  d.NewPoint(3, 4, 0.5f);
  EXPECT_FALSE(d.Detected());
  EXPECT_EQ(d.CentreX(), 0.0f);
  EXPECT_EQ(d.CentreY(), 0.0f);
  EXPECT_EQ(d.BoxArea(), 0.0f);
  EXPECT_EQ(d.Duration(), 0.0f);
  EXPECT_FALSE(d.Increasing());
  EXPECT_EQ(d.Point(0).t, 0.0f) << "the first point's time is 0 whatever the step";
}

TEST(DrawnCircleDetector, ACircleIsDetectedOnceItsSweepPassesAFullTurn) {
  struct Case {
    const char* what;
    float radius;
    float sign;
    bool detected;
    bool increasing;
  } cases[] = {
      {"rising angle", 1.0f, 1.0f, true, false},
      {"falling angle", 1.0f, -1.0f, true, true},
      {"too small", 0.03f, 1.0f, false, false},
  };
  for (const Case& c : cases) {
    DrawnCircleDetector d;
    for (int k = 0; k < 31; ++k) {
      CirclePointAt(d, k, c.radius, c.sign);
      ASSERT_FALSE(d.Detected()) << c.what << ": point " << k << " closes no full turn";
    }
    CirclePointAt(d, 31, c.radius, c.sign);
    ASSERT_EQ(d.Detected(), c.detected) << c.what;
    if (!c.detected) {
      for (int k = 32; k < 120; ++k) {
        CirclePointAt(d, k, c.radius, c.sign);
        EXPECT_FALSE(d.Detected()) << c.what << ": point " << k;
      }
      continue;
    }
    EXPECT_NEAR(d.CentreX(), 0.0f, 0.05f) << c.what;
    EXPECT_NEAR(d.CentreY(), 0.0f, 0.05f) << c.what;
    EXPECT_NEAR(d.BoxArea(), 4.0f, 0.1f) << c.what;
    EXPECT_NEAR(d.Duration(), 31 * kStep, 1e-4f) << c.what << ": closed at the oldest point";
    EXPECT_EQ(d.Increasing(), c.increasing) << c.what;
    // The history is kept: the same circle is reported again, until broken.
    CirclePointAt(d, 32, c.radius, c.sign);
    EXPECT_TRUE(d.Detected()) << c.what;
    d.BreakCircle();
    EXPECT_EQ(d.PointCount(), 0u);
    CirclePointAt(d, 33, c.radius, c.sign);
    EXPECT_FALSE(d.Detected()) << c.what;
    EXPECT_EQ(d.CentreX(), 0.0f);
    EXPECT_EQ(d.CentreY(), 0.0f);
    EXPECT_EQ(d.Increasing(), c.increasing) << "BreakCircle keeps the direction";
  }
}

TEST(DrawnCircleDetector, StoppingEmptiesTheHistory) {
  DrawnCircleDetector d;
  for (int k = 0; k < 4; ++k) d.NewPoint(float(k), 0, k ? 0.1f : 0.0f);
  ASSERT_EQ(d.PointCount(), 4u);
  d.NewPoint(3, 0, 0.1f);  // where the drawing was 0.1 s ago
  EXPECT_EQ(d.PointCount(), 0u);
  EXPECT_FALSE(d.Detected());
  // Slow but moving is not stopped: 0.2 units a second.
  for (int k = 0; k < 6; ++k) d.NewPoint(0.02f * float(k), 0, k ? 0.1f : 0.0f);
  EXPECT_EQ(d.PointCount(), 6u);
}

TEST(DrawnCircleDetector, TheHistoryKeepsThreeSecondsAndAtMostItsBound) {
  DrawnCircleDetector d;
  for (int k = 0; k < 10; ++k) d.NewPoint(float(k), 0, k ? 0.5f : 0.0f);
  // Points at 1.5 .. 4.5 s remain, times counted from the oldest of them.
  ASSERT_EQ(d.PointCount(), 7u);
  EXPECT_EQ(d.Point(0).x, 3.0f);
  EXPECT_EQ(d.Point(0).t, 0.0f);
  EXPECT_EQ(d.Point(6).t, 3.0f);

  // Steps that are negative or not finite count as 0, so time stands still
  // and only the bound stops the history growing.
  DrawnCircleDetector still;
  const float steps[] = {0.0f, -1.0f, NAN, INFINITY};
  for (int k = 0; k < 5000; ++k) still.NewPoint(float(k), float(k % 7), steps[k % 4]);
  EXPECT_EQ(still.PointCount(), DrawnCircleDetector::kMaximumPoints);
  EXPECT_EQ(still.Point(0).x, float(5000 - DrawnCircleDetector::kMaximumPoints));
  EXPECT_EQ(still.Point(DrawnCircleDetector::kMaximumPoints - 1).t, 0.0f);
}

TEST(DrawnCircleDetector, ACopyOwnsItsOwnHistory) {
  DrawnCircleDetector a;
  for (int k = 0; k < 20; ++k) CirclePointAt(a, k, 1, 1);
  DrawnCircleDetector b(a);
  ASSERT_EQ(b.PointCount(), 20u);
  for (int k = 20; k < 32; ++k) CirclePointAt(b, k, 1, 1);
  EXPECT_TRUE(b.Detected());
  EXPECT_FALSE(a.Detected());
  EXPECT_EQ(a.PointCount(), 20u);
  EXPECT_EQ(a.Point(19).x, b.Point(19).x);
}

namespace {

class DrawnCircleScript : public scripttest::ScriptClassTest {
 protected:
  void SetUp() override { Open({&kDrawnCircleDetectorClass}); }
};

}  // namespace

TEST_F(DrawnCircleScript, NewPointAnswersTheFiveResultsAndSelfIsChecked) {
  EXPECT_TRUE(Check("local d = DrawnCircleDetector.new()\n"
                    "local n = select('#', d:NewPoint(vector2(1, 0), 0))\n"
                    "local hit, centre, area, duration, increasing\n"
                    "for k = 0, 31 do\n"
                    "  local a = 2 * math.pi * k / 30\n"
                    "  hit, centre, area, duration, increasing = d:NewPoint(vector2(math.cos(a), math.sin(a)), 1 / 30)\n"
                    "end\n"
                    "result = n == 5 and hit == true and math.abs(centre.x) < 0.05 and math.abs(area - 4) < 0.1\n"
                    "  and increasing == false and duration > 1"));
  EXPECT_TRUE(Check("local d = DrawnCircleDetector.new() d:NewPoint(vector2(1, 1), 0.5)\n"
                    "result = select('#', d:BreakCircle()) == 0 and d:NewPoint('no vector', 'no number') == false"));
  EXPECT_EQ(Run("DrawnCircleDetector.NewPoint(5, vector2(0, 0), 1)"),
            "DrawnCircleDetector.NewPoint: self is not a DrawnCircleDetector.");
  EXPECT_EQ(Run("DrawnCircleDetector.BreakCircle({})"),
            "DrawnCircleDetector.BreakCircle: self is not a DrawnCircleDetector.");
}

TEST_F(DrawnCircleScript, TheCollectorFreesEachDetectorsHistory) {
  ASSERT_EQ(Run("kept = {} for i = 1, 50 do kept[i] = DrawnCircleDetector.new() end\n"
                "function feed() for i = 1, 50 do for k = 1, 40 do kept[i]:NewPoint(vector2(k, 0), 0.01) end end end"),
            "");
  // Only the histories come from this heap: the script's own blocks were made before.
  fHeap points(1 << 20, nullptr, kHeapReserve);
  MemPushHeap(&points);
  lua_getglobal(L, "feed");
  const int fed = lua_pcall(L, 0, 0, 0);
  MemPopHeap();
  ASSERT_EQ(fed, 0);
  EXPECT_GE(points.Core().BytesInUse(), 50u * 40u * sizeof(CirclePoint)) << "forty points a detector";
  ASSERT_EQ(Run("kept = nil collectgarbage()"), "");
  EXPECT_EQ(points.Core().BytesInUse(), 0u);
}
