// The row runner: quads gathered into rows run through the lowered pixel
// program (or one at a time), repeats of texel-only programs are written
// without running, and each row goes on to the merges in d3d9RasterMerge.cpp.
#include "platform/d3d9/d3d9Drawer.h"

namespace d3d9raster {

std::atomic<uint32_t> JitterDraws{0};

// ---- pixels --------------------------------------------------------------------------------

void Drawer::WriteMisc(ShaderQuad* pos, ShaderQuad* face, int qx, int qy, bool cw) const {
  if (pos) {
    pos->c[0] = _mm_set_ps(float(qx + 1), float(qx), float(qx + 1), float(qx));
    pos->c[1] = _mm_set_ps(float(qy + 1), float(qy + 1), float(qy), float(qy));
  }
  if (face) {
    const bool front = m_cull == D3DCULL_CW ? !cw : cw;
    const float f = front ? 1.f : -1.f;  // vFace is a scalar: every component reads it
    face->Splat(f, f, f, f);
  }
}

bool Drawer::Lowered() {
  if (m_planState == 0) m_planState = d3d9PixelShortcutsOn() && m_plan.Lower(*m_ps, m_pm, m_psConst) ? 1 : -1;
  return m_planState > 0;
}

bool Drawer::RowsReady() {
  if (m_rowState != 0) return m_rowState > 0;
  m_rowState = -1;
  if (!Lowered() || !m_plan.Rows() || m_links.size() > kMaxLinks) return false;
  for (UINT i = 0; i < d3d9kPixelSamplers; ++i) {
    const d3d9Counted* texture = S.texture[i];
    if (!texture) continue;
    for (const d3d9Surface* target : T.colour)
      if (target && target->Container() == texture) return false;
    if (T.depthStencil && T.depthStencil->Container() == texture) return false;
  }
  m_rowLinks.clear();
  m_rowLinkReads.clear();
  for (const Link& link : m_links) {
    ShaderQuad* row = m_plan.RowRegister(link.psReg, 0);
    m_rowLinks.push_back(row ? row : m_rowUnread);
    m_rowLinkReads.push_back(m_plan.RowReads(link.psReg));
  }
  m_rowDepth = (!m_simple && !m_quadWrite && !m_writesDepth) || m_depthFirst;
  for (unsigned i = 0; i < 2; ++i) m_rowMisc[i] = m_plan.RowRegister(&m_pm.misc[i], 0);
  m_rowOutputs.clear();
  for (ShaderQuad* out : {&m_pm.oC[0], &m_pm.oC[1], &m_pm.oC[2], &m_pm.oC[3], &m_pm.oDepth})
    if (const ShaderQuad* row = m_plan.RowRegister(out, 0)) m_rowOutputs.push_back({out, row});
  m_rowColour = m_simple || m_quadWrite ? m_plan.RowRegister(&m_pm.oC[0], 0) : nullptr;
  m_fused = {};
  if (d3d9FusedRowsOn() && m_rowColour && !m_blend && !m_readsMisc) {
    const d3d9FusedProgram fused = d3d9FuseProgram(*m_ps, m_psConst);
    const bool fits = fused.kind == d3d9FusedProgram::kAddScaled8
                          ? m_simple
                          : fused.kind == d3d9FusedProgram::kThreshold565 && m_quadWrite &&
                                m_rt[0].format == D3DFMT_R5G6B5;
    if (fits && m_plan.RowReadSteps() == fused.reads) {
      bool held = true;
      for (unsigned i = 0; i < fused.reads; ++i) {
        m_fusedTexel[i] = m_plan.RowRegister(&m_pm.r[fused.texel[i]], 0);
        // A texel register whose last use is the move to colour 0 is the
        // colour's register in a row (see ShaderPlan::RowRegister).
        if (!m_fusedTexel[i] && m_ps->code.back().src[0].index == fused.texel[i])
          m_fusedTexel[i] = m_plan.RowRegister(&m_pm.oC[0], 0);
        held &= m_fusedTexel[i] != nullptr;
      }
      if (held) m_fused = fused;
    }
  }
  m_jitter.matched = false;
  if (d3d9FusedRowsOn() && m_fused.kind == d3d9FusedProgram::kNone) {
    const d3d9JitterProgram jitter = d3d9MatchJitter(*m_ps, m_psConst);
    if (jitter.matched) {
      m_jitterCoords = m_plan.RowRegister(m_pm.Register(sh::REG_TEXTURE, 0), 0);
      m_jitterColour = m_plan.RowRegister(&m_pm.oC[0], 0);
      if (m_jitterCoords && m_jitterColour) {
        m_jitter = jitter;
        JitterDraws.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
  m_repeatGroupCount = 0;
  if (m_rowColour && !m_blend && !m_readsMisc && !m_writesDepth && m_rtCount == 1) {
    const d3d9TexelProgram program = d3d9FindTexelProgram(*m_ps, m_psConst);
    unsigned groups = 0;
    bool fits = program.reads > 0;
    for (unsigned i = 0; fits && i < program.reads; ++i) {
      const d3d9TexelProgram::Read& r = program.read[i];
      const ShaderQuad* coords = m_plan.RowRegister(m_pm.Register(sh::REG_TEXTURE, r.texcoord), 0);
      RepeatGroup* g = nullptr;
      for (unsigned j = 0; j < groups; ++j)
        if (m_repeatGroups[j].coords == coords && m_repeatGroups[j].sampler == r.sampler) g = &m_repeatGroups[j];
      if (!g) {
        g = &m_repeatGroups[groups++];
        g->coords = coords;
        g->sampler = r.sampler;
        fits = coords && r.sampler < d3d9kPixelSamplers &&
               m_samplers.Pixel(r.sampler).FlatLevel(&g->level, &g->bytes, &g->linear);
        for (unsigned c = 0; c < 2; ++c) g->lo[c] = g->hi[c] = r.offset[c];
      }
      for (unsigned c = 0; c < 2; ++c) {
        g->lo[c] = std::min(g->lo[c], r.offset[c]);
        g->hi[c] = std::max(g->hi[c], r.offset[c]);
      }
    }
    if (fits) m_repeatGroupCount = groups;
  }
  m_rowLimit = m_repeatGroupCount ? std::min(kRepeatRowQuads, kRowQuads) : kRowQuads;
  m_rowState = 1;
  return true;
}

struct Drawer::Repeat {
  int qx, qy;
  int fromX, fromY;  // a quad of this row, or -1 and its pixel
  uint32_t pixel;
};

void Drawer::FlushRow(bool cw) {
  if (!m_rowCount) return;  // (a depth-first row has been tested as it was interpolated)
  if (!m_repeatGroupCount) return ShadeRow(cw);
  if (m_repeatSkip) {
    --m_repeatSkip;
    return ShadeRow(cw);
  }
  Repeat repeats[kRowQuads];
  const unsigned count = TakeRepeats(repeats);
  ShadeRow(cw);
  WriteRepeats(repeats, count);
  // Where rows keep finding nothing to repeat (texels that vary everywhere),
  // rows are left unchecked, more of them each time.
  if (count) {
    m_repeatMisses = 0;
    m_repeatBackOff = 0;
  } else if (++m_repeatMisses == kRepeatMisses) {
    m_repeatMisses = 0;
    m_repeatBackOff = std::min(kMaxRepeatBackOff, std::max(1u, 2 * m_repeatBackOff));
    m_repeatSkip = m_repeatBackOff;
  }
}

namespace {

std::atomic<uint32_t> RepeatedQuads{0};

// Whether n bytes from p (whole texels) all repeat `texel`, a vector of that
// texel's bytes over and over.
inline bool RowHolds(const uint8_t* p, size_t n, __m128i texel) {
  if (n >= 16) {
    __m128i same = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)), texel);
    for (size_t i = 0; i + 16 <= n; i += 16)
      same = _mm_and_si128(same, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), texel));
    return _mm_movemask_epi8(same) == 0xFFFF;
  }
  uint64_t pattern;
  std::memcpy(&pattern, &texel, 8);
  if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    return a == pattern && b == pattern;
  }
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return a == uint32_t(pattern) && b == uint32_t(pattern);
  }
  return std::memcmp(p, &pattern, n) == 0;
}

