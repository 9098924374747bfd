// Shared by the file layer's tests: a started file system with a fresh host
// directory (reached as "C:\..." by the kit), and a device that records its
// writes and can be told to fail them.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/files/fFileDevice.h"
#include "core/files/fFileSystem.h"

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path Host(const std::string& rel = "") const;
  // The kit's path of a file in the test's directory.
  fString Kit(const std::string& rel = "") const;
  void WriteHost(const std::string& rel, const std::string& data) const;
  std::string ReadHost(const std::string& rel) const;

  std::filesystem::path m_host;
  std::string m_kit;
};

// Counts device reads and writes; fails writes and seeks on request.
class RecordingDevice : public fWin32FileDevice {
 public:
  explicit RecordingDevice(const fString& root) : fWin32FileDevice(root, 0, 1) {}
  int64_t Write(HANDLE handle, uint64_t offset, uint64_t count, const void* buffer) override;
  int64_t Seek(HANDLE handle, int64_t offset, uint32_t origin) override;
  int64_t Read(HANDLE handle, uint64_t offset, uint64_t count, void* buffer) override;

  int reads = 0;
  uint64_t lastReadOffset = 0, lastReadCount = 0;
  int writes = 0;
  uint64_t lastWriteOffset = 0, lastWriteCount = 0;
  int64_t shortWriteBy = 0;  // the device writes this many bytes fewer than asked
  bool failSeeks = false;
};
