// The virtual machine: the stock opcodes and the vector opcodes.
// Arithmetic converts string operands first, then handles numbers and
// vectors natively; what is left goes to a metamethod. Vector opcodes check
// their operands and raise the arithmetic error for a wrong type. The loop
// keeps pc and base in locals and re-reads base after anything that can
// move the stack (Protect).
#include "lvm.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"

// limit for table tag-method chains (to avoid loops)
#define MAXTAGLOOP 100

// smallest normal float: keeps a zero-length vector from dividing by zero
static const double kTiny = 1.17549435e-38;

const TValue *luaV_tonumber(const TValue *obj, TValue *n) {
  lua_Number num;
  if (ttisnumber(obj)) return obj;
  if (ttisstring(obj) && luaO_str2d(svalue(obj), &num)) {
    setnvalue(n, num);
    return n;
  }
  return NULL;
}

int luaV_tostring(lua_State *L, StkId obj) {
  if (!ttisnumber(obj)) return 0;
  char s[LUAI_MAXNUMBER2STR];
  int length = luaO_number2str(s, nvalue(obj));
  setsvalue2s(L, obj, luaS_newlstr(L, s, size_t(length)));
  return 1;
}

static void traceexec(lua_State *L, const Instruction *pc) {
  lu_byte mask = L->hookmask;
  const Instruction *oldpc = L->savedpc;
  L->savedpc = pc;
  if ((mask & LUA_MASKCOUNT) && L->hookcount == 0) {
    resethookcount(L);
    luaD_callhook(L, LUA_HOOKCOUNT, -1);
  }
  if (mask & LUA_MASKLINE) {
    Proto *p = ci_func(L->ci)->l.p;
    int npc = pcRel(pc, p);
    int newline = getline(p, npc);
    // call linehook when enter a new function, when jump back (loop), or when enter a new line
    if (npc == 0 || pc <= oldpc || newline != getline(p, pcRel(oldpc, p))) luaD_callhook(L, LUA_HOOKLINE, newline);
  }
}

static void callTMres(lua_State *L, StkId res, const TValue *f, const TValue *p1, const TValue *p2) {
  ptrdiff_t result = savestack(L, res);
  setobj2s(L, L->top, f);      // push function
  setobj2s(L, L->top + 1, p1); // 1st argument
  setobj2s(L, L->top + 2, p2); // 2nd argument
  luaD_checkstack(L, 3);
  L->top += 3;
  luaD_call(L, L->top - 3, 1);
  res = restorestack(L, result);
  L->top--;
  setobjs2s(L, res, L->top);
}

static void callTM(lua_State *L, const TValue *f, const TValue *p1, const TValue *p2, const TValue *p3) {
  setobj2s(L, L->top, f);
  setobj2s(L, L->top + 1, p1);
  setobj2s(L, L->top + 2, p2);
  setobj2s(L, L->top + 3, p3);
  luaD_checkstack(L, 4);
  L->top += 4;
  luaD_call(L, L->top - 4, 0);
}

void luaV_gettable(lua_State *L, const TValue *t, TValue *key, StkId val) {
  for (int loop = 0; loop < MAXTAGLOOP; loop++) {
    const TValue *tm;
    if (ttistable(t)) {
      Table *h = hvalue(t);
      const TValue *res = luaH_get(h, key);
      if (!ttisnil(res) || (tm = fasttm(L, h->metatable, TM_INDEX)) == NULL) {
        setobj2s(L, val, res);
        return;
      }
    } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_INDEX))) {
      luaG_typeerror(L, t, "index");
    }
    if (ttisfunction(tm)) {
      callTMres(L, val, tm, t, key);
      return;
    }
    t = tm; // else repeat with `tm'
  }
  luaG_runerror(L, "loop in gettable");
}

void luaV_settable(lua_State *L, const TValue *t, TValue *key, StkId val) {
  for (int loop = 0; loop < MAXTAGLOOP; loop++) {
    const TValue *tm;
    if (ttistable(t)) {
      Table *h = hvalue(t);
      TValue *oldval = luaH_set(L, h, key);
      if (!ttisnil(oldval) || (tm = fasttm(L, h->metatable, TM_NEWINDEX)) == NULL) {
        setobj2t(L, oldval, val);
        luaC_barriert(L, h, val);
        return;
      }
    } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_NEWINDEX))) {
      luaG_typeerror(L, t, "index");
    }
    if (ttisfunction(tm)) {
      callTM(L, tm, t, key, val);
      return;
    }
    t = tm;
  }
  luaG_runerror(L, "loop in settable");
}

static int call_binTM(lua_State *L, const TValue *p1, const TValue *p2, StkId res, TMS event) {
  const TValue *tm = luaT_gettmbyobj(L, p1, event); // try first operand
  if (ttisnil(tm)) tm = luaT_gettmbyobj(L, p2, event); // try second operand
  if (!ttisfunction(tm)) return 0;
  callTMres(L, res, tm, p1, p2);
  return 1;
}

static const TValue *get_compTM(lua_State *L, Table *mt1, Table *mt2, TMS event) {
  const TValue *tm1 = fasttm(L, mt1, event);
  if (tm1 == NULL) return NULL; // no metamethod
  if (mt1 == mt2) return tm1;   // same metatables => same metamethods
  const TValue *tm2 = fasttm(L, mt2, event);
  if (tm2 == NULL) return NULL;
  if (luaO_rawequalObj(tm1, tm2)) return tm1; // same metamethods?
  return NULL;
}

static int call_orderTM(lua_State *L, const TValue *p1, const TValue *p2, TMS event) {
  const TValue *tm1 = luaT_gettmbyobj(L, p1, event);
  if (ttisnil(tm1)) return -1; // no metamethod?
  const TValue *tm2 = luaT_gettmbyobj(L, p2, event);
  if (!luaO_rawequalObj(tm1, tm2)) return -1; // different metamethods?
  callTMres(L, L->top, tm1, p1, p2);
  return !l_isfalse(L->top);
}

// locale collation, segment by segment across embedded zeros
static int l_strcmp(const TString *ls, const TString *rs) {
  const char *l = getstr(ls);
  size_t ll = ls->tsv.len;
  const char *r = getstr(rs);
  size_t lr = rs->tsv.len;
  for (;;) {
    int temp = strcoll(l, r);
    if (temp != 0) return temp;
    size_t len = strlen(l); // both strings are equal up to a `\0'
    if (len == lr) return (len == ll) ? 0 : 1; // r is finished?
    if (len == ll) return -1; // l is finished (but r is not)
    len++; // skip the `\0'
    l += len;
    ll -= len;
    r += len;
    lr -= len;
  }
}

int luaV_lessthan(lua_State *L, const TValue *l, const TValue *r) {
  int res;
  if (ttype(l) != ttype(r)) luaG_ordererror(L, l, r);
  if (ttisnumber(l)) return luai_numlt(nvalue(l), nvalue(r));
  if (ttisstring(l)) return l_strcmp(rawtsvalue(l), rawtsvalue(r)) < 0;
  if ((res = call_orderTM(L, l, r, TM_LT)) != -1) return res;
  luaG_ordererror(L, l, r);
}

static int lessequal(lua_State *L, const TValue *l, const TValue *r) {
  int res;
  if (ttype(l) != ttype(r)) luaG_ordererror(L, l, r);
  if (ttisnumber(l)) return luai_numle(nvalue(l), nvalue(r));
  if (ttisstring(l)) return l_strcmp(rawtsvalue(l), rawtsvalue(r)) <= 0;
  if ((res = call_orderTM(L, l, r, TM_LE)) != -1) return res; // first try `le'
  if ((res = call_orderTM(L, r, l, TM_LT)) != -1) return !res; // else try `lt'
  luaG_ordererror(L, l, r);
}

int luaV_equalval(lua_State *L, const TValue *t1, const TValue *t2) {
  const TValue *tm;
  switch (ttype(t1)) {
    case LUA_TNIL: return 1;
    case LUA_TNUMBER:
    case LUA_TVECTOR2:
    case LUA_TVECTOR3: return luaO_rawequalObj(t1, t2); // vectors never ask a metamethod
    case LUA_TBOOLEAN: return bvalue(t1) == bvalue(t2);
    case LUA_TLIGHTUSERDATA: return pvalue(t1) == pvalue(t2);
    case LUA_TUSERDATA:
      if (uvalue(t1) == uvalue(t2)) return 1;
      tm = get_compTM(L, uvalue(t1)->metatable, uvalue(t2)->metatable, TM_EQ);
      break;
    case LUA_TTABLE:
      if (hvalue(t1) == hvalue(t2)) return 1;
      tm = get_compTM(L, hvalue(t1)->metatable, hvalue(t2)->metatable, TM_EQ);
      break;
    default: return gcvalue(t1) == gcvalue(t2);
  }
  if (tm == NULL) return 0; // no TM?
  callTMres(L, L->top, tm, t1, t2); // call TM
  return !l_isfalse(L->top);
}

// A run of string operands is put together one of three ways, by the
// result's length. Unlike the stock concatenation, which assembles every
// result in the state's shared concatenation buffer, only results longer
// than kShortConcat and shorter than LUAI_CONCATDIRECT use the buffer here
// (they often exist already, and the buffer spares them an allocation that
// the look-up would throw away); a short result is put together on the C
// stack, a long one straight in the new string. Neither claims nor sizes the
// buffer, so it grows only to the longest middle-sized result.
#define LUAI_CONCATDIRECT 128
constexpr size_t kShortConcat = 40;

