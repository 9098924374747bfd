// The Steam achievement set over the local client: entries queued before the
// statistics, the 1101 that fills the map, one store per 1102 in report
// order, entries below 100 dropped without blocking, foreign or failed 1101s
// ignored, ClearAll local only, and names Steam does not know dropped.
#include "Code/Game/SteamAchievements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Game/PlatformServices.h"
#include "platform/steam/steamApi.h"
#include "tests/support/SteamGameFolder.h"

namespace {

constexpr uint32_t kAppId = 480;

// Records the names Steam announces as they are stored, in order.
class StoredNames : public steam::CallbackBase {
 public:
  StoredNames() { steam::SteamAPI_RegisterCallback(this, steam::UserAchievementStored::kCallbackId); }
  ~StoredNames() override { steam::SteamAPI_UnregisterCallback(this); }
  void Run(void* param) override {
    names.push_back(static_cast<const steam::UserAchievementStored*>(param)->achievementName);
  }
  std::vector<std::string> names;
};

class SteamAchievementsTest : public ::testing::Test {
 protected:
  SteamAchievementsTest() : folder(kAppId, {"ACH_A", "ACH_B", "ACH_C"}) {}
  void SetUp() override {
    platform = new PlatformServices();
    set = static_cast<SteamAchievements*>(platform->GetAchievementSet());
    ASSERT_NE(set, nullptr);
    platform->SignIn();  // the set flushes only once the user is known
  }
  void TearDown() override { delete platform; }
  void Frame() { platform->Update(1.0f / 30.0f); }
  void ReceiveStats() {
    set->RequestStats();
    Frame();
    ASSERT_TRUE(set->StatsReceived());
  }
  bool SteamHas(const char* name) {
    bool achieved = false;
    return steam::SteamUserStats()->GetAchievement(name, &achieved) && achieved;
  }
  std::string AchievedFile() { return SteamGameFolder::ReadText(steam::AchievedFilePath(kAppId)); }

  SteamGameFolder folder;
  PlatformServices* platform = nullptr;
  SteamAchievements* set = nullptr;
  StoredNames stored;
};

TEST_F(SteamAchievementsTest, UnlockedBeforeTheStatisticsIsQueuedAndSendsNothing) {
  EXPECT_EQ(set->AppId(), kAppId);
  set->SetProgress("ACH_B", 100.0f);
  const AchievementEntry* entry = set->Find("ACH_B");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->unlocked);
  EXPECT_EQ(entry->progress, 100.0f);
  EXPECT_STREQ(entry->displayName.CStr(), "ACH_B");
  EXPECT_EQ(set->PendingCount(), 1u);
  EXPECT_FALSE(set->IsBusy());  // waiting is not busy
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(set->PendingCount(), 1u);
  EXPECT_TRUE(stored.names.empty());
  EXPECT_FALSE(std::filesystem::exists(steam::AchievedFilePath(kAppId)));
}

// Before the statistics nothing leaves the queue: names a script makes up
// there are bounded in length, in number and in the queue.
TEST_F(SteamAchievementsTest, ScriptNamesWaitingForThePlatformAreBounded) {
  const std::string tooLong(Achievements::kMaxNameLength + 1, 'L');
  set->SetProgress(tooLong.c_str(), 100.0f);
  EXPECT_EQ(set->Find(tooLong.c_str()), nullptr);
  for (int i = 0; i < 1000; ++i) set->SetProgress(("NAME_" + std::to_string(i)).c_str(), 100.0f);
  EXPECT_EQ(set->PendingCount(), Achievements::kMaxPending);
  EXPECT_EQ(set->Count(), Achievements::kMaxEntries);
  EXPECT_EQ(set->Find("NAME_999"), nullptr);
  // a known name past the queue's bound keeps its progress; one already queued is raised
  ASSERT_NE(set->Find("NAME_100"), nullptr);
  EXPECT_TRUE(set->Find("NAME_100")->unlocked);
  set->SetProgress("NAME_0", 150.0f);
  EXPECT_EQ(set->Find("NAME_0")->progress, 150.0f);
  EXPECT_EQ(set->PendingCount(), Achievements::kMaxPending);
}

