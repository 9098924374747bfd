// Whole-program rows for small post-processing programs (see d3d9Fused.h).
#include "platform/d3d9/d3d9Fused.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/d3d9/d3d9Test.h"

namespace {

using namespace d3d9merge;
using sh::ShaderInstr;
using sh::ShaderQuad;

std::atomic<bool> FusedRowsOn{true};

bool PlainSrc(const sh::ShaderSrcOp& s) { return s.modifier == sh::SRCMOD_NONE && s.relType == sh::kNoRelative; }

bool PlainDst(const sh::ShaderDstOp& d, unsigned type, unsigned index, unsigned mask) {
  return d.type == type && d.index == index && d.mask == mask && d.resultMod == 0 && d.shift == 0 &&
         d.relType == sh::kNoRelative;
}

// Temporary `index`, read whole as it stands.
bool Temp(const sh::ShaderSrcOp& s, unsigned index) {
  return s.type == sh::REG_TEMP && s.index == index && PlainSrc(s) && s.swizzle == sh::kIdentitySwizzle;
}

// A plain 2D read of the texture coordinates into the whole of a temporary.
bool Read(const ShaderInstr& in, const sh::ShaderProgram& p, unsigned* reg) {
  if (in.opcode != sh::OP_TEX || in.control != 0 || !in.hasDst || in.dst.type != sh::REG_TEMP ||
      !PlainDst(in.dst, sh::REG_TEMP, in.dst.index, 0xF) || in.src[0].type != sh::REG_TEXTURE ||
      !PlainSrc(in.src[0]) || in.src[1].type != sh::REG_SAMPLER || in.src[1].swizzle != sh::kIdentitySwizzle)
    return false;
  bool twoD = false;
  for (const sh::ShaderDecl& d : p.samplers) twoD |= d.index == in.src[1].index && d.samplerType == sh::SAMPLER_2D;
  *reg = in.dst.index;
  return twoD;
}

// Operand `s`, a constant, as the step reads it: swizzled, no modifier.
bool Constant(const sh::ShaderSrcOp& s, const sh::ShaderProgram& p, const sh::ShaderConstants& k, float out[4]) {
  if (s.type != sh::REG_CONST || !PlainSrc(s)) return false;
  static const float kZero[4] = {0, 0, 0, 0};
  const float* v = kZero;
  if (s.index < p.floatConstCount && p.floatDefSlot[s.index] >= 0) {
    v = p.floatDefs[size_t(p.floatDefSlot[s.index])].value;
  } else if (s.index < k.fCount && s.index < p.floatConstCount) {
    v = k.f[s.index];
  }
  for (unsigned c = 0; c < 4; ++c) out[c] = v[sh::SwizzleComponent(s.swizzle, c)];
  return true;
}

// Arithmetic `op` writing `mask` of temporary `dst` from temporary `src` and a constant.
bool WithConstant(const ShaderInstr& in, uint16_t op, unsigned dst, unsigned mask, unsigned src,
                  const sh::ShaderProgram& p, const sh::ShaderConstants& k, float out[4]) {
  return in.opcode == op && in.hasDst && PlainDst(in.dst, sh::REG_TEMP, dst, mask) && Temp(in.src[0], src) &&
         Constant(in.src[1], p, k, out);
}

bool ToColour(const ShaderInstr& in, unsigned src) {
  return in.opcode == sh::OP_MOV && in.hasDst && PlainDst(in.dst, sh::REG_COLOROUT, 0, 0xF) && Temp(in.src[0], src);
}

struct Constants {
  __m128 c[3][3];  // [operand][component], x y z
};

unsigned Lanes(unsigned mask) { return unsigned(__builtin_popcount(mask & 0xF)); }

// One quad of the 8-bit program, every lane as the general path gives it.
inline __attribute__((always_inline)) void QuadAddScaled8(const Constants& k, const ShaderQuad& a, const ShaderQuad& b,
                                                          const d3d9RowQuad& r, const d3d9FusedTarget& t) {
  __m128 d[3];
  for (unsigned c = 0; c < 3; ++c)
    d[c] = _mm_min_ps(_mm_add_ps(a.c[c], _mm_mul_ps(_mm_mul_ps(b.c[c], k.c[0][c]), k.c[1][c])), k.c[2][c]);
  const __m128i argb = Argb8(Unit(d[0]), Unit(d[1]), Unit(d[2]), Unit(a.c[3]), t.alpha);
  uint8_t* row0 = t.bits + size_t(r.qy) * t.pitch + size_t(r.qx) * 4;
  uint8_t* const rows[2] = {row0, row0 + t.pitch};
  if (r.mask == 0xF) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[0]), argb);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[1]), _mm_unpackhi_epi64(argb, argb));
    return;
  }
  alignas(16) uint32_t px[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(px), argb);
  for (unsigned l = 0; l < 4; ++l)
    if (r.mask & (1u << l)) std::memcpy(rows[l >> 1] + 4 * (l & 1), &px[l], 4);
}

