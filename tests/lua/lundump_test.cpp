// Binary chunks: hand-built chunks load with their fields padded to the
// address they are delivered at; malformed chunks (truncated, impossible
// counts, instructions that would leave the frame, constants or code) fail
// with a clean error instead of running.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lua/lundump.h"
#include "tests/lua/luaListing.h"
#include "tools/luafuzz/ChunkWriter.h"

namespace {

using luachunk::ABC;
using luachunk::ABx;
using luachunk::AsBx;
using luachunk::Chunk;
using luachunk::Constant;
using luachunk::FunctionSpec;
using luatest::State;

struct Block {
  const uint8_t *p;
  size_t n;
};

const char *ReadBlock(lua_State *, void *ud, size_t *size) {
  Block *b = static_cast<Block *>(ud);
  *size = b->n;
  b->n = 0;
  return *size ? reinterpret_cast<const char *>(b->p) : nullptr;
}

// Loads the bytes from an address that is `base` mod 4; returns the status.
int Load(lua_State *L, const std::vector<uint8_t> &bytes, unsigned base = 0, const char *name = "=bin") {
  alignas(16) static uint8_t memory[1 << 16];
  EXPECT_LE(bytes.size() + base, sizeof memory);
  std::memcpy(memory + base, bytes.data(), bytes.size());
  Block b{memory + base, bytes.size()};
  lua_settop(L, 0);
  return lua_load(L, ReadBlock, &b, name);
}

FunctionSpec ReturnsConstants(std::vector<Constant> constants) {
  FunctionSpec f;
  f.maxstack = uint8_t(constants.size() + 2);
  for (size_t i = 0; i < constants.size(); i++) f.code.push_back(ABx(OP_LOADK, int(i), int(i)));
  f.code.push_back(ABC(OP_RETURN, 0, int(constants.size()) + 1, 0));
  f.constants = std::move(constants);
  return f;
}

TEST(LuaBinaryChunk, LoadsWithAnyHeaderAndPaddingByAddress) {
  State s;
  FunctionSpec f = ReturnsConstants({{LUA_TNUMBER, 42}, {LUA_TSTRING, 0, 0, 0, "hello"},
                                     {LUA_TVECTOR3, 1, 2, 3}, {LUA_TVECTOR2, 4, 5}, {LUA_TBOOLEAN, 1}});
  for (unsigned base = 0; base < 4; base++) {
    ASSERT_EQ(Load(s.L, Chunk(f, base), base), 0) << base << ": " << lua_tostring(s.L, -1);
    ASSERT_EQ(lua_pcall(s.L, 0, LUA_MULTRET, 0), 0);
    ASSERT_EQ(lua_gettop(s.L), 5);
    EXPECT_EQ(lua_tonumber(s.L, 1), 42.0f);
    EXPECT_STREQ(lua_tostring(s.L, 2), "hello");
    const float *v3 = lua_tovector(s.L, 3);
    EXPECT_EQ(lua_type(s.L, 3), LUA_TVECTOR3);
    EXPECT_TRUE(v3[0] == 1 && v3[1] == 2 && v3[2] == 3);
    const float *v2 = lua_tovector(s.L, 4);
    EXPECT_EQ(lua_type(s.L, 4), LUA_TVECTOR2);
    EXPECT_TRUE(v2[0] == 4 && v2[1] == 5);
    EXPECT_EQ(lua_toboolean(s.L, 5), 1);
  }
  // laid out for one address, delivered at another: the padding no longer matches
  EXPECT_NE(Load(s.L, Chunk(f, 1), 0), 0);
}

// The chunk format is fixed byte for byte, whatever the machine's word size:
// every count, size, line and instruction is a 4-byte little-endian word.
TEST(LuaBinaryChunk, AChunkSpelledOutByteForByteLoads) {
  static const uint8_t kChunk[] = {
      0x1B, 'h', 'e', 'a', 'd', 'e', 'r', '.', '.', '.', '.', 0xEE,  // signature, 10 header bytes, pad
      0x00, 0x00, 0x00, 0x00,                                        // no source name
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                // first and last line
      0x00, 0x00, 0x02, 0x03,                                        // upvalues, parameters, vararg, stack
      0x04, 0x00, 0x00, 0x00,                                        // 4 instructions
      0x01, 0x00, 0x00, 0x00, 0x81, 0x80, 0x00, 0x00,                // LOADK 0 0, LOADK 1 1
      0x01, 0x01, 0x01, 0x00, 0x1E, 0x00, 0x00, 0x02,                // LOADK 2 2, RETURN 0 4
      0x03, 0x00, 0x00, 0x00,                                        // 3 constants
      LUA_TNUMBER, 0xEE, 0xEE, 0xEE, 0x00, 0x00, 0xC0, 0x3F,         // 1.5
      LUA_TVECTOR3, 0xEE, 0xEE, 0xEE, 0x00, 0x00, 0x80, 0x3F,        // (1,
      0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40,                //  2, 3)
      LUA_TSTRING, 0xEE, 0xEE, 0xEE, 0x03, 0x00, 0x00, 0x00,         // "ab", its size with the zero
      'a', 'b', 0x00, 0xEE,                                          //
      0x00, 0x00, 0x00, 0x00,                                        // no nested functions
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                // no lines, no locals
      0x00, 0x00, 0x00, 0x00,                                        // no upvalue names
  };
  static_assert(sizeof kChunk == 104);
  ASSERT_EQ(CREATE_ABx(OP_LOADK, 1, 1), 0x00008081u);
  ASSERT_EQ(CREATE_ABC(OP_RETURN, 0, 4, 0), 0x0200001Eu);
  State s;
  ASSERT_EQ(Load(s.L, std::vector<uint8_t>(kChunk, kChunk + sizeof kChunk)), 0) << lua_tostring(s.L, -1);
  ASSERT_EQ(lua_pcall(s.L, 0, LUA_MULTRET, 0), 0);
  ASSERT_EQ(lua_gettop(s.L), 3);
  EXPECT_EQ(lua_tonumber(s.L, 1), 1.5f);
  const float *v = lua_tovector(s.L, 2);
  EXPECT_TRUE(lua_type(s.L, 2) == LUA_TVECTOR3 && v[0] == 1 && v[1] == 2 && v[2] == 3);
  EXPECT_STREQ(lua_tostring(s.L, 3), "ab");
}

TEST(LuaBinaryChunk, UnknownConstantTagsAreNilWithoutPayload) {
  State s;
  FunctionSpec f = ReturnsConstants({{2}, {LUA_TNUMBER, 7}, {9}, {-3}, {LUA_TNIL}});
  ASSERT_EQ(Load(s.L, Chunk(f)), 0) << lua_tostring(s.L, -1);
  ASSERT_EQ(lua_pcall(s.L, 0, LUA_MULTRET, 0), 0);
  ASSERT_EQ(lua_gettop(s.L), 5);
  EXPECT_TRUE(lua_isnil(s.L, 1));
  EXPECT_EQ(lua_tonumber(s.L, 2), 7.0f);
  EXPECT_TRUE(lua_isnil(s.L, 3) && lua_isnil(s.L, 4) && lua_isnil(s.L, 5));
}

TEST(LuaBinaryChunk, SourceNames) {
  State s;
  FunctionSpec f = ReturnsConstants({{LUA_TNUMBER, 1}});
  ASSERT_EQ(Load(s.L, Chunk(f), 0, "@scripts/x.lua"), 0);
  EXPECT_STREQ(getstr(clvalue(s.L->top - 1)->l.p->source), "@scripts/x.lua");
  f.source = "=given";
  f.nested.push_back(ReturnsConstants({{LUA_TNUMBER, 2}}));
  f.code.insert(f.code.begin(), ABx(OP_CLOSURE, 1, 0));
  ASSERT_EQ(Load(s.L, Chunk(f), 0, "@scripts/x.lua"), 0) << lua_tostring(s.L, -1);
  const Proto *p = clvalue(s.L->top - 1)->l.p;
  EXPECT_STREQ(getstr(p->source), "=given");
  EXPECT_STREQ(getstr(p->p[0]->source), "=given");  // nested functions take their parent's
}

TEST(LuaBinaryChunk, EveryTruncationFails) {
  State s;
  FunctionSpec f = ReturnsConstants({{LUA_TNUMBER, 42}, {LUA_TSTRING, 0, 0, 0, "hello"}});
  f.nested.push_back(ReturnsConstants({{LUA_TVECTOR3, 1, 2, 3}}));
  std::vector<uint8_t> bytes = Chunk(f);
  ASSERT_EQ(Load(s.L, bytes), 0);
  for (size_t n = 1; n < bytes.size(); n++) {
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + long(n));
    ASSERT_EQ(Load(s.L, prefix), LUA_ERRSYNTAX) << n;
    std::string msg = lua_tostring(s.L, -1);
    // a count that the rest cannot hold is noticed before the end is reached
    EXPECT_TRUE(msg == "bin: unexpected end in precompiled chunk" || msg == "bin: bad count in precompiled chunk")
        << n << ": " << msg;
  }
}

