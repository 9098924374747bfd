// The native API: native code works on script values through stack indices
// (1 up from the frame base, -1 down from the top) and pseudo-indices for the
// registry, the running function's environment, the globals and the upvalues
// of the running native closure. Vectors cross the API as floats and are
// read through a pointer into their own stack slot.
#include <cstring>

#include "lapi.h"
#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"
#include "lua.h"
#include "lvm.h"

namespace {

// The API trusts its callers to have made room (lua_checkstack).
inline void api_incr_top(lua_State *L) { L->top++; }

TValue *NilValue() { return const_cast<TValue *>(luaO_nilobject); }

// The slot a pseudo-index names (registry, environment, globals, upvalue).
[[gnu::noinline]] TValue *PseudoSlot(lua_State *L, int idx) {
  switch (idx) {
    case LUA_REGISTRYINDEX:
      return registry(L);
    case LUA_ENVIRONINDEX: {
      Closure *func = curr_func(L);
      sethvalue(L, &L->env, func->c.env);
      return &L->env;
    }
    case LUA_GLOBALSINDEX:
      return gt(L);
    default: {
      Closure *func = curr_func(L);
      int n = LUA_GLOBALSINDEX - idx;
      return n <= func->c.nupvalues ? &func->c.upvalue[n - 1] : NilValue();
    }
  }
}

// The slot an index names; a missing one reads as the static nil. Stack
// indices resolve inline in every API call; pseudo-indices take the call.
[[gnu::always_inline]] inline TValue *Slot(lua_State *L, int idx) {
  if (idx > 0) {
    TValue *o = L->base + (idx - 1);
    return o >= L->top ? NilValue() : o;
  }
  if (idx > LUA_REGISTRYINDEX) return L->top + idx;
  return PseudoSlot(L, idx);
}

// Environment for new closures and userdata: the running function's, or
// the globals at the outermost level.
Table *CurrentEnv(lua_State *L) {
  if (L->ci == L->base_ci) return hvalue(gt(L));
  return curr_func(L)->c.env;
}

void AdjustResults(lua_State *L, int nresults) {
  if (nresults == LUA_MULTRET && L->top >= L->ci->top) L->ci->top = L->top;
}

struct CallArgs {
  StkId func;
  int nresults;
};

void CallProtected(lua_State *L, void *ud) {
  CallArgs *c = static_cast<CallArgs *>(ud);
  luaD_call(L, c->func, c->nresults);
}

struct NativeCallArgs {
  lua_CFunction func;
  void *ud;
};

void CallNativeProtected(lua_State *L, void *ud) {
  NativeCallArgs *c = static_cast<NativeCallArgs *>(ud);
  Closure *cl = luaF_newCclosure(L, 0, CurrentEnv(L));
  cl->c.f = c->func;
  cl->c.passthrough = 1;  // the host's protected entry, like pcall
  setclvalue(L, L->top, cl);
  api_incr_top(L);
  setpvalue(L->top, c->ud);
  api_incr_top(L);
  luaD_call(L, L->top - 2, 0);
}

}  // namespace

void luaA_pushobject(lua_State *L, const TValue *o) {
  setobj2s(L, L->top, o);
  api_incr_top(L);
}

// ------------------------------------------------------------- stack

LUA_API int lua_checkstack(lua_State *L, int size) {
  if (size > LUAI_MAXCSTACK || (L->top - L->base) + size > LUAI_MAXCSTACK) return 0;
  if (size > 0) {
    luaD_checkstack(L, size);
    if (L->ci->top < L->top + size) L->ci->top = L->top + size;
  }
  return 1;
}

LUA_API void lua_xmove(lua_State *from, lua_State *to, int n) {
  if (from == to) return;
  from->top -= n;
  for (int i = 0; i < n; i++) {
    setobj2s(to, to->top, from->top + i);
    to->top++;
  }
}

LUA_API void lua_setlevel(lua_State *from, lua_State *to) { to->nCcalls = from->nCcalls; }

