// A lowered plan run over a row of quads, each step over every quad before
// the next, so that its dispatch is paid once a row: the kernels of one
// operation (whole quads, one component at a time, or two steps passing a
// value in a register) and the row's texture reads, gathered into one sampler
// call. Which steps there are and how they pair is shaderPlan.cpp's choice.
#include "platform/d3d9/shader/shaderExec.h"

#include <immintrin.h>

namespace sh {

namespace {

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

// The sign mask that negates an operand read with `modifier` (none or
// negation): xor with it gives the interpreter's negation bits.
inline __m128 Negation(uint8_t modifier) { return modifier == SRCMOD_NEG ? SignBit() : Zero(); }

// The 256-bit forms of the kernels whose divisions and square roots bound
// them: two quads a vector (quad q in the low half), the same operations on
// each lane, so the same bits. Where the processor has AVX2.
#define ROW_WIDE __attribute__((target("avx2"), always_inline)) inline
bool WideRows() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
// A component of quads q and q + 1, `p` at quad q's and `stride` __m128s on to the next.
ROW_WIDE __m256 Load2(const __m128* p, size_t stride) { return _mm256_set_m128(p[stride], p[0]); }
// Into a component of quads q and q + 1 of a row register.
ROW_WIDE void Store2(__m128* p, __m256 v) {
  p[0] = _mm256_castps256_ps128(v);
  p[4] = _mm256_extractf128_ps(v, 1);
}
ROW_WIDE __m256 Saturate2(__m256 c) {
  return _mm256_min_ps(_mm256_max_ps(c, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}

// The forms of a componentwise step: no modifiers, no shift, no saturation;
// operands as they stand or negated (any shift and saturation); any modifier.
enum RowForm { kRowPlain, kRowSigns, kRowModified };

// A componentwise step over a row, one written component at a time in the
// step's order (see LowerRows): no swizzled copies and no result quad. With
// kByQuad, for a step whose destination is read back through components it
// writes in a cycle (mov r0.xy, r0.yx): quad by quad, every written component
// worked out before any is stored, as the interpreter's whole-quad result is.
template <uint16_t kOp, int kForm, bool kByQuad, class Step>
inline void RowComponentsOf(const Step& step, unsigned count) {
  const ShaderDstOp& d = step.in->dst;
  constexpr unsigned kSources = ComponentOpSources(kOp);
  const bool shift = d.shift != 0, saturate = (d.resultMod & kResultSaturate) != 0;
  const __m128 scale = ShiftScale(d);
  const auto& a = step.src[0];
  const auto& b = step.src[kSources > 1 ? 1 : 0];
  const auto& c = step.src[kSources > 2 ? 2 : 0];
  const __m128 na = Negation(a.modifier), nb = Negation(b.modifier), nc = Negation(c.modifier);
  // __m128s from one quad's register to the next
  const size_t sa = 4 * size_t(a.step), sb = 4 * size_t(b.step), sc = 4 * size_t(c.step);
  const unsigned mask = d.mask & 0xF;
  auto value = [&](__m128 va, __m128 vb, __m128 vc) __attribute__((always_inline)) {
    if (kForm == kRowSigns) {
      va = _mm_xor_ps(va, na);
      vb = _mm_xor_ps(vb, nb);
      vc = _mm_xor_ps(vc, nc);
    } else if (kForm == kRowModified) {
      va = ModifyComponent(a.modifier, va);
      vb = ModifyComponent(b.modifier, vb);
      vc = ModifyComponent(c.modifier, vc);
    }
    __m128 r = ComponentOp<kOp>(va, vb, vc);
    if (kForm != kRowPlain && shift) r = _mm_mul_ps(r, scale);
    if (kForm != kRowPlain && saturate) r = Saturate(r);
    return r;
  };
  if (kByQuad) {
    const __m128* pa[4];
    const __m128* pb[4];
    const __m128* pc[4];
    for (unsigned k = 0; k < 4; ++k) {
      pa[k] = &a.reg->c[SwizzleComponent(a.swizzle, k)];
      pb[k] = &b.reg->c[SwizzleComponent(b.swizzle, k)];
      pc[k] = &c.reg->c[SwizzleComponent(c.swizzle, k)];
    }
    __m128* to = step.dst->c;
    for (unsigned q = 0; q < count; ++q, to += 4) {
      __m128 r[4] = {};
      // Unrolled, so that the results stay in registers.
#pragma GCC unroll 4
      for (unsigned k = 0; k < 4; ++k)
        if (mask & (1u << k)) r[k] = value(pa[k][q * sa], pb[k][q * sb], pc[k][q * sc]);
#pragma GCC unroll 4
      for (unsigned k = 0; k < 4; ++k)
        if (mask & (1u << k)) to[k] = r[k];
    }
    return;
  }
  for (unsigned n = 0; n < 4; ++n) {
    const unsigned k = (step.order >> (2 * n)) & 3;
    if (!(mask & (1u << k))) continue;
    const __m128* pa = &a.reg->c[SwizzleComponent(a.swizzle, k)];
    const __m128* pb = &b.reg->c[SwizzleComponent(b.swizzle, k)];
    const __m128* pc = &c.reg->c[SwizzleComponent(c.swizzle, k)];
    __m128* to = &step.dst->c[k];
    for (unsigned q = 0; q < count; ++q, pa += sa, pb += sb, pc += sc, to += 4) *to = value(*pa, *pb, *pc);
  }
}

// Whether a step's operands (the first `sources`) carry no modifier but negation.
template <class Step>
inline bool SignsOnly(const Step& step, unsigned sources) {
  for (unsigned i = 0; i < sources; ++i)
    if (step.src[i].modifier != SRCMOD_NONE && step.src[i].modifier != SRCMOD_NEG) return false;
  return true;
}

template <uint16_t kOp, bool kByQuad = false, class Step>
void RowComponents(const Step& step, unsigned count) {
  if (!step.dst) return;  // (a dropped write: arithmetic has no other effect)
  const ShaderDstOp& d = step.in->dst;
  constexpr unsigned kSources = ComponentOpSources(kOp);
  bool plain = d.shift == 0 && !(d.resultMod & kResultSaturate);
  for (unsigned i = 0; i < kSources; ++i) plain = plain && step.src[i].modifier == SRCMOD_NONE;
  if (plain)
    RowComponentsOf<kOp, kRowPlain, kByQuad>(step, count);
  else if (SignsOnly(step, kSources))
    RowComponentsOf<kOp, kRowSigns, kByQuad>(step, count);
  else
    RowComponentsOf<kOp, kRowModified, kByQuad>(step, count);
}

// A dot product (dp3, dp4) over a row whose operands carry no modifier but
// negation: each operand read straight from its swizzled components, the sum
// in Dot3's and Dot4's order, written to each component of the mask.
template <uint16_t kOp, class Step>
void RowDot(const Step& step, unsigned count) {
  constexpr unsigned kTerms = kOp == OP_DP4 ? 4 : 3;
  const ShaderDstOp& d = step.in->dst;
  const bool shift = d.shift != 0, saturate = (d.resultMod & kResultSaturate) != 0;
  const __m128 scale = ShiftScale(d);
  const auto& a = step.src[0];
  const auto& b = step.src[1];
  const __m128 na = Negation(a.modifier), nb = Negation(b.modifier);
  const size_t sa = 4 * size_t(a.step), sb = 4 * size_t(b.step);
  const __m128* pa[4];
  const __m128* pb[4];
  for (unsigned k = 0; k < 4; ++k) {
    pa[k] = &a.reg->c[SwizzleComponent(a.swizzle, k)];
    pb[k] = &b.reg->c[SwizzleComponent(b.swizzle, k)];
  }
  const unsigned mask = d.mask & 0xF;
  __m128* to = step.dst->c;
  for (unsigned q = 0; q < count; ++q, to += 4) {
    auto term = [&](unsigned k) __attribute__((always_inline)) {
      return _mm_mul_ps(_mm_xor_ps(pa[k][q * sa], na), _mm_xor_ps(pb[k][q * sb], nb));
    };
    __m128 r = _mm_add_ps(_mm_add_ps(term(0), term(1)), term(2));
    if (kTerms == 4) r = _mm_add_ps(r, term(3));
    if (shift) r = _mm_mul_ps(r, scale);
    if (saturate) r = Saturate(r);
    for (unsigned k = 0; k < 4; ++k)
      if (mask & (1u << k)) to[k] = r;
  }
}

// RowScalar's quads in pairs for an operand read as it stands or negated;
// returns how many it did.
template <uint16_t kOp, class Step>
__attribute__((target("avx2"))) unsigned RowScalarWide(const Step& step, unsigned count) {
  const ShaderDstOp& d = step.in->dst;
  const bool shift = d.shift != 0, saturate = (d.resultMod & kResultSaturate) != 0;
  const __m256 scale = _mm256_set1_ps(std::ldexp(1.0f, d.shift)), one = _mm256_set1_ps(1.0f);
  const auto& a = step.src[0];
  const __m256 negation = _mm256_set_m128(Negation(a.modifier), Negation(a.modifier));
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m128* pa = &a.reg->c[SwizzleComponent(a.swizzle, 3)];
  const size_t sa = 4 * size_t(a.step);
  const unsigned mask = d.mask & 0xF, pairs = count & ~1u;
  __m128* to = step.dst->c;
  for (unsigned q = 0; q < pairs; q += 2, pa += 2 * sa, to += 8) {
    const __m256 x = _mm256_xor_ps(Load2(pa, sa), negation);
    __m256 r = kOp == OP_RCP ? _mm256_div_ps(one, x) : _mm256_div_ps(one, _mm256_sqrt_ps(_mm256_andnot_ps(sign, x)));
    if (shift) r = _mm256_mul_ps(r, scale);
    if (saturate) r = Saturate2(r);
    for (unsigned k = 0; k < 4; ++k)
      if (mask & (1u << k)) Store2(to + k, r);
  }
  return pairs;
}

// rcp and rsq over a row: the operand's last swizzled component, computed
// once a quad and written to each component of the mask.
template <uint16_t kOp, class Step>
void RowScalar(const Step& step, unsigned count) {
  if (!step.dst) return;
  const ShaderDstOp& d = step.in->dst;
  const bool shift = d.shift != 0, saturate = (d.resultMod & kResultSaturate) != 0;
  const __m128 scale = ShiftScale(d);
  const auto& a = step.src[0];
  const size_t sa = 4 * size_t(a.step);
  const unsigned first = WideRows() && SignsOnly(step, 1) ? RowScalarWide<kOp>(step, count) : 0;
  if (first == count) return;
  const __m128* pa = &a.reg[first * a.step].c[SwizzleComponent(a.swizzle, 3)];
  const unsigned mask = d.mask & 0xF;
  __m128* to = step.dst[first].c;
  for (unsigned q = first; q < count; ++q, pa += sa, to += 4) {
    const __m128 x = ModifyComponent(a.modifier, *pa);
    __m128 r = kOp == OP_RCP ? _mm_div_ps(One(), x) : _mm_div_ps(One(), _mm_sqrt_ps(_mm_andnot_ps(SignBit(), x)));
    if (shift) r = _mm_mul_ps(r, scale);
    if (saturate) r = Saturate(r);
    for (unsigned k = 0; k < 4; ++k)
      if (mask & (1u << k)) to[k] = r;
  }
}

// An operand's component as a step reads it: negation by its sign mask,
// other modifiers the interpreter's way.
template <bool kSigns>
inline __m128 Operand(const __m128* at, uint8_t modifier, __m128 negation) {
  return kSigns ? _mm_xor_ps(*at, negation) : ModifyComponent(modifier, *at);
}

// RowNormaliseOf<true>'s quads in pairs; returns how many it did.
template <class Step>
__attribute__((target("avx2"))) unsigned RowNormaliseWide(const Step& step, unsigned count) {
  const ShaderDstOp& d = step.in->dst;
  const bool shift = d.shift != 0, saturate = (d.resultMod & kResultSaturate) != 0;
  const __m256 scale = _mm256_set1_ps(std::ldexp(1.0f, d.shift)), one = _mm256_set1_ps(1.0f);
  const auto& a = step.src[0];
  const __m256 na = _mm256_set_m128(Negation(a.modifier), Negation(a.modifier));
  const size_t sa = 4 * size_t(a.step);
  const __m128* pa[4];
  for (unsigned k = 0; k < 4; ++k) pa[k] = &a.reg->c[SwizzleComponent(a.swizzle, k)];
  const unsigned mask = d.mask & 0xF, pairs = count & ~1u;
  __m128* to = step.dst->c;
  for (unsigned q = 0; q < pairs; q += 2, to += 8) {
    __m256 x[4] = {};
#pragma GCC unroll 4
    for (unsigned k = 0; k < 4; ++k)
      if (k < 3 || (mask & 8)) x[k] = _mm256_xor_ps(Load2(pa[k] + q * sa, sa), na);
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x[0], x[0]), _mm256_mul_ps(x[1], x[1])),
                                     _mm256_mul_ps(x[2], x[2]));
    const __m256 inv = _mm256_div_ps(one, _mm256_sqrt_ps(sum));
#pragma GCC unroll 4
    for (unsigned k = 0; k < 4; ++k) {
      if (!(mask & (1u << k))) continue;
      __m256 r = _mm256_mul_ps(x[k], inv);
      if (shift) r = _mm256_mul_ps(r, scale);
      if (saturate) r = Saturate2(r);
      x[k] = r;
    }
#pragma GCC unroll 4
    for (unsigned k = 0; k < 4; ++k)
      if (mask & (1u << k)) Store2(to + k, x[k]);
  }
  return pairs;
}

// nrm over a row: Dot3's sum of the operand with itself, one reciprocal
// square root a quad, each written component scaled by it.
template <bool kSigns, class Step>
void RowNormaliseOf(const Step& step, unsigned count) {
  const ShaderDstOp& d = step.in->dst;
  const bool shift = d.shift != 0, saturate = (d.resultMod & kResultSaturate) != 0;
  const __m128 scale = ShiftScale(d);
  const auto& a = step.src[0];
  const __m128 na = Negation(a.modifier);
  const size_t sa = 4 * size_t(a.step);
  const __m128* pa[4];
  for (unsigned k = 0; k < 4; ++k) pa[k] = &a.reg->c[SwizzleComponent(a.swizzle, k)];
  const unsigned mask = d.mask & 0xF;
  const unsigned first = kSigns && WideRows() ? RowNormaliseWide(step, count) : 0;
  if (first == count) return;
  __m128* to = step.dst[first].c;
  for (unsigned q = first; q < count; ++q, to += 4) {
    __m128 x[4] = {};
#pragma GCC unroll 4
    for (unsigned k = 0; k < 4; ++k)
      if (k < 3 || (mask & 8)) x[k] = Operand<kSigns>(pa[k] + q * sa, a.modifier, na);
    const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x[0], x[0]), _mm_mul_ps(x[1], x[1])), _mm_mul_ps(x[2], x[2]));
    const __m128 inv = _mm_div_ps(One(), _mm_sqrt_ps(sum));