TEST(LuaBinaryChunk, ImpossibleCountsFail) {
  State s;
  std::vector<uint8_t> bytes = Chunk(ReturnsConstants({{LUA_TNUMBER, 1}}));
  // the code count sits at offset 28: 11 header bytes, a pad byte, the source size,
  // the two lines and the four single bytes
  for (int32_t count : {-1, 0x7fffffff, 1000}) {
    std::memcpy(&bytes[28], &count, 4);
    ASSERT_EQ(Load(s.L, bytes), LUA_ERRSYNTAX) << count;
    EXPECT_STREQ(lua_tostring(s.L, -1), "bin: bad count in precompiled chunk") << count;
  }
}

TEST(LuaBinaryChunk, NestingDeeperThan200Fails) {
  State s;
  FunctionSpec f = ReturnsConstants({});
  for (int i = 0; i < 200; i++) {
    FunctionSpec outer = ReturnsConstants({});
    outer.nested.push_back(f);
    f = outer;
  }
  ASSERT_EQ(Load(s.L, Chunk(f)), LUA_ERRSYNTAX);
  EXPECT_STREQ(lua_tostring(s.L, -1), "bin: code too deep in precompiled chunk");
}

TEST(LuaBinaryChunk, InstructionsAreVerifiedBeforeTheyRun) {
  struct Case {
    const char *what;
    std::vector<Instruction> code;
    const char *why;
    uint8_t maxstack = 2, vararg = 2;
  } cases[] = {
      {"register beyond the frame", {ABC(OP_MOVE, 5, 0, 0), ABC(OP_RETURN, 0, 1, 0)}, "bad register"},
      {"source register beyond the frame", {ABC(OP_MOVE, 0, 9, 0), ABC(OP_RETURN, 0, 1, 0)}, "bad register"},
      {"constant beyond the table", {ABx(OP_LOADK, 0, 3), ABC(OP_RETURN, 0, 1, 0)}, "bad constant"},
      {"constant operand beyond the table", {ABC(OP_ADD, 0, RKASK(7), 0), ABC(OP_RETURN, 0, 1, 0)}, "bad register"},
      {"global named by a number", {ABx(OP_GETGLOBAL, 0, 0), ABC(OP_RETURN, 0, 1, 0)}, "bad constant"},
      {"upvalue that does not exist", {ABC(OP_GETUPVAL, 0, 0, 0), ABC(OP_RETURN, 0, 1, 0)}, "bad upvalue"},
      {"jump past the end", {AsBx(OP_JMP, 0, 5), ABC(OP_RETURN, 0, 1, 0)}, "bad jump"},
      {"jump before the start", {AsBx(OP_JMP, 0, -3), ABC(OP_RETURN, 0, 1, 0)}, "bad jump"},
      {"jump to the word before the start", {ABx(OP_LOADK, 0, 0), AsBx(OP_JMP, 0, -3), ABC(OP_RETURN, 0, 1, 0)},
       "bad jump"},
      {"loop back to the word before the start",
       {ABx(OP_LOADK, 0, 0), AsBx(OP_FORLOOP, 0, -3), ABC(OP_RETURN, 0, 1, 0)}, "bad loop", 4},
      {"running off the end", {ABx(OP_LOADK, 0, 0)}, "bad code"},
      {"test without its jump", {ABC(OP_EQ, 0, 0, 0), ABC(OP_RETURN, 0, 1, 0), ABC(OP_RETURN, 0, 1, 0)}, "bad jump"},
      {"open results nobody takes", {ABC(OP_CALL, 0, 1, 0), ABx(OP_LOADK, 0, 0), ABC(OP_RETURN, 0, 1, 0)}, "bad open call"},
      {"batch number as the last word", {ABC(OP_SETLIST, 0, 1, 0)}, "bad code"},
      {"jump onto a batch number",
       {AsBx(OP_JMP, 0, 1), ABC(OP_SETLIST, 0, 1, 0), ABC(OP_RETURN, 0, 1, 0), ABC(OP_RETURN, 0, 1, 0)},
       "bad jump"},
      {"vector2 component 2", {ABC(OP_V2_INDEX, 0, 2, 1), ABC(OP_RETURN, 0, 1, 0)}, "bad component"},
      {"vector3 component 3", {ABC(OP_V3_INDEX, 0, 3, 1), ABC(OP_RETURN, 0, 1, 0)}, "bad component"},
      {"vector3 build without its destination word",
       {ABC(OP_V3_SET, 0, 0, 0), ABC(OP_RETURN, 0, 1, 0)}, "bad code"},
      {"vector result beyond the frame", {ABC(OP_V2_MAG, 0, 0, 7), ABC(OP_RETURN, 0, 1, 0)}, "bad register"},
      {"closure of a missing prototype", {ABx(OP_CLOSURE, 0, 0), ABC(OP_RETURN, 0, 1, 0)}, "bad prototype"},
      {"concatenation of nothing", {ABC(OP_CONCAT, 0, 1, 1), ABC(OP_RETURN, 0, 1, 0)}, "bad register"},
      {"skip past the end", {ABC(OP_LOADBOOL, 0, 1, 1), ABC(OP_RETURN, 0, 1, 0)}, "bad code"},
      {"loop registers beyond the frame", {AsBx(OP_FORPREP, 0, 0), AsBx(OP_FORLOOP, 0, -1), ABC(OP_RETURN, 0, 1, 0)},
       "bad register"},
      // varargs in a function called without them would count minus its parameters
      {"varargs in a function without them", {ABC(OP_VARARG, 0, 0, 0), ABC(OP_RETURN, 0, 0, 0)}, "bad vararg", 2, 0},
      {"one vararg in a function without them", {ABC(OP_VARARG, 0, 2, 0), ABC(OP_RETURN, 0, 2, 0)}, "bad vararg", 2,
       0},
      // open results must start at or above the first value their taker counts
      {"open results taken from above them",
       {ABC(OP_CALL, 0, 1, 0), ABC(OP_CALL, 6, 0, 1), ABC(OP_RETURN, 0, 1, 0)}, "bad open call", 8},
      {"open results called as their own function",
       {ABC(OP_CALL, 1, 1, 0), ABC(OP_CALL, 1, 0, 1), ABC(OP_RETURN, 0, 1, 0)}, "bad open call", 4},
      {"open varargs returned from above them", {ABC(OP_VARARG, 1, 0, 0), ABC(OP_RETURN, 2, 0, 0)}, "bad open call",
       4},
      {"open varargs stored from above them",
       {ABC(OP_NEWTABLE, 0, 0, 0), ABC(OP_VARARG, 1, 0, 0), ABC(OP_SETLIST, 1, 0, 1), ABC(OP_RETURN, 0, 1, 0)},
       "bad open call", 4},
      {"tail call whose results nobody takes", {ABC(OP_TAILCALL, 0, 1, 1), ABx(OP_LOADK, 0, 0), ABC(OP_RETURN, 0, 1, 0)},
       "bad open call"},
      // batch numbers the compiler can write: 1 to the last one of MAX_INT items
      {"batch number 0",
       {ABC(OP_NEWTABLE, 0, 0, 0), ABC(OP_SETLIST, 0, 1, 0), Instruction(0), ABC(OP_RETURN, 0, 1, 0)}, "bad batch"},
      {"batch number beyond any constructor",
       {ABC(OP_NEWTABLE, 0, 0, 0), ABC(OP_SETLIST, 0, 1, 0), Instruction(0x7fffffff), ABC(OP_RETURN, 0, 1, 0)},
       "bad batch"},
      // a numeric loop's two halves name each other
      {"loop without its preparation", {ABx(OP_LOADK, 0, 0), AsBx(OP_FORLOOP, 0, -1), ABC(OP_RETURN, 0, 1, 0)},
       "bad loop", 4},
      {"loop back to a preparation of other registers",
       {AsBx(OP_FORPREP, 1, 0), AsBx(OP_FORLOOP, 0, -1), ABC(OP_RETURN, 0, 1, 0)}, "bad loop", 5},
      {"preparation that jumps past its loop",
       {AsBx(OP_FORPREP, 0, 1), AsBx(OP_FORLOOP, 0, -1), ABC(OP_RETURN, 0, 1, 0)}, "bad loop", 4},
      // operand words are read, never run
      {"jump onto a vector destination word",
       {AsBx(OP_JMP, 0, 1), ABC(OP_V3_SET, 0, 0, 0), ABC(OP_MOVE, 1, 0, 0), ABC(OP_RETURN, 0, 1, 0)}, "bad jump"},
      {"vector destination beyond the frame",
       {ABC(OP_V3_SET, 0, 0, 0), ABC(OP_MOVE, 5, 0, 0), ABC(OP_RETURN, 0, 1, 0)}, "bad code"},
  };
  State s;
  for (const Case &c : cases) {
    FunctionSpec f;
    f.code = c.code;
    f.maxstack = c.maxstack;
    f.vararg = c.vararg;
    f.constants = {{LUA_TNUMBER, 1}};
    if (Load(s.L, Chunk(f)) != LUA_ERRSYNTAX) {
      ADD_FAILURE() << c.what << " loaded";
      continue;
    }
    EXPECT_EQ(std::string(lua_tostring(s.L, -1)), std::string("bin: ") + c.why + " in precompiled chunk") << c.what;
  }
}

