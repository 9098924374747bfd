// Flagset from Lua: flag numbers folded to five bits, sets compared by
// content, Unpack order, and arguments that are not light userdata.
#include "Code/lualib/LuaFlagset.h"

#include "Code/lualib/LuaPreload.h"
#include "Code/lualib/LuaRect.h"
#include "tests/Code/lualib/script_fixture.h"

class LuaFlagset : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    Load(LuaPreload_Flagset, "Flagset");
    Load(LuaPreload_fRect, "fRect");
    ASSERT_EQ(Run("F = Flagset"), "");
  }
  uint32_t Word(const char* global) {
    lua_getglobal(L, global);
    const uint32_t word = frLuaReadFlagset(L, -1);
    lua_pop(L, 1);
    return word;
  }
};

TEST_F(LuaFlagset, FlagNumbersAndEquality) {
  const char* cases[] = {
      "result = F.Test(F.New(3, 5), 5) and not F.Test(F.New(3, 5), 4)",
      "result = F.New(33) == F.New(1)",
      "result = F.New(-1) == F.New(31)",
      "result = F.New(2.9) == F.New(2)",
      "result = F.New('x') == F.New(0) and F.New(nil) == F.New(0)",
      "result = F.New(5, 3) == F.New(3, 5) and F.New(3) ~= F.New(5)",
      "result = F.Not(F.ClearAll()) == F.SetAll() and F.New() == F.ClearAll()",
      "result = F.Test(F.New(31), 31) and F.Test(F.New(31), -1) and not F.Test(F.New(31), 30)",
      "result = F.Set(F.New(1), 2, 3) == F.New(1, 2, 3) and F.Clear(F.New(1, 2, 3), 2, 9) == F.New(1, 3)",
      "result = F.And(F.New(1, 2), F.New(2, 3)) == F.New(2) and F.Or(F.New(1), F.New(2)) == F.New(1, 2)",
      "result = F.Not(F.New(0)) == F.Clear(F.SetAll(), 0)",
      // Sets are plain values: Set made a new one and left its argument alone.
      "local a = F.New(1) local b = F.Set(a, 4) result = a == F.New(1) and b == F.New(1, 4)",
  };
  for (const char* code : cases) EXPECT_TRUE(Check(code)) << code;
  ASSERT_EQ(Run("all = F.SetAll() high = F.New(31)"), "");
  EXPECT_EQ(Word("all"), 0xFFFFFFFFu);
  EXPECT_EQ(Word("high"), 0x80000000u);  // zero-extended, the top bit a plain flag
}

TEST_F(LuaFlagset, UnpackListsTheFlagsInIncreasingOrder) {
  EXPECT_TRUE(Check("local t = {F.Unpack(F.SetAll())} result = #t == 32\n"
                    "for i = 1, 32 do result = result and t[i] == i - 1 end"));
  EXPECT_TRUE(Check("local t = {F.Unpack(F.New(30, 2, 17))} result = #t == 3 and t[1] == 2 and t[2] == 17 and t[3] == 30"));
  EXPECT_TRUE(Check("result = select('#', F.Unpack(F.ClearAll())) == 0"));
}

TEST_F(LuaFlagset, OnlyALightUserdataReadsAsASet) {
  // A full userdata's or a vector's pointer is an address, not a set.
  const char* cases[] = {
      "result = F.Or(fRect.new(0, 0, 1, 1), F.New()) == F.New()",
      "result = F.Or(v(1, 2), F.New()) == F.New()",
      "result = F.Or(7, nil) == F.New() and F.Not('x') == F.SetAll()",
      "result = not F.Test({}, 0) and not F.Test(print, 0) and not F.Test(coroutine.create(function() end), 0)",
  };
  for (const char* code : cases) EXPECT_TRUE(Check(code)) << code;
  lua_pushvector2(L, 1.0f, 2.0f);
  EXPECT_EQ(frLuaReadFlagset(L, -1), 0u);
  lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(0x1234)));
  EXPECT_EQ(frLuaReadFlagset(L, -1), 0x1234u);
  lua_pop(L, 2);
}
