// Calls, errors, coroutines and loading through the native API: resuming a
// dead coroutine, the panic path, the call-record cut-back after a stack
// overflow, and the collector hold-off around loading.
#include "lua/ldo.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "lua/ldebug.h"
#include "lua/lgc.h"
#include "lua/lstate.h"
#include "lua/stdlib/lualibs.h"

namespace {

struct Libs {
  lua_State *L = luaL_newstate();
  Libs() { luaL_openlibs(L); }
  ~Libs() { lua_close(L); }
};

// 40 slots and the hidden margin of 5, and 8 call records, for the main
// thread and for every new one.
TEST(LuaCalls, ThreadsStartWith45SlotsAnd8CallRecords) {
  Libs s;
  lua_State *co = lua_newthread(s.L);
  for (lua_State *L : {G(s.L)->mainthread, co}) {
    EXPECT_EQ(L->stacksize, 45);
    EXPECT_EQ(L->size_ci, 8);
  }
}

TEST(LuaCalls, ResumingADeadCoroutineLeavesTheMessage) {
  Libs s;
  lua_State *co = lua_newthread(s.L);
  ASSERT_EQ(luaL_loadstring(co, "error('dies')"), 0);
  EXPECT_EQ(lua_resume(co, 0), LUA_ERRRUN);
  EXPECT_EQ(lua_status(co), LUA_ERRRUN);
  lua_settop(co, 0);
  EXPECT_EQ(lua_resume(co, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(co, -1), "cannot resume non-suspended coroutine");
}

TEST(LuaCalls, YieldAndResumeThroughTheApi) {
  Libs s;
  lua_State *co = lua_newthread(s.L);
  ASSERT_EQ(luaL_loadstring(co, "local a = coroutine.yield(1, 2) return a * 10"), 0);
  ASSERT_EQ(lua_resume(co, 0), LUA_YIELD);
  ASSERT_EQ(lua_gettop(co), 2);
  EXPECT_EQ(lua_tonumber(co, 2), 2);
  lua_settop(co, 0);
  lua_pushnumber(co, 4);
  ASSERT_EQ(lua_resume(co, 1), 0);
  EXPECT_EQ(lua_tonumber(co, -1), 40);
  EXPECT_EQ(lua_status(co), 0);
}

int ThrowingPanic(lua_State *L) {
  throw std::runtime_error(lua_tostring(L, -1));
}

TEST(LuaCalls, UnprotectedErrorReachesThePanicFunction) {
  Libs s;
  lua_atpanic(s.L, ThrowingPanic);
  ASSERT_EQ(luaL_loadstring(s.L, "local t = nil; return t.x"), 0);
  try {
    lua_call(s.L, 0, 0);
    FAIL() << "no panic";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "[string \"local t = nil; return t.x\"]:1: attempt to index local 't' (a nil value)");
  }
  EXPECT_EQ(s.L->ci, s.L->base_ci); // the stack was reset before the panic function ran
}

TEST(LuaCalls, StackOverflowIsCaughtAndTheCallRecordsAreCutBack) {
  Libs s;
  ASSERT_EQ(luaL_loadstring(s.L, "local function f() return 1 + f() end return f()"), 0);
  EXPECT_EQ(lua_pcall(s.L, 0, 0, 0), LUA_ERRRUN);
  EXPECT_NE(std::string(lua_tostring(s.L, -1)).find("stack overflow"), std::string::npos);
  EXPECT_LE(s.L->size_ci, LUAI_MAXCALLS);
  lua_settop(s.L, 0);
  ASSERT_EQ(luaL_loadstring(s.L, "return 1 + 1"), 0);
  ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), 0);
  EXPECT_EQ(lua_tonumber(s.L, -1), 2);
}

TEST(LuaCalls, LoadingHoldsTheCollectorOffAndReleasesItAfterAnError) {
  Libs s;
  global_State *g = G(s.L);
  EXPECT_EQ(luaL_loadstring(s.L, "x = = 1"), LUA_ERRSYNTAX);
  EXPECT_FALSE(g->gcflags & GCFLAG_HALTED);
  EXPECT_EQ(luaL_loadstring(s.L, "return 1"), 0);
  EXPECT_FALSE(g->gcflags & GCFLAG_HALTED);
  lua_gc(s.L, LUA_GCSTOP, 0);
  EXPECT_EQ(luaL_loadstring(s.L, "return 2"), 0);
  EXPECT_EQ(luaL_loadstring(s.L, "return ="), LUA_ERRSYNTAX);
  EXPECT_TRUE(g->gcflags & GCFLAG_HALTED); // a stopped collector stays stopped
  lua_gc(s.L, LUA_GCRESTART, 0);
  EXPECT_FALSE(g->gcflags & GCFLAG_HALTED);
}

