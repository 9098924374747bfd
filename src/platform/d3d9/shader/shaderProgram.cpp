// Bytecode checking and decoding. Every token is read within the caller's byte
// bound; every register is checked against its model's register file; flow
// control must nest and labels must exist. A program that passes is safe to
// interpret: indices are in range and every jump lands on a matching token.
#include "platform/d3d9/shader/shaderProgram.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace sh {

unsigned ShaderRegisterLimit(uint32_t version, unsigned type) {
  const unsigned model = version & 0xFFFF;
  if (IsVertexVersion(version)) {
    switch (type) {
      case REG_TEMP: return model >= 0x0201 ? 32 : 12;
      case REG_INPUT: return 16;
      case REG_CONST: return 256;
      case REG_ADDR: return 1;
      case REG_RASTOUT: return model >= 0x0300 ? 0 : 3;
      case REG_ATTROUT: return model >= 0x0300 ? 0 : 2;
      case REG_OUTPUT: return model >= 0x0300 ? 12 : 8;
      case REG_CONSTINT:
      case REG_CONSTBOOL: return model >= 0x0200 ? 16 : 0;
      case REG_LOOP: return model >= 0x0200 ? 1 : 0;
      case REG_SAMPLER: return model >= 0x0300 ? 4 : 0;
      case REG_LABEL: return model >= 0x0200 ? 2048 : 0;
      default: return 0;
    }
  }
  switch (type) {
    case REG_TEMP: return model >= 0x0201 ? 32 : model >= 0x0200 ? 12 : 2;
    case REG_INPUT: return model >= 0x0300 ? 10 : 2;
    case REG_CONST: return model >= 0x0300 ? 224 : model >= 0x0200 ? 32 : 8;
    case REG_TEXTURE: return model >= 0x0300 ? 0 : model >= 0x0200 ? 8 : 4;
    case REG_SAMPLER: return model >= 0x0200 ? 16 : 0;
    case REG_COLOROUT: return model >= 0x0200 ? 4 : 0;
    case REG_DEPTHOUT: return model >= 0x0200 ? 1 : 0;
    case REG_CONSTINT:
    case REG_CONSTBOOL: return model >= 0x0201 ? 16 : 0;
    case REG_LOOP: return model >= 0x0300 ? 1 : 0;
    case REG_MISCTYPE: return model >= 0x0300 ? 2 : 0;
    case REG_LABEL: return model >= 0x0201 ? 2048 : 0;
    default: return 0;
  }
}

namespace {

constexpr unsigned kMaxLoopDepth = 4;
constexpr unsigned kMaxIfDepth = 24;

bool KnownVersion(uint32_t v) {
  const unsigned model = v & 0xFFFF;
  if (IsVertexVersion(v)) return model == 0x0101 || model == 0x0200 || model == 0x0201 || model == 0x0300;
  if (IsPixelVersion(v))
    return model == 0x0101 || model == 0x0102 || model == 0x0103 || model == 0x0200 || model == 0x0201 ||
           model == 0x0300;
  return false;
}

struct Flow {
  uint16_t opcode;
  uint32_t instr;
};

class Decoder {
 public:
  Decoder(const uint32_t* tokens, size_t count, ShaderProgram& p, ShaderError* e)
      : m_tok(tokens), m_count(count), m_p(p), m_err(e) {}
  bool Run();

