// The texture units of the software device: binding a texture and its
// sampler states, the switches that choose a read path, the level of detail,
// and the rows of reads handed to the paths. Bind settles which path a unit
// takes (runs, point rows, decoded rows, bilinear pairs, four-lane quads, lane
// vectors on four or eight lanes, the lane-by-lane path) from the format, the
// address modes and filters and the switches; SampleRow takes them in that order.

#include "platform/d3d9/d3d9Sampler.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/d3d9/d3d9SamplerVector.h"
#include "platform/d3d9/d3d9Test.h"

using namespace d3d9sampler;

namespace {

std::atomic<bool> QuadPathsOn{true};
std::atomic<bool> LaneVectorsOn{true};
std::atomic<bool> BlockReadsOn{true};
// Larger textures are decoded as they are read (12 bytes a texel decoded).
constexpr size_t kMaxDecodedTexels = size_t(1) << 20;
// The decoded rows of each pixel slot, kept from draw to draw.
thread_local d3d9DecodedRows DecodedRows[d3d9kPixelSamplers];
std::atomic<bool> ShortcutsOn{true};
std::atomic<bool> WideVectorsOn{true};
std::atomic<bool> PointRowsOn{true};

// log2 on four lanes, exact at powers of two (whole levels stay whole); zero
// gives a large negative value, as magnification wants.
inline __m128 Log2(__m128 x) {
  const __m128i bits = _mm_castps_si128(_mm_max_ps(x, _mm_set1_ps(1e-30f)));
  const __m128 e = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127)));
  // Mantissa in [1, 2); a cubic through log2(1) = 0 and log2(2) = 1, error below 0.005.
  const __m128 m = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000)));
  const __m128 t = _mm_sub_ps(m, _mm_set1_ps(1.f));
  __m128 p = _mm_set1_ps(0.15824871f);
  p = _mm_add_ps(_mm_mul_ps(p, t), _mm_set1_ps(-0.57312365f));
  p = _mm_add_ps(_mm_mul_ps(p, t), _mm_set1_ps(1.41487494f));
  return _mm_add_ps(e, _mm_mul_ps(p, t));
}

}  // namespace

