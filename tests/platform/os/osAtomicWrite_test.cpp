// Whole-file replacement: new contents replace old ones, no temporary file is
// left behind, and a failed write leaves nothing.
#include "platform/os/osAtomicWrite.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/TempHome.h"

namespace {

std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t Files(const std::filesystem::path& folder) {
  size_t n = 0;
  for (auto& entry : std::filesystem::directory_iterator(folder)) n += entry.is_regular_file();
  return n;
}

TEST(OsAtomicWrite, ReplacesTheWholeFileAndLeavesNoTemporary) {
  TempHome home;
  std::filesystem::path path = home.Root() / "values.txt";
  ASSERT_TRUE(os::WriteFileAtomically(path.string(), "a long first text\n"));
  EXPECT_EQ(Read(path), "a long first text\n");
  ASSERT_TRUE(os::WriteFileAtomically(path.string(), "B\n"));
  EXPECT_EQ(Read(path), "B\n");
  ASSERT_TRUE(os::WriteFileAtomically(path.string(), ""));
  EXPECT_EQ(Read(path), "");
  EXPECT_EQ(Files(home.Root()), 1u);
}

TEST(OsAtomicWrite, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  TempHome home;
  EXPECT_FALSE(os::WriteFileAtomically((home.Root() / "no" / "such" / "file").string(), "A\n"));
  // A folder in the file's place cannot be renamed over.
  std::filesystem::create_directories(home.Root() / "taken" / "inner");
  EXPECT_FALSE(os::WriteFileAtomically((home.Root() / "taken").string(), "A\n"));
  EXPECT_TRUE(std::filesystem::is_directory(home.Root() / "taken"));
  EXPECT_EQ(Files(home.Root()), 0u);
}

}  // namespace
