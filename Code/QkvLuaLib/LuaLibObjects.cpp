// Scripts make 2D objects and hand any game object back for destruction. A
// destruction request marks the object (flag 0x20) and drops the script's
// reference once; a wrapper whose object the manager already deleted holds
// null, so a late request on it is silent and touches no freed memory.
#include "Code/QkvLuaLib/LuaLibObjects.h"

#include "Code/Game/LuaSubgame.h"
#include "Code/Game/ScriptModule.h"
#include "Code/LuaGameObject.h"
#include "Code/LuaGameObject2D.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/world/GameWorld.h"
#include "Code/world/ObjectManager.h"

namespace {

ObjectManager* CurrentObjects() {
  ScriptModule* module = LuaSubgame::GetCurrentScriptModule();
  GameWorld* world = module ? module->World() : nullptr;
  return world ? world->Objects() : nullptr;
}

int CreateGameObject2D(lua_State* L) {
  const int32_t type = frLuaReadInteger(L, 1);
  const bool mirrored = frLuaReadBoolean(L, 2);
  const bool delayed = lua_gettop(L) >= 3 && frLuaReadBoolean(L, 3);
  if (delayed && !mirrored)
    frLuaRaiseError(L, "LuaLib.CreateGameObject2D: can't delay creation message on a non-mirrored object.");
  ObjectManager* objects = CurrentObjects();
  LuaGameObject* object = objects ? objects->CreateObject(kObjectKind2D, type, mirrored, delayed) : nullptr;
  frLuaPushVisitor visitor = frLuaPushVisitor::ForFunction(L);
  return PushLuaGameObject2D(visitor, static_cast<LuaGameObject2D*>(object));
}

int DestroyGameObject(lua_State* L) {
  LuaGameObject* object = LuaGameObject::FromLuaValue(L, 1);
  if (!object) {
    if (frLuaIs(L, 1, kLuaGameObjectClass)) return 0;  // its object is gone already
    frLuaRaiseError(L, "Expected LuaGameObject");
  }
  if (object->Flags() & kGameObjectCreatePending)
    frLuaRaiseError(L, "DestroyGameObject called when waiting for SendCreateMsgs.");
  if (object->Flags() & kGameObjectDestroyRequested) return 0;
  ObjectManager* objects = CurrentObjects();
  if (!objects) return 0;  // no manager to hand it to: left unmarked for a later request
  object->SetFlags(object->Flags() | kGameObjectDestroyRequested);
  objects->DestroyObject(object);
  return 0;
}

}  // namespace

const luaL_Reg kLuaLibObjectFunctions[] = {
    {"CreateGameObject2D", CreateGameObject2D},
    {"DestroyGameObject", frLuaDeferrable<DestroyGameObject>},
    {nullptr, nullptr},
};
