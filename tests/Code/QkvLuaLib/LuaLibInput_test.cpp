// LuaLib's keyboard and pad queries over the real input chain: keys and pad
// buttons injected into the input devices reach the script key table and the
// controller manager's GameController, which the Lua sub-game holds for
// player 1; scripts ask through the LuaLib table of the game's environment.
#include "Code/QkvLuaLib/LuaLibInput.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/Legacy/ScriptKeyTable.h"
#include "Code/Game/LuaSubgame.h"
#include "res/frlua/frLua.h"
#include "tests/core/finput/ControllerFixture.h"

namespace {

// Scan codes of the injected keys (the main block's scan code is the control code).
constexpr uint32_t kScanA = 0x1E, kScanL = 0x26, kScanD = 0x20, kScanLeftCtrl = 0x1D, kScanRightCtrl = 0x9D,
                   kScanRightShift = 0x36, kScanRightAlt = 0xB8, kScanF9 = 0x43, kScan0 = 0x0B;
// Buttons of the pad's built-in map (0-based joystick buttons).
constexpr uint32_t kCross = 1, kCircle = 2, kTriangle = 3;

class LuaLibInputTest : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    m_pad = dinput::AttachTestJoystick("Logitech Dual Action");
    Start();
    Frame();  // the pad's name arrives: its map and bindings
    m_keys = std::make_unique<ScriptKeyTable>();
    m_game = std::make_unique<LuaSubgame>(nullptr, [] { return static_cast<GameWorld*>(nullptr); });
    frLuaInitialise();
    m_environment = std::make_unique<GameLuaEnvironment>(nullptr);
    L = m_environment->GetState();
    ASSERT_NE(L, nullptr);
    m_game->HandleControlInput(0, &Controller(0));
    m_game->SetCurrentSlot(1);
  }
  void TearDown() override {
    m_environment.reset();
    frLuaShutdown();
    m_game.reset();
    m_keys.reset();
    ControllerFixture::TearDown();
  }
  // One input frame: devices, controllers, then the key table.
  void Tick() {
    Frame();
    m_keys->Update(0.02f);
  }
  // The one result of LuaLib.<function>(), as text.
  std::string Ask(const std::string& function) {
    const std::string code = "local n = select('#', LuaLib." + function + "(7, 'x'))\n" +
                             "assert(n == 1, n .. ' results')\n" + "answer = tostring(LuaLib." + function + "())";
    if (luaL_loadbuffer(L, code.data(), code.size(), "=ask") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
      std::string error = lua_tostring(L, -1);
      lua_pop(L, 1);
      return "error: " + error;
    }
    lua_getglobal(L, "answer");
    std::string answer = lua_tostring(L, -1);
    lua_pop(L, 1);
    return answer;
  }
  // A Pressed query, asked once (Ask calls twice).
  bool Pressed(const std::string& function) {
    const std::string code = "answer = LuaLib." + function + "()";
    EXPECT_EQ(luaL_dostring(L, code.c_str()), 0);
    lua_getglobal(L, "answer");
    const bool answer = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return answer;
  }

  int m_pad = -1;
  std::unique_ptr<ScriptKeyTable> m_keys;
  std::unique_ptr<LuaSubgame> m_game;
  std::unique_ptr<GameLuaEnvironment> m_environment;
  lua_State* L = nullptr;
};

TEST_F(LuaLibInputTest, AKeyPressedLatchReportsOnceAndReArmsOnlyWhenItSeesTheKeyUp) {
  dinput::InjectKey(kScanA, true);
  Tick();
  EXPECT_EQ(Ask("IsKeyADown"), "true");
  EXPECT_TRUE(Pressed("IsKeyAPressed"));
  EXPECT_FALSE(Pressed("IsKeyAPressed"));
  Tick();
  EXPECT_FALSE(Pressed("IsKeyAPressed"));  // still held a frame later

  // Released and pressed again between two calls: the latch never saw it up.
  dinput::InjectKey(kScanA, false);
  Tick();
  dinput::InjectKey(kScanA, true);
  Tick();
  EXPECT_FALSE(Pressed("IsKeyAPressed"));

  dinput::InjectKey(kScanA, false);
  Tick();
  EXPECT_EQ(Ask("IsKeyADown"), "false");
  EXPECT_FALSE(Pressed("IsKeyAPressed"));  // sees it up: re-armed
  dinput::InjectKey(kScanA, true);
  Tick();
  EXPECT_TRUE(Pressed("IsKeyAPressed"));
  dinput::InjectKey(kScanA, false);
  Tick();
  EXPECT_FALSE(Pressed("IsKeyAPressed"));
}

