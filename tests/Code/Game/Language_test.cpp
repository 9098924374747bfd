// Region table, the system language index and the language choice, with the
// system language set through LANG and language.txt in the start-up directory.
#include "Code/Game/Language.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/Code/Game/startup_folder_fixture.h"

namespace {

TEST(Region, SelectingRowsAndModes) {
  StartupFolder folder;
  EXPECT_EQ(GetCurrentRegion().id, -1);
  SelectRegion(999);  // no row: unchanged
  EXPECT_EQ(GetCurrentRegion().languageSet, -1);
  SelectRegion(408);
  EXPECT_EQ(GetCurrentRegion().id, 408);
  EXPECT_EQ(GetCurrentRegion().languageSet, 13);
  EXPECT_EQ(GetCurrentRegion().mode, 3);
  EXPECT_STREQ(GetCurrentRegion().name, "Unused");
  EXPECT_TRUE(Region::UsesFullLanguageList(GetCurrentRegion()));
  SelectRegion(405);
  EXPECT_EQ(GetCurrentRegion().languageSet, 6);
  EXPECT_FALSE(Region::UsesFullLanguageList(GetCurrentRegion()));
}

TEST(Region, LanguageIndexByPrimaryLanguage) {
  struct Case {
    uint16_t langId;
    int32_t index;
  } cases[] = {{0x0409, 0}, {0x0809, 0}, {0x0411, 1}, {0x0407, 2}, {0x0C0C, 3}, {0x040A, 4}, {0x0816, 5},
               {0x0419, 6}, {0x0412, 7}, {0x0410, 8}, {0x0413, 9}, {0x040B, 10}, {0x041D, 11}, {0x0414, 12},
               {0x0406, 13}, {0x0415, 14}, {0x0804, 15}, {0x0405, 17}, {0, 17}};
  for (const Case& c : cases) EXPECT_EQ(LanguageIndexFromLangId(c.langId), c.index) << std::hex << c.langId;
  for (uint32_t id = 0; id < 0x10000; ++id) ASSERT_NE(LanguageIndexFromLangId(uint16_t(id)), 16) << id;
}

struct ChoiceCase {
  const char* lang;
  const char* languageFile;  // null: no file
  const char* expected;
};

TEST(Language, ChoiceFromSystemAndLanguageFile) {
  const ChoiceCase cases[] = {
      {"de_DE.UTF-8", nullptr, "German"},
      {"de_DE.UTF-8", "french\n", "French"},
      {"de_DE.UTF-8", "Spanish!", "Spanish"},
      {"de_DE.UTF-8", " Spanish", "German"},
      {"de_DE.UTF-8", "Klingon", "German"},
      {"fr_FR.UTF-8", "german\r\n\t ", "German"},
      {"pt_PT.UTF-8", nullptr, "English"},
      {"nl_NL.UTF-8", nullptr, "English"},
      {"ru_RU.UTF-8", nullptr, "English"},
      {"ja_JP.UTF-8", nullptr, "Japanese"},
      {"zh_CN.UTF-8", nullptr, "Chinese"},
  };
  for (const ChoiceCase& c : cases) {
    StartupFolder folder(c.lang);
    if (c.languageFile) folder.Write("language.txt", c.languageFile);
    SelectRegion(408);
    SetupLanguageTable();
    EXPECT_EQ(GetActiveLanguageCount(), 7);
    EXPECT_EQ(GetCurrentLanguage().id, -1);  // before the choice: the default record
    SelectLanguage();
    EXPECT_STREQ(GetCurrentLanguage().name, c.expected) << c.lang << " " << (c.languageFile ? c.languageFile : "-");
  }
}

TEST(Language, PortugueseAndDutchFallToTheFirstRecord) {
  StartupFolder folder("nl_NL.UTF-8");
  SelectRegion(408);
  SetupLanguageTable();
  SelectLanguageByKey(6);  // no Dutch record in set 13
  EXPECT_EQ(GetCurrentLanguageIndex(), -1);
  SelectLanguage();
  EXPECT_EQ(GetCurrentLanguageIndex(), 0);
}

TEST(Language, ReadLanguageFileCutsToTheLeadingWord) {
  StartupFolder folder;
  EXPECT_STREQ(ReadLanguageFile().CStr(), "");
  folder.Write("language.txt", "Italian2 x\n");
  EXPECT_STREQ(ReadLanguageFile().CStr(), "Italian2");
  folder.Write("language.txt", std::string(300, 'a'));  // at most 255 bytes are read
  EXPECT_EQ(ReadLanguageFile().Length(), 255u);
}

TEST(Language, UnknownSetLeavesEveryLookupOnTheDefault) {
  StartupFolder folder;
  SetupLanguageTable();  // no region selected: set -1
  EXPECT_EQ(GetActiveLanguageCount(), 0);
  SelectLanguage();
  EXPECT_EQ(GetCurrentLanguage().id, -1);
  EXPECT_FALSE(GetLanguageSubtitleDefault());
}

std::vector<std::string> g_asked;
bool g_existing = false;
std::string g_exists;
bool FakeOverlayExists(const fString& name) {
  g_asked.emplace_back(name.CStr());
  return g_existing && g_exists == name.CStr();
}

TEST(Language, LocaliseOverlayNameTriesTheLanguageNames) {
  StartupFolder folder("fr_FR.UTF-8");
  SelectRegion(408);
  SetupLanguageTable();
  SelectLanguage();
  ASSERT_STREQ(GetCurrentLanguage().name, "French");
  SetOverlayExistsForTesting(FakeOverlayExists);
  g_asked.clear();
  g_existing = false;
  EXPECT_STREQ(LocaliseOverlayName(fString("Level1_english")).CStr(), "Level1_english");
  EXPECT_EQ(g_asked, (std::vector<std::string>{"Level1_French", "_French"}));

  g_asked.clear();
  EXPECT_STREQ(LocaliseOverlayName(fString("Town_Win32")).CStr(), "Town_Win32");
  EXPECT_EQ(g_asked, (std::vector<std::string>{"Town_Win32_French", "Town_French", "_French"}));

  struct Case {
    const char* name;
    const char* exists;
  } found[] = {{"Level1_ENGLISH", "Level1_French"}, {"Town_Win32", "Town_French"}, {"Other", "_French"}};
  g_existing = true;
  for (const Case& c : found) {
    g_exists = c.exists;
    EXPECT_STREQ(LocaliseOverlayName(fString(c.name)).CStr(), c.exists) << c.name;
  }
  SetOverlayExistsForTesting(nullptr);
}

}  // namespace
