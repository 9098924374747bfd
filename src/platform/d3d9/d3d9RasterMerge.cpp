// The output merger: depth and stencil tests, blending and the writes of
// shaded quads into the targets, in the row forms (8-bit, R5G6B5, 128- and
// 256-bit with the same bits) and the general pixel-by-pixel form. It takes
// what the row runner (d3d9RasterRows.cpp) has shaded.
#include "platform/d3d9/d3d9Drawer.h"

namespace d3d9raster {


// The plain case's pixels of one quad in lane order (one 8-bit target,
// everything written, no tests; blended or not): blending reads the pixels
// under it from `rows`, lanes outside the mask reading 0.
inline __attribute__((always_inline)) __m128i Drawer::SimplePixels(const ShaderQuad& c, uint8_t* const rows[2],
                                                                   unsigned mask) const {
  if (!m_blend) return Argb8(Unit(c.c[0]), Unit(c.c[1]), Unit(c.c[2]), Unit(c.c[3]), m_rt[0].alpha);
  return BlendedPixels(c, rows, mask);
}

__m128i Drawer::BlendedPixels(const ShaderQuad& c, uint8_t* const rows[2], unsigned mask) const {
  const __m128 one = _mm_set1_ps(1.f);
  __m128 out[4];
  for (int k = 0; k < 4; ++k) out[k] = Unit(c.c[k]);
  // Built in registers (narrow stores read back as a vector stall).
  auto old = [&](unsigned l) {
    int32_t v = 0;
    if (mask & (1u << l)) std::memcpy(&v, rows[l >> 1] + 4 * (l & 1), 4);
    return v;
  };
  const __m128i packed = mask == 0xF ? _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[0])),
                                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[1])))
                                     : _mm_set_epi32(old(3), old(2), old(1), old(0));
  const __m128 k = _mm_set1_ps(1.f / 255.f), full = _mm_set1_ps(255.f);
  auto unit = [&](__m128i v) { return m_destDivided ? _mm_div_ps(_mm_cvtepi32_ps(v), full) : _mm_mul_ps(_mm_cvtepi32_ps(v), k); };
  __m128 dst[4];
  for (int ch = 0; ch < 3; ++ch) dst[ch] = unit(_mm_and_si128(_mm_srli_epi32(packed, 16 - 8 * ch), _mm_set1_epi32(255)));
  dst[3] = m_rt[0].alpha ? unit(_mm_srli_epi32(packed, 24)) : one;
  __m128 fs[4], fd[4];
  BlendFactor4(m_srcBlend, out, dst, fs);
  BlendFactor4(m_destBlend, out, dst, fd);
  __m128 result[4];
  for (int ch = 0; ch < 3; ++ch) result[ch] = BlendOp4(m_colourOp, out[ch], fs[ch], dst[ch], fd[ch]);
  if (m_srcBlendAlpha != m_srcBlend || m_destBlendAlpha != m_destBlend) {
    BlendFactor4(m_srcBlendAlpha, out, dst, fs);
    BlendFactor4(m_destBlendAlpha, out, dst, fd);
  }
  result[3] = BlendOp4(m_alphaOp, out[3], fs[3], dst[3], fd[3]);
  return Argb8(Unit(result[0]), Unit(result[1]), Unit(result[2]), Unit(result[3]), m_rt[0].alpha);
}

void Drawer::SimpleQuad(const ShaderQuad& c, int qx, int qy, unsigned mask) {
  d3d9Surface* t = m_rt[0].surface;
  uint8_t* row0 = t->DrawBits() + size_t(qy) * t->Pitch() + size_t(qx) * 4;
  uint8_t* const rows[2] = {row0, row0 + t->Pitch()};
  const __m128i argb = SimplePixels(c, rows, mask);
  if (mask == 0xF) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[0]), argb);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[1]), _mm_unpackhi_epi64(argb, argb));
  } else {
    alignas(16) uint32_t px[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(px), argb);
    for (unsigned l = 0; l < 4; ++l)
      if (mask & (1u << l)) std::memcpy(rows[l >> 1] + 4 * (l & 1), &px[l], 4);
  }
  m_samples += Lanes(mask);
}

namespace {

// The 256-bit forms of the row merges: two quads side by side in one vector,
// quad q in the low half. Every lane takes the operations the 128-bit forms
// give it, in the same order, so the same bits.
__attribute__((target("avx2"), always_inline)) inline __m256 Pair(const ShaderQuad& a, const ShaderQuad& b,
                                                                    unsigned k) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(a.c[k]), b.c[k], 1);
}

