// Interpreter of decoded shader programs. Flow control that can differ per
// lane (if_comp, break_comp) runs with an active-lane mask: writes touch only
// active lanes, and a block is skipped when no lane is active. Loops, reps,
// bool ifs and calls are uniform. Out-of-range relative reads give 0 and
// out-of-range relative writes are dropped. A lowered plan's one-quad run is
// here too; shaderPlan.cpp lowers programs and shaderPlanRows.cpp runs rows.
#include "platform/d3d9/shader/shaderExec.h"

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

bool Compute(uint16_t opcode, bool pixel, unsigned model, const ShaderQuad& a, const ShaderQuad& b,
             const ShaderQuad& c, ShaderQuad& r);
void ReadTexture(const ShaderInstr& in, uint8_t samplerType, const ShaderQuad& coord, const ShaderQuad* ddx,
                 const ShaderQuad* ddy, unsigned active, bool pixel, ShaderSampler* sampler, ShaderQuad& result);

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

void Exec::Store(const ShaderInstr& in, ShaderQuad value) {
  const ShaderDstOp& d = in.dst;
  int64_t index = d.index;
  if (d.relType != kNoRelative) index += m_aL;
  StoreTo(Reg(d.type, index), d, m_active, value);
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
      const bool four = MatrixFourWide(in.opcode);
      const unsigned rows = MatrixRows(in.opcode);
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
