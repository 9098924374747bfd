// VelmarshLib: Create, Destroy, IsVelmarshLoading, InitSharedPhyWorld,
// ShutdownSharedPhyWorld and SetGrayLandscape. Create answers whether the
// level has ground and, when not, the overlay file that failed it and whether
// that file is there (the log says what is wrong with it). Every call takes
// effect at once, also inside a native call (a finaliser or a callback); only
// a world being deleted waits while such a call runs, since that call may be
// walking it or holding its bodies.
// Script objects that hold a body of a world about to be deleted forget it
// first, so no method of theirs reaches freed memory. While the sub-game's
// shared state goes, Create makes no level: one made then (by a finaliser
// the old level's destructor runs) would stand in a world deleted next.
#include "Code/lualib/VelmarshLib.h"

#include <new>

#include "Code/Game/Level.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/PhysicsWorld.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaPhyBody.h"
#include "Code/lualib/LuaPreload.h"
#include "Code/world/Hitcheck2D.h"
#include "Code/world/RenderStyles.h"
#include "core/files/fFileSystem.h"
#include "core/fres/fResOverlay.h"
#include "core/runtime/fReport.h"
#include "core/runtime/fString.h"

namespace {

const char* const kVelmarshName = "VelmarshLib";
constexpr int kFrictionFactorCount = 16;

extern const frLuaClassDesc kVelmarshClass;
using VelmarshClass = frLuaClass<kVelmarshClass>;

PhysicsWorld* g_sharedWorld = nullptr;
bool g_sharedOwned = false;  // made by InitSharedPhyWorld

// Worlds kept aside. A shared world that a newer one replaced is not
// destroyed (a level or a script's bodies may still be in it): it goes with
// the sub-game's shared state. A world let go of while a native call runs
// goes as soon as none does.
struct KeptWorld {
  PhysicsWorld* world;
  KeptWorld* next;
};
KeptWorld* g_retired = nullptr;
KeptWorld* g_leaving = nullptr;

bool g_closing = false;  // DestroySharedLevelState runs

void Report(const char* text) {
  ReportMessage(kReportError, PhysicsReportChannel(), text, "Physics", 0, __FILE__, __LINE__, "VelmarshLib");
}

void DeleteWorld(PhysicsWorld* world) {
  LuaPhyBody::ForgetWorld(world);
  delete world;
}

void DeleteKeptWorlds(KeptWorld*& list) {
  while (KeptWorld* node = list) {
    list = node->next;
    DeleteWorld(node->world);
    delete node;
  }
}

int DeleteLeavingWorlds(lua_State*) {
  DeleteKeptWorlds(g_leaving);
  return 0;
}

// Deletes a world no pointer names any more: at once when no other native
// call is under way (L null: outside the scripts), else once none is.
void LetGo(lua_State* L, PhysicsWorld* world) {
  if (!world) return;
  if (!L || lua_nativecalls(L) <= 1) {
    DeleteWorld(world);
    return;
  }
  auto* node = new (std::nothrow) KeptWorld{world, g_leaving};
  if (!node) {
    Report("VelmarshLib: out of memory; a physics world a native call may be using is kept");
    return;
  }
  g_leaving = node;
  frLuaCallOrDefer(L, DeleteLeavingWorlds);
}

bool CurrentLevelUses(const PhysicsWorld* world) {
  const Level* level = GetCurrentLevel();
  return world && level && level->World() == world;
}

void ClearShared() {
  g_sharedWorld = nullptr;
  g_sharedOwned = false;
}

// The shared world is about to be replaced: one this library made is kept
// aside, never destroyed here.
void RetireShared(lua_State* L) {
  PhysicsWorld* world = g_sharedWorld;
  const bool owned = g_sharedOwned;
  ClearShared();
  if (!owned) return;
  if (auto* node = new (std::nothrow) KeptWorld{world, g_retired}) {
    g_retired = node;
  } else if (!CurrentLevelUses(world)) {
    LetGo(L, world);  // no room to keep it; nothing steps it
  }
}

void DestroyCurrentLevel(lua_State* L) {
  Level* level = GetCurrentLevel();
  if (!level) return;
  PhysicsWorld* own = level->ReleaseOwnWorld();
  if (own && own == g_sharedWorld) ClearShared();
  SetCurrentLevel(nullptr);
  delete level;
  LetGo(L, own);
}

// A level refused for want of ground has a line on the log naming its file
// and what is wrong there. The overlay reader names what it refused, and the
// overlay slots a file that cannot be opened; the rest is said here. Geometry
// vetted whole that made no ground is damage the player is shown, as any
// damaged resource is.
void LogNoGround(const Level& level, const fString& file, bool there) {
  const OverlayManager* overlays = OverlayManager::Get();
  const fResOverlay* overlay = overlays ? overlays->Overlay(kLevelOverlaySlot) : nullptr;
  if (!there || !overlay) return;
  const char* why = "it holds no landscape that draws and no collision that could be used";
  if (overlay->State() != kOverlayLoaded) {
    if (overlay->Data()->QuietFailure().IsEmpty()) return;
    why = overlay->Data()->QuietFailure().CStr();
  } else if (level.LandscapeLost()) {
    why = "its landscape was given up (it did not load, or draws nothing)";
  } else if (level.Collision().Data() && level.GroundPolygons() == 0) {
    Hitcheck2DReportNoGround(level.Collision());
    why = "no polygon of its collision makes a shape";
  }
  DebugOutput(TempFormat("[VelmarshLib] level %s refused: %s: %s", level.Name().CStr(), file.CStr(), why));
}

int Create(lua_State* L) {
  if (g_closing) {
    Report("VelmarshLib.Create: refused while the sub-game closes its level");
    lua_pushboolean(L, 0);
    lua_pushstring(L, "the sub-game is closing");
    return 2;
  }
  const int count = lua_gettop(L);
  size_t length = 0;
  const char* given = frLuaReadString(L, 1, &length);
  const fString levelName(given);
  // The level's name becomes the path of its overlay: it must stay in the levels' folder.
  if (!FileNameStaysInFolder("VelmarshLib.Create", OverlayManager::OverlayFolder(kLevelOverlayFolder), given, length,
                             OverlayManager::OverlayFileName(LevelOverlayName(levelName))))
    return 0;
  const fString modelName(frLuaReadString(L, 2));
  const int sharedType = count >= 3 ? lua_type(L, 3) : LUA_TNONE;
  const bool shared = sharedType == LUA_TSTRING || sharedType == LUA_TNUMBER;
  if (GetCurrentLevel()) return 0;

  float friction[kFrictionFactorCount];
  const bool hasFriction = count >= 4 && lua_istable(L, 4);
  if (hasFriction) {
    for (int i = 0; i < kFrictionFactorCount; ++i) {
      lua_rawgeti(L, 4, i + 1);
      friction[i] = lua_isnumber(L, -1) ? float(lua_tonumber(L, -1)) : 0.0f;
      lua_pop(L, 1);
    }
  }
  fString extra;
  const bool hasExtra = count >= 5 && lua_type(L, 5) == LUA_TSTRING;
  if (hasExtra) extra = fString(lua_tostring(L, 5));
  const char* extraName = hasExtra ? extra.CStr() : nullptr;

  // The level's landscape materials follow the general render-style fallbacks.
  StricmpStringMap* fallbacks = &RenderStyleFallbacks::General();
  Level* level = nullptr;
  if (shared) {
    // Without a shared world the level makes, and owns, its own.
    level = new (std::nothrow)
        Level(levelName.CStr(), fallbacks, g_sharedWorld, hasFriction ? friction : nullptr, extraName);
  } else {
    // The pointer is about to name the level's own world.
    RetireShared(L);
    level = new (std::nothrow) Level(levelName.CStr(), fallbacks, nullptr, nullptr, extraName);
    if (level) g_sharedWorld = level->World();
  }
  if (!level) {
    Report("VelmarshLib.Create: out of memory for the level");
    lua_pushboolean(L, 0);
    lua_pushstring(L, "no memory for the level");
    return 2;
  }
  SetCurrentLevel(level);
  if (!modelName.IsEmpty()) level->ReplaceModel(modelName.CStr(), 0);
  // A level its overlay gave no ground is an empty void: the script learns
  // which file failed it, and whether that file is there (damaged, its
  // landscape given up, or holding no level) or not (missing), to tell the
  // player rather than play in it.
  lua_pushboolean(L, level->HasGround());
  if (level->HasGround()) return 1;
  const fString& overlay = level->OverlayName();
  const bool there = OverlayManager::OverlayExists(overlay);
  fString file = OverlayManager::OverlayHostPath(overlay);
  LogNoGround(*level, file, there);
  if (there) file += " (its level cannot be read)";
  lua_pushstring(L, file.CStr());
  lua_pushboolean(L, there);
  return 3;
}

int Destroy(lua_State* L) {
  DestroyCurrentLevel(L);
  return 0;
}

// Always a new shared world; the old one is not destroyed.
int InitSharedPhyWorld(lua_State* L) {
  RetireShared(L);
  g_sharedWorld = CreatePhysicsWorld();
  g_sharedOwned = g_sharedWorld != nullptr;
  return 0;
}

int ShutdownSharedPhyWorld(lua_State* L) {
  if (!g_sharedWorld) return 0;
  if (!g_sharedOwned) {
    // The current level's own world: it goes with the level.
    ClearShared();
    return 0;
  }
  if (CurrentLevelUses(g_sharedWorld)) {
    Report("VelmarshLib.ShutdownSharedPhyWorld: the current level still uses the shared physics world");
    return 0;
  }
  PhysicsWorld* world = g_sharedWorld;
  ClearShared();
  LetGo(L, world);
  return 0;
}

int AnswerFalse(lua_State* L) {
  lua_pushboolean(L, 0);
  return 1;
}

// Reads its flag and does nothing: the landscape has no grey mode here.
int SetGrayLandscape(lua_State* L) {
  (void)frLuaReadBoolean(L, 1);
  return 0;
}

void Functions(lua_State* L) {
  frLuaSetFunction({L}, "Create", Create, -1);
  frLuaSetFunction({L}, "Destroy", Destroy, -1);
  frLuaSetFunction({L}, "IsVelmarshLoading", AnswerFalse, -1);
  frLuaSetFunction({L}, "InitSharedPhyWorld", InitSharedPhyWorld, -1);
  frLuaSetFunction({L}, "ShutdownSharedPhyWorld", ShutdownSharedPhyWorld, -1);
  frLuaSetFunction({L}, "SetGrayLandscape", SetGrayLandscape, -1);
}

const frLuaClassDesc kVelmarshClass{.name = &kVelmarshName, .preload = VelmarshClass::Preload, .functions = Functions};

}  // namespace

PhysicsWorld* GetSharedPhysicsWorld() { return g_sharedWorld; }
bool SharedPhysicsWorldIsOwned() { return g_sharedOwned; }

void DestroySharedLevelState() {
  // The level's destructor runs a full collection; a finaliser may still ask
  // for worlds then, which go below with the rest.
  g_closing = true;
  DestroyCurrentLevel(nullptr);
  if (g_sharedOwned) DeleteWorld(g_sharedWorld);
  ClearShared();
  DeleteKeptWorlds(g_retired);
  DeleteKeptWorlds(g_leaving);
  g_closing = false;
}

void LuaPreload_VelmarshLib(lua_State* L) { VelmarshClass::Preload(L); }
