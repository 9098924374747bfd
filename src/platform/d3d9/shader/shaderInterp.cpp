// Interpreter of decoded shader programs. Flow control that can differ per
// lane (if_comp, break_comp) runs with an active-lane mask: writes touch only
// active lanes, and a block is skipped when no lane is active. Loops, reps,
// bool ifs and calls are uniform. Out-of-range relative reads give 0 and
// out-of-range relative writes are dropped.
#include "platform/d3d9/shader/shaderInterp.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

namespace sh {

float ShaderQuad::Lane(unsigned component, unsigned lane) const {
  alignas(16) float v[4];
  _mm_store_ps(v, c[component]);
  return v[lane];
}

void ShaderQuad::SetLane(unsigned lane, float x, float y, float z, float w) {
  const float in[4] = {x, y, z, w};
  for (unsigned k = 0; k < 4; ++k) {
    alignas(16) float v[4];
    _mm_store_ps(v, c[k]);
    v[lane] = in[k];
    c[k] = _mm_load_ps(v);
  }
}

void ShaderQuad::Splat(float x, float y, float z, float w) {
  c[0] = _mm_set1_ps(x);
  c[1] = _mm_set1_ps(y);
  c[2] = _mm_set1_ps(z);
  c[3] = _mm_set1_ps(w);
}

ShaderQuad* ShaderMachine::File(unsigned type, unsigned* count) {
  struct Entry {
    ShaderQuad* regs;
    unsigned count;
  };
  Entry e{nullptr, 0};
  switch (type) {
    case REG_TEMP: e = {r, 32}; break;
    case REG_INPUT: e = {v, 16}; break;
    case REG_TEXTURE: e = {t, 8}; break;
    case REG_MISCTYPE: e = {misc, 2}; break;
    case REG_RASTOUT: e = {rastout, 3}; break;
    case REG_ATTROUT: e = {attrout, 2}; break;
    case REG_OUTPUT: e = {o, 12}; break;
    case REG_COLOROUT: e = {oC, 4}; break;
    case REG_DEPTHOUT: e = {&oDepth, 1}; break;
    default: break;
  }
  *count = e.count;
  return e.regs;
}

ShaderQuad* ShaderMachine::Register(unsigned type, unsigned index) {
  unsigned count;
  ShaderQuad* regs = File(type, &count);
  return index < count ? regs + index : nullptr;
}

const ShaderQuad& ShaderColorResult(const ShaderProgram& program, const ShaderMachine& machine, unsigned k) {
  if (program.Model() < 0x0200) return machine.r[0];
  return machine.oC[k & 3];
}

void ShaderSampleLevels(const ShaderSampleRequest& rq, float width, float height, float depth, float out[4]) {
  alignas(16) float lod[4];
  _mm_store_ps(lod, rq.lod);
  for (unsigned l = 0; l < 4; ++l) {
    if (rq.lodMode == SHADER_LOD_EXPLICIT) {
      out[l] = lod[l];
      continue;
    }
    float scale[3] = {width, height, depth};
    if (rq.type == SAMPLER_CUBE) {
      // A cube face spans the direction's major axis from -1 to 1.
      const float major = std::fmax(std::fabs(rq.coord.Lane(0, l)),
                                    std::fmax(std::fabs(rq.coord.Lane(1, l)), std::fabs(rq.coord.Lane(2, l))));
      const float s = major > 0.0f ? width / (2.0f * major) : 0.0f;
      scale[0] = scale[1] = scale[2] = s;
    }
    const unsigned dims = rq.type == SAMPLER_2D ? 2 : 3;
    float dx = 0, dy = 0;
    for (unsigned k = 0; k < dims; ++k) {
      const float a = rq.ddx.Lane(k, l) * scale[k], b = rq.ddy.Lane(k, l) * scale[k];
      dx += a * a;
      dy += b * b;
    }
    out[l] = 0.5f * std::log2(std::fmax(dx, dy));
    if (rq.lodMode == SHADER_LOD_BIAS) out[l] += lod[l];
  }
}

int32_t ShaderAddressRound(float value, uint32_t version) {
  const float rounded = (version & 0xFFFF) >= 0x0200 ? std::floor(value + 0.5f) : std::floor(value);
  if (!(rounded > -4096.0f)) return -4096;  // NaN too
  if (rounded > 4096.0f) return 4096;
  return int32_t(rounded);
}

namespace {

constexpr unsigned kMaxCallDepth = 8;
constexpr unsigned kMaxLoopIterations = 255;
// Executed instructions per run; far above any real shader (nested loops of
// 255 rounds could otherwise run for minutes).
constexpr uint32_t kInstructionBudget = 1u << 20;

inline __m128 MaskOf(unsigned lanes) {
  return _mm_castsi128_ps(_mm_set_epi32(lanes & 8 ? -1 : 0, lanes & 4 ? -1 : 0, lanes & 2 ? -1 : 0, lanes & 1 ? -1 : 0));
}
inline __m128 Select(__m128 mask, __m128 a, __m128 b) {  // mask ? a : b
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
inline __m128 SignBit() { return _mm_castsi128_ps(_mm_set1_epi32(int32_t(0x80000000u))); }
inline __m128 Zero() { return _mm_setzero_ps(); }
inline __m128 One() { return _mm_set1_ps(1.0f); }

template <class F>
inline __m128 Map(__m128 a, F f) {
  alignas(16) float v[4];
  _mm_store_ps(v, a);
  for (float& x : v) x = f(x);
  return _mm_load_ps(v);
}
template <class F>
inline __m128 Map2(__m128 a, __m128 b, F f) {
  alignas(16) float u[4], v[4];
  _mm_store_ps(u, a);
  _mm_store_ps(v, b);
  for (int k = 0; k < 4; ++k) u[k] = f(u[k], v[k]);
  return _mm_load_ps(u);
}

// floor() on four lanes; values of 2^23 and beyond are already whole.
inline __m128 Floor4(__m128 x) {
  __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
  t = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, x), One()));
  const __m128 whole = _mm_cmpge_ps(_mm_andnot_ps(SignBit(), x), _mm_set1_ps(8388608.0f));
  return Select(whole, x, t);
}

inline __m128 Dot3(const ShaderQuad& a, const ShaderQuad& b) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.c[0], b.c[0]), _mm_mul_ps(a.c[1], b.c[1])), _mm_mul_ps(a.c[2], b.c[2]));
}
inline __m128 Dot4(const ShaderQuad& a, const ShaderQuad& b) {
  return _mm_add_ps(Dot3(a, b), _mm_mul_ps(a.c[3], b.c[3]));
}

// Quad derivatives: lanes are (0,0) (1,0) (0,1) (1,1); x differences per row,
// y differences per column.
inline __m128 DerivX(__m128 v) {
  const __m128 right = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 1, 1));
  const __m128 left = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 0, 0));
  return _mm_sub_ps(right, left);
}
inline __m128 DerivY(__m128 v) {
  const __m128 bottom = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 2, 3, 2));
  const __m128 top = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 1, 0));
  return _mm_sub_ps(bottom, top);
}

inline unsigned CompareLanes(unsigned cmp, __m128 a, __m128 b) {
  __m128 m;
  switch (cmp) {
    case CMP_GT: m = _mm_cmpgt_ps(a, b); break;
    case CMP_EQ: m = _mm_cmpeq_ps(a, b); break;
    case CMP_GE: m = _mm_cmpge_ps(a, b); break;
    case CMP_LT: m = _mm_cmplt_ps(a, b); break;
    case CMP_NE: m = _mm_cmpneq_ps(a, b); break;
    default: m = _mm_cmple_ps(a, b); break;
  }
  return unsigned(_mm_movemask_ps(m));
}

struct IfFrame {
  unsigned saved, cond;
};
struct LoopFrame {
  uint32_t start;
  unsigned saved, live;
  int32_t remaining, step, savedAL;
  unsigned ifDepth;
};

// Where each register file lies in a machine and how many registers it
// holds, per type: the same for every machine, so worked out once rather than
// for every quad a shader runs on. Vertex shaders keep type 3 (a0) apart.
struct RegisterFiles {
  size_t offset[32] = {};
  uint8_t limit[2][32] = {};  // [0] vertex, [1] pixel programs
  RegisterFiles() {
    static ShaderMachine probe;
    for (unsigned type = 0; type < REG_TYPE_COUNT; ++type) {
      unsigned count;
      const ShaderQuad* regs = probe.File(type, &count);
      if (!regs) continue;
      offset[type] = size_t(reinterpret_cast<const uint8_t*>(regs) - reinterpret_cast<const uint8_t*>(&probe));
      limit[1][type] = uint8_t(count);
      limit[0][type] = type == REG_ADDR ? 0 : uint8_t(count);
    }
  }
};

const RegisterFiles& Files() {
  static const RegisterFiles files;
  return files;
}

void Modify(uint8_t modifier, ShaderQuad& out);
bool Compute(uint16_t opcode, bool pixel, unsigned model, const ShaderQuad& a, const ShaderQuad& b,
             const ShaderQuad& c, ShaderQuad& r);
// Writes `value` (scaled and saturated in place) to the active lanes of reg.
inline void StoreTo(ShaderQuad* reg, const ShaderDstOp& d, unsigned active, ShaderQuad& value);
void ReadTexture(const ShaderInstr& in, uint8_t samplerType, const ShaderQuad& coord, const ShaderQuad* ddx,
                 const ShaderQuad* ddy, unsigned active, bool pixel, ShaderSampler* sampler, ShaderQuad& result);

