// The effect compiler. Source format (one statement a line, '#' starts a
// comment, words split by blanks):
//
//   include                          the blob is a global include
//   struct Light                     a structure type: member lines
//     float3 position                  "type name" or "type name[N]"
//   end
//   TYPE name[N] [global|shared] [= v ...]
//       a parameter: TYPE is bool, int, float, float2, float3, float4,
//       float3x3, float4x4, texture, sampler or a structure; [N] makes an
//       array. Values go to the instance block, `shared` to the shared
//       block, `global` to the context's store. The values after '=' fill
//       the numeric leaves in order (a float3 row, a matrix row by row).
//   blendstate N | depthstencilstate N | rasterstate N | samplerstate N
//     FIELD VALUE                    a field by name (below); VALUE is a
//   end                              number, true/false or a parameter
//   vertexshader N | pixelshader N   assembly text up to "end"; a vertex
//     ...                            shader's dcl_USAGE[i] v# lines give its
//   end                              inputs, dcl_2d/cube/volume s# its samplers
//   technique N                      one pass, its statements in order
//                                    (N "-": unnamed, found by index only):
//     blend S | depthstencil S | raster S     current state objects
//     alpharef V | stencilref V | blendfactor V
//     shaders VS PS                  names, or - for none
//     vstextures STAGE TEX SAMPLER ...   bindings (SAMPLER: a samplerstate
//     pstextures STAGE TEX SAMPLER ...   or a sampler parameter)
//     vsbool|vsint|vsfloat|psbool|psint|psfloat START ITEM ...
//         constants from START: ITEM is a parameter (copied by its type,
//         each one starting a new register, except bools), P>T (1 or 1.0
//         when greater than T), P>A..B (bool constants: one per i in A..B)
//         or skip:BYTES
//     require P                      fails unless P has storage
//     variant K ...                  then "case V ..." lines, each followed
//     case V ...                     by the statements of that variant
//   end
//
// A parameter reference is NAME or NAME[i]. Literal values live in hidden
// words of the shared block. State fields:
//   blend: alphatocoverage alphatest alphafunc blend0-3 srccolour destcolour
//     colourop srcalpha destalpha alphaop writemask0-3
//   depthstencil: depth depthwrite depthfunc stencil stencilreadmask
//     stencilwritemask frontfail frontdepthfail frontpass frontfunc backfail
//     backdepthfail backpass backfunc identity0 identity1 identityword
//   raster: fill cull depthbias slopebias
//   sampler: filter addressu addressv addressw maxanisotropy maxmip minmip
//     lodbias border identity0 identity1
#include "tools/effecttool/EffectCompiler.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "core/device/f3dShader.h"
#include "core/f3dx/f3dxEffectArchive.h"
#include "core/f3dx/f3dxEffectBlob.h"
#include "platform/d3dx/d3dxShader.h"

namespace {

enum Base { kBool, kInt, kFloat, kFloat2, kFloat3, kFloat4, kMat3, kMat4, kTex, kSamp, kStruct };

struct Type;
struct Member {
  std::string name;
  const Type* type;
  uint32_t count;  // 0: not an array
};
struct Type {
  Base base;
  std::vector<Member> members;
};

uint32_t AlignOf(uint32_t size) { return size <= 4 ? 4 : size <= 8 ? 8 : 16; }
uint32_t RoundUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

uint32_t SizeOf(const Type& t);
uint32_t SizeOf(const Member& m) { return SizeOf(*m.type) * (m.count ? m.count : 1); }
uint32_t SizeOf(const Type& t) {
  static const uint32_t sizes[] = {4, 4, 4, 8, 16, 16, 48, 64, 4, 4};
  if (t.base != kStruct) return sizes[t.base];
  uint32_t at = 0, align = 4;
  for (const Member& m : t.members) {
    const uint32_t s = SizeOf(m);
    at = RoundUp(at, AlignOf(s)) + s;
    align = std::max(align, AlignOf(s));
  }
  return RoundUp(at, align);
}
bool HoldsObjects(const Type& t) {
  if (t.base == kTex || t.base == kSamp) return true;
  for (const Member& m : t.members)
    if (HoldsObjects(*m.type)) return true;
  return false;
}

// How deep a value's descriptors nest below its own: one level for each
// array and each structure.
uint32_t NestDepth(const Type& t);
uint32_t NestDepth(const Member& m) { return (m.count ? 1 : 0) + NestDepth(*m.type); }
uint32_t NestDepth(const Type& t) {
  uint32_t deepest = 0;
  for (const Member& m : t.members) deepest = std::max(deepest, NestDepth(m));
  return t.base == kStruct ? 1 + deepest : 0;
}

struct Param {
  std::string name;
  Member m;
  uint16_t bank;
  uint32_t offset;
  std::vector<std::string> values;
  int line;
  size_t firstRecord, recordCount;
};

const std::vector<std::string> kFields[5] = {
    {},
    {"alphatocoverage", "alphatest", "alphafunc", "blend0", "blend1", "blend2", "blend3", "srccolour", "destcolour",
     "colourop", "srcalpha", "destalpha", "alphaop", "writemask0", "writemask1", "writemask2", "writemask3"},
    {"depth", "depthwrite", "depthfunc", "stencil", "stencilreadmask", "stencilwritemask", "frontfail",
     "frontdepthfail", "frontpass", "frontfunc", "backfail", "backdepthfail", "backpass", "backfunc", "identity0",
     "identity1", "identityword"},
    {"fill", "cull", "depthbias", "slopebias"},
    {"filter", "addressu", "addressv", "addressw", "maxanisotropy", "maxmip", "minmip", "lodbias", "border",
     "identity0", "identity1"}};

struct Ref {
  uint16_t bank = 0;
  uint32_t offset = 0;
  const Type* type = nullptr;  // of the referenced value (element type for NAME[i])
  uint32_t count = 0;
  bool literal = false;
};

struct StateField {
  uint16_t index;
  std::string value;
  int line;
};

struct StateBlock {
  int kind;
  int line;
  std::vector<StateField> fields;
  bool emitted = false;
  uint16_t target = 0;
};

struct ShaderBlock {
  bool vertex;
  int line;
  std::string text;
  uint16_t index = 0;
};

struct Statement {
  int line;
  std::vector<std::string> words;
};

struct Technique {
  std::string name;
  int line;
  std::vector<Statement> body;
};

class Compiler {
 public:
  Compiler(const std::string& path, EffectBlobParts& parts, std::vector<std::vector<uint8_t>>* shared)
      : m_path(path), m_parts(parts), m_shared(shared) {}
  bool Run(const std::string& text);
  std::string m_error;

