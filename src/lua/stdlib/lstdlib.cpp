// The changes made to the stock auxiliary, string, table and math libraries,
// from outside their files: luaL_findtable takes a negative size hint to mean
// look-up only, the string library has no "dump" (nothing writes binary
// chunks) and bounds its pattern functions' recursion (gfind too, which is
// gmatch) and rep's result before the stock functions run, table.sort reaches
// the table and the comparisons through the core instead of the API, and the
// table and math functions whose work or arithmetic follows a whole number
// from a script (insert, remove, foreachi, sort, random) keep both bounded:
// a number read at an int edge never wraps, and no call walks a range much
// longer than the table's own entries. The stock files are compiled with
// their own versions renamed.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

namespace {

// math.random as the stock function computes it (the same rand() call, the
// same float arithmetic), with the size of the range counted in double, so
// that 0 .. 2^31 does not overflow, and the draw kept inside the range where
// float rounding would reach past its end (a rand() near RAND_MAX rounds r to 1).
double Draw(lua_Number r, int l, int u) {
  const lua_Number count = lua_Number(double(u) - l + 1);
  const double d = std::floor(double(r * count)) + l;
  return d > u ? u : d;
}

int MathRandom(lua_State *L) {
  lua_Number r = lua_Number(std::rand() % RAND_MAX) / lua_Number(RAND_MAX);
  if (r >= 1) r = std::nextafter(lua_Number(1), lua_Number(0));
  switch (lua_gettop(L)) {
    case 0:
      lua_pushnumber(L, r);
      break;
    case 1: {
      const int u = luaL_checkint(L, 1);
      luaL_argcheck(L, 1 <= u, 1, "interval is empty");
      lua_pushnumber(L, lua_Number(Draw(r, 1, u)));
      break;
    }
    case 2: {
      const int l = luaL_checkint(L, 1);
      const int u = luaL_checkint(L, 2);
      luaL_argcheck(L, l <= u, 2, "interval is empty");
      lua_pushnumber(L, lua_Number(Draw(r, l, u)));
      break;
    }
    default:
      return luaL_error(L, "wrong number of arguments");
  }
  return 1;
}

}  // namespace

