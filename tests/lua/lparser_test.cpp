// Parser: every vector built-in form compiled to its instruction, the
// modification forms on locals, upvalues and globals, the 120-locals limit,
// no implicit `arg`, and the syntax error texts with their "near" token.
#include <gtest/gtest.h>

#include "tests/lua/luaListing.h"

namespace {

using luatest::Constants;
using luatest::Listing;
using luatest::State;

const char kThreeLocals[] = "local a, b, c\n";  // registers 0, 1, 2; the form's result is 3

struct FormCase {
  const char *form;     // with a, b, c as arguments
  const char *listing;  // before the final RETURN
};

TEST(LuaParser, ExpressionFormsCompileToOneVectorInstruction) {
  const FormCase cases[] = {
      {"fv3_rot90cwaboutx(a)", "V3_ROT90CWABOUTX 0 0 3"},
      {"fv3_rot90cwabouty(a)", "V3_ROT90CWABOUTY 0 0 3"},
      {"fv3_rot90cwaboutz(a)", "V3_ROT90CWABOUTZ 0 0 3"},
      {"fv3_rot90acwaboutx(a)", "V3_ROT90ACWABOUTX 0 0 3"},
      {"fv3_rot90acwabouty(a)", "V3_ROT90ACWABOUTY 0 0 3"},
      {"fv3_rot90acwaboutz(a)", "V3_ROT90ACWABOUTZ 0 0 3"},
      {"fv3_length(a)", "V3_MAG 0 0 3"},
      {"fv3_lengthsquared(a)", "V3_MAGSQUARED 0 0 3"},
      {"fv3_normalise(a)", "V3_NORMALISE 0 0 3"},
      {"fv3_getx(a)", "V3_INDEX 0 0 3"},
      {"fv3_gety(a)", "V3_INDEX 0 1 3"},
      {"fv3_getz(a)", "V3_INDEX 0 2 3"},
      {"fv3_isvector3(a)", "V3_ISVECTOR3 0 0 3"},
      {"fv3_tovector2(a)", "V3_TOVECTOR2 0 0 3"},
      {"fv2_getx(a)", "V2_INDEX 0 0 3"},
      {"fv2_gety(a)", "V2_INDEX 0 1 3"},
      {"fv2_length(a)", "V2_MAG 0 0 3"},
      {"fv2_lengthsquared(a)", "V2_MAGSQUARED 0 0 3"},
      {"fv2_normalise(a)", "V2_NORMALISE 0 0 3"},
      {"fv2_getrightvector(a)", "V2_GETRIGHTVECTOR 0 0 3"},
      {"fv2_isvector2(a)", "V2_ISVECTOR2 0 0 3"},
      {"fv2_tostring(a)", "V2_TOSTRING 0 0 3"},
      {"fv2_tosimplestring(a)", "V2_TOSIMPLESTRING 0 0 3"},
      {"fv2_iszero(a)", "V2_ISZERO 0 0 3"},
      {"fv2(a, b)", "V2_SET 0 1 3"},
      {"fv2_scalarproduct(a, b)", "V2_SCALARPROD 0 1 3"},
      {"fv2_rotatearoundorigin(a, b)", "V2_ROTATEAROUNDORIGIN 0 1 3"},
      {"fv2_crossproductsignedmag(a, b)", "V2_CROSSPRODUCTSIGNEDMAG 0 1 3"},
      {"fv2_getclockwiseangleto(a, b)", "V2_GETCLOCKWISEANGLETO 0 1 3"},
      {"fv2_tovector3(a, b)", "V2_TOVECTOR3 0 1 3"},
      {"fv2_rotate(a, b)", "V2_ROTATE 0 1 3"},
      {"fv2_resize(a, b)", "V2_RESIZE 0 1 3"},
      {"fv3_dot(a, b)", "V3_DOT 0 1 3"},
      {"fv3_cross(a, b)", "V3_CROSS 0 1 3"},
      {"fv3_resize(a, b)", "V3_RESIZE 0 1 3"},
      // the destination of the three-argument forms is the A of a MOVE word
      {"fv3(a, b, c)", "V3_SET 0 1 2\nMOVE 3 0 0"},
      {"fv3_rotatearound(a, b, c)", "V3_ROTATEAROUND 0 1 2\nMOVE 3 0 0"},
  };
  State s;
  for (const FormCase &c : cases) {
    const Proto *f = s.Compile(std::string(kThreeLocals) + "local r = " + c.form);
    ASSERT_NE(f, nullptr) << c.form;
    EXPECT_EQ(Listing(f), std::string(c.listing) + "\nRETURN 0 1 0\n") << c.form;
  }
}

TEST(LuaParser, ModificationFormsChangeTheirLocalInPlace) {
  const FormCase cases[] = {
      {"fv3_setlength(a, b)", "V3_SETLENGTH 0 1 0"},
      {"fv3_setx(a, b)", "V3_SET_INDEX 0 1 0"},
      {"fv3_sety(a, b)", "V3_SET_INDEX 0 1 1"},
      {"fv3_setz(a, b)", "V3_SET_INDEX 0 1 2"},
      {"fv3_setnormalise(a)", "V3_SET_NORMALISE 0 0 0"},
      {"fv3_setcross(a, b)", "V3_SET_CROSS 0 1 0"},
      {"fv3_setrotatearound(a, b, c)", "V3_SET_ROTATEAROUND 0 1 2"},
      {"fv3_setrot90cwaboutx(a)", "V3_SET_ROT90CWABOUTX 0 0 0"},
      {"fv3_setrot90cwabouty(a)", "V3_SET_ROT90CWABOUTY 0 0 0"},
      {"fv3_setrot90cwaboutz(a)", "V3_SET_ROT90CWABOUTZ 0 0 0"},
      {"fv3_setrot90acwaboutx(a)", "V3_SET_ROT90ACWABOUTX 0 0 0"},
      {"fv3_setrot90acwabouty(a)", "V3_SET_ROT90ACWABOUTY 0 0 0"},
      {"fv3_setrot90acwaboutz(a)", "V3_SET_ROT90ACWABOUTZ 0 0 0"},
      {"fv3_setfromvector2(a, b, c)", "V3_SET_FROMVECTOR2 0 1 2"},
      {"fv2_setlength(a, b)", "V2_SETLENGTH 0 1 0"},
      {"fv2_setx(a, b)", "V2_SET_INDEX 0 1 0"},
      {"fv2_sety(a, b)", "V2_SET_INDEX 0 1 1"},
      {"fv2_setnormalise(a)", "V2_SET_NORMALISE 0 0 0"},
      {"fv2_setrotatearoundorigin(a, b)", "V2_SET_ROTATEAROUNDORIGIN 0 1 0"},
      {"fv2_setrightvector(a)", "V2_SET_RIGHTVECTOR 0 0 0"},
      {"fv2_setrotate(a, b)", "V2_SET_ROTATE 0 1 0"},
      {"fv2_setfromvector3(a, b)", "V2_SET_FROMVECTOR3 0 1 0"},
  };
  State s;
  for (const FormCase &c : cases) {
    const Proto *f = s.Compile(std::string(kThreeLocals) + c.form);  // as a statement
    ASSERT_NE(f, nullptr) << c.form;
    EXPECT_EQ(Listing(f), std::string(c.listing) + "\nRETURN 0 1 0\n") << c.form;
  }
}

TEST(LuaParser, VectorConstantsAreConstantsNotInstructions) {
  State s;
  const Proto *f = s.Compile("local a = fv3_const(1, -2, 3.5) local b = fv2_const(-1, 2) "
                             "local c = fv3_const() local d = fv2_const() local e = fv3_const(1, -2, 3.5)");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Listing(f), "LOADK 0 0\nLOADK 1 1\nLOADK 2 2\nLOADK 3 3\nLOADK 4 0\nRETURN 0 1 0\n");
  EXPECT_EQ(Constants(f), "v3(1,-2,3.5)\nv2(-1,2)\nv3(0,0,0)\nv2(0,0)\n");
  // a vector constant is an RK operand like any other constant
  f = s.Compile("local v return v + fv2_const(1, 1)");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Listing(f), "ADD 1 0 K0\nRETURN 1 2 0\nRETURN 0 1 0\n");
}

