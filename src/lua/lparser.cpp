// Parser of the script core. Grammar of the stock language plus the vector
// built-ins: expression forms (simple expressions) compute into a register
// reserved before their arguments; modification forms (primary expressions)
// change a named vector variable in place and may stand as statements.
// Every function keeps its prototype and constant table on the stack while it
// is compiled, so the collector sees them.
#include "lparser.h"

#include <climits>
#include <cstring>

#include "lcode.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "llex.h"
#include "lmem.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"

// A block of statements; loops are breakable.
struct BlockCnt {
  BlockCnt *previous;
  int breaklist;     // jumps out of the loop
  lu_byte nactvar;   // active locals outside the block
  lu_byte upval;     // some local of the block is an upvalue
  lu_byte isbreakable;
};

namespace {

// One target of a multiple assignment, chained to the ones on its left.
struct LHS_assign {
  LHS_assign *prev;
  expdesc v;
};

struct ConsControl {
  expdesc v;       // last list item read
  expdesc *t;      // the table
  int nh;          // record fields
  int na;          // list items
  int tostore;     // list items waiting for SETLIST
};

void Statement(LexState *ls, bool *isLast);
void Expr(LexState *ls, expdesc *v);
void Chunk(LexState *ls);
void Body(LexState *ls, expdesc *e, bool needSelf, int line);

LocVar &LocalInfo(FuncState *fs, int i) { return fs->f->locvars[fs->actvar[i]]; }

void InitExp(expdesc *e, expkind k, int info) {
  e->f = e->t = NO_JUMP;
  e->k = k;
  e->u.s.info = info;
}

[[noreturn]] void ErrorExpected(LexState *ls, int token) {
  luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "'%s' expected", luaX_token2str(ls, token)));
}

[[noreturn]] void ErrorLimit(FuncState *fs, int limit, const char *what) {
  const char *msg =
      (fs->f->linedefined == 0)
          ? luaO_pushfstring(fs->L, "main function has more than %d %s", limit, what)
          : luaO_pushfstring(fs->L, "function at line %d has more than %d %s", fs->f->linedefined, limit, what);
  luaX_lexerror(fs->ls, msg, 0);
}

void CheckLimit(FuncState *fs, int v, int limit, const char *what) {
  if (v > limit) ErrorLimit(fs, limit, what);
}

bool TestNext(LexState *ls, int c) {
  if (ls->t.token != c) return false;
  luaX_next(ls);
  return true;
}

void Check(LexState *ls, int c) {
  if (ls->t.token != c) ErrorExpected(ls, c);
}

void CheckNext(LexState *ls, int c) {
  Check(ls, c);
  luaX_next(ls);
}

void CheckCondition(LexState *ls, bool ok, const char *msg) {
  if (!ok) luaX_syntaxerror(ls, msg);
}

void CheckMatch(LexState *ls, int what, int who, int where) {
  if (TestNext(ls, what)) return;
  if (where == ls->linenumber) ErrorExpected(ls, what);
  luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "'%s' expected (to close '%s' at line %d)",
                                        luaX_token2str(ls, what), luaX_token2str(ls, who), where));
}

TString *CheckName(LexState *ls) {
  Check(ls, TK_NAME);
  TString *ts = ls->t.seminfo.ts;
  luaX_next(ls);
  return ts;
}

void StringExp(LexState *ls, expdesc *e, TString *s) { InitExp(e, VK, luaK_stringK(ls->fs, s)); }

void NameExp(LexState *ls, expdesc *e) { StringExp(ls, e, CheckName(ls)); }

int RegisterLocalVar(LexState *ls, TString *name) {
  FuncState *fs = ls->fs;
  Proto *f = fs->f;
  if (fs->nlocvars >= SHRT_MAX) luaX_syntaxerror(ls, "too many local variables");
  int oldsize = f->sizelocvars;
  luaM_growvector(ls->L, f->locvars, fs->nlocvars, f->sizelocvars, LocVar, SHRT_MAX, "too many local variables");
  while (oldsize < f->sizelocvars) f->locvars[oldsize++].varname = nullptr;
  f->locvars[fs->nlocvars].varname = name;
  luaC_objbarrier(ls->L, f, name);
  return fs->nlocvars++;
}

// Declares the n-th of the locals about to become active.
void NewLocalVar(LexState *ls, TString *name, int n) {
  FuncState *fs = ls->fs;
  CheckLimit(fs, fs->nactvar + n + 1, LUAI_MAXVARS, "local variables");
  fs->actvar[fs->nactvar + n] = cast(unsigned short, RegisterLocalVar(ls, name));
}

void NewLocalLiteral(LexState *ls, const char *name, int n) {
  NewLocalVar(ls, luaX_newstring(ls, name, std::strlen(name)), n);
}

void ActivateLocals(LexState *ls, int n) {
  FuncState *fs = ls->fs;
  fs->nactvar = cast_byte(fs->nactvar + n);
  for (; n; n--) LocalInfo(fs, fs->nactvar - n).startpc = fs->pc;
}

void RemoveLocals(LexState *ls, int toLevel) {
  FuncState *fs = ls->fs;
  while (fs->nactvar > toLevel) LocalInfo(fs, --fs->nactvar).endpc = fs->pc;
}

int UpvalueIndex(FuncState *fs, TString *name, expdesc *v) {
  Proto *f = fs->f;
  for (int i = 0; i < f->nups; i++) {
    if (fs->upvalues[i].k == v->k && fs->upvalues[i].info == v->u.s.info) return i;
  }
  CheckLimit(fs, f->nups + 1, LUAI_MAXUPVALUES, "upvalues");
  int oldsize = f->sizeupvalues;
  luaM_growvector(fs->L, f->upvalues, f->nups, f->sizeupvalues, TString *, MAX_INT, "");
  while (oldsize < f->sizeupvalues) f->upvalues[oldsize++] = nullptr;
  f->upvalues[f->nups] = name;
  luaC_objbarrier(fs->L, f, name);
  fs->upvalues[f->nups].k = cast_byte(v->k);
  fs->upvalues[f->nups].info = cast_byte(v->u.s.info);
  return f->nups++;
}

int FindLocal(FuncState *fs, TString *name) {
  for (int i = fs->nactvar - 1; i >= 0; i--)
    if (name == LocalInfo(fs, i).varname) return i;
  return -1;
}

// The block that declares local `level` must close it when it ends.
void MarkUpvalue(FuncState *fs, int level) {
  BlockCnt *bl = fs->bl;
  while (bl && bl->nactvar > level) bl = bl->previous;
  if (bl) bl->upval = 1;
}

