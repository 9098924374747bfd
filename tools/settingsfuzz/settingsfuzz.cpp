// libFuzzer target of the settings readers: the input is the file, read as a
// settings text, as config.xml, as options.txt and as language.txt. Every
// entry read must have a key and answer the number reads; the entries must
// come out sorted without regard to case; and a save must read back as the
// same entries (those with a value), whatever bytes they hold. config.xml
// gives a display record inside its ranges and a document exactly when it
// gave a root (a file nested too deep gives neither), which then frees. The
// game's options come out finite with a usable UUID, its device choice names
// a device, and its language is one of the region's, named by letters and
// digits only. It runs in a scratch start-up folder of its own.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "Code/Game/GameOptions.h"
#include "Code/Game/Language.h"
#include "Code/Game/SettingsFile.h"
#include "core/files/fFileSystem.h"
#include "core/runtime/fConfig.h"
#include "core/runtime/fRegistry.h"
#include "core/runtime/fXml.h"
#include "platform/d3d9gl/glChoice.h"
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

void Write(const char* name, const uint8_t* data, size_t size) {
  std::ofstream(name, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), long(size));
}

// The number reads of every entry, as the options and control maps ask them.
void ReadNumbers(const SettingsFile& file) {
  for (int32_t i = 0; i < file.Count(); ++i) {
    const fString& key = file.Entry(i).key;
    int32_t signedValue = 0;
    uint32_t unsignedValue = 0;
    float floatValue = 0;
    fString text;
    const bool present = file.Get(key, text);
    // A key without a value reads as no number.
    if (file.GetInt(key, &signedValue) || file.GetUnsigned(key, &unsignedValue) || file.GetFloat(key, &floatValue))
      if (!present) abort();
  }
}

void ReadAsOptions(const uint8_t* data, size_t size) {
  Write("options.txt", data, size);
  GameOptions options;
  options.Load();
  for (float f : {options.m_deadZone, options.m_sfxVolume, options.m_musicVolume, options.m_mouseSensitivity})
    if (!std::isfinite(f)) abort();
  if (options.m_sfxVolume < 0 || options.m_musicVolume < 0) abort();
  if (!IsGameUUID(options.m_gameUUID)) abort();
  // The device setting as the program's start reads it, with and without a
  // context to be had; the same text as the variable that overrides it.
  const fString device = ReadGraphicsDeviceOption();
  for (bool context : {false, true}) {
    for (bool variable : {false, true}) {
      const d3d9glChoice choice = d3d9glDecide(variable ? device.CStr() : nullptr, variable ? nullptr : device.CStr(),
                                               [context](std::string* renderer) {
                                                 *renderer = context ? "fuzz renderer" : "no context";
                                                 return context;
                                               });
      if (choice.line.empty() || (choice.openGL && !context)) abort();
    }
  }
}

void ReadAsLanguage(const uint8_t* data, size_t size) {
  Write("language.txt", data, size);
  const fString name = ReadLanguageFile();
  for (uint32_t i = 0; i < name.Length(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) abort();
  if (name.Length() > 255) abort();
  ResetRegionAndLanguage();
  SelectRegion(408);
  SetupLanguageTable();
  SelectLanguage();
  if (GetCurrentLanguageIndex() < 0 || GetCurrentLanguageIndex() >= GetActiveLanguageCount()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Start();
  ReadAsConfigXml(data, size);
  ReadAsOptions(data, size);
  ReadAsLanguage(data, size);
  std::ofstream("in.txt", std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), long(size));
  SettingsFile* file = SettingsFile::Open(fString("in.txt"));
  if (!file) abort();
  for (int32_t i = 0; i < file->Count(); ++i) {
    if (file->Entry(i).key.IsEmpty()) abort();
    if (i > 0 && fString::CompareNoCase(file->Entry(i - 1).key, file->Entry(i).key) > 0) abort();
  }
  ReadNumbers(*file);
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