LUA_API lua_CFunction lua_atpanic(lua_State *L, lua_CFunction panicf) {
  lua_CFunction old = G(L)->panic;
  G(L)->panic = panicf;
  return old;
}

LUA_API lua_State *lua_newthread(lua_State *L) {
  luaC_checkGC(L);
  lua_State *L1 = luaE_newthread(L);
  setthvalue(L, L->top, L1);
  api_incr_top(L);
  return L1;
}

LUA_API int lua_gettop(lua_State *L) { return cast_int(L->top - L->base); }

LUA_API void lua_settop(lua_State *L, int idx) {
  if (idx >= 0) {
    while (L->top < L->base + idx) setnilvalue(L->top++);
    L->top = L->base + idx;
  } else {
    L->top += idx + 1;
  }
}

LUA_API void lua_remove(lua_State *L, int idx) {
  StkId p = Slot(L, idx);
  while (++p < L->top) setobjs2s(L, p - 1, p);
  L->top--;
}

LUA_API void lua_insert(lua_State *L, int idx) {
  StkId p = Slot(L, idx);
  for (StkId q = L->top; q > p; q--) setobjs2s(L, q, q - 1);
  setobjs2s(L, p, L->top);
}

LUA_API void lua_replace(lua_State *L, int idx) {
  if (idx == LUA_ENVIRONINDEX && L->ci == L->base_ci) luaG_runerror(L, "no calling environment");
  TValue *o = Slot(L, idx);
  if (idx == LUA_ENVIRONINDEX) {
    Closure *func = curr_func(L);
    func->c.env = hvalue(L->top - 1);
    luaC_barrier(L, func, L->top - 1);
  } else {
    setobj(L, o, L->top - 1);
    if (idx < LUA_GLOBALSINDEX) luaC_barrier(L, curr_func(L), L->top - 1);  // an upvalue
  }
  L->top--;
}

LUA_API void lua_pushvalue(lua_State *L, int idx) {
  setobj2s(L, L->top, Slot(L, idx));
  api_incr_top(L);
}

// ------------------------------------------------------------- reading

LUA_API int lua_type(lua_State *L, int idx) {
  TValue *o = Slot(L, idx);
  return o == luaO_nilobject ? LUA_TNONE : ttype(o);
}

LUA_API const char *lua_typename(lua_State *L, int t) {
  return t == LUA_TNONE ? "no value" : luaT_typenames[t];
}

LUA_API int lua_iscfunction(lua_State *L, int idx) { return iscfunction(Slot(L, idx)); }

LUA_API int lua_isnumber(lua_State *L, int idx) {
  TValue n;
  const TValue *o = Slot(L, idx);
  return tonumber(o, &n);
}

LUA_API int lua_isstring(lua_State *L, int idx) {
  int t = lua_type(L, idx);
  return t == LUA_TSTRING || t == LUA_TNUMBER;
}

LUA_API int lua_isuserdata(lua_State *L, int idx) {
  switch (ttype(Slot(L, idx))) {
    case LUA_TUSERDATA:
    case LUA_TLIGHTUSERDATA:
    case LUA_TVECTOR2:
    case LUA_TVECTOR3:
      return 1;
    default:
      return 0;
  }
}

LUA_API int lua_rawequal(lua_State *L, int index1, int index2) {
  StkId o1 = Slot(L, index1);
  StkId o2 = Slot(L, index2);
  return (o1 == luaO_nilobject || o2 == luaO_nilobject) ? 0 : luaO_rawequalObj(o1, o2);
}

LUA_API int lua_equal(lua_State *L, int index1, int index2) {
  StkId o1 = Slot(L, index1);
  StkId o2 = Slot(L, index2);
  return (o1 == luaO_nilobject || o2 == luaO_nilobject) ? 0 : equalobj(L, o1, o2);
}

LUA_API int lua_lessthan(lua_State *L, int index1, int index2) {
  StkId o1 = Slot(L, index1);
  StkId o2 = Slot(L, index2);
  if (o1 == luaO_nilobject || o2 == luaO_nilobject) return 0;
  // Two numbers compare here; the rest (strings, metamethods, errors) in the VM.
  if (ttisnumber(o1) && ttisnumber(o2)) return luai_numlt(nvalue(o1), nvalue(o2));
  return luaV_lessthan(L, o1, o2);
}