inline bool IsMatrix(uint16_t op) {
  return op == OP_M4x4 || op == OP_M4x3 || op == OP_M3x4 || op == OP_M3x3 || op == OP_M3x2;
}

class Exec {
 public:
  Exec(const ShaderProgram& p, ShaderMachine& m, const ShaderConstants& k, ShaderSampler* s)
      : P(p), M(m), K(k), S(s), m_pixel(p.IsPixel()), m_model(p.Model()), m_files(Files()),
        m_limit(m_files.limit[m_pixel ? 1 : 0]) {}
  bool Run();
  // (ShaderPlan lowers through these.)
  void Fetch(const ShaderSrcOp& s, ShaderQuad& out);
  void FetchConst(unsigned index, const ShaderSrcOp& s, ShaderQuad& out);
  void Store(const ShaderInstr& in, ShaderQuad value);
  void StoreAddress(const ShaderInstr& in, const ShaderQuad& value);
  const float* ConstValue(int64_t index) const;
  int32_t IntConst(unsigned index, unsigned k) const;
  bool BoolConst(unsigned index) const;
  unsigned LoopLive() const { return m_loopTop ? m_loops[m_loopTop - 1].live : M.lanes; }
  void ExitLoop(uint32_t& pc);
  bool Arithmetic(const ShaderInstr& in);
  void Texture(const ShaderInstr& in);
  void Sample(ShaderSampleRequest& rq, ShaderQuad& out);

  // The register of a type and index, null when it lies outside the file.
  ShaderQuad* Reg(unsigned type, int64_t index) const {
    return index >= 0 && index < m_limit[type]
               ? reinterpret_cast<ShaderQuad*>(reinterpret_cast<uint8_t*>(&M) + m_files.offset[type]) + index
               : nullptr;
  }

 private:

  const ShaderProgram& P;
  ShaderMachine& M;
  const ShaderConstants& K;
  ShaderSampler* S;
  const bool m_pixel;
  const unsigned m_model;
  const RegisterFiles& m_files;
  const uint8_t* m_limit;  // registers per type for this kind of program
  unsigned m_active = 0;
  int32_t m_aL = 0;
  IfFrame m_ifs[256];
  unsigned m_ifTop = 0;
  LoopFrame m_loops[64];
  unsigned m_loopTop = 0;
  uint32_t m_calls[kMaxCallDepth];
  unsigned m_callTop = 0;
};

const float* Exec::ConstValue(int64_t index) const {
  static const float kZero[4] = {0, 0, 0, 0};
  if (index < 0) return kZero;
  if (index < int64_t(P.floatConstCount) && P.floatDefSlot[size_t(index)] >= 0)
    return P.floatDefs[size_t(P.floatDefSlot[size_t(index)])].value;
  if (index < int64_t(K.fCount) && index < int64_t(P.floatConstCount)) return K.f[index];
  return kZero;
}

int32_t Exec::IntConst(unsigned index, unsigned k) const {
  for (const ShaderIntDef& d : P.intDefs)
    if (d.index == index) return d.value[k];
  return index < K.iCount ? K.i[index][k] : 0;
}

bool Exec::BoolConst(unsigned index) const {
  for (const ShaderBoolDef& d : P.boolDefs)
    if (d.index == index) return d.value != 0;
  return index < K.bCount && K.b[index] != 0;
}

void Exec::FetchConst(unsigned index, const ShaderSrcOp& s, ShaderQuad& out) {
  if (s.relType == kNoRelative) {
    const float* v = ConstValue(index);
    for (unsigned k = 0; k < 4; ++k) out.c[k] = _mm_set1_ps(v[k]);
    return;
  }
  alignas(16) float lanes[4][4];
  for (unsigned l = 0; l < 4; ++l) {
    const int32_t offset = s.relType == REG_LOOP ? m_aL : M.a0[s.relComp][l];
    const float* v = ConstValue(int64_t(index) + offset);
    for (unsigned k = 0; k < 4; ++k) lanes[k][l] = v[k];
  }
  for (unsigned k = 0; k < 4; ++k) out.c[k] = _mm_load_ps(lanes[k]);
}

void Exec::Fetch(const ShaderSrcOp& s, ShaderQuad& out) {
  if (s.type == REG_CONST && s.relType == kNoRelative) {
    const float* v = ConstValue(s.index);
    for (unsigned k = 0; k < 4; ++k) out.c[k] = _mm_set1_ps(v[SwizzleComponent(s.swizzle, k)]);
  } else {
    ShaderQuad gathered;
    const ShaderQuad* reg = &gathered;
    if (s.type == REG_CONST) {
      FetchConst(s.index, s, gathered);
    } else {
      int64_t index = s.index;
      if (s.relType != kNoRelative) index += m_aL;  // inputs are indexed by aL only
      reg = Reg(s.type, index);
      if (!reg) {
        for (__m128& c : gathered.c) c = Zero();
        reg = &gathered;
      }
    }
    for (unsigned k = 0; k < 4; ++k) out.c[k] = reg->c[SwizzleComponent(s.swizzle, k)];
  }
  Modify(s.modifier, out);
}

inline __m128 ModifyComponent(uint8_t modifier, __m128 c) {
  const __m128 half = _mm_set1_ps(0.5f), two = _mm_set1_ps(2.0f);
  switch (modifier) {
    case SRCMOD_NEG: return _mm_xor_ps(c, SignBit());
    case SRCMOD_ABS: return _mm_andnot_ps(SignBit(), c);
    case SRCMOD_ABSNEG: return _mm_or_ps(c, SignBit());
    case SRCMOD_BIAS: return _mm_sub_ps(c, half);
    case SRCMOD_BIASNEG: return _mm_sub_ps(half, c);
    case SRCMOD_SIGN: return _mm_sub_ps(_mm_mul_ps(c, two), One());
    case SRCMOD_SIGNNEG: return _mm_sub_ps(One(), _mm_mul_ps(c, two));
    case SRCMOD_COMP: return _mm_sub_ps(One(), c);
    case SRCMOD_X2: return _mm_mul_ps(c, two);
    case SRCMOD_X2NEG: return _mm_mul_ps(c, _mm_set1_ps(-2.0f));
    default: return c;
  }
}

void Modify(uint8_t modifier, ShaderQuad& out) {
  if (modifier == SRCMOD_NONE) return;
  for (__m128& c : out.c) c = ModifyComponent(modifier, c);
}

void Exec::Store(const ShaderInstr& in, ShaderQuad value) {
  const ShaderDstOp& d = in.dst;
  int64_t index = d.index;
  if (d.relType != kNoRelative) index += m_aL;
  StoreTo(Reg(d.type, index), d, m_active, value);
}

inline __m128 ShiftScale(const ShaderDstOp& d) { return _mm_set1_ps(std::ldexp(1.0f, d.shift)); }
inline __m128 Saturate(__m128 c) { return _mm_min_ps(_mm_max_ps(c, Zero()), One()); }  // NaN becomes 0

inline void StoreTo(ShaderQuad* reg, const ShaderDstOp& d, unsigned active, ShaderQuad& value) {
  if (!reg) return;
  if (d.shift) {
    const __m128 scale = ShiftScale(d);
    for (__m128& c : value.c) c = _mm_mul_ps(c, scale);
  }
  if (d.resultMod & kResultSaturate)
    for (__m128& c : value.c) c = Saturate(c);
  if (active == 0xF) {
    for (unsigned k = 0; k < 4; ++k)
      if (d.mask & (1u << k)) reg->c[k] = value.c[k];
    return;
  }
  const __m128 mask = MaskOf(active);
  for (unsigned k = 0; k < 4; ++k)
    if (d.mask & (1u << k)) reg->c[k] = Select(mask, value.c[k], reg->c[k]);
}

void Exec::StoreAddress(const ShaderInstr& in, const ShaderQuad& value) {
  for (unsigned k = 0; k < 4; ++k) {
    if (!(in.dst.mask & (1u << k))) continue;
    alignas(16) float v[4];
    _mm_store_ps(v, value.c[k]);
    for (unsigned l = 0; l < 4; ++l)
      if (m_active & (1u << l)) M.a0[k][l] = ShaderAddressRound(v[l], P.version);
  }
}

void Exec::Sample(ShaderSampleRequest& rq, ShaderQuad& out) {
  rq.laneMask = m_active;
  rq.vertex = !m_pixel;
  if (S) {
    S->Sample(rq, out);
  } else {
    out.Splat(0, 0, 0, 1);
  }
}

void Exec::Texture(const ShaderInstr& in) {
  ShaderSampleRequest rq;
  ShaderQuad texel;
  if (m_model < 0x0200 && m_pixel) {  // tex tN: coordinates and stage N
    rq.sampler = in.dst.index;
    rq.type = SAMPLER_2D;
    rq.coord = M.t[in.dst.index];
    for (unsigned k = 0; k < 4; ++k) {
      rq.ddx.c[k] = DerivX(rq.coord.c[k]);
      rq.ddy.c[k] = DerivY(rq.coord.c[k]);
    }
    rq.lod = Zero();
    Sample(rq, texel);
    Store(in, texel);
    return;
  }
  uint8_t type = SAMPLER_2D;
  for (const ShaderDecl& d : P.samplers)
    if (d.index == in.src[1].index) type = d.samplerType;
  ShaderQuad coord, ddx, ddy;
  Fetch(in.src[0], coord);
  if (in.opcode == OP_TEXLDD) {
    Fetch(in.src[2], ddx);
    Fetch(in.src[3], ddy);
  }
  ShaderQuad result;
  ReadTexture(in, type, coord, &ddx, &ddy, m_active, m_pixel, S, result);
  Store(in, result);
}