 private:
  bool Fail(int line, const std::string& message) {
    if (m_error.empty()) m_error = m_path + ":" + std::to_string(line) + ": " + message;
    return false;
  }
  bool Parse(const std::string& text);
  const Type* FindType(const std::string& name);
  bool ParseDecl(int line, const std::vector<std::string>& w, size_t at, Member& m, std::string& name);
  bool Layout();
  void EmitRecords(const std::string& name, const Type& t, uint32_t count, uint16_t bank, uint32_t offset);
  bool FillValues(const Param& p);
  bool ResolveRef(int line, const std::string& text, Ref& ref, bool allowLiteral);
  uint16_t Slot(const Ref& r) const { return uint16_t(r.offset | r.bank); }
  uint16_t Literal(uint32_t value);
  void Use(const Ref& r, uint16_t bit);
  bool ParseNumber(const std::string& s, uint32_t& bits, bool& isFloat) const;
  bool EmitState(int line, const std::string& name, int kind, uint16_t& target);
  bool EmitBinding(int line, const std::string& tex, const std::string& sampler, uint16_t& target);
  bool EmitShader(int line, const std::string& name, bool vertex, uint16_t& index);
  bool EmitStatement(const Statement& s, std::vector<uint16_t>& out);
  bool EmitTechnique(const Technique& t);
  bool EmitConstants(int line, int op, const std::vector<std::string>& w, std::vector<uint16_t>& out);
  void PutSlot(std::vector<uint16_t>& out, const Ref& r) {
    if (r.bank == 2) m_relocHere.push_back(out.size());
    out.push_back(Slot(r));
  }