void d3d9TextureUnit::Bind(d3d9TextureBase* texture, const DWORD* ss, d3d9DecodedRows* rows) {
  m_levels = 0;
  m_block = nullptr;
  m_decoded = nullptr;
  if (!texture) return;
  m_info = &texture->Info();
  m_cube = texture->Type() == D3DRTYPE_CUBETEXTURE;
  m_levels = int(std::min<UINT>(texture->Levels(), kMaxLevels));
  for (UINT face = 0; face < texture->Faces(); ++face)
    for (int level = 0; level < m_levels; ++level) {
      const d3d9Surface* s = texture->Surface(face, UINT(level));
      m_level[face][level] = {s->DrawBits(), int(s->Pitch()), int(s->Width()), int(s->Height())};
    }
  m_baseLevel = int(std::min<DWORD>(ss[D3DSAMP_MAXMIPLEVEL], DWORD(m_levels - 1)));
  m_address[0] = ss[D3DSAMP_ADDRESSU];
  m_address[1] = ss[D3DSAMP_ADDRESSV];
  m_mag = ss[D3DSAMP_MAGFILTER];
  m_min = ss[D3DSAMP_MINFILTER];
  m_mip = ss[D3DSAMP_MIPFILTER];
  std::memcpy(&m_bias, &ss[D3DSAMP_MIPMAPLODBIAS], 4);
  if (!std::isfinite(m_bias)) m_bias = 0.f;
  m_srgb = ss[D3DSAMP_SRGBTEXTURE] && (m_info->flags & d3d9Fmt_SrgbRead);
  m_fast8 = !m_cube && !m_srgb && (m_info->format == D3DFMT_A8R8G8B8 || m_info->format == D3DFMT_X8R8G8B8);
  m_fast32f = !m_cube && !m_srgb && m_info->format == D3DFMT_R32F;
  m_fast565 = !m_cube && !m_srgb && m_info->format == D3DFMT_R5G6B5;
  m_quads = QuadPathsOn.load(std::memory_order_relaxed);
  m_blocks = BlockReadsOn.load(std::memory_order_relaxed);
  auto vectorMode = [&](DWORD mode, bool width) {
    if (mode != D3DTADDRESS_WRAP && mode != D3DTADDRESS_MIRROR) return true;
    for (int level = 0; level < m_levels; ++level) {
      const int size = width ? m_level[0][level].width : m_level[0][level].height;
      if (size & (size - 1)) return false;
    }
    return true;
  };
  const D3DFORMAT f = m_info->format;
  const bool laneFormat = f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8 || f == D3DFMT_L8 || f == D3DFMT_Q8W8V8U8 ||
                          f == D3DFMT_R5G6B5 || f == D3DFMT_R32F || f == D3DFMT_A32B32G32R32F;
  m_laneVectors = LaneVectorsOn.load(std::memory_order_relaxed) && laneFormat && !m_cube && !m_srgb &&
                  Linear(m_mag) == Linear(m_min) &&
                  vectorMode(m_address[0], true) && vectorMode(m_address[1], false);
  m_levelFree = ShortcutsOn.load(std::memory_order_relaxed) &&
                (m_mip == D3DTEXF_NONE || m_baseLevel == m_levels - 1) && Linear(m_mag) == Linear(m_min);
  const d3d9TexLevel& base = m_level[0][m_baseLevel];
  auto rowMode = [](DWORD mode, int size) {
    return mode == D3DTADDRESS_CLAMP || (mode == D3DTADDRESS_WRAP && (size & (size - 1)) == 0);
  };
  m_pointRow = PointRowsOn.load(std::memory_order_relaxed) && m_levelFree && !Linear(m_mag) && !m_cube && !m_srgb &&
               (f == D3DFMT_R32F || f == D3DFMT_Q8W8V8U8 || f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8 ||
                f == D3DFMT_L8) &&
               rowMode(m_address[0], base.width) && rowMode(m_address[1], base.height);
  m_pointOffsets32 = size_t(base.pitch) * size_t(base.height) < (size_t(1) << 31);
  if (rows && m_fast565 && m_quads && m_blocks && m_levelFree && Linear(m_mag) && base.width >= 4 &&
      size_t(base.width) * size_t(base.height) <= kMaxDecodedTexels) {
    // Room for a block's four-wide loads past the last texel.
    m_decodedStride = (base.width + 4) & ~3;
    rows->texels.resize(size_t(m_decodedStride) * 3 * size_t(base.height));
    rows->ready.assign(size_t(base.height), 0);
    m_decoded = rows;
  }
  const d3d9Colour b = d3d9ColourFromARGB(ss[D3DSAMP_BORDERCOLOR]);
  m_border[0] = b.r;
  m_border[1] = b.g;
  m_border[2] = b.b;
  m_border[3] = b.a;
}

void d3d9TextureUnit::Levels(const sh::ShaderSampleRequest& rq, float lod[4]) const {
  const d3d9TexLevel& top = m_level[0][0];
  if (m_cube || rq.lodMode == sh::SHADER_LOD_EXPLICIT) {
    sh::ShaderSampleLevels(rq, float(top.width), float(top.height), 1.f, lod);
    return;
  }
  // Two-dimensional footprints on four lanes at once.
  const __m128 w = _mm_set1_ps(float(top.width)), h = _mm_set1_ps(float(top.height));
  const __m128 ux = _mm_mul_ps(rq.ddx.c[0], w), vx = _mm_mul_ps(rq.ddx.c[1], h);
  const __m128 uy = _mm_mul_ps(rq.ddy.c[0], w), vy = _mm_mul_ps(rq.ddy.c[1], h);
  const __m128 m = _mm_max_ps(_mm_add_ps(_mm_mul_ps(ux, ux), _mm_mul_ps(vx, vx)),
                              _mm_add_ps(_mm_mul_ps(uy, uy), _mm_mul_ps(vy, vy)));
  __m128 level = _mm_mul_ps(_mm_set1_ps(0.5f), Log2(m));
  if (rq.lodMode == sh::SHADER_LOD_BIAS) level = _mm_add_ps(level, rq.lod);
  _mm_storeu_ps(lod, level);
}

bool d3d9TextureUnit::PointLevel(d3d9PointLevel* out) const {
  if (!Bound() || !m_pointRow || !m_pointOffsets32 || m_info->format != D3DFMT_R32F) return false;
  const d3d9TexLevel& L = m_level[0][m_baseLevel];
  auto wrap = [](DWORD mode, int size) { return mode == D3DTADDRESS_WRAP ? size - 1 : -1; };
  *out = {L.bits, L.pitch, float(L.width), float(L.height), wrap(m_address[0], L.width), wrap(m_address[1], L.height),
          L.width - 1, L.height - 1};
  return true;
}

