// LuaMinigameGUI from Lua through the real game GUI: the three DrawQuad
// forms, clipped quads and their texture coordinates, DrawText's results and
// long texts, custom and palette colours, and objects already destroyed.
#include "Code/lualib/LuaMinigameGUI.h"

#include <gtest/gtest.h>

#include "tests/Code/lualib/gui_script_fixture.h"

namespace {

class LuaMinigameGUITest : public GuiScriptTest {
 protected:
  void SetUp() override {
    GuiScriptTest::SetUp();
    // A region of the left half of a 64 x 64 picture: u 0..0.5, v 1..0.5.
    ASSERT_EQ(Run("m = gui.CreateMinigameGUI(); r = textureregion.new(0, 0, 32, 32, '', 64, 64)"), "");
  }
};

TEST_F(LuaMinigameGUITest, DrawQuadFormByArguments) {
  ASSERT_EQ(Run("m:DrawQuad(11, 0.5, v(0, 0), v(2, 1))"), "");
  std::vector<DrawnGuiQuad> quads = Drawn();
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_EQ(quads[0].colour, 0x7FFF0000u);  // palette entry 11, alpha 0.5
  EXPECT_FLOAT_EQ(quads[0].uLast, 1.0f);     // untextured: the whole default texture
  EXPECT_FLOAT_EQ(quads[0].x1, 2.0f);

  ASSERT_EQ(Run("m:DrawQuad(r, 8, 1, v(0, 0), v(2, 1))"), "");
  quads = Drawn();
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_FLOAT_EQ(quads[0].uLast, 0.5f);
  EXPECT_FLOAT_EQ(quads[0].vLast, 0.5f);

  ASSERT_EQ(Run("m:DrawQuad(r, 8, 1, v(0, 0), v(4, 1), v(0, 3), v(5, 5))"), "");
  quads = Drawn();
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_FLOAT_EQ(quads[0].x1, 5.0f);  // the free corners
  EXPECT_FLOAT_EQ(quads[0].y1, 5.0f);
  EXPECT_FLOAT_EQ(quads[0].uLast, 0.5f);

  ASSERT_EQ(Run("m:DrawQuad('none', 8, 1, v(0, 0), v(4, 1)); m:DrawQuadForSnapShot(1, 2)"), "");
  EXPECT_TRUE(Drawn().empty());
}

TEST_F(LuaMinigameGUITest, ClippedQuadCutsTheRegionWithTheRectangle) {
  ASSERT_EQ(Run("m:DrawClippedQuad(r, 8, 1, v(0, 0), v(10, 10), v(2, 2), v(4, 4))"), "");
  std::vector<DrawnGuiQuad> quads = Drawn();
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_FLOAT_EQ(quads[0].uFirst, 0.0f);
  EXPECT_FLOAT_EQ(quads[0].uLast, 0.5f);
  EXPECT_FLOAT_EQ(quads[0].vLast, 0.5f);

  // Half outside on the right: cut at x = 10, the right u halfway across the region.
  ASSERT_EQ(Run("m:DrawClippedQuad(r, 8, 1, v(0, 0), v(10, 10), v(8, 2), v(12, 4))"), "");
  quads = Drawn();
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_FLOAT_EQ(quads[0].x0, 8.0f);
  EXPECT_FLOAT_EQ(quads[0].x1, 10.0f);
  EXPECT_FLOAT_EQ(quads[0].uFirst, 0.0f);
  EXPECT_FLOAT_EQ(quads[0].uLast, 0.25f);
  EXPECT_FLOAT_EQ(quads[0].vLast, 0.5f);

  ASSERT_EQ(Run("m:DrawClippedQuad(r, 8, 1, v(0, 0), v(10, 10), v(3, 2), v(3, 4))\n"
                "m:DrawClippedQuad(r, 8, 1, v(0, 0), v(10, 10), v(11, 2), v(12, 4))\n"
                "m:DrawClippedQuad(nil, 8, 1, v(0, 0), v(10, 10), v(2, 2), v(4, 4))"),
            "");
  EXPECT_TRUE(Drawn().empty());
}

TEST_F(LuaMinigameGUITest, DrawTextResults) {
  ASSERT_EQ(Run("n13 = select('#', m:DrawText('`ab', 1, 0, v(0, 10), v(0, 0), 0, 0, 0, 1, v(1, 1), 5, 0, 99))\n"
                "n14 = select('#', m:DrawText('`ab', 1, 0, v(0, 10), v(0, 0), 0, 0, 0, 1, v(1, 1), 5, 0, 99, 0))\n"
                "i = m:DrawText('`ab', 1, 0, v(0, 10), v(0, 0), 0, 0, 0, 1, v(1, 1), 5, 0, 99, 0)"),
            "");
  EXPECT_EQ(Number("n13"), 0.0);
  EXPECT_EQ(Number("n14"), 1.0);
  lua_getglobal(L, "i");
  EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER);
  lua_pop(L, 1);
  Drawn();

