// One pass over the decoded instructions, one GLSL statement each. Flow
// control maps onto GLSL's (if, for, break, functions for labels): Direct3D's
// uniform loops and per-pixel branches are both structured, so no mask is
// kept. Scalar operations read the last swizzled component, as the
// interpreter does; a write mask keeps the other components.
#include "platform/d3d9gl/glShaderWriter.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

using namespace sh;

const char kComp[] = "xyzw";

std::string Float(float v) {
  char text[48];
  std::snprintf(text, sizeof(text), "%.9g", double(v));
  std::string s = text;
  if (s == "inf") return "(1.0/0.0)";
  if (s == "-inf") return "(-1.0/0.0)";
  if (s == "nan" || s == "-nan") return "(0.0/0.0)";
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string Vec4(const float v[4]) {
  return "vec4(" + Float(v[0]) + ", " + Float(v[1]) + ", " + Float(v[2]) + ", " + Float(v[3]) + ")";
}

std::string UsageVarying(unsigned usage, unsigned index) {
  switch (usage) {
    case D3DDECLUSAGE_COLOR: return "d3d_color" + std::to_string(index);
    case D3DDECLUSAGE_TEXCOORD: return "d3d_texcoord" + std::to_string(index);
    case D3DDECLUSAGE_FOG: return "d3d_fog" + std::to_string(index);
    default: return "d3d_u" + std::to_string(usage) + "_" + std::to_string(index);
  }
}

class Writer {
 public:
  Writer(const ShaderProgram& p, std::string* error)
      : P(p), m_pixel(p.IsPixel()), m_model(p.Model()), m_prefix(m_pixel ? "ps_" : "vs_"), m_error(error) {}

  bool Write(const std::vector<std::string>& pixelInputs, glShaderText* out);

 private:
  bool Fail(const std::string& why) {
    if (m_error && m_error->empty()) *m_error = why;
    return false;
  }
  std::string Reg(unsigned type, unsigned index, uint8_t relType, uint8_t relComp);
  std::string Src(const ShaderSrcOp& s);
  std::string Scalar(const ShaderSrcOp& s) { return "(" + Src(s) + ").w"; }
  std::string Compare(unsigned control, const ShaderSrcOp& a, const ShaderSrcOp& b);
  bool Store(const ShaderInstr& in, const std::string& value);
  bool Instruction(const ShaderInstr& in);
  bool Texture(const ShaderInstr& in);
  // A 2D read whose level comes from the coordinate's per-pixel derivatives,
  // scaled by `scale` (a bias of b: 2^b).
  static std::string Sample2D(const std::string& sampler, const std::string& coord, const std::string& scale = "");
  std::string OutputName(unsigned type, unsigned index);
  void Line(const std::string& s) { m_body += std::string(2 * (m_depth + 1), ' ') + s + "\n"; }
  const ShaderDecl* Decl(const std::vector<ShaderDecl>& list, unsigned type, unsigned index) const {
    for (const ShaderDecl& d : list)
      if (d.type == type && d.index == index) return &d;
    return nullptr;
  }

  const ShaderProgram& P;
  const bool m_pixel;
  const unsigned m_model;
  const std::string m_prefix;
  std::string* m_error;
  std::string m_body;
  int m_depth = 0;
  unsigned m_loopDepth = 0;  // aL of the innermost loop is aL<depth - 1>
  std::set<std::string> m_varyings;   // declared in or out
  std::set<unsigned> m_samplers;
  bool m_usesRelativeConst = false;
};

std::string Writer::OutputName(unsigned type, unsigned index) {
  if (type == REG_RASTOUT) return index == RASTOUT_POSITION ? "d3d_pos" : index == RASTOUT_FOG ? "d3d_ofog" : "d3d_opts";
  if (type == REG_ATTROUT) return UsageVarying(D3DDECLUSAGE_COLOR, index);
  if (m_model < 0x0300) return UsageVarying(D3DDECLUSAGE_TEXCOORD, index);  // oT
  const ShaderDecl* d = Decl(P.outputs, REG_OUTPUT, index);
  if (!d) return "";
  if (d->usage == D3DDECLUSAGE_POSITION && d->usageIndex == 0) return "d3d_pos";
  if (d->usage == D3DDECLUSAGE_PSIZE) return "d3d_opts";
  return UsageVarying(d->usage, d->usageIndex);
}

std::string Writer::Reg(unsigned type, unsigned index, uint8_t relType, uint8_t relComp) {
  const std::string rel = relType == kNoRelative ? ""
                          : relType == REG_LOOP  ? " + aL" + std::to_string(m_loopDepth ? m_loopDepth - 1 : 0)
                                                 : std::string(" + a0.") + kComp[relComp];
  switch (type) {
    case REG_TEMP: return "r" + std::to_string(index);
    case REG_INPUT:
      if (relType != kNoRelative) return Fail("relative input register"), "";
      if (!m_pixel) return "v" + std::to_string(index);
      if (m_model < 0x0300) {
        m_varyings.insert(UsageVarying(D3DDECLUSAGE_COLOR, index));
        return UsageVarying(D3DDECLUSAGE_COLOR, index);
      } else {
        const ShaderDecl* d = Decl(P.inputs, REG_INPUT, index);
        if (!d) return Fail("undeclared input v" + std::to_string(index)), "";
        m_varyings.insert(UsageVarying(d->usage, d->usageIndex));
        return UsageVarying(d->usage, d->usageIndex);
      }
    case REG_CONST:
      if (relType != kNoRelative) {
        m_usesRelativeConst = true;
        return m_prefix + "cr(" + std::to_string(index) + rel + ")";
      }
      if (index < P.floatDefSlot.size() && P.floatDefSlot[index] >= 0)
        return Vec4(P.floatDefs[size_t(P.floatDefSlot[index])].value);
      if (index >= P.floatConstCount || index >= glFloatConstants(m_pixel)) return "vec4(0.0)";
      return m_prefix + "c[" + std::to_string(index) + "]";
    case REG_ADDR:  // a0 in vertex programs, t in pixel programs
      if (!m_pixel) return "vec4(a0)";
      if (m_model < 0x0200) return "t" + std::to_string(index);  // loaded by tex and texcoord
      m_varyings.insert(UsageVarying(D3DDECLUSAGE_TEXCOORD, index));
      return UsageVarying(D3DDECLUSAGE_TEXCOORD, index);
    case REG_RASTOUT:
    case REG_ATTROUT:
    case REG_OUTPUT: {
      const std::string name = OutputName(type, index);
      if (name.empty()) return Fail("undeclared output o" + std::to_string(index)), "";
      if (name != "d3d_pos" && name.rfind("d3d_o", 0) != 0) m_varyings.insert(name);
      return name;
    }
    case REG_COLOROUT: return "oC" + std::to_string(index);
    case REG_DEPTHOUT: return "d3d_depth";
    case REG_MISCTYPE:
      return index == MISC_POSITION ? "vec4(floor(gl_FragCoord.xy), 0.0, 0.0)"
                                    : "vec4(gl_FrontFacing ? 1.0 : -1.0)";
    case REG_LOOP: return "vec4(float(aL" + std::to_string(m_loopDepth ? m_loopDepth - 1 : 0) + "))";
    default: return Fail("register type " + std::to_string(type)), "";
  }
}

std::string Writer::Src(const ShaderSrcOp& s) {
  std::string r = Reg(s.type, s.index, s.relType, s.relComp);
  if (s.swizzle != kIdentitySwizzle) {
    r = "(" + r + ").";
    for (unsigned k = 0; k < 4; ++k) r += kComp[SwizzleComponent(s.swizzle, k)];
  }
  switch (s.modifier) {
    case SRCMOD_NONE: return r;
    case SRCMOD_NEG: return "(-" + r + ")";
    case SRCMOD_ABS: return "abs(" + r + ")";
    case SRCMOD_ABSNEG: return "(-abs(" + r + "))";
    case SRCMOD_BIAS: return "(" + r + " - 0.5)";
    case SRCMOD_BIASNEG: return "(0.5 - " + r + ")";
    case SRCMOD_SIGN: return "(" + r + " * 2.0 - 1.0)";
    case SRCMOD_SIGNNEG: return "(1.0 - " + r + " * 2.0)";
    case SRCMOD_COMP: return "(1.0 - " + r + ")";
    case SRCMOD_X2: return "(" + r + " * 2.0)";
    case SRCMOD_X2NEG: return "(" + r + " * -2.0)";
    default: return Fail("source modifier " + std::to_string(s.modifier)), r;
  }
}

std::string Writer::Compare(unsigned control, const ShaderSrcOp& a, const ShaderSrcOp& b) {
  static const char* const kOps[] = {"", ">", "==", ">=", "<", "!=", "<="};
  if (control < 1 || control > 6) return Fail("comparison " + std::to_string(control)), "false";
  return Scalar(a) + " " + kOps[control] + " " + Scalar(b);
}

bool Writer::Store(const ShaderInstr& in, const std::string& value) {
  const ShaderDstOp& d = in.dst;
  std::string v = value;
  if (d.shift) v = "(" + v + " * " + Float(d.shift > 0 ? float(1 << d.shift) : 1.f / float(1 << -d.shift)) + ")";
  if (d.resultMod & kResultSaturate) v = "clamp(" + v + ", 0.0, 1.0)";
  if (d.type == REG_ADDR && !m_pixel) {
    v = m_model >= 0x0200 ? "floor(" + v + " + 0.5)" : "floor(" + v + ")";
    v = "ivec4(clamp(" + v + ", -4096.0, 4096.0))";
  }
  if (d.relType != kNoRelative) return Fail("relative register write");
  const std::string reg = d.type == REG_ADDR && !m_pixel ? "a0" : Reg(d.type, d.index, kNoRelative, 0);
  if (reg.empty()) return false;
  std::string mask;
  for (unsigned k = 0; k < 4; ++k)
    if (d.mask & (1u << k)) mask += kComp[k];
  if (d.type == REG_DEPTHOUT) {
    Line("d3d_depth = (" + v + ").x;");
    return true;
  }
  Line(reg + (mask == "xyzw" ? "" : "." + mask) + " = (" + v + ")" + (mask == "xyzw" ? "" : "." + mask) + ";");
  return true;
}

std::string Writer::Sample2D(const std::string& sampler, const std::string& coord, const std::string& scale) {
  const std::string c = "(" + coord + ")", k = scale.empty() ? "" : " * " + scale;
  return "textureGrad(" + sampler + ", " + c + ", d3d_dx(" + c + ")" + k + ", d3d_dy(" + c + ")" + k + ")";
}

bool Writer::Texture(const ShaderInstr& in) {
  if (m_pixel && m_model < 0x0200) {  // tex tN: stage N at coordinate set N
    if (in.opcode != OP_TEX) return Fail("texture instruction of model 1");
    const unsigned n = in.dst.index;
    m_samplers.insert(n);
    m_varyings.insert(UsageVarying(D3DDECLUSAGE_TEXCOORD, n));
    Line("t" + std::to_string(n) + " = " + Sample2D(m_prefix + "s" + std::to_string(n),
                                                    UsageVarying(D3DDECLUSAGE_TEXCOORD, n) + ".xy") + ";");
    return true;
  }
  const unsigned s = in.src[1].index;
  uint8_t type = SAMPLER_2D;
  for (const ShaderDecl& d : P.samplers)
    if (d.index == s) type = d.samplerType;
  if (type != SAMPLER_2D && type != SAMPLER_CUBE) return Fail("volume textures");
  m_samplers.insert(s | (type == SAMPLER_CUBE ? 0x100u : 0u));
  const std::string sampler = m_prefix + "s" + std::to_string(s);
  const std::string coord = Src(in.src[0]);
  const std::string c = type == SAMPLER_CUBE ? "(" + coord + ").xyz" : "(" + coord + ").xy";
  std::string read;
  if (in.opcode == OP_TEXLDL || !m_pixel) {
    read = "textureLod(" + sampler + ", " + c + ", (" + coord + ").w)";
  } else if (in.opcode == OP_TEXLDD) {
    const std::string cut = type == SAMPLER_CUBE ? ").xyz" : ").xy";
    read = "textureGrad(" + sampler + ", " + c + ", (" + Src(in.src[2]) + cut + ", (" + Src(in.src[3]) + cut + ")";
  } else if (in.control & (kTexldProject >> kControlShift)) {
    const std::string projected = "(" + coord + (type == SAMPLER_CUBE ? ").xyz" : ").xy") + " / (" + coord + ").w";
    read = type == SAMPLER_CUBE ? "texture(" + sampler + ", " + projected + ")" : Sample2D(sampler, projected);
  } else if (in.control & (kTexldBias >> kControlShift)) {
    read = type == SAMPLER_CUBE ? "texture(" + sampler + ", " + c + ", (" + coord + ").w)"
                                : Sample2D(sampler, c, "exp2((" + coord + ").w)");
  } else {
    read = type == SAMPLER_CUBE ? "texture(" + sampler + ", " + c + ")" : Sample2D(sampler, c);
  }
  if (in.src[1].swizzle != kIdentitySwizzle) {
    read = "(" + read + ").";
    for (unsigned k = 0; k < 4; ++k) read += kComp[SwizzleComponent(in.src[1].swizzle, k)];
  }
  return Store(in, read);
}

bool Writer::Instruction(const ShaderInstr& in) {
  auto src = [&](unsigned i) { return Src(in.src[i]); };
  auto rep = [&](const std::string& scalar) { return "vec4(" + scalar + ")"; };
  switch (in.opcode) {
    case OP_NOP: return true;
    case OP_MOV:
    case OP_MOVA: return Store(in, src(0));
    case OP_ADD: return Store(in, src(0) + " + " + src(1));
    case OP_SUB: return Store(in, src(0) + " - " + src(1));
    case OP_MUL: return Store(in, src(0) + " * " + src(1));
    case OP_MAD: return Store(in, src(0) + " * " + src(1) + " + " + src(2));
    case OP_MIN: return Store(in, "min(" + src(0) + ", " + src(1) + ")");
    case OP_MAX: return Store(in, "max(" + src(0) + ", " + src(1) + ")");
    case OP_SLT: return Store(in, "vec4(lessThan(" + src(0) + ", " + src(1) + "))");
    case OP_SGE: return Store(in, "vec4(greaterThanEqual(" + src(0) + ", " + src(1) + "))");
    case OP_DP3: return Store(in, rep("dot((" + src(0) + ").xyz, (" + src(1) + ").xyz)"));
    case OP_DP4: return Store(in, rep("dot(" + src(0) + ", " + src(1) + ")"));
    case OP_DP2ADD:
      return Store(in, rep("dot((" + src(0) + ").xy, (" + src(1) + ").xy) + (" + src(2) + ").w"));
    case OP_RCP: return Store(in, rep("1.0 / " + Scalar(in.src[0])));
    case OP_RSQ: return Store(in, rep("inversesqrt(abs(" + Scalar(in.src[0]) + "))"));
    case OP_EXP: return Store(in, rep("exp2(" + Scalar(in.src[0]) + ")"));
    case OP_LOG: return Store(in, rep("log2(abs(" + Scalar(in.src[0]) + "))"));
    case OP_EXPP:
      if (!m_pixel && m_model < 0x0200) {
        const std::string x = Scalar(in.src[0]);
        return Store(in, "vec4(exp2(floor(" + x + ")), fract(" + x + "), exp2(" + x + "), 1.0)");
      }
      return Store(in, rep("exp2(" + Scalar(in.src[0]) + ")"));
    case OP_LOGP:
      if (!m_pixel && m_model < 0x0200) return Fail("logp of model 1");
      return Store(in, rep("log2(abs(" + Scalar(in.src[0]) + "))"));
    case OP_POW: return Store(in, rep("pow(abs(" + Scalar(in.src[0]) + "), " + Scalar(in.src[1]) + ")"));
    case OP_FRC: return Store(in, "fract(" + src(0) + ")");
    case OP_ABS: return Store(in, "abs(" + src(0) + ")");
    case OP_SGN: return Store(in, "sign(" + src(0) + ")");
    case OP_NRM: {
      const std::string a = src(0);
      return Store(in, a + " * inversesqrt(dot((" + a + ").xyz, (" + a + ").xyz))");
    }
    case OP_CRS: {
      const std::string a = src(0), b = src(1);
      return Store(in, "vec4(cross((" + a + ").xyz, (" + b + ").xyz), 0.0)");
    }
    case OP_LRP: {
      const std::string c = src(2);
      return Store(in, src(0) + " * (" + src(1) + " - " + c + ") + " + c);
    }
    case OP_CMP:
      return Store(in, "mix(" + src(2) + ", " + src(1) + ", vec4(greaterThanEqual(" + src(0) + ", vec4(0.0))))");
    case OP_CND:
      return Store(in, "mix(" + src(2) + ", " + src(1) + ", vec4(greaterThan(" + src(0) + ", vec4(0.5))))");
    case OP_SINCOS: {
      const std::string x = Scalar(in.src[0]);
      return Store(in, "vec4(cos(" + x + "), sin(" + x + "), 0.0, 0.0)");
    }
    case OP_LIT: {
      const std::string a = src(0);
      return Store(in, "vec4(1.0, max((" + a + ").x, 0.0), ((" + a + ").x > 0.0 && (" + a + ").y > 0.0) ? pow((" + a +
                           ").y, clamp((" + a + ").w, -127.9961, 127.9961)) : 0.0, 1.0)");
    }
    case OP_DST: {
      const std::string a = src(0), b = src(1);
      return Store(in, "vec4(1.0, (" + a + ").y * (" + b + ").y, (" + a + ").z, (" + b + ").w)");
    }
    case OP_DSX: return Store(in, "d3d_dx(" + src(0) + ")");
    case OP_DSY: return Store(in, "d3d_dy(" + src(0) + ")");  // rows run down, as Direct3D's
    case OP_M4x4:
    case OP_M4x3:
    case OP_M3x4:
    case OP_M3x3:
    case OP_M3x2: {
      const bool four = MatrixFourWide(in.opcode);
      const unsigned rows = MatrixRows(in.opcode);
      const std::string a = src(0);
      std::string v = "vec4(";
      for (unsigned row = 0; row < 4; ++row) {
        if (row) v += ", ";
        if (row >= rows) {
          v += "0.0";
          continue;
        }
        ShaderSrcOp s = in.src[1];
        s.index = uint16_t(s.index + row);
        v += four ? "dot(" + a + ", " + Src(s) + ")" : "dot((" + a + ").xyz, (" + Src(s) + ").xyz)";
      }
      return Store(in, v + ")");
    }
    case OP_TEXCOORD: {
      const unsigned n = in.dst.index;
      m_varyings.insert(UsageVarying(D3DDECLUSAGE_TEXCOORD, n));
      Line("t" + std::to_string(n) + " = vec4(clamp(" + UsageVarying(D3DDECLUSAGE_TEXCOORD, n) +
           ".xyz, 0.0, 1.0), 1.0);");
      return true;
    }
    case OP_TEXKILL: {
      const std::string r = m_model < 0x0200 ? "t" + std::to_string(in.dst.index)
                                             : Reg(in.dst.type, in.dst.index, kNoRelative, 0);
      const unsigned mask = m_model < 0x0200 ? 7u : in.dst.mask;
      std::string cond;
      for (unsigned k = 0; k < 4; ++k)
        if (mask & (1u << k)) cond += std::string(cond.empty() ? "" : " || ") + r + "." + kComp[k] + " < 0.0";
      if (!cond.empty()) Line("if (" + cond + ") discard;");
      return true;
    }
    case OP_TEX:
    case OP_TEXLDL:
    case OP_TEXLDD: return Texture(in);
    case OP_IF: {
      std::string cond = m_prefix + "b[" + std::to_string(in.src[0].index) + "] != 0";
      for (const ShaderBoolDef& d : P.boolDefs)
        if (d.index == in.src[0].index) cond = d.value ? "true" : "false";
      Line("if (" + cond + ") {");
      ++m_depth;
      return true;
    }
    case OP_IFC:
      Line("if (" + Compare(in.control, in.src[0], in.src[1]) + ") {");
      ++m_depth;
      return true;
    case OP_ELSE:
      --m_depth;
      Line("} else {");
      ++m_depth;
      return true;
    case OP_ENDIF:
    case OP_ENDLOOP:
    case OP_ENDREP:
      --m_depth;
      Line("}");
      if (in.opcode == OP_ENDLOOP) --m_loopDepth;
      return true;
    case OP_REP:
    case OP_LOOP: {
      const unsigned ireg = in.src[in.opcode == OP_LOOP ? 1 : 0].index;
      std::string i = m_prefix + "i[" + std::to_string(ireg) + "]";
      for (const ShaderIntDef& d : P.intDefs)
        if (d.index == ireg)
          i = "ivec4(" + std::to_string(d.value[0]) + ", " + std::to_string(d.value[1]) + ", " +
              std::to_string(d.value[2]) + ", " + std::to_string(d.value[3]) + ")";
      const std::string k = "k" + std::to_string(m_depth);
      if (in.opcode == OP_LOOP) {
        const std::string aL = "aL" + std::to_string(m_loopDepth++);
        Line("int " + aL + " = clamp(" + i + ".y, 0, 255);");
        Line("for (int " + k + " = 0; " + k + " < min(" + i + ".x, 255); ++" + k + ", " + aL + " += clamp(" + i +
             ".z, -128, 127)) {");
      } else {
        Line("for (int " + k + " = 0; " + k + " < min(" + i + ".x, 255); ++" + k + ") {");
      }
      ++m_depth;
      return true;
    }
    case OP_BREAK: Line("break;"); return true;
    case OP_BREAKC: Line("if (" + Compare(in.control, in.src[0], in.src[1]) + ") break;"); return true;
    case OP_CALL: Line("L" + std::to_string(in.src[0].index) + "();"); return true;
    case OP_CALLNZ:
      Line("if (" + m_prefix + "b[" + std::to_string(in.src[1].index) + "] != 0) L" +
           std::to_string(in.src[0].index) + "();");
      return true;
    case OP_RET: Line("return;"); return true;
    default: return Fail(std::string("instruction ") + std::to_string(in.opcode));
  }
}

bool Writer::Write(const std::vector<std::string>& pixelInputs, glShaderText* out) {
  // Main first, then each label's routine; a label ends the routine before it.
  std::string functions, prototypes;
  std::string mainBody;
  bool inFunction = false;
  for (const ShaderInstr& in : P.code) {
    if (in.opcode == OP_LABEL) {
      if (inFunction) {
        functions += m_body + "}\n";
      } else {
        mainBody = m_body;
      }
      m_body.clear();
      m_depth = 0;
      const std::string name = "L" + std::to_string(in.src[0].index);
      prototypes += "void " + name + "();\n";
      functions += "void " + name + "() {\n";
      inFunction = true;
      continue;
    }
    if (in.opcode == OP_RET && !inFunction && m_depth == 0) continue;  // main's own end
    if (!Instruction(in)) return false;
  }
  if (inFunction) {
    functions += m_body + "}\n";
  } else {
    mainBody = m_body;
  }
  if (m_error && !m_error->empty()) return false;

  std::string& g = out->glsl;
  g = "#version 330 core\n";
  // The software device takes a pixel's derivatives from its own row and
  // column of the 2x2 quad; GL's plain ones may take the quad's first row and
  // column for all four, which picks other levels on a steep slope.
  if (m_pixel)
    g += "#ifdef GL_ARB_derivative_control\n#extension GL_ARB_derivative_control : enable\n"
         "#define d3d_dx dFdxFine\n#define d3d_dy dFdyFine\n#else\n#define d3d_dx dFdx\n#define d3d_dy dFdy\n"
         "#endif\n";
  const unsigned constants = glFloatConstants(m_pixel);
  g += "uniform vec4 " + m_prefix + "c[" + std::to_string(constants) + "];\n";
  g += "uniform ivec4 " + m_prefix + "i[16];\nuniform int " + m_prefix + "b[16];\n";
  for (unsigned s : m_samplers)
    g += std::string("uniform ") + (s & 0x100 ? "samplerCube " : "sampler2D ") + m_prefix + "s" +
         std::to_string(s & 0xFF) + ";\n";
  if (m_usesRelativeConst) {
    g += "vec4 " + m_prefix + "cr(int i) {\n";
    for (const ShaderFloatDef& d : P.floatDefs)
      g += "  if (i == " + std::to_string(d.index) + ") return " + Vec4(d.value) + ";\n";
    g += "  return i >= 0 && i < " + std::to_string(std::min(constants, P.floatConstCount)) + " ? " + m_prefix +
         "c[i] : vec4(0.0);\n}\n";
  }
  for (unsigned i = 0; i < 32; ++i) g += "vec4 r" + std::to_string(i) + " = vec4(0.0);\n";
  if (!m_pixel) {
    g += "uniform vec4 vs_clip[6];\nout float gl_ClipDistance[6];\n";
    g += "uniform vec4 vs_fix;\nivec4 a0 = ivec4(0);\nvec4 d3d_pos = vec4(0.0);\nvec4 d3d_ofog = vec4(0.0);\n"
         "vec4 d3d_opts = vec4(0.0);\n";
    for (const ShaderDecl& d : P.inputs)
      if (d.type == REG_INPUT)
        g += "layout(location = " + std::to_string(d.index) + ") in vec4 v" + std::to_string(d.index) + ";\n";
    std::set<std::string> outs = m_varyings;
    outs.insert(pixelInputs.begin(), pixelInputs.end());
    for (const std::string& v : outs) g += "out vec4 " + v + ";\n";
    out->varyings.assign(outs.begin(), outs.end());
  } else {
    for (const std::string& v : m_varyings) g += "in vec4 " + v + ";\n";
    for (unsigned i = 0; i < 8; ++i) g += "vec4 t" + std::to_string(i) + " = vec4(0.0);\n";
    out->varyings.assign(m_varyings.begin(), m_varyings.end());
    g += "uniform ivec2 ps_alpha;\n";
    for (unsigned i = 0; i < 4; ++i)
      if (m_model >= 0x0200 && Decl(P.outputs, REG_COLOROUT, i))
        g += "layout(location = " + std::to_string(i) + ") out vec4 oC" + std::to_string(i) + ";\n";
    if (m_model < 0x0200) g += "layout(location = 0) out vec4 oC0;\n";
    if (Decl(P.outputs, REG_DEPTHOUT, 0)) g += "float d3d_depth = gl_FragCoord.z;\n";
  }
  g += prototypes + "void main() {\n";
  if (!m_pixel) {
    for (const std::string& v : out->varyings) g += "  " + v + " = vec4(0.0);\n";
  }
  g += mainBody;
  g += "  d3d_end();\n}\n";
  // The stage's last step, after every return of main.
  std::string end = "void d3d_end() {\n";
  if (!m_pixel) {
    if (m_model < 0x0300)
      for (const std::string& v : out->varyings)
        if (v.rfind("d3d_color", 0) == 0) end += "  " + v + " = clamp(" + v + ", 0.0, 1.0);\n";
    // User clip planes take Direct3D's clip-space position, before GL's is made from it.
    end += "  for (int i = 0; i < 6; ++i) gl_ClipDistance[i] = dot(d3d_pos, vs_clip[i]);\n";
    end += "  gl_Position = vec4(d3d_pos.x + vs_fix.x * d3d_pos.w, -d3d_pos.y + vs_fix.y * d3d_pos.w,\n"
           "                     2.0 * d3d_pos.z - d3d_pos.w, d3d_pos.w);\n";
  } else {
    if (m_model < 0x0200) end += "  oC0 = r0;\n";
    // The fixed alpha test on the first colour, in 8 bits as the output merger compares it.
    end += "  if (ps_alpha.x != 8) {\n"
           "    int a = int(clamp(isnan(oC0.a) ? 0.0 : oC0.a, 0.0, 1.0) * 255.0 + 0.5);\n"
           "    int f = ps_alpha.x, r = ps_alpha.y;\n"
           "    bool pass = f == 2 ? a < r : f == 3 ? a == r : f == 4 ? a <= r : f == 5 ? a > r :\n"
           "                f == 6 ? a != r : f == 7 ? a >= r : false;\n"
           "    if (!pass) discard;\n  }\n";
    // The output merger stores NaN as 0, in float targets too.
    for (unsigned i = 0; i < 4; ++i)
      if ((m_model >= 0x0200 && Decl(P.outputs, REG_COLOROUT, i)) || (m_model < 0x0200 && i == 0)) {
        const std::string o = "oC" + std::to_string(i);
        end += "  " + o + " = mix(" + o + ", vec4(0.0), isnan(" + o + "));\n";
      }
    if (Decl(P.outputs, REG_DEPTHOUT, 0)) end += "  gl_FragDepth = clamp(d3d_depth, 0.0, 1.0);\n";
  }
  end += "}\n";
  // Main's returns must still run the end step: a return in main becomes one after it.
  size_t at = g.find("void main() {\n");
  std::string mainText = g.substr(at);
  for (size_t p = mainText.find("return;"); p != std::string::npos; p = mainText.find("return;", p + 20))
    mainText.replace(p, 7, "{ d3d_end(); return; }");
  g = g.substr(0, at) + "void d3d_end();\n" + functions + mainText + end;
  return true;
}

}  // namespace

unsigned glFloatConstants(bool pixel) { return pixel ? 224u : 256u; }

bool glWriteShader(const sh::ShaderProgram& program, const std::vector<std::string>& pixelInputs, glShaderText* out,
                   std::string* error) {
  Writer w(program, error);
  out->glsl.clear();
  out->varyings.clear();
  return w.Write(pixelInputs, out);
}
