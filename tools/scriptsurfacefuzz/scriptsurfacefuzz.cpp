// Fuzz target of everything a script can call: the functions are not listed
// here but read from the live script world once the game has registered its
// libraries (every preloaded library required, every global the game adds,
// every class table with its metamethods), so a function added later is
// fuzzed with no change here. Each input is a run of calls with up to eight
// arguments of any kind (numbers from raw bit patterns, strings, tables,
// vectors, class tables, dead wrappers of every class, and the values earlier
// calls returned, so each class's values reach every other class's
// functions, and hostile script functions, so callbacks and metamethods run
// inside calls), mixed with the language's operators on those values, game
// frames, slot, season and pad changes, and hostile steps: class tables
// re-parented, their keys copied or deleted, __index and __gc replaced,
// finalisers that unload the level, require, module and tostring replaced,
// collections forced inside calls. The standard libraries are on the surface
// too (base with coroutine and ipairs' step, string, table, math), and the
// numbers given include the int edges they read. It runs in the sub-game with its
// world, level physics, particles, sound and GUI. Script errors are expected;
// a sanitizer report, a hang or a crash is the fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Code/Game/Camera.h"
#include "Code/Game/Camera2D.h"
#include "Code/Game/GameGUI.h"
#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/GameOptions.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/MusicPlayer.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/SaveGameBlock.h"
#include "Code/Game/Screen.h"
#include "Code/Game/ShadowWorld.h"
#include "Code/Game/SoundPool.h"
#include "Code/Game/SubGameDesc.h"
#include "Code/LuaGameObject2D.h"
#include "Code/LuaGameObject3D.h"
#include "Code/LuaGameObjectBloomModel.h"
#include "Code/LuaTextureTrail2D.h"
#include "Code/QkvLuaLib/LuaLibSaveData.h"
#include "Code/Winbox/Audio.h"
#include "Code/Winbox/SoundBank.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/SpriteLib.h"
#include "Code/world/GameWorld.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/PhysicsWorld.h"
#include "Code/world/ScriptAssetRegistry.h"
#include "core/fFragment/fTextureResource.h"
#include "core/finput/GameController.h"
#include "core/fres/fResKitTypes.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"
#include "lua/stdlib/lualibs.h"
#include "res/frlua/frLua.h"
#include "tests/Code/QkvLuaLib/script_module_overlay.h"
#include "tools/fontauthoredwriter/FontAuthoredWriter.h"
#include "tools/fuzzsupport/FuzzReader.h"
#include "tools/fuzzsupport/FuzzWorkFolder.h"
#include "tools/overlaywriter/Hitcheck2DBlock.h"
#include "tools/overlaywriter/OverlayWriter.h"
#include "tools/overlaywriter/SoundOverlay.h"
#include "tools/overlaywriter/SpriteBlock.h"

