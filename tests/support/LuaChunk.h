// Runs a chunk of script text in a test's Lua state and answers its error
// text, or "" when it ran through; the stack is as it was either way.
#pragma once
#include <string>

#include "lua/stdlib/lualibs.h"

inline std::string RunLuaChunk(lua_State* L, const std::string& code) {
  std::string error;
  if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(not a string)";
    lua_pop(L, 1);
  }
  return error;
}
