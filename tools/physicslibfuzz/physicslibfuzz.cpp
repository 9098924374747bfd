// Fuzz target of the physics and fpsLib script libraries: each input is a run
// of calls, every one a function of either library with up to eight
// arguments of any type (numbers from raw bit patterns, so NaN, infinities
// and huge values too; vectors, flag sets, strings, tables, and the bodies,
// joints and user data the run has made), mixed with steps of the world, the
// season switching, and the level being destroyed and loaded again. Script
// errors are expected; a sanitizer report, a hang or a crash is the fault.
// Everything the run made is freed at its end; a level left loaded stays.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/Level.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/ShadowWorld.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaFlagset.h"
#include "Code/lualib/LuaPhyBody.h"
#include "Code/lualib/LuaPhyJoint.h"
#include "Code/lualib/VelmarshLib.h"
#include "Code/world/PhysicsWorld.h"
#include "core/fres/fResKitTypes.h"
#include "core/runtime/fReport.h"
#include "lua/stdlib/lualibs.h"
#include "res/frlua/frLua.h"
#include "tools/fuzzsupport/FuzzReader.h"
#include "tools/fuzzsupport/FuzzWorkFolder.h"
#include "tools/overlaywriter/Hitcheck2DBlock.h"

namespace {

struct Function {
  const char* library;
  const char* name;
};
const Function kFunctions[] = {
    {"physics", "SphereSweep"},
    {"physics", "RayHitCheck"},
    {"physics", "RayHitCheck2D"},
    {"physics", "IntersectMovingCircleLine"},
    {"physics", "IntersectMovingCircleLineSegment"},
    {"physics", "ClosestPointLineSegment"},
    {"physics", "GetNormal2D"},
    {"physics", "IntersectRaySphere"},
    {"physics", "CreateBody"},
    {"physics", "DestroyBody"},
    {"physics", "CreateJoint_Revolute"},
    {"physics", "CreateJoint_Prismatic"},
    {"physics", "DestroyJoint"},
    {"fpsLib", "AdvanceQuillmoor"},
    {"fpsLib", "AdvanceSphereSweep"},
    {"fpsLib", "IntersectSphere"},
};
constexpr int kFunctionCount = int(sizeof(kFunctions) / sizeof(kFunctions[0]));
// Body methods that give a made body a shape, a place and a filter.
const char* const kBodyMethods[] = {"MakeCircle", "MakeRectangle", "SetPosition", "SetFilterCategory",
                                    "SetVelocity", "SetObjectID"};
// The registry table of everything the run made (bodies, joints, user data).
const char* const kMadeKey = "physicslibfuzz.made";

struct Quiet : ReportListener {
  void OnReport(ReportRecord& record) override { record.result = kReportIgnored; }
};

struct World {
  std::unique_ptr<OverlayManager> overlays;
  std::unique_ptr<GameLuaEnvironment> environment;
  Quiet quiet;
  lua_State* L = nullptr;
};

// The level's overlay (ground from x -10 to 10, top on y = 0, and a tagged
// ledge) goes to a folder of the target's own, which becomes the working
// folder and goes at exit.
World* MakeWorld() {
  auto* world = new World;
  EnterFuzzWorkFolder("physicslibfuzz", "_Win32/production/levels/g01_g");
  overlaywriter::Hitcheck2DDesc ground;
  ground.name = "G01";
  ground.minX = -10;
  ground.maxX = 10;
  ground.minY = -10;
  ground.maxY = 10;
  ground.vertices = {{0, 0}, {65535, 0}, {65535, 32768}, {0, 32768}, {30000, 50000}, {40000, 50000}, {35000, 60000}};
  ground.polygons = {{0, {0, 1, 2, 3}}, {0xB, {4, 5, 6}}};
  std::string error;
  overlaywriter::Write(overlaywriter::Hitcheck2DOverlay({ground}), "_Win32/production/levels/g01_g/g01_ground",
                       &error);
  fResKitTypeStart(kResTypeHitcheck2D);
  ReportListenerAttach(&world->quiet, PhysicsReportChannel());
  world->overlays = std::make_unique<OverlayManager>();
  frLuaInitialise();
  world->environment = std::make_unique<GameLuaEnvironment>(nullptr);
  world->L = world->environment->GetState();
  return world;
}

struct Reader : FuzzReader {
  // Mostly small coordinates, so that things meet; sometimes raw bits.
  float Coordinate() {
    const uint8_t kind = Byte();
    return kind < 0xF0 ? float(int(kind) - 120) * 0.125f : Float();
  }
};

void RunLevelScript(lua_State* L, const char* code) {
  if (luaL_loadstring(L, code) == 0) lua_pcall(L, 0, 0, 0);
  lua_settop(L, 0);
}

void PushMade(lua_State* L, uint8_t which) {
  lua_getfield(L, LUA_REGISTRYINDEX, kMadeKey);
  const int count = int(lua_objlen(L, -1));
  if (count == 0) {
    lua_pop(L, 1);
    lua_pushnil(L);
    return;
  }
  lua_rawgeti(L, -1, 1 + which % count);
  lua_remove(L, -2);
}

void PushArgument(lua_State* L, Reader& r) {
  switch (r.Byte() % 12) {
    case 0: lua_pushnil(L); return;
    case 1: lua_pushnumber(L, r.Float()); return;
    case 2: lua_pushnumber(L, float(int(r.Byte()) - 4) * 0.25f); return;
    case 3: lua_pushboolean(L, r.Byte() & 1); return;
    case 4: lua_pushstring(L, (r.Byte() & 1) ? "G01_Ground" : ""); return;
    case 5: lua_pushvector2(L, r.Coordinate(), r.Coordinate()); return;
    case 6: lua_pushvector3(L, r.Coordinate(), r.Coordinate(), r.Coordinate()); return;
    case 7: frLuaPushFlagset(L, (r.Byte() & 1) ? 1u << (r.Byte() & 31) : r.Word()); return;
    case 8:
    case 9: PushMade(L, r.Byte()); return;
    case 10: lua_newtable(L); return;
    default: lua_pushlightuserdata(L, nullptr); return;
  }
}

// Keeps each body, joint or user data among the call's results.
void KeepMade(lua_State* L, int first) {
  lua_getfield(L, LUA_REGISTRYINDEX, kMadeKey);
  const int made = lua_gettop(L);
  for (int i = first; i < made; ++i)
    if (frLuaToPhyBody(L, i) || frLuaToPhyJoint(L, i) || frLuaToPhyUserdata(L, i)) {
      lua_pushvalue(L, i);
      lua_rawseti(L, made, int(lua_objlen(L, made)) + 1);
    }
}

// A method of a made body with numbers, vectors or flag sets.
void CallBodyMethod(lua_State* L, Reader& r) {
  PushMade(L, r.Byte());
  if (!frLuaToPhyBody(L, -1)) return;
  lua_getfield(L, -1, kBodyMethods[r.Byte() % (sizeof(kBodyMethods) / sizeof(kBodyMethods[0]))]);
  lua_insert(L, -2);
  const int count = r.Byte() % 3;
  for (int i = 0; i < count; ++i) PushArgument(L, r);
  lua_pcall(L, 1 + count, 0, 0);
}

// Every body and joint made goes, through the library, twice over.
void FreeMade(lua_State* L) {
  lua_settop(L, 0);
  lua_getfield(L, LUA_REGISTRYINDEX, kMadeKey);
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 1, n = int(lua_objlen(L, 1)); i <= n; ++i)
      for (const char* name : {"DestroyBody", "DestroyJoint"}) {
        lua_getglobal(L, "physics");
        lua_getfield(L, -1, name);
        lua_remove(L, -2);
        lua_rawgeti(L, 1, i);
        lua_pcall(L, 1, 0, 0);
      }
  lua_settop(L, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = MakeWorld();
  lua_State* L = world->L;
  lua_settop(L, 0);
  lua_newtable(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kMadeKey);
  SetSeasonCategoryMask(kSummerCategoryMask);
  // Nothing when a level is loaded.
  RunLevelScript(L, "VelmarshLib.Create('G01_Ground', '')");
  Reader r{{data, size}};
  for (int call = 0; call < 64 && r.More(); ++call) {
    lua_settop(L, 0);
    if (!lua_checkstack(L, 32)) break;
    const uint8_t which = r.Byte();
    switch (which) {
      case 0xFF: RunLevelScript(L, "VelmarshLib.Destroy()"); continue;
      case 0xFE: RunLevelScript(L, (r.Byte() & 1) ? "VelmarshLib.Create('G01_Ground', '')"
                                                  : "VelmarshLib.Create('G02_None', '', 1)"); continue;
      case 0xFD:
        if (Level* level = GetCurrentLevel()) level->Advance(PhysicsWorld::kStep * float(1 + r.Byte() % 4));
        continue;
      case 0xFC:
        SetSeasonCategoryMask((r.Byte() & 1) ? kWinterCategoryMask : kSummerCategoryMask);
        continue;
      case 0xFB: CallBodyMethod(L, r); continue;
      default: break;
    }
    const Function& f = kFunctions[which % kFunctionCount];
    lua_getglobal(L, f.library);
    lua_getfield(L, -1, f.name);
    lua_remove(L, -2);
    const int count = r.Byte() % 9;
    for (int i = 0; i < count; ++i) PushArgument(L, r);
    if (lua_pcall(L, count, LUA_MULTRET, 0) == 0) KeepMade(L, 1);
  }
  FreeMade(L);
  // The level stays for the next input (loading it each time costs most of
  // the run); the bodies released above leave it at this step.
  if (Level* level = GetCurrentLevel()) level->Advance(PhysicsWorld::kStep);
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}
