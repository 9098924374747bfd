// The script context: module loading from resources (never loose files), the
// loader texts, tryrequire, print, module, the allocation retry, the panic
// handler and the call-count file.
#include "res/frlua/frLua.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/files/fFileSystem.h"
#include "core/fres/fResType.h"
#include "core/runtime/fReport.h"
#include "frlua_fixture.h"
#include "lua/stdlib/lualibs.h"

namespace fs = std::filesystem;

namespace {

const char kNotFoundStart[] = "run:1: module 'm' not found:\n\tLoad from class: Class \"m\" not registered.";

}  // namespace

class FrLuaModules : public FrLuaTest {
 protected:
  ModuleSource m_source;
};

TEST_F(FrLuaModules, RequireFindsResourceModulesByDottedName) {
  m_source.Define("game.rules", "module(..., package.seeall) value = 7");
  m_source.Define("game.plain", "return {answer = 42}");
  m_source.Define("game.oops", "local t = {} return t.x.y");
  m_context->SetSymbolSource(&m_source);
  // a chunk that returns nothing yields the table module gave it
  EXPECT_EQ(Run("local m = require('game.rules') "
                "assert(m.value == 7 and m._NAME == 'game.rules' and package.loaded['game.rules'] == m) "
                "assert(require('game.plain').answer == 42 and game.plain._REFCOUNT == 1)"),
            "");
  // the chunk name is the module's path under ".\"
  std::string error = Run("require('game.oops')");
  EXPECT_NE(error.find(".\\game\\oops.lua:1: attempt to index"), std::string::npos) << error;
}

TEST_F(FrLuaModules, MissingModulesListEveryLoadersText) {
  EXPECT_EQ(Run("require('m')"), std::string(kNotFoundStart) + "\n\tLoad from resource: No symbol source set.");
  m_context->SetSymbolSource(&m_source);
  EXPECT_EQ(Run("require('m')"),
            std::string(kNotFoundStart) + "\n\tLoad from resource: Resource \"m\" not found.");
  // a loose-file name that names no file adds nothing either
  std::string error = Run("require('C:\\\\nowhere\\\\x')");
  EXPECT_NE(error.find("Class \"C:\\nowhere\\x\" not registered.\n\tLoad from resource: Resource"), std::string::npos)
      << error;
}

TEST_F(FrLuaModules, LoadErrorsAreRaisedAndTryrequireTurnsThemIntoNil) {
  m_source.Define("bad", "local = 1");
  m_source.Define("good", "return 'fine'");
  m_context->SetSymbolSource(&m_source);
  std::string error = Run("require('bad')");
  EXPECT_EQ(error.rfind("\n\tLoad from resource: Error loading module bad: .\\bad.lua:1: ", 0), 0u) << error;
  EXPECT_EQ(Run("assert(tryrequire('bad') == nil) assert(tryrequire('missing') == nil) "
                "assert(tryrequire('good') == 'fine')"),
            "");
  EXPECT_NE(Run("tryrequire(nil)").find("bad argument #1 to 'tryrequire'"), std::string::npos);
}

// The script length in a module's block comes from overlay data: a length
// past the block fails the require instead of reading beyond it.
TEST_F(FrLuaModules, ScriptLengthIsCheckedAgainstTheBlock) {
  struct Case {
    uint32_t length;
    const char* error;  // "" when the module loads
  } cases[] = {
      {8, ""},
      {6, ""},  // "return" alone: a shorter script is still inside the block
      {9, "its script length of 9 bytes runs past its resource block (8 bytes after the header)"},
      {0xFFFFFFFFu, "its script length of 4294967295 bytes runs past its resource block (8 bytes after the header)"},
  };
  m_context->SetSymbolSource(&m_source);
  for (const Case& c : cases) {
    m_source.Define("mod", "return 1");
    m_source.TamperLength("mod", c.length);
    std::string error = Run("package.loaded.mod = nil require('mod')");
    if (!*c.error) {
      EXPECT_EQ(error, "") << c.length;
    } else {
      EXPECT_EQ(error, std::string("\n\tLoad from resource: Error loading module mod: ") + c.error) << c.length;
    }
  }
}

