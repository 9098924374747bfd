// Parser of the script core: one pass of recursive descent over the lexer's
// tokens that drives the code generator. Expressions are described lazily
// (expdesc) and only become instructions when their use is known.
#ifndef lparser_h
#define lparser_h

#include "llimits.h"
#include "lobject.h"
#include "lzio.h"

// Expression kinds; the numbering is the one the debug tools expect.
enum expkind {
  VVOID,       // no value
  VNIL,
  VTRUE,
  VFALSE,
  VK,          // info = index in the constant table
  VKNUM,       // nval = numeric literal
  VLOCAL,      // info = local register
  VUPVAL,      // info = upvalue index
  VGLOBAL,     // info = constant index of the name
  VINDEXED,    // info = table register, aux = key register or constant
  VJMP,        // info = the comparison's jump
  VRELOCABLE,  // info = instruction whose A is still open
  VNONRELOC,   // info = register holding the value
  VCALL,       // info = the call instruction
  VVARARG      // info = the VARARG instruction
};

struct expdesc {
  expkind k;
  union {
    struct {
      int info, aux;
    } s;
    lua_Number nval;
  } u;
  int t;  // jumps taken when true
  int f;  // jumps taken when false
};

struct upvaldesc {
  lu_byte k;     // VLOCAL or VUPVAL
  lu_byte info;  // register or enclosing upvalue index
};

struct BlockCnt;
struct LexState;

// State of one function being compiled; `prev` links to the enclosing one.
struct FuncState {
  Proto *f;
  Table *h;             // constant -> index, and anchor of interned names
  FuncState *prev;
  LexState *ls;
  lua_State *L;
  BlockCnt *bl;
  int pc;               // next instruction position
  int lasttarget;       // last position that is a jump target
  int jpc;              // jumps pending to `pc`
  int freereg;          // first free register
  int nk;               // constants in f->k
  int np;               // prototypes in f->p
  short nlocvars;       // records in f->locvars
  lu_byte nactvar;      // active locals
  upvaldesc upvalues[LUAI_MAXUPVALUES];
  unsigned short actvar[LUAI_MAXVARS];  // active locals as f->locvars indices
};

Proto *luaY_parser(lua_State *L, ZIO *z, Mbuffer *buff, const char *name);

#endif
