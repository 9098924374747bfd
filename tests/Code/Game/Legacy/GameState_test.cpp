// The sub-game's loading machine, headless over the game manager and a test
// game script: the sub-game is made in state 3's work, sound resumes and the
// game's Init runs on the sixth frame of state 4, the screen fades in and the
// game runs; and, on a machine of its own, the waiting rules of requests, the
// fade switch and the ownership of offered descriptions.
#include "Code/Game/Legacy/GameState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/GameManager.h"
#include "Code/Game/Legacy/AppState.h"
#include "Code/Game/Legacy/GameStateMode.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/NamedEventList.h"
#include "Code/Game/SubGameDesc.h"
#include "../overlay_fixture.h"
#include "legacy_fixture.h"
#include "res/frlua/frLua.h"

namespace {

std::vector<std::string> g_log;

int Log(lua_State* L) {
  g_log.push_back(lua_tostring(L, 1) ? lua_tostring(L, 1) : "?");
  return 0;
}

const char* const kGameScript = R"lua(
Quillmoor = {}
for _, name in ipairs({"GameStartup", "ServerStartup", "MachineLocalStartup", "PlayerStartup", "GameInit",
    "ServerInit", "MachineLocalInit", "PlayerInit", "PlayerAdvance", "ServerAdvance", "MachineLocalAdvance",
    "PreRenderWorld", "RenderWorldPostEffect", "RenderGui", "RenderFullScreenGui", "HandleControlInput",
    "GameShutdown", "ServerShutdown", "MachineLocalShutdown", "PlayerShutdown"}) do
  Quillmoor[name] = function() log(name) end
end
)lua";

int Count(const std::string& entry) {
  int n = 0;
  for (const std::string& e : g_log) n += e == entry;
  return n;
}

uint32_t EventFlags(const char* name) { return GetNamedEventList()->Get(name)->flags; }

class GameStateRun : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_subGameAdvanced = 0;
    WriteModuleOverlay("_Win32/production/quillmoor", {{"_quillmoorModule", kGameScript}});
    frLuaInitialise();
    manager = new GameManager;
    lua_register(manager->LuaEnvironment()->GetState(), "log", Log);
    // Front end, logo, then the sub-game mode of id 11.
    while (manager->GetAppState()->GetCurrent() != 11) {
      manager->Advance(kFrame);
      ASSERT_LT(++frames, 10);
    }
    mode = dynamic_cast<GameStateMode*>(manager->CurrentState());
    ASSERT_NE(mode, nullptr);
    machine = mode->GetGameState();
    ASSERT_NE(machine, nullptr);
  }
  void TearDown() override {
    delete manager;
    frLuaShutdown();
  }
  // Frames until the machine reaches the state; false after the limit.
  bool RunUntil(int32_t state, int limit = 40) {
    for (int i = 0; i < limit && machine->State() != state; ++i) manager->Advance(kFrame);
    return machine->State() == state;
  }

  static constexpr float kFrame = 0.02f;
  GameWorkDir work;
  RecordingAudio audio;
  GameManager* manager = nullptr;
  GameStateMode* mode = nullptr;
  GameState* machine = nullptr;
  int frames = 0;
};

}  // namespace

