// The string table and userdata creation.
// Strings are interned in one hash table of chains; the table is resized in
// place and doubled before a new string is allocated, so a collection run by
// that allocation sees every existing string in its bucket.
#include "lstring.h"

#include <stdint.h>
#include <string.h>

#include "lmem.h"
#include "lobject.h"
#include "lstate.h"

void luaS_resize(lua_State *L, int newsize) {
  global_State *g = G(L);
  stringtable *tb = &g->strt;
  if (g->gcstate == GCSsweepstring || newsize == tb->size) return;
  int oldsize = tb->size;
  if (newsize > oldsize) {
    // an emergency collection inside this reallocation must not resize the table under us
    luaC_held(L, [&] { luaM_reallocvector(L, tb->hash, oldsize, newsize, GCObject *); });
    for (int i = oldsize; i < newsize; i++) tb->hash[i] = NULL;
  }
  // with power-of-two sizes a string moves to its own bucket or one not yet visited
  for (int i = 0; i < oldsize; i++) {
    GCObject *p = tb->hash[i];
    tb->hash[i] = NULL;
    while (p) {
      GCObject *next = p->gch.next;
      unsigned int h = gco2ts(p)->hash;
      int h1 = lmod(h, newsize);
      p->gch.next = tb->hash[h1];
      tb->hash[h1] = p;
      p = next;
    }
  }
  if (newsize < oldsize) luaM_reallocvector(L, tb->hash, oldsize, newsize, GCObject *);
  tb->size = newsize;
}

static TString *newlstr(lua_State *L, const char *str, size_t l, unsigned int h) {
  if (l + 1 > (MAX_SIZET - sizeof(TString)) / sizeof(char)) luaM_toobig(L);
  stringtable *tb = &G(L)->strt;
  if (tb->nuse + 1 > cast(lu_int32, tb->size) && tb->size <= MAX_INT / 2) luaS_resize(L, tb->size * 2);
  TString *ts = cast(TString *, luaM_malloc(L, (l + 1) * sizeof(char) + sizeof(TString)));
  ts->tsv.len = l;
  ts->tsv.hash = h;
  ts->tsv.marked = luaC_white(G(L));
  ts->tsv.tt = LUA_TSTRING;
  ts->tsv.reserved = 0;
  memcpy(ts + 1, str, l * sizeof(char));
  ((char *)(ts + 1))[l] = '\0';
  h = lmod(h, tb->size);
  ts->tsv.next = tb->hash[h];
  tb->hash[h] = obj2gco(ts);
  tb->nuse++;
  return ts;
}

// Short strings (below 32 characters) hash every character, from the last;
// that loop is unrolled, as nearly every string a script makes is short.
static inline unsigned int hashstr(const char *str, size_t l) {
  unsigned int h = cast(unsigned int, l);
  if (l < 32) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(str) + l;
    size_t n = l;
    for (; n >= 4; n -= 4, p -= 4) {
      h ^= (h << 5) + (h >> 2) + p[-1];
      h ^= (h << 5) + (h >> 2) + p[-2];
      h ^= (h << 5) + (h >> 2) + p[-3];
      h ^= (h << 5) + (h >> 2) + p[-4];
    }
    for (; n > 0; n--, p--) h ^= (h << 5) + (h >> 2) + p[-1];
    return h;
  }
  size_t step = (l >> 5) + 1; // long strings hash only some of their characters
  for (size_t l1 = l; l1 >= step; l1 -= step) h = h ^ ((h << 5) + (h >> 2) + cast(unsigned char, str[l1 - 1]));
  return h;
}

