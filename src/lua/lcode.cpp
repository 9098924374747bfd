// Code generator of the script core. A pending jump list is a chain of JMP
// (or test-then-JMP) instructions linked through their own offsets; values of
// and/or chains are produced either by TESTSET jumps that carry the value or
// by LOADBOOL pairs when some jump carries no value. Constants share one
// entry per distinct value through the function's lookup table.
#include "lcode.h"

#include <cmath>
#include <cstdlib>

#include "ldo.h"
#include "lgc.h"
#include "llex.h"
#include "lmem.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lparser.h"
#include "ltable.h"

namespace {

bool HasJumps(const expdesc *e) { return e->t != e->f; }

bool IsNumeral(const expdesc *e) {
  return e->k == VKNUM && e->t == NO_JUMP && e->f == NO_JUMP;
}

int JumpTarget(FuncState *fs, int pc) {
  int offset = GETARG_sBx(fs->f->code[pc]);
  return offset == NO_JUMP ? NO_JUMP : pc + 1 + offset;
}

void SetJumpTarget(FuncState *fs, int pc, int dest) {
  int offset = dest - (pc + 1);
  if (std::abs(offset) > MAXARG_sBx)
    luaX_syntaxerror(fs->ls, "control structure too long");
  SETARG_sBx(fs->f->code[pc], offset);
}

// The instruction that decides a jump: the test before it, or the jump itself.
Instruction *JumpControl(FuncState *fs, int pc) {
  Instruction *pi = &fs->f->code[pc];
  if (pc >= 1 && testTMode(GET_OPCODE(*(pi - 1)))) return pi - 1;
  return pi;
}

// Whether some jump of the list is not a TESTSET (so carries no value).
bool NeedsValue(FuncState *fs, int list) {
  for (; list != NO_JUMP; list = JumpTarget(fs, list))
    if (GET_OPCODE(*JumpControl(fs, list)) != OP_TESTSET) return true;
  return false;
}

// Points a TESTSET at `reg`, or turns it into a plain TEST when the value is
// not wanted; false when the jump is not controlled by a TESTSET.
bool PatchTestReg(FuncState *fs, int node, int reg) {
  Instruction *i = JumpControl(fs, node);
  if (GET_OPCODE(*i) != OP_TESTSET) return false;
  if (reg != NO_REG && reg != GETARG_B(*i))
    SETARG_A(*i, reg);
  else
    *i = CREATE_ABC(OP_TEST, GETARG_B(*i), 0, GETARG_C(*i));
  return true;
}

void DropValues(FuncState *fs, int list) {
  for (; list != NO_JUMP; list = JumpTarget(fs, list)) PatchTestReg(fs, list, NO_REG);
}

void PatchListAux(FuncState *fs, int list, int vtarget, int reg, int dtarget) {
  while (list != NO_JUMP) {
    int next = JumpTarget(fs, list);
    SetJumpTarget(fs, list, PatchTestReg(fs, list, reg) ? vtarget : dtarget);
    list = next;
  }
}

void DischargePending(FuncState *fs) {
  PatchListAux(fs, fs->jpc, fs->pc, NO_REG, fs->pc);
  fs->jpc = NO_JUMP;
}

int CondJump(FuncState *fs, OpCode op, int A, int B, int C) {
  luaK_codeABC(fs, op, A, B, C);
  return luaK_jump(fs);
}

// `reg' is a register: above 127 it has the constant bit's value, so the
// callers that hold a register-or-constant operand tell the two apart.
void FreeReg(FuncState *fs, int reg) {
  if (reg >= fs->nactvar) {
    fs->freereg--;
    lua_assert(reg == fs->freereg);
  }
}

int AddConstant(FuncState *fs, TValue *key, TValue *value) {
  lua_State *L = fs->L;
  TValue *slot = luaH_set(L, fs->h, key);
  if (ttisnumber(slot)) return cast_int(nvalue(slot));
  Proto *f = fs->f;
  // compile limits are syntax errors with the position, not runtime errors
  if (fs->nk >= MAXARG_Bx) luaX_syntaxerror(fs->ls, "constant table overflow");
  setnvalue(slot, cast_num(fs->nk));
  int oldsize = f->sizek;
  luaM_growvector(L, f->k, fs->nk, f->sizek, TValue, MAXARG_Bx, "constant table overflow");
  while (oldsize < f->sizek) setnilvalue(&f->k[oldsize++]);
  setobj(L, &f->k[fs->nk], value);
  luaC_barrier(L, f, value);
  return fs->nk++;
}

int BoolConstant(FuncState *fs, int b) {
  TValue o;
  setbvalue(&o, b);
  return AddConstant(fs, &o, &o);
}

int NilConstant(FuncState *fs) {
  // nil cannot be a table key: the lookup table itself stands for it
  TValue key, value;
  sethvalue(fs->L, &key, fs->h);
  setnilvalue(&value);
  return AddConstant(fs, &key, &value);
}

int CodeLabel(FuncState *fs, int A, int b, int jump) {
  luaK_getlabel(fs);  // these may be jump targets
  return luaK_codeABC(fs, OP_LOADBOOL, A, b, jump);
}

void Discharge2Reg(FuncState *fs, expdesc *e, int reg) {
  luaK_dischargevars(fs, e);
  switch (e->k) {
    case VNIL:
      luaK_nil(fs, reg, 1);
      break;
    case VFALSE:
    case VTRUE:
      luaK_codeABC(fs, OP_LOADBOOL, reg, e->k == VTRUE, 0);
      break;
    case VK:
      luaK_codeABx(fs, OP_LOADK, reg, e->u.s.info);
      break;
    case VKNUM:
      luaK_codeABx(fs, OP_LOADK, reg, luaK_numberK(fs, e->u.nval));
      break;
    case VRELOCABLE:
      SETARG_A(getcode(fs, e), reg);
      break;
    case VNONRELOC:
      if (reg != e->u.s.info) luaK_codeABC(fs, OP_MOVE, reg, e->u.s.info, 0);
      break;
    default:
      lua_assert(e->k == VVOID || e->k == VJMP);
      return;  // nothing to load
  }
  e->u.s.info = reg;
  e->k = VNONRELOC;
}

void Discharge2AnyReg(FuncState *fs, expdesc *e) {
  if (e->k != VNONRELOC) {
    luaK_reserveregs(fs, 1);
    Discharge2Reg(fs, e, fs->freereg - 1);
  }
}

void Exp2Reg(FuncState *fs, expdesc *e, int reg) {
  Discharge2Reg(fs, e, reg);
  if (e->k == VJMP) luaK_concat(fs, &e->t, e->u.s.info);
  if (HasJumps(e)) {
    int loadFalse = NO_JUMP;
    int loadTrue = NO_JUMP;
    if (NeedsValue(fs, e->t) || NeedsValue(fs, e->f)) {
      int skip = (e->k == VJMP) ? NO_JUMP : luaK_jump(fs);
      loadFalse = CodeLabel(fs, reg, 0, 1);
      loadTrue = CodeLabel(fs, reg, 1, 0);
      luaK_patchtohere(fs, skip);
    }
    int end = luaK_getlabel(fs);
    PatchListAux(fs, e->f, end, reg, loadFalse);
    PatchListAux(fs, e->t, end, reg, loadTrue);
  }
  e->f = e->t = NO_JUMP;
  e->u.s.info = reg;
  e->k = VNONRELOC;
}

void InvertJump(FuncState *fs, expdesc *e) {
  Instruction *pc = JumpControl(fs, e->u.s.info);
  lua_assert(testTMode(GET_OPCODE(*pc)) && GET_OPCODE(*pc) != OP_TESTSET && GET_OPCODE(*pc) != OP_TEST);
  SETARG_A(*pc, !GETARG_A(*pc));
}

int JumpOnCond(FuncState *fs, expdesc *e, int cond) {
  if (e->k == VRELOCABLE) {
    Instruction ie = getcode(fs, e);
    if (GET_OPCODE(ie) == OP_NOT) {
      fs->pc--;  // drop the NOT and test its operand the other way round
      return CondJump(fs, OP_TEST, GETARG_B(ie), 0, !cond);
    }
  }
  Discharge2AnyReg(fs, e);
  luaK_freeexp(fs, e);
  return CondJump(fs, OP_TESTSET, NO_REG, e->u.s.info, cond);
}

void GoIfFalse(FuncState *fs, expdesc *e) {
  int pc;
  luaK_dischargevars(fs, e);
  switch (e->k) {
    case VNIL:
    case VFALSE:
      pc = NO_JUMP;  // always false: fall through
      break;
    case VTRUE:
      pc = luaK_jump(fs);
      break;
    case VJMP:
      pc = e->u.s.info;
      break;
    default:
      pc = JumpOnCond(fs, e, 1);
      break;
  }
  luaK_concat(fs, &e->t, pc);
  luaK_patchtohere(fs, e->f);
  e->f = NO_JUMP;
}

void CodeNot(FuncState *fs, expdesc *e) {
  luaK_dischargevars(fs, e);
  switch (e->k) {
    case VNIL:
    case VFALSE:
      e->k = VTRUE;
      break;
    case VK:
    case VKNUM:
    case VTRUE:
      e->k = VFALSE;
      break;
    case VJMP:
      InvertJump(fs, e);
      break;
    case VRELOCABLE:
    case VNONRELOC:
      Discharge2AnyReg(fs, e);
      luaK_freeexp(fs, e);
      e->u.s.info = luaK_codeABC(fs, OP_NOT, 0, e->u.s.info, 0);
      e->k = VRELOCABLE;
      break;
    default:
      lua_assert(0);
      break;
  }
  int t = e->f;
  e->f = e->t;
  e->t = t;
  DropValues(fs, e->f);
  DropValues(fs, e->t);
}

// Folds arithmetic on two numeric literals; a division or modulo by zero and
// a NaN result are left to run time.
bool FoldConstants(OpCode op, expdesc *e1, expdesc *e2) {
  if (!IsNumeral(e1) || !IsNumeral(e2)) return false;
  double a = e1->u.nval;
  double b = e2->u.nval;
  double r;
  switch (op) {
    case OP_ADD: r = a + b; break;
    case OP_SUB: r = a - b; break;
    case OP_MUL: r = a * b; break;
    case OP_DIV:
      if (b == 0) return false;
      r = a / b;
      break;
    case OP_MOD:
      if (b == 0) return false;
      r = a - std::floor(a / b) * b;
      break;
    case OP_POW: r = std::pow(a, b); break;
    case OP_UNM: r = -a; break;
    default: return false;  // the length is never folded
  }
  lua_Number folded = lua_Number(r);
  if (folded != folded) return false;
  e1->u.nval = folded;
  return true;
}

void CodeArith(FuncState *fs, OpCode op, expdesc *e1, expdesc *e2) {
  if (FoldConstants(op, e1, e2)) return;
  int o2 = (op != OP_UNM && op != OP_LEN) ? luaK_exp2RK(fs, e2) : 0;
  int o1 = luaK_exp2RK(fs, e1);
  if (o1 > o2) {  // free the higher register first
    luaK_freeexp(fs, e1);
    luaK_freeexp(fs, e2);
  } else {
    luaK_freeexp(fs, e2);
    luaK_freeexp(fs, e1);
  }
  e1->u.s.info = luaK_codeABC(fs, op, 0, o1, o2);
  e1->k = VRELOCABLE;
}

void CodeCompare(FuncState *fs, OpCode op, int cond, expdesc *e1, expdesc *e2) {
  int o1 = luaK_exp2RK(fs, e1);
  int o2 = luaK_exp2RK(fs, e2);
  luaK_freeexp(fs, e2);
  luaK_freeexp(fs, e1);
  if (cond == 0 && op != OP_EQ) {  // a > b is b < a, a >= b is b <= a
    int t = o1;
    o1 = o2;
    o2 = t;
    cond = 1;
  }
  e1->u.s.info = CondJump(fs, op, cond, o1, o2);
  e1->k = VJMP;
}

}  // namespace