// Two whole neighbouring quads of the plain unblended 8-bit case: Argb8 of
// Unit of each channel, four pixels a line.
__attribute__((target("avx2"))) void Argb8Pair(const ShaderQuad& a, const ShaderQuad& b, bool alpha, uint8_t* line0,
                                              uint8_t* line1) {
  const __m256i a8 = alpha ? Channel8(Pair(a, b, 3)) : _mm256_set1_epi32(255);
  const __m256i argb =
      _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(a8, 24), _mm256_slli_epi32(Channel8(Pair(a, b, 0)), 16)),
                      _mm256_or_si256(_mm256_slli_epi32(Channel8(Pair(a, b, 1)), 8), Channel8(Pair(a, b, 2))));
  const __m256i lines = PairLines(argb);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(line0), _mm256_castsi256_si128(lines));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(line1), _mm256_extracti128_si256(lines, 1));
}

// R5G6B5 words of two quads, as Pack565(Finite(...)) gives them. Finite
// adds nothing here: the saturation maps NaN (max gives its second operand),
// -0 and everything outside [0, 1] as Finite and its clamp would.
__attribute__((target("avx2"), always_inline)) inline __m256i Pack565Pair(const ShaderQuad& a, const ShaderQuad& b) {
  const __m256i r = UnormWide(Pair(a, b, 0), 5), g = UnormWide(Pair(a, b, 1), 6), bl = UnormWide(Pair(a, b, 2), 5);
  return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r, 11), _mm256_slli_epi32(g, 5)), bl);
}

// `quads` (2 or 4) whole unblended R5G6B5 quads side by side from colour[0]
// on: four or eight pixels a line.
__attribute__((target("avx2"))) void Row565Wide(const ShaderQuad* colour, unsigned quads, uint8_t* line0,
                                               uint8_t* line1) {
  const __m256i left = PairLines(Pack565Pair(colour[0], colour[1]));
  if (quads == 4) {
    const __m256i right = PairLines(Pack565Pair(colour[2], colour[3]));
    const __m256i words = _mm256_packus_epi32(left, right);  // below 2^16: unchanged
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line0), _mm256_castsi256_si128(words));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line1), _mm256_extracti128_si256(words, 1));
    return;
  }
  const __m256i words = _mm256_packus_epi32(left, left);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(line0), _mm256_castsi256_si128(words));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(line1), _mm256_extracti128_si256(words, 1));
}

}  // namespace

// A row's merge where it reads only colour 0 (the plain case and WriteQuad's):
// straight from the row's registers, in the order the quads were found.
void Drawer::MergeRow(const unsigned killed[]) {
  const ShaderQuad* colour = m_rowColour;
  const unsigned count = m_rowCount;
  if (m_quadWrite) {
    if (m_rt[0].format == D3DFMT_R5G6B5 && !m_blend) return Row565(colour, killed);
    for (unsigned q = 0; q < count; ++q) {
      const RowQuad& r = m_rowQuads[q];
      if (const unsigned mask = r.mask & ~killed[q]) WriteQuad(colour[q], r.qx, r.qy, mask);
    }
    return;
  }
  d3d9Surface* t = m_rt[0].surface;
  uint8_t* const bits = t->DrawBits();
  const size_t pitch = t->Pitch();
  for (unsigned q = 0; q < count;) {
    const RowQuad& r = m_rowQuads[q];
    const unsigned mask = r.mask & ~killed[q];
    // Two whole neighbouring quads: four pixels a line in one store. Their
    // pixels are apart, so blending reads the same destination either way.
    if (mask == 0xF && q + 1 < count) {
      const RowQuad& n = m_rowQuads[q + 1];
      if (n.qy == r.qy && n.qx == r.qx + 2 && (n.mask & ~killed[q + 1]) == 0xF) {
        uint8_t* row0 = bits + size_t(r.qy) * pitch + size_t(r.qx) * 4;
        if (m_wide && !m_blend) {
          Argb8Pair(colour[q], colour[q + 1], m_rt[0].alpha, row0, row0 + pitch);
          m_samples += 8;
          q += 2;
          continue;
        }
        uint8_t* const left[2] = {row0, row0 + pitch};
        uint8_t* const right[2] = {row0 + 8, row0 + pitch + 8};
        const __m128i a = SimplePixels(colour[q], left, 0xF), b = SimplePixels(colour[q + 1], right, 0xF);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(left[0]), _mm_unpacklo_epi64(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(left[1]), _mm_unpackhi_epi64(a, b));
        m_samples += 8;
        q += 2;
        continue;
      }
    }
    if (mask) SimpleQuad(colour[q], r.qx, r.qy, mask);
    ++q;
  }
}