// The request of a texld of models 2 and 3 on fetched operands.
inline void TextureRequest(const ShaderInstr& in, uint8_t samplerType, const ShaderQuad& coord, const ShaderQuad* ddx,
                           const ShaderQuad* ddy, unsigned active, bool pixel, ShaderSampleRequest& rq) {
  const ShaderSrcOp& s = in.src[1];
  rq.sampler = s.index;
  rq.type = samplerType;
  rq.coord = coord;
  rq.lod = rq.coord.c[3];
  if (in.opcode == OP_TEXLDL) {
    rq.lodMode = SHADER_LOD_EXPLICIT;
    // No derivatives: zeros rather than whatever the request held before.
    rq.ddx = rq.ddy = ShaderQuad{};
  } else if (in.opcode == OP_TEXLDD) {
    rq.lodMode = SHADER_LOD_GRADIENT;
    rq.ddx = *ddx;
    rq.ddy = *ddy;
  } else {
    if (in.control & (kTexldProject >> kControlShift)) {
      const __m128 w = rq.coord.c[3];
      for (unsigned k = 0; k < 3; ++k) rq.coord.c[k] = _mm_div_ps(rq.coord.c[k], w);
    }
    rq.lodMode = (in.control & (kTexldBias >> kControlShift)) ? SHADER_LOD_BIAS : SHADER_LOD_IMPLICIT;
    for (unsigned k = 0; k < 4; ++k) {
      rq.ddx.c[k] = DerivX(rq.coord.c[k]);
      rq.ddy.c[k] = DerivY(rq.coord.c[k]);
    }
  }
  rq.laneMask = active;
  rq.vertex = !pixel;
}

// A texld with no projection or bias from a 2D sampler: the sampler reads
// only u, v and their quad derivatives.
inline bool PlainRead(const ShaderInstr& in, uint8_t samplerType) {
  return in.opcode == OP_TEX && samplerType == SAMPLER_2D &&
         !(in.control & ((kTexldProject | kTexldBias) >> kControlShift));
}

inline void SampleRequest(ShaderSampler* sampler, const ShaderSampleRequest& rq, ShaderQuad& texel) {
  if (sampler) {
    sampler->Sample(rq, texel);
  } else {
    texel.Splat(0, 0, 0, 1);
  }
}

// The texld family of models 2 and 3 on fetched operands.
void ReadTexture(const ShaderInstr& in, uint8_t samplerType, const ShaderQuad& coord, const ShaderQuad* ddx,
                 const ShaderQuad* ddy, unsigned active, bool pixel, ShaderSampler* sampler, ShaderQuad& result) {
  ShaderSampleRequest rq;
  TextureRequest(in, samplerType, coord, ddx, ddy, active, pixel, rq);
  ShaderQuad texel;
  SampleRequest(sampler, rq, texel);
  for (unsigned k = 0; k < 4; ++k) result.c[k] = texel.c[SwizzleComponent(in.src[1].swizzle, k)];
}

// Returns false for instructions that are not arithmetic.
bool Exec::Arithmetic(const ShaderInstr& in) {
  ShaderQuad a, b, c, r;
  if (in.srcCount > 0) Fetch(in.src[0], a);
  if (in.srcCount > 1 && !IsMatrix(in.opcode)) Fetch(in.src[1], b);
  if (in.srcCount > 2) Fetch(in.src[2], c);
  switch (in.opcode) {
    case OP_MOV:
      if (in.dst.type == REG_ADDR && !m_pixel) {
        StoreAddress(in, a);
        return true;
      }
      break;
    case OP_MOVA: StoreAddress(in, a); return true;
    case OP_M4x4:
    case OP_M4x3:
    case OP_M3x4:
    case OP_M3x3:
    case OP_M3x2: {
      const bool four = in.opcode == OP_M4x4 || in.opcode == OP_M4x3;
      const unsigned rows = in.opcode == OP_M4x4 || in.opcode == OP_M3x4 ? 4 : in.opcode == OP_M3x2 ? 2 : 3;
      for (unsigned k = 0; k < 4; ++k) r.c[k] = Zero();
      for (unsigned row = 0; row < rows; ++row) {
        ShaderSrcOp s = in.src[1];
        s.index = uint16_t(s.index + row);
        Fetch(s, b);
        r.c[row] = four ? Dot4(a, b) : Dot3(a, b);
      }
      Store(in, r);
      return true;
    }
    case OP_TEXCOORD: {  // model 1: the coordinate itself, clamped, w = 1
      const ShaderQuad& t = M.t[in.dst.index];
      for (unsigned k = 0; k < 3; ++k) r.c[k] = _mm_min_ps(_mm_max_ps(t.c[k], Zero()), One());
      r.c[3] = One();
      Store(in, r);
      return true;
    }
    case OP_NOP: return true;
    default: break;
  }
  if (!Compute(in.opcode, m_pixel, m_model, a, b, c, r)) return false;
  Store(in, r);
  return true;
}

// The instructions whose result component k depends only on component k of
// their operands, one component at a time.
template <uint16_t kOp>
inline __m128 ComponentOp(__m128 a, __m128 b, __m128 c) {
  switch (kOp) {
    case OP_MOV: return a;
    case OP_ADD: return _mm_add_ps(a, b);
    case OP_SUB: return _mm_sub_ps(a, b);
    case OP_MUL: return _mm_mul_ps(a, b);
    case OP_MAD: return _mm_add_ps(_mm_mul_ps(a, b), c);
    case OP_MIN: return _mm_min_ps(a, b);
    case OP_MAX: return _mm_max_ps(a, b);
    case OP_LRP: return _mm_add_ps(_mm_mul_ps(a, _mm_sub_ps(b, c)), c);
    case OP_CMP: return Select(_mm_cmpge_ps(a, Zero()), b, c);
    default: return a;
  }
}
constexpr unsigned ComponentOpSources(uint16_t op) {
  return op == OP_MOV ? 1 : op == OP_MAD || op == OP_LRP || op == OP_CMP ? 3 : 2;
}