// Code the loader accepts whose registers a hand-made chunk fills with the
// wrong values: the machine reports them instead of reading other bits.
TEST(LuaBinaryChunk, WrongValuesInCheckedCodeAreRuntimeErrors) {
  std::vector<Constant> constants = {{LUA_TNUMBER, 1}, {LUA_TNUMBER, 3}, {LUA_TSTRING, 0, 0, 0, "3"}};
  struct Case {
    const char *what;
    Instruction body;  // runs inside the loop 1, 3 over registers 0..3
    const char *error;
  } cases[] = {
      {"index replaced by a table", ABC(OP_NEWTABLE, 0, 0, 0), "'for' initial value must be a number"},
      {"limit replaced by a string", ABx(OP_LOADK, 1, 2), "'for' limit must be a number"},
      {"step replaced by a closure's upvalue", ABC(OP_GETUPVAL, 2, 0, 0), "'for' step must be a number"},
  };
  State s;
  // a loop that reads other bits as its numbers may never end
  s.L->hook = [](lua_State *L, lua_Debug *) { luaL_error(L, "ran too long"); };
  s.L->basehookcount = s.L->hookcount = 100000;
  s.L->hookmask = LUA_MASKCOUNT;
  for (const Case &c : cases) {
    FunctionSpec f;
    f.maxstack = 5;
    f.nups = 1;  // the loader gives the main function a fresh (nil) upvalue
    f.constants = constants;
    f.code = {ABx(OP_LOADK, 0, 0), ABx(OP_LOADK, 1, 1), ABx(OP_LOADK, 2, 0), AsBx(OP_FORPREP, 0, 1), c.body,
              AsBx(OP_FORLOOP, 0, -2), ABC(OP_RETURN, 3, 2, 0)};
    ASSERT_EQ(Load(s.L, Chunk(f)), 0) << c.what << ": " << lua_tostring(s.L, -1);
    ASSERT_NE(lua_pcall(s.L, 0, 1, 0), 0) << c.what << " ran to " << lua_tonumber(s.L, -1);
    EXPECT_EQ(std::string(lua_tostring(s.L, -1)), std::string("bin:6: ") + c.error) << c.what;
  }
  // a list stored into something that is not a table
  FunctionSpec f;
  f.constants = constants;
  f.code = {ABC(OP_LOADNIL, 0, 0, 0), ABx(OP_LOADK, 1, 0), ABC(OP_SETLIST, 0, 1, 1), ABC(OP_RETURN, 0, 1, 0)};
  ASSERT_EQ(Load(s.L, Chunk(f)), 0) << lua_tostring(s.L, -1);
  ASSERT_NE(lua_pcall(s.L, 0, 0, 0), 0);
  EXPECT_STREQ(lua_tostring(s.L, -1), "bin:3: attempt to index local 'x' (a nil value)");
}

