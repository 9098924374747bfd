// libFuzzer target of the script loader. The first input byte, mod 3, picks
// the kind: 0 = source text, 1 = the body of a binary chunk (the signature
// and the 10 header bytes are put in front), 2 = a binary chunk built
// instruction by instruction (BuildFunction), whose fields mostly fall
// inside the frame, the constants and the code, so that much of it passes
// the loader's code check and runs. The text or chunk is copied to a block
// of exactly its size (malloc memory, so 4-aligned), where a sanitizer sees
// any read past its end. Whatever loads is also run, with a few arguments,
// a count hook that stops it and an allocator with a ceiling.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "lua/lstate.h"
#include "lua/stdlib/lualibs.h"
#include "tools/fuzzsupport/FuzzReader.h"
#include "tools/luafuzz/ChunkWriter.h"

namespace {

const size_t kMemoryCeiling = 64u << 20;
const int kInstructionBudget = 200000;

struct Budget {
  size_t used = 0;
};

void *BoundedAlloc(void *ud, void *ptr, size_t osize, size_t nsize) {
  Budget *b = static_cast<Budget *>(ud);
  if (nsize == 0) {
    std::free(ptr);
    b->used -= osize;
    return nullptr;
  }
  if (nsize > osize && b->used + (nsize - osize) > kMemoryCeiling) return nullptr;
  void *p = std::realloc(ptr, nsize);
  if (p) b->used = b->used - osize + nsize;
  return p;
}

void StopHook(lua_State *L, lua_Debug *) { luaL_error(L, "instruction budget spent"); }

using luachunk::Constant;
using luachunk::FunctionSpec;

// Every kind of constant, and the names of library functions worth calling.
const Constant kConstants[] = {
    {LUA_TNIL},      {LUA_TBOOLEAN, 1},           {LUA_TNUMBER, 1},
    {LUA_TNUMBER, 3}, {LUA_TNUMBER, -0.5f},        {LUA_TVECTOR2, 1, 2},
    {LUA_TVECTOR3, 1, 2, 3},                       {LUA_TSTRING, 0, 0, 0, "x"},
    {LUA_TSTRING, 0, 0, 0, "unpack"},              {LUA_TSTRING, 0, 0, 0, "select"},
    {LUA_TSTRING, 0, 0, 0, "setmetatable"},        {LUA_TSTRING, 0, 0, 0, "tostring"},
    {LUA_TSTRING, 0, 0, 0, "pcall"},               {LUA_TSTRING, 0, 0, 0, "coroutine"},
    {LUA_TSTRING, 0, 0, 0, "string"},              {LUA_TSTRING, 0, 0, 0, "error"},
};
const int kConstantCount = int(sizeof kConstants / sizeof kConstants[0]);

// One instruction word: a first byte of 0xFF takes the next four bytes as
// the word itself; otherwise an opcode and three bytes folded by its modes
// into registers of the frame, constants of the table, targets in the code
// and counts that fit the frame. A field byte of 0xF8 or more is kept as it
// is, so that the check also meets every kind of wrong field.
Instruction BuildInstruction(FuzzReader &in, const FunctionSpec &f, int pc, int count) {
  uint8_t pick = in.Byte();
  if (pick == 0xFF) return in.Word();
  OpCode op = OpCode(pick % NUM_OPCODES);
  int frame = f.maxstack;
  int a = in.Byte() % frame;
  uint8_t x = in.Byte(), y = in.Byte();
  auto field = [&](OpArgMask mode, uint8_t v) -> int {
    if (v >= 0xF8) return v;
    if (mode == OpArgK && (v & 0x40)) return RKASK(v % kConstantCount);
    if (mode == OpArgR || mode == OpArgK) return v % frame;
    return v % (frame - a + 1);  // a count of values from register A
  };
  switch (getOpMode(op)) {
    case iABx: {
      int bx = (x << 8) | y;
      bx = op == OP_CLOSURE ? (f.nested.empty() ? bx : bx % int(f.nested.size())) : bx % kConstantCount;
      return CREATE_ABx(op, a, bx);
    }
    case iAsBx: {
      int target = ((x << 8) | y) % (count + 2) - 1;  // one before the start to one past the end
      return CREATE_ABx(op, a, target - (pc + 1) + MAXARG_sBx);
    }
    default:
      return CREATE_ABC(op, a, field(getBMode(op), x), field(getCMode(op), y));
  }
}

// A function record: a shape byte (varargs, upvalues, nested functions), the
// frame size, the parameter count, the nested functions, the instruction
// count and the instructions.
FunctionSpec BuildFunction(FuzzReader &in, int depth) {
  FunctionSpec f;
  uint8_t shape = in.Byte();
  f.vararg = shape & 1 ? 2 : 0;
  f.nups = (shape >> 1) & 3;
  f.maxstack = uint8_t(2 + in.Byte() % 30);
  f.numparams = uint8_t(in.Byte() % (f.maxstack + 1));
  f.constants.assign(kConstants, kConstants + kConstantCount);
  int nested = depth < 2 ? (shape >> 3) & 3 : 0;
  for (int n = 0; n < nested; n++) f.nested.push_back(BuildFunction(in, depth + 1));
  int count = 1 + in.Byte() % 64;
  for (int pc = 0; pc < count; pc++) f.code.push_back(BuildInstruction(in, f, pc, count + 1));
  f.code.push_back(CREATE_ABC(OP_RETURN, 0, 1, 0));  // as the compiler ends every function
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  std::vector<char> bytes;
  switch (data[0] % 3) {
    case 0:
      bytes.assign(data + 1, data + size);
      break;
    case 1:
      bytes.push_back('\x1b');
      bytes.insert(bytes.end(), 10, '\0');
      bytes.insert(bytes.end(), data + 1, data + size);
      break;
    default: {
      FuzzReader in{data + 1, size - 1};
      std::vector<uint8_t> chunk = luachunk::Chunk(BuildFunction(in, 0));
      bytes.assign(chunk.begin(), chunk.end());
      break;
    }
  }
  std::unique_ptr<char, decltype(&std::free)> chunk(static_cast<char *>(std::malloc(bytes.size() + !bytes.size())),
                                                    &std::free);
  if (!chunk) return 0;
  if (!bytes.empty()) std::memcpy(chunk.get(), bytes.data(), bytes.size());

  Budget budget;
  lua_State *L = lua_newstate(BoundedAlloc, &budget);
  if (L == nullptr) return 0;
  luaL_openlibs(L);
  if (luaL_loadbuffer(L, chunk.get(), bytes.size(), "=fuzz") == 0) {
    L->hook = StopHook;
    L->basehookcount = kInstructionBudget;
    L->hookcount = kInstructionBudget;
    L->hookmask = LUA_MASKCOUNT;
    lua_pushnumber(L, 2);
    lua_pushliteral(L, "s");
    lua_newtable(L);
    lua_pcall(L, 3, 0, 0);
  }
  lua_close(L);
  return 0;
}