void luaV_concat(lua_State *L, int total, int last) {
  do {
    StkId top = L->base + last + 1;
    int n = 2; // number of elements handled in this pass (at least 2)
    if (!(ttisstring(top - 2) || ttisnumber(top - 2)) || !tostring(L, top - 1)) {
      if (!call_binTM(L, top - 2, top - 1, top - 2, TM_CONCAT)) luaG_concaterror(L, top - 2, top - 1);
    } else if (tsvalue(top - 1)->len == 0) { // second op is empty?
      (void)tostring(L, top - 2); // result is first op (as string)
    } else {
      // at least two string values; get as many as possible
      size_t tl = tsvalue(top - 1)->len;
      for (n = 1; n < total && tostring(L, top - n - 1); n++) {
        size_t l = tsvalue(top - n - 1)->len;
        if (l >= MAX_SIZET - tl) luaG_runerror(L, "string length overflow");
        tl += l;
      }
      if (tl <= kShortConcat) {
        // a short result is put together on the C stack: no shared buffer
        // to claim, and byte copies where calls would cost more
        char text[kShortConcat];
        char *to = text;
        for (int i = n; i > 0; i--) {
          const char *from = svalue(top - i);
          for (const char *end = from + tsvalue(top - i)->len; from != end;) *to++ = *from++;
        }
        setsvalue2s(L, top - n, luaS_newlstr(L, text, tl));
      } else if (tl >= LUAI_CONCATDIRECT) {
        // long results: the pieces go straight into the new string, one copy
        setsvalue2s(L, top - n, luaS_newconcat(L, top - n, n, tl));
      } else {
        Mbuffer *buff = &G(L)->buff;
        buff->n = tl; // in use: a collection inside the allocations below leaves it alone
        try {
          char *buffer = luaZ_openspace(L, buff, tl);
          tl = 0;
          for (int i = n; i > 0; i--) { // concat all strings
            size_t l = tsvalue(top - i)->len;
            memcpy(buffer + tl, svalue(top - i), l);
            tl += l;
          }
          setsvalue2s(L, top - n, luaS_newlstr(L, buffer, tl));
        } catch (...) {
          buff->n = 0;
          throw;
        }
        buff->n = 0;
      }
    }
    total -= n - 1; // got `n' strings to create 1 new
    last -= n - 1;
  } while (total > 1); // repeat until only 1 result left
}

/* ---- arithmetic ---- */

static void setv2(TValue *o, double x, double y) {
  setv2value(o, (float)x, (float)y);
}

static void setv3(TValue *o, double x, double y, double z) {
  setv3value(o, (float)x, (float)y, (float)z);
}

// numbers and vectors natively; returns 0 when a metamethod must decide
static inline int arithtyped(TValue *ra, const TValue *b, const TValue *c, TMS op) {
  int tb = ttype(b);
  int tc = ttype(c);
  if (tb == LUA_TNUMBER && tc == LUA_TNUMBER) {
    lua_Number nb = nvalue(b), nc = nvalue(c);
    switch (op) {
      case TM_ADD: setnvalue(ra, luai_numadd(nb, nc)); return 1;
      case TM_SUB: setnvalue(ra, luai_numsub(nb, nc)); return 1;
      case TM_MUL: setnvalue(ra, luai_nummul(nb, nc)); return 1;
      case TM_DIV: setnvalue(ra, luai_numdiv(nb, nc)); return 1;
      case TM_MOD: setnvalue(ra, luai_nummod(nb, nc)); return 1;
      case TM_POW: setnvalue(ra, luai_numpow(nb, nc)); return 1;
      case TM_UNM: setnvalue(ra, luai_numunm(nb)); return 1;
      default: return 0;
    }
  }
  const float *vb = vvalue(b);
  const float *vc = vvalue(c);
  if (op == TM_UNM) {
    if (tb == LUA_TVECTOR2) { setv2value(ra, -vb[0], -vb[1]); return 1; }
    if (tb == LUA_TVECTOR3) { setv3value(ra, -vb[0], -vb[1], -vb[2]); return 1; }
    return 0;
  }
  if (tb == tc && (tb == LUA_TVECTOR2 || tb == LUA_TVECTOR3)) {
    bool v3 = tb == LUA_TVECTOR3;
    double bx = vb[0], by = vb[1], bz = v3 ? vb[2] : 0, cx = vc[0], cy = vc[1], cz = v3 ? vc[2] : 0;
    switch (op) {
      case TM_ADD:
        if (v3) setv3(ra, bx + cx, by + cy, bz + cz);
        else setv2(ra, bx + cx, by + cy);
        return 1;
      case TM_SUB:
        if (v3) setv3(ra, bx - cx, by - cy, bz - cz);
        else setv2(ra, bx - cx, by - cy);
        return 1;
      case TM_MUL: { // dot product
        double d = bx * cx + by * cy + bz * cz;
        setnvalue(ra, (float)d);
        return 1;
      }
      case TM_POW: // cross product, vector3 only
        if (!v3) return 0;
        setv3(ra, by * cz - bz * cy, bz * cx - bx * cz, bx * cy - by * cx);
        return 1;
      default: return 0;
    }
  }
  // a vector scaled by a number
  const TValue *vec = NULL;
  double s = 0;
  if (op == TM_MUL && tb == LUA_TNUMBER && (tc == LUA_TVECTOR2 || tc == LUA_TVECTOR3)) {
    vec = c;
    s = nvalue(b);
  } else if ((op == TM_MUL || op == TM_DIV) && tc == LUA_TNUMBER && (tb == LUA_TVECTOR2 || tb == LUA_TVECTOR3)) {
    vec = b;
    s = op == TM_DIV ? 1.0 / (double)nvalue(c) : (double)nvalue(c);
  }
  if (vec == NULL) return 0;
  const float *v = vvalue(vec);
  if (ttisvector3(vec)) setv3(ra, v[0] * s, v[1] * s, v[2] * s);
  else setv2(ra, v[0] * s, v[1] * s);
  return 1;
}

static void Arith(lua_State *L, StkId ra, const TValue *rb, const TValue *rc, TMS op) {
  TValue tempb, tempc;
  const TValue *b = rb;
  const TValue *c = rc;
  // strings that convert take part as numbers; the registers keep their strings
  if (ttisstring(b) && luaV_tonumber(b, &tempb) != NULL) b = &tempb;
  if (ttisstring(c) && luaV_tonumber(c, &tempc) != NULL) c = &tempc;
  TValue res;
  if (arithtyped(&res, b, c, op)) {
    setobj2s(L, ra, &res);
    return;
  }
  if (!call_binTM(L, b, c, ra, op)) luaG_aritherror(L, b, c);
}

/* ---- vector opcodes ---- */

static double len2(const float *v) {
  return sqrt((double)v[0] * v[0] + (double)v[1] * v[1]);
}

static double len3(const float *v) {
  return sqrt((double)v[0] * v[0] + (double)v[1] * v[1] + (double)v[2] * v[2]);
}

// Rodrigues' rotation of v about the axis k by t; the axis is not normalised
static void rotatearound(TValue *out, const float *v, const float *k, double t) {
  if (fabs(t) < 1e-20) {
    setv3value(out, v[0], v[1], v[2]);
    return;
  }
  double h = (double)k[0] * v[0] + (double)k[1] * v[1] + (double)k[2] * v[2];
  double px = v[0] - h * k[0], py = v[1] - h * k[1], pz = v[2] - h * k[2];
  double ct = cos(t), st = sin(t);
  double cx = k[1] * pz - k[2] * py, cy = k[2] * px - k[0] * pz, cz = k[0] * py - k[1] * px;
  setv3(out, h * k[0] + px * ct + cx * st, h * k[1] + py * ct + cy * st, h * k[2] + pz * ct + cz * st);
}

static double clockwiseangle(const float *a, const float *b) {
  double c = ((double)a[0] * b[0] + (double)a[1] * b[1]) / (len2(b) * len2(a));
  if (c < -1) c = -1;
  if (c > 1) c = 1;
  double u = acos(c);
  if ((double)a[0] * b[1] - (double)a[1] * b[0] < 0) u = (double)6.28318f - u;
  if (u > (double)3.14159f) u -= (double)6.28318f;
  return u;
}

static void pushvecstring(lua_State *L, StkId dst, const char *fmt, const float *v) {
  char buff[128];
  snprintf(buff, sizeof(buff), fmt, (double)v[0], (double)v[1]);
  setsvalue2s(L, dst, luaS_new(L, buff));
}

/* ---- the main loop ---- */

#if defined(__GNUC__)
#define l_likely(x) __builtin_expect(!!(x), 1)
#define l_unlikely(x) __builtin_expect(!!(x), 0)
#else
#define l_likely(x) (x)
#define l_unlikely(x) (x)
#endif

// Slot copies in the loop's hot paths move a number or a vector float by
// float with its tag. Such a slot was often written a moment before a float
// at a time, and a whole-slot load cannot take its bytes from those pending
// stores: it would wait until they reach the cache. Other values are written
// whole and copy whole.
static inline void setslot(TValue *d, const TValue *s) {
  int t = ttype(s);
  if (t == LUA_TNUMBER) {
    setnvalue(d, nvalue(s));
  } else if (t == LUA_TVECTOR3 || t == LUA_TVECTOR2) {
    const float *v = vvalue(s);
    float x = v[0], y = v[1], z = t == LUA_TVECTOR3 ? v[2] : 0.0f;
    vvalue(d)[0] = x;
    vvalue(d)[1] = y;
    vvalue(d)[2] = z;
    ttype(d) = t;
  } else {
    setobj(L, d, s);
  }
}