LUA_API lua_Number lua_tonumber(lua_State *L, int idx) {
  TValue n;
  const TValue *o = Slot(L, idx);
  return tonumber(o, &n) ? nvalue(o) : 0;
}

LUA_API lua_Integer lua_tointeger(lua_State *L, int idx) {
  TValue n;
  const TValue *o = Slot(L, idx);
  if (!tonumber(o, &n)) return 0;
  lua_Integer res;
  lua_number2integer(res, nvalue(o));
  return res;
}

LUA_API int lua_toboolean(lua_State *L, int idx) { return !l_isfalse(Slot(L, idx)); }

LUA_API const char *lua_tolstring(lua_State *L, int idx, size_t *len) {
  StkId o = Slot(L, idx);
  if (!ttisstring(o)) {
    if (!luaV_tostring(L, o)) {  // only numbers convert, in place
      if (len) *len = 0;
      return nullptr;
    }
    luaC_checkGC(L);
    o = Slot(L, idx);  // the collector may have moved the stack
  }
  if (len) *len = tsvalue(o)->len;
  return svalue(o);
}

LUA_API size_t lua_objlen(lua_State *L, int idx) {
  StkId o = Slot(L, idx);
  switch (ttype(o)) {
    case LUA_TSTRING:
      return tsvalue(o)->len;
    case LUA_TUSERDATA:
      return uvalue(o)->len;
    case LUA_TTABLE:
      return size_t(luaH_getn(hvalue(o)));
    case LUA_TNUMBER:
      return luaV_tostring(L, o) ? tsvalue(o)->len : 0;
    default:
      return 0;
  }
}

LUA_API lua_CFunction lua_tocfunction(lua_State *L, int idx) {
  StkId o = Slot(L, idx);
  return iscfunction(o) ? clvalue(o)->c.f : nullptr;
}

LUA_API void *lua_touserdata(lua_State *L, int idx) {
  StkId o = Slot(L, idx);
  switch (ttype(o)) {
    case LUA_TUSERDATA:
      return rawuvalue(o) + 1;
    case LUA_TLIGHTUSERDATA:
      return pvalue(o);
    case LUA_TVECTOR2:
    case LUA_TVECTOR3:
      return o->value.v;
    default:
      return nullptr;
  }
}

LUA_API float *lua_tovector(lua_State *L, int idx) { return static_cast<float *>(lua_touserdata(L, idx)); }

LUA_API lua_State *lua_tothread(lua_State *L, int idx) {
  StkId o = Slot(L, idx);
  return ttisthread(o) ? thvalue(o) : nullptr;
}

LUA_API const void *lua_topointer(lua_State *L, int idx) {
  StkId o = Slot(L, idx);
  switch (ttype(o)) {
    case LUA_TTABLE:
      return hvalue(o);
    case LUA_TFUNCTION:
      return clvalue(o);
    case LUA_TTHREAD:
      return thvalue(o);
    case LUA_TUSERDATA:
    case LUA_TLIGHTUSERDATA:
    case LUA_TVECTOR2:
    case LUA_TVECTOR3:
      return lua_touserdata(L, idx);
    default:
      return nullptr;
  }
}

// ------------------------------------------------------------- pushing

LUA_API void lua_pushnil(lua_State *L) {
  setnilvalue(L->top);
  api_incr_top(L);
}

LUA_API void lua_pushnumber(lua_State *L, lua_Number n) {
  setnvalue(L->top, n);
  api_incr_top(L);
}

LUA_API void lua_pushinteger(lua_State *L, lua_Integer n) {
  setnvalue(L->top, cast_num(n));
  api_incr_top(L);
}

LUA_API void lua_pushvector2(lua_State *L, float x, float y) {
  L->top->value.v[2] = 0;
  setv2value(L->top, x, y);
  api_incr_top(L);
}

