// The gui library from Lua through the real game GUI over a recording draw
// context: textured quads from registered textures, texts sized by the
// rectangle's height, the constants, and the making and freeing of
// LuaMinigameGUI objects.
#include <gtest/gtest.h>

#include "Code/lualib/LuaMinigameGUI.h"
#include "core/runtime/fMemory.h"
#include "tests/Code/lualib/gui_script_fixture.h"

namespace {

using GuiLib = GuiScriptTest;

TEST_F(GuiLib, Constants) {
  EXPECT_TRUE(Check("result = gui.type_standard == 0 and gui.type_menu == 0 and gui.type_speech == 0 "
                    "and gui.halign_left == 0 and gui.halign_right == 1 and gui.halign_centre == 2 "
                    "and gui.valign_top == 0 and gui.valign_bottom == 1 and gui.valign_centre == 2 "
                    "and gui.valign_OldCentre == 3"));
}

// "Real" is 64 x 32: five arguments show all of it; left and top 16 and 8
// give u from 0.25 and v (GUI way up) from 0.25.
TEST_F(GuiLib, DrawQuadTakesThePixelRectangleFromItsArguments) {
  struct Case {
    const char* call;
    float uFirst, vFirst, uLast, vLast;
  } cases[] = {
      {"gui.drawquad(1, 2, 3, 4, 'Real')", 0.0f, 0.0f, 1.0f, 1.0f},
      {"gui.drawquad(1, 2, 3, 4, 'Real', 16)", 0.25f, 0.0f, 1.0f, 1.0f},
      {"gui.drawquad(1, 2, 3, 4, 'Real', 16, 8)", 0.25f, 0.25f, 1.0f, 1.0f},
      {"gui.drawquad(1, 2, 3, 4, 'Real', 16, 8, 32)", 0.25f, 0.25f, 0.5f, 1.0f},
      {"gui.drawquad(1, 2, 3, 4, 'Real', 16, 8, 32, 16)", 0.25f, 0.25f, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run(c.call), "") << c.call;
    const std::vector<DrawnGuiQuad> quads = Drawn();
    ASSERT_EQ(quads.size(), 1u) << c.call;
    EXPECT_FLOAT_EQ(quads[0].x0, 1.0f);
    EXPECT_FLOAT_EQ(quads[0].y1, 4.0f);
    EXPECT_FLOAT_EQ(quads[0].uFirst, c.uFirst) << c.call;
    EXPECT_FLOAT_EQ(quads[0].vFirst, c.vFirst) << c.call;
    EXPECT_FLOAT_EQ(quads[0].uLast, c.uLast) << c.call;
    EXPECT_FLOAT_EQ(quads[0].vLast, c.vLast) << c.call;
    EXPECT_EQ(quads[0].colour, 0xFFFFFFFFu);
  }
}

TEST_F(GuiLib, DrawQuadAlphaAndUnregisteredTextures) {
  ASSERT_EQ(Run("gui.drawquadalpha(0, 0, 1, 1, 'Real', 0.5)"), "");
  std::vector<DrawnGuiQuad> quads = Drawn();
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_EQ(quads[0].colour, 0x7FFFFFFFu);
  EXPECT_FLOAT_EQ(quads[0].uLast, 1.0f);
  ASSERT_EQ(Run("gui.drawquad(0, 0, 1, 1, 'Missing'); gui.drawquadalpha(0, 0, 1, 1, 'Missing', 1)\n"
                "gui.drawquad(0, 0, 1, 1); gui.drawquadalpha(); gui.drawscore(1, 2, 3)"),
            "");
  EXPECT_TRUE(Drawn().empty());
}

TEST_F(GuiLib, TextSizeFollowsTheRectanglesHeightOnly) {
  ASSERT_EQ(Run("gui.drawtext('ab', 0, 0, 0, 5, 1, nil, 0, 0, 0)"), "");
  const std::vector<DrawnGuiQuad> base = Drawn();
  ASSERT_EQ(base.size(), 2u);
  ASSERT_EQ(Run("gui.drawtext('ab', 0, 0, 0, 500, 1, nil, 0, 0, 0)"), "");
  const std::vector<DrawnGuiQuad> wide = Drawn();
  ASSERT_EQ(wide.size(), 2u);
  ASSERT_EQ(Run("gui.drawtext('ab', 0, 0, 0, 5, 2, nil, 0, 0, 0)"), "");
  const std::vector<DrawnGuiQuad> tall = Drawn();
  ASSERT_EQ(tall.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_FLOAT_EQ(wide[i].x0, base[i].x0);
    EXPECT_FLOAT_EQ(wide[i].x1, base[i].x1);
    EXPECT_FLOAT_EQ(wide[i].y0, base[i].y0);
    EXPECT_FLOAT_EQ(tall[i].x1 - tall[i].x0, 2.0f * (base[i].x1 - base[i].x0));
    EXPECT_FLOAT_EQ(tall[i].y1 - tall[i].y0, 2.0f * (base[i].y1 - base[i].y0));
    EXPECT_EQ(base[i].colour, 0xFFFFFFFFu);
  }
}

TEST_F(GuiLib, LongTextReachesTheDrawerCutTo4095Characters) {
  ASSERT_EQ(Run("gui.drawtext(string.rep('a', 5000), gui.type_standard, 0, 0, 1, 0.001, nil, 0, 0, 0)"), "");
  EXPECT_EQ(Drawn().size(), 4095u);
}

TEST_F(GuiLib, CreateAndDestroyMinigameGUIs) {
  ASSERT_EQ(Run("a = gui.CreateMinigameGUI(); b = gui.CreateMinigameGUI(3)\n"
                "a:SetBorder(v(1, 2)); b:SetBorder(v(3, 4))"),
            "");
  lua_getglobal(L, "a");
  lua_getglobal(L, "b");
  MinigameGUIRecord* a = frLuaToMinigameGUI(L, -2);
  MinigameGUIRecord* b = frLuaToMinigameGUI(L, -1);
  lua_pop(L, 2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->gui, b->gui);
  EXPECT_FLOAT_EQ(a->gui->Border().y, 2.0f);
  EXPECT_FLOAT_EQ(b->gui->Border().x, 3.0f);
  EXPECT_TRUE(a->text.IsEmpty());

  ASSERT_EQ(Run("gui.DestroyMinigameGUI(a); gui.DestroyMinigameGUI(a); gui.DestroyMinigameGUI(5)\n"
                "gui.DestroyMinigameGUI(colour.new()); gui.DestroyMinigameGUI()"),
            "");
  lua_getglobal(L, "a");
  EXPECT_EQ(frLuaToMinigameGUI(L, -1), nullptr);  // the wrapper was emptied
  lua_pop(L, 1);
  EXPECT_FLOAT_EQ(b->gui->Border().x, 3.0f);  // the other object lives on
  ASSERT_EQ(Run("gui.DestroyMinigameGUI(b)"), "");
}

// Only gui is loaded and no module loader is left, so the LuaMinigameGUI
// class cannot be had: no script could reach a new record, which must not
// outlive the call.
class GuiLibWithoutTheClass : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    Load(LuaPreload_gui, "gui");
    ASSERT_EQ(Run("package.loaders = {}"), "");
  }
};

TEST_F(GuiLibWithoutTheClass, CreateMinigameGUIAnswersNilAndFreesTheRecord) {
  lua_getglobal(L, "gui");
  lua_getfield(L, -1, "CreateMinigameGUI");
  // Script blocks come from the fixture's own heap: this one sees only the record.
  fHeap records(1 << 20, nullptr, kHeapReserve);
  MemPushHeap(&records);
  const int called = lua_pcall(L, 0, 1, 0);
  MemPopHeap();
  ASSERT_EQ(called, 0) << lua_tostring(L, -1);
  EXPECT_TRUE(lua_isnil(L, -1));
  EXPECT_GE(records.Core().PeakBytesInUse(), sizeof(MinigameGUIRecord) + sizeof(MinigameGUI)) << "a record was made";
  EXPECT_EQ(records.Core().BytesInUse(), 0u);
  lua_settop(L, 0);
}

}  // namespace
