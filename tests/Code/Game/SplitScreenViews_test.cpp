// Split-screen cells in back-buffer pixels: the layout's rows counted from
// the bottom turn into pixel rows from the top, columns stay, and a layout
// that gives one view of the whole screen gives no cells.
#include "Code/Game/SplitScreenViews.h"

#include <gtest/gtest.h>

namespace {

struct CellCase {
  int32_t mode, count, player;
  SplitScreenCell expected;
};

TEST(SplitScreenCells, PlaceEachPlayerInItsCell) {
  const float wide = 640.0f / 180.0f, tall = 320.0f / 360.0f, quarter = 320.0f / 180.0f;
  const CellCase cases[] = {
      // Mode 7 plays as 5: two players stacked, player 1 (row 1) on top.
      {7, 2, 0, {0, 0, 0, 640, 180, wide}},
      {7, 2, 1, {1, 0, 180, 640, 360, wide}},
      // Mode 2: side by side.
      {2, 2, 0, {0, 0, 0, 320, 360, tall}},
      {2, 2, 1, {1, 320, 0, 640, 360, tall}},
      // Mode 3, three players: 0 and 1 share the top row, 2 has the bottom.
      {3, 3, 0, {0, 0, 0, 320, 180, quarter}},
      {3, 3, 1, {1, 320, 0, 640, 180, quarter}},
      {3, 3, 2, {2, 0, 180, 640, 360, wide}},
      // Mode 1, four strips: player 0 on top, player 3 at the bottom.
      {1, 4, 0, {0, 0, 0, 640, 90, 640.0f / 90.0f}},
      {1, 4, 3, {3, 0, 270, 640, 360, 640.0f / 90.0f}},
  };
  for (const CellCase& c : cases) {
    SplitScreenCell cells[4] = {};
    ASSERT_EQ(SplitScreenCells(c.mode, c.count, 640, 360, cells), uint32_t(c.count)) << c.mode;
    const SplitScreenCell& got = cells[c.player];
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.count << " players, player " << c.player);
    EXPECT_EQ(got.player, c.expected.player);
    EXPECT_EQ(got.left, c.expected.left);
    EXPECT_EQ(got.top, c.expected.top);
    EXPECT_EQ(got.right, c.expected.right);
    EXPECT_EQ(got.bottom, c.expected.bottom);
    EXPECT_FLOAT_EQ(got.aspect, c.expected.aspect);
  }
}

TEST(SplitScreenCells, TheCellsOfALayoutCoverTheScreenOnce) {
  // An odd size: the integer edges of neighbouring cells meet.
  for (int32_t mode = 1; mode <= 7; ++mode)
    for (int32_t count = 2; count <= 4; ++count) {
      SplitScreenCell cells[4] = {};
      ASSERT_EQ(SplitScreenCells(mode, count, 641, 361, cells), uint32_t(count));
      long area = 0;
      for (int32_t i = 0; i < count; ++i) area += long(cells[i].right - cells[i].left) * (cells[i].bottom - cells[i].top);
      // Modes 5 and 6 with three players leave the bottom right cell empty.
      const bool gap = (mode >= 5) && count == 3;
      if (!gap) {
        EXPECT_EQ(area, 641L * 361L) << "mode " << mode << ", " << count << " players";
      }
      for (int32_t i = 0; i < count; ++i)
        for (int32_t j = i + 1; j < count; ++j) {
          const bool apart = cells[i].right <= cells[j].left || cells[j].right <= cells[i].left ||
                             cells[i].bottom <= cells[j].top || cells[j].bottom <= cells[i].top;
          EXPECT_TRUE(apart) << "mode " << mode << ": players " << i << " and " << j << " overlap";
        }
    }
}

TEST(SplitScreenCells, OneViewOfTheWholeScreenGivesNoCells) {
  SplitScreenCell cells[4] = {};
  EXPECT_EQ(SplitScreenCells(0, 2, 640, 360, cells), 0u);  // mode 0: no split
  EXPECT_EQ(SplitScreenCells(8, 2, 640, 360, cells), 0u);  // past the layouts
  EXPECT_EQ(SplitScreenCells(7, 1, 640, 360, cells), 0u);  // one player
  EXPECT_EQ(SplitScreenCells(7, 5, 640, 360, cells), 0u);  // more players than cells
  EXPECT_EQ(SplitScreenCells(7, 2, 0, 360, cells), 0u);    // no screen
}

}  // namespace