#pragma GCC unroll 4
    for (unsigned k = 0; k < 4; ++k) {
      if (!(mask & (1u << k))) continue;
      __m128 r = _mm_mul_ps(x[k], inv);
      if (shift) r = _mm_mul_ps(r, scale);
      if (saturate) r = Saturate(r);
      x[k] = r;
    }
#pragma GCC unroll 4
    for (unsigned k = 0; k < 4; ++k)
      if (mask & (1u << k)) to[k] = x[k];
  }
}

template <class Step>
void RowNormalise(const Step& step, unsigned count) {
  if (!step.dst) return;
  if (SignsOnly(step, 1))
    RowNormaliseOf<true>(step, count);
  else
    RowNormaliseOf<false>(step, count);
}

// What a normalisation's three steps read (see RowNormaliseSteps): each
// operand's component at quad 0 and the __m128s from one quad to the next,
// and the masks they write.
struct NormaliseOperands {
  const __m128* px[3];  // dp3 x, x
  size_t sx;
  unsigned dotMask, rootMask, scaleMask;
  const __m128* pr;  // rsq's operand
  size_t sr;
  const __m128* pa;  // mul's first operand, as it stands
  size_t sa, sb;
  const __m128* pb[4];  // its second, swizzled
  // Operands that hold a value already in a register when read: rsq's the
  // sum the dp3 stored; the mul's first, component k, x's component
  // xFrom[k] (-1: none, or since overwritten by the dp3 or the rsq); its
  // second the root the rsq stored.
  bool rootIsSum;
  int xFrom[4];
  bool bIsRoot[4];
  template <class Step>
  NormaliseOperands(const Step& dot, const Step& root, const Step& scale)
      : sx(4 * size_t(dot.src[0].step)), dotMask(dot.in->dst.mask & 0xFu), rootMask(root.in->dst.mask & 0xFu),
        scaleMask(scale.in->dst.mask & 0xFu),
        pr(&root.src[0].reg->c[SwizzleComponent(root.src[0].swizzle, 3)]), sr(4 * size_t(root.src[0].step)),
        pa(scale.src[0].reg->c), sa(4 * size_t(scale.src[0].step)), sb(4 * size_t(scale.src[1].step)) {
    for (unsigned k = 0; k < 3; ++k) px[k] = &dot.src[0].reg->c[SwizzleComponent(dot.src[0].swizzle, k)];
    for (unsigned k = 0; k < 4; ++k) pb[k] = &scale.src[1].reg->c[SwizzleComponent(scale.src[1].swizzle, k)];
    // Whether `p` is a component `mask` writes of `reg` (quad 0's; each
    // quad's copies lie as far apart, so the same holds for every quad).
    auto writes = [](const ShaderQuad* reg, unsigned mask, const __m128* p) {
      return p >= reg->c && p < reg->c + 4 && (mask & (1u << (p - reg->c)));
    };
    rootIsSum = writes(dot.dst, dotMask, pr);
    for (unsigned k = 0; k < 4; ++k) {
      xFrom[k] = -1;
      if (!writes(dot.dst, dotMask, pa + k) && !writes(root.dst, rootMask, pa + k))
        for (unsigned j = 0; j < 3; ++j)
          if (px[j] == pa + k) xFrom[k] = int(j);
      bIsRoot[k] = writes(root.dst, rootMask, pb[k]);
    }
  }
};

