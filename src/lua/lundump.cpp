// Loader of binary chunks. The whole chunk is first read from the stream into
// the scratch buffer, so every count can be checked against the bytes that
// are really there before anything is allocated. 32-bit fields are padded to
// a 4-byte address, measured from the address at which the reader delivered
// the chunk's first byte. Arrays are copied out of the chunk: the chunk's
// memory belongs to the caller and may go away after the load.
#include "lundump.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lstring.h"

namespace {

const int kHeaderBytes = 10;  // after the signature; not interpreted

struct Loader {
  lua_State *L;
  const unsigned char *start;
  const unsigned char *p;
  const unsigned char *end;
  unsigned misalign;  // address of the chunk's first byte, modulo 4
  const char *name;   // for messages
};

[[noreturn]] void Fail(Loader *S, const char *why) {
  luaO_pushfstring(S->L, "%s: %s in precompiled chunk", S->name, why);
  luaD_throw(S->L, LUA_ERRSYNTAX);
}

size_t Left(const Loader *S) { return size_t(S->end - S->p); }

void Need(Loader *S, size_t n) {
  if (Left(S) < n) Fail(S, "unexpected end");
}

unsigned char Byte(Loader *S) {
  Need(S, 1);
  return *S->p++;
}

void Align(Loader *S) {
  size_t pad = (0u - (S->misalign + unsigned(S->p - S->start))) & 3u;
  Need(S, pad);
  S->p += pad;
}

void Word(Loader *S, void *out) {
  Align(S);
  Need(S, 4);
  std::memcpy(out, S->p, 4);  // chunks are little-endian, as is this machine
  S->p += 4;
}

int Int(Loader *S) {
  int32_t v;
  Word(S, &v);
  return v;
}

float Float(Loader *S) {
  float v;
  Word(S, &v);
  return v;
}

// A count of elements that each take at least `minBytes` of what is left.
int Count(Loader *S, size_t minBytes) {
  int n = Int(S);
  if (n < 0 || size_t(n) > Left(S) / minBytes) Fail(S, "bad count");
  return n;
}

TString *String(Loader *S) {
  int size = Int(S);
  if (size == 0) return nullptr;
  if (size < 0) Fail(S, "bad string");
  Need(S, size_t(size));
  TString *ts = luaS_newlstr(S->L, reinterpret_cast<const char *>(S->p), size_t(size) - 1);
  S->p += size;
  return ts;
}

void Words(Loader *S, void *out, int n) {
  Align(S);
  Need(S, size_t(n) * 4);
  if (n > 0) std::memcpy(out, S->p, size_t(n) * 4);  // an empty array has no block
  S->p += size_t(n) * 4;
}

Proto *Function(Loader *S, TString *parentSource);

void Constants(Loader *S, Proto *f) {
  lua_State *L = S->L;
  int n = Count(S, 1);
  f->k = luaM_newvector(L, n, TValue);
  f->sizek = n;
  for (int i = 0; i < n; i++) setnilvalue(&f->k[i]);
  for (int i = 0; i < n; i++) {
    TValue *o = &f->k[i];
    switch (int8_t(Byte(S))) {
      case LUA_TBOOLEAN:
        setbvalue(o, Byte(S) != 0);
        break;
      case LUA_TNUMBER:
        setnvalue(o, Float(S));
        break;
      case LUA_TVECTOR2: {
        float x = Float(S);
        float y = Float(S);
        o->value.v[2] = 0;
        setv2value(o, x, y);
        break;
      }
      case LUA_TVECTOR3: {
        float x = Float(S);
        float y = Float(S);
        float z = Float(S);
        setv3value(o, x, y, z);
        break;
      }
      case LUA_TSTRING: {
        TString *s = String(S);
        if (s == nullptr) Fail(S, "bad constant");
        setsvalue2n(L, o, s);
        break;
      }
      default:
        break;  // nil, and every tag without a payload
    }
  }
}

void Prototypes(Loader *S, Proto *f) {
  lua_State *L = S->L;
  int n = Count(S, 24);  // the smallest function record
  f->p = luaM_newvector(L, n, Proto *);
  f->sizep = n;
  for (int i = 0; i < n; i++) f->p[i] = nullptr;
  for (int i = 0; i < n; i++) {
    f->p[i] = Function(S, f->source);
    luaC_objbarrier(L, f, f->p[i]);
  }
}

void DebugInfo(Loader *S, Proto *f) {
  lua_State *L = S->L;
  int n = Count(S, 4);
  if (n != 0 && n != f->sizecode) Fail(S, "bad line information");
  f->lineinfo = luaM_newvector(L, n, int);
  f->sizelineinfo = n;
  Words(S, f->lineinfo, n);

  n = Count(S, 12);
  f->locvars = luaM_newvector(L, n, LocVar);
  f->sizelocvars = n;
  for (int i = 0; i < n; i++) f->locvars[i].varname = nullptr;
  for (int i = 0; i < n; i++) {
    TString *name = String(S);
    if (name == nullptr) Fail(S, "bad local name");
    f->locvars[i].varname = name;
    f->locvars[i].startpc = Int(S);
    f->locvars[i].endpc = Int(S);
  }

  n = Count(S, 4);
  if (n != 0 && n != f->nups) Fail(S, "bad upvalue names");
  f->upvalues = luaM_newvector(L, n, TString *);
  f->sizeupvalues = n;
  for (int i = 0; i < n; i++) f->upvalues[i] = nullptr;
  for (int i = 0; i < n; i++) {
    f->upvalues[i] = String(S);
    if (f->upvalues[i] == nullptr) Fail(S, "bad upvalue names");
  }
}

Proto *Function(Loader *S, TString *parentSource) {
  lua_State *L = S->L;
  if (++L->nCcalls > LUAI_MAXCCALLS) Fail(S, "code too deep");
  Proto *f = luaF_newproto(L);
  setptvalue2s(L, L->top, f);  // keeps it from the collector while it is filled
  incr_top(L);
  f->source = String(S);
  if (f->source == nullptr) f->source = parentSource;
  f->linedefined = Int(S);
  f->lastlinedefined = Int(S);
  Need(S, 4);
  f->nups = Byte(S);
  f->numparams = Byte(S);
  f->is_vararg = Byte(S);
  f->maxstacksize = Byte(S);
  int n = Count(S, 4);
  f->code = luaM_newvector(L, n, Instruction);
  f->sizecode = n;
  Words(S, f->code, n);
  Constants(S, f);
  Prototypes(S, f);
  DebugInfo(S, f);
  if (const char *why = luaU_verifycode(f)) Fail(S, why);
  L->top--;
  L->nCcalls--;
  return f;
}

// ------------------------------------------------------------- verification
//
// The code is first parsed into instructions and their operand words (the
// batch number after a SETLIST, the upvalue words after a CLOSURE, the
// destination word after a two-word vector opcode), which the machine reads
// but never runs. Then every instruction is checked on its own: each register
// it names lies in the frame, each constant, upvalue and prototype exists,
// and each place execution may go next is an instruction of the code. Three
// rules span two instructions: results left open (the stack top marks their
// end) are taken at once by an instruction whose values start at or below
// the first of them; a test is followed by its jump; and a numeric loop's
// FORPREP and FORLOOP name each other. (The machine still tests each turn
// that the loop's values are numbers: a hand-made body may store anything.)

struct CodeCheck {
  const Proto *f;
  const bool *operand;  // words that are operands of the instruction before
  const char *why;