int luaK_code(FuncState *fs, Instruction i, int line) {
  Proto *f = fs->f;
  DischargePending(fs);
  if (fs->pc >= MAX_INT) luaX_syntaxerror(fs->ls, "code size overflow");
  luaM_growvector(fs->L, f->code, fs->pc, f->sizecode, Instruction, MAX_INT, "code size overflow");
  f->code[fs->pc] = i;
  luaM_growvector(fs->L, f->lineinfo, fs->pc, f->sizelineinfo, int, MAX_INT, "code size overflow");
  f->lineinfo[fs->pc] = line;
  return fs->pc++;
}

int luaK_codeABC(FuncState *fs, OpCode o, int a, int b, int c) {
  return luaK_code(fs, CREATE_ABC(o, a, b, c), fs->ls->lastline);
}

int luaK_codeABx(FuncState *fs, OpCode o, int a, unsigned int bc) {
  return luaK_code(fs, CREATE_ABx(o, a, bc), fs->ls->lastline);
}

void luaK_fixline(FuncState *fs, int line) { fs->f->lineinfo[fs->pc - 1] = line; }

void luaK_nil(FuncState *fs, int from, int n) {
  if (fs->pc > fs->lasttarget) {  // nothing jumps here: may merge
    if (fs->pc == 0) {
      if (from >= fs->nactvar) return;  // fresh registers are already nil
    } else {
      Instruction *previous = &fs->f->code[fs->pc - 1];
      if (GET_OPCODE(*previous) == OP_LOADNIL) {
        int pfrom = GETARG_A(*previous);
        int pto = GETARG_B(*previous);
        if (pfrom <= from && from <= pto + 1) {
          if (from + n - 1 > pto) SETARG_B(*previous, from + n - 1);
          return;
        }
      }
    }
  }
  luaK_codeABC(fs, OP_LOADNIL, from, from + n - 1, 0);
}