bool d3d9TextureUnit::FlatLevel(d3d9TexLevel* level, unsigned* bytes, bool* linear) const {
  if (!SlopesUnread() || (m_info->flags & d3d9Fmt_Compressed)) return false;
  const D3DFORMAT f = m_info->format;
  if (f != D3DFMT_A8R8G8B8 && f != D3DFMT_X8R8G8B8 && f != D3DFMT_R5G6B5) return false;
  *level = m_level[0][m_baseLevel];
  *bytes = m_info->bytes;
  *linear = Linear(m_mag);
  return true;
}

int d3d9TextureUnit::PickLevel(float x, float mixTolerance, DWORD* filter) const {
  int level;
  DWORD f;
  if (!(x > 0.f)) {  // magnification (NaN too)
    level = m_baseLevel;
    f = m_mag;
  } else if (m_mip == D3DTEXF_NONE || m_baseLevel == m_levels - 1) {
    level = m_baseLevel;
    f = m_min;
  } else if (m_mip == D3DTEXF_POINT) {
    level = std::clamp(FloorInt(std::min(x, 64.f) + 0.5f), m_baseLevel, m_levels - 1);
    f = m_min;
  } else {
    const float c = std::min(x, 64.f);
    int lower = FloorInt(c);
    const float frac = c - float(lower);
    if (frac > 1.f - mixTolerance) {
      ++lower;
    } else if (frac != 0.f && frac >= mixTolerance && lower >= m_baseLevel && lower < m_levels - 1) {
      return -1;
    }
    level = std::clamp(lower, m_baseLevel, m_levels - 1);
    f = m_min;
  }
  *filter = f <= D3DTEXF_POINT ? D3DTEXF_POINT : D3DTEXF_LINEAR;
  return level;
}

bool d3d9TextureUnit::SpanLevel(float dudx, float dvdx, float dudy, float dvdy, d3d9SpanTexture* out) const {
  if (!Bound() || !m_fast8) return false;
  // The footprint as the general path measures it, on one lane.
  sh::ShaderSampleRequest rq;
  rq.lodMode = sh::SHADER_LOD_IMPLICIT;
  rq.ddx.Splat(dudx, dvdx, 0.f, 0.f);
  rq.ddy.Splat(dudy, dvdy, 0.f, 0.f);
  float lod[4];
  Levels(rq, lod);
  const float x = lod[0] + m_bias;
  if (std::isnan(x)) return false;
  // Quads measure their footprint with rounding of their own: a choice that
  // changes within a hair of this level of detail is left to the general path.
  constexpr float kHair = 1e-4f, kMix = 1e-3f;
  DWORD filter, below, above;
  const int level = PickLevel(x, kMix, &filter);
  if (level < 0 || PickLevel(x - kHair, kMix, &below) != level || PickLevel(x + kHair, kMix, &above) != level ||
      below != filter || above != filter)
    return false;
  const d3d9TexLevel& L = m_level[0][level];
  auto mode = [](DWORD m, int size, bool* wrap) {
    *wrap = m == D3DTADDRESS_WRAP;
    return (*wrap && (size & (size - 1)) == 0) || m == D3DTADDRESS_CLAMP;
  };
  if (!mode(m_address[0], L.width, &out->wrapU) || !mode(m_address[1], L.height, &out->wrapV)) return false;
  out->bits = L.bits;
  out->pitch = L.pitch;
  out->width = L.width;
  out->height = L.height;
  out->linear = filter == D3DTEXF_LINEAR;
  out->alpha = m_info->format == D3DFMT_A8R8G8B8;
  return true;
}