int Reenter(lua_State *L) {
  lua_getfield(L, LUA_REGISTRYINDEX, "reenter");
  lua_call(L, 0, 0);
  return 0;
}

TEST(LuaCalls, NativeNestingStopsAt200) {
  Libs s;
  // a native function that calls itself through lua_call
  lua_pushcfunction(s.L, Reenter);
  lua_pushvalue(s.L, -1);
  lua_setfield(s.L, LUA_REGISTRYINDEX, "reenter");
  EXPECT_EQ(lua_pcall(s.L, 0, 0, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(s.L, -1), "C stack overflow");
}

int g_handlerDepth = 0;

// An error handler that nests native calls without end.
int NestingHandler(lua_State *L) {
  g_handlerDepth++;
  lua_pushcfunction(L, NestingHandler);
  lua_call(L, 0, 0);
  return 0;
}

// The handler of the "C stack overflow" error runs above 200 nested calls; it
// may go on to 224, and the call that would be the 225th is an error in the
// error handling.
TEST(LuaCalls, NativeNestingInTheErrorHandlerStopsAt225) {
  Libs s;
  lua_pushcfunction(s.L, Reenter);
  lua_setfield(s.L, LUA_REGISTRYINDEX, "reenter");
  g_handlerDepth = 0;
  lua_pushcfunction(s.L, NestingHandler);
  lua_pushcfunction(s.L, Reenter);
  EXPECT_EQ(lua_pcall(s.L, 0, 0, 1), LUA_ERRERR);
  EXPECT_STREQ(lua_tostring(s.L, -1), "error in error handling");
  EXPECT_EQ(g_handlerDepth, 224 - 200);
  lua_settop(s.L, 0);
  // the thread is usable again
  EXPECT_EQ(luaL_dostring(s.L, "return 1"), 0);
}

// Blocks with a guard band behind them: a write past a block's end shows
// when the block is next reallocated or freed.
struct GuardedAlloc {
  static constexpr size_t kGuard = 256;
  static constexpr unsigned char kMark = 0xA5;
  int overruns = 0;
  static void *Fn(void *ud, void *ptr, size_t osize, size_t nsize) {
    auto *a = static_cast<GuardedAlloc *>(ud);
    if (ptr) {
      const unsigned char *guard = static_cast<unsigned char *>(ptr) + osize;
      for (size_t i = 0; i < kGuard; i++) {
        if (guard[i] != kMark) {
          a->overruns++;
          break;
        }
      }
    }
    if (nsize == 0) {
      std::free(ptr);
      return nullptr;
    }
    void *p = std::realloc(ptr, nsize + kGuard);
    if (p) std::memset(static_cast<unsigned char *>(p) + nsize, kMark, kGuard);
    return p;
  }
};

// Remembers each block's size: a free or resize that names another size, or
// a byte count that drifts from the live blocks' sum, is a fault.
struct SizedAlloc {
  std::unordered_map<void *, size_t> sizes;
  size_t live = 0;
  int wrongSizes = 0;
  static void *Fn(void *ud, void *ptr, size_t osize, size_t nsize) {
    auto *a = static_cast<SizedAlloc *>(ud);
    if (ptr) {
      auto it = a->sizes.find(ptr);
      if (it == a->sizes.end() || it->second != osize) a->wrongSizes++;
      if (it != a->sizes.end()) {
        a->live -= it->second;
        a->sizes.erase(it);
      }
    }
    if (nsize == 0) {
      std::free(ptr);
      return nullptr;
    }
    void *p = std::realloc(ptr, nsize);
    if (p) {
      a->sizes[p] = nsize;
      a->live += nsize;
    }
    return p;
  }
};

// Every kind of block the core frees (tables with embedded, array and hash
// parts, prototypes and closures, strings, threads, userdata, upvalues) is
// freed with the size it was given, and the core's byte count follows.
TEST(LuaMemory, FreesNameTheirBlocksSizeAndTheByteCountFollows) {
  const char *cases[] = {
      "local t = {} for i = 1, 40 do t[i] = {i, {}} end t = nil",
      "local t = {} for i = 1, 40 do t['k' .. i] = i * 0.5 end t = nil",
      "local t = {1, 2, 3, x = 1} for i = 4, 300 do t[i] = i end for i = 1, 300 do t[i] = nil end",
      "for i = 1, 30 do local f = loadstring('local a, b = ... return function() return a + ' .. i .. ' end') end",
      "for i = 1, 20 do local c = coroutine.create(function(x) coroutine.yield(x) end) coroutine.resume(c, i) end",
      "for i = 1, 20 do local p = newproxy(true) getmetatable(p).__gc = function() end end",
      "local s = '' for i = 1, 200 do s = s .. string.rep('x', i % 7) end",
  };
  for (const char *chunk : cases) {
    SizedAlloc alloc;
    lua_State *L = lua_newstate(SizedAlloc::Fn, &alloc);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    ASSERT_EQ(luaL_dostring(L, chunk), 0) << chunk;
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);  // the finalised userdata go in the second cycle
    EXPECT_EQ(G(L)->totalbytes, alloc.live) << chunk;
    lua_close(L);
    EXPECT_EQ(alloc.wrongSizes, 0) << chunk;
    EXPECT_EQ(alloc.live, 0u) << chunk;
    EXPECT_TRUE(alloc.sizes.empty()) << chunk;
  }
}

