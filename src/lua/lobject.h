/*
** Value slots and object headers of the script core.
** A TValue is a value part (pointer, boolean, float, or the two or three
** floats of a vector held inline: 12 bytes) and an int tag: 16 bytes with
** 4-byte and with 8-byte pointers alike. The value part is packed to 4-byte
** alignment so that an 8-byte pointer does not pad it to 16 and the slot to
** 24: a smaller slot is less to copy, cheaper index scaling and less memory
** for the collector to walk. Arrays of slots, nodes, upvalues and closures
** start on 8-byte boundaries, so a pointer in a slot stays naturally aligned
** in practice; a slot on the native stack may hold one at a 4-byte boundary,
** which x86-64 loads without fault. Take no address of a pointer member.
** Tags above LUA_TVECTOR3 are collectable; vectors are plain values like
** numbers.
*/
#ifndef lobject_h
#define lobject_h

#include <stdarg.h>

#include "llimits.h"
#include "lua.h"

/* tags for values visible to scripts are those of lua.h; internal ones follow */
#define LAST_TAG LUA_TTHREAD
#define NUM_TAGS (LAST_TAG + 1)

#define LUA_TPROTO (LAST_TAG + 1)
#define LUA_TUPVAL (LAST_TAG + 2)
#define LUA_TDEADKEY (LAST_TAG + 3)

typedef union GCObject GCObject;

#define CommonHeader \
  GCObject *next;    \
  lu_byte tt;        \
  lu_byte marked

typedef struct GCheader {
  CommonHeader;
} GCheader;

typedef union __attribute__((packed, aligned(4))) {
  GCObject *gc;
  void *p;
  lua_Number n;
  int b;
  float v[3];
} Value;

#define TValuefields \
  Value value;       \
  int tt

typedef struct lua_TValue {
  TValuefields;
} TValue;

#ifdef __cplusplus
static_assert(sizeof(Value) == 12 && alignof(Value) == 4, "value part of a slot: three floats, at 4-byte alignment");
static_assert(sizeof(TValue) == 16 && alignof(TValue) == 4, "value slot: one 16-byte unit");
#endif

/* type tests */
#define ttisnil(o) (ttype(o) == LUA_TNIL)
#define ttisnumber(o) (ttype(o) == LUA_TNUMBER)
#define ttisvector2(o) (ttype(o) == LUA_TVECTOR2)
#define ttisvector3(o) (ttype(o) == LUA_TVECTOR3)
#define ttisstring(o) (ttype(o) == LUA_TSTRING)
#define ttistable(o) (ttype(o) == LUA_TTABLE)
#define ttisfunction(o) (ttype(o) == LUA_TFUNCTION)
#define ttisboolean(o) (ttype(o) == LUA_TBOOLEAN)
#define ttisuserdata(o) (ttype(o) == LUA_TUSERDATA)
#define ttisthread(o) (ttype(o) == LUA_TTHREAD)
#define ttislightuserdata(o) (ttype(o) == LUA_TLIGHTUSERDATA)

/* value access */
#define ttype(o) ((o)->tt)
#define gcvalue(o) ((o)->value.gc)
#define pvalue(o) ((o)->value.p)
#define nvalue(o) ((o)->value.n)
#define vvalue(o) ((o)->value.v)
#define rawtsvalue(o) (&(o)->value.gc->ts)
#define tsvalue(o) (&rawtsvalue(o)->tsv)
#define rawuvalue(o) (&(o)->value.gc->u)
#define uvalue(o) (&rawuvalue(o)->uv)
#define clvalue(o) (&(o)->value.gc->cl)
#define hvalue(o) (&(o)->value.gc->h)
#define bvalue(o) ((o)->value.b)
#define thvalue(o) (&(o)->value.gc->th)

#define l_isfalse(o) (ttisnil(o) || (ttisboolean(o) && bvalue(o) == 0))

#define checkconsistency(obj) ((void)0)
#define checkliveness(g, obj) ((void)0)

/* value setters */
#define setnilvalue(obj) ((obj)->tt = LUA_TNIL)

#define setnvalue(obj, x) \
  { TValue *i_o = (obj); i_o->value.n = (x); i_o->tt = LUA_TNUMBER; }

#define setv2value(obj, x, y) \
  { TValue *i_o = (obj); i_o->value.v[0] = (x); i_o->value.v[1] = (y); i_o->tt = LUA_TVECTOR2; }

