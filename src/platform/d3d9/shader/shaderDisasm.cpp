// The disassembler walks tokens the way the validator does (bounded reads,
// lengths from the opcode table in model 1) but prints instead of checking.
// Floats print with nine significant digits so that def values survive a
// round trip through the assembler bit for bit.
#include "platform/d3d9/shader/shaderDisasm.h"

#include <cstdio>
#include <cstring>

#include "platform/d3d9/shader/shaderTokens.h"

namespace sh {

namespace {

// A float constant widened through its bits, so a denormal keeps its value
// on a thread whose floating-point unit reads denormal inputs as zero.
double WidenFloatBits(uint32_t bits) {
  uint64_t sign = uint64_t(bits >> 31) << 63;
  uint32_t exponent = (bits >> 23) & 0xFF, mantissa = bits & 0x7FFFFF;
  uint64_t out = sign;
  if (exponent == 0xFF) {
    out |= 0x7FFull << 52 | uint64_t(mantissa) << 29;
  } else if (exponent != 0) {
    out |= uint64_t(exponent - 127 + 1023) << 52 | uint64_t(mantissa) << 29;
  } else if (mantissa != 0) {
    int shift = 0;
    for (; !(mantissa & 0x800000); ++shift) mantissa <<= 1;
    out |= uint64_t(1023 - 126 - shift) << 52 | uint64_t(mantissa & 0x7FFFFF) << 29;
  }
  double d;
  memcpy(&d, &out, 8);
  return d;
}

class Printer {
 public:
  Printer(const uint32_t* t, size_t count) : m_tok(t), m_count(count) {}
  std::string Run();

 private:
  bool Take(uint32_t* t) {
    if (m_pos >= m_count) return false;
    *t = m_tok[m_pos++];
    return true;
  }
  bool Relative(std::string& out, unsigned index);
  bool Dst(std::string& out, bool withMask = true);
  bool Src(std::string& out);
  bool Instruction(uint32_t token, std::string& line);

