#include "core/files/fPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string Combine(const char* base, const char* path, uint32_t flags) {
  static char out[kPathScratchSize];
  uint32_t n = PathCombine(base, path, out, sizeof out, flags);
  EXPECT_EQ(n, std::string(out).size());
  return out;
}

std::string Narrow(const fWString& w) {
  std::string s;
  for (uint32_t i = 0; i < w.Length(); ++i) s.push_back(char(w[i]));
  return s;
}

}  // namespace

TEST(Path, JoinAndFoldTable) {
  struct Case {
    const char* base;
    const char* path;
    uint32_t flags;
    const char* expect;
  } cases[] = {
      {"E:\\games", "data/x.txt", kPathFoldStrict, "E:\\games\\data\\x.txt"},
      {"E:\\games", "D:\\y", kPathFoldStrict, "D:\\y"},
      {"E:\\games\\", "x", 0, "E:\\games\\x"},
      {"a", "b", 0, "a\\b"},
      {"", "b", 0, "b"},
      {"a", "", 0, "a"},
      {"a/b", "c/d", 0, "a/b\\c/d"},  // joining alone keeps the separators given
      // strict folding
      {"", "a\\b\\..\\c", kPathFoldStrict, "a\\c"},
      {"", "a\\..\\..\\b", kPathFoldStrict, ""},
      {"", "..\\a", kPathFoldStrict, ""},
      {"", "E:\\..", kPathFoldStrict, ""},
      {"", "E:\\a\\..", kPathFoldStrict, "E:\\"},
      {"", "a\\b\\", kPathFoldStrict, "a\\b"},
      {"", "E:\\", kPathFoldStrict, "E:\\"},
      {"", "/a/./b//c/", kPathFoldStrict, "\\a\\b\\c"},
      {"C:\\cur", "/tmp/x\\\\o.txt", kPathFoldStrict, "C:\\tmp\\x\\o.txt"},  // rooted: the base's drive
      {"C:\\cur", "//srv/x", kPathFoldLenient, "//srv\\x"},
      {"", "\\\\srv\\share\\a\\..\\b", kPathFoldStrict, "\\\\srv\\share\\b"},
      {"", "\\\\srv\\share\\..", kPathFoldStrict, ""},
      {"", "A\\B\\.\\..\\C", kPathFoldStrict, "A\\C"},
      // lenient folding
      {"", "..\\a", kPathFoldLenient, "..\\a"},
      {"", "..\\..\\a", kPathFoldLenient, "..\\..\\a"},
      {"", "a\\.\\b\\\\c", kPathFoldLenient, "a\\b\\c"},
      {"", "E:\\..", kPathFoldLenient, ""},
      {"", "//srv/x/../y", kPathFoldLenient, "//srv\\y"},  // two leading slashes stay
      {"x", "..\\..\\y", kPathFoldLenient, "..\\y"},
      // both folds
      {"C:\\w", "a\\..\\b", kPathFoldStrict | kPathFoldLenient, "C:\\w\\b"},
  };
  for (const Case& c : cases) EXPECT_EQ(Combine(c.base, c.path, c.flags), c.expect) << c.base << " + " << c.path;
}

