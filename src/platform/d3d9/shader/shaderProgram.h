// Shader bytecode checked and decoded into a program the interpreter runs.
// The device calls ShaderValidateBytecode when a shader is created and refuses
// bytecode that fails; only a program that ShaderDecode accepted is ever run,
// so the interpreter trusts every register index, jump target and operand.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d9/shader/shaderTokens.h"

namespace sh {

constexpr uint8_t kNoRelative = 0xFF;

struct ShaderSrcOp {
  uint8_t type = 0;
  uint8_t swizzle = kIdentitySwizzle;
  uint8_t modifier = SRCMOD_NONE;
  uint8_t relType = kNoRelative;   // REG_ADDR (a0) or REG_LOOP (aL) when relative
  uint16_t index = 0;
  uint8_t relComp = 0;             // component of the address register
  uint8_t pad = 0;
};

struct ShaderDstOp {
  uint8_t type = 0;
  uint8_t mask = 0xF;              // write mask, bit k = component k
  uint8_t resultMod = 0;           // kResultSaturate | kResultPartialPrecision | kResultCentroid
  int8_t shift = 0;                // model 1 result shift: 1 = x2, -1 = d2 ...
  uint16_t index = 0;
  uint8_t relType = kNoRelative;
  uint8_t relComp = 0;
};

struct ShaderInstr {
  uint16_t opcode = OP_NOP;
  uint8_t control = 0;             // comparison, or texld variant bits >> 16
  uint8_t srcCount = 0;
  uint8_t hasDst = 0;
  uint8_t pad[3] = {};
  uint32_t target = 0;             // flow control: matching else/endif/endloop, loop start, label
  uint32_t tokenOffset = 0;        // dword offset of the opcode token in the bytecode
  ShaderDstOp dst;
  ShaderSrcOp src[4];
};

// One dcl: an input, output or sampler with its usage.
struct ShaderDecl {
  uint8_t type = 0;
  uint8_t usage = 0;
  uint8_t usageIndex = 0;
  uint8_t mask = 0xF;
  uint16_t index = 0;
  uint8_t samplerType = SAMPLER_UNKNOWN;
  uint8_t centroid = 0;
};

struct ShaderFloatDef {
  uint16_t index;
  float value[4];
};
struct ShaderIntDef {
  uint16_t index;
  int32_t value[4];
};
struct ShaderBoolDef {
  uint16_t index;
  int32_t value;
};

struct ShaderProgram {
  uint32_t version = 0;            // the version token
  size_t sizeBytes = 0;            // through the end token
  std::vector<ShaderInstr> code;   // executable instructions (dcl and def removed)
  std::vector<ShaderDecl> inputs;  // v, t, vPos/vFace with the usages they carry
  std::vector<ShaderDecl> outputs; // o, oPos, oD, oT, oFog, oPts, oC, oDepth written or declared
  std::vector<ShaderDecl> samplers;
  std::vector<ShaderFloatDef> floatDefs;
  std::vector<ShaderIntDef> intDefs;
  std::vector<ShaderBoolDef> boolDefs;
  std::vector<int16_t> floatDefSlot;  // per constant register: index into floatDefs or -1
  unsigned floatConstCount = 0;       // c registers addressable (relative reads beyond give 0)

  bool IsPixel() const { return IsPixelVersion(version); }
  unsigned Model() const { return version & 0xFFFF; }  // major << 8 | minor
};

struct ShaderError {
  size_t tokenOffset = 0;          // dword offset of the faulty token
  std::string text;
};

// Checks `tokens` (at most maxBytes readable bytes) and fills `out` when given.
bool ShaderDecode(const uint32_t* tokens, size_t maxBytes, ShaderProgram* out, ShaderError* error);

// The check the device runs before it accepts bytecode; error may be null.
bool ShaderValidateBytecode(const uint32_t* tokens, size_t maxBytes, ShaderError* error = nullptr);

// Registers of `type` that a shader of `version` may name (0: none).
unsigned ShaderRegisterLimit(uint32_t version, unsigned type);

}  // namespace sh
