// The 2D camera: its table, visible area and view matrix on a 1280 x 720
// screen.
#include "Code/Game/Camera2D.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Code/Game/Screen.h"

namespace {

class Camera2DOnWideScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    Screen* screen = CreateScreen();
    ASSERT_NE(screen, nullptr);
    screen->widthF = 1280.0f;
    screen->heightF = 720.0f;
    screen->aspect = 1280.0f / 720.0f;
  }
  void TearDown() override { DestroyScreen(); }
};

constexpr float kHalfWide = 0.8888889f;

TEST(Camera2D, TableAndResetValues) {
  {
    Camera2D camera(3);
    EXPECT_EQ(GetPlayerCamera2D(3), &camera);
    EXPECT_EQ(camera.position.x, 0.0f);
    EXPECT_EQ(camera.position.y, 0.5f);
    EXPECT_EQ(camera.zoom, 1.0f);
    EXPECT_EQ(camera.angle, 0.0f);
    camera.Reset(2.0f, 3.0f, 4.0f, 0.5f);
    EXPECT_EQ(camera.position.y, 3.0f);
    EXPECT_EQ(camera.zoom, 4.0f);
    EXPECT_EQ(camera.angle, 0.5f);
  }
  EXPECT_EQ(GetPlayerCamera2D(3), nullptr);
  Camera2D outside(8);
  for (int32_t i = -1; i <= 9; ++i) EXPECT_EQ(GetPlayerCamera2D(i), nullptr) << i;

  // Without a screen there is no view to measure.
  ASSERT_EQ(GetScreen(), nullptr);
  fRect area{};
  EXPECT_FALSE(outside.GetVisibleArea(0, 1, 0, true, &area));
  const Matrix44 m = outside.GetViewMatrix(0, 1, 0);
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ((&m.row[r].x)[c], r == c ? 1.0f : 0.0f);
}

TEST_F(Camera2DOnWideScreen, VisibleArea) {
  struct Case {
    float x, y, zoom, angle;
    bool rotated;
    int32_t mode, count, player;
    float minX, minY, maxX, maxY;
  } cases[] = {
      {0, 0.5f, 1, 0, true, 0, 1, 0, -kHalfWide, 0, kHalfWide, 1},
      {0, 0.5f, 2, 0, true, 0, 1, 0, -2 * kHalfWide, -0.5f, 2 * kHalfWide, 1.5f},
      {3, 1, 1, 1.5707964f, true, 0, 1, 0, 3 - 0.5f, 1 - kHalfWide, 3 + 0.5f, 1 + kHalfWide},  // width and height swap
      {3, 1, 1, 1.5707964f, false, 0, 1, 0, 3 - kHalfWide, 0.5f, 3 + kHalfWide, 1.5f},         // unless asked
      {0, 0.5f, 1, 0, false, 2, 2, 1, -kHalfWide / 2, 0, kHalfWide / 2, 1},                   // half a screen
      {1, 1, 0, 0, false, 0, 1, 0, 1, 1, 1, 1},                                               // zoom 0 sees nothing
  };
  for (const Case& c : cases) {
    Camera2D camera(0);
    camera.Reset(c.x, c.y, c.zoom, c.angle);
    fRect area;
    ASSERT_TRUE(camera.GetVisibleArea(c.mode, c.count, c.player, c.rotated, &area));
    EXPECT_NEAR(area.min.x, c.minX, 1e-5f) << c.zoom << " " << c.angle << " " << c.rotated;
    EXPECT_NEAR(area.min.y, c.minY, 1e-5f) << c.zoom << " " << c.angle << " " << c.rotated;
    EXPECT_NEAR(area.max.x, c.maxX, 1e-5f) << c.zoom << " " << c.angle << " " << c.rotated;
    EXPECT_NEAR(area.max.y, c.maxY, 1e-5f) << c.zoom << " " << c.angle << " " << c.rotated;
  }
}

TEST_F(Camera2DOnWideScreen, ViewMatrix) {
  // Rows 0, 1 and 3 (x, y); row 2 stays (0, 0, 1, 0).
  struct Case {
    float x, y, zoom, angle;
    float r0x, r0y, r1x, r1y, tx, ty;
  } cases[] = {
      {0, 0.5f, 1, 0, 1, 0, 0, 1, 0, 0},
      {3, 2, 1, 0, 1, 0, 0, 1, -3, -1.5f},                   // E.min - A.min
      {1, 1.5f, 2, 0, 0.5f, 0, 0, 0.5f, -0.5f, -0.5f},      // scaled about the view's centre height
      {3, 2, 1, 1.5707964f, 0, 1, -1, 0, 1.5f, -3},          // rows turned by the angle
  };
  for (const Case& c : cases) {
    Camera2D camera(1);
    camera.Reset(c.x, c.y, c.zoom, c.angle);
    const Matrix44 m = camera.GetViewMatrix(0, 1, 0);
    const float want[4][4] = {{c.r0x, c.r0y, 0, 0}, {c.r1x, c.r1y, 0, 0}, {0, 0, 1, 0}, {c.tx, c.ty, 0, 1}};
    for (int32_t r = 0; r < 4; ++r)
      for (int32_t k = 0; k < 4; ++k)
        EXPECT_NEAR((&m.row[r].x)[k], want[r][k], 1e-5f) << c.x << " " << c.zoom << " " << c.angle << " [" << r
                                                         << "][" << k << "]";
  }

  Camera2D flat(2);
  flat.Reset(5, 5, 0, 0.3f);
  const Matrix44 m = flat.GetViewMatrix(0, 1, 0);
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite((&m.row[r].x)[k])) << r << " " << k;
  EXPECT_GT(std::fabs(m.row[0].x), 1e5f);  // a tiny zoom, not 1/0
}

}  // namespace
