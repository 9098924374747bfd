// The fRect value class: an axis-aligned 2D rectangle kept as its two
// corners, unordered. Bindings push rectangles with frLuaNewRect, callbacks
// their rectangle results with frLuaPushVisitor::VisitRect.
#pragma once
#include "core/runtime/fMaths.h"
#include "lua/lua.h"

// The rectangle an fRect wrapper holds; null for any other value.
fRect* frLuaToRect(lua_State* L, int index);
// A new wrapper holding a copy (nil when the class cannot be had).
void frLuaNewRect(lua_State* L, const fRect& rect);