// RowNormaliseSteps' quads in pairs; returns how many it did. Each step's
// operands are read after the step before has stored, for both quads.
template <class Step>
__attribute__((target("avx2"))) unsigned RowNormaliseStepsWide(const Step& dot, const Step& root, const Step& scale,
                                                              unsigned count) {
  const NormaliseOperands o(dot, root, scale);
  const auto& [px, sx, dotMask, rootMask, scaleMask, pr, sr, pa, sa, sb, pb, rootIsSum, xFrom, bIsRoot] = o;
  const __m256 one = _mm256_set1_ps(1.0f), sign = _mm256_set1_ps(-0.0f);
  const unsigned pairs = count & ~1u;
  for (unsigned q = 0; q < pairs; q += 2) {
    const __m256 x[3] = {Load2(px[0] + q * sx, sx), Load2(px[1] + q * sx, sx), Load2(px[2] + q * sx, sx)};
    const __m256 sum =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x[0], x[0]), _mm256_mul_ps(x[1], x[1])), _mm256_mul_ps(x[2], x[2]));
    __m128* to = dot.dst[q].c;
#pragma GCC unroll 4
    for (unsigned k = 0; k < 4; ++k)
      if (dotMask & (1u << k)) Store2(to + k, sum);
    const __m256 r =
        _mm256_div_ps(one, _mm256_sqrt_ps(_mm256_andnot_ps(sign, rootIsSum ? sum : Load2(pr + q * sr, sr))));
    to = root.dst[q].c;
