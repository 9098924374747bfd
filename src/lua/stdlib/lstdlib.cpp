// The two changes made to the stock auxiliary and string libraries, from
// outside their files: luaL_findtable takes a negative size hint to mean
// look-up only, and the string library has no "dump" (nothing writes binary
// chunks). The stock files are compiled with their own versions renamed.
#include <cstring>

#include "lua/stdlib/lualibs.h"

extern "C" int luaopen_string_stock(lua_State *L);

extern "C" const char *luaL_findtable(lua_State *L, int idx, const char *fname, int szhint) {
  lua_pushvalue(L, idx);
  const char *end;
  do {
    end = std::strchr(fname, '.');
    if (end == nullptr) end = fname + std::strlen(fname);
    lua_pushlstring(L, fname, size_t(end - fname));
    lua_rawget(L, -2);
    if (lua_isnil(L, -1) && szhint >= 0) {
      lua_pop(L, 1);
      lua_createtable(L, 0, *end == '.' ? 1 : szhint);
      lua_pushlstring(L, fname, size_t(end - fname));
      lua_pushvalue(L, -2);
      lua_settable(L, -4);
    } else if (!lua_istable(L, -1)) {
      // a missing component (when only looking up) or one that is no table
      lua_pop(L, 2);
      return fname;
    }
    lua_remove(L, -2);
    fname = end + 1;
  } while (*end == '.');
  return nullptr;
}

extern "C" int luaopen_string(lua_State *L) {
  luaopen_string_stock(L);
  lua_pushnil(L);
  lua_setfield(L, -2, "dump");
  return 1;
}
