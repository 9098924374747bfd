// The game's script world: its own heap, the collector tuning, the library
// registrars and the teardown that leaves the heap empty.
#include "Code/Game/GameLuaEnvironment.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/runtime/fHeap.h"
#include "lua/stdlib/lualibs.h"
#include "tests/Code/Game/overlay_fixture.h"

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
    EXPECT_EQ(lua_gc(L, LUA_GCSETPAUSE, 105), 105);
    EXPECT_EQ(lua_gc(L, LUA_GCSETSTEPMUL, 120), 120);
    // a 16 MiB heap of its own, with flags 0x40005
    const fHeapCore& core = environment.Heap()->Core();
    EXPECT_EQ(environment.Heap()->Flags(), 0x40005u | kHeapLockable);
    ASSERT_GE(core.SegmentCount(), 1u);
    EXPECT_EQ(core.SegmentAt(0).end - core.SegmentAt(0).start, 0x1000000u);
    // the state's memory is in the environment's heap, not the caller's
    lua_newtable(L);
    EXPECT_NE(environment.Heap()->Core().BytesInUse(), 0u);
    uint32_t index;
    EXPECT_TRUE(environment.Heap()->Core().FindSegment(uintptr_t(lua_topointer(L, -1)), &index));
    lua_pop(L, 1);
    // what the collector frees waits on the heap's quick lists for reuse
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_GT(core.QuickChunkCount(), 0u);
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

namespace {

const char* const kGameLibraries[] = {
    "camera", "f3dColourF", "colour", "gl_debugrenderutils", "fpsLib", "gui", "music", "orientation", "physics",
    "screen", "Sound", "CSpriteLib", "textureregion", "LuaAccelerometers", "ControllerExLib", "Flagset",
    "LuaGameObject", "LuaGameObject2D", "LuaGameObject3D", "LuaGameObjectBloomModel", "LuaMinigameGUI", "LuaPhyBody",
    "LuaPhyJoint", "LuaPhyJoint_Revolute", "LuaPhyJoint_Prismatic", "LuaPhyUserdata", "VelmarshLib", "LuaSnowfield",
    "LuaTextureTrail2D", "LuaTextureTrail3D", "fRect", "DrawnCircleDetector", "LuaLib",
};

}  // namespace

TEST(GameLuaEnvironment, EveryGameLibraryIsPreloadedAndOpenedIntoItsGlobal) {
  frLuaInitialise();
  {
    GameLuaEnvironment environment(nullptr);
    lua_State* L = environment.GetState();
    int level = lua_gettop(L);
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "preload");
    int openers = 0;
    for (lua_pushnil(L); lua_next(L, -2); lua_pop(L, 1)) openers += lua_isfunction(L, -1) ? 1 : 0;
    EXPECT_EQ(openers, 33);
    lua_getfield(L, -2, "loaded");
    for (const char* name : kGameLibraries) {
      SCOPED_TRACE(name);
      lua_getfield(L, -2, name);
      EXPECT_TRUE(lua_isfunction(L, -1));
      lua_getglobal(L, name);
      EXPECT_TRUE(lua_istable(L, -1));
      lua_getfield(L, -3, name);
      EXPECT_TRUE(lua_rawequal(L, -1, -2));  // the global is the opened library
      lua_pop(L, 3);
    }
    lua_settop(L, level);
    // the libraries open in start-up order, camera first and LuaLib last
    ASSERT_EQ(luaL_dostring(L, "opened = {} local require = require "
                               "function _G.require(name) opened[#opened + 1] = name return require(name) end"),
              0);
    environment.PreloadLibraries();
    lua_getglobal(L, "opened");
    EXPECT_EQ(int(lua_objlen(L, -1)), 33);
    for (int i = 0; i < 33; ++i) {
      lua_rawgeti(L, -1, i + 1);
      EXPECT_STREQ(lua_tostring(L, -1), kGameLibraries[i]) << i;
      lua_pop(L, 1);
    }
    lua_settop(L, level);
    // a second require answers the loaded library
    frLuaValue luaLib = environment.Context()->GetGlobal("LuaLib");
    EXPECT_EQ(environment.Context()->Require("LuaLib").Holder(), luaLib.Holder());
    EXPECT_EQ(environment.Context()->Require("LuaLib").Holder(), luaLib.Holder());
  }
  frLuaShutdown();
}

// The collector step ignores dt and the pause: two worlds that make the same
// garbage and then step, one paused and one not, go through the same amounts.
TEST(GameLuaEnvironment, StepIsTheSamePausedOrNot) {
  frLuaInitialise();
  std::vector<int> counts[2];
  for (int paused = 0; paused < 2; ++paused) {
    GameLuaEnvironment environment(nullptr);
    lua_State* L = environment.GetState();
    auto count = [L] { return lua_gc(L, LUA_GCCOUNTB, 0) + 1024 * lua_gc(L, LUA_GCCOUNT, 0); };
    lua_gc(L, LUA_GCCOLLECT, 0);
    // the garbage waits for the steps
    lua_gc(L, LUA_GCSTOP, 0);
    ASSERT_EQ(luaL_dostring(L, "for i = 1, 3000 do local t = {i, tostring(i)} end"), 0);
    lua_gc(L, LUA_GCRESTART, 0);
    counts[paused].push_back(count());
    for (int step = 0; step < 64; ++step) {
      environment.Step(step * 0.01f, paused != 0);
      counts[paused].push_back(count());
    }
  }
  EXPECT_EQ(counts[0], counts[1]);
  EXPECT_LT(counts[0].back(), counts[0].front());  // the steps did collect
  frLuaShutdown();
}

// A script can make a finaliser that fails (a class's __gc set to a table).
// The level's destructor collects through FullCollect, so the error must not
// leave it: it is reported, and the next collection finalises the rest.
TEST(GameLuaEnvironment, AFailingFinaliserIsReportedAndTheCollectionGoesOn) {
  frLuaInitialise();
  {
    GameLuaEnvironment environment(nullptr);
    lua_State* L = environment.GetState();
    ASSERT_EQ(luaL_dostring(L,
                            "finalised = 0\n"
                            "local broken = newproxy(true)\n"
                            "getmetatable(broken).__gc = {}\n"
                            "local counted = newproxy(true)\n"
                            "getmetatable(counted).__gc = function() finalised = finalised + 1 end\n"
                            "broken, counted = nil, nil\n"),
              0);
    GameReportCapture reports;
    EXPECT_NO_THROW(environment.FullCollect());
    ASSERT_EQ(reports.texts.size(), 1u);
    EXPECT_NE(reports.texts[0].find("Lua error in a finaliser: attempt to call a table value"), std::string::npos)
        << reports.texts[0];
    EXPECT_EQ(lua_gettop(L), 0);
    environment.FullCollect();
    lua_getglobal(L, "finalised");
    EXPECT_EQ(lua_tointeger(L, -1), 1);
    lua_pop(L, 1);
    EXPECT_EQ(reports.texts.size(), 1u);
  }
  frLuaShutdown();
}