// The output merger of one shaded quad: its results in the pixel machine's output registers.
void Drawer::MergeQuad(int qx, int qy, unsigned mask, const __m128& z, bool cw, bool depthDone) {
  if (m_depthFirst && !depthDone) {
    mask = DepthQuad(qx, qy, mask, z, cw);
    if (!mask) return;
  }
  if (m_simple) {
    SimpleQuad(sh::ShaderColorResult(*m_ps, m_pm, 0), qx, qy, mask);
    return;
  }
  if (m_quadWrite) {
    WriteQuad(sh::ShaderColorResult(*m_ps, m_pm, 0), qx, qy, mask);
    return;
  }
  alignas(16) float depth[4];
  _mm_store_ps(depth, m_writesDepth ? m_pm.oDepth.c[0] : z);
  alignas(16) float colour[d3d9kRenderTargets][4][4];  // [target][component][lane]
  for (unsigned i = 0; i < m_rtCount; ++i) {
    if (!m_rt[i].surface) continue;
    const ShaderQuad& c = sh::ShaderColorResult(*m_ps, m_pm, i);
    for (int k = 0; k < 4; ++k) _mm_store_ps(colour[i][k], c.c[k]);
  }
  const bool alphaTest = rs[D3DRS_ALPHATESTENABLE] != 0;
  alignas(16) float alpha0[4];
  if (alphaTest) _mm_store_ps(alpha0, sh::ShaderColorResult(*m_ps, m_pm, 0).c[3]);
  for (unsigned l = 0; l < 4; ++l) {
    if (!(mask & (1u << l))) continue;
    const int x = qx + int(l & 1), y = qy + int(l >> 1);
    if (alphaTest) {
      const float alpha = alpha0[l];
      const uint32_t a8 = uint32_t(std::clamp(std::isnan(alpha) ? 0.f : alpha, 0.f, 1.f) * 255.f + 0.5f);
      if (!d3d9Compare(rs[D3DRS_ALPHAFUNC], a8, rs[D3DRS_ALPHAREF] & 0xFF)) continue;
    }
    if (!m_depthFirst && !DepthStencil(x, y, depth[l], cw)) continue;
    ++m_samples;
    for (unsigned i = 0; i < m_rtCount; ++i) {
      if (!m_rt[i].surface) continue;
      const float src[4] = {colour[i][0][l], colour[i][1][l], colour[i][2][l], colour[i][3][l]};
      WriteColour(m_rt[i], x, y, src);
    }
  }
}

// Unblended R5G6B5 pixels of whole quads found side by side on a line: four
// (two quads) or eight pixels a line per store.
void Drawer::Row565(const ShaderQuad* colour, const unsigned killed[]) {
  d3d9Surface* s = m_rt[0].surface;
  uint8_t* const bits = s->DrawBits();
  const size_t pitch = s->Pitch();
  const bool clampIt = m_rt[0].clamp;
  const __m128i bias = _mm_set1_epi32(0x8000), flip = _mm_set1_epi16(-0x8000);
  auto pixels = [&](unsigned q) __attribute__((always_inline)) {
    const ShaderQuad& c = colour[q];
    return Pack565(Finite(c.c[0], clampIt), Finite(c.c[1], clampIt), Finite(c.c[2], clampIt));
  };
  // Words below 2^16 to 16 bits: the signed pack keeps them once moved into its range.
  auto lines = [&](__m128i a, __m128i b) __attribute__((always_inline)) {
    return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(_mm_unpacklo_epi64(a, b), bias),
                                         _mm_sub_epi32(_mm_unpackhi_epi64(a, b), bias)),
                         flip);
  };
  const unsigned count = m_rowCount;
  for (unsigned q = 0; q < count;) {
    const RowQuad& r = m_rowQuads[q];
    const unsigned mask = r.mask & ~killed[q];
    // Quad q + k whole and k quads right of quad q.
    auto whole = [&](unsigned k) {
      if (q + k >= count) return false;
      const RowQuad& n = m_rowQuads[q + k];
      return n.qy == r.qy && n.qx == r.qx + 2 * int(k) && (n.mask & ~killed[q + k]) == 0xF;
    };
    if (mask == 0xF && whole(1)) {
      uint8_t* row0 = bits + size_t(r.qy) * pitch + size_t(r.qx) * 2;
      if (m_wide) {
        const unsigned quads = whole(2) && whole(3) ? 4 : 2;
        Row565Wide(colour + q, quads, row0, row0 + pitch);
        m_samples += 4 * quads;
        q += quads;
        continue;
      }
      const __m128i left = lines(pixels(q), pixels(q + 1));
      if (whole(2) && whole(3)) {
        const __m128i right = lines(pixels(q + 2), pixels(q + 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row0), _mm_unpacklo_epi64(left, right));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row0 + pitch), _mm_unpackhi_epi64(left, right));
        m_samples += 16;
        q += 4;
        continue;
      }
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), left);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row0 + pitch), _mm_unpackhi_epi64(left, left));
      m_samples += 8;
      q += 2;
      continue;
    }
    if (mask) WriteQuad(colour[q], r.qx, r.qy, mask);
    ++q;
  }
}

