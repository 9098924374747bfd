// Base library: tostring of vectors, type names, collectgarbage with the
// memory-limit options, print's tostring check, and the standard libraries
// as opened (no string.dump).
#include <gtest/gtest.h>

#include "tests/lua/luaListing.h"

namespace {

using luatest::State;

TEST(LuaBaseLib, ToStringWritesVectorComponentsAsNumbers) {
  State s;
  EXPECT_EQ(s.Run("assert(tostring(fv2_const(1, 0.5)) == '(1,0.5)')"), "");
  EXPECT_EQ(s.Run("assert(tostring(fv3_const(1, 2, 3)) == '(1,2,3)')"), "");
  EXPECT_EQ(s.Run("assert(tostring(fv2_const(0.1, 0)) == '(0.10000000149012,0)')"), "");
  EXPECT_EQ(s.Run("assert(tostring(fv3(-1, 1e20, 0)) == '(-1,1.0000000200409e+20,0)')"), "");
  EXPECT_EQ(s.Run("assert(tostring(16777217) == '16777216' and tostring(0.1) == '0.10000000149012')"), "");
  EXPECT_EQ(s.Run("assert(type(fv3_const()) == 'vector3' and type(fv2_const()) == 'vector2')"), "");
  EXPECT_EQ(s.Run("assert(tostring({}):match('^table: '))"), "");
}

TEST(LuaBaseLib, CollectGarbageOptions) {
  State s;
  EXPECT_EQ(s.Run("assert(collectgarbage() == 0 and collectgarbage('collect') == 0)"), "");
  EXPECT_EQ(s.Run("assert(collectgarbage('setmemlimit', 0) == 0 and collectgarbage('getmemlimit') == 0)"), "");
  EXPECT_EQ(s.Run("assert(collectgarbage('setmemlimit', 5000) == 5000 and collectgarbage('getmemlimit') == 5000)"),
            "");
  // about 2.5 MB in use: a limit of 1000 KB collects, then rises to the next KB above the use
  EXPECT_EQ(s.Run("keep = {} for i = 1, 2500 do keep[i] = string.rep('x', 1000) .. i end "
                  "local limit = collectgarbage('setmemlimit', 1000) "
                  "assert(limit == gcinfo() + 1, limit .. ' ' .. gcinfo()) "
                  "assert(limit > 2400 and collectgarbage('getmemlimit') == limit)"),
            "");
  EXPECT_EQ(s.Run("local kb = collectgarbage('count') "
                  "assert(kb == gcinfo() + (kb - math.floor(kb)) and kb - math.floor(kb) < 1)"),
            "");
  // whole kilobytes and the bytes beyond them as a fraction
  lua_State *L = s.L;
  lua_getglobal(L, "collectgarbage");
  lua_pushliteral(L, "count");
  lua_call(L, 1, 1);
  const int kb = lua_gc(L, LUA_GCCOUNT, 0), bytes = lua_gc(L, LUA_GCCOUNTB, 0);
  EXPECT_EQ(lua_tonumber(L, -1), lua_Number(kb + double(bytes) / 1024));
  lua_pop(L, 1);
  EXPECT_EQ(s.Run("assert(collectgarbage('setpause', 105) == 200 and collectgarbage('setpause', 200) == 105)"), "");
  EXPECT_EQ(s.Run("assert(collectgarbage('setstepmul', 120) == 200)"), "");
  EXPECT_EQ(s.Run("assert(collectgarbage('stop') == 0 and collectgarbage('step') == true "
                  "and collectgarbage('restart') == 0 and type(collectgarbage('step', 1)) == 'boolean')"),
            "");
  EXPECT_EQ(s.Run("collectgarbage('sweep')"), "run:1: bad argument #1 to 'collectgarbage' (invalid option 'sweep')");
}

TEST(LuaBaseLib, PrintNeedsStringsFromToString) {
  State s;
  EXPECT_EQ(s.Run("tostring = function() return {} end print(1)"),
            "run:1: 'tostring' must return a string to 'print'");
}

// tonumber converts decimal numbers and hexadecimal integers only: the C
// library's other readings ("nan", "inf", hexadecimal floats) give nil.
TEST(LuaBaseLib, ToNumberRefusesWhatIsNoDecimalNumber) {
  struct Case {
    const char* text;
    const char* expected;  // tostring of the result
  } cases[] = {
      {"12", "12"},       {" 0x10 ", "16"},  {"1e2", "100"},   {"-.5", "-0.5"},  {"nan", "nil"},
      {"NAN", "nil"},     {"-nan", "nil"},   {"inf", "nil"},   {"-Inf", "nil"},  {"infinity", "nil"},
      {"0x1p4", "nil"},   {"0x1.8p1", "nil"}, {"0X.8", "nil"}, {"1e", "nil"},    {"0x", "nil"},
  };
  for (const Case& c : cases) {
    State s;
    EXPECT_EQ(s.Run(std::string("assert(tostring(tonumber('") + c.text + "')) == '" + c.expected + "')"), "")
        << c.text;
  }
  State s;
  EXPECT_EQ(s.Run("local ok = pcall(function() return 'inf' + 1 end) assert(not ok)"), "");  // arithmetic too
}

TEST(LuaBaseLib, LibrariesAsOpened) {
  State s;
  EXPECT_EQ(s.Run("assert(string.dump == nil and string.format('%d', 3) == '3')"), "");
  EXPECT_EQ(s.Run("assert(_VERSION == 'Lua 5.1' and _G._G == _G and loadlib == nil)"), "");
  EXPECT_EQ(s.Run("assert(io == nil and os == nil and debug == nil)"), "");
  EXPECT_EQ(s.Run("local t = {3, 1, 2} table.sort(t) assert(table.concat(t) == '123')"), "");
  EXPECT_EQ(s.Run("assert(math.floor(2.5) == 2 and math.max(1, 5) == 5 and math.pi > 3.14)"), "");
  EXPECT_EQ(s.Run("assert(tonumber('0x10') == 16 and tonumber('z', 36) == 35 and tonumber('12a') == nil)"), "");
  EXPECT_EQ(s.Run("assert(select('#', unpack({1, 2, 3})) == 3)"), "");
  EXPECT_EQ(s.Run("local ok, e = pcall(error, 'x', 0) assert(not ok and e == 'x')"), "");
  EXPECT_EQ(s.Run("local co = coroutine.wrap(function(a) coroutine.yield(a) return 'done' end) "
                  "assert(co(1) == 1 and co() == 'done')"),
            "");
  EXPECT_EQ(s.Run("local f = load(function() return nil end) assert(type(f) == 'function')"), "");
}

}  // namespace