  std::string m_path;
  EffectBlobParts& m_parts;
  std::vector<std::vector<uint8_t>>* m_shared;
  std::vector<std::unique_ptr<Type>> m_types;
  std::map<std::string, const Type*> m_structs;
  std::vector<Param> m_params;
  std::map<std::string, StateBlock> m_states;
  std::map<std::string, ShaderBlock> m_shaders;
  std::vector<Technique> m_techniques;
  bool m_include = false;
  uint32_t m_bankUsed[3] = {0, 0, 0};
  std::vector<uint8_t> m_bankBytes[3];
  std::map<uint32_t, uint16_t> m_literals;
  std::vector<std::pair<uint16_t, uint16_t>> m_uses;  // slot, flag bit
  // Records: instance states, shared states, instance bindings, shared bindings.
  std::vector<uint16_t> m_records[4];
  std::map<std::pair<uint16_t, uint16_t>, uint16_t> m_bindings;
  // Program pieces after the record area, positions relative to its start.
  std::vector<uint16_t> m_code;
  std::vector<size_t> m_codeRelocs;
  std::vector<size_t> m_recordRelocList[4];
  std::vector<size_t> m_relocHere;  // positions in the vector being written
  std::vector<std::pair<size_t, size_t>> m_constantFixups;  // code position, constant program index
  std::vector<std::vector<uint16_t>> m_constantPrograms;
  std::vector<std::vector<size_t>> m_constantRelocs;
  std::vector<std::vector<uint8_t>> m_ownShaders;
  std::vector<size_t> m_techniqueStarts;
  std::vector<size_t> m_codePositions;  // m_code words holding a code-relative position
  struct Piece {
    std::vector<uint16_t> code;
    std::vector<size_t> relocs, fixups, positions;  // fixups: indices into m_constantFixups
  };
  bool EmitInto(const Statement& s, Piece& p);
  void Append(Piece& to, const Piece& from);
};

std::vector<std::string> Words(const std::string& line) {
  std::string l = line.substr(0, line.find('#'));
  std::istringstream in(l);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

const Type* Compiler::FindType(const std::string& name) {
  static const char* names[] = {"bool",     "int",      "float",   "float2",  "float3",
                                "float4",   "float3x3", "float4x4", "texture", "sampler"};
  for (int i = 0; i < 10; ++i)
    if (name == names[i]) {
      m_types.push_back(std::make_unique<Type>(Type{Base(i), {}}));
      return m_types.back().get();
    }
  auto it = m_structs.find(name);
  return it == m_structs.end() ? nullptr : it->second;
}

bool Compiler::ParseDecl(int line, const std::vector<std::string>& w, size_t at, Member& m, std::string& name) {
  if (w.size() < at + 2) return Fail(line, "a declaration needs a type and a name");
  m.type = FindType(w[at]);
  if (!m.type) return Fail(line, "unknown type '" + w[at] + "'");
  name = w[at + 1];
  m.count = 0;
  const size_t open = name.find('[');
  if (open != std::string::npos) {
    const size_t close = name.find(']', open);
    char* end = nullptr;
    const long n = std::strtol(name.c_str() + open + 1, &end, 10);
    if (close == std::string::npos || end != name.c_str() + close || n < 1 || n > 255)
      return Fail(line, "bad array size in '" + name + "'");
    m.count = uint32_t(n);
    name = name.substr(0, open);
  }
  if (name.empty()) return Fail(line, "a declaration needs a name");
  if (m.type->base == kStruct && m.type->members.size() > 255) return Fail(line, "too many members");
  m.name = name;
  return true;
}

bool Compiler::Parse(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    std::vector<std::string> w = Words(line);
    if (w.empty()) continue;
    const std::string& k = w[0];
    auto block = [&](auto&& each) -> bool {
      const int start = n;
      while (std::getline(in, line)) {
        ++n;
        std::vector<std::string> b = Words(line);
        if (b.size() == 1 && b[0] == "end") return true;
        if (!each(line, b)) return false;
      }
      return Fail(start, "'" + k + "' without 'end'");
    };
    if (k == "include") {
      m_include = true;
    } else if (k == "struct") {
      if (w.size() != 2) return Fail(n, "struct needs one name");
      auto t = std::make_unique<Type>(Type{kStruct, {}});
      Type* type = t.get();
      m_types.push_back(std::move(t));
      if (!block([&](const std::string&, const std::vector<std::string>& b) {
            if (b.empty()) return true;
            Member m;
            std::string name;
            if (!ParseDecl(n, b, 0, m, name)) return false;
            if (b.size() > 2) return Fail(n, "a member takes no marks or values");
            type->members.push_back(m);
            return true;
          }))
        return false;
      if (type->members.empty()) return Fail(n, "struct " + w[1] + " has no members");
      m_structs[w[1]] = type;
    } else if (k == "blendstate" || k == "depthstencilstate" || k == "rasterstate" || k == "samplerstate") {
      const int kind = k == "blendstate" ? 1 : k == "depthstencilstate" ? 2 : k == "rasterstate" ? 3 : 4;
      if (w.size() != 2) return Fail(n, k + " needs one name");
      if (m_states.count(w[1])) return Fail(n, "state '" + w[1] + "' declared twice");
      StateBlock s{kind, n, {}};
      if (!block([&](const std::string&, const std::vector<std::string>& b) {
            if (b.empty()) return true;
            if (b.size() != 2) return Fail(n, "a state field is 'name value'");
            const auto& f = kFields[kind];
            auto it = std::find(f.begin(), f.end(), b[0]);
            if (it == f.end()) return Fail(n, "unknown field '" + b[0] + "' of " + k);
            s.fields.push_back({uint16_t(it - f.begin()), b[1], n});
            return true;
          }))
        return false;
      m_states[w[1]] = s;
    } else if (k == "vertexshader" || k == "pixelshader") {
      if (w.size() != 2) return Fail(n, k + " needs one name");
      if (m_shaders.count(w[1])) return Fail(n, "shader '" + w[1] + "' declared twice");
      ShaderBlock s{k == "vertexshader", n + 1, {}};
      if (!block([&](const std::string& raw, const std::vector<std::string>&) {
            s.text += raw + "\n";
            return true;
          }))
        return false;
      m_shaders[w[1]] = s;
    } else if (k == "technique") {
      if (w.size() != 2) return Fail(n, "technique needs one name");
      Technique t{w[1] == "-" ? std::string() : w[1], n, {}};
      if (!block([&](const std::string&, const std::vector<std::string>& b) {
            if (!b.empty()) t.body.push_back({n, b});
            return true;
          }))
        return false;
      m_techniques.push_back(t);
    } else {
      Param p;
      if (!ParseDecl(n, w, 0, p.m, p.name)) return false;
      p.bank = 0;
      p.line = n;
      size_t i = 2;
      for (; i < w.size() && w[i] != "="; ++i) {
        if (w[i] == "global") p.bank = 2;
        else if (w[i] == "shared") p.bank = 1;
        else return Fail(n, "unknown mark '" + w[i] + "'");
      }
      if (i < w.size()) p.values.assign(w.begin() + long(i) + 1, w.end());
      for (const Param& q : m_params)
        if (q.name == p.name) return Fail(n, "parameter '" + p.name + "' declared twice");
      m_params.push_back(p);
    }
  }
  return true;
}

void Compiler::EmitRecords(const std::string& name, const Type& t, uint32_t count, uint16_t bank, uint32_t offset) {
  const uint16_t nameIndex = EffectBlobName(m_parts, name);
  const uint16_t object = HoldsObjects(t) ? 0x0400 : 0;
  if (count) {
    const uint32_t stride = SizeOf(t);
    m_parts.records.push_back(
        {uint16_t(offset | bank), nameIndex, uint16_t(stride * count), uint16_t(0x8000 | object | 1 | count << 2)});
    for (uint32_t i = 0; i < count; ++i) EmitRecords("", t, 0, bank, offset + i * stride);
    return;
  }
  if (t.base == kStruct) {
    m_parts.records.push_back({uint16_t(offset | bank), nameIndex, uint16_t(SizeOf(t)),
                               uint16_t(0x8000 | object | 3 | t.members.size() << 2)});
    uint32_t at = 0;
    for (const Member& m : t.members) {
      const uint32_t s = SizeOf(m);
      at = RoundUp(at, AlignOf(s));
      EmitRecords(m.name, *m.type, m.count, bank, offset + at);
      at += s;
    }
    return;
  }
  static const uint16_t kinds[] = {0, 3, 6, 7, 7, 7, 8, 8, 9, 10};
  static const uint16_t rows[] = {1, 1, 1, 1, 1, 1, 3, 4, 1, 1};
  static const uint16_t cols[] = {1, 1, 1, 2, 3, 4, 3, 4, 1, 1};
  const uint16_t flags = uint16_t(0x8000 | object | kinds[t.base] << 1 | (rows[t.base] - 1) << 5 |
                                  (cols[t.base] - 1) << 7);
  m_parts.records.push_back({uint16_t(offset | bank), nameIndex, uint16_t(SizeOf(t)), flags});
}

bool Compiler::ParseNumber(const std::string& s, uint32_t& bits, bool& isFloat) const {
  isFloat = false;
  if (s == "true") return bits = 1, true;
  if (s == "false") return bits = 0, true;
  char* end = nullptr;
  if (s.find_first_of(".eE") != std::string::npos && s.find("0x") != 0) {
    const float f = std::strtof(s.c_str(), &end);
    if (s.empty() || *end) return false;
    std::memcpy(&bits, &f, 4);
    isFloat = true;
    return true;
  }
  const long long v = std::strtoll(s.c_str(), &end, 0);
  if (s.empty() || *end || v < INT32_MIN || v > UINT32_MAX) return false;
  bits = uint32_t(v);
  return true;
}

// Fills the numeric leaves of a parameter in record order from its values.
bool Compiler::FillValues(const Param& p) {
  size_t next = 0;
  std::vector<uint8_t>& bank = m_bankBytes[p.bank];
  for (size_t r = p.firstRecord; r < p.firstRecord + p.recordCount; ++r) {
    const EffectBlobRecord& rec = m_parts.records[r];
    if (rec.flags & 1) continue;
    const uint16_t kind = (rec.flags >> 1) & 15;
    if (kind == 9 || kind == 10) continue;
    const uint32_t rowsN = ((rec.flags >> 5) & 3) + 1, colsN = ((rec.flags >> 7) & 3) + 1;
    const uint32_t stride = colsN == 3 || rowsN > 1 ? 4 : colsN;
    for (uint32_t row = 0; row < rowsN; ++row)
      for (uint32_t c = 0; c < colsN; ++c) {
        if (next >= p.values.size()) return true;
        uint32_t bits;
        bool isFloat;
        if (!ParseNumber(p.values[next], bits, isFloat))
          return Fail(p.line, "bad value '" + p.values[next] + "'");
        if (kind >= 6 && !isFloat) {
          const float f = float(int32_t(bits));
          std::memcpy(&bits, &f, 4);
        } else if (kind < 6 && isFloat) {
          return Fail(p.line, "'" + p.values[next] + "' is not an integer");
        }
        std::memcpy(bank.data() + (rec.slot & 0xFFFC) + 4 * (row * stride + c), &bits, 4);
        ++next;
      }
  }
  if (next < p.values.size()) return Fail(p.line, "too many values for '" + p.name + "'");
  return true;
}

bool Compiler::Layout() {
  // Globals come last: a search without globals and the destroy walk stop at the first.
  std::stable_sort(m_params.begin(), m_params.end(),
                   [](const Param& a, const Param& b) { return (a.bank == 2) < (b.bank == 2); });
  for (Param& p : m_params) {
    const uint32_t size = SizeOf(p.m);
    p.offset = RoundUp(m_bankUsed[p.bank], AlignOf(size));
    m_bankUsed[p.bank] = p.offset + size;
    if (m_bankUsed[p.bank] > 0xFFFC) return Fail(p.line, "the parameters pass 64 KiB");
    if (NestDepth(p.m) > kF3dxMaxNesting)
      return Fail(p.line, "'" + p.name + "' nests deeper than " + std::to_string(kF3dxMaxNesting) +
                              " levels of arrays and structures, more than the loader reads");
    p.firstRecord = m_parts.records.size();
    EmitRecords(p.name, *p.m.type, p.m.count, p.bank, p.offset);
    p.recordCount = m_parts.records.size() - p.firstRecord;
  }
  for (int b = 0; b < 3; ++b) m_bankBytes[b].assign(m_bankUsed[b], 0);
  for (const Param& p : m_params)
    if (!FillValues(p)) return false;
  return true;
}

uint16_t Compiler::Literal(uint32_t value) {
  auto it = m_literals.find(value);
  if (it != m_literals.end()) return it->second;
  const uint16_t slot = uint16_t(m_bankBytes[1].size() | 1);
  m_bankBytes[1].resize(m_bankBytes[1].size() + 4);
  std::memcpy(m_bankBytes[1].data() + (slot & 0xFFFC), &value, 4);
  m_literals[value] = slot;
  return slot;
}

bool Compiler::ResolveRef(int line, const std::string& text, Ref& ref, bool allowLiteral) {
  uint32_t bits;
  bool isFloat;
  if (ParseNumber(text, bits, isFloat)) {
    if (!allowLiteral) return Fail(line, "'" + text + "' is not a parameter");
    const uint16_t slot = Literal(bits);
    ref = Ref{1, uint32_t(slot & 0xFFFC), nullptr, 0, true};
    return true;
  }
  std::string name = text;
  long index = -1;
  const size_t open = name.find('[');
  if (open != std::string::npos) {
    char* end = nullptr;
    index = std::strtol(name.c_str() + open + 1, &end, 10);
    if (*end != ']' || end[1] || index < 0) return Fail(line, "bad element '" + text + "'");
    name = name.substr(0, open);
  }
  for (const Param& p : m_params)
    if (p.name == name) {
      ref = Ref{p.bank, p.offset, p.m.type, p.m.count, false};
      if (index >= 0) {
        if (uint32_t(index) >= p.m.count) return Fail(line, "'" + text + "' is past the array");
        ref.offset += uint32_t(index) * SizeOf(*p.m.type);
        ref.count = 0;
      }
      return true;
    }
  return Fail(line, "unknown parameter '" + name + "'");
}

// Marks every descriptor whose value holds the referenced word with a flag bit.
void Compiler::Use(const Ref& r, uint16_t bit) {
  if (r.literal) return;
  for (EffectBlobRecord& rec : m_parts.records)
    if ((rec.slot & 3) == r.bank && (rec.slot & 0xFFFC) <= r.offset && r.offset < uint32_t(rec.slot & 0xFFFC) + rec.size)
      rec.flags |= bit;
}

bool Compiler::EmitState(int line, const std::string& name, int kind, uint16_t& target) {
  auto it = m_states.find(name);
  if (it == m_states.end()) return Fail(line, "unknown state '" + name + "'");
  StateBlock& s = it->second;
  if (kind && s.kind != kind) return Fail(line, "'" + name + "' is another kind of state");
  if (s.emitted) return target = s.target, true;
  std::vector<Ref> refs;
  bool instance = false;
  for (const StateField& f : s.fields) {
    Ref r;
    if (!ResolveRef(f.line, f.value, r, true)) return false;
    if (r.type && (r.count || r.type->base == kStruct || r.type->base == kTex || r.type->base == kSamp ||
                   SizeOf(*r.type) != 4))
      return Fail(f.line, "state field '" + f.value + "' is not a 32-bit value");
    instance |= r.bank == 0;
    refs.push_back(r);
  }
  const int list = instance ? 0 : 1;
  const uint16_t bank = instance ? 0 : 1;
  target = uint16_t(m_bankBytes[bank].size() | bank);
  m_bankBytes[bank].resize(m_bankBytes[bank].size() + 4);
  std::vector<uint16_t>& out = m_records[list];
  std::vector<size_t>& relocs = m_recordRelocList[list];
  out.push_back(target);
  out.push_back(uint16_t(s.kind));
  out.push_back(uint16_t(s.fields.size()));
  for (size_t i = 0; i < refs.size(); ++i) {
    out.push_back(s.fields[i].index);
    if (refs[i].bank == 2) relocs.push_back(out.size());
    out.push_back(Slot(refs[i]));
    Use(refs[i], instance ? 0x0800 : 0x1000);
  }
  s.emitted = true;
  s.target = target;
  return true;
}

bool Compiler::EmitBinding(int line, const std::string& tex, const std::string& sampler, uint16_t& target) {
  Ref t, sRef;
  if (!ResolveRef(line, tex, t, false)) return false;
  if (!t.type || t.type->base != kTex || t.count) return Fail(line, "'" + tex + "' is not a texture");
  uint16_t samplerSlot;
  if (m_states.count(sampler)) {
    if (!EmitState(line, sampler, 4, samplerSlot)) return false;
    sRef = Ref{uint16_t(samplerSlot & 3), uint32_t(samplerSlot & 0xFFFC), nullptr, 0, false};
  } else {
    if (!ResolveRef(line, sampler, sRef, false)) return false;
    if (!sRef.type || sRef.type->base != kSamp || sRef.count)
      return Fail(line, "'" + sampler + "' is not a sampler");
    samplerSlot = Slot(sRef);
  }
  const auto key = std::make_pair(Slot(t), samplerSlot);
  if (auto it = m_bindings.find(key); it != m_bindings.end()) return target = it->second, true;
  const bool instance = t.bank == 0 || sRef.bank == 0;
  const uint16_t bank = instance ? 0 : 1;
  target = uint16_t(m_bankBytes[bank].size() | bank);
  m_bankBytes[bank].resize(m_bankBytes[bank].size() + 4);
  const int list = instance ? 2 : 3;
  std::vector<uint16_t>& out = m_records[list];
  out.push_back(target);
  if (t.bank == 2) m_recordRelocList[list].push_back(out.size());
  out.push_back(Slot(t));
  if (sRef.bank == 2) m_recordRelocList[list].push_back(out.size());
  out.push_back(samplerSlot);
  const uint16_t bit = instance ? 0x2000 : 0x4000;
  Use(t, bit);
  Use(sRef, bit);
  m_bindings[key] = target;
  return true;
}

// A shader record: header, input table, bytecode.
bool Compiler::EmitShader(int line, const std::string& name, bool vertex, uint16_t& index) {
  if (name == "-") return index = 0, true;
  auto it = m_shaders.find(name);
  if (it == m_shaders.end()) return Fail(line, "unknown shader '" + name + "'");
  ShaderBlock& s = it->second;
  if (s.vertex != vertex) return Fail(line, "'" + name + "' is a " + (s.vertex ? "vertex" : "pixel") + " shader");
  if (s.index) return index = s.index, true;
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  if (FAILED(D3DXAssembleShader(s.text.c_str(), UINT(s.text.size()), nullptr, nullptr, 0, &code, &errors))) {
    std::string text = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "assembly failed";
    if (errors) errors->Release();
    int at = s.line;
    std::smatch m;
    if (std::regex_search(text, m, std::regex("^\\((\\d+)\\): (?:error: )?(.*)"))) {
      at = s.line + std::atoi(m[1].str().c_str()) - 1;
      text = m[2].str();
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return Fail(at, "shader '" + name + "': " + text.substr(0, text.find('\n')));
  }
  if (errors) errors->Release();
  static const char* usages[] = {"position", "blendweight", "blendindices", "normal", "psize",
                                 "texcoord", "tangent",     "binormal",     "tessfactor", "positiont",
                                 "color",    "fog",         "depth",        "sample"};
  std::vector<uint8_t> table;
  uint16_t inputs = 0, samplers = 0;
  std::istringstream in(s.text);
  const std::regex input("^\\s*dcl_([a-z]+?)(\\d*)\\s+v\\d+"), sampler("^\\s*dcl_(2d|cube|volume)\\s+s(\\d+)");
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, sampler)) {
      samplers = uint16_t(samplers | 1u << (std::atoi(m[2].str().c_str()) & 15));
    } else if (vertex && std::regex_search(l, m, input)) {
      for (uint8_t u = 0; u < 14; ++u)
        if (m[1].str() == usages[u]) {
          const int usageIndex = m[2].str().empty() ? 0 : std::atoi(m[2].str().c_str());
          const std::string n = std::string(usages[u]) + std::to_string(usageIndex);
          table.insert(table.end(), n.begin(), n.end());
          table.push_back(0);
          table.push_back(u);
          table.push_back(uint8_t(usageIndex));
          ++inputs;
        }
    }
  }
  if (inputs > kF3dMaxShaderInputs) {
    code->Release();
    return Fail(s.line - 1, "shader '" + name + "' has more than " + std::to_string(kF3dMaxShaderInputs) +
                            " inputs, the registers a vertex shader reads");
  }
  while (table.size() % 4) table.push_back(0);
  const uint32_t codeBytes = code->GetBufferSize();
  std::vector<uint8_t> record(36 + table.size() + codeBytes);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(record.data() + at, &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(record.data() + at, &v, 2); };
  uint32_t hash = 5381;
  const auto* bytes = static_cast<const uint8_t*>(code->GetBufferPointer());
  for (uint32_t i = 0; i < codeBytes; ++i) hash = hash * 33 + bytes[i];
  put32(0, 0x68610008);
  put32(4, 0x66336473);
  put32(8, uint32_t(record.size()));
  put32(12, hash);
  put16(16, 1);
  put16(18, vertex ? 2 : 1);
  put16(20, inputs);
  put16(24, samplers);
  put32(28, 36 - 28);
  put32(32, uint32_t(36 + table.size() - 32));
  if (!table.empty()) std::memcpy(record.data() + 36, table.data(), table.size());
  std::memcpy(record.data() + 36 + table.size(), bytes, codeBytes);
  code->Release();
  std::vector<std::vector<uint8_t>>& list = m_shared ? *m_shared : m_ownShaders;
  auto same = std::find(list.begin(), list.end(), record);
  if (same == list.end()) {
    list.push_back(record);
    same = list.end() - 1;
  }
  s.index = index = uint16_t(same - list.begin() + 1);
  return true;
}

