// The colour value classes as the script library makes them: new colour
// wrappers and the float colour f3dColourF. Reading a colour wrapper (its
// class key and packed colour) is the kit's, in res/frlua/frLuaColour.h.
#pragma once
#include "lua/lua.h"
#include "res/frlua/frLuaColour.h"

// The float colour f3dColourF wrappers hold: a value scripts can only hold
// and hand back (SpriteLib gives them out).
struct f3dColourF {
  float r, g, b, a;
};
static_assert(sizeof(f3dColourF) == 16, "four 32-bit floats");

// A new colour wrapper holding the packed word; nil when the class cannot be had.
void frLuaPushColour(lua_State* L, f3dColour colour);
f3dColourF* frLuaToColourF(lua_State* L, int index);
