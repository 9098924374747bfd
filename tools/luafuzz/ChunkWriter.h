// Writes binary chunks for the loader's tests and fuzz target: a function
// record with its code, constants and nested functions, every 32-bit field
// padded for delivery at an address that is `base` mod 4, as the loader
// reads them. Nothing in the program writes chunks; only tests build them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "lua/lobject.h"
#include "lua/lopcodes.h"

namespace luachunk {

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

inline void WriteFunction(ChunkWriter &w, const FunctionSpec &f) {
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

inline std::vector<uint8_t> Chunk(const FunctionSpec &f, unsigned base = 0) {
  ChunkWriter w(base);
  WriteFunction(w, f);
  return w.bytes();
}

inline Instruction ABC(OpCode o, int a, int b, int c) { return CREATE_ABC(o, a, b, c); }
inline Instruction ABx(OpCode o, int a, int bx) { return CREATE_ABx(o, a, bx); }
inline Instruction AsBx(OpCode o, int a, int sbx) { return CREATE_ABx(o, a, sbx + MAXARG_sBx); }

}  // namespace luachunk