// One quad of the R5G6B5 program.
inline __attribute__((always_inline)) void QuadThreshold565(const Constants& k, const ShaderQuad& a,
                                                            const d3d9RowQuad& r, const d3d9FusedTarget& t) {
  __m128 v[3];
  for (unsigned c = 0; c < 3; ++c) v[c] = Finite(_mm_max_ps(_mm_sub_ps(a.c[c], k.c[0][c]), k.c[1][c]), t.clamp);
  const __m128i packed = Pack565(v[0], v[1], v[2]);
  uint8_t* row0 = t.bits + size_t(r.qy) * t.pitch + size_t(r.qx) * 2;
  uint8_t* const rows[2] = {row0, row0 + t.pitch};
  Store565Quad(packed, rows, r.mask);
}

Constants Load(const d3d9FusedProgram& p) {
  Constants k;
  for (unsigned j = 0; j < 3; ++j)
    for (unsigned c = 0; c < 3; ++c) k.c[j][c] = _mm_set1_ps(p.constant[j][c]);
  return k;
}

unsigned RowNarrow(const d3d9FusedProgram& p, const ShaderQuad* const texel[2], const d3d9RowQuad quads[],
                   unsigned count, const d3d9FusedTarget& t) {
  const Constants k = Load(p);
  unsigned written = 0;
  for (unsigned q = 0; q < count; ++q) {
    const d3d9RowQuad& r = quads[q];
    if (!r.mask) continue;
    if (p.kind == d3d9FusedProgram::kAddScaled8) {
      QuadAddScaled8(k, texel[0][q], texel[1][q], r, t);
    } else {
      QuadThreshold565(k, texel[0][q], r, t);
    }
    written += Lanes(r.mask);
  }
  return written;
}

// Two quads side by side in one 256-bit vector, quad q in the low half.
__attribute__((target("avx2"), always_inline)) inline __m256 Both(const ShaderQuad& a, const ShaderQuad& b,
                                                                    unsigned c) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(a.c[c]), b.c[c], 1);
}

// Channel c of quads a[0], a[1] (texels b[0], b[1]) in the 8-bit program, as Argb8 takes it.
__attribute__((target("avx2"), always_inline)) inline __m256i AddScaled8Wide(const ShaderQuad* a, const ShaderQuad* b,
                                                                             const __m256 w[3][3], unsigned c) {
  const __m256 m = _mm256_mul_ps(_mm256_mul_ps(Both(b[0], b[1], c), w[0][c]), w[1][c]);
  return Channel8(_mm256_min_ps(_mm256_add_ps(Both(a[0], a[1], c), m), w[2][c]));
}

// Channel c of quads a[0], a[1] in the R5G6B5 program, `bits` wide.
__attribute__((target("avx2"), always_inline)) inline __m256i Threshold565Wide(const ShaderQuad* a,
                                                                               const __m256 w[3][3], unsigned c,
                                                                               int bits) {
  return UnormWide(_mm256_max_ps(_mm256_sub_ps(Both(a[0], a[1], c), w[0][c]), w[1][c]), bits);
}

