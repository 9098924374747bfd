// Calls, returns, stack growth, errors, protected calls and coroutines.
// An error throws the innermost recovery record as a C++ exception; the
// protected call that owns the record catches it, restores the stack, the
// native-call count and the error handler, and leaves the error object.
#include "ldo.h"

#include <stdlib.h>
#include <string.h>

#include "ldebug.h"
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lparser.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"
#include "lundump.h"
#include "lvm.h"
#include "lzio.h"

// chain of active protected calls; the thrown exception is a pointer to one
struct lua_longjmp {
  struct lua_longjmp *previous;
  volatile int status;
};

void luaD_seterrorobj(lua_State *L, int errcode, StkId oldtop) {
  switch (errcode) {
    case LUA_ERRMEM: setsvalue2s(L, oldtop, luaS_newliteral(L, MEMERRMSG)); break;
    case LUA_ERRERR: setsvalue2s(L, oldtop, luaS_newliteral(L, "error in error handling")); break;
    case LUA_ERRSYNTAX:
    case LUA_ERRRUN: setobjs2s(L, oldtop, L->top - 1); break; // error message on current top
  }
  L->top = oldtop + 1;
}

// a call-record array grown by a stack overflow goes back to the limit
static void restore_stack_limit(lua_State *L) {
  if (L->size_ci > LUAI_MAXCALLS) {
    int inuse = cast_int(L->ci - L->base_ci);
    if (inuse + 1 < LUAI_MAXCALLS) luaD_reallocCI(L, LUAI_MAXCALLS);
  }
}

static void resetstack(lua_State *L, int status) {
  L->ci = L->base_ci;
  L->base = L->ci->base;
  luaF_close(L, L->base);
  luaD_seterrorobj(L, status, L->base);
  L->nCcalls = L->baseCcalls;
  L->allowhook = 1;
  restore_stack_limit(L);
  L->errfunc = 0;
  L->errorJmp = NULL;
}

void luaD_throw(lua_State *L, int errcode) {
  if (L->errorJmp) {
    L->errorJmp->status = errcode;
    throw L->errorJmp;
  }
  L->status = cast_byte(errcode);
  if (G(L)->panic) {
    resetstack(L, errcode);
    G(L)->panic(L);
  }
  exit(EXIT_FAILURE);
}

int luaD_rawrunprotected(lua_State *L, Pfunc f, void *ud) {
  unsigned short oldnCcalls = L->nCcalls;
  struct lua_longjmp lj;
  lj.status = 0;
  lj.previous = L->errorJmp;
  L->errorJmp = &lj;
  try {
    (*f)(L, ud);
  } catch (...) {
    if (lj.status == 0) lj.status = -1; // an exception that is not a script error
  }
  L->errorJmp = lj.previous;
  L->nCcalls = oldnCcalls;
  return lj.status;
}

/* ---- stack and call records ---- */


static void correctstack(lua_State *L, TValue *oldstack) {
  L->top = (L->top - oldstack) + L->stack;
  for (GCObject *up = L->openupval; up != NULL; up = up->gch.next) gco2uv(up)->v = (gco2uv(up)->v - oldstack) + L->stack;
  for (CallInfo *ci = L->base_ci; ci <= L->ci; ci++) {
    ci->top = (ci->top - oldstack) + L->stack;
    ci->base = (ci->base - oldstack) + L->stack;
    ci->func = (ci->func - oldstack) + L->stack;
  }
  L->base = (L->base - oldstack) + L->stack;
}

// the collector resizes stacks itself: none may run while we hold the old pointer
void luaD_reallocstack(lua_State *L, int newsize) {
  TValue *oldstack = L->stack;
  int realsize = newsize + 1 + EXTRA_STACK;
  luaC_held(L, [&] { luaM_reallocvector(L, L->stack, L->stacksize, realsize, TValue); });
  L->stacksize = realsize;
  L->stack_last = L->stack + newsize;
  correctstack(L, oldstack);
}

