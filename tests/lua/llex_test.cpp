// Lexer: the 82 reserved words, numerals as floats, long strings and
// comments, line counting, and the lexical error messages with their token.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <set>

#include "lua/llex.h"
#include "tests/lua/luaListing.h"

namespace {

using luatest::Constants;
using luatest::State;

TEST(LuaLexer, EveryReservedWordIsRefusedAsAName) {
  State s;
  std::set<std::string> seen;
  for (int i = 0; i < NUM_RESERVED; i++) {
    std::string word = luaX_tokens[i];
    seen.insert(word);
    if (word != "function") {  // "local function" is a statement of its own
      EXPECT_EQ(s.CompileError("local " + word + " = 1"), "test:1: '<name>' expected near '" + word + "'");
    }
    EXPECT_EQ(s.CompileError("t." + word + " = 1"), "test:1: '<name>' expected near '" + word + "'");
  }
  EXPECT_EQ(seen.size(), 82u);
  EXPECT_EQ(std::string(luaX_tokens[TK_FV3_CONST - FIRST_RESERVED]), "fv3_const");
  EXPECT_EQ(std::string(luaX_tokens[TK_FV2_SETFROMVECTOR3 - FIRST_RESERVED]), "fv2_setfromvector3");
  EXPECT_EQ(std::string(luaX_tokens[TK_EOS - FIRST_RESERVED]), "<eof>");
}

TEST(LuaLexer, NearMissesOfReservedWordsAreNames) {
  State s;
  for (const char *name : {"fv2length", "Fv2", "FV3_CONST", "fv4", "fv2_", "fv3_lengths", "And"})
    EXPECT_EQ(s.CompileError(std::string("local ") + name + " = 1"), "") << name;
}

TEST(LuaLexer, NumeralsBecomeFloats) {
  State s;
  struct Case {
    const char *text;
    float value;
  } cases[] = {
      {"0x10", 16.0f}, {"0.1", 0.1f}, {"16777217", 16777216.0f}, {".5", 0.5f},
      {"3.", 3.0f},    {"1e2", 100.0f}, {"2E-1", 0.2f},           {"0XfF", 255.0f},
  };
  for (const Case &c : cases) {
    const Proto *f = s.Compile(std::string("return ") + c.text);
    ASSERT_NE(f, nullptr) << c.text;
    ASSERT_EQ(f->sizek, 1) << c.text;
    EXPECT_EQ(nvalue(&f->k[0]), c.value) << c.text;
  }
  const Proto *f = s.Compile("return 1e39");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(std::isinf(nvalue(&f->k[0])));
}

TEST(LuaLexer, NumeralsIgnoreTheProcessLocale) {
  // a locale with a decimal comma, where one is installed
  const char *old = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
  State s;
  const Proto *f = s.Compile("return 2.5");
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_NE(f, nullptr) << (switched ? "decimal-comma locale" : "C locale");
  EXPECT_EQ(nvalue(&f->k[0]), 2.5f);
}

TEST(LuaLexer, TokensAndStrings) {
  State s;
  // a.b..c is name . name .. name; "..." stays one token
  EXPECT_EQ(s.Run("local a = {b = 'x'} local c = 'y' assert(a.b..c == 'xy')"), "");
  EXPECT_EQ(s.Run("local function f(...) return select('#', ...) end assert(f(1, 2) == 2)"), "");
  const Proto *f = s.Compile("return 'a\\tb\\65\\\n', [==[\nx]]y]==], [[\r\nz]]");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Constants(f), "\"a\tbA\n\"\n\"x]]y\"\n\"z\"\n");
}

TEST(LuaLexer, LineEndsCountOnceEach) {
  State s;
  // \n, \r, \r\n and \n\r each end one line; an escaped \r\n in a string is one line end
  EXPECT_EQ(s.CompileError("x = 1\ny = 2\rz = 3\r\nw = 4\n\rv = ="), "test:5: unexpected symbol near '='");
  EXPECT_EQ(s.CompileError("x = 'a\\\r\nb'\n="), "test:3: unexpected symbol near '='");
  EXPECT_EQ(s.CompileError("--[[ one\ntwo ]] --x\n x = ="), "test:3: unexpected symbol near '='");
}

TEST(LuaLexer, LexicalErrorsNameTheirToken) {
  State s;
  struct Case {
    const char *source;
    const char *message;
  } cases[] = {
      {"x = 'abc", "test:1: unfinished string near '<eof>'"},
      {"x = 'abc\ny'", "test:1: unfinished string near ''abc'"},
      {"x = 1e", "test:1: malformed number near '1e'"},
      {"x = 3..2", "test:1: malformed number near '3..2'"},
      {"x = 0x", "test:1: malformed number near '0x'"},
      {"x = [==[ abc", "test:1: unfinished long string near '<eof>'"},
      {"--[[ abc", "test:1: unfinished long comment near '<eof>'"},
      {"x = '\\300'", "test:1: escape sequence too large near '''"},
      {"x = [=", "test:1: invalid long string delimiter near '[='"},
      {"x = [[ a [[ b ]]", "test:1: nesting of [[...]] is deprecated near '['"},
      {"x = @", "test:1: unexpected symbol near '@'"},
      {"x = \x01", "test:1: unexpected symbol near 'char(1)'"},
  };
  for (const Case &c : cases) EXPECT_EQ(s.CompileError(c.source), c.message) << c.source;
}

TEST(LuaLexer, ChunkNamesInMessages) {
  State s;
  EXPECT_EQ(s.CompileError("x = =", "=stdin"), "stdin:1: unexpected symbol near '='");
  EXPECT_EQ(s.CompileError("x = =", "@scripts/a.lua"), "scripts/a.lua:1: unexpected symbol near '='");
  EXPECT_EQ(s.CompileError("x = =", "x = ="), "[string \"x = =\"]:1: unexpected symbol near '='");
  // a long file name keeps its last 172 characters in the 180-byte buffer
  std::string longName = "@" + std::string(200, 'd') + "/f.lua";
  std::string msg = s.CompileError("x = =", longName.c_str());
  EXPECT_EQ(msg.substr(0, 3), "...");
  EXPECT_EQ(msg.find(":1: unexpected symbol"), 3u + 172u) << msg;  // 180 less the room for " '...' "
}

}  // namespace
