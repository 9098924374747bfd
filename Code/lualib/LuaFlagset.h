// Flag sets: 32 flags carried as a light userdata whose pointer value is the
// bit word (zero-extended on this 64-bit build), so sets compare by content
// with == and cost no allocation. Physics categories, masks and exclude words
// cross into scripts this way, since a script number cannot hold every
// 32-bit word.
#pragma once
#include <cstdint>

#include "lua/lua.h"

// The word of a light userdata; 0 (the empty set) for anything else, a full
// userdata or a vector included: their pointers are addresses, not flags.
uint32_t frLuaReadFlagset(lua_State* L, int index);
void frLuaPushFlagset(lua_State* L, uint32_t flags);