// What WriteColour does for each pixel, on the quad's four pixels at once,
// for one R32F or R5G6B5 target with every channel written and no tests:
// the same operations in the same order, so the same bits.
void Drawer::WriteQuad(const ShaderQuad& c, int qx, int qy, unsigned mask) {
  const ColourTarget& t = m_rt[0];
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.f);
  // std::clamp(v, 0, 1): -0 and NaN pass through it unchanged.
  auto clamp = [&](__m128 v) {
    const __m128 high = _mm_or_ps(_mm_and_ps(_mm_cmplt_ps(one, v), one), _mm_andnot_ps(_mm_cmplt_ps(one, v), v));
    const __m128 low = _mm_cmplt_ps(v, zero);
    return _mm_or_ps(_mm_and_ps(low, zero), _mm_andnot_ps(low, high));
  };
  // Named one by one: a loop over an array here kept the colour in memory.
  __m128 out[4] = {Finite(c.c[0], t.clamp), Finite(c.c[1], t.clamp), Finite(c.c[2], t.clamp), Finite(c.c[3], t.clamp)};
  d3d9Surface* s = t.surface;
  uint8_t* row0 = s->DrawBits() + size_t(qy) * s->Pitch() + size_t(qx) * t.bytes;
  uint8_t* rows[2] = {row0, row0 + s->Pitch()};
  const bool is565 = t.format == D3DFMT_R5G6B5;
  if (m_blend) {
    alignas(16) float dst[4][4];
    for (unsigned l = 0; l < 4; ++l) {
      d3d9Colour d = {0.f, 0.f, 0.f, 1.f};
      if (mask & (1u << l)) d3d9DecodePixels(t.format, rows[l >> 1] + t.bytes * (l & 1), 1, &d);
      dst[0][l] = d.r, dst[1][l] = d.g, dst[2][l] = d.b, dst[3][l] = d.a;
    }
    __m128 d[4], fs[4], fd[4], result[4];
    for (int k = 0; k < 4; ++k) d[k] = _mm_load_ps(dst[k]);
    BlendFactor4(m_srcBlend, out, d, fs);
    BlendFactor4(m_destBlend, out, d, fd);
    for (int k = 0; k < 3; ++k) result[k] = BlendOp4(m_colourOp, out[k], fs[k], d[k], fd[k]);
    if (m_srcBlendAlpha != m_srcBlend || m_destBlendAlpha != m_destBlend) {
      BlendFactor4(m_srcBlendAlpha, out, d, fs);
      BlendFactor4(m_destBlendAlpha, out, d, fd);
    }
    result[3] = BlendOp4(m_alphaOp, out[3], fs[3], d[3], fd[3]);
    for (int k = 0; k < 4; ++k) out[k] = t.clamp ? clamp(result[k]) : result[k];
  }
  if (is565) {
    Store565Quad(Pack565(out[0], out[1], out[2]), rows, mask);
  } else if (mask == 0xF) {
    _mm_storel_pi(reinterpret_cast<__m64*>(rows[0]), out[0]);
    _mm_storeh_pi(reinterpret_cast<__m64*>(rows[1]), out[0]);
  } else {
    alignas(16) float red[4];
    _mm_store_ps(red, out[0]);
    for (unsigned l = 0; l < 4; ++l)
      if (mask & (1u << l)) std::memcpy(rows[l >> 1] + 4 * (l & 1), &red[l], 4);
  }
  m_samples += Lanes(mask);
}