__attribute__((target("avx2"))) unsigned RowWide(const d3d9FusedProgram& p, const ShaderQuad* const texel[2],
                                                 const d3d9RowQuad quads[], unsigned count,
                                                 const d3d9FusedTarget& t) {
  const Constants k = Load(p);
  __m256 w[3][3];
  for (unsigned j = 0; j < 3; ++j)
    for (unsigned c = 0; c < 3; ++c) w[j][c] = _mm256_set1_ps(p.constant[j][c]);
  const bool eight = p.kind == d3d9FusedProgram::kAddScaled8;
  const ShaderQuad* a = texel[0];
  const ShaderQuad* b = texel[1];
  unsigned written = 0;
  for (unsigned q = 0; q < count;) {
    const d3d9RowQuad& r = quads[q];
    // Two whole quads side by side on a line: eight pixels at once.
    if (r.mask == 0xF && q + 1 < count && quads[q + 1].mask == 0xF && quads[q + 1].qy == r.qy &&
        quads[q + 1].qx == r.qx + 2) {
      if (eight) {
        // Named one by one: a loop over an array kept the channels in memory.
        const __m256i red = AddScaled8Wide(a + q, b + q, w, 0), green = AddScaled8Wide(a + q, b + q, w, 1),
                      blue = AddScaled8Wide(a + q, b + q, w, 2);
        const __m256i a8 = t.alpha ? Channel8(Both(a[q], a[q + 1], 3)) : _mm256_set1_epi32(255);
        const __m256i argb = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(a8, 24), _mm256_slli_epi32(red, 16)),
                                             _mm256_or_si256(_mm256_slli_epi32(green, 8), blue));
        const __m256i lines = PairLines(argb);
        uint8_t* row0 = t.bits + size_t(r.qy) * t.pitch + size_t(r.qx) * 4;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row0), _mm256_castsi256_si128(lines));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row0 + t.pitch), _mm256_extracti128_si256(lines, 1));
      } else {
        const __m256i red = Threshold565Wide(a + q, w, 0, 5), green = Threshold565Wide(a + q, w, 1, 6),
                      blue = Threshold565Wide(a + q, w, 2, 5);
        const __m256i words =
            _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(red, 11), _mm256_slli_epi32(green, 5)), blue);
        const __m256i lines = PairLines(words);
        const __m256i packed = _mm256_packus_epi32(lines, lines);  // below 2^16: unchanged
        uint8_t* row0 = t.bits + size_t(r.qy) * t.pitch + size_t(r.qx) * 2;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row0 + t.pitch), _mm256_extracti128_si256(packed, 1));
      }
      written += 8;
      q += 2;
      continue;
    }
    if (r.mask) {
      if (eight) {
        QuadAddScaled8(k, a[q], b[q], r, t);
      } else {
        QuadThreshold565(k, a[q], r, t);
      }
      written += Lanes(r.mask);
    }
    ++q;
  }
  return written;
}

}  // namespace

d3d9FusedProgram d3d9FuseProgram(const sh::ShaderProgram& p, const sh::ShaderConstants& k) {
  d3d9FusedProgram f;
  if (!p.IsPixel() || p.Model() < 0x200) return f;
  const std::vector<ShaderInstr>& code = p.code;
  if (code.size() == 8 && Read(code[0], p, &f.texel[0]) && Read(code[1], p, &f.texel[1]) &&
      f.texel[0] != f.texel[1]) {
    const unsigned a = f.texel[0], b = f.texel[1], d = code[4].dst.index;
    const ShaderInstr& moveW = code[6];
    if (WithConstant(code[2], sh::OP_MUL, b, 0x7, b, p, k, f.constant[0]) &&
        WithConstant(code[3], sh::OP_MUL, b, 0x7, b, p, k, f.constant[1]) && code[4].opcode == sh::OP_ADD &&
        code[4].hasDst && PlainDst(code[4].dst, sh::REG_TEMP, d, 0x7) && d != a && d != b && Temp(code[4].src[0], a) &&
        Temp(code[4].src[1], b) && WithConstant(code[5], sh::OP_MIN, d, 0x7, d, p, k, f.constant[2]) &&
        moveW.opcode == sh::OP_MOV && moveW.hasDst && PlainDst(moveW.dst, sh::REG_TEMP, d, 0x8) &&
        moveW.src[0].type == sh::REG_TEMP && moveW.src[0].index == a && PlainSrc(moveW.src[0]) &&
        sh::SwizzleComponent(moveW.src[0].swizzle, 3) == 3 && ToColour(code[7], d)) {
      f.kind = d3d9FusedProgram::kAddScaled8;
      f.reads = 2;
    }
    return f;
  }
  if (code.size() == 4 && Read(code[0], p, &f.texel[0])) {
    const unsigned a = f.texel[0];
    if (WithConstant(code[1], sh::OP_SUB, a, 0xF, a, p, k, f.constant[0]) &&
        WithConstant(code[2], sh::OP_MAX, a, 0xF, a, p, k, f.constant[1]) && ToColour(code[3], a)) {
      f.kind = d3d9FusedProgram::kThreshold565;
      f.reads = 1;
    }
  }
  return f;
}

unsigned d3d9FusedRow(const d3d9FusedProgram& program, const ShaderQuad* const texel[2], const d3d9RowQuad quads[],
                      unsigned count, const d3d9FusedTarget& target, bool wide) {
  return wide ? RowWide(program, texel, quads, count, target) : RowNarrow(program, texel, quads, count, target);
}

