// The game manager: its making and unmaking order, the ten steps of Advance,
// the fade request it hands the fades, the one-state rule and the pause.
#include "Code/Game/GameManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Game/GameControllerServices.h"
#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/GameOptions.h"
#include "Code/Game/Legacy/GameState.h"
#include "Code/Game/GameSteps.h"
#include "Code/Game/Legacy/LegacyAudio.h"
#include "Code/Game/Legacy/LegacyGameMode.h"
#include "Code/Game/OverlayManager.h"
#include "core/finput/ControllerServices.h"
#include "platform/os/osClock.h"
#include "res/frlua/frLua.h"

namespace {

void Collect(const char* name, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(name); }

// A state that counts what the manager asks of it.
class FakeState : public LegacyGameMode {
 public:
  void Advance(float) override { ++advances; }
  bool AdvancesWhilePaused() override { return runsWhilePaused; }
  void SetPaused(bool paused) override { pauseCalls.push_back(paused); }
  int32_t GetControllerType() override { return 0; }
  void HandleControlInput(int32_t, GameController*) override {}
  void SyncFades() override { ++syncs; }
  FadeRequest* GetFadeRequest() override { return hasRequest ? &request : nullptr; }
  bool AllowsExit() override { return allowsExit; }
  SubGame* GetSubGame() override { return nullptr; }

  int advances = 0, syncs = 0;
  bool runsWhilePaused = false, hasRequest = false, allowsExit = false;
  std::vector<bool> pauseCalls;
  FadeRequest request;
};

class GameManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { frLuaInitialise(); }
  void TearDown() override {
    SetGameStepSink(nullptr, nullptr);
    frLuaShutdown();
  }
  void Record() {
    steps.clear();
    SetGameStepSink(Collect, &steps);
  }
  std::vector<std::string> steps;
};

TEST_F(GameManagerTest, ClockIsZeroWithoutAManagerAndCountsMicrosecondsWithOne) {
  EXPECT_EQ(GameManager::GetClock(), 0u);
  {
    GameManager manager;
    EXPECT_EQ(GameManager::Get(), &manager);
    EXPECT_EQ(GameManager::GetClock(), 0u);  // read at the start of each Advance
    // 10 MHz counter ticks to microseconds, past 32 bits
    os::SetCounterSource([] { return int64_t(123456789012); });
    manager.Advance(0.02f);
    os::SetCounterSource(nullptr);
    EXPECT_EQ(GameManager::GetClock(), 12345678901u);
  }
  EXPECT_EQ(GameManager::Get(), nullptr);
  EXPECT_EQ(GameManager::GetClock(), 0u);
}

// A stepped clock counts frames of its rate, whatever the real clock reads,
// without rounding adding up; 0 gives the real clock back.
TEST_F(GameManagerTest, ASteppedClockCountsFramesAndIgnoresTheRealClock) {
  GameManager manager;
  // Id 4 leaves no state, so the steps run without a sub-game to load.
  manager.GetAppState()->Step();
  ASSERT_TRUE(manager.GetAppState()->Request(4));
  manager.SetSteppedClock(60);
  os::SetCounterSource([] { return int64_t(987654321); });
  std::vector<uint64_t> seen;
  for (int i = 0; i < 3; ++i) {
    manager.Advance(1.0f / 60);
    seen.push_back(GameManager::GetClock());
  }
  for (int i = 3; i < 60; ++i) manager.Advance(1.0f / 60);
  EXPECT_EQ(seen, (std::vector<uint64_t>{16666, 33333, 50000}));
  EXPECT_EQ(GameManager::GetClock(), 1000000u) << "sixty steps are one second";
  manager.SetSteppedClock(0);
  manager.Advance(0.02f);
  os::SetCounterSource(nullptr);
  EXPECT_EQ(GameManager::GetClock(), 98765432u);
}

