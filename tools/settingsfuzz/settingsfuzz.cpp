// libFuzzer target of the settings readers: the input is the file, read both
// as a settings text and as config.xml. Every entry read must have a key; the
// entries must come out sorted without regard to case; and a save must read
// back as the same entries (those with a value), whatever bytes they hold.
// config.xml gives a display record inside its ranges and a document exactly
// when it gave a root (a file nested too deep gives neither), which then
// frees. It runs in a scratch start-up folder of its own.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "Code/Game/SettingsFile.h"
#include "core/files/fFileSystem.h"
#include "core/runtime/fConfig.h"
#include "core/runtime/fRegistry.h"
#include "core/runtime/fXml.h"
#include "platform/os/osDebug.h"

namespace {

using Entry = std::tuple<std::string, std::string>;

std::vector<Entry> Entries(const SettingsFile& file, bool withValueOnly) {
  std::vector<Entry> out;
  for (int32_t i = 0; i < file.Count(); ++i) {
    const SettingsEntry& e = file.Entry(i);
    if (withValueOnly && e.value.IsEmpty()) continue;
    out.emplace_back(std::string(e.key.CStr(), e.key.Length()), std::string(e.value.CStr(), e.value.Length()));
  }
  std::sort(out.begin(), out.end());  // keys equal but for case have no fixed order
  return out;
}

void Start() {
  static bool started = false;
  if (started) return;
  started = true;
  std::string root = std::filesystem::temp_directory_path() / ("settingsfuzz-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  if (chdir(root.c_str()) != 0) abort();
  AppIdentity::Init();
  FileSystemStart();
  os::SetDebugOutputSink([](const char*) {});  // a broken config.xml is logged for every input
  atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::current_path(), ignored);
  });
}

void ReadAsConfigXml(const uint8_t* data, size_t size) {
  std::ofstream("config.xml", std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), long(size));
  XmlDocument* document = nullptr;
  XmlElement* root = nullptr;
  DisplayConfig config;
  LoadConfigXml(&document, &root, &config);
  if ((document == nullptr) != (root == nullptr)) abort();
  if (config.width < 320 || config.width > 2560 || config.height < 256 || config.height > 1600 || config.monitor > 256)
    abort();
  delete document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Start();
  ReadAsConfigXml(data, size);
  std::ofstream("in.txt", std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), long(size));
  SettingsFile* file = SettingsFile::Open(fString("in.txt"));
  if (!file) abort();
  for (int32_t i = 0; i < file->Count(); ++i) {
    if (file->Entry(i).key.IsEmpty()) abort();
    if (i > 0 && fString::CompareNoCase(file->Entry(i - 1).key, file->Entry(i).key) > 0) abort();
  }
  std::vector<Entry> before = Entries(*file, true);
  file->Set(fString("~fuzz"), fString("x"));  // forces a save
  file->Save();
  delete file;
  SettingsFile* again = SettingsFile::Open(fString("in.txt"));
  if (!again) abort();
  std::vector<Entry> after = Entries(*again, true);
  delete again;
  before.emplace_back("~fuzz", "x");
  std::sort(before.begin(), before.end());
  // A key "~fuzz" already in the input was replaced by the set.
  auto fuzzKeys = [](const std::vector<Entry>& v) {
    std::vector<Entry> out;
    for (const Entry& e : v)
      if (fString::CompareNoCase(fString(std::get<0>(e).c_str()), fString("~fuzz")) != 0) out.push_back(e);
    return out;
  };
  if (fuzzKeys(before) != fuzzKeys(after)) abort();
  return 0;
}
