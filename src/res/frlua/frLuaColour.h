// The colour value class as native code reads it: its class key (the
// address of the static that holds its script name) and the packed colour a
// colour wrapper holds. The class itself (its metatable and script
// functions) is registered by the game's script library.
#pragma once
#include "lua/lua.h"

struct f3dColour;

extern const char* const g_colourClassName;
inline const void* frLuaColourClassKey() { return &g_colourClassName; }

bool frLuaIsColour(lua_State* L, int index);
// The packed colour of a colour wrapper (either form); null for any other value.
f3dColour* frLuaToColour(lua_State* L, int index);
