// A scratch home folder for tests: HOME and the XDG folders point into a fresh
// temporary directory for the test's lifetime and are restored afterwards.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

class TempHome {
 public:
  TempHome() {
    for (const char* name : kVariables) {
      const char* value = getenv(name);
      m_saved.push_back(value ? std::make_pair(true, std::string(value)) : std::make_pair(false, std::string()));
    }
    static int counter = 0;
    m_root = std::filesystem::temp_directory_path() /
             ("kit-home-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(m_root);
    std::filesystem::create_directories(m_root);
    setenv("HOME", m_root.c_str(), 1);
    for (const char* name : kVariables)
      if (std::string(name) != "HOME") unsetenv(name);
  }
  ~TempHome() {
    for (size_t i = 0; i < std::size(kVariables); ++i) {
      if (m_saved[i].first)
        setenv(kVariables[i], m_saved[i].second.c_str(), 1);
      else
        unsetenv(kVariables[i]);
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }
  const std::filesystem::path& Root() const { return m_root; }
  std::filesystem::path MakeFolder(const std::string& relative) const {
    std::filesystem::create_directories(m_root / relative);
    return m_root / relative;
  }

 private:
  static constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  std::filesystem::path m_root;
  std::vector<std::pair<bool, std::string>> m_saved;
};