expkind ResolveName(FuncState *fs, TString *name, expdesc *var, bool base) {
  if (fs == nullptr) {
    InitExp(var, VGLOBAL, NO_REG);
    return VGLOBAL;
  }
  int v = FindLocal(fs, name);
  if (v >= 0) {
    InitExp(var, VLOCAL, v);
    if (!base) MarkUpvalue(fs, v);
    return VLOCAL;
  }
  if (ResolveName(fs->prev, name, var, false) == VGLOBAL) return VGLOBAL;
  var->u.s.info = UpvalueIndex(fs, name, var);
  var->k = VUPVAL;
  return VUPVAL;
}

void SingleVar(LexState *ls, expdesc *var) {
  TString *name = CheckName(ls);
  FuncState *fs = ls->fs;
  if (ResolveName(fs, name, var, true) == VGLOBAL) var->u.s.info = luaK_stringK(fs, name);
}

bool HasMultRet(expkind k) { return k == VCALL || k == VVARARG; }

void AdjustAssign(LexState *ls, int nvars, int nexps, expdesc *e) {
  FuncState *fs = ls->fs;
  int extra = nvars - nexps;
  if (HasMultRet(e->k)) {
    extra++;  // the call itself supplies one
    if (extra < 0) extra = 0;
    luaK_setreturns(fs, e, extra);
    if (extra > 1) luaK_reserveregs(fs, extra - 1);
  } else {
    if (e->k != VVOID) luaK_exp2nextreg(fs, e);
    if (extra > 0) {
      int reg = fs->freereg;
      luaK_reserveregs(fs, extra);
      luaK_nil(fs, reg, extra);
    }
  }
}

void EnterLevel(LexState *ls) {
  if (++ls->L->nCcalls > LUAI_MAXCCALLS) luaX_lexerror(ls, "chunk has too many syntax levels", 0);
}

void LeaveLevel(LexState *ls) { --ls->L->nCcalls; }

void EnterBlock(FuncState *fs, BlockCnt *bl, bool isBreakable) {
  bl->breaklist = NO_JUMP;
  bl->isbreakable = isBreakable;
  bl->nactvar = fs->nactvar;
  bl->upval = 0;
  bl->previous = fs->bl;
  fs->bl = bl;
  lua_assert(fs->freereg == fs->nactvar);
}

void LeaveBlock(FuncState *fs) {
  BlockCnt *bl = fs->bl;
  fs->bl = bl->previous;
  RemoveLocals(fs->ls, bl->nactvar);
  if (bl->upval) luaK_codeABC(fs, OP_CLOSE, bl->nactvar, 0, 0);
  lua_assert(!bl->isbreakable || !bl->upval);  // loops close their upvalues themselves
  fs->freereg = fs->nactvar;
  luaK_patchtohere(fs, bl->breaklist);
}

void PushClosure(LexState *ls, FuncState *func, expdesc *v) {
  FuncState *fs = ls->fs;
  Proto *f = fs->f;
  if (fs->np >= MAXARG_Bx) luaX_syntaxerror(ls, "constant table overflow");
  int oldsize = f->sizep;
  luaM_growvector(ls->L, f->p, fs->np, f->sizep, Proto *, MAXARG_Bx, "constant table overflow");
  while (oldsize < f->sizep) f->p[oldsize++] = nullptr;
  f->p[fs->np++] = func->f;
  luaC_objbarrier(ls->L, f, func->f);
  InitExp(v, VRELOCABLE, luaK_codeABx(fs, OP_CLOSURE, 0, fs->np - 1));
  for (int i = 0; i < func->f->nups; i++) {
    OpCode o = (func->upvalues[i].k == VLOCAL) ? OP_MOVE : OP_GETUPVAL;
    luaK_codeABC(fs, o, 0, func->upvalues[i].info, 0);
  }
}

void OpenFunction(LexState *ls, FuncState *fs) {
  lua_State *L = ls->L;
  Proto *f = luaF_newproto(L);
  fs->f = f;
  fs->prev = ls->fs;
  fs->ls = ls;
  fs->L = L;
  ls->fs = fs;
  fs->pc = 0;
  fs->lasttarget = -1;
  fs->jpc = NO_JUMP;
  fs->freereg = 0;
  fs->nk = 0;
  fs->np = 0;
  fs->nlocvars = 0;
  fs->nactvar = 0;
  fs->bl = nullptr;
  f->source = ls->source;
  f->maxstacksize = 2;  // registers 0 and 1 are always valid
  fs->h = luaH_new(L, 0, 0);
  sethvalue2s(L, L->top, fs->h);
  incr_top(L);
  setptvalue2s(L, L->top, f);
  incr_top(L);
}

void CloseFunction(LexState *ls) {
  lua_State *L = ls->L;
  FuncState *fs = ls->fs;
  Proto *f = fs->f;
  RemoveLocals(ls, 0);
  luaK_ret(fs, 0, 0);  // final return
  luaM_reallocvector(L, f->code, f->sizecode, fs->pc, Instruction);
  f->sizecode = fs->pc;
  luaM_reallocvector(L, f->lineinfo, f->sizelineinfo, fs->pc, int);
  f->sizelineinfo = fs->pc;
  luaM_reallocvector(L, f->k, f->sizek, fs->nk, TValue);
  f->sizek = fs->nk;
  luaM_reallocvector(L, f->p, f->sizep, fs->np, Proto *);
  f->sizep = fs->np;
  luaM_reallocvector(L, f->locvars, f->sizelocvars, fs->nlocvars, LocVar);
  f->sizelocvars = fs->nlocvars;
  luaM_reallocvector(L, f->upvalues, f->sizeupvalues, f->nups, TString *);
  f->sizeupvalues = f->nups;
  ls->fs = fs->prev;
  L->top -= 2;
  // the current token's string was anchored in the finished function's table
  if (ls->fs && (ls->t.token == TK_NAME || ls->t.token == TK_STRING)) {
    TString *ts = ls->t.seminfo.ts;
    luaX_newstring(ls, getstr(ts), ts->tsv.len);
  }
}

// ---------------------------------------------------------------- expressions

void Field(LexState *ls, expdesc *v) {
  FuncState *fs = ls->fs;
  luaK_exp2anyreg(fs, v);
  luaX_next(ls);  // '.' or ':'
  expdesc key;
  NameExp(ls, &key);
  luaK_indexed(fs, v, &key);
}

