// The orientation value class: a script-visible 3x3 rotation (rows R, U, F)
// whose wrapper owns one Matrix33 block. Game objects, the camera and the
// physics layer read and push orientations through these calls.
#pragma once
#include "Code/lualib/LuaBinding.h"

extern const frLuaClassDesc kOrientationClass;
using OrientationClass = frLuaClass<kOrientationClass>;

bool frLuaIsOrientation(lua_State* L, int index);
// The rotation an orientation wrapper holds; null for any other value.
Matrix33* frLuaToOrientation(lua_State* L, int index);
void frLuaRequireOrientation(lua_State* L);
// Pushes a new wrapper holding a copy (nil when the class cannot be had).
void frLuaNewOrientation(lua_State* L, const Matrix33& value);
