// LuaLib's world family. Creators push the object's one tracked wrapper (the
// same wrapper for the same object) or nil; Destroy functions recognise their
// argument with the class's is-a test and ignore anything else. Indices and
// ids come through the saturating readers, so a failure value a script hands
// back (4294967296) arrives as an index that names nothing.
#include "Code/QkvLuaLib/LuaLibWorld.h"

#include <cmath>
#include <new>

#include "Code/Game/Level.h"
#include "Code/Game/LightManager.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/ScriptModule.h"
#include "Code/Game/ShadowWorld.h"
#include "Code/Game/TrailSystem.h"
#include "Code/LuaGameObject3D.h"
#include "Code/LuaGameObjectBloomModel.h"
#include "Code/LuaTextureTrail2D.h"
#include "Code/lualib/LuaAccelerometers.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaOrientation.h"
#include "Code/lualib/LuaSnowfield.h"
#include "Code/world/GameWorld.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/ScriptAssetRegistry.h"
#include "core/runtime/StricmpStringMap.h"
#include "core/runtime/f3dColour.h"

GameWorld* LuaLibScriptWorld() {
  ScriptModule* module = LuaSubgame::GetCurrentScriptModule();
  return module ? module->World() : nullptr;
}

GameWorld* LuaLibSubgameWorld() {
  LuaSubgame* game = LuaSubgame::Current();
  return game ? game->World() : nullptr;
}

int32_t LuaLibReadRounded(lua_State* L, int index) {
  return frLuaSaturate<int32_t>(std::nearbyint(double(frLuaReadNumber(L, index))));
}

bool LuaLibGiven(lua_State* L, int index) { return !lua_isnoneornil(L, index); }

StricmpStringMap* LuaLibFallbacksFromTable(lua_State* L, int index) {
  auto* map = new (std::nothrow) StricmpStringMap;
  if (!map) return nullptr;
  if (index < 0) index = lua_gettop(L) + index + 1;
  lua_pushnil(L);
  while (lua_next(L, index)) {
    const int kt = lua_type(L, -2), vt = lua_type(L, -1);
    if ((kt == LUA_TSTRING || kt == LUA_TNUMBER) && (vt == LUA_TSTRING || vt == LUA_TNUMBER)) {
      // Copies: converting the key in place would derail the traversal.
      lua_pushvalue(L, -2);
      lua_pushvalue(L, -2);
      bool inserted = false;
      fString* value = map->FindOrInsert(fString(lua_tostring(L, -2)), &inserted);
      if (value && inserted) *value = fString(lua_tostring(L, -1));
      lua_pop(L, 2);
    }
    lua_pop(L, 1);
  }
  return map;
}