// An operand field read as a byte offset: a slot is 16 bytes, so shifting
// the field 4 places less and masking it 4 places up gives index * 16 in two
// operations where the index and its scaling take three. Every opcode pays
// this for its A and most for B or C.
static_assert(sizeof(TValue) == 16, "operand offsets assume 16-byte slots");
#define FIELDOFF(i, pos, size) (((i) >> ((pos)-4)) & (MASK1(size, 0) << 4))
#define SLOTAT(p, off) cast(TValue *, cast(char *, p) + (off))
#define RA(i) SLOTAT(base, FIELDOFF(i, POS_A, SIZE_A))
// to be used after possible stack reallocation
#define RB(i) check_exp(getBMode(GET_OPCODE(i)) == OpArgR, SLOTAT(base, FIELDOFF(i, POS_B, SIZE_B)))
#define RC(i) check_exp(getCMode(GET_OPCODE(i)) == OpArgR, SLOTAT(base, FIELDOFF(i, POS_C, SIZE_C)))
// A register operand is below BITRK, so its index is the field without the
// constant bit either way: the operand is a choice of array, not of branch.
#define RKB(i) \
  check_exp(getBMode(GET_OPCODE(i)) == OpArgK, SLOTAT(ISK(GETARG_B(i)) ? k : base, FIELDOFF(i, POS_B, SIZE_B - 1)))
#define RKC(i) \
  check_exp(getCMode(GET_OPCODE(i)) == OpArgK, SLOTAT(ISK(GETARG_C(i)) ? k : base, FIELDOFF(i, POS_C, SIZE_C - 1)))
// the constant bits of the B and C fields, and a C operand known to be a constant
#define KBIT_B (cast(Instruction, BITRK) << POS_B)
#define KBIT_C (cast(Instruction, BITRK) << POS_C)
#define KC(i) SLOTAT(k, FIELDOFF(i, POS_C, SIZE_C - 1))
#define KBx(i) check_exp(getBMode(GET_OPCODE(i)) == OpArgK, SLOTAT(k, FIELDOFF(i, POS_Bx, SIZE_Bx)))
// B or C known to name a constant: the field less its constant bit
#define KB(i) SLOTAT(k, FIELDOFF(i, POS_B, SIZE_B - 1))
#define KC(i) SLOTAT(k, FIELDOFF(i, POS_C, SIZE_C - 1))
// the B or C register of a vector opcode, whatever the field's mode
#define VRB(i) SLOTAT(base, FIELDOFF(i, POS_B, SIZE_B))
#define VRC(i) SLOTAT(base, FIELDOFF(i, POS_C, SIZE_C))

#define dojump(L, pc, i) \
  { (pc) += (i); luai_threadyield(L); }

// Whether a comparison's outcome takes the jump that follows it: a branch
// on A (0 or 1 from the code generator; any other A never jumps), tested in
// place in the word, then one on the outcome. Comparing the outcome with A
// as a number takes four more operations on the fast paths.
#define cmpjumps(i, res) \
  (((i)&MASK1(SIZE_A, POS_A)) == 0 ? !(res) : ((i)&MASK1(SIZE_A, POS_A)) == MASK1(1, POS_A) && (res))

// A register against a constant number, the usual loop or recursion bound,
// both numbers: compared and jumped here without choosing each operand's
// array. Anything else goes on to the opcode's general path.
#define compare_regconst(numop) \
  if ((i & (KBIT_B | KBIT_C)) == KBIT_C) { \
    const TValue *rb_ = SLOTAT(base, FIELDOFF(i, POS_B, SIZE_B - 1)); \
    const TValue *kc_ = KC(i); \
    if (ttisnumber(rb_) && ttisnumber(kc_)) { \
      if (cmpjumps(i, numop(nvalue(rb_), nvalue(kc_)))) dojump(L, pc, GETARG_sBx(*pc)); \
      pc++; \
      vmbreak; \
    } \
  }

#define Protect(x) \
  { L->savedpc = pc; {x;}; base = L->base; vmupdatehooks(); }

// Vector sums and differences, and vectors scaled by a number, in float
// straight into the register. The general path works in double and rounds
// once to float; a double carries a float sum, difference or product closely
// enough that this rounding gives the float operation's own result, so the
// two agree bit for bit, and this one has no type dispatch or conversions.
static inline bool vecarith_fast(TValue *ra, const TValue *b, const TValue *c, TMS op) {
  int tb = ttype(b);
  int tc = ttype(c);
  // each shape is tested whole, vector3 first: a test and a branch less than
  // matching the two tags and then telling the kinds apart
  if (op == TM_ADD || op == TM_SUB) {
    const float *x = vvalue(b), *y = vvalue(c);
    if (tb == LUA_TVECTOR3 && tc == LUA_TVECTOR3) {
      float r0 = op == TM_ADD ? x[0] + y[0] : x[0] - y[0];
      float r1 = op == TM_ADD ? x[1] + y[1] : x[1] - y[1];
      float r2 = op == TM_ADD ? x[2] + y[2] : x[2] - y[2];
      setv3value(ra, r0, r1, r2);
      return true;
    }
    if (tb == LUA_TVECTOR2 && tc == LUA_TVECTOR2) {
      float r0 = op == TM_ADD ? x[0] + y[0] : x[0] - y[0];
      float r1 = op == TM_ADD ? x[1] + y[1] : x[1] - y[1];
      setv2value(ra, r0, r1);
      return true;
    }
    return false;
  }
  if (op != TM_MUL) return false;
  const float *v;
  float s;
  if (tc == LUA_TNUMBER) {
    v = vvalue(b);
    s = nvalue(c);
  } else if (tb == LUA_TNUMBER) {
    v = vvalue(c);
    s = nvalue(b);
    tb = tc;
  } else {
    return false;
  }
  if (tb == LUA_TVECTOR3) {
    float r0 = v[0] * s, r1 = v[1] * s, r2 = v[2] * s;
    setv3value(ra, r0, r1, r2);
    return true;
  }
  if (tb == LUA_TVECTOR2) {
    float r0 = v[0] * s, r1 = v[1] * s;
    setv2value(ra, r0, r1);
    return true;
  }
  return false;
}

// The constant bits of B and C: clear in both when both operands are
// registers, the common shape of vector and loop arithmetic, whose decode
// then needs neither the constants base nor a choice per operand.
#define RKBITS (MASK1(1, POS_B + SIZE_B - 1) | MASK1(1, POS_C + SIZE_C - 1))
static_assert(RKBITS == ((Instruction)BITRK << POS_B | (Instruction)BITRK << POS_C), "constant bits of B and C");

#define arith_op(op, tm) \
  { \
    TValue res_; \
    TValue *rb, *rc; \
    if ((i & RKBITS) == 0) { \
      rb = VRB(i); \
      rc = VRC(i); \
    } else if (!ISK(GETARG_B(i))) { /* a register and a constant: x + 1 */ \
      rb = VRB(i); \
      rc = KC(i); \
    } else { \
      rb = KB(i); \
      rc = RKC(i); \
    } \
    if (l_likely(ttisnumber(rb) && ttisnumber(rc))) { \
      lua_Number nb = nvalue(rb), nc = nvalue(rc); \
      setnvalue(ra, op(nb, nc)); \
    } else if (vecarith_fast(ra, rb, rc, tm)) { \
      /* vector sum, difference or scaling: done */ \
    } else if (!ttisstring(rb) && !ttisstring(rc) && arithtyped(&res_, rb, rc, tm)) { \
      /* vector arithmetic: no call and no stack reload */ \
      setobj2s(L, ra, &res_); \
    } else { \
      Protect(Arith(L, ra, rb, rc, tm)); \
    } \
  }

// A numeric loop whose registers no longer hold numbers: the message FORPREP
// gives for the first of them.
[[noreturn]] static void forerror(lua_State *L, const Instruction *pc, StkId ra) {
  L->savedpc = pc;
  if (!ttisnumber(ra)) luaG_runerror(L, LUA_QL("for") " initial value must be a number");
  if (!ttisnumber(ra + 1)) luaG_runerror(L, LUA_QL("for") " limit must be a number");
  luaG_runerror(L, LUA_QL("for") " step must be a number");
}

// operand checks of the vector opcodes: a wrong type is a script error, not a crash
[[noreturn]] static void vecerror(lua_State *L, const Instruction *pc, const TValue *o) {
  L->savedpc = pc;
  luaG_typeerror(L, o, "perform arithmetic on");
}
#define V2(o) (ttisvector2(o) ? vvalue(o) : (vecerror(L, pc, o), vvalue(o)))
#define V3(o) (ttisvector3(o) ? vvalue(o) : (vecerror(L, pc, o), vvalue(o)))
#define NUM(o) (ttisnumber(o) ? (double)nvalue(o) : (vecerror(L, pc, o), 0.0))

// Inline table reads for the loop; each gives exactly what luaH_getstr /
// luaH_get give, without the call.
static inline const TValue *luaH_getstr_inline(Table *t, TString *key) {
  for (Node *n = gnode(t, lmod(key->tsv.hash, sizenode(t))); n; n = gnext(n)) {
    if (ttisstring(gkey(n)) && rawtsvalue(gkey(n)) == key) return gval(n);
  }
  return luaO_nilobject;
}

