// The sub-game mode's fades: the machine's request becomes the mode's, and
// each player's request reaches its own channel, kept alive while a script
// drops it in the middle of a fade-in; and the base answers without a machine.
#include "Code/Game/Legacy/GameStateMode.h"

#include <gtest/gtest.h>

#include "Code/Game/Legacy/GameState.h"
#include "core/finput/GameController.h"

TEST(GameStateModeFades, PlayersRequestsReachTheirOwnChannels) {
  FadeRenderer renderer;
  ScreenFader fader(&renderer);
  SubGame game;  // split-screen mode 7 with one player
  GameStateMode mode(nullptr);
  mode.SetSubGame(&game);
  game.GetFadeRequest(0)->SetFadeOut(0.0f);
  game.GetFadeRequest(1)->SetFadeOut(0.0f);  // beyond the player count: not handed on
  mode.SyncFades();
  EXPECT_EQ(fader.GetState(1), ScreenFader::kFadedOut);
  EXPECT_EQ(fader.GetState(2), ScreenFader::kIdle);
  EXPECT_EQ(fader.GetState(0), ScreenFader::kIdle);

  game.GetFadeRequest(0)->SetFadeIn(1.0f);
  mode.SyncFades();
  EXPECT_EQ(fader.GetState(1), ScreenFader::kFadingIn);
  game.GetFadeRequest(0)->SetNone();  // dropped mid-fade: the last fade-in time is put back
  fader.Advance(0.5f);
  mode.SyncFades();
  EXPECT_EQ(game.GetFadeRequest(0)->fadeIn, 1.0f);
  EXPECT_FLOAT_EQ(fader.GetLevel(1), 0.5f);
  mode.SetSubGame(nullptr);  // the mode does not own it
}

TEST(GameStateModeFades, TheMachinesRequestIsTheModesOwn) {
  FadeRenderer renderer;
  ScreenFader fader(&renderer);
  GameStateMode mode(new GameState);
  ASSERT_NE(mode.GetFadeRequest(), nullptr);
  mode.SyncFades();
  EXPECT_EQ(mode.GetFadeRequest()->fadeOut, 0.0f);  // a new machine fades out towards id 0
  EXPECT_EQ(mode.GetFadeRequest()->fadeIn, -1.0f);
  EXPECT_EQ(mode.GetFadeRequest()->channel, 0);
  EXPECT_FALSE(mode.IsRunning());
  EXPECT_EQ(mode.GetControllerType(), 2);
  EXPECT_TRUE(mode.CanPause(true));  // the loaded id (-1) is not 0
  EXPECT_FALSE(mode.HasLoadedState());
  EXPECT_FALSE(mode.AllowsExit());
}

TEST(GameStateModeCameras, TheModeOwnsFourOfEachAndHandsThemInput) {
  {
    GameStateMode mode(nullptr);
    for (int32_t p = 0; p < GameStateMode::kPlayers; ++p) {
      ASSERT_NE(mode.GetCamera(p), nullptr) << p;
      EXPECT_EQ(GetPlayerCamera(p), mode.GetCamera(p)) << p;
      EXPECT_EQ(mode.GetCamera(p)->mode, Camera::kDebug) << p;
      EXPECT_EQ(mode.GetCamera(p)->position.x + mode.GetCamera(p)->position.y + mode.GetCamera(p)->position.z, 0.0f);
      ASSERT_NE(GetPlayerCamera2D(p), nullptr) << p;
      EXPECT_EQ(GetPlayerCamera2D(p)->playerIndex, p);
    }
    EXPECT_EQ(GetPlayerCamera(4), nullptr);
    GameController pad;
    pad.m_sticks[2] = 0.5f;
    *pad.GetButton(9).down = *pad.GetButton(9).pressed = 1;
    mode.GetCamera(2)->SetMode(Camera::kConstruction);
    mode.HandleControlInput(2, &pad);  // no machine: only the camera sees it
    EXPECT_EQ(mode.GetCamera(2)->axes[2], 0.5f);
    EXPECT_EQ(mode.GetCamera(2)->pitchButton, 1);
    EXPECT_EQ(*pad.GetButton(9).pressed, 0);
    EXPECT_EQ(mode.GetCamera(1)->axes[2], 0.0f);
  }
  for (int32_t p = 0; p < GameStateMode::kPlayers; ++p) {
    EXPECT_EQ(GetPlayerCamera(p), nullptr) << p;
    EXPECT_EQ(GetPlayerCamera2D(p), nullptr) << p;
  }
}

TEST(GameStateModeCameras, TheSharedUpdateCountStartsAgainEachFrame) {
  FadeRenderer renderer;
  ScreenFader fader(&renderer);
  GameStateMode mode(new GameState);
  for (int frame = 0; frame < 3; ++frame) {
    mode.Advance(0.02f);
    EXPECT_EQ(Camera::UpdatesThisFrame(), uint32_t(GameStateMode::kPlayers)) << frame;
  }
}

// Without a sub-game the getters give their own defaults: fog as constructed
// without the flag, bloom as constructed with it, depth of field switched on.
TEST(GameStateModeSettings, DefaultsWithoutASubGame) {
  GameStateMode mode(nullptr);
  FogSettings fog(true);
  mode.GetFogSettings(&fog);
  EXPECT_EQ(fog.on, 0);
  EXPECT_EQ(fog.value2, 0.99f);
  EXPECT_EQ(fog.mode, 0);
  BloomSettings bloom;
  mode.GetBloomSettings(&bloom);
  EXPECT_EQ(bloom.on, 1);
  EXPECT_EQ(bloom.float1, 0.45f);
  EXPECT_EQ(bloom.float2, 0.2f);
  DOFSettings dof;
  mode.GetDOFSettings(&dof);
  EXPECT_EQ(dof.on, 1);
  EXPECT_EQ(dof.flag2, 0);
  EXPECT_EQ(dof.int1, 80);
  EXPECT_EQ(dof.int2, 32);
  EXPECT_EQ(dof.value5, 200.0f);
  EXPECT_EQ(dof.int3, 1);
  EXPECT_EQ(dof.nearStart, 24.0f);
  EXPECT_EQ(dof.value6, 0.2f);
  EXPECT_EQ(dof.farStart, 32.0f);
  EXPECT_EQ(dof.value7, 800.0f);
}

// Flag 2 marks a frame on which the sub-game switched its override on or off.
TEST(GameStateModeSettings, DofFlag2MarksAChangedOverrideOnly) {
  struct DofGame : SubGame {
    bool GetDOFOverride(DOFSettings* out) override {
      if (!overriding) return false;
      out->Set(true, false, 5.0f, 9.0f, 1, 2, 3.0f, 4.0f, 50.0f, 3);
      return true;
    }
    bool overriding = false;
  } game;
  GameStateMode mode(nullptr);
  mode.SetSubGame(&game);
  struct {
    bool overriding;
    uint8_t flag2;
    float nearStart;
  } frames[] = {{false, 0, 24.0f}, {true, 1, 5.0f}, {true, 0, 5.0f}, {false, 1, 24.0f}, {false, 0, 24.0f}};
  for (const auto& f : frames) {
    game.overriding = f.overriding;
    DOFSettings dof;
    mode.GetDOFSettings(&dof);
    EXPECT_EQ(dof.flag2, f.flag2) << f.overriding;
    EXPECT_EQ(dof.nearStart, f.nearStart) << f.overriding;
  }
  mode.SetSubGame(nullptr);
}
