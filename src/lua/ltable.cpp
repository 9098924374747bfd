// Tables: an array part for the keys 1..n and a hash part of chained nodes
// with Brent's variation (a colliding node that is not in its main position
// is moved away, so every chain starts at its main position).
// Float, vector and pointer keys hash modulo (size - 1) | 1; a resize
// rehashes the node block in place instead of building a second one.
#include "ltable.h"

#include <math.h>
#include <string.h>

#include "ldebug.h"
#include "ldo.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lstate.h"

// max size of array part is 2^MAXBITS
#define MAXBITS 26
#define MAXASIZE (1 << MAXBITS)

#define hashpow2(t, n) (gnode(t, lmod((n), sizenode(t))))
#define hashstr(t, str) hashpow2(t, (str)->tsv.hash)
#define hashboolean(t, p) hashpow2(t, p)
#define hashmod(t, n) (gnode(t, ((n) % ((sizenode(t) - 1) | 1))))
#define hashpointer(t, p) hashmod(t, IntPoint(p))

static const Node dummynode_ = {
    {{NULL}, LUA_TNIL}, // value
    {{{NULL}, LUA_TNIL, NULL}} // key
};
#define dummynode (const_cast<Node *>(&dummynode_))
#define isdummy(t) ((t)->node == dummynode)

static unsigned int floatbits(float f) {
  unsigned int u;
  memcpy(&u, &f, sizeof(u));
  return u;
}

// -0 and +0 compare equal, so they must hash alike (also per vector component)
static unsigned int keybits(float f) {
  return f == 0.0f ? 0u : floatbits(f);
}

static Node *hashnum(const Table *t, lua_Number n) {
  if (n == 0) return gnode(t, 0);
  return hashmod(t, floatbits(n));
}

static Node *mainposition(const Table *t, const TValue *key) {
  switch (ttype(key)) {
    case LUA_TNUMBER: return hashnum(t, nvalue(key));
    case LUA_TVECTOR2: return hashmod(t, keybits(vvalue(key)[0]) + keybits(vvalue(key)[1]));
    case LUA_TVECTOR3:
      return hashmod(t, keybits(vvalue(key)[0]) + keybits(vvalue(key)[1]) + keybits(vvalue(key)[2]));
    case LUA_TSTRING: return hashstr(t, rawtsvalue(key));
    case LUA_TBOOLEAN: return hashboolean(t, bvalue(key));
    case LUA_TLIGHTUSERDATA: return hashpointer(t, pvalue(key));
    default: return hashpointer(t, gcvalue(key));
  }
}

Node *luaH_mainposition(const Table *t, const TValue *key) {
  return mainposition(t, key);
}

int luaH_isdummy(const Table *t) {
  return isdummy(t);
}

// the integer a number key stands for, or -1 when it is not integral
static int arrayindex(const TValue *key) {
  if (ttisnumber(key)) {
    lua_Number n = nvalue(key);
    int k;
    lua_number2int(k, n);
    if (cast_num(k) == n) return k;
  }
  return -1;
}

// position of a key in traversal order: array part first, then the nodes
static int findindex(lua_State *L, Table *t, StkId key) {
  if (ttisnil(key)) return -1;
  int i = arrayindex(key);
  if (0 < i && i <= t->sizearray) return i - 1;
  Node *n = mainposition(t, key);
  do {
    // a dead key may still be the key of the current traversal
    if (luaO_rawequalObj(key2tval(n), key) ||
        (ttype(gkey(n)) == LUA_TDEADKEY && iscollectable(key) && gcvalue(gkey(n)) == gcvalue(key))) {
      i = cast_int(n - gnode(t, 0));
      return i + t->sizearray;
    }
    n = gnext(n);
  } while (n);
  luaG_runerror(L, "invalid key to " LUA_QL("next"));
}

int luaH_next(lua_State *L, Table *t, StkId key) {
  int i = findindex(L, t, key);
  for (i++; i < t->sizearray; i++) {
    if (!ttisnil(&t->array[i])) {
      setnvalue(key, cast_num(i + 1));
      setobj2s(L, key + 1, &t->array[i]);
      return 1;
    }
  }
  for (i -= t->sizearray; i < sizenode(t); i++) {
    if (!ttisnil(gval(gnode(t, i)))) {
      setobj2s(L, key, key2tval(gnode(t, i)));
      setobj2s(L, key + 1, gval(gnode(t, i)));
      return 1;
    }
  }
  return 0;
}

/* ---- choice of sizes on a rehash ---- */

static int computesizes(int nums[], int *narray) {
  int a = 0;  // number of integer keys smaller than 2^i
  int na = 0; // number of those that go to the array part
  int n = 0;  // optimal size of the array part
  for (int i = 0, twotoi = 1; twotoi / 2 < *narray; i++, twotoi *= 2) {
    if (nums[i] > 0) {
      a += nums[i];
      if (a > twotoi / 2) {
        n = twotoi;
        na = a;
      }
    }
    if (a == *narray) break;
  }
  *narray = n;
  return na;
}

