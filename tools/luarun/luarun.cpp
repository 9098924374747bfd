// luarun <script.lua> [args...]: runs one script file in a fresh script state
// with the base, package, table, string and math libraries; require finds
// modules as files beside the script. The extra arguments reach the script as
// "..."; an error is printed and gives exit code 1.
#include <cstdio>

#include "lua/stdlib/lualibs.h"
#include "tools/luarun/LuaRunHeap.h"
#include "tools/luarun/LuaRunLoader.h"

namespace {

// Adds the traceback-free position of a runtime error, as the error carries it.
int Report(lua_State *L, int status) {
  if (status == 0) return 0;
  const char *msg = lua_tostring(L, -1);
  std::fprintf(stderr, "luarun: %s\n", msg ? msg : "(error object is not a string)");
  lua_pop(L, 1);
  return 1;
}

int Panic(lua_State *L) {
  std::fprintf(stderr, "luarun: unprotected error: %s\n", lua_tostring(L, -1));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: luarun <script.lua> [args...]\n");
    return 2;
  }
  LuaRunHeap run;
  if (!LuaRunOpen(&run, true)) {
    std::fprintf(stderr, "luarun: cannot create a script state\n");
    return 1;
  }
  lua_State *L = run.state;
  lua_atpanic(L, Panic);
  int status = LuaRunFile(L, argv[1], argc - 2, argv + 2);
  int rc = Report(L, status);
  LuaRunClose(&run);
  return rc;
}