TEST_F(GameStateRun, LoadsTheSubGameResumesSoundOnTheSixthFrameAndRuns) {
  // The empty id 0 loads first, behind a fade-out of no time.
  ASSERT_TRUE(RunUntil(0));
  EXPECT_EQ(machine->LoadedId(), 0);
  ASSERT_NE(ScreenFader::Get(), nullptr);
  EXPECT_EQ(ScreenFader::Get()->GetState(0), ScreenFader::kFadedOut);
  manager->Advance(kFrame);  // the description is handed in with the request for 20
  EXPECT_EQ(machine->LoadedId(), 20);
  EXPECT_NE(machine->CurrentDescription(), nullptr);
  EXPECT_EQ(audio.Count("PauseSounds"), 0);

  manager->Advance(kFrame);  // state 0: sound and music pause
  EXPECT_EQ(machine->State(), 1);
  EXPECT_EQ(audio.Count("PauseSounds"), 1);
  EXPECT_EQ(audio.Count("PauseMusic"), 1);
  EXPECT_EQ(mode->GetSubGame(), nullptr);

  manager->Advance(kFrame);  // state 1 loads the variant's overlay and makes the sub-game
  EXPECT_EQ(machine->State(), 4);
  ASSERT_NE(mode->GetSubGame(), nullptr);
  EXPECT_EQ(mode->GetSubGame(), LuaSubgame::Current());
  EXPECT_EQ(mode->GetSubGame()->Status(), 0);
  // The Lua sub-game made every camera a slave of its player's view.
  for (int32_t p = 0; p < GameStateMode::kPlayers; ++p) {
    Camera* camera = mode->GetCamera(p);
    ASSERT_NE(camera, nullptr) << p;
    EXPECT_EQ(GetPlayerCamera(p), camera) << p;
    EXPECT_EQ(camera->mode, Camera::kSlave) << p;
    const PlayerView& view = mode->GetSubGame()->View(p);
    EXPECT_EQ(std::memcmp(&camera->position, &view.position, sizeof(Vec4)), 0) << p;
    EXPECT_EQ(std::memcmp(&camera->forward, &view.basis[2], sizeof(Vec4)), 0) << p;
  }

  for (int frame = 1; frame <= 5; ++frame) {
    manager->Advance(kFrame);
    EXPECT_EQ(machine->State(), 4) << frame;
    EXPECT_EQ(audio.Count("ResumeSounds"), 0) << frame;
    EXPECT_EQ(Count("GameInit"), 0) << frame;
    EXPECT_EQ(EventFlags(kEventOnSubGameReady) & NamedEvent::kUp, 0u) << frame;
    EXPECT_EQ(g_subGameAdvanced, 0) << frame;
  }
  manager->Advance(kFrame);  // the sixth frame in state 4
  EXPECT_EQ(audio.Count("ResumeSounds"), 1);
  EXPECT_EQ(audio.Count("ResumeMusic"), 1);
  EXPECT_GT(Count("GameInit"), 0);  // once for each occupied slot
  EXPECT_EQ(EventFlags(kEventOnSubGameReady), NamedEvent::kUp);
  EXPECT_EQ(machine->State(), 7);
  EXPECT_EQ(g_subGameAdvanced, 1);  // ends the application's white start-up screen
  EXPECT_EQ(Count("ServerAdvance"), 1);
  EXPECT_EQ(ScreenFader::Get()->GetState(0), ScreenFader::kFadingIn);

  // The 0.5 s fade-in ends, "ScreenFadedIn" pulses and the machine runs.
  ASSERT_TRUE(RunUntil(8, 40));
  EXPECT_EQ(ScreenFader::Get()->GetState(0), ScreenFader::kIdle);
  EXPECT_NE(EventFlags(kEventScreenFadedIn) & NamedEvent::kPulsed, 0u);
  EXPECT_EQ(mode->GetControllerType(), 11);
  int advances = Count("ServerAdvance");
  manager->Advance(kFrame);
  EXPECT_EQ(Count("ServerAdvance"), advances + 1);
}

TEST_F(GameStateRun, DeletingTheModeUnloadsTheSubGameAndLowersTheEvent) {
  ASSERT_TRUE(RunUntil(7));
  ASSERT_NE(LuaSubgame::Current(), nullptr);
  ASSERT_TRUE(manager->GetAppState()->Request(15));
  audio.calls.clear();
  manager->Advance(kFrame);
  EXPECT_EQ(manager->CurrentState(), nullptr);
  EXPECT_EQ(GameStateMode::Get(), nullptr);
  EXPECT_EQ(GameState::Get(), nullptr);
  EXPECT_EQ(LuaSubgame::Current(), nullptr);
  EXPECT_GT(Count("GameShutdown"), 0);
  EXPECT_EQ(EventFlags(kEventOnSubGameReady) & NamedEvent::kUp, 0u);
  EXPECT_GE(audio.Count("StopAll"), 2);  // the application state's and the unload's
}

namespace {

// A machine on its own: no mode, so no sub-game is ever made.
class Machine : public ::testing::Test {
 protected:
  GameState machine;
};

}  // namespace

TEST_F(Machine, StartsFadedOutTowardsTheEmptyId) {
  EXPECT_EQ(GameState::Get(), &machine);
  EXPECT_EQ(machine.State(), 9);
  EXPECT_TRUE(machine.RequestPending());
  EXPECT_EQ(machine.RequestedId(), 0);
  EXPECT_TRUE(machine.FadeOnChange());
  EXPECT_EQ(machine.GetFadeRequest().fadeOut, 0.0f);
  EXPECT_EQ(machine.GetFadeRequest().fadeIn, -1.0f);
}

TEST_F(Machine, APendingRequestWaitsInStates2And3AndLeaves13Through10) {
  struct Case {
    int32_t state;
    bool loads;
  } cases[] = {{2, false}, {3, false}, {13, true}, {4, true}, {5, true}, {6, true}, {10, true}, {-1, true}};
  for (const Case& c : cases) {
    GameState m;
    m.SetState(c.state);
    m.Advance(0.02f);
    EXPECT_EQ(m.RequestPending(), !c.loads) << c.state;
    EXPECT_EQ(m.State(), c.loads ? 0 : c.state) << c.state;
    EXPECT_EQ(m.LoadedId(), c.loads ? 0 : GameState::kNoId) << c.state;
  }
}