namespace {

// Arithmetic that is a function of its operands alone, lane by lane.
bool LaneArithmetic(uint16_t op) {
  switch (op) {
    case sh::OP_NOP: case sh::OP_MOV: case sh::OP_ADD: case sh::OP_SUB: case sh::OP_MAD: case sh::OP_MUL:
    case sh::OP_RCP: case sh::OP_RSQ: case sh::OP_DP3: case sh::OP_DP4: case sh::OP_MIN: case sh::OP_MAX:
    case sh::OP_SLT: case sh::OP_SGE: case sh::OP_EXP: case sh::OP_LOG: case sh::OP_LRP: case sh::OP_FRC:
    case sh::OP_POW: case sh::OP_CRS: case sh::OP_ABS: case sh::OP_NRM: case sh::OP_SINCOS: case sh::OP_CMP:
    case sh::OP_CND: case sh::OP_DP2ADD:
      return true;
    default:
      return false;
  }
}

// A temporary or a constant, read without relative addressing.
bool ValueSrc(const sh::ShaderSrcOp& s) {
  return (s.type == sh::REG_TEMP || s.type == sh::REG_CONST) && s.relType == sh::kNoRelative;
}

// A 2D read of coordinates from `coord`, read as x, y, into the whole of a temporary.
bool WholeRead(const ShaderInstr& in, const sh::ShaderProgram& p, unsigned coordType) {
  if (in.opcode != sh::OP_TEX || in.control != 0 || !in.hasDst || in.dst.type != sh::REG_TEMP ||
      !PlainDst(in.dst, sh::REG_TEMP, in.dst.index, 0xF) || in.src[0].type != coordType || !PlainSrc(in.src[0]) ||
      sh::SwizzleComponent(in.src[0].swizzle, 0) != 0 || sh::SwizzleComponent(in.src[0].swizzle, 1) != 1 ||
      in.src[1].type != sh::REG_SAMPLER)
    return false;
  for (const sh::ShaderDecl& d : p.samplers)
    if (d.index == in.src[1].index) return d.samplerType == sh::SAMPLER_2D;
  return false;
}

}  // namespace

d3d9TexelProgram d3d9FindTexelProgram(const sh::ShaderProgram& p, const sh::ShaderConstants& k) {
  d3d9TexelProgram t;
  if (!p.IsPixel() || p.Model() < 0x200) return t;
  unsigned reads = 0;
  const std::vector<ShaderInstr>& code = p.code;
  for (size_t i = 0; i < code.size(); ++i) {
    const ShaderInstr& in = code[i];
    if (in.opcode == sh::OP_TEX) {
      if (!WholeRead(in, p, sh::REG_TEXTURE) || reads == d3d9TexelProgram::kMaxReads) return t;
      t.read[reads++] = {in.src[0].index, in.src[1].index, {0.f, 0.f}};
      continue;
    }
    if (in.opcode == sh::OP_ADD && in.src[0].type == sh::REG_TEXTURE) {
      // add r.xy, tK, c then texld r, r, s: the sum is the read's coordinates only.
      float offset[4];
      const sh::ShaderSrcOp& from = in.src[0];
      if (i + 1 == code.size() || !in.hasDst || in.dst.type != sh::REG_TEMP || (in.dst.mask & 3) != 3 ||
          in.dst.resultMod != 0 || in.dst.shift != 0 || in.dst.relType != sh::kNoRelative || !PlainSrc(from) ||
          sh::SwizzleComponent(from.swizzle, 0) != 0 || sh::SwizzleComponent(from.swizzle, 1) != 1 ||
          !Constant(in.src[1], p, k, offset) || reads == d3d9TexelProgram::kMaxReads)
        return t;
      const ShaderInstr& read = code[i + 1];
      if (!WholeRead(read, p, sh::REG_TEMP) || read.src[0].index != in.dst.index || read.dst.index != in.dst.index)
        return t;
      t.read[reads++] = {from.index, read.src[1].index, {offset[0], offset[1]}};
      ++i;
      continue;
    }
    if (!LaneArithmetic(in.opcode) || in.control != 0) return t;
    if (in.hasDst && !(in.dst.relType == sh::kNoRelative &&
                       (in.dst.type == sh::REG_TEMP || (in.dst.type == sh::REG_COLOROUT && in.dst.index == 0))))
      return t;
    for (unsigned s = 0; s < in.srcCount; ++s)
      if (!ValueSrc(in.src[s])) return t;
  }
  t.reads = reads;
  return t;
}

void d3d9SetFusedRows(bool enabled) { FusedRowsOn.store(enabled, std::memory_order_relaxed); }
bool d3d9FusedRowsOn() { return FusedRowsOn.load(std::memory_order_relaxed); }