namespace {

// Never called: what they do is not for a test run to do.
const char* const kDenied[] = {
    "Quit",              // asks the application to end
    "OpenUrlInBrowser",  // hands the text to the desktop's browser
};

// Names the harness's data answers to, and the member names scripts use.
const char* const kStrings[] = {"",           "beep",        "loop",       "song",     "box",
                                "walker",     "walk",        "hand",       "Real",     "G01_Ground",
                                "Sparks",     "NumParticles", "Lifetime",  "m_type",   "m_colour0",
                                "m_volume",   "sCurLevel",   "health",     "__index",  "__gc",
                                "x",          "1",           "-1",         "3.9",      "ab\ncd",
                                "`x[[%s]]y",  "[[highlight]]a", "%s%n%d",  "Missing",  "quasi2d",
                                "Quasi2D",    "MaterialName", "StartColour", "EmitterPos", "Gravity",
                                "UVTopLeft",  "NotLocal",    "Trigger",    "Skin",     "AnimationFrames",
                                "MaxLinearAttractors", "m_numParticles", "m_texture", "m_lifetime", "speed",
                                "(%w+)=(%w+)", "%b()",       "[%]]*a?",    "%f[%w]%d+", "^(a*)(.-)$",
                                "%d|%x|%c|%u|%5.2s", "step"};
constexpr size_t kStringCount = sizeof(kStrings) / sizeof(kStrings[0]);
// Numbers at the edges of every conversion the readers make (1e308 is the
// float infinity).
const double kEdges[] = {0.0,          -0.0,        1e30,       -1e30,        1e8,   2147483648.0, -2147483649.0,
                         2147483647.0, -2147483648.0, 4294967296.0, 1e-40, 16777217.0, 65536.0,  -1.0,
                         0.5,          1e308,       std::nan("")};
constexpr int kKept = 16;

const char* const kCallsKey = "scriptsurfacefuzz.calls";
const char* const kNamesKey = "scriptsurfacefuzz.names";
const char* const kClassesKey = "scriptsurfacefuzz.classes";
const char* const kClassCopiesKey = "scriptsurfacefuzz.classcopies";
const char* const kKeptKey = "scriptsurfacefuzz.kept";
const char* const kMadeKey = "scriptsurfacefuzz.made";
const char* const kDestroyKey = "scriptsurfacefuzz.destroy";
const char* const kOperatorKey = "scriptsurfacefuzz.operator";
const char* const kHostileKey = "scriptsurfacefuzz.hostile";
const char* const kHostileStepKey = "scriptsurfacefuzz.hostilestep";
const char* const kClassMetasKey = "scriptsurfacefuzz.classmetas";
const char* const kLibraryCopiesKey = "scriptsurfacefuzz.librarycopies";

// The language's own operators on two values, so metamethods that are tables
// (a class's __index) and the ones a class leaves out are reached as scripts
// reach them.
const char kOperator[] =
    "return function(op, a, b)\n"
    "  if op == 0 then return a[b] elseif op == 1 then a[b] = a elseif op == 2 then return a == b\n"
    "  elseif op == 3 then return a + b elseif op == 4 then return a - b elseif op == 5 then return a * b\n"
    "  elseif op == 6 then return a / b elseif op == 7 then return -a elseif op == 8 then return #a\n"
    "  elseif op == 9 then return a .. b elseif op == 10 then return a < b elseif op == 11 then return a <= b\n"
    "  elseif op == 12 then return tostring(a) elseif op == 13 then return a(b)\n"
    "  else return a % b end\n"
    "end";
constexpr int kOperators = 15;

// Script functions that do what a hostile script would inside a call: unload
// the level (or make a new one), collect, fail, destroy what they are given,
// answer another class's table. Given the class tables and the Destroy list.
const char kHostile[] =
    "local classes, destroys = ...\n"
    "local V, collect, pcall, ipairs = VelmarshLib, collectgarbage, pcall, ipairs\n"
    "return {\n"
    "  function() V.Destroy() end,\n"
    "  function() collect() end,\n"
    "  function() error('hostile') end,\n"
    "  function(a) for _, d in ipairs(destroys) do pcall(d, a) end end,\n"
    "  function() return classes[1] end,\n"
    "  function() V.InitSharedPhyWorld() V.Create('G01_Ground', '') end,\n"
    "  function(...) V.Destroy() collect() return ... end,\n"
    "}";
constexpr int kHostileCount = 7;

// One hostile step on class tables a and b with the hostile function h.
const char kHostileStep[] =
    "local rawset, pairs, type, setmetatable = rawset, pairs, type, setmetatable\n"
    "local function keyOf(t) for k in pairs(t) do if type(k) == 'userdata' then return k end end end\n"
    "return function(op, a, b, h)\n"
    "  if op == 0 then setmetatable(a, b)\n"
    "  elseif op == 1 then rawset(a, '__index', h)\n"
    "  elseif op == 2 then local k = keyOf(b) if k then rawset(a, k, true) end\n"
    "  elseif op == 3 then local k = keyOf(a) if k then rawset(a, k, nil) end\n"
    "  elseif op == 4 then local p = newproxy(true) getmetatable(p).__gc = h\n"
    "  elseif op == 5 then for k in pairs(package.loaded) do package.loaded[k] = nil end require = h\n"
    "  elseif op == 6 then tostring = h module = h\n"
    "  elseif op == 7 then collectgarbage('setpause', 0) collectgarbage('setstepmul', 100000)\n"
    "  elseif op == 8 then rawset(a, '__gc', h)\n"
    "  else setmetatable(a, {__index = h, __newindex = h}) end\n"
    "end";
constexpr int kHostileSteps = 10;

// The tables a hostile step or call may rewrite, restored after each input.
const char* const kLibraries[] = {"_G", "package", "string", "table", "math", "coroutine"};
// The standard libraries on the surface beside the game's; the base library's
// functions are the globals of a bare script world, but for package's.
const char* const kStandardLibraries[] = {"string", "table", "math", "coroutine"};
const char* const kPackageGlobals[] = {"require", "module"};
const char* const kGlobalsKey = "scriptsurfacefuzz.globals";

struct Quiet : ReportListener {
  void OnReport(ReportRecord& record) override { record.result = kReportIgnored; }
};

// A fatal report ends the process with _Exit, which the fuzzer would take for
// a lost run without keeping the input: its box aborts instead, so the input
// is kept as a crash. Other boxes answer as the kit's off-screen box does.
ReportDisplay g_kitDisplay;
int32_t AbortOnFatalBox(const char* caption, const char* text, uint32_t type) {
  if (caption && std::strcmp(caption, "Fatal Error") == 0) {
    std::fprintf(stderr, "fatal report: %s\n", text ? text : "");
    std::abort();
  }
  return g_kitDisplay.messageBox(caption, text, type);
}

int g_busyPolls = 0;
bool FakeBusy() { return g_busyPolls > 0 && g_busyPolls--; }
bool FakeAutosave() { return true; }
void FakeYield() {}
void FakeNames(fString* id, fString* name) {
  *id = "fuzz-id";
  *name = "fuzz";
}
const LuaLibSaveServices kFakeServices{FakeBusy, FakeAutosave, FakeYield, FakeNames};

struct World {
  Quiet quiet;
  GameOptions options;
  std::unique_ptr<OverlayManager> overlays;
  std::unique_ptr<SoundPool> pool;
  std::unique_ptr<MusicPlayer> player;
  std::unique_ptr<SaveGameBlock> block;
  std::unique_ptr<SubGameDesc> description;
  std::unique_ptr<LuaSubgame> game;
  GameController controller;
  std::unique_ptr<Camera> cameras[4];
  std::unique_ptr<Camera2D> cameras2D[4];
  GameGUI* gui = nullptr;
  std::unique_ptr<GameLuaEnvironment> environment;
  lua_State* L = nullptr;
  int callCount = 0;
  int classCount = 0;
  int collectorPause = 0;
  int collectorStepMultiplier = 0;
  int memoryLimit = 0;
};

// ---- the data the game's libraries find: sounds, sprites, a texture, a level ----

overlaywriter::Sound Tone(const char* name, uint32_t frames, uint32_t rate, bool looping) {
  overlaywriter::Sound s{name};
  s.frames = frames;
  s.rate = rate;
  s.flags = looping ? 1 : 0;
  return s;
}

overlaywriter::SoundEffect Effect(const char* name, int32_t sound, uint32_t flags) {
  overlaywriter::SoundEffect e{name};
  e.flags = flags;
  e.variants = {{sound, 0.5f, 1, 0.5f, 2}};
  return e;
}

overlaywriter::SpriteDesc Sprite(const char* name, bool animated) {
  overlaywriter::SpriteDesc s;
  s.name = name;
  overlaywriter::SpriteFrameDesc f;
  f.hitboxes = {{1.0f, 7.0f, -0.5f, -0.5f, 0.5f, 0.5f}};
  if (animated) {
    s.turns = true;
    s.hotpointNames = {"hand"};
    f.hotpoints = {{20, 10}};
    s.frames = {f, f};
    s.animations.push_back({"walk", std::vector<overlaywriter::SpriteTrackDesc>(4, {1, 0, 1, {{0, 0.5f}, {1, 0.5f}}})});
  } else {
    s.frames = {f};
  }
  return s;
}

void WriteTextureOverlay() {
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
  Write(o, "_Win32/textures", &error);
}

void WriteData() {
  std::string error;
  overlaywriter::Write(overlaywriter::SoundOverlay({Tone("song", 4410, 44100, false), Tone("loop", 2205, 22050, true)},
                                                   {Effect("beep", 0, 0), Effect("loop", 1, 1)}),
                       "_Win32/sounds", &error);
  overlaywriter::Write(overlaywriter::SpriteOverlay({Sprite("box", false), Sprite("walker", true)}), "_Win32/sprites",
                       &error);
  WriteTextureOverlay();
  overlaywriter::Write(
      overlaywriter::BlockOverlay({"VRAX:LuaModule:lua", 3}, {{"_quillmoorModule", overlaywriter::LuaModuleBlock(kQuietPhases)}}),
      "_Win32/production/quillmoor", &error);
  overlaywriter::Hitcheck2DDesc ground;
  ground.name = "G01";
  ground.minX = -10;
  ground.maxX = 10;
  ground.minY = -10;
  ground.maxY = 10;
  ground.vertices = {{0, 0}, {65535, 0}, {65535, 32768}, {0, 32768}};
  ground.polygons = {{0, {0, 1, 2, 3}}};
  overlaywriter::Write(overlaywriter::Hitcheck2DOverlay({ground}), "_Win32/production/levels/g01_g/g01_ground",
                       &error);
}

// ---- the surface, read from the script world ----

bool Denied(const char* name) {
  for (const char* denied : kDenied)
    if (std::strcmp(name, denied) == 0) return true;
  return false;
}

// The function on top goes to the call list (once, however many names it has).
void AddCall(lua_State* L, World& world, const std::string& name, int seen) {
  lua_pushvalue(L, -1);
  lua_rawget(L, seen);
  const bool known = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (known) return;
  lua_pushvalue(L, -1);
  lua_pushboolean(L, 1);
  lua_rawset(L, seen);
  lua_getfield(L, LUA_REGISTRYINDEX, kCallsKey);
  lua_pushvalue(L, -2);
  lua_rawseti(L, -2, ++world.callCount);
  lua_pop(L, 1);
  lua_getfield(L, LUA_REGISTRYINDEX, kNamesKey);
  lua_pushstring(L, name.c_str());
  lua_rawseti(L, -2, world.callCount);
  lua_pop(L, 1);
  if (name.find(".Destroy") != std::string::npos) {
    lua_getfield(L, LUA_REGISTRYINDEX, kDestroyKey);
    lua_pushvalue(L, -2);
    lua_rawseti(L, -2, int(lua_objlen(L, -2)) + 1);
    lua_pop(L, 1);
  }
}

// Every function of the table on top and of its metatable chain under the
// table's name; a table with a light userdata key is a class table.
void AddTable(lua_State* L, World& world, const std::string& name, int seen, int depth = 0) {
  const int t = lua_gettop(L);
  lua_pushvalue(L, t);
  lua_rawget(L, seen);
  const bool known = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (known || depth > 3) return;
  lua_pushvalue(L, t);
  lua_pushboolean(L, 1);
  lua_rawset(L, seen);
  bool isClass = false;
  lua_pushnil(L);
  while (lua_next(L, t)) {
    if (lua_type(L, -2) == LUA_TLIGHTUSERDATA) isClass = true;
    if (lua_type(L, -2) == LUA_TSTRING) {
      const std::string member = name + "." + lua_tostring(L, -2);
      if (lua_isfunction(L, -1) && !Denied(lua_tostring(L, -2)))
        AddCall(L, world, member, seen);
      else if (lua_istable(L, -1))
        AddTable(L, world, member, seen, depth + 1);
    }
    lua_pop(L, 1);
  }
  if (isClass) {
    lua_getfield(L, LUA_REGISTRYINDEX, kClassesKey);
    lua_pushvalue(L, t);
    lua_rawseti(L, -2, ++world.classCount);
    lua_pop(L, 1);
  }
  if (lua_getmetatable(L, t)) {
    AddTable(L, world, name + "<meta>", seen, depth + 1);
    lua_pop(L, 1);
  }
}

// Raw copies of every field of the table at from into the table at to.
void CopyFields(lua_State* L, int from, int to) {
  lua_pushnil(L);
  while (lua_next(L, from)) {
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, to);
  }
}

