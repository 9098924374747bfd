// The auxiliary library and the standard library openers, for C++ code.
// The headers come from the lua5.1 source package; our lua.h is included
// first so that its include guard keeps the package's own lua.h out.
#ifndef lualibs_h
#define lualibs_h

#include "lua/lua.h"

extern "C" {
#include ".cache/lua5.1/src/lauxlib.h"
#include ".cache/lua5.1/src/lualib.h"
}

// require's reference count: raises _REFCOUNT of the global table at the
// module's dotted name, making the missing tables on the way; whether the
// count was 0 before. The stack is left as it was.
bool luapackage_countreference(lua_State *L, const char *name);

#endif