int luaK_jump(FuncState *fs) {
  int pending = fs->jpc;  // jumps to here now jump to the new jump's target
  fs->jpc = NO_JUMP;
  int j = luaK_codeAsBx(fs, OP_JMP, 0, NO_JUMP);
  luaK_concat(fs, &j, pending);
  return j;
}

void luaK_ret(FuncState *fs, int first, int nret) {
  luaK_codeABC(fs, OP_RETURN, first, nret + 1, 0);
}

int luaK_getlabel(FuncState *fs) {
  fs->lasttarget = fs->pc;
  return fs->pc;
}

void luaK_patchlist(FuncState *fs, int list, int target) {
  if (target == fs->pc) {
    luaK_patchtohere(fs, list);
  } else {
    lua_assert(target < fs->pc);
    PatchListAux(fs, list, target, NO_REG, target);
  }
}

void luaK_patchtohere(FuncState *fs, int list) {
  luaK_getlabel(fs);
  luaK_concat(fs, &fs->jpc, list);
}

void luaK_concat(FuncState *fs, int *l1, int l2) {
  if (l2 == NO_JUMP) return;
  if (*l1 == NO_JUMP) {
    *l1 = l2;
    return;
  }
  int list = *l1;
  for (int next; (next = JumpTarget(fs, list)) != NO_JUMP;) list = next;
  SetJumpTarget(fs, list, l2);
}