namespace {

ObjectManager* ScriptObjects() {
  GameWorld* world = LuaLibScriptWorld();
  return world ? world->Objects() : nullptr;
}

SceneryManager* Scenery() {
  GameWorld* world = LuaLibSubgameWorld();
  return world ? world->Scenery() : nullptr;
}

VolumeBodyManager* Volumes() {
  GameWorld* world = LuaLibSubgameWorld();
  return world ? world->VolumeBodies() : nullptr;
}

WaterManager* Water() {
  GameWorld* world = LuaLibSubgameWorld();
  return world ? world->Water() : nullptr;
}

// A string argument when one is there, else null (the managers' "not given").
const char* OptionalString(lua_State* L, int index) {
  return lua_gettop(L) >= index ? frLuaReadString(L, index) : nullptr;
}

// Raised before anything is made: a delayed object must be mirrored.
[[noreturn]] void RaiseDelayError(lua_State* L, const char* function) {
  lua_pushfstring(L, "LuaLib.%s: can't delay creation message on a non-mirrored object.", function);
  lua_error(L);
  __builtin_unreachable();
}

// ---- game objects ----

int CreateTextureTrail2D(lua_State* L) {
  const int32_t type = frLuaReadInteger(L, 1);
  const bool mirrored = frLuaReadBoolean(L, 2);
  ObjectManager* objects = ScriptObjects();
  auto* trail = static_cast<LuaTextureTrail2D*>(
      objects ? objects->CreateObject(kObjectKindTrail2D, type, mirrored, false) : nullptr);
  if (!trail) {
    lua_pushnil(L);
    return 1;
  }
  trail->PushTracked(L);
  return 1;
}

// The SH conditions: the switch is on and the current level holds the
// lighting volume it loads only while the switch is on.
bool SHLightingAvailable() {
  const LightManager* lights = LightManager::Get();
  const Level* level = GetCurrentLevel();
  return lights && (lights->GetFlags() & LightManager::kGlare) && level && level->Irradiance();
}

int CreateGameObject3D(lua_State* L) {
  const int top = lua_gettop(L);
  const int32_t type = frLuaReadInteger(L, 1);
  const bool mirrored = frLuaReadBoolean(L, 2);
  const bool delayed = top >= 3 && frLuaReadBoolean(L, 3);
  const bool alpha = top >= 4 && frLuaReadBoolean(L, 4);
  const bool shLighting = top >= 5 && frLuaReadBoolean(L, 5);
  if (delayed && !mirrored) RaiseDelayError(L, "CreateGameObject3D");
  ObjectManager* objects = ScriptObjects();
  auto* object = static_cast<LuaGameObject3D*>(
      objects ? objects->CreateObject(kObjectKind3D, type, mirrored, delayed) : nullptr);
  if (!object) {
    lua_pushnil(L);
    return 1;
  }
  uint32_t flags = object->Lighting().flags;
  flags = alpha ? flags | LuaGameObject3D::kLightAlpha : flags & ~uint32_t(LuaGameObject3D::kLightAlpha);
  const bool sh = shLighting && SHLightingAvailable();
  if (sh) flags |= LuaGameObject3D::kLightSH;
  object->SetLightingFlags(flags);
  // Without SH lighting the fallbacks table is ignored.
  if (sh && top >= 6 && lua_istable(L, 6)) {
    if (StricmpStringMap* map = LuaLibFallbacksFromTable(L, 6)) {
      object->SetOwnFallbacks(map);
      object->ApplyRenderStyleFallbacks();
    }
  }
  object->PushTracked(L);
  return 1;
}

int CreateGameObjectBloomModel(lua_State* L) {
  const bool alpha = lua_gettop(L) >= 1 && frLuaReadBoolean(L, 1);
  ObjectManager* objects = ScriptObjects();
  auto* model = static_cast<LuaGameObjectBloomModel*>(
      objects ? objects->CreateObject(kObjectKindBloom, 1, false, false) : nullptr);
  if (!model) {
    lua_pushnil(L);
    return 1;
  }
  if (alpha) model->EnableAlphaParameter(true);
  model->PushTracked(L);
  return 1;
}

int CreateTextureTrail3D(lua_State* L) {
  LuaTextureTrail3D::PushAcquired(L);
  return 1;
}

int DestroyTextureTrail3D(lua_State* L) {
  LuaTextureTrail3D::DestroyFromScript(L, 1);
  return 0;
}

// ---- assets ----

template <int32_t Kind>
int RegisterAsset(lua_State* L) {
  const char* name = frLuaReadString(L, 1);
  ScriptAssetRegistry* assets = ScriptAssetRegistry::Current();
  lua_pushboolean(L, assets && assets->RegisterAsset(fString(name), Kind));
  return 1;
}

// ---- scenery ----

int CreateSceneryInstance(lua_State* L) {
  const char* model = frLuaReadString(L, 1);
  const char* negativeGust = OptionalString(L, 2);
  const char* idle = OptionalString(L, 3);
  const char* positiveGust = OptionalString(L, 4);
  const char* breeze = OptionalString(L, 5);
  SceneryManager* scenery = Scenery();
  const int32_t index = scenery ? scenery->CreateInstance(model, negativeGust, idle, positiveGust, breeze) : -1;
  // Unsigned, as scripts have always seen it: a model that is not loaded gives 4294967296.
  lua_pushnumber(L, lua_Number(uint32_t(index)));
  return 1;
}

int DestroySceneryInstance(lua_State* L) {
  if (SceneryManager* scenery = Scenery()) scenery->DestroyInstance(frLuaReadInteger(L, 1));
  return 0;
}

int GetSceneryInstanceBreezeTarget(lua_State* L) {
  SceneryManager* scenery = Scenery();
  lua_pushnumber(L, scenery ? scenery->GetBreezeTarget(frLuaReadInteger(L, 1)) : 0.0f);
  return 1;
}

int SetSceneryInstanceBreezeTarget(lua_State* L) {
  if (SceneryManager* scenery = Scenery())
    scenery->SetBreezeTarget(frLuaReadInteger(L, 1), float(frLuaReadNumber(L, 2)));
  return 0;
}

int SetSceneryInstanceGustTarget(lua_State* L) {
  SceneryManager* scenery = Scenery();
  if (!scenery) return 0;
  const int32_t index = frLuaReadInteger(L, 1);
  const float target = float(frLuaReadNumber(L, 2));
  const float delay = lua_gettop(L) >= 3 ? float(frLuaReadNumber(L, 3)) : 0.0f;
  if (delay > 0.0f)
    scenery->SetGustTargetWithDelay(index, target, delay);
  else
    scenery->SetGustTarget(index, target);
  return 0;
}

int SetSceneryInstanceMaterialOverride(lua_State* L) {
  if (SceneryManager* scenery = Scenery())
    scenery->SetMaterialOverride(LuaLibReadRounded(L, 1), OptionalString(L, 2));
  return 0;
}

int SetSceneryInstanceIdleAnimRate(lua_State* L) {
  if (SceneryManager* scenery = Scenery())
    scenery->SetIdleAnimRate(LuaLibReadRounded(L, 1), float(frLuaReadNumber(L, 2)));
  return 0;
}

int SetSceneryInstancePos(lua_State* L) {
  if (SceneryManager* scenery = Scenery())
    scenery->SetInstancePosition(frLuaReadInteger(L, 1), frLuaReadVector(L, 2));
  return 0;
}

int SetSceneryInstanceOr(lua_State* L) {
  SceneryManager* scenery = Scenery();
  const Matrix33* orientation = frLuaIsOrientation(L, 2) ? frLuaToOrientation(L, 2) : nullptr;
  if (scenery && orientation) scenery->SetInstanceOrientation(frLuaReadInteger(L, 1), *orientation);
  return 0;
}

int SetWinter(lua_State* L) {
  const bool winter = frLuaReadBoolean(L, 1);
  const bool variant = frLuaReadBoolean(L, 2);
  SetSeasonCategoryMask(variant ? kWinterCategoryMask : kSummerCategoryMask);
  if (Level* level = GetCurrentLevel()) level->SetWinter(winter);
  return 0;
}

// ---- water ----

int AddWaterBody(lua_State* L) {
  WaterManager* water = Water();
  // The wave argument is read by position but a new body always starts with waves.
  const int32_t id = water ? water->AddBody(frLuaReadVector(L, 1), frLuaReadVector(L, 2), 0) : -1;
  lua_pushnumber(L, lua_Number(id));
  return 1;
}

int ModifyWaterBody(lua_State* L) {
  if (WaterManager* water = Water())
    water->ModifyBody(frLuaReadInteger(L, 1), frLuaReadVector(L, 2), frLuaReadVector(L, 3), frLuaReadBoolean(L, 4));
  return 0;
}

int RemoveWaterBody(lua_State* L) {
  if (WaterManager* water = Water()) water->RemoveBody(frLuaReadInteger(L, 1));
  return 0;
}

int SetCursedWater(lua_State* L) {
  if (WaterManager* water = Water()) water->SetCursedWater(frLuaReadBoolean(L, 1));
  return 0;
}

// ---- volume bodies ----

int AddVolumeBody(lua_State* L) {
  VolumeBodyManager* volumes = Volumes();
  const char* top = lua_gettop(L) >= 5 ? frLuaReadString(L, 5) : "";
  const int32_t id = volumes ? volumes->Add(frLuaReadVector(L, 1), frLuaReadVector(L, 2), frLuaReadString(L, 3),
                                            frLuaReadString(L, 4), top)
                             : -1;
  lua_pushnumber(L, lua_Number(id));
  return 1;
}

int ModifyVolumeBody(lua_State* L) {
  VolumeBodyManager* volumes = Volumes();
  VolumeBody* body = volumes ? volumes->Find(frLuaReadInteger(L, 1)) : nullptr;
  if (body) body->SetBox(frLuaReadVector(L, 2), frLuaReadVector(L, 3));
  return 0;
}

int RemoveVolumeBody(lua_State* L) {
  if (VolumeBodyManager* volumes = Volumes()) volumes->Remove(frLuaReadInteger(L, 1));
  return 0;
}

f3dColour ReadColour(lua_State* L, int index) {
  const Vec4 c = frLuaReadVector(L, index);
  return f3dColour::FromFloatRGBA(c.x, c.y, c.z, float(frLuaReadNumber(L, index + 1)));
}

// Colours from (vector3, alpha) pairs from `first` on: a pair whose colour is
// not a vector3 repeats the one before it.
void ReadColourRun(lua_State* L, int first, f3dColour* colours, int count) {
  colours[0] = ReadColour(L, first);
  for (int i = 1; i < count; ++i) {
    const int at = first + 2 * i;
    colours[i] = lua_isvector3(L, at) ? ReadColour(L, at) : colours[i - 1];
  }
}

int SetFrontVertexDiffuse(lua_State* L) {
  VolumeBodyManager* volumes = Volumes();
  VolumeBody* body = volumes ? volumes->Find(frLuaReadInteger(L, 1)) : nullptr;
  if (!body) return 0;
  f3dColour colours[3];
  ReadColourRun(L, 2, colours, 3);
  body->SetFrontVertexDiffuse(colours[0], colours[1], colours[2], float(frLuaReadNumber(L, 8)));
  return 0;
}

int SetTopVertexDiffuse(lua_State* L) {
  VolumeBodyManager* volumes = Volumes();
  VolumeBody* body = volumes ? volumes->Find(frLuaReadInteger(L, 1)) : nullptr;
  if (!body) return 0;
  f3dColour colours[2];
  ReadColourRun(L, 2, colours, 2);
  body->SetTopVertexDiffuse(colours[0], colours[1]);
  return 0;
}

int SetTextureTileSize(lua_State* L) {
  if (VolumeBodyManager* volumes = Volumes())
    volumes->SetTextureTileSize(frLuaReadInteger(L, 1), float(frLuaReadNumber(L, 2)));
  return 0;
}

int SetTilingStyle(lua_State* L) {
  if (VolumeBodyManager* volumes = Volumes()) volumes->SetTilingStyle(frLuaReadInteger(L, 1), LuaLibReadRounded(L, 2));
  return 0;
}

}  // namespace