// The arithmetic instructions on fetched operands; false for the others.
// Inlined where the opcode is known, so that a row's loop holds only its operation.
inline __attribute__((always_inline)) bool ComputeOp(uint16_t opcode, bool pixel, unsigned model,
                                                     const ShaderQuad& a, const ShaderQuad& b, const ShaderQuad& c,
                                                     ShaderQuad& r) {
  const __m128 scalar = a.c[3];  // scalar operations read the last swizzled component
  auto replicate = [&](__m128 v) {
    for (__m128& x : r.c) x = v;
  };
  switch (opcode) {
    case OP_MOV: r = a; break;
    case OP_ADD: for (unsigned k = 0; k < 4; ++k) r.c[k] = ComponentOp<OP_ADD>(a.c[k], b.c[k], c.c[k]); break;
    case OP_SUB: for (unsigned k = 0; k < 4; ++k) r.c[k] = ComponentOp<OP_SUB>(a.c[k], b.c[k], c.c[k]); break;
    case OP_MUL: for (unsigned k = 0; k < 4; ++k) r.c[k] = ComponentOp<OP_MUL>(a.c[k], b.c[k], c.c[k]); break;
    case OP_MAD: for (unsigned k = 0; k < 4; ++k) r.c[k] = ComponentOp<OP_MAD>(a.c[k], b.c[k], c.c[k]); break;
    case OP_MIN: for (unsigned k = 0; k < 4; ++k) r.c[k] = ComponentOp<OP_MIN>(a.c[k], b.c[k], c.c[k]); break;
    case OP_MAX: for (unsigned k = 0; k < 4; ++k) r.c[k] = ComponentOp<OP_MAX>(a.c[k], b.c[k], c.c[k]); break;
    case OP_SLT:
      for (unsigned k = 0; k < 4; ++k) r.c[k] = _mm_and_ps(_mm_cmplt_ps(a.c[k], b.c[k]), One());
      break;
    case OP_SGE:
      for (unsigned k = 0; k < 4; ++k) r.c[k] = _mm_and_ps(_mm_cmpge_ps(a.c[k], b.c[k]), One());
      break;
    case OP_DP3: replicate(Dot3(a, b)); break;
    case OP_DP4: replicate(Dot4(a, b)); break;
    case OP_DP2ADD:
      replicate(_mm_add_ps(_mm_add_ps(_mm_mul_ps(a.c[0], b.c[0]), _mm_mul_ps(a.c[1], b.c[1])), c.c[3]));
      break;
    case OP_RCP: replicate(_mm_div_ps(One(), scalar)); break;
    case OP_RSQ: replicate(_mm_div_ps(One(), _mm_sqrt_ps(_mm_andnot_ps(SignBit(), scalar)))); break;
    case OP_EXP: replicate(Map(scalar, [](float x) { return std::exp2(x); })); break;
    case OP_LOG: replicate(Map(scalar, [](float x) { return std::log2(std::fabs(x)); })); break;
    case OP_EXPP:
      if (!pixel && model < 0x0200) {  // model 1: (2^floor, fraction, 2^x, 1)
        const __m128 fl = Floor4(scalar);
        r.c[0] = Map(fl, [](float x) { return std::exp2(x); });
        r.c[1] = _mm_sub_ps(scalar, fl);
        r.c[2] = Map(scalar, [](float x) { return std::exp2(x); });
        r.c[3] = One();
      } else {
        replicate(Map(scalar, [](float x) { return std::exp2(x); }));
      }
      break;
    case OP_LOGP:
      if (!pixel && model < 0x0200) {  // model 1: (exponent, mantissa, log2, 1)
        r.c[0] = Map(scalar, [](float x) { return x == 0.0f ? -INFINITY : std::floor(std::log2(std::fabs(x))); });
        r.c[1] = Map(scalar, [](float x) {
          int e;
          return x == 0.0f ? 1.0f : 2.0f * std::frexp(std::fabs(x), &e);
        });
        r.c[2] = Map(scalar, [](float x) { return std::log2(std::fabs(x)); });
        r.c[3] = One();
      } else {
        replicate(Map(scalar, [](float x) { return std::log2(std::fabs(x)); }));
      }
      break;
    case OP_POW:
      replicate(Map2(scalar, b.c[3], [](float x, float y) { return std::pow(std::fabs(x), y); }));
      break;
    case OP_FRC:
      for (unsigned k = 0; k < 4; ++k) r.c[k] = _mm_sub_ps(a.c[k], Floor4(a.c[k]));
      break;
    case OP_ABS: for (unsigned k = 0; k < 4; ++k) r.c[k] = _mm_andnot_ps(SignBit(), a.c[k]); break;
    case OP_SGN:
      for (unsigned k = 0; k < 4; ++k)
        r.c[k] = _mm_sub_ps(_mm_and_ps(_mm_cmpgt_ps(a.c[k], Zero()), One()),
                            _mm_and_ps(_mm_cmplt_ps(a.c[k], Zero()), One()));
      break;
    case OP_NRM: {
      const __m128 inv = _mm_div_ps(One(), _mm_sqrt_ps(Dot3(a, a)));
      for (unsigned k = 0; k < 4; ++k) r.c[k] = _mm_mul_ps(a.c[k], inv);
      break;
    }
    case OP_CRS:
      r.c[0] = _mm_sub_ps(_mm_mul_ps(a.c[1], b.c[2]), _mm_mul_ps(a.c[2], b.c[1]));
      r.c[1] = _mm_sub_ps(_mm_mul_ps(a.c[2], b.c[0]), _mm_mul_ps(a.c[0], b.c[2]));
      r.c[2] = _mm_sub_ps(_mm_mul_ps(a.c[0], b.c[1]), _mm_mul_ps(a.c[1], b.c[0]));
      r.c[3] = Zero();
      break;
    case OP_LRP: for (unsigned k = 0; k < 4; ++k) r.c[k] = ComponentOp<OP_LRP>(a.c[k], b.c[k], c.c[k]); break;
    case OP_CMP: for (unsigned k = 0; k < 4; ++k) r.c[k] = ComponentOp<OP_CMP>(a.c[k], b.c[k], c.c[k]); break;
    case OP_CND:
      for (unsigned k = 0; k < 4; ++k) r.c[k] = Select(_mm_cmpgt_ps(a.c[k], _mm_set1_ps(0.5f)), b.c[k], c.c[k]);
      break;
    case OP_SINCOS:
      r.c[0] = Map(scalar, [](float x) { return std::cos(x); });
      r.c[1] = Map(scalar, [](float x) { return std::sin(x); });
      r.c[2] = r.c[3] = Zero();
      break;
    case OP_LIT: {
      // (1, max(x, 0), x > 0 && y > 0 ? y^w : 0, 1), the power clamped to +-128.
      r.c[0] = r.c[3] = One();
      const __m128 xpos = _mm_cmpgt_ps(a.c[0], Zero());
      r.c[1] = _mm_and_ps(xpos, a.c[0]);
      const __m128 specular = Map2(a.c[1], a.c[3], [](float y, float w) {
        const float p = std::fmin(std::fmax(w, -127.9961f), 127.9961f);
        return y > 0.0f ? std::pow(y, p) : 0.0f;
      });
      r.c[2] = _mm_and_ps(xpos, specular);
      break;
    }
    case OP_DST:
      r.c[0] = One();
      r.c[1] = _mm_mul_ps(a.c[1], b.c[1]);
      r.c[2] = a.c[2];
      r.c[3] = b.c[3];
      break;
    case OP_DSX: for (unsigned k = 0; k < 4; ++k) r.c[k] = DerivX(a.c[k]); break;
    case OP_DSY: for (unsigned k = 0; k < 4; ++k) r.c[k] = DerivY(a.c[k]); break;
    default: return false;
  }
  return true;
}

bool Compute(uint16_t opcode, bool pixel, unsigned model, const ShaderQuad& a, const ShaderQuad& b,
             const ShaderQuad& c, ShaderQuad& r) {
  return ComputeOp(opcode, pixel, model, a, b, c, r);
}

void Exec::ExitLoop(uint32_t& pc) {
  const LoopFrame& f = m_loops[--m_loopTop];
  m_active = f.saved;
  m_aL = f.savedAL;
  m_ifTop = f.ifDepth;
  pc = P.code[f.start].target + 1;
}

bool Exec::Run() {
  m_active = M.lanes & 0xF;
  M.killed = 0;
  const std::vector<ShaderInstr>& code = P.code;
  uint32_t pc = 0;
  for (uint32_t budget = kInstructionBudget; pc < code.size(); --budget) {
    if (budget == 0) return false;
    const ShaderInstr& in = code[pc];
    switch (in.opcode) {
      case OP_IF:
      case OP_IFC: {
        unsigned cond;
        if (in.opcode == OP_IF) {
          cond = BoolConst(in.src[0].index) ? 0xF : 0;
        } else {
          ShaderQuad a, b;
          Fetch(in.src[0], a);
          Fetch(in.src[1], b);
          cond = CompareLanes(in.control, a.c[3], b.c[3]);
        }
        m_ifs[m_ifTop++] = {m_active, cond};
        m_active &= cond;
        pc = m_active ? pc + 1 : in.target;  // the else or endif runs next
        continue;
      }
      case OP_ELSE: {
        const IfFrame& f = m_ifs[m_ifTop - 1];
        m_active = f.saved & ~f.cond & LoopLive();
        pc = m_active ? pc + 1 : in.target;
        continue;
      }
      case OP_ENDIF:
        m_active = m_ifs[--m_ifTop].saved & LoopLive();
        ++pc;
        continue;
      case OP_LOOP:
      case OP_REP: {
        const unsigned ireg = in.src[in.opcode == OP_LOOP ? 1 : 0].index;
        const int32_t count = IntConst(ireg, 0);
        if (!m_active || count <= 0) {
          pc = in.target + 1;
          continue;
        }
        LoopFrame& f = m_loops[m_loopTop++];
        f = {pc, m_active, m_active, std::min(count, int32_t(kMaxLoopIterations)), 0, m_aL, m_ifTop};
        if (in.opcode == OP_LOOP) {
          // Direct3D's ranges: start 0..255, step -128..127.
          m_aL = std::clamp(IntConst(ireg, 1), 0, 255);
          f.step = std::clamp(IntConst(ireg, 2), -128, 127);
        }
        ++pc;
        continue;
      }
      case OP_ENDLOOP:
      case OP_ENDREP: {
        LoopFrame& f = m_loops[m_loopTop - 1];
        if (--f.remaining > 0 && f.live) {
          m_aL += f.step;
          m_active = f.live;
          pc = f.start + 1;
        } else {
          ExitLoop(pc);
        }
        continue;
      }
      case OP_BREAK:
      case OP_BREAKC: {
        unsigned leaving = m_active;
        if (in.opcode == OP_BREAKC) {
          ShaderQuad a, b;
          Fetch(in.src[0], a);
          Fetch(in.src[1], b);
          leaving &= CompareLanes(in.control, a.c[3], b.c[3]);
        }
        LoopFrame& f = m_loops[m_loopTop - 1];
        f.live &= ~leaving;
        m_active &= ~leaving;
        if (!f.live) {
          ExitLoop(pc);
        } else {
          ++pc;
        }
        continue;
      }
      case OP_CALL:
      case OP_CALLNZ: {
        const bool take = m_active && m_callTop < kMaxCallDepth &&
                          (in.opcode == OP_CALL || BoolConst(in.src[1].index));
        if (take) {
          m_calls[m_callTop++] = pc + 1;
          pc = in.target + 1;
        } else {
          ++pc;
        }
        continue;
      }
      case OP_RET:
      case OP_LABEL:  // running into a label ends the routine before it
        if (!m_callTop) return true;
        pc = m_calls[--m_callTop];
        continue;
      default:
        break;
    }
    ++pc;
    if (!m_active) continue;
    if (in.opcode == OP_TEXKILL) {
      const ShaderQuad* reg = Reg(in.dst.type, in.dst.index);
      const unsigned comps = m_model < 0x0200 ? 7u : in.dst.mask;
      unsigned negative = 0;
      for (unsigned k = 0; k < 4; ++k)
        if (comps & (1u << k)) negative |= unsigned(_mm_movemask_ps(_mm_cmplt_ps(reg->c[k], Zero())));
      M.killed |= negative & m_active;
      continue;
    }
    if (in.opcode == OP_TEX || in.opcode == OP_TEXLDL || in.opcode == OP_TEXLDD) {
      Texture(in);
      continue;
    }
    Arithmetic(in);
  }
  return true;
}

}  // namespace

