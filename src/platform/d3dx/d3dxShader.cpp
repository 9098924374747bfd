// The shader assembler: one statement per line, the version first, then dcl,
// def and instructions. Syntax is checked here, line by line; what a register
// may do in a shader model is the bytecode validator's rule, so the finished
// tokens go through it and its faults are reported against the source line
// that produced the faulty instruction.
#include "platform/d3dx/d3dxShader.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/d3d9/shader/shaderProgram.h"

using namespace sh;

namespace {

class D3dxBuffer final : public ID3DXBuffer {
 public:
  explicit D3dxBuffer(DWORD size) : m_size(size) {
    m_data = static_cast<uint8_t*>(::operator new(size ? size : 1, std::align_val_t(16), std::nothrow));
    if (m_data) memset(m_data, 0, size);
  }
  bool Ok() const { return m_data != nullptr; }
  HRESULT QueryInterface(const GUID&, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  void* GetBufferPointer() override { return m_data; }
  DWORD GetBufferSize() override { return m_size; }

 private:
  ~D3dxBuffer() override { ::operator delete(m_data, std::align_val_t(16)); }
  uint8_t* m_data = nullptr;
  DWORD m_size;
  ULONG m_refs = 1;
};

HRESULT MakeBuffer(const void* data, size_t size, LPD3DXBUFFER* out) {
  HRESULT hr = D3DXCreateBuffer(DWORD(size), out);
  if (SUCCEEDED(hr) && size) memcpy((*out)->GetBufferPointer(), data, size);
  return hr;
}

struct SourceLine {
  std::string file;
  unsigned number;
  std::string text;
};

bool IEquals(const std::string& a, const char* b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t k = 0; k < n; ++k)
    if (tolower(uint8_t(a[k])) != tolower(uint8_t(b[k]))) return false;
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(tolower(uint8_t(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(uint8_t(s[b]))) ++b;
  while (e > b && isspace(uint8_t(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

struct RegRef {
  unsigned type = 0;
  unsigned index = 0;
  bool relative = false;
  unsigned relType = 0;
  unsigned relComp = 0;
};

class Assembler {
 public:
  Assembler(const D3DXMACRO* defines, LPD3DXINCLUDE include) : m_defines(defines), m_include(include) {}
  bool Run(const char* text, size_t length);
  const std::vector<uint32_t>& Tokens() const { return m_tokens; }
  const std::string& Errors() const { return m_errors; }

 private:
  bool Error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  bool Split(const std::string& file, const char* text, size_t length, unsigned depth);
  std::string Expand(const std::string& text) const;
  bool Version(const std::string& text);
  bool Statement(const std::string& text);
  bool Declaration(const std::vector<std::string>& parts, const std::vector<std::string>& ops);
  bool Definition(uint16_t opcode, const std::vector<std::string>& ops);
  bool Register(const char*& p, RegRef& r);
  bool Destination(const std::string& text, uint32_t* token, RegRef* ref);
  bool Source(const std::string& text, std::vector<uint32_t>& out);
  uint32_t RelativeToken(const RegRef& r) const;
  void Emit(uint32_t opcodeToken, const std::vector<uint32_t>& params);

  const D3DXMACRO* m_defines;
  LPD3DXINCLUDE m_include;
  std::vector<SourceLine> m_lines;
  const SourceLine* m_at = nullptr;
  std::string m_errors;
  std::vector<uint32_t> m_tokens;
  std::vector<std::pair<size_t, const SourceLine*>> m_origin;  // opcode token offset -> line
  uint32_t m_version = 0;
  bool m_pixel = false;
  unsigned m_model = 0;
};

bool Assembler::Error(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  char where[64];
  snprintf(where, sizeof where, "(%u): error: ", m_at ? m_at->number : 1u);
  if (m_at) m_errors += m_at->file;
  m_errors += where;
  m_errors += buf;
  m_errors += '\n';
  return false;
}

// Splits text into lines without comments; #include pulls in a file through
// the include handler, whose lines keep their own names and numbers.
bool Assembler::Split(const std::string& file, const char* text, size_t length, unsigned depth) {
  unsigned number = 1;
  std::string line;
  bool inBlock = false;
  size_t k = 0;
  bool ok = true;
  auto flush = [&]() {
    std::string t = Trim(line);
    line.clear();
    if (t.empty()) return;
    if (t[0] == '#') {
      SourceLine here{file, number, t};
      m_at = &here;
      if (t.compare(0, 8, "#include") != 0) {
        ok = Error("preprocessor directive '%s' is not supported", t.c_str());
      } else {
        size_t q0 = t.find_first_of("\"<", 8), q1 = q0 == std::string::npos ? q0 : t.find_first_of("\">", q0 + 1);
        const void* data = nullptr;
        UINT bytes = 0;
        if (q1 == std::string::npos) {
          ok = Error("#include needs a file name");
        } else if (!m_include || depth >= 8) {
          ok = Error(m_include ? "#include nested too deeply" : "#include without an include handler");
        } else {
          const std::string name = t.substr(q0 + 1, q1 - q0 - 1);
          const D3DXINCLUDE_TYPE kind = t[q0] == '<' ? D3DXINC_SYSTEM : D3DXINC_LOCAL;
          if (FAILED(m_include->Open(kind, name.c_str(), nullptr, &data, &bytes)) || !data) {
            ok = Error("cannot open include file '%s'", name.c_str());
          } else {
            ok = Split(name, static_cast<const char*>(data), bytes, depth + 1) && ok;
            m_include->Close(data);
          }
        }
      }
      m_at = nullptr;
      return;
    }
    m_lines.push_back({file, number, Expand(t)});
  };
  for (; k < length && text[k]; ++k) {
    const char c = text[k];
    const char n = k + 1 < length ? text[k + 1] : 0;
    if (inBlock) {
      if (c == '*' && n == '/') {
        inBlock = false;
        ++k;
      } else if (c == '\n') {
        flush();
        ++number;
      }
      continue;
    }
    if (c == '/' && n == '*') {
      inBlock = true;
      ++k;
      continue;
    }
    if ((c == '/' && n == '/') || c == ';') {
      while (k + 1 < length && text[k + 1] && text[k + 1] != '\n') ++k;
      continue;
    }
    if (c == '\n') {
      flush();
      ++number;
      continue;
    }
    line += c == '\r' ? ' ' : c;
  }
  flush();
  return ok;
}

std::string Assembler::Expand(const std::string& text) const {
  if (!m_defines) return text;
  std::string out;
  for (size_t k = 0; k < text.size();) {
    if (isalpha(uint8_t(text[k])) || text[k] == '_') {
      size_t e = k;
      while (e < text.size() && (isalnum(uint8_t(text[e])) || text[e] == '_')) ++e;
      const std::string word = text.substr(k, e - k);
      const char* repl = nullptr;
      for (const D3DXMACRO* m = m_defines; m->Name; ++m)
        if (word == m->Name) repl = m->Definition ? m->Definition : "";
      out += repl ? repl : word;
      k = e;
    } else {
      out += text[k++];
    }
  }
  return out;
}

bool Assembler::Version(const std::string& text) {
  static const struct {
    const char* name;
    uint32_t token;
  } kVersions[] = {{"vs_1_1", VsVersion(1, 1)}, {"vs_2_0", VsVersion(2, 0)}, {"vs_2_x", VsVersion(2, 1)},
                   {"vs_3_0", VsVersion(3, 0)}, {"ps_1_1", PsVersion(1, 1)}, {"ps_1_2", PsVersion(1, 2)},
                   {"ps_1_3", PsVersion(1, 3)}, {"ps_2_0", PsVersion(2, 0)}, {"ps_2_x", PsVersion(2, 1)},
                   {"ps_3_0", PsVersion(3, 0)}};
  for (const auto& v : kVersions)
    if (IEquals(text, v.name)) {
      m_version = v.token;
      m_pixel = IsPixelVersion(m_version);
      m_model = m_version & 0xFFFF;
      m_tokens.push_back(m_version);
      return true;
    }
  return Error("shader version expected, found '%s'", text.c_str());
}

bool Assembler::Register(const char*& p, RegRef& r) {
  static const struct {
    const char* name;
    uint8_t type;
    int16_t index;  // -1: numbered
  } kNames[] = {{"oPos", REG_RASTOUT, RASTOUT_POSITION}, {"oFog", REG_RASTOUT, RASTOUT_FOG},
                {"oPts", REG_RASTOUT, RASTOUT_POINTSIZE}, {"oDepth", REG_DEPTHOUT, 0},
                {"vPos", REG_MISCTYPE, MISC_POSITION}, {"vFace", REG_MISCTYPE, MISC_FACE},
                {"aL", REG_LOOP, 0}, {"oT", REG_OUTPUT, -1}, {"oD", REG_ATTROUT, -1},
                {"oC", REG_COLOROUT, -1}, {"o", REG_OUTPUT, -1}, {"r", REG_TEMP, -1},
                {"v", REG_INPUT, -1}, {"c", REG_CONST, -1}, {"a", REG_ADDR, -1},
                {"t", REG_TEXTURE, -1}, {"s", REG_SAMPLER, -1}, {"i", REG_CONSTINT, -1},
                {"b", REG_CONSTBOOL, -1}, {"l", REG_LABEL, -1}, {"p", REG_PREDICATE, -1}};
  const char* start = p;
  while (isalpha(uint8_t(*p))) ++p;
  const std::string letters(start, p);
  int found = -1;
  for (size_t k = 0; k < sizeof kNames / sizeof kNames[0]; ++k)
    if (IEquals(letters, kNames[k].name)) {
      found = int(k);
      break;
    }
  if (found < 0) return Error("unknown register '%s'", letters.empty() ? start : letters.c_str());
  r = RegRef();
  r.type = kNames[found].type;
  const bool isA = IEquals(letters, "a"), isT = IEquals(letters, "t");  // both are register type 3
  if ((isA && m_pixel) || (isT && !m_pixel))
    return Error("register '%s' does not exist in this shader type", letters.c_str());
  bool numbered = false;
  if (kNames[found].index >= 0) {
    r.index = unsigned(kNames[found].index);
  } else if (isdigit(uint8_t(*p))) {
    unsigned long n = strtoul(p, const_cast<char**>(&p), 10);
    if (n > kRegNumberMask) return Error("register number %lu is too large", n);
    r.index = unsigned(n);
    numbered = true;
  }
  if (*p == '[') {
    ++p;
    bool haveReg = false;
    for (;;) {
      while (isspace(uint8_t(*p))) ++p;
      if (isdigit(uint8_t(*p))) {
        const unsigned long n = strtoul(p, const_cast<char**>(&p), 10);
        if (n > kRegNumberMask) return Error("register number %lu is too large", n);
        r.index += unsigned(n);
      } else if (*p == 'a' || *p == 'A') {
        RegRef a;
        if (haveReg || !Register(p, a)) return haveReg ? Error("two address registers in one index") : false;
        if (a.type != REG_ADDR && a.type != REG_LOOP) return Error("index register must be a0 or aL");
        if (a.index != 0) return Error("address register a%u does not exist", a.index);
        r.relative = true;
        r.relType = a.type;
        if (*p == '.') {
          const char* m = strchr("xyzw", tolower(uint8_t(p[1])));
          if (!m || !p[1] || isalpha(uint8_t(p[2]))) return Error("address register takes one component");
          r.relComp = unsigned(m - "xyzw");
          p += 2;
        }
        haveReg = true;
      } else {
        return Error("bad register index");
      }
      while (isspace(uint8_t(*p))) ++p;
      if (*p == '+') {
        ++p;
        continue;
      }
      if (*p == ']') {
        ++p;
        break;
      }
      return Error("bad register index");
    }
    numbered = true;
    if (r.index > kRegNumberMask) return Error("register number %u is too large", r.index);
  }
  if (kNames[found].index < 0 && !numbered) return Error("register '%s' needs a number", letters.c_str());
  return true;
}

uint32_t Assembler::RelativeToken(const RegRef& r) const {
  const uint32_t comp = r.relComp;
  return ParamRegBits(r.relType, 0) | ((comp | comp << 2 | comp << 4 | comp << 6) << kSwizzleShift);
}

bool Assembler::Destination(const std::string& text, uint32_t* token, RegRef* ref) {
  const char* p = text.c_str();
  RegRef r;
  if (!Register(p, r)) return false;
  unsigned mask = 0xF;
  if (*p == '.') {
    ++p;
    mask = 0;
    int last = -1;
    for (; *p && !isspace(uint8_t(*p)); ++p) {
      const char* m = strchr("xyzw", tolower(uint8_t(*p)));
      const char* c = strchr("rgba", tolower(uint8_t(*p)));
      const int k = m ? int(m - "xyzw") : c ? int(c - "rgba") : -1;
      if (k < 0 || k <= last) return Error("bad write mask in '%s'", text.c_str());
      mask |= 1u << k;
      last = k;
    }
    if (!mask) return Error("empty write mask in '%s'", text.c_str());
  }
  while (isspace(uint8_t(*p))) ++p;
  if (*p) return Error("unexpected '%s' after destination", p);
  *token = ParamRegBits(r.type, r.index) | (mask << kWriteMaskShift) | (r.relative ? kRelativeBit : 0);
  *ref = r;
  return true;
}

bool Assembler::Source(const std::string& text, std::vector<uint32_t>& out) {
  const char* p = text.c_str();
  bool negate = false, complement = false;
  if (p[0] == '1' && p[1] == '-') {
    complement = true;
    p += 2;
  } else if (*p == '-') {
    negate = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  while (isspace(uint8_t(*p))) ++p;
  RegRef r;
  if (!Register(p, r)) return false;
  unsigned swizzle = kIdentitySwizzle;
  unsigned suffix = SRCMOD_NONE;
  bool haveSwizzle = false;
  while (*p == '.' || *p == '_') {
    if (*p == '_') {
      const char* s = ++p;
      while (isalnum(uint8_t(*p))) ++p;
      const std::string name = Lower(std::string(s, p));
      if (suffix != SRCMOD_NONE) return Error("two source modifiers on '%s'", text.c_str());
      if (name == "abs") suffix = SRCMOD_ABS;
      else if (name == "bias") suffix = SRCMOD_BIAS;
      else if (name == "bx2") suffix = SRCMOD_SIGN;
      else if (name == "x2") suffix = SRCMOD_X2;
      else return Error("unknown source modifier '_%s'", name.c_str());
      continue;
    }
    if (haveSwizzle) return Error("two swizzles on '%s'", text.c_str());
    ++p;
    unsigned comps[4], n = 0;
    while (isalpha(uint8_t(*p))) {
      const char* m = strchr("xyzw", tolower(uint8_t(*p)));
      const char* c = strchr("rgba", tolower(uint8_t(*p)));
      if ((!m && !c) || n == 4) return Error("bad swizzle in '%s'", text.c_str());
      comps[n++] = m ? unsigned(m - "xyzw") : unsigned(c - "rgba");
      ++p;
    }
    if (n == 0) return Error("bad swizzle in '%s'", text.c_str());
    for (unsigned k = n; k < 4; ++k) comps[k] = comps[n - 1];
    swizzle = comps[0] | comps[1] << 2 | comps[2] << 4 | comps[3] << 6;
    haveSwizzle = true;
  }
  while (isspace(uint8_t(*p))) ++p;
  if (*p) return Error("unexpected '%s' after source", p);
  unsigned mod = suffix;
  if (complement) {
    if (suffix != SRCMOD_NONE) return Error("1- cannot be combined with another modifier");
    mod = SRCMOD_COMP;
  } else if (negate) {
    switch (suffix) {
      case SRCMOD_NONE: mod = SRCMOD_NEG; break;
      case SRCMOD_ABS: mod = SRCMOD_ABSNEG; break;
      case SRCMOD_BIAS: mod = SRCMOD_BIASNEG; break;
      case SRCMOD_SIGN: mod = SRCMOD_SIGNNEG; break;
      case SRCMOD_X2: mod = SRCMOD_X2NEG; break;
    }
  }
  out.push_back(ParamRegBits(r.type, r.index) | (swizzle << kSwizzleShift) | (mod << kSrcModShift) |
                (r.relative ? kRelativeBit : 0));
  if (r.relative) {
    const bool implicit = !m_pixel && m_model < 0x0200;
    if (implicit && (r.relType != REG_ADDR || r.relComp != 0))
      return Error("this shader model indexes constants with a0.x only");
    if (!implicit) out.push_back(RelativeToken(r));
  }
  return true;
}

void Assembler::Emit(uint32_t opcodeToken, const std::vector<uint32_t>& params) {
  if (m_model >= 0x0200) opcodeToken |= uint32_t(params.size()) << kLengthShift;
  m_origin.push_back({m_tokens.size(), m_at});
  m_tokens.push_back(opcodeToken);
  m_tokens.insert(m_tokens.end(), params.begin(), params.end());
}

bool Assembler::Declaration(const std::vector<std::string>& parts, const std::vector<std::string>& ops) {
  uint32_t usageToken = kParamBit;
  unsigned resultMod = 0;
  bool haveUsage = false;
  for (size_t k = 1; k < parts.size(); ++k) {
    const std::string& part = parts[k];
    if (part == "2d" || part == "cube" || part == "volume") {
      const unsigned type = part == "2d" ? SAMPLER_2D : part == "cube" ? SAMPLER_CUBE : SAMPLER_VOLUME;
      if (haveUsage) return Error("dcl has two usages");
      usageToken |= type << kSamplerTypeShift;
      haveUsage = true;
    } else if (part == "pp") {
      resultMod |= kResultPartialPrecision;
    } else if (part == "centroid") {
      resultMod |= kResultCentroid;
    } else {
      size_t e = part.size();
      while (e > 0 && isdigit(uint8_t(part[e - 1]))) --e;
      const std::string name = part.substr(0, e);
      unsigned usage = kUsageCount;
      for (unsigned u = 0; u < kUsageCount; ++u)
        if (name == UsageName(u)) usage = u;
      if (usage == kUsageCount) return Error("unknown declaration usage '%s'", part.c_str());
      // Read wide: a long digit run must not wrap to a small index.
      const unsigned long index = e < part.size() ? strtoul(part.c_str() + e, nullptr, 10) : 0;
      if (index > 15) return Error("usage index %s is too large", part.c_str() + e);
      if (haveUsage) return Error("dcl has two usages");
      usageToken |= usage | unsigned(index) << kUsageIndexShift;
      haveUsage = true;
    }
  }
  if (ops.size() != 1) return Error("dcl takes one register");
  uint32_t dst;
  RegRef r;
  if (!Destination(ops[0], &dst, &r)) return false;
  if (r.type == REG_SAMPLER && !(usageToken & kSamplerTypeMask)) return Error("sampler dcl needs _2d, _cube or _volume");
  if (r.type != REG_SAMPLER && (usageToken & kSamplerTypeMask)) return Error("sampler type on a register that is not a sampler");
  const bool needsUsage = r.type != REG_SAMPLER && r.type != REG_MISCTYPE && (!m_pixel || m_model >= 0x0300);
  if (needsUsage && !haveUsage) return Error("dcl needs a usage");
  Emit(OP_DCL, {usageToken, dst | (resultMod << kResultModShift)});
  return true;
}

bool Assembler::Definition(uint16_t opcode, const std::vector<std::string>& ops) {
  const unsigned values = opcode == OP_DEFB ? 1 : 4;
  if (ops.size() != values + 1) return Error("%s takes a register and %u values", opcode == OP_DEF ? "def" : opcode == OP_DEFI ? "defi" : "defb", values);
  uint32_t dst;
  RegRef r;
  if (!Destination(ops[0], &dst, &r)) return false;
  std::vector<uint32_t> params{dst};
  for (unsigned k = 0; k < values; ++k) {
    const std::string& v = ops[k + 1];
    char* end = nullptr;
    if (opcode == OP_DEF) {
      float f = strtof(v.c_str(), &end);
      if (*end == 'f' || *end == 'F') ++end;
      if (end == v.c_str() || *end) return Error("bad number '%s'", v.c_str());
      uint32_t bits;
      memcpy(&bits, &f, 4);
      params.push_back(bits);
    } else if (opcode == OP_DEFI) {
      // As a 32-bit strtol: past either end of int the value is that end.
      const long n = std::clamp<long>(strtol(v.c_str(), &end, 0), INT32_MIN, INT32_MAX);
      if (end == v.c_str() || *end) return Error("bad integer '%s'", v.c_str());
      params.push_back(uint32_t(int32_t(n)));
    } else {
      if (IEquals(v, "true") || v == "1") params.push_back(1);
      else if (IEquals(v, "false") || v == "0") params.push_back(0);
      else return Error("bad bool '%s'", v.c_str());
    }
  }
  Emit(opcode, params);
  return true;
}

bool Assembler::Statement(const std::string& text) {
  size_t e = 0;
  while (e < text.size() && (isalnum(uint8_t(text[e])) || text[e] == '_')) ++e;
  if (e == 0) return Error("instruction expected, found '%s'", text.c_str());
  const std::string mnemonic = Lower(text.substr(0, e));
  std::vector<std::string> ops;
  const std::string rest = Trim(text.substr(e));
  if (!rest.empty()) {
    size_t start = 0;
    for (;;) {
      const size_t comma = rest.find(',', start);
      const std::string op = Trim(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (op.empty()) return Error("missing operand");
      ops.push_back(op);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  std::vector<std::string> parts;
  for (size_t s = 0;;) {
    const size_t u = mnemonic.find('_', s);
    parts.push_back(mnemonic.substr(s, u == std::string::npos ? std::string::npos : u - s));
    if (u == std::string::npos) break;
    s = u + 1;
  }
  const std::string& base = parts[0];
  if (base == "dcl") return Declaration(parts, ops);
  if (parts.size() == 1 && (base == "def" || base == "defi" || base == "defb"))
    return Definition(base == "def" ? OP_DEF : base == "defi" ? OP_DEFI : OP_DEFB, ops);

  uint16_t opcode;
  uint32_t control = 0;
  if (base == "texld" || base == "tex") {
    if ((base == "tex") != (m_pixel && m_model < 0x0200)) return Error("'%s' is not an instruction of this shader model", base.c_str());
    opcode = OP_TEX;
  } else if (base == "texldp" || base == "texldb") {
    opcode = OP_TEX;
    control = base == "texldp" ? kTexldProject : kTexldBias;
  } else {
    const OpcodeInfo* info = FindOpcodeByName(base.c_str(), base.size());
    if (!info || base == "if_" || base == "break_") return Error("unknown instruction '%s'", base.c_str());
    opcode = info->opcode;
  }
  unsigned resultMod = 0;
  int shift = 0;
  bool compared = false;
  for (size_t k = 1; k < parts.size(); ++k) {
    const std::string& m = parts[k];
    unsigned cmp = 0;
    for (unsigned c = CMP_GT; c <= CMP_LE; ++c)
      if (m == CompareName(c)) cmp = c;
    if (cmp && (opcode == OP_IF || opcode == OP_BREAK) && !compared) {
      opcode = opcode == OP_IF ? OP_IFC : OP_BREAKC;
      control = cmp << kControlShift;
      compared = true;
    } else if (m == "sat") resultMod |= kResultSaturate;
    else if (m == "pp") resultMod |= kResultPartialPrecision;
    else if (m == "centroid") resultMod |= kResultCentroid;
    else if (m == "x2" && !shift) shift = 1;
    else if (m == "x4" && !shift) shift = 2;
    else if (m == "x8" && !shift) shift = 3;
    else if (m == "d2" && !shift) shift = -1;
    else if (m == "d4" && !shift) shift = -2;
    else if (m == "d8" && !shift) shift = -3;
    else return Error("unknown instruction modifier '_%s' on '%s'", m.c_str(), base.c_str());
  }
  unsigned nd = 0, ns = 0;
  if (!OpcodeShape(opcode, m_version, &nd, &ns)) {
    const OpcodeInfo* info = FindOpcode(opcode);
    return Error("'%s' is not available in this shader model", info ? mnemonic.c_str() : base.c_str());
  }
  if ((resultMod || shift) && !nd) return Error("'%s' takes no result modifier", base.c_str());
  if (ops.size() != nd + ns) return Error("'%s' takes %u operands, found %zu", base.c_str(), nd + ns, ops.size());
  std::vector<uint32_t> params;
  if (nd) {
    uint32_t dst;
    RegRef r;
    if (!Destination(ops[0], &dst, &r)) return false;
    params.push_back(dst | resultMod << kResultModShift | (uint32_t(shift) & 0xF) << kShiftShift);
    if (r.relative) {
      if (r.relType != REG_LOOP) return Error("destinations are indexed by aL only");
      params.push_back(RelativeToken(r));
    }
  }
  for (unsigned k = 0; k < ns; ++k)
    if (!Source(ops[nd + k], params)) return false;
  Emit(opcode | control, params);
  return true;
}

bool Assembler::Run(const char* text, size_t length) {
  bool ok = Split("", text, length, 0);
  for (const SourceLine& line : m_lines) {
    m_at = &line;
    if (!m_version) {
      if (!Version(line.text)) return false;
      continue;
    }
    ok = Statement(line.text) && ok;
  }
  if (!m_version) {
    m_at = m_lines.empty() ? nullptr : &m_lines.back();
    return Error("shader version expected");
  }
  if (!ok) return false;
  m_tokens.push_back(kEndToken);
  ShaderError err;
  if (!ShaderValidateBytecode(m_tokens.data(), m_tokens.size() * 4, &err)) {
    m_at = m_origin.empty() ? &m_lines.back() : m_origin.front().second;
    for (const auto& o : m_origin)
      if (o.first <= err.tokenOffset) m_at = o.second;
    return Error("%s", err.text.c_str());
  }
  return true;
}

}  // namespace

HRESULT D3DXCreateBuffer(DWORD size, LPD3DXBUFFER* buffer) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  D3dxBuffer* b = new (std::nothrow) D3dxBuffer(size);
  if (!b) return E_OUTOFMEMORY;
  if (!b->Ok()) {
    b->Release();
    return E_OUTOFMEMORY;
  }
  *buffer = b;
  return S_OK;
}

HRESULT D3DXAssembleShader(const char* source, UINT length, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                           DWORD flags, LPD3DXBUFFER* shader, LPD3DXBUFFER* errors) {
  if (shader) *shader = nullptr;
  if (errors) *errors = nullptr;
  if (!source || !shader) return D3DERR_INVALIDCALL;
  Assembler as(defines, include);
  if (!as.Run(source, length)) {
    if (errors) MakeBuffer(as.Errors().c_str(), as.Errors().size() + 1, errors);
    return D3DXERR_INVALIDDATA;
  }
  return MakeBuffer(as.Tokens().data(), as.Tokens().size() * 4, shader);
}

DWORD D3DXGetShaderVersion(const DWORD* function) { return function ? function[0] : 0; }

UINT D3DXGetShaderSize(const DWORD* function) { return d3dxShaderSizeWithin(function, 4u << 20); }

UINT d3dxShaderSizeWithin(const void* function, UINT maxBytes) {
  const size_t limit = maxBytes / 4;
  if (!function || limit < 2) return 0;
  const auto* bytes = static_cast<const uint8_t*>(function);
  auto tokenAt = [bytes](size_t pos) {
    uint32_t token;
    std::memcpy(&token, bytes + 4 * pos, 4);
    return token;
  };
  const uint32_t version = tokenAt(0);
  if (!IsPixelVersion(version) && !IsVertexVersion(version)) return 0;
  // Walk instruction by instruction: a def value may look like the end token.
  for (size_t pos = 1; pos < limit;) {
    const uint32_t token = tokenAt(pos);
    if (token == kEndToken) return UINT((pos + 1) * 4);
    const int params = InstructionParamCount(token, version);
    if (params < 0 || (token & kParamBit)) return 0;
    pos += 1 + size_t(params);
  }
  return 0;
}