void Index(LexState *ls, expdesc *v) {
  luaX_next(ls);  // '['
  Expr(ls, v);
  luaK_exp2val(ls->fs, v);
  CheckNext(ls, ']');
}

void RecordField(LexState *ls, ConsControl *cc) {
  FuncState *fs = ls->fs;
  int reg = fs->freereg;
  expdesc key, val;
  if (ls->t.token == TK_NAME) {
    CheckLimit(fs, cc->nh, MAX_INT, "items in a constructor");
    NameExp(ls, &key);
  } else {
    Index(ls, &key);
  }
  cc->nh++;
  CheckNext(ls, '=');
  int rkkey = luaK_exp2RK(fs, &key);
  Expr(ls, &val);
  luaK_codeABC(fs, OP_SETTABLE, cc->t->u.s.info, rkkey, luaK_exp2RK(fs, &val));
  fs->freereg = reg;
}

void CloseListField(FuncState *fs, ConsControl *cc) {
  if (cc->v.k == VVOID) return;
  luaK_exp2nextreg(fs, &cc->v);
  cc->v.k = VVOID;
  if (cc->tostore == LFIELDS_PER_FLUSH) {
    luaK_setlist(fs, cc->t->u.s.info, cc->na, cc->tostore);
    cc->tostore = 0;
  }
}

void LastListField(FuncState *fs, ConsControl *cc) {
  if (cc->tostore == 0) return;
  if (HasMultRet(cc->v.k)) {
    luaK_setmultret(fs, &cc->v);
    luaK_setlist(fs, cc->t->u.s.info, cc->na, LUA_MULTRET);
    cc->na--;  // the open item is not counted in the size hint
  } else {
    if (cc->v.k != VVOID) luaK_exp2nextreg(fs, &cc->v);
    luaK_setlist(fs, cc->t->u.s.info, cc->na, cc->tostore);
  }
}

void ListField(LexState *ls, ConsControl *cc) {
  Expr(ls, &cc->v);
  CheckLimit(ls->fs, cc->na, MAX_INT, "items in a constructor");
  cc->na++;
  cc->tostore++;
}

void Constructor(LexState *ls, expdesc *t) {
  FuncState *fs = ls->fs;
  int line = ls->linenumber;
  int pc = luaK_codeABC(fs, OP_NEWTABLE, 0, 0, 0);
  ConsControl cc;
  cc.na = cc.nh = cc.tostore = 0;
  cc.t = t;
  InitExp(t, VRELOCABLE, pc);
  InitExp(&cc.v, VVOID, 0);
  luaK_exp2nextreg(fs, t);
  CheckNext(ls, '{');
  do {
    lua_assert(cc.v.k == VVOID || cc.tostore > 0);
    if (ls->t.token == '}') break;
    CloseListField(fs, &cc);
    switch (ls->t.token) {
      case TK_NAME:
        luaX_lookahead(ls);
        if (ls->lookahead.token != '=')
          ListField(ls, &cc);
        else
          RecordField(ls, &cc);
        break;
      case '[':
        RecordField(ls, &cc);
        break;
      default:
        ListField(ls, &cc);
        break;
    }
  } while (TestNext(ls, ',') || TestNext(ls, ';'));
  CheckMatch(ls, '}', '{', line);
  LastListField(fs, &cc);
  SETARG_B(fs->f->code[pc], luaO_int2fb(cc.na));
  SETARG_C(fs->f->code[pc], luaO_int2fb(cc.nh));
}

void ParameterList(LexState *ls) {
  FuncState *fs = ls->fs;
  Proto *f = fs->f;
  int nparams = 0;
  f->is_vararg = 0;
  if (ls->t.token != ')') {
    do {
      switch (ls->t.token) {
        case TK_NAME:
          NewLocalVar(ls, CheckName(ls), nparams++);
          break;
        case TK_DOTS:
          luaX_next(ls);
          f->is_vararg = VARARG_ISVARARG;  // no hidden `arg` table
          break;
        default:
          luaX_syntaxerror(ls, "<name> or '...' expected");
      }
    } while (!f->is_vararg && TestNext(ls, ','));
  }
  ActivateLocals(ls, nparams);
  f->numparams = fs->nactvar;
  luaK_reserveregs(fs, fs->nactvar);
}

void Body(LexState *ls, expdesc *e, bool needSelf, int line) {
  FuncState nfs;
  OpenFunction(ls, &nfs);
  nfs.f->linedefined = line;
  CheckNext(ls, '(');
  if (needSelf) {
    NewLocalLiteral(ls, "self", 0);
    ActivateLocals(ls, 1);
  }
  ParameterList(ls);
  CheckNext(ls, ')');
  Chunk(ls);
  nfs.f->lastlinedefined = ls->linenumber;
  CheckMatch(ls, TK_END, TK_FUNCTION, line);
  CloseFunction(ls);
  PushClosure(ls, &nfs, e);
}

int ExprList(LexState *ls, expdesc *v) {
  int n = 1;
  Expr(ls, v);
  while (TestNext(ls, ',')) {
    luaK_exp2nextreg(ls->fs, v);
    Expr(ls, v);
    n++;
  }
  return n;
}

void CallArguments(LexState *ls, expdesc *f) {
  FuncState *fs = ls->fs;
  expdesc args;
  int line = ls->linenumber;
  switch (ls->t.token) {
    case '(':
      if (line != ls->lastline) luaX_syntaxerror(ls, "ambiguous syntax (function call x new statement)");
      luaX_next(ls);
      if (ls->t.token == ')') {
        args.k = VVOID;
      } else {
        ExprList(ls, &args);
        luaK_setmultret(fs, &args);
      }
      CheckMatch(ls, ')', '(', line);
      break;
    case '{':
      Constructor(ls, &args);
      break;
    case TK_STRING:
      StringExp(ls, &args, ls->t.seminfo.ts);
      luaX_next(ls);
      break;
    default:
      luaX_syntaxerror(ls, "function arguments expected");
  }
  lua_assert(f->k == VNONRELOC);
  int base = f->u.s.info;
  int nparams;
  if (HasMultRet(args.k)) {
    nparams = LUA_MULTRET;
  } else {
    if (args.k != VVOID) luaK_exp2nextreg(fs, &args);
    nparams = fs->freereg - (base + 1);
  }
  InitExp(f, VCALL, luaK_codeABC(fs, OP_CALL, base, nparams + 1, 2));
  luaK_fixline(fs, line);
  fs->freereg = base + 1;  // the call leaves one result by default
}

// ---------------------------------------------------------- vector built-ins

