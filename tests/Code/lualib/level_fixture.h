// A working directory of its own holding the synthetic level "G01_Ground":
// an overlay whose only resource is the Hitcheck2D block "G01", one box from
// x -10 to 10 whose top is the line y = 0, loaded through the real level and
// physics world.
#pragma once
#include <filesystem>

class LevelWorkDir {
 public:
  static constexpr const char* kLevelName = "G01_Ground";
  // Enters a fresh directory, writes the level's overlay and starts the
  // Hitcheck2D resource type.
  LevelWorkDir();
  ~LevelWorkDir();
  LevelWorkDir(const LevelWorkDir&) = delete;
  LevelWorkDir& operator=(const LevelWorkDir&) = delete;

 private:
  std::filesystem::path m_dir, m_previous;
};
