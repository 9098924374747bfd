// A script world with 2D objects on sprites from a real overlay: the game's
// Lua environment, a sub-game whose asset registry knows the sprites, the
// object manager, and the scripts' own "SpriteLib" module, whose
// PrivateSortLineTable orders line results by distance.
//   "box":    one frame about its centre, world 1 x 1, one box hit box (id 7)
//   "walker": frame 0 world 2 x 2 with hot point "hand"; animations "walk"
//             (eight directions), "clip" (total 2) and "loop" (total 4)
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/OverlayManager.h"
#include "Code/LuaGameObject2D.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/ScriptAssetRegistry.h"
#include "core/fres/fResHandle.h"
#include "lua/stdlib/lualibs.h"
#include "res/frlua/frLua.h"
#include "tests/support/LuaChunk.h"
#include "tools/overlaywriter/SpriteBlock.h"

class SpriteScriptFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace overlaywriter;
    m_dir = std::filesystem::temp_directory_path() / ("sprite_script_" + std::to_string(getpid()));
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir / "_Win32");
    m_previous = std::filesystem::current_path();
    std::filesystem::current_path(m_dir);
    RegisterSpriteType();
    std::string error;
    ASSERT_TRUE(Write(SpriteOverlay({Box(), Walker()}), "_Win32/sprites", &error)) << error;
    m_overlays = std::make_unique<OverlayManager>();
    ASSERT_TRUE(m_overlays->SetOverlaySlot(3, "sprites"));
    // The sub-game first: with no script world yet it loads no script modules.
    m_game = std::make_unique<LuaSubgame>(nullptr, [] { return static_cast<GameWorld*>(nullptr); });
    frLuaInitialise();
    m_environment = std::make_unique<GameLuaEnvironment>(nullptr);
    L = m_environment->GetState();
    ASSERT_NE(L, nullptr);
    ASSERT_TRUE(m_game->Assets()->RegisterAsset("box", kAssetSprite));
    ASSERT_TRUE(m_game->Assets()->RegisterAsset("walker", kAssetSprite));
    RegisterLuaGameObject2DKind();
    m_manager = std::make_unique<ObjectManager>();
    m_manager->Grid()->SetCellSize(1.0f);
    ASSERT_EQ(Run("SpriteLib = require 'CSpriteLib'\n"
                  "package.preload.SpriteLib = function() return {PrivateSortLineTable = "
                  "function(a, b) return a.distance < b.distance end} end"),
              "");
  }
  void TearDown() override {
    m_manager.reset();
    ObjectManager::RegisterKind(kObjectKind2D, nullptr);
    m_environment.reset();
    frLuaShutdown();
    m_game.reset();
    m_overlays.reset();
    UnregisterSpriteType();
    std::filesystem::current_path(m_previous);
    std::filesystem::remove_all(m_dir);
  }

  static overlaywriter::SpriteDesc Box() {
    overlaywriter::SpriteDesc s;
    s.name = "box";
    overlaywriter::SpriteFrameDesc f;
    f.hitboxes = {{1.0f, 7.0f, -0.5f, -0.5f, 0.5f, 0.5f}};
    s.frames = {f};
    return s;
  }
  static overlaywriter::SpriteDesc Walker() {
    overlaywriter::SpriteDesc s;
    s.name = "walker";
    s.hotpointNames = {"hand"};
    overlaywriter::SpriteFrameDesc f;
    f.left = 4;
    f.right = 36;
    f.pivotX = 12;
    f.width = f.height = 2;
    f.hotpoints = {{14, 20}};
    f.hitboxes = {{1.0f, 3.0f, -1.0f, -1.0f, 1.0f, 1.0f}};
    s.frames = {f, f};
    auto track = [](float total) { return overlaywriter::SpriteTrackDesc{total, 0, total, {{0, total / 2}, {1, total / 2}}}; };
    s.animations.push_back({"walk", std::vector<overlaywriter::SpriteTrackDesc>(8, track(1))});
    s.animations.push_back({"clip", {track(2)}});
    s.animations.push_back({"loop", {track(4)}});
    return s;
  }

  // A collidable object visible to every player at (x, y), on the sprite
  // ("" for none), filed at the depth; its wrapper becomes the global.
  LuaGameObject2D* Make(const char* global, float x, float y, const char* sprite = "box", float depth = 0.5f) {
    auto* object = static_cast<LuaGameObject2D*>(m_manager->CreateObject(kObjectKind2D, 0, false, false));
    EXPECT_NE(object, nullptr);
    if (!object) return nullptr;
    object->SetFlags(0x1F);
    if (*sprite) object->SetSpriteIndex(m_game->Assets()->FindIndexByName(sprite, kAssetSprite));
    object->SetPosition(x, y);
    object->m_depth = depth;
    m_manager->Sort2D(object);
    frLuaPushVisitor visitor = frLuaPushVisitor::ForFunction(L);
    PushLuaGameObject2D(visitor, object);
    lua_setglobal(L, global);
    return object;
  }

  // Runs the chunk; its error text, or "" when it ran.
  std::string Run(const std::string& code) {
    return RunLuaChunk(L, code);
  }
  double Number(const char* global) {
    lua_getglobal(L, global);
    const double n = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : -999.0;
    lua_pop(L, 1);
    return n;
  }
  std::string String(const char* global) {
    lua_getglobal(L, global);
    const std::string s = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(none)";
    lua_pop(L, 1);
    return s;
  }

  std::filesystem::path m_dir, m_previous;
  std::unique_ptr<OverlayManager> m_overlays;
  std::unique_ptr<GameLuaEnvironment> m_environment;
  std::unique_ptr<LuaSubgame> m_game;
  std::unique_ptr<ObjectManager> m_manager;
  lua_State* L = nullptr;
};
