// A scratch game folder for the local Steam client: a fresh home (so the
// achieved flags go to a temporary data folder), the working directory moved
// into a "game" folder holding the app id and the achievement definitions,
// and STEAM_OFFLINE cleared; all restored afterwards.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempHome.h"
#include "tools/achievementwriter/AchievementWriter.h"

class SteamGameFolder {
 public:
  // appId 0 writes no app id file; no names writes no definitions file.
  SteamGameFolder(uint32_t appId, const std::vector<std::string>& names) {
    char cwd[4096];
    m_oldCwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
    const char* offline = getenv("STEAM_OFFLINE");
    m_hadOffline = offline != nullptr;
    if (offline) m_oldOffline = offline;
    unsetenv("STEAM_OFFLINE");
    m_game = m_home.MakeFolder("game");
    if (chdir(m_game.c_str()) != 0) abort();
    if (appId) std::ofstream("steam_appid.txt") << appId << "\n";
    std::string error;
    if (!names.empty() && !WriteAchievementDefinitions("steam_achievements.txt", names, &error)) abort();
  }
  ~SteamGameFolder() {
    if (chdir(m_oldCwd.c_str()) != 0) perror("chdir");
    if (m_hadOffline)
      setenv("STEAM_OFFLINE", m_oldOffline.c_str(), 1);
    else
      unsetenv("STEAM_OFFLINE");
  }
  const std::filesystem::path& Home() const { return m_home.Root(); }
  const std::filesystem::path& Game() const { return m_game; }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  TempHome m_home;
  std::filesystem::path m_game;
  std::string m_oldCwd;
  bool m_hadOffline = false;
  std::string m_oldOffline;
};