// The least and greatest u and v of `count` quads' lanes (u, v, u, v in
// `range`); false where one is NaN.
__attribute__((target("avx2"))) bool CoordRangeWide(const sh::ShaderQuad* quads, unsigned count, float range[4]) {
  // u and v side by side: one load a quad.
  __m256 least = _mm256_loadu_ps(reinterpret_cast<const float*>(&quads[0].c[0])), most = least;
  __m256 nan = _mm256_setzero_ps();
  for (unsigned q = 0; q < count; ++q) {
    const __m256 c = _mm256_loadu_ps(reinterpret_cast<const float*>(&quads[q].c[0]));
    nan = _mm256_or_ps(nan, _mm256_cmp_ps(c, c, _CMP_UNORD_Q));
    least = _mm256_min_ps(least, c);
    most = _mm256_max_ps(most, c);
  }
  if (_mm256_movemask_ps(nan)) return false;
  const __m256 l = _mm256_min_ps(least, _mm256_permute_ps(least, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m256 m = _mm256_max_ps(most, _mm256_permute_ps(most, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m256 l2 = _mm256_min_ps(l, _mm256_permute_ps(l, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m256 m2 = _mm256_max_ps(m, _mm256_permute_ps(m, _MM_SHUFFLE(2, 3, 0, 1)));
  range[0] = _mm256_cvtss_f32(l2);
  range[1] = _mm_cvtss_f32(_mm256_extractf128_ps(l2, 1));
  range[2] = _mm256_cvtss_f32(m2);
  range[3] = _mm_cvtss_f32(_mm256_extractf128_ps(m2, 1));
  return true;
}

bool CoordRange(const sh::ShaderQuad* quads, unsigned count, bool wide, float range[4]) {
  if (wide) return CoordRangeWide(quads, count, range);
  __m128 least[2], most[2], nan = _mm_setzero_ps();
  for (unsigned a = 0; a < 2; ++a) least[a] = most[a] = quads[0].c[a];
  for (unsigned q = 0; q < count; ++q)
    for (unsigned a = 0; a < 2; ++a) {
      const __m128 c = quads[q].c[a];
      nan = _mm_or_ps(nan, _mm_cmpunord_ps(c, c));
      least[a] = _mm_min_ps(least[a], c);
      most[a] = _mm_max_ps(most[a], c);
    }
  if (_mm_movemask_ps(nan)) return false;
  for (unsigned a = 0; a < 2; ++a) {
    __m128 lo = _mm_min_ps(least[a], _mm_shuffle_ps(least[a], least[a], _MM_SHUFFLE(1, 0, 3, 2)));
    lo = _mm_min_ss(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(2, 3, 0, 1)));
    __m128 hi = _mm_max_ps(most[a], _mm_shuffle_ps(most[a], most[a], _MM_SHUFFLE(1, 0, 3, 2)));
    hi = _mm_max_ss(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(2, 3, 0, 1)));
    range[a] = _mm_cvtss_f32(lo);
    range[2 + a] = _mm_cvtss_f32(hi);
  }
  return true;
}

inline __m128i FloorLanes(__m128 x) {
  const __m128i t = _mm_cvttps_epi32(x);
  return _mm_add_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(t), x)));
}

}  // namespace