enum VectorFormKind {
  kVectorNone,
  kVectorConst,   // constant with literal components
  kVectorExpr,    // computes into a new register
  kVectorModify   // changes a named variable
};

struct VectorForm {
  VectorFormKind kind;
  OpCode op;
  int nargs;      // all arguments, the modified variable included
  int component;  // B of the component readers, C of the component writers
};

VectorForm VectorFormOf(int token) {
  switch (token) {
    case TK_FV3_CONST: return {kVectorConst, OP_MOVE, 3, 0};
    case TK_FV2_CONST: return {kVectorConst, OP_MOVE, 2, 0};

    case TK_FV3_ROT90CWABOUTX: return {kVectorExpr, OP_V3_ROT90CWABOUTX, 1, 0};
    case TK_FV3_ROT90CWABOUTY: return {kVectorExpr, OP_V3_ROT90CWABOUTY, 1, 0};
    case TK_FV3_ROT90CWABOUTZ: return {kVectorExpr, OP_V3_ROT90CWABOUTZ, 1, 0};
    case TK_FV3_ROT90ACWABOUTX: return {kVectorExpr, OP_V3_ROT90ACWABOUTX, 1, 0};
    case TK_FV3_ROT90ACWABOUTY: return {kVectorExpr, OP_V3_ROT90ACWABOUTY, 1, 0};
    case TK_FV3_ROT90ACWABOUTZ: return {kVectorExpr, OP_V3_ROT90ACWABOUTZ, 1, 0};
    case TK_FV3_LENGTH: return {kVectorExpr, OP_V3_MAG, 1, 0};
    case TK_FV3_LENGTHSQUARED: return {kVectorExpr, OP_V3_MAGSQUARED, 1, 0};
    case TK_FV3_NORMALISE: return {kVectorExpr, OP_V3_NORMALISE, 1, 0};
    case TK_FV3_GETX: return {kVectorExpr, OP_V3_INDEX, 1, 0};
    case TK_FV3_GETY: return {kVectorExpr, OP_V3_INDEX, 1, 1};
    case TK_FV3_GETZ: return {kVectorExpr, OP_V3_INDEX, 1, 2};
    case TK_FV3_ISVECTOR3: return {kVectorExpr, OP_V3_ISVECTOR3, 1, 0};
    case TK_FV3_TOVECTOR2: return {kVectorExpr, OP_V3_TOVECTOR2, 1, 0};
    case TK_FV2_GETX: return {kVectorExpr, OP_V2_INDEX, 1, 0};
    case TK_FV2_GETY: return {kVectorExpr, OP_V2_INDEX, 1, 1};
    case TK_FV2_LENGTH: return {kVectorExpr, OP_V2_MAG, 1, 0};
    case TK_FV2_LENGTHSQUARED: return {kVectorExpr, OP_V2_MAGSQUARED, 1, 0};
    case TK_FV2_NORMALISE: return {kVectorExpr, OP_V2_NORMALISE, 1, 0};
    case TK_FV2_GETRIGHTVECTOR: return {kVectorExpr, OP_V2_GETRIGHTVECTOR, 1, 0};
    case TK_FV2_ISVECTOR2: return {kVectorExpr, OP_V2_ISVECTOR2, 1, 0};
    case TK_FV2_TOSTRING: return {kVectorExpr, OP_V2_TOSTRING, 1, 0};
    case TK_FV2_TOSIMPLESTRING: return {kVectorExpr, OP_V2_TOSIMPLESTRING, 1, 0};
    case TK_FV2_ISZERO: return {kVectorExpr, OP_V2_ISZERO, 1, 0};

    case TK_FV2: return {kVectorExpr, OP_V2_SET, 2, 0};
    case TK_FV2_SCALARPRODUCT: return {kVectorExpr, OP_V2_SCALARPROD, 2, 0};
    case TK_FV2_ROTATEAROUNDORIGIN: return {kVectorExpr, OP_V2_ROTATEAROUNDORIGIN, 2, 0};
    case TK_FV2_CROSSPRODUCTSIGNEDMAG: return {kVectorExpr, OP_V2_CROSSPRODUCTSIGNEDMAG, 2, 0};
    case TK_FV2_GETCLOCKWISEANGLETO: return {kVectorExpr, OP_V2_GETCLOCKWISEANGLETO, 2, 0};
    case TK_FV2_TOVECTOR3: return {kVectorExpr, OP_V2_TOVECTOR3, 2, 0};
    case TK_FV2_ROTATE: return {kVectorExpr, OP_V2_ROTATE, 2, 0};
    case TK_FV2_RESIZE: return {kVectorExpr, OP_V2_RESIZE, 2, 0};
    case TK_FV3_DOT: return {kVectorExpr, OP_V3_DOT, 2, 0};
    case TK_FV3_CROSS: return {kVectorExpr, OP_V3_CROSS, 2, 0};
    case TK_FV3_RESIZE: return {kVectorExpr, OP_V3_RESIZE, 2, 0};

    case TK_FV3: return {kVectorExpr, OP_V3_SET, 3, 0};
    case TK_FV3_ROTATEAROUND: return {kVectorExpr, OP_V3_ROTATEAROUND, 3, 0};

    case TK_FV3_SETLENGTH: return {kVectorModify, OP_V3_SETLENGTH, 2, 0};
    case TK_FV3_SETX: return {kVectorModify, OP_V3_SET_INDEX, 2, 0};
    case TK_FV3_SETY: return {kVectorModify, OP_V3_SET_INDEX, 2, 1};
    case TK_FV3_SETZ: return {kVectorModify, OP_V3_SET_INDEX, 2, 2};
    case TK_FV3_SETNORMALISE: return {kVectorModify, OP_V3_SET_NORMALISE, 1, 0};
    case TK_FV3_SETCROSS: return {kVectorModify, OP_V3_SET_CROSS, 2, 0};
    case TK_FV3_SETROTATEAROUND: return {kVectorModify, OP_V3_SET_ROTATEAROUND, 3, 0};
    case TK_FV3_SETROT90CWABOUTX: return {kVectorModify, OP_V3_SET_ROT90CWABOUTX, 1, 0};
    case TK_FV3_SETROT90CWABOUTY: return {kVectorModify, OP_V3_SET_ROT90CWABOUTY, 1, 0};
    case TK_FV3_SETROT90CWABOUTZ: return {kVectorModify, OP_V3_SET_ROT90CWABOUTZ, 1, 0};
    case TK_FV3_SETROT90ACWABOUTX: return {kVectorModify, OP_V3_SET_ROT90ACWABOUTX, 1, 0};
    case TK_FV3_SETROT90ACWABOUTY: return {kVectorModify, OP_V3_SET_ROT90ACWABOUTY, 1, 0};
    case TK_FV3_SETROT90ACWABOUTZ: return {kVectorModify, OP_V3_SET_ROT90ACWABOUTZ, 1, 0};
    case TK_FV3_SETFROMVECTOR2: return {kVectorModify, OP_V3_SET_FROMVECTOR2, 3, 0};
    case TK_FV2_SETLENGTH: return {kVectorModify, OP_V2_SETLENGTH, 2, 0};
    case TK_FV2_SETX: return {kVectorModify, OP_V2_SET_INDEX, 2, 0};
    case TK_FV2_SETY: return {kVectorModify, OP_V2_SET_INDEX, 2, 1};
    case TK_FV2_SETNORMALISE: return {kVectorModify, OP_V2_SET_NORMALISE, 1, 0};
    case TK_FV2_SETROTATEAROUNDORIGIN: return {kVectorModify, OP_V2_SET_ROTATEAROUNDORIGIN, 2, 0};
    case TK_FV2_SETRIGHTVECTOR: return {kVectorModify, OP_V2_SET_RIGHTVECTOR, 1, 0};
    case TK_FV2_SETROTATE: return {kVectorModify, OP_V2_SET_ROTATE, 2, 0};
    case TK_FV2_SETFROMVECTOR3: return {kVectorModify, OP_V2_SET_FROMVECTOR3, 2, 0};
    default: return {kVectorNone, OP_MOVE, 0, 0};
  }
}