bool Compiler::EmitConstants(int line, int op, const std::vector<std::string>& w, std::vector<uint16_t>& out) {
  if (w.size() < 3) return Fail(line, w[0] + " needs a start register and values");
  char* end = nullptr;
  const long start = std::strtol(w[1].c_str(), &end, 10);
  if (*end || start < 0 || start > 0xFFFF) return Fail(line, "bad start register '" + w[1] + "'");
  const bool boolFile = op == 10 || op == 13, intFile = op == 11 || op == 14;
  std::vector<uint16_t> prog;
  std::vector<size_t> relocs;
  uint32_t bytes = 0;
  auto slot = [&](const Ref& r) {
    if (r.bank == 2) relocs.push_back(prog.size());
    prog.push_back(Slot(r));
  };
  for (size_t i = 2; i < w.size(); ++i) {
    const std::string& item = w[i];
    if (item.rfind("skip:", 0) == 0) {
      const long n = std::strtol(item.c_str() + 5, &end, 10);
      if (*end || n <= 0 || n % 4 || n > 0xFFFF) return Fail(line, "bad skip '" + item + "'");
      prog.insert(prog.end(), {0, uint16_t(n)});
      bytes += uint32_t(n);
      continue;
    }
    const size_t gt = item.find('>');
    Ref r;
    if (!ResolveRef(line, item.substr(0, gt), r, false)) return false;
    if (r.type->base == kStruct || r.type->base == kTex || r.type->base == kSamp)
      return Fail(line, "'" + item + "' cannot go into shader constants");
    const uint32_t elems = r.count ? r.count : 1;
    const uint32_t size = SizeOf(*r.type) * elems;
    if (gt != std::string::npos) {
      const std::string range = item.substr(gt + 1);
      const size_t dots = range.find("..");
      const long a = std::strtol(range.c_str(), &end, 10);
      if (dots == std::string::npos) {
        if (*end) return Fail(line, "bad threshold in '" + item + "'");
        prog.push_back(boolFile || intFile ? 1 : 3);
        slot(r);
        prog.push_back(uint16_t(int16_t(a)));
        bytes += 4;
      } else {
        const long b = std::strtol(range.c_str() + dots + 2, &end, 10);
        if (end != range.c_str() + range.size() || b < a || !boolFile)
          return Fail(line, "bad bool range in '" + item + "'");
        prog.push_back(2);
        slot(r);
        prog.push_back(uint16_t(int16_t(a)));
        prog.push_back(uint16_t(int16_t(b)));
        bytes += uint32_t(b - a + 1) * 4;
      }
    } else if (boolFile) {
      if (r.type->base != kBool && r.type->base != kInt) return Fail(line, "'" + item + "' is not a bool or int");
      for (uint32_t e = 0; e < elems; ++e) {
        prog.push_back(1);
        slot(Ref{r.bank, r.offset + e * 4, r.type, 0, false});
        prog.push_back(0);
      }
      bytes += 4 * elems;
    } else {
      const bool integer = r.type->base == kBool || r.type->base == kInt;
      const uint32_t words = size / 4;
      if (intFile == integer) {  // a raw copy
        static const std::pair<uint32_t, uint16_t> ops[] = {{1, 4}, {2, 5}, {4, 6}, {8, 7}, {12, 8}, {16, 9}};
        uint16_t o = 10;
        for (auto [n, code] : ops)
          if (n == words) o = code;
        prog.push_back(o);
        if (o == 10) prog.push_back(uint16_t(words));
      } else {
        prog.push_back(uint16_t(words == 1 ? (integer ? 13 : 11) : (integer ? 14 : 12)));
        if (words != 1) prog.push_back(uint16_t(words));
      }
      slot(r);
      bytes += size;
    }
    if (!boolFile && bytes % 16) {  // the next value starts a register
      prog.insert(prog.end(), {0, uint16_t(16 - bytes % 16)});
      bytes = RoundUp(bytes, 16);
    }
  }
  prog.push_back(15);
  const uint32_t count = boolFile ? bytes / 4 : RoundUp(bytes, 16) / 16;
  const uint32_t registers = kF3dxConstantRegisters[op - 10];
  if (start + count > registers)
    return Fail(line, w[0] + " from register " + w[1] + " passes the " + std::to_string(registers) +
                          " registers of its constant file");
  out.insert(out.end(), {uint16_t(op), uint16_t(start), uint16_t(count)});
  m_constantFixups.push_back({out.size(), m_constantPrograms.size()});
  out.push_back(0);  // the constant program position, known at the end
  m_constantPrograms.push_back(prog);
  m_constantRelocs.push_back(relocs);
  return true;
}

