// Creation and closing of states and threads.
// The main thread and the global state are one block; everything else the
// state needs is built in protected mode, so a memory error while opening
// frees what was made and returns null.
#include "lstate.h"

#include <stddef.h>

#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "llex.h"
#include "lmem.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"

#define state_size(x) (sizeof(x) + LUAI_EXTRASPACE)
#define fromstate(l) (cast(lu_byte *, (l)) - LUAI_EXTRASPACE)
#define tostate(l) (cast(lua_State *, cast(lu_byte *, l) + LUAI_EXTRASPACE))

// main thread combines a thread state and the global state
typedef struct LG {
  lua_State l;
  global_State g;
} LG;

static void stack_init(lua_State *L1, lua_State *L) {
  L1->base_ci = luaM_newvector(L, BASIC_CI_SIZE, CallInfo);
  L1->ci = L1->base_ci;
  L1->size_ci = BASIC_CI_SIZE;
  L1->end_ci = L1->base_ci + L1->size_ci - 1;
  L1->stack = luaM_newvector(L, BASIC_STACK_SIZE + EXTRA_STACK, TValue);
  L1->stacksize = BASIC_STACK_SIZE + EXTRA_STACK;
  L1->top = L1->stack;
  L1->stack_last = L1->stack + (L1->stacksize - EXTRA_STACK) - 1;
  L1->ci->func = L1->top;
  setnilvalue(L1->top++); // `function' entry for this `ci'
  L1->base = L1->ci->base = L1->top;
  L1->ci->top = L1->top + LUA_MINSTACK;
}

static void freestack(lua_State *L, lua_State *L1) {
  luaM_freearray(L, L1->base_ci, L1->size_ci, CallInfo);
  luaM_freearray(L, L1->stack, L1->stacksize, TValue);
}

static void f_luaopen(lua_State *L, void *ud) {
  global_State *g = G(L);
  UNUSED(ud);
  stack_init(L, L);
  sethvalue(L, gt(L), luaH_new(L, 0, 2));
  sethvalue(L, registry(L), luaH_new(L, 0, 2));
  luaS_resize(L, MINSTRTABSIZE);
  luaT_init(L);
  luaX_init(L);
  luaS_fix(luaS_newliteral(L, MEMERRMSG));
  g->GCthreshold = 4 * g->totalbytes;
}

static void preinit_state(lua_State *L, global_State *g) {
  G(L) = g;
  L->stack = NULL;
  L->stacksize = 0;
  L->errorJmp = NULL;
  L->hook = NULL;
  L->hookmask = 0;
  L->basehookcount = 0;
  L->allowhook = 1;
  resethookcount(L);
  L->openupval = NULL;
  L->size_ci = 0;
  L->nCcalls = L->baseCcalls = 0;
  L->status = 0;
  L->base_ci = L->ci = L->end_ci = NULL;
  L->savedpc = NULL;
  L->errfunc = 0;
  L->top = L->base = L->stack_last = NULL;
  L->gclist = NULL;
  setnilvalue(gt(L));
  setnilvalue(&L->env);
}

static void close_state(lua_State *L) {
  global_State *g = G(L);
  if (L->stack) luaF_close(L, L->stack);
  luaC_freeall(L);
  luaM_freearray(L, G(L)->strt.hash, G(L)->strt.size, TString *);
  luaZ_freebuffer(L, &g->buff);
  freestack(L, L);
  (*g->frealloc)(g->ud, fromstate(L), state_size(LG), 0);
}

lua_State *luaE_newthread(lua_State *L) {
  lua_State *L1 = tostate(luaM_malloc(L, state_size(lua_State)));
  preinit_state(L1, G(L));
  luaC_link(L, obj2gco(L1), LUA_TTHREAD);
  // anchored on the stack: allocating its stack may run a full collection
  TValue tv;
  setthvalue(L, &tv, L1);
  luaD_anchored(L, &tv, [&] { stack_init(L1, L); });
  setobj2n(L, gt(L1), gt(L)); // share table of globals
  L1->hookmask = L->hookmask;
  L1->basehookcount = L->basehookcount;
  L1->hook = L->hook;
  resethookcount(L1);
  return L1;
}

void luaE_freethread(lua_State *L, lua_State *L1) {
  if (L1->stack) luaF_close(L1, L1->stack); // close all upvalues for this thread
  if (L1->stack || L1->base_ci) freestack(L, L1);
  luaM_freemem(L, fromstate(L1), state_size(lua_State));
}

LUA_API lua_State *lua_newstate(lua_Alloc f, void *ud) {
  void *l = (*f)(ud, NULL, 0, state_size(LG));
  if (l == NULL) return NULL;
  lua_State *L = tostate(l);
  global_State *g = &((LG *)L)->g;
  L->next = NULL;
  L->tt = LUA_TTHREAD;
  g->currentwhite = bit2mask(WHITE0BIT, FIXEDBIT);
  L->marked = luaC_white(g);
  set2bits(L->marked, FIXEDBIT, SFIXEDBIT);
  preinit_state(L, g);
  g->frealloc = f;
  g->ud = ud;
  g->mainthread = L;
  g->uvhead.u.l.prev = &g->uvhead;
  g->uvhead.u.l.next = &g->uvhead;
  g->GCthreshold = 0; // no collection while the state is built
  g->strt.size = 0;
  g->strt.nuse = 0;
  g->strt.hash = NULL;
  setnilvalue(registry(L));
  luaZ_initbuffer(L, &g->buff);
  g->panic = NULL;
  g->sqrtfn = NULL;
  g->nativecalls = 0;
  g->settlepending = 0;
  g->settle = NULL;
  g->gcstate = GCSpause;
  g->gcflags = 0;
  g->rootgc = obj2gco(L);
  g->sweepstrgc = 0;
  g->sweepgc = &g->rootgc;
  g->gray = NULL;
  g->grayagain = NULL;
  g->weak = NULL;
  g->tmudata = NULL;
  g->totalbytes = sizeof(LG);
  g->memlimit = 0;
  g->estimate = 0;
  g->gcpause = LUAI_GCPAUSE;
  g->gcstepmul = LUAI_GCMUL;
  g->gcdept = 0;
  for (int i = 0; i < NUM_TAGS; i++) g->mt[i] = NULL;
  for (int i = 0; i < TM_N; i++) g->tmname[i] = NULL;
  if (luaD_rawrunprotected(L, f_luaopen, NULL) != 0) {
    close_state(L); // memory allocation error: free partial state
    L = NULL;
  }
  return L;
}

static void callallgcTM(lua_State *L, void *ud) {
  UNUSED(ud);
  luaC_callGCTM(L); // call GC metamethods for all udata
}

LUA_API void lua_close(lua_State *L) {
  L = G(L)->mainthread; // only the main thread can be closed
  luaF_close(L, L->stack);
  luaC_separateudata(L, 1); // separate all udata with GC metamethods
  L->errfunc = 0;
  do { // repeat until no more errors
    L->ci = L->base_ci;
    L->base = L->top = L->ci->base;
    L->nCcalls = L->baseCcalls = 0;
  } while (luaD_rawrunprotected(L, callallgcTM, NULL) != 0);
  close_state(L);
}