static int countint(const TValue *key, int *nums) {
  int k = arrayindex(key);
  if (0 < k && k <= MAXASIZE) {
    nums[ceillog2(k)]++;
    return 1;
  }
  return 0;
}

static int numusearray(const Table *t, int *nums) {
  int ause = 0;
  int i = 1;
  for (int lg = 0, ttlg = 1; lg <= MAXBITS; lg++, ttlg *= 2) {
    int lc = 0;
    int lim = ttlg;
    if (lim > t->sizearray) {
      lim = t->sizearray;
      if (i > lim) break;
    }
    for (; i <= lim; i++) {
      if (!ttisnil(&t->array[i - 1])) lc++;
    }
    nums[lg] += lc;
    ause += lc;
  }
  return ause;
}

static int numusehash(const Table *t, int *nums, int *pnasize) {
  int totaluse = 0;
  int ause = 0;
  int i = sizenode(t);
  while (i--) {
    Node *n = &t->node[i];
    if (!ttisnil(gval(n))) {
      ause += countint(key2tval(n), nums);
      totaluse++;
    }
  }
  *pnasize += ause;
  return totaluse;
}

/* ---- resizing ---- */

// A small array part made with the table lies in the table's own block
// (luaH_new); it is never reallocated or freed on its own. A part that
// outgrows it moves to a block of its own, and the slots stay with the table.
static TValue *embeddedslots(Table *t) { return t->embedded ? cast(TValue *, t + 1) : NULL; }

static void reallocarray(lua_State *L, Table *t, int oldsize, int size) {
  TValue *own = embeddedslots(t);
  if (own == NULL || t->array != own) {
    luaM_reallocvector(L, t->array, oldsize, size, TValue);
  } else if (size > t->embedded) {
    TValue *moved = luaM_newvector(L, size, TValue);
    for (int i = 0; i < oldsize && i < size; i++) setobjt2t(L, &moved[i], &own[i]);
    t->array = moved;
  }
}

static void setarrayvector(lua_State *L, Table *t, int size) {
  reallocarray(L, t, t->sizearray, size);
  for (int i = t->sizearray; i < size; i++) setnilvalue(&t->array[i]);
  t->sizearray = size;
}

static void clearnode(Node *n) {
  setnilvalue(gval(n));
  setnilvalue(gkey(n));
  gnext(n) = NULL;
}

static int reachable(Node *from, const Node *target) {
  for (; from; from = gnext(from)) {
    if (from == target) return 1;
  }
  return 0;
}

// puts the live node at position i into its chain; a node moved out of a
// main position lands at i and is placed in turn, until the place settles
static void placenode(Table *t, int i) {
  Node *n = gnode(t, i);
  while (!ttisnil(gval(n))) {
    Node *mp = mainposition(t, key2tval(n));
    if (reachable(mp, n)) return;
    if (ttisnil(gval(mp))) { // main position free: move there
      *mp = *n;
      gnext(mp) = NULL;
      clearnode(n);
      return;
    }
    Node *othern = mainposition(t, key2tval(mp));
    if (othern == mp) { // occupant is at home: join its chain
      gnext(n) = gnext(mp);
      gnext(mp) = n;
      return;
    }
    // occupant is out of place: it takes n's place, n takes its main position
    while (othern && gnext(othern) != mp) othern = gnext(othern);
    Node moved = *mp;
    *mp = *n;
    gnext(mp) = NULL;
    *n = moved;
    if (othern) gnext(othern) = n;
  }
}

static Node *getfreepos(Table *t) {
  // Compare before stepping, so the cursor never points below its block.
  while (t->lastfree > t->node) {
    --t->lastfree;
    if (ttisnil(gkey(t->lastfree))) return t->lastfree;
  }
  return NULL;
}

