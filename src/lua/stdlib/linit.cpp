// Opens the libraries of a script state: base, package, table, string and
// math, each called through the API with its name, in that order.
#include "lua/stdlib/lualibs.h"

namespace {

const luaL_Reg kLibraries[] = {
    {"", luaopen_base},
    {LUA_LOADLIBNAME, luaopen_package},
    {LUA_TABLIBNAME, luaopen_table},
    {LUA_STRLIBNAME, luaopen_string},
    {LUA_MATHLIBNAME, luaopen_math},
    {nullptr, nullptr},
};

}  // namespace

extern "C" void luaL_openlibs(lua_State *L) {
  for (const luaL_Reg *lib = kLibraries; lib->func; lib++) {
    lua_pushcfunction(L, lib->func);
    lua_pushstring(L, lib->name);
    lua_call(L, 1, 0);
  }
}