// Whether two texts of l bytes are equal. Up to 16 bytes (nearly every
// string a script looks up) they are compared in two overlapping loads of
// each, without a call.
static inline bool sametext(const char *a, const char *b, size_t l) {
  if (l > 16) return memcmp(a, b, l) == 0;
  uint64_t x, y, u, v;
  if (l >= 8) {
    memcpy(&x, a, 8), memcpy(&y, a + l - 8, 8), memcpy(&u, b, 8), memcpy(&v, b + l - 8, 8);
  } else if (l >= 4) {
    uint32_t x4, y4, u4, v4;
    memcpy(&x4, a, 4), memcpy(&y4, a + l - 4, 4), memcpy(&u4, b, 4), memcpy(&v4, b + l - 4, 4);
    x = x4, y = y4, u = u4, v = v4;
  } else {
    if (l == 0) return true;
    // first, middle and last byte cover every length up to 3
    x = uint8_t(a[0]), y = uint8_t(a[l >> 1]) | uint32_t(uint8_t(a[l - 1])) << 8;
    u = uint8_t(b[0]), v = uint8_t(b[l >> 1]) | uint32_t(uint8_t(b[l - 1])) << 8;
  }
  return ((x ^ u) | (y ^ v)) == 0;
}

// The whole hash is compared first: strings of one length in one chain
// (numbers, keys of one pattern) then rarely need their bytes compared.
static inline TString *findstr(lua_State *L, const char *str, size_t l, unsigned int h) {
  for (GCObject *o = G(L)->strt.hash[lmod(h, G(L)->strt.size)]; o != NULL; o = o->gch.next) {
    TString *ts = rawgco2ts(o);
    if (ts->tsv.hash == h && ts->tsv.len == l && sametext(str, getstr(ts), l)) {
      if (isdead(G(L), o)) changewhite(o); // resurrect a string not yet swept
      return ts;
    }
  }
  return NULL;
}

TString *luaS_newlstr(lua_State *L, const char *str, size_t l) {
  unsigned int h = hashstr(str, l);
  TString *ts = findstr(L, str, l, h);
  return ts ? ts : newlstr(L, str, l, h);
}

TString *luaS_newconcat(lua_State *L, const TValue *first, int n, size_t l) {
  if (l + 1 > (MAX_SIZET - sizeof(TString)) / sizeof(char)) luaM_toobig(L);
  size_t size = (l + 1) * sizeof(char) + sizeof(TString);
  TString *ts = cast(TString *, luaM_malloc(L, size));
  // Not linked anywhere yet: a collection run by the allocations below
  // neither sees nor frees it; the pieces stay on the caller's stack.
  char *text = reinterpret_cast<char *>(ts + 1);
  size_t at = 0;
  for (int i = 0; i < n; i++) {
    size_t pl = tsvalue(first + i)->len;
    memcpy(text + at, svalue(first + i), pl);
    at += pl;
  }
  text[l] = '\0';
  unsigned int h = hashstr(text, l);
  if (TString *old = findstr(L, text, l, h)) {
    luaM_freemem(L, ts, size);
    return old;
  }
  stringtable *tb = &G(L)->strt;
  if (tb->nuse + 1 > cast(lu_int32, tb->size) && tb->size <= MAX_INT / 2) {
    try {
      luaS_resize(L, tb->size * 2);
    } catch (...) {
      luaM_freemem(L, ts, size);
      throw;
    }
  }
  ts->tsv.len = l;
  ts->tsv.hash = h;
  ts->tsv.marked = luaC_white(G(L));
  ts->tsv.tt = LUA_TSTRING;
  ts->tsv.reserved = 0;
  unsigned int b = lmod(h, tb->size);
  ts->tsv.next = tb->hash[b];
  tb->hash[b] = obj2gco(ts);
  tb->nuse++;
  return ts;
}

Udata *luaS_newudata(lua_State *L, size_t s, Table *e) {
  if (s > MAX_SIZET - sizeof(Udata)) luaM_toobig(L);
  Udata *u = cast(Udata *, luaM_malloc(L, s + sizeof(Udata)));
  u->uv.marked = luaC_white(G(L));
  u->uv.tt = LUA_TUSERDATA;
  u->uv.len = s;
  u->uv.metatable = NULL;
  u->uv.env = e;
  // userdata go right after the main thread, so the sweep meets them last
  u->uv.next = G(L)->mainthread->next;
  G(L)->mainthread->next = obj2gco(u);
  return u;
}
