#include "platform/os/osDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string Name(const os::WIN32_FIND_DATAW& d) {
  std::string s;
  for (const os::WCHAR* u = d.cFileName; *u; ++u) s.push_back(char(*u));
  return s;
}

std::vector<std::string> List(const std::string& pattern) {
  std::vector<std::string> names;
  os::WIN32_FIND_DATAW d;
  HANDLE h = os::FindFirstFileW(W(pattern).c_str(), &d);
  if (h == os::INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(Name(d) + ((d.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) ? "/" : ""));
  } while (os::FindNextFileW(h, &d));
  EXPECT_EQ(os::GetLastFileError(), os::ERROR_NO_MORE_FILES);
  EXPECT_TRUE(os::FindClose(h));
  return names;
}

struct Tree {
  fs::path host =
      fs::temp_directory_path() / (std::string("osdir_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::string kit;
  Tree() {
    fs::remove_all(host);
    fs::create_directories(host / "Sub");
    std::ofstream(host / "b.txt") << "12345";
    std::ofstream(host / "A.TXT") << "1";
    std::ofstream(host / "c.dat") << "";
    kit = "C:" + host.string();
    for (char& c : kit) c = c == '/' ? '\\' : c;
  }
  ~Tree() { fs::remove_all(host); }
};

}  // namespace

TEST(OsDirectory, ListingsAreSortedWithDotsFirstAndFiltered) {
  Tree t;
  EXPECT_EQ(List(t.kit + "\\*"), (std::vector<std::string>{"./", "../", "A.TXT", "Sub/", "b.txt", "c.dat"}));
  EXPECT_EQ(List(t.kit + "\\*.txt"), (std::vector<std::string>{"A.TXT", "b.txt"}));
  EXPECT_EQ(List(t.kit + "\\?.dat"), (std::vector<std::string>{"c.dat"}));
  EXPECT_TRUE(List(t.kit + "\\*.none").empty());
  EXPECT_EQ(os::GetLastFileError(), os::ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(List(t.kit + "\\missing\\*").empty());
  EXPECT_EQ(os::GetLastFileError(), os::ERROR_PATH_NOT_FOUND);
  // The directory part is matched without regard to case, like any path.
  EXPECT_EQ(List(t.kit + "\\SUB\\*"), (std::vector<std::string>{"./", "../"}));
}

TEST(OsDirectory, EntriesCarrySizeAndAttributes) {
  Tree t;
  os::WIN32_FIND_DATAW d;
  HANDLE h = os::FindFirstFileW(W(t.kit + "\\b.txt").c_str(), &d);
  ASSERT_NE(h, os::INVALID_HANDLE_VALUE);
  EXPECT_EQ(Name(d), "b.txt");
  EXPECT_EQ(d.nFileSizeLow, 5u);
  EXPECT_EQ(d.dwFileAttributes, os::FILE_ATTRIBUTE_NORMAL);
  EXPECT_NE(d.ftLastWriteTime.dwHighDateTime, 0u);
  EXPECT_FALSE(os::FindNextFileW(h, &d));
  EXPECT_TRUE(os::FindClose(h));
  EXPECT_FALSE(os::FindClose(os::INVALID_HANDLE_VALUE));
}

TEST(OsDirectory, WorkingDirectoryInTheKitsForm) {
  char buf[4096];
  DWORD n = os::GetCurrentDirectoryA(sizeof buf, buf);
  ASSERT_GT(n, 2u);
  std::string expect = "C:" + fs::current_path().string();
  for (char& c : expect) c = c == '/' ? '\\' : c;
  EXPECT_EQ(std::string(buf, n), expect);
  EXPECT_EQ(os::GetCurrentDirectoryA(2, buf), 0u);  // does not fit
}

TEST(OsDirectory, HostPathTranslation) {
  struct Case {
    const char* kit;
    bool ok;
    const char* host;
  } cases[] = {
      {"C:\\", true, "/"},
      {"c:", true, "/"},
      {"\\\\?\\C:\\a\\b", true, "/a/b"},
      {"\\\\?\\UNC\\server\\share", false, ""},
      {"\\\\server\\share", false, ""},
      {"E:\\x", false, ""},
      {"rel\\x", true, "rel/x"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string host;
    EXPECT_EQ(os::HostPathFromNarrow(c.kit, host), c.ok) << c.kit;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.kit;
    }
  }
}

// Whether a path stays inside a folder once links are followed: links out of
// the folder (absolute or relative) leave it, a folder that is itself a link
// holds what lies in its target, a missing tail is taken as written and a
// ".." in it counts as outside; names match without regard to case.
TEST(OsDirectory, PathsLieInsideAFolderOnlyOnceTheirLinksAreFollowed) {
  Tree tree;
  fs::create_directories(tree.host / "game/Videos/sub");
  fs::create_directories(tree.host / "outside");
  fs::create_directory_symlink(tree.host / "outside", tree.host / "game/Videos/out");
  fs::create_directory_symlink("../../outside", tree.host / "game/Videos/up");
  fs::create_directory_symlink(tree.host / "game/Videos", tree.host / "game/linked");
  std::ofstream(tree.host / "outside/x.wmv") << "x";
  fs::create_symlink(tree.host / "outside/x.wmv", tree.host / "game/Videos/x.wmv");
  const std::string game = tree.kit + "\\game\\";
  struct Case {
    std::string folder, path;
    bool inside;
  } cases[] = {
      {"Videos", "Videos\\intro.wmv", true},
      {"Videos", "Videos\\sub\\deep\\x", true},
      {"Videos", "Videos", true},
      {"Videos\\", "Videos\\sub", true},
      {"Videos", "VIDEOS\\Sub\\x", true},
      {"Videos", "Videos\\sub\\..\\sub\\x", true},
      {"linked", "linked\\sub\\x", true},
      {"Videos", "linked\\sub\\x", true},
      {"Videos", "VideosX\\y", false},
      {"Videos", "Videos\\out\\x", false},
      {"Videos", "Videos\\up\\x", false},
      {"Videos", "Videos\\x.wmv", false},
      {"Videos", "Videos\\missing\\..\\..\\outside", false},
      {"Videos", "Videos\\..\\outside", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(os::HostPathLiesInside((game + c.folder).c_str(), (game + c.path).c_str()), c.inside)
        << c.folder << " " << c.path;
  EXPECT_FALSE(os::HostPathLiesInside((game + "Videos").c_str(), "D:\\Videos\\x"));
  // Relative paths are taken from the working directory.
  const fs::path previous = fs::current_path();
  fs::current_path(tree.host / "game");
  EXPECT_TRUE(os::HostPathLiesInside("Videos", "Videos\\sub\\x"));
  EXPECT_FALSE(os::HostPathLiesInside("Videos", "Videos\\out\\x"));
  fs::current_path(previous);
}