// A source that cannot tell a block's size gets no module loaded from it.
TEST_F(FrLuaModules, UnknownBlockSizeRefusesTheModule) {
  struct Blind : ModuleSource {
    int64_t DataExtent(const fResSymbolRecord*) override { return -1; }
  } blind;
  blind.Define("mod", "return 1");
  m_context->SetSymbolSource(&blind);
  EXPECT_EQ(Run("require('mod')"),
            "\n\tLoad from resource: Error loading module mod: the size of its resource block is unknown");
  m_context->SetSymbolSource(nullptr);
}

TEST_F(FrLuaModules, BinaryModulesOutliveTheBytesTheyCameFrom) {
  m_source.Define("bin", BinaryChunkReturning42());
  m_context->SetSymbolSource(&m_source);
  ASSERT_EQ(Run("runner = package.loaders[3]('bin') assert(type(runner) == 'function')"), "");
  m_source.Scribble("bin");  // what an unloaded part's memory may become
  EXPECT_EQ(Run("assert(runner('bin') == 42)"), "");
}

// loadstring and load take source text only, whole or in pieces; packed
// binary modules still load through dofile and require.
TEST_F(FrLuaModules, ScriptsLoadSourceTextOnly) {
  const std::string bin = BinaryChunkReturning42();
  lua_pushlstring(L, bin.data(), bin.size());
  lua_setglobal(L, "bin");
  m_source.Define("packed", bin);
  m_context->SetSymbolSource(&m_source);
  struct Case {
    const char* script;
    const char* error;  // a part of the message; "" for none
  } cases[] = {
      {"local f, e = loadstring(bin) assert(f == nil) error(e, 0)", "binary chunks are not accepted"},
      {"local f, e = loadstring(bin, '=named') assert(f == nil) error(e, 0)", "binary chunks are not accepted"},
      {"local n = 0 local f, e = load(function() n = n + 1 if n == 1 then return bin:sub(1, 1) end "
       "return n == 2 and bin:sub(2) or nil end) assert(f == nil) error(e, 0)",
       "binary chunks are not accepted"},
      {"local f, e = load(function() return {} end) assert(f == nil) error(e, 0)",
       "reader function must return a string"},
      {"loadstring()", "bad argument #1 to 'loadstring'"},
      {"load('return 1')", "bad argument #1 to 'load'"},
      {"assert(loadstring('return 42')() == 42 and loadstring('return ...', '=x')(7) == 7)", ""},
      {"local parts, n = {'\\n', 'return ', '4', '2'}, 0 "
       "assert(load(function() n = n + 1 return parts[n] end, '=pieces')() == 42)",
       ""},
      {"assert(loadstring('')() == nil and load(function() end)() == nil)", ""},
      {"assert(dofile('packed') == 42 and loadfile('packed')() == 42)", ""},
  };
  for (const Case& c : cases) {
    const std::string error = Run(c.script);
    if (c.error[0]) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.script << ": " << error;
    } else {
      EXPECT_EQ(error, "") << c.script;
    }
  }
}

// The second loader answers nothing for any name: a module name that names
// an existing script file, absolute or relative to the working directory,
// never opens it.
TEST_F(FrLuaModules, RequireNeverOpensLooseScriptFiles) {
  FileSystemStart();
  fs::path root = fs::temp_directory_path() / "frlua_loose";
  fs::create_directories(root / "lua");
  std::ofstream(root / "lua" / "mainModule.lua") << "opened = true return {}";
  std::string kit = "C:" + (root / "lua" / "mainModule").string();
  for (char& c : kit) c = c == '/' ? '\\' : c;
  fs::path cwd = fs::current_path();
  fs::current_path(root);
  m_context->SetSymbolSource(&m_source);
  for (const std::string& name : {kit, kit + ".lua", std::string("lua/mainModule"), std::string("lua\\mainModule.lua"),
                                  std::string("lua.mainModule")}) {
    lua_pushstring(L, name.c_str());
    lua_setglobal(L, "name");
    std::string error = Run("require(name)");
    EXPECT_EQ(error, "run:1: module '" + name + "' not found:\n\tLoad from class: Class \"" + name +
                         "\" not registered.\n\tLoad from resource: Resource \"" + name + "\" not found.")
        << name;
  }
  EXPECT_EQ(Run("assert(opened == nil and select('#', package.loaders[2]('lua/mainModule')) == 0)"), "");
  EXPECT_NE(Run("package.loaders[2]()").find("bad argument #1"), std::string::npos);
  fs::current_path(cwd);
  fs::remove_all(root);
  FileSystemStop();
}