#define setv3value(obj, x, y, z) \
  { TValue *i_o = (obj); i_o->value.v[0] = (x); i_o->value.v[1] = (y); \
    i_o->value.v[2] = (z); i_o->tt = LUA_TVECTOR3; }

#define setpvalue(obj, x) \
  { TValue *i_o = (obj); i_o->value.p = (x); i_o->tt = LUA_TLIGHTUSERDATA; }

#define setbvalue(obj, x) \
  { TValue *i_o = (obj); i_o->value.b = (x); i_o->tt = LUA_TBOOLEAN; }

#define setsvalue(L, obj, x) \
  { TValue *i_o = (obj); i_o->value.gc = cast(GCObject *, (x)); i_o->tt = LUA_TSTRING; }

#define setuvalue(L, obj, x) \
  { TValue *i_o = (obj); i_o->value.gc = cast(GCObject *, (x)); i_o->tt = LUA_TUSERDATA; }

#define setthvalue(L, obj, x) \
  { TValue *i_o = (obj); i_o->value.gc = cast(GCObject *, (x)); i_o->tt = LUA_TTHREAD; }

#define setclvalue(L, obj, x) \
  { TValue *i_o = (obj); i_o->value.gc = cast(GCObject *, (x)); i_o->tt = LUA_TFUNCTION; }

#define sethvalue(L, obj, x) \
  { TValue *i_o = (obj); i_o->value.gc = cast(GCObject *, (x)); i_o->tt = LUA_TTABLE; }

#define setptvalue(L, obj, x) \
  { TValue *i_o = (obj); i_o->value.gc = cast(GCObject *, (x)); i_o->tt = LUA_TPROTO; }

/* copies the whole slot, so vectors keep all their components */
#define setobj(L, obj1, obj2) \
  { const TValue *o2 = (obj2); TValue *o1 = (obj1); *o1 = *o2; }

/* copy variants by destination kind; they differ only in intent */
#define setobjs2s setobj
#define setobj2s setobj
#define setsvalue2s setsvalue
#define sethvalue2s sethvalue
#define setptvalue2s setptvalue
#define setobjt2t setobj
#define setobj2t setobj
#define setobj2n setobj
#define setsvalue2n setsvalue

#define setttype(obj, tt) (ttype(obj) = (tt))

#define iscollectable(o) (ttype(o) >= LUA_TSTRING)

typedef TValue *StkId; /* index to stack elements */

/* String: a header (two pointers and 8 bytes), then the characters and a terminating zero. */
typedef union TString {
  struct {
    CommonHeader;
    lu_byte reserved;
    unsigned int hash;
    size_t len;
  } tsv;
} TString;

#ifdef __cplusplus
static_assert(sizeof(TString) == 2 * sizeof(void *) + 8, "string header");
#endif

#define getstr(ts) cast(const char *, (ts) + 1)
#define svalue(o) getstr(rawtsvalue(o))

/* Full userdata: the header is padded to whole 16-byte units, so the user's
   block (right after it) keeps the 16-byte alignment of the allocation. */
#define UdataFields        \
  CommonHeader;            \
  struct Table *metatable; \
  struct Table *env;       \
  size_t len

typedef struct UdataFieldsOnly {
  UdataFields;
} UdataFieldsOnly;

typedef union Udata {
  struct {
    UdataFields;
    char pad_[16 - sizeof(UdataFieldsOnly) % 16];
  } uv;
} Udata;

#ifdef __cplusplus
static_assert(sizeof(Udata) % 16 == 0, "userdata header in whole 16-byte units");
static_assert(sizeof(Udata) == 4 * sizeof(void *) + 16, "userdata header: 32 bytes with 4-byte pointers, 48 with 8");
#endif

/* Function prototypes */
typedef struct Proto {
  CommonHeader;
  TValue *k; /* constants */
  Instruction *code;
  struct Proto **p; /* nested functions */
  int *lineinfo;    /* line of each instruction */
  struct LocVar *locvars;
  TString **upvalues; /* upvalue names */
  TString *source;
  int sizeupvalues;
  int sizek;
  int sizecode;
  int sizelineinfo;
  int sizep;
  int sizelocvars;
  int linedefined;
  int lastlinedefined;
  GCObject *gclist;
  lu_byte nups;
  lu_byte numparams;
  lu_byte is_vararg;
  lu_byte maxstacksize;
} Proto;

/* vararg flags */
#define VARARG_HASARG 1
#define VARARG_ISVARARG 2
#define VARARG_NEEDSARG 4