// Called with fewer arguments than it names, a vararg function's frame sits
// above the added nils and its moved parameters: the stack must hold all of
// it, wherever in the stack the call starts.
TEST(LuaCalls, VarargFrameWithMissingParametersStaysInsideTheStack) {
  const char *chunk = "return function(a, b, c, d, e, f, g, h, i, j, k, l, ...) local m = 1 end";
  for (int depth = 0; depth < 60; depth++) {
    GuardedAlloc alloc;
    lua_State *L = lua_newstate(GuardedAlloc::Fn, &alloc);
    ASSERT_NE(L, nullptr);
    ASSERT_EQ(luaL_loadstring(L, chunk), 0);
    lua_call(L, 0, 1);
    ASSERT_TRUE(lua_checkstack(L, depth + 1));
    for (int i = 0; i < depth; i++) lua_pushnil(L);
    lua_pushvalue(L, 1);
    lua_call(L, 0, 0);
    lua_close(L);
    EXPECT_EQ(alloc.overruns, 0) << depth;
  }
}

TEST(LuaDebug, InfoOnNativeAndScriptFunctions) {
  Libs s;
  lua_Debug ar;
  lua_getglobal(s.L, "print");
  ASSERT_TRUE(lua_getinfo(s.L, ">S", &ar));
  EXPECT_STREQ(ar.source, "=[C]");
  EXPECT_STREQ(ar.what, "C");
  EXPECT_STREQ(ar.short_src, "[C]");
  const char *chunk = "local x = 1\nreturn function()\nreturn x\nend";
  ASSERT_EQ(luaL_loadbuffer(s.L, chunk, strlen(chunk), "@chunk.lua"), 0);
  ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), 0);
  ASSERT_TRUE(lua_getinfo(s.L, ">Su", &ar));
  EXPECT_STREQ(ar.what, "Lua");
  EXPECT_STREQ(ar.short_src, "chunk.lua");
  EXPECT_EQ(ar.linedefined, 2);
  EXPECT_EQ(ar.lastlinedefined, 4);
  EXPECT_EQ(ar.nups, 1);
  EXPECT_FALSE(lua_getstack(s.L, 0, &ar)); // nothing runs at the outermost level
}

} // namespace

namespace {

std::vector<int> g_events;

void RecordHook(lua_State *L, lua_Debug *ar) {
  g_events.push_back(ar->event == LUA_HOOKLINE ? ar->currentline : -ar->event - 1);
}

} // namespace

TEST(LuaCalls, HooksSeeCallsReturnsAndLines) {
  Libs s;
  // no API installs hooks in this system; the core still honours the fields
  g_events.clear();
  s.L->hook = RecordHook;
  s.L->hookmask = LUA_MASKLINE | LUA_MASKCALL | LUA_MASKRET;
  ASSERT_EQ(luaL_loadstring(s.L, "local a = 1\nlocal b = 2\nreturn a + b"), 0);
  ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), 0);
  s.L->hookmask = 0;
  EXPECT_EQ(lua_tonumber(s.L, -1), 3);
  std::vector<int> expected = {-(LUA_HOOKCALL + 1), 1, 2, 3, -(LUA_HOOKRET + 1)};
  EXPECT_EQ(g_events, expected);
}

// Calls from one script function to another take a short path in the loop
// when no hook is set; with call and return hooks set every call, return and
// lost tail call is still seen, in order, and the results are the same.
TEST(LuaCalls, HooksSeeScriptToScriptCallsAndTailCalls) {
  constexpr int C = -(LUA_HOOKCALL + 1), R = -(LUA_HOOKRET + 1), T = -(LUA_HOOKTAILRET + 1);
  struct Case {
    const char *script;
    double result;
    std::vector<int> events;
  };
  const Case cases[] = {
      // main, f(2), f(1), f(0), three returns of f, return of main
      {"local function f(n) if n == 0 then return 0 end local r = f(n - 1) return r + 1 end return f(2) + 0",
       2, {C, C, C, C, R, R, R, R}},
      // main tail-calls g, g tail-calls f: one return, two lost tail calls
      {"local function f(n) return n * 2 end local function g(n) return f(n + 1) end return g(4)", 10,
       {C, C, C, R, T, T}},
      // a vararg function and a native one
      {"local function v(...) return select('#', ...) end return v(1, 2, 3) + 0", 3, {C, C, C, R, R, R}},
  };
  for (const Case &c : cases) {
    for (bool hooked : {false, true}) {
      Libs s;
      g_events.clear();
      s.L->hook = RecordHook;
      s.L->hookmask = hooked ? LUA_MASKCALL | LUA_MASKRET : 0;
      ASSERT_EQ(luaL_loadstring(s.L, c.script), 0) << c.script;
      ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), 0) << c.script;
      s.L->hookmask = 0;
      EXPECT_EQ(lua_tonumber(s.L, -1), c.result) << c.script;
      EXPECT_EQ(g_events, hooked ? c.events : std::vector<int>{}) << c.script;
    }
  }
}

