// Internal helpers of the native API shared with the rest of the core.
#ifndef lapi_h
#define lapi_h

#include "lobject.h"

// Pushes a copy of a whole value slot, so vectors keep all their components.
void luaA_pushobject(lua_State *L, const TValue *o);

#endif
