// Class registration, wrappers and the weak instance map. The class table
// comes from the context's own module (never the global a script may have
// replaced), called through a one-line script function so that module always
// has a script caller whose environment it may set. What a value is, is
// decided by its metatable's identity in the registry's class tables, read
// raw: no field a script can write and no metamethod takes part.
#include "res/frlua/frLuaClass.h"

#include "lua/stdlib/lualibs.h"

namespace {

const char kModuleCaller[] = "local module, name = ... local t = module(name) return t";

void PushRegistryTable(lua_State* L, void* key) {
  lua_pushlightuserdata(L, key);
  lua_rawget(L, LUA_REGISTRYINDEX);
}

// The key the registry's class tables hold for the value at the index (a
// class table or a class key); null for anything else.
const void* LookUpClass(lua_State* L, void* tableKey, int index) {
  PushRegistryTable(L, tableKey);
  lua_pushvalue(L, index < 0 && index > LUA_REGISTRYINDEX ? index - 1 : index);
  lua_rawget(L, -2);
  const void* key = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
  lua_pop(L, 2);
  return key;
}

void PushWeakMap(lua_State* L) {
  lua_pushlightuserdata(L, frLuaWeakInstanceMapKey());
  lua_rawget(L, LUA_REGISTRYINDEX);
}

// A block shorter than one pointer (newproxy's, say) holds no pointer.
void* FirstWordOfBlock(lua_State* L, int index) {
  if (lua_objlen(L, index) < sizeof(void*)) return nullptr;
  void** block = static_cast<void**>(lua_touserdata(L, index));
  return block ? *block : nullptr;
}

// Nulls the pointer a wrapper (either form) holds, when it holds the object.
void NullWrapper(lua_State* L, int index, void* object) {
  if (lua_type(L, index) == LUA_TTABLE) {
    lua_pushlightuserdata(L, frLuaHeavyUserdataKey());
    lua_rawget(L, index < 0 ? index - 1 : index);
    if (lua_type(L, -1) == LUA_TUSERDATA) NullWrapper(L, -1, object);
    lua_pop(L, 1);
  } else if (lua_type(L, index) == LUA_TUSERDATA && FirstWordOfBlock(L, index) == object) {
    *static_cast<void**>(lua_touserdata(L, index)) = nullptr;
  }
}

}  // namespace

