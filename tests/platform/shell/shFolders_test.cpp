// Shell folders: documents (user-dirs.dirs or ~/Documents), common application
// data and Saved Games, and how a missing folder is reported.
#include "platform/shell/shFolders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TempHome.h"

namespace {

using namespace shell;

TEST(ShellFolders, DocumentsFolderAndMissingFolders) {
  TempHome home;
  char path[MAX_PATH];
  EXPECT_EQ(SHGetFolderPath(nullptr, CSIDL_PERSONAL, nullptr, 0, path), S_FALSE);  // not there yet
  EXPECT_EQ(std::string(path), (home.Root() / "Documents").string());
  home.MakeFolder("Documents");
  EXPECT_EQ(SHGetFolderPath(nullptr, CSIDL_PERSONAL, nullptr, 0, path), S_OK);

  home.MakeFolder(".config");
  home.MakeFolder("Papers");
  std::ofstream(home.Root() / ".config/user-dirs.dirs") << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
  EXPECT_EQ(SHGetFolderPath(nullptr, CSIDL_PERSONAL, nullptr, 0, path), S_OK);
  EXPECT_EQ(std::string(path), (home.Root() / "Papers").string());

  EXPECT_EQ(SHGetFolderPath(nullptr, 99, nullptr, 0, path), E_INVALIDARG);
}

TEST(ShellFolders, CommonDataAndSavedGamesFollowXdgDataHome) {
  TempHome home;
  char path[MAX_PATH];
  EXPECT_EQ(SHGetFolderPath(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  EXPECT_EQ(std::string(path), (home.Root() / ".local/share").string());

  setenv("XDG_DATA_HOME", (home.Root() / "data").c_str(), 1);
  EXPECT_EQ(SHGetFolderPath(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path), S_FALSE);
  EXPECT_EQ(GetSavedGamesFolder(path, sizeof path, false), E_FAIL);
  EXPECT_EQ(GetSavedGamesFolder(path, sizeof path, true), S_OK);
  EXPECT_EQ(std::string(path), (home.Root() / "data/Saved Games").string());
  EXPECT_TRUE(std::filesystem::is_directory(path));
  char tiny[8];
  EXPECT_EQ(GetSavedGamesFolder(tiny, sizeof tiny, true), E_FAIL);
}

}  // namespace