#pragma GCC unroll 4
    for (unsigned k = 0; k < 4; ++k)
      if (rootMask & (1u << k)) Store2(to + k, r);
    to = scale.dst[q].c;
#pragma GCC unroll 4
    for (unsigned k = 0; k < 4; ++k)
      if (scaleMask & (1u << k))
        Store2(to + k, _mm256_mul_ps(xFrom[k] >= 0 ? x[xFrom[k]] : Load2(pa + k + q * sa, sa),
                                     bIsRoot[k] ? r : Load2(pb[k] + q * sb, sb)));
  }
  return pairs;
}

// A normalisation (see LowerRows): dp3, rsq and mul quad by quad, each
// step's operands read from its registers after the step before has stored,
// in RowDot's, RowScalar's and RowComponents' operations.
template <class Step>
void RowNormaliseSteps(const Step& dot, const Step& root, const Step& scale, unsigned count) {
  const NormaliseOperands o(dot, root, scale);
  const auto& [px, sx, dotMask, rootMask, scaleMask, pr, sr, pa, sa, sb, pb, rootIsSum, xFrom, bIsRoot] = o;
  for (unsigned q = WideRows() ? RowNormaliseStepsWide(dot, root, scale, count) : 0; q < count; ++q) {
    const __m128 x0 = px[0][q * sx], x1 = px[1][q * sx], x2 = px[2][q * sx];
    const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x0, x0), _mm_mul_ps(x1, x1)), _mm_mul_ps(x2, x2));
    __m128* to = dot.dst[q].c;
