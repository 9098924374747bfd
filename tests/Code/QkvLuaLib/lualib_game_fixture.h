// The Lua sub-game running one game script from a real overlay: a fresh
// working folder whose "_Win32/production/quillmoor" overlay, written by the
// overlay writer, holds the sprite "box" (one frame, 1 x 1 about its centre)
// and the script module the sub-game's description names. The sub-game has a
// world of its own with an object manager; "box" is registered as its sprite.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/SubGameDesc.h"
#include "Code/LuaGameObject2D.h"
#include "Code/world/GameWorld.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/ScriptAssetRegistry.h"
#include "Code/world/SpriteData.h"
#include "res/frlua/frLua.h"
#include "tests/Code/QkvLuaLib/script_module_overlay.h"
#include "tests/support/LuaChunk.h"
#include "tools/overlaywriter/SpriteBlock.h"

class LuaLibGameFixture : public ::testing::Test {
 protected:
  // Call from the test with the game script (after kQuietPhases).
  void StartGame(const std::string& script = "") {
    using namespace overlaywriter;
    m_dir = std::filesystem::temp_directory_path() /
            ("lualib_game_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir / "_Win32/production");
    m_previous = std::filesystem::current_path();
    std::filesystem::current_path(m_dir);

    SpriteDesc box;
    box.name = "box";
    box.frames = {SpriteFrameDesc{}};
    Overlay overlay = SpriteOverlay({box});
    AddQuillmoorModule(overlay, script);
    std::string error;
    ASSERT_TRUE(Write(overlay, "_Win32/production/quillmoor", &error)) << error;

    RegisterSpriteType();
    RegisterLuaGameObject2DKind();
    frLuaInitialise();
    m_overlays = std::make_unique<OverlayManager>();
    ASSERT_TRUE(m_overlays->SetOverlaySlot(3, "Production\\Quillmoor"));
    m_environment = std::make_unique<GameLuaEnvironment>(m_overlays->GetContainer());
    L = m_environment->GetState();
    m_description.reset(SubGameDesc::Make());
    ASSERT_NE(m_description, nullptr);
    m_game = std::make_unique<LuaSubgame>(m_description.get(), [] { return new GameWorld(nullptr); });
    ASSERT_NE(m_game->Module(1), nullptr);
    ASSERT_NE(m_game->World(), nullptr);
    ASSERT_TRUE(m_game->Assets()->RegisterAsset("box", kAssetSprite));
    m_game->SetCurrentSlot(1);
  }
  void TearDown() override {
    m_game.reset();
    m_description.reset();
    m_environment.reset();
    m_overlays.reset();
    frLuaShutdown();
    ObjectManager::RegisterKind(kObjectKind2D, nullptr);
    UnregisterSpriteType();
    if (!m_previous.empty()) std::filesystem::current_path(m_previous);
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

  ObjectManager* Objects() const { return m_game->World()->Objects(); }
  // Runs the chunk in the game's script world; its error text, or "".
  std::string Run(const std::string& code) {
    return RunLuaChunk(L, code);
  }
  // The object a global wrapper holds, null for none or a dead one.
  LuaGameObject* Global(const char* name) {
    lua_getglobal(L, name);
    LuaGameObject* object = LuaGameObject::FromLuaValue(L, -1);
    lua_pop(L, 1);
    return object;
  }

  std::filesystem::path m_dir, m_previous;
  std::unique_ptr<OverlayManager> m_overlays;
  std::unique_ptr<GameLuaEnvironment> m_environment;
  std::unique_ptr<SubGameDesc> m_description;
  std::unique_ptr<LuaSubgame> m_game;
  lua_State* L = nullptr;
};
