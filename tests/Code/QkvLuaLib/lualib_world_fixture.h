// A Lua sub-game for LuaLib's world and particle families: the game's Lua
// environment, a sub-game whose modules share its default world (object
// manager, particles with their system, scenery, volume bodies and water),
// the 3D, bloom and 2D-trail kinds registered, and the global "LuaLib"
// holding both families' functions.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/LuaGameObject3D.h"
#include "Code/LuaGameObjectBloomModel.h"
#include "Code/LuaTextureTrail2D.h"
#include "Code/QkvLuaLib/LuaLibParticles.h"
#include "Code/QkvLuaLib/LuaLibWorld.h"
#include "Code/world/GameWorld.h"
#include "Code/world/ObjectManager.h"
#include "lua/stdlib/lualibs.h"
#include "res/frlua/frLua.h"
#include "tests/support/LuaChunk.h"

class LuaLibWorldFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sub-game first: with no script world yet its modules load no scripts.
    m_game = std::make_unique<LuaSubgame>(nullptr);
    ASSERT_NE(m_game->World(), nullptr);
    m_game->SetCurrentSlot(1);
    ASSERT_EQ(LuaLibScriptWorld(), m_game->World());
    frLuaInitialise();
    m_environment = std::make_unique<GameLuaEnvironment>(nullptr);
    L = m_environment->GetState();
    ASSERT_NE(L, nullptr);
    LuaGameObject3D::RegisterKind();
    LuaGameObjectBloomModel::RegisterKind();
    ASSERT_TRUE(LuaTextureTrail2D::RegisterKind());
    lua_newtable(L);
    luaL_register(L, nullptr, kLuaLibWorldFunctions);
    luaL_register(L, nullptr, kLuaLibParticleFunctions);
    lua_setglobal(L, "LuaLib");
  }
  void TearDown() override {
    ReleaseParticleDescriptionCache();
    m_environment.reset();
    frLuaShutdown();
    m_game.reset();
    ObjectManager::RegisterKind(kObjectKind3D, nullptr);
    ObjectManager::RegisterKind(kObjectKindBloom, nullptr);
    LuaTextureTrail2D::UnregisterKind();
  }

  GameWorld* World() const { return m_game->World(); }
  ObjectManager* Objects() const { return World()->Objects(); }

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
  bool Boolean(const char* global) {
    lua_getglobal(L, global);
    const bool b = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return b;
  }

  std::unique_ptr<LuaSubgame> m_game;
  std::unique_ptr<GameLuaEnvironment> m_environment;
  lua_State* L = nullptr;
};