// The table at the index gets exactly the fields of the copy on top, which is popped.
void ReplaceFields(lua_State* L, int table) {
  lua_pushnil(L);
  while (lua_next(L, table)) {
    // Clearing the field the traversal stands on is allowed.
    lua_pop(L, 1);
    lua_pushvalue(L, -1);
    lua_pushnil(L);
    lua_rawset(L, table);
  }
  CopyFields(L, lua_gettop(L), table);
  lua_pop(L, 1);
}

// Puts every class table back as the game made it: an input may have set
// any of its fields (its __gc to a table, say), and the next starts afresh.
void RestoreClasses(lua_State* L, const World& world) {
  const int top = lua_gettop(L);
  lua_getfield(L, LUA_REGISTRYINDEX, kClassesKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kClassCopiesKey);
  for (int i = 1; i <= world.classCount; ++i) {
    lua_rawgeti(L, top + 1, i);
    const int table = lua_gettop(L);
    lua_rawgeti(L, top + 2, i);
    ReplaceFields(L, table);
    lua_getfield(L, LUA_REGISTRYINDEX, kClassMetasKey);
    lua_rawgeti(L, -1, i);
    if (!lua_istable(L, -1)) {
      lua_pop(L, 1);
      lua_pushnil(L);
    }
    lua_setmetatable(L, table);
    lua_settop(L, top + 2);
  }
  lua_settop(L, top);
}