// Four lanes that read one level with one filter, from 8-bit RGBA, 32-bit
// float red or R5G6B5, at once.
[[gnu::always_inline]] inline bool d3d9TextureUnit::SampleQuad(const sh::ShaderSampleRequest& rq, const float lod[4],
                                                                 sh::ShaderQuad& out, const int32_t* picked,
                                                                 const int32_t* pickedFilter) {
  int level = -1;
  DWORD filter = 0;
  if (m_levelFree && (rq.laneMask & 0xF)) {
    level = m_baseLevel;
    filter = Linear(m_mag) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  }
  for (unsigned l = 0; l < 4 && !m_levelFree; ++l) {
    if (!(rq.laneMask & (1u << l))) continue;
    DWORD f;
    int lv;
    if (picked) {
      lv = picked[l];
      f = DWORD(pickedFilter[l]);
    } else {
      lv = PickLevel(lod[l] + m_bias, 0.f, &f);
    }
    if (lv < 0) return false;  // two levels mix
    if (level >= 0 && (lv != level || f != filter)) return false;
    level = lv;
    filter = f;
  }
  if (level < 0) {
    out.Splat(0.f, 0.f, 0.f, 1.f);
    return true;
  }
  const d3d9TexLevel& L = m_level[0][level];
  // Coordinates far outside the texture go the general way (they could overflow).
  const __m128 limit = _mm_set1_ps(1.0e6f);
  const __m128 u = rq.coord.c[0], v = rq.coord.c[1];
  const __m128 inRange = _mm_and_ps(_mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.f), u), limit),
                                    _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.f), v), limit));
  if (_mm_movemask_ps(inRange) != 0xF) return false;
  const __m128 w = _mm_set1_ps(float(L.width)), h = _mm_set1_ps(float(L.height));
  const __m128 k = _mm_set1_ps(1.f / 255.f);
  const bool alpha = m_info->format == D3DFMT_A8R8G8B8;
  if (filter == D3DTEXF_POINT) {
    // Lanes all inside the level read their own texels whatever the mode
    // (the border, mirrors, wraps of any size apply only outside it).
    auto address = [](__m128i i, int size, DWORD mode, __m128i& out) {
      if (Address4(i, size, mode, out)) return true;
      out = i;
      return _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi32(i, _mm_set1_epi32(-1)),
                                             _mm_cmplt_epi32(i, _mm_set1_epi32(size)))) == 0xFFFF;
    };
    __m128i x, y;
    if (!address(Floor4i(_mm_mul_ps(u, w)), L.width, m_address[0], x) ||
        !address(Floor4i(_mm_mul_ps(v, h)), L.height, m_address[1], y))
      return false;
    if (m_fast565) {
      Gather565(L, x, y, out.c);
      out.c[3] = _mm_set1_ps(1.f);
      return true;
    }
    __m128i t;
    int bx, by;
    if (m_blocks && Block(L, x, y, 1, 2, 2, bx, by)) {
      // One texel to a pixel: two texels of each of two rows.
      const uint8_t* p = L.bits + size_t(by) * L.pitch + size_t(bx) * 4;
      t = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + L.pitch)));
    } else {
      t = Gather(L, x, y);
    }
    if (m_fast32f) {
      // Red as stored; the missing channels read 1, as the format's decode gives them.
      out.c[0] = _mm_castsi128_ps(t);
      out.c[1] = out.c[2] = out.c[3] = _mm_set1_ps(1.f);
      return true;
    }
    out.c[0] = _mm_mul_ps(Channel8(t, 16), k);
    out.c[1] = _mm_mul_ps(Channel8(t, 8), k);
    out.c[2] = _mm_mul_ps(Channel8(t, 0), k);
    out.c[3] = alpha ? _mm_mul_ps(Channel8(t, 24), k) : _mm_set1_ps(1.f);
    return true;
  }
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 fu = _mm_sub_ps(_mm_mul_ps(u, w), half), fv = _mm_sub_ps(_mm_mul_ps(v, h), half);
  const __m128i x0 = Floor4i(fu), y0 = Floor4i(fv);
  const __m128 a = _mm_sub_ps(fu, _mm_cvtepi32_ps(x0)), b = _mm_sub_ps(fv, _mm_cvtepi32_ps(y0));
  int bx, by;
  if (m_fast565 && m_blocks && L.width >= 4 && Block(L, x0, y0, 1, 3, 3, bx, by)) {
    // Three rows of the 3 x 3 block, each decoded once: lane 0 weighs the
    // block's top left 2 x 2 texels, lane 1 the top right, lanes 2 and 3 the bottom ones.
    // (Reads with decoded rows come here only for quads with lanes left out.)
    __m128 r0[3], r1[3], r2[3];
    Decode565(Row565(L, bx, by), r0);
    Decode565(Row565(L, bx, by + 1), r1);
    Decode565(Row565(L, bx, by + 2), r2);
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c)
      out.c[c] = Bilinear(_mm_shuffle_ps(r0[c], r1[c], _MM_SHUFFLE(1, 0, 1, 0)),
                          _mm_shuffle_ps(r0[c], r1[c], _MM_SHUFFLE(2, 1, 2, 1)),
                          _mm_shuffle_ps(r1[c], r2[c], _MM_SHUFFLE(1, 0, 1, 0)),
                          _mm_shuffle_ps(r1[c], r2[c], _MM_SHUFFLE(2, 1, 2, 1)), a, b);
    out.c[3] = _mm_set1_ps(1.f);
    return true;
  }
  // 8-bit texels filter before their scale to 0..1 here and after it lane by
  // lane: blocks only where the gathers below would read, never for a quad the
  // lane path takes.
  auto gathered = [](DWORD mode, int size) {
    return mode == D3DTADDRESS_CLAMP || (mode == D3DTADDRESS_WRAP && (size & (size - 1)) == 0);
  };
  if (m_fast8 && m_blocks && gathered(m_address[0], L.width) && gathered(m_address[1], L.height)) {
    __m128i t[4];
    if (Block8(L, x0, y0, t)) {
      Filter8(t, a, b, alpha, out);
      return true;
    }
  }
  const __m128i one = _mm_set1_epi32(1);
  __m128i xa, xb, ya, yb;
  if (!Address4(x0, L.width, m_address[0], xa) || !Address4(_mm_add_epi32(x0, one), L.width, m_address[0], xb) ||
      !Address4(y0, L.height, m_address[1], ya) || !Address4(_mm_add_epi32(y0, one), L.height, m_address[1], yb))
    return false;
  // Neighbours in x side by side in every lane (no edge clamped or wrapped between them).
  const bool pairs = _mm_movemask_epi8(_mm_cmpeq_epi32(xb, _mm_add_epi32(xa, one))) == 0xFFFF;
  if (m_fast565) {
    // Decoded first and filtered in the general path's order: the same bits.
    __m128 p00[3], p01[3], p10[3], p11[3];
    if (pairs) {
      Gather565Pairs(L, xa, ya, p00, p01);
      Gather565Pairs(L, xa, yb, p10, p11);
    } else {
      Gather565(L, xa, ya, p00);
      Gather565(L, xb, ya, p01);
      Gather565(L, xa, yb, p10);
      Gather565(L, xb, yb, p11);
    }
    for (int c = 0; c < 3; ++c) out.c[c] = Bilinear(p00[c], p01[c], p10[c], p11[c], a, b);
    out.c[3] = _mm_set1_ps(1.f);
    return true;
  }
  __m128i t[4];
  if (pairs) {
    GatherPairs(L, xa, ya, t[0], t[1]);
    GatherPairs(L, xa, yb, t[2], t[3]);
  } else {
    t[0] = Gather(L, xa, ya), t[1] = Gather(L, xb, ya);
    t[2] = Gather(L, xa, yb), t[3] = Gather(L, xb, yb);
  }
  if (m_fast32f) {
    // The general path's order of operations, so that every lane reads the same bits.
    const __m128 p00 = _mm_castsi128_ps(t[0]), p01 = _mm_castsi128_ps(t[1]);
    const __m128 p10 = _mm_castsi128_ps(t[2]), p11 = _mm_castsi128_ps(t[3]);
    const __m128 top = _mm_add_ps(p00, _mm_mul_ps(_mm_sub_ps(p01, p00), a));
    const __m128 bottom = _mm_add_ps(p10, _mm_mul_ps(_mm_sub_ps(p11, p10), a));
    out.c[0] = _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), b));
    out.c[1] = out.c[2] = out.c[3] = _mm_set1_ps(1.f);
    return true;
  }
  Filter8(t, a, b, alpha, out);
  return true;
}

