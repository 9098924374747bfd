// screen: the shape of the script's split-screen cell and of the back
// buffer, and the world direction through a point of a view. A cell is
// measured in screen heights: from (-w/2, 0) to (w/2, 1).
#include <cmath>

#include "Code/Game/Screen.h"
#include "Code/lualib/CameraLib.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaOrientation.h"
#include "Code/lualib/LuaPreload.h"
#include "res/frlua/frLuaClass.h"

namespace {

const char* const kScreenName = "screen";

extern const frLuaClassDesc kScreenClass;
using ScreenClass = frLuaClass<kScreenClass>;

fRect OwnCell() {
  fRect cell;
  ScriptCellExtent(cell, ScriptCurrentPlayer());
  return cell;
}

int AspectRatio(lua_State* L) {
  const fRect cell = OwnCell();
  lua_pushnumber(L, (cell.max.x - cell.min.x) / (cell.max.y - cell.min.y));
  return 1;
}

int Width(lua_State* L) {
  const fRect cell = OwnCell();
  lua_pushnumber(L, cell.max.x - cell.min.x);
  return 1;
}

int Height(lua_State* L) {
  const fRect cell = OwnCell();
  lua_pushnumber(L, cell.max.y - cell.min.y);
  return 1;
}

int Extent(lua_State* L) {
  const fRect cell = OwnCell();
  lua_pushnumber(L, cell.min.x);
  lua_pushnumber(L, cell.min.y);
  lua_pushnumber(L, cell.max.x);
  lua_pushnumber(L, cell.max.y);
  return 4;
}

// Up to a 4:3 cell the field of view spans the width; a wider cell keeps
// the 4:3 vertical extent. Without an orientation the axes are the identity.
int ScreenToWorldDir(lua_State* L) {
  const float x = float(frLuaReadNumber(L, 1)), y = float(frLuaReadNumber(L, 2));
  const float fov = float(frLuaReadNumber(L, 3));
  const Matrix33 identity{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  const Matrix33* given = frLuaToOrientation(L, 4);
  const Matrix33& axes = given ? *given : identity;
  // A cell index outside 0..3 is the layout's own business: it answers the whole screen.
  const int32_t player = lua_gettop(L) >= 5 ? frLuaReadInteger(L, 5) : ScriptCurrentPlayer();
  fRect cell;
  ScriptCellExtent(cell, player);
  const float aspect = (cell.max.x - cell.min.x) / (cell.max.y - cell.min.y);
  const float t = std::tan(fov / 2.0f);
  float dx, dy;
  if (double(aspect) > 4.0 / 3.0) {
    dx = aspect * 0.75f * t * x;
    dy = 0.75f * t * y;
  } else {
    dx = t * x;
    dy = (t / aspect) * y;
  }
  float d[3];
  const float* r = &axes.R.x;
  const float* u = &axes.U.x;
  const float* f = &axes.F.x;
  for (int i = 0; i < 3; ++i) d[i] = dx * r[i] + f[i] + dy * u[i];
  const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const float fallback[3] = {0.0f, 0.0f, 1.0f};
  for (int i = 0; i < 3; ++i) {
    d[i] /= length;
    if (d[i] != d[i]) d[i] = fallback[i];
  }
  lua_pushvector3(L, d[0], d[1], d[2]);
  return 1;
}

int GetPixelSize(lua_State* L) {
  const Screen& screen = ScriptScreen();
  lua_pushnumber(L, screen.width);
  lua_pushnumber(L, screen.height);
  return 2;
}

void Functions(lua_State* L) {
  frLuaSetFunction({L}, "aspectratio", AspectRatio, -1);
  frLuaSetFunction({L}, "width", Width, -1);
  frLuaSetFunction({L}, "height", Height, -1);
  frLuaSetFunction({L}, "extent", Extent, -1);
  frLuaSetFunction({L}, "screenToWorldDir", ScreenToWorldDir, -1);
  frLuaSetFunction({L}, "GetPixelSize", GetPixelSize, -1);
}

const frLuaClassDesc kScreenClass{.name = &kScreenName, .preload = ScreenClass::Preload, .functions = Functions};

}  // namespace

void LuaPreload_screen(lua_State* L) { ScreenClass::Preload(L); }