 private:
  bool Fail(size_t at, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  bool Take(uint32_t* t);
  bool ReadDst(ShaderDstOp& d);
  bool ReadSrc(ShaderSrcOp& s);
  bool ReadRelative(uint8_t* type, uint8_t* comp);
  bool CheckIndex(unsigned type, unsigned index);
  bool Instruction(uint32_t token);
  bool Declaration();
  bool Definition(uint16_t opcode);
  bool CheckOperands(ShaderInstr& in);
  bool ArithmeticSrc(const ShaderSrcOp& s);
  bool FlowControl(ShaderInstr& in);
  void NoteOutput(const ShaderDstOp& d);
  void NoteInput(unsigned type, unsigned index);
  bool Declared(unsigned type, unsigned index) const;
  bool Finish();

  const uint32_t* m_tok;
  size_t m_count;
  size_t m_pos = 0;
  size_t m_opPos = 0;
  ShaderProgram& m_p;
  ShaderError* m_err;
  uint32_t m_version = 0;
  bool m_pixel = false;
  unsigned m_model = 0;
  std::vector<Flow> m_flow;
  std::vector<int32_t> m_labels;
  std::vector<uint32_t> m_calls;
};

bool Decoder::Fail(size_t at, const char* fmt, ...) {
  if (m_err) {
    char buf[192];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    m_err->tokenOffset = at;
    m_err->text = buf;
  }
  return false;
}

bool Decoder::Take(uint32_t* t) {
  if (m_pos >= m_count) return Fail(m_pos, "bytecode ends inside an instruction");
  *t = m_tok[m_pos++];
  return true;
}

bool Decoder::CheckIndex(unsigned type, unsigned index) {
  const unsigned limit = ShaderRegisterLimit(m_version, type);
  if (limit == 0) return Fail(m_pos - 1, "register type %u is not available in this shader model", type);
  if (type == REG_RASTOUT || type == REG_MISCTYPE) {
    if (index >= limit) return Fail(m_pos - 1, "register index %u of type %u is out of range", index, type);
    return true;
  }
  if (index >= limit) {
    std::string name;
    AppendRegisterName(name, m_version, type, index);
    return Fail(m_pos - 1, "register %s is out of range", name.c_str());
  }
  return true;
}

bool Decoder::ReadRelative(uint8_t* type, uint8_t* comp) {
  if (!m_pixel && m_model < 0x0200) {  // model 1.1: a0.x, no extra token
    *type = REG_ADDR;
    *comp = 0;
    return true;
  }
  uint32_t t = 0;
  if (!Take(&t)) return false;
  if (!(t & kParamBit)) return Fail(m_pos - 1, "relative address token expected");
  const unsigned swizzle = (t >> kSwizzleShift) & 0xFF;
  if ((t & (kReservedParamBits | kRelativeBit | (0xFu << kSrcModShift))) || swizzle != (swizzle & 3) * 0x55)
    return Fail(m_pos - 1, "relative address takes one component and no modifier");
  const unsigned rt = ParamRegType(t);
  if ((rt != REG_ADDR || m_pixel) && rt != REG_LOOP) return Fail(m_pos - 1, "relative address must be a0 or aL");
  if ((t & kRegNumberMask) != 0 || !CheckIndex(rt, 0)) return Fail(m_pos - 1, "bad relative address register");
  *type = uint8_t(rt);
  *comp = uint8_t((t >> kSwizzleShift) & 3);
  return true;
}

bool Decoder::ReadDst(ShaderDstOp& d) {
  uint32_t t = 0;
  if (!Take(&t)) return false;
  if (!(t & kParamBit)) return Fail(m_pos - 1, "destination parameter expected");
  if (t & kReservedParamBits) return Fail(m_pos - 1, "reserved parameter bits are set");
  d.type = ParamRegType(t);
  d.index = uint16_t(t & kRegNumberMask);
  d.mask = uint8_t((t >> kWriteMaskShift) & 0xF);
  d.resultMod = uint8_t((t >> kResultModShift) & 0xF);
  const unsigned shift = (t >> kShiftShift) & 0xF;
  d.shift = int8_t(shift >= 8 ? int(shift) - 16 : int(shift));
  if (d.resultMod & ~7u) return Fail(m_pos - 1, "unknown result modifier");
  if (d.shift != 0 && (m_model >= 0x0200 || d.shift > 3 || d.shift < -3))
    return Fail(m_pos - 1, "result shift is not available in this shader model");
  if (!CheckIndex(d.type, d.index)) return false;
  if (t & kRelativeBit) {
    if (d.type != REG_OUTPUT || m_pixel || m_model < 0x0300)
      return Fail(m_pos - 1, "relative addressing is not allowed on this destination");
    if (!ReadRelative(&d.relType, &d.relComp)) return false;
    if (d.relType != REG_LOOP) return Fail(m_pos - 1, "output registers are indexed by aL only");
  }
  return true;
}

bool Decoder::ReadSrc(ShaderSrcOp& s) {
  uint32_t t = 0;
  if (!Take(&t)) return false;
  if (!(t & kParamBit)) return Fail(m_pos - 1, "source parameter expected");
  if (t & kReservedParamBits) return Fail(m_pos - 1, "reserved parameter bits are set");
  s.type = ParamRegType(t);
  s.index = uint16_t(t & kRegNumberMask);
  s.swizzle = uint8_t((t >> kSwizzleShift) & 0xFF);
  s.modifier = uint8_t((t >> kSrcModShift) & 0xF);
  if (s.modifier > SRCMOD_ABSNEG) return Fail(m_pos - 1, "unknown source modifier");
  if (m_model >= 0x0200 && s.modifier != SRCMOD_NONE && s.modifier != SRCMOD_NEG && s.modifier != SRCMOD_ABS &&
      s.modifier != SRCMOD_ABSNEG)
    return Fail(m_pos - 1, "source modifier is not available in this shader model");
  if (m_model < 0x0200 && (s.modifier == SRCMOD_ABS || s.modifier == SRCMOD_ABSNEG) )
    return Fail(m_pos - 1, "abs modifier is not available in this shader model");
  if (s.modifier == SRCMOD_DZ || s.modifier == SRCMOD_DW)
    return Fail(m_pos - 1, "source modifier is not available in this shader model");
  const size_t at = m_pos - 1;
  if (s.type == REG_ADDR && !m_pixel) return Fail(at, "a0 can only be used as a relative address");
  if (!CheckIndex(s.type, s.index)) return false;
  if (t & kRelativeBit) {
    const bool constOk = s.type == REG_CONST && (!m_pixel || m_model >= 0x0300);
    const bool inputOk = s.type == REG_INPUT && m_model >= 0x0300;
    if (!constOk && !inputOk) return Fail(at, "relative addressing is not allowed on this source");
    if (!ReadRelative(&s.relType, &s.relComp)) return false;
    if (inputOk && s.relType != REG_LOOP) return Fail(at, "input registers are indexed by aL only");
  }
  return true;
}

bool Decoder::Declared(unsigned type, unsigned index) const {
  for (const ShaderDecl& d : m_p.inputs)
    if (d.type == type && d.index == index) return true;
  for (const ShaderDecl& d : m_p.outputs)
    if (d.type == type && d.index == index) return true;
  for (const ShaderDecl& d : m_p.samplers)
    if (d.type == type && d.index == index) return true;
  return false;
}

bool Decoder::Declaration() {
  const size_t at = m_opPos;
  uint32_t usage = 0;
  if (!Take(&usage)) return false;
  if (!(usage & kParamBit)) return Fail(m_pos - 1, "dcl usage token expected");
  ShaderDstOp d;
  if (!ReadDst(d)) return false;
  const bool sampler = d.type == REG_SAMPLER;
  const bool usageBits = !sampler && d.type != REG_MISCTYPE && (!m_pixel || m_model >= 0x0300);
  const uint32_t allowed = kParamBit | (sampler ? kSamplerTypeMask : usageBits ? kUsageMask | kUsageIndexMask : 0);
  if (usage & ~allowed) return Fail(at, "dcl usage token has bits that mean nothing here");
  if (d.shift || (d.resultMod & kResultSaturate) || (sampler && (d.mask != 0xF || d.resultMod)) ||
      d.relType != kNoRelative)
    return Fail(at, "dcl register takes no modifier");
  ShaderDecl decl;
  decl.type = d.type;
  decl.index = d.index;
  decl.mask = d.mask;
  decl.centroid = (d.resultMod & kResultCentroid) ? 1 : 0;
  decl.usage = uint8_t(usage & kUsageMask);
  decl.usageIndex = uint8_t((usage & kUsageIndexMask) >> kUsageIndexShift);
  if (Declared(d.type, d.index)) return Fail(at, "register declared twice");
  if (d.type == REG_SAMPLER) {
    decl.samplerType = uint8_t((usage & kSamplerTypeMask) >> kSamplerTypeShift);
    if (decl.samplerType != SAMPLER_2D && decl.samplerType != SAMPLER_CUBE && decl.samplerType != SAMPLER_VOLUME)
      return Fail(at, "unknown sampler type");
    decl.usage = 0;
    decl.usageIndex = 0;
    m_p.samplers.push_back(decl);
    return true;
  }
  const bool hasUsage = !m_pixel || m_model >= 0x0300;
  if (hasUsage && decl.usage >= kUsageCount) return Fail(at, "unknown declaration usage");
  if (m_pixel) {
    if (m_model < 0x0300) {
      if (d.type != REG_INPUT && d.type != REG_TEXTURE) return Fail(at, "only v and t registers are declared");
      decl.usage = d.type == REG_INPUT ? D3DDECLUSAGE_COLOR : D3DDECLUSAGE_TEXCOORD;
      decl.usageIndex = uint8_t(d.index);
    } else if (d.type == REG_MISCTYPE) {
      decl.usage = d.index == MISC_FACE ? D3DDECLUSAGE_COLOR : D3DDECLUSAGE_POSITION;  // not linked; kept for naming
      decl.usageIndex = 0;
    } else if (d.type != REG_INPUT) {
      return Fail(at, "only inputs, vPos, vFace and samplers are declared");
    }
    m_p.inputs.push_back(decl);
    return true;
  }
  if (d.type == REG_INPUT) {
    m_p.inputs.push_back(decl);
    return true;
  }
  if (d.type == REG_OUTPUT && m_model >= 0x0300) {
    m_p.outputs.push_back(decl);
    return true;
  }
  return Fail(at, "register cannot be declared");
}

bool Decoder::Definition(uint16_t opcode) {
  const size_t at = m_opPos;
  uint32_t t = 0;
  if (!Take(&t)) return false;
  if (!(t & kParamBit)) return Fail(m_pos - 1, "definition register expected");
  const unsigned type = ParamRegType(t);
  const unsigned index = t & kRegNumberMask;
  const unsigned want = opcode == OP_DEF ? REG_CONST : opcode == OP_DEFI ? REG_CONSTINT : REG_CONSTBOOL;
  if (type != want) return Fail(at, "definition names the wrong register type");
  if (t != (ParamRegBits(type, index) | (0xFu << kWriteMaskShift)))
    return Fail(at, "definition register takes no mask or modifier");
  if (!CheckIndex(type, index)) return false;
  uint32_t v[4] = {};
  const unsigned n = opcode == OP_DEFB ? 1 : 4;
  for (unsigned k = 0; k < n; ++k)
    if (!Take(&v[k])) return false;
  if (opcode == OP_DEF) {
    ShaderFloatDef def{uint16_t(index), {}};
    memcpy(def.value, v, sizeof def.value);
    for (float f : def.value)
      if (!std::isfinite(f)) return Fail(at, "def value is not a finite number");
    m_p.floatDefs.push_back(def);
  } else if (opcode == OP_DEFI) {
    ShaderIntDef def{uint16_t(index), {int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])}};
    m_p.intDefs.push_back(def);
  } else {
    m_p.boolDefs.push_back({uint16_t(index), v[0] != 0});
  }
  return true;
}

