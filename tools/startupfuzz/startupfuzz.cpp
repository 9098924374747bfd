// libFuzzer target of what the program reads from the user's machine outside
// its own folder. The first byte picks the reader (its value modulo 3):
// 0, the rest is the registry file of HKEY_LOCAL_MACHINE. Every key and value
//    the text names is asked for through the registry calls (size, exact and
//    short buffers) and the kit's preference reads. A second reading of the
//    text (RegistryText below) is the judge: a value must read exactly as its
//    line reads in a file of its own under its key's header, in the first
//    section of that key; no other line may change that. A preference written
//    afterwards must leave every value that read before as it was.
// 1, the rest is four lines of locale variables (LANGUAGE, LC_ALL,
//    LC_MESSAGES, LANG; an empty line leaves one unset), then user-dirs.dirs:
//    the platform-information module gathers them, and the game picks its
//    language and the scripts' region from what it gathered.
// 2, the rest up to a zero byte is the command line; the test run reads its
//    switches (and any --TestInput script, the file "input.txt" holding the
//    bytes after the zero), and the options it names are asked for.
// It runs in a scratch home folder of its own; a '/' in the command line
// becomes '_', so no file outside that folder is read.
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Code/Game/CommandLine.h"
#include "Code/Game/Language.h"
#include "Code/Game/TestRun.h"
#include "Code/QkvLuaLib/LuaLibPlatform.h"
#include "core/files/fFileSystem.h"
#include "core/runtime/fPlatformInfo.h"
#include "core/runtime/fRegistry.h"
#include "core/runtime/fWString.h"
#include "platform/os/osDebug.h"
#include "platform/registry/regRegistry.h"
#include "platform/shell/shFolders.h"

namespace {

std::string g_root;

void Check(bool holds) {
  if (!holds) abort();
}

void WriteFile(const std::string& path, const char* data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(data, std::streamsize(size));
}

// ---- 0: the registry file ----

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The file as its format reads: lines end at '\n' (carriage returns before it
// dropped); "[path]" (up to the last ']') opens a key, a line starting with
// '"' is a value of the key open above it. A line holding a zero byte is
// damaged, and so is a '[' line without its ']': values below a damaged
// header belong to no key until the next good one.
struct RegistryText {
  struct ValueLine {
    std::string name;  // decoded; empty when its quotes do not close
    std::string line;
  };
  struct Section {
    std::string path;
    std::vector<ValueLine> values;
  };
  std::vector<Section> sections;

  static bool Unquote(const std::string& line, std::string* out) {
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t at = 1; at < line.size(); ++at) {
      const char c = line[at];
      if (c == '\\' && at + 3 < line.size() && line[at + 1] == 'x' && hex(line[at + 2]) && hex(line[at + 3])) {
        *out += char(digit(line[at + 2]) * 16 + digit(line[at + 3]));
        at += 3;
      } else if (c == '\\' && at + 1 < line.size()) {
        *out += line[++at];
      } else if (c == '"') {
        return true;
      } else {
        *out += c;
      }
    }
    return false;
  }

  explicit RegistryText(const std::string& text) {
    bool open = false;
    for (size_t start = 0; start <= text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      while (!line.empty() && line.back() == '\r') line.pop_back();
      const bool damaged = line.find('\0') != std::string::npos;
      if (!line.empty() && line[0] == '[') {
        const size_t close = line.rfind(']');
        open = !damaged && close != std::string::npos;
        if (open) sections.push_back({line.substr(1, close - 1), {}});
      } else if (open && !damaged && !line.empty() && line[0] == '"') {
        ValueLine v{"", line};
        if (!Unquote(line, &v.name)) v.name.clear();
        sections.back().values.push_back(v);
      }
    }
  }

  // The first section of the key, null when the text has none.
  const Section* First(const std::string& path) const {
    for (const Section& s : sections)
      if (SameName(s.path, path)) return &s;
    return nullptr;
  }
};

std::string g_registryFile;

struct Read {
  LONG result;
  DWORD type = 0;
  std::vector<uint8_t> data;
  bool operator==(const Read& o) const { return result == o.result && type == o.type && data == o.data; }
};

// One value through an open key: the size query, then an exact buffer, then
// one a byte short.
Read QueryValue(reg::HKEY key, const std::string& name) {
  Read r;
  DWORD size = 0;
  r.result = reg::RegQueryValueEx(key, name.c_str(), nullptr, &r.type, nullptr, &size);
  if (r.result != reg::ERROR_SUCCESS) return r;
  r.data.resize(size);
  DWORD type = 0, got = size;
  Check(reg::RegQueryValueEx(key, name.c_str(), nullptr, &type, r.data.data(), &got) == reg::ERROR_SUCCESS &&
        type == r.type && got == size);
  if (size > 0) {
    std::vector<uint8_t> small(size);  // never null: a null buffer asks for the size
    got = size - 1;
    Check(reg::RegQueryValueEx(key, name.c_str(), nullptr, &type, small.data(), &got) == reg::ERROR_MORE_DATA &&
          got == size);
  }
  return r;
}

Read QueryKeyValue(const std::string& path, const std::string& name) {
  reg::HKEY key = nullptr;
  Read r;
  r.result = reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, path.c_str(), 0, reg::KEY_READ, &key);
  if (r.result != reg::ERROR_SUCCESS) return r;
  r = QueryValue(key, name);
  Check(reg::RegCloseKey(key) == reg::ERROR_SUCCESS);
  return r;
}