void luaK_checkstack(FuncState *fs, int n) {
  int needed = fs->freereg + n;
  if (needed > fs->f->maxstacksize) {
    if (needed >= MAXSTACK) luaX_syntaxerror(fs->ls, "function or expression too complex");
    fs->f->maxstacksize = cast_byte(needed);
  }
}

void luaK_reserveregs(FuncState *fs, int n) {
  luaK_checkstack(fs, n);
  fs->freereg += n;
}

void luaK_freeexp(FuncState *fs, expdesc *e) {
  if (e->k == VNONRELOC) FreeReg(fs, e->u.s.info);
}

int luaK_stringK(FuncState *fs, TString *s) {
  TValue o;
  setsvalue(fs->L, &o, s);
  return AddConstant(fs, &o, &o);
}

int luaK_numberK(FuncState *fs, lua_Number r) {
  TValue o;
  setnvalue(&o, r);
  return AddConstant(fs, &o, &o);
}

int luaK_vector2K(FuncState *fs, float x, float y) {
  TValue o;
  o.value.v[2] = 0;  // not part of the value; kept defined for the chunk image
  setv2value(&o, x, y);
  return AddConstant(fs, &o, &o);
}

int luaK_vector3K(FuncState *fs, float x, float y, float z) {
  TValue o;
  setv3value(&o, x, y, z);
  return AddConstant(fs, &o, &o);
}