void luaD_reallocCI(lua_State *L, int newsize) {
  CallInfo *oldci = L->base_ci;
  luaC_held(L, [&] { luaM_reallocvector(L, L->base_ci, L->size_ci, newsize, CallInfo); });
  L->size_ci = newsize;
  L->ci = (L->ci - oldci) + L->base_ci;
  L->end_ci = L->base_ci + L->size_ci - 1;
}

void luaD_growstack(lua_State *L, int n) {
  if (n <= L->stacksize) luaD_reallocstack(L, 2 * L->stacksize);
  else luaD_reallocstack(L, L->stacksize + n);
}

static CallInfo *growCI(lua_State *L) {
  if (L->size_ci > LUAI_MAXCALLS) { // overflow while handling overflow?
    luaD_throw(L, LUA_ERRERR);
  }
  luaD_reallocCI(L, 2 * L->size_ci);
  if (L->size_ci > LUAI_MAXCALLS) luaG_runerror(L, "stack overflow");
  return ++L->ci;
}

#define inc_ci(L) ((L->ci == L->end_ci) ? growCI(L) : (condhardstacktests(luaD_reallocCI(L, L->size_ci)), ++L->ci))

void luaD_callhook(lua_State *L, int event, int line) {
  lua_Hook hook = L->hook;
  if (hook && L->allowhook) {
    ptrdiff_t top = savestack(L, L->top);
    ptrdiff_t ci_top = savestack(L, L->ci->top);
    lua_Debug ar;
    ar.event = event;
    ar.currentline = line;
    ar.i_ci = (event == LUA_HOOKTAILRET) ? 0 : cast_int(L->ci - L->base_ci);
    luaD_checkstack(L, LUA_MINSTACK);
    L->ci->top = L->top + LUA_MINSTACK;
    L->allowhook = 0; // cannot call hooks inside a hook
    (*hook)(L, &ar);
    L->allowhook = 1;
    L->ci->top = restorestack(L, ci_top);
    L->top = restorestack(L, top);
  }
}

// moves the fixed parameters above the extra arguments; no `arg' table is made
static StkId adjust_varargs(lua_State *L, Proto *p, int actual) {
  int nfixargs = p->numparams;
  for (; actual < nfixargs; ++actual) setnilvalue(L->top++);
  StkId fixed = L->top - actual; // first fixed argument
  StkId base = L->top;           // final position of first argument
  for (int i = 0; i < nfixargs; i++) {
    setobjs2s(L, L->top++, fixed + i);
    setnilvalue(fixed + i);
  }
  return base;
}

static StkId tryfuncTM(lua_State *L, StkId func) {
  const TValue *tm = luaT_gettmbyobj(L, func, TM_CALL);
  ptrdiff_t funcr = savestack(L, func);
  if (!ttisfunction(tm)) luaG_typeerror(L, func, "call");
  // open a hole inside the stack at `func'
  for (StkId p = L->top; p > func; p--) setobjs2s(L, p, p - 1);
  incr_top(L);
  func = restorestack(L, funcr);
  setobj2s(L, func, tm); // tag method is the new function to be called
  return func;
}

