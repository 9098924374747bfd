#include "core/files/fFileSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/files/fFile.h"
#include "core/files/fPath.h"
#include "core/fkernel/JobList.h"
#include "core/fkernel/JobSystem.h"
#include "files_fixture.h"
#include "platform/os/osDirectory.h"

namespace fs = std::filesystem;

using FileSystem = FileSystemTest;

TEST_F(FileSystem, StartupMountsTheDriveAndTheWorkingDirectory) {
  ASSERT_NE(g_fileSystem, nullptr);
  char cwd[4096];
  ASSERT_GT(os::GetCurrentDirectoryA(sizeof cwd, cwd), 0u);
  fString expect = CanonicalisePathLenient(fString(cwd));
  EXPECT_STREQ(FileSystemCurrentDirectory().CStr(), expect.CStr());
  EXPECT_TRUE(g_fileSystem->IsMountRoot(fString("C:\\")));
  fFileDevice* here = g_fileSystem->m_currentDevice;
  ASSERT_NE(here, nullptr);
  EXPECT_STREQ(here->GetRoot().CStr(), expect.CStr());
  // Relative paths resolve against the working directory, on its device.
  fString rel("data\\a.bin");
  EXPECT_EQ(g_fileSystem->ResolvePath(rel), here);
  EXPECT_STREQ(rel.CStr(), (expect + "\\data\\a.bin").CStr());
  // A second start only counts; the table is the same object.
  fFileSystem* before = g_fileSystem;
  FileSystemStart();
  EXPECT_EQ(g_fileSystem, before);
  FileSystemStop();
  EXPECT_EQ(g_fileSystem, before);
}