typedef struct LocVar {
  TString *varname;
  int startpc; /* first point where the variable is active */
  int endpc;   /* first point where the variable is dead */
} LocVar;

#ifdef __cplusplus
static_assert(sizeof(LocVar) == sizeof(void *) + 8, "local-variable record");
#endif

/* Upvalues: open ones point into a stack; closed ones hold their own slot. */
typedef struct UpVal {
  CommonHeader;
  TValue *v;
  union {
    TValue value; /* the value when closed */
    struct {      /* double linked list when open */
      struct UpVal *prev;
      struct UpVal *next;
    } l;
  } u;
} UpVal;

#ifdef __cplusplus
static_assert(sizeof(UpVal) == 3 * sizeof(void *) + sizeof(TValue), "upvalue");
static_assert(offsetof(UpVal, u) % sizeof(void *) == 0, "a closed upvalue's slot at pointer alignment");
#endif

/* Closures */
#define ClosureHeader \
  CommonHeader;       \
  lu_byte isC;        \
  lu_byte nupvalues;  \
  lu_byte passthrough; /* a C entry that only runs other code (pcall): no native call of its own */ \
  GCObject *gclist;   \
  struct Table *env

typedef struct CClosure {
  ClosureHeader;
  lua_CFunction f;
  TValue upvalue[1];
} CClosure;

typedef struct LClosure {
  ClosureHeader;
  struct Proto *p;
  UpVal *upvals[1];
} LClosure;

typedef union Closure {
  CClosure c;
  LClosure l;
} Closure;

#ifdef __cplusplus
static_assert(sizeof(CClosure) == 5 * sizeof(void *) + sizeof(TValue), "native closure with one upvalue");
static_assert(sizeof(LClosure) == 6 * sizeof(void *), "script closure with one upvalue");
static_assert(offsetof(CClosure, upvalue) % sizeof(void *) == 0, "native upvalue slots at pointer alignment");
#endif

#define iscfunction(o) (ttype(o) == LUA_TFUNCTION && clvalue(o)->c.isC)
#define isLfunction(o) (ttype(o) == LUA_TFUNCTION && !clvalue(o)->c.isC)

/* Tables */
typedef union TKey {
  struct {
    TValuefields;
    struct Node *next; /* for chaining */
  } nk;
  TValue tvk;
} TKey;

typedef struct Node {
  TValue i_val;
  TKey i_key;
} Node;

#ifdef __cplusplus
static_assert(sizeof(Node) == 2 * sizeof(TValue) + sizeof(void *), "table node");
static_assert(offsetof(Node, i_key) % sizeof(void *) == 0 && sizeof(Node) % sizeof(void *) == 0,
              "both slots of every node of an array start at pointer alignment");
#endif

typedef struct Table {
  CommonHeader;
  lu_byte flags;     /* 1<<p means tagmethod(p) is not present */
  lu_byte lsizenode; /* log2 of size of `node' array */
  lu_byte embedded;  /* array slots allocated in one block with the table (see luaH_new) */
  struct Table *metatable;
  TValue *array;
  Node *node;
  Node *lastfree; /* any free position is before this position */
  GCObject *gclist;
  int sizearray;
} Table;

#define lmod(s, size) (check_exp((size & (size - 1)) == 0, (cast(int, (s) & ((size)-1)))))

#define twoto(x) (1 << (x))
#define sizenode(t) (twoto((t)->lsizenode))

#define luaO_nilobject (&luaO_nilobject_)

LUAI_DATA const TValue luaO_nilobject_;

#define ceillog2(x) (luaO_log2((x)-1) + 1)

LUAI_FUNC int luaO_log2(unsigned int x);
LUAI_FUNC int luaO_int2fb(unsigned int x);
LUAI_FUNC int luaO_fb2int(int x);
LUAI_FUNC int luaO_rawequalObj(const TValue *t1, const TValue *t2);
LUAI_FUNC int luaO_str2d(const char *s, lua_Number *result);
/* the text of a number (LUA_NUMBER_FMT) in s, of LUAI_MAXNUMBER2STR bytes; returns its length */
LUAI_FUNC int luaO_number2str(char *s, lua_Number n);
LUAI_FUNC const char *luaO_pushvfstring(lua_State *L, const char *fmt, va_list argp);
LUAI_FUNC const char *luaO_pushfstring(lua_State *L, const char *fmt, ...);
LUAI_FUNC void luaO_chunkid(char *out, const char *source, size_t len);

#endif