TEST_F(SteamAchievementsTest, ReportsWaitingBehindAnUnsentFrontKeepOneEntryPerName) {
  set->SetProgress("ACH_B", 100.0f);  // no statistics yet: it waits at the front
  for (int i = 1; i <= 500; ++i) {
    set->SetProgress("ACH_A", float(i) / 10.0f);
    set->SetProgress("ACH_B", 100.0f + float(i));
    set->SetProgress("ACH_C", 100.0f + float(i));
  }
  EXPECT_EQ(set->PendingCount(), 3u);
  EXPECT_EQ(set->PendingFront(), fString("ACH_B"));
  EXPECT_EQ(set->Find("ACH_A")->progress, 50.0f);
  ReceiveStats();  // ACH_B goes out
  Frame();         // stored; the partial ACH_A is dropped and ACH_C goes out
  Frame();
  EXPECT_EQ(stored.names, std::vector<std::string>({"ACH_B", "ACH_C"}));
  EXPECT_EQ(set->PendingCount(), 0u);
  EXPECT_FALSE(SteamHas("ACH_A"));
}

TEST_F(SteamAchievementsTest, StatisticsFillTheMapAndTheQueueDrainsOnePerStoredNotification) {
  set->SetProgress("ACH_C", 100.0f);
  set->SetProgress("ACH_A", 100.0f);
  set->RequestStats();
  Frame();  // 1101: the map mirrors Steam and the first entry goes out
  EXPECT_TRUE(set->StatsReceived());
  EXPECT_EQ(set->Count(), 3u);
  const AchievementEntry* b = set->Find("ACH_B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->progress, 0.0f);
  EXPECT_FALSE(b->unlocked);
  // What the scripts reported this session is not taken back by Steam's "not achieved".
  EXPECT_TRUE(set->Find("ACH_C")->unlocked);
  EXPECT_EQ(set->Find("ACH_C")->progress, 100.0f);
  EXPECT_TRUE(set->IsBusy());
  EXPECT_EQ(set->PendingCount(), 2u);

  Frame();  // 1102 for ACH_C: ACH_A goes out
  EXPECT_EQ(stored.names, std::vector<std::string>({"ACH_C"}));
  EXPECT_EQ(set->PendingCount(), 1u);
  EXPECT_TRUE(set->IsBusy());
  Frame();  // 1102 for ACH_A
  EXPECT_EQ(stored.names, std::vector<std::string>({"ACH_C", "ACH_A"}));
  EXPECT_EQ(set->PendingCount(), 0u);
  EXPECT_FALSE(set->IsBusy());
  EXPECT_TRUE(SteamHas("ACH_A"));
  EXPECT_TRUE(SteamHas("ACH_C"));
  EXPECT_FALSE(SteamHas("ACH_B"));
  EXPECT_EQ(AchievedFile(), "ACH_A\nACH_C\n");
}

TEST_F(SteamAchievementsTest, ProgressBelowOneHundredIsQueuedOnceAndDroppedWithoutBlocking) {
  ReceiveStats();
  set->SetProgress("ACH_A", 100.0f);  // in flight: what follows waits behind it
  ASSERT_TRUE(set->IsBusy());
  set->SetProgress("ACH_B", 50.0f);
  set->SetProgress("ACH_B", 40.0f);
  EXPECT_EQ(set->PendingCount(), 2u);  // ACH_A and the 50 only
  EXPECT_EQ(set->Find("ACH_B")->progress, 50.0f);
  EXPECT_FALSE(set->Find("ACH_B")->unlocked);

  Frame();  // ACH_A stored; the 50 is dropped and nothing blocks
  EXPECT_EQ(set->PendingCount(), 0u);
  EXPECT_FALSE(set->IsBusy());
  EXPECT_FALSE(SteamHas("ACH_B"));
  EXPECT_EQ(set->Find("ACH_B")->progress, 50.0f);

  set->SetProgress("ACH_B", 100.0f);
  EXPECT_TRUE(set->IsBusy());
  Frame();
  EXPECT_TRUE(SteamHas("ACH_B"));
  EXPECT_EQ(stored.names, std::vector<std::string>({"ACH_A", "ACH_B"}));
  EXPECT_FALSE(set->IsBusy());
}

TEST_F(SteamAchievementsTest, AStatisticsNotificationForAnotherGameOrWithAFailureChangesNothing) {
  set->SetProgress("ACH_A", 100.0f);
  struct Case {
    const char* what;
    uint64_t gameId;
    int32_t result;
  } cases[] = {
      {"another app id", kAppId + 1, steam::kResultOK},
      {"high half set", (uint64_t(1) << 32) | kAppId, steam::kResultOK},
      {"failure result", kAppId, steam::kResultFail},
  };
  for (const Case& c : cases) {
    steam::UserStatsReceived record = {c.gameId, c.result, 0};
    steam::QueueCallback(steam::UserStatsReceived::kCallbackId, &record, sizeof record);
    Frame();
    EXPECT_FALSE(set->StatsReceived()) << c.what;
    EXPECT_EQ(set->Count(), 1u) << c.what;
    EXPECT_EQ(set->PendingCount(), 1u) << c.what;
    EXPECT_FALSE(set->IsBusy()) << c.what;
  }
  // A stored notification for another game does not move the queue: it
  // follows the real one for ACH_A within one pump, while ACH_B is in flight.
  ReceiveStats();
  set->SetProgress("ACH_B", 100.0f);
  ASSERT_EQ(set->PendingCount(), 2u);
  steam::UserStatsStored foreign = {kAppId + 1, steam::kResultOK};
  steam::QueueCallback(steam::UserStatsStored::kCallbackId, &foreign, sizeof foreign);
  Frame();
  EXPECT_EQ(set->PendingCount(), 1u);
  EXPECT_EQ(set->PendingFront(), fString("ACH_B"));
  EXPECT_TRUE(set->IsBusy());
}

TEST_F(SteamAchievementsTest, ClearAllEmptiesTheLocalMapOnlyAndOpenOverlayChangesNothing) {
  ReceiveStats();
  set->SetProgress("ACH_A", 100.0f);
  Frame();
  ASSERT_TRUE(SteamHas("ACH_A"));
  set->SetProgress("ACH_B", 30.0f);

  set->OpenOverlay();
  EXPECT_EQ(set->Count(), 3u);
  EXPECT_FALSE(set->IsBusy());

  set->ClearAll();
  EXPECT_EQ(set->Count(), 0u);
  EXPECT_EQ(set->Find("ACH_B"), nullptr);
  EXPECT_FALSE(set->IsClearPending());
  EXPECT_FALSE(set->IsBusy());
  Frame();
  EXPECT_TRUE(SteamHas("ACH_A"));
  EXPECT_EQ(AchievedFile(), "ACH_A\n");
  // The map fills again as the scripts report.
  set->SetProgress("ACH_B", 30.0f);
  EXPECT_EQ(set->Find("ACH_B")->progress, 30.0f);
}

TEST_F(SteamAchievementsTest, ANameSteamDoesNotKnowIsDroppedAndTheNextOneGoesOut) {
  set->SetProgress("NOT_DEFINED", 100.0f);
  set->SetProgress("ACH_B", 100.0f);
  ReceiveStats();  // NOT_DEFINED is refused at once, ACH_B goes out
  EXPECT_EQ(set->PendingCount(), 1u);
  EXPECT_EQ(set->PendingFront(), fString("ACH_B"));
  EXPECT_TRUE(set->IsBusy());
  Frame();
  EXPECT_TRUE(SteamHas("ACH_B"));
  EXPECT_EQ(set->PendingCount(), 0u);
  EXPECT_TRUE(set->Find("NOT_DEFINED")->unlocked);  // kept locally
}

TEST_F(SteamAchievementsTest, AUserChangeClearsBusy) {
  ReceiveStats();
  set->SetProgress("ACH_A", 100.0f);
  ASSERT_TRUE(set->IsBusy());
  platform->NotifyUserChanged(false);
  EXPECT_FALSE(set->IsBusy());
  EXPECT_EQ(set->PendingCount(), 1u);
}

}  // namespace