#pragma GCC unroll 4
    for (unsigned k = 0; k < 4; ++k)
      if (dotMask & (1u << k)) to[k] = sum;
    const __m128 r = _mm_div_ps(One(), _mm_sqrt_ps(_mm_andnot_ps(SignBit(), pr[q * sr])));
    to = root.dst[q].c;
#pragma GCC unroll 4
    for (unsigned k = 0; k < 4; ++k)
      if (rootMask & (1u << k)) to[k] = r;
    to = scale.dst[q].c;
#pragma GCC unroll 4
    for (unsigned k = 0; k < 4; ++k)
      if (scaleMask & (1u << k)) to[k] = _mm_mul_ps(pa[k + q * sa], pb[k][q * sb]);
  }
}

// What a cascade's steps read and write (see RowCascade): each row
// operand's component at quad 0 (four __m128s from one quad to the next),
// the constants' components and the destinations with their masks.
struct CascadeOperands {
  const __m128* dot[2][3];  // the dp3's operands
  const __m128* x;          // the first mad's first operand, on its written component
  const __m128* root;       // rcp's operand
  const __m128* mul[2];     // the mul's operands, on its written component
  const __m128* w[4];       // the second mad's first operand
  __m128 first[2];          // the first mad's constants, on its component
  __m128 second[2][4];      // the second mad's constants
  __m128* dst[5];           // [dot] mad rcp mul mad
  unsigned mask[5];
  bool saturate;  // the dp3's
  template <class Step>
  CascadeOperands(const Step* steps, bool withDot) {
    auto at = [](const auto& o, unsigned k) { return &o.reg->c[SwizzleComponent(o.swizzle, k)]; };
    const Step* s = steps + withDot;
    for (unsigned n = 0; n < 5; ++n) {
      const Step& step = n == 0 ? steps[0] : s[n - 1];
      dst[n] = n == 0 && !withDot ? nullptr : step.dst->c;
      mask[n] = n == 0 && !withDot ? 0 : step.in->dst.mask & 0xFu;
    }
    saturate = withDot && (steps[0].in->dst.resultMod & kResultSaturate) != 0;
    for (unsigned i = 0; i < 2; ++i)
      for (unsigned k = 0; k < 3; ++k) dot[i][k] = withDot ? at(steps[0].src[i], k) : nullptr;
    const unsigned j = unsigned(__builtin_ctz(mask[1])), i = unsigned(__builtin_ctz(mask[3]));
    x = at(s[0].src[0], j);
    first[0] = *at(s[0].src[1], j);
    first[1] = *at(s[0].src[2], j);
    root = at(s[1].src[0], 3);
    mul[0] = at(s[2].src[0], i);
    mul[1] = at(s[2].src[1], i);
    for (unsigned k = 0; k < 4; ++k) {
      w[k] = at(s[3].src[0], k);
      second[0][k] = *at(s[3].src[1], k);
      second[1][k] = *at(s[3].src[2], k);
    }
  }
};

