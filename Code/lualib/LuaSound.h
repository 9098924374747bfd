// The Sound class: static functions that play sound effects and steer the
// listener and reverb, and small values naming a playing sound by its pool
// handle. A Sound never owns its sound; a stale handle makes every method a
// no-op answering 0 or false.
#pragma once
#include "Code/Game/SoundPool.h"
#include "Code/lualib/LuaBinding.h"

extern const frLuaClassDesc kSoundClass;

void frLuaRequireSound(lua_State* L);
bool frLuaIsSound(lua_State* L, int index);
// The handle a Sound wrapper holds; null for any other value.
SoundHandle* frLuaToSound(lua_State* L, int index);
// A new Sound holding the handle (nil when the class cannot be had).
void frLuaPushSound(lua_State* L, SoundHandle handle);