bool Decoder::ArithmeticSrc(const ShaderSrcOp& s) {
  switch (s.type) {
    case REG_TEMP:
    case REG_INPUT:
    case REG_CONST:
      return true;
    case REG_TEXTURE:
      return m_pixel;
    case REG_MISCTYPE:
      return m_pixel;
    default:
      return false;
  }
}

void Decoder::NoteInput(unsigned type, unsigned index) {
  // Model 1 pixel shaders read colours and texture coordinates without dcl.
  if (!m_pixel || m_model >= 0x0200 || (type != REG_INPUT && type != REG_TEXTURE) || Declared(type, index)) return;
  ShaderDecl d;
  d.type = uint8_t(type);
  d.index = uint16_t(index);
  d.usage = type == REG_INPUT ? D3DDECLUSAGE_COLOR : D3DDECLUSAGE_TEXCOORD;
  d.usageIndex = uint8_t(index);
  m_p.inputs.push_back(d);
}

void Decoder::NoteOutput(const ShaderDstOp& dst) {
  ShaderDecl d;
  d.type = dst.type;
  d.index = dst.index;
  switch (dst.type) {
    case REG_RASTOUT:
      d.usage = dst.index == RASTOUT_POSITION ? D3DDECLUSAGE_POSITION : dst.index == RASTOUT_FOG ? D3DDECLUSAGE_FOG : D3DDECLUSAGE_PSIZE;
      break;
    case REG_ATTROUT: d.usage = D3DDECLUSAGE_COLOR; d.usageIndex = uint8_t(dst.index); break;
    case REG_OUTPUT:
      if (m_model >= 0x0300) return;  // declared
      d.usage = D3DDECLUSAGE_TEXCOORD;
      d.usageIndex = uint8_t(dst.index);
      break;
    case REG_COLOROUT: d.usage = D3DDECLUSAGE_COLOR; d.usageIndex = uint8_t(dst.index); break;
    case REG_DEPTHOUT: d.usage = D3DDECLUSAGE_DEPTH; break;
    case REG_TEMP:
      if (!(m_pixel && m_model < 0x0200 && dst.index == 0)) return;  // model 1 r0 is the colour result
      d.usage = D3DDECLUSAGE_COLOR;
      break;
    default:
      return;
  }
  for (ShaderDecl& o : m_p.outputs)
    if (o.type == d.type && o.index == d.index) {
      o.mask |= dst.mask;
      return;
    }
  d.mask = dst.mask;
  m_p.outputs.push_back(d);
}

