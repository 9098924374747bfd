/*
** Calls, stack growth, errors and coroutines.
** Errors unwind with C++ exceptions to the innermost protected call, also
** through native library frames; every pointer into the stack is saved as
** an offset around anything that can reallocate the stack.
*/
#ifndef ldo_h
#define ldo_h

#include "lobject.h"
#include "lstate.h"
#include "lzio.h"

#define luaD_checkstack(L, n)                                              \
  if ((char *)L->stack_last - (char *)L->top <= (n) * (int)sizeof(TValue)) \
    luaD_growstack(L, n);                                                  \
  else                                                                     \
    condhardstacktests(luaD_reallocstack(L, L->stacksize - EXTRA_STACK - 1));

#define incr_top(L) \
  {                 \
    luaD_checkstack(L, 1); \
    L->top++;       \
  }

#define savestack(L, p) ((char *)(p) - (char *)L->stack)
#define restorestack(L, n) ((TValue *)((char *)L->stack + (n)))

#define saveci(L, p) ((char *)(p) - (char *)L->base_ci)
#define restoreci(L, n) ((CallInfo *)((char *)L->base_ci + (n)))

/* results from luaD_precall */
#define PCRLUA 0   /* initiated a call to a Lua function */
#define PCRC 1     /* did a call to a C function */
#define PCRYIELD 2 /* C funtion yielded */

/* type of protected functions, to be ran by `runprotected' */
typedef void (*Pfunc)(lua_State *L, void *ud);


LUAI_FUNC int luaD_protectedparser(lua_State *L, ZIO *z, const char *name);
LUAI_FUNC void luaD_callhook(lua_State *L, int event, int line);
LUAI_FUNC int luaD_precall(lua_State *L, StkId func, int nresults);
/* Runs the settle function (the request is taken first). */
LUAI_FUNC void luaD_settle(lua_State *L);

/* One C function running: counted while it runs, and uncounted however it
   ends (an error unwinds through here). */
struct NativeCall {
  global_State *g;
  explicit NativeCall(global_State *state) : g(state) { g->nativecalls++; }
  ~NativeCall() { g->nativecalls--; }
  NativeCall(const NativeCall &) = delete;
  NativeCall &operator=(const NativeCall &) = delete;
};

/* Runs the C function of the current call record, counted as a native call
   (pass-through entries aside); settles when no native call is left and the
   function did not yield. Its result count. Inline: the interpreter's calls
   of library functions come through here. */
inline int luaD_callnative(lua_State *L, const CClosure *native) {
  global_State *g = G(L);
  int n;
  if (native->passthrough) {
    n = (*native->f)(L);
  } else {
    NativeCall counted(g);
    n = (*native->f)(L);
  }
  if (n >= 0 && g->settlepending && g->nativecalls == 0) luaD_settle(L);
  return n;
}
LUAI_FUNC void luaD_call(lua_State *L, StkId func, int nResults);
LUAI_FUNC int luaD_pcall(lua_State *L, Pfunc func, void *u, ptrdiff_t oldtop, ptrdiff_t ef);
LUAI_FUNC int luaD_poscall(lua_State *L, StkId firstResult);
LUAI_FUNC void luaD_reallocCI(lua_State *L, int newsize);
LUAI_FUNC void luaD_reallocstack(lua_State *L, int newsize);
LUAI_FUNC void luaD_growstack(lua_State *L, int n);

[[noreturn]] LUAI_FUNC void luaD_throw(lua_State *L, int errcode);
LUAI_FUNC int luaD_rawrunprotected(lua_State *L, Pfunc f, void *ud);

LUAI_FUNC void luaD_seterrorobj(lua_State *L, int errcode, StkId oldtop);

#ifdef __cplusplus
/* runs f with v anchored on the stack, so that a collection run inside f's
   allocations keeps it (and what it leads to) alive */
template <class F>
void luaD_anchored(lua_State *L, const TValue *v, F f) {
  luaD_checkstack(L, 1);
  setobj2s(L, L->top, v);
  L->top++;
  try {
    f();
  } catch (...) {
    L->top--;
    throw;
  }
  L->top--;
}
#endif

#endif