// Into the components of `mask` of quads q and q + 1 of a row register.
ROW_WIDE void StoreMasked2(__m128* to, unsigned mask, const __m256 r[4]) {
#pragma GCC unroll 4
  for (unsigned k = 0; k < 4; ++k)
    if (mask & (1u << k)) Store2(to + k, r[k]);
}

// RowCascade's quads in pairs; returns how many it did. Each step's operands
// are read after the step before has stored, for both quads; an operand that
// is the component the step before just wrote is taken from the register
// that stored it (the same bits).
template <bool kDot>
__attribute__((target("avx2"))) unsigned RowCascadeWide(const CascadeOperands& o, unsigned count) {
  // Held in locals no store can reach: not read again after every store.
  const __m128 *const a0 = o.dot[0][0], *const a1 = o.dot[0][1], *const a2 = o.dot[0][2];
  const __m128 *const b0 = o.dot[1][0], *const b1 = o.dot[1][1], *const b2 = o.dot[1][2];
  const __m128 *const x = o.x, *const root = o.root, *const u = o.mul[0], *const v = o.mul[1];
  const __m128* const w[4] = {o.w[0], o.w[1], o.w[2], o.w[3]};
  __m128* const dst[5] = {o.dst[0], o.dst[1], o.dst[2], o.dst[3], o.dst[4]};
  const unsigned m0 = o.mask[0], m1 = o.mask[1], m2 = o.mask[2], m3 = o.mask[3], m4 = o.mask[4];
  const bool saturate = o.saturate;
  const unsigned j = unsigned(__builtin_ctz(m1)), i = unsigned(__builtin_ctz(m3));
  // Which operands are the value the step before stored.
  const bool rootHeld = root == dst[1] + j, vHeld = v >= dst[2] && v < dst[2] + 4 && (m2 & (1u << (v - dst[2])));
  bool wHeld = true;
  for (unsigned k = 0; k < 4; ++k) wHeld = wHeld && (!(m4 & (1u << k)) || w[k] == dst[3] + i);
  const unsigned pairs = count & ~1u;
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 c0 = _mm256_set_m128(o.first[0], o.first[0]), c1 = _mm256_set_m128(o.first[1], o.first[1]);
  __m256 d0[4], d1[4];
  for (unsigned k = 0; k < 4; ++k) {
    d0[k] = _mm256_set_m128(o.second[0][k], o.second[0][k]);
    d1[k] = _mm256_set_m128(o.second[1][k], o.second[1][k]);
  }
  for (unsigned q = 0; q < pairs; q += 2) {
    const size_t at = 4 * size_t(q);
    if (kDot) {
      __m256 r = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(Load2(a0 + at, 4), Load2(b0 + at, 4)),
                                             _mm256_mul_ps(Load2(a1 + at, 4), Load2(b1 + at, 4))),
                               _mm256_mul_ps(Load2(a2 + at, 4), Load2(b2 + at, 4)));
      if (saturate) r = Saturate2(r);
      const __m256 all[4] = {r, r, r, r};
      StoreMasked2(dst[0] + at, m0, all);
    }
    const __m256 scaled = _mm256_add_ps(_mm256_mul_ps(Load2(x + at, 4), c0), c1);
    Store2(dst[1] + at + j, scaled);
    const __m256 inverse = _mm256_div_ps(one, rootHeld ? scaled : Load2(root + at, 4));
    const __m256 all[4] = {inverse, inverse, inverse, inverse};
    StoreMasked2(dst[2] + at, m2, all);
    const __m256 product = _mm256_mul_ps(Load2(u + at, 4), vHeld ? inverse : Load2(v + at, 4));
    Store2(dst[3] + at + i, product);
    // Every component worked out before any is stored, as the interpreter's whole-quad result is.
    __m256 r[4] = {};