// The tables of kLibraries (and package.loaded) as the game made them.
void RestoreLibraries(lua_State* L, const World& world) {
  const int top = lua_gettop(L);
  lua_getfield(L, LUA_REGISTRYINDEX, kLibraryCopiesKey);
  for (int i = 1; lua_rawgeti(L, top + 1, i), !lua_isnil(L, -1); ++i) {
    // {table, copy of its fields}
    lua_rawgeti(L, -1, 1);
    const int table = lua_gettop(L);
    lua_rawgeti(L, table - 1, 2);
    ReplaceFields(L, table);
    lua_pushnil(L);
    lua_setmetatable(L, table);
    lua_settop(L, top + 1);
  }
  lua_settop(L, top);
  // setfenv(0, t) gives the thread other globals; collectgarbage may stop the
  // collector or set a memory limit
  lua_getfield(L, LUA_REGISTRYINDEX, kGlobalsKey);
  lua_replace(L, LUA_GLOBALSINDEX);
  lua_gc(L, LUA_GCRESTART, 0);
  lua_gc(L, LUA_GCSETMEMLIMIT, world.memoryLimit);
  lua_gc(L, LUA_GCSETPAUSE, world.collectorPause);
  lua_gc(L, LUA_GCSETSTEPMUL, world.collectorStepMultiplier);
}