bool Decoder::CheckOperands(ShaderInstr& in) {
  const size_t at = m_opPos;
  const uint16_t op = in.opcode;
  auto srcIs = [&](unsigned k, unsigned type) {
    const ShaderSrcOp& s = in.src[k];
    return s.type == type && s.relType == kNoRelative && s.swizzle == kIdentitySwizzle && s.modifier == SRCMOD_NONE;
  };
  switch (op) {
    case OP_IF:
      if (!srcIs(0, REG_CONSTBOOL)) return Fail(at, "if takes a bool register");
      return true;
    case OP_CALL:
    case OP_LABEL:
      if (!srcIs(0, REG_LABEL)) return Fail(at, "a label register is expected");
      return true;
    case OP_CALLNZ:
      if (!srcIs(0, REG_LABEL) || !srcIs(1, REG_CONSTBOOL)) return Fail(at, "callnz takes a label and a bool");
      return true;
    case OP_LOOP:
      if (!srcIs(0, REG_LOOP) || !srcIs(1, REG_CONSTINT)) return Fail(at, "loop takes aL and an integer register");
      return true;
    case OP_REP:
      if (!srcIs(0, REG_CONSTINT)) return Fail(at, "rep takes an integer register");
      return true;
    default:
      break;
  }
  // Texture reads: a sampler in the second slot, declared.
  const bool texOp = (op == OP_TEX && m_model >= 0x0200) || op == OP_TEXLDL || op == OP_TEXLDD;
  for (unsigned k = 0; k < in.srcCount; ++k) {
    if (texOp && k == 1) {
      const ShaderSrcOp& smp = in.src[1];  // its swizzle reorders the texel
      if (smp.type != REG_SAMPLER || smp.relType != kNoRelative || smp.modifier != SRCMOD_NONE)
        return Fail(at, "a sampler register is expected");
      if (!Declared(REG_SAMPLER, in.src[1].index)) return Fail(at, "sampler s%u is not declared", in.src[1].index);
      continue;
    }
    if (!ArithmeticSrc(in.src[k])) return Fail(at, "source register type %u is not allowed here", in.src[k].type);
    const ShaderSrcOp& s = in.src[k];
    if ((s.type == REG_INPUT || s.type == REG_MISCTYPE || (s.type == REG_TEXTURE && m_pixel)) &&
        (m_model >= 0x0200 || !m_pixel) && s.relType == kNoRelative && !Declared(s.type, s.index))
      return Fail(at, "input register is read without a dcl");
    NoteInput(s.type, s.index);
  }
  if (IsMatrixOpcode(op)) {
    if (in.src[1].index + MatrixRows(op) > ShaderRegisterLimit(m_version, in.src[1].type))
      return Fail(at, "matrix rows run past the register file");
  }
  if (!in.hasDst) return true;
  ShaderDstOp& d = in.dst;
  if (in.dst.mask == 0) return Fail(at, "empty write mask");
  switch (op) {
    case OP_MOVA:
      if (d.type != REG_ADDR) return Fail(at, "mova writes a0");
      break;
    case OP_TEXKILL:
      if (d.type != REG_TEMP && d.type != REG_TEXTURE && !(d.type == REG_INPUT && m_model >= 0x0300))
        return Fail(at, "texkill takes r, t or (model 3) v");
      if (d.type != REG_TEMP && m_model >= 0x0200 && !Declared(d.type, d.index))
        return Fail(at, "input register is read without a dcl");
      NoteInput(d.type, d.index);
      return true;
    case OP_TEXCOORD:
    case OP_TEX:
      if (m_model < 0x0200) {
        if (d.type != REG_TEXTURE) return Fail(at, "model 1 texture instructions write t registers");
        NoteInput(REG_TEXTURE, d.index);
        return true;
      }
      if (d.type != REG_TEMP && !(d.type == REG_COLOROUT || d.type == REG_DEPTHOUT))
        return Fail(at, "texture result must be a temporary register");
      break;
    case OP_SINCOS:
      if (d.mask & ~3u) return Fail(at, "sincos writes .x, .y or .xy");
      if (m_model < 0x0300 && (in.src[1].type != REG_CONST || in.src[2].type != REG_CONST))
        return Fail(at, "sincos takes two constant registers in this model");
      break;
    case OP_CRS:
      if (d.mask & 8u) return Fail(at, "crs cannot write .w");
      break;
    default:
      if (d.type == REG_ADDR) {
        if (m_pixel || op != OP_MOV || m_model >= 0x0200) return Fail(at, "a0 is written by mova only");
        if (d.mask != 1) return Fail(at, "this shader model has a0.x only");
      }
      break;
  }
  switch (d.type) {
    case REG_TEMP:
    case REG_RASTOUT:
    case REG_ATTROUT:
    case REG_OUTPUT:
    case REG_COLOROUT:
    case REG_DEPTHOUT:
      break;
    case REG_ADDR:  // a0 in vertex shaders, t in model 1 pixel shaders
      if (!m_pixel || m_model < 0x0200) break;
      return Fail(at, "destination register type is not writable");
    default:
      return Fail(at, "destination register type is not writable");
  }
  if (d.type == REG_OUTPUT && m_model >= 0x0300 && !Declared(REG_OUTPUT, d.index) && d.relType == kNoRelative)
    return Fail(at, "output register is written without a dcl");
  NoteOutput(d);
  return true;
}