void luaK_setreturns(FuncState *fs, expdesc *e, int nresults) {
  if (e->k == VCALL) {
    SETARG_C(getcode(fs, e), nresults + 1);
  } else if (e->k == VVARARG) {
    SETARG_B(getcode(fs, e), nresults + 1);
    SETARG_A(getcode(fs, e), fs->freereg);
    luaK_reserveregs(fs, 1);
  }
}

void luaK_setoneret(FuncState *fs, expdesc *e) {
  if (e->k == VCALL) {
    e->k = VNONRELOC;
    e->u.s.info = GETARG_A(getcode(fs, e));
  } else if (e->k == VVARARG) {
    SETARG_B(getcode(fs, e), 2);
    e->k = VRELOCABLE;
  }
}

void luaK_dischargevars(FuncState *fs, expdesc *e) {
  switch (e->k) {
    case VLOCAL:
      e->k = VNONRELOC;
      break;
    case VUPVAL:
      e->u.s.info = luaK_codeABC(fs, OP_GETUPVAL, 0, e->u.s.info, 0);
      e->k = VRELOCABLE;
      break;
    case VGLOBAL:
      e->u.s.info = luaK_codeABx(fs, OP_GETGLOBAL, 0, e->u.s.info);
      e->k = VRELOCABLE;
      break;
    case VINDEXED:
      if (!ISK(e->u.s.aux)) FreeReg(fs, e->u.s.aux);
      FreeReg(fs, e->u.s.info);
      e->u.s.info = luaK_codeABC(fs, OP_GETTABLE, 0, e->u.s.info, e->u.s.aux);
      e->k = VRELOCABLE;
      break;
    case VVARARG:
    case VCALL:
      luaK_setoneret(fs, e);
      break;
    default:
      break;  // already a value
  }
}

void luaK_exp2nextreg(FuncState *fs, expdesc *e) {
  luaK_dischargevars(fs, e);
  luaK_freeexp(fs, e);
  luaK_reserveregs(fs, 1);
  Exp2Reg(fs, e, fs->freereg - 1);
}

int luaK_exp2anyreg(FuncState *fs, expdesc *e) {
  luaK_dischargevars(fs, e);
  if (e->k == VNONRELOC) {
    if (!HasJumps(e)) return e->u.s.info;
    if (e->u.s.info >= fs->nactvar) {  // a temporary: put the final value there
      Exp2Reg(fs, e, e->u.s.info);
      return e->u.s.info;
    }
  }
  luaK_exp2nextreg(fs, e);
  return e->u.s.info;
}

void luaK_exp2val(FuncState *fs, expdesc *e) {
  if (HasJumps(e))
    luaK_exp2anyreg(fs, e);
  else
    luaK_dischargevars(fs, e);
}