// The loop reads the line and count hook mask again wherever it can change:
// after a native function, inside a metamethod, and in the hook itself. The
// events are those stock Lua 5.1 reports for the same scripts with
// debug.sethook.
namespace {

int g_hookBudget; // events before the hook clears the mask itself; 0: never

void BudgetHook(lua_State *L, lua_Debug *ar) {
  RecordHook(L, ar);
  if (g_hookBudget > 0 && --g_hookBudget == 0) L->hookmask = 0;
}

int SetHooks(lua_State *L) {
  L->hook = BudgetHook;
  L->hookmask = static_cast<lu_byte>(luaL_checkint(L, 1));
  L->basehookcount = luaL_optint(L, 2, 0);
  resethookcount(L);
  return 0;
}

} // namespace

TEST(LuaCalls, HooksSetAndClearedWhileRunning) {
  constexpr int K = -(LUA_HOOKCOUNT + 1), C = -(LUA_HOOKCALL + 1), R = -(LUA_HOOKRET + 1);
  struct Case {
    const char *script;
    int budget;
    std::vector<int> events;
  };
  const Case cases[] = {
      // LINE is 4 and COUNT 8
      {"local a = 1\nsethooks(4)\nlocal b = 2\nreturn a + b", 0, {3, 4}},
      {"local t = setmetatable({}, {__index = function() sethooks(4) return 5 end})\nlocal v = t.x\n"
       "local w = v + 1\nreturn w",
       0, {3, 4}},
      {"sethooks(8, 1)\nlocal a = 1\nlocal b = 2\nreturn a + b", 0, {K, K, K, K}},
      {"sethooks(4)\nlocal a = 1\nsethooks(0)\nlocal b = 2\nreturn a", 0, {2, 3}},
      {"sethooks(4)\nlocal a = 1\nlocal b = 2\nlocal c = 3\nreturn a", 2, {2, 3}},
      {"sethooks(8, 2)\nlocal a = 1\nlocal b = 2\nlocal c = 3\nreturn a", 1, {K}},
      // script-to-script calls and returns enter and leave frames with the line hook on
      {"sethooks(4)\nlocal function f(n)\nlocal m = n * 2\nreturn m + 1\nend\nlocal a = f(1)\nlocal b = f(a)\n"
       "return a + b",
       0, {5, 6, 3, 4, 7, 3, 4, 8}},
      // CALL is 1 and RET 2: a native function that sets the return hook sees its own return
      {"sethooks(2)\nlocal a = 1\nreturn a", 0, {R, R}},
      {"sethooks(1)\nlocal a = math.abs(-1)\nreturn a", 0, {C}},
      // call and return hooks set, cleared by the hook, and cleared by a
      // native function, around script-to-script calls
      {"sethooks(3)\nlocal function f(n) return n + 1 end\nlocal a = f(1)\nlocal b = f(a)\nreturn a + b", 0,
       {R, C, R, C, R, R}},
      {"sethooks(3)\nlocal function f(n) return n + 1 end\nlocal a = f(1)\nlocal b = f(a)\nreturn a + b", 3,
       {R, C, R}},
      {"sethooks(3)\nlocal function f(n) return n + 1 end\nlocal a = f(1)\nsethooks(0)\nlocal b = f(a)\nreturn a + b",
       0, {R, C, R, C}},
      // a call hook alone with a line hook added and removed while it runs
      {"sethooks(1)\nlocal function f(n) return n + 1 end\nlocal a = f(1)\nsethooks(5)\nlocal b = f(a)\n"
       "sethooks(1)\nreturn f(b)",
       0, {C, C, 5, C, 2, 6, C, C}},
  };
  for (const Case &c : cases) {
    Libs s;
    g_events.clear();
    g_hookBudget = c.budget;
    lua_register(s.L, "sethooks", SetHooks);
    ASSERT_EQ(luaL_loadstring(s.L, c.script), 0) << c.script;
    ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), 0) << c.script;
    s.L->hookmask = 0;
    EXPECT_EQ(g_events, c.events) << c.script;
  }
}

