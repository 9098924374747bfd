// Value slots: tags and names, float numbers and their text forms, raw
// equality of vectors, and the chunk names used in messages.
#include "lua/lobject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "corestate.h"
#include "lua/ltm.h"
#include "lua/lvm.h"

using namespace coretest;

TEST(LuaValues, TagsAndTypeNames) {
  struct {
    int tag;
    const char *name;
  } cases[] = {{LUA_TNIL, "nil"},       {LUA_TBOOLEAN, "boolean"}, {LUA_TLIGHTUSERDATA, "userdata"},
               {LUA_TNUMBER, "number"}, {LUA_TVECTOR2, "vector2"}, {LUA_TVECTOR3, "vector3"},
               {LUA_TSTRING, "string"}, {LUA_TTABLE, "table"},     {LUA_TFUNCTION, "function"},
               {LUA_TUSERDATA, "userdata"}, {LUA_TTHREAD, "thread"}, {LUA_TPROTO, "proto"},
               {LUA_TUPVAL, "upval"}};
  int expectedTag = 0;
  for (auto &c : cases) {
    EXPECT_EQ(c.tag, expectedTag++);
    EXPECT_STREQ(luaT_typenames[c.tag], c.name);
  }
  EXPECT_EQ(LUA_TDEADKEY, 13);
  // collectable exactly from the string tag on
  TValue v = Vec3(1, 2, 3);
  EXPECT_FALSE(iscollectable(&v));
  // a slot holds a whole vector3 inline beside its tag in 16 bytes, and a
  // pointer stored in it reads back whole (slots on the native stack may sit
  // at 4-byte boundaries)
  EXPECT_EQ(sizeof(TValue), 16u);
  struct alignas(8) {
    int pad;
    TValue slot;
  } odd;
  void *p = reinterpret_cast<void *>(uintptr_t(0x123456789abcdef0ull));
  setpvalue(&odd.slot, p);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&odd.slot) % 8, 4u);
  // read by value: a reference to the packed word would be misaligned
  const void *read = pvalue(&odd.slot);
  EXPECT_EQ(read, p);
  TValue copy;
  setobj(nullptr, &copy, &odd.slot);
  read = pvalue(&copy);
  EXPECT_EQ(read, p);
  EXPECT_EQ(ttype(&copy), LUA_TLIGHTUSERDATA);
}

TEST(LuaValues, NumberToStringUsesFloatWidenedToDouble) {
  State s;
  struct {
    float n;
    const char *text;
  } cases[] = {{0.1f, "0.10000000149012"}, {16777217.0f, "16777216"}, {-2.5f, "-2.5"}, {1e20f, "1.0000000200409e+20"}};
  for (auto &c : cases) {
    TValue *slot = s.L->top++;
    setnvalue(slot, c.n);
    ASSERT_TRUE(luaV_tostring(s.L, slot));
    EXPECT_STREQ(svalue(slot), c.text);
    s.Pop(1);
  }
}

// Whole numbers are written without the formatted print: every float must
// still get exactly the text "%.14g" gives it, and the length returned.
TEST(LuaValues, NumberTextIsThePrintedTextForEveryKindOfFloat) {
  auto check = [](float f) {
    char ours[LUAI_MAXNUMBER2STR], printed[LUAI_MAXNUMBER2STR];
    int length = luaO_number2str(ours, f);
    snprintf(printed, sizeof printed, LUA_NUMBER_FMT, double(f));
    EXPECT_STREQ(ours, printed) << std::hexfloat << f;
    EXPECT_EQ(size_t(length), strlen(printed)) << printed;
  };
  const float edges[] = {0.0f, -0.0f, 1.0f, -1.0f, 9.0f, 10.0f, -10.0f, 0.5f, -0.5f, 1e-30f, 1e-45f,
                         16777216.0f, 16777217.0f, -16777216.0f, 2147483648.0f, -2147483648.0f,
                         4294967296.0f, 1e13f, -1e13f, 99999991808000.0f, 1e14f, -1e14f, 1e20f, 3.4e38f,
                         INFINITY, -INFINITY, NAN, -NAN};
  for (float f : edges) check(f);
  for (int i = -100000; i <= 100000; i++) check(float(i));
  for (int e = -150; e <= 130; e++) {  // powers of two and their float neighbours
    const float p = std::ldexp(1.0f, e);
    for (float f : {p, std::nextafter(p, 0.0f), std::nextafter(p, INFINITY), -p}) check(f);
  }
  uint32_t bits = 12345;  // a fixed walk over every exponent and sign
  for (int i = 0; i < 200000; i++) {
    bits = bits * 1664525u + 1013904223u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    check(f);
  }
}