// A key, a mouse button or a pad button pressed and let go between two input
// updates is pressed once in the frame after, reads down for that frame only,
// and is not pressed again. (The mouse's buttons are the merged controller's,
// the one a player on keyboard and mouse holds.)
TEST_F(LuaLibInputTest, ATapBetweenTwoUpdatesIsPressedOnceInTheNextFrame) {
  const struct {
    const char* down;
    const char* pressed;
    int controller;
    std::function<void(bool)> set;
  } cases[] = {
      {"IsKeyADown", "IsKeyAPressed", 0, [](bool down) { dinput::InjectKey(kScanA, down); }},
      {"IsMouseLDown", "IsMouseLPressed", ControllerManager::kMerged,
       [](bool down) { dinput::InjectMouse(dinput::DIMOFS_BUTTON0, down ? 0x80 : 0); }},
      {"IsCrossDown", "IsCrossPressed", 0, [this](bool down) { JoyButton(m_pad, kCross, down); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pressed);
    m_game->HandleControlInput(0, &Controller(c.controller));
    c.set(true);
    c.set(false);
    Tick();
    EXPECT_EQ(Ask(c.down), "true");
    EXPECT_TRUE(Pressed(c.pressed));
    EXPECT_FALSE(Pressed(c.pressed));
    Tick();
    EXPECT_EQ(Ask(c.down), "false");
    EXPECT_FALSE(Pressed(c.pressed));
    // Two taps in one update are one press.
    for (int i = 0; i < 2; ++i) {
      c.set(true);
      c.set(false);
    }
    Tick();
    EXPECT_TRUE(Pressed(c.pressed));
    Tick();
    EXPECT_FALSE(Pressed(c.pressed));
  }
}

TEST_F(LuaLibInputTest, CtrlAndCtrlLKeepLatchesOfTheirOwn) {
  EXPECT_FALSE(Pressed("IsKeyCtrlPressed"));
  EXPECT_FALSE(Pressed("IsKeyCtrlLPressed"));
  dinput::InjectKey(kScanLeftCtrl, true);
  dinput::InjectKey(kScanL, true);
  Tick();
  EXPECT_TRUE(Pressed("IsKeyCtrlPressed"));
  EXPECT_TRUE(Pressed("IsKeyCtrlLPressed"));
  EXPECT_FALSE(Pressed("IsKeyCtrlPressed"));
  EXPECT_FALSE(Pressed("IsKeyCtrlLPressed"));
  EXPECT_TRUE(Pressed("IsKeyLPressed"));  // L's own latch is a third
  dinput::InjectKey(kScanLeftCtrl, false);
  dinput::InjectKey(kScanL, false);
  Tick();
  EXPECT_FALSE(Pressed("IsKeyCtrlPressed"));
  EXPECT_FALSE(Pressed("IsKeyCtrlLPressed"));
  EXPECT_FALSE(Pressed("IsKeyLPressed"));
}

TEST_F(LuaLibInputTest, KeysReadTheirCodesAndRightCtrlWithLIsNoCtrlL) {
  struct Case {
    std::vector<uint32_t> scans;
    const char* down;
    const char* expected;
  } cases[] = {
      {{kScanRightCtrl, kScanL}, "IsKeyCtrlDown", "true"},
      {{kScanRightCtrl, kScanL}, "IsKeyCtrlLDown", "false"},
      {{kScanLeftCtrl, kScanL}, "IsKeyCtrlLDown", "true"},
      {{kScanLeftCtrl}, "IsKeyCtrlLDown", "false"},
      {{kScanRightShift}, "IsKeyShiftDown", "true"},
      {{kScanRightAlt}, "IsKeyAltDown", "true"},
      {{kScanRightAlt}, "IsKeyCtrlDown", "false"},
      {{kScanF9}, "IsKeyF9Down", "true"},
      {{kScan0}, "IsKey0Down", "true"},
      {{kScan0}, "IsKey9Down", "false"},
      {{kScanD}, "IsKeyDDown", "true"},
  };
  for (const Case& c : cases) {
    for (uint32_t scan : c.scans) dinput::InjectKey(scan, true);
    Tick();
    EXPECT_EQ(Ask(c.down), c.expected) << c.down << " with " << c.scans.size() << " keys, first " << c.scans[0];
    for (uint32_t scan : c.scans) dinput::InjectKey(scan, false);
    Tick();
    EXPECT_EQ(Ask(c.down), "false") << c.down;
  }
}

TEST_F(LuaLibInputTest, APadPressIsReportedToTheFirstPressedQueryOnly) {
  JoyButton(m_pad, kCross, true);
  Tick();
  EXPECT_EQ(Ask("IsCrossDown"), "true");
  EXPECT_EQ(Ask("IsConfirmDown"), "true");
  EXPECT_TRUE(Pressed("IsCrossPressed"));
  EXPECT_FALSE(Pressed("IsCrossPressed"));
  EXPECT_FALSE(Pressed("IsConfirmPressed"));  // the same press, consumed
  Tick();
  EXPECT_FALSE(Pressed("IsCrossPressed"));  // held: no new press

  // A press released before any query is never reported.
  JoyButton(m_pad, kCross, false);
  Tick();
  JoyButton(m_pad, kCircle, true);
  Tick();
  JoyButton(m_pad, kCircle, false);
  Tick();
  EXPECT_FALSE(Pressed("IsCirclePressed"));
  EXPECT_FALSE(Pressed("IsNotCancelPressed"));

  JoyButton(m_pad, kCircle, true);
  Tick();
  EXPECT_TRUE(Pressed("IsNotCancelPressed"));
  EXPECT_FALSE(Pressed("IsCirclePressed"));
}

TEST_F(LuaLibInputTest, CancelSuppressionHidesOnlyTheCancelButtonFromDownQueries) {
  JoyButton(m_pad, kTriangle, true);
  JoyButton(m_pad, kCross, true);
  Tick();
  m_game->SetInputWait();
  EXPECT_EQ(Ask("IsTriangleDown"), "false");
  EXPECT_EQ(Ask("IsCancelDown"), "false");
  EXPECT_EQ(Ask("IsConfirmDown"), "true");
  EXPECT_EQ(Ask("IsCrossDown"), "true");
  EXPECT_EQ(Ask("IsNotCancelDown"), "false");
  EXPECT_TRUE(Pressed("IsCancelPressed"));
  EXPECT_TRUE(Pressed("IsConfirmPressed"));

  // A fresh press while still suppressed reaches the direct Pressed query.
  JoyButton(m_pad, kTriangle, false);
  Tick();
  JoyButton(m_pad, kTriangle, true);
  Tick();
  EXPECT_TRUE(Pressed("IsTrianglePressed"));
  EXPECT_EQ(Ask("IsTriangleDown"), "false");

  // Held Cancel keeps the flag; once it is up the sub-game clears it.
  m_game->HandleControlInput(0, &Controller(0));
  EXPECT_TRUE(m_game->InputWait());
  EXPECT_EQ(Ask("IsTriangleDown"), "false");
  JoyButton(m_pad, kTriangle, false);
  Tick();
  m_game->HandleControlInput(0, &Controller(0));
  EXPECT_FALSE(m_game->InputWait());
  JoyButton(m_pad, kTriangle, true);
  Tick();
  EXPECT_EQ(Ask("IsTriangleDown"), "true");
  EXPECT_EQ(Ask("IsCancelDown"), "true");
}

TEST_F(LuaLibInputTest, OutsidePlayerSlotsEveryPadQueryIsZeroOrFalseWhileKeysWork) {
  JoyButton(m_pad, kCross, true);
  StickX(m_pad, 0.85f);
  dinput::InjectKey(kScanA, true);
  Tick();
  EXPECT_EQ(Ask("AxisLeftXValue"), "1");
  const char* const kEveryPadQuery =
      "local bad = {}\n"
      "for name, f in pairs(LuaLib) do\n"
      "  if type(f) == 'function' and (name:match('^Axis') or (name:match('^Is') and not name:match('^IsKey')\n"
      "      and (name:match('Down$') or name:match('Pressed$')) and name ~= 'IsHandheld')) then\n"
      "    local v = f()\n"
      "    if v ~= false and v ~= 0 then bad[#bad + 1] = name end\n"
      "    count = count + 1\n"
      "  end\n"
      "end\n"
      "answer = table.concat(bad, ' ')";
  for (int32_t slot : {0, 5, 6, 7, 8, 2}) {  // slot 2: player 2 has no controller
    m_game->SetCurrentSlot(slot);
    ASSERT_EQ(luaL_dostring(L, (std::string("count = 0\n") + kEveryPadQuery).c_str()), 0) << lua_tostring(L, -1);
    lua_getglobal(L, "answer");
    EXPECT_STREQ(lua_tostring(L, -1), "") << slot;
    lua_pop(L, 1);
    lua_getglobal(L, "count");
    EXPECT_EQ(lua_tonumber(L, -1), 56.0) << slot;  // 4 axes and 26 button words twice
    lua_pop(L, 1);
    EXPECT_EQ(Ask("IsKeyADown"), "true") << slot;
  }
  // Nothing was consumed outside the player's slot.
  m_game->SetCurrentSlot(1);
  EXPECT_TRUE(Pressed("IsCrossPressed"));
}

TEST_F(LuaLibInputTest, TheMouseWheelReadsTheNotchesOfThisFrameInAnySlot) {
  m_game->SetCurrentSlot(0);
  dinput::InjectMouse(8, 240);
  Tick();
  EXPECT_EQ(Ask("GetMouseWheel"), "2");
  Tick();
  EXPECT_EQ(Ask("GetMouseWheel"), "0");
}

}  // namespace