// The value each group's reads of quads first .. first + count - 1 reach,
// where every texel of the group's box holds one: the box runs from the
// floor the least offset gives the least coordinate of a lane (the filter's
// pair starting there) to that of the greatest offset and coordinate (and
// the pair's second texel), taken with the reads' own float steps, which
// keep the order of their operands, so every texel a read weighs lies inside
// it. False where a box holds two values or reaches past the level (where
// address modes would apply), or a coordinate is NaN.
bool Drawer::RepeatKey(unsigned first, unsigned count, uint32_t key[]) const {
  float range[d3d9TexelProgram::kMaxReads][4];  // each group's least u, v and greatest u, v
  for (unsigned i = 0; i < m_repeatGroupCount; ++i) {
    const RepeatGroup& g = m_repeatGroups[i];
    const d3d9TexLevel& L = g.level;
    // Groups reading one texture register share its range.
    unsigned same = 0;
    while (m_repeatGroups[same].coords != g.coords) ++same;
    if (same == i && !CoordRange(g.coords + first, count, m_wide, range[i])) return false;
    const float* r = range[same];
    int box[2][2];  // [axis][least, greatest]
    for (unsigned a = 0; a < 2; ++a) {
      const int size = a == 0 ? L.width : L.height;
      __m128 lo = _mm_set_ss(r[a]), hi = _mm_set_ss(r[2 + a]);
      lo = _mm_add_ss(lo, _mm_set_ss(g.lo[a]));
      hi = _mm_add_ss(hi, _mm_set_ss(g.hi[a]));
      // Well inside the range of texel indices.
      if (!(_mm_cvtss_f32(lo) > -1.f && _mm_cvtss_f32(hi) < 2.f)) return false;
      const __m128 scale = _mm_set_ss(float(size)), shift = _mm_set_ss(g.linear ? 0.5f : 0.f);
      box[a][0] = _mm_cvtsi128_si32(FloorLanes(_mm_sub_ss(_mm_mul_ss(lo, scale), shift)));
      box[a][1] = _mm_cvtsi128_si32(FloorLanes(_mm_sub_ss(_mm_mul_ss(hi, scale), shift))) + (g.linear ? 1 : 0);
      if (box[a][0] < 0 || box[a][1] >= size) return false;
    }
    const uint8_t* row = L.bits + size_t(box[1][0]) * size_t(L.pitch) + size_t(box[0][0]) * g.bytes;
    uint32_t texel = 0;
    std::memcpy(&texel, row, g.bytes);
    const __m128i pattern = g.bytes == 4 ? _mm_set1_epi32(int(texel)) : _mm_set1_epi16(short(texel));
    const size_t n = size_t(box[0][1] - box[0][0] + 1) * g.bytes;
    for (int y = box[1][0]; y <= box[1][1]; ++y, row += L.pitch)
      if (!RowHolds(row, n, pattern)) return false;
    key[i] = texel;
  }
  return true;
}

