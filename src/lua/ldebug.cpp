// Debug information (stack levels, function info) and runtime errors.
// A bad value is named by symbolic execution: the last instruction before
// the failing one that wrote its register tells a global, field, upvalue or
// method. Vector opcodes are traced by their real destination (R(C), R(A)
// or the A of the word that follows), so they never lend a wrong name.
#include "ldebug.h"

#include <stdarg.h>
#include <stddef.h>
#include <string.h>

#include "ldo.h"
#include "lfunc.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"
#include "lvm.h"

static const char *getfuncname(lua_State *L, CallInfo *ci, const char **name);

static int currentpc(lua_State *L, CallInfo *ci) {
  if (!isLua(ci)) return -1; // function is not a Lua function?
  if (ci == L->ci) ci->savedpc = L->savedpc;
  return pcRel(ci->savedpc, ci_func(ci)->l.p);
}

static int currentline(lua_State *L, CallInfo *ci) {
  int pc = currentpc(L, ci);
  if (pc < 0) return -1; // only active Lua functions have current-line information
  return getline(ci_func(ci)->l.p, pc);
}

LUA_API int lua_getstack(lua_State *L, int level, lua_Debug *ar) {
  int status;
  CallInfo *ci;
  for (ci = L->ci; level > 0 && ci > L->base_ci; ci--) {
    level--;
    if (f_isLua(ci)) level -= ci->tailcalls; // skip lost tail calls
  }
  if (level == 0 && ci > L->base_ci) { // level found?
    status = 1;
    ar->i_ci = cast_int(ci - L->base_ci);
  } else if (level < 0) { // level is of a lost tail call?
    status = 1;
    ar->i_ci = 0;
  } else {
    status = 0; // no such level
  }
  return status;
}

static void funcinfo(lua_Debug *ar, Closure *cl) {
  if (cl->c.isC) {
    ar->source = "=[C]";
    ar->linedefined = -1;
    ar->lastlinedefined = -1;
    ar->what = "C";
  } else {
    ar->source = getstr(cl->l.p->source);
    ar->linedefined = cl->l.p->linedefined;
    ar->lastlinedefined = cl->l.p->lastlinedefined;
    ar->what = (ar->linedefined == 0) ? "main" : "Lua";
  }
  luaO_chunkid(ar->short_src, ar->source, LUA_IDSIZE);
}

static void info_tailcall(lua_Debug *ar) {
  ar->name = ar->namewhat = "";
  ar->what = "tail";
  ar->lastlinedefined = ar->linedefined = ar->currentline = -1;
  ar->source = "=(tail call)";
  luaO_chunkid(ar->short_src, ar->source, LUA_IDSIZE);
  ar->nups = 0;
}

static void collectvalidlines(lua_State *L, Closure *f) {
  if (f == NULL || f->c.isC) {
    setnilvalue(L->top);
  } else {
    Table *t = luaH_new(L, 0, 0);
    int *lineinfo = f->l.p->lineinfo;
    for (int i = 0; i < f->l.p->sizelineinfo; i++) setbvalue(luaH_setnum(L, t, lineinfo[i]), 1);
    sethvalue(L, L->top, t);
  }
  incr_top(L);
}

static int auxgetinfo(lua_State *L, const char *what, lua_Debug *ar, Closure *f, CallInfo *ci) {
  int status = 1;
  if (f == NULL) {
    info_tailcall(ar);
    return status;
  }
  for (; *what; what++) {
    switch (*what) {
      case 'S': funcinfo(ar, f); break;
      case 'l': ar->currentline = (ci) ? currentline(L, ci) : -1; break;
      case 'u': ar->nups = f->c.nupvalues; break;
      case 'n':
        ar->namewhat = (ci) ? getfuncname(L, ci, &ar->name) : NULL;
        if (ar->namewhat == NULL) {
          ar->namewhat = "";
          ar->name = NULL;
        }
        break;
      case 'L':
      case 'f': break; // handled by lua_getinfo
      default: status = 0; // invalid option
    }
  }
  return status;
}

