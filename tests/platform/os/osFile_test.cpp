#include "platform/os/osFile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/osSync.h"

namespace fs = std::filesystem;

namespace {

std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A fresh host directory and its name in the kit's form ("C:\tmp\...").
struct TempDir {
  fs::path host;
  std::string kit;
  TempDir() {
    host = fs::temp_directory_path() / ("osfile_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(host);
    fs::create_directories(host);
    kit = "C:" + host.string();
    for (char& c : kit) c = c == '/' ? '\\' : c;
  }
  ~TempDir() { fs::remove_all(host); }
  void Write(const std::string& rel, const std::string& data) const {
    fs::create_directories((host / rel).parent_path());
    std::ofstream(host / rel, std::ios::binary) << data;
  }
  std::string Kit(const std::string& rel) const { return kit + "\\" + rel; }
};

std::string ReadAll(HANDLE h) {
  std::string out;
  char buf[64];
  DWORD n = 0;
  while (os::ReadFile(h, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
  return out;
}

}  // namespace

TEST(OsFile, PathsAreTranslatedAtTheBoundary) {
  TempDir t;
  t.Write("Data/Sub/File.TXT", "hello");
  struct Case {
    std::string path;
    bool opens;
  } cases[] = {
      {t.Kit("Data\\Sub\\File.TXT"), true},
      {t.Kit("DATA\\sub\\file.txt"), true},  // found without regard to case
      {t.Kit("data/SUB/file.txt"), true},
      {"\\\\?\\" + t.Kit("data\\sub\\file.txt"), true},
      {"c" + t.Kit("data\\sub\\file.txt").substr(1), true},
      {"D" + t.Kit("data\\sub\\file.txt").substr(1), false},  // no other drive
      {"\\\\server\\share\\file.txt", false},
      {t.Kit("data\\sub\\missing.txt"), false},
  };
  for (const Case& c : cases) {
    HANDLE h = os::CreateFileW(W(c.path).c_str(), os::GENERIC_READ, 7, os::OPEN_EXISTING, 0);
    EXPECT_EQ(h != os::INVALID_HANDLE_VALUE, c.opens) << c.path;
    if (h != os::INVALID_HANDLE_VALUE) {
      EXPECT_EQ(ReadAll(h), "hello");
      EXPECT_TRUE(os::CloseFileHandle(h));
    } else {
      EXPECT_NE(os::GetLastFileError(), os::ERROR_SUCCESS);
    }
  }
}

TEST(OsFile, CreationDispositionsAndFilePointer) {
  TempDir t;
  std::u16string p = W(t.Kit("New.bin"));
  HANDLE h = os::CreateFileW(p.c_str(), os::GENERIC_READ | os::GENERIC_WRITE, 7, os::CREATE_ALWAYS, 0);
  ASSERT_NE(h, os::INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(os::WriteFile(h, "abcdef", 6, &n, nullptr));
  EXPECT_EQ(n, 6u);
  int64_t at = -1, size = -1;
  EXPECT_TRUE(os::SetFilePointerEx(h, 2, &at, os::FILE_BEGIN));
  EXPECT_EQ(at, 2);
  EXPECT_TRUE(os::SetEndOfFile(h));
  EXPECT_TRUE(os::GetFileSizeEx(h, &size));
  EXPECT_EQ(size, 2);
  EXPECT_FALSE(os::SetFilePointerEx(h, -5, &at, os::FILE_BEGIN));
  EXPECT_EQ(os::GetLastFileError(), 131u);  // ERROR_NEGATIVE_SEEK
  EXPECT_TRUE(os::CloseFileHandle(h));
  EXPECT_FALSE(os::CloseFileHandle(os::INVALID_HANDLE_VALUE));
  EXPECT_EQ(os::GetLastFileError(), os::ERROR_INVALID_HANDLE);

  EXPECT_EQ(os::CreateFileW(p.c_str(), os::GENERIC_WRITE, 7, os::CREATE_NEW, 0), os::INVALID_HANDLE_VALUE);
  h = os::CreateFileW(p.c_str(), os::GENERIC_WRITE, 7, os::OPEN_ALWAYS, 0);  // keeps the content
  ASSERT_NE(h, os::INVALID_HANDLE_VALUE);
  EXPECT_TRUE(os::GetFileSizeEx(h, &size));
  EXPECT_EQ(size, 2);
  os::CloseFileHandle(h);
  // A directory is a file only with backup semantics, and never for writing.
  EXPECT_EQ(os::CreateFileW(W(t.kit).c_str(), os::GENERIC_READ, 7, os::OPEN_EXISTING, 0), os::INVALID_HANDLE_VALUE);
  EXPECT_EQ(os::GetLastFileError(), os::ERROR_ACCESS_DENIED);
  h = os::CreateFileW(W(t.kit).c_str(), os::GENERIC_READ, 7, os::OPEN_EXISTING, os::FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_NE(h, os::INVALID_HANDLE_VALUE);
  os::CloseFileHandle(h);
}

TEST(OsFile, OverlappedTransfersCompleteAtOnceAndSignal) {
  TempDir t;
  t.Write("a.bin", std::string(100, 'x') + "tail");
  HANDLE h = os::CreateFileW(W(t.Kit("a.bin")).c_str(), os::GENERIC_READ, 7, os::OPEN_EXISTING,
                             os::FILE_FLAG_OVERLAPPED | os::FILE_FLAG_NO_BUFFERING);
  ASSERT_NE(h, os::INVALID_HANDLE_VALUE);
  os::OVERLAPPED ov{};
  ov.Offset = 100;
  ov.hEvent = os::CreateEvent(true, false);
  char buf[16] = {};
  EXPECT_TRUE(os::ReadFile(h, buf, sizeof buf, nullptr, &ov));
  EXPECT_EQ(os::WaitForSingleObject(ov.hEvent, 0), os::WAIT_OBJECT_0);
  DWORD n = 0;
  EXPECT_TRUE(os::GetOverlappedResult(h, &ov, &n, true));
  EXPECT_EQ(n, 4u);  // short at the end of the file
  EXPECT_EQ(std::string(buf, 4), "tail");

  os::ResetEvent(ov.hEvent);
  ov.Offset = 104;
  EXPECT_FALSE(os::ReadFile(h, buf, sizeof buf, nullptr, &ov));
  EXPECT_EQ(os::GetLastFileError(), os::ERROR_HANDLE_EOF);
  EXPECT_EQ(os::WaitForSingleObject(ov.hEvent, 0), os::WAIT_OBJECT_0);  // still signalled
  EXPECT_FALSE(os::GetOverlappedResult(h, &ov, &n, true));
  os::CloseHandle(ov.hEvent);
  os::CloseFileHandle(h);
}

TEST(OsFile, FullDiskFailsTheWrite) {
  HANDLE h = os::CreateFileW(u"C:\\dev\\full", os::GENERIC_WRITE, 7, os::OPEN_EXISTING, 0);
  ASSERT_NE(h, os::INVALID_HANDLE_VALUE);
  DWORD n = 123;
  EXPECT_FALSE(os::WriteFile(h, "abc", 3, &n, nullptr));
  EXPECT_EQ(os::GetLastFileError(), os::ERROR_DISK_FULL);
  EXPECT_EQ(n, 0u);
  os::CloseFileHandle(h);
}

TEST(OsFile, AttributesDeleteMoveCopy) {
  TempDir t;
  t.Write("a.txt", "one");
  t.Write("b.txt", "two");
  t.Write("d/x", "");
  os::WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(os::GetFileAttributesExW(W(t.Kit("A.TXT")).c_str(), &data));
  EXPECT_EQ(data.dwFileAttributes, os::FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(data.nFileSizeLow, 3u);
  EXPECT_EQ(os::GetFileAttributesW(W(t.Kit("d")).c_str()), os::FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(os::GetFileAttributesW(W(t.Kit("nope")).c_str()), os::INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(os::SetFileAttributesW(W(t.Kit("a.txt")).c_str(), os::FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(os::GetFileAttributesW(W(t.Kit("a.txt")).c_str()), os::FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(os::SetFileAttributesW(W(t.Kit("a.txt")).c_str(), os::FILE_ATTRIBUTE_NORMAL));

  EXPECT_FALSE(os::CopyFileW(W(t.Kit("a.txt")).c_str(), W(t.Kit("b.txt")).c_str(), true));
  EXPECT_EQ(os::GetLastFileError(), os::ERROR_FILE_EXISTS);
  EXPECT_TRUE(os::CopyFileW(W(t.Kit("a.txt")).c_str(), W(t.Kit("c.txt")).c_str(), true));
  EXPECT_FALSE(os::MoveFileW(W(t.Kit("c.txt")).c_str(), W(t.Kit("b.txt")).c_str()));
  EXPECT_TRUE(os::MoveFileW(W(t.Kit("c.txt")).c_str(), W(t.Kit("e.txt")).c_str()));
  std::ifstream e(t.host / "e.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(e), {}), "one");

  EXPECT_FALSE(os::DeleteFileW(W(t.Kit("missing")).c_str()));
  EXPECT_EQ(os::GetLastFileError(), os::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(os::DeleteFileW(W(t.Kit("d")).c_str()));
  EXPECT_FALSE(os::RemoveDirectoryW(W(t.Kit("d")).c_str()));
  EXPECT_EQ(os::GetLastFileError(), os::ERROR_DIR_NOT_EMPTY);
  EXPECT_TRUE(os::DeleteFileW(W(t.Kit("d\\x")).c_str()));
  EXPECT_TRUE(os::RemoveDirectoryW(W(t.Kit("D")).c_str()));
  EXPECT_TRUE(os::CreateDirectoryW(W(t.Kit("new")).c_str()));
  EXPECT_FALSE(os::CreateDirectoryW(W(t.Kit("new")).c_str()));
  EXPECT_EQ(os::GetLastFileError(), os::ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(os::CreateDirectoryW(W(t.Kit("x\\y")).c_str()));  // one level only
}

// A FIFO never opens, for reading or writing, so no open or read waits on
// one; its attributes say it is no file. A link's attributes are what it
// names, plus the link mark; deleting a link to a folder removes the link.
TEST(OsFile, FifosNeverOpenAndLinksAreMarked) {
  TempDir t;
  ASSERT_EQ(mkfifo((t.host / "pipe").c_str(), 0644), 0);
  for (DWORD access : {os::GENERIC_READ, os::GENERIC_WRITE}) {
    EXPECT_EQ(os::CreateFileW(W(t.Kit("pipe")).c_str(), access, 7, os::OPEN_EXISTING, 0), os::INVALID_HANDLE_VALUE);
    EXPECT_EQ(os::GetLastFileError(), os::ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(os::GetFileAttributesW(W(t.Kit("pipe")).c_str()), os::FILE_ATTRIBUTE_DEVICE);
  t.Write("d/x", "kept");
  fs::create_directory_symlink(t.host / "d", t.host / "link");
  EXPECT_EQ(os::GetFileAttributesW(W(t.Kit("link")).c_str()),
            os::FILE_ATTRIBUTE_DIRECTORY | os::FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_TRUE(os::DeleteFileW(W(t.Kit("link")).c_str()));
  EXPECT_FALSE(fs::exists(t.host / "link"));
  std::ifstream kept(t.host / "d" / "x");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
}

// Two folders trade names in one step; so do a folder and a file. A missing
// side fails and changes nothing.
TEST(OsFile, ExchangeSwapsTwoExistingPaths) {
  TempDir t;
  t.Write("old/a", "old a");
  t.Write("old/keep", "kept");
  t.Write("new/a", "new a");
  t.Write("file", "plain");
  auto read = [&](const std::string& rel) {
    std::ifstream in(t.host / rel);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_TRUE(os::ExchangePathsW(W(t.Kit("old")).c_str(), W(t.Kit("NEW")).c_str()));
  EXPECT_EQ(read("old/a"), "new a");
  EXPECT_FALSE(fs::exists(t.host / "old" / "keep"));
  EXPECT_EQ(read("new/a"), "old a");
  EXPECT_EQ(read("new/keep"), "kept");

  ASSERT_TRUE(os::ExchangePathsW(W(t.Kit("file")).c_str(), W(t.Kit("new")).c_str()));
  EXPECT_EQ(read("new"), "plain");
  EXPECT_EQ(read("file/keep"), "kept");

  EXPECT_FALSE(os::ExchangePathsW(W(t.Kit("file")).c_str(), W(t.Kit("missing")).c_str()));
  EXPECT_EQ(os::GetLastFileError(), os::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(read("file/keep"), "kept");
  EXPECT_FALSE(os::ExchangePathsW(W("D:\\x").c_str(), W(t.Kit("file")).c_str()));  // no such drive
}

TEST(OsFile, FileTimesBecomeCalendarDates) {
  struct Case {
    uint64_t ticks;
    os::SYSTEMTIME expect;
  } cases[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
      {116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},
      // 2000-02-29 23:59:58.5 (a Tuesday)
      {116444736000000000ull + (951868798ull * 1000 + 500) * 10000, {2000, 2, 2, 29, 23, 59, 58, 500}},
      {116444736000000000ull + 4102444800ull * 10000000, {2100, 1, 5, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    os::FILETIME ft{DWORD(c.ticks), DWORD(c.ticks >> 32)};
    os::SYSTEMTIME st{};
    ASSERT_TRUE(os::FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(std::tie(st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds),
              std::tie(c.expect.wYear, c.expect.wMonth, c.expect.wDayOfWeek, c.expect.wDay, c.expect.wHour,
                       c.expect.wMinute, c.expect.wSecond, c.expect.wMilliseconds))
        << c.ticks;
  }
  os::FILETIME bad{0, 0x80000000u};
  os::SYSTEMTIME st;
  EXPECT_FALSE(os::FileTimeToSystemTime(&bad, &st));
}

TEST(OsFile, OneFixedDriveAndItsSpace) {
  char drives[16];
  DWORD n = os::GetLogicalDriveStringsA(sizeof drives, drives);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(drives, 5), std::string("C:\\\0\0", 5));
  EXPECT_EQ(os::GetDriveTypeA("C:\\"), os::DRIVE_FIXED);
  EXPECT_EQ(os::GetDriveTypeA("D:\\"), os::DRIVE_NO_ROOT_DIR);
  uint64_t avail = 0, total = 0;
  EXPECT_TRUE(os::GetDiskFreeSpaceExA("C:\\", &avail, &total, nullptr));
  EXPECT_GT(total, 0u);
  EXPECT_LE(avail, total);
}
