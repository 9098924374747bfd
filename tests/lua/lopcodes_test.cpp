// Opcode names and modes: opcodes 0 to 37 keep Lua 5.1's, which the code
// checker and the naming of values in error messages both read.
#include <gtest/gtest.h>

#include "lua/lopcodes.h"

namespace {

struct Mode {
  const char *name;
  int t, a;
  OpArgMask b, c;
  OpMode format;
};

// Lua 5.1's luaP_opnames and luaP_opmodes, row for row.
const Mode kLua51[] = {
    {"MOVE", 0, 1, OpArgR, OpArgN, iABC},     {"LOADK", 0, 1, OpArgK, OpArgN, iABx},
    {"LOADBOOL", 0, 1, OpArgU, OpArgU, iABC}, {"LOADNIL", 0, 1, OpArgR, OpArgN, iABC},
    {"GETUPVAL", 0, 1, OpArgU, OpArgN, iABC}, {"GETGLOBAL", 0, 1, OpArgK, OpArgN, iABx},
    {"GETTABLE", 0, 1, OpArgR, OpArgK, iABC}, {"SETGLOBAL", 0, 0, OpArgK, OpArgN, iABx},
    {"SETUPVAL", 0, 0, OpArgU, OpArgN, iABC}, {"SETTABLE", 0, 0, OpArgK, OpArgK, iABC},
    {"NEWTABLE", 0, 1, OpArgU, OpArgU, iABC}, {"SELF", 0, 1, OpArgR, OpArgK, iABC},
    {"ADD", 0, 1, OpArgK, OpArgK, iABC},      {"SUB", 0, 1, OpArgK, OpArgK, iABC},
    {"MUL", 0, 1, OpArgK, OpArgK, iABC},      {"DIV", 0, 1, OpArgK, OpArgK, iABC},
    {"MOD", 0, 1, OpArgK, OpArgK, iABC},      {"POW", 0, 1, OpArgK, OpArgK, iABC},
    {"UNM", 0, 1, OpArgR, OpArgN, iABC},      {"NOT", 0, 1, OpArgR, OpArgN, iABC},
    {"LEN", 0, 1, OpArgR, OpArgN, iABC},      {"CONCAT", 0, 1, OpArgR, OpArgR, iABC},
    {"JMP", 0, 0, OpArgR, OpArgN, iAsBx},     {"EQ", 1, 0, OpArgK, OpArgK, iABC},
    {"LT", 1, 0, OpArgK, OpArgK, iABC},       {"LE", 1, 0, OpArgK, OpArgK, iABC},
    {"TEST", 1, 1, OpArgR, OpArgU, iABC},     {"TESTSET", 1, 1, OpArgR, OpArgU, iABC},
    {"CALL", 0, 1, OpArgU, OpArgU, iABC},     {"TAILCALL", 0, 1, OpArgU, OpArgU, iABC},
    {"RETURN", 0, 0, OpArgU, OpArgN, iABC},   {"FORLOOP", 0, 1, OpArgR, OpArgN, iAsBx},
    {"FORPREP", 0, 1, OpArgR, OpArgN, iAsBx}, {"TFORLOOP", 1, 0, OpArgN, OpArgU, iABC},
    {"SETLIST", 0, 0, OpArgU, OpArgU, iABC},  {"CLOSE", 0, 0, OpArgN, OpArgN, iABC},
    {"CLOSURE", 0, 1, OpArgU, OpArgN, iABx},  {"VARARG", 0, 1, OpArgU, OpArgN, iABC},
};
static_assert(sizeof kLua51 / sizeof kLua51[0] == OP_VARARG + 1, "one row for each stock opcode");

TEST(LuaOpcodes, StockOpcodesKeepLua51NamesAndModes) {
  for (int op = 0; op <= OP_VARARG; op++) {
    const Mode &m = kLua51[op];
    EXPECT_STREQ(luaP_opnames[op], m.name) << op;
    EXPECT_EQ(testTMode(op) != 0, m.t != 0) << m.name;
    EXPECT_EQ(testAMode(op) != 0, m.a != 0) << m.name;
    EXPECT_EQ(getBMode(op), m.b) << m.name;
    EXPECT_EQ(getCMode(op), m.c) << m.name;
    EXPECT_EQ(getOpMode(op), m.format) << m.name;
  }
}

}  // namespace
