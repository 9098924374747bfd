// The opcode table: names, parameter counts and the lowest shader model of each
// instruction the kit's shaders use. One table serves the assembler, the
// validator and the disassembler, so they cannot disagree on a shape.
#include "platform/d3d9/shader/shaderTokens.h"

#include <cstring>

namespace sh {

namespace {

constexpr uint16_t kNo = 0xFFFF;

const OpcodeInfo kOpcodes[] = {
    {OP_NOP, "nop", 0, 0, 0x0101, 0x0101},
    {OP_MOV, "mov", 1, 1, 0x0101, 0x0101},
    {OP_ADD, "add", 1, 2, 0x0101, 0x0101},
    {OP_SUB, "sub", 1, 2, 0x0101, 0x0101},
    {OP_MAD, "mad", 1, 3, 0x0101, 0x0101},
    {OP_MUL, "mul", 1, 2, 0x0101, 0x0101},
    {OP_RCP, "rcp", 1, 1, 0x0101, 0x0200},
    {OP_RSQ, "rsq", 1, 1, 0x0101, 0x0200},
    {OP_DP3, "dp3", 1, 2, 0x0101, 0x0101},
    {OP_DP4, "dp4", 1, 2, 0x0101, 0x0102},
    {OP_MIN, "min", 1, 2, 0x0101, 0x0200},
    {OP_MAX, "max", 1, 2, 0x0101, 0x0200},
    {OP_SLT, "slt", 1, 2, 0x0101, kNo},
    {OP_SGE, "sge", 1, 2, 0x0101, kNo},
    {OP_EXP, "exp", 1, 1, 0x0101, 0x0200},
    {OP_LOG, "log", 1, 1, 0x0101, 0x0200},
    {OP_LIT, "lit", 1, 1, 0x0101, kNo},
    {OP_DST, "dst", 1, 2, 0x0101, kNo},
    {OP_LRP, "lrp", 1, 3, 0x0200, 0x0101},
    {OP_FRC, "frc", 1, 1, 0x0101, 0x0200},
    {OP_M4x4, "m4x4", 1, 2, 0x0101, 0x0200},
    {OP_M4x3, "m4x3", 1, 2, 0x0101, 0x0200},
    {OP_M3x4, "m3x4", 1, 2, 0x0101, 0x0200},
    {OP_M3x3, "m3x3", 1, 2, 0x0101, 0x0200},
    {OP_M3x2, "m3x2", 1, 2, 0x0101, 0x0200},
    {OP_CALL, "call", 0, 1, 0x0200, 0x0201},
    {OP_CALLNZ, "callnz", 0, 2, 0x0200, 0x0201},
    {OP_LOOP, "loop", 0, 2, 0x0200, 0x0300},
    {OP_RET, "ret", 0, 0, 0x0200, 0x0201},
    {OP_ENDLOOP, "endloop", 0, 0, 0x0200, 0x0300},
    {OP_LABEL, "label", 0, 1, 0x0200, 0x0201},
    {OP_DCL, "dcl", 1, 0, 0x0101, 0x0200},
    {OP_POW, "pow", 1, 2, 0x0200, 0x0200},
    {OP_CRS, "crs", 1, 2, 0x0200, 0x0200},
    {OP_SGN, "sgn", 1, 3, 0x0200, kNo},
    {OP_ABS, "abs", 1, 1, 0x0200, 0x0200},
    {OP_NRM, "nrm", 1, 1, 0x0200, 0x0200},
    {OP_SINCOS, "sincos", 1, 3, 0x0200, 0x0200},
    {OP_REP, "rep", 0, 1, 0x0200, 0x0201},
    {OP_ENDREP, "endrep", 0, 0, 0x0200, 0x0201},
    {OP_IF, "if", 0, 1, 0x0200, 0x0201},
    {OP_IFC, "if_", 0, 2, 0x0201, 0x0201},
    {OP_ELSE, "else", 0, 0, 0x0200, 0x0201},
    {OP_ENDIF, "endif", 0, 0, 0x0200, 0x0201},
    {OP_BREAK, "break", 0, 0, 0x0201, 0x0201},
    {OP_BREAKC, "break_", 0, 2, 0x0201, 0x0201},
    {OP_MOVA, "mova", 1, 1, 0x0200, kNo},
    {OP_DEFB, "defb", 1, 0, 0x0200, 0x0201},
    {OP_DEFI, "defi", 1, 0, 0x0200, 0x0201},
    {OP_TEXCOORD, "texcoord", 1, 0, kNo, 0x0101},
    {OP_TEXKILL, "texkill", 1, 0, kNo, 0x0101},
    {OP_TEX, "texld", 1, 2, kNo, 0x0101},
    {OP_EXPP, "expp", 1, 1, 0x0101, 0x0200},
    {OP_LOGP, "logp", 1, 1, 0x0101, 0x0200},
    {OP_CND, "cnd", 1, 3, kNo, 0x0101},
    {OP_DEF, "def", 1, 0, 0x0101, 0x0101},
    {OP_CMP, "cmp", 1, 3, kNo, 0x0102},
    {OP_DP2ADD, "dp2add", 1, 3, kNo, 0x0200},
    {OP_DSX, "dsx", 1, 1, kNo, 0x0201},
    {OP_DSY, "dsy", 1, 1, kNo, 0x0201},
    {OP_TEXLDD, "texldd", 1, 4, kNo, 0x0201},
    {OP_TEXLDL, "texldl", 1, 2, 0x0300, 0x0300},
};

}  // namespace

const OpcodeInfo* FindOpcode(uint16_t opcode) {
  for (const OpcodeInfo& info : kOpcodes)
    if (info.opcode == opcode) return &info;
  return nullptr;
}

const OpcodeInfo* FindOpcodeByName(const char* name, size_t length) {
  for (const OpcodeInfo& info : kOpcodes)
    if (strlen(info.name) == length && memcmp(info.name, name, length) == 0) return &info;
  return nullptr;
}

bool OpcodeShape(uint16_t opcode, uint32_t version, unsigned* dst, unsigned* src) {
  const OpcodeInfo* info = FindOpcode(opcode);
  if (!info) return false;
  const bool pixel = IsPixelVersion(version);
  const unsigned model = version & 0xFFFF;
  const unsigned lowest = pixel ? info->psMin : info->vsMin;
  if (lowest == kNo || model < lowest) return false;
  *dst = info->dst;
  *src = info->src;
  switch (opcode) {
    case OP_TEXCOORD:
    case OP_CND:
      return model < 0x0200;  // model 1 only
    case OP_SINCOS:
      if (model >= 0x0300) *src = 1;  // model 3 drops the two constant operands
      return true;
    case OP_TEX:
      if (model < 0x0200) *src = 0;  // tex tN: the register names both coordinate and stage
      return true;
    default:
      return true;
  }
}

int InstructionParamCount(uint32_t token, uint32_t version) {
  const uint16_t opcode = uint16_t(token & kOpcodeMask);
  if (opcode == OP_COMMENT) return int((token & kCommentLengthMask) >> kCommentLengthShift);
  if ((version & 0xFFFF) >= 0x0200) return int((token & kLengthMask) >> kLengthShift);
  switch (opcode) {
    case OP_DCL: return 2;
    case OP_DEF:
    case OP_DEFI: return 5;
    case OP_DEFB: return 2;
    default: break;
  }
  unsigned dst = 0, src = 0;
  if (!OpcodeShape(opcode, version, &dst, &src)) return -1;
  return int(dst + src);
}

const char* UsageName(unsigned usage) {
  static const char* const kNames[kUsageCount] = {
      "position", "blendweight", "blendindices", "normal", "psize", "texcoord", "tangent",
      "binormal", "tessfactor", "positiont", "color", "fog", "depth", "sample"};
  return usage < kUsageCount ? kNames[usage] : nullptr;
}

const char* CompareName(unsigned cmp) {
  static const char* const kNames[7] = {nullptr, "gt", "eq", "ge", "lt", "ne", "le"};
  return cmp < 7 ? kNames[cmp] : nullptr;
}

void AppendRegisterName(std::string& out, uint32_t version, unsigned type, unsigned index) {
  const bool pixel = IsPixelVersion(version);
  const unsigned major = VersionMajor(version);
  const char* prefix = "?";
  bool numbered = true;
  switch (type) {
    case REG_TEMP: prefix = "r"; break;
    case REG_INPUT: prefix = "v"; break;
    case REG_CONST: prefix = "c"; break;
    case REG_ADDR: prefix = pixel ? "t" : "a"; break;
    case REG_RASTOUT:
      numbered = false;
      prefix = index == RASTOUT_POSITION ? "oPos" : index == RASTOUT_FOG ? "oFog" : "oPts";
      break;
    case REG_ATTROUT: prefix = "oD"; break;
    case REG_OUTPUT: prefix = major >= 3 ? "o" : "oT"; break;
    case REG_CONSTINT: prefix = "i"; break;
    case REG_COLOROUT: prefix = "oC"; break;
    case REG_DEPTHOUT: prefix = "oDepth"; numbered = false; break;
    case REG_SAMPLER: prefix = "s"; break;
    case REG_CONSTBOOL: prefix = "b"; break;
    case REG_LOOP: prefix = "aL"; numbered = false; break;
    case REG_MISCTYPE: prefix = index == MISC_FACE ? "vFace" : "vPos"; numbered = false; break;
    case REG_LABEL: prefix = "l"; break;
    case REG_PREDICATE: prefix = "p"; break;
    default: break;
  }
  out += prefix;
  if (numbered) out += std::to_string(index);
}

}  // namespace sh