#pragma GCC unroll 4
    for (unsigned k = 0; k < 4; ++k)
      if (m4 & (1u << k)) r[k] = _mm256_add_ps(_mm256_mul_ps(wHeld ? product : Load2(w[k] + at, 4), d0[k]), d1[k]);
    StoreMasked2(dst[4] + at, m4, r);
  }
  return pairs;
}

// A cascade (see LowerRows): [dp3] mad rcp mul mad quad by quad, each step's
// operands read from its registers after the step before has stored, in
// RowDot's, RowComponents' and RowScalar's operations. The quads in pairs
// on 256-bit vectors, an odd last one by the steps' own kernels' forms.
template <class Step>
void RowCascade(const Step* steps, unsigned count) {
  const bool withDot = steps[0].in->opcode == OP_DP3;
  const CascadeOperands o(steps, withDot);
  const unsigned q = withDot ? RowCascadeWide<true>(o, count) : RowCascadeWide<false>(o, count);
  if (q == count) return;
  const size_t at = 4 * size_t(q);
  auto store = [&](unsigned n, __m128 r) {
    for (unsigned k = 0; k < 4; ++k)
      if (o.mask[n] & (1u << k)) o.dst[n][at + k] = r;
  };
  if (withDot) {
    __m128 r = _mm_add_ps(_mm_add_ps(_mm_mul_ps(o.dot[0][0][at], o.dot[1][0][at]),
                                     _mm_mul_ps(o.dot[0][1][at], o.dot[1][1][at])),
                          _mm_mul_ps(o.dot[0][2][at], o.dot[1][2][at]));
    if (o.saturate) r = Saturate(r);
    store(0, r);
  }
  store(1, _mm_add_ps(_mm_mul_ps(o.x[at], o.first[0]), o.first[1]));
  store(2, _mm_div_ps(One(), o.root[at]));
  store(3, _mm_mul_ps(o.mul[0][at], o.mul[1][at]));
  __m128 r[4] = {};
  for (unsigned k = 0; k < 4; ++k)
    if (o.mask[4] & (1u << k)) r[k] = _mm_add_ps(_mm_mul_ps(o.w[k][at], o.second[0][k]), o.second[1][k]);
  for (unsigned k = 0; k < 4; ++k)
    if (o.mask[4] & (1u << k)) o.dst[4][at + k] = r[k];
}

