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

void LuaPreload_camera(lua_State* L) { GameLuaPreload(L, "camera", OpenEmptyLibrary); }
void LuaPreload_gl_debugrenderutils(lua_State* L) { GameLuaPreload(L, "gl_debugrenderutils", OpenEmptyLibrary); }
void LuaPreload_gui(lua_State* L) { GameLuaPreload(L, "gui", OpenEmptyLibrary); }
void LuaPreload_music(lua_State* L) { GameLuaPreload(L, "music", OpenEmptyLibrary); }
void LuaPreload_screen(lua_State* L) { GameLuaPreload(L, "screen", OpenEmptyLibrary); }
void LuaPreload_Sound(lua_State* L) { GameLuaPreload(L, "Sound", OpenEmptyLibrary); }
void LuaPreload_ControllerExLib(lua_State* L) { GameLuaPreload(L, "ControllerExLib", OpenEmptyLibrary); }
void LuaPreload_LuaMinigameGUI(lua_State* L) { GameLuaPreload(L, "LuaMinigameGUI", OpenEmptyLibrary); }
void LuaPreload_LuaLib(lua_State* L) { GameLuaPreload(L, "LuaLib", OpenEmptyLibrary); }