TEST_F(GameManagerTest, MakesAndUnmakesItsPartsInOrder) {
  Record();
  {
    GameManager manager;
    EXPECT_NE(manager.LuaEnvironment(), nullptr);
    EXPECT_EQ(GameLuaEnvironment::Get(), manager.LuaEnvironment());
    const std::vector<std::string> made = {
        "ControllerManager::ControllerManager", "SoundPool::SoundPool", "MusicPlayer::MusicPlayer",
        "SaveGameBlock::SaveGameBlock", "GameOptions::GameOptions", "GameOptions::Load", "ScriptKeyTable::Create",
        "OverlayManager::OverlayManager", "FadeRenderer::FadeRenderer", "ScreenFader::ScreenFader",
        "FadeRequest::FadeRequest", "GameLuaEnvironment::GameLuaEnvironment", "AppState::AppState",
        "Screen::Create", "ControllerManager::CreateMousePointer"};
    EXPECT_EQ(steps, made);
    steps.clear();
  }
  const std::vector<std::string> unmade = {
      "Screen::Destroy", "AppState::~AppState", "GameLuaEnvironment::~GameLuaEnvironment",
      "ScreenFader::~ScreenFader", "FadeRenderer::~FadeRenderer", "FadeRequest::~FadeRequest",
      "OverlayManager::~OverlayManager", "ScriptKeyTable::Destroy", "GameOptions::~GameOptions",
      "SaveGameBlock::~SaveGameBlock", "MusicPlayer::~MusicPlayer", "SoundPool::~SoundPool",
      "ControllerManager::~ControllerManager"};
  EXPECT_EQ(steps, unmade);
  EXPECT_EQ(GameLuaEnvironment::Get(), nullptr);
}

TEST_F(GameManagerTest, ScriptsAreLookedUpInTheOverlayContainer) {
  {
    GameManager manager;
    ASSERT_NE(manager.GetOverlayManager(), nullptr);
    EXPECT_EQ(OverlayManager::Get(), manager.GetOverlayManager());
    ASSERT_NE(manager.LuaEnvironment(), nullptr);
    EXPECT_EQ(manager.LuaEnvironment()->Context()->GetSymbolSource(), manager.GetOverlayManager()->GetContainer());
    EXPECT_TRUE(manager.LuaEnvironment()->Context()->GetGlobal("LuaLib").IsTable());
  }
  EXPECT_EQ(OverlayManager::Get(), nullptr);
}

TEST_F(GameManagerTest, AdvanceWithoutAStateRunsEveryStepAndStartsNoFade) {
  GameManager manager;
  // Id 4 cannot be entered: the step deletes the front end and leaves no state.
  ASSERT_NE(manager.GetAppState(), nullptr);
  manager.GetAppState()->Step();
  ASSERT_NE(manager.CurrentState(), nullptr);
  ASSERT_TRUE(manager.GetAppState()->Request(4));
  Record();
  manager.Advance(0.02f);
  const std::vector<std::string> expected = {
      "GameManager::Clock",       "AppState::Step",         "NamedEventList::Advance",  "GameLuaEnvironment::Step",
      "SoundPool::UpdateListener", "MusicPlayer::Update",    "Audio_Update",             "ScriptKeyTable::Update",
      "ControllerManager::Update", "ScreenFader::FadeOut -1", "ScreenFader::FadeIn -1", "ScreenFader::Advance",
      "NamedEventList::EndFrame"};
  EXPECT_EQ(steps, expected);
  ASSERT_NE(manager.GetFadeRequest(), nullptr);
  EXPECT_EQ(manager.GetFadeRequest()->fadeOut, -1.0f);
  EXPECT_EQ(manager.GetFadeRequest()->fadeIn, -1.0f);
}

