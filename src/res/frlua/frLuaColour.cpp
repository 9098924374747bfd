// Reading colour wrappers from native code: the class key and the packed
// colour under a wrapper. Creating wrappers and the class's script side are
// left to the script library that registers the class.
#include "res/frlua/frLuaColour.h"

#include "core/runtime/f3dColour.h"
#include "res/frlua/frLuaClass.h"

const char* const g_colourClassName = "colour";

bool frLuaIsColour(lua_State* L, int index) { return frLuaIsInstance(L, index, frLuaColourClassKey()); }

f3dColour* frLuaToColour(lua_State* L, int index) {
  if (!frLuaIsColour(L, index)) return nullptr;
  return static_cast<f3dColour*>(frLuaGetObjectPointer(L, index));
}