bool Drawer::DepthStencil(int x, int y, float z, bool cw) {
  if (!m_depth) return true;
  uint8_t* p = m_depth->DrawBits() + size_t(y) * m_depth->Pitch() + size_t(x) * m_depth->Info().bytes;
  const D3DFORMAT f = m_depth->Format();
  uint32_t stored = 0;
  uint8_t stencil = 0;
  if (f == D3DFMT_D16 || f == D3DFMT_D16_LOCKABLE) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    stored = v;
  } else {
    std::memcpy(&stored, p, 4);
    if (f != D3DFMT_D32) {
      stencil = uint8_t(stored & 0xFF);
      stored >>= 8;
    }
  }
  bool depthPass = true;
  uint32_t zq = stored;
  if (m_depthTest) {
    const double zc = std::clamp(std::isnan(z) ? 0.0 : double(z), 0.0, 1.0);
    zq = uint32_t(zc * double(m_depthMax) + 0.5);
    depthPass = d3d9Compare(rs[D3DRS_ZFUNC], zq, stored);
  }
  bool pass = depthPass;
  uint8_t newStencil = stencil;
  if (m_stencil) {
    const bool back = !cw && rs[D3DRS_TWOSIDEDSTENCILMODE];
    const DWORD func = rs[back ? D3DRS_CCW_STENCILFUNC : D3DRS_STENCILFUNC];
    const uint8_t ref = uint8_t(rs[D3DRS_STENCILREF]), readMask = uint8_t(rs[D3DRS_STENCILMASK]);
    const bool stencilPass = d3d9Compare(func, ref & readMask, stencil & readMask);
    DWORD op;
    if (!stencilPass) {
      op = rs[back ? D3DRS_CCW_STENCILFAIL : D3DRS_STENCILFAIL];
      pass = false;
    } else if (!depthPass) {
      op = rs[back ? D3DRS_CCW_STENCILZFAIL : D3DRS_STENCILZFAIL];
    } else {
      op = rs[back ? D3DRS_CCW_STENCILPASS : D3DRS_STENCILPASS];
    }
    const uint8_t writeMask = uint8_t(rs[D3DRS_STENCILWRITEMASK]);
    newStencil = uint8_t((stencil & ~writeMask) | (StencilOp(op, stencil, ref) & writeMask));
  }
  const bool writeDepth = pass && m_depthWrite;
  if (writeDepth || newStencil != stencil) {
    const uint32_t d = writeDepth ? zq : stored;
    if (f == D3DFMT_D16 || f == D3DFMT_D16_LOCKABLE) {
      const uint16_t v = uint16_t(d);
      std::memcpy(p, &v, 2);
    } else if (f == D3DFMT_D32) {
      std::memcpy(p, &d, 4);
    } else {
      const uint32_t v = (d << 8) | newStencil;
      std::memcpy(p, &v, 4);
    }
  }
  return pass;
}

namespace {

// Depths of four lanes as DepthStencil quantises them: clamped to 0..1 (NaN
// to 0) and scaled in double, truncated to unsigned (D32's reach past the
// signed range).
inline __m128i QuantiseDepth(__m128 z, double most) {
  const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), scale = _mm_set1_pd(most), half = _mm_set1_pd(0.5);
  const __m128d top = _mm_set1_pd(2147483648.0);
  auto two = [&](__m128d d) {
    d = _mm_add_pd(_mm_mul_pd(_mm_min_pd(_mm_max_pd(d, zero), one), scale), half);
    if (most < 2147483648.0) return _mm_cvttpd_epi32(d);
    const __m128d high = _mm_cmpge_pd(d, top);
    const __m128i t = _mm_cvttpd_epi32(_mm_sub_pd(d, _mm_and_pd(high, top)));
    // The two comparison results (64-bit) to the low two 32-bit lanes.
    const __m128i flip = _mm_shuffle_epi32(_mm_castpd_si128(high), _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_xor_si128(t, _mm_and_si128(flip, _mm_set_epi32(0, 0, int(0x80000000u), int(0x80000000u))));
  };
  return _mm_unpacklo_epi64(two(_mm_cvtps_pd(z)), two(_mm_cvtps_pd(_mm_movehl_ps(z, z))));
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// d3d9Compare of four unsigned lanes a with b.
inline unsigned Compare4(DWORD func, __m128i a, __m128i b) {
  const __m128i bias = _mm_set1_epi32(int(0x80000000u));
  a = _mm_xor_si128(a, bias);
  b = _mm_xor_si128(b, bias);
  auto bits = [](__m128i m) { return unsigned(_mm_movemask_ps(_mm_castsi128_ps(m))); };
  switch (func) {
    case D3DCMP_NEVER: return 0;
    case D3DCMP_LESS: return bits(_mm_cmplt_epi32(a, b));
    case D3DCMP_EQUAL: return bits(_mm_cmpeq_epi32(a, b));
    case D3DCMP_LESSEQUAL: return ~bits(_mm_cmpgt_epi32(a, b)) & 0xF;
    case D3DCMP_GREATER: return bits(_mm_cmpgt_epi32(a, b));
    case D3DCMP_NOTEQUAL: return ~bits(_mm_cmpeq_epi32(a, b)) & 0xF;
    case D3DCMP_GREATEREQUAL: return ~bits(_mm_cmplt_epi32(a, b)) & 0xF;
    default: return 0xF;
  }
}

// A whole quad's stored depth words, a line of two at a time.
inline __m128i DepthWords(const uint8_t* row0, const uint8_t* row1, bool d16) {
  if (d16)
    return _mm_unpacklo_epi16(_mm_unpacklo_epi32(_mm_cvtsi32_si128(Load32(row0)), _mm_cvtsi32_si128(Load32(row1))),
                              _mm_setzero_si128());
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row1)));
}