void SnapshotLibraries(lua_State* L) {
  lua_newtable(L);
  int n = 0;
  auto add = [&] {
    lua_createtable(L, 2, 0);
    lua_pushvalue(L, -2);
    lua_rawseti(L, -2, 1);
    lua_newtable(L);
    CopyFields(L, lua_gettop(L) - 2, lua_gettop(L));
    lua_rawseti(L, -2, 2);
    lua_rawseti(L, -3, ++n);
    lua_pop(L, 1);
  };
  for (const char* name : kLibraries) {
    lua_getglobal(L, name);
    add();
  }
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  add();
  lua_setfield(L, LUA_REGISTRYINDEX, kLibraryCopiesKey);
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_setfield(L, LUA_REGISTRYINDEX, kGlobalsKey);
}

// The global names a bare script world has: what is left is the game's.
bool StandardGlobal(const char* name) {
  static lua_State* bare = [] {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    return L;
  }();
  lua_getglobal(bare, name);
  const bool standard = !lua_isnil(bare, -1);
  lua_pop(bare, 1);
  return standard;
}

void ReadSurface(World& world) {
  lua_State* L = world.L;
  for (const char* key : {kCallsKey, kNamesKey, kClassesKey, kDestroyKey}) {
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, key);
  }
  // Every library the game preloads, required by its preload name.
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "preload");
  const int preload = lua_gettop(L);
  lua_newtable(L);
  const int libraries = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, preload)) {
    lua_pop(L, 1);
    if (lua_type(L, -1) != LUA_TSTRING) continue;
    lua_getglobal(L, "require");
    lua_pushvalue(L, -2);
    if (lua_pcall(L, 1, 1, 0) == 0 && lua_istable(L, -1)) {
      lua_pushvalue(L, -2);
      lua_insert(L, -2);
      lua_rawset(L, libraries);
    } else {
      lua_pop(L, 1);
    }
  }
  for (const char* name : kStandardLibraries) {
    lua_getglobal(L, name);
    lua_setfield(L, libraries, name);
  }
  lua_newtable(L);
  const int seen = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, libraries)) {
    AddTable(L, world, lua_tostring(L, -2), seen);
    lua_pop(L, 1);
  }
  // The base library, and ipairs' step, which scripts may call with any number.
  lua_pushnil(L);
  while (lua_next(L, LUA_GLOBALSINDEX)) {
    const char* name = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2) : nullptr;
    bool package = false;
    for (const char* p : kPackageGlobals) package = package || (name && std::strcmp(name, p) == 0);
    if (name && !package && lua_iscfunction(L, -1) && StandardGlobal(name)) AddCall(L, world, name, seen);
    lua_pop(L, 1);
  }
  lua_getglobal(L, "ipairs");
  lua_newtable(L);
  lua_call(L, 1, 1);
  AddCall(L, world, "ipairs.step", seen);
  lua_pop(L, 1);
  // The globals the game set beside them.
  lua_pushnil(L);
  while (lua_next(L, LUA_GLOBALSINDEX)) {
    if (lua_type(L, -2) == LUA_TSTRING && !StandardGlobal(lua_tostring(L, -2))) {
      if (lua_istable(L, -1))
        AddTable(L, world, lua_tostring(L, -2), seen);
      else if (lua_isfunction(L, -1) && !Denied(lua_tostring(L, -2)))
        AddCall(L, world, lua_tostring(L, -2), seen);
    }
    lua_pop(L, 1);
  }
  lua_settop(L, 0);
  // Each class table's fields as the game made them, for the take-down.
  lua_getfield(L, LUA_REGISTRYINDEX, kClassesKey);
  lua_newtable(L);
  for (int i = 1; i <= world.classCount; ++i) {
    lua_rawgeti(L, 1, i);
    lua_newtable(L);
    CopyFields(L, 3, 4);
    lua_rawseti(L, 2, i);
    lua_pop(L, 1);
  }
  lua_setfield(L, LUA_REGISTRYINDEX, kClassCopiesKey);
  lua_settop(L, 0);
  // and each one's metatable (false for none)
  lua_newtable(L);
  for (int i = 1; i <= world.classCount; ++i) {
    lua_getfield(L, LUA_REGISTRYINDEX, kClassesKey);
    lua_rawgeti(L, -1, i);
    if (!lua_getmetatable(L, -1)) lua_pushboolean(L, 0);
    lua_rawseti(L, 1, i);
    lua_pop(L, 2);
  }
  lua_setfield(L, LUA_REGISTRYINDEX, kClassMetasKey);
  lua_settop(L, 0);
  if (std::getenv("SCRIPTSURFACEFUZZ_LIST")) {
    lua_getfield(L, LUA_REGISTRYINDEX, kNamesKey);
    for (int i = 1; i <= world.callCount; ++i) {
      lua_rawgeti(L, -1, i);
      std::fprintf(stderr, "%d %s\n", i, lua_tostring(L, -1));
      lua_pop(L, 1);
    }
    std::fprintf(stderr, "%d functions, %d classes\n", world.callCount, world.classCount);
    lua_settop(L, 0);
  }
}