bool Compiler::EmitStatement(const Statement& s, std::vector<uint16_t>& out) {
  const std::vector<std::string>& w = s.words;
  const std::string& k = w[0];
  auto args = [&](size_t n) { return w.size() == n + 1 || Fail(s.line, k + " takes " + std::to_string(n) + " value(s)"); };
  static const std::map<std::string, std::pair<uint16_t, int>> stateOps = {
      {"blend", {0, 1}}, {"depthstencil", {1, 2}}, {"raster", {2, 3}}};
  static const std::map<std::string, uint16_t> valueOps = {{"alpharef", 3}, {"stencilref", 4}, {"blendfactor", 6},
                                                           {"require", 16}};
  static const std::map<std::string, uint16_t> constantOps = {{"vsbool", 10}, {"vsint", 11}, {"vsfloat", 12},
                                                              {"psbool", 13}, {"psint", 14}, {"psfloat", 15}};
  if (auto it = stateOps.find(k); it != stateOps.end()) {
    uint16_t target;
    if (!args(1) || !EmitState(s.line, w[1], it->second.second, target)) return false;
    out.insert(out.end(), {it->second.first, target});
  } else if (auto v = valueOps.find(k); v != valueOps.end()) {
    Ref r;
    if (!args(1) || !ResolveRef(s.line, w[1], r, v->second != 16)) return false;
    out.push_back(v->second);
    PutSlot(out, r);
  } else if (k == "shaders") {
    uint16_t vs, ps;
    if (!args(2) || !EmitShader(s.line, w[1], true, vs) || !EmitShader(s.line, w[2], false, ps)) return false;
    out.insert(out.end(), {7, vs, ps});
  } else if (k == "vstextures" || k == "pstextures") {
    if (w.size() < 4 || (w.size() - 1) % 3) return Fail(s.line, k + " takes triples: stage texture sampler");
    out.push_back(k == "vstextures" ? 8 : 9);
    out.push_back(uint16_t((w.size() - 1) / 3));
    for (size_t i = 1; i < w.size(); i += 3) {
      char* end = nullptr;
      const long stage = std::strtol(w[i].c_str(), &end, 10);
      if (*end || stage < 0 || stage > (k == "vstextures" ? 3 : 15)) return Fail(s.line, "bad stage '" + w[i] + "'");
      uint16_t target = 0;
      if (!EmitBinding(s.line, w[i + 1], w[i + 2], target)) return false;
      out.insert(out.end(), {uint16_t(stage), target});
    }
  } else if (auto c = constantOps.find(k); c != constantOps.end()) {
    return EmitConstants(s.line, c->second, w, out);
  } else {
    return Fail(s.line, "unknown statement '" + k + "'");
  }
  return true;
}