bool Decoder::FlowControl(ShaderInstr& in) {
  const size_t at = m_opPos;
  const uint32_t self = uint32_t(m_p.code.size());
  unsigned loops = 0, ifs = 0;
  for (const Flow& f : m_flow) (f.opcode == OP_LOOP || f.opcode == OP_REP ? loops : ifs)++;
  switch (in.opcode) {
    case OP_IF:
    case OP_IFC:
      if (ifs >= kMaxIfDepth) return Fail(at, "if nested too deeply");
      m_flow.push_back({in.opcode, self});
      return true;
    case OP_ELSE:
      if (m_flow.empty() || (m_flow.back().opcode != OP_IF && m_flow.back().opcode != OP_IFC))
        return Fail(at, "else without if");
      m_p.code[m_flow.back().instr].target = self;
      m_flow.back() = {OP_ELSE, self};
      return true;
    case OP_ENDIF:
      if (m_flow.empty() || (m_flow.back().opcode != OP_IF && m_flow.back().opcode != OP_IFC &&
                             m_flow.back().opcode != OP_ELSE))
        return Fail(at, "endif without if");
      m_p.code[m_flow.back().instr].target = self;
      m_flow.pop_back();
      return true;
    case OP_LOOP:
    case OP_REP:
      if (loops >= kMaxLoopDepth) return Fail(at, "loops nested too deeply");
      m_flow.push_back({in.opcode, self});
      return true;
    case OP_ENDLOOP:
    case OP_ENDREP: {
      const uint16_t opener = in.opcode == OP_ENDLOOP ? OP_LOOP : OP_REP;
      if (m_flow.empty() || m_flow.back().opcode != opener)
        return Fail(at, in.opcode == OP_ENDLOOP ? "endloop without loop" : "endrep without rep");
      m_p.code[m_flow.back().instr].target = self;
      in.target = m_flow.back().instr;
      m_flow.pop_back();
      return true;
    }
    case OP_BREAK:
    case OP_BREAKC:
      for (size_t k = m_flow.size(); k-- > 0;)
        if (m_flow[k].opcode == OP_LOOP || m_flow[k].opcode == OP_REP) {
          in.target = m_flow[k].instr;
          return true;
        }
      return Fail(at, "break outside a loop");
    case OP_RET:
      if (!m_flow.empty()) return Fail(at, "ret inside a flow-control block");
      return true;
    case OP_LABEL: {
      if (!m_flow.empty()) return Fail(at, "label inside a flow-control block");
      const unsigned l = in.src[0].index;
      if (m_labels[l] >= 0) return Fail(at, "label l%u defined twice", l);
      m_labels[l] = int32_t(self);
      return true;
    }
    case OP_CALL:
    case OP_CALLNZ:
      m_calls.push_back(self);
      return true;
    default:
      return true;
  }
}

