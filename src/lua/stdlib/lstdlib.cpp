// The changes made to the stock auxiliary, string and table libraries, from
// outside their files: luaL_findtable takes a negative size hint to mean
// look-up only, the string library has no "dump" (nothing writes binary
// chunks) and bounds its pattern functions' recursion and rep's result
// before the stock functions run, and table.sort reaches the table and the comparisons through the
// core instead of the API. The stock files are compiled with their own
// versions renamed.
#include <cstring>
#include <initializer_list>

#include "lua/ldo.h"
#include "lua/lgc.h"
#include "lua/lobject.h"
#include "lua/lstate.h"
#include "lua/ltable.h"
#include "lua/lvm.h"
#include "lua/stdlib/lualibs.h"

extern "C" int luaopen_string_stock(lua_State *L);
extern "C" int luaopen_table_stock(lua_State *L);
extern "C" int luaopen_math_stock(lua_State *L);

extern "C" const char *luaL_findtable(lua_State *L, int idx, const char *fname, int szhint) {
  lua_pushvalue(L, idx);
  const char *end;
  do {
    end = std::strchr(fname, '.');
    if (end == nullptr) end = fname + std::strlen(fname);
    lua_pushlstring(L, fname, size_t(end - fname));
    lua_rawget(L, -2);
    if (lua_isnil(L, -1) && szhint >= 0) {
      lua_pop(L, 1);
      lua_createtable(L, 0, *end == '.' ? 1 : szhint);
      lua_pushlstring(L, fname, size_t(end - fname));
      lua_pushvalue(L, -2);
      lua_settable(L, -4);
    } else if (!lua_istable(L, -1)) {
      // a missing component (when only looking up) or one that is no table
      lua_pop(L, 2);
      return fname;
    }
    lua_remove(L, -2);
    fname = end + 1;
  } while (*end == '.');
  return nullptr;
}

// The math library as it stands; its square root is made known to the core,
// whose calls run it in place (same result, no call record).
extern "C" int luaopen_math(lua_State *L) {
  luaopen_math_stock(L);
  lua_getfield(L, -1, "sqrt");
  G(L)->sqrtfn = lua_tocfunction(L, -1);
  lua_pop(L, 1);
  return 1;
}