bool Compiler::EmitInto(const Statement& s, Piece& p) {
  m_relocHere.clear();
  const size_t before = m_constantFixups.size();
  if (!EmitStatement(s, p.code)) return false;
  p.relocs.insert(p.relocs.end(), m_relocHere.begin(), m_relocHere.end());
  for (size_t f = before; f < m_constantFixups.size(); ++f) p.fixups.push_back(f);
  return true;
}

// Appends a piece, moving its positions by where it lands.
void Compiler::Append(Piece& to, const Piece& from) {
  const size_t base = to.code.size();
  to.code.insert(to.code.end(), from.code.begin(), from.code.end());
  for (size_t r : from.relocs) to.relocs.push_back(base + r);
  for (size_t r : from.positions) to.positions.push_back(base + r);
  for (size_t f : from.fixups) {
    m_constantFixups[f].first += base;
    to.fixups.push_back(f);
  }
}

bool Compiler::EmitTechnique(const Technique& t) {
  Piece out;
  size_t i = 0;
  for (; i < t.body.size() && t.body[i].words[0] != "variant"; ++i) {
    if (t.body[i].words[0] == "case") return Fail(t.body[i].line, "case without variant");
    if (!EmitInto(t.body[i], out)) return false;
  }
  if (i == t.body.size()) {
    out.code.push_back(18);
  } else {
    const Statement& v = t.body[i];
    std::vector<Ref> keys;
    for (size_t k = 1; k < v.words.size(); ++k) {
      Ref r;
      if (!ResolveRef(v.line, v.words[k], r, false)) return false;
      if (r.count || (r.type->base != kInt && r.type->base != kBool))
        return Fail(v.line, "variant key '" + v.words[k] + "' is not an int or bool");
      keys.push_back(r);
    }
    if (keys.empty()) return Fail(v.line, "variant needs key parameters");
    std::vector<std::pair<std::vector<int32_t>, Piece>> cases;
    for (++i; i < t.body.size(); ++i) {
      const Statement& s = t.body[i];
      if (s.words[0] == "variant") return Fail(s.line, "a technique has one variant selection");
      if (s.words[0] == "case") {
        if (s.words.size() != keys.size() + 1) return Fail(s.line, "case needs one value per key");
        std::vector<int32_t> key;
        for (size_t k = 1; k < s.words.size(); ++k) {
          uint32_t bits;
          bool isFloat;
          if (!ParseNumber(s.words[k], bits, isFloat) || isFloat)
            return Fail(s.line, "bad case value '" + s.words[k] + "'");
          key.push_back(int32_t(bits));
        }
        for (const auto& o : cases)
          if (o.first == key) return Fail(s.line, "case repeated");
        cases.push_back({key, Piece{}});
        continue;
      }
      if (cases.empty()) return Fail(s.line, "statement between variant and its first case");
      if (!EmitInto(s, cases.back().second)) return false;
    }
    if (cases.empty()) return Fail(v.line, "variant without cases");
    std::stable_sort(cases.begin(), cases.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.code.insert(out.code.end(), {17, uint16_t(keys.size()), uint16_t(cases.size())});
    for (const Ref& r : keys) {
      if (r.bank == 2) out.relocs.push_back(out.code.size());
      out.code.push_back(Slot(r));
    }
    for (const auto& c : cases) {
      out.code.push_back(uint16_t(m_parts.keys.size()));
      for (int32_t k : c.first) m_parts.keys.push_back(uint32_t(k));
    }
    const size_t positions = out.code.size();
    out.code.resize(out.code.size() + cases.size());
    for (size_t c = 0; c < cases.size(); ++c) {
      out.code[positions + c] = uint16_t(out.code.size());
      out.positions.push_back(positions + c);
      cases[c].second.code.push_back(18);
      Append(out, cases[c].second);
    }
  }
  // Into the code area: positions become code-relative.
  const size_t base = m_code.size();
  m_techniqueStarts.push_back(base);
  for (size_t r : out.relocs) m_codeRelocs.push_back(base + r);
  for (size_t p : out.positions) {
    out.code[p] = uint16_t(out.code[p] + base);
    m_codePositions.push_back(base + p);
  }
  for (size_t f : out.fixups) m_constantFixups[f].first += base;
  m_code.insert(m_code.end(), out.code.begin(), out.code.end());
  return true;
}

bool Compiler::Run(const std::string& text) {
  if (!Parse(text) || !Layout()) return false;
  if (m_techniques.empty()) return Fail(1, "no technique");
  for (const Technique& t : m_techniques) {
    for (const Technique& o : m_techniques)
      if (&o != &t && !t.name.empty() && o.name == t.name) return Fail(t.line, "technique '" + t.name + "' declared twice");
    if (!EmitTechnique(t)) return false;
  }
  // Program list: technique table, the four record lists, technique code, constant programs.
  std::vector<uint16_t>& program = m_parts.program;
  std::vector<std::pair<uint16_t, size_t>> relocs;  // slot, position
  program.resize(2 * m_techniques.size());
  size_t listPos[4];
  for (int l = 0; l < 4; ++l) {
    listPos[l] = program.size();
    for (size_t r : m_recordRelocList[l]) relocs.push_back({m_records[l][r], program.size() + r});
    program.insert(program.end(), m_records[l].begin(), m_records[l].end());
  }
  const size_t codeStart = program.size();
  for (size_t t = 0; t < m_techniques.size(); ++t) {
    program[2 * t] = uint16_t(codeStart + m_techniqueStarts[t]);
    program[2 * t + 1] = EffectBlobName(m_parts, m_techniques[t].name);
  }
  for (size_t p : m_codePositions) m_code[p] = uint16_t(m_code[p] + codeStart);
  for (size_t r : m_codeRelocs) relocs.push_back({m_code[r], codeStart + r});
  program.insert(program.end(), m_code.begin(), m_code.end());
  for (const auto& [at, index] : m_constantFixups) {
    program[codeStart + at] = uint16_t(program.size());
    for (size_t r : m_constantRelocs[index]) relocs.push_back({m_constantPrograms[index][r], program.size() + r});
    program.insert(program.end(), m_constantPrograms[index].begin(), m_constantPrograms[index].end());
  }
  if (program.size() > 0xFFFF) return Fail(1, "the program list passes 65,535 words");
  std::stable_sort(relocs.begin(), relocs.end(),
                   [](const auto& a, const auto& b) { return (a.first & 0xFFFC) < (b.first & 0xFFFC); });
  for (const auto& r : relocs) m_parts.relocations.push_back(uint16_t(r.second));
  m_parts.techniqueCount = uint16_t(m_techniques.size());
  m_parts.techniquePos = 0;
  m_parts.instanceStatePos = uint16_t(listPos[0]);
  m_parts.sharedStatePos = uint16_t(listPos[1]);
  m_parts.instanceBindingPos = uint16_t(listPos[2]);
  m_parts.sharedBindingPos = uint16_t(listPos[3]);
  auto countRecords = [&](int l, int fixed) {
    uint16_t n = 0;
    for (size_t at = 0; at < m_records[l].size(); ++n) at += fixed ? 3 : 3 + 2 * m_records[l][at + 2];
    return n;
  };
  m_parts.instanceStateCount = countRecords(0, 0);
  m_parts.sharedStateCount = countRecords(1, 0);
  m_parts.instanceBindingCount = countRecords(2, 1);
  m_parts.sharedBindingCount = countRecords(3, 1);
  m_parts.instanceValues.assign(m_bankBytes[0].begin(), m_bankBytes[0].begin() + m_bankUsed[0]);
  m_parts.instanceBlockBytes = uint16_t(m_bankBytes[0].size());
  m_parts.sharedValues = m_bankBytes[1];
  m_parts.sharedBlockBytes = uint16_t(m_bankBytes[1].size());
  m_parts.globalValues = m_bankBytes[2];
  if (m_bankBytes[0].size() > 0xFFFC || m_bankBytes[1].size() > 0xFFFC)
    return Fail(1, "the value blocks pass 64 KiB");
  m_parts.include = m_include;
  m_parts.sourcePath = m_path;
  m_parts.sharedShaders = m_shared != nullptr;
  m_parts.shaders = m_ownShaders;
  // Header counts and table indices are 16-bit words.
  if (m_parts.names.size() > 0xFFFF) return Fail(1, "too many names");
  if (m_parts.records.size() > 0xFFFF) return Fail(1, "more than 65,535 descriptor records");
  if (m_parts.keys.size() > 0xFFFF) return Fail(1, "the variant key table passes 65,535 words");
  if (m_shared ? m_shared->size() > 0xFFFF : m_parts.shaders.size() >= 0xFFFF)
    return Fail(1, "more shaders than a 16-bit shader index reaches");
  return true;
}

}  // namespace