bool ShaderPlan::Lower(const ShaderProgram& program, ShaderMachine& machine, const ShaderConstants& constants) {
  m_steps.clear();
  m_constants.clear();
  m_rows = false;
  if (!program.IsPixel() || program.Model() < 0x0200 || program.code.size() > kInstructionBudget) return false;
  // Every operand may be a constant: the storage never moves once pointed into.
  m_constants.reserve(program.code.size() * 4);
  Exec exec(program, machine, constants, nullptr);
  auto operand = [&](const ShaderSrcOp& s, Operand& out) {
    if (s.relType != kNoRelative) return false;
    ShaderQuad* reg = s.type == REG_CONST ? nullptr : exec.Reg(s.type, s.index);
    if (reg) {
      out = {reg, s.swizzle, s.modifier, s.swizzle == kIdentitySwizzle && s.modifier == SRCMOD_NONE};
      return true;
    }
    // Constants and registers outside their file read the same in every run.
    m_constants.emplace_back();
    exec.Fetch(s, m_constants.back());
    out = {&m_constants.back(), kIdentitySwizzle, SRCMOD_NONE, true};
    return true;
  };
  for (const ShaderInstr& in : program.code) {
    switch (in.opcode) {
      case OP_IF: case OP_IFC: case OP_ELSE: case OP_ENDIF: case OP_LOOP: case OP_REP: case OP_ENDLOOP:
      case OP_ENDREP: case OP_BREAK: case OP_BREAKC: case OP_CALL: case OP_CALLNZ: case OP_RET: case OP_LABEL:
      case OP_MOVA: case OP_TEXCOORD:
        m_steps.clear();
        m_constants.clear();
        return false;
      case OP_NOP: continue;
      default: break;
    }
    if (IsMatrix(in.opcode) || (in.hasDst && in.dst.relType != kNoRelative)) {
      m_steps.clear();
      m_constants.clear();
      return false;
    }
    Step step;
    step.in = &in;
    step.dst = in.hasDst ? exec.Reg(in.dst.type, in.dst.index) : nullptr;
    bool ok = true;
    if (in.opcode == OP_TEXKILL) {
      step.kind = kKill;
      ok = step.dst != nullptr;
    } else if (in.opcode == OP_TEX || in.opcode == OP_TEXLDL || in.opcode == OP_TEXLDD) {
      step.kind = kTexture;
      for (const ShaderDecl& d : program.samplers)
        if (d.index == in.src[1].index) step.samplerType = d.samplerType;
      ok = operand(in.src[0], step.src[0]);
      if (in.opcode == OP_TEXLDD) ok = ok && operand(in.src[2], step.src[2]) && operand(in.src[3], step.src[3]);
    } else {
      for (unsigned i = 0; i < in.srcCount && i < 3 && ok; ++i) ok = operand(in.src[i], step.src[i]);
    }
    if (!ok) {
      m_steps.clear();
      m_constants.clear();
      return false;
    }
    m_steps.push_back(step);
  }
  m_machine = &machine;
  m_program = &program;
  m_rows = LowerRows();
  return true;
}

namespace {

// The components of source i (before its swizzle) whose values reach the
// components `used` of an instruction's result.
unsigned SourceComponents(const ShaderInstr& in, uint8_t samplerType, unsigned i, uint8_t swizzle) {
  const unsigned used = in.dst.mask & 0xF;
  unsigned comps = 0xF;
  switch (in.opcode) {
    case OP_MOV: case OP_ADD: case OP_SUB: case OP_MUL: case OP_MAD: case OP_MIN: case OP_MAX: case OP_SLT:
    case OP_SGE: case OP_FRC: case OP_ABS: case OP_SGN: case OP_LRP: case OP_CMP: case OP_CND: case OP_DSX:
    case OP_DSY:
      comps = used;
      break;
    case OP_DP3: case OP_NRM: case OP_CRS: comps = 0x7; break;
    case OP_DP2ADD: comps = i < 2 ? 0x3 : 0x8; break;
    case OP_RCP: case OP_RSQ: case OP_EXP: case OP_LOG: case OP_EXPP: case OP_LOGP: case OP_POW: comps = 0x8; break;
    case OP_SINCOS: comps = i == 0 ? 0x8 : 0; break;
    case OP_TEX:
      // Plain 2D reads take u and v and their derivatives; bias, projection
      // and other kinds of texture read the rest.
      if (i == 0 && PlainRead(in, samplerType)) comps = 0x3;
      break;
    default: break;
  }
  unsigned out = 0;
  for (unsigned k = 0; k < 4; ++k)
    if (comps & (1u << k)) out |= 1u << SwizzleComponent(swizzle, k);
  return out;
}

template <class Operand>
inline const ShaderQuad& RowRead(const Operand& o, unsigned q, ShaderQuad& scratch) {
  const ShaderQuad& reg = o.reg[q * o.step];
  if (o.direct) return reg;
  for (unsigned k = 0; k < 4; ++k) scratch.c[k] = reg.c[SwizzleComponent(o.swizzle, k)];
  Modify(o.modifier, scratch);
  return scratch;
}

// One arithmetic step over a row; kOp 0 dispatches on the instruction per quad.
template <uint16_t kOp, class Step>
void RowArithmetic(const Step& step, unsigned count, unsigned model) {
  if (!step.dst) return;  // the write is dropped and arithmetic has no other effect
  const ShaderInstr& in = *step.in;
  for (unsigned q = 0; q < count; ++q) {
    ShaderQuad t0, t1, t2, r;
    const ShaderQuad& a = step.src[0].reg ? RowRead(step.src[0], q, t0) : t0;
    const ShaderQuad& b = step.src[1].reg ? RowRead(step.src[1], q, t1) : t1;
    const ShaderQuad& c = step.src[2].reg ? RowRead(step.src[2], q, t2) : t2;
    if (ComputeOp(kOp ? kOp : in.opcode, true, model, a, b, c, r)) StoreTo(step.dst + q, in.dst, 0xF, r);
  }
}

// A componentwise step over a row, one written component at a time: no
// swizzled copies and no result quad. Only for steps whose destination reads
// no other component of itself (see LowerRows).
template <uint16_t kOp, bool kPlain, class Step>
inline void RowComponentsOf(const Step& step, unsigned count) {
  const ShaderDstOp& d = step.in->dst;
  constexpr unsigned kSources = ComponentOpSources(kOp);
  const bool shift = d.shift != 0, saturate = (d.resultMod & kResultSaturate) != 0;
  const __m128 scale = ShiftScale(d);
  const auto& a = step.src[0];
  const auto& b = step.src[kSources > 1 ? 1 : 0];
  const auto& c = step.src[kSources > 2 ? 2 : 0];
  // __m128s from one quad's register to the next
  const size_t sa = 4 * size_t(a.step), sb = 4 * size_t(b.step), sc = 4 * size_t(c.step);
  const unsigned mask = d.mask;
  for (unsigned k = 0; k < 4; ++k) {
    if (!(mask & (1u << k))) continue;
    const __m128* pa = &a.reg->c[SwizzleComponent(a.swizzle, k)];
    const __m128* pb = &b.reg->c[SwizzleComponent(b.swizzle, k)];
    const __m128* pc = &c.reg->c[SwizzleComponent(c.swizzle, k)];
    __m128* to = &step.dst->c[k];
    for (unsigned q = 0; q < count; ++q, pa += sa, pb += sb, pc += sc, to += 4) {
      __m128 va = *pa, vb = *pb, vc = *pc;
      if (!kPlain) {
        va = ModifyComponent(a.modifier, va);
        vb = ModifyComponent(b.modifier, vb);
        vc = ModifyComponent(c.modifier, vc);
      }
      __m128 r = ComponentOp<kOp>(va, vb, vc);
      if (!kPlain && shift) r = _mm_mul_ps(r, scale);
      if (!kPlain && saturate) r = Saturate(r);
      *to = r;
    }
  }
}

// A componentwise step over a row, one written component at a time: no
// swizzled copies and no result quad. Only for steps whose destination reads
// no other component of itself (see LowerRows).
template <uint16_t kOp, class Step>
void RowComponents(const Step& step, unsigned count) {
  const ShaderDstOp& d = step.in->dst;
  constexpr unsigned kSources = ComponentOpSources(kOp);
  bool plain = d.shift == 0 && !(d.resultMod & kResultSaturate);
  for (unsigned i = 0; i < kSources; ++i) plain = plain && step.src[i].modifier == SRCMOD_NONE;
  if (plain)
    RowComponentsOf<kOp, true>(step, count);
  else
    RowComponentsOf<kOp, false>(step, count);
}


// The componentwise operations a pair of row steps can be made of.
constexpr uint16_t kPairOps[] = {OP_ADD, OP_SUB, OP_MUL, OP_MAD, OP_MIN, OP_MAX};
constexpr int PairIndex(uint16_t op) {
  for (int i = 0; i < 6; ++i)
    if (kPairOps[i] == op) return i;
  return -1;
}

// Two plain componentwise steps over a row, component by component, the
// second one's first operand being the first one's destination: its value
// passes on in a register instead of through the row. Only for pairs whose
// registers shared between them are read as they stand (see LowerRows), so
// each component sees what it would have seen with the steps one after the
// other.
// kConstA: the first step's operands after its first are constants (the
// same for every quad); kConstB 2: the second's after its first, 1: its
// second operand only (mad r2, r0, c1, r2). Constants are read once per
// component, not stepped through per quad.
template <uint16_t kA, uint16_t kB, bool kConstA, int kConstB, class Step>
void RowPairOf(const Step& first, const Step& second, unsigned count) {
  constexpr unsigned kSourcesA = ComponentOpSources(kA), kSourcesB = ComponentOpSources(kB);
  const auto& a0 = first.src[0];
  const auto& a1 = first.src[kSourcesA > 1 ? 1 : 0];
  const auto& a2 = first.src[kSourcesA > 2 ? 2 : 0];
  const auto& b1 = second.src[kSourcesB > 1 ? 1 : 0];
  const auto& b2 = second.src[kSourcesB > 2 ? 2 : 0];
  const size_t s0 = 4 * size_t(a0.step), s1 = 4 * size_t(a1.step), s2 = 4 * size_t(a2.step);
  const size_t t1 = 4 * size_t(b1.step), t2 = 4 * size_t(b2.step);
  const unsigned maskA = first.in->dst.mask, maskB = second.in->dst.mask;
  for (unsigned k = 0; k < 4; ++k) {
    const unsigned bit = 1u << k;
    if (!((maskA | maskB) & bit)) continue;
    const __m128* p0 = &a0.reg->c[SwizzleComponent(a0.swizzle, k)];
    const __m128* p1 = &a1.reg->c[SwizzleComponent(a1.swizzle, k)];
    const __m128* p2 = &a2.reg->c[SwizzleComponent(a2.swizzle, k)];
    const __m128* q0 = &second.src[0].reg->c[k];
    const __m128* q1 = &b1.reg->c[SwizzleComponent(b1.swizzle, k)];
    const __m128* q2 = &b2.reg->c[SwizzleComponent(b2.swizzle, k)];
    __m128* toA = &first.dst->c[k];
    __m128* toB = &second.dst->c[k];
    // The operands past the first, from their place or, for constants, held.
    const __m128 ca1 = *p1, ca2 = *p2, cb1 = *q1, cb2 = *q2;
    auto opA = [&](const __m128* x0, const __m128* x1, const __m128* x2) __attribute__((always_inline)) {
      return kConstA ? ComponentOp<kA>(*x0, ca1, ca2) : ComponentOp<kA>(*x0, *x1, *x2);
    };
    auto opB = [&](__m128 x0, const __m128* x1, const __m128* x2) __attribute__((always_inline)) {
      return kConstB == 2   ? ComponentOp<kB>(x0, cb1, cb2)
             : kConstB == 1 ? ComponentOp<kB>(x0, cb1, *x2)
                            : ComponentOp<kB>(x0, *x1, *x2);
    };
    if (!(maskB & bit)) {
      for (unsigned q = 0; q < count; ++q, p0 += s0, p1 += s1, p2 += s2, toA += 4) *toA = opA(p0, p1, p2);
    } else if (!(maskA & bit)) {
      for (unsigned q = 0; q < count; ++q, q0 += 4, q1 += t1, q2 += t2, toB += 4) *toB = opB(*q0, q1, q2);
    } else if (first.pairDead) {
      for (unsigned q = 0; q < count; ++q, p0 += s0, p1 += s1, p2 += s2, q1 += t1, q2 += t2, toB += 4)
        *toB = opB(opA(p0, p1, p2), q1, q2);
    } else {
      for (unsigned q = 0; q < count; ++q, p0 += s0, p1 += s1, p2 += s2, q1 += t1, q2 += t2, toA += 4, toB += 4) {
        const __m128 r = opA(p0, p1, p2);
        *toA = r;  // stored first: the second step's other operands may read it
        *toB = opB(r, q1, q2);
      }
    }
  }
}

template <uint16_t kA, uint16_t kB, class Step>
void RowPair(const Step& first, const Step& second, unsigned count) {
  constexpr unsigned kSourcesA = ComponentOpSources(kA), kSourcesB = ComponentOpSources(kB);
  bool constA = true, constB = true;
  for (unsigned i = 1; i < kSourcesA; ++i) constA = constA && first.src[i].step == 0;
  for (unsigned i = 1; i < kSourcesB; ++i) constB = constB && second.src[i].step == 0;
  const int constantsB = constB ? 2 : kSourcesB > 2 && second.src[1].step == 0 ? 1 : 0;
  if (constA) {
    if (constantsB == 2) return RowPairOf<kA, kB, true, 2>(first, second, count);
    if (constantsB == 1) return RowPairOf<kA, kB, true, 1>(first, second, count);
    return RowPairOf<kA, kB, true, 0>(first, second, count);
  }
  if (constantsB == 2) return RowPairOf<kA, kB, false, 2>(first, second, count);
  if (constantsB == 1) return RowPairOf<kA, kB, false, 1>(first, second, count);
  RowPairOf<kA, kB, false, 0>(first, second, count);
}

template <class Step>
using RowPairKernel = void (*)(const Step&, const Step&, unsigned);
template <class Step, size_t... kI>
constexpr std::array<RowPairKernel<Step>, 36> RowPairKernels(std::index_sequence<kI...>) {
  return {&RowPair<kPairOps[kI / 6], kPairOps[kI % 6], Step>...};
}

}  // namespace