LUA_API int lua_getinfo(lua_State *L, const char *what, lua_Debug *ar) {
  Closure *f = NULL;
  CallInfo *ci = NULL;
  if (*what == '>') {
    StkId func = L->top - 1;
    api_check(L, ttisfunction(func));
    what++; // skip the '>'
    f = clvalue(func);
    L->top--; // pop function
  } else if (ar->i_ci != 0) { // no tail call?
    ci = L->base_ci + ar->i_ci;
    f = clvalue(ci->func);
  }
  int status = auxgetinfo(L, what, ar, f, ci);
  if (strchr(what, 'f')) {
    if (f == NULL) setnilvalue(L->top);
    else setclvalue(L, L->top, f);
    incr_top(L);
  }
  if (strchr(what, 'L')) collectvalidlines(L, f);
  return status;
}

/* ---- symbolic execution and code checker ---- */

#define check(x) \
  if (!(x)) return 0;

#define checkreg(pt, reg) check((reg) < (pt)->maxstacksize)

static int precheck(const Proto *pt) {
  check(pt->maxstacksize <= MAXSTACK);
  check(pt->numparams + (pt->is_vararg & VARARG_HASARG) <= pt->maxstacksize);
  check(pt->sizeupvalues <= pt->nups);
  check(pt->sizelineinfo == pt->sizecode || pt->sizelineinfo == 0);
  check(pt->sizecode > 0 && GET_OPCODE(pt->code[pt->sizecode - 1]) == OP_RETURN);
  return 1;
}

#define checkopenop(pt, pc) luaG_checkopenop((pt)->code[(pc) + 1])

int luaG_checkopenop(Instruction i) {
  switch (GET_OPCODE(i)) {
    case OP_CALL:
    case OP_TAILCALL:
    case OP_RETURN:
    case OP_SETLIST: check(GETARG_B(i) == 0); return 1;
    default: return 0; // invalid instruction after an open call
  }
}

static int checkArgMode(const Proto *pt, int r, enum OpArgMask mode) {
  switch (mode) {
    case OpArgN: check(r == 0); break;
    case OpArgU: break;
    case OpArgR: checkreg(pt, r); break;
    case OpArgK: check(ISK(r) ? INDEXK(r) < pt->sizek : r < pt->maxstacksize); break;
  }
  return 1;
}

// where a vector opcode writes: 'C' for R(C), 'A' for R(A), 'N' for the next word's A
static char vectordest(OpCode op) {
  switch (op) {
    case OP_V2_SET_INDEX:
    case OP_V2_SETLENGTH:
    case OP_V2_SET_NORMALISE:
    case OP_V2_SET_ROTATEAROUNDORIGIN:
    case OP_V2_SET_RIGHTVECTOR:
    case OP_V2_SET_ROTATE:
    case OP_V2_SET_FROMVECTOR3:
    case OP_V3_SETLENGTH:
    case OP_V3_SET_NORMALISE:
    case OP_V3_SET_CROSS:
    case OP_V3_SET_ROTATEAROUND:
    case OP_V3_SET_ROT90CWABOUTX:
    case OP_V3_SET_ROT90CWABOUTY:
    case OP_V3_SET_ROT90CWABOUTZ:
    case OP_V3_SET_ROT90ACWABOUTX:
    case OP_V3_SET_ROT90ACWABOUTY:
    case OP_V3_SET_ROT90ACWABOUTZ:
    case OP_V3_SET_FROMVECTOR2:
    case OP_V3_SET_INDEX: return 'A';
    case OP_V3_ROTATEAROUND:
    case OP_V3_SET: return 'N';
    default: return 'C';
  }
}

