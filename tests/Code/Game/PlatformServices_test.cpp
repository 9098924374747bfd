// The platform object: its name, sign-in with both user names and the
// listener's call, the achievement set running without a client, and
// achievements that outlive the process that stored them.
#include "Code/Game/PlatformServices.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Code/Game/SteamAchievements.h"
#include "platform/os/osIdentity.h"
#include "platform/steam/steamApi.h"
#include "tests/support/SteamGameFolder.h"

namespace {

class RecordingListener : public PlatformListener {
 public:
  void OnPlatformUserChanged(bool changed) override { userChanges.push_back(changed); }
  void OnAchievementsGuiClosed() override { ++guiClosed; }
  std::vector<bool> userChanges;
  int guiClosed = 0;
};

std::string IdentityName(int format) {
  char buffer[256];
  ULONG size = sizeof buffer;
  return os::GetUserNameEx(format, buffer, &size) ? buffer : "";
}

TEST(PlatformServices, SignInFillsBothNamesAndTellsTheListener) {
  SteamGameFolder folder(480, {"ACH_A"});
  PlatformServices platform;
  RecordingListener listener;
  platform.SetListener(&listener);
  EXPECT_STREQ(platform.Name().CStr(), "Windows Gaming Platform (tm)");
  PlatformUserNames names;
  EXPECT_FALSE(platform.GetUserNames(&names));
  EXPECT_TRUE(names.userId.IsEmpty());

  platform.SignIn();
  ASSERT_TRUE(platform.GetUserNames(&names));
  EXPECT_EQ(std::string(names.userId.CStr()), IdentityName(os::NameUniqueId));
  EXPECT_EQ(std::string(names.displayName.CStr()), IdentityName(os::NameDisplay));
  EXPECT_FALSE(names.displayName.IsEmpty());
  EXPECT_EQ(listener.userChanges, std::vector<bool>({true}));
  EXPECT_EQ(platform.GetAchievements(), platform.GetAchievementSet());
}

TEST(PlatformServices, WithoutAClientTheSetRunsAndEntriesStayQueued) {
  SteamGameFolder folder(480, {"ACH_A"});
  setenv("STEAM_OFFLINE", "1", 1);
  PlatformServices platform;
  auto* set = static_cast<SteamAchievements*>(platform.GetAchievementSet());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->AppId(), 0u);
  platform.SignIn();
  set->RequestStats();
  set->SetProgress("ACH_A", 100.0f);
  for (int i = 0; i < 5; ++i) platform.Update(1.0f / 30.0f);
  EXPECT_FALSE(set->StatsReceived());
  EXPECT_EQ(set->PendingCount(), 1u);
  EXPECT_FALSE(set->IsBusy());
  EXPECT_FALSE(std::filesystem::exists(folder.Home() / ".local/share/SteamLocal"));
}

// One game run: sign in, ask for the statistics, report, let the store finish.
int StoreInAChildProcess(const char* name) {
  pid_t child = fork();
  if (child == 0) {
    PlatformServices* platform = new PlatformServices();
    platform->SignIn();
    Achievements* set = platform->GetAchievementSet();
    set->RequestStats();
    platform->Update(0.03f);
    set->SetProgress(name, 100.0f);
    platform->Update(0.03f);
    bool done = set->PendingCount() == 0;
    delete platform;
    _exit(done ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PlatformServices, AnAchievementStoredInOneProcessReadsBackInTheNext) {
  SteamGameFolder folder(480, {"ACH_A", "ACH_B"});
  ASSERT_EQ(StoreInAChildProcess("ACH_B"), 0);

  PlatformServices platform;
  platform.SignIn();
  Achievements* set = platform.GetAchievementSet();
  set->RequestStats();
  platform.Update(0.03f);
  const AchievementEntry* b = set->Find("ACH_B");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->unlocked);
  EXPECT_EQ(b->progress, 100.0f);
  ASSERT_NE(set->Find("ACH_A"), nullptr);
  EXPECT_FALSE(set->Find("ACH_A")->unlocked);
  EXPECT_EQ(set->Find("ACH_A")->progress, 0.0f);
}

}  // namespace