// dofile and loadfile read packed modules only: a readable file by absolute
// or relative path is never opened (its syntax error would quote it), and
// no name (standard input) is refused.
TEST_F(FrLuaModules, DofileAndLoadfileReadPackedModulesOnly) {
  fs::path root = fs::temp_directory_path() / "frlua_dofile";
  fs::create_directories(root);
  const fs::path secret = root / "secret.lua";
  std::ofstream(secret) << "opened = true\nSECRET-TOKEN here";
  m_source.Define("game.chunk", "local a = ... return (a or 0) + 5");
  m_context->SetSymbolSource(&m_source);
  lua_pushstring(L, secret.c_str());
  lua_setglobal(L, "secret");
  struct Case {
    const char* script;
    const char* error;
  } cases[] = {
      {"assert(dofile('game.chunk') == 5 and loadfile('game.chunk')(2) == 7)", ""},
      {"dofile(secret)", "cannot open "},
      {"dofile('secret.lua')", "cannot open secret.lua: no such packed module"},
      {"dofile()", "cannot read standard input"},
      {"local f, e = loadfile(secret) assert(f == nil) error(e, 0)", "cannot open "},
      {"local f, e = loadfile() assert(f == nil) error(e, 0)", "cannot read standard input"},
  };
  const fs::path cwd = fs::current_path();
  fs::current_path(root);
  for (const Case& c : cases) {
    const std::string error = Run(c.script);
    if (c.error[0]) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.script << ": " << error;
      EXPECT_EQ(error.find("SECRET"), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "") << c.script;
    }
  }
  fs::current_path(cwd);
  EXPECT_EQ(Run("assert(opened == nil)"), "");
  fs::remove_all(root);
}

namespace {

std::string g_log;

// A destroy request: logs its arguments ("boom" fails when it runs).
int LogDestroy(lua_State* L) {
  std::string entry;
  for (int i = 1; i <= lua_gettop(L); ++i) entry += (i > 1 ? "," : "") + std::string(lua_isnil(L, i) ? "nil" : lua_tostring(L, i));
  g_log += entry + ";";
  if (entry == "boom") luaL_error(L, "boom");
  return 0;
}
// A native call that runs a script callback while it holds something.
int Hold(lua_State* L) {
  g_log += "hold<;";
  lua_pushvalue(L, 1);
  lua_call(L, 0, 0);
  g_log += "hold>;";
  return 0;
}
int Mark(lua_State*) {
  g_log += "mark;";
  return 0;
}

}  // namespace

// A destroy request waits while another native call is under way (it came
// from a callback inside one) and runs, in order, once none is; the
// protected calls and resume are no native calls of their own.
TEST_F(FrLuaTest, DestroyRequestsInsideANativeCallWaitForItsEnd) {
  lua_register(L, "destroy", frLuaDeferrable<LogDestroy>);
  lua_register(L, "hold", Hold);
  lua_register(L, "mark", Mark);
  const struct {
    const char* script;
    const char* error;
    const char* log;
  } cases[] = {
      {"destroy('a') mark()", "", "a;mark;"},
      {"hold(function() destroy('b') mark() end) mark()", "", "hold<;mark;hold>;b;mark;"},
      {"hold(function() hold(function() destroy('d', nil, 'e') end) mark() end)", "",
       "hold<;hold<;hold>;mark;hold>;d,nil,e;"},
      {"pcall(function() destroy('c') mark() end)", "", "c;mark;"},
      {"coroutine.wrap(function() destroy('g') mark() end)()", "", "g;mark;"},
      {"hold(function() destroy('f') error('x', 0) end)", "x", "hold<;f;"},
      {"hold(function() destroy('boom') destroy('h') end) mark()", "", "hold<;hold>;boom;h;mark;"},
      {"string.gsub('ab', '%w', function() destroy('i') end) mark()", "", "i;i;mark;"},
  };
  for (const auto& c : cases) {
    g_log.clear();
    EXPECT_EQ(Run(c.script), c.error) << c.script;
    EXPECT_EQ(g_log, c.log) << c.script;
  }
  EXPECT_EQ(lua_nativecalls(L), 0);
}

