#include "files_fixture.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

void FileSystemTest::SetUp() {
  FileSystemStart();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  m_host = fs::temp_directory_path() / (std::string("kitfiles_") + info->test_suite_name() + "_" + info->name() + "_" +
                                          std::to_string(getpid()));  // runs in other checkouts may overlap
  fs::remove_all(m_host);
  fs::create_directories(m_host);
  m_kit = "C:" + m_host.string();
  for (char& c : m_kit) c = c == '/' ? '\\' : c;
}

void FileSystemTest::TearDown() {
  std::error_code ignored;
  fs::permissions(m_host, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(m_host, ignored);
  FileSystemStop();
}

fs::path FileSystemTest::Host(const std::string& rel) const { return rel.empty() ? m_host : m_host / rel; }

fString FileSystemTest::Kit(const std::string& rel) const {
  std::string p = rel.empty() ? m_kit : m_kit + "\\" + rel;
  for (char& c : p) c = c == '/' ? '\\' : c;
  return fString(p.c_str());
}

void FileSystemTest::WriteHost(const std::string& rel, const std::string& data) const {
  fs::create_directories(Host(rel).parent_path());
  std::ofstream(Host(rel), std::ios::binary) << data;
}

std::string FileSystemTest::ReadHost(const std::string& rel) const {
  std::ifstream in(Host(rel), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int64_t RecordingDevice::Write(HANDLE handle, uint64_t offset, uint64_t count, const void* buffer) {
  ++writes;
  lastWriteOffset = offset;
  lastWriteCount = count;
  uint64_t n = count > uint64_t(shortWriteBy) ? count - uint64_t(shortWriteBy) : 0;
  return fWin32FileDevice::Write(handle, offset, n, buffer);
}

int64_t RecordingDevice::Read(HANDLE handle, uint64_t offset, uint64_t count, void* buffer) {
  ++reads;
  lastReadOffset = offset;
  lastReadCount = count;
  return fWin32FileDevice::Read(handle, offset, count, buffer);
}

int64_t RecordingDevice::Seek(HANDLE handle, int64_t offset, uint32_t origin) {
  return failSeeks ? -1 : fWin32FileDevice::Seek(handle, offset, origin);
}