TEST_F(Machine, ARefusedRequestFreesItsDescriptionAndAnAcceptedOneIsKept) {
  // Kit memory is not seen by the leak checker: the description counts itself.
  struct CountedDesc : SubGameDesc {
    explicit CountedDesc(int* deleted) : SubGameDesc(nullptr), m_deleted(deleted) {}
    ~CountedDesc() override { ++*m_deleted; }
    int* m_deleted;
  };
  int deleted = 0;
  EXPECT_FALSE(machine.Request(20, new CountedDesc(&deleted), 0.5f));  // one is pending already
  EXPECT_EQ(deleted, 1);
  EXPECT_TRUE(machine.CancelRequest());
  EXPECT_TRUE(machine.IsIdle());
  SubGameDesc* description = SubGameDesc::Make();
  ASSERT_TRUE(machine.Request(20, description, 0.5f));
  EXPECT_TRUE(machine.FadeOnChange());
  EXPECT_EQ(machine.FadeTime(), 0.5f);
  machine.SetState(10);
  machine.Advance(0.02f);
  EXPECT_EQ(machine.CurrentDescription(), description);
  EXPECT_EQ(machine.LoadedId(), 20);
  // A second description is copied over the first and freed.
  ASSERT_TRUE(machine.Request(21, SubGameDesc::Make(), -1.0f));
  EXPECT_FALSE(machine.FadeOnChange());
  machine.Advance(0.02f);
  EXPECT_EQ(machine.CurrentDescription(), description);
  EXPECT_TRUE(machine.IsLoaded21());
  // A pending description that is cancelled, or replaced, is freed too.
  ASSERT_TRUE(machine.Request(22, new CountedDesc(&deleted), 0.5f));
  machine.CancelRequest();
  EXPECT_EQ(deleted, 2);
}

TEST_F(Machine, WithoutASubGameStates3Then4MakeNothingAndGoIdle) {
  machine.CancelRequest();
  machine.SetState(3);
  machine.Advance(0.02f);
  EXPECT_EQ(machine.State(), 10);
  EXPECT_EQ(machine.CurrentSubGame(), nullptr);
}

TEST_F(Machine, FadeSwitchByState) {
  struct Case {
    int32_t state;
    bool answer;
    int32_t after;
  } cases[] = {{7, true, 11}, {8, true, 11}, {9, false, 9},   {10, false, 10}, {0, true, 0},
               {6, true, 6},  {13, true, 13}, {2, false, 2},  {-1, false, -1}};
  for (const Case& c : cases) {
    GameState m;
    m.CancelRequest();
    m.GetFadeRequest().SetNone();
    m.SetState(c.state);
    EXPECT_EQ(m.ConsumeFadeSwitch(), c.answer) << c.state;
    EXPECT_EQ(m.State(), c.after) << c.state;
    EXPECT_EQ(m.GetFadeRequest().fadeOut, c.after == 11 ? m.FadeTime() : -1.0f) << c.state;
  }
}

TEST_F(Machine, ARequestWhileRunningFadesOutFirstWhenItAsksForAFade) {
  FadeRenderer renderer;
  ScreenFader fader(&renderer);
  machine.CancelRequest();
  machine.SetState(8);
  ASSERT_TRUE(machine.Request(5, nullptr, 1.0f));
  machine.Advance(0.02f);
  EXPECT_EQ(machine.State(), 9);  // waits for the fade
  EXPECT_EQ(machine.GetFadeRequest().fadeOut, 1.0f);
  machine.Advance(0.02f);
  EXPECT_EQ(machine.State(), 9);
  fader.FadeOut(0.0f, 0);
  machine.Advance(0.02f);
  EXPECT_EQ(machine.State(), 0);
  EXPECT_EQ(machine.LoadedId(), 5);
}

TEST(SubGameStateRestart, WithACountAlsoDropsTheGivenReference) {
  AppState app(15);
  app.Step();
  SubGameState state(nullptr, 5);
  fString kept("level");
  fStringBlock* block = const_cast<fStringBlock*>(kept.Block());
  text_block::AddRef(block);  // the caller's reference, handed over
  EXPECT_TRUE(state.RestartWithCount(block));
  EXPECT_EQ(block->refCount, 1);
  EXPECT_TRUE(app.IsRequestPending());
  EXPECT_EQ(app.RequestedId(), 5);
  EXPECT_TRUE(state.RestartWithCount(nullptr));  // nothing to drop
}

TEST(SubGameStateRestart, AsksForAResumeAndItsOwnApplicationStateAgain) {
  AppState app(15);
  app.Step();
  SubGameState state(nullptr, 7);
  EXPECT_TRUE(state.Restart());
  EXPECT_TRUE(app.IsRequestPending());
  EXPECT_EQ(app.RequestedId(), 7);
  EXPECT_FALSE(app.RequestPause(0));  // the restart's pause request is held
}
