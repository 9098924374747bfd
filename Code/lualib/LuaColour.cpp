// The colour value class (a packed A8R8G8B8 word per wrapper) and the float
// colour f3dColourF. A colour wrapper has no methods: its metatable's
// __index and __newindex read and write the channel keys m_r, m_g, m_b and
// m_a, and scripts call new and set on the class table.
#include "Code/lualib/LuaColour.h"

#include <cstdint>
#include <cstring>

#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaPreload.h"
#include "core/runtime/f3dColour.h"
#include "res/frlua/frLuaClass.h"

namespace {

const char* const kColourFName = "f3dColourF";

extern const frLuaClassDesc kColourClass;
extern const frLuaClassDesc kColourFClass;
using ColourClass = frLuaClass<kColourClass>;
using ColourFClass = frLuaClass<kColourFClass>;

// The packed word of an operand; a missing or non-colour operand reads as 0.
uint32_t PackedOf(lua_State* L, int index) {
  const f3dColour* colour = frLuaToColour(L, index);
  return colour ? colour->argb : 0u;
}

float Channel(lua_State* L, int index) { return float(frLuaReadNumber(L, index)); }

// The packed colour of three or four numbers from the index on.
f3dColour FromNumbers(lua_State* L, int first, int count) {
  if (count == 3) return f3dColour::FromFloatRGB(Channel(L, first), Channel(L, first + 1), Channel(L, first + 2));
  return f3dColour::FromFloatRGBA(Channel(L, first), Channel(L, first + 1), Channel(L, first + 2),
                                  Channel(L, first + 3));
}

int New(lua_State* L) {
  int count = lua_gettop(L);
  f3dColour colour{0xFFFFFFFFu};
  if (count == 1) {
    colour.argb = PackedOf(L, 1);
  } else if (count == 3 || count == 4) {
    colour = FromNumbers(L, 1, count);
  } else if (count != 0) {
    frLuaRaiseError(L, "colour.new() - bad params <colour> or RGB <float> or RGBA <float>.\n");
  }
  frLuaPushColour(L, colour);
  return 1;
}

int Set(lua_State* L) {
  int values = lua_gettop(L) - 1;
  if (values != 1 && values != 3 && values != 4)
    frLuaRaiseError(L, "colour.setColour() - bad params <colour> or RGB <float> or RGBA <float>.\n");
  f3dColour* target = frLuaToColour(L, 1);
  if (!target) return 0;
  if (values == 1) {
    // Not a colour: no colour is read, so the target keeps its value.
    if (const f3dColour* source = frLuaToColour(L, 2)) *target = *source;
    return 0;
  }
  *target = FromNumbers(L, 2, values);
  return 0;
}

// The channel a key names: 0 red, 1 green, 2 blue, 3 alpha (ToFloatRGBA's
// order); -1 for a key that is not three characters beginning "m_".
// Raises the message for "m_" and any other letter.
int ChannelOfKey(lua_State* L, const char* unnamed, const char* invalid) {
  if (!lua_isstring(L, 2)) frLuaRaiseError(L, unnamed);
  size_t length = 0;
  const char* key = lua_tolstring(L, 2, &length);
  if (length != 3 || key[0] != 'm' || key[1] != '_') return -1;
  switch (key[2]) {
    case 'r': return 0;
    case 'g': return 1;
    case 'b': return 2;
    case 'a': return 3;
    default: frLuaRaiseError(L, invalid);
  }
}

int MetaIndex(lua_State* L) {
  int channel = ChannelOfKey(L, "LColourLib::metaIndex() - colour members must be indexed by name",
                             "LColourLib::metaIndex() - invalid colour member");
  const f3dColour* colour = frLuaToColour(L, 1);
  if (channel < 0 || !colour) return 0;
  float rgba[4];
  f3dColour::ToFloatRGBA(*colour, rgba);
  lua_pushnumber(L, rgba[channel]);
  return 1;
}

int MetaNewIndex(lua_State* L) {
  f3dColour* colour = frLuaToColour(L, 1);
  if (!colour) frLuaRaiseError(L, "LColourLib::metaNewIndex() - colour members must be indexed by name");
  int channel = ChannelOfKey(L, "LColourLib::metaNewIndex() - colour members must be indexed by name",
                             "LColourLib::metaNewIndex() - invalid colour member");
  if (channel < 0) return 0;
  float rgba[4];
  f3dColour::ToFloatRGBA(*colour, rgba);
  rgba[channel] = Channel(L, 3);
  *colour = f3dColour::FromFloatRGBA(rgba[0], rgba[1], rgba[2], rgba[3]);
  return 0;
}

// Packed words combine as signed 32-bit integers, wrapping.
int32_t Signed(uint32_t word) { return int32_t(word); }
uint32_t Wrap(int64_t value) { return uint32_t(uint64_t(value)); }

int MetaAdd(lua_State* L) {
  lua_pushnumber(L, lua_Number(Signed(Wrap(int64_t(PackedOf(L, 1)) + PackedOf(L, 2)))));
  return 1;
}

int MetaSub(lua_State* L) {
  lua_pushnumber(L, lua_Number(Signed(Wrap(int64_t(PackedOf(L, 1)) - PackedOf(L, 2)))));
  return 1;
}

int MetaMul(lua_State* L) {
  int factorIndex = lua_isnumber(L, 1) ? 1 : lua_isnumber(L, 2) ? 2 : 0;
  if (factorIndex == 0) {
    // Unsigned words, so the product wraps instead of overflowing; its low word is the same.
    lua_pushnumber(L, lua_Number(Signed(PackedOf(L, 1) * PackedOf(L, 2))));
    return 1;
  }
  float factor = float(lua_tonumber(L, factorIndex));
  float rgba[4];
  f3dColour::ToFloatRGBA(f3dColour{PackedOf(L, 3 - factorIndex)}, rgba);
  frLuaPushColour(L, f3dColour::FromFloatRGBA(rgba[0] * factor, rgba[1] * factor, rgba[2] * factor,
                                               rgba[3] * factor));
  return 1;
}

int MetaDiv(lua_State* L) {
  lua_pushnumber(L, lua_Number(double(PackedOf(L, 1)) / frLuaReadNumber(L, 2)));
  return 1;
}

void ColourFunctions(lua_State* L) {
  frLuaSetFunction({L}, "new", New, -1);
  frLuaSetFunction({L}, "set", Set, -1);
  frLuaSetFunction({L}, "__index", MetaIndex, -1);
  frLuaSetFunction({L}, "__newindex", MetaNewIndex, -1);
  frLuaSetFunction({L}, "__add", MetaAdd, -1);
  frLuaSetFunction({L}, "__sub", MetaSub, -1);
  frLuaSetFunction({L}, "__mul", MetaMul, -1);
  frLuaSetFunction({L}, "__div", MetaDiv, -1);
}

const frLuaClassDesc kColourClass{.name = &g_colourClassName,
                                  .preload = ColourClass::Preload,
                                  .gc = frLuaFreeValue,
                                  .eq = frLuaEq,
                                  .functions = ColourFunctions};
const frLuaClassDesc kColourFClass{
    .name = &kColourFName, .preload = ColourFClass::Preload, .gc = frLuaFreeValue, .eq = frLuaEq};

}  // namespace

void frLuaPushColour(lua_State* L, f3dColour colour) { ColourClass::PushValue(L, colour); }
int frLuaPushVisitor::VisitColourF(const f3dColourF& colour) {
  ColourFClass::PushValue(out, colour);
  return ++resultCount;
}
f3dColourF* frLuaToColourF(lua_State* L, int index) { return ColourFClass::To<f3dColourF>(L, index); }

void LuaPreload_colour(lua_State* L) { ColourClass::Preload(L); }
void LuaPreload_f3dColourF(lua_State* L) { ColourFClass::Preload(L); }
