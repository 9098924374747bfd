// The logo screen: numbered frames counted up to the first missing one and
// shown in turn, the request for the next application state once the
// duration has passed, and the skip rules.
#include "Code/Game/Legacy/LogoGameMode.h"

#include <gtest/gtest.h>

#include "../overlay_fixture.h"
#include "Code/Game/FrontEndState.h"
#include "Code/Game/GameGUI.h"
#include "Code/Game/Legacy/AppState.h"
#include "Code/Game/OverlayManager.h"
#include "core/finput/GameController.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResManager.h"

namespace {

// A controller whose skip button reads pressed, counting its resets.
class SkipController : public GameController {
 public:
  uint8_t GetButtonState(int button) const override { return button == pressed ? 1 : 0; }
  void ResetButtons(bool) override { ++resets; }
  int32_t pressed = LogoGameMode::kSkipButton;
  int resets = 0;
};

class Logo : public ::testing::Test {
 protected:
  void SetUp() override {
    fResKitTypeStart(kResTypeTexture, nullptr);
    WriteResourceOverlay("_Win32/logos", "VRAX:Texture:tex", 2, {"intro01", "intro02", "intro03", "intro05"});
    overlays = new OverlayManager;
    ASSERT_TRUE(overlays->SetOverlaySlot(5, "logos"));
  }
  void TearDown() override {
    delete overlays;
    fResKitTypeStop(kResTypeTexture);
  }
  GameWorkDir work;
  OverlayManager* overlays = nullptr;
};

}  // namespace

TEST_F(Logo, NumberedFramesAreCountedToTheFirstMissingOneAndWrap) {
  LogoGameMode logo(LogoGameMode::kNumberedFrames, "intro", 10.0f, false, 0.0f, 0.0f, nullptr, false);
  EXPECT_EQ(logo.FrameCount(), 3);  // 04 is missing; 05 is never reached
  const int32_t expected[] = {1, 2, 0, 1, 2, 0};
  for (int32_t frame : expected) {
    logo.Advance(0.01f);
    EXPECT_EQ(logo.CurrentFrame(), frame);
  }
  logo.Advance(0.0f);  // no time: no new frame
  EXPECT_EQ(logo.CurrentFrame(), 0);
}

TEST_F(Logo, OtherKindsHoldOneFrame) {
  for (int32_t kind : {LogoGameMode::kSinglePicture, LogoGameMode::kAnimatedPicture}) {
    LogoGameMode logo(kind, "nothing", 1.0f, false, 0.0f, 0.0f, nullptr, false);
    EXPECT_EQ(logo.FrameCount(), 1) << kind;
    logo.Advance(0.1f);
    EXPECT_EQ(logo.CurrentFrame(), 0) << kind;
  }
}

TEST_F(Logo, AsksForTheNextStateOnceTheDurationHasPassed) {
  AppState app(15);
  app.Step();  // no game manager: 15 is entered without a mode
  ASSERT_EQ(app.GetCurrent(), 15);
  LogoGameMode logo(LogoGameMode::kSinglePicture, "intro01", 0.05f, false, 0.0f, 0.0f, nullptr, false);
  for (int i = 0; i < 3; ++i) logo.Advance(0.02f);  // elapsed 0.06 after the third
  EXPECT_FALSE(app.IsRequestPending());
  EXPECT_TRUE(logo.IsFinished());
  logo.Advance(0.02f);
  EXPECT_TRUE(app.IsRequestPending());
  EXPECT_EQ(app.RequestedId(), 16);
}

TEST_F(Logo, SkipRules) {
  struct Case {
    int32_t player;
    bool skippableAtOnce;
    float elapsed;  // before the skip; the duration is 1 s
    int32_t pressed;
    bool skipped;
    int resets;
  } cases[] = {
      {0, false, 0.5f, LogoGameMode::kSkipButton, false, 0},  // before the skip delay (the duration)
      {0, true, 0.5f, LogoGameMode::kSkipButton, true, 1},
      {1, true, 0.5f, LogoGameMode::kSkipButton, false, 0},   // only player 0 skips
      {0, true, 0.5f, 3, false, 0},                           // another button
      {0, false, 1.5f, LogoGameMode::kSkipButton, false, 1},  // after the duration: only the reset
      {0, true, 0.0f, LogoGameMode::kSkipButton, false, 0},   // elapsed must exceed the delay
  };
  for (const Case& c : cases) {
    LogoGameMode logo(LogoGameMode::kSinglePicture, "intro01", 1.0f, c.skippableAtOnce, 0.0f, 0.0f, nullptr, false);
    if (c.elapsed > 0.0f) logo.Advance(c.elapsed);
    SkipController controller;
    controller.pressed = c.pressed;
    logo.HandleControlInput(c.player, &controller);
    EXPECT_EQ(logo.Skipped(), c.skipped) << c.player << " " << c.elapsed;
    EXPECT_EQ(controller.resets, c.resets) << c.player << " " << c.elapsed;
    EXPECT_FLOAT_EQ(logo.Elapsed(), c.skipped ? 1.0f : c.elapsed);
  }
}

TEST_F(Logo, LoadsTheFrontEndOnceStartedAndFreesTheGuiItMade) {
  GameReportCapture reports;  // no save texts in these overlays
  AppState app(15);
  app.Step();
  {
    LogoGameMode logo(LogoGameMode::kSinglePicture, "intro01", 5.0f, false, 0.0f, 0.0f, nullptr, true);
    logo.Advance(0.02f);  // nothing before the mode has started
    EXPECT_EQ(GetGameGUI(), nullptr);
    logo.Advance(0.02f);
    EXPECT_NE(GetGameGUI(), nullptr);
    EXPECT_TRUE(app.IsFrontEndLoaded());
  }
  EXPECT_EQ(GetGameGUI(), nullptr);
  {
    // A front end already loaded elsewhere keeps its GUI.
    SetupFrontEnd();
    GameGUI* gui = GetGameGUI();
    ASSERT_NE(gui, nullptr);
    LogoGameMode logo(LogoGameMode::kSinglePicture, "intro01", 5.0f, false, 0.0f, 0.0f, nullptr, true);
    logo.Advance(0.02f);
    logo.Advance(0.02f);
  }
  EXPECT_NE(GetGameGUI(), nullptr);
  delete GetGameGUI();
}
