// Script modules: test scripts are LuaModule resources of the sub-game's
// overlay in slot 3, loaded through the overlay manager as the game loads
// them. Covered: every phase call's name and arguments, the stack level
// however much scripts return, run-time replacement of a phase function,
// coroutine phase entries, shared scripts with separate module tables, the
// current module during a call, and the fatal end of a failing call.
#include "Code/Game/ScriptModule.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/OverlayManager.h"
#include "overlay_fixture.h"
#include "res/frlua/frLua.h"

namespace {

// Every phase function records its name and arguments in `calls` and
// returns three values.
const char* const kRecordingScript = R"lua(
calls = {}
Quillmoor = {}
for _, name in ipairs({"GameStartup", "ServerStartup", "MachineLocalStartup", "PlayerStartup", "GameInit",
    "ServerInit", "MachineLocalInit", "PlayerInit", "PlayerAdvance", "ServerAdvance", "MachineLocalAdvance",
    "PreRenderWorld", "RenderWorldPostEffect", "RenderGui", "RenderFullScreenGui", "HandleControlInput",
    "GameShutdown", "ServerShutdown", "MachineLocalShutdown", "PlayerShutdown"}) do
  Quillmoor[name] = function(...)
    local text = name .. "("
    for i = 1, select("#", ...) do
      local v = select(i, ...)
      text = text .. (i > 1 and "," or "") .. type(v) .. ":" .. tostring(v)
      if type(v) == "number" and math.floor(v) == v then text = text .. "i" end
    end
    calls[#calls + 1] = text .. ")"
    return 1, "two", {}
  end
end
)lua";

const char* const kSwappingScript = R"lua(
log = {}
Quillmoor = {}
function Quillmoor.PlayerAdvance(dt, slot)
  log[#log + 1] = "first"
  Quillmoor.PlayerAdvance = function(dt, slot) log[#log + 1] = "second " .. slot end
end
)lua";

const char* const kCoroutineScript = R"lua(
got = {}
Quillmoor = {}
Quillmoor.PlayerAdvance = coroutine.create(function(dt, slot)
  while true do
    got[#got + 1] = dt .. "/" .. slot
    dt, slot = coroutine.yield("a", "b", "c")
  end
end)
)lua";

// Loaded once however many modules name it; each call notes the module
// table the environment holds while it runs and whether startup is on.
const char* const kSharedScript = R"lua(
loads = (loads or 0) + 1
Quillmoor = {}
function Quillmoor.GameStartup() seen, starting = currentModule(), inStartup() end
function Quillmoor.ServerStartup() seen, starting = currentModule(), inStartup() end
function Quillmoor.RenderGui(slot) seen, starting = currentModule(), inStartup() end
)lua";

ScriptModule* g_probed = nullptr;

int CurrentModule(lua_State* L) {
  GameLuaEnvironment::Get()->m_currentModule.Push(L);
  return 1;
}

int InStartup(lua_State* L) {
  lua_pushboolean(L, g_probed && g_probed->InStartup());
  return 1;
}

}  // namespace

class ScriptModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteModuleOverlay("_Win32/production/quillmoor",
                       {{"game", kRecordingScript},
                        {"swap", kSwappingScript},
                        {"co", kCoroutineScript},
                        {"shared", kSharedScript},
                        {"noGameTable", "answer = 42"},
                        {"noPhases", "Quillmoor = {}"},
                        {"raises", "Quillmoor = {PlayerAdvance = function(dt, slot) error('slot ' .. slot) end}"}});
    frLuaInitialise();
    m_overlays = std::make_unique<OverlayManager>();
    ASSERT_TRUE(m_overlays->SetOverlaySlot(3, "Production\\Quillmoor"));
    ASSERT_NE(m_overlays->Overlay(3), nullptr);
    m_environment = std::make_unique<GameLuaEnvironment>(m_overlays->GetContainer());
    L = m_environment->GetState();
    lua_register(L, "currentModule", CurrentModule);
    lua_register(L, "inStartup", InStartup);
  }
  void TearDown() override {
    g_probed = nullptr;
    m_environment.reset();
    m_overlays.reset();
    frLuaShutdown();
  }
  frLuaValue Global(const char* name) { return m_environment->Context()->GetGlobal(name); }
  std::string GlobalText(const char* name) {
    fString text;
    return Global(name).ToString(text) ? text.CStr() : "(not a string)";
  }
  // The entries of a global array of strings, joined with "|".
  std::string Joined(const char* name) {
    lua_getglobal(L, name);
    std::string out;
    for (int i = 1; lua_rawgeti(L, -1, i), !lua_isnil(L, -1); ++i) {
      out += (i > 1 ? "|" : "") + std::string(lua_tostring(L, -1));
      lua_pop(L, 1);
    }
    lua_pop(L, 2);
    return out;
  }

  GameWorkDir m_work;
  std::unique_ptr<OverlayManager> m_overlays;
  std::unique_ptr<GameLuaEnvironment> m_environment;
  lua_State* L = nullptr;
};

TEST_F(ScriptModuleTest, EveryPhaseCallsItsFunctionWithItsArgumentsAndDropsTheResults) {
  ScriptModule module("game", nullptr);
  struct Phase {
    std::function<void()> call;
    const char* recorded;
  };
  const std::vector<Phase> phases = {
      {[&] { module.GameStartup(); }, "GameStartup()"},
      {[&] { module.ServerStartup(); }, "ServerStartup()"},
      {[&] { module.MachineLocalStartup(); }, "MachineLocalStartup()"},
      {[&] { module.PlayerStartup(2); }, "PlayerStartup(number:2i)"},
      {[&] { module.GameInit(); }, "GameInit()"},
      {[&] { module.ServerInit(); }, "ServerInit()"},
      {[&] { module.MachineLocalInit(); }, "MachineLocalInit()"},
      {[&] { module.PlayerInit(4); }, "PlayerInit(number:4i)"},
      {[&] { module.PlayerAdvance(0.25f, 1); }, "PlayerAdvance(number:0.25,number:1i)"},
      {[&] { module.ServerAdvance(0.5f); }, "ServerAdvance(number:0.5)"},
      {[&] { module.MachineLocalAdvance(0.125f); }, "MachineLocalAdvance(number:0.125)"},
      {[&] { module.PreRenderWorld(); }, "PreRenderWorld()"},
      {[&] { module.RenderWorldPostEffect(3); }, "RenderWorldPostEffect(number:3i)"},
      {[&] { module.RenderGui(5); }, "RenderGui(number:5i)"},
      {[&] { module.RenderFullScreenGui(); }, "RenderFullScreenGui()"},
      {[&] { module.HandleControlInput(1); }, "HandleControlInput(number:1i)"},
      {[&] { EXPECT_TRUE(module.GameShutdown()); }, "GameShutdown()"},
      {[&] { EXPECT_TRUE(module.ServerShutdown()); }, "ServerShutdown()"},
      {[&] { EXPECT_TRUE(module.MachineLocalShutdown()); }, "MachineLocalShutdown()"},
      {[&] { EXPECT_TRUE(module.PlayerShutdown(3)); }, "PlayerShutdown(number:3i)"},
  };
  int level = lua_gettop(L);
  std::string expected;
  // fifty rounds of all twenty: 1,000 calls, each returning three values
  for (int round = 0; round < 50; ++round) {
    for (const Phase& phase : phases) {
      phase.call();
      if (round == 0) expected += (expected.empty() ? "" : "|") + std::string(phase.recorded);
    }
    ASSERT_EQ(lua_gettop(L), level) << "round " << round;
  }
  std::string recorded = Joined("calls");
  EXPECT_EQ(recorded.substr(0, expected.size()), expected);
  EXPECT_EQ(recorded.size(), 50 * (expected.size() + 1) - 1);
}