int luaK_exp2RK(FuncState *fs, expdesc *e) {
  luaK_exp2val(fs, e);
  switch (e->k) {
    case VKNUM:
    case VTRUE:
    case VFALSE:
    case VNIL:
      if (fs->nk <= MAXINDEXRK) {  // room for a constant operand
        e->u.s.info = (e->k == VNIL) ? NilConstant(fs)
                      : (e->k == VKNUM) ? luaK_numberK(fs, e->u.nval)
                                        : BoolConstant(fs, e->k == VTRUE);
        e->k = VK;
        return RKASK(e->u.s.info);
      }
      break;
    case VK:
      if (e->u.s.info <= MAXINDEXRK) return RKASK(e->u.s.info);
      break;
    default:
      break;
  }
  // A register operand has 7 bits: one above 127 would be read as a constant.
  int reg = luaK_exp2anyreg(fs, e);
  if (reg > MAXINDEXRK) luaX_syntaxerror(fs->ls, "function or expression too complex");
  return reg;
}

void luaK_storevar(FuncState *fs, expdesc *var, expdesc *ex) {
  switch (var->k) {
    case VLOCAL:
      luaK_freeexp(fs, ex);
      Exp2Reg(fs, ex, var->u.s.info);
      return;
    case VUPVAL: {
      int e = luaK_exp2anyreg(fs, ex);
      luaK_codeABC(fs, OP_SETUPVAL, e, var->u.s.info, 0);
      break;
    }
    case VGLOBAL: {
      int e = luaK_exp2anyreg(fs, ex);
      luaK_codeABx(fs, OP_SETGLOBAL, e, var->u.s.info);
      break;
    }
    case VINDEXED: {
      int e = luaK_exp2RK(fs, ex);
      luaK_codeABC(fs, OP_SETTABLE, var->u.s.info, var->u.s.aux, e);
      break;
    }
    default:
      lua_assert(0);
      break;
  }
  luaK_freeexp(fs, ex);
}

void luaK_self(FuncState *fs, expdesc *e, expdesc *key) {
  luaK_exp2anyreg(fs, e);
  luaK_freeexp(fs, e);
  int func = fs->freereg;
  luaK_reserveregs(fs, 2);
  luaK_codeABC(fs, OP_SELF, func, e->u.s.info, luaK_exp2RK(fs, key));
  luaK_freeexp(fs, key);
  e->u.s.info = func;
  e->k = VNONRELOC;
}

void luaK_goiftrue(FuncState *fs, expdesc *e) {
  int pc;
  luaK_dischargevars(fs, e);
  switch (e->k) {
    case VK:
    case VKNUM:
    case VTRUE:
      pc = NO_JUMP;  // always true: fall through
      break;
    case VFALSE:
      pc = luaK_jump(fs);
      break;
    case VJMP:
      InvertJump(fs, e);
      pc = e->u.s.info;
      break;
    default:
      pc = JumpOnCond(fs, e, 0);
      break;
  }
  luaK_concat(fs, &e->f, pc);
  luaK_patchtohere(fs, e->t);
  e->t = NO_JUMP;
}

void luaK_indexed(FuncState *fs, expdesc *t, expdesc *k) {
  t->u.s.aux = luaK_exp2RK(fs, k);
  t->k = VINDEXED;
}

void luaK_prefix(FuncState *fs, UnOpr op, expdesc *e) {
  expdesc unused;
  unused.t = unused.f = NO_JUMP;
  unused.k = VKNUM;
  unused.u.nval = 0;
  switch (op) {
    case OPR_MINUS:
      if (!IsNumeral(e)) luaK_exp2anyreg(fs, e);
      CodeArith(fs, OP_UNM, e, &unused);
      break;
    case OPR_NOT:
      CodeNot(fs, e);
      break;
    case OPR_LEN:
      luaK_exp2anyreg(fs, e);
      CodeArith(fs, OP_LEN, e, &unused);
      break;
    default:
      lua_assert(0);
  }
}