static void resize(lua_State *L, Table *t, int nasize, int nhsize) {
  int oldasize = t->sizearray;
  int oldhsize = isdummy(t) ? 0 : sizenode(t);
  if (nasize > oldasize) setarrayvector(L, t, nasize);
  int lsize = 0;
  if (nhsize > 1) {
    lsize = ceillog2(nhsize);
    if (lsize > MAXBITS) luaG_runerror(L, "table overflow");
  }
  int N = nhsize == 0 ? 0 : twoto(lsize); // no hash keys: the shared empty node part
  if (N > oldhsize) {
    Node *block = isdummy(t) ? NULL : t->node;
    block = cast(Node *, luaM_reallocv(L, block, oldhsize, N, sizeof(Node)));
    for (int i = oldhsize; i < N; i++) clearnode(&block[i]);
    t->node = block;
  }
  t->lsizenode = cast_byte(lsize);
  t->lastfree = gnode(t, N);
  for (int i = 0; i < oldhsize; i++) {
    Node *old = gnode(t, i);
    gnext(old) = NULL;
    if (ttisnil(gval(old))) {
      setnilvalue(gkey(old)); // also drops dead keys
      continue;
    }
    int k = arrayindex(key2tval(old));
    if (0 < k && k <= t->sizearray) {
      setobjt2t(L, &t->array[k - 1], gval(old));
      clearnode(old);
    } else if (i >= N) {
      Node *f = getfreepos(t); // the sizes were counted so that one exists
      *f = *old;
      gnext(f) = NULL;
      clearnode(old);
    }
  }
  if (N < oldhsize) {
    if (N == 0) {
      luaM_freearray(L, t->node, oldhsize, Node);
      t->node = dummynode;
    } else {
      t->node = cast(Node *, luaM_reallocv(L, t->node, oldhsize, N, sizeof(Node)));
    }
  }
  if (!isdummy(t)) {
    for (int i = 0; i < N; i++) placenode(t, i);
  }
  t->lastfree = gnode(t, N); // every free node below is found again
  if (nasize < oldasize) {
    t->sizearray = nasize;
    for (int i = nasize; i < oldasize; i++) {
      if (!ttisnil(&t->array[i])) setobjt2t(L, luaH_setnum(L, t, i + 1), &t->array[i]);
    }
    reallocarray(L, t, oldasize, nasize);
  }
}

void luaH_resizearray(lua_State *L, Table *t, int nasize) {
  // A constructor ending in a call grows its array part inside the table's
  // block (see luaH_new): with no hash part there is nothing to move, nothing
  // to allocate and no collection to guard against.
  if (isdummy(t) && nasize > t->sizearray && nasize <= t->embedded && t->array == embeddedslots(t)) {
    for (int i = t->sizearray; i < nasize; i++) setnilvalue(&t->array[i]);
    t->sizearray = nasize;
    return;
  }
  int nsize = isdummy(t) ? 0 : sizenode(t);
  resize(L, t, nasize, nsize);
}

static void rehash(lua_State *L, Table *t, const TValue *ek) {
  int nums[MAXBITS + 1];
  for (int i = 0; i <= MAXBITS; i++) nums[i] = 0;
  int nasize = numusearray(t, nums);
  int totaluse = nasize;
  totaluse += numusehash(t, nums, &nasize);
  nasize += countint(ek, nums);
  totaluse++;
  int na = computesizes(nums, &nasize);
  resize(L, t, nasize, totaluse - na);
}

/* ---- creation and lookup ---- */

// Constructors of a few items ({a, b}, {x, y, z}) get their array part in the
// table's block: one allocation and one free instead of two, and the items
// next to the header. A constructor ending in a call ({f(), g()}) counts only
// the items before the call, so a count of one keeps room for a second item:
// the array part then grows to two in place. The array size itself stays the
// constructor's count, so where keys live is unchanged.
#define MAXEMBEDDED 4

Table *luaH_new(lua_State *L, int narray, int nhash) {
  int embedded = narray == 1 ? 2 : narray > 0 && narray <= MAXEMBEDDED ? narray : 0;
  Table *t = cast(Table *, luaM_malloc(L, sizeof(Table) + embedded * sizeof(TValue)));
  luaC_link(L, obj2gco(t), LUA_TTABLE);
  t->metatable = NULL;
  t->flags = cast_byte(~0);
  t->embedded = cast_byte(embedded);
  t->array = embeddedslots(t);
  t->sizearray = narray == 1 ? 1 : embedded;
  for (int i = 0; i < embedded; i++) setnilvalue(&t->array[i]);
  t->lsizenode = 0;
  t->node = dummynode;
  t->lastfree = NULL;
  t->gclist = NULL;
  if (narray <= t->sizearray && nhash == 0) return t; // the parts are complete: nothing to allocate
  // anchored on the stack: allocating the parts may run a full collection
  TValue tv;
  sethvalue(L, &tv, t);
  luaD_anchored(L, &tv, [&] {
    if (narray > 0) setarrayvector(L, t, narray);
    if (nhash > 0) resize(L, t, t->sizearray, nhash);
  });
  return t;
}

void luaH_free(lua_State *L, Table *t) {
  if (!isdummy(t)) luaM_freearray(L, t->node, sizenode(t), Node);
  if (t->array != embeddedslots(t)) luaM_freearray(L, t->array, t->sizearray, TValue);
  luaM_freemem(L, t, sizeof(Table) + t->embedded * sizeof(TValue));
}

