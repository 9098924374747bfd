// Tag methods: type names and metamethod lookup.
// Values other than tables and full userdata (vectors included) find their
// metatable in the global state's per-type slot for their tag.
#include "ltm.h"

#include <string.h>

#include "lobject.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"

const char *const luaT_typenames[] = {"nil",   "boolean", "userdata", "number",   "vector2", "vector3", "string",
                                      "table", "function", "userdata", "thread", "proto",   "upval"};

void luaT_init(lua_State *L) {
  static const char *const luaT_eventname[] = {"__index", "__newindex", "__gc",  "__mode", "__eq",  "__add",
                                               "__sub",   "__mul",      "__div", "__mod",  "__pow", "__unm",
                                               "__len",   "__lt",       "__le",  "__concat", "__call"};
  static_assert(sizeof(luaT_eventname) / sizeof(luaT_eventname[0]) == TM_N, "one name per event");
  for (int i = 0; i < TM_N; i++) {
    G(L)->tmname[i] = luaS_new(L, luaT_eventname[i]);
    luaS_fix(G(L)->tmname[i]); // never collect these names
  }
}

// for a metatable: a missing event among the first few is cached in its flags
const TValue *luaT_gettm(Table *events, TMS event, TString *ename) {
  const TValue *tm = luaH_getstr(events, ename);
  if (ttisnil(tm)) {
    events->flags |= cast_byte(1u << event);
    return NULL;
  }
  return tm;
}

const TValue *luaT_gettmbyobj(lua_State *L, const TValue *o, TMS event) {
  Table *mt;
  switch (ttype(o)) {
    case LUA_TTABLE: mt = hvalue(o)->metatable; break;
    case LUA_TUSERDATA: mt = uvalue(o)->metatable; break;
    default: mt = G(L)->mt[ttype(o)];
  }
  return mt ? luaH_getstr(mt, G(L)->tmname[event]) : luaO_nilobject;
}
