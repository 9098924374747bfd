// Package library: require, module and the table "package". Modules come
// from preloaded openers (the class loader) and from resources (the binding
// layer's loader); no dynamic library is ever loaded. Every require counts a
// reference in the module's global table before anything else, and module
// never creates globals: it only finds an existing table.
#include <cstring>

#include "lua/stdlib/lualibs.h"

namespace {

const char kLibraryMeta[] = "_LOADLIB";
const char kLibraryPrefix[] = "LOADLIB: ";

// Its address marks a module that is being loaded.
const int kLoadingMarker = 0;

void *LoadingMarker() { return const_cast<int *>(&kLoadingMarker); }

int CollectLibrary(lua_State *L) {
  void **lib = static_cast<void **>(luaL_checkudata(L, 1, kLibraryMeta));
  *lib = nullptr;
  return 0;
}

// Registers (once) the handle record of a library path; its handle stays empty.
void RegisterLibrary(lua_State *L, const char *path) {
  lua_pushfstring(L, "%s%s", kLibraryPrefix, path);
  lua_gettable(L, LUA_REGISTRYINDEX);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    void **lib = static_cast<void **>(lua_newuserdata(L, sizeof(void *)));
    *lib = nullptr;
    luaL_getmetatable(L, kLibraryMeta);
    lua_setmetatable(L, -2);
    lua_pushfstring(L, "%s%s", kLibraryPrefix, path);
    lua_pushvalue(L, -2);
    lua_settable(L, LUA_REGISTRYINDEX);
  }
  lua_pop(L, 1);
}

int LoadLib(lua_State *L) {
  const char *path = luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  RegisterLibrary(L, path);
  lua_pushnil(L);
  lua_pushliteral(L, "dynamic libraries not enabled; check your Lua installation");
  lua_pushliteral(L, "absent");
  return 3;
}

int SeeAll(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  if (!lua_getmetatable(L, 1)) {
    lua_createtable(L, 0, 1);
    lua_pushvalue(L, -1);
    lua_setmetatable(L, 1);
  }
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_setfield(L, -2, "__index");
  return 0;
}

// Loader 1: the openers entered in package.preload.
int ClassLoader(lua_State *L) {
  const char *name = luaL_checkstring(L, 1);
  lua_getfield(L, LUA_ENVIRONINDEX, "preload");
  if (!lua_istable(L, -1)) luaL_error(L, "'package.preload' must be a table");
  lua_getfield(L, -1, name);
  if (lua_isnil(L, -1)) lua_pushfstring(L, "\n\tLoad from class: Class \"%s\" not registered.", name);
  return 1;
}

// Loader 2: modules held as resources are found by the binding layer, which
// puts its own loader in this place; a state without it has no resources.
int ResourceLoader(lua_State *L) {
  luaL_checkstring(L, 1);
  lua_pushliteral(L, "\n\tLoad from resource: No symbol source set.");
  return 1;
}

int Require(lua_State *L) {
  const char *name = luaL_checkstring(L, 1);
  lua_settop(L, 1);
  luapackage_countreference(L, name);
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");  // 2
  lua_getfield(L, 2, name);
  if (lua_toboolean(L, -1)) {
    if (lua_touserdata(L, -1) == LoadingMarker())
      luaL_error(L, "loop or previous error loading module '%s'", name);
    return 1;
  }
  lua_pop(L, 1);
  lua_getfield(L, LUA_ENVIRONINDEX, "loaders");  // 3
  if (!lua_istable(L, 3)) luaL_error(L, "'package.loaders' must be a table");
  lua_pushliteral(L, "");  // 4: messages of the loaders that failed
  for (int i = 1;; i++) {
    lua_rawgeti(L, 3, i);
    if (lua_isnil(L, -1)) luaL_error(L, "module '%s' not found:%s", name, lua_tostring(L, 4));
    lua_pushstring(L, name);
    lua_call(L, 1, 1);
    if (lua_isfunction(L, -1)) break;
    if (lua_isstring(L, -1))
      lua_concat(L, 2);
    else
      lua_pop(L, 1);
  }
  lua_pushlightuserdata(L, LoadingMarker());
  lua_setfield(L, 2, name);
  lua_pushstring(L, name);
  lua_call(L, 1, 1);
  if (!lua_isnil(L, -1)) {
    lua_pushvalue(L, -1);
    lua_setfield(L, 2, name);
  }
  return 1;
}

