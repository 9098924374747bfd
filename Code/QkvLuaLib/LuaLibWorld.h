// LuaLib's world family: creating the game objects other than 2D sprite
// objects (3D models, bloom models, 2D and 3D trails) and the script-owned
// helpers, registering assets, and editing the level's scenery, water and
// volume bodies. Each function reads its arguments by position and forwards
// to the manager that owns the target; numbers that name nothing reach the
// managers as indices that name nothing.
#pragma once
#include "lua/stdlib/lualibs.h"

extern const luaL_Reg kLuaLibWorldFunctions[];

#include <cstdint>

class GameWorld;
class StricmpStringMap;

// The game world of the current sub-game's current script module (null when
// there is none): the world whose objects and particles a script call acts on.
GameWorld* LuaLibScriptWorld();
// The current sub-game's own world, which holds the level's scenery, volume
// bodies and water (null without a sub-game).
GameWorld* LuaLibSubgameWorld();
// A number rounded to the nearest integer, saturating like the other readers.
int32_t LuaLibReadRounded(lua_State* L, int index);
// Whether an optional argument is there (present and not nil).
bool LuaLibGiven(lua_State* L, int index);
// A new render-style fallback map from the table at `index`: string and
// number keys and values only, in traversal order; a key already present
// (in any case) keeps its first value. Null when memory runs out.
StricmpStringMap* LuaLibFallbacksFromTable(lua_State* L, int index);