static inline const TValue *luaH_get_inline(Table *t, const TValue *key) {
  if (ttisstring(key)) return luaH_getstr_inline(t, rawtsvalue(key));
  if (ttisnumber(key)) {
    // a whole number inside the array part: the common case of a[i]. The
    // rounding conversion is defined for every float (NaN and values beyond
    // range give a value that fails the tests), so no range test comes first.
    lua_Number n = nvalue(key);
    long k = luai_lrintf(n);
    if (cast_num(k) == n && cast(unsigned long, k) - 1ul < cast(unsigned long, t->sizearray)) return &t->array[k - 1];
  }
  return luaH_get(t, key);
}

// Table reads and writes in the loop: a table whose slot holds a value, or
// one without the metamethod, is served here; anything else takes the full
// path (metamethods, new keys, errors), so behaviour is the same.
#define fast_gettable(t, key, dst, slow) \
  { \
    const TValue *t_ = (t); \
    if (ttistable(t_)) { \
      Table *h_ = hvalue(t_); \
      const TValue *res_ = luaH_get_inline(h_, (key)); \
      if (!ttisnil(res_) || fasttm(L, h_->metatable, TM_INDEX) == NULL) { \
        setobj2s(L, (dst), res_); \
      } else { \
        slow; \
      } \
    } else { \
      slow; \
    } \
  }

#define fast_settable(t, key, v, slow) \
  { \
    const TValue *t_ = (t); \
    TValue *v_ = (v); \
    if (ttistable(t_)) { \
      Table *h_ = hvalue(t_); \
      TValue *slot_ = cast(TValue *, luaH_get_inline(h_, (key))); \
      if (!ttisnil(slot_)) { \
        h_->flags = 0; /* as luaH_set: the metamethod cache is reset */ \
        setobj2t(L, slot_, v_); \
        luaC_barriert(L, h_, v_); \
      } else { \
        slow; \
      } \
    } else { \
      slow; \
    } \
  }

// luaD_poscall without the call, for when no return hook is set; one wanted
// result, the common case, is moved without the loop.
static inline int poscall_fast(lua_State *L, StkId firstResult) {
  CallInfo *ci = L->ci--;
  StkId res = ci->func; // res == final position of 1st result
  int wanted = ci->nresults;
  L->base = (ci - 1)->base;       // restore base
  L->savedpc = (ci - 1)->savedpc; // restore savedpc
  if (wanted == 1) {
    if (firstResult < L->top) {
      setobjs2s(L, res, firstResult);
    } else {
      setnilvalue(res);
    }
    L->top = res + 1;
    return 1 - LUA_MULTRET;
  }
  int i;
  for (i = wanted; i != 0 && firstResult < L->top; i--) setobjs2s(L, res++, firstResult++);
  while (i-- > 0) setnilvalue(res++);
  L->top = res;
  return (wanted - LUA_MULTRET); // 0 iff wanted == LUA_MULTRET
}

// s:name(...) on a string: the method that luaV_gettable finds through the
// string metatable's __index when that is a table holding the name (the
// string library); null for anything else, which takes luaV_gettable.
static inline const TValue *string_method(lua_State *L, TString *name) {
  Table *mt = G(L)->mt[LUA_TSTRING];
  const TValue *index = fasttm(L, mt, TM_INDEX);
  if (index == NULL || !ttistable(index)) return NULL;
  const TValue *method = luaH_getstr(hvalue(index), name);
  return ttisnil(method) ? NULL : method;
}

// A call of a native function with no call or return hook set and room in
// the stack and the call records: what luaD_precall and luaD_poscall do for
// it, without the two calls. Returns false, having done nothing, for
// anything else; otherwise the function's result count (negative: it yields).
[[gnu::always_inline]] static inline bool call_native_fast(lua_State *L, StkId func, int nresults, int *n) {
  if (!ttisfunction(func) || !clvalue(func)->c.isC || (L->hookmask & (LUA_MASKCALL | LUA_MASKRET)) ||
      L->ci == L->end_ci || (char *)L->stack_last - (char *)L->top <= LUA_MINSTACK * (int)sizeof(TValue))
    return false;
  L->ci->savedpc = L->savedpc;
  CallInfo *ci = ++L->ci;
  ci->func = func;
  L->base = ci->base = func + 1;
  ci->top = L->top + LUA_MINSTACK;
  ci->nresults = nresults;
  *n = luaD_callnative(L, &clvalue(func)->c);
  if (*n < 0) return true;
  // a return hook the function set still sees its return
  if (L->hookmask & LUA_MASKRET) luaD_poscall(L, L->top - *n);
  else poscall_fast(L, L->top - *n);
  return true;
}

// A call of math.sqrt on a number, with no call or return hook set and a
// free call record: the library function's result ((float)sqrt of the number
// in double) without its frame, which nothing could observe. Anything else
// (another function, a string or missing argument and its error, hooks, a
// full call-record array) takes the ordinary call.
static inline bool call_sqrt_fast(lua_State *L, StkId func, int nresults) {
  if (!ttisfunction(func) || !clvalue(func)->c.isC || clvalue(func)->c.f != G(L)->sqrtfn ||
      (L->hookmask & (LUA_MASKCALL | LUA_MASKRET)) || L->ci == L->end_ci || L->top <= func + 1 ||
      !ttisnumber(func + 1))
    return false;
  lua_Number r = (lua_Number)sqrt((double)nvalue(func + 1));
  if (nresults != 0) setnvalue(func, r); // no result wanted: the slot keeps the function, as after a call
  if (nresults == LUA_MULTRET) {
    L->top = func + 1;
    return true;
  }
  for (int n = 1; n < nresults; n++) setnilvalue(func + n);
  L->top = L->ci->top;
  return true;
}

// Every opcode in numbering order; the dispatch table below is built from it.
#define LUA_VM_OPCODES(X) \
  X(OP_MOVE) X(OP_LOADK) X(OP_LOADBOOL) X(OP_LOADNIL) X(OP_GETUPVAL) X(OP_GETGLOBAL) X(OP_GETTABLE) \
  X(OP_SETGLOBAL) X(OP_SETUPVAL) X(OP_SETTABLE) X(OP_NEWTABLE) X(OP_SELF) X(OP_ADD) X(OP_SUB) X(OP_MUL) \
  X(OP_DIV) X(OP_MOD) X(OP_POW) X(OP_UNM) X(OP_NOT) X(OP_LEN) X(OP_CONCAT) X(OP_JMP) X(OP_EQ) X(OP_LT) \
  X(OP_LE) X(OP_TEST) X(OP_TESTSET) X(OP_CALL) X(OP_TAILCALL) X(OP_RETURN) X(OP_FORLOOP) X(OP_FORPREP) \
  X(OP_TFORLOOP) X(OP_SETLIST) X(OP_CLOSE) X(OP_CLOSURE) X(OP_VARARG) X(OP_V2_SET) X(OP_V2_SET_INDEX) \
  X(OP_V2_SETLENGTH) X(OP_V2_INDEX) X(OP_V2_MAG) X(OP_V2_MAGSQUARED) X(OP_V2_NORMALISE) X(OP_V2_SCALARPROD) \
  X(OP_V2_ROTATEAROUNDORIGIN) X(OP_V2_CROSSPRODUCTSIGNEDMAG) X(OP_V2_GETCLOCKWISEANGLETO) X(OP_V2_TOVECTOR3) \
  X(OP_V2_GETRIGHTVECTOR) X(OP_V2_ISVECTOR2) X(OP_V2_TOSTRING) X(OP_V2_TOSIMPLESTRING) X(OP_V2_ISZERO) \
  X(OP_V2_ROTATE) X(OP_V2_RESIZE) X(OP_V2_SET_NORMALISE) X(OP_V2_SET_ROTATEAROUNDORIGIN) \
  X(OP_V2_SET_RIGHTVECTOR) X(OP_V2_SET_ROTATE) X(OP_V2_SET_FROMVECTOR3) X(OP_V3_DOT) X(OP_V3_CROSS) \
  X(OP_V3_ROTATEAROUND) X(OP_V3_ROT90CWABOUTX) X(OP_V3_ROT90CWABOUTY) X(OP_V3_ROT90CWABOUTZ) \
  X(OP_V3_ROT90ACWABOUTX) X(OP_V3_ROT90ACWABOUTY) X(OP_V3_ROT90ACWABOUTZ) X(OP_V3_MAG) X(OP_V3_MAGSQUARED) \
  X(OP_V3_NORMALISE) X(OP_V3_INDEX) X(OP_V3_ISVECTOR3) X(OP_V3_TOVECTOR2) X(OP_V3_RESIZE) X(OP_V3_SETLENGTH) \
  X(OP_V3_SET_NORMALISE) X(OP_V3_SET_CROSS) X(OP_V3_SET_ROTATEAROUND) X(OP_V3_SET_ROT90CWABOUTX) \
  X(OP_V3_SET_ROT90CWABOUTY) X(OP_V3_SET_ROT90CWABOUTZ) X(OP_V3_SET_ROT90ACWABOUTX) \
  X(OP_V3_SET_ROT90ACWABOUTY) X(OP_V3_SET_ROT90ACWABOUTZ) X(OP_V3_SET_FROMVECTOR2) X(OP_V3_SET) \
  X(OP_V3_SET_INDEX)