  // "%s" takes the eleventh argument; the style flag 1 keeps the caller's size.
  ASSERT_EQ(Run("m:DrawText('`x[[%s]]', 1, 11, v(0, 10), v(0, 0), 0, 0, 0, 0.5, v(1, 1), 42)\n"
                "len = m:CalcTextLength('`abc'); size = m:CalcTextSize('`abcd', 1, 0, v(1, 1))"),
            "");
  const std::vector<DrawnGuiQuad> quads = Drawn();
  ASSERT_EQ(quads.size(), 3u);  // x, 4, 2
  EXPECT_EQ(quads[0].colour, 0x7FFF0000u);
  EXPECT_EQ(Number("len"), 3.0);
  lua_getglobal(L, "size");
  const Vec4 size = frLuaReadVector(L, -1);
  lua_pop(L, 1);
  EXPECT_GT(size.x, 0.0f);
  EXPECT_FLOAT_EQ(size.y, 1.0f);
}

TEST_F(LuaMinigameGUITest, LongTextReachesTheDrawerCutTo4095Characters) {
  ASSERT_EQ(Run("m:DrawText('`' .. string.rep('a', 5000), 1, 0, v(0, 10), v(0, 0), 0, 0, 0, 1, v(0.001, 1))"), "");
  EXPECT_EQ(Drawn().size(), 4095u);
}

TEST_F(LuaMinigameGUITest, CustomColoursAndThePalette) {
  ASSERT_EQ(Run("for i = 0, 7 do m:SetCustomColour(i, colour.new(0, 0, 1)) end\n"
                "m:SetCustomColour(3, 'red'); m:SetCustomColour(4); m:SetCustomColour(8, colour.new(1, 0, 0))\n"
                "m:SetCustomColour(-1, colour.new(1, 0, 0)); m:SetCustomColour(2^40, colour.new(1, 0, 0))"),
            "");
  lua_getglobal(L, "m");
  MinigameGUIRecord* record = frLuaToMinigameGUI(L, -1);
  lua_pop(L, 1);
  ASSERT_NE(record, nullptr);
  struct Case {
    int32_t index;
    uint32_t colour;
  } cases[] = {{0, 0xFF0000FF}, {3, 0xFF0000FF}, {4, 0xFF0000FF}, {7, 0xFF0000FF},
               {8, 0xFFFFFFFF}, {9, 0xFF000000}, {40, 0xFFFFFFFF}, {-5, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    EXPECT_EQ(record->gui->Colour(c.index, 1.0f), c.colour) << c.index;
    ASSERT_EQ(Run("m:DrawQuad(" + std::to_string(c.index) + ", 1, v(0, 0), v(1, 1))"), "");
    const std::vector<DrawnGuiQuad> quads = Drawn();
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].colour, c.colour) << c.index;
  }
}

TEST_F(LuaMinigameGUITest, DestroyedObjectIgnoresEveryMethod) {
  ASSERT_EQ(Run("gui.DestroyMinigameGUI(m)\n"
                "m:SetBorder(v(1, 1)); m:SetCustomColour(0, colour.new())\n"
                "len = m:CalcTextLength('`abc'); size = m:CalcTextSize('`abc', 1)\n"
                "res = select('#', m:DrawText('`abc', 1, 0, v(0, 0), v(0, 0), 0, 0, 0, 1, v(1, 1), 0, 0, 9, 0))\n"
                "m:DrawQuad(8, 1, v(0, 0), v(1, 1)); m:DrawQuad(r, 8, 1, v(0, 0), v(1, 1))\n"
                "m:DrawQuad(r, 8, 1, v(0, 0), v(1, 1), v(0, 1), v(1, 0))\n"
                "m:DrawClippedQuad(r, 8, 1, v(0, 0), v(10, 10), v(2, 2), v(4, 4)); m:DrawQuadForSnapShot()\n"
                "gui.DestroyMinigameGUI(m)"),
            "");
  EXPECT_TRUE(Drawn().empty());
  EXPECT_EQ(Number("len"), 0.0);
  EXPECT_EQ(Number("res"), 0.0);
  // A method given something else as self says so.
  EXPECT_NE(Run("LuaMinigameGUI.DrawQuad(r, 8, 1, v(0, 0), v(1, 1))"), "");
}

}  // namespace