// How the value line reads in a file of its own, under its key's header.
Read Alone(const std::string& path, const RegistryText::ValueLine& v) {
  const std::string text = "[" + path + "]\n" + v.line + "\n";
  WriteFile(g_registryFile, text.data(), text.size());
  return QueryKeyValue(path, v.name);
}

// Paths and names the calls can be asked for: no zero byte (they are C
// strings), and for a path no separator at its ends (the calls trim those).
bool Askable(const std::string& s, bool path) {
  if (s.find('\0') != std::string::npos) return false;
  return !path || (!s.empty() && s.front() != '\\' && s.back() != '\\');
}

void RegistryFile(const char* data, size_t size) {
  const std::string input(data, size);
  const RegistryText text(input);
  std::vector<std::string> paths, names;
  for (const auto& s : text.sections) {
    if (Askable(s.path, true) && paths.size() < 4) paths.push_back(s.path);
    for (const auto& v : s.values)
      if (!v.name.empty() && Askable(v.name, false) && names.size() < 8) names.push_back(v.name);
  }
  paths.push_back(kPreferenceKey);

  // Every name against every key, judged by the text's own lines.
  WriteFile(g_registryFile, data, size);
  std::map<std::pair<std::string, std::string>, Read> before;
  for (const std::string& path : paths)
    for (const std::string& name : names) before[{path, name}] = QueryKeyValue(path, name);
  for (const auto& [at, read] : before) {
    const RegistryText::Section* section = text.First(at.first);
    std::vector<const RegistryText::ValueLine*> lines;
    for (size_t i = 0; section && i < section->values.size(); ++i)
      if (SameName(section->values[i].name, at.second)) lines.push_back(&section->values[i]);
    if (read.result == reg::ERROR_SUCCESS) Check(!lines.empty());  // no value from another key or line
    // The first line of the name that reads on its own is the value.
    Read expected{reg::ERROR_FILE_NOT_FOUND};
    for (const RegistryText::ValueLine* line : lines) {
      Read alone = Alone(at.first, *line);
      if (alone.result == reg::ERROR_SUCCESS) {
        expected = alone;
        break;
      }
    }
    if (read.result == reg::ERROR_SUCCESS || expected.result == reg::ERROR_SUCCESS) Check(read == expected);
  }

  // The kit's preference reads answer what the calls answer.
  WriteFile(g_registryFile, data, size);
  reg::HKEY key = nullptr;
  DWORD count = 0;
  if (reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, kPreferenceKey, 0, reg::KEY_READ, &key) == reg::ERROR_SUCCESS) {
    if (reg::RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                             nullptr, nullptr) != reg::ERROR_SUCCESS)
      count = 0;
    reg::RegCloseKey(key);
  }
  Check(CountRegistrySettings() == count);
  for (const std::string& name : names) {
    const Read& r = before[{kPreferenceKey, name}];
    uint32_t value = 0xFEEDFACEu;
    const bool dword = r.result == reg::ERROR_SUCCESS && r.type == reg::REG_DWORD && r.data.size() == 4;
    Check(ReadRegistrySetting(name.c_str(), &value) == dword);
    Check(dword ? std::memcmp(&value, r.data.data(), 4) == 0 : value == 0xFEEDFACEu);
  }

  // A preference written keeps every value that read before.
  WriteRegistrySetting("~fuzz", 7);
  uint32_t written = 0;
  Check(ReadRegistrySetting("~fuzz", &written) && written == 7);
  for (const auto& [at, read] : before) {
    if (read.result != reg::ERROR_SUCCESS) continue;
    if (SameName(at.first, kPreferenceKey) && SameName(at.second, "~fuzz")) continue;
    Check(QueryKeyValue(at.first, at.second) == read);
  }
}

