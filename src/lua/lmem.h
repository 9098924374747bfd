/*
** Memory management of the script core: every allocation, growth and shrink
** goes through luaM_realloc_, every free through luaM_free_; both keep the
** global byte count, and luaM_realloc_ raises the memory error. Sizes beyond MAX_SIZET (about 4 GiB on every
** machine), or that would overflow, are refused before the allocation
** function is called.
*/
#ifndef lmem_h
#define lmem_h

#include <stddef.h>

#include "llimits.h"
#include "lua.h"

#define MEMERRMSG "not enough memory"

#define luaM_reallocv(L, b, on, n, e)                                                                      \
  ((cast(size_t, (n)) + 1 <= MAX_SIZET / (e)) ? /* +1 to avoid warnings; n may be INT_MAX */              \
       luaM_realloc_(L, (b), (on) * (e), (n) * (e))                                                        \
                                             : luaM_toobig(L))

#define luaM_freemem(L, b, s) luaM_free_(L, (b), (s))
#define luaM_free(L, b) luaM_free_(L, (b), sizeof(*(b)))
#define luaM_freearray(L, b, n, t) luaM_free_(L, (b), cast(size_t, (n)) * sizeof(t))

#define luaM_malloc(L, t) luaM_realloc_(L, NULL, 0, (t))
#define luaM_new(L, t) cast(t *, luaM_malloc(L, sizeof(t)))
#define luaM_newvector(L, n, t) cast(t *, luaM_reallocv(L, NULL, 0, n, sizeof(t)))

#define luaM_growvector(L, v, nelems, size, t, limit, e) \
  if ((nelems) + 1 > (size)) ((v) = cast(t *, luaM_growaux_(L, v, &(size), sizeof(t), limit, e)))

#define luaM_reallocvector(L, v, oldn, n, t) ((v) = cast(t *, luaM_reallocv(L, v, oldn, n, sizeof(t))))

LUAI_FUNC void *luaM_realloc_(lua_State *L, void *block, size_t oldsize, size_t size);
LUAI_FUNC void luaM_free_(lua_State *L, void *block, size_t oldsize);
LUAI_FUNC void *luaM_toobig(lua_State *L);
LUAI_FUNC void *luaM_growaux_(lua_State *L, void *block, int *size, size_t size_elem, int limit, const char *errormsg);

#endif
