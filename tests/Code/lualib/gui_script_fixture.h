// A script world for the gui library and LuaMinigameGUI tests: the real game
// GUI over a recording draw context (GuiTextRig), a sub-game whose asset
// registry knows the 64 x 32 texture "Real" from an overlay, and the gui,
// LuaMinigameGUI, textureregion and colour tables loaded as globals.
#pragma once
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Code/Game/LuaSubgame.h"
#include "Code/Game/OverlayManager.h"
#include "Code/lualib/LuaPreload.h"
#include "Code/world/ScriptAssetRegistry.h"
#include "core/fFragment/fTextureResource.h"
#include "core/fres/fResKitTypes.h"
#include "tests/Code/Game/gui_text_fixture.h"
#include "tests/Code/lualib/script_fixture.h"
#include "tools/overlaywriter/OverlayWriter.h"

// A queued quad as drawn: its rectangle, the region's u and v at the first
// corner (u min, 1 - v min) and at the last (u max, 1 - v max), its colour.
struct DrawnGuiQuad {
  float x0, y0, x1, y1;
  float uFirst, vFirst, uLast, vLast;
  uint32_t colour;
};

class GuiScriptTest : public ScriptTest {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() / ("guiscript_" + std::to_string(getpid()));
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir / "_Win32");
    m_previous = std::filesystem::current_path();
    std::filesystem::current_path(m_dir);
    fResKitTypeStart(kResTypeTexture);
    WriteTextureOverlay();
    m_overlays = std::make_unique<OverlayManager>();
    ASSERT_TRUE(m_overlays->SetOverlaySlot(3, "textures"));
    ScriptTest::SetUp();
    game = std::make_unique<LuaSubgame>(nullptr, [] { return static_cast<GameWorld*>(nullptr); });
    ASSERT_TRUE(game->Assets()->RegisterAsset("Real", kAssetTexture));
    rig = std::make_unique<GuiTextRig>();
    Load(LuaPreload_colour, "colour");
    Load(LuaPreload_textureregion, "textureregion");
    Load(LuaPreload_LuaMinigameGUI, "LuaMinigameGUI");
    Load(LuaPreload_gui, "gui");
  }
  void TearDown() override {
    lua_settop(L, 0);
    rig.reset();
    game.reset();
    ScriptTest::TearDown();
    m_overlays.reset();
    fResKitTypeStop(kResTypeTexture);
    std::filesystem::current_path(m_previous);
    std::filesystem::remove_all(m_dir);
  }

  // Flushes the GUI's batch and answers the quads drawn since the last call.
  std::vector<DrawnGuiQuad> Drawn() {
    rig->gui->Batch()->Flush();
    std::vector<DrawnGuiQuad> out;
    const std::vector<GuiVertex>& v = rig->vertices;
    for (size_t i = 0; i + 3 < v.size(); i += 4) {
      DrawnGuiQuad q{v[i].x, v[i].y, v[i].x, v[i].y, v[i].u, v[i].v, v[i + 3].u, v[i + 3].v, v[i].colour};
      for (size_t k = i; k < i + 4; ++k) {
        q.x0 = std::fmin(q.x0, v[k].x), q.x1 = std::fmax(q.x1, v[k].x);
        q.y0 = std::fmin(q.y0, v[k].y), q.y1 = std::fmax(q.y1, v[k].y);
      }
      out.push_back(q);
    }
    rig->vertices.clear();
    return out;
  }

  std::unique_ptr<GuiTextRig> rig;
  std::unique_ptr<LuaSubgame> game;

 private:
  // "_Win32/textures.ovl": the texture "Real", whose data is its 64 x 32 header.
  static void WriteTextureOverlay() {
    using namespace overlaywriter;
    fTextureResource header{};
    header.width = 64;
    header.height = 32;
    std::vector<uint8_t> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    Overlay o;
    o.types = {{"VRAX:Texture:tex", 2}};
    o.symbols.push_back({"Real", 0, 0});
    Part part;
    part.name = "main";
    part.isStatic = true;
    part.plainGroups = {Group{4, {Block{bytes, 0}}}};
    part.definitions.push_back({0, 0, 0});
    o.parts = {part};
    std::string error;
    ASSERT_TRUE(Write(o, "_Win32/textures", &error)) << error;
  }

  std::filesystem::path m_dir, m_previous;
  std::unique_ptr<OverlayManager> m_overlays;
};