// A dot product by RowDot where its operands allow, by RowArithmetic otherwise.
template <uint16_t kOp, class Step>
void RowDotStep(const Step& step, unsigned count, unsigned model) {
  if (step.dst && SignsOnly(step, 2)) return RowDot<kOp>(step, count);
  RowArithmetic<kOp>(step, count, model);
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
constexpr std::array<RowPairKernel<Step>, kPairOpCount * kPairOpCount> RowPairKernels(std::index_sequence<kI...>) {
  return {&RowPair<kPairOps[kI / kPairOpCount], kPairOps[kI % kPairOpCount], Step>...};
}

}  // namespace

void ShaderPlan::RunRow(unsigned count, ShaderSampler* sampler, unsigned killed[], size_t steps) {
  for (unsigned q = 0; q < count; ++q) killed[q] = 0;
  const unsigned model = m_program->Model();
  static constexpr auto kPairs = RowPairKernels<RowStep>(std::make_index_sequence<kPairOpCount * kPairOpCount>());
  // Whether the plain-read requests hold the slopes of their coordinates.
  bool slopesSet = false;
  const size_t end = std::min(steps, m_rowSteps.size());
  for (size_t at = 0; at < end; ++at) {
    const RowStep& step = m_rowSteps[at];
    const ShaderInstr& in = *step.in;
    if (step.normaliseNext && at + 2 < end) {
      RowNormaliseSteps(step, m_rowSteps[at + 1], m_rowSteps[at + 2], count);
      at += 2;
      continue;
    }
    if (step.cascade && at + step.cascade <= end && WideRows()) {
      RowCascade(&step, count);
      at += step.cascade - 1;
      continue;
    }
    if (step.pairNext) {
      const RowStep& second = m_rowSteps[++at];
      kPairs[size_t(PairIndex(in.opcode) * kPairOpCount + PairIndex(second.in->opcode))](step, second, count);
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
            m_plainNamed = 0;
          }
          // (Only the row's quads: short rows leave the rest to longer ones.)
          for (; m_plainNamed < count; ++m_plainNamed) rq[m_plainNamed].sampler = m_plainSampler;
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
          // Projected and biased reads through a sampler that reads no slopes go without them too.
          const bool slopes = !(sampler && sampler->SlopesUnread(in.src[1].index));
          for (unsigned q = 0; q < count; ++q) {
            ShaderQuad t0, t1, t2;
            const ShaderQuad& coord = RowRead(step.src[0], q, t0);
            TextureRequest(in, step.samplerType, coord, gradient ? &RowRead(step.src[2], q, t1) : nullptr,
                           gradient ? &RowRead(step.src[3], q, t2) : nullptr, 0xF, true, rq[q], slopes);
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
          case OP_MOV: RowComponents<OP_MOV, true>(step, count); break;
          case OP_ADD: RowComponents<OP_ADD, true>(step, count); break;
          case OP_SUB: RowComponents<OP_SUB, true>(step, count); break;
          case OP_MUL: RowComponents<OP_MUL, true>(step, count); break;
          case OP_MAD: RowComponents<OP_MAD, true>(step, count); break;
          case OP_MIN: RowComponents<OP_MIN, true>(step, count); break;
          case OP_MAX: RowComponents<OP_MAX, true>(step, count); break;
          case OP_DP3: RowDotStep<OP_DP3>(step, count, model); break;
          case OP_DP4: RowDotStep<OP_DP4>(step, count, model); break;
          case OP_LRP: RowComponents<OP_LRP, true>(step, count); break;
          case OP_CMP: RowComponents<OP_CMP, true>(step, count); break;
          case OP_RCP: RowScalar<OP_RCP>(step, count); break;
          case OP_RSQ: RowScalar<OP_RSQ>(step, count); break;
          case OP_NRM: RowNormalise(step, count); break;
          default: RowArithmetic<0>(step, count, model); break;
        }
        break;
    }
  }
}

}  // namespace sh