bool ShaderPlan::LowerRows() {
  m_rowOf.clear();
  m_rowReads.clear();
  m_row.clear();
  m_rowSteps.clear();
  const ShaderMachine& M = *m_machine;
  auto within = [](const ShaderQuad* reg, const ShaderQuad* file, size_t count) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(reg), from = reinterpret_cast<uintptr_t>(file);
    return at >= from && at < from + count * sizeof(ShaderQuad);
  };
  auto constant = [&](const ShaderQuad* reg) { return within(reg, m_constants.data(), m_constants.size()); };
  auto input = [&](const ShaderQuad* reg) {
    return within(reg, M.v, 16) || within(reg, M.t, 8) || within(reg, M.misc, 2);
  };
  // A whole plain move from a temporary that nothing reads afterwards into a
  // register nothing names before it (mov oC0, r2 at the end): the steps
  // before it write their results straight into the destination instead and
  // the move goes. The same operations store the same values, one copy fewer.
  std::vector<Step> steps = m_steps;
  auto names = [](const Step& step, const ShaderQuad* reg) {
    if (step.dst == reg) return true;
    for (const Operand& o : step.src)
      if (o.reg == reg) return true;
    return false;
  };
  for (size_t j = 0; j < steps.size(); ++j) {
    const Step& move = steps[j];
    const ShaderDstOp& d = move.in->dst;
    const ShaderQuad* from = move.src[0].reg;
    ShaderQuad* to = move.dst;
    if (move.kind != kArithmetic || move.in->opcode != OP_MOV || !to || input(to) || (d.mask & 0xF) != 0xF ||
        d.shift != 0 || (d.resultMod & kResultSaturate) || !move.src[0].direct || !within(from, M.r, 32) ||
        from == to)
      continue;
    bool ok = true;
    unsigned whole = 0;  // the source's components written before the move
    for (size_t i = 0; i < j && ok; ++i) {
      ok = !names(steps[i], to);
      if (steps[i].dst == from && steps[i].kind != kKill) whole |= steps[i].in->dst.mask & 0xF;
    }
    for (size_t i = j + 1; i < steps.size() && ok; ++i) ok = !names(steps[i], from);
    if (!ok || whole != 0xF) continue;
    for (size_t i = 0; i < j; ++i) {
      if (steps[i].dst == from) steps[i].dst = to;
      for (Operand& o : steps[i].src)
        if (o.reg == from) o.reg = to;
    }
    steps.erase(steps.begin() + ptrdiff_t(j));
    --j;
  }
  // Slots in order of first mention, with the components written so far.
  std::vector<unsigned> written;
  auto slot = [&](const ShaderQuad* reg) {
    for (unsigned s = 0; s < m_rowOf.size(); ++s)
      if (m_rowOf[s] == reg) return s;
    m_rowOf.push_back(reg);
    m_rowReads.push_back(0);
    written.push_back(input(reg) ? 0xFu : 0u);
    return unsigned(m_rowOf.size() - 1);
  };
  for (const Step& step : steps) {
    const ShaderInstr& in = *step.in;
    if (step.kind == kKill) {
      const unsigned s = slot(step.dst);
      m_rowReads[s] |= in.dst.mask & 0xF;
      if ((in.dst.mask & 0xF) & ~written[s]) return false;
      continue;
    }
    for (unsigned i = 0; i < 4; ++i) {
      const Operand& o = step.src[i];
      if (!o.reg || constant(o.reg)) continue;
      const unsigned s = slot(o.reg), reads = SourceComponents(in, step.samplerType, i, o.swizzle);
      m_rowReads[s] |= reads;
      if (reads & ~written[s]) return false;
    }
    if (step.dst) {
      if (input(step.dst)) return false;  // the caller refills inputs per quad
      written[slot(step.dst)] |= in.dst.mask & 0xF;
    }
  }
  // The caller reads whole colour results and the depth's first component.
  for (unsigned s = 0; s < m_rowOf.size(); ++s) {
    const unsigned needed = within(m_rowOf[s], M.oC, 4) ? 0xF : m_rowOf[s] == &M.oDepth ? 0x1 : 0;
    if (needed & ~written[s]) return false;
  }
  m_row.resize(m_rowOf.size() * kRowQuads);
  m_requests.assign(2 * kRowQuads, ShaderSampleRequest());
  m_plainSampler = 0;  // what a request starts with
  for (unsigned s = 0; s < m_rowOf.size(); ++s)
    for (unsigned q = 0; q < kRowQuads; ++q) m_row[s * kRowQuads + q] = *m_rowOf[s];
  auto rowReg = [&](const ShaderQuad* reg) { return &m_row[slot(reg) * kRowQuads]; };
  for (const Step& step : steps) {
    RowStep r;
    r.in = step.in;
    r.kind = step.kind;
    r.samplerType = step.samplerType;
    r.dst = step.dst ? rowReg(step.dst) : nullptr;
    for (unsigned i = 0; i < 4; ++i) {
      const Operand& o = step.src[i];
      if (!o.reg) continue;
      if (constant(o.reg))
        r.src[i] = {o.reg, 0, o.swizzle, o.modifier, o.direct};
      else
        r.src[i] = {rowReg(o.reg), 1, o.swizzle, o.modifier, o.direct};
    }
    // Component by component unless a written component is read back through
    // another one's slot (mov r0.xy, r0.yx).
    const ShaderInstr& in = *step.in;
    r.componentwise = step.kind == kArithmetic && r.dst;
    switch (in.opcode) {
      case OP_MOV: case OP_ADD: case OP_SUB: case OP_MUL: case OP_MAD: case OP_MIN: case OP_MAX: case OP_LRP:
      case OP_CMP: break;
      default: r.componentwise = false; break;
    }
    for (unsigned i = 0; i < 3 && r.componentwise; ++i)
      if (r.src[i].reg == r.dst)
        for (unsigned k = 0; k < 4; ++k)
          if ((in.dst.mask & (1u << k)) && SwizzleComponent(r.src[i].swizzle, k) != k) r.componentwise = false;
    m_rowSteps.push_back(r);
  }
  // An add that only makes the coordinate of the plain read after it (add
  // r0.xy, t0, c4 then texld r0, r0, s0, which overwrites r0.xy): the read
  // adds u and v itself, the same float add on the same operands, and the
  // add's result, never read, is not stored.
  for (size_t i = 0; i + 1 < m_rowSteps.size(); ++i) {
    const RowStep& add = m_rowSteps[i];
    RowStep& read = m_rowSteps[i + 1];
    const ShaderDstOp& d = add.in->dst;
    const unsigned written = d.mask & 0xF;
    if (!add.componentwise || add.in->opcode != OP_ADD || d.shift != 0 || (d.resultMod & kResultSaturate) ||
        add.src[0].modifier != SRCMOD_NONE || add.src[1].modifier != SRCMOD_NONE || (written & 0x3) != 0x3)
      continue;
    if (read.kind != kTexture || !PlainRead(*read.in, read.samplerType) || read.src[0].reg != add.dst ||
        !read.src[0].direct || read.dst != add.dst || (read.in->dst.mask & written) != written)
      continue;
    read.fusedAdd = true;
    read.addend[0] = add.src[0];
    read.addend[1] = add.src[1];
    m_rowSteps.erase(m_rowSteps.begin() + ptrdiff_t(i));
  }
  // Pairs of plain componentwise steps where the second takes the first's
  // result as its first operand. Every operand of one that names the other's
  // destination must read it as it stands, on the components the reader
  // writes: run component by component, anything else could see a component
  // the other step has or has not yet written.
  auto plain = [](const RowStep& r) {
    const ShaderDstOp& d = r.in->dst;
    if (!r.componentwise || PairIndex(r.in->opcode) < 0 || d.shift != 0 || (d.resultMod & kResultSaturate)) return false;
    for (unsigned i = 0; i < ComponentOpSources(r.in->opcode); ++i)
      if (r.src[i].modifier != SRCMOD_NONE) return false;
    return true;
  };
  auto readsAsItStands = [](const RowStep& reader, const ShaderQuad* reg) {
    for (unsigned i = 0; i < ComponentOpSources(reader.in->opcode); ++i) {
      const RowOperand& o = reader.src[i];
      if (o.reg != reg || o.step == 0) continue;
      for (unsigned k = 0; k < 4; ++k)
        if ((reader.in->dst.mask & (1u << k)) && SwizzleComponent(o.swizzle, k) != k) return false;
    }
    return true;
  };
  for (size_t i = 0; i + 1 < m_rowSteps.size(); ++i) {
    RowStep& first = m_rowSteps[i];
    const RowStep& second = m_rowSteps[i + 1];
    if (!plain(first) || !plain(second) || second.src[0].reg != first.dst || !readsAsItStands(second, first.dst) ||
        !readsAsItStands(first, second.dst))
      continue;
    first.pairNext = true;
    ++i;
  }
  // A plain read taking the same coordinate operands as the plain read
  // before it, none of whose registers any step in between (that read
  // included) writes, finds its u, v and slopes already in the requests.
  auto sameOperand = [](const RowOperand& a, const RowOperand& b) {
    return a.reg == b.reg && a.step == b.step && a.swizzle == b.swizzle && a.modifier == b.modifier &&
           a.direct == b.direct;
  };
  const RowStep* lastPlain = nullptr;
  std::vector<const ShaderQuad*> since;  // registers written from lastPlain on
  for (RowStep& r : m_rowSteps) {
    const bool plainRead = r.kind == kTexture && PlainRead(*r.in, r.samplerType);
    if (plainRead && lastPlain && r.fusedAdd == lastPlain->fusedAdd) {
      bool same = r.fusedAdd ? sameOperand(r.addend[0], lastPlain->addend[0]) &&
                                   sameOperand(r.addend[1], lastPlain->addend[1])
                             : sameOperand(r.src[0], lastPlain->src[0]);
      for (const ShaderQuad* reg : since)
        same = same && reg != (r.fusedAdd ? r.addend[0].reg : r.src[0].reg) && (!r.fusedAdd || reg != r.addend[1].reg);
      r.sameCoordinates = same;
    }
    if (plainRead) {
      lastPlain = &r;
      since.clear();
    }
    if (r.dst) since.push_back(r.dst);
  }
  // A pair's first result on the components both steps write need not be
  // stored where nothing reads it: not the second step's other operands, not
  // a later step before a write of those components, not the caller (outputs).
  auto readsReg = [](const RowStep& r, const ShaderQuad* reg) {
    if (r.kind == kKill) return r.dst == reg;
    if (r.fusedAdd) return r.addend[0].reg == reg || r.addend[1].reg == reg;
    for (const RowOperand& o : r.src)
      if (o.reg == reg) return true;
    return false;
  };
  for (size_t i = 0; i + 1 < m_rowSteps.size(); ++i) {
    RowStep& first = m_rowSteps[i];
    if (!first.pairNext) continue;
    const RowStep& second = m_rowSteps[i + 1];
    const ShaderQuad* reg = first.dst;
    const unsigned both = first.in->dst.mask & second.in->dst.mask & 0xF;
    bool dead = true;
    for (unsigned k = 1; k < ComponentOpSources(second.in->opcode); ++k) dead = dead && second.src[k].reg != reg;
    if (dead && second.dst != reg) {
      const ShaderQuad* out = m_rowOf[size_t(reg - m_row.data()) / kRowQuads];
      bool overwritten = false;
      for (size_t j = i + 2; j < m_rowSteps.size() && dead && !overwritten; ++j) {
        const RowStep& later = m_rowSteps[j];
        dead = !readsReg(later, reg);
        overwritten = later.kind != kKill && later.dst == reg && (later.in->dst.mask & both) == both;
      }
      dead = dead && (overwritten || !(within(out, M.oC, 4) || out == &M.oDepth));
    }
    first.pairDead = dead;
    ++i;
  }
  return true;
}

