#include "platform/os/osFileLock.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

class FileLock : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "filelockXXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    m_dir = dir;
    m_path = (m_dir / "game.lock").string();
  }
  void TearDown() override { fs::remove_all(m_dir); }
  fs::path m_dir;
  std::string m_path;
};

// Two holders of one file: the second is refused while the first holds it
// and takes it once the first has let go; the file stays for the next run.
TEST_F(FileLock, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
  int first = -1, second = -1;
  ASSERT_EQ(os::TryLockFile(m_path.c_str(), &first), os::FileLockResult::kTaken);
  EXPECT_TRUE(fs::exists(m_path));
  EXPECT_EQ(os::TryLockFile(m_path.c_str(), &second), os::FileLockResult::kHeldElsewhere);
  EXPECT_EQ(second, -1);
  os::UnlockFile(first);
  ASSERT_EQ(os::TryLockFile(m_path.c_str(), &second), os::FileLockResult::kTaken);
  os::UnlockFile(second);
  os::UnlockFile(-1);
}

TEST_F(FileLock, AFileThatCannotBeMadeFails) {
  int handle = -1;
  EXPECT_EQ(os::TryLockFile((m_dir / "no such folder" / "game.lock").c_str(), &handle),
            os::FileLockResult::kFailed);
  EXPECT_EQ(os::TryLockFile(nullptr, &handle), os::FileLockResult::kFailed);
  EXPECT_EQ(handle, -1);
}

}  // namespace