LUA_API void lua_pushvector3(lua_State *L, float x, float y, float z) {
  setv3value(L->top, x, y, z);
  api_incr_top(L);
}

LUA_API void lua_pushlstring(lua_State *L, const char *s, size_t len) {
  luaC_checkGC(L);
  setsvalue2s(L, L->top, luaS_newlstr(L, s, len));
  api_incr_top(L);
}

LUA_API void lua_pushstring(lua_State *L, const char *s) {
  if (s == nullptr)
    lua_pushnil(L);
  else
    lua_pushlstring(L, s, std::strlen(s));
}

LUA_API const char *lua_pushvfstring(lua_State *L, const char *fmt, va_list argp) {
  luaC_checkGC(L);
  return luaO_pushvfstring(L, fmt, argp);
}

LUA_API const char *lua_pushfstring(lua_State *L, const char *fmt, ...) {
  luaC_checkGC(L);
  va_list argp;
  va_start(argp, fmt);
  const char *ret = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  return ret;
}

LUA_API void lua_pushcclosure(lua_State *L, lua_CFunction fn, int n) {
  luaC_checkGC(L);
  Closure *cl = luaF_newCclosure(L, n, CurrentEnv(L));
  cl->c.f = fn;
  L->top -= n;
  while (n--) setobj2n(L, &cl->c.upvalue[n], L->top + n);
  setclvalue(L, L->top, cl);
  api_incr_top(L);
}

LUA_API void lua_pushboolean(lua_State *L, int b) {
  setbvalue(L->top, b != 0);
  api_incr_top(L);
}

LUA_API void lua_pushlightuserdata(lua_State *L, void *p) {
  setpvalue(L->top, p);
  api_incr_top(L);
}

LUA_API int lua_pushthread(lua_State *L) {
  setthvalue(L, L->top, L);
  api_incr_top(L);
  return G(L)->mainthread == L;
}

// ------------------------------------------------------------- get

LUA_API void lua_gettable(lua_State *L, int idx) {
  StkId t = Slot(L, idx);
  luaV_gettable(L, t, L->top - 1, L->top - 1);
}

LUA_API void lua_getfield(lua_State *L, int idx, const char *k) {
  StkId t = Slot(L, idx);
  TValue key;
  setsvalue(L, &key, luaS_new(L, k));
  luaV_gettable(L, t, &key, L->top);
  api_incr_top(L);
}

LUA_API void lua_rawget(lua_State *L, int idx) {
  StkId t = Slot(L, idx);
  setobj2s(L, L->top - 1, luaH_get(hvalue(t), L->top - 1));
}

LUA_API void lua_rawgeti(lua_State *L, int idx, int n) {
  Table *h = hvalue(Slot(L, idx));
  // The array part answers in place; other keys take the table's lookup.
  const TValue *v = cast(unsigned int, n) - 1u < cast(unsigned int, h->sizearray) ? &h->array[n - 1] : luaH_getnum(h, n);
  setobj2s(L, L->top, v);
  api_incr_top(L);
}

LUA_API void lua_createtable(lua_State *L, int narray, int nrec) {
  luaC_checkGC(L);
  Table *t = luaH_new(L, narray, nrec);
  sethvalue(L, L->top, t);
  api_incr_top(L);
}

LUA_API int lua_getmetatable(lua_State *L, int objindex) {
  const TValue *obj = Slot(L, objindex);
  Table *mt;
  switch (ttype(obj)) {
    case LUA_TTABLE:
      mt = hvalue(obj)->metatable;
      break;
    case LUA_TUSERDATA:
      mt = uvalue(obj)->metatable;
      break;
    case LUA_TVECTOR2:
    case LUA_TVECTOR3:
      mt = nullptr;  // vectors report no metatable, whatever the per-type slot holds
      break;
    default:
      mt = G(L)->mt[ttype(obj)];
      break;
  }
  if (mt == nullptr) return 0;
  sethvalue(L, L->top, mt);
  api_incr_top(L);
  return 1;
}