// An optionally negated numeral: the only thing a vector constant accepts.
float ConstComponent(LexState *ls) {
  bool negate = TestNext(ls, '-');
  Check(ls, TK_NUMBER);
  float value = ls->t.seminfo.r;
  luaX_next(ls);
  return negate ? -value : value;
}

void VectorConstant(LexState *ls, expdesc *e, int ncomponents) {
  float c[3] = {0, 0, 0};
  luaX_next(ls);  // the keyword
  CheckNext(ls, '(');
  if (ls->t.token != ')') {
    for (int i = 0; i < ncomponents; i++) {
      if (i > 0) CheckNext(ls, ',');
      c[i] = ConstComponent(ls);
    }
  }
  CheckNext(ls, ')');
  int k = ncomponents == 3 ? luaK_vector3K(ls->fs, c[0], c[1], c[2]) : luaK_vector2K(ls->fs, c[0], c[1]);
  InitExp(e, VK, k);
}

// fvN_xxx(args): R is reserved before the arguments, which land above it.
void VectorExpression(LexState *ls, expdesc *e, const VectorForm &form) {
  FuncState *fs = ls->fs;
  luaX_next(ls);  // the keyword
  int result = fs->freereg;
  luaK_reserveregs(fs, 1);
  CheckNext(ls, '(');
  expdesc args[3];
  int regs[3] = {0, 0, 0};
  for (int i = 0; i < form.nargs; i++) {
    if (i > 0) CheckNext(ls, ',');
    Expr(ls, &args[i]);
    regs[i] = luaK_exp2anyreg(fs, &args[i]);
  }
  CheckNext(ls, ')');
  switch (form.nargs) {
    case 1:
      luaK_codeABC(fs, form.op, regs[0], form.component, result);
      break;
    case 2:
      luaK_codeABC(fs, form.op, regs[0], regs[1], result);
      break;
    default:
      // the destination travels in the A field of the word that follows
      luaK_codeABC(fs, form.op, regs[0], regs[1], regs[2]);
      luaK_codeABC(fs, OP_MOVE, result, 0, 0);
      break;
  }
  for (int i = form.nargs - 1; i >= 0; i--) luaK_freeexp(fs, &args[i]);
  InitExp(e, VNONRELOC, result);
}

// Brings the variable of a modification form into a register.
int VectorTarget(FuncState *fs, expdesc *var, expdesc *work) {
  *work = *var;
  if (var->k == VLOCAL) return var->u.s.info;
  luaK_exp2nextreg(fs, work);
  return work->u.s.info;
}

// fvN_setxxx(var, args): changes var in place; an upvalue or a global is
// loaded into a temporary and stored back.
void VectorModify(LexState *ls, expdesc *e, const VectorForm &form) {
  FuncState *fs = ls->fs;
  luaX_next(ls);  // the keyword
  CheckNext(ls, '(');
  expdesc var;
  Expr(ls, &var);
  if (var.k == VINDEXED) luaX_syntaxerror(ls, "cannot assign to a vector table member");
  if (var.k != VLOCAL && var.k != VUPVAL && var.k != VGLOBAL)
    luaX_syntaxerror(ls, "cannot modify a non-vector using vector functions");
  expdesc work;
  int target = 0;
  if (form.nargs > 1) target = VectorTarget(fs, &var, &work);
  expdesc args[2];
  int regs[2] = {0, 0};
  for (int i = 0; i < form.nargs - 1; i++) {
    CheckNext(ls, ',');
    Expr(ls, &args[i]);
    regs[i] = luaK_exp2anyreg(fs, &args[i]);
  }
  CheckNext(ls, ')');
  if (form.nargs == 1) target = VectorTarget(fs, &var, &work);
  int b = form.nargs > 1 ? regs[0] : 0;
  int c = form.nargs > 2 ? regs[1] : form.component;
  luaK_codeABC(fs, form.op, target, b, c);
  for (int i = form.nargs - 2; i >= 0; i--) luaK_freeexp(fs, &args[i]);
  if (var.k == VUPVAL)
    luaK_codeABC(fs, OP_SETUPVAL, target, var.u.s.info, 0);
  else if (var.k == VGLOBAL)
    luaK_codeABx(fs, OP_SETGLOBAL, target, var.u.s.info);
  InitExp(e, VNONRELOC, target);
}

bool IsModifyForm(int token) { return VectorFormOf(token).kind == kVectorModify; }

// ------------------------------------------------------------ primary / simple

void PrefixExpr(LexState *ls, expdesc *v) {
  switch (ls->t.token) {
    case '(': {
      int line = ls->linenumber;
      luaX_next(ls);
      Expr(ls, v);
      CheckMatch(ls, ')', '(', line);
      luaK_dischargevars(ls->fs, v);
      return;
    }
    case TK_NAME:
      SingleVar(ls, v);
      return;
    default: {
      VectorForm form = VectorFormOf(ls->t.token);
      if (form.kind == kVectorModify) {
        VectorModify(ls, v, form);
        return;
      }
      luaX_syntaxerror(ls, "unexpected symbol");
    }
  }
}

