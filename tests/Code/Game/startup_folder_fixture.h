// A temporary start-up directory for the settings, language and options
// tests: the working directory moves into a fresh folder, the application
// identity is made anew there, the file system runs, and the system language
// comes from LANG through the platform information. All restored afterwards.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Code/Game/Language.h"
#include "core/files/fFileSystem.h"
#include "core/runtime/fPlatformInfo.h"
#include "core/runtime/fRegistry.h"
#include "tests/support/TempHome.h"

class StartupFolder {
 public:
  explicit StartupFolder(const char* lang = "en_US.UTF-8") {
    char cwd[4096];
    m_oldCwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* v = getenv(name);
      m_savedLocale.emplace_back(name, v ? std::make_pair(true, std::string(v)) : std::make_pair(false, std::string()));
      unsetenv(name);
    }
    setenv("LANG", lang, 1);
    m_folder = m_home.MakeFolder("start");
    if (chdir(m_folder.c_str()) != 0) abort();
    AppIdentity::Shutdown();
    AppIdentity::Init();
    FileSystemStart();
    PlatformInfoModuleStart();
    ResetRegionAndLanguage();
  }
  ~StartupFolder() {
    ResetRegionAndLanguage();
    PlatformInfoModuleStop();
    FileSystemStop();
    AppIdentity::Shutdown();
    if (chdir(m_oldCwd.c_str()) != 0) perror("chdir");
    for (auto& [name, value] : m_savedLocale) {
      if (value.first)
        setenv(name.c_str(), value.second.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

  std::filesystem::path Path(const std::string& name) const { return m_folder / name; }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  TempHome m_home;
  std::filesystem::path m_folder;
  std::string m_oldCwd;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_savedLocale;
};
