// The registrars of the game's 33 script libraries: each puts its library's
// opener into package.preload under the library's name and leaves the stack
// as it was; it may run again at any time. A library that needs another one
// first runs that one's registrar, then requires it.
#pragma once
#include "lua/lua.h"

void LuaPreload_camera(lua_State* L);
void LuaPreload_f3dColourF(lua_State* L);
void LuaPreload_colour(lua_State* L);
void LuaPreload_gl_debugrenderutils(lua_State* L);
void LuaPreload_fpsLib(lua_State* L);
void LuaPreload_gui(lua_State* L);
void LuaPreload_music(lua_State* L);
void LuaPreload_orientation(lua_State* L);
void LuaPreload_physics(lua_State* L);
void LuaPreload_screen(lua_State* L);
void LuaPreload_Sound(lua_State* L);
void LuaPreload_CSpriteLib(lua_State* L);
void LuaPreload_textureregion(lua_State* L);
void LuaPreload_LuaAccelerometers(lua_State* L);
void LuaPreload_ControllerExLib(lua_State* L);
void LuaPreload_Flagset(lua_State* L);
void LuaPreload_LuaGameObject(lua_State* L);
void LuaPreload_LuaGameObject2D(lua_State* L);
void LuaPreload_LuaGameObject3D(lua_State* L);
void LuaPreload_LuaGameObjectBloomModel(lua_State* L);
void LuaPreload_LuaMinigameGUI(lua_State* L);
void LuaPreload_LuaPhyBody(lua_State* L);
void LuaPreload_LuaPhyJoint(lua_State* L);
void LuaPreload_LuaPhyJoint_Revolute(lua_State* L);
void LuaPreload_LuaPhyJoint_Prismatic(lua_State* L);
void LuaPreload_LuaPhyUserdata(lua_State* L);
void LuaPreload_VelmarshLib(lua_State* L);
void LuaPreload_LuaSnowfield(lua_State* L);
void LuaPreload_LuaTextureTrail2D(lua_State* L);
void LuaPreload_LuaTextureTrail3D(lua_State* L);
void LuaPreload_fRect(lua_State* L);
void LuaPreload_DrawnCircleDetector(lua_State* L);
void LuaPreload_LuaLib(lua_State* L);
