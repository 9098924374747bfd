#include "overlay_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "tools/overlaywriter/OverlayWriter.h"

namespace fs = std::filesystem;

GameWorkDir::GameWorkDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string leaf = "gamework_" + std::to_string(getpid()) + "_" + (info ? info->name() : "none");
  for (char& c : leaf)
    if (c == '/') c = '_';
  m_dir = fs::temp_directory_path() / leaf;
  fs::remove_all(m_dir);
  fs::create_directories(m_dir);
  m_previous = fs::current_path();
  fs::current_path(m_dir);
}

GameWorkDir::~GameWorkDir() {
  fs::current_path(m_previous);
  std::error_code ignored;
  fs::remove_all(m_dir, ignored);
}

void GameWorkDir::Touch(const std::string& relative) const {
  fs::create_directories((m_dir / relative).parent_path());
  std::ofstream(m_dir / relative) << "";
}

void WriteBlockOverlay(const std::string& base, const std::string& type, uint32_t version,
                       const std::vector<std::pair<std::string, std::vector<uint8_t>>>& resources) {
  const overlaywriter::Overlay o = overlaywriter::BlockOverlay({type, uint16_t(version)}, resources);
  fs::create_directories(fs::path(base).parent_path());
  std::string error;
  EXPECT_TRUE(overlaywriter::Write(o, base, &error)) << error;
}

void WriteModuleOverlay(const std::string& base, const std::vector<std::pair<std::string, std::string>>& modules) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> blocks;
  for (const auto& [name, script] : modules) {
    // {three words, the script's length, the script}
    std::vector<uint8_t> block(16 + script.size());
    uint32_t length = uint32_t(script.size());
    std::memcpy(block.data() + 12, &length, 4);
    std::memcpy(block.data() + 16, script.data(), script.size());
    blocks.emplace_back(name, std::move(block));
  }
  WriteBlockOverlay(base, "VRAX:LuaModule:lua", 3, blocks);
}

void WriteResourceOverlay(const std::string& base, const std::string& type, uint32_t version,
                          const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> blocks;
  for (const std::string& name : names) blocks.emplace_back(name, std::vector<uint8_t>(16));
  WriteBlockOverlay(base, type, version, blocks);
}

namespace {
std::vector<std::string>* g_capture = nullptr;
}

GameReportCapture::GameReportCapture() : m_saved(ReportGetDisplay()) {
  g_capture = &texts;
  ReportSetDisplay({[] { return false; },
                    [](const char*, const char* text, uint32_t) -> int32_t {
                      if (g_capture) g_capture->push_back(text);
                      return 5;  // Ignore
                    }});
}

GameReportCapture::~GameReportCapture() {
  ReportSetDisplay(m_saved);
  g_capture = nullptr;
}
