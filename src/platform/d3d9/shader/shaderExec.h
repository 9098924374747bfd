// What the shader interpreter and the plan share: the run state (Exec, whose
// operand fetch the plan lowers through), the register files and the kernels
// that fetch, modify, compute and store a quad. shaderInterp.cpp runs programs,
// shaderPlan.cpp lowers them and shaderPlanRows.cpp runs rows of quads. Only
// those files include it; each keeps its own copies (an unnamed namespace),
// which leaves the compiler free to inline the kernels into their callers.
#pragma once

#include "platform/d3d9/shader/shaderInterp.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

namespace sh {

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

inline void Modify(uint8_t modifier, ShaderQuad& out);
// Writes `value` (scaled and saturated in place) to the active lanes of reg.
inline void StoreTo(ShaderQuad* reg, const ShaderDstOp& d, unsigned active, ShaderQuad& value);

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

// (Unused where the row runner includes this header.)
[[maybe_unused]] void Exec::Fetch(const ShaderSrcOp& s, ShaderQuad& out) {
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

inline void Modify(uint8_t modifier, ShaderQuad& out) {
  if (modifier == SRCMOD_NONE) return;
  for (__m128& c : out.c) c = ModifyComponent(modifier, c);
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

// The request of a texld of models 2 and 3 on fetched operands; without
// `slopes` an implicit or biased read leaves ddx and ddy as they were (for a
// sampler that reads none).
inline void TextureRequest(const ShaderInstr& in, uint8_t samplerType, const ShaderQuad& coord, const ShaderQuad* ddx,
                           const ShaderQuad* ddy, unsigned active, bool pixel, ShaderSampleRequest& rq,
                           bool slopes = true) {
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
    for (unsigned k = 0; k < 4 && slopes; ++k) {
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

// The componentwise operations a pair of row steps can be made of (cmp: the
// shadow taps' sub then cmp on its difference).
constexpr uint16_t kPairOps[] = {OP_ADD, OP_SUB, OP_MUL, OP_MAD, OP_MIN, OP_MAX, OP_CMP};
constexpr int kPairOpCount = int(sizeof kPairOps / sizeof kPairOps[0]);
constexpr int PairIndex(uint16_t op) {
  for (int i = 0; i < kPairOpCount; ++i)
    if (kPairOps[i] == op) return i;
  return -1;
}

}  // namespace

}  // namespace sh
