// Fuzz target of LuaLib's world and particle families: each input is a run
// of calls, every one of the 45 functions, with up to nine arguments of any
// type (numbers from raw bit patterns, so NaN, infinities and huge values
// too; description tables; colours, vectors, orientations; and values that
// earlier calls returned, so Destroy functions meet live, dead and foreign
// wrappers). Script errors are expected; a sanitizer report, a hang or a
// crash is the fault. The sub-game and its world live for the whole run;
// what an input made is taken down again after it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/ShadowWorld.h"
#include "Code/LuaGameObject3D.h"
#include "Code/LuaGameObjectBloomModel.h"
#include "Code/LuaParticleManager.h"
#include "Code/LuaTextureTrail2D.h"
#include "Code/QkvLuaLib/LuaLibParticles.h"
#include "Code/QkvLuaLib/LuaLibWorld.h"
#include "Code/lualib/LuaColour.h"
#include "Code/lualib/LuaOrientation.h"
#include "Code/world/GameWorld.h"
#include "Code/world/ObjectManager.h"
#include "core/runtime/f3dColour.h"
#include "lua/stdlib/lualibs.h"
#include "res/frlua/frLua.h"
#include "tools/fuzzsupport/FuzzReader.h"

namespace {

const char* const kStrings[] = {"",           "Quasi2D",       "quasi2d",        "Sparks",      "NumParticles",
                                "Lifetime",   "MaterialName",  "StartColour",    "EmitterPos",  "Gravity",
                                "UVTopLeft",  "NotLocal",      "NotRemote",      "Trigger",     "Skin",
                                "rock",       "Stone",         "normal",         "AnimationFrames", "MaxLinearAttractors"};
constexpr size_t kStringCount = sizeof(kStrings) / sizeof(kStrings[0]);
constexpr int kKept = 8;

struct World {
  std::unique_ptr<LuaSubgame> game;
  std::unique_ptr<GameLuaEnvironment> environment;
  lua_State* L = nullptr;
  int functionCount = 0;
};

World* MakeWorld() {
  auto* world = new World;
  // The sub-game before the script world, so it loads no script modules.
  world->game = std::make_unique<LuaSubgame>(nullptr);
  world->game->SetCurrentSlot(1);
  frLuaInitialise();
  world->environment = std::make_unique<GameLuaEnvironment>(nullptr);
  world->L = world->environment->GetState();
  LuaGameObject3D::RegisterKind();
  LuaGameObjectBloomModel::RegisterKind();
  LuaTextureTrail2D::RegisterKind();
  lua_State* L = world->L;
  // The functions as an array in the registry, in family order.
  lua_newtable(L);
  for (const luaL_Reg* family : {kLuaLibWorldFunctions, kLuaLibParticleFunctions})
    for (const luaL_Reg* f = family; f->name; ++f) {
      lua_pushcfunction(L, f->func);
      lua_rawseti(L, -2, ++world->functionCount);
    }
  lua_setfield(L, LUA_REGISTRYINDEX, "lualibworldfuzz.functions");
  return world;
}

void PushKept(lua_State* L, int k) {
  lua_getfield(L, LUA_REGISTRYINDEX, "lualibworldfuzz.kept");
  lua_rawgeti(L, -1, k % kKept + 1);
  lua_remove(L, -2);
}

// depth: tables nest two levels at most, within the stack's room.
void PushArgument(lua_State* L, FuzzReader& r, int depth = 0) {
  const uint8_t type = r.Byte();
  switch (depth > 1 && type % 14 >= 12 ? 0 : type % 14) {
    case 0: lua_pushnil(L); return;
    case 1: lua_pushnumber(L, r.Float()); return;
    case 2: lua_pushnumber(L, float(int(r.Byte()) - 4) * 0.5f); return;
    case 3: lua_pushboolean(L, r.Byte() & 1); return;
    case 4: lua_pushstring(L, kStrings[r.Byte() % kStringCount]); return;
    case 5: PushKept(L, r.Byte()); return;
    case 6: lua_newtable(L); return;
    case 7: frLuaPushColour(L, f3dColour{r.Word()}); return;
    case 8: lua_pushvector2(L, r.Float(), r.Float()); return;
    case 9: lua_pushvector3(L, r.Float(), r.Float(), r.Float()); return;
    case 10: {
      Matrix33 m{{r.Float(), 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
      frLuaNewOrientation(L, m);
      return;
    }
    case 11: {
      // Texts around the 63 characters a parameter holds.
      static const char kLong[] = "a material name long enough to run well past the sixty-three characters of a text";
      static_assert(sizeof(kLong) > 80, "room for every length below");
      lua_pushlstring(L, kLong, 40 + r.Byte() % 40);
      return;
    }
    default: {
      // A table of up to four pairs: names, numbers or kept values as keys.
      lua_newtable(L);
      const int pairs = r.Byte() % 5;
      for (int i = 0; i < pairs; ++i) {
        if (r.Byte() & 1)
          lua_pushstring(L, kStrings[r.Byte() % kStringCount]);
        else
          lua_pushnumber(L, float(int(r.Byte()) - 8));
        PushArgument(L, r, depth + 1);
        if (lua_isnil(L, -2)) {
          lua_pop(L, 2);
          continue;
        }
        lua_rawset(L, -3);
      }
      return;
    }
  }
}

// Frees what scripts own (every kept value is offered to each Destroy, which
// ignores the others) and empties the world for the next input.
void TakeDown(World& world) {
  lua_State* L = world.L;
  lua_settop(L, 0);
  lua_getfield(L, LUA_REGISTRYINDEX, "lualibworldfuzz.made");
  const int made = lua_gettop(L);
  for (const char* destroy : {"DestroyAccelerometers", "DestroySnowfield", "DestroyTextureTrail3D"}) {
    const luaL_Reg* f = kLuaLibWorldFunctions;
    while (f->name && std::strcmp(f->name, destroy) != 0) ++f;
    const int n = int(lua_objlen(L, made));
    for (int i = 1; i <= n; ++i) {
      lua_pushcfunction(L, f->func);
      lua_rawgeti(L, made, i);
      lua_pcall(L, 1, 0, 0);
    }
  }
  lua_settop(L, 0);
  GameWorld* w = world.game->World();
  w->Objects()->DestroyAll();
  w->Particles()->Shutdown();
  w->Particles()->CreateSystem();
  for (uint32_t i = 0; i < w->Water()->RecordCount(); ++i)
    if (w->Water()->Record(i).id >= 0) w->Water()->RemoveBody(w->Water()->Record(i).id);
  for (uint32_t i = 0; i < w->VolumeBodies()->RecordCount(); ++i)
    if (w->VolumeBodies()->Record(i).id >= 0) w->VolumeBodies()->Remove(w->VolumeBodies()->Record(i).id);
  ReleaseParticleDescriptionCache();
  SetSeasonCategoryMask(kSummerCategoryMask);
  lua_gc(L, LUA_GCCOLLECT, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = MakeWorld();
  lua_State* L = world->L;
  lua_newtable(L);
  lua_setfield(L, LUA_REGISTRYINDEX, "lualibworldfuzz.kept");
  lua_newtable(L);
  lua_setfield(L, LUA_REGISTRYINDEX, "lualibworldfuzz.made");
  FuzzReader r{data, size};
  for (int call = 0; call < 64 && r.More(); ++call) {
    lua_settop(L, 0);
    // Room for the function and nine arguments with nested tables.
    if (!lua_checkstack(L, 48)) break;
    lua_getfield(L, LUA_REGISTRYINDEX, "lualibworldfuzz.functions");
    lua_rawgeti(L, -1, r.Byte() % world->functionCount + 1);
    lua_remove(L, -2);
    const int count = r.Byte() % 10;
    for (int i = 0; i < count; ++i) PushArgument(L, r);
    if (lua_pcall(L, count, 1, 0) != 0 || lua_isnil(L, -1)) continue;
    // The result is kept for later calls and for the take-down.
    const int result = lua_gettop(L);
    lua_getfield(L, LUA_REGISTRYINDEX, "lualibworldfuzz.kept");
    lua_pushvalue(L, result);
    lua_rawseti(L, -2, call % kKept + 1);
    lua_getfield(L, LUA_REGISTRYINDEX, "lualibworldfuzz.made");
    lua_pushvalue(L, result);
    lua_rawseti(L, -2, int(lua_objlen(L, -2)) + 1);
  }
  TakeDown(*world);
  return 0;
}