namespace {

// The stock matcher recurses once for each capture and each quantified item
// it enters, without a bound: a pattern with more of them than this is
// refused before matching starts, so no pattern can run the C stack out.
constexpr int kMaxPatternDepth = 200;
// string.rep's longest result; a longer one is an error before any copy.
constexpr double kMaxRepBytes = double(1 << 28);

// Past one single-character class (%x, [set] or a character), as the stock
// matcher reads it; a malformed class ends the scan (the matcher reports it).
const char *ClassEnd(const char *p) {
  const char c = *p++;
  if (c == '%') return *p ? p + 1 : p;
  if (c != '[') return p;
  if (*p == '^') p++;
  do {
    if (*p == '\0') return p;
    if (*(p++) == '%' && *p != '\0') p++;
  } while (*p != ']');
  return p + 1;
}

// An upper bound of the matcher's recursion depth for the pattern (which,
// as the matcher reads it, ends at its first zero byte).
int PatternDepth(const char *p) {
  int depth = 0;
  while (*p) {
    if (*p == '(' || *p == ')') {
      depth++;
      p++;
      continue;
    }
    if (*p == '%' && p[1] == 'b') {
      for (int i = 0; i < 4 && *p; i++) p++;
      continue;
    }
    if (*p == '%' && p[1] == 'f') p += 2;
    if (*p == '\0') break;
    const char *ep = ClassEnd(p);
    if (*ep == '?' || *ep == '*' || *ep == '+' || *ep == '-') {
      depth++;
      ep++;
    }
    p = ep;
  }
  return depth;
}

// find, match, gmatch and gsub: the stock function (upvalue 1) once the
// pattern (argument 2) has passed the depth bound.
int BoundedPattern(lua_State *L) {
  const char *pattern = lua_isstring(L, 2) ? lua_tostring(L, 2) : nullptr;
  if (pattern && PatternDepth(pattern) > kMaxPatternDepth) return luaL_error(L, "pattern too complex");
  return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

// rep: the count is checked as a number, before the stock function narrows
// it to an int; nothing to repeat, or no whole copy, is "".
int BoundedRep(lua_State *L) {
  size_t length;
  luaL_checklstring(L, 1, &length);
  const lua_Number count = luaL_checknumber(L, 2);
  if (length == 0 || !(count > 0.5f)) {
    lua_pushliteral(L, "");
    return 1;
  }
  if (double(count) * double(length) > kMaxRepBytes) return luaL_error(L, "resulting string too large");
  return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

void Guard(lua_State *L, const char *name, lua_CFunction guard) {
  lua_getfield(L, -1, name);
  lua_pushcclosure(L, guard, 1);
  lua_setfield(L, -2, name);
}

}  // namespace

extern "C" int luaopen_string(lua_State *L) {
  luaopen_string_stock(L);
  lua_pushnil(L);
  lua_setfield(L, -2, "dump");
  for (const char *name : {"find", "match", "gmatch", "gsub"}) Guard(L, name, BoundedPattern);
  Guard(L, "rep", BoundedRep);
  return 1;
}

// table.sort: the stock quicksort step for step (the same reads, writes and
// comparisons in the same order, so any comparison function sees what it
// saw before and a bad one gets the same error), with its per-element API
// calls (index checks, index resolution, one call each) replaced by the core
// operations they end in. The table is argument 1, the function argument 2.
namespace {

// Keys inside the array part are its slots, as luaH_getnum and luaH_setnum
// find them; any other key takes those functions.
inline void Get(lua_State *L, int n) {
  Table *t = hvalue(L->base);
  const TValue *slot = unsigned(n) - 1u < unsigned(t->sizearray) ? &t->array[n - 1] : luaH_getnum(t, n);
  setobj2s(L, L->top, slot);
  L->top++;
}

// t[n] = the top value, popped.
inline void Set(lua_State *L, int n) {
  Table *t = hvalue(L->base);
  TValue *slot = unsigned(n) - 1u < unsigned(t->sizearray) ? &t->array[n - 1] : luaH_setnum(L, t, n);
  setobj2t(L, slot, L->top - 1);
  luaC_barriert(L, t, L->top - 1);
  L->top--;
}

inline void Set2(lua_State *L, int i, int j) {
  Set(L, i);
  Set(L, j);
}

// Whether the value at top-relative index a (negative) sorts before the one at b.
bool Less(lua_State *L, int a, int b) {
  const TValue *va = L->top + a;
  const TValue *vb = L->top + b;
  const TValue *f = L->base + 1;
  if (ttisnil(f)) {
    if (ttisnumber(va) && ttisnumber(vb)) return luai_numlt(nvalue(va), nvalue(vb));
    return luaV_lessthan(L, va, vb) != 0;
  }
  StkId func = L->top;
  setobj2s(L, func, f);
  setobj2s(L, func + 1, va);
  setobj2s(L, func + 2, vb);
  L->top = func + 3;
  luaD_call(L, func, 1);
  bool result = !l_isfalse(L->top - 1);
  L->top--;
  return result;
}

void AuxSort(lua_State *L, int l, int u) {
  while (l < u) {  // the larger part loops, the smaller one recurses
    int i, j;
    // sort a[l], a[(l+u)/2] and a[u]
    Get(L, l);
    Get(L, u);
    if (Less(L, -1, -2))  // a[u] < a[l]?
      Set2(L, l, u);
    else
      L->top -= 2;
    if (u - l == 1) break;  // only 2 elements
    i = (l + u) / 2;
    Get(L, i);
    Get(L, l);
    if (Less(L, -2, -1)) {  // a[i] < a[l]?
      Set2(L, i, l);
    } else {
      L->top--;  // a[l]
      Get(L, u);
      if (Less(L, -1, -2))  // a[u] < a[i]?
        Set2(L, i, u);
      else
        L->top -= 2;
    }
    if (u - l == 2) break;  // only 3 elements
    Get(L, i);  // pivot
    setobj2s(L, L->top, L->top - 1);
    L->top++;
    Get(L, u - 1);
    Set2(L, i, u - 1);
    // a[l] <= P == a[u-1] <= a[u]: only l+1 .. u-2 remain
    i = l;
    j = u - 1;
    for (;;) {  // invariant: a[l..i] <= P <= a[j..u]
      while (Get(L, ++i), Less(L, -1, -2)) {  // until a[i] >= P
        if (i > u) luaL_error(L, "invalid order function for sorting");
        L->top--;
      }
      while (Get(L, --j), Less(L, -3, -1)) {  // until a[j] <= P
        if (j < l) luaL_error(L, "invalid order function for sorting");
        L->top--;
      }
      if (j < i) {
        L->top -= 3;  // pivot, a[i], a[j]
        break;
      }
      Set2(L, i, j);
    }
    Get(L, u - 1);
    Get(L, i);
    Set2(L, u - 1, i);  // the pivot (a[u-1]) to a[i]
    // a[l..i-1] <= a[i] == P <= a[i+1..u]; the smaller part in [j..i], the larger in [l..u]
    if (i - l < u - i) {
      j = l;
      i = i - 1;
      l = i + 2;
    } else {
      j = i + 1;
      i = u;
      u = j - 2;
    }
    AuxSort(L, j, i);
  }
}

int TableSort(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  int n = luaL_getn(L, 1);
  luaL_checkstack(L, 40, "");  // the array is assumed smaller than 2^40
  if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_settop(L, 2);
  AuxSort(L, 1, n);
  return 0;
}

}  // namespace

extern "C" int luaopen_table(lua_State *L) {
  luaopen_table_stock(L);
  lua_pushcfunction(L, TableSort);
  lua_setfield(L, -2, "sort");
  return 1;
}