TEST(LuaParser, ArgumentsAreBroughtIntoRegistersAboveTheResult) {
  State s;
  const Proto *f = s.Compile(std::string(kThreeLocals) + "local r = fv2_length(fv2(a, 1))");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Listing(f), "LOADK 5 0\nV2_SET 0 5 4\nV2_MAG 4 0 3\nRETURN 0 1 0\n");
  // a built-in binds tighter than any operator
  f = s.Compile("local v return fv2_length(v) * 2");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Listing(f), "V2_MAG 0 0 1\nMUL 1 1 K0\nRETURN 1 2 0\nRETURN 0 1 0\n");
}

TEST(LuaParser, ModificationOfAnUpvalueOrGlobalIsStoredBack) {
  State s;
  const Proto *f = s.Compile("local b fv2_setx(g, b)");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Listing(f), "GETGLOBAL 1 0\nV2_SET_INDEX 1 0 0\nSETGLOBAL 1 0\nRETURN 0 1 0\n");
  f = s.Compile("local v local function f(b) fv2_setnormalise(v) fv2_setx(v, b) end");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->sizep, 1);
  EXPECT_EQ(Listing(f->p[0]),
            "GETUPVAL 1 0 0\nV2_SET_NORMALISE 1 0 0\nSETUPVAL 1 0 0\n"
            "GETUPVAL 1 0 0\nV2_SET_INDEX 1 0 0\nSETUPVAL 1 0 0\nRETURN 0 1 0\n");
  EXPECT_EQ(s.Run("local v = fv2(1, 2) local function f() fv2_setx(v, 5) end f() "
                  "assert(fv2_getx(v) == 5 and fv2_gety(v) == 2) "
                  "g = fv3(1, 2, 3) fv3_setz(g, 7) assert(fv3_getz(g) == 7)"),
            "");
}