void d3d9TextureUnit::Sample(const sh::ShaderSampleRequest& rq, sh::ShaderQuad& out) { SampleRow(&rq, 1, &out); }

void d3d9TextureUnit::SampleRow(const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[],
                                unsigned channels) {
  // One instruction's reads: the same texture type in every request.
  const bool typeMatches = rq[0].type == sh::SAMPLER_UNKNOWN || (rq[0].type == sh::SAMPLER_CUBE) == m_cube;
  if (!Bound() || rq[0].type == sh::SAMPLER_VOLUME || !typeMatches) {
    for (unsigned q = 0; q < count; ++q) out[q].Splat(0.f, 0.f, 0.f, 1.f);
    return;
  }
  if (m_decoded) return SampleRowDecoded(rq, count, out);
  if (m_fast8 && m_levelFree && m_quads && m_blocks && SampleRuns(rq, count, out)) return;
  if (m_pointRow) {
    if (channels == 1) return SamplePointFormat<true>(rq, count, out);
    return SamplePointFormat<false>(rq, count, out);
  }
  const bool quads = m_quads && (m_fast8 || m_fast32f || m_fast565);
  const bool wideLanes = m_laneVectors && d3d9WideVectorsOn();
  // Level-free linear 8-bit reads that the gathers take (tiled textures not
  // drawn one texel to a pixel): two quads at once.
  auto gathered = [](DWORD mode, int size) {
    return mode == D3DTADDRESS_CLAMP || (mode == D3DTADDRESS_WRAP && (size & (size - 1)) == 0);
  };
  const d3d9TexLevel& base = m_level[0][m_baseLevel];
  const bool linear8Pairs = quads && m_fast8 && m_levelFree && Linear(m_mag) && d3d9WideVectorsOn() &&
                            gathered(m_address[0], base.width) && gathered(m_address[1], base.height);
  auto lanes = [&](unsigned q, const float lod[4]) {
    if (!(m_laneVectors && SampleLaneVectors(rq[q], lod, out[q]))) SampleLanes(rq[q], lod, out[q]);
  };
  // Levels picked two quads at once on eight lanes, a run of quads ahead of
  // their reads: each pick is a long chain of dependent steps, and picks of
  // quads apart overlap. A quad's picks are its own lanes' whatever quad it
  // is paired with, so any quad of the run reads from the run's tables.
  constexpr unsigned kAhead = 32;
  alignas(32) float runLod[kAhead * 4];
  alignas(32) int32_t runLevel[kAhead * 4], runFilter[kAhead * 4], runFirst[kAhead * 4];
  alignas(32) float runFrac[kAhead * 4];
  unsigned runFrom = 0, runTo = 0;  // the quads picked
  for (unsigned q = 0; q < count; ++q) {
    if (linear8Pairs && q + 1 < count) {
      // Pairs until one the gathers do not take; its first quad reads below.
      q += SampleLinear8Pairs(rq + q, count - q, out + q);
      if (q == count) break;
    }
    alignas(32) float own[8] = {};  // any level of detail reads the same when level-free
    const float* lod = own;
    const int32_t *level = nullptr, *filter = nullptr;
    LanePicks picks = {};
    const bool pair = wideLanes && q + 1 < count;
    const bool picked = pair && !m_levelFree;
    if (picked) {
      if (q + 1 >= runTo) {
        runFrom = q;
        runTo = q + (std::min(kAhead, count - q) & ~1u);
        for (unsigned p = q; p < runTo; p += 2)
          PickLevelsPair(rq + p, runLod + (p - q) * 4, runLevel + (p - q) * 4, runFilter + (p - q) * 4,
                         runFirst + (p - q) * 4, runFrac + (p - q) * 4);
      }
      lod = runLod + (q - runFrom) * 4;
      level = runLevel + (q - runFrom) * 4;
      filter = runFilter + (q - runFrom) * 4;
      picks = {level, runFirst + (q - runFrom) * 4, runFrac + (q - runFrom) * 4};
    } else if (!m_levelFree) {
      Levels(rq[q], own);
    }
    if (quads && SampleQuad(rq[q], lod, out[q], level, filter)) continue;
    if (pair) {
      // The next quad too, the two on eight lanes where neither reads otherwise.
      const bool nextRead = quads && SampleQuad(rq[q + 1], lod + 4, out[q + 1], picked ? level + 4 : nullptr,
                                                picked ? filter + 4 : nullptr);
      if (nextRead || !SampleLaneVectorsWide(rq + q, lod, out + q, picked ? &picks : nullptr)) {
        lanes(q, lod);
        if (!nextRead) lanes(q + 1, lod + 4);
      }
      ++q;
      continue;
    }
    lanes(q, lod);
  }
}

