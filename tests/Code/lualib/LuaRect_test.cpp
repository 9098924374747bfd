// fRect from Lua: the two constructors, the inclusive border, unordered
// corners, the argument-count error and self checks.
#include "Code/lualib/LuaRect.h"

#include "Code/lualib/LuaOrientation.h"
#include "Code/lualib/LuaPreload.h"
#include "tests/Code/lualib/script_fixture.h"

class LuaRect : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    Load(LuaPreload_fRect, "fRect");
    Load(LuaPreload_orientation, "orientation");
  }
};

TEST_F(LuaRect, CentreAndHalfSizeMakeASquare) {
  ASSERT_EQ(Run("r = fRect.new(v(1, 2), 0.5)\n"
                "x, y, w, h = r:GetXMin(), r:GetYMin(), r:GetWidth(), r:GetHeight()"),
            "");
  EXPECT_EQ(Number("x"), 0.5);
  EXPECT_EQ(Number("y"), 1.5);
  EXPECT_EQ(Number("w"), 1.0);
  EXPECT_EQ(Number("h"), 1.0);
  lua_getglobal(L, "r");
  const fRect* r = frLuaToRect(L, -1);
  lua_pop(L, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->max.x, 1.5f);
  EXPECT_EQ(r->max.y, 2.5f);
}

TEST_F(LuaRect, ContainsIncludesTheBorderOnly) {
  ASSERT_EQ(Run("r = fRect.new(0, 0, 2, 1)"), "");
  struct Case {
    const char* point;
    bool inside;
  } cases[] = {
      {"v(0, 0)", true},      {"v(2, 1)", true},       {"v(1, 0.5)", true},   {"v(2, 0)", true},
      {"v(2.001, 0.5)", false}, {"v(-0.001, 0.5)", false}, {"v(1, 1.001)", false}, {"v(1, -0.001)", false},
      {"7", true},  // not a vector: the origin, on the corner
  };
  for (const Case& c : cases)
    EXPECT_EQ(Check(std::string("result = r:Contains(") + c.point + ")"), c.inside) << c.point;
}

TEST_F(LuaRect, ReversedCornersAreKeptAndContainNothing) {
  ASSERT_EQ(Run("r = fRect.new(3, 3, 1, 1) w, h = r:GetWidth(), r:GetHeight()"), "");
  EXPECT_EQ(Number("w"), -2.0);
  EXPECT_EQ(Number("h"), -2.0);
  for (const char* p : {"v(2, 2)", "v(1, 1)", "v(3, 3)", "v(0, 0)"})
    EXPECT_FALSE(Check(std::string("result = r:Contains(") + p + ")")) << p;
}

TEST_F(LuaRect, OtherArgumentCountsAndForeignSelvesRaise) {
  for (const char* call : {"fRect.new(1, 2, 3)", "fRect.new()", "fRect.new(1)", "fRect.new(1, 2, 3, 4, 5)"})
    EXPECT_EQ(Run(call), "fRect.new() - invalid params\n") << call;
  EXPECT_EQ(Run("fRect.GetWidth(orientation.new())"), "fRect.GetWidth: self is not a fRect.");
  EXPECT_EQ(Run("fRect.Contains(5, v(0, 0))"), "fRect.Contains: self is not a fRect.");
  EXPECT_TRUE(Check("result = fRect.new(0, 0, 1, 1) == fRect.new(v(0.5, 0.5), 0.5) == false"));
}