void luaK_infix(FuncState *fs, BinOpr op, expdesc *v) {
  switch (op) {
    case OPR_AND:
      luaK_goiftrue(fs, v);
      break;
    case OPR_OR:
      GoIfFalse(fs, v);
      break;
    case OPR_CONCAT:
      luaK_exp2nextreg(fs, v);  // operands of CONCAT sit in consecutive registers
      break;
    case OPR_ADD:
    case OPR_SUB:
    case OPR_MUL:
    case OPR_DIV:
    case OPR_MOD:
    case OPR_POW:
      if (!IsNumeral(v)) luaK_exp2RK(fs, v);  // keep literals foldable
      break;
    default:
      luaK_exp2RK(fs, v);
      break;
  }
}

void luaK_posfix(FuncState *fs, BinOpr op, expdesc *e1, expdesc *e2) {
  switch (op) {
    case OPR_AND:
      lua_assert(e1->t == NO_JUMP);
      luaK_dischargevars(fs, e2);
      luaK_concat(fs, &e2->f, e1->f);
      *e1 = *e2;
      break;
    case OPR_OR:
      lua_assert(e1->f == NO_JUMP);
      luaK_dischargevars(fs, e2);
      luaK_concat(fs, &e2->t, e1->t);
      *e1 = *e2;
      break;
    case OPR_CONCAT:
      luaK_exp2val(fs, e2);
      if (e2->k == VRELOCABLE && GET_OPCODE(getcode(fs, e2)) == OP_CONCAT) {
        // a .. (b .. c): widen the existing CONCAT to start at a
        lua_assert(e1->u.s.info == GETARG_B(getcode(fs, e2)) - 1);
        luaK_freeexp(fs, e1);
        SETARG_B(getcode(fs, e2), e1->u.s.info);
        e1->k = VRELOCABLE;
        e1->u.s.info = e2->u.s.info;
      } else {
        luaK_exp2nextreg(fs, e2);
        CodeArith(fs, OP_CONCAT, e1, e2);
      }
      break;
    case OPR_ADD: CodeArith(fs, OP_ADD, e1, e2); break;
    case OPR_SUB: CodeArith(fs, OP_SUB, e1, e2); break;
    case OPR_MUL: CodeArith(fs, OP_MUL, e1, e2); break;
    case OPR_DIV: CodeArith(fs, OP_DIV, e1, e2); break;
    case OPR_MOD: CodeArith(fs, OP_MOD, e1, e2); break;
    case OPR_POW: CodeArith(fs, OP_POW, e1, e2); break;
    case OPR_EQ: CodeCompare(fs, OP_EQ, 1, e1, e2); break;
    case OPR_NE: CodeCompare(fs, OP_EQ, 0, e1, e2); break;
    case OPR_LT: CodeCompare(fs, OP_LT, 1, e1, e2); break;
    case OPR_LE: CodeCompare(fs, OP_LE, 1, e1, e2); break;
    case OPR_GT: CodeCompare(fs, OP_LT, 0, e1, e2); break;
    case OPR_GE: CodeCompare(fs, OP_LE, 0, e1, e2); break;
    default: lua_assert(0);
  }
}

void luaK_setlist(FuncState *fs, int base, int nelems, int tostore) {
  int batch = (nelems - 1) / LFIELDS_PER_FLUSH + 1;
  int b = (tostore == LUA_MULTRET) ? 0 : tostore;
  lua_assert(tostore != 0);
  if (batch <= MAXARG_C) {
    luaK_codeABC(fs, OP_SETLIST, base, b, batch);
  } else {
    luaK_codeABC(fs, OP_SETLIST, base, b, 0);  // the batch number follows as a word
    luaK_code(fs, cast(Instruction, batch), fs->ls->lastline);
  }
  fs->freereg = base + 1;
}
