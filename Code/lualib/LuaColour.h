// The colour value class as native code reads it: its class key (the
// address of the static that holds its script name) and the packed colour a
// colour wrapper's value block holds.
#pragma once
#include "lua/lua.h"

struct f3dColour;

extern const char* const g_colourClassName;
inline const void* frLuaColourClassKey() { return &g_colourClassName; }

bool frLuaIsColour(lua_State* L, int index);
// The packed colour of a colour wrapper (either form); null for any other value.
f3dColour* frLuaToColour(lua_State* L, int index);

// The float colour f3dColourF wrappers hold: a value scripts can only hold
// and hand back (SpriteLib gives them out).
struct f3dColourF {
  float r, g, b, a;
};
static_assert(sizeof(f3dColourF) == 16, "four 32-bit floats");

// A new colour wrapper holding the packed word; nil when the class cannot be had.
void frLuaPushColour(lua_State* L, f3dColour colour);
void frLuaPushColourF(lua_State* L, const f3dColourF& colour);
f3dColourF* frLuaToColourF(lua_State* L, int index);
