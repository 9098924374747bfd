// Code generator: constant folding on floats, shared constants, constant
// operands beyond the first 128 constants, SETLIST batches past 255, and the
// limits on jumps and registers.
#include <gtest/gtest.h>

#include "tests/lua/luaListing.h"

namespace {

using luatest::Constants;
using luatest::Listing;
using luatest::State;

bool EndsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(LuaCode, FoldsArithmeticOnLiterals) {
  struct Case {
    const char *source;
    const char *listing;
    const char *constants;
  } cases[] = {
      {"return 2^0.5", "LOADK 0 0\nRETURN 0 2 0\n", "1.41421354\n"},
      {"return 7 % -3", "LOADK 0 0\nRETURN 0 2 0\n", "-2\n"},
      {"return 5.5 % 2", "LOADK 0 0\nRETURN 0 2 0\n", "1.5\n"},
      {"return -(3 * 0.1)", "LOADK 0 0\nRETURN 0 2 0\n", "-0.300000012\n"},
      {"return 16777216 + 1", "LOADK 0 0\nRETURN 0 2 0\n", "16777216\n"},
      // division and modulo by zero stay for run time, and so does the length
      {"return 1/0", "DIV 0 K1 K0\nRETURN 0 2 0\n", "0\n1\n"},
      {"return 0/0", "DIV 0 K0 K0\nRETURN 0 2 0\n", "0\n"},
      {"return 1 % 0", "MOD 0 K1 K0\nRETURN 0 2 0\n", "0\n1\n"},
      {"return #'abc'", "LOADK 0 0\nLEN 0 0 0\nRETURN 0 2 0\n", "\"abc\"\n"},
      // a result that is not a number is not folded either
      {"return 1e39 - 1e39", "SUB 0 K0 K0\nRETURN 0 2 0\n", "inf\n"},
  };
  State s;
  for (const auto &c : cases) {
    const Proto *f = s.Compile(c.source);
    ASSERT_NE(f, nullptr) << c.source;
    EXPECT_EQ(Listing(f), std::string(c.listing) + "RETURN 0 1 0\n") << c.source;
    EXPECT_EQ(Constants(f), c.constants) << c.source;
  }
}

TEST(LuaCode, EqualConstantsShareOneEntry) {
  State s;
  const Proto *f = s.Compile("local a, b, c, d = 'x', 1, fv3_const(1, 2, 3), fv2_const(1, 2) "
                             "local e, f, g, h = 'x', 1, fv3_const(1, 2, 3), fv2_const(1, 2)");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Constants(f), "\"x\"\n1\nv3(1,2,3)\nv2(1,2)\n");
}

TEST(LuaCode, LiteralsBeyondConstant127GoThroughARegister) {
  std::string src = "local a = 1 local t = {";
  for (int i = 1; i <= 127; i++) src += "'s" + std::to_string(i) + "',";
  src += "} return a + 1, t.s5";  // 128 constants before the addition
  State s;
  const Proto *f = s.Compile(src);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->sizek, 128);
  // 1 is constant 0, yet it is loaded; the string s5 is still a constant operand
  EXPECT_TRUE(EndsWith(Listing(f), "LOADK 2 0\nADD 2 0 2\nGETTABLE 3 1 K5\nRETURN 2 3 0\nRETURN 0 1 0\n"))
      << Listing(f);
}

TEST(LuaCode, SetListBatchPast255FollowsAsAWord) {
  std::string src = "return {";
  for (int i = 0; i < 12800; i++) src += "1,";
  src += "}";
  State s;
  const Proto *f = s.Compile(src);
  ASSERT_NE(f, nullptr);
  std::string listing = Listing(f);
  EXPECT_NE(listing.find("SETLIST 0 50 255\n"), std::string::npos);
  EXPECT_TRUE(EndsWith(listing, "SETLIST 0 50 0\nDATA 256\nRETURN 0 2 0\nRETURN 0 1 0\n"));
  EXPECT_EQ(s.Run(src.replace(0, 6, "t = ") + " assert(#t == 12800 and t[12800] == 1)"), "");
}

TEST(LuaCode, JumpsAndRegistersAreLimited) {
  State s;
  std::string body;
  for (int i = 0; i < 32800; i++) body += "a=1 ";
  std::string msg = s.CompileError("local a if a then " + body + "end");
  EXPECT_NE(msg.find("control structure too long"), std::string::npos) << msg;

  std::string args;
  for (int i = 0; i < 247; i++) args += "1,";
  EXPECT_EQ(s.CompileError("f(" + args + "1)"), "");  // registers 0..248
  EXPECT_EQ(s.CompileError("f(" + args + "1,1)"), "test:1: function or expression too complex near '<eof>'");
}

// A register-or-constant operand names registers 0..127 only. An operand
// that would sit in a higher register is refused where it is compiled (it
// would be read as a constant); higher registers still hold arguments and
// results, and are given back in order after use.
TEST(LuaCode, RegisterOperandsAbove127AreRefused) {
  State s;
  std::string args;
  for (int i = 0; i < 130; i++) args += "a,";
  std::string head = "local function n(...) return select('#', ...), (select(select('#', ...), ...)) end\n"
                     "local a, b, w = 1, 2, fv3(3, 4, 0)\n";
  // the product goes to a register above 127: neither the sum nor the
  // table read can name it
  for (const char *use : {"a + (a * b)", "t[a * b]", "a < (a * b)"}) {
    std::string msg = s.CompileError(head + "local t = {} n(" + args + use + ")");
    EXPECT_NE(msg.find("function or expression too complex"), std::string::npos) << use << ": " << msg;
  }
  // below that line the same expression compiles and computes
  EXPECT_EQ(s.Run(head + "local c, v = n(" + args.substr(0, 200) + "a + (a * b))\n"
                  "assert(c == 101 and v == 3, c .. ' ' .. tostring(v))"), "");
  // vector built-ins with results above 127: one argument each, the right value
  EXPECT_EQ(s.Run(head + "local c, v = n(" + args + "fv3_length(w))\n"
                  "assert(c == 131 and v == 5, c .. ' ' .. tostring(v))\n"
                  "c, v = n(" + args + "fv3_getx(w), a)\n"
                  "assert(c == 132 and v == 1, c .. ' ' .. tostring(v))\n"
                  "assert(a == 1 and b == 2 and fv3_getx(w) == 3, 'locals untouched')"), "");
}

TEST(LuaCode, ConstantTableHolds65535Entries) {
  std::string items;
  for (int i = 1; i <= 65535; i++) items += std::to_string(i) + ",";
  State s;
  const Proto *f = s.Compile("local t = {" + items + "}");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->sizek, 65535);
  // one more is a syntax error with the chunk name and position
  std::string msg = s.CompileError("local t = {" + items + "0.5}");
  EXPECT_EQ(msg.rfind("test:1: constant table overflow near ", 0), 0u) << msg;
}

TEST(LuaCode, ComparisonsAndLogicGiveTheStockCode) {
  State s;
  const Proto *f = s.Compile("local a, b if a > 1 and b then a = nil end return a or b");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Listing(f),
            "LT 0 K0 0\nJMP 0 3\nTEST 1 0 0\nJMP 0 1\nLOADNIL 0 0 0\n"
            "TESTSET 2 0 1\nJMP 0 1\nMOVE 2 1 0\nRETURN 2 2 0\nRETURN 0 1 0\n");
}

}  // namespace