void PrimaryExpr(LexState *ls, expdesc *v) {
  FuncState *fs = ls->fs;
  PrefixExpr(ls, v);
  for (;;) {
    switch (ls->t.token) {
      case '.':
        Field(ls, v);
        break;
      case '[': {
        expdesc key;
        luaK_exp2anyreg(fs, v);
        Index(ls, &key);
        luaK_indexed(fs, v, &key);
        break;
      }
      case ':': {
        expdesc key;
        luaX_next(ls);
        NameExp(ls, &key);
        luaK_self(fs, v, &key);
        CallArguments(ls, v);
        break;
      }
      case '(':
      case TK_STRING:
      case '{':
        luaK_exp2nextreg(fs, v);
        CallArguments(ls, v);
        break;
      default:
        return;
    }
  }
}

void SimpleExpr(LexState *ls, expdesc *v) {
  switch (ls->t.token) {
    case TK_NUMBER:
      InitExp(v, VKNUM, 0);
      v->u.nval = ls->t.seminfo.r;
      break;
    case TK_STRING:
      StringExp(ls, v, ls->t.seminfo.ts);
      break;
    case TK_NIL:
      InitExp(v, VNIL, 0);
      break;
    case TK_TRUE:
      InitExp(v, VTRUE, 0);
      break;
    case TK_FALSE:
      InitExp(v, VFALSE, 0);
      break;
    case TK_DOTS: {
      FuncState *fs = ls->fs;
      CheckCondition(ls, fs->f->is_vararg != 0, "cannot use '...' outside a vararg function");
      InitExp(v, VVARARG, luaK_codeABC(fs, OP_VARARG, 0, 1, 0));
      break;
    }
    case '{':
      Constructor(ls, v);
      return;
    case TK_FUNCTION:
      luaX_next(ls);
      Body(ls, v, false, ls->linenumber);
      return;
    default: {
      VectorForm form = VectorFormOf(ls->t.token);
      if (form.kind == kVectorConst) {
        VectorConstant(ls, v, form.nargs);
        return;
      }
      if (form.kind == kVectorExpr) {
        VectorExpression(ls, v, form);
        return;
      }
      PrimaryExpr(ls, v);
      return;
    }
  }
  luaX_next(ls);
}

UnOpr UnaryOperator(int op) {
  switch (op) {
    case TK_NOT: return OPR_NOT;
    case '-': return OPR_MINUS;
    case '#': return OPR_LEN;
    default: return OPR_NOUNOPR;
  }
}

BinOpr BinaryOperator(int op) {
  switch (op) {
    case '+': return OPR_ADD;
    case '-': return OPR_SUB;
    case '*': return OPR_MUL;
    case '/': return OPR_DIV;
    case '%': return OPR_MOD;
    case '^': return OPR_POW;
    case TK_CONCAT: return OPR_CONCAT;
    case TK_NE: return OPR_NE;
    case TK_EQ: return OPR_EQ;
    case '<': return OPR_LT;
    case TK_LE: return OPR_LE;
    case '>': return OPR_GT;
    case TK_GE: return OPR_GE;
    case TK_AND: return OPR_AND;
    case TK_OR: return OPR_OR;
    default: return OPR_NOBINOPR;
  }
}

// Left and right binding power of each binary operator (in BinOpr order);
// a right power below the left one makes the operator right-associative.
const struct {
  lu_byte left, right;
} kPriority[] = {
    {6, 6}, {6, 6}, {7, 7}, {7, 7}, {7, 7},  // + - * / %
    {10, 9}, {5, 4},                         // ^ ..
    {3, 3}, {3, 3},                          // ~= ==
    {3, 3}, {3, 3}, {3, 3}, {3, 3},          // < <= > >=
    {2, 2}, {1, 1}                           // and or
};

const int kUnaryPriority = 8;

// Parses operators binding tighter than `limit`; returns the first operator
// it did not take.
BinOpr SubExpr(LexState *ls, expdesc *v, int limit) {
  EnterLevel(ls);
  UnOpr uop = UnaryOperator(ls->t.token);
  if (uop != OPR_NOUNOPR) {
    luaX_next(ls);
    SubExpr(ls, v, kUnaryPriority);
    luaK_prefix(ls->fs, uop, v);
  } else {
    SimpleExpr(ls, v);
  }
  BinOpr op = BinaryOperator(ls->t.token);
  while (op != OPR_NOBINOPR && kPriority[op].left > limit) {
    expdesc v2;
    luaX_next(ls);
    luaK_infix(ls->fs, op, v);
    BinOpr next = SubExpr(ls, &v2, kPriority[op].right);
    luaK_posfix(ls->fs, op, v, &v2);
    op = next;
  }
  LeaveLevel(ls);
  return op;
}

void Expr(LexState *ls, expdesc *v) { SubExpr(ls, v, 0); }

// ----------------------------------------------------------------- statements

bool BlockFollows(int token) {
  switch (token) {
    case TK_ELSE:
    case TK_ELSEIF:
    case TK_END:
    case TK_UNTIL:
    case TK_EOS:
      return true;
    default:
      return false;
  }
}

void Block(LexState *ls) {
  FuncState *fs = ls->fs;
  BlockCnt bl;
  EnterBlock(fs, &bl, false);
  Chunk(ls);
  lua_assert(bl.breaklist == NO_JUMP);
  LeaveBlock(fs);
}

// In a multiple assignment, a table or key register that an earlier target
// uses and a later local assignment overwrites is saved to a fresh register.
void CheckConflict(LexState *ls, LHS_assign *lh, expdesc *v) {
  FuncState *fs = ls->fs;
  int extra = fs->freereg;
  bool conflict = false;
  for (; lh; lh = lh->prev) {
    if (lh->v.k != VINDEXED) continue;
    if (lh->v.u.s.info == v->u.s.info) {
      conflict = true;
      lh->v.u.s.info = extra;
    }
    if (lh->v.u.s.aux == v->u.s.info) {
      conflict = true;
      lh->v.u.s.aux = extra;
    }
  }
  if (conflict) {
    luaK_codeABC(fs, OP_MOVE, fs->freereg, v->u.s.info, 0);
    luaK_reserveregs(fs, 1);
  }
}