// The quantised depths zq into the lanes of `pass` (not 0), beside the 8 low
// bits `words` hold unless the format is D16 or D32 (`whole`). Lanes left out
// are never touched.
inline void StoreDepths(uint8_t* row0, uint8_t* row1, __m128i words, __m128i zq, unsigned pass, bool d16, bool whole) {
  const __m128i out = whole ? zq : _mm_or_si128(_mm_slli_epi32(zq, 8), _mm_and_si128(words, _mm_set1_epi32(0xFF)));
  if (pass == 0xF && d16) {
    // Lane 1 beside lane 0 in 32 bits, lane 3 beside lane 2 (the values fit 16 bits).
    const __m128i two = _mm_or_si128(out, _mm_srli_epi64(out, 16));
    Store32(row0, uint32_t(_mm_cvtsi128_si32(two)));
    Store32(row1, uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(two, 8))));
  } else if (pass == 0xF) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), out);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row1), _mm_unpackhi_epi64(out, out));
  } else {
    alignas(16) uint32_t lane[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), out);
    const size_t bytes = d16 ? 2 : 4;
    for (unsigned l = 0; l < 4; ++l)
      if (pass & (1u << l)) std::memcpy((l >> 1 ? row1 : row0) + (l & 1) * bytes, &lane[l], bytes);
  }
}

}  // namespace

unsigned Drawer::DepthQuad(int qx, int qy, unsigned mask, const __m128& z, bool cw) {
  if (m_stencil || !m_depthTest) {
    alignas(16) float zs[4];
    _mm_store_ps(zs, z);
    unsigned pass = 0;
    for (unsigned l = 0; l < 4; ++l)
      if ((mask & (1u << l)) && DepthStencil(qx + int(l & 1), qy + int(l >> 1), zs[l], cw)) pass |= 1u << l;
    return pass;
  }
  // The depth test alone, four lanes at once: each lane's stored value, its
  // comparison and its write as DepthStencil makes them.
  const D3DFORMAT f = m_depth->Format();
  const bool d16 = f == D3DFMT_D16 || f == D3DFMT_D16_LOCKABLE, d32 = f == D3DFMT_D32;
  const size_t pitch = m_depth->Pitch(), bytes = d16 ? 2 : 4;
  uint8_t* const row0 = m_depth->DrawBits() + size_t(qy) * pitch + size_t(qx) * bytes;
  uint8_t* const row1 = row0 + pitch;
  auto at = [&](unsigned l) { return (l >> 1 ? row1 : row0) + (l & 1) * bytes; };
  // Whole quads load and store a line at a time; lanes left out are never touched.
  __m128i words;
  if (mask == 0xF) {
    words = DepthWords(row0, row1, d16);
  } else {
    uint32_t word[4] = {};
    for (unsigned l = 0; l < 4; ++l)
      if (mask & (1u << l)) {
        if (d16) {
          uint16_t v;
          std::memcpy(&v, at(l), 2);
          word[l] = v;
        } else {
          std::memcpy(&word[l], at(l), 4);
        }
      }
    words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(word));
  }
  const __m128i stored = d16 || d32 ? words : _mm_srli_epi32(words, 8);
  const __m128i zq = QuantiseDepth(z, double(m_depthMax));
  const unsigned pass = Compare4(rs[D3DRS_ZFUNC], zq, stored) & mask;
  if (m_depthWrite && pass) StoreDepths(row0, row1, words, zq, pass, d16, d16 || d32);
  return pass;
}

