// Shared by the overlay and script-module tests: a fresh working directory
// for the life of a test (the game finds its overlays under "_Win32" there),
// overlays of LuaModule resources written into it by the overlay writer, and
// the error reports made while a capture lives.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/fReport.h"

class GameWorkDir {
 public:
  GameWorkDir();
  ~GameWorkDir();
  GameWorkDir(const GameWorkDir&) = delete;
  GameWorkDir& operator=(const GameWorkDir&) = delete;

  const std::filesystem::path& Path() const { return m_dir; }
  // An empty file at the relative path, its folders made on the way.
  void Touch(const std::string& relative) const;

 private:
  std::filesystem::path m_dir, m_previous;
};

// Writes the overlay "<base>.ovl" whose static part holds the {name, block}
// resources of the type ("tag:name:extension", version).
void WriteBlockOverlay(const std::string& base, const std::string& type, uint32_t version,
                       const std::vector<std::pair<std::string, std::vector<uint8_t>>>& resources);

// Writes the overlay "<base>.ovl" (base relative to the working directory,
// "/" separated) whose static part holds the {name, script} modules as
// LuaModule resources.
void WriteModuleOverlay(const std::string& base, const std::vector<std::pair<std::string, std::string>>& modules);

// Writes the overlay "<base>.ovl" whose static part holds one 16-byte
// resource of the type ("tag:name:extension", version) per name.
void WriteResourceOverlay(const std::string& base, const std::string& type, uint32_t version,
                          const std::vector<std::string>& names);

class GameReportCapture {
 public:
  GameReportCapture();
  ~GameReportCapture();
  std::vector<std::string> texts;

 private:
  ReportDisplay m_saved;
};