void Assignment(LexState *ls, LHS_assign *lh, int nvars) {
  expdesc e;
  CheckCondition(ls, VLOCAL <= lh->v.k && lh->v.k <= VINDEXED, "syntax error");
  if (TestNext(ls, ',')) {
    LHS_assign nv;
    nv.prev = lh;
    PrimaryExpr(ls, &nv.v);
    if (nv.v.k == VLOCAL) CheckConflict(ls, lh, &nv.v);
    CheckLimit(ls->fs, nvars, LUAI_MAXCCALLS - ls->L->nCcalls, "variables in assignment");
    Assignment(ls, &nv, nvars + 1);
  } else {
    CheckNext(ls, '=');
    int nexps = ExprList(ls, &e);
    if (nexps != nvars) {
      AdjustAssign(ls, nvars, nexps, &e);
      if (nexps > nvars) ls->fs->freereg -= nexps - nvars;  // drop the extra values
    } else {
      luaK_setoneret(ls->fs, &e);
      luaK_storevar(ls->fs, &lh->v, &e);
      return;
    }
  }
  InitExp(&e, VNONRELOC, ls->fs->freereg - 1);  // the value for this target
  luaK_storevar(ls->fs, &lh->v, &e);
}

int Condition(LexState *ls) {
  expdesc v;
  Expr(ls, &v);
  if (v.k == VNIL) v.k = VFALSE;  // nil and false fail alike
  luaK_goiftrue(ls->fs, &v);
  return v.f;
}

void BreakStatement(LexState *ls) {
  FuncState *fs = ls->fs;
  BlockCnt *bl = fs->bl;
  bool upval = false;
  while (bl && !bl->isbreakable) {
    upval |= bl->upval != 0;
    bl = bl->previous;
  }
  if (!bl) luaX_syntaxerror(ls, "no loop to break");
  if (upval) luaK_codeABC(fs, OP_CLOSE, bl->nactvar, 0, 0);
  luaK_concat(fs, &bl->breaklist, luaK_jump(fs));
}

void WhileStatement(LexState *ls, int line) {
  FuncState *fs = ls->fs;
  luaX_next(ls);
  int start = luaK_getlabel(fs);
  int exit = Condition(ls);
  BlockCnt bl;
  EnterBlock(fs, &bl, true);
  CheckNext(ls, TK_DO);
  Block(ls);
  luaK_patchlist(fs, luaK_jump(fs), start);
  CheckMatch(ls, TK_END, TK_WHILE, line);
  LeaveBlock(fs);
  luaK_patchtohere(fs, exit);
}

void RepeatStatement(LexState *ls, int line) {
  FuncState *fs = ls->fs;
  int start = luaK_getlabel(fs);
  BlockCnt loop, scope;
  EnterBlock(fs, &loop, true);
  EnterBlock(fs, &scope, false);
  luaX_next(ls);
  Chunk(ls);
  CheckMatch(ls, TK_UNTIL, TK_REPEAT, line);
  int exit = Condition(ls);  // sees the body's locals
  if (!scope.upval) {
    LeaveBlock(fs);
    luaK_patchlist(fs, exit, start);
  } else {
    // upvalues must be closed on both ways out of the body
    BreakStatement(ls);
    luaK_patchtohere(fs, exit);
    LeaveBlock(fs);
    luaK_patchlist(fs, luaK_jump(fs), start);
  }
  LeaveBlock(fs);
}

expkind LoadIntoNextReg(LexState *ls) {
  expdesc e;
  Expr(ls, &e);
  expkind k = e.k;
  luaK_exp2nextreg(ls->fs, &e);
  return k;
}

void ForBody(LexState *ls, int base, int line, int nvars, bool isNumeric) {
  FuncState *fs = ls->fs;
  ActivateLocals(ls, 3);  // the hidden control variables
  CheckNext(ls, TK_DO);
  int prep = isNumeric ? luaK_codeAsBx(fs, OP_FORPREP, base, NO_JUMP) : luaK_jump(fs);
  BlockCnt bl;
  EnterBlock(fs, &bl, false);
  ActivateLocals(ls, nvars);
  luaK_reserveregs(fs, nvars);
  Block(ls);
  LeaveBlock(fs);
  luaK_patchtohere(fs, prep);
  int end = isNumeric ? luaK_codeAsBx(fs, OP_FORLOOP, base, NO_JUMP) : luaK_codeABC(fs, OP_TFORLOOP, base, 0, nvars);
  luaK_fixline(fs, line);
  luaK_patchlist(fs, isNumeric ? end : luaK_jump(fs), prep + 1);
}

void NumericFor(LexState *ls, TString *name, int line) {
  FuncState *fs = ls->fs;
  int base = fs->freereg;
  NewLocalLiteral(ls, "(for index)", 0);
  NewLocalLiteral(ls, "(for limit)", 1);
  NewLocalLiteral(ls, "(for step)", 2);
  NewLocalVar(ls, name, 3);
  CheckNext(ls, '=');
  LoadIntoNextReg(ls);
  CheckNext(ls, ',');
  LoadIntoNextReg(ls);
  if (TestNext(ls, ',')) {
    LoadIntoNextReg(ls);
  } else {
    luaK_codeABx(fs, OP_LOADK, fs->freereg, luaK_numberK(fs, 1));
    luaK_reserveregs(fs, 1);
  }
  ForBody(ls, base, line, 1, true);
}

void GenericFor(LexState *ls, TString *first) {
  FuncState *fs = ls->fs;
  int nvars = 0;
  int base = fs->freereg;
  NewLocalLiteral(ls, "(for generator)", nvars++);
  NewLocalLiteral(ls, "(for state)", nvars++);
  NewLocalLiteral(ls, "(for control)", nvars++);
  NewLocalVar(ls, first, nvars++);
  while (TestNext(ls, ',')) NewLocalVar(ls, CheckName(ls), nvars++);
  CheckNext(ls, TK_IN);
  int line = ls->linenumber;
  expdesc e;
  AdjustAssign(ls, 3, ExprList(ls, &e), &e);
  luaK_checkstack(fs, 3);  // room for the iterator call
  ForBody(ls, base, line, nvars - 3, false);
}

void ForStatement(LexState *ls, int line) {
  FuncState *fs = ls->fs;
  BlockCnt bl;
  EnterBlock(fs, &bl, true);
  luaX_next(ls);
  TString *name = CheckName(ls);
  switch (ls->t.token) {
    case '=':
      NumericFor(ls, name, line);
      break;
    case ',':
    case TK_IN:
      GenericFor(ls, name);
      break;
    default:
      luaX_syntaxerror(ls, "'=' or 'in' expected");
  }
  CheckMatch(ls, TK_END, TK_FOR, line);
  LeaveBlock(fs);
}