namespace {
#define LUA_VM_OPCODE_ENTRY(op) op,
constexpr OpCode kOpcodeOrder[] = {LUA_VM_OPCODES(LUA_VM_OPCODE_ENTRY)};
#undef LUA_VM_OPCODE_ENTRY
constexpr bool OpcodeOrderHolds() {
  for (int n = 0; n < NUM_OPCODES; n++)
    if (static_cast<int>(kOpcodeOrder[n]) != n) return false;
  return true;
}
static_assert(sizeof(kOpcodeOrder) / sizeof(kOpcodeOrder[0]) == NUM_OPCODES && OpcodeOrderHolds(),
              "the opcode list must name every opcode in numbering order");
static_assert(SIZE_OP == 7, "the dispatch table covers every 7-bit opcode word");
} // namespace

// Under GCC and clang each opcode's body ends by jumping straight to the next
// opcode's body through a table of label addresses: one indirect jump per
// opcode site predicts far better than the single shared one of a switch.
// The loop dispatches through one of two tables: the opcodes' own while no
// line or count hook is set, so the hot path is a plain indirect jump, and
// one whose every entry runs the hooks first while either is set. The mask
// is read again wherever it can have changed: on entry, and after anything
// that can run other code (Protect, a native call, the hook itself).
#if defined(__GNUC__) && !defined(LUA_VM_USE_SWITCH)
#define LUA_VM_GOTO 1
#define vmfetch() \
  { \
    i = *pc++; \
    ra = RA(i); \
  }
// The tables are indexed by the instruction's low byte, the opcode and the
// lowest bit of A, and hold each opcode twice: one zero-extending load takes
// the index where the opcode alone needs a copy and a mask.
#define DISPATCH_BYTE(i) ((i)&0xff)
static_assert(POS_OP == 0 && SIZE_OP == 7, "the low byte is the opcode and one more bit");
#define vmdispatch(o) goto *disp[o];
#define vmcase(op) L_##op:
#define vmnop L_NOP:
#define vmbreak \
  do { \
    vmfetch(); \
    goto *disp[DISPATCH_BYTE(i)]; \
  } while (0)
#define vmupdatehooks() disp = (L->hookmask & (LUA_MASKLINE | LUA_MASKCOUNT)) ? hooktab : disptab
#else
#define LUA_VM_GOTO 0
// Fetch the next instruction, running the line and count hooks first.
#define vmfetch() \
  { \
    i = *pc++; \
    if ((L->hookmask & (LUA_MASKLINE | LUA_MASKCOUNT)) && (--L->hookcount == 0 || L->hookmask & LUA_MASKLINE)) { \
      traceexec(L, pc); \
      if (L->status == LUA_YIELD) { /* did hook yield? */ \
        L->savedpc = pc - 1; \
        return; \
      } \
      base = L->base; \
    } \
    ra = RA(i); \
  }
#define vmdispatch(o) switch (o)
#define vmcase(op) case op:
#define vmnop default:
#define vmbreak continue
#define vmupdatehooks() ((void)0)
#endif