// Takes the row's quads that repeat a quad's pixels out of the row (the rest
// close up, in order) into `out`; returns how many. A run of whole quads is
// checked at once, and where it reaches more than one value, in pieces of a
// few quads.
unsigned Drawer::TakeRepeats(Repeat out[]) {
  constexpr unsigned kPiece = 4;
  // The values of each run or piece found to repeat, and each quad's (or -1).
  uint32_t keys[kRowQuads][d3d9TexelProgram::kMaxReads];
  unsigned runs = 0;
  int8_t runOf[kRowQuads];
  std::memset(runOf, -1, sizeof runOf);
  auto check = [&](unsigned first, unsigned count) {
    if (!RepeatKey(first, count, keys[runs])) return false;
    std::memset(runOf + first, int(runs++), count);
    return true;
  };
  for (unsigned q = 0; q < m_rowCount;) {
    unsigned run = 0;
    while (q + run < m_rowCount && m_rowQuads[q + run].mask == 0xF) ++run;
    if (run && !check(q, run) && run > kPiece)
      for (unsigned p = q; p < q + run; p += kPiece) check(p, std::min(kPiece, q + run - p));
    q += run + 1;
  }
  if (!runs) return 0;
  unsigned kept = 0, count = 0;
  int known = -1;  // the run whose values m_repeatKey holds
  for (unsigned q = 0; q < m_rowCount; ++q) {
    const RowQuad& r = m_rowQuads[q];
    const int run = runOf[q];
    if (run >= 0) {
      if (run != known && m_repeatState != RepeatState::kNone) {
        bool same = true;
        for (unsigned i = 0; i < m_repeatGroupCount; ++i) same &= keys[run][i] == m_repeatKey[i];
        if (same) known = run;
      }
      if (run == known) {
        if (m_repeatState == RepeatState::kPending) {
          out[count++] = {r.qx, r.qy, m_repeatX, m_repeatY, 0};
        } else {
          out[count++] = {r.qx, r.qy, -1, -1, m_repeatPixel};
        }
        continue;
      }
      // This quad runs; the next ones reaching its values repeat it.
      for (unsigned i = 0; i < m_repeatGroupCount; ++i) m_repeatKey[i] = keys[run][i];
      known = run;
      m_repeatState = RepeatState::kPending;
      m_repeatX = r.qx;
      m_repeatY = r.qy;
    }
    if (kept != q) {
      m_rowQuads[kept] = r;
      for (ShaderQuad* link : m_rowLinks) link[kept] = link[q];
    }
    ++kept;
  }
  m_rowCount = kept;
  return count;
}

namespace {

// Two pixel rows from (x, y), `pixels` wide, of one pixel value.
template <unsigned kBytes>
void FillQuads(uint8_t* at, size_t pitch, unsigned pixels, uint32_t value) {
  const __m128i v = kBytes == 4 ? _mm_set1_epi32(int(value)) : _mm_set1_epi16(short(value));
  const size_t n = size_t(pixels) * kBytes;
  for (uint8_t* row : {at, at + pitch}) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), v);
    for (; i < n; i += 2 * kBytes) {  // two pixels (a quad's width) at a time
      if (kBytes == 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + i), v);
      } else {
        const uint32_t two = uint32_t(_mm_cvtsi128_si32(v));
        std::memcpy(row + i, &two, 4);
      }
    }
  }
}

}  // namespace

