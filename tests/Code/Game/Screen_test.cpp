#include "Code/Game/Screen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A screen of the given size without a device.
struct SizedScreen : Screen {
  SizedScreen(int32_t w, int32_t h) : Screen(nullptr) {
    width = w;
    height = h;
    widthF = float(w);
    heightF = float(h);
    aspect = widthF / heightF;
  }
};

std::string Cell(uint32_t c) {
  return std::to_string(CellRows(c)) + "/" + std::to_string(CellColumns(c)) + ":(" + std::to_string(CellRow(c)) +
         "," + std::to_string(CellColumn(c)) + ")";
}

TEST(Screen, DefaultsBeforeTheDeviceIsRead) {
  Screen s(nullptr);
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, 480);
  EXPECT_FLOAT_EQ(s.aspect, 1.3333334f);
  EXPECT_EQ(s.areaMode, 0);
  s.SetAreaMode(2);
  EXPECT_EQ(s.areaMode, 2);
  s.areaModeOverride = 1;
  s.SetAreaMode(3);
  EXPECT_EQ(s.areaMode, 1);
}

TEST(Screen, SplitScreenCells) {
  struct Case {
    int32_t mode, count;
    const char* cells[4];
  };
  const Case cases[] = {
      {1, 2, {"2/1:(1,0)", "2/1:(0,0)"}},
      {1, 3, {"3/1:(2,0)", "3/1:(1,0)", "3/1:(0,0)"}},
      {1, 4, {"4/1:(3,0)", "4/1:(2,0)", "4/1:(1,0)", "4/1:(0,0)"}},
      {2, 2, {"1/2:(0,0)", "1/2:(0,1)"}},
      {2, 3, {"1/3:(0,0)", "1/3:(0,1)", "1/3:(0,2)"}},
      {2, 4, {"1/4:(0,0)", "1/4:(0,1)", "1/4:(0,2)", "1/4:(0,3)"}},
      {3, 2, {"2/1:(1,0)", "2/1:(0,0)"}},
      {3, 3, {"2/2:(1,0)", "2/2:(1,1)", "2/1:(0,0)"}},
      {3, 4, {"2/2:(1,0)", "2/2:(1,1)", "2/2:(0,0)", "2/2:(0,1)"}},
      {4, 2, {"1/2:(0,0)", "1/2:(0,1)"}},
      {4, 3, {"2/2:(1,0)", "1/2:(0,1)", "2/2:(0,0)"}},
      {4, 4, {"2/2:(1,0)", "2/2:(1,1)", "2/2:(0,0)", "2/2:(0,1)"}},
      {5, 2, {"2/1:(1,0)", "2/1:(0,0)"}},
      {5, 3, {"2/2:(1,0)", "2/2:(1,1)", "2/2:(0,0)"}},
      {5, 4, {"2/2:(1,0)", "2/2:(1,1)", "2/2:(0,0)", "2/2:(0,1)"}},
      {6, 2, {"1/2:(0,0)", "1/2:(0,1)"}},
      {6, 3, {"2/2:(1,0)", "2/2:(1,1)", "2/2:(0,0)"}},
      {6, 4, {"2/2:(1,0)", "2/2:(1,1)", "2/2:(0,0)", "2/2:(0,1)"}},
      {7, 3, {"2/2:(1,0)", "2/2:(1,1)", "2/2:(0,0)"}},  // as mode 5
      {0, 4, {"1/1:(0,0)", "1/1:(0,0)", "1/1:(0,0)", "1/1:(0,0)"}},
      {8, 2, {"1/1:(0,0)", "1/1:(0,0)"}},
      {3, 1, {"1/1:(0,0)"}},
  };
  for (const Case& c : cases)
    for (int32_t i = 0; i < c.count; ++i)
      EXPECT_EQ(Cell(SplitScreenLayout(c.mode, c.count, i)), c.cells[i])
          << "mode " << c.mode << ", " << c.count << " players, player " << i;
}