static Instruction symbexec(const Proto *pt, int lastpc, int reg) {
  int last = pt->sizecode - 1; // the final return: a `neutral' instruction
  check(precheck(pt));
  for (int pc = 0; pc < lastpc; pc++) {
    Instruction i = pt->code[pc];
    OpCode op = GET_OPCODE(i);
    int a = GETARG_A(i);
    int b = 0;
    int c = 0;
    if (op >= NUM_OPCODES) continue; // unused opcodes run as no-ops
    checkreg(pt, a);
    switch (getOpMode(op)) {
      case iABC:
        b = GETARG_B(i);
        c = GETARG_C(i);
        check(checkArgMode(pt, b, getBMode(op)));
        check(checkArgMode(pt, c, getCMode(op)));
        break;
      case iABx:
        b = GETARG_Bx(i);
        if (getBMode(op) == OpArgK) check(b < pt->sizek);
        break;
      case iAsBx:
        b = GETARG_sBx(i);
        if (getBMode(op) == OpArgR) {
          int dest = pc + 1 + b;
          check(0 <= dest && dest < pt->sizecode);
          if (dest > 0) { // cannot jump to a setlist count
            Instruction d = pt->code[dest - 1];
            check(!(GET_OPCODE(d) == OP_SETLIST && GETARG_C(d) == 0));
          }
        }
        break;
    }
    if (op >= OP_V2_SET) { // vector opcodes: trace their real destination
      switch (vectordest(op)) {
        case 'A':
          if (a == reg) last = pc;
          break;
        case 'C':
          if (c == reg) last = pc;
          break;
        default: { // two words: the second names the destination
          check(pc + 1 < pt->sizecode);
          int dest = GETARG_A(pt->code[pc + 1]);
          checkreg(pt, dest);
          if (dest == reg) last = pc;
          if (reg != NO_REG) pc++; // do not 'execute' the destination word
          break;
        }
      }
      continue;
    }
    if (testAMode(op)) {
      if (a == reg) last = pc; // change register `a'
    }
    if (testTMode(op)) {
      check(pc + 2 < pt->sizecode); // check skip
      check(GET_OPCODE(pt->code[pc + 1]) == OP_JMP);
    }
    switch (op) {
      case OP_LOADBOOL: check(c == 0 || pc + 2 < pt->sizecode); break;
      case OP_LOADNIL:
        if (a <= reg && reg <= b) last = pc; // set registers from `a' to `b'
        break;
      case OP_GETUPVAL:
      case OP_SETUPVAL: check(b < pt->nups); break;
      case OP_GETGLOBAL:
      case OP_SETGLOBAL: check(ttisstring(&pt->k[b])); break;
      case OP_SELF:
        checkreg(pt, a + 1);
        if (reg == a + 1) last = pc;
        break;
      case OP_CONCAT: check(b < c); break; // at least two operands
      case OP_TFORLOOP:
        check(c >= 1);        // at least one result (control variable)
        checkreg(pt, a + 2 + c); // space for results
        if (reg >= a + 2) last = pc; // affect all regs above its base
        break;
      case OP_FORLOOP:
      case OP_FORPREP: checkreg(pt, a + 3); [[fallthrough]];
      case OP_JMP: {
        int dest = pc + 1 + b;
        // not full check and jump is forward and do not skip `lastpc'?
        if (reg != NO_REG && pc < dest && dest <= lastpc) pc += b; // do the jump
        break;
      }
      case OP_CALL:
      case OP_TAILCALL:
        if (b != 0) checkreg(pt, a + b - 1);
        c--; // c = num. returns
        if (c == LUA_MULTRET) {
          check(checkopenop(pt, pc));
        } else if (c != 0) {
          checkreg(pt, a + c - 1);
        }
        if (reg >= a) last = pc; // affect all registers above base
        break;
      case OP_RETURN:
        b--; // b = num. returns
        if (b > 0) checkreg(pt, a + b - 1);
        break;
      case OP_SETLIST:
        if (b > 0) checkreg(pt, a + b);
        if (c == 0) pc++;
        break;
      case OP_CLOSURE: {
        check(b < pt->sizep);
        int nup = pt->p[b]->nups;
        check(pc + nup < pt->sizecode);
        for (int j = 1; j <= nup; j++) {
          OpCode op1 = GET_OPCODE(pt->code[pc + j]);
          check(op1 == OP_GETUPVAL || op1 == OP_MOVE);
        }
        if (reg != NO_REG) pc += nup; // do not 'execute' these pseudo-instructions
        break;
      }
      case OP_VARARG:
        check(pt->is_vararg & VARARG_ISVARARG);
        b--;
        if (b == LUA_MULTRET) check(checkopenop(pt, pc));
        checkreg(pt, a + b - 1);
        break;
      default: break;
    }
  }
  return pt->code[last];
}

int luaG_checkcode(const Proto *pt) {
  return (symbexec(pt, pt->sizecode, NO_REG) != 0);
}

static const char *kname(Proto *p, int c) {
  if (ISK(c) && ttisstring(&p->k[INDEXK(c)])) return svalue(&p->k[INDEXK(c)]);
  return "?";
}