namespace {

// QuantiseDepth's steps on a quad's four lanes as one vector of four doubles:
// the same operations on the same values, so the same words.
__attribute__((target("avx2"), always_inline)) inline __m128i QuantiseDepthWide(__m128 z, double most) {
  const __m256d clamped = _mm256_min_pd(_mm256_max_pd(_mm256_cvtps_pd(z), _mm256_setzero_pd()), _mm256_set1_pd(1.0));
  const __m256d d = _mm256_add_pd(_mm256_mul_pd(clamped, _mm256_set1_pd(most)), _mm256_set1_pd(0.5));
  if (most < 2147483648.0) return _mm256_cvttpd_epi32(d);
  const __m256d top = _mm256_set1_pd(2147483648.0);
  const __m256d high = _mm256_cmp_pd(d, top, _CMP_GE_OQ);
  const __m128i t = _mm256_cvttpd_epi32(_mm256_sub_pd(d, _mm256_and_pd(high, top)));
  // The four comparison results (64-bit) to 32-bit lanes.
  const __m128 flip = _mm_shuffle_ps(_mm256_castps256_ps128(_mm256_castpd_ps(high)),
                                     _mm256_extractf128_ps(_mm256_castpd_ps(high), 1), _MM_SHUFFLE(2, 0, 2, 0));
  return _mm_xor_si128(t, _mm_and_si128(_mm_castps_si128(flip), _mm_set1_epi32(int(0x80000000u))));
}

// DepthQuad's depth test alone on a row's whole quads from `from` on, with
// the test's state fixed for the row (kBytes 2: D16; 4 with kWhole: D32; 4
// otherwise: the depth above 8 other bits); each quad's mask becomes the
// lanes that pass. Returns the first quad with lanes left out (or count),
// for DepthQuad, so the quads keep their order.
template <unsigned kBytes, bool kWhole>
__attribute__((target("avx2"))) unsigned DepthWholeQuads(d3d9RowQuad quads[], unsigned from, unsigned count,
                                                        uint8_t* bits, size_t pitch, DWORD func, bool write,
                                                        double most) {
  for (unsigned q = from; q < count; ++q) {
    d3d9RowQuad& r = quads[q];
    if (r.mask != 0xF) return q;
    uint8_t* const row0 = bits + size_t(r.qy) * pitch + size_t(r.qx) * kBytes;
    uint8_t* const row1 = row0 + pitch;
    const __m128i words = DepthWords(row0, row1, kBytes == 2);
    const __m128i stored = kBytes == 2 || kWhole ? words : _mm_srli_epi32(words, 8);
    const __m128i zq = QuantiseDepthWide(r.z, most);
    const unsigned pass = Compare4(func, zq, stored);
    r.mask = pass;
    if (write && pass) StoreDepths(row0, row1, words, zq, pass, kBytes == 2, kBytes == 2 || kWhole);
  }
  return count;
}

}  // namespace

void Drawer::DepthRow(bool cw) {
  // Whole quads under the depth test alone go the row's way (DepthWholeQuads).
  const D3DFORMAT f = m_depth ? m_depth->Format() : D3DFMT_UNKNOWN;
  const bool d16 = f == D3DFMT_D16 || f == D3DFMT_D16_LOCKABLE, d32 = f == D3DFMT_D32;
  const bool whole = m_wide && m_depthTest && !m_stencil && m_depth;
  auto wholeQuads = d16 ? DepthWholeQuads<2, false> : d32 ? DepthWholeQuads<4, true> : DepthWholeQuads<4, false>;
  for (unsigned q = 0; q < m_rowCount;) {
    if (whole) {
      q = wholeQuads(m_rowQuads, q, m_rowCount, m_depth->DrawBits(), m_depth->Pitch(), rs[D3DRS_ZFUNC], m_depthWrite,
                     double(m_depthMax));
      if (q == m_rowCount) break;
    }
    RowQuad& r = m_rowQuads[q];
    r.mask = DepthQuad(r.qx, r.qy, r.mask, r.z, cw);
    ++q;
  }
  unsigned kept = 0;
  for (unsigned q = 0; q < m_rowCount; ++q) {
    const RowQuad& r = m_rowQuads[q];
    if (!r.mask) continue;
    if (kept != q) {
      m_rowQuads[kept] = r;
      // (The varyings are interpolated afterwards, for the quads kept.)
      m_rowOffset[kept][0] = m_rowOffset[q][0];
      m_rowOffset[kept][1] = m_rowOffset[q][1];
      for (ShaderQuad* misc : m_rowMisc)
        if (misc) misc[kept] = misc[q];
    }
    ++kept;
  }
  m_rowCount = kept;
}