TEST_F(GameManagerTest, AStateIsAdvancedAndItsFadeRequestMerged) {
  struct Case {
    bool hasRequest;
    FadeRequest theirs;
    float fadeIn, fadeOut;
  } cases[] = {
      {false, {}, 1.0f, -1.0f},                 // no request of its own: the default fade-in
      {true, {0.5f, -1.0f, 0}, 0.5f, -1.0f},    // taken over
      {true, {0.5f, 2.0f, 0}, -1.0f, 2.0f},     // a fade-out cancels the fade-in
      {true, {0.5f, -1.0f, 1}, -1.0f, -1.0f},   // another channel is not merged
  };
  for (const Case& c : cases) {
    GameManager manager;
    FakeState* state = new FakeState;
    state->hasRequest = c.hasRequest;
    state->request = c.theirs;
    ASSERT_TRUE(manager.AdoptState(state));
    Record();
    manager.Advance(0.02f);
    SetGameStepSink(nullptr, nullptr);
    EXPECT_EQ(state->advances, 1);
    EXPECT_EQ(state->syncs, 1);
    EXPECT_EQ(manager.GetFadeRequest()->fadeIn, c.fadeIn) << c.theirs.fadeIn << " " << c.theirs.fadeOut;
    EXPECT_EQ(manager.GetFadeRequest()->fadeOut, c.fadeOut) << c.theirs.fadeIn << " " << c.theirs.fadeOut;
    // the state runs between the events and the Lua step
    auto at = [&](const char* name) { return std::find(steps.begin(), steps.end(), name) - steps.begin(); };
    EXPECT_LT(at("NamedEventList::Advance"), at("LegacyGameMode::Advance"));
    EXPECT_LT(at("LegacyGameMode::Advance"), at("GameLuaEnvironment::Step"));
  }
}

TEST_F(GameManagerTest, MergeKeepsTheSmallerTimeAndIgnoresNone) {
  struct Case {
    FadeRequest mine, theirs;
    float fadeIn, fadeOut;
  } cases[] = {
      {{2.0f, -1.0f, 0}, {1.0f, -1.0f, 0}, 1.0f, -1.0f},
      {{1.0f, -1.0f, 0}, {2.0f, -1.0f, 0}, 1.0f, -1.0f},
      {{1.0f, -1.0f, 0}, {-1.0f, -1.0f, 0}, 1.0f, -1.0f},
      {{-1.0f, 3.0f, 0}, {-1.0f, 0.5f, 0}, -1.0f, 0.5f},
      {{-1.0f, -1.0f, 0}, {0.0f, 0.0f, 0}, 0.0f, 0.0f},  // a zero fade-out cancels nothing
  };
  for (Case c : cases) {
    c.mine.Merge(c.theirs);
    EXPECT_EQ(c.mine.fadeIn, c.fadeIn);
    EXPECT_EQ(c.mine.fadeOut, c.fadeOut);
  }
}

TEST_F(GameManagerTest, OnlyOneStateAtATime) {
  GameManager manager;
  EXPECT_TRUE(manager.StateAllowsExit());
  // The front end's stand-in is made, and holds the place of the one state.
  EXPECT_TRUE(manager.CreateFrontEndState());
  EXPECT_NE(manager.CurrentState(), nullptr);
  EXPECT_FALSE(manager.CreateFrontEndState());
  manager.DeleteState();
  EXPECT_EQ(manager.CurrentState(), nullptr);

  FakeState* state = new FakeState;
  ASSERT_TRUE(manager.AdoptState(state));
  EXPECT_FALSE(manager.CreateFrontEndState());
  EXPECT_FALSE(manager.CreateSubGameState(1));
  EXPECT_FALSE(manager.CreateLogoState(2, "", 0.0f, true, 0.0f, 0.0f, nullptr, false));
  FakeState other;
  EXPECT_FALSE(manager.AdoptState(&other));
  EXPECT_EQ(manager.CurrentState(), state);
  EXPECT_FALSE(manager.StateAllowsExit());

  manager.DeleteState();
  EXPECT_EQ(manager.CurrentState(), nullptr);
  EXPECT_TRUE(manager.StateAllowsExit());
}

