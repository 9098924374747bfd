// The game's script world: its own heap, the collector tuning, the library
// registrars and the teardown that leaves the heap empty.
#include "Code/Game/GameLuaEnvironment.h"

#include <gtest/gtest.h>

#include "core/runtime/fHeap.h"
#include "lua/stdlib/lualibs.h"

namespace {

int opened = 0;

int OpenCounter(lua_State* L) {
  ++opened;
  lua_newtable(L);
  lua_pushinteger(L, opened);
  lua_setfield(L, -2, "opened");
  return 1;
}

void PreloadCounter(lua_State* L) { GameLuaPreload(L, "Counter", OpenCounter); }

}  // namespace

TEST(GameLuaEnvironment, ScriptsLiveOnTheirOwnTunedHeap) {
  frLuaInitialise();
  {
    GameLuaEnvironment environment(nullptr);
    ASSERT_EQ(GameLuaEnvironment::Get(), &environment);
    lua_State* L = environment.GetState();
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(lua_gc(L, LUA_GCSETPAUSE, 105), GameLuaEnvironment::kCollectorPause);
    EXPECT_EQ(lua_gc(L, LUA_GCSETSTEPMUL, 120), GameLuaEnvironment::kCollectorStepMultiplier);
    // the state's memory is in the environment's heap, not the caller's
    lua_newtable(L);
    EXPECT_NE(environment.Heap()->Core().BytesInUse(), 0u);
    uint32_t index;
    EXPECT_TRUE(environment.Heap()->Core().FindSegment(uintptr_t(lua_topointer(L, -1)), &index));
    lua_pop(L, 1);
    environment.Step(0.033f, true);

    opened = 0;
    environment.PreloadLibrary("Counter", PreloadCounter);
    EXPECT_EQ(opened, 1);
    frLuaValue counter = environment.Context()->GetGlobal("Counter");
    EXPECT_TRUE(counter.IsTable());
    // a second require takes the loaded library
    EXPECT_EQ(environment.Context()->Require("Counter").Holder(), counter.Holder());
    EXPECT_EQ(opened, 1);
    environment.m_currentModule = environment.Context()->NewTable();
  }
  EXPECT_EQ(GameLuaEnvironment::Get(), nullptr);
  frLuaShutdown();
}