// ---- 1: the locale variables and user-dirs.dirs ----

void PlatformFacts(const char* data, size_t size) {
  const char* const variables[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  size_t at = 0;
  for (const char* variable : variables) {
    const char* end = static_cast<const char*>(std::memchr(data + at, '\n', size - at));
    const size_t length = end ? size_t(end - (data + at)) : size - at;
    const std::string value(data + at, length);
    if (value.empty() || value.find('\0') != std::string::npos)
      unsetenv(variable);
    else
      setenv(variable, value.c_str(), 1);
    at = end ? at + length + 1 : size;
  }
  WriteFile(g_root + "/config/user-dirs.dirs", data + at, size - at);

  const int32_t state = PlatformInfoModuleStart();
  Check(state == kPlatformInfoReady || state == kPlatformInfoFailed);
  const std::string documents = PlatformInfoDocumentsFolder();
  // A folder that exists, or none; the home itself means none.
  Check(documents.size() < shell::MAX_PATH && (documents.empty() || documents[0] == '/'));
  Check(documents != g_root && documents != g_root + "/");
  ResetRegionAndLanguage();
  SelectRegion(408);
  SetupLanguageTable();
  SelectLanguage();
  const int32_t index = GetCurrentLanguageIndex();
  Check(index >= 0 && index < GetActiveLanguageCount());
  [[maybe_unused]] static volatile int32_t region;  // the scripts ask it; any nation gives one
  region = GetRegion();
  PlatformInfoModuleStop();
  Check(PlatformInfoGet() == nullptr);
}

// ---- 2: the command line ----

void CommandLineText(const char* data, size_t size) {
  const char* zero = static_cast<const char*>(std::memchr(data, 0, size));
  std::string text(data, zero ? size_t(zero - data) : size);
  for (char& c : text)
    if (c == '/') c = '_';
  if (zero) WriteFile(g_root + "/input.txt", zero + 1, size - size_t(zero - data) - 1);
  else std::filesystem::remove(g_root + "/input.txt");

  CommandLine line(text.c_str());
  Check(GetCommandLine() == &line);
  TestRun run;
  std::string error;
  if (!run.Load(line, &error)) Check(!error.empty());
  // Every option the text names, as a script asks for it.
  for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
    size_t end = at + 2;
    while (end < text.size() && text[end] != ' ' && text[end] != ':' && end - at < 64) ++end;
    const fWString name(fString(text.substr(at + 2, end - at - 2).c_str()));
    line.HasSwitch(name);
    const fWString value = line.GetValue(name, fWString(u"-"));
    Check(value.Length() <= line.Text().Length() || value.Length() == 1);
    line.GetInt(name, -1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "startupfuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) abort();
  g_root = pattern;
  const char* folder = g_root.c_str();
  atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
  });
  // Refused files and lines are reported on every input; the run's output stays readable.
  os::SetDebugOutputSink([](const char*) {});
  setenv("HOME", folder, 1);
  setenv("XDG_CONFIG_HOME", (g_root + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (g_root + "/data").c_str(), 1);
  std::filesystem::create_directories(g_root + "/config");
  std::filesystem::create_directories(g_root + "/data");
  std::filesystem::create_directories(g_root + "/Documents");
  std::filesystem::create_directories(g_root + "/Papers");
  if (chdir(folder) != 0) abort();
  // The platform information holds the file layer while it exists; held here
  // for the whole run, it is not started anew for every input.
  FileSystemStart();
  g_registryFile = reg::RegistryFilePath(reg::HKEY_LOCAL_MACHINE);
  std::filesystem::create_directories(std::filesystem::path(g_registryFile).parent_path());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const char* data = reinterpret_cast<const char*>(bytes + 1);
  switch (bytes[0] % 3) {
    case 0: RegistryFile(data, size - 1); break;
    case 1: PlatformFacts(data, size - 1); break;
    default: CommandLineText(data, size - 1); break;
  }
  return 0;
}