  bool Fails(const char *reason) {
    why = reason;
    return false;
  }
  bool Reg(int r) const { return r >= 0 && r < f->maxstacksize; }
  bool RK(int x) const { return ISK(x) ? INDEXK(x) < f->sizek : Reg(x); }
  bool Operand(OpArgMask mode, int x) const {
    switch (mode) {
      case OpArgR: return Reg(x);
      case OpArgK: return RK(x);
      default: return true;
    }
  }
  // Whether execution may continue at `pc`: an instruction of the code.
  bool Instr(int pc) const { return pc >= 0 && pc < f->sizecode && !operand[pc]; }
  int Target(int pc) const { return pc + 1 + GETARG_sBx(f->code[pc]); }
};

// Operand words that follow the instruction at `pc`, or -1 when the words
// it names are missing or wrong.
int OperandWords(const Proto *f, int pc) {
  Instruction i = f->code[pc];
  int words = 0;
  switch (GET_OPCODE(i)) {
    case OP_SETLIST:
      words = GETARG_C(i) == 0 ? 1 : 0;
      break;
    case OP_CLOSURE:
      if (GETARG_Bx(i) >= f->sizep) return -1;
      words = f->p[GETARG_Bx(i)]->nups;
      break;
    case OP_V3_SET:
    case OP_V3_ROTATEAROUND:
      words = 1;
      break;
    default:
      break;
  }
  return pc + words < f->sizecode ? words : -1;
}

// The largest batch number the compiler writes: a constructor holds at most
// MAX_INT items.
const Instruction kMaxBatch = (MAX_INT - 1) / LFIELDS_PER_FLUSH + 1;

// The first register whose value an instruction takes from open results,
// or -1 when it takes none.
int OpenResultsFrom(Instruction i) {
  if (GETARG_B(i) != 0) return -1;
  switch (GET_OPCODE(i)) {
    case OP_CALL:
    case OP_TAILCALL:
    case OP_SETLIST:
      return GETARG_A(i) + 1;
    case OP_RETURN:
      return GETARG_A(i);
    default:
      return -1;
  }
}

// A FORPREP at `prep` and a FORLOOP at `loop` that belong together: the
// preparation jumps to the loop, which jumps back to the word after it.
bool LoopPair(const CodeCheck &c, int prep, int loop) {
  if (!c.Instr(prep) || !c.Instr(loop)) return false;
  Instruction p = c.f->code[prep], l = c.f->code[loop];
  return GET_OPCODE(p) == OP_FORPREP && GET_OPCODE(l) == OP_FORLOOP && GETARG_A(p) == GETARG_A(l) &&
         c.Target(prep) == loop && c.Target(loop) == prep + 1;
}

bool CheckInstruction(CodeCheck &c, int pc) {
  const Proto *f = c.f;
  Instruction i = f->code[pc];
  int op = GET_OPCODE(i);
  int a = GETARG_A(i), b = GETARG_B(i), cc = GETARG_C(i), bx = GETARG_Bx(i);
  const int none = INT_MIN;  // not -1: a jump may name the word before the code
  int next = pc + 1;         // where execution normally continues
  int also = none;           // a second successor, when there is one
  int open = none;           // the first register of results this leaves open
  if (op >= NUM_OPCODES) return c.Instr(next) || c.Fails("bad code");  // runs as a no-op
  if (!c.Reg(a)) return c.Fails("bad register");
  if (getOpMode(op) == iABC && op >= OP_V2_SET) {
    if (!c.Operand(getBMode(op), b) || !c.Operand(getCMode(op), cc)) return c.Fails("bad register");
  }
  switch (op) {
    case OP_MOVE:
    case OP_UNM:
    case OP_NOT:
    case OP_LEN:
    case OP_LOADNIL:
      if (!c.Reg(b)) return c.Fails("bad register");
      break;
    case OP_LOADK:
      if (bx >= f->sizek) return c.Fails("bad constant");
      break;
    case OP_GETGLOBAL:
    case OP_SETGLOBAL:
      if (bx >= f->sizek || !ttisstring(&f->k[bx])) return c.Fails("bad constant");
      break;
    case OP_LOADBOOL:
      if (cc) next = pc + 2;
      break;
    case OP_GETUPVAL:
    case OP_SETUPVAL:
      if (b >= f->nups) return c.Fails("bad upvalue");
      break;
    case OP_GETTABLE:
      if (!c.Reg(b) || !c.RK(cc)) return c.Fails("bad register");
      break;
    case OP_SETTABLE:
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_MOD:
    case OP_POW:
      if (!c.RK(b) || !c.RK(cc)) return c.Fails("bad register");
      break;
    case OP_NEWTABLE:
      // size hints beyond 2^28 cannot be decoded into an int
      if ((b >> 3) > 28 || (cc >> 3) > 28) return c.Fails("bad table size");
      break;
    case OP_SELF:
      if (!c.Reg(a + 1) || !c.Reg(b) || !c.RK(cc)) return c.Fails("bad register");
      break;
    case OP_CONCAT:
      if (b >= cc || !c.Reg(cc)) return c.Fails("bad register");
      break;
    case OP_JMP:
      next = c.Target(pc);
      break;
    case OP_EQ:
    case OP_LT:
    case OP_LE:
      if (!c.RK(b) || !c.RK(cc)) return c.Fails("bad register");
      also = pc + 2;
      break;
    case OP_TEST:
      also = pc + 2;
      break;
    case OP_TESTSET:
      if (!c.Reg(b)) return c.Fails("bad register");
      also = pc + 2;
      break;
    case OP_CALL:
      if (b != 0 && !c.Reg(a + b - 1)) return c.Fails("bad register");
      if (cc >= 2 && !c.Reg(a + cc - 2)) return c.Fails("bad register");
      if (cc == 0) open = a;
      break;
    case OP_TAILCALL:
      // a native function called this way leaves its results open, whatever C says
      if (b != 0 && !c.Reg(a + b - 1)) return c.Fails("bad register");
      open = a;
      break;
    case OP_RETURN:
      if (b >= 2 && !c.Reg(a + b - 2)) return c.Fails("bad register");
      next = none;
      break;
    case OP_FORLOOP:
      if (!c.Reg(a + 3)) return c.Fails("bad register");
      also = c.Target(pc);
      if (!LoopPair(c, also - 1, pc)) return c.Fails("bad loop");
      break;
    case OP_FORPREP:
      if (!c.Reg(a + 3)) return c.Fails("bad register");
      next = c.Target(pc);
      if (!LoopPair(c, pc, next)) return c.Fails("bad loop");
      break;
    case OP_TFORLOOP:
      if (cc < 1 || !c.Reg(a + 2 + cc)) return c.Fails("bad register");
      also = pc + 2;
      break;
    case OP_SETLIST:
      if (b > 0 && !c.Reg(a + b)) return c.Fails("bad register");
      if (cc == 0) {
        if (f->code[pc + 1] == 0 || f->code[pc + 1] > kMaxBatch) return c.Fails("bad batch");
        next = pc + 2;
      }
      break;
    case OP_CLOSE:
      break;
    case OP_CLOSURE: {
      int nup = f->p[bx]->nups;
      for (int j = 1; j <= nup; j++) {
        Instruction u = f->code[pc + j];
        bool ok = (GET_OPCODE(u) == OP_MOVE && c.Reg(GETARG_B(u))) ||
                  (GET_OPCODE(u) == OP_GETUPVAL && GETARG_B(u) < f->nups);
        if (!ok) return c.Fails("bad closure");
      }
      next = pc + 1 + nup;
      break;
    }
    case OP_VARARG:
      // only a function called with varargs has them below its frame
      if (!(f->is_vararg & VARARG_ISVARARG)) return c.Fails("bad vararg");
      if (b >= 2 && !c.Reg(a + b - 2)) return c.Fails("bad register");
      if (b == 0) open = a;
      break;
    case OP_V2_INDEX:
      if (b > 1) return c.Fails("bad component");
      break;
    case OP_V3_INDEX:
      if (b > 2) return c.Fails("bad component");
      break;
    case OP_V3_SET:
    case OP_V3_ROTATEAROUND:
      // the destination word that follows is skipped by the machine
      if (GET_OPCODE(f->code[pc + 1]) != OP_MOVE || !c.Reg(GETARG_A(f->code[pc + 1]))) return c.Fails("bad code");
      next = pc + 2;
      break;
    default:
      break;
  }
  if (open != none) {
    int from = next < f->sizecode ? OpenResultsFrom(f->code[next]) : -1;
    if (from == -1 || from > open) return c.Fails("bad open call");
  }
  if (testTMode(op) && (!c.Instr(pc + 1) || GET_OPCODE(f->code[pc + 1]) != OP_JMP)) return c.Fails("bad jump");
  if (next != none && !c.Instr(next)) return c.Fails(op == OP_JMP || op == OP_FORPREP ? "bad jump" : "bad code");
  if (also != none && !c.Instr(also)) return c.Fails("bad jump");
  return true;
}

}  // namespace