TEST_F(FrLuaTest, PrintWritesNothingAndChecksTostring) {
  EXPECT_EQ(Run("assert(select('#', print(1, 'a', nil, {})) == 0)"), "");
  EXPECT_EQ(Run("print(setmetatable({}, {__tostring = function() return {} end}))"),
            "run:1: 'tostring' must return a string to 'print'");
  // n arguments ask for 2 n + 1 more slots before any is pushed, and a frame
  // holds at most 8000 values
  EXPECT_EQ(Run("local t = {} for i = 1, 2666 do t[i] = i end print(unpack(t))"), "");
  EXPECT_EQ(Run("local t = {} for i = 1, 2667 do t[i] = i end print(unpack(t))"),
            "run:1: stack overflow (too many arguments to 'print')");
  EXPECT_EQ(Run("debug.setfname(print, 'p')"), "");
  EXPECT_NE(Run("debug.setfname(1, 'p')").find("bad argument #1 to 'setfname'"), std::string::npos);
}

TEST_F(FrLuaTest, CountModuleReferenceSaysWhetherItWasTheFirst) {
  int top = lua_gettop(L);
  EXPECT_TRUE(frLuaCountModuleReference(L, "a.b"));
  EXPECT_FALSE(frLuaCountModuleReference(L, "a.b"));
  EXPECT_FALSE(frLuaCountModuleReference(L, "print.x"));  // nowhere to count
  EXPECT_EQ(lua_gettop(L), top);
  EXPECT_EQ(Run("assert(a.b._REFCOUNT == 2)"), "");
}

TEST_F(FrLuaTest, ARefusedAllocationCollectsOnceAndIsRetried) {
  const char* makeGarbage = "weak = setmetatable({}, {__mode = 'v'}) weak[1] = {}";
  const char* allocate = "local t = {} for i = 1, 10 do t[i] = {} end";
  struct Case {
    bool whileLoading;  // the loader holds the collector off
    bool collectorStopped;
    int refusals;
    bool collected;
    const char* error;
  } cases[] = {
      {false, false, 1, true, ""},
      {false, true, 1, false, ""},  // no collection, but the retry still comes
      {true, false, 1, false, ""},
      {false, false, 2, true, "not enough memory"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run(makeGarbage), "");
    if (c.collectorStopped) lua_gc(L, LUA_GCSTOP, 0);
    m_allocator->refused = 0;
    m_allocator->refuseNext = c.whileLoading ? c.refusals : 0;
    ASSERT_EQ(luaL_loadbuffer(L, allocate, std::strlen(allocate), "=run"), 0);
    m_allocator->refuseNext = c.refusals - m_allocator->refused;
    int status = lua_pcall(L, 0, 0, 0);
    EXPECT_STREQ(status ? lua_tostring(L, -1) : "", c.error);
    lua_settop(L, 0);
    EXPECT_EQ(m_allocator->refused, c.refusals);
    m_allocator->refuseNext = 0;
    lua_gc(L, LUA_GCRESTART, 0);
    EXPECT_EQ(Run("assert(weak[1] == nil)") == "", c.collected) << c.refusals << c.collectorStopped;
  }
}

TEST_F(FrLuaTest, BlocksTheAllocatorDoesNotOwnAreLeftAlone) {
  char foreign[32];
  EXPECT_EQ(frLuaAlloc(m_context.Get(), foreign, 32, 0), nullptr);
  EXPECT_EQ(frLuaAlloc(m_context.Get(), foreign, 32, 64), nullptr);
}

TEST_F(FrLuaTest, FromStateFindsTheContextFromCoroutinesToo) {
  lua_State* co = lua_newthread(L);
  EXPECT_EQ(frLuaContext::FromState(co), m_context.Get());
  EXPECT_EQ(frLuaContext::FromState(L), m_context.Get());
  lua_pop(L, 1);
}

