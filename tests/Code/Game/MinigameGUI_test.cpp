// The minigame GUI's colours and its text call on the GUI text rig.
#include "Code/Game/MinigameGUI.h"

#include <gtest/gtest.h>

#include "gui_text_fixture.h"

namespace {

TEST(MinigameGUI, ColourIndicesAndAlpha) {
  MinigameGUI mg;
  struct Case {
    int32_t index;
    float alpha;
    uint32_t colour;
  } cases[] = {
      {0, 1.0f, 0xFFFFFFFF},  {7, 1.0f, 0xFFFFFFFF},  // custom colours start white
      {8, 0.5f, 0x7FFFFFFF},                          // 0.5 x 255 truncated
      {26, 1.0f, 0xFFFFFFFF},                         // the palette's own alpha never shows
      {27, 1.0f, 0xFF000000}, {9, 0.0f, 0x00000000},  {11, 1.0f, 0xFFFF0000},
      {22, 1.0f, 0xFF15747A}, {28, 1.0f, 0xFFAACFD5},
      {29, 0.25f, 0x3FFFFFFF}, {-1, 1.0f, 0xFFFFFFFF}, // outside 0..28: white with the alpha
  };
  for (const Case& c : cases) EXPECT_EQ(mg.Colour(c.index, c.alpha), c.colour) << c.index;
  mg.SetCustomColour(3, 0xFF102030);
  EXPECT_EQ(mg.Colour(3, 0.5f), 0x7F102030u);
  for (int32_t i = 0; i < 8; ++i) {
    if (i != 3) { EXPECT_EQ(mg.Colour(i, 1.0f), 0xFFFFFFFFu); }
  }
}

TEST(MinigameGUI, DrawsThroughTheGuiWithOutOfRangeAlignmentsAtZero) {
  GuiTextRig rig;
  MinigameGUI mg;
  const GuiScale one{1.0f, 1.0f};
  int32_t start = 0;
  mg.DrawText("`ab", 1, 11, Vec4{2, 0, 0, 0}, Vec4{12, 10, 0, 0}, 5, 9, 0.0f, 0.5f, &one, nullptr, 0x7FFFFFFF,
              &start);
  std::vector<DrawnQuad> quads = rig.Quads();
  ASSERT_EQ(quads.size(), 2u);
  EXPECT_FLOAT_EQ(quads[0].x0, 2.0f);          // left-aligned
  EXPECT_FLOAT_EQ(quads[0].y1, 9.0f + 0.75f);  // top-aligned
  EXPECT_EQ(quads[0].colour, 0x7FFF0000u);
  EXPECT_EQ(start, 2);  // the end of "ab"

  mg.DrawSolidQuad(Vec4{0, 0, 0, 0}, Vec4{1, 1, 0, 0}, 8, 0.5f);
  quads = rig.Quads();
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_EQ(quads[0].colour, 0x7FFFFFFFu);
}

}  // namespace