void InitModule(lua_State *L, const char *name) {
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "_M");
  lua_pushstring(L, name);
  lua_setfield(L, -2, "_NAME");
  const char *dot = std::strrchr(name, '.');
  size_t packageLen = dot ? size_t(dot - name) + 1 : 0;  // up to and with the last '.'
  lua_pushlstring(L, name, packageLen);
  lua_setfield(L, -2, "_PACKAGE");
}

// The module table becomes the environment of the calling script function.
void SetCallerEnv(lua_State *L) {
  lua_Debug ar;
  if (lua_getstack(L, 1, &ar) == 0 || lua_getinfo(L, "f", &ar) == 0 || lua_iscfunction(L, -1))
    luaL_error(L, "'module' not called from a Lua function");
  lua_pushvalue(L, -2);
  lua_setfenv(L, -2);
  lua_pop(L, 1);
}

int Module(lua_State *L) {
  const char *name = luaL_checkstring(L, 1);
  int lastArg = lua_gettop(L);
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_getfield(L, -1, name);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    // look up only: a module creates no global tables
    if (luaL_findtable(L, LUA_GLOBALSINDEX, name, -1) != nullptr) lua_createtable(L, 0, 5);
  }
  lua_getfield(L, -1, "_NAME");
  bool initialised = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (!initialised) InitModule(L, name);
  SetCallerEnv(L);
  for (int i = 2; i <= lastArg; i++) {
    lua_pushvalue(L, i);
    lua_pushvalue(L, -2);
    lua_call(L, 1, 0);
  }
  return 1;
}

const luaL_Reg kPackageFunctions[] = {
    {"loadlib", LoadLib},
    {"seeall", SeeAll},
    {nullptr, nullptr},
};

const luaL_Reg kGlobalFunctions[] = {
    {"module", Module},
    {"require", Require},
    {nullptr, nullptr},
};

const lua_CFunction kLoaders[] = {ClassLoader, ResourceLoader};

}  // namespace

// A name that runs into a value that is not a table has nowhere to count
// and is left uncounted.
bool luapackage_countreference(lua_State *L, const char *name) {
  int top = lua_gettop(L);
  bool first = false;
  if (luaL_findtable(L, LUA_GLOBALSINDEX, name, 1) == nullptr) {
    lua_getfield(L, -1, "_REFCOUNT");
    lua_Integer count = lua_tointeger(L, -1);
    lua_pop(L, 1);
    first = count == 0;
    lua_pushinteger(L, count + 1);
    lua_setfield(L, -2, "_REFCOUNT");
  }
  lua_settop(L, top);
  return first;
}

extern "C" int luaopen_package(lua_State *L) {
  luaL_newmetatable(L, kLibraryMeta);
  lua_pushcfunction(L, CollectLibrary);
  lua_setfield(L, -2, "__gc");
  luaL_register(L, LUA_LOADLIBNAME, kPackageFunctions);
  lua_pushvalue(L, -1);
  lua_replace(L, LUA_ENVIRONINDEX);  // the package table is the environment of what follows
  lua_createtable(L, int(sizeof(kLoaders) / sizeof(kLoaders[0])), 0);
  for (size_t i = 0; i < sizeof(kLoaders) / sizeof(kLoaders[0]); i++) {
    lua_pushcfunction(L, kLoaders[i]);
    lua_rawseti(L, -2, int(i) + 1);
  }
  lua_setfield(L, -2, "loaders");
  lua_pushliteral(L, LUA_PATH_DEFAULT);
  lua_setfield(L, -2, "path");
  lua_pushliteral(L, LUA_CPATH_DEFAULT);
  lua_setfield(L, -2, "cpath");
  lua_pushliteral(L, LUA_DIRSEP "\n" LUA_PATHSEP "\n" LUA_PATH_MARK "\n" LUA_EXECDIR "\n" LUA_IGMARK);
  lua_setfield(L, -2, "config");
  luaL_findtable(L, LUA_REGISTRYINDEX, "_LOADED", 2);
  lua_setfield(L, -2, "loaded");
  lua_newtable(L);
  lua_setfield(L, -2, "preload");
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  luaL_register(L, nullptr, kGlobalFunctions);
  lua_pop(L, 1);
  return 1;
}