TEST(LuaParser, ModificationFormHasTheChangedVectorAsValue) {
  State s;
  EXPECT_EQ(s.Run("local v = fv2(1, 2) local w = fv2_setx(v, 5) "
                  "assert(fv2_getx(w) == 5 and fv2_gety(w) == 2 and fv2_getx(v) == 5)"),
            "");
}

TEST(LuaParser, VarargFunctionsHaveNoArgTable) {
  State s;
  const Proto *f = s.Compile("function f(...) return arg end");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->p[0]->is_vararg, VARARG_ISVARARG);
  EXPECT_EQ(f->p[0]->numparams, 0);
  EXPECT_EQ(Listing(f->p[0]), "GETGLOBAL 0 0\nRETURN 0 2 0\nRETURN 0 1 0\n");
  EXPECT_EQ(s.Run("arg = nil function f(...) return arg end assert(f(1, 2) == nil)"), "");
}

std::string Locals(int n, const char *prefix) {
  std::string s = prefix;
  for (int i = 0; i < n; i++) s += (i ? ", v" : "v") + std::to_string(i);
  return s;
}

TEST(LuaParser, AtMost120ActiveLocals) {
  State s;
  EXPECT_EQ(s.CompileError(Locals(120, "local ")), "");
  EXPECT_EQ(s.CompileError(Locals(121, "local ")), "test:1: main function has more than 120 local variables");
  EXPECT_EQ(s.CompileError("local function f()\n" + Locals(121, "local ") + "\nend"),
            "test:3: function at line 1 has more than 120 local variables");
  // parameters and the hidden loop variables count too
  EXPECT_EQ(s.CompileError(Locals(116, "local ") + " for i = 1, 2 do end"), "");
  EXPECT_EQ(s.CompileError(Locals(116, "local ") + " for i = 1, 2 do local x end"),
            "test:1: main function has more than 120 local variables");
}

TEST(LuaParser, AtMost60Upvalues) {
  State s;
  auto chunk = [](int n) {
    // the limit is noticed after the name is read, with the next line's token
    std::string src = Locals(n, "local ") + "\nlocal function f()\nreturn ";
    for (int i = 0; i < n; i++) src += (i ? " + v" : "v") + std::to_string(i);
    return src + "\nend";
  };
  EXPECT_EQ(s.CompileError(chunk(60)), "");
  EXPECT_EQ(s.CompileError(chunk(61)), "test:4: function at line 2 has more than 60 upvalues");
}

