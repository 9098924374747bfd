#include "core/files/fDirectorySearch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files_fixture.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Listing(const fString& directory, const char* pattern, bool oldStyle = false) {
  std::vector<std::string> names;
  DirectoryIterator it(directory, fString(pattern), oldStyle);
  for (; it.HasEntry(); it.Advance()) names.push_back(std::string(it.GetName().CStr()) + (it.IsDirectory() ? "/" : ""));
  EXPECT_FALSE(it.HasEntry());
  EXPECT_EQ(it.GetName().Length(), 0u);
  return names;
}

class RecordingWalker : public DirectoryWalker {
 public:
  RecordingWalker(const fString& directory, int32_t depth, int32_t stopAfter = -1)
      : DirectoryWalker(directory, fString("*"), depth, false), m_stopAfter(stopAfter) {}
  bool Visit(const fString& path) override {
    visited.push_back(path.CStr());
    return int32_t(visited.size()) != m_stopAfter;
  }
  std::vector<std::string> visited;

 private:
  int32_t m_stopAfter;
};

}  // namespace

TEST(WildcardMatch, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.fSaveContent", "save1.fSaveContent", true},
      {"*.fSaveContent", "SAVE1.FSAVECONTENT", true},
      {"*.fSaveContent", "save1.txt", false},
      {"a*b", "ab", true},
      {"a*b", "axxb", true},
      {"a*b", "axxbc", false},
      {"*", "", true},
      {"**", "x", true},
      {"", "", true},
      {"", "x", false},
      {"a\\b", "a/b", true},
      {"a?c", "abc", false},  // "?" is an ordinary character
      {"a?c", "a?c", true},
      {"*a*a", "banana", true},
      {"*.*", "noext", false},
  };
  for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
  EXPECT_STREQ(ConvertOldStylePattern(fString("*.*")).CStr(), "*");
  EXPECT_STREQ(ConvertOldStylePattern(fString("a*.*b*.*")).CStr(), "a*b*");
  EXPECT_STREQ(ConvertOldStylePattern(fString("*.txt")).CStr(), "*.txt");
}

using DirectorySearch = FileSystemTest;

TEST_F(DirectorySearch, IteratorFiltersAndReportsDirectories) {
  WriteHost("a.txt", "1");
  WriteHost("B.TXT", "2");
  WriteHost("noext", "3");
  fs::create_directories(Host("sub"));
  EXPECT_EQ(Listing(Kit(), "*"), (std::vector<std::string>{"./", "../", "B.TXT", "a.txt", "noext", "sub/"}));
  EXPECT_EQ(Listing(Kit(), "*.txt"), (std::vector<std::string>{"B.TXT", "a.txt"}));
  EXPECT_EQ(Listing(Kit(), "*.*"), (std::vector<std::string>{"./", "../", "B.TXT", "a.txt"}));
  EXPECT_EQ(Listing(Kit(), "*.*", true), Listing(Kit(), "*"));  // old style lists names without a dot
  EXPECT_TRUE(Listing(Kit(), "*.none").empty());
  EXPECT_TRUE(Listing(Kit("missing"), "*").empty());
  EXPECT_TRUE(Listing(Kit("a.txt"), "*").empty());  // not a directory
  EXPECT_TRUE(Listing(fString("D:\\x"), "*").empty());
  DirectoryIterator it(Kit("SUB"), fString("*"), false);
  EXPECT_STREQ(it.GetDirectory().CStr(), Kit("SUB").CStr());
  EXPECT_TRUE(it.HasEntry());
}

TEST_F(DirectorySearch, AMountPointIsListedOnceAfterTheRealEntries) {
  WriteHost("a/file", "");
  fs::create_directories(Host("m/inner"));
  WriteHost("z.txt", "");
  auto* device = new fWin32FileDevice(Kit("m"), 0, 1);
  ASSERT_TRUE(g_fileSystem->Mount(device));
  EXPECT_EQ(Listing(Kit(), "*"), (std::vector<std::string>{"./", "../", "a/", "z.txt", "m/"}));
  // The mount's own listing comes from its device.
  EXPECT_EQ(Listing(Kit("m"), "*"), (std::vector<std::string>{"./", "../", "inner/"}));

  FileSystemSearch* s = FileSystemSearchFirst(Kit().CStr());
  ASSERT_NE(s, nullptr);
  int32_t r;
  int entries = 1;
  while ((r = FileSystemSearchNext(s)) == kFindEntry) ++entries;
  EXPECT_EQ(r, kFindEnd);
  EXPECT_EQ(entries, 5);
  EXPECT_EQ(FileSystemSearchNext(s), kFindEnd);
  FileSystemSearchClose(s);
  EXPECT_EQ(FileSystemSearchFirst("D:\\"), nullptr);
  EXPECT_EQ(FileSystemSearchFirst(Kit("missing").CStr()), nullptr);
}

TEST_F(DirectorySearch, WalkerDepthAndStop) {
  WriteHost("a/b/deep.txt", "");
  WriteHost("a/one.txt", "");
  WriteHost("top.txt", "");
  std::string k = Kit().CStr();
  {
    RecordingWalker w(Kit(), 1);
    w.Start();
    EXPECT_EQ(w.visited, (std::vector<std::string>{k + "\\a", k + "\\top.txt"}));
  }
  {
    RecordingWalker w(Kit(), 3);
    w.Start();
    EXPECT_EQ(w.visited, (std::vector<std::string>{k + "\\a", k + "\\a\\b", k + "\\a\\b\\deep.txt", k + "\\a\\one.txt",
                                                    k + "\\top.txt"}));
  }
  {
    RecordingWalker w(Kit(), 3, 1);  // the first Visit says stop
    w.Start();
    EXPECT_EQ(w.visited.size(), 1u);
  }
  {
    RecordingWalker w(Kit(), 3, 3);  // stopping deep inside ends every level
    w.Start();
    EXPECT_EQ(w.visited.size(), 3u);
  }
  {
    RecordingWalker w(Kit("missing"), 3);
    w.Start();
    EXPECT_TRUE(w.visited.empty());
  }
}
