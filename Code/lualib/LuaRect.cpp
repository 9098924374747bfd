// fRect: new (a square round a centre, or two corners), Contains and the
// extent getters. Methods read self with the class's is-a test, so another
// class's wrapper raises the bad-self message instead of being read as a
// rectangle.
#include "Code/lualib/LuaRect.h"

#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaPreload.h"

namespace {

const char* const kRectName = "fRect";

extern const frLuaClassDesc kRectClass;
using RectClass = frLuaClass<kRectClass>;

Vec4 Corner(float x, float y) { return Vec4{x, y, 0.0f, 0.0f}; }

// Null for a wrapper whose block could not be had: such a rectangle reads as
// the empty one at the origin.
fRect Self(lua_State* L, const char* method) {
  const fRect* rect = RectClass::SelfValue<fRect>(L, method);
  return rect ? *rect : fRect{};
}

int New(lua_State* L) {
  fRect rect{};
  const int count = lua_gettop(L);
  if (count == 2) {
    const Vec4 centre = frLuaReadVector(L, 1);
    const float half = float(frLuaReadNumber(L, 2));
    rect.min = Corner(centre.x - half, centre.y - half);
    rect.max = Corner(centre.x + half, centre.y + half);
  } else if (count == 4) {
    rect.min = Corner(float(frLuaReadNumber(L, 1)), float(frLuaReadNumber(L, 2)));
    rect.max = Corner(float(frLuaReadNumber(L, 3)), float(frLuaReadNumber(L, 4)));
  } else {
    frLuaRaiseError(L, "fRect.new() - invalid params\n");
  }
  return frLuaPushVisitor::ForFunction(L).VisitRect(rect);
}

int Contains(lua_State* L) {
  const fRect rect = Self(L, "Contains");
  lua_pushboolean(L, RectContainsPoint(rect, frLuaReadVector(L, 2)));
  return 1;
}

int GetWidth(lua_State* L) {
  const fRect rect = Self(L, "GetWidth");
  lua_pushnumber(L, rect.max.x - rect.min.x);
  return 1;
}

int GetHeight(lua_State* L) {
  const fRect rect = Self(L, "GetHeight");
  lua_pushnumber(L, rect.max.y - rect.min.y);
  return 1;
}

int GetXMin(lua_State* L) {
  lua_pushnumber(L, Self(L, "GetXMin").min.x);
  return 1;
}

int GetYMin(lua_State* L) {
  lua_pushnumber(L, Self(L, "GetYMin").min.y);
  return 1;
}

void Functions(lua_State* L) {
  frLuaSetFunction({L}, "new", New, -1);
  frLuaSetFunction({L}, "Contains", Contains, -1);
  frLuaSetFunction({L}, "GetWidth", GetWidth, -1);
  frLuaSetFunction({L}, "GetHeight", GetHeight, -1);
  frLuaSetFunction({L}, "GetXMin", GetXMin, -1);
  frLuaSetFunction({L}, "GetYMin", GetYMin, -1);
}

const frLuaClassDesc kRectClass{
    .name = &kRectName, .preload = RectClass::Preload, .gc = frLuaFreeValue, .eq = frLuaEq, .functions = Functions};

}  // namespace

fRect* frLuaToRect(lua_State* L, int index) { return RectClass::To<fRect>(L, index); }

void frLuaNewRect(lua_State* L, const fRect& rect) { RectClass::PushValue(L, rect); }

int frLuaPushVisitor::VisitRect(const fRect& rect) {
  frLuaNewRect(out, rect);
  return ++resultCount;
}

void LuaPreload_fRect(lua_State* L) { RectClass::Preload(L); }
