// LuaLib, the game's global script table: its registrar, its integer
// constants and the constant-answer functions. The table is the union of
// the families listed in kLuaLibFamilies; a name exists only once the family
// that gives it meaning is built.
#pragma once
#include "lua/stdlib/lualibs.h"

// Registers the "LuaLib" table (cached in _LOADED under its class key), sets
// every family's functions and the constants on it, and leaves it on top.
void LuaLibRegister(lua_State* L);

// The shared constant answers, for families whose names answer one of them.
int LuaLibAnswerFalse(lua_State* L);
int LuaLibAnswerTrue(lua_State* L);
int LuaLibAnswerZero(lua_State* L);
int LuaLibAnswerOne(lua_State* L);

// The names that answer a constant or do nothing on this platform.
extern const luaL_Reg kLuaLibStubFunctions[];
