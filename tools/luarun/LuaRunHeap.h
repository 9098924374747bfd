// The script heap of the luarun tool: a state allocates as the game's script
// world does, from a 16 MiB kit heap of its own with the game's flags, locked
// once by the thread that opens it, its core called directly. So run times and
// heap shapes measured through it are the game's.
#pragma once

class fHeap;
struct lua_State;

struct LuaRunHeap {
  fHeap *heap = nullptr;
  lua_State *state = nullptr;
};

// Makes the heap and a state on it with no libraries open; false (and nothing
// held) when the state cannot be made. Freed chunks wait on the core's quick
// lists, as the game's allocator has them, unless quickLists is false.
bool LuaRunOpen(LuaRunHeap *run, bool quickLists);
// Closes the state and gives the heap back.
void LuaRunClose(LuaRunHeap *run);