bool Decoder::Instruction(uint32_t token) {
  const uint16_t opcode = uint16_t(token & kOpcodeMask);
  const size_t at = m_opPos;
  if (token & kParamBit) return Fail(at, "instruction token expected");
  if (token & kCoissueBit) return Fail(at, "co-issued instructions are not supported");
  if (token & kPredicatedBit) return Fail(at, "predicated instructions are not supported");
  if (token & kReservedInstrBits) return Fail(at, "reserved instruction bits are set");
  unsigned nd = 0, ns = 0;
  if (!OpcodeShape(opcode, m_version, &nd, &ns)) {
    const OpcodeInfo* info = FindOpcode(opcode);
    if (!info) return Fail(at, "unknown opcode %u", opcode);
    return Fail(at, "%s is not available in this shader model", info->name);
  }
  const unsigned length = (token & kLengthMask) >> kLengthShift;
  const unsigned control = (token & kControlMask) >> kControlShift;
  const size_t start = m_pos;

  if ((opcode == OP_DCL || opcode == OP_DEF || opcode == OP_DEFI || opcode == OP_DEFB) && control != 0)
    return Fail(at, "unexpected instruction control bits");
  if (opcode == OP_DCL) {
    if (!Declaration()) return false;
  } else if (opcode == OP_DEF || opcode == OP_DEFI || opcode == OP_DEFB) {
    if (!Definition(opcode)) return false;
  } else {
    ShaderInstr in;
    in.opcode = opcode;
    in.tokenOffset = uint32_t(at);
    in.control = uint8_t(control);
    in.hasDst = uint8_t(nd);
    in.srcCount = uint8_t(ns);
    if (opcode == OP_IFC || opcode == OP_BREAKC) {
      if (control < CMP_GT || control > CMP_LE) return Fail(at, "unknown comparison");
    } else if (opcode == OP_TEX && m_model >= 0x0200) {
      if (control & ~3u) return Fail(at, "unknown texld variant");
      if ((control & 3u) == 3u) return Fail(at, "texld cannot be both projected and biased");
    } else if (control != 0) {
      return Fail(at, "unexpected instruction control bits");
    }
    if (nd && !ReadDst(in.dst)) return false;
    for (unsigned k = 0; k < ns; ++k)
      if (!ReadSrc(in.src[k])) return false;
    if (!CheckOperands(in)) return false;
    if (!FlowControl(in)) return false;
    m_p.code.push_back(in);
  }
  const size_t used = m_pos - start;
  const size_t expected = m_model >= 0x0200 ? used : 0;  // model 1 has no length field
  if (length != expected)
    return Fail(at, "instruction length field is %u, %zu expected", length, expected);
  return true;
}

