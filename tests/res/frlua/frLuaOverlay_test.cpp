// Script modules required from a real overlay made by the overlay writer,
// and a binary module whose functions outlive the overlay that held them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <string>

#include "core/fres/fResKitTypes.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResOverlay.h"
#include "core/fres/fResSymbolSourceSet.h"
#include "frlua_fixture.h"
#include "tools/overlaywriter/OverlayWriter.h"

namespace fs = std::filesystem;

namespace {

// A LuaModule resource's bytes: the script's length in the fourth word
// (a tampered block claims another length).
std::vector<uint8_t> ModuleBlock(const std::string& script, uint32_t claimed = 0xFFFFFFFFu) {
  std::vector<uint8_t> block(16 + script.size());
  uint32_t length = claimed != 0xFFFFFFFFu ? claimed : uint32_t(script.size());
  std::memcpy(block.data() + 12, &length, 4);
  std::memcpy(block.data() + 16, script.data(), script.size());
  return block;
}

}  // namespace

class FrLuaOverlay : public FrLuaTest {
 protected:
  void SetUp() override {
    FrLuaTest::SetUp();
    fResInitialise();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_host = fs::temp_directory_path() / (std::string("frluaovl_") + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(m_host);
    fs::create_directories(m_host);
    std::string kit = "C:" + m_host.string() + "/";
    for (char& c : kit) c = c == '/' ? '\\' : c;
    g_fResManager->SetRootFolder(fString(kit.c_str()));
  }
  void TearDown() override {
    m_context->SetSymbolSource(nullptr);
    fResShutdown();
    std::error_code ignored;
    fs::remove_all(m_host, ignored);
    FrLuaTest::TearDown();
  }
  // An overlay "scripts" whose static part holds the modules.
  fResOverlay* LoadModules(const std::vector<std::pair<std::string, std::string>>& modules,
                           const std::vector<uint32_t>& claimed = {}) {
    using namespace overlaywriter;
    Overlay o;
    o.types = {{"VRAX:LuaModule:lua", 3}};
    Part p;
    p.name = "main";
    p.isStatic = true;
    Group group{4, {}};
    for (uint32_t i = 0; i < modules.size(); i++) {
      o.symbols.push_back({modules[i].first, 0, 0});
      group.blocks.push_back(Block{ModuleBlock(modules[i].second, i < claimed.size() ? claimed[i] : 0xFFFFFFFFu), i});
      p.definitions.push_back({i, i, 0});
    }
    p.plainGroups = {group};
    o.parts = {p};
    std::string error;
    EXPECT_TRUE(Write(o, (m_host / "scripts").string(), &error)) << error;
    g_fResManager->Lock();
    fResOverlay* overlay = fResCreateOverlay(fString("scripts"), nullptr);
    overlay->Load(fString(), -86400.0f);
    EXPECT_TRUE(g_fResManager->Unlock());
    return overlay;
  }
  void Unload(fResOverlay* overlay) {
    g_fResManager->Lock();
    overlay->Unload();
    g_fResManager->Unlock();
    overlay->Release();
  }
  fs::path m_host;
};

TEST_F(FrLuaOverlay, ModulesAreRequiredFromAWrittenOverlay) {
  fResOverlay* overlay = LoadModules({{"game.rules", "module(..., package.seeall) lives = 3"},
                                      {"game.start", "local r = require('game.rules') return {lives = r.lives}"}});
  // as the game holds its overlays: overlay i in slot 2i of a 26-slot set
  fResSymbolSourceSet* set = fResCreateSymbolSourceSet(26);
  set->SetSlot(2, overlay);
  m_context->SetSymbolSource(set);
  EXPECT_EQ(Run("assert(require('game.start').lives == 3 and game.rules._NAME == 'game.rules')"), "");
  EXPECT_EQ(Run("require('game.nothere')"),
            "run:1: module 'game.nothere' not found:\n\tLoad from class: Class \"game.nothere\" not registered."
            "\n\tLoad from resource: Resource \"game.nothere\" not found.");
  m_context->SetSymbolSource(nullptr);
  set->Release();
  Unload(overlay);
}

// The overlay tells the loader its blocks' sizes: a module whose length word
// claims more than its block fails to load instead of reading into the next
// block, and its neighbour still loads.
TEST_F(FrLuaOverlay, TamperedScriptLengthFailsTheRequire) {
  const std::string first = "return 'first'";
  fResOverlay* overlay = LoadModules({{"first", first}, {"second", "return 'second'"}},
                                     {uint32_t(first.size() + 16 + 10), 0xFFFFFFFFu});
  fResSymbolSourceSet* set = fResCreateSymbolSourceSet(26);
  set->SetSlot(0, overlay);
  m_context->SetSymbolSource(set);
  EXPECT_EQ(Run("require('first')"), "\n\tLoad from resource: Error loading module first: its script length of 40 "
                                     "bytes runs past its resource block (14 bytes after the header)");
  EXPECT_EQ(Run("assert(require('second') == 'second')"), "");
  m_context->SetSymbolSource(nullptr);
  set->Release();
  Unload(overlay);
}

TEST_F(FrLuaOverlay, BinaryModuleFunctionsOutliveTheOverlay) {
  fResOverlay* overlay = LoadModules({{"bin", BinaryChunkReturning42()}});
  m_context->SetSymbolSource(overlay);
  ASSERT_EQ(Run("runner = package.loaders[3]('bin') assert(type(runner) == 'function')"), "");
  m_context->SetSymbolSource(nullptr);
  Unload(overlay);
  EXPECT_EQ(Run("assert(runner('bin') == 42)"), "");
}
