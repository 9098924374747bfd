// The Flagset library: New, SetAll, ClearAll, Set, Clear, Test, Unpack, And,
// Or and Not. No function changes its argument or raises an error.
#include "Code/lualib/LuaFlagset.h"

#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaPreload.h"

namespace {

const char* const kFlagsetName = "Flagset";

extern const frLuaClassDesc kFlagsetClass;
using FlagsetClass = frLuaClass<kFlagsetClass>;

// A flag number truncates toward zero and only its low five bits count, so
// 33 names flag 1 and -1 flag 31; a non-number names flag 0.
uint32_t FlagBit(lua_State* L, int index) {
  const int64_t n = frLuaSaturate<int64_t>(frLuaReadNumber(L, index));
  return 1u << (uint64_t(n) & 31u);
}

uint32_t FlagsFrom(lua_State* L, int first) {
  uint32_t flags = 0;
  for (int i = first, top = lua_gettop(L); i <= top; ++i) flags |= FlagBit(L, i);
  return flags;
}

int Push(lua_State* L, uint32_t flags) {
  frLuaPushFlagset(L, flags);
  return 1;
}

int New(lua_State* L) { return Push(L, FlagsFrom(L, 1)); }
int SetAll(lua_State* L) { return Push(L, 0xFFFFFFFFu); }
int ClearAll(lua_State* L) { return Push(L, 0); }
int Set(lua_State* L) { return Push(L, frLuaReadFlagset(L, 1) | FlagsFrom(L, 2)); }
int Clear(lua_State* L) { return Push(L, frLuaReadFlagset(L, 1) & ~FlagsFrom(L, 2)); }
int And(lua_State* L) { return Push(L, frLuaReadFlagset(L, 1) & frLuaReadFlagset(L, 2)); }
int Or(lua_State* L) { return Push(L, frLuaReadFlagset(L, 1) | frLuaReadFlagset(L, 2)); }
int Not(lua_State* L) { return Push(L, ~frLuaReadFlagset(L, 1)); }

int Test(lua_State* L) {
  lua_pushboolean(L, (frLuaReadFlagset(L, 1) & FlagBit(L, 2)) != 0);
  return 1;
}

int Unpack(lua_State* L) {
  const uint32_t flags = frLuaReadFlagset(L, 1);
  int count = 0;
  if (!lua_checkstack(L, 32)) return 0;
  for (int bit = 0; bit < 32; ++bit) {
    if (!(flags & (1u << bit))) continue;
    lua_pushnumber(L, lua_Number(bit));
    ++count;
  }
  return count;
}

void Functions(lua_State* L) {
  frLuaSetFunction({L}, "New", New, -1);
  frLuaSetFunction({L}, "SetAll", SetAll, -1);
  frLuaSetFunction({L}, "ClearAll", ClearAll, -1);
  frLuaSetFunction({L}, "Set", Set, -1);
  frLuaSetFunction({L}, "Clear", Clear, -1);
  frLuaSetFunction({L}, "Test", Test, -1);
  frLuaSetFunction({L}, "Unpack", Unpack, -1);
  frLuaSetFunction({L}, "And", And, -1);
  frLuaSetFunction({L}, "Or", Or, -1);
  frLuaSetFunction({L}, "Not", Not, -1);
}

const frLuaClassDesc kFlagsetClass{.name = &kFlagsetName, .preload = FlagsetClass::Preload, .functions = Functions};

}  // namespace

uint32_t frLuaReadFlagset(lua_State* L, int index) {
  if (!lua_islightuserdata(L, index)) return 0;
  return uint32_t(reinterpret_cast<uintptr_t>(lua_touserdata(L, index)));
}

void frLuaPushFlagset(lua_State* L, uint32_t flags) {
  lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(flags)));
}

void LuaPreload_Flagset(lua_State* L) { FlagsetClass::Preload(L); }