TEST_F(GameManagerTest, PauseZeroResumesAStateThatStopsWhilePaused) {
  struct Case {
    bool runsWhilePaused;
    std::vector<bool> pauseCalls;
  } cases[] = {{false, {false}}, {true, {}}};
  for (const Case& c : cases) {
    GameManager manager;
    EXPECT_TRUE(manager.SetPause(0));  // no state: answered all the same
    FakeState* state = new FakeState;
    state->runsWhilePaused = c.runsWhilePaused;
    manager.AdoptState(state);
    EXPECT_TRUE(manager.SetPause(0));
    EXPECT_EQ(manager.IsPaused(), 0);
    EXPECT_EQ(state->pauseCalls, c.pauseCalls) << c.runsWhilePaused;
  }  // a state left current goes with the manager
}

}  // namespace

// The controllers read the options, the screen and the game state through the
// services the game registers.
TEST_F(GameManagerTest, ControllerServicesReadTheGame) {
  ControllerServices* services = GetGameControllerServices();
  float w = 0.0f, h = 0.0f, aspect = 0.0f;
  EXPECT_FALSE(services->RumbleEnabled());  // no options yet
  EXPECT_FALSE(services->GetScreenSize(&w, &h, &aspect));
  GameManager manager;
  ASSERT_NE(g_gameOptions, nullptr);
  g_gameOptions->m_enableControllerRumble = true;
  EXPECT_TRUE(services->RumbleEnabled());
  g_gameOptions->m_enableControllerRumble = false;
  EXPECT_FALSE(services->RumbleEnabled());
  ASSERT_TRUE(services->GetScreenSize(&w, &h, &aspect));
  EXPECT_EQ(w, 640.0f);
  EXPECT_EQ(h, 480.0f);
  EXPECT_FLOAT_EQ(aspect, 640.0f / 480.0f);

  EXPECT_FALSE(services->IdleTimeCounts());  // no game state
  GameState machine;
  FakeState* state = new FakeState;
  ASSERT_TRUE(manager.AdoptState(state));
  state->allowsExit = false;
  EXPECT_TRUE(services->IdleTimeCounts());
  state->allowsExit = true;
  EXPECT_FALSE(services->IdleTimeCounts());
  manager.DeleteState();

  // The manager made its pointer: player 0 holds the merged controller.
  EXPECT_EQ(manager.GetControllers().GetPlayerControllerIndex(0), ControllerManager::kMerged);
  EXPECT_EQ(ControllerManager::Get(), &manager.GetControllers());
}

namespace {

class OtherAudio : public LegacyAudio {
 public:
  void StopAllSounds() override {}
  void PauseSounds(bool) override {}
  void PauseMusic(bool, int32_t, float) override {}
};

TEST_F(GameManagerTest, TheLegacyStatesReachTheManagersSoundPoolAndMusicPlayer) {
  {
    GameManager manager;
    EXPECT_EQ(SoundPool::Get(), &manager.GetSoundPool());
    EXPECT_EQ(MusicPlayer::Get(), &manager.GetMusicPlayer());
    LegacyAudio* audio = GetLegacyAudio();
    ASSERT_NE(audio, nullptr);
    audio->PauseSounds(true);
    audio->PauseMusic(true, 1, 0.0f);
    audio->PauseMusic(true, 1, 0.0f);
    EXPECT_EQ(manager.GetSoundPool().PauseCount(), 1);
    EXPECT_EQ(manager.GetMusicPlayer().PauseCount(), 2);
    audio->StopAllSounds();
  }
  EXPECT_EQ(GetLegacyAudio(), nullptr);
  EXPECT_EQ(SoundPool::Get(), nullptr);
  EXPECT_EQ(MusicPlayer::Get(), nullptr);

  // A sink already in place (a test's) is kept.
  OtherAudio other;
  SetLegacyAudio(&other);
  {
    GameManager manager;
    EXPECT_EQ(GetLegacyAudio(), &other);
  }
  EXPECT_EQ(GetLegacyAudio(), &other);
  SetLegacyAudio(nullptr);
}

}  // namespace
