// Tables: float and vector keys, the array part after rehashes, key errors,
// dead keys and traversal, and the anchoring of a table under construction.
#include "lua/ltable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "corestate.h"

using namespace coretest;

namespace {

void Set(lua_State *L, Table *t, TValue key, TValue val) {
  TValue *slot = luaH_set(L, t, &key);
  setobj(L, slot, &val);
}

const TValue *Get(Table *t, TValue key) {
  return luaH_get(t, &key);
}

} // namespace

TEST(LuaTables, VectorKeysMatchByComponents) {
  State s;
  Table *t = luaH_new(s.L, 0, 0);
  s.PushTable(t);
  Set(s.L, t, Vec2(1, 2), Num(10));
  Set(s.L, t, Vec3(1, 2, 0), Num(30));
  Set(s.L, t, Vec2(0, -0.0f), Num(20));
  EXPECT_EQ(nvalue(Get(t, Vec2(1, 2))), 10);
  EXPECT_EQ(nvalue(Get(t, Vec3(1, 2, 0))), 30);
  EXPECT_TRUE(ttisnil(Get(t, Vec3(1, 2, 1))));
  EXPECT_TRUE(ttisnil(Get(t, Vec2(2, 1))));
  // (0, -0) equals (0, 0), so both must find the same slot
  EXPECT_EQ(nvalue(Get(t, Vec2(0, 0))), 20);
  Set(s.L, t, Vec2(-0.0f, 0), Num(21));
  EXPECT_EQ(nvalue(Get(t, Vec2(0, -0.0f))), 21);
  TValue plus = Vec3(0, 0, 5), minus = Vec3(-0.0f, -0.0f, 5);
  EXPECT_EQ(luaH_mainposition(t, &plus), luaH_mainposition(t, &minus));
  // numbers: -0 and +0 are one key
  Set(s.L, t, Num(-0.0f), Num(5));
  EXPECT_EQ(nvalue(Get(t, Num(0))), 5);
}

