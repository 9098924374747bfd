// Reading colour values: the is-a test against the colour class, then the
// value block of the wrapper, which is one packed f3dColour.
#include "Code/lualib/LuaColour.h"

#include "core/runtime/f3dColour.h"
#include "res/frlua/frLuaClass.h"

const char* const g_colourClassName = "colour";

bool frLuaIsColour(lua_State* L, int index) { return frLuaIsInstance(L, index, frLuaColourClassKey()); }

f3dColour* frLuaToColour(lua_State* L, int index) {
  if (!frLuaIsColour(L, index)) return nullptr;
  return static_cast<f3dColour*>(frLuaGetObjectPointer(L, index));
}
