// The screen library from Lua: the script's split-screen cell, the pixel
// size before the device is known, and directions through screen points on
// narrow and wide cells.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/Code/lualib/view_fixture.h"

namespace {

using ScreenLib = ViewScriptTest;

TEST_F(ScreenLib, WholeScreenCell) {
  ASSERT_EQ(Run("a = screen.aspectratio(); w = screen.width(); h = screen.height()\n"
                "x0, y0, x1, y1 = screen.extent(); px, py = screen.GetPixelSize()"),
            "");
  const double aspect = 640.0 / 480.0;
  EXPECT_NEAR(Number("a"), aspect, 1e-6);
  EXPECT_EQ(Number("w"), Number("a"));
  EXPECT_EQ(Number("h"), 1.0);
  EXPECT_NEAR(Number("x0"), -aspect / 2, 1e-6);
  EXPECT_EQ(Number("y0"), 0.0);
  EXPECT_NEAR(Number("x1"), aspect / 2, 1e-6);
  EXPECT_EQ(Number("y1"), 1.0);
  EXPECT_EQ(Number("px"), 640.0);
  EXPECT_EQ(Number("py"), 480.0);

  DestroyScreen();  // before the game makes its screen: the same 640 x 480
  screen = nullptr;
  ASSERT_EQ(Run("px, py = screen.GetPixelSize(); a = screen.aspectratio()"), "");
  EXPECT_EQ(Number("px"), 640.0);
  EXPECT_EQ(Number("py"), 480.0);
  EXPECT_NEAR(Number("a"), aspect, 1e-6);
}

// Side by side (mode 2, two players) each cell is half as wide; the server
// and machine-local slots measure the first active player's cell.
TEST_F(ScreenLib, SplitScreenCellOfTheScriptsSlot) {
  game->SetSplitScreen(2, 2);
  game->SetSlotActive(2, true);
  for (int32_t slot : {1, 2, 0, 7}) {
    game->SetCurrentSlot(slot);
    ASSERT_EQ(Run("w = screen.width(); a = screen.aspectratio(); x0, y0, x1, y1 = screen.extent()"), "");
    EXPECT_NEAR(Number("w"), 640.0 / 480.0 / 2, 1e-6) << slot;
    EXPECT_EQ(Number("w"), Number("a")) << slot;
    EXPECT_NEAR(Number("x1") - Number("x0"), Number("w"), 1e-6) << slot;
  }
}

TEST_F(ScreenLib, DirectionThroughTheCentreIsTheForwardRow) {
  ASSERT_EQ(Run("d = screen.screenToWorldDir(0, 0, 1.2, orientation.new(vector3(1, 0, 0), vector3(0, 1, 0), "
                "vector3(0, 3, 4)))\n"
                "i = screen.screenToWorldDir(0, 0, 1.2)\n"
                "z = screen.screenToWorldDir(0, 0, 1.2, orientation.new(vector3(0, 0, 0), vector3(0, 0, 0), "
                "vector3(0, 0, 0)))"),
            "");
  const auto d = Vector("d");
  EXPECT_NEAR(d[0], 0.0f, 1e-6f);
  EXPECT_NEAR(d[1], 0.6f, 1e-6f);
  EXPECT_NEAR(d[2], 0.8f, 1e-6f);
  const auto i = Vector("i");  // no orientation: the identity axes
  EXPECT_FLOAT_EQ(i[2], 1.0f);
  const auto z = Vector("z");  // a zero direction falls back to (0, 0, 1)
  EXPECT_EQ(z[0], 0.0f);
  EXPECT_EQ(z[1], 0.0f);
  EXPECT_EQ(z[2], 1.0f);
}

// With fov pi/2 (t = 1) and x = 1 the direction before normalising is (dx, 0, 1).
TEST_F(ScreenLib, FieldOfViewIsHorizontalUpToFourByThree) {
  struct Case {
    float aspect, dx, dyPerY;
  } cases[] = {
      {16.0f / 9.0f, 16.0f / 9.0f * 0.75f, 0.75f},  // wide: the 4:3 vertical extent kept
      {4.0f / 3.0f, 1.0f, 0.75f},
      {1.0f, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    screen->aspect = c.aspect;
    ASSERT_EQ(Run("h = screen.screenToWorldDir(1, 0, math.pi / 2, orientation.new())\n"
                  "v = screen.screenToWorldDir(0, 1, math.pi / 2, orientation.new(), 0)"),
              "");
    const auto h = Vector("h"), v = Vector("v");
    EXPECT_NEAR(h[0] / h[2], c.dx, 1e-4f) << c.aspect;
    EXPECT_NEAR(v[1] / v[2], c.dyPerY, 1e-4f) << c.aspect;
    EXPECT_NEAR(std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]), 1.0f, 1e-6f);
  }
}

}  // namespace
