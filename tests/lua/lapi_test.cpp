// Native API: vectors through the stack, the vector cases of the type
// queries and readers, metatables of vectors, the collector requests and the
// stack limit.
#include <gtest/gtest.h>

#include <climits>

#include <cmath>
#include <cstring>

#include "tests/lua/luaListing.h"

namespace {

using luatest::State;

TEST(LuaApi, VectorsArePushedAndReadAsFloats) {
  State s;
  lua_State *L = s.L;
  lua_pushvector2(L, 1.5f, -2);
  lua_pushvector3(L, 1, 2, 3);
  EXPECT_EQ(lua_type(L, 1), LUA_TVECTOR2);
  EXPECT_EQ(lua_type(L, 2), LUA_TVECTOR3);
  EXPECT_STREQ(lua_typename(L, lua_type(L, 1)), "vector2");
  EXPECT_STREQ(lua_typename(L, lua_type(L, 2)), "vector3");
  EXPECT_STREQ(lua_typename(L, lua_type(L, 5)), "no value");
  EXPECT_TRUE(lua_isuserdata(L, 1) && lua_isuserdata(L, 2));
  const float *v2 = lua_tovector(L, 1);
  EXPECT_TRUE(v2[0] == 1.5f && v2[1] == -2);
  // the pointer is the stack slot itself: a copy elsewhere keeps its value
  lua_pushvalue(L, 2);
  float *v3 = static_cast<float *>(lua_touserdata(L, 2));
  v3[2] = 9;
  EXPECT_EQ(lua_tovector(L, 2)[2], 9.0f);
  EXPECT_EQ(lua_tovector(L, 3)[2], 3.0f);
  EXPECT_EQ(lua_topointer(L, 2), static_cast<const void *>(v3));
  EXPECT_EQ(lua_tolstring(L, 1, nullptr), nullptr);
  EXPECT_EQ(lua_objlen(L, 1), 0u);
  EXPECT_EQ(lua_tonumber(L, 1), 0.0f);
  // equal components compare equal; a script sees the pushed values
  lua_pushvector2(L, 1.5f, -2);
  EXPECT_TRUE(lua_rawequal(L, 1, 4));
  lua_setglobal(L, "v");
  EXPECT_EQ(s.Run("assert(fv2_getx(v) == 1.5 and fv2_gety(v) == -2)"), "");
}

TEST(LuaApi, VectorsReportNoMetatableWhileArithmeticFindsIt) {
  State s;
  lua_State *L = s.L;
  ASSERT_EQ(s.Run("mt = {__add = function(a, b) return 'added' end}"), "");
  lua_pushvector2(L, 1, 2);
  lua_getglobal(L, "mt");
  EXPECT_EQ(lua_setmetatable(L, -2), 1);
  EXPECT_EQ(lua_getmetatable(L, -1), 0);
  lua_settop(L, 0);
  // the per-type slot serves the arithmetic fallback
  EXPECT_EQ(s.Run("assert(fv2(1, 2) + 1 == 'added')"), "");
  // other types report their per-type slot
  lua_pushnumber(L, 1);
  lua_getglobal(L, "mt");
  lua_setmetatable(L, -2);
  EXPECT_EQ(lua_getmetatable(L, -1), 1);
}

// A string's length, a userdata's block length, a table's border; a number
// is converted to its text in its slot and gives that text's length.
TEST(LuaApi, ObjectLengths) {
  State s;
  lua_State *L = s.L;
  lua_pushnumber(L, 0.1f);
  EXPECT_EQ(lua_objlen(L, 1), std::strlen("0.10000000149012"));
  EXPECT_EQ(lua_type(L, 1), LUA_TSTRING);
  EXPECT_STREQ(lua_tostring(L, 1), "0.10000000149012");
  lua_pushstring(L, "abc");
  lua_newuserdata(L, 7);
  ASSERT_EQ(luaL_loadstring(L, "return {1, 2, 3, nil, 5}"), 0);
  lua_call(L, 0, 1);
  lua_pushnil(L);
  lua_pushboolean(L, 1);
  const size_t expected[] = {16, 3, 7, 5, 0, 0};
  for (int i = 1; i <= 6; i++) EXPECT_EQ(lua_objlen(L, i), expected[i - 1]) << i;
}

TEST(LuaApi, CheckStackStopsAt8000) {
  State s;
  EXPECT_EQ(lua_checkstack(s.L, 8001), 0);
  EXPECT_EQ(lua_checkstack(s.L, 8000), 1);
  for (int i = 0; i < 10; i++) lua_pushnil(s.L);
  EXPECT_EQ(lua_checkstack(s.L, 7991), 0);  // the frame would hold more than 8000
  EXPECT_EQ(lua_checkstack(s.L, 7990), 1);
}

TEST(LuaApi, CollectorRequests) {
  State s;
  lua_State *L = s.L;
  int kb = lua_gc(L, LUA_GCCOUNT, 0);
  int bytes = lua_gc(L, LUA_GCCOUNTB, 0);
  EXPECT_GT(kb, 0);
  EXPECT_TRUE(bytes >= 0 && bytes < 1024);
  EXPECT_EQ(G(L)->totalbytes, lu_mem(kb) * 1024 + lu_mem(bytes));

  EXPECT_EQ(lua_gc(L, LUA_GCSTOP, 0), 0);
  // garbage made while stopped stays: neither a step nor a full collection runs
  ASSERT_EQ(s.Run("for i = 1, 2000 do local t = {i, tostring(i)} end"), "");
  lu_mem stopped = G(L)->totalbytes;
  EXPECT_EQ(lua_gc(L, LUA_GCSTEP, 0), 1);
  EXPECT_EQ(lua_gc(L, LUA_GCCOLLECT, 0), 0);
  EXPECT_EQ(G(L)->totalbytes, stopped);
  EXPECT_EQ(lua_gc(L, LUA_GCRESTART, 0), 0);
  EXPECT_EQ(lua_gc(L, LUA_GCCOLLECT, 0), 0);
  EXPECT_LT(G(L)->totalbytes, stopped);

  EXPECT_EQ(lua_gc(L, LUA_GCSETPAUSE, 105), 200);
  EXPECT_EQ(lua_gc(L, LUA_GCSETPAUSE, 200), 105);
  EXPECT_EQ(lua_gc(L, LUA_GCSETSTEPMUL, 120), 200);
  EXPECT_EQ(lua_gc(L, LUA_GCSETSTEPMUL, 200), 120);
  int step;
  for (int i = 0; i < 1000 && (step = lua_gc(L, LUA_GCSTEP, 0)) == 0; i++) {
  }
  EXPECT_EQ(step, 1);  // small steps end a cycle in time

  EXPECT_EQ(lua_gc(L, LUA_GCSETMEMLIMIT, 0), 0);
  EXPECT_EQ(lua_gc(L, LUA_GCGETMEMLIMIT, 0), 0);
  EXPECT_EQ(lua_gc(L, LUA_GCSETMEMLIMIT, 100000), 100000);
  EXPECT_EQ(lua_gc(L, LUA_GCGETMEMLIMIT, 0), 100000);
  // a limit below the use is raised to the next whole KB above it
  int limit = lua_gc(L, LUA_GCSETMEMLIMIT, 1);
  EXPECT_EQ(limit, int(G(L)->totalbytes / 1024) + 1);
  EXPECT_EQ(lua_gc(L, 10, 0), -1);
  EXPECT_EQ(lua_gc(L, -1, 0), -1);
}

TEST(LuaApi, LoadCallAndErrors) {
  State s;
  lua_State *L = s.L;
  EXPECT_EQ(luaL_loadstring(L, "local a, b = ... return a + b, a * b"), 0);
  lua_pushnumber(L, 3);
  lua_pushnumber(L, 4);
  ASSERT_EQ(lua_pcall(L, 2, 2, 0), 0);
  EXPECT_EQ(lua_tonumber(L, -2), 7.0f);
  EXPECT_EQ(lua_tonumber(L, -1), 12.0f);
  lua_settop(L, 0);
  EXPECT_EQ(luaL_loadstring(L, "return +"), LUA_ERRSYNTAX);
  EXPECT_STREQ(lua_tostring(L, -1), "[string \"return +\"]:1: unexpected symbol near '+'");
  lua_settop(L, 0);
  EXPECT_EQ(luaL_loadstring(L, "error({code = 5})"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
  lua_getfield(L, -1, "code");
  EXPECT_EQ(lua_tointeger(L, -1), 5);
  lua_settop(L, 0);
  lua_concat(L, 0);
  EXPECT_STREQ(lua_tostring(L, -1), "");
  EXPECT_EQ(lua_tointeger(L, -1), 0);
  lua_pushnumber(L, 2.5f);
  EXPECT_EQ(lua_tointeger(L, -1), 2);  // ties go to even
  lua_pushnumber(L, 3.5f);
  EXPECT_EQ(lua_tointeger(L, -1), 4);
}

// The number-to-integer conversion is inlined; inside the int range it must
// give exactly what the C library's lrintf gives (ties, negatives); past it
// (or past the long range) the nearest end of the range, and NaN 0, so no
// count a script passes changes sign on the way to an int.
TEST(LuaApi, NumberToIntegerRoundsAsLrintfAndSaturates) {
  State s;
  lua_State *L = s.L;
  volatile float nan = NAN;  // volatile: the reference is computed at run time
  const float cases[] = {0.0f,    -0.0f,    0.5f,    1.5f,   2.5f,   -0.5f,         -1.5f,          -2.5f,
                         0.49999997f, 1e-30f, 7.25f,  -7.75f, 2147483520.0f, 2147483648.0f, 4294967296.0f,
                         -2147483648.0f, -3e9f, 1e19f,  -1e19f, 1e30f,  INFINITY,      -INFINITY,      nan};
  for (float f : cases) {
    volatile float in = f;
    const int expected = in != in                ? 0
                         : in >= 2147483648.0f   ? INT_MAX
                         : in <= -2147483648.0f  ? INT_MIN
                                                 : int(lrintf(in));
    lua_pushnumber(L, f);
    EXPECT_EQ(lua_tointeger(L, -1), expected) << f;
    lua_pop(L, 1);
  }
  // table keys go through the same conversion: 2.5 is no array index
  ASSERT_EQ(luaL_loadstring(L, "local t = {10, 20, 30} t[2.5] = 'x' "
                               "local n = 0 for _ in pairs(t) do n = n + 1 end "
                               "return t[2], t[2.5], t[3.0], #t, n"),
            0);
  ASSERT_EQ(lua_pcall(L, 0, 5, 0), 0);
  EXPECT_EQ(lua_tointeger(L, 1), 20);
  EXPECT_STREQ(lua_tostring(L, 2), "x");
  EXPECT_EQ(lua_tointeger(L, 3), 30);
  EXPECT_EQ(lua_tointeger(L, 4), 3);
  EXPECT_EQ(lua_tointeger(L, 5), 4);
}

// rawgeti/rawseti read and write the array part in place; keys outside it
// (0, negative, past the end) go to the hash part and must land there too.
TEST(LuaApi, RawIntegerKeysInAndOutsideTheArrayPart) {
  State s;
  lua_State *L = s.L;
  lua_createtable(L, 4, 0);  // array part of 4
  const int keys[] = {1, 4, 0, -1, 5, 100, -2147483647 - 1, 2147483647};
  for (int k : keys) {
    lua_pushnumber(L, static_cast<lua_Number>(k) * 0.5f + 3);
    lua_rawseti(L, 1, k);
  }
  EXPECT_EQ(lua_gettop(L), 1);
  for (int k : keys) {
    lua_rawgeti(L, 1, k);
    EXPECT_EQ(lua_tonumber(L, -1), static_cast<lua_Number>(k) * 0.5f + 3) << k;
    lua_pop(L, 1);
  }
  // unset slots read nil, inside the array part and out of it
  for (int k : {2, 3, 6, -3}) {
    lua_rawgeti(L, 1, k);
    EXPECT_TRUE(lua_isnil(L, -1)) << k;
    lua_pop(L, 1);
  }
  // the script sees the same keys; nil written into the array part clears it
  lua_pushnil(L);
  lua_rawseti(L, 1, 4);
  lua_setglobal(L, "t");
  EXPECT_EQ(s.Run("assert(t[1] == 3.5 and t[4] == nil and t[0] == 3 and t[-1] == 2.5 and t[5] == 5.5)"), "");
  // a collectable value stored through the array part survives a full collection
  ASSERT_EQ(s.Run("t[2] = {}"), "");
  lua_getglobal(L, "t");
  lua_pushstring(L, "kept");
  lua_rawseti(L, -2, 3);
  lua_pop(L, 1);
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(s.Run("assert(t[3] == 'kept' and type(t[2]) == 'table')"), "");
}

TEST(LuaApi, LessThanOnNumbersStringsAndMissingSlots) {
  State s;
  lua_State *L = s.L;
  const float nan = std::nanf("");
  struct Case {
    float a, b;
    int less;
  } cases[] = {{1, 2, 1}, {2, 1, 0}, {2, 2, 0}, {-0.0f, 0.0f, 0}, {nan, 1, 0}, {1, nan, 0}, {-INFINITY, -1e30f, 1}};
  for (const Case &c : cases) {
    lua_settop(L, 0);
    lua_pushnumber(L, c.a);
    lua_pushnumber(L, c.b);
    EXPECT_EQ(lua_lessthan(L, 1, 2), c.less) << c.a << " < " << c.b;
    EXPECT_EQ(lua_lessthan(L, -2, -1), c.less) << c.a << " < " << c.b;
  }
  lua_settop(L, 0);
  lua_pushstring(L, "abc");
  lua_pushstring(L, "abd");
  EXPECT_EQ(lua_lessthan(L, 1, 2), 1);
  EXPECT_EQ(lua_lessthan(L, 2, 1), 0);
  EXPECT_EQ(lua_lessthan(L, 1, 3), 0);  // a missing slot is never less
  // a number against a string is an error raised by the core, as before
  EXPECT_EQ(s.Run("local ok, e = pcall(table.sort, {1, 'a', 2}) assert(not ok and e:find('compare'))"), "");
  // the message goes by type names, and both userdata kinds are "userdata"
  lua_settop(L, 0);
  lua_pushcfunction(L, [](lua_State *S) {
    lua_pushlightuserdata(S, S);
    lua_newuserdata(S, 4);
    lua_lessthan(S, 1, 2);
    return 0;
  });
  EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "attempt to compare two userdata values");
  lua_settop(L, 0);
}

}  // namespace
