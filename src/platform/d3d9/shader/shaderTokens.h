// Direct3D 9 shader bytecode: the token encoding shared by the assembler, the
// validator, the disassembler and the interpreter. Values are those of the
// Direct3D 9 token format, so bytecode built here runs anywhere and back.
// A program is a version token, instructions (opcode token + parameter
// tokens with bit 31 set) and the end token 0x0000FFFF.
#pragma once
#include <cstdint>
#include <string>

#include "platform/d3d9/d3d9types.h"

namespace sh {

// Version tokens: 0xFFFE for vertex, 0xFFFF for pixel shaders, major.minor below.
constexpr uint32_t kVertexVersionTag = D3DVS_VERSION(0, 0);
constexpr uint32_t kPixelVersionTag = D3DPS_VERSION(0, 0);
constexpr uint32_t kEndToken = D3DSIO_END_TOKEN;
constexpr uint32_t VsVersion(unsigned major, unsigned minor) { return D3DVS_VERSION(major, minor); }
constexpr uint32_t PsVersion(unsigned major, unsigned minor) { return D3DPS_VERSION(major, minor); }
constexpr unsigned VersionMajor(uint32_t v) { return D3DSHADER_VERSION_MAJOR(v); }
constexpr unsigned VersionMinor(uint32_t v) { return D3DSHADER_VERSION_MINOR(v); }
constexpr bool IsPixelVersion(uint32_t v) { return (v & 0xFFFF0000u) == kPixelVersionTag; }
constexpr bool IsVertexVersion(uint32_t v) { return (v & 0xFFFF0000u) == kVertexVersionTag; }

// Instruction token.
constexpr uint32_t kOpcodeMask = 0x0000FFFFu;
constexpr uint32_t kControlShift = 16;            // comparison of if_comp/break_comp, texld variant
constexpr uint32_t kControlMask = 0x00FF0000u;
constexpr uint32_t kLengthShift = 24;             // tokens after the opcode token (model 2.0 and up)
constexpr uint32_t kLengthMask = 0x0F000000u;
constexpr uint32_t kPredicatedBit = 0x10000000u;
constexpr uint32_t kCoissueBit = 0x40000000u;
constexpr uint32_t kReservedInstrBits = 0x20000000u;
constexpr uint32_t kCommentLengthShift = 16;      // comment: dword count in bits 16-30
constexpr uint32_t kCommentLengthMask = 0x7FFF0000u;
constexpr uint32_t kTexldProject = 0x00010000u;   // texldp
constexpr uint32_t kTexldBias = 0x00020000u;      // texldb

// Parameter token.
constexpr uint32_t kParamBit = 0x80000000u;
constexpr uint32_t kRegNumberMask = 0x000007FFu;
constexpr uint32_t kRegTypeLowShift = 28;         // bits 28-30: type bits 0-2
constexpr uint32_t kRegTypeHighShift = 8;         // bits 11-12: type bits 3-4
constexpr uint32_t kRelativeBit = 0x00002000u;
constexpr uint32_t kReservedParamBits = 0x0000C000u;  // bits 14-15 mean nothing
constexpr uint32_t kWriteMaskShift = 16;
constexpr uint32_t kResultModShift = 20;
constexpr uint32_t kShiftShift = 24;
constexpr uint32_t kSwizzleShift = 16;
constexpr uint32_t kSrcModShift = 24;
constexpr uint32_t kIdentitySwizzle = 0xE4;       // .xyzw, two bits per component

constexpr uint32_t kResultSaturate = 1;
constexpr uint32_t kResultPartialPrecision = 2;
constexpr uint32_t kResultCentroid = 4;

// dcl usage token: usage bits 0-4, usage index bits 16-19, sampler type bits 27-30.
constexpr uint32_t kUsageMask = 0x1Fu;
constexpr uint32_t kUsageIndexShift = 16;
constexpr uint32_t kUsageIndexMask = 0x000F0000u;
constexpr uint32_t kSamplerTypeShift = 27;
constexpr uint32_t kSamplerTypeMask = 0x78000000u;

enum RegType : uint8_t {
  REG_TEMP = 0, REG_INPUT = 1, REG_CONST = 2, REG_ADDR = 3, REG_TEXTURE = 3, REG_RASTOUT = 4,
  REG_ATTROUT = 5, REG_OUTPUT = 6, REG_TEXCRDOUT = 6, REG_CONSTINT = 7, REG_COLOROUT = 8,
  REG_DEPTHOUT = 9, REG_SAMPLER = 10, REG_CONST2 = 11, REG_CONST3 = 12, REG_CONST4 = 13,
  REG_CONSTBOOL = 14, REG_LOOP = 15, REG_TEMPFLOAT16 = 16, REG_MISCTYPE = 17, REG_LABEL = 18,
  REG_PREDICATE = 19, REG_TYPE_COUNT = 20
};
enum RastoutIndex : uint8_t { RASTOUT_POSITION = 0, RASTOUT_FOG = 1, RASTOUT_POINTSIZE = 2 };
enum MiscIndex : uint8_t { MISC_POSITION = 0, MISC_FACE = 1 };

enum SrcMod : uint8_t {
  SRCMOD_NONE = 0, SRCMOD_NEG = 1, SRCMOD_BIAS = 2, SRCMOD_BIASNEG = 3, SRCMOD_SIGN = 4,
  SRCMOD_SIGNNEG = 5, SRCMOD_COMP = 6, SRCMOD_X2 = 7, SRCMOD_X2NEG = 8, SRCMOD_DZ = 9,
  SRCMOD_DW = 10, SRCMOD_ABS = 11, SRCMOD_ABSNEG = 12, SRCMOD_NOT = 13
};

enum Compare : uint8_t { CMP_GT = 1, CMP_EQ = 2, CMP_GE = 3, CMP_LT = 4, CMP_NE = 5, CMP_LE = 6 };

// Sampler types as the dcl token carries them (D3DSAMPLER_TEXTURE_TYPE >> 27).
enum SamplerType : uint8_t {
  SAMPLER_UNKNOWN = 0,
  SAMPLER_2D = D3DSTT_2D >> 27,
  SAMPLER_CUBE = D3DSTT_CUBE >> 27,
  SAMPLER_VOLUME = D3DSTT_VOLUME >> 27
};

// Declaration usages are the vertex declaration's D3DDECLUSAGE codes.
constexpr unsigned kUsageCount = D3DDECLUSAGE_SAMPLE + 1;

enum Opcode : uint16_t {
  OP_NOP = 0, OP_MOV = 1, OP_ADD = 2, OP_SUB = 3, OP_MAD = 4, OP_MUL = 5, OP_RCP = 6, OP_RSQ = 7,
  OP_DP3 = 8, OP_DP4 = 9, OP_MIN = 10, OP_MAX = 11, OP_SLT = 12, OP_SGE = 13, OP_EXP = 14,
  OP_LOG = 15, OP_LIT = 16, OP_DST = 17, OP_LRP = 18, OP_FRC = 19, OP_M4x4 = 20, OP_M4x3 = 21,
  OP_M3x4 = 22, OP_M3x3 = 23, OP_M3x2 = 24, OP_CALL = 25, OP_CALLNZ = 26, OP_LOOP = 27,
  OP_RET = 28, OP_ENDLOOP = 29, OP_LABEL = 30, OP_DCL = 31, OP_POW = 32, OP_CRS = 33,
  OP_SGN = 34, OP_ABS = 35, OP_NRM = 36, OP_SINCOS = 37, OP_REP = 38, OP_ENDREP = 39,
  OP_IF = 40, OP_IFC = 41, OP_ELSE = 42, OP_ENDIF = 43, OP_BREAK = 44, OP_BREAKC = 45,
  OP_MOVA = 46, OP_DEFB = 47, OP_DEFI = 48,
  OP_TEXCOORD = 64, OP_TEXKILL = 65, OP_TEX = 66, OP_EXPP = 78, OP_LOGP = 79, OP_CND = 80,
  OP_DEF = 81, OP_CMP = 88, OP_DP2ADD = 90, OP_DSX = 91, OP_DSY = 92, OP_TEXLDD = 93,
  OP_TEXLDL = 95,
  OP_COMMENT = 0xFFFE, OP_END = 0xFFFF
};

// Static description of an opcode; shapes that change with the model (sincos,
// tex) are settled by OpcodeShape().
struct OpcodeInfo {
  uint16_t opcode;
  const char* name;
  uint8_t dst;          // destination parameters
  uint8_t src;          // source parameters
  uint16_t vsMin;       // lowest vertex model (major << 8 | minor), 0xFFFF: not in vertex shaders
  uint16_t psMin;       // lowest pixel model, 0xFFFF: not in pixel shaders
};

const OpcodeInfo* FindOpcode(uint16_t opcode);

// The matrix instructions (m4x4 .. m3x2): one dot product a row of the
// matrix, over four components or three.
inline bool IsMatrixOpcode(uint16_t op) { return op >= OP_M4x4 && op <= OP_M3x2; }
inline unsigned MatrixRows(uint16_t op) { return op == OP_M4x4 || op == OP_M3x4 ? 4 : op == OP_M3x2 ? 2 : 3; }
inline bool MatrixFourWide(uint16_t op) { return op == OP_M4x4 || op == OP_M4x3; }
const OpcodeInfo* FindOpcodeByName(const char* name, size_t length);

// Parameter counts of `opcode` in a shader of `version`; false when the opcode
// does not exist in that model.
bool OpcodeShape(uint16_t opcode, uint32_t version, unsigned* dst, unsigned* src);

// Tokens that follow the instruction token `token` in a shader of `version`
// (model 1 carries no length field, so the opcode decides); -1 when unknown.
int InstructionParamCount(uint32_t token, uint32_t version);

// Parameter-token helpers.
constexpr uint8_t ParamRegType(uint32_t t) {
  return uint8_t(((t >> kRegTypeLowShift) & 7) | ((t >> kRegTypeHighShift) & 0x18));
}
constexpr uint32_t ParamRegBits(unsigned type, unsigned index) {
  return kParamBit | ((type & 7) << kRegTypeLowShift) | ((type & 0x18) << kRegTypeHighShift) |
         (index & kRegNumberMask);
}
constexpr unsigned SwizzleComponent(unsigned swizzle, unsigned k) { return (swizzle >> (2 * k)) & 3; }

// Appends the assembly name of a register ("r3", "oPos", "c[a0.x + 4]" is built by callers).
void AppendRegisterName(std::string& out, uint32_t version, unsigned type, unsigned index);

const char* UsageName(unsigned usage);   // "position", "texcoord", ...; null when unknown
const char* CompareName(unsigned cmp);   // "gt", ...; null when unknown

}  // namespace sh