static const char *getobjname(lua_State *L, CallInfo *ci, int stackpos, const char **name) {
  if (!isLua(ci)) return NULL;
  Proto *p = ci_func(ci)->l.p;
  int pc = currentpc(L, ci);
  *name = luaF_getlocalname(p, stackpos + 1, pc);
  if (*name) return "local";
  Instruction i = symbexec(p, pc, stackpos); // try symbolic execution
  switch (GET_OPCODE(i)) {
    case OP_GETGLOBAL: {
      int g = GETARG_Bx(i);
      *name = svalue(&p->k[g]);
      return "global";
    }
    case OP_MOVE: {
      int a = GETARG_A(i);
      int b = GETARG_B(i); // move from `b' to `a'
      if (b < a) return getobjname(L, ci, b, name);
      break;
    }
    case OP_GETTABLE: {
      int k = GETARG_C(i); // key index
      *name = kname(p, k);
      return "field";
    }
    case OP_GETUPVAL: {
      int u = GETARG_B(i); // upvalue index
      *name = (p->upvalues && u < p->sizeupvalues) ? getstr(p->upvalues[u]) : "?";
      return "upvalue";
    }
    case OP_SELF: {
      int k = GETARG_C(i); // key index
      *name = kname(p, k);
      return "method";
    }
    default: break;
  }
  return NULL;
}

static const char *getfuncname(lua_State *L, CallInfo *ci, const char **name) {
  if ((isLua(ci) && ci->tailcalls > 0) || !isLua(ci - 1)) return NULL;
  ci--; // calling function
  Instruction i = ci_func(ci)->l.p->code[currentpc(L, ci)];
  if (GET_OPCODE(i) == OP_CALL || GET_OPCODE(i) == OP_TAILCALL || GET_OPCODE(i) == OP_TFORLOOP)
    return getobjname(L, ci, GETARG_A(i), name);
  return NULL; // no useful name can be found
}

// only ANSI way to check whether a pointer points to an array
static int isinstack(CallInfo *ci, const TValue *o) {
  for (StkId p = ci->base; p < ci->top; p++) {
    if (o == p) return 1;
  }
  return 0;
}

void luaG_typeerror(lua_State *L, const TValue *o, const char *op) {
  const char *name = NULL;
  const char *t = luaT_typenames[ttype(o)];
  const char *kind = (isinstack(L->ci, o)) ? getobjname(L, L->ci, cast_int(o - L->base), &name) : NULL;
  if (kind) luaG_runerror(L, "attempt to %s %s " LUA_QS " (a %s value)", op, kind, name, t);
  luaG_runerror(L, "attempt to %s a %s value", op, t);
}

void luaG_concaterror(lua_State *L, StkId p1, StkId p2) {
  if (ttisstring(p1) || ttisnumber(p1)) p1 = p2;
  luaG_typeerror(L, p1, "concatenate");
}

void luaG_aritherror(lua_State *L, const TValue *p1, const TValue *p2) {
  TValue temp;
  if (luaV_tonumber(p1, &temp) == NULL) p2 = p1; // first operand is wrong? now second is wrong too
  luaG_typeerror(L, p2, "perform arithmetic on");
}

void luaG_ordererror(lua_State *L, const TValue *p1, const TValue *p2) {
  const char *t1 = luaT_typenames[ttype(p1)];
  const char *t2 = luaT_typenames[ttype(p2)];
  if (strcmp(t1, t2) == 0) luaG_runerror(L, "attempt to compare two %s values", t1);
  luaG_runerror(L, "attempt to compare %s with %s", t1, t2);
}

static void addinfo(lua_State *L, const char *msg) {
  CallInfo *ci = L->ci;
  if (isLua(ci)) { // is Lua code? add file:line information
    char buff[LUA_IDSIZE];
    int line = currentline(L, ci);
    luaO_chunkid(buff, getstr(ci_func(ci)->l.p->source), LUA_IDSIZE);
    luaO_pushfstring(L, "%s:%d: %s", buff, line, msg);
  }
}

void luaG_errormsg(lua_State *L) {
  if (L->errfunc != 0) { // is there an error handling function?
    StkId errfunc = restorestack(L, L->errfunc);
    if (!ttisfunction(errfunc)) luaD_throw(L, LUA_ERRERR);
    setobjs2s(L, L->top, L->top - 1);  // move argument
    setobjs2s(L, L->top - 1, errfunc); // push function
    incr_top(L);
    luaD_call(L, L->top - 2, 1); // call it
  }
  luaD_throw(L, LUA_ERRRUN);
}

void luaG_runerror(lua_State *L, const char *fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  addinfo(L, luaO_pushvfstring(L, fmt, argp));
  va_end(argp);
  luaG_errormsg(L);
}
