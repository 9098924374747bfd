// Strings and userdata: interning, the doubling of the string table before
// an allocation, and the size checks made before the allocator is called.
#include "lua/lstring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corestate.h"

using namespace coretest;

TEST(LuaStrings, EqualTextsAreOneObject) {
  State s;
  TString *a = luaS_newlstr(s.L, "hello\0x", 7);
  s.PushString("anchor");
  TString *b = luaS_newlstr(s.L, "hello\0x", 7);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, luaS_newlstr(s.L, "hello", 5));
  EXPECT_EQ(a->tsv.len, 7u);
  EXPECT_EQ(getstr(a)[7], '\0');
  EXPECT_EQ(sizestring(&a->tsv), (2 * sizeof(void *) + 8) + 7u + 1u);  // header, text, terminating zero
}

TEST(LuaStrings, TableDoublesBeforeTheNewStringAndFindsEveryString) {
  State s;
  stringtable *tb = &G(s.L)->strt;
  luaC_hold(s.L); // keep every string alive for the count
  std::vector<TString *> made;
  int i = 0;
  auto next = [&] {
    std::string text = "s" + std::to_string(i++);
    made.push_back(luaS_new(s.L, text.c_str()));
  };
  while (tb->nuse < (lu_int32)tb->size) next();
  int before = tb->size;
  next();
  EXPECT_EQ(tb->size, 2 * before);
  for (int j = 0; j < i; j++) EXPECT_EQ(luaS_new(s.L, ("s" + std::to_string(j)).c_str()), made[j]);
  luaC_release(s.L, 1);
}

TEST(LuaStrings, CollectorHalvesASparseTable) {
  State s;
  stringtable *tb = &G(s.L)->strt;
  for (int i = 0; i < 2000; i++) luaS_new(s.L, ("garbage" + std::to_string(i)).c_str());
  int grown = tb->size;
  EXPECT_GE(grown, 2048);
  luaC_fullgc(s.L);
  luaC_fullgc(s.L);
  EXPECT_LT(tb->size, grown);
}

TEST(LuaStrings, OversizedUserdataIsRefusedBeforeAllocating) {
  // from the first size whose header would overflow the size type, up to the largest
  for (size_t size : {MAX_SIZET - sizeof(Udata) + 1, MAX_SIZET, ~size_t(0)}) {
    State s;
    std::string msg;
    EXPECT_EQ(s.Protected([&] { luaS_newudata(s.L, size, nullptr); }, &msg), LUA_ERRRUN) << size;
    EXPECT_EQ(msg, "memory allocation error: block too big");
    EXPECT_LT(s.alloc.largest, 1000000u); // the allocator never saw the request
  }
}

TEST(LuaStrings, UserdataBlockIsAlignedAfterAHeaderOfWhole16ByteUnits) {
  State s;
  for (size_t size : {0u, 1u, 17u}) {
    size_t before = G(s.L)->totalbytes;
    Udata *u = luaS_newudata(s.L, size, nullptr);
    // 32 bytes with 4-byte pointers, 48 with 8-byte ones
    EXPECT_EQ(G(s.L)->totalbytes - before, 4 * sizeof(void *) + 16 + size);
    EXPECT_EQ(((uintptr_t)(u + 1)) % 16, 0u);
  }
}

TEST(LuaStrings, FailedAllocationRaisesTheMemoryError) {
  State s;
  s.alloc.failNext = 2; // fails, collects, fails again
  std::string msg;
  EXPECT_EQ(s.Protected([&] { luaS_new(s.L, "a string that is not interned yet"); }, &msg), LUA_ERRMEM);
  EXPECT_EQ(s.alloc.collections, 1);
}