// Writes the repeated quads once their row has run (runs of them side by
// side at once), and notes the pixel of the row's last quad that ran for new values.
void Drawer::WriteRepeats(const Repeat repeats[], unsigned count) {
  d3d9Surface* s = m_rt[0].surface;
  const size_t pitch = s->Pitch();
  const unsigned bytes = m_rt[0].bytes;
  const uint8_t* const read = static_cast<const d3d9Surface*>(s)->DrawBits();
  auto pixelAt = [&](int x, int y) {
    const uint8_t* p = read + size_t(y) * pitch + size_t(x) * bytes;
    if (bytes == 4) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    uint16_t v;
    std::memcpy(&v, p, 2);
    return uint32_t(v);
  };
  if (m_repeatState == RepeatState::kPending) {
    m_repeatPixel = pixelAt(m_repeatX, m_repeatY);
    m_repeatState = RepeatState::kKnown;
  }
  if (!count) return;
  uint8_t* const bits = s->DrawBits();
  for (unsigned i = 0; i < count;) {
    const Repeat& r = repeats[i];
    const uint32_t v = r.fromX >= 0 ? pixelAt(r.fromX, r.fromY) : r.pixel;
    unsigned run = 1;
    while (i + run < count && repeats[i + run].qy == r.qy && repeats[i + run].qx == r.qx + 2 * int(run) &&
           repeats[i + run].fromX == r.fromX && repeats[i + run].fromY == r.fromY &&
           repeats[i + run].pixel == r.pixel)
      ++run;
    uint8_t* at = bits + size_t(r.qy) * pitch + size_t(r.qx) * bytes;
    if (bytes == 4) {
      FillQuads<4>(at, pitch, 2 * run, v);
    } else {
      FillQuads<2>(at, pitch, 2 * run, v);
    }
    i += run;
  }
  m_samples += 4 * count;
  RepeatedQuads.fetch_add(count, std::memory_order_relaxed);
}

void Drawer::ShadeRow(bool cw) {
  if (!m_rowCount) return;
  unsigned killed[kRowQuads];
  if (m_fused.kind != d3d9FusedProgram::kNone) {
    m_plan.RunRow(m_rowCount, &m_samplers, killed, m_fused.reads);
    d3d9Surface* s = m_rt[0].surface;
    const d3d9FusedTarget target{s->DrawBits(), s->Pitch(), m_rt[0].alpha, m_rt[0].clamp};
    m_samples += d3d9FusedRow(m_fused, m_fusedTexel, m_rowQuads, m_rowCount, target, m_wide);
    m_rowCount = 0;
    return;
  }
  if (m_jitter.matched) {
    for (unsigned q = 0; q < m_rowCount; ++q) killed[q] = 0;
    d3d9JitterRow(m_jitter, m_jitterCoords, m_rowCount, m_samplers, m_jitterColour);
  } else {
    m_plan.RunRow(m_rowCount, &m_samplers, killed);
  }
  if (m_rowColour) {
    MergeRow(killed);
    m_rowCount = 0;
    return;
  }
  for (unsigned q = 0; q < m_rowCount; ++q) {
    const RowQuad& r = m_rowQuads[q];
    const unsigned mask = r.mask & ~killed[q];
    if (!mask) continue;
    for (const RowOutput& o : m_rowOutputs) *o.machine = o.row[q];
    MergeQuad(r.qx, r.qy, mask, r.z, cw, m_depthFirst);
  }
  m_rowCount = 0;
}

void Drawer::ShadeQuad(int qx, int qy, unsigned mask, const __m128& z, bool cw) {
  if (m_readsMisc) WriteMisc(&m_pm.misc[0], &m_pm.misc[1], qx, qy, cw);
  m_pm.lanes = 0xF;
  if (!(Lowered() ? m_plan.Run(&m_samplers) : sh::ShaderRun(*m_ps, m_pm, m_psConst, &m_samplers))) return;
  mask &= ~m_pm.killed;
  if (!mask) return;
  MergeQuad(qx, qy, mask, z, cw);
}

}  // namespace d3d9raster

// Counted by the workers too: the queued draws finish first.
uint32_t d3d9RepeatedQuadCount() {
  d3d9FinishRounds();
  return d3d9raster::RepeatedQuads.load(std::memory_order_relaxed);
}

uint32_t d3d9JitterDrawCount() {
  d3d9FinishRounds();
  return d3d9raster::JitterDraws.load(std::memory_order_relaxed);
}
