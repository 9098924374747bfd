// Stand-in registrars for the script libraries not built yet: each library
// is registered under its final name with an opener that answers an empty
// table. The issue that builds a library defines its registrar beside the
// library and deletes the line here.
#include "Code/Game/GameLuaEnvironment.h"
#include "Code/lualib/LuaPreload.h"

namespace {

int OpenEmptyLibrary(lua_State* L) {
  lua_newtable(L);
  return 1;
}

}  // namespace

void LuaPreload_gl_debugrenderutils(lua_State* L) { GameLuaPreload(L, "gl_debugrenderutils", OpenEmptyLibrary); }
void LuaPreload_ControllerExLib(lua_State* L) { GameLuaPreload(L, "ControllerExLib", OpenEmptyLibrary); }
