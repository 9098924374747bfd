// LuaLib's display functions: scripts override the current level's bloom,
// fog, water fog and depth of field, set the lighting mode and up to four
// directional lights, the projected shadow, the fire light, split-screen and
// photo modes and the time factors, and ask about the screen. Each one fills
// a settings record or a field of its owner, which applies it when it renders.
#pragma once
#include "lua/stdlib/lualibs.h"

extern const luaL_Reg kLuaLibDisplayFunctions[];