const char *luaU_verifycode(const Proto *f) {
  if (f->maxstacksize > MAXSTACK || f->numparams > f->maxstacksize) return "bad frame size";
  if (f->sizecode == 0) return "bad code";
  if (f->sizelineinfo != 0 && f->sizelineinfo != f->sizecode) return "bad line information";
  if (f->sizeupvalues != 0 && f->sizeupvalues != f->nups) return "bad upvalue names";
  bool small[64];
  bool *operand = f->sizecode <= 64 ? small : new bool[size_t(f->sizecode)];
  std::memset(operand, 0, size_t(f->sizecode));
  CodeCheck c{f, operand, nullptr};
  for (int pc = 0; pc < f->sizecode && c.why == nullptr; pc++) {
    int words = OperandWords(f, pc);
    if (words < 0) {
      c.Fails(GET_OPCODE(f->code[pc]) == OP_CLOSURE && GETARG_Bx(f->code[pc]) >= f->sizep ? "bad prototype"
                                                                                          : "bad code");
      break;
    }
    for (; words > 0; words--) operand[++pc] = true;
  }
  for (int pc = 0; pc < f->sizecode && c.why == nullptr; pc++) {
    if (!operand[pc]) CheckInstruction(c, pc);
  }
  if (operand != small) delete[] operand;
  return c.why;
}

