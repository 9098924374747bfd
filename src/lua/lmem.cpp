// Memory management of the script core.
// All blocks pass through luaM_realloc_ and luaM_free_, so the global byte
// count always equals the sum of the live blocks; the collector paces itself
// by it.
#include "lmem.h"

#include "ldebug.h"
#include "ldo.h"
#include "lgc.h"
#include "lobject.h"
#include "lstate.h"

#define MINSIZEARRAY 4

void *luaM_growaux_(lua_State *L, void *block, int *size, size_t size_elems, int limit, const char *errormsg) {
  int newsize;
  if (*size >= limit / 2) { // cannot double it
    if (*size >= limit) luaG_runerror(L, errormsg);
    newsize = limit;
  } else {
    newsize = (*size) * 2;
    if (newsize < MINSIZEARRAY) newsize = MINSIZEARRAY;
  }
  void *newblock = luaM_reallocv(L, block, *size, newsize, size_elems);
  *size = newsize;
  return newblock;
}

void *luaM_toobig(lua_State *L) {
  luaG_runerror(L, "memory allocation error: block too big");
}

// The allocation function may run a full collection when memory runs out.
// Finalisers are script code that could move the stack under the caller of
// this allocation, so such a collection leaves them for the next cycle.
// Only the outermost allocation sets and clears the flag: a nested one (the
// collection's own frees) finds it set and leaves it.
namespace {
struct InAllocation {
  global_State *g;
  bool outermost;
  explicit InAllocation(global_State *gs) : g(gs), outermost(!(gs->gcflags & GCFLAG_INALLOC)) {
    g->gcflags |= GCFLAG_INALLOC;
  }
  ~InAllocation() {
    if (outermost) g->gcflags &= cast_byte(~GCFLAG_INALLOC);
  }
};
} // namespace

void *luaM_realloc_(lua_State *L, void *block, size_t osize, size_t nsize) {
  global_State *g = G(L);
  {
    InAllocation inside(g);
    block = (*g->frealloc)(g->ud, block, osize, nsize);
  }
  if (block == NULL && nsize > 0) luaD_throw(L, LUA_ERRMEM);
  g->totalbytes = (g->totalbytes - osize) + nsize;
  return block;
}

// A free never needs memory, so the allocation function does not collect in
// it: no in-allocation flag, no memory error.
void luaM_free_(lua_State *L, void *block, size_t osize) {
  global_State *g = G(L);
  (*g->frealloc)(g->ud, block, osize, 0);
  g->totalbytes -= osize;
}