// inserts a key that is not in the table; the chain rule is Brent's variation
static TValue *newkey(lua_State *L, Table *t, const TValue *key) {
  Node *mp = mainposition(t, key);
  if (!ttisnil(gval(mp)) || isdummy(t)) {
    Node *n = getfreepos(t);
    if (n == NULL) {
      // the key may be a new string held only by the caller: keep it alive
      // while a collection may run inside the rehash's allocations
      TValue k = *key;
      luaD_anchored(L, &k, [&] { rehash(L, t, &k); });
      return luaH_set(L, t, &k);
    }
    Node *othern = mainposition(t, key2tval(mp));
    if (othern != mp) { // colliding node is out of its main position: move it
      while (gnext(othern) != mp) othern = gnext(othern);
      gnext(othern) = n;
      *n = *mp;
      gnext(mp) = NULL;
      setnilvalue(gval(mp));
    } else { // new node goes into the free position
      gnext(n) = gnext(mp);
      gnext(mp) = n;
      mp = n;
    }
  }
  gkey(mp)->value = key->value;
  gkey(mp)->tt = key->tt;
  luaC_barriert(L, t, key);
  return gval(mp);
}

const TValue *luaH_getnum(Table *t, int key) {
  // (unsigned) key - 1 < sizearray covers 1 <= key <= sizearray
  if (cast(unsigned int, key) - 1u < cast(unsigned int, t->sizearray)) return &t->array[key - 1];
  if (isdummy(t)) return luaO_nilobject; // no hash part: spare the hash's division
  lua_Number nk = cast_num(key);
  for (Node *n = hashnum(t, nk); n; n = gnext(n)) {
    if (ttisnumber(gkey(n)) && luai_numeq(nvalue(gkey(n)), nk)) return gval(n);
  }
  return luaO_nilobject;
}

const TValue *luaH_getstr(Table *t, TString *key) {
  for (Node *n = hashstr(t, key); n; n = gnext(n)) {
    if (ttisstring(gkey(n)) && rawtsvalue(gkey(n)) == key) return gval(n);
  }
  return luaO_nilobject;
}

const TValue *luaH_get(Table *t, const TValue *key) {
  switch (ttype(key)) {
    case LUA_TNIL: return luaO_nilobject;
    case LUA_TSTRING: return luaH_getstr(t, rawtsvalue(key));
    case LUA_TNUMBER: {
      int k = arrayindex(key);
      if (k != -1 || nvalue(key) == -1.0f) return luaH_getnum(t, k);
    }
      [[fallthrough]];
    default: {
      for (Node *n = mainposition(t, key); n; n = gnext(n)) {
        if (luaO_rawequalObj(key2tval(n), key)) return gval(n);
      }
      return luaO_nilobject;
    }
  }
}

TValue *luaH_set(lua_State *L, Table *t, const TValue *key) {
  const TValue *p = luaH_get(t, key);
  t->flags = 0;
  if (p != luaO_nilobject) return cast(TValue *, p);
  if (ttisnil(key)) luaG_runerror(L, "table index is nil");
  if (ttisnumber(key) && luai_numisnan(nvalue(key))) luaG_runerror(L, "table index is NaN");
  return newkey(L, t, key);
}

TValue *luaH_setnum(lua_State *L, Table *t, int key) {
  const TValue *p = luaH_getnum(t, key);
  if (p != luaO_nilobject) return cast(TValue *, p);
  TValue k;
  setnvalue(&k, cast_num(key));
  return newkey(L, t, &k);
}

TValue *luaH_setstr(lua_State *L, Table *t, TString *key) {
  const TValue *p = luaH_getstr(t, key);
  if (p != luaO_nilobject) return cast(TValue *, p);
  TValue k;
  setsvalue(L, &k, key);
  return newkey(L, t, &k);
}

/* ---- length: a border, by binary search in the array part or doubling in the hash part ---- */

static int unbound_search(Table *t, unsigned int j) {
  unsigned int i = j; // zero or a present index
  j++;
  while (!ttisnil(luaH_getnum(t, j))) {
    i = j;
    j *= 2;
    if (j > cast(unsigned int, MAX_INT)) { // built to defeat the search: count linearly
      i = 1;
      while (!ttisnil(luaH_getnum(t, i))) i++;
      return i - 1;
    }
  }
  while (j - i > 1) {
    unsigned int m = (i + j) / 2;
    if (ttisnil(luaH_getnum(t, m))) j = m;
    else i = m;
  }
  return i;
}

int luaH_getn(Table *t) {
  unsigned int j = t->sizearray;
  if (j > 0 && ttisnil(&t->array[j - 1])) {
    unsigned int i = 0;
    while (j - i > 1) {
      unsigned int m = (i + j) / 2;
      if (ttisnil(&t->array[m - 1])) j = m;
      else i = m;
    }
    return i;
  }
  if (isdummy(t)) return j;
  return unbound_search(t, j);
}