// Open results meet the instruction that takes them only right after the
// one that left them; a jump onto the taker finds the frame's full top.
TEST(LuaBinaryChunk, OpenResultTakersReachedByAJumpTakeTheWholeFrame) {
  State s;
  FunctionSpec f;
  f.maxstack = 4;
  f.constants = {{LUA_TNUMBER, 7}};
  f.code = {ABx(OP_LOADK, 0, 0), ABx(OP_LOADK, 3, 0), AsBx(OP_JMP, 0, 1), ABC(OP_VARARG, 1, 0, 0),
            ABC(OP_RETURN, 1, 0, 0)};
  ASSERT_EQ(Load(s.L, Chunk(f)), 0) << lua_tostring(s.L, -1);
  ASSERT_EQ(lua_pcall(s.L, 0, LUA_MULTRET, 0), 0) << lua_tostring(s.L, -1);
  ASSERT_EQ(lua_gettop(s.L), 3);  // registers 1..3
  EXPECT_TRUE(lua_isnil(s.L, 1) && lua_isnil(s.L, 2));
  EXPECT_EQ(lua_tonumber(s.L, 3), 7.0f);
}

TEST(LuaBinaryChunk, UnusedOpcodesRunAsNoOps) {
  State s;
  FunctionSpec f = ReturnsConstants({{LUA_TNUMBER, 5}});
  f.code.insert(f.code.begin(), Instruction(100) | (3u << POS_A));
  ASSERT_EQ(Load(s.L, Chunk(f)), 0) << lua_tostring(s.L, -1);
  ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), 0);
  EXPECT_EQ(lua_tonumber(s.L, -1), 5.0f);
}

