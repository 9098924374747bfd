// A working folder of a fuzz target's own: made under the temporary folder,
// named by the target and its process so that parallel runs keep apart,
// entered, and removed again at exit.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline std::filesystem::path& FuzzWorkFolderPath() {
  static std::filesystem::path path;
  return path;
}

// subfolders: the folders the target writes its data into, below the new one.
inline void EnterFuzzWorkFolder(const char* target, const char* subfolders) {
  FuzzWorkFolderPath() = std::filesystem::temp_directory_path() / (std::string(target) + "_" + std::to_string(getpid()));
  std::filesystem::create_directories(FuzzWorkFolderPath() / subfolders);
  std::filesystem::current_path(FuzzWorkFolderPath());
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(FuzzWorkFolderPath(), ignored);
  });
}