void luaV_execute(lua_State *L, int nexeccalls) {
#if LUA_VM_GOTO
#define LUA_VM_LABEL(op) &&L_##op,
#define LUA_VM_NOP4 &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP,
  // Words 91..127 are no opcode and do nothing.
#define LUA_VM_HALF \
  LUA_VM_OPCODES(LUA_VM_LABEL) LUA_VM_NOP4 LUA_VM_NOP4 LUA_VM_NOP4 LUA_VM_NOP4 LUA_VM_NOP4 LUA_VM_NOP4 LUA_VM_NOP4 \
      LUA_VM_NOP4 LUA_VM_NOP4 &&L_NOP,
  static const void *const disptab[2 << SIZE_OP] = {LUA_VM_HALF LUA_VM_HALF};
#undef LUA_VM_HALF
  static_assert(NUM_OPCODES + 9 * 4 + 1 == (1 << SIZE_OP), "every opcode word has a table entry");
#define LUA_VM_HOOK8 &&L_HOOK, &&L_HOOK, &&L_HOOK, &&L_HOOK, &&L_HOOK, &&L_HOOK, &&L_HOOK, &&L_HOOK,
#define LUA_VM_HOOK32 LUA_VM_HOOK8 LUA_VM_HOOK8 LUA_VM_HOOK8 LUA_VM_HOOK8
  static const void *const hooktab[2 << SIZE_OP] = {LUA_VM_HOOK32 LUA_VM_HOOK32 LUA_VM_HOOK32 LUA_VM_HOOK32
                                                         LUA_VM_HOOK32 LUA_VM_HOOK32 LUA_VM_HOOK32 LUA_VM_HOOK32};
  static_assert(8 * 32 == (2 << SIZE_OP), "every dispatch byte runs the hooks");
#undef LUA_VM_HOOK32
#undef LUA_VM_HOOK8
#undef LUA_VM_NOP4
#undef LUA_VM_LABEL
  const void *const *disp;
#endif
  LClosure *cl;
  StkId base;
  TValue *k;
  const Instruction *pc;
  Instruction i;
  StkId ra;
reentry: // entry point
  pc = L->savedpc;
  cl = &clvalue(L->ci->func)->l;
  base = L->base;
  k = cl->p->k;
  vmupdatehooks();
  // main loop of interpreter
  for (;;) {
    vmfetch();
    vmdispatch(GET_OPCODE(i)) {
#if LUA_VM_GOTO
    L_HOOK:
      if ((L->hookmask & (LUA_MASKLINE | LUA_MASKCOUNT)) && (--L->hookcount == 0 || L->hookmask & LUA_MASKLINE)) {
        traceexec(L, pc);
        if (L->status == LUA_YIELD) { // did hook yield?
          L->savedpc = pc - 1;
          return;
        }
        base = L->base;
        ra = RA(i);
      }
      vmupdatehooks(); // the hook may have changed the mask
      goto *disptab[GET_OPCODE(i)];
#endif
      vmcase(OP_MOVE) setslot(ra, RB(i)); vmbreak;
      vmcase(OP_LOADK) setobj2s(L, ra, KBx(i)); vmbreak;
      vmcase(OP_LOADBOOL)
        setbvalue(ra, GETARG_B(i));
        if (GETARG_C(i)) pc++; // skip next instruction (if C)
        vmbreak;
      vmcase(OP_LOADNIL) {
        TValue *rb = RB(i);
        do {
          setnilvalue(rb--);
        } while (rb >= ra);
        vmbreak;
      }
      vmcase(OP_GETUPVAL) {
        int b = GETARG_B(i);
        setobj2s(L, ra, cl->upvals[b]->v);
        vmbreak;
      }
      vmcase(OP_GETGLOBAL) {
        TValue g;
        TValue *rb = KBx(i);
        sethvalue(L, &g, cl->env);
        fast_gettable(&g, rb, ra, Protect(luaV_gettable(L, &g, rb, ra)));
        vmbreak;
      }
      vmcase(OP_GETTABLE) {
        TValue *rb = RB(i);
        TValue *rc;
        if (ISK(GETARG_C(i))) {
          rc = KC(i);
        } else {
          // a key in a register is most often a loop index: a whole number
          // inside the array part, whose slot holds a value, is read first
          rc = VRC(i);
          if (ttistable(rb) && ttisnumber(rc)) {
            Table *h = hvalue(rb);
            lua_Number n = nvalue(rc);
            long idx = luai_lrintf(n);
            if (cast_num(idx) == n && cast(unsigned long, idx) - 1ul < cast(unsigned long, h->sizearray) &&
                !ttisnil(&h->array[idx - 1])) {
              setobj2s(L, ra, &h->array[idx - 1]);
              vmbreak;
            }
          }
        }
        fast_gettable(rb, rc, ra, Protect(luaV_gettable(L, rb, rc, ra)));
        vmbreak;
      }
      vmcase(OP_SETGLOBAL) {
        TValue g;
        sethvalue(L, &g, cl->env);
        fast_settable(&g, KBx(i), ra, Protect(luaV_settable(L, &g, KBx(i), ra)));
        vmbreak;
      }
      vmcase(OP_SETUPVAL) {
        UpVal *uv = cl->upvals[GETARG_B(i)];
        setobj(L, uv->v, ra);
        luaC_barrier(L, uv, ra);
        vmbreak;
      }
      vmcase(OP_SETTABLE) {
        TValue *rb, *rc, *slot;
        Table *h;
        if (ISK(GETARG_B(i))) { // a field name
          rb = KB(i);
          rc = RKC(i);
        } else if (!ISK(GETARG_C(i))) {
          // key and value in registers, most often a[i] = x in a loop: a
          // whole number inside the array part is tried first
          rb = VRB(i);
          rc = VRC(i);
          if (ttistable(ra) && ttisnumber(rb)) {
            h = hvalue(ra);
            lua_Number n = nvalue(rb);
            long idx = luai_lrintf(n);
            if (cast_num(idx) == n && cast(unsigned long, idx) - 1ul < cast(unsigned long, h->sizearray)) {
              slot = &h->array[idx - 1];
              if (!ttisnil(slot) || h->metatable == NULL) goto settable_slot; // no __newindex to ask
            }
          }
        } else {
          rb = VRB(i);
          rc = KC(i);
        }
        // a slot that holds a value is written here; anything else takes the
        // full path (metamethods, new keys, errors)
        if (ttistable(ra)) {
          h = hvalue(ra);
          slot = cast(TValue *, luaH_get_inline(h, rb));
          if (!ttisnil(slot)) {
          settable_slot:
            h->flags = 0; // as luaH_set: the metamethod cache is reset
            setobj2t(L, slot, rc);
            if (valiswhite(rc) && isblack(obj2gco(h))) {
              luaC_barrierback(L, h);
              vmupdatehooks(); // the dispatch table is read again rather than kept across the call
            }
            vmbreak;
          }
        }
        Protect(luaV_settable(L, ra, rb, rc));
        vmbreak;
      }
      vmcase(OP_NEWTABLE) {
        int b = GETARG_B(i);
        int c = GETARG_C(i);
        Table *t;
        // sizes below 8 are their own "floating point byte": no call for them
        Protect(t = luaH_new(L, b < 8 ? b : luaO_fb2int(b), c < 8 ? c : luaO_fb2int(c)));
        sethvalue(L, RA(i), t);
        Protect(luaC_checkGC(L));
        vmbreak;
      }
      vmcase(OP_SELF) {
        StkId rb = RB(i);
        setobjs2s(L, ra + 1, rb);
        TValue *rc = RKC(i);
        const TValue *method = ttisstring(rb) && ttisstring(rc) ? string_method(L, rawtsvalue(rc)) : NULL;
        if (method != NULL) {
          setobj2s(L, ra, method);
        } else {
          fast_gettable(rb, rc, ra, Protect(luaV_gettable(L, rb, rc, ra)));
        }
        vmbreak;
      }
      vmcase(OP_ADD) arith_op(luai_numadd, TM_ADD); vmbreak;
      vmcase(OP_SUB) arith_op(luai_numsub, TM_SUB); vmbreak;
      vmcase(OP_MUL) arith_op(luai_nummul, TM_MUL); vmbreak;
      vmcase(OP_DIV) arith_op(luai_numdiv, TM_DIV); vmbreak;
      vmcase(OP_MOD) arith_op(luai_nummod, TM_MOD); vmbreak;
      vmcase(OP_POW) arith_op(luai_numpow, TM_POW); vmbreak;
      vmcase(OP_UNM) {
        TValue *rb = RB(i);
        if (ttisnumber(rb)) {
          lua_Number nb = nvalue(rb);
          setnvalue(ra, luai_numunm(nb));
        } else {
          Protect(Arith(L, ra, rb, rb, TM_UNM));
        }
        vmbreak;
      }
      vmcase(OP_NOT) {
        int res = l_isfalse(RB(i)); // next assignment may change this value
        setbvalue(ra, res);
        vmbreak;
      }
      vmcase(OP_LEN) {
        const TValue *rb = RB(i);
        switch (ttype(rb)) {
          case LUA_TTABLE: setnvalue(ra, cast_num(luaH_getn(hvalue(rb)))); break;
          case LUA_TSTRING: setnvalue(ra, cast_num(tsvalue(rb)->len)); break;
          default: // try metamethod
            Protect(if (!call_binTM(L, rb, luaO_nilobject, ra, TM_LEN)) luaG_typeerror(L, rb, "get length of"));
        }
        vmbreak;
      }
      vmcase(OP_CONCAT) {
        int b = GETARG_B(i);
        int c = GETARG_C(i);
        Protect(luaV_concat(L, c - b + 1, c); luaC_checkGC(L));
        setobjs2s(L, RA(i), base + b);
        vmbreak;
      }
      vmcase(OP_JMP) dojump(L, pc, GETARG_sBx(i)); vmbreak;
      vmcase(OP_EQ) {
        compare_regconst(luai_numeq);
        TValue *rb = RKB(i);
        TValue *rc = RKC(i);
        // different types, numbers, nil, booleans and strings (interned)
        // compare here; tables and userdata may ask __eq
        int tb = ttype(rb);
        if (tb != ttype(rc)) {
          if (GETARG_A(i) == 0) dojump(L, pc, GETARG_sBx(*pc));
        } else if (tb == LUA_TNUMBER) {
          if (luai_numeq(nvalue(rb), nvalue(rc)) == GETARG_A(i)) dojump(L, pc, GETARG_sBx(*pc));
        } else if (tb == LUA_TNIL || tb == LUA_TSTRING || tb == LUA_TBOOLEAN) {
          int eq = tb == LUA_TNIL || (tb == LUA_TSTRING ? gcvalue(rb) == gcvalue(rc) : bvalue(rb) == bvalue(rc));
          if (eq == GETARG_A(i)) dojump(L, pc, GETARG_sBx(*pc));
        } else {
          Protect(if (equalobj(L, rb, rc) == GETARG_A(i)) dojump(L, pc, GETARG_sBx(*pc)));
        }
        pc++;
        vmbreak;
      }
      // two numbers compare here; anything else may raise or call a metamethod
      vmcase(OP_LT) {
        compare_regconst(luai_numlt);
        TValue *rb = RKB(i);
        TValue *rc = RKC(i);
        if (ttisnumber(rb) && ttisnumber(rc)) {
          if (luai_numlt(nvalue(rb), nvalue(rc)) == GETARG_A(i)) dojump(L, pc, GETARG_sBx(*pc));
        } else {
          Protect(if (luaV_lessthan(L, rb, rc) == GETARG_A(i)) dojump(L, pc, GETARG_sBx(*pc)));
        }
        pc++;
        vmbreak;
      }
      vmcase(OP_LE) {
        compare_regconst(luai_numle);
        TValue *rb = RKB(i);
        TValue *rc = RKC(i);
        if (ttisnumber(rb) && ttisnumber(rc)) {
          if (luai_numle(nvalue(rb), nvalue(rc)) == GETARG_A(i)) dojump(L, pc, GETARG_sBx(*pc));
        } else {
          Protect(if (lessequal(L, rb, rc) == GETARG_A(i)) dojump(L, pc, GETARG_sBx(*pc)));
        }
        pc++;
        vmbreak;
      }
      vmcase(OP_TEST)
        if (l_isfalse(ra) != GETARG_C(i)) dojump(L, pc, GETARG_sBx(*pc));
        pc++;
        vmbreak;
      vmcase(OP_TESTSET) {
        TValue *rb = RB(i);
        if (l_isfalse(rb) != GETARG_C(i)) {
          setobjs2s(L, ra, rb);
          dojump(L, pc, GETARG_sBx(*pc));
        }
        pc++;
        vmbreak;
      }
      vmcase(OP_CALL) {
        // B as a byte offset from ra; zero means the previous instruction set top
        unsigned boff = FIELDOFF(i, POS_B, SIZE_B);
        int nresults = GETARG_C(i) - 1;
        StkId top = boff != 0 ? SLOTAT(ra, boff) : L->top;
        // A Lua function without varargs, with no call hook set and room in
        // the stack and the call records: what luaD_precall does for it,
        // from what is known here. Anything else (a native function, __call,
        // varargs, a hook, an overflow and its error) takes the calls below.
        if (isLfunction(ra) && !(L->hookmask & LUA_MASKCALL) && L->ci != L->end_ci) {
          LClosure *ncl = &clvalue(ra)->l;
          Proto *p = ncl->p;
          if (!p->is_vararg && top + p->maxstacksize < L->stack_last) { // luaD_checkstack's test
            CallInfo *ci = L->ci;
            ci->savedpc = pc;
            StkId nbase = ra + 1;
            StkId ntop = nbase + p->maxstacksize;
            StkId st = nbase + p->numparams; // arguments past the parameters are dropped
            if (top < st) st = top;
            // Four slots from the first one to clear are nilled without a
            // test: above the arguments the stack is free (the caller's live
            // registers sit below the called function), and the check above
            // leaves top below stack_last, with EXTRA_STACK slots beyond.
            static_assert(EXTRA_STACK >= 3, "room for the unconditional nils");
            setnilvalue(st);
            setnilvalue(st + 1);
            setnilvalue(st + 2);
            setnilvalue(st + 3);
            for (st += 4; st < ntop; st++) setnilvalue(st);
            ++ci;
            L->ci = ci;
            ci->func = ra;
            ci->base = nbase;
            ci->top = ntop;
            ci->tailcalls = 0;
            ci->nresults = nresults;
            L->base = nbase;
            L->top = ntop;
            L->savedpc = p->code;
            // no hook ran, so the dispatch table stays
            nexeccalls++;
            cl = ncl;
            base = nbase;
            k = p->k;
            pc = p->code;
            vmbreak;
          }
        }
        L->top = top;
        L->savedpc = pc;
        if (call_sqrt_fast(L, ra, nresults)) vmbreak;
        int nnative;
        if (call_native_fast(L, ra, nresults, &nnative)) {
          if (nnative < 0) return; // yield
          if (nresults >= 0) L->top = L->ci->top;
          base = L->base;
          vmupdatehooks(); // the native function may have set or cleared a hook
          vmbreak;
        }
        switch (luaD_precall(L, ra, nresults)) {
          case PCRLUA: nexeccalls++; goto reentry; // restart luaV_execute over new Lua function
          case PCRC:
            // it was a C function (`precall' called it); adjust results
            if (nresults >= 0) L->top = L->ci->top;
            base = L->base;
            vmupdatehooks(); // the native function may have set or cleared a hook
            vmbreak;
          default: return; // yield
        }
      }
      vmcase(OP_TAILCALL) {
        int b = GETARG_B(i);
        if (b != 0) L->top = ra + b; // else previous instruction set top
        L->savedpc = pc;
        switch (luaD_precall(L, ra, LUA_MULTRET)) {
          case PCRLUA: {
            // tail call: put new frame in place of previous one
            CallInfo *ci = L->ci - 1; // previous frame
            StkId func = ci->func;
            StkId pfunc = (ci + 1)->func; // previous function index
            if (L->openupval) luaF_close(L, ci->base);
            L->base = ci->base = ci->func + ((ci + 1)->base - pfunc);
            int aux;
            for (aux = 0; pfunc + aux < L->top; aux++) setobjs2s(L, func + aux, pfunc + aux); // move frame down
            ci->top = L->top = func + aux; // correct top
            ci->savedpc = L->savedpc;
            ci->tailcalls++; // one more call lost
            L->ci--;         // remove new frame
            goto reentry;
          }
          case PCRC: // it was a C function (`precall' called it)
            base = L->base;
            vmupdatehooks();
            vmbreak;
          default: return; // yield
        }
      }
      vmcase(OP_RETURN) {
        int b = GETARG_B(i); // results are ra .. ra + b - 2, or up to top if b is 0
        // an open upvalue of a caller (a recursive local function's own name)
        // leaves nothing to close here: test before the call
        if (L->openupval && ngcotouv(L->openupval)->v >= base) luaF_close(L, base);
        if (L->hookmask & LUA_MASKRET) {
          if (b != 0) L->top = ra + b - 1;
          L->savedpc = pc;
          b = luaD_poscall(L, ra);
          if (--nexeccalls == 0) return; // was previous function running `here'?
          if (b) L->top = L->ci->top;
          goto reentry; // the hook may have changed the mask
        }
        // luaD_poscall without the call; one result where one is wanted, the
        // common case, is moved without the loop or the count
        CallInfo *ci = L->ci--;
        CallInfo *caller = ci - 1;
        StkId res = ci->func; // final position of the first result
        int wanted = ci->nresults;
        if (wanted == 1 && b == 2) {
          // a number, the usual result, is moved in line
          if (l_likely(ttisnumber(ra))) setnvalue(res, nvalue(ra)) else setslot(res, ra);
          res++;
        } else {
          StkId top = b != 0 ? ra + b - 1 : L->top;
          int n;
          for (n = wanted; n != 0 && ra < top; n--) setobjs2s(L, res++, ra++);
          while (n-- > 0) setnilvalue(res++);
        }
        // apart from the record pointer's store above, so that the compiler
        // does not pair the two into one vector store it must first assemble
        L->base = caller->base;
        L->savedpc = caller->savedpc;
        if (--nexeccalls == 0) { // was previous function running `here'?
          L->top = res;
          return;
        }
        // back in the caller's frame, read from its record; no hook ran
        L->top = wanted != LUA_MULTRET ? caller->top : res;
        cl = &clvalue(caller->func)->l;
        base = caller->base;
        k = cl->p->k;
        pc = caller->savedpc;
        vmbreak;
      }
      vmcase(OP_FORLOOP) {
        // FORPREP made all three numbers, but a hand-made chunk may store
        // anything in them inside the loop: never read other bits as a number
        if (l_unlikely(!ttisnumber(ra) || !ttisnumber(ra + 1) || !ttisnumber(ra + 2))) forerror(L, pc, ra);
        lua_Number step = nvalue(ra + 2);
        lua_Number idx = luai_numadd(nvalue(ra), step); // increment index
        lua_Number limit = nvalue(ra + 1);
        // one branch for each direction: the two tests joined into one
        // value cost a flag copy and a test each turn
        if (luai_numlt(0, step)) {
          if (!luai_numle(idx, limit)) vmbreak;
        } else if (!luai_numle(limit, idx)) {
          vmbreak;
        }
        dojump(L, pc, GETARG_sBx(i)); // jump back
        setnvalue(ra, idx);     // update internal index...
        setnvalue(ra + 3, idx); // ...and external index
        vmbreak;
      }
      vmcase(OP_FORPREP) {
        const TValue *init = ra;
        const TValue *plimit = ra + 1;
        const TValue *pstep = ra + 2;
        L->savedpc = pc; // next steps may throw errors
        if (!tonumber(init, ra)) luaG_runerror(L, LUA_QL("for") " initial value must be a number");
        else if (!tonumber(plimit, ra + 1)) luaG_runerror(L, LUA_QL("for") " limit must be a number");
        else if (!tonumber(pstep, ra + 2)) luaG_runerror(L, LUA_QL("for") " step must be a number");
        setnvalue(ra, luai_numsub(nvalue(ra), nvalue(pstep)));
        dojump(L, pc, GETARG_sBx(i));
        vmbreak;
      }
      vmcase(OP_TFORLOOP) {
        StkId cb = ra + 3; // call base
        setobjs2s(L, cb + 2, ra + 2);
        setobjs2s(L, cb + 1, ra + 1);
        setobjs2s(L, cb, ra);
        L->top = cb + 3; // func. + 2 args (state and index)
        Protect(luaD_call(L, cb, GETARG_C(i)));
        L->top = L->ci->top;
        cb = RA(i) + 3; // previous call may change the stack
        if (!ttisnil(cb)) { // continue loop?
          setobjs2s(L, cb - 1, cb); // save control variable
          dojump(L, pc, GETARG_sBx(*pc)); // jump back
        }
        pc++;
        vmbreak;
      }
      vmcase(OP_SETLIST) {
        int n = GETARG_B(i);
        int c = GETARG_C(i);
        // an open list (n == 0) may reach past the frame's top; the stack top
        // keeps covering it until the items are stored, so a collection inside
        // the array part's allocation neither clears nor drops them
        bool open = n == 0;
        if (open) n = cast_int(L->top - ra) - 1;
        // the batch number, from the next word when C is 0; the loader bounds
        // it, and an open list of any length still cannot overflow the index
        int64_t batch = c != 0 ? c : int64_t(*pc++);
        int64_t end = (batch - 1) * LFIELDS_PER_FLUSH + n;
        if (l_unlikely(!ttistable(ra))) Protect(luaG_typeerror(L, ra, "index"));
        if (l_unlikely(end > MAX_INT)) Protect(luaG_runerror(L, "table overflow"));
        Table *h = hvalue(ra);
        int last = int(end);
        if (last > h->sizearray) Protect(luaH_resizearray(L, h, last)); // pre-alloc it at once
        ra = RA(i);
        for (; n > 0; n--) {
          TValue *val = ra + n;
          setobj2t(L, luaH_setnum(L, h, last--), val);
          luaC_barriert(L, h, val);
        }
        if (open) L->top = L->ci->top;
        vmbreak;
      }
      vmcase(OP_CLOSE) luaF_close(L, ra); vmbreak;
      vmcase(OP_CLOSURE) {
        Proto *p = cl->p->p[GETARG_Bx(i)];
        int nup = p->nups;
        Closure *ncl;
        Protect(ncl = luaF_newLclosure(L, nup, cl->env));
        ncl->l.p = p;
        ra = RA(i);
        setclvalue(L, ra, ncl); // anchored before its upvalues are made
        for (int j = 0; j < nup; j++, pc++) {
          if (GET_OPCODE(*pc) == OP_GETUPVAL) {
            ncl->l.upvals[j] = cl->upvals[GETARG_B(*pc)];
          } else {
            Protect(ncl->l.upvals[j] = luaF_findupval(L, base + GETARG_B(*pc)));
          }
        }
        Protect(luaC_checkGC(L));
        vmbreak;
      }
      vmcase(OP_VARARG) {
        int b = GETARG_B(i) - 1;
        CallInfo *ci = L->ci;
        int n = cast_int(ci->base - ci->func) - cl->p->numparams - 1;
        if (b == LUA_MULTRET) {
          Protect(luaD_checkstack(L, n));
          ra = RA(i); // previous call may change the stack
          b = n;
          L->top = ra + n;
        }
        for (int j = 0; j < b; j++) {
          if (j < n) {
            setobjs2s(L, ra + j, ci->base - n + j);
          } else {
            setnilvalue(ra + j);
          }
        }
        vmbreak;
      }

      /* vector2 */
      vmcase(OP_V2_SET) {
        double x = NUM(ra), y = NUM(VRB(i));
        setv2(VRC(i), x, y);
        vmbreak;
      }
      vmcase(OP_V2_SET_INDEX) {
        int c = GETARG_C(i);
        if (c > 1) vmbreak;
        float *v = V2(ra);
        v[c] = (float)NUM(VRB(i));
        vmbreak;
      }
      vmcase(OP_V2_SETLENGTH)
      vmcase(OP_V2_RESIZE) {
        const float *v = V2(ra);
        double s = NUM(VRB(i)) / (len2(v) + kTiny);
        setv2(GET_OPCODE(i) == OP_V2_RESIZE ? VRC(i) : ra, v[0] * s, v[1] * s);
        vmbreak;
      }
      vmcase(OP_V2_INDEX) {
        const float *v = V2(ra);
        int b = GETARG_B(i);
        if (b <= 1) setnvalue(VRC(i), v[b]) else setnilvalue(VRC(i));
        vmbreak;
      }
      vmcase(OP_V2_MAG) setnvalue(VRC(i), (float)len2(V2(ra))); vmbreak;
      vmcase(OP_V2_MAGSQUARED) {
        const float *v = V2(ra);
        setnvalue(VRC(i), (float)((double)v[0] * v[0] + (double)v[1] * v[1]));
        vmbreak;
      }
      vmcase(OP_V2_NORMALISE)
      vmcase(OP_V2_SET_NORMALISE) {
        const float *v = V2(ra);
        double s = 1.0 / (len2(v) + kTiny);
        setv2(GET_OPCODE(i) == OP_V2_NORMALISE ? VRC(i) : ra, v[0] * s, v[1] * s);
        vmbreak;
      }
      vmcase(OP_V2_SCALARPROD) {
        const float *a = V2(ra), *b = V2(VRB(i));
        setnvalue(VRC(i), (float)((double)a[0] * b[0] + (double)a[1] * b[1]));
        vmbreak;
      }
      vmcase(OP_V2_ROTATEAROUNDORIGIN)
      vmcase(OP_V2_SET_ROTATEAROUNDORIGIN)
      vmcase(OP_V2_ROTATE)
      vmcase(OP_V2_SET_ROTATE) {
        const float *v = V2(ra);
        float t = (float)NUM(VRB(i));
        double ct = cos((double)t), st = sin((double)t);
        if (GET_OPCODE(i) == OP_V2_ROTATE || GET_OPCODE(i) == OP_V2_SET_ROTATE) st = -st; // clockwise
        StkId dst = (GET_OPCODE(i) == OP_V2_ROTATEAROUNDORIGIN || GET_OPCODE(i) == OP_V2_ROTATE) ? VRC(i) : ra;
        setv2(dst, v[0] * ct - v[1] * st, v[1] * ct + v[0] * st);
        vmbreak;
      }
      vmcase(OP_V2_CROSSPRODUCTSIGNEDMAG) {
        const float *a = V2(ra), *b = V2(VRB(i));
        setnvalue(VRC(i), (float)((double)a[0] * b[1] - (double)a[1] * b[0]));
        vmbreak;
      }
      vmcase(OP_V2_GETCLOCKWISEANGLETO) {
        const float *a = V2(ra), *b = V2(VRB(i));
        setnvalue(VRC(i), (float)clockwiseangle(a, b));
        vmbreak;
      }
      vmcase(OP_V2_TOVECTOR3) {
        const float *v = V2(ra);
        double z = NUM(VRB(i));
        setv3(VRC(i), v[0], v[1], z);
        vmbreak;
      }
      vmcase(OP_V2_GETRIGHTVECTOR)
      vmcase(OP_V2_SET_RIGHTVECTOR) {
        const float *v = V2(ra);
        float x = v[0], y = v[1];
        setv2value(GET_OPCODE(i) == OP_V2_GETRIGHTVECTOR ? VRC(i) : ra, y, -x);
        vmbreak;
      }
      vmcase(OP_V2_ISVECTOR2) setbvalue(VRC(i), ttisvector2(ra)); vmbreak;
      vmcase(OP_V2_TOSTRING)
      vmcase(OP_V2_TOSIMPLESTRING) {
        const float *v = V2(ra);
        const char *fmt = GET_OPCODE(i) == OP_V2_TOSTRING ? "(%.3f, %.3f)" : "%.3f,%.3f";
        Protect(pushvecstring(L, VRC(i), fmt, v));
        vmbreak;
      }
      vmcase(OP_V2_ISZERO) {
        const float *v = V2(ra);
        bool zero = (v[0] == 0 || fabsf(v[0]) < 0.0009f) && (v[1] == 0 || fabsf(v[1]) < 0.0009f);
        setbvalue(VRC(i), zero);
        vmbreak;
      }
      vmcase(OP_V2_SET_FROMVECTOR3) {
        const float *v = V3(VRB(i));
        setv2value(ra, v[0], v[1]);
        vmbreak;
      }

      /* vector3 */
      vmcase(OP_V3_DOT) {
        const float *a = V3(ra), *b = V3(VRB(i));
        setnvalue(VRC(i), (float)((double)a[0] * b[0] + (double)a[1] * b[1] + (double)a[2] * b[2]));
        vmbreak;
      }
      vmcase(OP_V3_CROSS)
      vmcase(OP_V3_SET_CROSS) {
        const float *a = V3(ra), *b = V3(VRB(i));
        double x = (double)a[1] * b[2] - (double)a[2] * b[1];
        double y = (double)a[2] * b[0] - (double)a[0] * b[2];
        double z = (double)a[0] * b[1] - (double)a[1] * b[0];
        setv3(GET_OPCODE(i) == OP_V3_CROSS ? VRC(i) : ra, x, y, z);
        vmbreak;
      }
      vmcase(OP_V3_ROTATEAROUND)
      vmcase(OP_V3_SET_ROTATEAROUND) {
        const float *v = V3(ra), *axis = V3(VRB(i));
        float t = (float)NUM(VRC(i));
        StkId dst = ra;
        if (GET_OPCODE(i) == OP_V3_ROTATEAROUND) dst = base + GETARG_A(*pc++); // destination word
        TValue r;
        rotatearound(&r, v, axis, t);
        setobj2s(L, dst, &r);
        vmbreak;
      }
      vmcase(OP_V3_ROT90CWABOUTX)
      vmcase(OP_V3_ROT90CWABOUTY)
      vmcase(OP_V3_ROT90CWABOUTZ)
      vmcase(OP_V3_ROT90ACWABOUTX)
      vmcase(OP_V3_ROT90ACWABOUTY)
      vmcase(OP_V3_ROT90ACWABOUTZ)
      vmcase(OP_V3_SET_ROT90CWABOUTX)
      vmcase(OP_V3_SET_ROT90CWABOUTY)
      vmcase(OP_V3_SET_ROT90CWABOUTZ)
      vmcase(OP_V3_SET_ROT90ACWABOUTX)
      vmcase(OP_V3_SET_ROT90ACWABOUTY)
      vmcase(OP_V3_SET_ROT90ACWABOUTZ) {
        const float *v = V3(ra);
        float x = v[0], y = v[1], z = v[2];
        bool set = GET_OPCODE(i) >= OP_V3_SET_ROT90CWABOUTX;
        int which = GET_OPCODE(i) - (set ? OP_V3_SET_ROT90CWABOUTX : OP_V3_ROT90CWABOUTX);
        StkId dst = set ? ra : VRC(i);
        switch (which) {
          case 0: setv3value(dst, x, z, -y); break;  // -90 degrees about X
          case 1: setv3value(dst, -z, y, x); break;  // -90 degrees about Y
          case 2: setv3value(dst, y, -x, z); break;  // -90 degrees about Z
          case 3: setv3value(dst, x, -z, y); break;  // +90 degrees about X
          case 4: setv3value(dst, z, y, -x); break;  // +90 degrees about Y
          default: setv3value(dst, -y, x, z); break; // +90 degrees about Z
        }
        vmbreak;
      }
      vmcase(OP_V3_MAG) setnvalue(VRC(i), (float)len3(V3(ra))); vmbreak;
      vmcase(OP_V3_MAGSQUARED) {
        const float *v = V3(ra);
        setnvalue(VRC(i), (float)((double)v[0] * v[0] + (double)v[1] * v[1] + (double)v[2] * v[2]));
        vmbreak;
      }
      vmcase(OP_V3_NORMALISE)
      vmcase(OP_V3_SET_NORMALISE) {
        const float *v = V3(ra);
        StkId dst = GET_OPCODE(i) == OP_V3_NORMALISE ? VRC(i) : ra;
        double l = len3(v);
        if (l == 0) {
          setv3value(dst, 0, 0, 1);
        } else {
          double s = 1.0 / l;
          setv3(dst, v[0] * s, v[1] * s, v[2] * s);
        }
        vmbreak;
      }
      vmcase(OP_V3_INDEX) {
        const float *v = V3(ra);
        int b = GETARG_B(i);
        if (b <= 2) setnvalue(VRC(i), v[b]) else setnilvalue(VRC(i));
        vmbreak;
      }
      vmcase(OP_V3_ISVECTOR3) setbvalue(VRC(i), ttisvector3(ra)); vmbreak;
      vmcase(OP_V3_TOVECTOR2) {
        const float *v = V3(ra);
        setv2value(VRC(i), v[0], v[2]);
        vmbreak;
      }
      vmcase(OP_V3_RESIZE)
      vmcase(OP_V3_SETLENGTH) {
        const float *v = V3(ra);
        double s = NUM(VRB(i)) / (len3(v) + kTiny);
        setv3(GET_OPCODE(i) == OP_V3_RESIZE ? VRC(i) : ra, v[0] * s, v[1] * s, v[2] * s);
        vmbreak;
      }
      vmcase(OP_V3_SET_FROMVECTOR2) {
        const float *v = V2(VRB(i));
        double z = NUM(VRC(i));
        setv3(ra, v[0], v[1], z);
        vmbreak;
      }
      vmcase(OP_V3_SET) {
        double x = NUM(ra), y = NUM(VRB(i)), z = NUM(VRC(i));
        setv3(base + GETARG_A(*pc++), x, y, z); // destination word
        vmbreak;
      }
      vmcase(OP_V3_SET_INDEX) {
        int c = GETARG_C(i);
        if (c > 2) vmbreak;
        float *v = V3(ra);
        v[c] = (float)NUM(VRB(i));
        vmbreak;
      }
      vmnop vmbreak; // words 91..127 do nothing
    }
  }
}