// ---- the game around the scripts ----

World* MakeWorld() {
  auto* world = new World;
  EnterFuzzWorkFolder("scriptsurfacefuzz", "_Win32/production/levels/g01_g");
  QKAudioTypeInit();
  SoundEffectDescTypeInit();
  RegisterSpriteType();
  fResKitTypeStart(kResTypeTexture);
  fResKitTypeStart(kResTypeHitcheck2D);
  WriteData();
  frLuaInitialise();  // the module type, before the overlays load
  ReportListenerAttach(&world->quiet, PhysicsReportChannel());
  g_kitDisplay = ReportGetDisplay();
  ReportSetDisplay({g_kitDisplay.isFullScreen, AbortOnFatalBox});
  world->overlays = std::make_unique<OverlayManager>();
  world->overlays->SetOverlaySlot(0, "sounds");
  world->overlays->SetOverlaySlot(3, "Production\\Quillmoor");
  world->overlays->SetOverlaySlot(4, "textures");
  world->overlays->SetOverlaySlot(5, "sprites");
  g_gameOptions = &world->options;
  world->pool = std::make_unique<SoundPool>();
  world->player = std::make_unique<MusicPlayer>();
  world->block = std::make_unique<SaveGameBlock>();
  LuaLibSetSaveServices(&kFakeServices);
  RegisterLuaGameObject2DKind();
  LuaGameObject3D::RegisterKind();
  LuaGameObjectBloomModel::RegisterKind();
  LuaTextureTrail2D::RegisterKind();
  // The script world before the sub-game, which loads its module into it.
  world->environment = std::make_unique<GameLuaEnvironment>(world->overlays->GetContainer());
  world->L = world->environment->GetState();
  world->description.reset(SubGameDesc::Make());
  world->game = std::make_unique<LuaSubgame>(world->description.get(), [] { return new GameWorld(nullptr); });
  world->game->SetCurrentSlot(1);
  world->game->HandleControlInput(0, &world->controller);
  for (const char* name : {"box", "walker"}) world->game->Assets()->RegisterAsset(name, kAssetSprite);
  world->game->Assets()->RegisterAsset("Real", kAssetTexture);
  for (int32_t p = 0; p < 4; ++p) {
    world->cameras[p] = std::make_unique<Camera>(p);
    world->cameras[p]->SetMode(1);
    world->cameras2D[p] = std::make_unique<Camera2D>(p);
  }
  CreateScreen();
  world->gui = new GameGUI(nullptr, nullptr, new GuiDrawContext(nullptr, nullptr, "no_gui_effect.fxb"));
  const fontauthoredwriter::Block font = fontauthoredwriter::FontBlock(fontauthoredwriter::SyntheticFont());
  auto* memory = static_cast<uint8_t*>(MemAlloc(font.bytes.size()));
  fontauthoredwriter::Place(font, memory, 0);
  for (int32_t e = 0; e < 2; ++e)
    world->gui->Fonts()->SetFont(e, reinterpret_cast<FontAuthoredData*>(memory), MemSize(memory));
  ReadSurface(*world);
  if (luaL_loadbuffer(world->L, kOperator, sizeof(kOperator) - 1, "=operator") != 0 ||
      lua_pcall(world->L, 0, 1, 0) != 0)
    std::abort();
  lua_setfield(world->L, LUA_REGISTRYINDEX, kOperatorKey);
  if (luaL_loadbuffer(world->L, kHostile, sizeof(kHostile) - 1, "=hostile") != 0) std::abort();
  lua_getfield(world->L, LUA_REGISTRYINDEX, kClassesKey);
  lua_getfield(world->L, LUA_REGISTRYINDEX, kDestroyKey);
  if (lua_pcall(world->L, 2, 1, 0) != 0) std::abort();
  lua_setfield(world->L, LUA_REGISTRYINDEX, kHostileKey);
  if (luaL_loadbuffer(world->L, kHostileStep, sizeof(kHostileStep) - 1, "=hostilestep") != 0 ||
      lua_pcall(world->L, 0, 1, 0) != 0)
    std::abort();
  lua_setfield(world->L, LUA_REGISTRYINDEX, kHostileStepKey);
  SnapshotLibraries(world->L);
  // The collector's settings as the game set them (each set answers the old value).
  world->collectorPause = lua_gc(world->L, LUA_GCSETPAUSE, 100);
  lua_gc(world->L, LUA_GCSETPAUSE, world->collectorPause);
  world->collectorStepMultiplier = lua_gc(world->L, LUA_GCSETSTEPMUL, 100);
  lua_gc(world->L, LUA_GCSETSTEPMUL, world->collectorStepMultiplier);
  world->memoryLimit = lua_gc(world->L, LUA_GCGETMEMLIMIT, 0);
  if (world->callCount == 0 || world->classCount == 0) std::abort();
  return world;
}

// ---- arguments ----

