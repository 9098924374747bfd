// Module names map to files as in Lua's own path search: dots become folder
// separators and ".lua" is appended, below one base folder. Names that could
// leave the base folder (a separator or an empty component) are not looked up.
#include "tools/luarun/LuaRunLoader.h"

#include <cstdio>
#include <string>

#include "lua/stdlib/lualibs.h"

namespace {

bool StaysInside(const std::string &name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  if (name.find("..") != std::string::npos) return false;
  return name.find_first_of("/\\:") == std::string::npos;
}

int FileLoader(lua_State *L) {
  std::string name = luaL_checkstring(L, 1);
  if (!StaysInside(name)) return 0;
  std::string path = lua_tostring(L, lua_upvalueindex(1));
  if (!path.empty() && path.back() != '/') path += '/';
  for (char c : name) path += c == '.' ? '/' : c;
  path += ".lua";
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
  } else {
    lua_pushfstring(L, "\n\tno file '%s'", path.c_str());
    return 1;
  }
  if (luaL_loadfile(L, path.c_str()) != 0)
    luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name.c_str(), path.c_str(),
               lua_tostring(L, -1));
  return 1;
}

}  // namespace

void LuaRunAddFileLoader(lua_State *L, const char *baseDirectory) {
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "loaders");
  int n = int(lua_objlen(L, -1));
  lua_pushstring(L, baseDirectory ? baseDirectory : "");
  lua_pushcclosure(L, FileLoader, 1);
  lua_rawseti(L, -2, n + 1);
  lua_pop(L, 2);
}

int LuaRunFile(lua_State *L, const char *path, int argc, const char *const *args) {
  luaL_openlibs(L);
  std::string script = path;
  size_t slash = script.find_last_of('/');
  std::string base = slash == std::string::npos ? "" : slash == 0 ? "/" : script.substr(0, slash);
  LuaRunAddFileLoader(L, base.c_str());
  int status = luaL_loadfile(L, path);
  if (status != 0) return status;
  for (int i = 0; i < argc; i++) lua_pushstring(L, args[i]);
  return lua_pcall(L, argc, 0, 0);
}
