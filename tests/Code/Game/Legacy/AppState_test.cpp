// The application-state selector over the game manager: the start-up ids
// 1 -> 13 -> 11, ids that cannot be entered, ids entered without a mode, the
// successor table and the pause request.
#include "Code/Game/Legacy/AppState.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Code/Game/GameManager.h"
#include "Code/Game/Legacy/GameStateMode.h"
#include "Code/Game/Legacy/LogoGameMode.h"
#include "legacy_fixture.h"
#include "../overlay_fixture.h"
#include "res/frlua/frLua.h"

namespace {

// A mode that does nothing.
struct FrontEndProbe : LegacyGameMode {
  void Advance(float) override {}
  void HandleControlInput(int32_t, GameController*) override {}
  bool AdvancesWhilePaused() override { return false; }
  void SetPaused(bool) override {}
  bool AllowsExit() override { return false; }
  int32_t GetControllerType() override { return 2; }
  void SyncFades() override {}
  FadeRequest* GetFadeRequest() override { return nullptr; }
  SubGame* GetSubGame() override { return nullptr; }
};

class AppStateTest : public ::testing::Test {
 protected:
  void SetUp() override { frLuaInitialise(); }
  void TearDown() override { frLuaShutdown(); }
  RecordingAudio audio;
};

}  // namespace

TEST_F(AppStateTest, StartUpRunsTheFrontEndThenTheLogoThenTheSubGame) {
  GameManager manager;
  AppState* app = manager.GetAppState();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(AppState::Get(), app);
  EXPECT_TRUE(app->IsRequestPending());
  EXPECT_EQ(app->RequestedId(), 1);
  EXPECT_EQ(app->GetCurrent(), -1);

  manager.Advance(0.02f);  // enters 1; the front end asks for its successor at once
  EXPECT_EQ(app->GetCurrent(), 1);
  EXPECT_TRUE(app->IsRequestPending());
  EXPECT_EQ(app->RequestedId(), 13);

  manager.Advance(0.02f);  // the logo of duration 0; elapsed is still 0 at its first Advance
  EXPECT_EQ(app->GetCurrent(), 13);
  auto* logo = dynamic_cast<LogoGameMode*>(manager.CurrentState());
  ASSERT_NE(logo, nullptr);
  EXPECT_FALSE(app->IsRequestPending());

  manager.Advance(0.02f);  // elapsed exceeds 0: asks for 11
  EXPECT_EQ(manager.CurrentState(), logo);
  EXPECT_TRUE(app->IsRequestPending());
  EXPECT_EQ(app->RequestedId(), 11);
  EXPECT_FALSE(app->AdvanceToNext());  // refused while pending
  EXPECT_FALSE(app->Request(5));
  EXPECT_EQ(app->RequestedId(), 11);

  manager.Advance(0.02f);
  EXPECT_EQ(app->GetCurrent(), 11);
  EXPECT_FALSE(app->IsRequestPending());
  auto* mode = dynamic_cast<SubGameStateMode*>(manager.CurrentState());
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(GameStateMode::Get(), mode);
  EXPECT_TRUE(mode->AllowsExit());
}

TEST_F(AppStateTest, AnIdThatCannotBeEnteredDeletesTheModeAndStaysPending) {
  for (int32_t id : {4, 3, 16}) {
    GameManager manager;
    AppState* app = manager.GetAppState();
    app->Step();  // enters the front end
    ASSERT_NE(manager.CurrentState(), nullptr);
    ASSERT_TRUE(app->Request(id));
    audio.calls.clear();
    for (int frame = 1; frame <= 3; ++frame) {
      manager.Advance(0.02f);
      EXPECT_EQ(manager.CurrentState(), nullptr) << id;
      EXPECT_EQ(app->GetCurrent(), -1) << id;
      EXPECT_TRUE(app->IsRequestPending()) << id;
      EXPECT_EQ(audio.Count("StopAll"), frame) << id;  // every frame the entry is tried
    }
    EXPECT_FALSE(app->Request(5)) << id;
    EXPECT_FALSE(app->RequestLogo()) << id;
    EXPECT_FALSE(app->AdvanceToNext()) << id;
    EXPECT_EQ(app->RequestedId(), id);
  }
}

TEST_F(AppStateTest, IdsWithoutAModeCountAsEntered) {
  GameManager manager;
  AppState* app = manager.GetAppState();
  app->Step();
  for (int32_t id : {15, 17, 19, -1}) {
    ASSERT_TRUE(app->RequestWith(40 + id, id)) << id;
    EXPECT_EQ(app->ExtraValue(), 40 + id);
    app->Step();
    EXPECT_EQ(app->GetCurrent(), id);
    EXPECT_FALSE(app->IsRequestPending()) << id;
    EXPECT_EQ(manager.CurrentState(), nullptr) << id;
  }
  // 15 is followed by 16, 17 by 5; -1 has no successor.
  EXPECT_FALSE(app->AdvanceToNext());
  EXPECT_FALSE(app->IsRequestPending());
}

TEST(AppStateIds, Successors) {
  const int32_t expected[] = {1, 13, 5, -1, 5, 5, -1, -1, 6, 6, 12, 5, 7, 11, 7, 16, -1, 5, 5};
  for (int32_t id = 0; id <= 18; ++id) EXPECT_EQ(AppState::Successor(id), expected[id]) << id;
  for (int32_t id : {-1, 19, 100}) EXPECT_EQ(AppState::Successor(id), -1) << id;
}

TEST_F(AppStateTest, APauseRequestIsHandedOverOnceAndTheFirstHoldsUntilThen) {
  GameManager manager;
  AppState* app = manager.GetAppState();
  EXPECT_TRUE(app->RequestPause(0));
  EXPECT_FALSE(app->RequestPause(0));  // one held at a time
  app->Step();
  EXPECT_TRUE(app->RequestPause(0));  // the manager took the first
  EXPECT_EQ(app->IsPaused(), 0);
}

TEST_F(AppStateTest, DestroyingTheApplicationStateDeletesTheModeAndStopsSound) {
  struct TrackedState : FrontEndProbe {
    explicit TrackedState(bool* deleted) : m_deleted(deleted) {}
    ~TrackedState() override { *m_deleted = true; }
    bool* m_deleted;
  };
  GameWorkDir work;  // the call-count file is written on the way out
  bool deleted = false;
  {
    GameManager manager;
    manager.GetAppState()->Step();
    manager.DeleteState();
    ASSERT_TRUE(manager.AdoptState(new TrackedState(&deleted)));
    audio.calls.clear();
  }
  EXPECT_TRUE(deleted);
  EXPECT_GE(audio.Count("StopAll"), 2);  // the last step's and the destructor's own
  EXPECT_EQ(AppState::Get(), nullptr);
  // Nothing was counted, so the call counts leave no file behind.
  EXPECT_FALSE(std::filesystem::exists(work.Path() / "LuaFuncCallCount.txt"));
}