LUA_API void lua_getfenv(lua_State *L, int idx) {
  StkId o = Slot(L, idx);
  switch (ttype(o)) {
    case LUA_TFUNCTION:
      sethvalue(L, L->top, clvalue(o)->c.env);
      break;
    case LUA_TUSERDATA:
      sethvalue(L, L->top, uvalue(o)->env);
      break;
    case LUA_TTHREAD:
      setobj2s(L, L->top, gt(thvalue(o)));
      break;
    default:
      setnilvalue(L->top);
      break;
  }
  api_incr_top(L);
}

LUA_API void *lua_newuserdata(lua_State *L, size_t size) {
  luaC_checkGC(L);
  Udata *u = luaS_newudata(L, size, CurrentEnv(L));
  setuvalue(L, L->top, u);
  api_incr_top(L);
  return u + 1;
}

// ------------------------------------------------------------- set

LUA_API void lua_settable(lua_State *L, int idx) {
  StkId t = Slot(L, idx);
  luaV_settable(L, t, L->top - 2, L->top - 1);
  L->top -= 2;
}

LUA_API void lua_setfield(lua_State *L, int idx, const char *k) {
  // the new key lives on the stack: the table may grow, and an allocation
  // that fails runs a full collection before it retries
  luaD_checkstack(L, 1);
  StkId t = Slot(L, idx);
  setsvalue2s(L, L->top, luaS_new(L, k));
  api_incr_top(L);
  luaV_settable(L, t, L->top - 1, L->top - 2);
  L->top -= 2;
}

LUA_API void lua_rawset(lua_State *L, int idx) {
  StkId t = Slot(L, idx);
  setobj2t(L, luaH_set(L, hvalue(t), L->top - 2), L->top - 1);
  luaC_barriert(L, hvalue(t), L->top - 1);
  L->top -= 2;
}

LUA_API void lua_rawseti(lua_State *L, int idx, int n) {
  Table *h = hvalue(Slot(L, idx));
  // An array-part slot is written in place; other keys may create one.
  TValue *slot = cast(unsigned int, n) - 1u < cast(unsigned int, h->sizearray) ? &h->array[n - 1] : luaH_setnum(L, h, n);
  setobj2t(L, slot, L->top - 1);
  luaC_barriert(L, h, L->top - 1);
  L->top--;
}

LUA_API int lua_setmetatable(lua_State *L, int objindex) {
  TValue *obj = Slot(L, objindex);
  Table *mt = ttisnil(L->top - 1) ? nullptr : hvalue(L->top - 1);
  switch (ttype(obj)) {
    case LUA_TTABLE:
      hvalue(obj)->metatable = mt;
      if (mt) luaC_objbarriert(L, hvalue(obj), mt);
      break;
    case LUA_TUSERDATA:
      uvalue(obj)->metatable = mt;
      if (mt) luaC_objbarrier(L, rawuvalue(obj), mt);
      break;
    default:
      G(L)->mt[ttype(obj)] = mt;  // the per-type slot that metamethod lookup uses
      break;
  }
  L->top--;
  return 1;
}

LUA_API int lua_setfenv(lua_State *L, int idx) {
  StkId o = Slot(L, idx);
  int res = 1;
  switch (ttype(o)) {
    case LUA_TFUNCTION:
      clvalue(o)->c.env = hvalue(L->top - 1);
      break;
    case LUA_TUSERDATA:
      uvalue(o)->env = hvalue(L->top - 1);
      break;
    case LUA_TTHREAD:
      sethvalue(L, gt(thvalue(o)), hvalue(L->top - 1));
      break;
    default:
      res = 0;
      break;
  }
  if (res) luaC_objbarrier(L, gcvalue(o), hvalue(L->top - 1));
  L->top--;
  return res;
}

// ------------------------------------------------------------- calls

LUA_API void lua_call(lua_State *L, int nargs, int nresults) {
  StkId func = L->top - (nargs + 1);
  luaD_call(L, func, nresults);
  AdjustResults(L, nresults);
}