unsigned ShaderPlan::RowReads(const ShaderQuad* reg) const {
  for (unsigned s = 0; s < m_rowOf.size(); ++s)
    if (m_rowOf[s] == reg) return m_rowReads[s];
  return 0;
}

ShaderQuad* ShaderPlan::RowRegister(const ShaderQuad* reg, unsigned q) {
  for (unsigned s = 0; s < m_rowOf.size(); ++s)
    if (m_rowOf[s] == reg) return &m_row[s * kRowQuads + q];
  return nullptr;
}

size_t ShaderPlan::RowReadSteps() const {
  size_t n = 0;
  while (n < m_rowSteps.size() && m_rowSteps[n].kind == kTexture && !m_rowSteps[n].pairNext &&
         !m_rowSteps[n].fusedAdd && m_rowSteps[n].in == &m_program->code[n])
    ++n;
  return n;
}

void ShaderPlan::RunRow(unsigned count, ShaderSampler* sampler, unsigned killed[], size_t steps) {
  for (unsigned q = 0; q < count; ++q) killed[q] = 0;
  const unsigned model = m_program->Model();
  static constexpr std::array<RowPairKernel<RowStep>, 36> kPairs = RowPairKernels<RowStep>(std::make_index_sequence<36>());
  // Whether the plain-read requests hold the slopes of their coordinates.
  bool slopesSet = false;
  const size_t end = std::min(steps, m_rowSteps.size());
  for (size_t at = 0; at < end; ++at) {
    const RowStep& step = m_rowSteps[at];
    const ShaderInstr& in = *step.in;
    if (step.pairNext) {
      const RowStep& second = m_rowSteps[++at];
      kPairs[size_t(PairIndex(in.opcode) * 6 + PairIndex(second.in->opcode))](step, second, count);
      continue;
    }
    switch (step.kind) {
      case kKill:
        for (unsigned q = 0; q < count; ++q) {
          unsigned negative = 0;
          for (unsigned k = 0; k < 4; ++k)
            if (in.dst.mask & (1u << k)) negative |= unsigned(_mm_movemask_ps(_mm_cmplt_ps(step.dst[q].c[k], Zero())));
          killed[q] |= negative;
        }
        break;
      case kTexture: {
        const bool gradient = in.opcode == OP_TEXLDD;
        // A texel that lands unchanged in a whole register is sampled straight into it.
        const bool straight = step.dst && in.src[1].swizzle == kIdentitySwizzle && (in.dst.mask & 0xF) == 0xF &&
                              in.dst.shift == 0 && !(in.dst.resultMod & kResultSaturate);
        // The row's requests first, then one sampler call for all of them.
        ShaderSampleRequest* rq = m_requests.data() + kRowQuads;
        if (PlainRead(in, step.samplerType)) {
          // A plain 2D read takes u, v and their slopes only: the rest keeps
          // what a request starts with (implicit level, every lane, pixel).
          rq = m_requests.data();
          // DerivX and DerivY of u and v, each subtraction made once for both:
          // the same differences of the same lanes. A sampler that reads no
          // slopes for this unit is spared them.
          auto slopes = [](ShaderSampleRequest& r, __m128 u, __m128 v) __attribute__((always_inline)) {
            const __m128 across = _mm_sub_ps(_mm_shuffle_ps(u, v, _MM_SHUFFLE(3, 1, 3, 1)),
                                             _mm_shuffle_ps(u, v, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128 down = _mm_sub_ps(_mm_shuffle_ps(u, v, _MM_SHUFFLE(3, 2, 3, 2)),
                                           _mm_shuffle_ps(u, v, _MM_SHUFFLE(1, 0, 1, 0)));
            r.ddx.c[0] = _mm_shuffle_ps(across, across, _MM_SHUFFLE(1, 1, 0, 0));
            r.ddx.c[1] = _mm_shuffle_ps(across, across, _MM_SHUFFLE(3, 3, 2, 2));
            r.ddy.c[0] = _mm_shuffle_ps(down, down, _MM_SHUFFLE(1, 0, 1, 0));
            r.ddy.c[1] = _mm_shuffle_ps(down, down, _MM_SHUFFLE(3, 2, 3, 2));
          };
          const bool wantSlopes = !(sampler && sampler->SlopesUnread(in.src[1].index));
          // Every plain request names the sampler of the last plain read
          // that changed it: a run of reads through one sampler sets it once.
          if (m_plainSampler != in.src[1].index) {
            m_plainSampler = in.src[1].index;
            for (unsigned q = 0; q < kRowQuads; ++q) rq[q].sampler = m_plainSampler;
          }
          auto fill = [&](auto withSlopes) __attribute__((always_inline)) {
            auto request = [&](ShaderSampleRequest& r, __m128 u, __m128 v) __attribute__((always_inline)) {
              r.coord.c[0] = u;
              r.coord.c[1] = v;
              if constexpr (decltype(withSlopes)::value) slopes(r, u, v);
            };
            if (step.fusedAdd) {
              const RowOperand& a = step.addend[0];
              const RowOperand& b = step.addend[1];
              const size_t sa = 4 * size_t(a.step), sb = 4 * size_t(b.step);
              const __m128* au = &a.reg->c[SwizzleComponent(a.swizzle, 0)];
              const __m128* av = &a.reg->c[SwizzleComponent(a.swizzle, 1)];
              const __m128* bu = &b.reg->c[SwizzleComponent(b.swizzle, 0)];
              const __m128* bv = &b.reg->c[SwizzleComponent(b.swizzle, 1)];
              if (sb == 0) {
                // a constant offset (the blur's taps): held, not stepped through
                const __m128 cu = *bu, cv = *bv;
                for (unsigned q = 0; q < count; ++q, au += sa, av += sa)
                  request(rq[q], _mm_add_ps(*au, cu), _mm_add_ps(*av, cv));
              } else {
                for (unsigned q = 0; q < count; ++q, au += sa, av += sa, bu += sb, bv += sb)
                  request(rq[q], _mm_add_ps(*au, *bu), _mm_add_ps(*av, *bv));
              }
            } else {
              const RowOperand& o = step.src[0];
              for (unsigned q = 0; q < count; ++q) {
                const ShaderQuad& reg = o.reg[q * o.step];
                __m128 u = reg.c[0], v = reg.c[1];
                if (!o.direct) {
                  u = ModifyComponent(o.modifier, reg.c[SwizzleComponent(o.swizzle, 0)]);
                  v = ModifyComponent(o.modifier, reg.c[SwizzleComponent(o.swizzle, 1)]);
                }
                request(rq[q], u, v);
              }
            }
          };
          if (step.sameCoordinates) {
            // The coordinates stand in the requests; their slopes too unless
            // the read that put them there went without.
            if (wantSlopes && !slopesSet)
              for (unsigned q = 0; q < count; ++q) slopes(rq[q], rq[q].coord.c[0], rq[q].coord.c[1]);
          } else if (wantSlopes) {
            fill(std::true_type());
          } else {
            fill(std::false_type());
          }
          slopesSet = wantSlopes || (step.sameCoordinates && slopesSet);
        } else {
          for (unsigned q = 0; q < count; ++q) {
            ShaderQuad t0, t1, t2;
            const ShaderQuad& coord = RowRead(step.src[0], q, t0);
            TextureRequest(in, step.samplerType, coord, gradient ? &RowRead(step.src[2], q, t1) : nullptr,
                           gradient ? &RowRead(step.src[3], q, t2) : nullptr, 0xF, true, rq[q]);
          }
        }
        ShaderQuad texels[kRowQuads];
        ShaderQuad* out = straight ? step.dst : texels;
        if (sampler) {
          sampler->SampleRow(rq, count, out);
        } else {
          for (unsigned q = 0; q < count; ++q) out[q].Splat(0, 0, 0, 1);
        }
        if (straight) break;
        for (unsigned q = 0; q < count; ++q) {
          ShaderQuad r;
          for (unsigned k = 0; k < 4; ++k) r.c[k] = texels[q].c[SwizzleComponent(in.src[1].swizzle, k)];
          StoreTo(step.dst ? step.dst + q : nullptr, in.dst, 0xF, r);
        }
        break;
      }
      case kArithmetic:
        if (step.componentwise) {
          switch (in.opcode) {
            case OP_MOV: RowComponents<OP_MOV>(step, count); break;
            case OP_ADD: RowComponents<OP_ADD>(step, count); break;
            case OP_SUB: RowComponents<OP_SUB>(step, count); break;
            case OP_MUL: RowComponents<OP_MUL>(step, count); break;
            case OP_MAD: RowComponents<OP_MAD>(step, count); break;
            case OP_MIN: RowComponents<OP_MIN>(step, count); break;
            case OP_MAX: RowComponents<OP_MAX>(step, count); break;
            case OP_LRP: RowComponents<OP_LRP>(step, count); break;
            default: RowComponents<OP_CMP>(step, count); break;
          }
          break;
        }
        switch (in.opcode) {
          case OP_MOV: RowArithmetic<OP_MOV>(step, count, model); break;
          case OP_ADD: RowArithmetic<OP_ADD>(step, count, model); break;
          case OP_SUB: RowArithmetic<OP_SUB>(step, count, model); break;
          case OP_MUL: RowArithmetic<OP_MUL>(step, count, model); break;
          case OP_MAD: RowArithmetic<OP_MAD>(step, count, model); break;
          case OP_MIN: RowArithmetic<OP_MIN>(step, count, model); break;
          case OP_MAX: RowArithmetic<OP_MAX>(step, count, model); break;
          case OP_DP3: RowArithmetic<OP_DP3>(step, count, model); break;
          case OP_DP4: RowArithmetic<OP_DP4>(step, count, model); break;
          case OP_LRP: RowArithmetic<OP_LRP>(step, count, model); break;
          case OP_CMP: RowArithmetic<OP_CMP>(step, count, model); break;
          case OP_RCP: RowArithmetic<OP_RCP>(step, count, model); break;
          default: RowArithmetic<0>(step, count, model); break;
        }
        break;
    }
  }
}

bool ShaderPlan::Run(ShaderSampler* sampler) {
  ShaderMachine& M = *m_machine;
  const unsigned active = M.lanes & 0xF;
  M.killed = 0;
  if (!active) return true;
  auto read = [](const Operand& o, ShaderQuad& scratch) -> const ShaderQuad& {
    if (o.direct) return *o.reg;
    for (unsigned k = 0; k < 4; ++k) scratch.c[k] = o.reg->c[SwizzleComponent(o.swizzle, k)];
    Modify(o.modifier, scratch);
    return scratch;
  };
  for (const Step& step : m_steps) {
    const ShaderInstr& in = *step.in;
    ShaderQuad t0, t1, t2, r;
    switch (step.kind) {
      case kKill: {
        unsigned negative = 0;
        for (unsigned k = 0; k < 4; ++k)
          if (in.dst.mask & (1u << k)) negative |= unsigned(_mm_movemask_ps(_mm_cmplt_ps(step.dst->c[k], Zero())));
        M.killed |= negative & active;
        break;
      }
      case kTexture: {
        const ShaderQuad& coord = read(step.src[0], t0);
        const bool gradient = in.opcode == OP_TEXLDD;
        ReadTexture(in, step.samplerType, coord, gradient ? &read(step.src[2], t1) : nullptr,
                    gradient ? &read(step.src[3], t2) : nullptr, active, true, sampler, r);
        StoreTo(step.dst, in.dst, active, r);
        break;
      }
      case kArithmetic: {
        const ShaderQuad& a = step.src[0].reg ? read(step.src[0], t0) : t0;
        const ShaderQuad& b = step.src[1].reg ? read(step.src[1], t1) : t1;
        const ShaderQuad& c = step.src[2].reg ? read(step.src[2], t2) : t2;
        if (Compute(in.opcode, true, m_program->Model(), a, b, c, r)) StoreTo(step.dst, in.dst, active, r);
        break;
      }
    }
  }
  return true;
}

bool ShaderRun(const ShaderProgram& program, ShaderMachine& machine, const ShaderConstants& constants,
               ShaderSampler* sampler) {
  return Exec(program, machine, constants, sampler).Run();
}

}  // namespace sh
