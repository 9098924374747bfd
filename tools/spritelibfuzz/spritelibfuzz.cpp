// Fuzz target of the script side of 2D objects: each input is a run of calls,
// every one a SpriteLib function, a particle emitter set-up metamethod or a
// LuaGameObject2D method (on a live or a destroyed object), with up to seven
// arguments of any type (numbers from raw bit patterns, so NaN, infinities
// and huge values too). Script errors are expected; a sanitizer report, a
// hang or a crash is the fault. The world (three objects on real sprites) is
// made anew for every input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/OverlayManager.h"
#include "Code/LuaGameObject2D.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaColour.h"
#include "Code/lualib/SpriteLib.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/ScriptAssetRegistry.h"
#include "core/runtime/f3dColour.h"
#include "lua/stdlib/lualibs.h"
#include "res/frlua/frLua.h"
#include "tools/fuzzsupport/FuzzReader.h"
#include "tools/fuzzsupport/FuzzWorkFolder.h"
#include "tools/overlaywriter/OverlayWriter.h"
#include "tools/overlaywriter/SpriteBlock.h"

namespace {

const char* const kMethods[] = {
    "GetPosition",      "GetIdealPosition",   "GetVelocity",         "GetAcceleration",
    "GetZDepth",        "GetGfxAngle",        "GetScale",            "GetHScale",
    "GetVScale",        "GetSize",            "GetFlipH",            "GetFlipV",
    "GetAlpha",         "GetColour",          "GetLifetime",         "SetPosition",
    "SetVelocity",      "SetAcceleration",    "SetZDepth",           "SetGfxAngle",
    "SetScale",         "SetHScale",          "SetVScale",           "SetFlipH",
    "SetFlipV",         "SetAlpha",           "SetColour",           "SetFadeRate",
    "SetLight",         "SetLifetime",        "SetAutoMovement",     "SetSprite",
    "SetAnimation",     "GetAnimation",       "PlayAnimation",       "StopAnimation",
    "SetAnimPlaybackRate", "SetAnimPropThrough", "GetAnimPropThrough", "GetAnimDuration",
    "SetMovementType",  "SetMaxTurnRate",     "SetMinTurnRate",      "AddWaypoint",
    "UpdateWaypoint",   "GetWaypoint",        "EmptyWaypointList",   "SetCollidable",
    "SetCollidesWith",  "SetDoesNotCollideWith", "ResetDoesNotCollideWith", "IsTouching",
    "StartCollisionDetection", "GetNextCollidingObject", "GetCollidingObject", "GetCollidingHitbox",
    "GetHotpointIndex", "GetHotpointOffset",
};
const char* const kFunctions[] = {
    "SetCollisionDetectionBlockSize", "GetCollidingObjectAtPoint", "GetCollidingObjectAtBox",
    "GetCollidingObjectAtTriPoint",   "GetObjectsNearPoint",       "GetLineCollidingObject",
    "GetObjectsOnLine",               "GetObjectsOnLineSorted",    "SetGlobalSpriteColour",
    "SetGlobalBackgroundColour",      "CreateParticleEmitterSetup", "__index",
    "__newindex",
};
const char* const kStrings[] = {"",        "hand",       "walk",       "clip",     "box",     "walker",
                                "m_type",  "m_numParticles", "m_colour0", "m_accel", "m_texture", "m_flipSpin",
                                "m_lifetime", "m_maxStartSped", "speed", "CreateParticleEmitterSetup"};
constexpr int kObjects = 3;

overlaywriter::SpriteDesc Sprite(const char* name, bool animated) {
  overlaywriter::SpriteDesc s;
  s.name = name;
  overlaywriter::SpriteFrameDesc f;
  f.hitboxes = {{1.0f, 7.0f, -0.5f, -0.5f, 0.5f, 0.5f}, {2.0f, 9.0f, -0.2f, -0.2f, 0.3f, 0.3f}};
  if (animated) {
    s.turns = true;
    s.hotpointNames = {"hand"};
    f.hotpoints = {{20, 10}};
    s.frames = {f, f};
    s.animations.push_back({"walk", std::vector<overlaywriter::SpriteTrackDesc>(4, {1, 0, 1, {{0, 0.5f}, {1, 0.5f}}})});
    s.animations.push_back({"clip", {{2, 0, 2, {{1, 2}}}}});
  } else {
    s.frames = {f};
  }
  return s;
}

struct World {
  std::unique_ptr<OverlayManager> overlays;
  std::unique_ptr<LuaSubgame> game;
  std::unique_ptr<GameLuaEnvironment> environment;
  std::unique_ptr<ObjectManager> manager;
  lua_State* L = nullptr;
};


// The sprites' overlay is written to a folder of the target's own, which
// becomes the working folder and goes at exit.
World* MakeWorld() {
  auto* world = new World;
  EnterFuzzWorkFolder("spritelibfuzz", "_Win32");
  RegisterSpriteType();
  RegisterLuaGameObject2DKind();
  std::string error;
  overlaywriter::Write(overlaywriter::SpriteOverlay({Sprite("box", false), Sprite("walker", true)}), "_Win32/sprites",
                       &error);
  world->overlays = std::make_unique<OverlayManager>();
  world->overlays->SetOverlaySlot(3, "sprites");
  // The sub-game before the script world, so it loads no script modules.
  world->game = std::make_unique<LuaSubgame>(nullptr, [] { return static_cast<GameWorld*>(nullptr); });
  world->game->Assets()->RegisterAsset("box", kAssetSprite);
  world->game->Assets()->RegisterAsset("walker", kAssetSprite);
  frLuaInitialise();
  world->environment = std::make_unique<GameLuaEnvironment>(nullptr);
  world->L = world->environment->GetState();
  world->manager = std::make_unique<ObjectManager>();
  world->manager->Grid()->SetCellSize(1.0f);
  const char kModule[] =
      "package.preload.SpriteLib = function() return {PrivateSortLineTable = "
      "function(a, b) return a.distance < b.distance end} end";
  luaL_loadbuffer(world->L, kModule, sizeof(kModule) - 1, "=module");
  lua_pcall(world->L, 0, 0, 0);
  return world;
}

void PushObject(lua_State* L, int k) {
  lua_getfield(L, LUA_REGISTRYINDEX, ("spritelibfuzz.o" + std::to_string(k)).c_str());
}

// depth: member tables nest one level only, within the stack's room.
void PushArgument(lua_State* L, FuzzReader& r, int depth = 0) {
  const uint8_t type = r.Byte();
  switch (depth > 0 && type % 12 == 11 ? 0 : type % 12) {
    case 0: lua_pushnil(L); return;
    case 1: lua_pushnumber(L, r.Float()); return;
    case 2: lua_pushnumber(L, float(int(r.Byte()) - 4) * 0.5f); return;
    case 3: lua_pushboolean(L, r.Byte() & 1); return;
    case 4: lua_pushstring(L, kStrings[r.Byte() % (sizeof(kStrings) / sizeof(kStrings[0]))]); return;
    case 5: PushObject(L, r.Byte() % kObjects); return;
    case 6: lua_newtable(L); return;
    case 7:
      lua_newtable(L);
      PushObject(L, r.Byte() % kObjects);
      lua_rawseti(L, -2, 1);
      if (r.Byte() & 1) {
        lua_pushnumber(L, 5);
        lua_rawseti(L, -2, 2);
      }
      return;
    case 8: frLuaNewParticleEmitterSetup(L, ParticleEmitterSetup()); return;
    case 9: frLuaPushColour(L, f3dColour{r.Word()}); return;
    case 10: lua_pushvector2(L, r.Float(), r.Float()); return;
    default: {
      // A table of members for CreateParticleEmitterSetup.
      lua_newtable(L);
      lua_pushstring(L, kStrings[r.Byte() % (sizeof(kStrings) / sizeof(kStrings[0]))]);
      PushArgument(L, r, depth + 1);
      lua_rawset(L, -3);
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = MakeWorld();
  lua_State* L = world->L;
  ObjectManager& manager = *world->manager;
  manager.DestroyAll();
  LuaGameObject2D* objects[kObjects] = {};
  for (int k = 0; k < kObjects; ++k) {
    auto* o = static_cast<LuaGameObject2D*>(manager.CreateObject(kObjectKind2D, 0, false, false));
    if (!o) return 0;
    o->SetFlags(0x1F);
    o->SetSpriteIndex(world->game->Assets()->FindIndexByName(k == 1 ? "walker" : "box", kAssetSprite));
    o->SetPosition(float(k) * 0.4f, 0.0f);
    objects[k] = o;
    frLuaPushVisitor visitor = frLuaPushVisitor::ForFunction(L);
    PushLuaGameObject2D(visitor, o);
    lua_setfield(L, LUA_REGISTRYINDEX, ("spritelibfuzz.o" + std::to_string(k)).c_str());
  }
  FuzzReader r{data, size};
  for (int call = 0; call < 64 && r.More(); ++call) {
    lua_settop(L, 0);
    // Room for the function, self and seven arguments of up to three slots.
    if (!lua_checkstack(L, 32)) break;
    const uint8_t which = r.Byte();
    if (which == 0xFF) {
      // The object goes; its wrapper stays with the scripts, dead.
      const int k = r.Byte() % kObjects;
      manager.ReleaseObject(objects[k]);
      objects[k] = nullptr;
      continue;
    }
    int first = 0;
    if (which & 1) {
      frLuaRequireLuaGameObject2D(L);
      lua_getfield(L, -1, kMethods[(which >> 1) % (sizeof(kMethods) / sizeof(kMethods[0]))]);
      lua_remove(L, -2);
      PushObject(L, r.Byte() % kObjects);
      first = 1;
    } else {
      const char* name = kFunctions[(which >> 1) % (sizeof(kFunctions) / sizeof(kFunctions[0]))];
      frLuaRequireCSpriteLib(L);
      lua_getfield(L, -1, name);
      lua_remove(L, -2);
      if (name[0] == '_') {
        frLuaNewParticleEmitterSetup(L, ParticleEmitterSetup());
        first = 1;
      }
    }
    const int count = r.Byte() % 8;
    for (int i = 0; i < count; ++i) PushArgument(L, r);
    lua_pcall(L, first + count, LUA_MULTRET, 0);
  }
  lua_settop(L, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}
