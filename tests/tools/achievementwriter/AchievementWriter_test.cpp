// The definitions writer: what it writes the client reads back in order, and
// names the client would refuse are refused before anything is written.
#include "tools/achievementwriter/AchievementWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/steam/steamFiles.h"
#include "tests/support/TempHome.h"

namespace {

std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(AchievementWriter, TheClientReadsBackWhatItWrites) {
  TempHome home;
  std::filesystem::path path = home.Root() / "steam_achievements.txt";
  std::vector<std::string> names = {"ACH_WIN_ONE_GAME", "ach_2", std::string(127, 'Z')};
  std::string error;
  ASSERT_TRUE(WriteAchievementDefinitions(path.string(), names, &error)) << error;
  std::string text = Read(path);
  std::vector<std::string> back;
  ASSERT_TRUE(steam::ParseNameList(text.data(), text.size(), &back, &error)) << error;
  EXPECT_EQ(back, names);
}

TEST(AchievementWriter, RefusedNamesLeaveTheOldFile) {
  TempHome home;
  std::filesystem::path path = home.Root() / "steam_achievements.txt";
  std::string error;
  ASSERT_TRUE(WriteAchievementDefinitions(path.string(), {"OLD"}, &error));
  struct Case {
    std::vector<std::string> names;
    const char* error;
  } cases[] = {
      {{"GOOD", "HAS SPACE"}, "\"HAS SPACE\" is not an API name"},
      {{""}, "\"\" is not an API name"},
      {{std::string(128, 'x')}, "is not an API name"},
      {{"A", "B", "A"}, "\"A\" is repeated"},
  };
  for (const Case& c : cases) {
    error.clear();
    EXPECT_FALSE(WriteAchievementDefinitions(path.string(), c.names, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(Read(path), "OLD\n");
  }
  EXPECT_FALSE(WriteAchievementDefinitions((home.Root() / "missing" / "file").string(), {"A"}, &error));
  EXPECT_NE(error.find("cannot be written"), std::string::npos) << error;
}

}  // namespace