int luaD_precall(lua_State *L, StkId func, int nresults) {
  if (!ttisfunction(func)) func = tryfuncTM(L, func); // `func' is not a function: its __call is
  ptrdiff_t funcr = savestack(L, func);
  LClosure *cl = &clvalue(func)->l;
  L->ci->savedpc = L->savedpc;
  if (!cl->isC) { // Lua function? prepare its call
    CallInfo *ci;
    StkId st, base;
    Proto *p = cl->p;
    // a vararg frame starts above the fixed parameters it moves up, and
    // above the nils that stand for missing ones
    luaD_checkstack(L, p->maxstacksize + (p->is_vararg ? p->numparams : 0));
    func = restorestack(L, funcr);
    if (!p->is_vararg) { // no varargs?
      base = func + 1;
      if (L->top > base + p->numparams) L->top = base + p->numparams;
    } else { // vararg function
      int nargs = cast_int(L->top - func) - 1;
      base = adjust_varargs(L, p, nargs);
      func = restorestack(L, funcr); // previous call may change the stack
    }
    ci = inc_ci(L); // now `enter' new function
    ci->func = func;
    L->base = ci->base = base;
    ci->top = L->base + p->maxstacksize;
    L->savedpc = p->code; // starting point
    ci->tailcalls = 0;
    ci->nresults = nresults;
    for (st = L->top; st < ci->top; st++) setnilvalue(st);
    L->top = ci->top;
    if (L->hookmask & LUA_MASKCALL) {
      L->savedpc++; // hooks assume 'pc' is already incremented
      luaD_callhook(L, LUA_HOOKCALL, -1);
      L->savedpc--; // correct 'pc'
    }
    return PCRLUA;
  }
  // native function: call it
  luaD_checkstack(L, LUA_MINSTACK); // ensure minimum stack size
  CallInfo *ci = inc_ci(L);
  ci->func = restorestack(L, funcr);
  L->base = ci->base = ci->func + 1;
  ci->top = L->top + LUA_MINSTACK;
  ci->nresults = nresults;
  if (L->hookmask & LUA_MASKCALL) luaD_callhook(L, LUA_HOOKCALL, -1);
  lua_unlock(L);
  int n = luaD_callnative(L, &curr_func(L)->c); // do the actual call
  lua_lock(L);
  if (n < 0) return PCRYIELD; // yielding?
  luaD_poscall(L, L->top - n);
  return PCRC;
}

void luaD_settle(lua_State *L) {
  global_State *g = G(L);
  g->settlepending = 0;
  if (g->settle) g->settle(L);
}

static StkId callrethooks(lua_State *L, StkId firstResult) {
  ptrdiff_t fr = savestack(L, firstResult); // next call may change stack
  luaD_callhook(L, LUA_HOOKRET, -1);
  if (f_isLua(L->ci)) { // Lua function?
    while (L->ci->tailcalls--) luaD_callhook(L, LUA_HOOKTAILRET, -1); // call hook for eventual tail calls
  }
  return restorestack(L, fr);
}

int luaD_poscall(lua_State *L, StkId firstResult) {
  if (L->hookmask & LUA_MASKRET) firstResult = callrethooks(L, firstResult);
  CallInfo *ci = L->ci--;
  StkId res = ci->func; // res == final position of 1st result
  int wanted = ci->nresults;
  L->base = (ci - 1)->base; // restore base
  L->savedpc = (ci - 1)->savedpc; // restore savedpc
  int i;
  for (i = wanted; i != 0 && firstResult < L->top; i--) setobjs2s(L, res++, firstResult++);
  while (i-- > 0) setnilvalue(res++);
  L->top = res;
  return (wanted - LUA_MULTRET); // 0 iff wanted == LUA_MULTRET
}

void luaD_call(lua_State *L, StkId func, int nResults) {
  if (++L->nCcalls >= LUAI_MAXCCALLS) {
    if (L->nCcalls == LUAI_MAXCCALLS) luaG_runerror(L, "C stack overflow");
    else if (L->nCcalls >= (LUAI_MAXCCALLS + (LUAI_MAXCCALLS >> 3))) luaD_throw(L, LUA_ERRERR); // error while handling stack error
  }
  if (luaD_precall(L, func, nResults) == PCRLUA) luaV_execute(L, 1);
  L->nCcalls--;
  luaC_checkGC(L);
}

/* ---- coroutines ---- */

static void resume(lua_State *L, void *ud) {
  StkId firstArg = cast(StkId, ud);
  CallInfo *ci = L->ci;
  if (L->status == 0) { // start coroutine?
    if (luaD_precall(L, firstArg - 1, LUA_MULTRET) != PCRLUA) return;
  } else { // resuming from previous yield
    L->status = 0;
    if (!f_isLua(ci)) { // `common' yield? finish interrupted execution of `OP_CALL'
      if (luaD_poscall(L, firstArg)) L->top = L->ci->top; // complete it... and correct top if not multiple results
    } else { // yielded inside a hook: just continue its execution
      L->base = L->ci->base;
    }
  }
  luaV_execute(L, cast_int(L->ci - L->base_ci));
}