const luaL_Reg kLuaLibWorldFunctions[] = {
    {"CreateTextureTrail2D", CreateTextureTrail2D},
    {"CreateGameObject3D", CreateGameObject3D},
    {"CreateGameObjectBloomModel", CreateGameObjectBloomModel},
    {"CreateTextureTrail3D", CreateTextureTrail3D},
    {"DestroyTextureTrail3D", frLuaDeferrable<DestroyTextureTrail3D>},
    {"CreateAccelerometers", LuaLib_CreateAccelerometers},
    {"DestroyAccelerometers", frLuaDeferrable<LuaLib_DestroyAccelerometers>},
    {"CreateSnowfield", LuaLib_CreateSnowfield},
    {"DestroySnowfield", frLuaDeferrable<LuaLib_DestroySnowfield>},
    {"RegisterModel", RegisterAsset<kAssetModel>},
    {"RegisterModelAnim", RegisterAsset<kAssetAnimation>},
    {"RegisterTexture", RegisterAsset<kAssetTexture>},
    {"RegisterSprite", RegisterAsset<kAssetSprite>},
    {"CreateSceneryInstance", CreateSceneryInstance},
    {"DestroySceneryInstance", frLuaDeferrable<DestroySceneryInstance>},
    {"GetSceneryInstanceBreezeTarget", GetSceneryInstanceBreezeTarget},
    {"SetSceneryInstanceBreezeTarget", SetSceneryInstanceBreezeTarget},
    {"SetSceneryInstanceGustTarget", SetSceneryInstanceGustTarget},
    {"SetSceneryInstanceMaterialOverride", SetSceneryInstanceMaterialOverride},
    {"SetSceneryInstanceIdleAnimRate", SetSceneryInstanceIdleAnimRate},
    {"SetSceneryInstancePos", SetSceneryInstancePos},
    {"SetSceneryInstanceOr", SetSceneryInstanceOr},
    {"SetWinter", SetWinter},
    {"AddWaterBody", AddWaterBody},
    {"ModifyWaterBody", ModifyWaterBody},
    {"RemoveWaterBody", frLuaDeferrable<RemoveWaterBody>},
    {"SetCursedWater", SetCursedWater},
    {"AddVolumeBody", AddVolumeBody},
    {"ModifyVolumeBody", ModifyVolumeBody},
    {"RemoveVolumeBody", frLuaDeferrable<RemoveVolumeBody>},
    {"SetFrontVertexDiffuse", SetFrontVertexDiffuse},
    {"SetTopVertexDiffuse", SetTopVertexDiffuse},
    {"SetTextureTileSize", SetTextureTileSize},
    {"SetTilingStyle", SetTilingStyle},
    {nullptr, nullptr},
};