LUA_API int lua_pcall(lua_State *L, int nargs, int nresults, int errfunc) {
  ptrdiff_t handler = errfunc == 0 ? 0 : savestack(L, Slot(L, errfunc));
  CallArgs c;
  c.func = L->top - (nargs + 1);
  c.nresults = nresults;
  int status = luaD_pcall(L, CallProtected, &c, savestack(L, c.func), handler);
  AdjustResults(L, nresults);
  if (G(L)->settlepending && G(L)->nativecalls == 0) luaD_settle(L);
  return status;
}

LUA_API int lua_cpcall(lua_State *L, lua_CFunction func, void *ud) {
  NativeCallArgs c;
  c.func = func;
  c.ud = ud;
  int status = luaD_pcall(L, CallNativeProtected, &c, savestack(L, L->top), 0);
  if (G(L)->settlepending && G(L)->nativecalls == 0) luaD_settle(L);
  return status;
}

LUA_API int lua_nativecalls(lua_State *L) { return G(L)->nativecalls; }

LUA_API void lua_setsettle(lua_State *L, lua_CFunction settle) { G(L)->settle = settle; }

LUA_API void lua_requestsettle(lua_State *L) { G(L)->settlepending = 1; }

LUA_API void lua_setpassthrough(lua_State *L, int idx) {
  StkId o = Slot(L, idx);
  if (iscfunction(o)) clvalue(o)->c.passthrough = 1;
}

LUA_API int lua_load(lua_State *L, lua_Reader reader, void *data, const char *chunkname) {
  if (!chunkname) chunkname = "?";
  ZIO z;
  luaZ_init(L, &z, reader, data);
  return luaD_protectedparser(L, &z, chunkname);
}

// Nothing in the system writes binary chunks.
LUA_API int lua_dump(lua_State *L, lua_Writer writer, void *data) { return 1; }

LUA_API int lua_status(lua_State *L) { return L->status; }

LUA_API int lua_gc(lua_State *L, int what, int data) {
  global_State *g = G(L);
  switch (what) {
    case LUA_GCSTOP:
      g->gcflags |= GCFLAG_HALTED;
      return 0;
    case LUA_GCRESTART:
      g->gcflags &= lu_byte(~GCFLAG_HALTED);
      return 0;
    case LUA_GCCOLLECT:
      luaC_fullgc(L);
      return 0;
    case LUA_GCCOUNT:
      return cast_int(g->totalbytes >> 10);
    case LUA_GCCOUNTB:
      return cast_int(g->totalbytes & 0x3ff);
    case LUA_GCSTEP:
      return luaC_stepapi(L, data);
    case LUA_GCSETPAUSE: {
      int old = g->gcpause;
      g->gcpause = data;
      return old;
    }
    case LUA_GCSETSTEPMUL: {
      int old = g->gcstepmul;
      g->gcstepmul = data;
      return old;
    }
    case LUA_GCSETMEMLIMIT:
      return luaC_setmemlimit(L, data);
    case LUA_GCGETMEMLIMIT:
      return luaC_getmemlimit(L);
    default:
      return -1;
  }
}

// ------------------------------------------------------------- misc

LUA_API int lua_error(lua_State *L) {
  luaG_errormsg(L);
  return 0;  // not reached
}

LUA_API int lua_next(lua_State *L, int idx) {
  StkId t = Slot(L, idx);
  int more = luaH_next(L, hvalue(t), L->top - 1);
  if (more)
    api_incr_top(L);
  else
    L->top--;  // no more elements: the key goes
  return more;
}

LUA_API void lua_concat(lua_State *L, int n) {
  if (n >= 2) {
    luaC_checkGC(L);
    luaV_concat(L, n, cast_int(L->top - L->base) - 1);
    L->top -= n - 1;
  } else if (n == 0) {
    setsvalue2s(L, L->top, luaS_newlstr(L, "", 0));
    api_incr_top(L);
  }
}

LUA_API lua_Alloc lua_getallocf(lua_State *L, void **ud) {
  if (ud) *ud = G(L)->ud;
  return G(L)->frealloc;
}

LUA_API void lua_setallocf(lua_State *L, lua_Alloc f, void *ud) {
  G(L)->ud = ud;
  G(L)->frealloc = f;
}
