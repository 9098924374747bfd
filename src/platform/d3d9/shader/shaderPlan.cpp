// Lowering a pixel program into a plan: operands resolved to the registers
// they read and constants fetched once per draw through the interpreter's own
// fetch, then, where no quad can see another's values, the row form: a slot per
// register, moves folded away, adds fused into the reads after them, pairs of
// steps and repeated coordinates marked. Running the steps is shaderInterp.cpp's
// (one quad) and shaderPlanRows.cpp's (rows).
#include "platform/d3d9/shader/shaderExec.h"

namespace sh {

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
  m_row.resize(m_rowOf.size() * kRowSlot);
  // Requests start afresh, but only the half a kind of read the program has
  // uses: a plan is lowered for every draw.
  bool plainReads = false, otherReads = false;
  for (const Step& step : steps)
    if (step.kind == kTexture) (PlainRead(*step.in, step.samplerType) ? plainReads : otherReads) = true;
  m_requests.resize(2 * kRowQuads);
  if (plainReads) std::fill_n(m_requests.begin(), kRowQuads, ShaderSampleRequest());
  if (otherReads) std::fill_n(m_requests.begin() + kRowQuads, kRowQuads, ShaderSampleRequest());
  m_plainSampler = 0;  // what a request starts with
  m_plainNamed = kRowQuads;
  for (unsigned s = 0; s < m_rowOf.size(); ++s)
    for (unsigned q = 0; q < kRowQuads; ++q) m_row[s * kRowSlot + q] = *m_rowOf[s];
  auto rowReg = [&](const ShaderQuad* reg) { return &m_row[slot(reg) * kRowSlot]; };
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
    // A written component read for another one goes after it: `after[k]`
    // holds the components k must follow. Cycles (mov r0.xy, r0.yx) stay
    // whole quads at a time.
    unsigned after[4] = {};
    for (unsigned i = 0; i < 3 && r.componentwise; ++i)
      if (r.src[i].reg == r.dst)
        for (unsigned k = 0; k < 4; ++k) {
          const unsigned j = SwizzleComponent(r.src[i].swizzle, k);
          if ((in.dst.mask & (1u << k)) && j != k && (in.dst.mask & (1u << j))) after[j] |= 1u << k;
        }
    if (r.componentwise) {
      unsigned placed = 0, order = 0;
      for (unsigned n = 0; n < 4 && r.componentwise; ++n) {
        unsigned k = 0;
        while (k < 4 && ((placed & (1u << k)) || (after[k] & ~placed))) ++k;
        if (k == 4) r.componentwise = false;
        placed |= 1u << k;
        order |= k << (2 * n);
      }
      r.order = uint8_t(order);
    }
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
    if (!r.componentwise || r.order != 0xE4 || PairIndex(r.in->opcode) < 0 || d.shift != 0 ||
        (d.resultMod & kResultSaturate))
      return false;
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
  // dp3 a.i, x, x then rsq b.j, a.i then mul y, x, b.j (any swizzle of x in
  // the dp3, any masks): each quad's three steps one after the other, its
  // values passed in registers and stored as the steps store them. Plain
  // operands only, the mul reading x as it stands.
  auto plainOperands = [](const RowStep& r, unsigned sources) {
    const ShaderDstOp& d = r.in->dst;
    if (r.kind != kArithmetic || !r.dst || d.shift != 0 || (d.resultMod & kResultSaturate)) return false;
    for (unsigned i = 0; i < sources; ++i)
      if (r.src[i].modifier != SRCMOD_NONE) return false;
    return true;
  };
  for (size_t i = 0; i + 2 < m_rowSteps.size(); ++i) {
    RowStep& dot = m_rowSteps[i];
    const RowStep& root = m_rowSteps[i + 1];
    const RowStep& scale = m_rowSteps[i + 2];
    if (dot.in->opcode != OP_DP3 || root.in->opcode != OP_RSQ || scale.in->opcode != OP_MUL ||
        !plainOperands(dot, 2) || !plainOperands(root, 1) || !plainOperands(scale, 2) || !scale.componentwise ||
        scale.order != 0xE4)
      continue;
    const RowOperand& x = dot.src[0];
    if (dot.src[1].reg != x.reg || dot.src[1].step != x.step || dot.src[1].swizzle != x.swizzle || x.step == 0 ||
        root.src[0].reg != dot.dst || scale.src[0].reg != x.reg || scale.src[0].swizzle != kIdentitySwizzle ||
        scale.src[1].reg != root.dst || scale.src[1].step == 0)
      continue;
    dot.normaliseNext = true;
    i += 2;
  }
  // [dp3] mad rcp mul mad with plain operands and results (the dp3 may
  // saturate), the first mad and the mul writing one component, every
  // operand a row register but the mads' second and third, constants:
  // each quad's steps one after the other, every operand read after the step
  // before has stored, so any registers they share read as step by step.
  for (size_t i = 0; i < m_rowSteps.size(); ++i) {
    if (m_rowSteps[i].normaliseNext) {
      i += 2;
      continue;
    }
    const bool dot = m_rowSteps[i].in->opcode == OP_DP3;
    const size_t n = dot ? 5 : 4;
    if (i + n > m_rowSteps.size()) break;
    const RowStep* s = &m_rowSteps[i];
    if (dot) {
      const ShaderDstOp& d = s->in->dst;
      if (s->kind != kArithmetic || !s->dst || d.shift != 0 || s->src[0].modifier != SRCMOD_NONE ||
          s->src[1].modifier != SRCMOD_NONE || !s->src[0].step || !s->src[1].step)
        continue;
      ++s;
    }
    if (s[0].in->opcode != OP_MAD || s[1].in->opcode != OP_RCP || s[2].in->opcode != OP_MUL ||
        s[3].in->opcode != OP_MAD || !plainOperands(s[0], 3) || !plainOperands(s[1], 1) || !plainOperands(s[2], 2) ||
        !plainOperands(s[3], 3))
      continue;
    auto one = [](const RowStep& r) { return __builtin_popcount(r.in->dst.mask & 0xFu) == 1; };
    if (!one(s[0]) || !one(s[2]) || !s[0].src[0].step || s[0].src[1].step || s[0].src[2].step || !s[1].src[0].step ||
        !s[2].src[0].step || !s[2].src[1].step || !s[3].src[0].step || s[3].src[1].step || s[3].src[2].step)
      continue;
    m_rowSteps[i].cascade = uint8_t(n);
    i += n - 1;
  }
  for (size_t i = 0; i + 1 < m_rowSteps.size(); ++i) {
    RowStep& first = m_rowSteps[i];
    if (first.normaliseNext) {
      i += 2;
      continue;
    }
    if (first.cascade) {
      i += first.cascade - 1;
      continue;
    }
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
      const ShaderQuad* out = m_rowOf[size_t(reg - m_row.data()) / kRowSlot];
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
    if (m_rowOf[s] == reg) return &m_row[s * kRowSlot + q];
  return nullptr;
}

size_t ShaderPlan::RowReadSteps() const {
  size_t n = 0;
  while (n < m_rowSteps.size() && m_rowSteps[n].kind == kTexture && !m_rowSteps[n].pairNext &&
         !m_rowSteps[n].fusedAdd && m_rowSteps[n].in == &m_program->code[n])
    ++n;
  return n;
}

}  // namespace sh