// The math library as it stands but for random; its square root is made
// known to the core, whose calls run it in place (same result, no call record).
extern "C" int luaopen_math(lua_State *L) {
  luaopen_math_stock(L);
  lua_pushcfunction(L, MathRandom);
  lua_setfield(L, -2, "random");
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
// rep and format put a result of up to this many bytes together themselves.
constexpr size_t kQuickBytes = 512;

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

// The stock function a guard wraps: upvalue 1 of the running closure. The
// guards run on every call of the functions they guard, so they read their
// upvalue and their arguments from the frame, not through the API.
inline lua_CFunction Stock(lua_State *L) { return clvalue(&curr_func(L)->c.upvalue[0])->c.f; }

// rep and format have guards of their own, whose stock function is the same
// in every state: kept here when the library opens, it is one load away
// rather than five dependent ones.
std::atomic<lua_CFunction> g_stockRep{nullptr};
std::atomic<lua_CFunction> g_stockFormat{nullptr};

// find, match, gmatch and gsub: the stock function (upvalue 1) once the
// pattern (argument 2) has passed the depth bound.
int BoundedPattern(lua_State *L) {
  const char *pattern = lua_isstring(L, 2) ? lua_tostring(L, 2) : nullptr;
  if (pattern && PatternDepth(pattern) > kMaxPatternDepth) return luaL_error(L, "pattern too complex");
  return Stock(L)(L);
}

// rep: the count is checked as a number, before the stock function narrows
// it to an int; nothing to repeat, or no whole copy, is "".
int BoundedRep(lua_State *L) {
  size_t length;
  lua_Number count;
  const StkId text = L->base, times = L->base + 1;
  const bool direct = L->top > times && ttisstring(text) && ttisnumber(times);
  if (direct) {
    length = tsvalue(text)->len;
    count = nvalue(times);
  } else {  // conversions and errors as the stock function has them
    luaL_checklstring(L, 1, &length);
    count = luaL_checknumber(L, 2);
  }
  if (length == 0 || !(count > 0.5f)) {
    lua_pushliteral(L, "");
    return 1;
  }
  if (double(count) * double(length) > kMaxRepBytes) return luaL_error(L, "resulting string too large");
  // A short result is put together here: the stock function adds it a byte
  // at a time. The count is the int the stock function reads; the text is
  // pushed once, as the stock function pushes a result below its buffer's
  // size, so the collector is checked as often.
  if (direct) {
    const size_t total = size_t(luai_num2int(count)) * length;
    if (total <= kQuickBytes) {
      // byte by byte: the texts are a few bytes long, shorter than a call
      char out[kQuickBytes];
      const char *const from = svalue(text);
      for (size_t i = 0, j = 0; i < total; i++) {
        out[i] = from[j];
        if (++j == length) j = 0;
      }
      lua_pushlstring(L, out, total);
      return 1;
    }
  }
  return g_stockRep.load(std::memory_order_relaxed)(L);
}

// The integer an item of string.format prints, as x86 converts a float with
// the stock function's casts but defined for every float: %c %d %i truncate
// to an int, out of range or NaN giving its smallest; %o %u %x %X truncate
// to a 64-bit int and keep the low 32 bits (out of range or NaN: 0). Inside
// FitsInt and FitsUnsigned the stock casts are defined and agree.
bool FitsInt(lua_Number v) { return v >= -2147483648.0f && v < 2147483648.0f; }
bool FitsUnsigned(lua_Number v) { return v > -1.0f && v < 4294967296.0f; }
bool IsSigned(char conversion) { return conversion == 'c' || conversion == 'd' || conversion == 'i'; }
bool IsInteger(char conversion) {
  return IsSigned(conversion) || conversion == 'o' || conversion == 'u' || conversion == 'x' || conversion == 'X';
}

int FormatInt(lua_Number v) { return FitsInt(v) ? int(v) : INT_MIN; }

unsigned FormatUnsigned(lua_Number v) {
  return v >= -9223372036854775808.0f && v < 9223372036854775808.0f ? unsigned(uint64_t(int64_t(v))) : 0u;
}

// format's everyday calls, put together here without the C library's
// printf: a format of text, "%%" and plain "%d" and "%s" items, "%d" taking
// a number FitsInt holds and "%s" a string, with a result that fits one
// buffer. The text is the stock function's byte for byte: "%d" truncates as
// its cast does, "%s" of a string below 100 bytes ends at its first zero as
// sprintf ends it, a longer one is kept whole. It is pushed once, as the
// stock function pushes a result below its buffer's size. Anything else
// answers false having pushed nothing, and goes the stock way.
bool QuickFormat(lua_State *L, const char *p, const char *end, int top) {
  char out[kQuickBytes];
  size_t n = 0;
  for (int arg = 1; p < end;) {
    const char *const text = p;
    while (p < end && *p != '%') p++;
    const size_t run = size_t(p - text);
    if (run > sizeof out - n) return false;
    std::memcpy(out + n, text, run);
    n += run;
    if (p == end) break;
    const char conversion = p[1];  // a '%' that ends the format reads the string's closing zero
    p += 2;
    if (conversion == '%') {
      if (n == sizeof out) return false;
      out[n++] = '%';
      continue;
    }
    if (++arg > top) return false;
    const TValue *const item = L->base + (arg - 1);
    const char *from;
    size_t length;
    char digits[LUAI_MAXNUMBER2STR];
    if (conversion == 'd' && ttisnumber(item) && FitsInt(nvalue(item))) {
      // the int the stock cast makes, which a float holds exactly
      from = digits;
      length = size_t(luaO_number2str(digits, lua_Number(int(nvalue(item)))));
    } else if (conversion == 's' && ttisstring(item)) {
      from = svalue(item);
      length = tsvalue(item)->len;
      if (length < 100) length = std::strlen(from);
    } else {
      return false;
    }
    if (length > sizeof out - n) return false;
    std::memcpy(out + n, from, length);
    n += length;
  }
  lua_pushlstring(L, out, n);
  return true;
}

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// An item's flags, width and precision as the stock function reads them, from
// just past its '%': where its conversion character is, or null where they are
// malformed (the stock function raises its error there).
inline const char *Conversion(const char *p) {
  const char *const fields = p;
  while (IsFlag(*p)) p++;
  if (p - fields > 5) return nullptr;
  for (int i = 0; i < 2 && std::isdigit(static_cast<unsigned char>(*p)); i++) p++;
  if (*p == '.') {
    p++;
    for (int i = 0; i < 2 && std::isdigit(static_cast<unsigned char>(*p)); i++) p++;
  }
  return std::isdigit(static_cast<unsigned char>(*p)) ? nullptr : p;
}

// Whether the stock casts convert every integer item's number as FormatInt and
// FormatUnsigned do, as they do for the usual whole number in the int range:
// the call then needs no rewriting. A value that is no number reads as 0 here;
// the stock function reports it, as it does an item past the arguments or a
// malformed one (the items after such an error never print).
// Formats are short: a loop over the characters finds each '%' sooner than
// a call of memchr does.
bool StockConvertsAll(lua_State *L, const char *p, const char *end, int top) {
  for (int arg = 1;;) {
    while (p < end && *p != '%') p++;
    if (p >= end) return true;  // past it after a '%' that ends the format
    if (p[1] == '%') {  // the string ends in a zero
      p += 2;
      continue;
    }
    p = Conversion(p + 1);
    if (p == nullptr || ++arg > top) return true;
    const char conversion = *p++;
    if (!IsInteger(conversion)) continue;
    const StkId item = L->base + (arg - 1);
    const lua_Number v = ttisnumber(item) ? nvalue(item) : lua_tonumber(L, arg);
    if (!(IsSigned(conversion) ? FitsInt(v) : FitsUnsigned(v))) return false;
  }
  return true;
}

// format: when some integer item's number lies past where the stock casts are
// defined, the integer items are written here, as FormatInt and FormatUnsigned
// convert them, and reach the stock function as "%s" with their text; every
// other item stays as it was. The items are read as the stock function reads
// them: from a malformed one on, the rest is left for the stock function to
// report.
int BoundedFormat(lua_State *L) {
  const lua_CFunction stock = g_stockFormat.load(std::memory_order_relaxed);
  // A format that is no string holds no item (a number) or is the stock
  // function's error to raise.
  if (L->top == L->base || !ttisstring(L->base)) return stock(L);
  const char *p = svalue(L->base);
  const char *const end = p + tsvalue(L->base)->len;
  const int top = cast_int(L->top - L->base);
  if (QuickFormat(L, p, end, top)) return 1;
  if (StockConvertsAll(L, p, end, top)) return stock(L);
  luaL_Buffer rewritten;
  luaL_buffinit(L, &rewritten);
  for (int arg = 1; p < end;) {
    if (*p != '%' || p[1] == '%') {  // text, or "%%" (the string ends in a zero)
      const size_t n = *p == '%' ? 2 : 1;
      luaL_addlstring(&rewritten, p, n);
      p += n;
      continue;
    }
    const char *const item = p++;
    const char *const fields = p;  // flags, width, precision
    p = Conversion(fields);
    if (p == nullptr || ++arg > top) {
      luaL_addlstring(&rewritten, item, size_t(end - item));
      break;
    }
    const char conversion = *p++;
    if (!IsInteger(conversion) || !lua_isnumber(L, arg)) {
      luaL_addlstring(&rewritten, item, size_t(p - item));
      continue;
    }
    char form[16];
    std::snprintf(form, sizeof form, "%%%.*s", int(p - fields), fields);
    char text[512];
    const lua_Number v = lua_tonumber(L, arg);
    if (IsSigned(conversion))
      std::snprintf(text, sizeof text, form, FormatInt(v));
    else
      std::snprintf(text, sizeof text, form, FormatUnsigned(v));
    lua_pushstring(L, text);  // up to its first zero, as the stock function adds it
    lua_replace(L, arg);
    luaL_addstring(&rewritten, "%s");
  }
  luaL_pushresult(&rewritten);
  lua_replace(L, 1);
  return stock(L);
}

void Guard(lua_State *L, const char *name, lua_CFunction guard, std::atomic<lua_CFunction> *stock = nullptr) {
  lua_getfield(L, -1, name);
  if (stock != nullptr) stock->store(lua_tocfunction(L, -1), std::memory_order_relaxed);
  lua_pushcclosure(L, guard, 1);
  lua_setfield(L, -2, name);
}

}  // namespace