void frLuaRegisterClass(frLuaState state, const char* className, const void* classKey, lua_CFunction gc,
                        lua_CFunction eq) {
  lua_State* L = state.L;
  if (luaL_loadbuffer(L, kModuleCaller, sizeof kModuleCaller - 1, "=frLuaRegisterClass") != 0) lua_error(L);
  PushRegistryTable(L, frLuaModuleKey());
  lua_pushstring(L, className);
  lua_call(L, 2, 1);
  int t = lua_gettop(L);
  if (!lua_istable(L, t)) luaL_error(L, "%s: module gave no table", className);
  const void* holder = LookUpClass(L, frLuaClassTablesKey(), t);
  if (holder && holder != classKey) luaL_error(L, "%s: its table is another class's", className);
  lua_pushvalue(L, t - 1);
  lua_setmetatable(L, t);
  lua_pushvalue(L, t);
  lua_setfield(L, t, "__index");
  frLuaSetFunction(state, "__gc", gc, t);
  frLuaSetFunction(state, "__eq", eq, t);
  lua_pushlightuserdata(L, const_cast<void*>(classKey));
  lua_pushboolean(L, 1);
  lua_rawset(L, t);
  // The first registration is the class for good: later ones (a script that
  // required the class again) set up their table but never become the class.
  PushRegistryTable(L, frLuaClassTablesKey());
  lua_pushlightuserdata(L, const_cast<void*>(classKey));
  lua_rawget(L, -2);
  const bool first = lua_isnil(L, -1);
  lua_pop(L, 1);
  if (first) {
    lua_pushlightuserdata(L, const_cast<void*>(classKey));
    lua_pushvalue(L, t);
    lua_rawset(L, -3);
    lua_pushvalue(L, t);
    lua_pushlightuserdata(L, const_cast<void*>(classKey));
    lua_rawset(L, -3);
    if (const void* baseKey = LookUpClass(L, frLuaClassTablesKey(), t - 1)) {
      PushRegistryTable(L, frLuaClassBasesKey());
      lua_pushlightuserdata(L, const_cast<void*>(classKey));
      lua_pushlightuserdata(L, const_cast<void*>(baseKey));
      lua_rawset(L, -3);
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
}

bool frLuaPushClassTable(lua_State* L, const void* classKey) {
  PushRegistryTable(L, frLuaClassTablesKey());
  lua_pushlightuserdata(L, const_cast<void*>(classKey));
  lua_rawget(L, -2);
  lua_remove(L, -2);
  if (lua_istable(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

const void* frLuaExactClass(lua_State* L, int index) {
  int t = lua_type(L, index);
  if (t != LUA_TTABLE && t != LUA_TUSERDATA) return nullptr;
  if (!lua_getmetatable(L, index)) return nullptr;
  const void* key = LookUpClass(L, frLuaClassTablesKey(), -1);
  lua_pop(L, 1);
  return key;
}

void frLuaSetFunction(frLuaState state, const char* name, lua_CFunction function, int tableIndex) {
  lua_State* L = state.L;
  if (tableIndex <= 0 && tableIndex > -10000) tableIndex = lua_gettop(L) + 1 + tableIndex;
  if (function)
    lua_pushcfunction(L, function);
  else
    lua_pushnil(L);
  lua_setfield(L, tableIndex, name);
}

void* frLuaGetInstanceUserdata(lua_State* L, int index) {
  lua_pushlightuserdata(L, frLuaHeavyUserdataKey());
  lua_rawget(L, index < 0 && index > -10000 ? index - 1 : index);
  void* object = lua_type(L, -1) == LUA_TUSERDATA ? FirstWordOfBlock(L, -1) : nullptr;
  lua_pop(L, 1);
  return object;
}

void* frLuaGetObjectPointer(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TTABLE: return frLuaGetInstanceUserdata(L, index);
    case LUA_TUSERDATA: return FirstWordOfBlock(L, index);
    default: return nullptr;
  }
}

int frLuaEq(lua_State* L) {
  lua_pushboolean(L, frLuaGetObjectPointer(L, 1) == frLuaGetObjectPointer(L, 2));
  return 1;
}

bool frLuaIsInstance(lua_State* L, int index, const void* classKey) {
  for (const void* key = frLuaExactClass(L, index); key;) {
    if (key == classKey) return true;
    lua_pushlightuserdata(L, const_cast<void*>(key));
    key = LookUpClass(L, frLuaClassBasesKey(), -1);
    lua_pop(L, 1);
  }
  return false;
}

bool frLuaPushExistingWrapper(lua_State* L, void* object) {
  PushWeakMap(L);
  lua_pushlightuserdata(L, object);
  lua_rawget(L, -2);
  if (!lua_isnil(L, -1) && lua_getmetatable(L, -1)) {
    bool sameClass = lua_rawequal(L, -1, -4) != 0;
    lua_pop(L, 1);
    if (sameClass) {
      lua_replace(L, -3);  // the wrapper takes the class table's place
      lua_pop(L, 1);
      return true;
    }
  }
  lua_pop(L, 2);
  return false;
}

void frLuaNewWrapper(lua_State* L, void* object) {
  lua_remove(L, -2);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    void** block = static_cast<void**>(lua_newuserdata(L, sizeof(void*)));
    *block = object;
  }
  lua_insert(L, -2);
  lua_setmetatable(L, -2);
}

void frLuaPushNewTrackedWrapper(lua_State* L, void* object) {
  lua_pushnil(L);
  frLuaNewWrapper(L, object);
  PushWeakMap(L);
  lua_pushlightuserdata(L, object);
  lua_pushvalue(L, -3);
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

void* frLuaWrapperPointer(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TUSERDATA ? FirstWordOfBlock(L, index) : nullptr;
}

void frLuaPushNewUntrackedWrapper(lua_State* L, void* object) {
  lua_pushnil(L);
  frLuaNewWrapper(L, object);
  int wrapper = lua_gettop(L);
  lua_pushlightuserdata(L, frLuaUntrackedWrapperMapKey());
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_pushlightuserdata(L, object);
  lua_rawget(L, -2);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushlightuserdata(L, frLuaWeakKeysMetatableKey());
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_setmetatable(L, -2);
    lua_pushlightuserdata(L, object);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
  }
  lua_pushvalue(L, wrapper);
  lua_pushboolean(L, 1);
  lua_rawset(L, -3);
  lua_setfenv(L, wrapper);  // the wrapper keeps its set alive
  lua_settop(L, wrapper);
}

void frLuaForgetObject(lua_State* L, void* object) {
  if (!L || !object) return;
  int top = lua_gettop(L);
  PushWeakMap(L);
  lua_pushlightuserdata(L, object);
  lua_rawget(L, -2);
  NullWrapper(L, -1, object);
  lua_pop(L, 1);
  lua_pushlightuserdata(L, object);
  lua_pushnil(L);
  lua_rawset(L, -3);
  lua_pop(L, 1);

  lua_pushlightuserdata(L, frLuaUntrackedWrapperMapKey());
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_pushlightuserdata(L, object);
  lua_rawget(L, -2);
  if (lua_istable(L, -1)) {
    for (lua_pushnil(L); lua_next(L, -2); lua_pop(L, 1)) NullWrapper(L, -2, object);
    lua_pushlightuserdata(L, object);
    lua_pushnil(L);
    lua_rawset(L, -4);
  }
  lua_settop(L, top);
}

void* frLuaTakeObjectPointer(lua_State* L, int index) {
  void* pointer = frLuaGetObjectPointer(L, index);
  if (pointer) NullWrapper(L, index, pointer);
  return pointer;
}