// Main positions in a part of 8 nodes: numbers and vectors take their bits
// (vector components summed, wrapping) modulo 7, booleans their value
// masked with 7, and 0 is node 0.
TEST(LuaTables, MainPositionsOfNumbersVectorsAndBooleans) {
  State s;
  Table *t = luaH_new(s.L, 0, 8);
  s.PushTable(t);
  ASSERT_EQ(sizenode(t), 8);
  TValue yes, no;
  setbvalue(&yes, 1);
  setbvalue(&no, 0);
  const struct {
    TValue key;
    int node;
  } cases[] = {
      {Num(1.5f), 6},        {Num(-3), 5},          {Num(0), 0},           {Num(-0.0f), 0},
      {Vec2(1, 2), 5},       {Vec2(1, 1), 1},       {Vec2(-1, 0.5f), 6},   {Vec3(1, 2, 3), 1},
      {Vec3(3, 3, 3), 2},    {Vec3(-2, -2, -2), 1},
      {yes, 1},              {no, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(luaH_mainposition(t, &c.key) - gnode(t, 0), c.node) << &c - cases;
}

// Pointer keys hash on the whole address: addresses that differ only above
// bit 31 are distinct keys and do not all land in one chain.
TEST(LuaTables, PointerKeysHashOnTheWholeAddress) {
  State s;
  Table *t = luaH_new(s.L, 0, 64);
  s.PushTable(t);
  const uint64_t low = 0x1230;
  std::vector<TValue> keys;
  for (uint64_t high = 0; high < (sizeof(void *) > 4 ? 8u : 1u); high++) {
    TValue k;
    setpvalue(&k, reinterpret_cast<void *>(uintptr_t((high << 32) | low)));
    keys.push_back(k);
  }
  std::set<Node *> positions;
  for (size_t i = 0; i < keys.size(); i++) {
    Set(s.L, t, keys[i], Num((float)i));
    positions.insert(luaH_mainposition(t, &keys[i]));
  }
  EXPECT_EQ(positions.size(), keys.size());
  // a collectable key hashes on its address too, and is found again after a rehash
  TValue tk;
  sethvalue(s.L, &tk, t);
  Set(s.L, t, tk, Num(99));
  for (int i = 0; i < 100; i++) Set(s.L, t, Num(0.5f + i), Num(1));
  EXPECT_EQ(nvalue(Get(t, tk)), 99);
  for (size_t i = 0; i < keys.size(); i++) EXPECT_EQ(nvalue(Get(t, keys[i])), (float)i);
}

TEST(LuaTables, ReverseFillEndsInArrayPart) {
  State s;
  Table *t = luaH_new(s.L, 0, 0);
  s.PushTable(t);
  for (int i = 100; i >= 1; i--) setnvalue(luaH_setnum(s.L, t, i), (float)i);
  EXPECT_GE(t->sizearray, 100);
  int inHash = 0;
  for (int i = 0; !luaH_isdummy(t) && i < sizenode(t); i++) inHash += !ttisnil(gval(gnode(t, i)));
  EXPECT_EQ(inHash, 0);
  EXPECT_EQ(luaH_getn(t), 100);
  for (int i = 1; i <= 100; i++) EXPECT_EQ(nvalue(luaH_getnum(t, i)), (float)i);
}

TEST(LuaTables, NilAndNaNKeysRaise) {
  State s;
  Table *t = luaH_new(s.L, 0, 0);
  s.PushTable(t);
  struct {
    TValue key;
    const char *message;
  } cases[] = {{luaO_nilobject_, "table index is nil"}, {Num(std::nanf("")), "table index is NaN"}};
  for (auto &c : cases) {
    std::string msg;
    EXPECT_EQ(s.Protected([&] { luaH_set(s.L, t, &c.key); }, &msg), LUA_ERRRUN);
    EXPECT_EQ(msg, c.message);
  }
  // a NaN lookup simply finds nothing
  EXPECT_TRUE(ttisnil(Get(t, Num(std::nanf("")))));
}

TEST(LuaTables, DeadKeysVanishOnRehashAndTraversalSeesEachLiveKeyOnce) {
  State s;
  Table *t = luaH_new(s.L, 0, 0);
  s.PushTable(t);
  for (int i = 0; i < 40; i++) {
    TValue k;
    setsvalue(s.L, &k, luaS_new(s.L, ("old" + std::to_string(i)).c_str()));
    Set(s.L, t, k, Num(1));
  }
  for (int i = 0; i < sizenode(t); i++) setnilvalue(gval(gnode(t, i))); // t[k] = nil for every key
  luaC_fullgc(s.L); // the keys die and their nodes keep dead keys
  int dead = 0;
  for (int i = 0; i < sizenode(t); i++) dead += ttype(gkey(gnode(t, i))) == LUA_TDEADKEY;
  EXPECT_EQ(dead, 40);
  for (int i = 0; i < 100; i++) Set(s.L, t, Num(0.5f + i), Num((float)i));
  std::set<float> seen;
  StkId key = s.L->top;
  setnilvalue(key);
  s.L->top += 2;
  while (luaH_next(s.L, t, key)) {
    ASSERT_TRUE(ttisnumber(key)) << "a dead key came back";
    EXPECT_TRUE(seen.insert(nvalue(key)).second);
  }
  EXPECT_EQ(seen.size(), 100u);
  // a key that is not in the table stops the traversal with an error
  std::string msg;
  setnvalue(key, 12345);
  EXPECT_EQ(s.Protected([&] { luaH_next(s.L, t, key); }, &msg), LUA_ERRRUN);
  EXPECT_EQ(msg, "invalid key to 'next'");
}

TEST(LuaTables, ShrinkingMovesArrayValuesIntoTheHashPart) {
  State s;
  Table *t = luaH_new(s.L, 8, 0);
  s.PushTable(t);
  for (int i = 1; i <= 8; i++) setnvalue(luaH_setnum(s.L, t, i), (float)i * 10);
  // keep only a sparse tail: the next rehash gives up the array part
  for (int i = 1; i <= 7; i++) setnilvalue(luaH_setnum(s.L, t, i));
  for (int i = 0; i < 10; i++) Set(s.L, t, Num(1000.5f + i), Num(1));
  EXPECT_EQ(nvalue(luaH_getnum(t, 8)), 80);
  for (int i = 0; i < 10; i++) EXPECT_EQ(nvalue(Get(t, Num(1000.5f + i))), 1);
}

// A constructor's few items share the table's block; the part must still
// grow out of it, shrink, move to the hash part, and every byte the core
// counts must match what the allocator holds, up to closing the state.
TEST(LuaTables, SmallArrayPartInTheTableBlockGrowsShrinksAndFreesExactly) {
  for (int narray : {1, 2, 4, 5}) {
    SCOPED_TRACE(narray);
    TestAlloc alloc;
    lua_State *L = lua_newstate(&TestAlloc::Fn, &alloc);
    ASSERT_NE(L, nullptr);
    alloc.L = L;
    Table *t = luaH_new(L, narray, 0);
    sethvalue(L, L->top, t);
    L->top++;
    EXPECT_EQ(t->sizearray, narray);
    for (int i = 1; i <= narray; i++) setnvalue(luaH_setnum(L, t, i), (float)i);
    EXPECT_EQ(G(L)->totalbytes, alloc.live);
    // growing moves the part out; a collection inside that allocation keeps the table
    alloc.failNext = 1;
    for (int i = narray + 1; i <= 40; i++) setnvalue(luaH_setnum(L, t, i), (float)i);
    EXPECT_GE(t->sizearray, 32);
    for (int i = 1; i <= 40; i++) EXPECT_EQ(nvalue(luaH_getnum(t, i)), (float)i);
    EXPECT_EQ(G(L)->totalbytes, alloc.live);
    // a sparse tail gives the array part up at the next rehash
    for (int i = 1; i <= 39; i++) setnilvalue(luaH_setnum(L, t, i));
    for (int i = 0; i < 10; i++) Set(L, t, Num(0.5f + i), Num(1));
    EXPECT_LT(t->sizearray, 32);
    EXPECT_EQ(nvalue(luaH_getnum(t, 40)), 40);
    EXPECT_EQ(G(L)->totalbytes, alloc.live);
    // one that never leaves the table's block, shrunk to nothing and freed
    Table *small = luaH_new(L, narray, 0);
    luaH_resizearray(L, small, 0);
    EXPECT_EQ(small->sizearray, 0);
    luaH_resizearray(L, small, narray);
    setnvalue(luaH_setnum(L, small, narray), 7);
    EXPECT_EQ(nvalue(luaH_getnum(small, narray)), 7);
    L->top--;
    luaC_fullgc(L);
    EXPECT_EQ(G(L)->totalbytes, alloc.live);
    lua_close(L);
    EXPECT_EQ(alloc.live, 0u);
  }
}

// {x, f()} counts one item before the call: its second item lands in the
// table's block with no allocation, while the array size stays one until
// then, so a key 2 set by hand still goes through the usual rehash.
TEST(LuaTables, ConstructorOfOneItemTakesASecondWithoutAllocating) {
  State s;
  Table *t = luaH_new(s.L, 1, 0);
  s.PushTable(t);
  EXPECT_EQ(t->sizearray, 1);
  setnvalue(luaH_setnum(s.L, t, 1), 1);
  int calls = s.alloc.calls;
  luaH_resizearray(s.L, t, 2);  // what SETLIST does for the call's results
  EXPECT_EQ(s.alloc.calls, calls);
  EXPECT_EQ(t->sizearray, 2);
  EXPECT_TRUE(ttisnil(luaH_getnum(t, 2)));
  setnvalue(luaH_setnum(s.L, t, 2), 2);
  luaH_resizearray(s.L, t, 3);  // a third moves the part out
  EXPECT_GT(s.alloc.calls, calls);
  setnvalue(luaH_setnum(s.L, t, 3), 3);
  for (int i = 1; i <= 3; i++) EXPECT_EQ(nvalue(luaH_getnum(t, i)), i);

  Table *u = luaH_new(s.L, 1, 0);
  s.PushTable(u);
  setnvalue(luaH_setnum(s.L, u, 2), 20);  // not in the array part: rehashed in
  EXPECT_EQ(nvalue(luaH_getnum(u, 2)), 20);
  EXPECT_TRUE(ttisnil(luaH_getnum(u, 1)));
  EXPECT_TRUE(ttisnil(luaH_getnum(u, 3)));

  // with a hash part holding key 2, growing into the block moves it over
  Table *w = luaH_new(s.L, 1, 1);
  s.PushTable(w);
  setnvalue(luaH_setnum(s.L, w, 2), 20);
  EXPECT_EQ(w->sizearray, 1);
  luaH_resizearray(s.L, w, 2);
  EXPECT_EQ(w->sizearray, 2);
  EXPECT_EQ(nvalue(&w->array[1]), 20);
  EXPECT_EQ(nvalue(luaH_getnum(w, 2)), 20);
}

TEST(LuaTables, NewTableSurvivesCollectionInsideItsOwnAllocation) {
  State s;
  s.alloc.failNext = 1; // the array part's allocation fails once and collects
  Table *t = luaH_new(s.L, 64, 0);
  EXPECT_EQ(s.alloc.collections, 1);
  bool linked = false;
  for (GCObject *o = G(s.L)->rootgc; o; o = o->gch.next) linked |= (o == obj2gco(t));
  EXPECT_TRUE(linked);
  EXPECT_EQ(t->sizearray, 64);
}

TEST(LuaTables, OversizedPartIsRefusedBeforeAllocating) {
  // every block beyond 4 GiB is refused, whatever the width of size_t
  for (int size : {0x7fffffff, 0x7ffffffe, 0x10000000}) {
    State s;
    Table *t = luaH_new(s.L, 0, 0);
    s.PushTable(t);
    std::string msg;
    EXPECT_EQ(s.Protected([&] { luaH_resizearray(s.L, t, size); }, &msg), LUA_ERRRUN) << size;
    EXPECT_EQ(msg, "memory allocation error: block too big");
    EXPECT_LT(s.alloc.largest, 1000000u); // the allocator never saw the request
  }
}

TEST(LuaTables, NewStringKeySurvivesCollectionInsideTheRehash) {
  State s;
  Table *t = luaH_new(s.L, 0, 0);
  s.PushTable(t);
  TValue key;
  setsvalue(s.L, &key, luaS_new(s.L, "held only by the caller")); // as lua_setfield holds it
  s.alloc.failNext = 1; // the node part's allocation collects first
  setnvalue(luaH_set(s.L, t, &key), 7);
  EXPECT_EQ(s.alloc.collections, 1);
  TString *again = luaS_new(s.L, "held only by the caller");
  EXPECT_EQ(again, rawtsvalue(&key)); // still the same live object
  EXPECT_EQ(nvalue(luaH_getstr(t, again)), 7);
}

// Random inserts and deletes of every key kind against a simple model: the
// in-place rehash must keep every live key findable and traversal complete.
TEST(LuaTables, RandomKeysAgreeWithAModelThroughManyRehashes) {
  State s;
  Table *t = luaH_new(s.L, 0, 0);
  s.PushTable(t);
  std::vector<TValue> keys;
  for (int i = 1; i <= 60; i++) keys.push_back(Num((float)i));         // array candidates
  for (int i = 0; i < 30; i++) keys.push_back(Num(0.25f + i * 7.5f));  // non-integral
  for (int i = 0; i < 30; i++) keys.push_back(Num(-(float)i * 3));     // zero and negatives
  for (int i = 0; i < 30; i++) keys.push_back(Vec2((float)(i % 5), (float)(i / 5)));
  for (int i = 0; i < 30; i++) keys.push_back(Vec3((float)(i % 3), 1, (float)(i / 3)));
  for (int i = 0; i < 40; i++) {
    TValue k;
    setsvalue(s.L, &k, luaS_new(s.L, ("k" + std::to_string(i)).c_str()));
    keys.push_back(k);
    s.Push(&k); // keep the strings alive
  }
  TValue tv, fv;
  setbvalue(&tv, 1);
  setbvalue(&fv, 0);
  keys.push_back(tv);
  keys.push_back(fv);
  std::vector<int> model(keys.size(), 0);
  unsigned seed = 12345;
  auto rnd = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int step = 0; step < 20000; step++) {
    size_t i = rnd() % keys.size();
    int value = (rnd() % 3 == 0) ? 0 : (int)(rnd() % 1000) + 1;
    if (value == 0) {
      TValue *slot = const_cast<TValue *>(luaH_get(t, &keys[i]));
      if (!ttisnil(slot)) setnilvalue(slot);
    } else {
      setnvalue(luaH_set(s.L, t, &keys[i]), (float)value);
    }
    model[i] = value;
    if (step % 997 == 0) luaC_fullgc(s.L); // dead keys appear in the node part
    if (step % 500 == 0 || step == 19999) {
      for (size_t j = 0; j < keys.size(); j++) {
        const TValue *v = luaH_get(t, &keys[j]);
        if (model[j] == 0) {
          ASSERT_TRUE(ttisnil(v)) << "step " << step << " key " << j;
        } else {
          ASSERT_TRUE(ttisnumber(v)) << "step " << step << " key " << j;
          ASSERT_EQ(nvalue(v), (float)model[j]) << "step " << step << " key " << j;
        }
      }
      size_t live = 0;
      for (int m : model) live += m != 0;
      size_t seen = 0;
      StkId key = s.L->top;
      setnilvalue(key);
      s.L->top += 2;
      while (luaH_next(s.L, t, key)) seen++;
      s.L->top -= 2;
      ASSERT_EQ(seen, live) << "step " << step;
    }
  }
}
