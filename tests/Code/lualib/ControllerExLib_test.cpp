// ControllerExLib and gl_debugrenderutils from scripts in the game's
// environment: touches read from player 1's controller and the manager's
// mouse pointer (set directly, frame by frame), their ids and phases with and
// without GetNumTouches, non-player slots, and the debug-draw names.
#include "Code/lualib/ControllerExLib.h"

#include <memory>
#include <string>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/Screen.h"
#include "Code/lualib/LuaBinding.h"
#include "res/frlua/frLua.h"
#include "tests/core/finput/ControllerFixture.h"
#include "tests/support/LuaChunk.h"

namespace {

class ControllerExLibTest : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    Start();
    ControllerExLibReset();
    m_game = std::make_unique<LuaSubgame>(nullptr, [] { return static_cast<GameWorld*>(nullptr); });
    frLuaInitialise();
    m_environment = std::make_unique<GameLuaEnvironment>(nullptr);
    L = m_environment->GetState();
    ASSERT_NE(L, nullptr);
    m_game->HandleControlInput(0, &Controller(0));
    m_game->SetCurrentSlot(1);
    ASSERT_EQ(Run("touch = require('ControllerExLib'); debug_draw = require('gl_debugrenderutils')"), "");
  }
  void TearDown() override {
    m_environment.reset();
    frLuaShutdown();
    m_game.reset();
    ControllerExLibReset();
    ControllerFixture::TearDown();
  }
  std::string Run(const std::string& code) { return RunLuaChunk(L, code); }
  void Press(bool down) { Controller(0).m_buttons[kElementMouseL].down = down ? 1 : 0; }
  // "id phase" of GetTouch(0), after GetNumTouches when asked.
  std::string Touch(bool count) {
    const std::string code = std::string(count ? "touch.GetNumTouches()\n" : "") +
                             "local p, id, phase = touch.GetTouch(0)\nresult = id .. ' ' .. phase";
    EXPECT_EQ(Run(code), "");
    lua_getglobal(L, "result");
    std::string result = lua_isstring(L, -1) ? lua_tostring(L, -1) : "?";
    lua_pop(L, 1);
    return result;
  }

  Vec4 GlobalVector(const char* name) {
    lua_getglobal(L, name);
    const Vec4 v = frLuaReadVector(L, -1);
    lua_pop(L, 1);
    return v;
  }

  std::unique_ptr<LuaSubgame> m_game;
  std::unique_ptr<GameLuaEnvironment> m_environment;
  lua_State* L = nullptr;
};

TEST_F(ControllerExLibTest, CountingEachFrameGivesEachPressANewIdThatBeginsOnce) {
  Press(true);
  EXPECT_EQ(Touch(true), "1 0");
  EXPECT_EQ(Touch(true), "1 1");
  EXPECT_EQ(Touch(true), "1 1");
  Press(false);
  EXPECT_EQ(Touch(true), "0 3");
  Press(true);
  EXPECT_EQ(Touch(true), "2 0");
  EXPECT_EQ(Touch(true), "2 1");
}

TEST_F(ControllerExLibTest, WithoutCountingLaterPressesContinueTheFirstTouch) {
  Press(true);
  EXPECT_EQ(Touch(false), "1 0");
  Press(false);
  EXPECT_EQ(Touch(false), "0 3");
  Press(true);
  EXPECT_EQ(Touch(false), "1 1");
  EXPECT_EQ(Touch(false), "1 1");
}

TEST_F(ControllerExLibTest, OnlyIndexZeroOfAPlayerSlotIsATouch) {
  Press(true);
  manager->GetMousePointer()->m_position[0] = 0.9f;
  ASSERT_EQ(Run("p, id, phase = touch.GetTouch(1)\n"
                "assert(id == 0 and phase == 3, 'index 1')\n"
                "assert(touch.GetNumTouches() == 1, 'down')\n"
                "assert(select('#', touch.GetPitchAndRoll(1, 2)) == 0, 'tilt')"),
            "");
  EXPECT_EQ(GlobalVector("p").x, 0.0f);
  EXPECT_EQ(GlobalVector("p").y, 0.0f);
  // The server and machine-local slots have no controller: the touch is up there.
  for (int32_t slot : {0, 5, 8}) {
    m_game->SetCurrentSlot(slot);
    EXPECT_EQ(Run("assert(touch.GetNumTouches() == 0)"), "") << slot;
    EXPECT_EQ(Touch(false), "0 3") << slot;
  }
  m_game->SetCurrentSlot(1);
  EXPECT_EQ(Touch(true), "1 0");  // the other slots ended nothing of player 1's count
}

TEST_F(ControllerExLibTest, ThePositionIsCentredAcrossAndRaisedByOne) {
  ASSERT_NE(CreateScreen(), nullptr);
  GetScreen()->aspect = 2.0f;
  manager->GetMousePointer()->m_position[0] = 0.5f;
  manager->GetMousePointer()->m_position[1] = -0.25f;
  Press(false);
  ASSERT_EQ(Run("p, ok = touch.GetTouch2DPos()\nassert(ok == true)"), "");
  EXPECT_EQ(GlobalVector("p").x, 0.0f);
  EXPECT_EQ(GlobalVector("p").y, 0.75f);
  manager->GetMousePointer()->m_position[0] = 1.0f;
  Press(true);
  ASSERT_EQ(Run("p = touch.GetTouch(0)"), "");
  DestroyScreen();
  EXPECT_EQ(GlobalVector("p").x, 1.0f);
  EXPECT_EQ(GlobalVector("p").y, 0.75f);
}

TEST_F(ControllerExLibTest, DebugDrawingDrawsNothingAndBoxesHandBackTheirLastArgument) {
  EXPECT_EQ(Run("for _, name in ipairs({'drawsphere', 'drawcross', 'drawline', 'drawrectangle', 'draw2Dfrect',\n"
                "    'drawcircle', 'print', 'drawaxes', 'drawpoint2d', 'drawline2d', 'drawcircle2d',\n"
                "    'drawGUIFRect', 'drawGUILine2d'}) do\n"
                "  assert(select('#', debug_draw[name](1, 'x')) == 0, name)\n"
                "end\n"
                "assert(debug_draw.drawbox(7) == 7 and debug_draw.drawboxflat(1, 2, 'z') == 'z', 'last')\n"
                "assert(select('#', debug_draw.drawbox()) == 1 and debug_draw.drawboxflat() == nil, 'none')"),
            "");
}

}  // namespace