bool CompileEffect(const std::string& path, const std::string& text, EffectBlobParts& parts, std::string& error,
                   std::vector<std::vector<uint8_t>>* sharedShaders) {
  parts = EffectBlobParts{};
  Compiler c(path, parts, sharedShaders);
  const bool ok = c.Run(text);
  error = c.m_error;
  return ok;
}

std::vector<uint8_t> WriteEffectArchive(const std::vector<std::vector<uint8_t>>& shaders,
                                        const std::vector<EffectArchiveMember>& members, bool packed) {
  std::vector<uint8_t> b(40, 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  auto align = [&] {
    while (!packed && b.size() % 4) b.push_back(0);
  };
  const uint16_t count = uint16_t(shaders.size());
  std::memcpy(b.data() + 6, &count, 2);
  put32(12, uint32_t(b.size()));
  for (const auto& s : shaders) b.insert(b.end(), s.begin(), s.end());  // end to end, whatever their sizes
  align();
  put32(16, uint32_t(members.size()));
  const size_t table = b.size();
  put32(20, uint32_t(table));
  b.resize(b.size() + 12 * members.size());
  put32(28, uint32_t(b.size()));
  const size_t names = b.size();
  for (size_t i = 0; i < members.size(); ++i) {
    put32(table + 12 * i, uint32_t(b.size() - names));
    b.insert(b.end(), members[i].name.begin(), members[i].name.end());
    b.push_back(0);
  }
  align();
  put32(36, uint32_t(b.size()));
  const size_t data = b.size();
  for (size_t i = 0; i < members.size(); ++i) {
    put32(table + 12 * i + 4, uint32_t(b.size() - data));
    put32(table + 12 * i + 8, members[i].blob.empty() ? 0 : 1);
    b.insert(b.end(), members[i].blob.begin(), members[i].blob.end());
    align();
  }
  return b;
}