void d3d9TextureUnit::SampleFlat(const sh::ShaderSampleRequest& rq, sh::ShaderQuad& out) {
  const float lod[4] = {0.f, 0.f, 0.f, 0.f};
  if (m_quads && (m_fast8 || m_fast32f || m_fast565) && SampleQuad(rq, lod, out)) return;
  if (m_laneVectors && SampleLaneVectors(rq, lod, out)) return;
  SampleLanes(rq, lod, out);
}

void d3d9TextureUnit::SampleOne(const sh::ShaderSampleRequest& rq, sh::ShaderQuad& out) {
  if (m_decoded && SampleDecodedEdge(rq, out)) return;
  const float lod[4] = {0.f, 0.f, 0.f, 0.f};
  if (SampleQuad(rq, lod, out) || (m_laneVectors && SampleLaneVectors(rq, lod, out))) return;
  SampleLanes(rq, lod, out);
}

void d3d9SetSamplerQuadPaths(bool enabled) { QuadPathsOn.store(enabled, std::memory_order_relaxed); }
void d3d9SetSamplerLaneVectors(bool enabled) { LaneVectorsOn.store(enabled, std::memory_order_relaxed); }
void d3d9SetSamplerBlockReads(bool enabled) { BlockReadsOn.store(enabled, std::memory_order_relaxed); }
void d3d9SetPixelShortcuts(bool enabled) { ShortcutsOn.store(enabled, std::memory_order_relaxed); }
bool d3d9PixelShortcutsOn() { return ShortcutsOn.load(std::memory_order_relaxed); }
void d3d9SetSamplerPointRows(bool enabled) { PointRowsOn.store(enabled, std::memory_order_relaxed); }
void d3d9SetWideVectors(bool enabled) { WideVectorsOn.store(enabled, std::memory_order_relaxed); }
bool d3d9WideVectorsOn() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && WideVectorsOn.load(std::memory_order_relaxed);
}

