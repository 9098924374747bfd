// LuaLib's game flow, time and media: the application's life cycle (quit,
// focus, suspension, frame rate), the sub-game clock, random numbers and
// player slot, movies, the story and audio overlays, the global audio pause,
// a rectangle test, text-symbol line counts, the language name and debugger
// output. Each is a thin call into the object that owns the state; none
// raises an error, and with no owner alive a call does nothing.
#pragma once
#include "lua/stdlib/lualibs.h"

extern const luaL_Reg kLuaLibFlowFunctions[];
