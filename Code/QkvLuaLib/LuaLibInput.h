// LuaLib's keyboard and pad queries: Down and Pressed per key word and per
// pad button word, the four stick axes and the mouse wheel. Keys read the
// script key table; pads read the controller of the sub-game's current slot.
#pragma once
#include "lua/stdlib/lualibs.h"

extern const luaL_Reg kLuaLibInputFunctions[];