  const uint32_t* m_tok;
  size_t m_count;
  size_t m_pos = 0;
  uint32_t m_version = 0;
};

// "[a0.x + 7]" after a register whose number is carried inside the brackets.
bool Printer::Relative(std::string& out, unsigned index) {
  unsigned type = REG_ADDR, comp = 0;
  if (!IsPixelVersion(m_version) && (m_version & 0xFFFF) < 0x0200) {
    type = REG_ADDR;
  } else {
    uint32_t t;
    if (!Take(&t)) return false;
    type = ParamRegType(t);
    comp = (t >> kSwizzleShift) & 3;
  }
  out += '[';
  if (type == REG_LOOP) {
    out += "aL";
  } else {
    out += "a0.";
    out += "xyzw"[comp];
  }
  if (index) out += " + " + std::to_string(index);
  out += ']';
  return true;
}

bool Printer::Dst(std::string& out, bool withMask) {
  uint32_t t;
  if (!Take(&t)) return false;
  const unsigned type = ParamRegType(t), index = t & kRegNumberMask;
  if (t & kRelativeBit) {
    std::string name;
    AppendRegisterName(name, m_version, type, 0);
    out += name.substr(0, name.size() - 1);  // drop the "0"
    if (!Relative(out, index)) return false;
  } else {
    AppendRegisterName(out, m_version, type, index);
  }
  const unsigned mask = (t >> kWriteMaskShift) & 0xF;
  if (withMask && mask != 0xF) {
    out += '.';
    for (unsigned k = 0; k < 4; ++k)
      if (mask & (1u << k)) out += "xyzw"[k];
  }
  return true;
}

bool Printer::Src(std::string& out) {
  uint32_t t;
  if (!Take(&t)) return false;
  const unsigned type = ParamRegType(t), index = t & kRegNumberMask;
  const unsigned mod = (t >> kSrcModShift) & 0xF;
  if (mod == SRCMOD_NEG || mod == SRCMOD_ABSNEG || mod == SRCMOD_BIASNEG || mod == SRCMOD_SIGNNEG ||
      mod == SRCMOD_X2NEG)
    out += '-';
  if (mod == SRCMOD_COMP) out += "1-";
  if (t & kRelativeBit) {
    std::string name;
    AppendRegisterName(name, m_version, type, 0);
    out += name.substr(0, name.size() - 1);
    if (!Relative(out, index)) return false;
  } else {
    AppendRegisterName(out, m_version, type, index);
  }
  switch (mod) {
    case SRCMOD_ABS: case SRCMOD_ABSNEG: out += "_abs"; break;
    case SRCMOD_BIAS: case SRCMOD_BIASNEG: out += "_bias"; break;
    case SRCMOD_SIGN: case SRCMOD_SIGNNEG: out += "_bx2"; break;
    case SRCMOD_X2: case SRCMOD_X2NEG: out += "_x2"; break;
    default: break;
  }
  const unsigned swz = (t >> kSwizzleShift) & 0xFF;
  if (swz != kIdentitySwizzle && type != REG_LABEL && type != REG_CONSTBOOL) {
    out += '.';
    const bool replicate = swz == (swz & 3) * 0x55;
    for (unsigned k = 0; k < (replicate ? 1u : 4u); ++k) out += "xyzw"[SwizzleComponent(swz, k)];
  }
  return true;
}

bool Printer::Instruction(uint32_t token, std::string& line) {
  const uint16_t opcode = uint16_t(token & kOpcodeMask);
  const unsigned control = (token & kControlMask) >> kControlShift;
  const unsigned model = m_version & 0xFFFF;
  char num[32];
  if (opcode == OP_DCL) {
    uint32_t usage;
    if (!Take(&usage) || m_pos >= m_count) return false;
    const uint32_t dst = m_tok[m_pos];
    const unsigned type = ParamRegType(dst);
    line = "dcl";
    if (type == REG_SAMPLER) {
      const unsigned st = (usage & kSamplerTypeMask) >> kSamplerTypeShift;
      line += st == SAMPLER_CUBE ? "_cube" : st == SAMPLER_VOLUME ? "_volume" : "_2d";
    } else if (type != REG_MISCTYPE && (!IsPixelVersion(m_version) || model >= 0x0300)) {
      const char* name = UsageName(usage & kUsageMask);
      if (!name) return false;
      line += '_';
      line += name;
      const unsigned idx = (usage & kUsageIndexMask) >> kUsageIndexShift;
      if (idx) line += std::to_string(idx);
    }
    const unsigned mod = (dst >> kResultModShift) & 0xF;
    if (mod & kResultPartialPrecision) line += "_pp";
    if (mod & kResultCentroid) line += "_centroid";
    line += ' ';
    return Dst(line, type != REG_SAMPLER);
  }
  if (opcode == OP_DEF || opcode == OP_DEFI || opcode == OP_DEFB) {
    line = opcode == OP_DEF ? "def " : opcode == OP_DEFI ? "defi " : "defb ";
    if (!Dst(line, false)) return false;
    const unsigned n = opcode == OP_DEFB ? 1 : 4;
    for (unsigned k = 0; k < n; ++k) {
      uint32_t v;
      if (!Take(&v)) return false;
      if (opcode == OP_DEF) {
        snprintf(num, sizeof num, ", %.9g", WidenFloatBits(v));
      } else if (opcode == OP_DEFI) {
        snprintf(num, sizeof num, ", %d", int32_t(v));
      } else {
        snprintf(num, sizeof num, ", %s", v ? "true" : "false");
      }
      line += num;
    }
    return true;
  }
  unsigned nd = 0, ns = 0;
  if (!OpcodeShape(opcode, m_version, &nd, &ns)) return false;
  const OpcodeInfo* info = FindOpcode(opcode);
  if (opcode == OP_IFC || opcode == OP_BREAKC) {
    const char* cmp = CompareName(control);
    if (!cmp) return false;
    line = opcode == OP_IFC ? "if_" : "break_";
    line += cmp;
  } else if (opcode == OP_TEX) {
    line = model < 0x0200 && IsPixelVersion(m_version) ? "tex"
           : control == (kTexldProject >> kControlShift) ? "texldp"
           : control == (kTexldBias >> kControlShift) ? "texldb" : "texld";
  } else {
    line = info->name;
  }
  std::string dst;
  if (nd) {
    if (m_pos >= m_count) return false;
    const uint32_t d = m_tok[m_pos];
    const unsigned mod = (d >> kResultModShift) & 0xF;
    const unsigned shift = (d >> kShiftShift) & 0xF;
    static const char* const kShift[16] = {"", "_x2", "_x4", "_x8", "", "", "", "", "",
                                           "", "", "", "", "_d8", "_d4", "_d2"};
    line += kShift[shift];
    if (mod & kResultSaturate) line += "_sat";
    if (mod & kResultPartialPrecision) line += "_pp";
    if (mod & kResultCentroid) line += "_centroid";
    if (!Dst(dst)) return false;
  }
  line += ' ';
  line += dst;
  for (unsigned k = 0; k < ns; ++k) {
    if (nd || k) line += ", ";
    if (!Src(line)) return false;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return true;
}

std::string Printer::Run() {
  std::string out;
  if (m_count == 0) return "// no bytecode\n";
  m_version = m_tok[m_pos++];
  if (!IsPixelVersion(m_version) && !IsVertexVersion(m_version)) return "// bad version token\n";
  const unsigned model = m_version & 0xFFFF;
  out += IsPixelVersion(m_version) ? "ps_" : "vs_";
  out += std::to_string(VersionMajor(m_version));
  out += '_';
  out += model == 0x0201 ? std::string("x") : std::to_string(VersionMinor(m_version));
  out += '\n';
  while (m_pos < m_count) {
    const size_t at = m_pos;
    const uint32_t token = m_tok[m_pos++];
    if (token == kEndToken) return out;
    if ((token & kOpcodeMask) == OP_COMMENT && !(token & kParamBit)) {
      m_pos += (token & kCommentLengthMask) >> kCommentLengthShift;
      continue;
    }
    std::string line;
    const int params = InstructionParamCount(token, m_version);
    if ((token & kParamBit) || params < 0 || !Instruction(token, line) || m_pos != at + 1 + size_t(params)) {
      char bad[48];
      snprintf(bad, sizeof bad, "// bad token 0x%08x\n", unsigned(token));
      return out + bad;
    }
    out += line;
    out += '\n';
  }
  return out + "// no end token\n";
}

}  // namespace

std::string ShaderDisassemble(const uint32_t* tokens, size_t maxBytes) {
  if (!tokens) return "// no bytecode\n";
  return Printer(tokens, maxBytes / 4).Run();
}

}  // namespace sh