TEST(LuaParser, SyntaxErrorsNameTheTokenNearThem) {
  struct Case {
    const char *source;
    const char *message;
  } cases[] = {
      {"x = = 1", "test:1: unexpected symbol near '='"},
      {"local 1", "test:1: '<name>' expected near '1'"},
      {"f(", "test:1: unexpected symbol near '<eof>'"},
      {"for i do end", "test:1: '=' or 'in' expected near 'do'"},
      {"break", "test:1: no loop to break near '<eof>'"},
      {"function f() return ... end", "test:1: cannot use '...' outside a vararg function near '...'"},
      {"if x then", "test:1: 'end' expected near '<eof>'"},
      {"if x then\n\n", "test:3: 'end' expected (to close 'if' at line 1) near '<eof>'"},
      {"x = f\n(g)", "test:2: ambiguous syntax (function call x new statement) near '('"},
      {"x = a:b", "test:1: function arguments expected near '<eof>'"},
      {"function f(1) end", "test:1: <name> or '...' expected near '1'"},
      {"x, y() = 1", "test:1: syntax error near '='"},
      {"x = {1, 2", "test:1: '}' expected near '<eof>'"},
      {"return 1 x = 2", "test:1: '<eof>' expected near 'x'"},
      {"x y", "test:1: '=' expected near 'y'"},
      {"a.b:c = 1", "test:1: function arguments expected near '='"},
      {"while true do", "test:1: 'end' expected near '<eof>'"},
      {"repeat x = 1", "test:1: 'until' expected near '<eof>'"},
      {"t = {[1] 2}", "test:1: '=' expected near '2'"},
      {"local function 1() end", "test:1: '<name>' expected near '1'"},
      // the vector built-ins
      {"local t fv2_setx(t.v, 5)", "test:1: cannot assign to a vector table member near ','"},
      {"local t fv2_setx(t[1], 5)", "test:1: cannot assign to a vector table member near ','"},
      {"local v fv2_setx((v), 5)", "test:1: cannot modify a non-vector using vector functions near ','"},
      {"fv2_setx(fv2(1, 2), 5)", "test:1: cannot modify a non-vector using vector functions near ','"},
      {"local v fv2_setnormalise(v + 1)", "test:1: cannot modify a non-vector using vector functions near ')'"},
      {"local v fv2_length(v)", "test:1: unexpected symbol near 'fv2_length'"},
      {"local v fv3_const(1, 2, 3)", "test:1: unexpected symbol near 'fv3_const'"},
      {"x = fv2_const(1)", "test:1: ',' expected near ')'"},
      {"x = fv2_const(a, 2)", "test:1: '<number>' expected near 'a'"},
      {"x = fv2_const(1, 2, 3)", "test:1: ')' expected near ','"},
      {"x = fv2_const(1, (2))", "test:1: '<number>' expected near '('"},
      {"x = fv2_const(1, - -2)", "test:1: '<number>' expected near '-'"},
      {"x = fv2_length v", "test:1: '(' expected near 'v'"},
      {"x = fv2(1 2)", "test:1: ',' expected near '2'"},
      {"x = fv3(1, 2)", "test:1: ',' expected near ')'"},
      {"x = fv2_length(v, w)", "test:1: ')' expected near ','"},
      {"x = fv2_length(v).x", "test:1: unexpected symbol near '.'"},
  };
  State s;
  for (const auto &c : cases) EXPECT_EQ(s.CompileError(c.source), c.message) << c.source;
}

TEST(LuaParser, NestingIsLimited) {
  State s;
  std::string deep = "x = " + std::string(150, '(') + "1" + std::string(150, ')');
  EXPECT_EQ(s.CompileError(deep), "");
  std::string tooDeep = "x = " + std::string(300, '(') + "1" + std::string(300, ')');
  EXPECT_EQ(s.CompileError(tooDeep), "test:1: chunk has too many syntax levels");
}

// The variables on the left of one assignment share the 200 levels with the
// nesting around the statement.
TEST(LuaParser, AssignmentTargetsShareTheNestingLimit) {
  const struct {
    int blocks;
    int targets;
    bool compiles;
  } cases[] = {{0, 150, true}, {100, 90, true}, {100, 150, false}};
  for (const auto &c : cases) {
    State s;
    std::string code;
    for (int i = 0; i < c.blocks; i++) code += "do ";
    for (int i = 0; i < c.targets; i++) code += (i ? ", v" : "v") + std::to_string(i);
    code += " = 1";
    for (int i = 0; i < c.blocks; i++) code += " end";
    std::string error = s.CompileError(code);
    if (c.compiles) {
      EXPECT_EQ(error, "") << c.blocks << " " << c.targets;
    } else {
      EXPECT_NE(error.find("main function has more than"), std::string::npos) << error;
      EXPECT_NE(error.find("variables in assignment"), std::string::npos) << error;
    }
  }
}

}  // namespace
