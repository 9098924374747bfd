// The local Steam client: the "no client" paths, callbacks delivered only
// inside RunCallbacks, statistics from the definitions and achieved files,
// stores that merge with the file, and files it cannot read left alone.
#include "platform/steam/steamApi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/osDebug.h"
#include "platform/os/osAtomicWrite.h"
#include "platform/steam/steamFiles.h"
#include "tests/support/SteamGameFolder.h"

namespace {

// Records every record of one callback id.
template <typename Record>
class Recorder : public steam::CallbackBase {
 public:
  Recorder() { steam::SteamAPI_RegisterCallback(this, Record::kCallbackId); }
  ~Recorder() override { steam::SteamAPI_UnregisterCallback(this); }
  void Run(void* param) override { records.push_back(*static_cast<const Record*>(param)); }
  std::vector<Record> records;
};

std::string g_debugText;
void CaptureDebug(const char* text) { g_debugText += text; }

struct DebugCapture {
  DebugCapture() {
    g_debugText.clear();
    previous = os::SetDebugOutputSink(CaptureDebug);
  }
  ~DebugCapture() { os::SetDebugOutputSink(previous); }
  os::DebugOutputSink previous;
};

struct Running {
  Running() { ok = steam::SteamAPI_Init(); }
  ~Running() { steam::SteamAPI_Shutdown(); }
  bool ok;
};

TEST(SteamApi, OfflineOrAnUnwritableDataFolderIsTheNoClientPath) {
  {
    SteamGameFolder folder(480, {"A"});
    setenv("STEAM_OFFLINE", "1", 1);
    EXPECT_FALSE(steam::SteamAPI_Init());
    EXPECT_EQ(steam::SteamUser(), nullptr);
    EXPECT_EQ(steam::SteamUserStats(), nullptr);
    EXPECT_EQ(steam::SteamUtils(), nullptr);
  }
  // A file where the client's folder would go cannot be written into, even by root.
  SteamGameFolder folder(480, {"A"});
  std::filesystem::path data = folder.Home() / ".local" / "share";
  std::filesystem::create_directories(data);
  std::ofstream(data / "SteamLocal") << "in the way\n";
  DebugCapture capture;
  EXPECT_FALSE(steam::SteamAPI_Init());
  EXPECT_EQ(steam::SteamUser(), nullptr);
  EXPECT_EQ(steam::SteamUserStats(), nullptr);
  EXPECT_NE(g_debugText.find("no client"), std::string::npos) << g_debugText;
}

TEST(SteamApi, TheAppIdComesFromItsFileAndIsZeroWithoutIt) {
  struct Case {
    const char* text;  // null: no file
    uint32_t id;
  } cases[] = {{"480\n", 480}, {nullptr, 0}, {"junk\n", 0}, {"", 0}};
  for (const Case& c : cases) {
    SteamGameFolder folder(0, {"A"});
    if (c.text) std::ofstream("steam_appid.txt") << c.text;
    DebugCapture capture;
    Running client;
    ASSERT_TRUE(client.ok);
    ASSERT_NE(steam::SteamUtils(), nullptr);
    EXPECT_EQ(steam::SteamUtils()->GetAppID(), c.id) << (c.text ? c.text : "(none)");
    EXPECT_TRUE(steam::SteamUser()->BLoggedOn());
    // A file with junk is reported; a missing one is the normal case.
    EXPECT_EQ(g_debugText.find("steam_appid.txt") != std::string::npos, c.text && c.id == 0) << g_debugText;
  }
}

TEST(SteamApi, StatisticsArriveInsideRunCallbacksFromTheDefinitions) {
  SteamGameFolder folder(480, {"ACH_A", "ACH_B"});
  std::filesystem::create_directories(folder.Home() / ".local/share/SteamLocal/480");
  os::WriteFileAtomically(steam::AchievedFilePath(480), "ACH_B\nOLD_UNKNOWN\n");
  Running client;
  Recorder<steam::UserStatsReceived> received;
  steam::ISteamUserStats* stats = steam::SteamUserStats();
  ASSERT_NE(stats, nullptr);
  bool achieved = true;
  EXPECT_FALSE(stats->GetAchievement("ACH_A", &achieved));
  EXPECT_FALSE(stats->SetAchievement("ACH_A"));
  EXPECT_FALSE(stats->StoreStats());

  ASSERT_TRUE(stats->RequestCurrentStats());
  EXPECT_TRUE(received.records.empty());
  EXPECT_EQ(stats->GetNumAchievements(), 2u);  // known at once, announced at the next pump
  steam::SteamAPI_RunCallbacks();
  ASSERT_EQ(received.records.size(), 1u);
  EXPECT_EQ(received.records[0].gameId, 480u);
  EXPECT_EQ(received.records[0].result, steam::kResultOK);
  EXPECT_STREQ(stats->GetAchievementName(0), "ACH_A");
  EXPECT_STREQ(stats->GetAchievementName(1), "ACH_B");
  EXPECT_STREQ(stats->GetAchievementName(2), "");
  ASSERT_TRUE(stats->GetAchievement("ACH_A", &achieved));
  EXPECT_FALSE(achieved);
  ASSERT_TRUE(stats->GetAchievement("ACH_B", &achieved));
  EXPECT_TRUE(achieved);
  EXPECT_FALSE(stats->GetAchievement("OLD_UNKNOWN", &achieved));
  EXPECT_FALSE(stats->SetAchievement("NOT_DEFINED"));
  steam::SteamAPI_RunCallbacks();
  EXPECT_EQ(received.records.size(), 1u);
}

TEST(SteamApi, StoresWriteTheFlagsMergedWithTheFileAndAnnounceNewOnes) {
  SteamGameFolder folder(480, {"ACH_A", "ACH_B", "ACH_C"});
  Running client;
  Recorder<steam::UserStatsStored> stored;
  Recorder<steam::UserAchievementStored> achievementStored;
  steam::ISteamUserStats* stats = steam::SteamUserStats();
  stats->RequestCurrentStats();
  steam::SteamAPI_RunCallbacks();
  ASSERT_TRUE(stats->SetAchievement("ACH_C"));
  // Another process of the same user stored ACH_A meanwhile.
  os::WriteFileAtomically(steam::AchievedFilePath(480), "ACH_A\n");
  ASSERT_TRUE(stats->StoreStats());
  EXPECT_TRUE(stored.records.empty());
  steam::SteamAPI_RunCallbacks();
  ASSERT_EQ(stored.records.size(), 1u);
  EXPECT_EQ(stored.records[0].result, steam::kResultOK);
  EXPECT_EQ(stored.records[0].gameId, 480u);
  EXPECT_EQ(SteamGameFolder::ReadText(steam::AchievedFilePath(480)), "ACH_A\nACH_C\n");
  ASSERT_EQ(achievementStored.records.size(), 2u);
  EXPECT_STREQ(achievementStored.records[0].achievementName, "ACH_A");
  EXPECT_STREQ(achievementStored.records[1].achievementName, "ACH_C");
  // Nothing new: a store announces no achievement again.
  stats->StoreStats();
  steam::SteamAPI_RunCallbacks();
  EXPECT_EQ(stored.records.size(), 2u);
  EXPECT_EQ(achievementStored.records.size(), 2u);
}

TEST(SteamApi, FilesThatCannotBeReadFailTheRequestAndAreNeverWrittenOver) {
  struct Case {
    const char* name;
    const char* definitions;  // null: no file
    const char* achieved;     // null: no file
    int32_t result;
  } cases[] = {
      {"no definitions", nullptr, nullptr, steam::kResultFileNotFound},
      {"junk definitions", "GOOD\nBAD NAME\n", nullptr, steam::kResultFail},
      {"junk achieved flags", "ACH_A\n", "ACH_A\n\x01\x02\n", steam::kResultFail},
  };
  for (const Case& c : cases) {
    SteamGameFolder folder(480, {});
    if (c.definitions) std::ofstream("steam_achievements.txt") << c.definitions;
    std::filesystem::create_directories(folder.Home() / ".local/share/SteamLocal/480");
    if (c.achieved) os::WriteFileAtomically(steam::AchievedFilePath(480), c.achieved);
    DebugCapture capture;
    Running client;
    Recorder<steam::UserStatsReceived> received;
    steam::ISteamUserStats* stats = steam::SteamUserStats();
    ASSERT_TRUE(stats->RequestCurrentStats());
    steam::SteamAPI_RunCallbacks();
    ASSERT_EQ(received.records.size(), 1u) << c.name;
    EXPECT_EQ(received.records[0].result, c.result) << c.name;
    EXPECT_FALSE(g_debugText.empty()) << c.name;
    EXPECT_EQ(stats->GetNumAchievements(), 0u) << c.name;
    EXPECT_FALSE(stats->SetAchievement("ACH_A")) << c.name;
    EXPECT_FALSE(stats->StoreStats()) << c.name;
    if (c.achieved) {
      EXPECT_EQ(SteamGameFolder::ReadText(steam::AchievedFilePath(480)), c.achieved) << c.name;
    }
  }
}

TEST(SteamApi, AFileSpoiledAfterTheRequestFailsTheStoreAndStaysAsItIs) {
  SteamGameFolder folder(480, {"ACH_A"});
  Running client;
  Recorder<steam::UserStatsStored> stored;
  steam::ISteamUserStats* stats = steam::SteamUserStats();
  stats->RequestCurrentStats();
  steam::SteamAPI_RunCallbacks();
  ASSERT_TRUE(stats->SetAchievement("ACH_A"));
  os::WriteFileAtomically(steam::AchievedFilePath(480), "not a name\n");
  DebugCapture capture;
  ASSERT_TRUE(stats->StoreStats());
  steam::SteamAPI_RunCallbacks();
  ASSERT_EQ(stored.records.size(), 1u);
  EXPECT_EQ(stored.records[0].result, steam::kResultFail);
  EXPECT_EQ(SteamGameFolder::ReadText(steam::AchievedFilePath(480)), "not a name\n");
  // The flag stays set in the client and goes out with the next store that can write.
  os::WriteFileAtomically(steam::AchievedFilePath(480), "");
  stats->StoreStats();
  steam::SteamAPI_RunCallbacks();
  EXPECT_EQ(stored.records.back().result, steam::kResultOK);
  EXPECT_EQ(SteamGameFolder::ReadText(steam::AchievedFilePath(480)), "ACH_A\n");
}

// Unregisters a second receiver while the first delivery runs.
class Unregisterer : public steam::CallbackBase {
 public:
  void Run(void*) override {
    ++runs;
    if (other) steam::SteamAPI_UnregisterCallback(other);
  }
  steam::CallbackBase* other = nullptr;
  int runs = 0;
};

TEST(SteamApi, CallbacksQueuedDuringDeliveryWaitAndUnregisteredReceiversAreSkipped) {
  SteamGameFolder folder(480, {"A"});
  Running client;
  Unregisterer first, second;
  first.other = &second;
  steam::SteamAPI_RegisterCallback(&first, 1102);
  steam::SteamAPI_RegisterCallback(&second, 1102);
  steam::UserStatsStored record = {480, steam::kResultOK};
  steam::QueueCallback(1102, &record, sizeof record);
  steam::SteamAPI_RunCallbacks();
  EXPECT_EQ(first.runs, 1);
  EXPECT_EQ(second.runs, 0);

  // A receiver that queues a record sees it at the next pump, not in this one.
  struct Requeuer : steam::CallbackBase {
    void Run(void* param) override {
      ++runs;
      steam::QueueCallback(1102, param, sizeof(steam::UserStatsStored));
    }
    int runs = 0;
  } requeuer;
  steam::SteamAPI_UnregisterCallback(&first);
  steam::SteamAPI_RegisterCallback(&requeuer, 1102);
  steam::QueueCallback(1102, &record, sizeof record);
  steam::SteamAPI_RunCallbacks();
  EXPECT_EQ(requeuer.runs, 1);
  steam::SteamAPI_RunCallbacks();
  EXPECT_EQ(requeuer.runs, 2);
  steam::SteamAPI_UnregisterCallback(&requeuer);
  // Shutting down drops what was still queued.
  steam::SteamAPI_Shutdown();
  steam::SteamAPI_RunCallbacks();
  EXPECT_EQ(requeuer.runs, 2);
}

}  // namespace