void PushFromList(lua_State* L, const char* key, int count, int at) {
  lua_getfield(L, LUA_REGISTRYINDEX, key);
  if (count > 0)
    lua_rawgeti(L, -1, at % count + 1);
  else
    lua_pushnil(L);
  lua_remove(L, -2);
}

// depth: tables nest two levels at most, within the stack's room.
void PushArgument(lua_State* L, const World& world, FuzzReader& r, int depth = 0) {
  const uint8_t type = r.Byte();
  switch (depth > 1 && type % 16 == 15 ? 0 : type % 16) {
    case 0: lua_pushnil(L); return;
    case 1: lua_pushnumber(L, r.Float()); return;
    case 2: lua_pushnumber(L, float(int(r.Byte()) - 8) * 0.5f); return;
    case 3: lua_pushnumber(L, kEdges[r.Byte() % (sizeof(kEdges) / sizeof(kEdges[0]))] * ((r.Byte() & 1) ? -1 : 1)); return;
    case 4: lua_pushboolean(L, r.Byte() & 1); return;
    case 5: lua_pushstring(L, kStrings[r.Byte() % kStringCount]); return;
    case 6:
    case 7: PushFromList(L, kKeptKey, kKept, r.Byte()); return;
    case 8: PushFromList(L, kHostileKey, kHostileCount, r.Byte()); return;
    case 9: lua_pushvector2(L, r.Float(), r.Float()); return;
    case 10: lua_pushvector3(L, r.Float(), r.Float(), r.Float()); return;
    case 11: {
      // A dead wrapper of a class: a one-pointer userdata holding null.
      PushFromList(L, kClassesKey, world.classCount, r.Byte());
      *static_cast<void**>(lua_newuserdata(L, sizeof(void*))) = nullptr;
      lua_insert(L, -2);
      lua_setmetatable(L, -2);
      return;
    }
    case 12: {
      // A script's own table posing as an instance of a class.
      lua_newtable(L);
      PushFromList(L, kClassesKey, world.classCount, r.Byte());
      lua_setmetatable(L, -2);
      return;
    }
    case 13: PushFromList(L, kClassesKey, world.classCount, r.Byte()); return;
    case 14: {
      // Long texts, and long patterns of optional items.
      static const std::string kLong(5000, 'a');
      static const std::string kOptional = [] {
        std::string s;
        for (int i = 0; i < 2500; ++i) s += "a?";
        return s;
      }();
      const uint8_t kind = r.Byte();
      const std::string& text = kind % 3 == 2 ? kOptional : kLong;
      lua_pushlstring(L, text.data(), kind % 2 ? 64 + r.Byte() % 8 : text.size());
      return;
    }
    default: {
      // A table of up to four pairs: names or numbers as keys.
      lua_newtable(L);
      const int pairs = r.Byte() % 5;
      for (int i = 0; i < pairs; ++i) {
        if (r.Byte() & 1)
          lua_pushstring(L, kStrings[r.Byte() % kStringCount]);
        else
          lua_pushnumber(L, float(int(r.Byte() % 24) - 4));
        PushArgument(L, world, r, depth + 1);
        if (lua_isnil(L, -1)) {
          lua_pop(L, 2);
          continue;
        }
        lua_rawset(L, -3);
      }
      return;
    }
  }
}

// Userdata and tables among the results are kept for later calls and for
// the take-down.
void Keep(lua_State* L, int first, FuzzReader& r) {
  const int top = lua_gettop(L);
  lua_getfield(L, LUA_REGISTRYINDEX, kKeptKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kMadeKey);
  for (int i = first; i <= top; ++i) {
    const int type = lua_type(L, i);
    if (type != LUA_TUSERDATA && type != LUA_TTABLE) continue;
    lua_pushvalue(L, i);
    lua_rawseti(L, top + 1, r.Byte() % kKept + 1);
    lua_pushvalue(L, i);
    lua_rawseti(L, top + 2, int(lua_objlen(L, top + 2)) + 1);
  }
  lua_settop(L, top);
}

// Runs step as a protected call. Outside the calls a script error (a phase
// function, or a __gc metamethod that a call replaced by a table, met in a
// frame or in a collection that any new value may start) would end the game
// through the fatal report, as it does for a player; here it is dropped like
// a call's own error, so the fuzzer goes on with the next input.
template <class Step>
void Protected(lua_State* L, Step step) {
  const int top = lua_gettop(L);
  lua_cpcall(
      L,
      [](lua_State* S) {
        (*static_cast<Step*>(lua_touserdata(S, 1)))();
        return 0;
      },
      &step);
  lua_settop(L, top);
}

