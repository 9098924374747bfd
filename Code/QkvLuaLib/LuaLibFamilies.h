// The built LuaLib families, in registration order; the registrar walks
// this list, and a new family joins the table by joining the list.
#pragma once
#include "lua/stdlib/lualibs.h"

// Each entry a luaL_Reg array ending in {nullptr, nullptr}; the list ends in nullptr.
extern const luaL_Reg* const kLuaLibFamilies[];
