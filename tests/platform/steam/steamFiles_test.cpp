// The local Steam client's file readers: name lists, app ids, small files.
#include "platform/steam/steamFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/os/osAtomicWrite.h"
#include "tests/support/TempHome.h"

namespace {

TEST(SteamFiles, NameListsReadOneNameALineAndRefuseJunkWithTheLine) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::string> names;
    const char* error;  // a part of the error text
  } cases[] = {
      {"ACH_WIN\nACH_LOSE\n", true, {"ACH_WIN", "ACH_LOSE"}, ""},
      {"ACH_WIN\r\n\r\n  ACH_LOSE\t\n\n", true, {"ACH_WIN", "ACH_LOSE"}, ""},
      {"last_without_line_end", true, {"last_without_line_end"}, ""},
      {"", true, {}, ""},
      {"OK\nBAD NAME\n", false, {}, "line 2"},
      {"OK\nACH-1\n", false, {}, "line 2"},
      {std::string("A\0B\n", 4), false, {}, "line 1"},
      {"\xC3\xA9t\xC3\xA9\n", false, {}, "line 1"},
      {"A\nB\nA\n", false, {}, "line 3: name repeated"},
      {std::string(127, 'x') + "\n", true, {std::string(127, 'x')}, ""},
      {"A\n" + std::string(128, 'x') + "\n", false, {}, "line 2: name longer"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    std::string error;
    EXPECT_EQ(steam::ParseNameList(c.text.data(), c.text.size(), &names, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(names, c.names) << c.text;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

TEST(SteamFiles, NameListsHaveLimits) {
  std::string many;
  for (size_t i = 0; i <= steam::kMaxNames; ++i) many += "N" + std::to_string(i) + "\n";
  std::vector<std::string> names;
  std::string error;
  EXPECT_FALSE(steam::ParseNameList(many.data(), many.size(), &names, &error));
  EXPECT_NE(error.find("more than 10000 names"), std::string::npos) << error;
  std::string big(steam::kMaxNameListBytes + 1, '\n');
  EXPECT_FALSE(steam::ParseNameList(big.data(), big.size(), &names, &error));
}

TEST(SteamFiles, FormattedNameListsReadBack) {
  std::vector<std::string> names = {"B", "A_1", "c"};
  std::string text = steam::FormatNameList(names);
  std::vector<std::string> back;
  std::string error;
  ASSERT_TRUE(steam::ParseNameList(text.data(), text.size(), &back, &error)) << error;
  EXPECT_EQ(back, names);
}

TEST(SteamFiles, AppIdsAreOneDecimalNumber) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t id;
  } cases[] = {
      {"480\n", true, 480},   {"  480  \r\n", true, 480}, {"0", true, 0},
      {"4294967295", true, 4294967295u}, {"4294967296", false, 0}, {"99999999999999999999", false, 0},
      {"", false, 0},         {"\n \n", false, 0},        {"48 0", false, 0},
      {"-1", false, 0},       {"0x1E0", false, 0},        {"480abc", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t id = 7;
    std::string error;
    EXPECT_EQ(steam::ParseAppId(c.text, strlen(c.text), &id, &error), c.ok) << c.text;
    EXPECT_EQ(id, c.ok ? c.id : 7u) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(SteamFiles, SmallFilesReadWholeAndTellMissingFromUnreadable) {
  TempHome home;
  std::string path = (home.Root() / "names.txt").string();
  std::string text, error;
  bool missing = false;
  EXPECT_FALSE(steam::ReadSmallFile(path, &text, &missing, &error));
  EXPECT_TRUE(missing);
  EXPECT_NE(error.find(path), std::string::npos);

  ASSERT_TRUE(os::WriteFileAtomically(path, "A\nB\n"));
  ASSERT_TRUE(steam::ReadSmallFile(path, &text, &missing, &error)) << error;
  EXPECT_EQ(text, "A\nB\n");
  EXPECT_FALSE(steam::ReadSmallFile(home.Root().string(), &text, &missing, &error));
  EXPECT_FALSE(missing);
  ASSERT_TRUE(os::WriteFileAtomically(path, std::string(steam::kMaxNameListBytes + 1, '\n')));
  EXPECT_FALSE(steam::ReadSmallFile(path, &text, &missing, &error));
  EXPECT_FALSE(missing);
  EXPECT_NE(error.find("bytes"), std::string::npos) << error;
}

}  // namespace