TEST_F(ScriptModuleTest, APhaseFunctionReplacedDuringAFrameIsTheOneCalledNext) {
  ScriptModule module("swap", nullptr);
  module.PlayerAdvance(0.1f, 1);
  module.PlayerAdvance(0.1f, 2);
  module.PlayerAdvance(0.1f, 3);
  EXPECT_EQ(Joined("log"), "first|second 2|second 3");
}

TEST_F(ScriptModuleTest, ACoroutineEntryIsResumedWithThePhaseArguments) {
  ScriptModule module("co", nullptr);
  int level = lua_gettop(L);
  module.PlayerAdvance(0.5f, 2);
  module.PlayerAdvance(0.25f, 3);
  EXPECT_EQ(lua_gettop(L), level);  // the yielded values are dropped too
  EXPECT_EQ(Joined("got"), "0.5/2|0.25/3");
}

TEST_F(ScriptModuleTest, ModulesOfOneScriptShareItsGameTableButNotTheirModuleTables) {
  ScriptModule first("@shared", nullptr);
  ScriptModule second("shared", nullptr);
  EXPECT_EQ(Global("loads").ToInteger(), 1);
  EXPECT_TRUE(first.GameTable().IsTable());
  EXPECT_EQ(first.GameTable().Holder(), second.GameTable().Holder());
  EXPECT_TRUE(first.ModuleTable().IsTable());
  EXPECT_NE(first.ModuleTable().Holder(), second.ModuleTable().Holder());

  // during a call the environment holds the calling module's table
  struct Case {
    ScriptModule* module;
    std::function<void(ScriptModule&)> call;
    bool starting;
  } cases[] = {
      {&first, [](ScriptModule& m) { m.RenderGui(1); }, false},
      {&second, [](ScriptModule& m) { m.RenderGui(2); }, false},
      {&second, [](ScriptModule& m) { m.GameStartup(); }, true},
      {&first, [](ScriptModule& m) { m.ServerStartup(); }, false},
  };
  for (const Case& c : cases) {
    g_probed = c.module;
    c.call(*c.module);
    EXPECT_EQ(Global("seen").Holder(), c.module->ModuleTable().Holder());
    EXPECT_EQ(Global("starting").ToBoolean(), c.starting);
    EXPECT_FALSE(c.module->InStartup());
  }
}

TEST_F(ScriptModuleTest, AFailingCallEndsTheProgramWithTheScriptError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* script;
    const char* message;
  } cases[] = {
      {"noPhases", "Lua fatal error: attempt to call a nil value"},
      {"noGameTable", "Lua fatal error: attempt to index a nil value"},
      {"raises", "Lua fatal error: .*slot 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EXIT(ScriptModule(c.script, nullptr).PlayerAdvance(0.1f, 4),
                ::testing::ExitedWithCode(kReportFatalExitCode), c.message);
  }
  // a script that cannot be found fails its require the same way
  EXPECT_EXIT(ScriptModule("@nothere", nullptr), ::testing::ExitedWithCode(kReportFatalExitCode),
              "Lua fatal error: .*module 'nothere' not found");
}

TEST(ScriptModuleWithoutAnEnvironment, IsReportedAndItsCallsDoNothing) {
  ASSERT_EQ(GameLuaEnvironment::Get(), nullptr);
  GameReportCapture reports;
  ScriptModule module("@game", nullptr);
  module.GameStartup();
  module.PlayerAdvance(0.1f, 1);
  EXPECT_TRUE(module.PlayerShutdown(1));
  EXPECT_TRUE(module.GameTable().IsEmpty());
  ASSERT_EQ(reports.texts.size(), 1u);
  EXPECT_NE(reports.texts[0].find("No Lua environment to load script module @game"), std::string::npos)
      << reports.texts[0];
}