// Every made value is offered to each Destroy function the surface has
// (twice, so the second meets dead wrappers), then the world is emptied.
void TakeDown(World& world) {
  lua_State* L = world.L;
  lua_settop(L, 0);
  lua_getfield(L, LUA_REGISTRYINDEX, kMadeKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kDestroyKey);
  const int made = int(lua_objlen(L, 1)), destroys = int(lua_objlen(L, 2));
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 1; i <= made; ++i)
      for (int d = 1; d <= destroys; ++d) {
        lua_rawgeti(L, 2, d);
        lua_rawgeti(L, 1, i);
        lua_pcall(L, 1, 0, 0);
        lua_settop(L, 2);
      }
  lua_settop(L, 0);
  if (GameWorld* w = world.game->World()) {
    w->Objects()->DestroyAll();
    w->Particles()->Shutdown();
    w->Particles()->CreateSystem();
    for (uint32_t i = 0; i < w->Water()->RecordCount(); ++i)
      if (w->Water()->Record(i).id >= 0) w->Water()->RemoveBody(w->Water()->Record(i).id);
    for (uint32_t i = 0; i < w->VolumeBodies()->RecordCount(); ++i)
      if (w->VolumeBodies()->Record(i).id >= 0) w->VolumeBodies()->Remove(w->VolumeBodies()->Record(i).id);
  }
  SetSeasonCategoryMask(kSummerCategoryMask);
  world.gui->Batch()->Flush();
}

// The input's run of calls, frames and changes. Runs as a protected call:
// any value it makes may start a collection.
void RunInput(World* world, FuzzReader& r) {
  lua_State* L = world->L;
  LuaSubgame& game = *world->game;
  lua_settop(L, 0);
  lua_newtable(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kKeptKey);
  lua_newtable(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kMadeKey);
  game.SetCurrentSlot(1);
  game.SetSplitScreen(0, 1);
  for (int call = 0; call < 64 && r.More(); ++call) {
    lua_settop(L, 0);
    // Room for the function and eight arguments with nested tables.
    if (!lua_checkstack(L, 64)) break;
    const uint8_t which = r.Byte();
    if (which == 0xFF) {
      // One game frame: the world, its physics and particles, sound and music.
      const float dt = float(r.Byte()) / 100.0f;
      Protected(L, [&] {
        game.Advance(dt);
        world->pool->UpdateListener(dt);
        world->player->Update(dt);
        Audio_Update(dt);
        world->gui->Batch()->Flush();
      });
      continue;
    }
    if (which == 0xFE) {
      // Another slot, layout and set of active players, and a busy save worker.
      game.SetCurrentSlot(r.Byte() % 10);  // 9: no slot at all
      game.SetSplitScreen(r.Byte() % 9, r.Byte() % 6);
      game.SetSlotActive(1 + r.Byte() % 4, r.Byte() & 1);
      g_busyPolls = r.Byte() % 8;
      SetSeasonCategoryMask((r.Byte() & 1) ? kWinterCategoryMask : kSummerCategoryMask);
      continue;
    }
    if (which == 0xFC) {
      // The pad: a button's bytes, a stick, the input wait and cancel's suppression.
      GameButtonRecord& button = world->controller.m_buttons[r.Byte() % kButtonSlotCount];
      button.down = r.Byte() & 1;
      button.pressed = r.Byte() & 1;
      world->controller.m_sticks[r.Byte() % 4] = r.Float();
      if (r.Byte() & 1) game.SetInputWait();
      game.HandleControlInput(r.Byte() % 5, r.Byte() & 1 ? &world->controller : nullptr);
      continue;
    }
    if (which == 0xFB) {
      lua_getfield(L, LUA_REGISTRYINDEX, kHostileStepKey);
      lua_pushnumber(L, r.Byte() % kHostileSteps);
      PushFromList(L, kClassesKey, world->classCount, r.Byte());
      PushFromList(L, kClassesKey, world->classCount, r.Byte());
      PushFromList(L, kHostileKey, kHostileCount, r.Byte());
      lua_pcall(L, 4, 0, 0);
      continue;
    }
    int count = 0;
    if (which == 0xFD) {
      lua_getfield(L, LUA_REGISTRYINDEX, kOperatorKey);
      lua_pushnumber(L, r.Byte() % kOperators);
      count = 1;
    } else {
      PushFromList(L, kCallsKey, world->callCount, (int(which) << 8) | r.Byte());
    }
    count += r.Byte() % 9;
    for (int i = which == 0xFD ? 1 : 0; i < count; ++i) PushArgument(L, *world, r);
    if (lua_pcall(L, count, LUA_MULTRET, 0) == 0) Keep(L, 1, r);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = MakeWorld();
  FuzzReader r{data, size};
  Protected(world->L, [&] { RunInput(world, r); });
  Protected(world->L, [&] { TakeDown(*world); });
  // Its own step, so that an error the take-down met cannot skip it.
  Protected(world->L, [&] {
    RestoreClasses(world->L, *world);
    RestoreLibraries(world->L, *world);
    lua_gc(world->L, LUA_GCCOLLECT, 0);
  });
  return 0;
}