Proto *luaU_undump(lua_State *L, ZIO *z, Mbuffer *buff, const char *name) {
  Loader S;
  S.L = L;
  if (*name == '@' || *name == '=')
    S.name = name + 1;
  else if (*name == LUA_SIGNATURE[0])
    S.name = "binary string";
  else
    S.name = name;
  // read the whole chunk, noting where the reader put its first byte
  S.misalign = 0;
  if (luaZ_lookahead(z) != EOZ) S.misalign = unsigned(reinterpret_cast<uintptr_t>(z->p) & 3u);
  size_t len = 0;
  while (luaZ_lookahead(z) != EOZ) {
    size_t n = z->n;
    if (len + n > luaZ_sizebuffer(buff)) {
      size_t size = luaZ_sizebuffer(buff) * 2;
      if (size < len + n) size = len + n;
      luaZ_openspace(L, buff, size);
    }
    std::memcpy(luaZ_buffer(buff) + len, z->p, n);
    len += n;
    z->p += n;
    z->n = 0;
  }
  S.start = reinterpret_cast<const unsigned char *>(luaZ_buffer(buff));
  S.p = S.start;
  S.end = S.start + len;
  Need(&S, 1 + kHeaderBytes);
  S.p += 1 + kHeaderBytes;
  TString *source = luaS_new(L, name);
  setsvalue2s(L, L->top, source);  // anchored while the functions refer to it
  incr_top(L);
  Proto *f = Function(&S, source);
  L->top--;
  return f;
}
