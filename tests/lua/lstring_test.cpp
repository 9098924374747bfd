// Strings and userdata: interning, the doubling of the string table before
// an allocation, and the size checks made before the allocator is called.
#include "lua/lstring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corestate.h"
#include "lua/lvm.h"

using namespace coretest;

// The hash starts from the length and takes every character of a string
// shorter than 32, every second of one of 32 to 63, and so on.
TEST(LuaStrings, HashesTakeEveryStepthCharacterFromTheEnd) {
  const struct {
    std::string text;
    unsigned int hash;
  } cases[] = {
      {"", 0x0},
      {"a", 0x80},
      {"fv2_length", 0x4f8e7d32},
      {std::string(31, 'x'), 0x1a924eb0},
      {std::string(32, 'x'), 0xacb7057a},
      {"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0x201ad51d},
  };
  State s;
  for (const auto &c : cases)
    EXPECT_EQ(luaS_newlstr(s.L, c.text.data(), c.text.size())->tsv.hash, c.hash) << c.text;
  // Every length up to 70, with bytes above 127, against the rule as written.
  std::string text;
  for (int i = 0; i <= 70; i++) {
    unsigned int h = unsigned(text.size());
    const size_t step = (text.size() >> 5) + 1;
    for (size_t l1 = text.size(); l1 >= step; l1 -= step) h ^= (h << 5) + (h >> 2) + (unsigned char)text[l1 - 1];
    EXPECT_EQ(luaS_newlstr(s.L, text.data(), text.size())->tsv.hash, h) << text.size();
    text += char(i * 37 + 11);
  }
}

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

// Texts of one length that differ in a single byte, anywhere, are different
// strings; the same text is found as the same string (short texts compare
// in whole words, long ones byte by byte).
TEST(LuaStrings, TextsDifferingInOneByteAreDifferentStrings) {
  State s;
  luaC_hold(s.L);  // every string stays for the look-ups
  for (size_t length = 1; length <= 20; length++) {
    std::string text;
    for (size_t i = 0; i < length; i++) text += char('a' + i);
    TString *base = luaS_newlstr(s.L, text.data(), length);
    for (size_t at = 0; at < length; at++) {
      std::string other = text;
      other[at] = char(other[at] ^ 0x80);
      TString *changed = luaS_newlstr(s.L, other.data(), length);
      EXPECT_NE(changed, base) << length << " at " << at;
      EXPECT_EQ(luaS_newlstr(s.L, other.data(), length), changed);
    }
    EXPECT_EQ(luaS_newlstr(s.L, std::string(text).data(), length), base) << length;
  }
  luaC_release(s.L, 1);
}

// Pairs of texts with one length and one hash (found by search): the look-up
// must tell them apart by their bytes, whichever comparison their length takes.
TEST(LuaStrings, TextsWithOneHashAreStillDifferentStrings) {
  const std::pair<std::string, std::string> pairs[] = {
      {std::string("\x00}", 2), std::string("\x02\x80", 2)},
      {std::string("\x00\x00\xdd", 3), std::string("\x00\x00\xe2", 3)},
      {"b3wk", "favk"},
      {"40srqp", "vuy4op"},
      {"l2srsfe5", "1rhqxd1h"},
      {"w99ijxd8gb88", "mwm721rv6x8v"},
      {"1k04vqptehvr1rcv", "f03m3tnbv5b3dhn3"},
      {"qfvszerjdbo69bmoll8b", "i7xwvanh7vh40nk2gq9g"},
  };
  State s;
  luaC_hold(s.L);
  for (const auto &[first, second] : pairs) {
    TString *a = luaS_newlstr(s.L, first.data(), first.size());
    TString *b = luaS_newlstr(s.L, second.data(), second.size());
    ASSERT_EQ(a->tsv.hash, b->tsv.hash) << first;
    EXPECT_NE(a, b) << first;
    EXPECT_EQ(luaS_newlstr(s.L, first.data(), first.size()), a) << first;
    EXPECT_EQ(luaS_newlstr(s.L, second.data(), second.size()), b) << second;
    EXPECT_EQ(std::string(getstr(b), b->tsv.len), second);
  }
  luaC_release(s.L, 1);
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

namespace {

// Concatenates the strings pushed last (at least 2) as the VM does; the result
// takes the first one's slot and the others are popped.
TString *Concat(State &s, const std::vector<std::string> &pieces) {
  for (const std::string &p : pieces) {
    setsvalue(s.L, s.L->top, luaS_newlstr(s.L, p.data(), p.size()));
    s.L->top++;
  }
  int n = int(pieces.size());
  luaV_concat(s.L, n, int(s.L->top - 1 - s.L->base));
  s.L->top -= n - 1;
  return rawtsvalue(s.L->top - 1);
}

} // namespace

// Short results are built in the shared buffer, long ones straight in the new
// string; both must give the one interned object of their text.
TEST(LuaStrings, ConcatenationsOfEveryLengthGiveTheInternedString) {
  for (size_t total : {2u, 127u, 128u, 129u, 4000u}) {
    State s;
    std::string a(total / 3 + 1, 'a'), c(total - a.size() - total / 3, 'c'), b(total / 3, 'b');
    std::string text = a + b + c;
    ASSERT_EQ(text.size(), total);
    for (bool existing : {false, true}) {
      if (existing) s.PushString(text.c_str());
      size_t live = s.alloc.live;
      TString *made = Concat(s, {a, b, c});
      EXPECT_EQ(std::string(getstr(made), made->tsv.len), text) << total;
      EXPECT_EQ(getstr(made)[total], '\0');
      EXPECT_EQ(made, luaS_newlstr(s.L, text.data(), text.size())) << total;
      if (existing) {
        EXPECT_EQ(made, rawtsvalue(s.L->top - 2)) << total;
        EXPECT_EQ(s.alloc.live, live) << total;  // the copy made for the lookup is given back
      }
      s.Pop(1);
    }
  }
}

TEST(LuaStrings, AFailedLongConcatenationRaisesTheMemoryErrorAndKeepsNothing) {
  State s;
  std::string a(100, 'x'), b(100, 'y');
  s.PushString(a.c_str());
  s.PushString(b.c_str());
  size_t live = s.alloc.live;
  s.alloc.failNext = 2;
  EXPECT_EQ(s.Protected([&] { luaV_concat(s.L, 2, int(s.L->top - 1 - s.L->base)); }), LUA_ERRMEM);
  EXPECT_LE(s.alloc.live, live);
  std::string text = a + b;
  stringtable *tb = &G(s.L)->strt;
  for (int i = 0; i < tb->size; i++)
    for (GCObject *o = tb->hash[i]; o; o = o->gch.next) EXPECT_NE(std::string(getstr(rawgco2ts(o))), text);
}