int TestThenBlock(LexState *ls) {
  luaX_next(ls);  // 'if' or 'elseif'
  int exit = Condition(ls);
  CheckNext(ls, TK_THEN);
  Block(ls);
  return exit;
}

void IfStatement(LexState *ls, int line) {
  FuncState *fs = ls->fs;
  int escape = NO_JUMP;
  int falseList = TestThenBlock(ls);
  while (ls->t.token == TK_ELSEIF) {
    luaK_concat(fs, &escape, luaK_jump(fs));
    luaK_patchtohere(fs, falseList);
    falseList = TestThenBlock(ls);
  }
  if (ls->t.token == TK_ELSE) {
    luaK_concat(fs, &escape, luaK_jump(fs));
    luaK_patchtohere(fs, falseList);
    luaX_next(ls);
    Block(ls);
  } else {
    luaK_concat(fs, &escape, falseList);
  }
  luaK_patchtohere(fs, escape);
  CheckMatch(ls, TK_END, TK_IF, line);
}

void LocalFunction(LexState *ls) {
  FuncState *fs = ls->fs;
  NewLocalVar(ls, CheckName(ls), 0);
  expdesc v, b;
  InitExp(&v, VLOCAL, fs->freereg);
  luaK_reserveregs(fs, 1);
  ActivateLocals(ls, 1);  // the function can see itself
  Body(ls, &b, false, ls->linenumber);
  luaK_storevar(fs, &v, &b);
  LocalInfo(fs, fs->nactvar - 1).startpc = fs->pc;  // debug info sees it only now
}

void LocalStatement(LexState *ls) {
  int nvars = 0;
  do NewLocalVar(ls, CheckName(ls), nvars++);
  while (TestNext(ls, ','));
  int nexps;
  expdesc e;
  if (TestNext(ls, '=')) {
    nexps = ExprList(ls, &e);
  } else {
    e.k = VVOID;
    nexps = 0;
  }
  AdjustAssign(ls, nvars, nexps, &e);
  ActivateLocals(ls, nvars);
}

bool FunctionName(LexState *ls, expdesc *v) {
  SingleVar(ls, v);
  while (ls->t.token == '.') Field(ls, v);
  if (ls->t.token == ':') {
    Field(ls, v);
    return true;
  }
  return false;
}

void FunctionStatement(LexState *ls, int line) {
  luaX_next(ls);
  expdesc v, b;
  bool needSelf = FunctionName(ls, &v);
  Body(ls, &b, needSelf, line);
  luaK_storevar(ls->fs, &v, &b);
  luaK_fixline(ls->fs, line);
}

void ExpressionStatement(LexState *ls) {
  FuncState *fs = ls->fs;
  bool modifies = IsModifyForm(ls->t.token);
  LHS_assign v;
  PrimaryExpr(ls, &v.v);
  if (modifies) {
    // a vector modification stands alone: its value is dropped
    luaK_freeexp(fs, &v.v);
    return;
  }
  if (v.v.k == VCALL) {
    SETARG_C(getcode(fs, &v.v), 1);  // a call statement keeps no result
  } else {
    v.prev = nullptr;
    Assignment(ls, &v, 1);
  }
}

void ReturnStatement(LexState *ls) {
  FuncState *fs = ls->fs;
  luaX_next(ls);
  expdesc e;
  int first, nret;
  if (BlockFollows(ls->t.token) || ls->t.token == ';') {
    first = nret = 0;
  } else {
    nret = ExprList(ls, &e);
    if (HasMultRet(e.k)) {
      luaK_setmultret(fs, &e);
      if (e.k == VCALL && nret == 1) {
        SET_OPCODE(getcode(fs, &e), OP_TAILCALL);
        lua_assert(GETARG_A(getcode(fs, &e)) == fs->nactvar);
      }
      first = fs->nactvar;
      nret = LUA_MULTRET;
    } else if (nret == 1) {
      first = luaK_exp2anyreg(fs, &e);
    } else {
      luaK_exp2nextreg(fs, &e);  // values in consecutive registers
      first = fs->nactvar;
      lua_assert(nret == fs->freereg - first);
    }
  }
  luaK_ret(fs, first, nret);
}

void Statement(LexState *ls, bool *isLast) {
  int line = ls->linenumber;
  *isLast = false;
  switch (ls->t.token) {
    case TK_IF:
      IfStatement(ls, line);
      return;
    case TK_WHILE:
      WhileStatement(ls, line);
      return;
    case TK_DO:
      luaX_next(ls);
      Block(ls);
      CheckMatch(ls, TK_END, TK_DO, line);
      return;
    case TK_FOR:
      ForStatement(ls, line);
      return;
    case TK_REPEAT:
      RepeatStatement(ls, line);
      return;
    case TK_FUNCTION:
      FunctionStatement(ls, line);
      return;
    case TK_LOCAL:
      luaX_next(ls);
      if (TestNext(ls, TK_FUNCTION))
        LocalFunction(ls);
      else
        LocalStatement(ls);
      return;
    case TK_RETURN:
      ReturnStatement(ls);
      *isLast = true;
      return;
    case TK_BREAK:
      luaX_next(ls);
      BreakStatement(ls);
      *isLast = true;
      return;
    default:
      ExpressionStatement(ls);
      return;
  }
}

void Chunk(LexState *ls) {
  bool isLast = false;
  EnterLevel(ls);
  while (!isLast && !BlockFollows(ls->t.token)) {
    Statement(ls, &isLast);
    TestNext(ls, ';');
    lua_assert(ls->fs->f->maxstacksize >= ls->fs->freereg && ls->fs->freereg >= ls->fs->nactvar);
    ls->fs->freereg = ls->fs->nactvar;  // statements leave no temporaries
  }
  LeaveLevel(ls);
}

}  // namespace

Proto *luaY_parser(lua_State *L, ZIO *z, Mbuffer *buff, const char *name) {
  LexState lexstate;
  FuncState funcstate;
  lexstate.buff = buff;
  luaX_setinput(L, &lexstate, z, luaS_new(L, name));
  OpenFunction(&lexstate, &funcstate);
  funcstate.f->is_vararg = VARARG_ISVARARG;  // the main function takes any arguments
  luaX_next(&lexstate);
  Chunk(&lexstate);
  Check(&lexstate, TK_EOS);
  CloseFunction(&lexstate);
  lua_assert(funcstate.prev == nullptr && funcstate.f->nups == 0 && lexstate.fs == nullptr);
  return funcstate.f;
}
