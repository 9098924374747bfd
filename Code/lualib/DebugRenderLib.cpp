// The "gl_debugrenderutils" script library: debug drawing, which draws
// nothing on this platform. drawbox and drawboxflat hand back their last
// argument (nil without one), as scripts chain them.
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaPreload.h"

namespace {

const char* const kDebugRenderName = "gl_debugrenderutils";

extern const frLuaClassDesc kDebugRenderClass;
using DebugRenderClass = frLuaClass<kDebugRenderClass>;

int LastArgument(lua_State* L) {
  if (lua_gettop(L) == 0) lua_pushnil(L);
  return 1;
}

void Functions(lua_State* L) {
  static const char* const kSilent[] = {"drawsphere",  "drawcross",   "drawline",     "drawrectangle", "draw2Dfrect",
                                        "drawcircle",  "print",       "drawaxes",     "drawpoint2d",   "drawline2d",
                                        "drawcircle2d", "drawGUIFRect", "drawGUILine2d"};
  for (const char* name : kSilent) frLuaSetFunction({L}, name, frLuaNoResult, -1);
  frLuaSetFunction({L}, "drawbox", LastArgument, -1);
  frLuaSetFunction({L}, "drawboxflat", LastArgument, -1);
}

const frLuaClassDesc kDebugRenderClass{
    .name = &kDebugRenderName, .preload = DebugRenderClass::Preload, .functions = Functions};

}  // namespace

void LuaPreload_gl_debugrenderutils(lua_State* L) { DebugRenderClass::Preload(L); }