TEST_F(FrLuaTest, UnprotectedScriptErrorsEndTheProgram) {
  // the error value as text when it is a string or a number; anything else is unknown
  const struct {
    const char* raise;
    const char* text;
  } cases[] = {
      {"error('bad slot ' .. slot)", "run:1: bad slot 2"},
      {"error(slot * 21, 0)", "42"},
      {"error({})", "Unknown error\\."},
      {"error()", "Unknown error\\."},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Run(std::string("Quillmoor = {PlayerAdvance = function(dt, slot) ") + c.raise + " end}"), "");
    EXPECT_EXIT(
        {
          lua_getglobal(L, "Quillmoor");
          lua_getfield(L, -1, "PlayerAdvance");
          lua_remove(L, -2);
          lua_pushnumber(L, 0.5f);
          lua_pushinteger(L, 2);
          frLuaCall({L}, 2, LUA_MULTRET);
        },
        ::testing::ExitedWithCode(kReportFatalExitCode),
        std::string("\\[_frLua\\] Fatal Error: Lua fatal error: ") + c.text)
        << c.raise;
  }
}

TEST_F(FrLuaTest, RaiseErrorNeverReadsTheTextAsAFormat) {
  lua_pushcfunction(L, [](lua_State* S) -> int { frLuaRaiseError(S, "100% %s %d"); });
  EXPECT_NE(lua_pcall(L, 0, 0, 0), 0);
  EXPECT_STREQ(lua_tostring(L, -1), "100% %s %d");
  lua_pop(L, 1);
}

// Called from a script, the error is still the text alone: no chunk name and
// line before it, whether the script catches it or not.
TEST_F(FrLuaTest, RaiseErrorPutsNoScriptPositionBeforeTheText) {
  lua_register(L, "raise", [](lua_State* S) -> int { frLuaRaiseError(S, "orientation.new() - invalid params\n"); });
  EXPECT_EQ(Run("raise()"), "orientation.new() - invalid params\n");
  EXPECT_EQ(Run("local function f() raise() end\nf()"), "orientation.new() - invalid params\n");
  EXPECT_EQ(Run("local ok, e = pcall(raise) assert(not ok and e == 'orientation.new() - invalid params\\n')"), "");
}

// Nothing counts calls, so the dump writes no file: not in the working
// folder, not in the user's data folder where counts would go.
TEST(FrLuaModule, WithNothingCountedNoCallCountFileIsWritten) {
  std::string home = (std::filesystem::temp_directory_path() / "callcountsXXXXXX").string();
  ASSERT_NE(mkdtemp(home.data()), nullptr);
  const char* previous = std::getenv("XDG_DATA_HOME");
  const std::string saved = previous ? previous : "";
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  std::remove("LuaFuncCallCount.txt");
  EXPECT_EQ(std::string(frLuaCallCountPath().CStr()), home + "/Quendrick/LuaFuncCallCount.txt");
  DumpLuaFuncCallCounts();
  EXPECT_FALSE(std::filesystem::exists("LuaFuncCallCount.txt"));
  EXPECT_FALSE(std::filesystem::exists(home + "/Quendrick"));
  if (previous)
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  std::filesystem::remove_all(home);
}

TEST(FrLuaModule, StartRegistersTheLuaModuleTypeAndTheDebugChannelOnce) {
  frLuaInitialise();
  fResType* type = frLuaModuleType();
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->Name().CStr(), "LuaModule");
  EXPECT_STREQ(type->Extension().CStr(), "lua");
  EXPECT_EQ(type->Version(), 3u);
  ReportChannel* channel = frLuaDebugChannel();
  ASSERT_NE(channel, nullptr);
  EXPECT_STREQ(channel->GetName(), "LuaDebug");
  EXPECT_EQ(channel->GetLevel(), 3);
  struct Heard : ReportListener {
    int reports = 0;
    void OnReport(ReportRecord&) override { ++reports; }
  } heard;
  ASSERT_EQ(ReportListenerAttach(&heard, channel), 0);
  ReportMessage(kReportTrace, channel, "script trace", "_frLua", 0, __FILE__, __LINE__, __func__);
  EXPECT_EQ(heard.reports, 1);
  frLuaInitialise();
  EXPECT_EQ(frLuaModuleType(), type);
  EXPECT_EQ(frLuaDebugChannel(), channel);
  frLuaShutdown();
  EXPECT_EQ(frLuaModuleType(), nullptr);
  EXPECT_EQ(frLuaDebugChannel(), nullptr);
  // the stop took the listener off the channel it deleted
  EXPECT_EQ(ReportListenerDetach(&heard, channel), -3);
}
