// LuaLib's CreateGameObject2D and DestroyGameObject, which work on the
// object manager of the current script module's world.
#pragma once
#include "lua/stdlib/lualibs.h"

extern const luaL_Reg kLuaLibObjectFunctions[];