static int resume_error(lua_State *L, const char *msg) {
  L->top = L->ci->base;
  setsvalue2s(L, L->top, luaS_new(L, msg));
  incr_top(L);
  return LUA_ERRRUN;
}

LUA_API int lua_resume(lua_State *L, int nargs) {
  if (L->status != LUA_YIELD && (L->status != 0 || L->ci != L->base_ci))
    return resume_error(L, "cannot resume non-suspended coroutine");
  if (L->nCcalls >= LUAI_MAXCCALLS) return resume_error(L, "C stack overflow");
  luai_userstateresume(L, nargs);
  L->baseCcalls = ++L->nCcalls;
  int status = luaD_rawrunprotected(L, resume, L->top - nargs);
  if (status != 0) { // error?
    L->status = cast_byte(status); // mark thread as `dead'
    luaD_seterrorobj(L, status, L->top);
    L->ci->top = L->top;
  } else {
    status = L->status;
  }
  --L->nCcalls;
  return status;
}

LUA_API int lua_yield(lua_State *L, int nresults) {
  luai_userstateyield(L, nresults);
  if (L->nCcalls > L->baseCcalls) luaG_runerror(L, "attempt to yield across metamethod/C-call boundary");
  L->base = L->top - nresults; // protect stack slots below
  L->status = LUA_YIELD;
  return -1;
}

int luaD_pcall(lua_State *L, Pfunc func, void *u, ptrdiff_t old_top, ptrdiff_t ef) {
  unsigned short oldnCcalls = L->nCcalls;
  ptrdiff_t old_ci = saveci(L, L->ci);
  lu_byte old_allowhooks = L->allowhook;
  ptrdiff_t old_errfunc = L->errfunc;
  L->errfunc = ef;
  int status = luaD_rawrunprotected(L, func, u);
  if (status != 0) { // an error occurred?
    StkId oldtop = restorestack(L, old_top);
    luaF_close(L, oldtop); // close eventual pending closures
    luaD_seterrorobj(L, status, oldtop);
    L->nCcalls = oldnCcalls;
    L->ci = restoreci(L, old_ci);
    L->base = L->ci->base;
    L->savedpc = L->ci->savedpc;
    L->allowhook = old_allowhooks;
    restore_stack_limit(L);
  }
  L->errfunc = old_errfunc;
  return status;
}

/* ---- protected loading ---- */

struct SParser { // data to `f_parser'
  ZIO *z;
  Mbuffer buff; // buffer to be used by the scanner
  const char *name;
};

static void f_parser(lua_State *L, void *ud) {
  struct SParser *p = cast(struct SParser *, ud);
  luaC_checkGC(L);
  // the prototype is anchored nowhere until its closure is pushed: no collection meanwhile
  luaC_held(L, [&] {
    int c = luaZ_lookahead(p->z);
    Proto *tf = (c == LUA_SIGNATURE[0]) ? luaU_undump(L, p->z, &p->buff, p->name) : luaY_parser(L, p->z, &p->buff, p->name);
    Closure *cl = luaF_newLclosure(L, tf->nups, hvalue(gt(L)));
    cl->l.p = tf;
    for (int i = 0; i < tf->nups; i++) cl->l.upvals[i] = luaF_newupval(L); // initialize eventual upvalues
    setclvalue(L, L->top, cl);
    incr_top(L);
  });
}

int luaD_protectedparser(lua_State *L, ZIO *z, const char *name) {
  struct SParser p;
  p.z = z;
  p.name = name;
  luaZ_initbuffer(L, &p.buff);
  int status = luaD_pcall(L, f_parser, &p, savestack(L, L->top), L->errfunc);
  luaZ_freebuffer(L, &p.buff);
  return status;
}