bool VerifiesRecursively(const Proto *f) {
  if (luaU_verifycode(f) != nullptr) return false;
  for (int i = 0; i < f->sizep; i++)
    if (!VerifiesRecursively(f->p[i])) return false;
  return true;
}

TEST(LuaBinaryChunk, CompiledCodePassesTheVerifier) {
  // everything the compiler writes must be accepted by the checks of the loader
  std::string bigTable = "return {";
  for (int i = 0; i < 12800; i++) bigTable += "i,";
  bigTable += "...}";
  const char *sources[] = {
      "local t = {1, 2, 3, n = fv2(1, 2)} local v = fv3(1, 2, 3) fv3_setrotatearound(v, fv3_const(0, 0, 1), 1) "
      "for i, x in ipairs(t) do t[i] = x and x * 2 or -x end for i = 1, 10, 2 do v = v + fv3_const(1, 1, 1) end "
      "local function g(...) local a, b = ... return a .. b, select('#', ...), {...} end "
      "while #t > 0 do table.remove(t) if #t == 1 then break end end return g('a', 'b'), fv3_rotatearound(v, v, 2)",
      "local x, y = 1, fv2(1, 2) local function h(a) local function k() fv2_setx(y, a) return x, y end "
      "repeat local z = a k = function() return z end until z return k end g = h(1) return g()",
      "local a = not (x == 1) or y < 2 and z >= 3 local b = #a .. 'x' .. -a % 2 ^ 3 return a, b, f(g())",
      // open results in every taker, numeric loops with jumps onto their FORLOOP
      "local function v(...) local t = {...} local u = {f(), g(...)} print(select('#', ...), ...) "
      "return ... end local function w(a, ...) return v(a, ...) end return w(1, 2), {v()}, v(w(3)) ",
      "local s = 0 for i = 1, 10 do if i % 2 == 0 then s = s + i end end "
      "for i = 10, 1, -1 do for j = 1, i do if j > 3 then break end s = s + j end end "
      "for k, v in pairs({}) do if v then s = s + 1 end end while s > 0 do s = s - 1 if s < 5 then break end end "
      "return s",
      bigTable.c_str(),
  };
  State s;
  for (const char *src : sources) {
    const Proto *f = s.Compile(src);
    ASSERT_NE(f, nullptr) << src;
    EXPECT_TRUE(VerifiesRecursively(f)) << src;
  }
  // and every script the project keeps: the game's, the benchmarks' and the tests'
  int scripts = 0;
  for (const char *dir : {"data/scripts", "bench/lua", "tests/lua/scripts"}) {
    for (const auto &e : std::filesystem::recursive_directory_iterator(std::filesystem::path(KIT_SOURCE_DIR) / dir)) {
      if (e.path().extension() != ".lua") continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::string error;
      const Proto *f = s.Compile(text, &error, "=script");
      ASSERT_NE(f, nullptr) << e.path() << ": " << error;
      EXPECT_TRUE(VerifiesRecursively(f)) << e.path();
      scripts++;
    }
  }
  EXPECT_GT(scripts, 30);
}

}  // namespace