TEST(Screen, AreaSafeAndExtentRectangles) {
  SizedScreen wide(1280, 720);
  SizedScreen square(512, 512);
  fRect r;
  wide.SetAreaMode(2);
  wide.GetAreaRect(r);
  EXPECT_NEAR(r.min.x, -0.8888889f, 1e-6f);
  EXPECT_NEAR(r.max.x, 0.8888889f, 1e-6f);
  EXPECT_FLOAT_EQ(r.min.y, 0.0f);
  EXPECT_FLOAT_EQ(r.max.y, 1.0f);
  square.SetAreaMode(3);
  square.GetAreaRect(r);
  EXPECT_NEAR(r.min.x, -0.8888889f, 1e-6f);
  EXPECT_NEAR(r.max.x, 0.8888889f, 1e-6f);

  // The fixed safe factors make the safe rectangle the area in modes 0-2.
  for (int32_t mode : {0, 1, 2, 9}) {
    fRect area, safe;
    wide.SetAreaMode(mode);
    wide.GetAreaRect(area);
    wide.GetSafeAreaRect(safe);
    EXPECT_NEAR(safe.min.x, area.min.x, 1e-6f) << mode;
    EXPECT_NEAR(safe.min.y, area.min.y, 1e-6f) << mode;
    EXPECT_NEAR(safe.max.x, area.max.x, 1e-6f) << mode;
    EXPECT_NEAR(safe.max.y, area.max.y, 1e-6f) << mode;
  }
  // Mode 3 on a 4:3 screen grows over the letterbox bands.
  SizedScreen four3(640, 480);
  four3.SetAreaMode(3);
  four3.GetSafeAreaRect(r);
  EXPECT_NEAR(r.max.y - r.min.y, 1.7777778f / (4.0f / 3.0f), 1e-5f);
  EXPECT_NEAR(r.max.x, 0.8888889f, 1e-5f);

  wide.GetPlayerViewExtent(r, 2, 2, 0);
  EXPECT_NEAR(r.min.x, -0.4444444f, 1e-6f);
  EXPECT_NEAR(r.max.x, 0.4444444f, 1e-6f);
  EXPECT_FLOAT_EQ(r.min.y, 0.0f);
  EXPECT_FLOAT_EQ(r.max.y, 1.0f);
  wide.GetPlayerViewExtent(r, 1, 2, 1);  // two strips: twice as wide
  EXPECT_NEAR(r.max.x, 1.7777778f, 1e-5f);
}

TEST(Screen, OrthoProjectionRows) {
  Matrix44 m;
  Screen::MakeOrthoProjection(m, 4.0f, 2.0f, 0.01f, 1.0f);
  const float expected[4][4] = {{0.5f, 0, 0, 0}, {0, 1.0f, 0, 0}, {0, 0, 1.0f / 0.99f, 0}, {0, 0, -0.01f / 0.99f, 1}};
  for (int r = 0; r < 4; ++r) {
    const float* row = &m.row[r].x;
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(row[c], expected[r][c]) << r << "," << c;
  }
}

TEST(Screen, CellRectanglesAndCurrentCell) {
  SizedScreen s(1280, 720);
  s.SetAreaMode(2);
  fRect r;
  // Player 1 of a two-row stack: the top half in pixels, twice the width in area units.
  const uint32_t top = SplitScreenLayout(1, 2, 1);
  s.GetCellPixelRect(r, SplitScreenLayout(1, 2, 0));
  EXPECT_FLOAT_EQ(r.min.y, 360.0f);
  EXPECT_FLOAT_EQ(r.max.y, 720.0f);
  EXPECT_FLOAT_EQ(r.max.x, 1280.0f);
  s.GetCellAreaRect(r, top);
  EXPECT_NEAR(r.max.x, 2.0f * 0.8888889f, 1e-5f);
  s.GetCellPixelRect(r, SplitScreenLayout(2, 4, 3));
  EXPECT_FLOAT_EQ(r.min.x, 960.0f);
  EXPECT_FLOAT_EQ(r.max.x, 1280.0f);

  // The margins move only the edges on the screen border.
  s.safeScale = 0.8f;
  fRect area, safe, cell;
  s.GetAreaRect(area);
  s.GetSafeAreaRect(safe);
  s.GetCellSafeRect(cell, SplitScreenLayout(2, 2, 0));  // left of two columns
  const float dx = safe.max.x - area.max.x;
  ASSERT_GT(dx, 0.01f);
  EXPECT_NEAR(cell.min.x, area.min.x * 0.5f - dx, 1e-5f);
  EXPECT_NEAR(cell.max.x, area.max.x * 0.5f, 1e-5f);

  fRect none{};
  Matrix44 view, projection;
  ASSERT_EQ(GetScreen(), nullptr);
  EXPECT_FALSE(GetCurrentCellAreaRect(none));
  Screen* made = CreateScreen();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(GetScreen(), made);
  made->SetAreaMode(2);
  ASSERT_TRUE(GetCurrentCellViewProjection(&view, &projection));
  EXPECT_NEAR(view.row[3].x, 0.0f, 1e-6f);
  EXPECT_NEAR(view.row[3].y, -0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(view.row[0].x, 1.0f);
  EXPECT_NEAR(projection.row[0].x, 2.0f / made->aspect, 1e-5f);
  EXPECT_NEAR(projection.row[1].y, 2.0f, 1e-5f);
  ASSERT_TRUE(GetCurrentCellPixelRect(r));
  EXPECT_FLOAT_EQ(r.max.x, made->widthF);
  DestroyScreen();
  EXPECT_EQ(GetScreen(), nullptr);
}

}  // namespace
