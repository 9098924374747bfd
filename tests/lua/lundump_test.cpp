// Binary chunks: hand-built chunks load with their fields padded to the
// address they are delivered at; malformed chunks (truncated, impossible
// counts, instructions that would leave the frame, constants or code) fail
// with a clean error instead of running.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "lua/lundump.h"
#include "tests/lua/luaListing.h"

namespace {

using luatest::State;

// Writes a chunk laid out for delivery at an address that is `base` mod 4.
class ChunkWriter {
 public:
  explicit ChunkWriter(unsigned base = 0) : base_(base) {
    Byte(0x1B);
    for (int i = 0; i < 10; i++) Byte(uint8_t(0xA0 + i));  // header: not interpreted
  }
  void Byte(uint8_t b) { bytes_.push_back(b); }
  void Pad() {
    while ((base_ + bytes_.size()) % 4) Byte(0xEE);
  }
  void Int(int32_t v) {
    Pad();
    Raw(&v, 4);
  }
  void Float(float v) {
    Pad();
    Raw(&v, 4);
  }
  void String(const char *s) {
    if (s == nullptr) {
      Int(0);
      return;
    }
    Int(int32_t(std::strlen(s) + 1));
    Raw(s, std::strlen(s) + 1);
  }
  void Raw(const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  const std::vector<uint8_t> &bytes() const { return bytes_; }
  unsigned base() const { return base_; }

 private:
  unsigned base_;
  std::vector<uint8_t> bytes_;
};

struct Constant {
  int8_t tag;
  float x, y, z;
  const char *s;
};

// A function record; nested functions are written by `nested`.
struct FunctionSpec {
  const char *source = nullptr;
  uint8_t nups = 0, numparams = 0, vararg = 2, maxstack = 2;
  std::vector<Instruction> code;
  std::vector<Constant> constants;
  std::vector<FunctionSpec> nested;
  bool lineinfo = true;
  std::vector<const char *> upvalueNames;
};

void WriteFunction(ChunkWriter &w, const FunctionSpec &f) {
  w.String(f.source);
  w.Int(0);
  w.Int(0);
  w.Byte(f.nups);
  w.Byte(f.numparams);
  w.Byte(f.vararg);
  w.Byte(f.maxstack);
  w.Int(int32_t(f.code.size()));
  for (Instruction i : f.code) w.Raw(&i, 4);
  w.Int(int32_t(f.constants.size()));
  for (const Constant &k : f.constants) {
    w.Byte(uint8_t(k.tag));
    switch (k.tag) {
      case LUA_TBOOLEAN: w.Byte(k.x != 0); break;
      case LUA_TNUMBER: w.Float(k.x); break;
      case LUA_TVECTOR2: w.Float(k.x); w.Float(k.y); break;
      case LUA_TVECTOR3: w.Float(k.x); w.Float(k.y); w.Float(k.z); break;
      case LUA_TSTRING: w.String(k.s); break;
      default: break;
    }
  }
  w.Int(int32_t(f.nested.size()));
  for (const FunctionSpec &n : f.nested) WriteFunction(w, n);
  if (f.lineinfo) {
    w.Int(int32_t(f.code.size()));
    for (size_t i = 0; i < f.code.size(); i++) w.Int(int32_t(i + 1));
  } else {
    w.Int(0);
  }
  w.Int(1);  // one local-variable record
  w.String("x");
  w.Int(0);
  w.Int(int32_t(f.code.size()));
  w.Int(int32_t(f.upvalueNames.size()));
  for (const char *n : f.upvalueNames) w.String(n);
}

std::vector<uint8_t> Chunk(const FunctionSpec &f, unsigned base = 0) {
  ChunkWriter w(base);
  WriteFunction(w, f);
  return w.bytes();
}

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

Instruction ABC(OpCode o, int a, int b, int c) { return CREATE_ABC(o, a, b, c); }
Instruction ABx(OpCode o, int a, int bx) { return CREATE_ABx(o, a, bx); }
Instruction AsBx(OpCode o, int a, int sbx) { return CREATE_ABx(o, a, sbx + MAXARG_sBx); }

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
  } cases[] = {
      {"register beyond the frame", {ABC(OP_MOVE, 5, 0, 0), ABC(OP_RETURN, 0, 1, 0)}, "bad register"},
      {"source register beyond the frame", {ABC(OP_MOVE, 0, 9, 0), ABC(OP_RETURN, 0, 1, 0)}, "bad register"},
      {"constant beyond the table", {ABx(OP_LOADK, 0, 3), ABC(OP_RETURN, 0, 1, 0)}, "bad constant"},
      {"constant operand beyond the table", {ABC(OP_ADD, 0, RKASK(7), 0), ABC(OP_RETURN, 0, 1, 0)}, "bad register"},
      {"global named by a number", {ABx(OP_GETGLOBAL, 0, 0), ABC(OP_RETURN, 0, 1, 0)}, "bad constant"},
      {"upvalue that does not exist", {ABC(OP_GETUPVAL, 0, 0, 0), ABC(OP_RETURN, 0, 1, 0)}, "bad upvalue"},
      {"jump past the end", {AsBx(OP_JMP, 0, 5), ABC(OP_RETURN, 0, 1, 0)}, "bad jump"},
      {"jump before the start", {AsBx(OP_JMP, 0, -3), ABC(OP_RETURN, 0, 1, 0)}, "bad jump"},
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
  };
  State s;
  for (const Case &c : cases) {
    FunctionSpec f;
    f.code = c.code;
    f.constants = {{LUA_TNUMBER, 1}};
    ASSERT_EQ(Load(s.L, Chunk(f)), LUA_ERRSYNTAX) << c.what;
    EXPECT_EQ(std::string(lua_tostring(s.L, -1)), std::string("bin: ") + c.why + " in precompiled chunk") << c.what;
  }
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
      bigTable.c_str(),
  };
  State s;
  for (const char *src : sources) {
    const Proto *f = s.Compile(src);
    ASSERT_NE(f, nullptr) << src;
    EXPECT_TRUE(VerifiesRecursively(f)) << src;
  }
}

}  // namespace