TEST(Path, CombineGuardsItsOutput) {
  char out[6] = "zzzzz";
  EXPECT_EQ(PathCombine(nullptr, "a", out, sizeof out, 0), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(PathCombine("a", nullptr, out, sizeof out, 0), 0u);
  EXPECT_EQ(PathCombine("abc", "defgh", out, sizeof out, 0), 5u);  // cut to size - 1
  EXPECT_STREQ(out, "abc\\d");
  EXPECT_EQ(PathCombine("a", "b", nullptr, 10, 0), 0u);
  fString s = PathCombineString(fString("E:\\g"), fString("..\\h"), kPathFoldStrict);
  EXPECT_STREQ(s.CStr(), "E:\\h");
  EXPECT_STREQ(CanonicalisePathStrict(fString("..\\a")).CStr(), "");
  EXPECT_STREQ(CanonicalisePathLenient(fString("..\\a\\")).CStr(), "..\\a");
}

TEST(Path, EnvironmentExpansion) {
  setenv("FILES_TEST_HOME", "E:\\u", 1);
  unsetenv("FILES_TEST_UNSET");
  struct Case {
    const char* source;
    const char* expect;
  } cases[] = {
      {"$FILES_TEST_HOME/x", "E:\\u/x"},
      {"${FILES_TEST_HOME}x", "E:\\ux"},
      {"$FILES_TEST_HOME", "E:\\u"},
      {"a$FILES_TEST_UNSET/b", "a/b"},
      {"plain\\text", "plain\\text"},
      {"x${FILES_TEST_HOME", "x"},  // never closed
      {"end$", "end"},
      {"$FILES_TEST_HOME$FILES_TEST_HOME", "E:\\uE:\\u"},
  };
  char out[256];
  for (const Case& c : cases) {
    uint32_t n = ExpandEnvironmentVariables(c.source, out, sizeof out);
    EXPECT_STREQ(out, c.expect) << c.source;
    EXPECT_EQ(n, std::string(c.expect).size());
  }
  EXPECT_EQ(ExpandEnvironmentVariables("$FILES_TEST_HOME", out, 3), 2u);  // at most size - 1
  EXPECT_STREQ(out, "E:");
  EXPECT_EQ(Combine("$FILES_TEST_HOME", "a\\..\\b", kPathExpand | kPathFoldStrict), "E:\\u\\b");
  EXPECT_EQ(Combine("$FILES_TEST_HOME", "b", 0), "$FILES_TEST_HOME\\b");  // only flag 2 expands
}

TEST(Path, RootsAndSplits) {
  struct Absolute {
    const char* path;
    bool absolute, unc;
  } absolutes[] = {
      {"E:\\a", true, false}, {"\\a", true, false}, {"/a", true, false}, {"\\\\s\\x", true, true},
      {"a\\b", false, false}, {"", false, false},   {"E:a", false, false}, {"a:/b", true, false},
  };
  for (const Absolute& a : absolutes) {
    EXPECT_EQ(IsAbsolutePath(a.path), a.absolute) << a.path;
    EXPECT_EQ(IsUncPath(a.path), a.unc) << a.path;
  }
  char root[64], rest[64];
  EXPECT_TRUE(SplitUncRoot("\\\\srv\\share\\a\\b", root, 64, rest, 64));
  EXPECT_STREQ(root, "\\\\srv\\share");
  EXPECT_STREQ(rest, "\\a\\b");
  EXPECT_FALSE(SplitUncRoot("\\\\srv\\share", root, 64, rest, 64));
  EXPECT_FALSE(SplitUncRoot("E:\\a", root, 64, rest, 64));
  EXPECT_TRUE(SplitDriveRoot("E:\\a", root, 64, rest, 64));
  EXPECT_STREQ(root, "E:");
  EXPECT_STREQ(rest, "\\a");
  EXPECT_TRUE(SplitDriveRoot("\\a", root, 64, rest, 64));
  EXPECT_STREQ(root, "");
  EXPECT_STREQ(rest, "\\a");
  EXPECT_FALSE(SplitDriveRoot("\\\\srv\\share\\a", root, 64, rest, 64));
  EXPECT_FALSE(SplitDriveRoot("a\\b", root, 64, rest, 64));

  fString r, t;
  EXPECT_TRUE(SplitDriveRootString(fString("E:\\a"), &r, &t));
  EXPECT_STREQ(r.CStr(), "E:");
  EXPECT_STREQ(t.CStr(), "\\a");
  fString dir, name;
  EXPECT_TRUE(SplitPathString(fString("a\\b/c.txt"), &dir, &name));
  EXPECT_STREQ(dir.CStr(), "a\\b");
  EXPECT_STREQ(name.CStr(), "c.txt");
  EXPECT_TRUE(SplitPathString(fString("a\\"), &dir, &name));
  EXPECT_STREQ(dir.CStr(), "a");
  EXPECT_STREQ(name.CStr(), "");
  EXPECT_TRUE(SplitPathString(fString("file"), &dir, &name));
  EXPECT_STREQ(dir.CStr(), "");
  EXPECT_STREQ(name.CStr(), "file");
  EXPECT_FALSE(SplitPathString(fString(), &dir, &name));

  char out[64];
  EXPECT_EQ(ParentDirectory("a\\\\b", out, 64), 1u);
  EXPECT_STREQ(out, "a");
  EXPECT_EQ(ParentDirectory("E:\\x", out, 64), 2u);
  EXPECT_EQ(ParentDirectory("name", out, 64), 0u);
  EXPECT_STREQ(FileNameOfPath(fString("a\\b.txt")).CStr(), "b.txt");
  EXPECT_STREQ(FileNameOfPath(fString("a\\")).CStr(), "");
  EXPECT_STREQ(FileNameOfPath(fString("b")).CStr(), "b");
}

TEST(Path, CommonPrefixAndExtensions) {
  struct Case {
    const char* a;
    const char* b;
    const char* expect;
  } cases[] = {
      {"E:\\games\\x\\data", "E:\\games\\x", "E:\\games\\x"},
      {"E:\\Games\\X", "e:/games/x", "E:\\Games\\X"},
      {"E:\\gam", "E:\\games", "E:"},
      {"E:\\a\\b", "E:\\a\\c", "E:\\a"},
      {"E:\\a", "F:\\a", ""},
      {"abc", "abd", ""},
  };
  char out[64];
  for (const Case& c : cases) {
    uint32_t n = CommonPathPrefix(c.a, c.b, out, 64);
    EXPECT_STREQ(out, c.expect) << c.a << " ~ " << c.b;
    EXPECT_EQ(n, CommonPathPrefix(c.a, c.b, nullptr, 0));
  }
  EXPECT_EQ(PathExtensionIndex(fString("a\\b.c\\d")), -1);
  EXPECT_EQ(PathExtensionIndex(fString("a\\b.tar.gz")), 7);
  EXPECT_EQ(PathExtensionIndex(fString("noext")), -1);
  EXPECT_STREQ(PathExtension(fString("x\\y.TXT")).CStr(), ".TXT");
  EXPECT_STREQ(PathExtension(fString("x.d\\y")).CStr(), "");

  EXPECT_EQ(FindAnyOf("a/b\\c", 0, 5, "\\/"), 1);
  EXPECT_EQ(FindAnyOf("a/b\\c", 2, 5, "\\/"), 3);
  EXPECT_EQ(FindAnyOf("a/b\\c", 0, 1, "\\/"), -1);
  EXPECT_EQ(ReverseFindAnyOf("a/b\\c", 4, "\\/"), 3);
  EXPECT_EQ(ReverseFindAnyOf("a/b\\c", 2, "\\/"), 1);
  EXPECT_EQ(FindTextNoCase("Hello World", 0, "WORLD"), 6);
  EXPECT_EQ(FindTextNoCase("Hello World", 7, "world"), -1);
  EXPECT_EQ(ReverseFindText("abcabc", 5, "abc"), 3);
  EXPECT_EQ(ReverseFindText("abcabc", 2, "abc"), 0);
  EXPECT_EQ(ReverseFindText("abcabc", 5, "ABC"), -1);
}

TEST(Path, WidePathsGetTheLongPathPrefix) {
  EXPECT_EQ(Narrow(MakeWidePath("C:\\short\\path")), "C:\\short\\path");
  std::string longDrive = "C:\\" + std::string(40000, 'a');
  EXPECT_EQ(Narrow(MakeWidePath(longDrive.c_str())), "\\\\?\\" + longDrive);
  std::string longUnc = "\\\\srv\\share\\" + std::string(40000, 'b');
  EXPECT_EQ(Narrow(MakeWidePath(longUnc.c_str())), "\\\\?\\UNC\\" + longUnc.substr(2));
  std::string prefixed = "\\\\?\\" + longDrive;
  EXPECT_EQ(Narrow(MakeWidePath(prefixed.c_str())), prefixed);
  std::string edge = "C:\\" + std::string(32762, 'c');  // 32765 characters: no prefix yet
  EXPECT_EQ(Narrow(MakeWidePathFromString(fString(edge.c_str()))), edge);
  EXPECT_EQ(Narrow(MakeWidePath((edge + "d").c_str())), "\\\\?\\" + edge + "d");
}
