// Loader of precompiled (binary) chunks. Binary chunks are outside input:
// every count, size and instruction is checked against the data before a
// loaded function can run, and a malformed chunk fails with a syntax error.
#ifndef lundump_h
#define lundump_h

#include "lobject.h"
#include "lzio.h"

// Loads a binary chunk (its first byte still unread in `z`).
Proto *luaU_undump(lua_State *L, ZIO *z, Mbuffer *buff, const char *name);

// Checks that the instructions of `f` can run without touching anything
// outside its frame, constants, upvalues and code; returns the reason or null.
const char *luaU_verifycode(const Proto *f);

#endif