TEST_F(FileSystem, TheDeepestMountWinsAndOtherDrivesHaveNoDevice) {
  fs::create_directories(Host("x/y"));
  auto* deep = new fWin32FileDevice(Kit("x\\y"), 0, 1);
  ASSERT_TRUE(g_fileSystem->Mount(deep));
  auto* again = new fWin32FileDevice(Kit("x\\y\\"), 0, 1);  // the same root once folded
  EXPECT_FALSE(g_fileSystem->Mount(again));
  delete again;
  fFileDevice* drive = g_fileSystem->FindDevice("C:\\");
  ASSERT_NE(drive, nullptr);
  struct Case {
    fString path;
    fFileDevice* device;
  } cases[] = {
      {Kit("x\\y\\data\\a.bin"), deep},
      {Kit("x\\y"), deep},
      {Kit("X\\Y\\z"), deep},  // roots compare without regard to case
      {Kit("x\\yz"), drive},
      {Kit("x\\other"), drive},
      {fString("D:\\x"), nullptr},
      {fString("\\\\server\\share\\x"), nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(g_fileSystem->DeviceForPath(c.path), c.device) << c.path.CStr();
  EXPECT_STREQ(g_fileSystem->ResolvePathString(fString("D:\\x")).CStr(), "");
  EXPECT_FALSE(FileExists(fString("D:\\x")));
  EXPECT_FALSE(FileCreateDirectory(fString("D:\\x")));
  EXPECT_FALSE(FileDelete(fString("D:\\x")));
  FileInfo info = {};
  EXPECT_FALSE(FileGetInfo(fString("D:\\x"), &info));
}

TEST_F(FileSystem, ExistsInfoAndCaseInsensitiveNames) {
  WriteHost("Dir/File.Bin", "12345");
  EXPECT_TRUE(FileExists(Kit("dir\\file.bin")));
  EXPECT_TRUE(FileExists(Kit("DIR")));
  EXPECT_FALSE(FileExists(Kit("dir\\nope")));
  EXPECT_FALSE(FileExists(fString()));
  EXPECT_TRUE(IsDirectory(Kit("Dir")));
  EXPECT_FALSE(IsDirectory(Kit("Dir\\File.Bin")));

  FileInfo info = {};
  ASSERT_TRUE(FileGetInfo(Kit("dir"), &info));
  EXPECT_EQ(info.type, kFileTypeDirectory);
  EXPECT_EQ(info.attributes, 0u);  // no bit for the directory itself
  EXPECT_EQ(info.exists, 1);
  info = {};
  ASSERT_TRUE(FileGetInfo(Kit("dir\\file.bin"), &info));
  EXPECT_EQ(info.type, kFileTypeFile);
  EXPECT_EQ(info.size, 5u);
  EXPECT_EQ(info.attributes, uint32_t(kFileAttributeNormal));
  EXPECT_GE(info.lastWrite.year, 2020);
  EXPECT_GE(info.lastWrite.month, 1);
  EXPECT_NE(info.lastWrite.fileTime, 0u);

  fFileDevice* device = g_fileSystem->FindDevice("C:\\");
  FileInfo readOnly = {};
  readOnly.attributes = kFileAttributeReadOnly;
  fString file = g_fileSystem->ResolvePathString(Kit("dir\\file.bin"));
  EXPECT_TRUE(device->SetAttributes(file, &readOnly));
  ASSERT_TRUE(FileGetInfo(file, &info));
  EXPECT_EQ(info.attributes, uint32_t(kFileAttributeReadOnly));
  FileInfo normal = {};
  normal.attributes = kFileAttributeNormal | kFileAttributeReadOnly;  // normal is written alone
  EXPECT_TRUE(device->SetAttributes(file, &normal));
  ASSERT_TRUE(FileGetInfo(file, &info));
  EXPECT_EQ(info.attributes, uint32_t(kFileAttributeNormal));
}

TEST_F(FileSystem, DeleteCopyMove) {
  WriteHost("a.txt", "first");
  WriteHost("b.txt", "second");
  WriteHost("full/x", "");
  fFileDevice* device = g_fileSystem->FindDevice("C:\\");
  EXPECT_TRUE(FileDelete(Kit("missing.txt")));  // nothing there: nothing to do
  EXPECT_FALSE(FileDelete(Kit("full")));        // not empty
  EXPECT_TRUE(fs::exists(Host("full/x")));
  EXPECT_TRUE(FileDelete(Kit("full\\x")));
  EXPECT_TRUE(FileDelete(Kit("full")));
  EXPECT_FALSE(fs::exists(Host("full")));

  EXPECT_FALSE(device->Copy(Kit("a.txt"), Kit("b.txt")));
  EXPECT_EQ(ReadHost("b.txt"), "second");
  EXPECT_TRUE(device->Copy(Kit("a.txt"), Kit("c.txt")));
  EXPECT_EQ(ReadHost("c.txt"), "first");
  EXPECT_FALSE(device->Move(Kit("c.txt"), Kit("b.txt")));
  EXPECT_TRUE(device->Move(Kit("c.txt"), Kit("d.txt")));
  EXPECT_EQ(ReadHost("d.txt"), "first");
  EXPECT_FALSE(fs::exists(Host("c.txt")));
  EXPECT_GT(device->FreeSpace(), 0);
  EXPECT_GT(device->UsedSpace(), 0);
}

TEST_F(FileSystem, CreateDirectoryTree) {
  EXPECT_TRUE(CreateDirectoryTree(Kit("a\\b\\c")));
  EXPECT_TRUE(fs::is_directory(Host("a/b/c")));
  EXPECT_TRUE(CreateDirectoryTree(Kit("a\\b\\c")));  // already there
  EXPECT_TRUE(CreateDirectoryTree(Kit("a\\b\\d\\")));
  EXPECT_TRUE(fs::is_directory(Host("a/b/d")));
  WriteHost("file", "x");
  EXPECT_FALSE(CreateDirectoryTree(Kit("file")));
  EXPECT_FALSE(CreateDirectoryTree(Kit("file\\sub")));
  EXPECT_FALSE(CreateDirectoryTree(fString()));
  EXPECT_FALSE(CreateDirectoryTree(fString("D:\\a\\b")));
}

TEST_F(FileSystem, SetEndAnswersWhetherTheTruncationWorked) {
  WriteHost("t.bin", std::string(100, 'x'));
  fFileDevice* device = g_fileSystem->FindDevice("C:\\");
  uint32_t readFlags = 0x1, writeFlags = 0x3;
  fFileDevice* slot = nullptr;
  HANDLE ro = device->Open(Kit("t.bin"), &readFlags, nullptr, nullptr, nullptr, &slot);
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(slot, device);
  EXPECT_FALSE(device->SetEnd(ro, 10));  // not open for writing
  EXPECT_EQ(device->GetSize(ro), 100);
  device->Close(ro);
  HANDLE rw = device->Open(Kit("t.bin"), &writeFlags, nullptr, nullptr, nullptr, &slot);
  ASSERT_NE(rw, nullptr);
  EXPECT_EQ(device->Seek(rw, 50, kFileBegin), 50);
  EXPECT_TRUE(device->SetEnd(rw, 10));
  EXPECT_EQ(device->GetSize(rw), 10);
  EXPECT_EQ(device->Seek(rw, 0, kFileCurrent), 50);  // the position is put back
  EXPECT_EQ(device->Seek(rw, -1, kFileBegin), -1);
  EXPECT_TRUE(device->Close(rw));
  EXPECT_FALSE(device->Close(nullptr));
  EXPECT_EQ(device->Open(Kit("missing"), &readFlags, nullptr, nullptr, nullptr, &slot), nullptr);
}

TEST_F(FileSystem, DeviceResolvesOnlyPathsUnderItsRoot) {
  fs::create_directories(Host("r"));
  auto* device = new fWin32FileDevice(Kit("r\\"), 0, 1);
  ASSERT_TRUE(g_fileSystem->Mount(device));
  EXPECT_STREQ(device->GetRoot().CStr(), Kit("r").CStr());
  EXPECT_STREQ(device->ResolvePath(Kit("R\\a\\..\\b")).CStr(), Kit("R\\b").CStr());
  EXPECT_STREQ(device->ResolvePath(fString("C:\\elsewhere")).CStr(), "");
  EXPECT_STREQ(device->MakeAbsolute(fString("x\\y")).CStr(), (Kit("r") + "\\x\\y").CStr());
  EXPECT_STREQ(device->MakeAbsolute(fString("C:\\z")).CStr(), "C:\\z");
  EXPECT_NE(device->GetWakeEvent(), nullptr);
  EXPECT_NE(device->GetThread(), nullptr);
}

namespace {

struct ActivityLog : FileActivityListener {
  std::string log;
  void OnOpenFailed(const fString&) override { log += "failed "; }
  void OnOpened(const fString&) override { log += "opened "; }
  void OnClosed(const fString&) override { log += "closed "; }
  void OnRead(const fString&, const void*, int64_t result) override { log += "read" + std::to_string(result) + " "; }
  void OnExists(const fString&, bool exists) override { log += exists ? "exists " : "absent "; }
};

}  // namespace

TEST_F(FileSystem, ActivityListenersHearOpensReadsClosesAndQueries) {
  WriteHost("a.bin", "abc");
  ActivityLog listener;
  ASSERT_TRUE(FileActivityAddListener(&listener));
  FileExists(Kit("a.bin"));
  FileExists(Kit("b.bin"));
  {
    fFile f(Kit("a.bin"), 0x1, nullptr, 0);
    char buf[8];
    EXPECT_EQ(FileReadBytes(&f, buf, 8), 3);
  }
  fFile missing(Kit("b.bin"), 0x1, nullptr, 0);
  FileActivityRemoveListener(&listener);
  FileExists(Kit("a.bin"));
  EXPECT_EQ(listener.log, "exists absent opened read3 closed failed ");
}

TEST(FileSystemStartup, AWorkingDirectoryAtTheDriveRootIsServedByTheDrive) {
  fs::path saved = fs::current_path();
  fs::current_path("/");
  FileSystemStart();
  fs::current_path(saved);
  ASSERT_NE(g_fileSystem, nullptr);
  EXPECT_EQ(g_fileSystem->m_mounts.Count(), 1u);  // the second mount of "C:\" was refused
  EXPECT_STREQ(FileSystemCurrentDirectory().CStr(), "C:\\");
  EXPECT_EQ(g_fileSystem->m_currentDevice, g_fileSystem->FindDevice("C:\\"));
  fString rel("tmp");
  EXPECT_EQ(g_fileSystem->ResolvePath(rel), g_fileSystem->m_currentDevice);
  EXPECT_STREQ(rel.CStr(), "C:\\tmp");
  FileSystemStop();
  EXPECT_EQ(g_fileSystem, nullptr);
}

// The file layer's job list exists only when the job system ran before the
// first start; it holds a user of the job system until the last stop.
TEST(FileSystemStartup, AJobListOnlyWhenTheJobSystemAlreadyRuns) {
  FileSystemStart();
  EXPECT_EQ(FileSystemJobList(), nullptr) << "started before the job system, as the application does";
  FileSystemStop();

  JobSystemModuleStart();
  FileSystemStart();
  FileSystemStart();
  JobList* list = FileSystemJobList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Desc()->size, kFileSystemJobListBytes);
  EXPECT_EQ(list->Desc()->workMask, kJobMaskAllQueues);
  EXPECT_EQ(list->Desc()->priority, 0u);
  JobSystemModuleStop();
  EXPECT_NE(JobSystem::Get(), nullptr) << "the list's user keeps the job system";
  FileSystemStop();
  EXPECT_EQ(FileSystemJobList(), list);
  FileSystemStop();
  EXPECT_EQ(FileSystemJobList(), nullptr);
  EXPECT_EQ(JobSystem::Get(), nullptr) << "the last stop gave its user back";
}

// A filter the file system owns decides on every open; the last stop destroys it.
TEST_F(FileSystem, AnInstalledFilterRefusesOpensAndGoesWithTheFileSystem) {
  struct Filter : fFileFilter {
    explicit Filter(int* gone) : gone(gone) {}
    ~Filter() override { ++*gone; }
    bool AllowOpen(const fString& path, uint32_t) override { return std::strstr(path.CStr(), "secret") == nullptr; }
    int* gone;
  };
  WriteHost("open.bin", "abc");
  WriteHost("secret.bin", "xyz");
  int gone = 0;
  g_fileSystem->SetFileFilter(new Filter(&gone));
  {
    fFile allowed(Kit("open.bin"), 0x1, nullptr, 0);
    EXPECT_TRUE(FileIsOpen(&allowed));
    fFile refused(Kit("secret.bin"), 0x1, nullptr, 0);
    EXPECT_FALSE(FileIsOpen(&refused));
    EXPECT_FALSE(FileIsGood(&refused));
  }
  g_fileSystem->SetFileFilter(new Filter(&gone));
  EXPECT_EQ(gone, 1) << "a new filter replaces the old one";
  g_fileSystem->UnmountAll();
  EXPECT_EQ(gone, 2);
  EXPECT_EQ(g_fileSystem->FileFilter(), nullptr);
}

TEST_F(FileSystem, UnnamedDeviceOperationsGiveTheirFixedAnswers) {
  fFileDevice* device = g_fileSystem->m_currentDevice;
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Slot15(), -1);
  EXPECT_TRUE(device->Slot23());
  EXPECT_TRUE(device->Slot24());
  EXPECT_FALSE(device->Slot30());
  EXPECT_EQ(device->Slot33(), nullptr);
  struct Case {
    uint32_t mode;
    uint32_t config[3];
    bool slot30, slot33;
  } cases[] = {{1, {0, 0, 5}, true, false}, {0, {0, 0, 5}, false, false}, {1, {0, 0, 0}, false, false},
               {0, {1, 0, 0}, false, true}, {0, {0x101, 0, 0}, false, true}, {0, {2, 0, 0}, false, false}};
  for (const Case& c : cases) {
    fWin32FileDevice configured(Kit(), c.mode, 1, c.config);
    EXPECT_EQ(configured.Slot30(), c.slot30) << c.mode << " " << c.config[2];
    void* at = configured.Slot33();
    EXPECT_EQ(at != nullptr, c.slot33) << c.config[0];
    if (at) {
      EXPECT_GE(static_cast<char*>(at), reinterpret_cast<char*>(&configured));
      EXPECT_LT(static_cast<char*>(at), reinterpret_cast<char*>(&configured) + sizeof configured);
    }
  }
}
