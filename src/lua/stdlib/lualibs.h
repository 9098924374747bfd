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

#endif
