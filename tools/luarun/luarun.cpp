// luarun <script.lua> [args...]: runs one script file in a fresh script state
// with the base, package, table, string and math libraries; require finds
// modules as files beside the script. The extra arguments reach the script as
// "..."; an error is printed and gives exit code 1.
#include <cstdio>
#include <string>

#include "lua/stdlib/lualibs.h"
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

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: luarun <script.lua> [args...]\n");
    return 2;
  }
  lua_State *L = luaL_newstate();
  if (L == nullptr) {
    std::fprintf(stderr, "luarun: cannot create a script state\n");
    return 1;
  }
  luaL_openlibs(L);
  std::string script = argv[1];
  size_t slash = script.find_last_of('/');
  std::string base = slash == std::string::npos ? "" : slash == 0 ? "/" : script.substr(0, slash);
  LuaRunAddFileLoader(L, base.c_str());
  int status = luaL_loadfile(L, argv[1]);
  if (status == 0) {
    for (int i = 2; i < argc; i++) lua_pushstring(L, argv[i]);
    status = lua_pcall(L, argc - 2, 0, 0);
  }
  int rc = Report(L, status);
  lua_close(L);
  return rc;
}