namespace {

void BlendFactor(DWORD mode, const float s[4], const float d[4], const float f[4], float out[4]) {
  switch (mode) {
    case D3DBLEND_ZERO: out[0] = out[1] = out[2] = out[3] = 0.f; return;
    case D3DBLEND_SRCCOLOR: std::memcpy(out, s, 16); return;
    case D3DBLEND_INVSRCCOLOR: for (int k = 0; k < 4; ++k) out[k] = 1.f - s[k]; return;
    case D3DBLEND_SRCALPHA:
    case D3DBLEND_BOTHSRCALPHA: out[0] = out[1] = out[2] = out[3] = s[3]; return;
    case D3DBLEND_INVSRCALPHA:
    case D3DBLEND_BOTHINVSRCALPHA: out[0] = out[1] = out[2] = out[3] = 1.f - s[3]; return;
    case D3DBLEND_DESTALPHA: out[0] = out[1] = out[2] = out[3] = d[3]; return;
    case D3DBLEND_INVDESTALPHA: out[0] = out[1] = out[2] = out[3] = 1.f - d[3]; return;
    case D3DBLEND_DESTCOLOR: std::memcpy(out, d, 16); return;
    case D3DBLEND_INVDESTCOLOR: for (int k = 0; k < 4; ++k) out[k] = 1.f - d[k]; return;
    case D3DBLEND_SRCALPHASAT:
      out[0] = out[1] = out[2] = std::min(s[3], 1.f - d[3]);
      out[3] = 1.f;
      return;
    case D3DBLEND_BLENDFACTOR: std::memcpy(out, f, 16); return;
    case D3DBLEND_INVBLENDFACTOR: for (int k = 0; k < 4; ++k) out[k] = 1.f - f[k]; return;
    default: out[0] = out[1] = out[2] = out[3] = 1.f; return;
  }
}

float BlendOp(DWORD op, float s, float fs, float d, float fd) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return s * fs - d * fd;
    case D3DBLENDOP_REVSUBTRACT: return d * fd - s * fs;
    case D3DBLENDOP_MIN: return std::min(s, d);
    case D3DBLENDOP_MAX: return std::max(s, d);
    default: return s * fs + d * fd;
  }
}

}  // namespace

void Drawer::WriteColour(const ColourTarget& t, int x, int y, const float in[4]) {
  uint8_t* p = t.surface->DrawBits() + size_t(y) * t.surface->Pitch() + size_t(x) * t.bytes;
  float src[4];
  for (int k = 0; k < 4; ++k) {
    float v = std::isnan(in[k]) ? 0.f : in[k];
    src[k] = t.clamp ? std::clamp(v, 0.f, 1.f) : v;
  }
  const bool needDest = m_blend || t.mask != 0xF;
  float dst[4] = {0, 0, 0, 1};
  uint32_t packed = 0;
  if (needDest) {
    if (t.fast8) {
      std::memcpy(&packed, p, 4);
      dst[0] = float((packed >> 16) & 255) / 255.f;
      dst[1] = float((packed >> 8) & 255) / 255.f;
      dst[2] = float(packed & 255) / 255.f;
      dst[3] = t.alpha ? float(packed >> 24) / 255.f : 1.f;
    } else {
      d3d9Colour c;
      d3d9DecodePixels(t.format, p, 1, &c);
      dst[0] = c.r;
      dst[1] = c.g;
      dst[2] = c.b;
      dst[3] = c.a;
    }
    if (t.srgb)
      for (int k = 0; k < 3; ++k) dst[k] = d3d9SrgbToLinear(dst[k]);
  }
  float out[4] = {src[0], src[1], src[2], src[3]};
  if (m_blend) {
    float fs[4], fd[4];
    BlendFactor(m_srcBlend, src, dst, m_blendFactor, fs);
    BlendFactor(m_destBlend, src, dst, m_blendFactor, fd);
    for (int k = 0; k < 3; ++k) out[k] = BlendOp(m_colourOp, src[k], fs[k], dst[k], fd[k]);
    if (m_srcBlendAlpha != m_srcBlend || m_destBlendAlpha != m_destBlend) {
      BlendFactor(m_srcBlendAlpha, src, dst, m_blendFactor, fs);
      BlendFactor(m_destBlendAlpha, src, dst, m_blendFactor, fd);
    }
    out[3] = BlendOp(m_alphaOp, src[3], fs[3], dst[3], fd[3]);
    if (t.clamp)
      for (float& v : out) v = std::clamp(v, 0.f, 1.f);
  }
  for (int k = 0; k < 4; ++k)
    if (!(t.mask & (1u << k))) out[k] = dst[k];
  if (t.srgb)
    for (int k = 0; k < 3; ++k) out[k] = d3d9LinearToSrgb(out[k]);
  if (t.fast8) {
    auto to8 = [](float v) { return uint32_t(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f); };
    const uint32_t alpha = t.alpha ? to8(out[3]) : 255u;
    packed = (alpha << 24) | (to8(out[0]) << 16) | (to8(out[1]) << 8) | to8(out[2]);
    std::memcpy(p, &packed, 4);
  } else {
    const d3d9Colour c = {out[0], out[1], out[2], out[3]};
    d3d9EncodePixels(t.format, &c, 1, p);
  }
}


}  // namespace d3d9raster


bool d3d9Compare(DWORD func, uint32_t a, uint32_t b) {
  switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return a < b;
    case D3DCMP_EQUAL: return a == b;
    case D3DCMP_LESSEQUAL: return a <= b;
    case D3DCMP_GREATER: return a > b;
    case D3DCMP_NOTEQUAL: return a != b;
    case D3DCMP_GREATEREQUAL: return a >= b;
    default: return true;
  }
}