extern "C" int luaopen_string(lua_State *L) {
  luaopen_string_stock(L);
  lua_pushnil(L);
  lua_setfield(L, -2, "dump");
  for (const char *name : {"find", "match", "gmatch", "gsub"}) Guard(L, name, BoundedPattern);
  Guard(L, "rep", BoundedRep, &g_stockRep);
  Guard(L, "format", BoundedFormat, &g_stockFormat);
  // the stock opener copied the unbounded gmatch to gfind
  lua_getfield(L, -1, "gmatch");
  lua_setfield(L, -2, "gfind");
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

// The entries the table (argument 1) can hold: a range of indices longer
// than this is mostly empty.
int Slots(lua_State *L) {
  const Table *t = hvalue(L->base);
  return t->sizearray + sizenode(t);
}

// The table's length for a walk over its indices: the core's border, unless
// a few keys sent the border search far past the entries there are; then the
// first border, counted from 1 within those entries.
int WalkLength(lua_State *L) {
  const int n = luaL_getn(L, 1);
  if (n <= Slots(L)) return n;
  int i = 0;
  for (; i < n; i++) {
    lua_rawgeti(L, 1, i + 1);
    const bool end = lua_isnil(L, -1);
    lua_pop(L, 1);
    if (end) break;
  }
  return i;
}

int TableSort(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  int n = WalkLength(L);
  luaL_checkstack(L, 40, "");  // the array is assumed smaller than 2^40
  if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_settop(L, 2);
  AuxSort(L, 1, n);
  return 0;
}

// t[k + step] = t[k] for the whole-number keys k in lo .. hi, step 1 or -1,
// each read before it is overwritten. A range no longer than the table's
// slots is walked as the stock insert and remove walk it (the same reads and
// writes in the same order); a longer one, which the stock walk would take
// up to 2^32 steps over, moves only the keys there are, to the same result:
// a key whose source is empty is cleared. Past 2^24, where a key's neighbour
// is no float of its own, keys stay where they are.
void Move(lua_State *L, int64_t lo, int64_t hi, int step) {
  const int64_t range = hi - lo + 1;
  if (range <= 0) return;
  if (range <= Slots(L)) {
    for (int64_t n = 0; n < range; n++) {
      const int k = int(step > 0 ? hi - n : lo + n);
      lua_rawgeti(L, 1, k);
      lua_rawseti(L, 1, k + step);
    }
    return;
  }
  int *keys = static_cast<int *>(lua_newuserdata(L, size_t(Slots(L)) * sizeof(int)));
  int count = 0;
  lua_pushnil(L);
  while (lua_next(L, 1)) {  // every entry has a slot: count stays within Slots
    lua_pop(L, 1);
    if (lua_type(L, -1) != LUA_TNUMBER) continue;
    const double k = lua_tonumber(L, -1);
    if (k >= double(lo) && k <= double(hi) && k == std::floor(k) && double(lua_Number(k + step)) == k + step)
      keys[count++] = int(k);
  }
  std::sort(keys, keys + count);
  if (step < 0) {  // the first slot moved into, empty unless its source moves
    lua_pushnil(L);
    lua_rawseti(L, 1, int(lo - 1));
  }
  for (int n = 0; n < count; n++) {
    const int at = step > 0 ? count - 1 - n : n;
    const int k = keys[at];
    lua_rawgeti(L, 1, k);
    lua_rawseti(L, 1, k + step);
    const bool refilled = n + 1 < count && keys[at - step] == k - step;
    if (!refilled) {
      lua_pushnil(L);
      lua_rawseti(L, 1, k);
    }
  }
  lua_pop(L, 1);
}

int TableInsert(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const int n = luaL_getn(L, 1);
  if (n == INT_MAX) return luaL_error(L, "table overflow");
  int e = n + 1;  // the first empty index
  int pos;
  switch (lua_gettop(L)) {
    case 2:
      pos = e;
      break;
    case 3:
      pos = luaL_checkint(L, 2);
      if (pos > e) e = pos;
      Move(L, pos, int64_t(e) - 1, 1);
      break;
    default:
      return luaL_error(L, "wrong number of arguments to " LUA_QL("insert"));
  }
  lua_rawseti(L, 1, pos);
  return 0;
}

int TableRemove(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const int e = luaL_getn(L, 1);
  const int pos = luaL_optint(L, 2, e);
  if (!(1 <= pos && pos <= e)) return 0;
  lua_rawgeti(L, 1, pos);
  Move(L, int64_t(pos) + 1, e, -1);
  lua_pushnil(L);
  lua_rawseti(L, 1, e);
  return 1;
}

int TableForeachi(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const int n = WalkLength(L);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  for (int i = 1; i <= n; i++) {
    lua_pushvalue(L, 2);
    lua_pushinteger(L, i);
    lua_rawgeti(L, 1, i);
    lua_call(L, 2, 1);
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 1);
  }
  return 0;
}

}  // namespace

extern "C" int luaopen_table(lua_State *L) {
  luaopen_table_stock(L);
  const luaL_Reg replaced[] = {
      {"sort", TableSort}, {"insert", TableInsert}, {"remove", TableRemove}, {"foreachi", TableForeachi}};
  for (const luaL_Reg &f : replaced) {
    lua_pushcfunction(L, f.func);
    lua_setfield(L, -2, f.name);
  }
  return 1;
}
