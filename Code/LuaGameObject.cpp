// The game-object base and its script class. Methods read their object from
// the wrapper in argument 1 and do nothing (no results) when the wrapper went
// dead with its object.
#include "Code/LuaGameObject.h"

#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaPreload.h"
#include "res/frlua/frLuaClass.h"

LuaGameObject::LuaGameObject(GameObjectHandle handle, int32_t kind, int32_t type, bool mirrored, bool delayed)
    : m_mirrored(mirrored),
      m_handle(handle),
      m_type(type),
      m_subType(kind),
      m_flags(kGameObjectVisible | (delayed ? kGameObjectCreatePending : 0u) |
              (mirrored ? kGameObjectVisibleOnPlayers : 0u)) {
  m_listNode.object = this;
}

LuaGameObject::~LuaGameObject() = default;

namespace {

const char* const kLuaGameObjectName = "LuaGameObject";
using LuaGameObjectClass = frLuaClass<kLuaGameObjectClass>;

LuaGameObject* Self(lua_State* L, const char* method) {
  return LuaGameObjectClass::SelfObject<LuaGameObject>(L, method);
}

int GetType(lua_State* L) {
  LuaGameObject* object = Self(L, "GetType");
  return object ? frLuaPushVisitor::ForFunction(L).VisitInteger(object->Type()) : 0;
}

int GetSubType(lua_State* L) {
  LuaGameObject* object = Self(L, "GetSubType");
  return object ? frLuaPushVisitor::ForFunction(L).VisitInteger(object->SubType()) : 0;
}

int GetOwner(lua_State* L) {
  LuaGameObject* object = Self(L, "GetOwner");
  return object ? frLuaPushVisitor::ForFunction(L).VisitInteger(object->Owner()) : 0;
}

int SetVisible(lua_State* L) {
  LuaGameObject* object = Self(L, "SetVisible");
  if (!object) return 0;
  uint32_t flags = object->Flags() & ~uint32_t(kGameObjectVisible);
  object->SetFlags(flags | (frLuaReadBoolean(L, 1) ? kGameObjectVisible : 0u));
  return 0;
}

int GetVisible(lua_State* L) {
  LuaGameObject* object = Self(L, "GetVisible");
  return object ? frLuaPushVisitor::ForFunction(L).VisitBoolean(object->Flags() & kGameObjectVisible) : 0;
}

int SetVisibleOnPlayer(lua_State* L) {
  LuaGameObject* object = Self(L, "SetVisibleOnPlayer");
  if (!object) return 0;
  // Players 1-4 and 5 (every machine-local slot); other numbers would reach
  // the create-message bit or shift out of the word.
  int32_t player = frLuaReadInteger(L, 1);
  if (player < 1 || player > 5) return 0;
  uint32_t bit = 2u << (player - 1);
  object->SetFlags(frLuaReadBoolean(L, 2) ? object->Flags() | bit : object->Flags() & ~bit);
  return 0;
}

int GetHandle(lua_State* L) {
  LuaGameObject* object = Self(L, "GetHandle");
  return object ? frLuaPushVisitor::ForFunction(L).VisitNumber(float(object->Handle())) : 0;
}

int SetDebugObjectName(lua_State* L) {
  if (LuaGameObject* object = Self(L, "SetDebugObjectName")) object->SetDebugName(frLuaReadString(L, 1));
  return 0;
}

int IsLocal(lua_State* L) {
  LuaGameObject* object = Self(L, "IsLocal");
  return object ? frLuaPushVisitor::ForFunction(L).VisitBoolean(1) : 0;
}

int Equals(lua_State* L) {
  LuaGameObject* object = Self(L, "Equals");
  if (!object) return 0;
  return frLuaPushVisitor::ForFunction(L).VisitBoolean(LuaGameObject::FromLuaValue(L, 1) == object);
}

int SendCreateMsgs(lua_State* L) {
  LuaGameObject* object = Self(L, "SendCreateMsgs");
  if (!object) return 0;
  if (!(object->Flags() & kGameObjectCreatePending)) {
    // Binding errors are the literal text, with no position before it.
    lua_pushstring(L, "Unexpected call of SendCreateMsgs.");
    return lua_error(L);
  }
  // Creation messages go to other machines; a local game has none to send.
  object->SetFlags(object->Flags() & ~uint32_t(kGameObjectCreatePending));
  return 0;
}

void Functions(lua_State* L) {
  static const struct {
    const char* name;
    lua_CFunction function;
  } kMethods[] = {
      {"GetType", GetType},
      {"GetSubType", GetSubType},
      {"GetOwner", GetOwner},
      {"SetVisible", SetVisible},
      {"GetVisible", GetVisible},
      {"SetVisibleOnPlayer", SetVisibleOnPlayer},
      {"GetHandle", GetHandle},
      {"SetDebugObjectName", SetDebugObjectName},
      {"IsLocal", IsLocal},
      {"Equals", Equals},
      {"SendCreateMsgs", SendCreateMsgs},
  };
  for (const auto& method : kMethods) frLuaSetFunction({L}, method.name, method.function, -1);
}

}  // namespace

// Scripts never own game objects (the manager does): no __gc, no __eq.
const frLuaClassDesc kLuaGameObjectClass{
    .name = &kLuaGameObjectName, .preload = LuaGameObjectClass::Preload, .functions = Functions};

LuaGameObject* LuaGameObject::FromLuaValue(lua_State* L, int index) {
  return LuaGameObjectClass::To<LuaGameObject>(L, index);
}

void LuaPreload_LuaGameObject(lua_State* L) { LuaGameObjectClass::Preload(L); }