TEST(LuaValues, StringToNumber) {
  struct {
    const char *text;
    bool ok;
    float value;
  } cases[] = {{"0x10", true, 16},   {" 12 ", true, 12},  {"12a", false, 0},      {"", false, 0},
               {"1e2", true, 100},    {"0.1", true, 0.1f}, {"0X1f", true, 31},     {"- 1", false, 0},
               // hexadecimal text is read as a 32-bit unsigned long
               {"-0x10", true, 4294967280.0f}, {"0xFFFFFFFF", true, 4294967295.0f}, {"0x100000000", true, 4294967295.0f},
               {".5", true, 0.5f},    {"5.", true, 5},     {"-.5e1", true, -5},    {"1e", false, 0},
               {"1e+", false, 0},     {".", false, 0},     {"+", false, 0},        {"1e400", true, HUGE_VALF},
               // what the C library reads beyond decimal numbers is no number here
               {"nan", false, 0},     {"NaN", false, 0},   {"-nan", false, 0},     {"inf", false, 0},
               {"-INF", false, 0},    {"infinity", false, 0}, {"0x1p4", false, 0}, {"0x1.8", false, 0},
               {"0X1P-2", false, 0},  {" 0x10 ", true, 16}, {"1x5", false, 0}};
  for (auto &c : cases) {
    lua_Number n = -1;
    EXPECT_EQ(luaO_str2d(c.text, &n) != 0, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(n, c.value) << c.text;
    }
  }
}

TEST(LuaValues, NumberToIntegerRoundsHalfToEven) {
  struct {
    float n;
    int i;
  } cases[] = {{2.5f, 2}, {3.5f, 4}, {-2.5f, -2}, {1.4f, 1}, {-1.6f, -2}};
  for (auto &c : cases) {
    int i;
    lua_number2int(i, c.n);
    EXPECT_EQ(i, c.i) << c.n;
  }
}

TEST(LuaValues, RawEqualityComparesVectorComponentsAsFloats) {
  float nan = std::nanf("");
  TValue a = Vec2(0, -0.0f), b = Vec2(0, 0);
  EXPECT_TRUE(luaO_rawequalObj(&a, &b));
  TValue n3 = Vec3(nan, nan, nan);
  EXPECT_FALSE(luaO_rawequalObj(&n3, &n3));
  TValue v2 = Vec2(1, 2), v3 = Vec3(1, 2, 0);
  EXPECT_FALSE(luaO_rawequalObj(&v2, &v3));
  TValue nn = Num(nan);
  EXPECT_FALSE(luaO_rawequalObj(&nn, &nn));
  // the unused third float of a vector2 takes no part
  TValue c = Vec2(1, 2), d = Vec2(1, 2);
  c.value.v[2] = 5;
  d.value.v[2] = 7;
  EXPECT_TRUE(luaO_rawequalObj(&c, &d));
}

TEST(LuaValues, ChunkIdKeepsLast152CharactersOfALongFileName) {
  char out[LUA_IDSIZE];
  std::string file(200, 'a');
  file += "END";
  luaO_chunkid(out, ("@" + file).c_str(), LUA_IDSIZE);
  EXPECT_EQ(std::string(out), "..." + file.substr(file.size() - 152));
  luaO_chunkid(out, "=stdin", LUA_IDSIZE);
  EXPECT_STREQ(out, "stdin");
  luaO_chunkid(out, "x = 1\ny = 2", LUA_IDSIZE);
  EXPECT_STREQ(out, "[string \"x = 1...\"]");
  luaO_chunkid(out, "@short.lua", LUA_IDSIZE);
  EXPECT_STREQ(out, "short.lua");
}

TEST(LuaValues, FormattedMessages) {
  State s;
  const char *m = luaO_pushfstring(s.L, "%s|%d|%c|%%|%q|%s", "a", 7, 'z', nullptr);
  EXPECT_STREQ(m, "a|7|z|%|%q|(null)");
  m = luaO_pushfstring(s.L, "%f", 0.1);
  EXPECT_STREQ(m, "0.10000000149012");
}