void d3d9Samplers::Bind(const d3d9State& state, const d3d9Targets& targets, const sh::ShaderProgram& vs,
                        const sh::ShaderProgram& ps) {
  // Model 1 pixel shaders read stages without declaring samplers.
  for (UINT i = 0; i < d3d9kPixelSamplers; ++i) {
    bool used = ps.Model() < 0x0200 && i < 8;
    for (const sh::ShaderDecl& d : ps.samplers) used |= d.index == i;
    d3d9TextureBase* texture = used ? state.texture[i] : nullptr;
    // A texture the draw writes changes under its reads: never decoded ahead.
    bool written = false;
    for (const d3d9Surface* target : targets.colour) written |= target && target->Container() == texture;
    written |= targets.depthStencil && targets.depthStencil->Container() == texture;
    m_pixel[i].Bind(texture, state.samplerState[i], texture && !written ? &DecodedRows[i] : nullptr);
  }
  for (UINT i = 0; i < d3d9kVertexSamplers; ++i) {
    bool used = false;
    for (const sh::ShaderDecl& d : vs.samplers) used |= d.index == i;
    const int slot = d3d9SamplerSlot(D3DVERTEXTEXTURESAMPLER0 + i);
    m_vertex[i].Bind(used ? state.texture[slot] : nullptr, state.samplerState[slot]);
  }
}

void d3d9Samplers::SampleRow(const sh::ShaderSampleRequest requests[], unsigned count, sh::ShaderQuad out[]) {
  SampleRow(requests, count, out, 0xF);
}

void d3d9Samplers::SampleRow(const sh::ShaderSampleRequest requests[], unsigned count, sh::ShaderQuad out[],
                             unsigned channels) {
  const sh::ShaderSampleRequest& first = requests[0];
  if (first.vertex) {
    if (first.sampler < d3d9kVertexSamplers) return m_vertex[first.sampler].SampleRow(requests, count, out, channels);
  } else if (first.sampler < d3d9kPixelSamplers) {
    return m_pixel[first.sampler].SampleRow(requests, count, out, channels);
  }
  for (unsigned q = 0; q < count; ++q) out[q].Splat(0.f, 0.f, 0.f, 1.f);
}

void d3d9Samplers::Sample(const sh::ShaderSampleRequest& request, sh::ShaderQuad& out) {
  if (request.vertex) {
    if (request.sampler < d3d9kVertexSamplers) return m_vertex[request.sampler].Sample(request, out);
  } else if (request.sampler < d3d9kPixelSamplers) {
    return m_pixel[request.sampler].Sample(request, out);
  }
  out.Splat(0.f, 0.f, 0.f, 1.f);
}