bool Decoder::Finish() {
  if (!m_flow.empty()) {
    const ShaderInstr& open = m_p.code[m_flow.back().instr];
    return Fail(open.tokenOffset, "flow-control block is not closed");
  }
  for (uint32_t c : m_calls) {
    ShaderInstr& in = m_p.code[c];
    const int32_t l = m_labels[in.src[0].index];
    if (l < 0) return Fail(in.tokenOffset, "call to undefined label l%u", in.src[0].index);
    in.target = uint32_t(l);
  }
  m_p.floatConstCount = ShaderRegisterLimit(m_version, REG_CONST);
  m_p.floatDefSlot.assign(m_p.floatConstCount, -1);
  for (size_t k = 0; k < m_p.floatDefs.size(); ++k) m_p.floatDefSlot[m_p.floatDefs[k].index] = int16_t(k);
  m_p.sizeBytes = m_pos * 4;
  return true;
}

bool Decoder::Run() {
  if (!m_tok || m_count == 0) return Fail(0, "no bytecode");
  m_version = m_tok[0];
  if (!KnownVersion(m_version)) return Fail(0, "unknown shader version token 0x%08x", m_version);
  m_pixel = IsPixelVersion(m_version);
  m_model = m_version & 0xFFFF;
  m_p.version = m_version;
  m_labels.assign(2048, -1);
  m_pos = 1;
  for (;;) {
    if (m_pos >= m_count) return Fail(m_pos, "bytecode has no end token");
    m_opPos = m_pos;
    const uint32_t token = m_tok[m_pos++];
    const uint16_t opcode = uint16_t(token & kOpcodeMask);
    if (token == kEndToken) break;
    if (opcode == OP_COMMENT && !(token & kParamBit)) {
      const size_t words = (token & kCommentLengthMask) >> kCommentLengthShift;
      if (words > m_count - m_pos) return Fail(m_opPos, "comment runs past the end of the bytecode");
      m_pos += words;
      continue;
    }
    if (!Instruction(token)) return false;
  }
  return Finish();
}

}  // namespace

bool ShaderDecode(const uint32_t* tokens, size_t maxBytes, ShaderProgram* out, ShaderError* error) {
  ShaderProgram local;
  ShaderProgram& p = out ? *out : local;
  p = ShaderProgram();
  Decoder d(tokens, maxBytes / 4, p, error);
  if (d.Run()) return true;
  p = ShaderProgram();
  return false;
}

bool ShaderValidateBytecode(const uint32_t* tokens, size_t maxBytes, ShaderError* error) {
  return ShaderDecode(tokens, maxBytes, nullptr, error);
}

}  // namespace sh
