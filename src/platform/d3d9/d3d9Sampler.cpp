// Texture reads of the software device. Each lane of a request is filtered on
// its own from the level of detail the quad's derivatives give; texel
// addresses wrap, mirror, clamp or fall on the border before any fetch, and
// cube directions pick a face whose edges clamp.
#include "platform/d3d9/d3d9Sampler.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>

#include <emmintrin.h>
#include <immintrin.h>

#include "platform/d3d9/d3d9Test.h"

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

// Point and none filter alike; every other filter reads as linear.
inline bool Linear(DWORD filter) { return filter > D3DTEXF_POINT; }

float SrgbTable[256];
bool SrgbTableReady = false;

const float* SrgbToLinearTable() {
  if (!SrgbTableReady) {
    for (int i = 0; i < 256; ++i) SrgbTable[i] = d3d9SrgbToLinear(float(i) / 255.f);
    SrgbTableReady = true;
  }
  return SrgbTable;
}

// The texel index an address mode gives, or -1 for the border.
inline int Address(int x, int size, DWORD mode) {
  if (x >= 0 && x < size) return x;
  switch (mode) {
    case D3DTADDRESS_WRAP: {
      const int m = x % size;
      return m < 0 ? m + size : m;
    }
    case D3DTADDRESS_MIRROR: {
      int m = x % (2 * size);
      if (m < 0) m += 2 * size;
      return m < size ? m : 2 * size - 1 - m;
    }
    case D3DTADDRESS_BORDER: return -1;
    case D3DTADDRESS_MIRRORONCE: {
      const int m = x < 0 ? -x - 1 : x;
      return std::min(m, size - 1);
    }
    default: return std::clamp(x, 0, size - 1);
  }
}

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

inline int FloorInt(float v) {
  // Coordinates far outside the texture are brought into a range ints hold.
  v = std::clamp(v, -1.0e8f, 1.0e8f);
  const int i = int(v);
  return float(i) > v ? i - 1 : i;
}

// Face and face coordinates of a cube direction (faces +x, -x, +y, -y, +z, -z).
int CubeFace(float x, float y, float z, float& u, float& v) {
  const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
  int face;
  float sc, tc, ma;
  if (ax >= ay && ax >= az) {
    face = x >= 0 ? 0 : 1;
    ma = ax;
    sc = x >= 0 ? -z : z;
    tc = -y;
  } else if (ay >= az) {
    face = y >= 0 ? 2 : 3;
    ma = ay;
    sc = x;
    tc = y >= 0 ? z : -z;
  } else {
    face = z >= 0 ? 4 : 5;
    ma = az;
    sc = z >= 0 ? x : -x;
    tc = -y;
  }
  if (ma == 0.f) ma = 1.f;
  u = 0.5f * (sc / ma + 1.f);
  v = 0.5f * (tc / ma + 1.f);
  return face;
}

}  // namespace

float d3d9SrgbToLinear(float v) {
  v = std::clamp(v, 0.f, 1.f);
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float d3d9LinearToSrgb(float v) {
  if (!(v > 0.f)) return 0.f;
  if (v >= 1.f) return 1.f;
  return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.f / 2.4f) - 0.055f;
}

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

void d3d9TextureUnit::Texel(const d3d9TexLevel& L, int x, int y, float out[4]) {
  const D3DFORMAT format = m_info->format;
  if (format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8) {
    uint32_t v;
    std::memcpy(&v, L.bits + size_t(y) * L.pitch + size_t(x) * 4, 4);
    constexpr float k = 1.f / 255.f;
    if (m_srgb) {
      const float* t = SrgbToLinearTable();
      out[0] = t[(v >> 16) & 255];
      out[1] = t[(v >> 8) & 255];
      out[2] = t[v & 255];
    } else {
      out[0] = float((v >> 16) & 255) * k;
      out[1] = float((v >> 8) & 255) * k;
      out[2] = float(v & 255) * k;
    }
    out[3] = format == D3DFMT_A8R8G8B8 ? float(v >> 24) * k : 1.f;
    return;
  }
  d3d9Colour c;
  if (m_info->flags & d3d9Fmt_Compressed) {
    const uint8_t* block = L.bits + size_t(y / 4) * L.pitch + size_t(x / 4) * m_info->bytes;
    if (block != m_block) {
      d3d9DecodeBlock(format, block, m_blockTexels);
      m_block = block;
    }
    c = m_blockTexels[(y & 3) * 4 + (x & 3)];
  } else {
    d3d9DecodePixels(format, L.bits + size_t(y) * L.pitch + size_t(x) * m_info->bytes, 1, &c);
  }
  if (m_srgb) {
    c.r = d3d9SrgbToLinear(c.r);
    c.g = d3d9SrgbToLinear(c.g);
    c.b = d3d9SrgbToLinear(c.b);
  }
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
  out[3] = c.a;
}

void d3d9TextureUnit::SampleLevel(int face, int level, float u, float v, DWORD filter, float out[4]) {
  const d3d9TexLevel& L = m_level[face][level];
  const DWORD au = m_cube ? DWORD(D3DTADDRESS_CLAMP) : m_address[0];
  const DWORD av = m_cube ? DWORD(D3DTADDRESS_CLAMP) : m_address[1];
  if (filter <= D3DTEXF_POINT) {
    const int x = Address(FloorInt(u * float(L.width)), L.width, au);
    const int y = Address(FloorInt(v * float(L.height)), L.height, av);
    if (x < 0 || y < 0) {
      std::memcpy(out, m_border, sizeof m_border);
    } else {
      Texel(L, x, y, out);
    }
    return;
  }
  const float fu = u * float(L.width) - 0.5f, fv = v * float(L.height) - 0.5f;
  const int x0 = FloorInt(fu), y0 = FloorInt(fv);
  const float a = fu - float(x0), b = fv - float(y0);
  const int xs[2] = {Address(x0, L.width, au), Address(x0 + 1, L.width, au)};
  const int ys[2] = {Address(y0, L.height, av), Address(y0 + 1, L.height, av)};
  float t[4][4];
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      float* dst = t[j * 2 + i];
      if (xs[i] < 0 || ys[j] < 0) {
        std::memcpy(dst, m_border, sizeof m_border);
      } else {
        Texel(L, xs[i], ys[j], dst);
      }
    }
  for (int k = 0; k < 4; ++k) {
    const float top = t[0][k] + (t[1][k] - t[0][k]) * a;
    const float bottom = t[2][k] + (t[3][k] - t[2][k]) * a;
    out[k] = top + (bottom - top) * b;
  }
}

void d3d9TextureUnit::SampleLane(float u, float v, float w, float lod, float out[4]) {
  int face = 0;
  if (m_cube) face = CubeFace(u, v, w, u, v);
  if (!std::isfinite(u)) u = 0.f;
  if (!std::isfinite(v)) v = 0.f;
  lod += m_bias;
  if (!(lod > 0.f)) {  // magnification (NaN too)
    SampleLevel(face, m_baseLevel, u, v, m_mag, out);
    return;
  }
  const int last = m_levels - 1;
  if (m_mip == D3DTEXF_NONE || m_baseLevel == last) {
    SampleLevel(face, m_baseLevel, u, v, m_min, out);
  } else if (m_mip == D3DTEXF_POINT) {
    const int level = std::clamp(FloorInt(std::min(lod, 64.f) + 0.5f), m_baseLevel, last);
    SampleLevel(face, level, u, v, m_min, out);
  } else {
    lod = std::min(lod, 64.f);
    const int lower = FloorInt(lod);
    const float frac = lod - float(lower);
    const int l0 = std::clamp(lower, m_baseLevel, last), l1 = std::clamp(lower + 1, m_baseLevel, last);
    SampleLevel(face, l0, u, v, m_min, out);
    if (l1 != l0 && frac > 0.f) {
      float second[4];
      SampleLevel(face, l1, u, v, m_min, second);
      for (int k = 0; k < 4; ++k) out[k] += (second[k] - out[k]) * frac;
    }
  }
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

namespace {

inline __m128i Floor4i(__m128 x) {
  const __m128i t = _mm_cvttps_epi32(x);
  // Truncation rounds negative values up: take one off where that happened.
  return _mm_add_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(t), x)));
}

// Texel indices under WRAP (power-of-two sizes) or CLAMP; false for other modes.
inline bool Address4(__m128i x, int size, DWORD mode, __m128i& out) {
  if (mode == D3DTADDRESS_WRAP && (size & (size - 1)) == 0) {
    out = _mm_and_si128(x, _mm_set1_epi32(size - 1));
    return true;
  }
  if (mode != D3DTADDRESS_CLAMP) return false;
  const __m128i zero = _mm_setzero_si128(), last = _mm_set1_epi32(size - 1);
  x = _mm_andnot_si128(_mm_cmplt_epi32(x, zero), x);
  const __m128i over = _mm_cmpgt_epi32(x, last);
  out = _mm_or_si128(_mm_and_si128(over, last), _mm_andnot_si128(over, x));
  return true;
}

// Texels are read with scalar loads and the vectors built in registers: four
// narrow stores read back as one vector would stall on store forwarding.
struct LaneOffsets {
  alignas(16) int32_t x[4], y[4];
  LaneOffsets(const __m128i& xs, const __m128i& ys) {
    _mm_store_si128(reinterpret_cast<__m128i*>(x), xs);
    _mm_store_si128(reinterpret_cast<__m128i*>(y), ys);
  }
};

// 32-bit texels, one to a lane.
[[gnu::always_inline]] inline __m128i Gather(const d3d9TexLevel& L, const __m128i& x, const __m128i& y) {
  const LaneOffsets o(x, y);
  auto at = [&](int l) {
    int32_t v;
    std::memcpy(&v, L.bits + size_t(o.y[l]) * L.pitch + size_t(o.x[l]) * 4, 4);
    return v;
  };
  return _mm_set_epi32(at(3), at(2), at(1), at(0));
}

// R5G6B5 texels (one to a 32-bit lane) to red, green and blue, each value as
// the format's decode gives it: v / (2^bits - 1) in double precision, rounded
// to float, is the float quotient itself for every 5- and 6-bit value, so one
// vector division gives the same bits as the decode's table would.
[[gnu::always_inline]] inline void Decode565(const __m128i& v, __m128 out[3]) {
  out[0] = _mm_div_ps(_mm_cvtepi32_ps(_mm_srli_epi32(v, 11)), _mm_set1_ps(31.f));
  out[1] = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(v, 5), _mm_set1_epi32(63))), _mm_set1_ps(63.f));
  out[2] = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(v, _mm_set1_epi32(31))), _mm_set1_ps(31.f));
}

[[gnu::always_inline]] inline void Gather565(const d3d9TexLevel& L, const __m128i& x, const __m128i& y, __m128 out[3]) {
  const LaneOffsets o(x, y);
  auto at = [&](int l) {
    uint16_t t;
    std::memcpy(&t, L.bits + size_t(o.y[l]) * L.pitch + size_t(o.x[l]) * 2, 2);
    return int32_t(t);
  };
  Decode565(_mm_set_epi32(at(3), at(2), at(1), at(0)), out);
}

// The texels at x and x + 1 of each lane (both inside the row): one load for
// the two a linear filter weighs side by side.
[[gnu::always_inline]] inline void GatherPairs(const d3d9TexLevel& L, const __m128i& x, const __m128i& y,
                                               __m128i& left, __m128i& right) {
  const LaneOffsets o(x, y);
  auto at = [&](int l) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(L.bits + size_t(o.y[l]) * L.pitch + size_t(o.x[l]) * 4));
  };
  const __m128 p01 = _mm_castsi128_ps(_mm_unpacklo_epi64(at(0), at(1)));
  const __m128 p23 = _mm_castsi128_ps(_mm_unpacklo_epi64(at(2), at(3)));
  left = _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)));
  right = _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)));
}

[[gnu::always_inline]] inline void Gather565Pairs(const d3d9TexLevel& L, const __m128i& x, const __m128i& y,
                                                  __m128 left[3], __m128 right[3]) {
  const LaneOffsets o(x, y);
  auto at = [&](int l) {
    int32_t t;
    std::memcpy(&t, L.bits + size_t(o.y[l]) * L.pitch + size_t(o.x[l]) * 2, 4);
    return t;
  };
  const __m128i both = _mm_set_epi32(at(3), at(2), at(1), at(0));
  // Little-endian: texel x in the low half.
  Decode565(_mm_and_si128(both, _mm_set1_epi32(0xFFFF)), left);
  Decode565(_mm_srli_epi32(both, 16), right);
}

// Whether the quad's lanes read one texel block: x index base + (0, step, 0,
// step) and y index base + (0, 0, step, step), lane 0 holding the base, with
// the block's cols x rows texels inside the level (no address mode applies).
// Full-screen passes at 1:1 and 2:1 scale read so; their texels are then
// loaded once a row and shared by the lanes that weigh them.
[[gnu::always_inline]] inline bool Block(const d3d9TexLevel& L, const __m128i& x, const __m128i& y, int step,
                                         int cols, int rows, int& bx, int& by) {
  const __m128i dx = _mm_set_epi32(step, 0, step, 0), dy = _mm_set_epi32(step, step, 0, 0);
  const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(x, _mm_add_epi32(_mm_shuffle_epi32(x, 0), dx)),
                                     _mm_cmpeq_epi32(y, _mm_add_epi32(_mm_shuffle_epi32(y, 0), dy)));
  if (_mm_movemask_epi8(same) != 0xFFFF) return false;
  bx = _mm_cvtsi128_si32(x);
  by = _mm_cvtsi128_si32(y);
  return bx >= 0 && by >= 0 && bx <= L.width - cols && by <= L.height - rows;
}

// Texels x .. x + 3 of row y (x + 2 the last one read, so a block at the
// right edge loads from one texel earlier and shifts), one to a 32-bit lane.
[[gnu::always_inline]] inline __m128i Row565(const d3d9TexLevel& L, int x, int y) {
  const int at = std::min(x, L.width - 4);
  const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(L.bits + size_t(y) * L.pitch + size_t(at) * 2));
  return _mm_unpacklo_epi16(_mm_srl_epi64(row, _mm_cvtsi32_si128(16 * (x - at))), _mm_setzero_si128());
}

// The texels each lane of a linear 8-bit read weighs (x0, x0 + 1 of rows y0,
// y0 + 1) where the quad's footprints lie in one block inside the level: the
// same four texels in every lane (magnified four times or more), or lane steps
// of one texel (one to one, magnified by two) or more (minified). Rows are
// loaded whole instead of texel by texel.
[[gnu::always_inline]] inline bool Block8(const d3d9TexLevel& L, const __m128i& x0, const __m128i& y0, __m128i t[4]) {
  const int step = _mm_cvtsi128_si32(_mm_shuffle_epi32(x0, 1)) - _mm_cvtsi128_si32(x0);
  if (step < 0 || step > 64) return false;
  int bx, by;
  auto at = [&](int x, int y) { return L.bits + size_t(y) * L.pitch + size_t(x) * 4; };
  auto pair = [&](int x, int y) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at(x, y))); };
  if (step == 0) {
    if (!Block(L, x0, y0, 0, 2, 2, bx, by)) return false;
    const __m128i top = pair(bx, by), bottom = pair(bx, by + 1);
    t[0] = _mm_shuffle_epi32(top, _MM_SHUFFLE(0, 0, 0, 0));
    t[1] = _mm_shuffle_epi32(top, _MM_SHUFFLE(1, 1, 1, 1));
    t[2] = _mm_shuffle_epi32(bottom, _MM_SHUFFLE(0, 0, 0, 0));
    t[3] = _mm_shuffle_epi32(bottom, _MM_SHUFFLE(1, 1, 1, 1));
    return true;
  }
  if (step == 1 && Block(L, x0, y0, 1, 4, 3, bx, by)) {
    // A 3 x 3 block, its rows loaded four texels wide: lane 0 weighs the top
    // left 2 x 2 texels, lane 1 the top right, lanes 2 and 3 the bottom ones.
    const __m128 r0 = _mm_loadu_ps(reinterpret_cast<const float*>(at(bx, by)));
    const __m128 r1 = _mm_loadu_ps(reinterpret_cast<const float*>(at(bx, by + 1)));
    const __m128 r2 = _mm_loadu_ps(reinterpret_cast<const float*>(at(bx, by + 2)));
    t[0] = _mm_castps_si128(_mm_shuffle_ps(r0, r1, _MM_SHUFFLE(1, 0, 1, 0)));
    t[1] = _mm_castps_si128(_mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 1, 2, 1)));
    t[2] = _mm_castps_si128(_mm_shuffle_ps(r1, r2, _MM_SHUFFLE(1, 0, 1, 0)));
    t[3] = _mm_castps_si128(_mm_shuffle_ps(r1, r2, _MM_SHUFFLE(2, 1, 2, 1)));
    return true;
  }
  if (!Block(L, x0, y0, step, step + 2, step + 2, bx, by)) return false;
  // Texel pairs at bx and bx + step of rows by, by + 1, by + step and by + step + 1.
  auto rows = [&](int y, __m128i& left, __m128i& right) {
    const __m128 upper = _mm_castsi128_ps(_mm_unpacklo_epi64(pair(bx, y), pair(bx + step, y)));
    const __m128 lower = _mm_castsi128_ps(_mm_unpacklo_epi64(pair(bx, y + step), pair(bx + step, y + step)));
    left = _mm_castps_si128(_mm_shuffle_ps(upper, lower, _MM_SHUFFLE(2, 0, 2, 0)));
    right = _mm_castps_si128(_mm_shuffle_ps(upper, lower, _MM_SHUFFLE(3, 1, 3, 1)));
  };
  rows(by, t[0], t[1]);
  rows(by + 1, t[2], t[3]);
  return true;
}

// The general path's filter on four lanes, in its order of operations.
[[gnu::always_inline]] inline __m128 Bilinear(__m128 p00, __m128 p01, __m128 p10, __m128 p11, __m128 a, __m128 b) {
  const __m128 top = _mm_add_ps(p00, _mm_mul_ps(_mm_sub_ps(p01, p00), a));
  const __m128 bottom = _mm_add_ps(p10, _mm_mul_ps(_mm_sub_ps(p11, p10), a));
  return _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), b));
}

// Decoded texels r[l][at] and r[l][at + 1] of each lane l.
[[gnu::always_inline]] inline void DecodedPairs(const float* const r[4], size_t at, __m128& left, __m128& right) {
  const __m128 p01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(r[0] + at)),
                                  reinterpret_cast<const __m64*>(r[1] + at));
  const __m128 p23 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(r[2] + at)),
                                  reinterpret_cast<const __m64*>(r[3] + at));
  left = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
  right = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
}

inline __m128 Channel8(const __m128i& texels, int shift) {
  return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(texels, shift), _mm_set1_epi32(255)));
}

// The linear filter of 8-bit texels t (top left, top right, bottom left,
// bottom right of each lane), channel by channel in the general path's order.
[[gnu::always_inline]] inline void Filter8(const __m128i t[4], __m128 a, __m128 b, bool alpha, sh::ShaderQuad& out) {
  const __m128 k = _mm_set1_ps(1.f / 255.f);
  // Unrolled, so that the texels and shifts stay in registers.
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) {
    if (c == 3 && !alpha) {
      out.c[3] = _mm_set1_ps(1.f);
      break;
    }
    const int shift = c == 3 ? 24 : 16 - 8 * c;
    const __m128 p00 = Channel8(t[0], shift), p01 = Channel8(t[1], shift);
    const __m128 p10 = Channel8(t[2], shift), p11 = Channel8(t[3], shift);
    const __m128 top = _mm_add_ps(p00, _mm_mul_ps(_mm_sub_ps(p01, p00), a));
    const __m128 bottom = _mm_add_ps(p10, _mm_mul_ps(_mm_sub_ps(p11, p10), a));
    out.c[c] = _mm_mul_ps(_mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), b)), k);
  }
}

}  // namespace

void d3d9TextureUnit::DecodeRow(int y, float* row) {
  const d3d9TexLevel& L = m_level[0][m_baseLevel];
  const uint8_t* src = L.bits + size_t(y) * L.pitch;
  for (int x = 0; x < L.width; x += 4) {
    uint16_t t[4] = {};
    std::memcpy(t, src + size_t(x) * 2, size_t(std::min(4, L.width - x)) * 2);
    __m128 c[3];
    Decode565(_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t)), _mm_setzero_si128()), c);
    for (int k = 0; k < 3; ++k) _mm_storeu_ps(row + size_t(k) * size_t(m_decodedStride) + size_t(x), c[k]);
  }
  m_decoded->ready[size_t(y)] = 1;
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

namespace {

// Full-screen passes read the screen one texel to a pixel (point) and at 2:1
// (linear), so a row's quads step along whole texel rows: a run of such quads
// is read from the rows loaded whole, each quad checked only for landing where
// the run says. The first quad that does not ends the run and starts the next
// one, or goes the general way. 256-bit forms read two quads a step.

// Address modes under which a linear 8-bit quad filters before its scale to
// 0..1 (the four-lane gathers and blocks); the lane path scales first.
inline bool FiltersBeforeScale(DWORD mode, int size) {
  return mode == D3DTADDRESS_CLAMP || (mode == D3DTADDRESS_WRAP && (size & (size - 1)) == 0);
}

// The level a row of 8-bit reads takes its runs from.
struct Level8 {
  const uint8_t* bits;
  size_t pitch;
  int width, height;
  bool alpha;
  __m128 w, h;
};

// A run: its quads' texel columns (ex, stepping by the run's span a quad) and
// rows (ey), as integers and as floats, at most `room` quads from texel p on.
struct Run8 {
  __m128i ex, ey;
  __m128 fx, fy;
  unsigned room;
  const uint8_t* p;
};

// Whether a run starts at quad r: lane 0 (u, v scaled, less `shift`) on a
// block of span x span texels inside the level; the lanes' offsets in it are
// dx, dy. A quad reads span texels of a row, so a run has room up to the edge.
[[gnu::always_inline]] inline bool StartRun(const Level8& L, const sh::ShaderSampleRequest& r, int span,
                                            __m128 shift, __m128i dx, __m128i dy, unsigned quads, Run8& run) {
  const int bx = _mm_cvtsi128_si32(Floor4i(_mm_sub_ps(_mm_mul_ps(r.coord.c[0], L.w), shift)));
  const int by = _mm_cvtsi128_si32(Floor4i(_mm_sub_ps(_mm_mul_ps(r.coord.c[1], L.h), shift)));
  if (bx < 0 || by < 0 || bx > L.width - span || by > L.height - span) return false;
  run.ex = _mm_add_epi32(_mm_set1_epi32(bx), dx);
  run.ey = _mm_add_epi32(_mm_set1_epi32(by), dy);
  run.fx = _mm_cvtepi32_ps(run.ex);
  run.fy = _mm_cvtepi32_ps(run.ey);
  run.room = std::min(quads, unsigned(L.width - bx) / unsigned(span));
  run.p = L.bits + size_t(by) * L.pitch + size_t(bx) * 4;
  return true;
}

// 8-bit texels, one to a lane, to 0..1 as a gather of them gives.
[[gnu::always_inline]] inline void Unpack8(const __m128i& t, bool alpha, sh::ShaderQuad& out) {
  const __m128 k = _mm_set1_ps(1.f / 255.f);
  const __m128i byte = _mm_set1_epi32(255);
  out.c[0] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(t, 16), byte)), k);
  out.c[1] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(t, 8), byte)), k);
  out.c[2] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(t, byte)), k);
  out.c[3] = alpha ? _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(t, 24)), k) : _mm_set1_ps(1.f);
}

// Whether quad r's lanes floor to texel columns ex and rows ey (u, v scaled
// by the level's size, less `shift`; ex, ey as floats): ex <= u < ex + 1,
// which NaN fails, as do infinite and far coordinates. fu and fv get the
// scaled coordinates.
[[gnu::always_inline]] inline bool OnTexels(const sh::ShaderSampleRequest& r, __m128 w, __m128 h, __m128 shift,
                                            __m128 ex, __m128 ey, __m128& fu, __m128& fv) {
  fu = _mm_sub_ps(_mm_mul_ps(r.coord.c[0], w), shift);
  fv = _mm_sub_ps(_mm_mul_ps(r.coord.c[1], h), shift);
  const __m128 one = _mm_set1_ps(1.f);
  const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmple_ps(ex, fu), _mm_cmplt_ps(fu, _mm_add_ps(ex, one))),
                               _mm_and_ps(_mm_cmple_ps(ey, fv), _mm_cmplt_ps(fv, _mm_add_ps(ey, one))));
  return (r.laneMask & 0xF) == 0xF && _mm_movemask_ps(in) == 0xF;
}

// Point reads, quad k of the run on texels ex + 2k of rows ey (two texels of
// two rows); the quads read up to the first that lands elsewhere.
[[gnu::always_inline]] inline unsigned Point8Run(const Level8& L, const Run8& run, unsigned from,
                                                 const sh::ShaderSampleRequest rq[], sh::ShaderQuad out[]) {
  const __m128 zero = _mm_setzero_ps();
  __m128 ex = _mm_add_ps(run.fx, _mm_set1_ps(float(2 * from)));
  unsigned k = from;
  for (__m128 fu, fv; k < run.room && OnTexels(rq[k], L.w, L.h, zero, ex, run.fy, fu, fv); ++k) {
    const uint8_t* t = run.p + size_t(k) * 8;
    Unpack8(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + L.pitch))),
            L.alpha, out[k]);
    ex = _mm_add_ps(ex, _mm_set1_ps(2.f));
  }
  return k;
}

// Linear reads at 2:1, quad k of the run weighing texels ex + 4k, ex + 4k + 1
// of rows ey, ey + 1: four texels of four rows, lane 0 the top left 2 x 2 of
// them, lane 1 the top right, lanes 2 and 3 the bottom ones.
[[gnu::always_inline]] inline unsigned Linear8Run(const Level8& L, const Run8& run, unsigned from,
                                                  const sh::ShaderSampleRequest rq[], sh::ShaderQuad out[]) {
  const __m128 half = _mm_set1_ps(0.5f);
  __m128 ex = _mm_add_ps(run.fx, _mm_set1_ps(float(4 * from)));
  unsigned k = from;
  for (__m128 fu, fv; k < run.room && OnTexels(rq[k], L.w, L.h, half, ex, run.fy, fu, fv); ++k) {
    const uint8_t* t = run.p + size_t(k) * 16;
    __m128 r[4];
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) r[y] = _mm_loadu_ps(reinterpret_cast<const float*>(t + size_t(y) * L.pitch));
    const __m128i texels[4] = {_mm_castps_si128(_mm_shuffle_ps(r[0], r[2], _MM_SHUFFLE(2, 0, 2, 0))),
                               _mm_castps_si128(_mm_shuffle_ps(r[0], r[2], _MM_SHUFFLE(3, 1, 3, 1))),
                               _mm_castps_si128(_mm_shuffle_ps(r[1], r[3], _MM_SHUFFLE(2, 0, 2, 0))),
                               _mm_castps_si128(_mm_shuffle_ps(r[1], r[3], _MM_SHUFFLE(3, 1, 3, 1)))};
    Filter8(texels, _mm_sub_ps(fu, ex), _mm_sub_ps(fv, run.fy), L.alpha, out[k]);
    ex = _mm_add_ps(ex, _mm_set1_ps(4.f));
  }
  return k;
}

const __m128i kPointDx = _mm_set_epi32(1, 0, 1, 0), kPointDy = _mm_set_epi32(1, 1, 0, 0);
const __m128i kLinearDx = _mm_set_epi32(2, 0, 2, 0), kLinearDy = _mm_set_epi32(2, 2, 0, 0);

// Rows of runs: the quads read from quad 0 on, up to the first that starts no run.
unsigned Point8Rows(const Level8& L, const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[]) {
  unsigned q = 0;
  for (Run8 run; q < count && StartRun(L, rq[q], 2, _mm_setzero_ps(), kPointDx, kPointDy, count - q, run);) {
    const unsigned n = Point8Run(L, run, 0, rq + q, out + q);
    if (n == 0) break;
    q += n;
  }
  return q;
}

unsigned Linear8Rows(const Level8& L, const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[]) {
  unsigned q = 0;
  for (Run8 run; q < count && StartRun(L, rq[q], 4, _mm_set1_ps(0.5f), kLinearDx, kLinearDy, count - q, run);) {
    const unsigned n = Linear8Run(L, run, 0, rq + q, out + q);
    if (n == 0) break;
    q += n;
  }
  return q;
}

// The 256-bit forms: quads k and k + 1 in the low and high halves.

#define D3D9_WIDE __attribute__((target("avx2"), always_inline)) inline

D3D9_WIDE void Split(__m256 v, __m128& low, __m128& high) {
  low = _mm256_castps256_ps128(v);
  high = _mm256_extractf128_ps(v, 1);
}

D3D9_WIDE bool OnTexelsWide(const sh::ShaderSampleRequest* r, __m256 w, __m256 h, __m256 shift, __m256 ex,
                            __m256 ey, __m256& fu, __m256& fv) {
  fu = _mm256_sub_ps(_mm256_mul_ps(_mm256_set_m128(r[1].coord.c[0], r[0].coord.c[0]), w), shift);
  fv = _mm256_sub_ps(_mm256_mul_ps(_mm256_set_m128(r[1].coord.c[1], r[0].coord.c[1]), h), shift);
  const __m256 one = _mm256_set1_ps(1.f);
  const __m256 in = _mm256_and_ps(
      _mm256_and_ps(_mm256_cmp_ps(ex, fu, _CMP_LE_OQ), _mm256_cmp_ps(fu, _mm256_add_ps(ex, one), _CMP_LT_OQ)),
      _mm256_and_ps(_mm256_cmp_ps(ey, fv, _CMP_LE_OQ), _mm256_cmp_ps(fv, _mm256_add_ps(ey, one), _CMP_LT_OQ)));
  return (r[0].laneMask & r[1].laneMask & 0xF) == 0xF && _mm256_movemask_ps(in) == 0xFF;
}

D3D9_WIDE void Unpack8Wide(__m256i t, bool alpha, sh::ShaderQuad& low, sh::ShaderQuad& high) {
  const __m256 k = _mm256_set1_ps(1.f / 255.f);
  const __m256i byte = _mm256_set1_epi32(255);
  // Red and green moved to the low byte of each lane in one shuffle each.
  const __m256i green = _mm256_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1, 1, -1, -1, -1, 5,
                                          -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1);
  const __m256i red = _mm256_add_epi32(green, _mm256_set1_epi32(1));
  Split(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(t, red)), k), low.c[0], high.c[0]);
  Split(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(t, green)), k), low.c[1], high.c[1]);
  Split(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(t, byte)), k), low.c[2], high.c[2]);
  if (alpha) {
    Split(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(t, 24)), k), low.c[3], high.c[3]);
  } else {
    low.c[3] = high.c[3] = _mm_set1_ps(1.f);
  }
}

// One channel of Filter8 on eight lanes, in its order of operations.
D3D9_WIDE __m256 Filter8Channel(const __m256i t[4], int shift, bool masked, __m256 a, __m256 b) {
  __m256 p[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const __m256i c = _mm256_srli_epi32(t[i], shift);
    p[i] = _mm256_cvtepi32_ps(masked ? _mm256_and_si256(c, _mm256_set1_epi32(255)) : c);
  }
  const __m256 top = _mm256_add_ps(p[0], _mm256_mul_ps(_mm256_sub_ps(p[1], p[0]), a));
  const __m256 bottom = _mm256_add_ps(p[2], _mm256_mul_ps(_mm256_sub_ps(p[3], p[2]), a));
  return _mm256_mul_ps(_mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), b)), _mm256_set1_ps(1.f / 255.f));
}

D3D9_WIDE unsigned Point8RunWide(const Level8& L, const Run8& run, const sh::ShaderSampleRequest rq[],
                                 sh::ShaderQuad out[]) {
  const __m256 w = _mm256_set_m128(L.w, L.w), h = _mm256_set_m128(L.h, L.h), zero = _mm256_setzero_ps();
  __m256 ex = _mm256_set_m128(_mm_add_ps(run.fx, _mm_set1_ps(2.f)), run.fx);
  const __m256 ey = _mm256_set_m128(run.fy, run.fy);
  unsigned k = 0;
  for (__m256 fu, fv; k + 2 <= run.room && OnTexelsWide(rq + k, w, h, zero, ex, ey, fu, fv); k += 2) {
    const uint8_t* t = run.p + size_t(k) * 8;
    // The rows the next row of quads reads, while these are read: the pass
    // walks the screen along rows, and the texels come from beyond the
    // second-level cache.
    _mm_prefetch(reinterpret_cast<const char*>(t + 2 * L.pitch), _MM_HINT_T1);
    _mm_prefetch(reinterpret_cast<const char*>(t + 3 * L.pitch), _MM_HINT_T1);
    // Rows y and y + 1, four texels each: each quad's two texels of both rows.
    const __m256i rows = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + L.pitch)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
    Unpack8Wide(_mm256_permute4x64_epi64(rows, _MM_SHUFFLE(3, 1, 2, 0)), L.alpha, out[k], out[k + 1]);
    ex = _mm256_add_ps(ex, _mm256_set1_ps(4.f));
  }
  // The last quad, or the pair that left the run, one quad at a time.
  return Point8Run(L, run, k, rq, out);
}

D3D9_WIDE unsigned Linear8RunWide(const Level8& L, const Run8& run, const sh::ShaderSampleRequest rq[],
                                  sh::ShaderQuad out[]) {
  const __m256 w = _mm256_set_m128(L.w, L.w), h = _mm256_set_m128(L.h, L.h), half = _mm256_set1_ps(0.5f);
  __m256 ex = _mm256_set_m128(_mm_add_ps(run.fx, _mm_set1_ps(4.f)), run.fx);
  const __m256 ey = _mm256_set_m128(run.fy, run.fy);
  unsigned k = 0;
  for (__m256 fu, fv; k + 2 <= run.room && OnTexelsWide(rq + k, w, h, half, ex, ey, fu, fv); k += 2) {
    const uint8_t* t = run.p + size_t(k) * 16;
    __m256 r[4];
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) r[y] = _mm256_loadu_ps(reinterpret_cast<const float*>(t + size_t(y) * L.pitch));
    const __m256i texels[4] = {_mm256_castps_si256(_mm256_shuffle_ps(r[0], r[2], _MM_SHUFFLE(2, 0, 2, 0))),
                               _mm256_castps_si256(_mm256_shuffle_ps(r[0], r[2], _MM_SHUFFLE(3, 1, 3, 1))),
                               _mm256_castps_si256(_mm256_shuffle_ps(r[1], r[3], _MM_SHUFFLE(2, 0, 2, 0))),
                               _mm256_castps_si256(_mm256_shuffle_ps(r[1], r[3], _MM_SHUFFLE(3, 1, 3, 1)))};
    const __m256 a = _mm256_sub_ps(fu, ex), b = _mm256_sub_ps(fv, ey);
    Split(Filter8Channel(texels, 16, true, a, b), out[k].c[0], out[k + 1].c[0]);
    Split(Filter8Channel(texels, 8, true, a, b), out[k].c[1], out[k + 1].c[1]);
    Split(Filter8Channel(texels, 0, true, a, b), out[k].c[2], out[k + 1].c[2]);
    if (L.alpha) {
      Split(Filter8Channel(texels, 24, false, a, b), out[k].c[3], out[k + 1].c[3]);
    } else {
      out[k].c[3] = out[k + 1].c[3] = _mm_set1_ps(1.f);
    }
    ex = _mm256_add_ps(ex, _mm256_set1_ps(8.f));
  }
  return Linear8Run(L, run, k, rq, out);
}

#undef D3D9_WIDE

__attribute__((target("avx2"))) unsigned Point8RowsWide(const Level8& L, const sh::ShaderSampleRequest rq[],
                                                         unsigned count, sh::ShaderQuad out[]) {
  unsigned q = 0;
  for (Run8 run; q < count && StartRun(L, rq[q], 2, _mm_setzero_ps(), kPointDx, kPointDy, count - q, run);) {
    const unsigned n = Point8RunWide(L, run, rq + q, out + q);
    if (n == 0) break;
    q += n;
  }
  return q;
}

__attribute__((target("avx2"))) unsigned Linear8RowsWide(const Level8& L, const sh::ShaderSampleRequest rq[],
                                                          unsigned count, sh::ShaderQuad out[]) {
  unsigned q = 0;
  for (Run8 run; q < count && StartRun(L, rq[q], 4, _mm_set1_ps(0.5f), kLinearDx, kLinearDy, count - q, run);) {
    const unsigned n = Linear8RunWide(L, run, rq + q, out + q);
    if (n == 0) break;
    q += n;
  }
  return q;
}

}  // namespace

template <class Rows>
bool d3d9TextureUnit::SampleRuns8(const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[],
                                  Rows rows) {
  const d3d9TexLevel& base = m_level[0][m_baseLevel];
  const Level8 L = {base.bits, size_t(base.pitch), base.width, base.height, m_info->format == D3DFMT_A8R8G8B8,
                    _mm_set1_ps(float(base.width)), _mm_set1_ps(float(base.height))};
  unsigned q = rows(L, rq, count, out);
  if (q == 0) return false;
  while (q < count) {
    SampleOne(rq[q], out[q]);
    if (++q < count) q += rows(L, rq + q, count - q, out + q);
  }
  return true;
}

// A quad the decoded rows' readers leave out (a lane's pair past an edge, or
// lanes left out) read from the decoded rows all the same: the texel
// addresses SampleQuad takes under clamping or a power-of-two wrap, its
// filter in its order, on texels already decoded instead of each decoded
// again. False, with nothing read, where SampleQuad would not take the quad
// as a linear read of that kind.
bool d3d9TextureUnit::SampleDecodedEdge(const sh::ShaderSampleRequest& rq, sh::ShaderQuad& out) {
  if (!(rq.laneMask & 0xF)) return false;
  const d3d9TexLevel& L = m_level[0][m_baseLevel];
  const __m128 u = rq.coord.c[0], v = rq.coord.c[1];
  const __m128 limit = _mm_set1_ps(1.0e6f), sign = _mm_set1_ps(-0.f);
  const __m128 inRange =
      _mm_and_ps(_mm_cmplt_ps(_mm_andnot_ps(sign, u), limit), _mm_cmplt_ps(_mm_andnot_ps(sign, v), limit));
  if (_mm_movemask_ps(inRange) != 0xF) return false;
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 fu = _mm_sub_ps(_mm_mul_ps(u, _mm_set1_ps(float(L.width))), half);
  const __m128 fv = _mm_sub_ps(_mm_mul_ps(v, _mm_set1_ps(float(L.height))), half);
  const __m128i x0 = Floor4i(fu), y0 = Floor4i(fv), one = _mm_set1_epi32(1);
  const __m128 a = _mm_sub_ps(fu, _mm_cvtepi32_ps(x0)), b = _mm_sub_ps(fv, _mm_cvtepi32_ps(y0));
  __m128i xa, xb, ya, yb;
  if (!Address4(x0, L.width, m_address[0], xa) || !Address4(_mm_add_epi32(x0, one), L.width, m_address[0], xb) ||
      !Address4(y0, L.height, m_address[1], ya) || !Address4(_mm_add_epi32(y0, one), L.height, m_address[1], yb))
    return false;
  float* const planes = m_decoded->texels.data();
  const size_t stride = size_t(m_decodedStride), rowSize = 3 * stride;
  const bool wide = d3d9WideVectorsOn();
  auto row = [&](int y) {
    float* r = planes + size_t(y) * rowSize;
    if (!m_decoded->ready[size_t(y)]) wide ? DecodeRowWide(y, r) : DecodeRow(y, r);
    return r;
  };
  const LaneOffsets top(xa, ya), bottom(xb, yb);
  const float* upper[4];
  const float* lower[4];
  for (int l = 0; l < 4; ++l) {
    upper[l] = row(top.y[l]);
    lower[l] = row(bottom.y[l]);
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(xb, _mm_add_epi32(xa, one))) == 0xFFFF) {
    // Neighbours in x side by side: each lane's two pairs.
    const float* t[4];
    const float* d[4];
    for (int l = 0; l < 4; ++l) {
      t[l] = upper[l] + top.x[l];
      d[l] = lower[l] + top.x[l];
    }
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      __m128 p00, p01, p10, p11;
      DecodedPairs(t, size_t(k) * stride, p00, p01);
      DecodedPairs(d, size_t(k) * stride, p10, p11);
      out.c[k] = Bilinear(p00, p01, p10, p11, a, b);
    }
  } else {
    for (int k = 0; k < 3; ++k) {
      const size_t at = size_t(k) * stride;
      auto lanes = [&](const float* const r[4], const int32_t x[4]) {
        return _mm_set_ps(r[3][at + size_t(x[3])], r[2][at + size_t(x[2])], r[1][at + size_t(x[1])],
                          r[0][at + size_t(x[0])]);
      };
      out.c[k] = Bilinear(lanes(upper, top.x), lanes(upper, bottom.x), lanes(lower, top.x), lanes(lower, bottom.x), a,
                          b);
    }
  }
  out.c[3] = _mm_set1_ps(1.f);
  return true;
}

namespace {

inline __m128i Select(__m128i when, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(when, a), _mm_andnot_si128(when, b));
}
inline __m128 Select(__m128 when, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(when, a), _mm_andnot_ps(when, b)); }
inline __m128i Min32(__m128i a, __m128i b) { return Select(_mm_cmpgt_epi32(a, b), b, a); }
inline __m128i Max32(__m128i a, __m128i b) { return Select(_mm_cmpgt_epi32(a, b), a, b); }

// Address on four lanes, each with its own size; lanes that fall on the
// border set their bits in `border` and read texel 0.
inline __m128i AddressLanes(__m128i x, __m128i size, DWORD mode, __m128i& border) {
  const __m128i one = _mm_set1_epi32(1), zero = _mm_setzero_si128(), last = _mm_sub_epi32(size, one);
  switch (mode) {
    case D3DTADDRESS_WRAP: return _mm_and_si128(x, last);  // sizes are powers of two
    case D3DTADDRESS_MIRROR: {
      const __m128i m = _mm_and_si128(x, _mm_add_epi32(last, size));
      return Select(_mm_cmplt_epi32(m, size), m, _mm_sub_epi32(_mm_add_epi32(last, size), m));
    }
    case D3DTADDRESS_BORDER: {
      const __m128i outside = _mm_or_si128(_mm_cmplt_epi32(x, zero), _mm_cmpgt_epi32(x, last));
      border = _mm_or_si128(border, outside);
      return _mm_andnot_si128(outside, x);
    }
    case D3DTADDRESS_MIRRORONCE: {
      const __m128i m = Select(_mm_cmplt_epi32(x, zero), _mm_sub_epi32(_mm_sub_epi32(zero, x), one), x);
      return Min32(m, last);
    }
    default: return Min32(Max32(x, zero), last);
  }
}

// The levels four lanes read, each lane from its own.
struct LaneLevels {
  const uint8_t* bits[4];
  int32_t pitch[4];
  __m128i width, height;
};

// Byte v of every 8-bit format as the format's decode gives it (a double
// quotient rounded to float), once.
const float* UnormTable() {
  static const struct Table {
    float v[256];
    Table() {
      for (int i = 0; i < 256; ++i) {
        const uint8_t b = uint8_t(i);
        d3d9Colour c;
        d3d9DecodePixels(D3DFMT_L8, &b, 1, &c);
        v[i] = c.r;
      }
    }
  } table;
  return table.v;
}

// Four-byte texels, one to a lane, channel by channel as Texel gives them.
[[gnu::always_inline]] inline void DecodeWords(D3DFORMAT format, __m128i v, __m128 t[4]) {
  const __m128 one = _mm_set1_ps(1.f);
  switch (format) {
    case D3DFMT_R32F:
      t[0] = _mm_castsi128_ps(v);
      t[1] = t[2] = t[3] = one;
      return;
    case D3DFMT_Q8W8V8U8: {
      // Each signed byte over 127 in float, at least -1.
      const __m128 scale = _mm_set1_ps(127.f), least = _mm_set1_ps(-1.f);
#pragma GCC unroll 4
      for (int c = 0; c < 4; ++c) {
        const __m128i s = _mm_srai_epi32(_mm_slli_epi32(v, 24 - 8 * c), 24);
        t[c] = _mm_max_ps(_mm_div_ps(_mm_cvtepi32_ps(s), scale), least);
      }
      return;
    }
    default: {  // A8R8G8B8, X8R8G8B8: scaled by the reciprocal, as Texel scales them
      const __m128 k = _mm_set1_ps(1.f / 255.f);
      t[0] = _mm_mul_ps(Channel8(v, 16), k);
      t[1] = _mm_mul_ps(Channel8(v, 8), k);
      t[2] = _mm_mul_ps(Channel8(v, 0), k);
      t[3] = format == D3DFMT_A8R8G8B8 ? _mm_mul_ps(Channel8(v, 24), k) : one;
      return;
    }
  }
}

// The texels at x, y of each lane, channel by channel, as Texel gives them.
[[gnu::always_inline]] inline void LaneTexels(const LaneLevels& L, D3DFORMAT format, __m128i x, __m128i y,
                                              __m128 t[4]) {
  alignas(16) int32_t xs[4], ys[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(xs), x);
  _mm_store_si128(reinterpret_cast<__m128i*>(ys), y);
  auto at = [&](int l, size_t bytes) { return L.bits[l] + size_t(ys[l]) * size_t(L.pitch[l]) + size_t(xs[l]) * bytes; };
  auto word = [&](int l) {
    int32_t v;
    std::memcpy(&v, at(l, 4), 4);
    return v;
  };
  const __m128 one = _mm_set1_ps(1.f);
  switch (format) {
    case D3DFMT_L8: {
      const float* unorm = UnormTable();
      t[0] = t[1] = t[2] = _mm_set_ps(unorm[*at(3, 1)], unorm[*at(2, 1)], unorm[*at(1, 1)], unorm[*at(0, 1)]);
      t[3] = one;
      return;
    }
    case D3DFMT_R5G6B5: {
      auto texel = [&](int l) {
        uint16_t v;
        std::memcpy(&v, at(l, 2), 2);
        return int32_t(v);
      };
      Decode565(_mm_set_epi32(texel(3), texel(2), texel(1), texel(0)), t);
      t[3] = one;
      return;
    }
    case D3DFMT_A32B32G32R32F: {
      __m128 r0 = _mm_loadu_ps(reinterpret_cast<const float*>(at(0, 16)));
      __m128 r1 = _mm_loadu_ps(reinterpret_cast<const float*>(at(1, 16)));
      __m128 r2 = _mm_loadu_ps(reinterpret_cast<const float*>(at(2, 16)));
      __m128 r3 = _mm_loadu_ps(reinterpret_cast<const float*>(at(3, 16)));
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      t[0] = r0, t[1] = r1, t[2] = r2, t[3] = r3;
      return;
    }
    default: return DecodeWords(format, _mm_set_epi32(word(3), word(2), word(1), word(0)), t);
  }
}

// The texels at x and x + 1 of rows y (both inside the row, four-byte
// formats): one load for the two a linear filter weighs side by side.
[[gnu::always_inline]] inline void LanePairs(const LaneLevels& L, D3DFORMAT format, __m128i x, __m128i y,
                                             __m128 left[4], __m128 right[4]) {
  alignas(16) int32_t xs[4], ys[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(xs), x);
  _mm_store_si128(reinterpret_cast<__m128i*>(ys), y);
  auto at = [&](int l) {
    return _mm_loadl_epi64(
        reinterpret_cast<const __m128i*>(L.bits[l] + size_t(ys[l]) * size_t(L.pitch[l]) + size_t(xs[l]) * 4));
  };
  const __m128 p01 = _mm_castsi128_ps(_mm_unpacklo_epi64(at(0), at(1)));
  const __m128 p23 = _mm_castsi128_ps(_mm_unpacklo_epi64(at(2), at(3)));
  DecodeWords(format, _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0))), left);
  DecodeWords(format, _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1))), right);
}

}  // namespace

bool d3d9TextureUnit::SampleLaneVectors(const sh::ShaderSampleRequest& rq, const float lod[4], sh::ShaderQuad& out) const {
  const __m128 zero = _mm_setzero_ps();
  __m128 u = rq.coord.c[0], v = rq.coord.c[1];
  // Non-finite coordinates read as 0; far ones go lane by lane (FloorInt's range).
  u = _mm_and_ps(_mm_cmpeq_ps(_mm_sub_ps(u, u), zero), u);
  v = _mm_and_ps(_mm_cmpeq_ps(_mm_sub_ps(v, v), zero), v);
  const __m128 limit = _mm_set1_ps(1.0e6f), sign = _mm_set1_ps(-0.f);
  if (_mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(_mm_andnot_ps(sign, u), limit),
                                 _mm_cmplt_ps(_mm_andnot_ps(sign, v), limit))) != 0xF)
    return false;
  // Each lane's level pair and weight, as SampleLane picks them.
  const __m128 x = _mm_add_ps(_mm_loadu_ps(lod), _mm_set1_ps(m_bias));
  const __m128 magnified = _mm_cmpgt_ps(x, zero);  // true where minified (ordered: NaN magnifies)
  const __m128i base = _mm_set1_epi32(m_baseLevel), last = _mm_set1_epi32(m_levels - 1);
  __m128i l0 = base, l1 = base;
  __m128 frac = zero, mix = zero;
  if (m_mip != D3DTEXF_NONE && m_baseLevel != m_levels - 1) {
    const __m128 c = _mm_min_ps(x, _mm_set1_ps(64.f));
    if (m_mip == D3DTEXF_POINT) {
      l0 = Min32(Max32(Floor4i(_mm_add_ps(c, _mm_set1_ps(0.5f))), base), last);
    } else {
      const __m128i lower = Floor4i(c);
      frac = _mm_sub_ps(c, _mm_cvtepi32_ps(lower));
      l0 = Min32(Max32(lower, base), last);
      l1 = Min32(Max32(_mm_add_epi32(lower, _mm_set1_epi32(1)), base), last);
      mix = _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(l0, l1)), _mm_cmpgt_ps(frac, zero));
    }
    l0 = Select(_mm_castps_si128(magnified), l0, base);
    mix = _mm_and_ps(mix, magnified);
  }
  const bool linear = Linear(m_min);
  const D3DFORMAT format = m_info->format;
  auto read = [&](__m128i levels, __m128 t[4]) {
    LaneLevels L;
    alignas(16) int32_t index[4], w[4], h[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), levels);
    for (int l = 0; l < 4; ++l) {
      const d3d9TexLevel& level = m_level[0][index[l]];
      L.bits[l] = level.bits;
      L.pitch[l] = level.pitch;
      w[l] = level.width;
      h[l] = level.height;
    }
    L.width = _mm_load_si128(reinterpret_cast<const __m128i*>(w));
    L.height = _mm_load_si128(reinterpret_cast<const __m128i*>(h));
    const __m128 fw = _mm_cvtepi32_ps(L.width), fh = _mm_cvtepi32_ps(L.height);
    __m128i border = _mm_setzero_si128();
    if (!linear) {
      const __m128i xs = AddressLanes(Floor4i(_mm_mul_ps(u, fw)), L.width, m_address[0], border);
      const __m128i ys = AddressLanes(Floor4i(_mm_mul_ps(v, fh)), L.height, m_address[1], border);
      LaneTexels(L, format, xs, ys, t);
      const __m128 edge = _mm_castsi128_ps(border);
      for (int k = 0; k < 4; ++k) t[k] = Select(edge, _mm_set1_ps(m_border[k]), t[k]);
      return;
    }
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 fu = _mm_sub_ps(_mm_mul_ps(u, fw), half), fv = _mm_sub_ps(_mm_mul_ps(v, fh), half);
    const __m128i x0 = Floor4i(fu), y0 = Floor4i(fv), one = _mm_set1_epi32(1);
    const __m128 a = _mm_sub_ps(fu, _mm_cvtepi32_ps(x0)), b = _mm_sub_ps(fv, _mm_cvtepi32_ps(y0));
    __m128i bx[2] = {_mm_setzero_si128(), _mm_setzero_si128()}, by[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    const __m128i xs[2] = {AddressLanes(x0, L.width, m_address[0], bx[0]),
                           AddressLanes(_mm_add_epi32(x0, one), L.width, m_address[0], bx[1])};
    const __m128i ys[2] = {AddressLanes(y0, L.height, m_address[1], by[0]),
                           AddressLanes(_mm_add_epi32(y0, one), L.height, m_address[1], by[1])};
    __m128 p[4][4];  // [top left, top right, bottom left, bottom right][channel]
    const bool words = format != D3DFMT_L8 && format != D3DFMT_R5G6B5 && format != D3DFMT_A32B32G32R32F;
    if (words && _mm_movemask_epi8(_mm_cmpeq_epi32(xs[1], _mm_add_epi32(xs[0], one))) == 0xFFFF &&
        !_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(bx[0], bx[1]), _mm_or_si128(by[0], by[1])))) {
      // Neighbours in x side by side in every lane (no edge between them), no lane on the border.
      LanePairs(L, format, xs[0], ys[0], p[0], p[1]);
      LanePairs(L, format, xs[0], ys[1], p[2], p[3]);
      for (int k = 0; k < 4; ++k) t[k] = Bilinear(p[0][k], p[1][k], p[2][k], p[3][k], a, b);
      return;
    }
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        __m128* dst = p[j * 2 + i];
        LaneTexels(L, format, xs[i], ys[j], dst);
        const __m128 edge = _mm_castsi128_ps(_mm_or_si128(bx[i], by[j]));
        if (_mm_movemask_ps(edge))
          for (int k = 0; k < 4; ++k) dst[k] = Select(edge, _mm_set1_ps(m_border[k]), dst[k]);
      }
    for (int k = 0; k < 4; ++k) t[k] = Bilinear(p[0][k], p[1][k], p[2][k], p[3][k], a, b);
  };
  __m128 c[4];
  read(l0, c);
  if (_mm_movemask_ps(mix)) {
    __m128 second[4];
    read(Select(_mm_castps_si128(mix), l1, l0), second);
    for (int k = 0; k < 4; ++k) c[k] = Select(mix, _mm_add_ps(c[k], _mm_mul_ps(_mm_sub_ps(second[k], c[k]), frac)), c[k]);
  }
  // Lanes left out read nothing: zero, as SampleLanes leaves them.
  const __m128i lanes = _mm_cmpgt_epi32(_mm_and_si128(_mm_set1_epi32(int(rq.laneMask)), _mm_set_epi32(8, 4, 2, 1)),
                                        _mm_setzero_si128());
  for (int k = 0; k < 4; ++k) out.c[k] = _mm_and_ps(_mm_castsi128_ps(lanes), c[k]);
  return true;
}

// ---- SampleLaneVectors on eight lanes: two quads a step -------------------------------
// Each lane takes the four-lane form's float operations in the same order (no
// fused multiply-add), so the bits are the same; texels still come one scalar
// load a lane, the addressing, decoding and filtering are what halve.

namespace {

#define D3D9_WIDE_LANES __attribute__((target("avx2"), always_inline)) inline

D3D9_WIDE_LANES __m256i Floor8i(__m256 x) {
  const __m256i t = _mm256_cvttps_epi32(x);
  return _mm256_add_epi32(t, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(t), x, _CMP_GT_OS)));
}

D3D9_WIDE_LANES __m256i Select8(__m256i when, __m256i a, __m256i b) {
  return _mm256_or_si256(_mm256_and_si256(when, a), _mm256_andnot_si256(when, b));
}
D3D9_WIDE_LANES __m256 Select8(__m256 when, __m256 a, __m256 b) {
  return _mm256_or_ps(_mm256_and_ps(when, a), _mm256_andnot_ps(when, b));
}

// AddressLanes on eight lanes.
D3D9_WIDE_LANES __m256i AddressLanes8(__m256i x, __m256i size, DWORD mode, __m256i& border) {
  const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256(), last = _mm256_sub_epi32(size, one);
  switch (mode) {
    case D3DTADDRESS_WRAP: return _mm256_and_si256(x, last);
    case D3DTADDRESS_MIRROR: {
      const __m256i period = _mm256_add_epi32(last, size), m = _mm256_and_si256(x, period);
      return Select8(_mm256_cmpgt_epi32(size, m), m, _mm256_sub_epi32(period, m));
    }
    case D3DTADDRESS_BORDER: {
      const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(zero, x), _mm256_cmpgt_epi32(x, last));
      border = _mm256_or_si256(border, outside);
      return _mm256_andnot_si256(outside, x);
    }
    case D3DTADDRESS_MIRRORONCE: {
      const __m256i m = Select8(_mm256_cmpgt_epi32(zero, x), _mm256_sub_epi32(_mm256_sub_epi32(zero, x), one), x);
      return _mm256_min_epi32(m, last);
    }
    default: return _mm256_min_epi32(_mm256_max_epi32(x, zero), last);
  }
}

struct LaneLevels8 {
  LaneLevels half[2];  // lanes 0-3 and 4-7, for the four-lane texel readers
  __m256i width, height;
};

D3D9_WIDE_LANES __m256 Join(__m128 low, __m128 high) { return _mm256_set_m128(high, low); }

// One 8-bit channel scaled as DecodeWords scales it.
D3D9_WIDE_LANES __m256 Channel8Wide(__m256i v, int shift) {
  const __m256i c = _mm256_and_si256(_mm256_srli_epi32(v, shift), _mm256_set1_epi32(255));
  return _mm256_mul_ps(_mm256_cvtepi32_ps(c), _mm256_set1_ps(1.f / 255.f));
}

// DecodeWords on eight lanes.
D3D9_WIDE_LANES void DecodeWords8(D3DFORMAT format, __m256i v, __m256 t[4]) {
  const __m256 one = _mm256_set1_ps(1.f);
  switch (format) {
    case D3DFMT_R32F:
      t[0] = _mm256_castsi256_ps(v);
      t[1] = t[2] = t[3] = one;
      return;
    case D3DFMT_Q8W8V8U8: {
      const __m256 scale = _mm256_set1_ps(127.f), least = _mm256_set1_ps(-1.f);
#pragma GCC unroll 4
      for (int c = 0; c < 4; ++c) {
        const __m256i s = _mm256_srai_epi32(_mm256_slli_epi32(v, 24 - 8 * c), 24);
        t[c] = _mm256_max_ps(_mm256_div_ps(_mm256_cvtepi32_ps(s), scale), least);
      }
      return;
    }
    default:
      t[0] = Channel8Wide(v, 16);
      t[1] = Channel8Wide(v, 8);
      t[2] = Channel8Wide(v, 0);
      t[3] = format == D3DFMT_A8R8G8B8 ? Channel8Wide(v, 24) : one;
      return;
  }
}

// LaneTexels on eight lanes: four-byte texels decoded on eight, the others
// read and decoded four at a time.
D3D9_WIDE_LANES void LaneTexels8(const LaneLevels8& L, D3DFORMAT format, __m256i x, __m256i y, __m256 t[4]) {
  const bool words = format != D3DFMT_L8 && format != D3DFMT_R5G6B5 && format != D3DFMT_A32B32G32R32F;
  if (!words) {
    __m128 low[4], high[4];
    LaneTexels(L.half[0], format, _mm256_castsi256_si128(x), _mm256_castsi256_si128(y), low);
    LaneTexels(L.half[1], format, _mm256_extracti128_si256(x, 1), _mm256_extracti128_si256(y, 1), high);
    for (int k = 0; k < 4; ++k) t[k] = Join(low[k], high[k]);
    return;
  }
  alignas(32) int32_t xs[8], ys[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(xs), x);
  _mm256_store_si256(reinterpret_cast<__m256i*>(ys), y);
  auto word = [&](int l) {
    const LaneLevels& h = L.half[l >> 2];
    int32_t v;
    std::memcpy(&v, h.bits[l & 3] + size_t(ys[l]) * size_t(h.pitch[l & 3]) + size_t(xs[l]) * 4, 4);
    return v;
  };
  DecodeWords8(format, _mm256_set_epi32(word(7), word(6), word(5), word(4), word(3), word(2), word(1), word(0)), t);
}

// Eight lanes' texel pairs (`at(l)`: lane l's eight bytes) as words, the
// left texels and the right ones.
template <class At>
D3D9_WIDE_LANES void SplitPairs8(At at, __m256i& left, __m256i& right) {
  const __m256 p01 = _mm256_castsi256_ps(
      _mm256_set_m128i(_mm_unpacklo_epi64(at(4), at(5)), _mm_unpacklo_epi64(at(0), at(1))));
  const __m256 p23 = _mm256_castsi256_ps(
      _mm256_set_m128i(_mm_unpacklo_epi64(at(6), at(7)), _mm_unpacklo_epi64(at(2), at(3))));
  left = _mm256_castps_si256(_mm256_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)));
  right = _mm256_castps_si256(_mm256_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)));
}

// The same pairs decoded.
template <class At>
D3D9_WIDE_LANES void DecodePairs8(D3DFORMAT format, At at, __m256 left[4], __m256 right[4]) {
  __m256i l, r;
  SplitPairs8(at, l, r);
  DecodeWords8(format, l, left);
  DecodeWords8(format, r, right);
}

// LanePairs on eight lanes.
D3D9_WIDE_LANES void LanePairs8(const LaneLevels8& L, D3DFORMAT format, __m256i x, __m256i y, __m256 left[4],
                                __m256 right[4]) {
  alignas(32) int32_t xs[8], ys[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(xs), x);
  _mm256_store_si256(reinterpret_cast<__m256i*>(ys), y);
  DecodePairs8(
      format,
      [&](int l) {
        const LaneLevels& h = L.half[l >> 2];
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(
            h.bits[l & 3] + size_t(ys[l]) * size_t(h.pitch[l & 3]) + size_t(xs[l]) * 4));
      },
      left, right);
}

D3D9_WIDE_LANES __m256 Bilinear8(__m256 p00, __m256 p01, __m256 p10, __m256 p11, __m256 a, __m256 b) {
  const __m256 top = _mm256_add_ps(p00, _mm256_mul_ps(_mm256_sub_ps(p01, p00), a));
  const __m256 bottom = _mm256_add_ps(p10, _mm256_mul_ps(_mm256_sub_ps(p11, p10), a));
  return _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), b));
}

// What a read of eight lanes needs of its unit.
struct LaneRead8 {
  const d3d9TexLevel* levels;
  bool linear;
  D3DFORMAT format;
  const DWORD* address;
  const float* border;
};

// LanePairs8 where every lane reads one level whose texel offsets fit 31 bits:
// the offsets on eight lanes, then one load a lane from the level's bits.
D3D9_WIDE_LANES void LevelPairs8(const d3d9TexLevel& level, D3DFORMAT format, __m256i x, __m256i y, __m256 left[4],
                                 __m256 right[4]) {
  alignas(32) int32_t offset[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(offset),
                     _mm256_add_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(level.pitch)), _mm256_slli_epi32(x, 2)));
  DecodePairs8(
      format, [&](int l) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(level.bits + offset[l])); }, left,
      right);
}

// The texels of each lane's level at u, v, filtered: the four-lane read's steps.
D3D9_WIDE_LANES void ReadLanes8(const LaneRead8& r, __m256 u, __m256 v, __m256i levels, __m256 t[4]) {
  LaneLevels8 L;
  alignas(32) int32_t index[8], w[8], h[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(index), levels);
  // Neighbouring quads mostly read one level: its sizes for every lane, and
  // the lanes' own tables only where a path below reads them.
  const d3d9TexLevel& first = r.levels[index[0]];
  const bool oneLevel =
      _mm256_movemask_epi8(_mm256_cmpeq_epi32(levels, _mm256_set1_epi32(index[0]))) == -1 &&
      size_t(first.pitch) * size_t(first.height) < (size_t(1) << 31);
  auto tables = [&]() {
    for (int l = 0; l < 8; ++l) {
      const d3d9TexLevel& level = r.levels[index[l]];
      L.half[l >> 2].bits[l & 3] = level.bits;
      L.half[l >> 2].pitch[l & 3] = level.pitch;
      w[l] = level.width;
      h[l] = level.height;
    }
  };
  if (oneLevel) {
    L.width = _mm256_set1_epi32(first.width);
    L.height = _mm256_set1_epi32(first.height);
  } else {
    tables();
    L.width = _mm256_load_si256(reinterpret_cast<const __m256i*>(w));
    L.height = _mm256_load_si256(reinterpret_cast<const __m256i*>(h));
  }
  const __m256 fw = _mm256_cvtepi32_ps(L.width), fh = _mm256_cvtepi32_ps(L.height);
  __m256i border = _mm256_setzero_si256();
  if (!r.linear) {
    const __m256i xs = AddressLanes8(Floor8i(_mm256_mul_ps(u, fw)), L.width, r.address[0], border);
    const __m256i ys = AddressLanes8(Floor8i(_mm256_mul_ps(v, fh)), L.height, r.address[1], border);
    if (oneLevel) tables();
    LaneTexels8(L, r.format, xs, ys, t);
    const __m256 edge = _mm256_castsi256_ps(border);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) t[k] = Select8(edge, _mm256_set1_ps(r.border[k]), t[k]);
    return;
  }
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 fu = _mm256_sub_ps(_mm256_mul_ps(u, fw), half), fv = _mm256_sub_ps(_mm256_mul_ps(v, fh), half);
  const __m256i x0 = Floor8i(fu), y0 = Floor8i(fv), one = _mm256_set1_epi32(1);
  const __m256 a = _mm256_sub_ps(fu, _mm256_cvtepi32_ps(x0)), b = _mm256_sub_ps(fv, _mm256_cvtepi32_ps(y0));
  __m256i bx[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
  __m256i by[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
  const __m256i xs[2] = {AddressLanes8(x0, L.width, r.address[0], bx[0]),
                         AddressLanes8(_mm256_add_epi32(x0, one), L.width, r.address[0], bx[1])};
  const __m256i ys[2] = {AddressLanes8(y0, L.height, r.address[1], by[0]),
                         AddressLanes8(_mm256_add_epi32(y0, one), L.height, r.address[1], by[1])};
  __m256 p[4][4];  // [top left, top right, bottom left, bottom right][channel]
  const bool words = r.format != D3DFMT_L8 && r.format != D3DFMT_R5G6B5 && r.format != D3DFMT_A32B32G32R32F;
  if (words && _mm256_movemask_epi8(_mm256_cmpeq_epi32(xs[1], _mm256_add_epi32(xs[0], one))) == -1 &&
      _mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(bx[0], bx[1]), _mm256_or_si256(by[0], by[1])),
                         _mm256_set1_epi32(-1))) {
    if (oneLevel) {
      LevelPairs8(first, r.format, xs[0], ys[0], p[0], p[1]);
      LevelPairs8(first, r.format, xs[0], ys[1], p[2], p[3]);
    } else {
      LanePairs8(L, r.format, xs[0], ys[0], p[0], p[1]);
      LanePairs8(L, r.format, xs[0], ys[1], p[2], p[3]);
    }
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) t[k] = Bilinear8(p[0][k], p[1][k], p[2][k], p[3][k], a, b);
    return;
  }
  if (oneLevel) tables();
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      __m256* dst = p[j * 2 + i];
      LaneTexels8(L, r.format, xs[i], ys[j], dst);
      const __m256 edge = _mm256_castsi256_ps(_mm256_or_si256(bx[i], by[j]));
      if (_mm256_movemask_ps(edge))
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) dst[k] = Select8(edge, _mm256_set1_ps(r.border[k]), dst[k]);
    }
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) t[k] = Bilinear8(p[0][k], p[1][k], p[2][k], p[3][k], a, b);
}

// Each lane's level pair and weight at level of detail x (bias applied), as
// SampleLane picks them: l1 is read and mixed in by frac where mix.
struct LevelPair8 {
  __m256 minified;  // NaN magnifies
  __m256i l0, l1;
  __m256 frac, mix;
};

D3D9_WIDE_LANES LevelPair8 PickLevels8(__m256 x, DWORD mip, int baseLevel, int levels) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256i base = _mm256_set1_epi32(baseLevel), last = _mm256_set1_epi32(levels - 1);
  LevelPair8 p = {_mm256_cmp_ps(x, zero, _CMP_GT_OQ), base, base, zero, zero};
  if (mip != D3DTEXF_NONE && baseLevel != levels - 1) {
    const __m256 c = _mm256_min_ps(x, _mm256_set1_ps(64.f));
    if (mip == D3DTEXF_POINT) {
      p.l0 = _mm256_min_epi32(_mm256_max_epi32(Floor8i(_mm256_add_ps(c, _mm256_set1_ps(0.5f))), base), last);
    } else {
      const __m256i lower = Floor8i(c);
      p.frac = _mm256_sub_ps(c, _mm256_cvtepi32_ps(lower));
      p.l0 = _mm256_min_epi32(_mm256_max_epi32(lower, base), last);
      p.l1 = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(lower, _mm256_set1_epi32(1)), base), last);
      p.mix = _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(p.l0, p.l1)),
                               _mm256_cmp_ps(p.frac, zero, _CMP_GT_OS));
    }
    p.l0 = Select8(_mm256_castps_si256(p.minified), p.l0, base);
    p.mix = _mm256_and_ps(p.mix, p.minified);
  }
  return p;
}

// One level's bilinear footprint for TrilinearPairs8: the four texels of
// each lane as words (top left, top right, bottom left, bottom right) and the
// weights, as ReadLanes8 works them out. False, with nothing loaded, where a
// lane's two texels of a row are not side by side.
struct Footprint8 {
  __m256i t[4];
  __m256 a, b;
};

D3D9_WIDE_LANES bool LoadFootprint8(const d3d9TexLevel& L, const __m256i mask[2], __m256 u, __m256 v, Footprint8& f) {
  const __m256i width = _mm256_set1_epi32(L.width), height = _mm256_set1_epi32(L.height);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 fu = _mm256_sub_ps(_mm256_mul_ps(u, _mm256_cvtepi32_ps(width)), half);
  const __m256 fv = _mm256_sub_ps(_mm256_mul_ps(v, _mm256_cvtepi32_ps(height)), half);
  const __m256i x0 = Floor8i(fu), y0 = Floor8i(fv), one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256();
  f.a = _mm256_sub_ps(fu, _mm256_cvtepi32_ps(x0));
  f.b = _mm256_sub_ps(fv, _mm256_cvtepi32_ps(y0));
  // A power-of-two wrap (mask 0: the bits of size - 1) or clamping (mask: every bit) in one form.
  auto address = [&](__m256i x, __m256i m, __m256i size) __attribute__((target("avx2"), always_inline)) {
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_and_si256(x, m), zero), _mm256_sub_epi32(size, one));
  };
  const __m256i mx = _mm256_or_si256(mask[0], _mm256_sub_epi32(width, one));
  const __m256i my = _mm256_or_si256(mask[1], _mm256_sub_epi32(height, one));
  const __m256i xa = address(x0, mx, width), xb = address(_mm256_add_epi32(x0, one), mx, width);
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(xb, _mm256_add_epi32(xa, one))) != -1) return false;
  const __m256i ya = address(y0, my, height), yb = address(_mm256_add_epi32(y0, one), my, height);
  const __m256i pitch = _mm256_set1_epi32(L.pitch), xs = _mm256_slli_epi32(xa, 2);
  alignas(32) int32_t offset[2][8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(offset[0]), _mm256_add_epi32(_mm256_mullo_epi32(ya, pitch), xs));
  _mm256_store_si256(reinterpret_cast<__m256i*>(offset[1]), _mm256_add_epi32(_mm256_mullo_epi32(yb, pitch), xs));
  asm("" : "+m"(offset));  // the offsets read back from memory: a load each, not an extraction
#pragma GCC unroll 2
  for (int j = 0; j < 2; ++j) {
    auto at = [&](int l) __attribute__((always_inline)) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(L.bits + offset[j][l]));
    };
    SplitPairs8(at, f.t[2 * j], f.t[2 * j + 1]);
  }
  return true;
}

// One channel of a footprint decoded as DecodeWords8 decodes it, then
// filtered as Bilinear8 filters it.
template <int kShift>
D3D9_WIDE_LANES __m256 FootprintChannel8(const Footprint8& f) {
  __m256 p[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    __m256i c = kShift ? _mm256_srli_epi32(f.t[i], kShift) : f.t[i];
    if (kShift != 24) c = _mm256_and_si256(c, _mm256_set1_epi32(255));  // (the top byte needs no mask)
    p[i] = _mm256_mul_ps(_mm256_cvtepi32_ps(c), _mm256_set1_ps(1.f / 255.f));
  }
  return Bilinear8(p[0], p[1], p[2], p[3], f.a, f.b);
}

template <bool kAlpha>
D3D9_WIDE_LANES void FilterFootprint8(const Footprint8& f, __m256 t[4]) {
  t[0] = FootprintChannel8<16>(f);
  t[1] = FootprintChannel8<8>(f);
  t[2] = FootprintChannel8<0>(f);
  t[3] = kAlpha ? FootprintChannel8<24>(f) : _mm256_set1_ps(1.f);
}

// ReadLanes8 for both levels of a linear 8-bit RGBA read, and their mix, in
// one pass where every lane reads one level first (the lanes that mix then
// read one level second), whose offsets fit 31 bits, under a power-of-two
// wrap or clamping: the loads of both levels issue before any decoding, and
// lanes that do not mix read the second level too, their result left out.
// The same float steps. False, with nothing read, for pairs it does not take.
template <bool kAlpha>
D3D9_WIDE_LANES bool TrilinearPairs8(const d3d9TexLevel* levels, const DWORD address[2], __m256 u, __m256 v,
                                     const LevelPair8& p, __m256 c[4]) {
  const int first = _mm256_extract_epi32(p.l0, 0);
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(p.l0, _mm256_set1_epi32(first))) != -1) return false;
  // A lane mixes only where its lower level is at or above the base and
  // below the last: its second level is the one after its first.
  const bool mixing = _mm256_movemask_ps(p.mix);
  const d3d9TexLevel &L0 = levels[first], &L1 = levels[mixing ? first + 1 : first];
  auto fits = [](const d3d9TexLevel& L) { return size_t(L.pitch) * size_t(L.height) < (size_t(1) << 31); };
  if (!fits(L0) || !fits(L1)) return false;
  const __m256i mask[2] = {_mm256_set1_epi32(address[0] == D3DTADDRESS_WRAP ? 0 : -1),
                           _mm256_set1_epi32(address[1] == D3DTADDRESS_WRAP ? 0 : -1)};
  Footprint8 f0, f1 = {};
  if (!LoadFootprint8(L0, mask, u, v, f0) || (mixing && !LoadFootprint8(L1, mask, u, v, f1))) return false;
  FilterFootprint8<kAlpha>(f0, c);
  if (mixing) {
    __m256 t[4];
    FilterFootprint8<kAlpha>(f1, t);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
      c[k] = Select8(p.mix, _mm256_add_ps(c[k], _mm256_mul_ps(_mm256_sub_ps(t[k], c[k]), p.frac)), c[k]);
  }
  return true;
}

}  // namespace

[[gnu::target("avx2")]] bool d3d9TextureUnit::SampleLaneVectorsWide(const sh::ShaderSampleRequest rq[2],
                                                                    const float lod[8], sh::ShaderQuad out[2],
                                                                    const LanePicks* picks) const {
  const __m256 zero = _mm256_setzero_ps();
  __m256 u = Join(rq[0].coord.c[0], rq[1].coord.c[0]), v = Join(rq[0].coord.c[1], rq[1].coord.c[1]);
  u = _mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(u, u), zero, _CMP_EQ_OQ), u);
  v = _mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(v, v), zero, _CMP_EQ_OQ), v);
  const __m256 limit = _mm256_set1_ps(1.0e6f), sign = _mm256_set1_ps(-0.f);
  if (_mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(_mm256_andnot_ps(sign, u), limit, _CMP_LT_OS),
                                       _mm256_cmp_ps(_mm256_andnot_ps(sign, v), limit, _CMP_LT_OS))) != 0xFF)
    return false;
  const LaneRead8 r = {m_level[0], Linear(m_min), m_info->format, m_address, m_border};
  __m256 c[4];
  auto plain = [](DWORD mode) { return mode == D3DTADDRESS_WRAP || mode == D3DTADDRESS_CLAMP; };
  const bool oneForm = m_fast8 && r.linear && plain(m_address[0]) && plain(m_address[1]);
  LevelPair8 p = {};
  if (picks) {
    // The picks made ahead (what TrilinearPairs8 reads of them), not worked out again.
    p.l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(picks->first));
    p.frac = _mm256_loadu_ps(picks->frac);
    p.mix = _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(picks->level)),
                                                   _mm256_set1_epi32(-1)));
  }
  auto pick = [&]() __attribute__((target("avx2"), always_inline)) {
    p = PickLevels8(_mm256_add_ps(_mm256_loadu_ps(lod), _mm256_set1_ps(m_bias)), m_mip, m_baseLevel, m_levels);
  };
  if (!picks) pick();
  const bool oneRead =
      oneForm && (r.format == D3DFMT_A8R8G8B8 ? TrilinearPairs8<true>(m_level[0], m_address, u, v, p, c)
                                              : TrilinearPairs8<false>(m_level[0], m_address, u, v, p, c));
  if (!oneRead) {
    if (picks) pick();
    ReadLanes8(r, u, v, p.l0, c);
    if (_mm256_movemask_ps(p.mix)) {
      __m256 second[4];
      ReadLanes8(r, u, v, Select8(_mm256_castps_si256(p.mix), p.l1, p.l0), second);
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k)
        c[k] = Select8(p.mix, _mm256_add_ps(c[k], _mm256_mul_ps(_mm256_sub_ps(second[k], c[k]), p.frac)), c[k]);
    }
  }
  // Lanes left out read nothing: zero, as SampleLanes leaves them.
  const __m256i bits = _mm256_set_epi32(8, 4, 2, 1, 8, 4, 2, 1);
  const __m256i masks = _mm256_set_m128i(_mm_set1_epi32(int(rq[1].laneMask)), _mm_set1_epi32(int(rq[0].laneMask)));
  const __m256 lanes =
      _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_and_si256(masks, bits), _mm256_setzero_si256()));
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const __m256 kept = _mm256_and_ps(lanes, c[k]);
    out[0].c[k] = _mm256_castps256_ps128(kept);
    out[1].c[k] = _mm256_extractf128_ps(kept, 1);
  }
  return true;
}

// Log2 on eight lanes.
D3D9_WIDE_LANES __m256 Log2Wide(__m256 x) {
  const __m256i bits = _mm256_castps_si256(_mm256_max_ps(x, _mm256_set1_ps(1e-30f)));
  const __m256 e = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127)));
  const __m256 m = _mm256_castsi256_ps(
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007FFFFF)), _mm256_set1_epi32(0x3F800000)));
  const __m256 t = _mm256_sub_ps(m, _mm256_set1_ps(1.f));
  __m256 p = _mm256_set1_ps(0.15824871f);
  p = _mm256_add_ps(_mm256_mul_ps(p, t), _mm256_set1_ps(-0.57312365f));
  p = _mm256_add_ps(_mm256_mul_ps(p, t), _mm256_set1_ps(1.41487494f));
  return _mm256_add_ps(e, _mm256_mul_ps(p, t));
}

[[gnu::target("avx2")]] void d3d9TextureUnit::PickLevelsPair(const sh::ShaderSampleRequest rq[2], float lod[8],
                                                             int32_t level[8], int32_t filter[8], int32_t first[8],
                                                             float frac[8]) const {
  if (m_cube || rq[0].lodMode == sh::SHADER_LOD_EXPLICIT || rq[1].lodMode == sh::SHADER_LOD_EXPLICIT) {
    Levels(rq[0], lod);
    Levels(rq[1], lod + 4);
  } else {
    const d3d9TexLevel& top = m_level[0][0];
    const __m256 w = _mm256_set1_ps(float(top.width)), h = _mm256_set1_ps(float(top.height));
    const __m256 ux = _mm256_mul_ps(Join(rq[0].ddx.c[0], rq[1].ddx.c[0]), w);
    const __m256 vx = _mm256_mul_ps(Join(rq[0].ddx.c[1], rq[1].ddx.c[1]), h);
    const __m256 uy = _mm256_mul_ps(Join(rq[0].ddy.c[0], rq[1].ddy.c[0]), w);
    const __m256 vy = _mm256_mul_ps(Join(rq[0].ddy.c[1], rq[1].ddy.c[1]), h);
    const __m256 m = _mm256_max_ps(_mm256_add_ps(_mm256_mul_ps(ux, ux), _mm256_mul_ps(vx, vx)),
                                   _mm256_add_ps(_mm256_mul_ps(uy, uy), _mm256_mul_ps(vy, vy)));
    __m256 x = _mm256_mul_ps(_mm256_set1_ps(0.5f), Log2Wide(m));
    // Only a quad that asks for a bias adds one (adding zero could change a -0).
    const __m256 biased = Join(_mm_castsi128_ps(_mm_set1_epi32(rq[0].lodMode == sh::SHADER_LOD_BIAS ? -1 : 0)),
                               _mm_castsi128_ps(_mm_set1_epi32(rq[1].lodMode == sh::SHADER_LOD_BIAS ? -1 : 0)));
    x = Select8(biased, _mm256_add_ps(x, Join(rq[0].lod, rq[1].lod)), x);
    _mm256_store_ps(lod, x);
  }
  // PickLevel lane for lane, with no tolerance for a second level's weight.
  const __m256 x = _mm256_add_ps(_mm256_load_ps(lod), _mm256_set1_ps(m_bias));
  const LevelPair8 p = PickLevels8(x, m_mip, m_baseLevel, m_levels);
  const __m256i minified = _mm256_castps_si256(p.minified);
  const __m256i l = Select8(_mm256_castps_si256(p.mix), _mm256_set1_epi32(-1), p.l0);
  const __m256i fmin = _mm256_set1_epi32(m_min <= D3DTEXF_POINT ? D3DTEXF_POINT : D3DTEXF_LINEAR);
  const __m256i fmag = _mm256_set1_epi32(m_mag <= D3DTEXF_POINT ? D3DTEXF_POINT : D3DTEXF_LINEAR);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(level), l);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(filter), Select8(minified, fmin, fmag));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(first), p.l0);
  _mm256_storeu_ps(frac, p.frac);
}

namespace {

// The texels of a pair's eight lanes (top left, top right, bottom left,
// bottom right; x0, y0 the lanes' top left texels before addressing), two
// 8-byte loads a lane, or gathered where an edge splits a lane's pair: false,
// with nothing read, where the level is too large for the gathers' offsets
// (the four-lane path takes it). Clamping or a power-of-two wrap: no lane
// falls on the border.
D3D9_WIDE_LANES bool Linear8LaneTexels(const d3d9TexLevel& L, const DWORD address[2], __m256i x0, __m256i y0,
                                       __m256i t[4]) {
  const __m256i width = _mm256_set1_epi32(L.width), height = _mm256_set1_epi32(L.height), one = _mm256_set1_epi32(1);
  __m256i border = _mm256_setzero_si256();
  const __m256i xa = AddressLanes8(x0, width, address[0], border);
  const __m256i xb = AddressLanes8(_mm256_add_epi32(x0, one), width, address[0], border);
  const __m256i ya = AddressLanes8(y0, height, address[1], border);
  const __m256i yb = AddressLanes8(_mm256_add_epi32(y0, one), height, address[1], border);
  // Neighbours side by side in every lane, each pair one 8-byte load.
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(xb, _mm256_add_epi32(xa, one))) != -1) {
    // An edge splits some lane's pair: each texel gathered on its own, by
    // byte offsets that fit 31 bits.
    if (size_t(L.pitch) * size_t(L.height) >= (size_t(1) << 31)) return false;
    const __m256i pitch = _mm256_set1_epi32(L.pitch);
    const __m256i upper = _mm256_mullo_epi32(ya, pitch), lower = _mm256_mullo_epi32(yb, pitch);
    const __m256i left = _mm256_slli_epi32(xa, 2), right = _mm256_slli_epi32(xb, 2);
    const int* bits = reinterpret_cast<const int*>(L.bits);
    t[0] = _mm256_i32gather_epi32(bits, _mm256_add_epi32(upper, left), 1);
    t[1] = _mm256_i32gather_epi32(bits, _mm256_add_epi32(upper, right), 1);
    t[2] = _mm256_i32gather_epi32(bits, _mm256_add_epi32(lower, left), 1);
    t[3] = _mm256_i32gather_epi32(bits, _mm256_add_epi32(lower, right), 1);
    return true;
  }
  alignas(32) int32_t xs[8], rows[2][8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(xs), xa);
  _mm256_store_si256(reinterpret_cast<__m256i*>(rows[0]), ya);
  _mm256_store_si256(reinterpret_cast<__m256i*>(rows[1]), yb);
#pragma GCC unroll 2
  for (int j = 0; j < 2; ++j) {
    auto at = [&](int l) __attribute__((always_inline)) {
      return _mm_loadl_epi64(
          reinterpret_cast<const __m128i*>(L.bits + size_t(rows[j][l]) * L.pitch + size_t(xs[l]) * 4));
    };
    SplitPairs8(at, t[2 * j], t[2 * j + 1]);
  }
  return true;
}

// A pair's texels and weights, read before the pair is filtered.
struct Linear8Fetched {
  __m256i t[4];  // top left, top right, bottom left, bottom right
  __m256 a, b;
};

// The reading half of two quads of SampleLinear8Pairs: false, with nothing
// read, for a pair it does not take.
D3D9_WIDE_LANES bool Linear8Fetch(const d3d9TexLevel& L, const DWORD address[2], const sh::ShaderSampleRequest rq[2],
                                  Linear8Fetched& f) {
  if (!(rq[0].laneMask & 0xF) || !(rq[1].laneMask & 0xF)) return false;
  const __m256 u = Join(rq[0].coord.c[0], rq[1].coord.c[0]), v = Join(rq[0].coord.c[1], rq[1].coord.c[1]);
  const __m256 limit = _mm256_set1_ps(1.0e6f), sign = _mm256_set1_ps(-0.f);
  if (_mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(_mm256_andnot_ps(sign, u), limit, _CMP_LT_OS),
                                       _mm256_cmp_ps(_mm256_andnot_ps(sign, v), limit, _CMP_LT_OS))) != 0xFF)
    return false;
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 fu = _mm256_sub_ps(_mm256_mul_ps(u, _mm256_set1_ps(float(L.width))), half);
  const __m256 fv = _mm256_sub_ps(_mm256_mul_ps(v, _mm256_set1_ps(float(L.height))), half);
  const __m256i x0 = Floor8i(fu), y0 = Floor8i(fv);
  if (!Linear8LaneTexels(L, address, x0, y0, f.t)) return false;
  f.a = _mm256_sub_ps(fu, _mm256_cvtepi32_ps(x0));
  f.b = _mm256_sub_ps(fv, _mm256_cvtepi32_ps(y0));
  return true;
}

// The filtering half: Filter8 on eight lanes, each channel filtered before its scale to 0..1.
D3D9_WIDE_LANES void Linear8Filter(const Linear8Fetched& f, bool alpha, sh::ShaderQuad out[2]) {
  const __m256 r = Filter8Channel(f.t, 16, true, f.a, f.b), g = Filter8Channel(f.t, 8, true, f.a, f.b),
               bl = Filter8Channel(f.t, 0, true, f.a, f.b);
  // Opaque texels filter to 255 + 0 * a (a and b are finite) and
  // 255 * (1 / 255.f) is 1: a pair reading only opaque texels has alpha 1 without the arithmetic.
  const __m256i opaque = _mm256_and_si256(_mm256_and_si256(f.t[0], f.t[1]), _mm256_and_si256(f.t[2], f.t[3]));
  const __m256 al = alpha && !_mm256_testc_si256(opaque, _mm256_set1_epi32(int(0xFF000000u)))
                        ? Filter8Channel(f.t, 24, false, f.a, f.b)
                        : _mm256_set1_ps(1.f);
  Split(r, out[0].c[0], out[1].c[0]);
  Split(g, out[0].c[1], out[1].c[1]);
  Split(bl, out[0].c[2], out[1].c[2]);
  Split(al, out[0].c[3], out[1].c[3]);
}

// The pairs of a row up to the first Linear8Fetch does not take, under one
// pair of address modes (clamp or a power-of-two wrap, as the caller
// checked). Each pair's texels are read before the pair before it is
// filtered, so that the loads of one overlap the arithmetic of the other.
template <DWORD U, DWORD V>
D3D9_WIDE_LANES unsigned Linear8Pairs(const d3d9TexLevel& level, bool alpha, const sh::ShaderSampleRequest rq[],
                                      unsigned count, sh::ShaderQuad out[]) {
  const d3d9TexLevel L = level;  // a copy, which the stores to out cannot change
  const DWORD address[2] = {U, V};
  Linear8Fetched f[2];
  if (count < 2 || !Linear8Fetch(L, address, rq, f[0])) return 0;
  unsigned q = 0;
  for (int k = 0;; k ^= 1) {
    const bool more = q + 3 < count && Linear8Fetch(L, address, rq + q + 2, f[k ^ 1]);
    Linear8Filter(f[k], alpha, out + q);
    q += 2;
    if (!more) return q;
  }
}

}  // namespace

[[gnu::target("avx2")]] unsigned d3d9TextureUnit::SampleLinear8Pairs(const sh::ShaderSampleRequest rq[],
                                                                     unsigned count, sh::ShaderQuad out[]) const {
  const d3d9TexLevel& L = m_level[0][m_baseLevel];
  const bool alpha = m_info->format == D3DFMT_A8R8G8B8;
  const bool wrapU = m_address[0] == D3DTADDRESS_WRAP, wrapV = m_address[1] == D3DTADDRESS_WRAP;
  if (wrapU && wrapV) return Linear8Pairs<D3DTADDRESS_WRAP, D3DTADDRESS_WRAP>(L, alpha, rq, count, out);
  if (wrapU) return Linear8Pairs<D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP>(L, alpha, rq, count, out);
  if (wrapV) return Linear8Pairs<D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP>(L, alpha, rq, count, out);
  return Linear8Pairs<D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP>(L, alpha, rq, count, out);
}

void d3d9TextureUnit::SampleLanes(const sh::ShaderSampleRequest& rq, const float lod[4], sh::ShaderQuad& out) {
  alignas(16) float coord[3][4];
  // Only a cube read has a third coordinate: a plain 2D request leaves it unset.
  _mm_store_ps(coord[0], rq.coord.c[0]);
  _mm_store_ps(coord[1], rq.coord.c[1]);
  _mm_store_ps(coord[2], m_cube ? rq.coord.c[2] : _mm_setzero_ps());
  alignas(16) float comp[4][4] = {};
  for (unsigned lane = 0; lane < 4; ++lane) {
    if (!(rq.laneMask & (1u << lane))) continue;
    float texel[4];
    SampleLane(coord[0][lane], coord[1][lane], coord[2][lane], lod[lane], texel);
    for (int k = 0; k < 4; ++k) comp[k][lane] = texel[k];
  }
  for (int k = 0; k < 4; ++k) out.c[k] = _mm_load_ps(comp[k]);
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
  if (m_fast8 && m_levelFree && m_quads && m_blocks) {
    const d3d9TexLevel& L = m_level[0][m_baseLevel];
    const bool wide = d3d9WideVectorsOn();
    if (!Linear(m_mag) ? SampleRuns8(rq, count, out, wide ? Point8RowsWide : Point8Rows)
                       : FiltersBeforeScale(m_address[0], L.width) && FiltersBeforeScale(m_address[1], L.height) &&
                             SampleRuns8(rq, count, out, wide ? Linear8RowsWide : Linear8Rows))
      return;
  }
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

// Each lane's texel at floor(u * width), floor(v * height), addressed as
// Address does for these modes and decoded as LaneTexels decodes it: the
// lane-by-lane path's texel. A quad with lanes left out, or a lane whose
// scaled coordinate is not below 1e8 in size (NaN and infinities too), goes
// the per-quad way, where such coordinates take their own rules.
template <bool kRed>
void d3d9TextureUnit::SamplePointFormat(const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[]) {
  switch (m_info->format) {
    case D3DFMT_R32F: return SamplePointRow<D3DFMT_R32F, kRed>(rq, count, out);
    case D3DFMT_Q8W8V8U8: return SamplePointRow<D3DFMT_Q8W8V8U8, kRed>(rq, count, out);
    case D3DFMT_A8R8G8B8: return SamplePointRow<D3DFMT_A8R8G8B8, kRed>(rq, count, out);
    case D3DFMT_X8R8G8B8: return SamplePointRow<D3DFMT_X8R8G8B8, kRed>(rq, count, out);
    default: return SamplePointRow<D3DFMT_L8, kRed>(rq, count, out);
  }
}

template <D3DFORMAT kFormat, bool kRed>
void d3d9TextureUnit::SamplePointRow(const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[]) {
  // (L8 texels stay on four lanes: their table lookups gain nothing from eight.)
  if (kFormat != D3DFMT_L8 && m_pointOffsets32 && d3d9WideVectorsOn())
    return SamplePointPairs<kFormat, kRed>(rq, count, out);
  SamplePointQuads<kFormat, kRed>(rq, count, out);
}

// SamplePointQuads' steps on eight lanes, the texels decoded as
// DecodeWords8 decodes them (DecodeWords' operations lane for lane); a pair
// with a quad the four-lane form would not take goes that form's way.
template <D3DFORMAT kFormat, bool kRed>
[[gnu::target("avx2")]] void d3d9TextureUnit::SamplePointPairs(const sh::ShaderSampleRequest rq[], unsigned count,
                                                               sh::ShaderQuad out[]) {
  const d3d9TexLevel& L = m_level[0][m_baseLevel];
  const __m256 w = _mm256_set1_ps(float(L.width)), h = _mm256_set1_ps(float(L.height));
  const __m256 limit = _mm256_set1_ps(1.0e8f), sign = _mm256_set1_ps(-0.f);
  const __m256i width = _mm256_set1_epi32(L.width), height = _mm256_set1_epi32(L.height);
  const __m256i pitch = _mm256_set1_epi32(L.pitch);
  const DWORD au = m_address[0], av = m_address[1];
  const int* const bits = reinterpret_cast<const int*>(L.bits);
  // The texel offsets of up to 16 pairs first, then their loads. Scalar
  // loads, not the AVX2 gather: on the 3D level's deferred shadows the
  // gather took a fifth more time.
  constexpr unsigned kPairs = 16;
  alignas(32) __m256i at[kPairs];
  unsigned q = 0;
  while (q + 1 < count) {
    const unsigned pairs = std::min(kPairs, (count - q) / 2);
    unsigned taken = 0;  // bit i: pair i is read here
    for (unsigned i = 0; i < pairs; ++i) {
      const sh::ShaderSampleRequest& r0 = rq[q + 2 * i];
      const sh::ShaderSampleRequest& r1 = rq[q + 2 * i + 1];
      const __m256 su = _mm256_mul_ps(Join(r0.coord.c[0], r1.coord.c[0]), w);
      const __m256 sv = _mm256_mul_ps(Join(r0.coord.c[1], r1.coord.c[1]), h);
      const __m256 inRange = _mm256_and_ps(_mm256_cmp_ps(_mm256_andnot_ps(sign, su), limit, _CMP_LT_OQ),
                                           _mm256_cmp_ps(_mm256_andnot_ps(sign, sv), limit, _CMP_LT_OQ));
      if ((r0.laneMask & r1.laneMask & 0xF) != 0xF || _mm256_movemask_ps(inRange) != 0xFF) continue;
      __m256i border = _mm256_setzero_si256();  // (no border under these modes)
      const __m256i x = AddressLanes8(Floor8i(su), width, au, border);
      const __m256i y = AddressLanes8(Floor8i(sv), height, av, border);
      at[i] = _mm256_add_epi32(_mm256_mullo_epi32(y, pitch), _mm256_slli_epi32(x, 2));
      taken |= 1u << i;
    }
    for (unsigned i = 0; i < pairs; ++i, q += 2) {
      if (!(taken & (1u << i))) {
        SamplePointQuads<kFormat, kRed>(rq + q, 2, out + q);
        continue;
      }
      __m256 t[4];
      alignas(32) uint32_t o[8];  // (unsigned: no sign extension before the loads)
      _mm256_store_si256(reinterpret_cast<__m256i*>(o), at[i]);
      auto word = [&](int l) {
        int32_t v;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(bits) + o[l], 4);
        return v;
      };
      DecodeWords8(kFormat, _mm256_set_epi32(word(7), word(6), word(5), word(4), word(3), word(2), word(1), word(0)), t);
#pragma GCC unroll 4
      for (int k = 0; k < (kRed ? 1 : 4); ++k) {
        out[q].c[k] = _mm256_castps256_ps128(t[k]);
        out[q + 1].c[k] = _mm256_extractf128_ps(t[k], 1);
      }
    }
  }
  if (q < count) SamplePointQuads<kFormat, kRed>(rq + q, 1, out + q);
}

template <D3DFORMAT kFormat, bool kRed>
void d3d9TextureUnit::SamplePointQuads(const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[]) {
  const d3d9TexLevel& L = m_level[0][m_baseLevel];
  const __m128 w = _mm_set1_ps(float(L.width)), h = _mm_set1_ps(float(L.height));
  const __m128 limit = _mm_set1_ps(1.0e8f), sign = _mm_set1_ps(-0.f);
  const DWORD au = m_address[0], av = m_address[1];
  const uint8_t* const bits = L.bits;
  const size_t pitch = size_t(L.pitch);
  for (unsigned q = 0; q < count; ++q) {
    const sh::ShaderSampleRequest& r = rq[q];
    const __m128 su = _mm_mul_ps(r.coord.c[0], w), sv = _mm_mul_ps(r.coord.c[1], h);
    const __m128 inRange =
        _mm_and_ps(_mm_cmplt_ps(_mm_andnot_ps(sign, su), limit), _mm_cmplt_ps(_mm_andnot_ps(sign, sv), limit));
    __m128i x, y;
    if ((r.laneMask & 0xF) != 0xF || _mm_movemask_ps(inRange) != 0xF || !Address4(Floor4i(su), L.width, au, x) ||
        !Address4(Floor4i(sv), L.height, av, y)) {
      SampleFlat(r, out[q]);
      continue;
    }
    const LaneOffsets o(x, y);
    sh::ShaderQuad& t = out[q];
    __m128 c[4];
    if constexpr (kFormat == D3DFMT_L8) {
      const float* unorm = UnormTable();
      auto at = [&](int l) { return unorm[bits[size_t(o.y[l]) * pitch + size_t(o.x[l])]]; };
      c[0] = c[1] = c[2] = _mm_set_ps(at(3), at(2), at(1), at(0));
      c[3] = _mm_set1_ps(1.f);
    } else {
      auto at = [&](int l) {
        int32_t v;
        std::memcpy(&v, bits + size_t(o.y[l]) * pitch + size_t(o.x[l]) * 4, 4);
        return v;
      };
      DecodeWords(kFormat, _mm_set_epi32(at(3), at(2), at(1), at(0)), c);
    }
#pragma GCC unroll 4
    for (int k = 0; k < (kRed ? 1 : 4); ++k) t.c[k] = c[k];
  }
}

void d3d9TextureUnit::SampleOne(const sh::ShaderSampleRequest& rq, sh::ShaderQuad& out) {
  if (m_decoded && SampleDecodedEdge(rq, out)) return;
  const float lod[4] = {0.f, 0.f, 0.f, 0.f};
  if (SampleQuad(rq, lod, out) || (m_laneVectors && SampleLaneVectors(rq, lod, out))) return;
  SampleLanes(rq, lod, out);
}

namespace {

// Lanes whose texel pairs all lie inside the level, filtered from decoded
// rows in the general path's order: a 3 x 3 block, two row pairs, or each
// lane's pairs. rows(y, n) is decoded row y of n ready ones (red, then green
// `stride` floats on, blue after; the next row `rowSize` floats on).
template <class Rows>
[[gnu::always_inline]] inline void FilterDecoded(const __m128i& x0, const __m128i& y0, const __m128& a, const __m128& b,
                                                 size_t stride, size_t rowSize, Rows& rows, __m128 c[4]) {
  const __m128i dx = _mm_set_epi32(1, 0, 1, 0), dy = _mm_set_epi32(1, 1, 0, 0);
  const __m128i block = _mm_and_si128(_mm_cmpeq_epi32(x0, _mm_add_epi32(_mm_shuffle_epi32(x0, 0), dx)),
                                      _mm_cmpeq_epi32(y0, _mm_add_epi32(_mm_shuffle_epi32(y0, 0), dy)));
  if (_mm_movemask_epi8(block) == 0xFFFF) {
    // A 3 x 3 block: three rows.
    const float* const p = rows(_mm_cvtsi128_si32(y0), 3) + _mm_cvtsi128_si32(x0);
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      const size_t at = size_t(k) * stride;
      const __m128 r0 = _mm_loadu_ps(p + at), r1 = _mm_loadu_ps(p + rowSize + at);
      const __m128 r2 = _mm_loadu_ps(p + 2 * rowSize + at);
      c[k] = Bilinear(_mm_shuffle_ps(r0, r1, _MM_SHUFFLE(1, 0, 1, 0)), _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 1, 2, 1)),
                      _mm_shuffle_ps(r1, r2, _MM_SHUFFLE(1, 0, 1, 0)), _mm_shuffle_ps(r1, r2, _MM_SHUFFLE(2, 1, 2, 1)),
                      a, b);
    }
  } else if (_mm_movemask_epi8(_mm_and_si128(
                 _mm_cmpeq_epi32(x0, _mm_add_epi32(_mm_shuffle_epi32(x0, _MM_SHUFFLE(2, 2, 0, 0)), dx)),
                 _mm_cmpeq_epi32(y0, _mm_shuffle_epi32(y0, _MM_SHUFFLE(2, 2, 0, 0))))) == 0xFFFF) {
    // The top lanes side by side on one row pair, the bottom ones on
    // another (texel edges where interpolation noise floors the two pixel
    // rows to texel rows 0 or 2 apart): four rows.
    const __m128i xb = _mm_srli_si128(x0, 8), yb = _mm_srli_si128(y0, 8);
    const float* const t = rows(_mm_cvtsi128_si32(y0), 2) + _mm_cvtsi128_si32(x0);
    const float* const u = rows(_mm_cvtsi128_si32(yb), 2) + _mm_cvtsi128_si32(xb);
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      const size_t at = size_t(k) * stride;
      const __m128 t0 = _mm_loadu_ps(t + at), t1 = _mm_loadu_ps(t + rowSize + at);
      const __m128 b0 = _mm_loadu_ps(u + at), b1 = _mm_loadu_ps(u + rowSize + at);
      c[k] = Bilinear(_mm_shuffle_ps(t0, b0, _MM_SHUFFLE(1, 0, 1, 0)), _mm_shuffle_ps(t0, b0, _MM_SHUFFLE(2, 1, 2, 1)),
                      _mm_shuffle_ps(t1, b1, _MM_SHUFFLE(1, 0, 1, 0)), _mm_shuffle_ps(t1, b1, _MM_SHUFFLE(2, 1, 2, 1)),
                      a, b);
    }
  } else {
    // Each lane's two texel pairs.
    const LaneOffsets o(x0, y0);
    const float* top[4];
    const float* bottom[4];
    for (int l = 0; l < 4; ++l) {
      top[l] = rows(o.y[l], 2) + o.x[l];
      bottom[l] = top[l] + rowSize;
    }
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      const size_t at = size_t(k) * stride;
      __m128 p00, p01, p10, p11;
      DecodedPairs(top, at, p00, p01);
      DecodedPairs(bottom, at, p10, p11);
      c[k] = Bilinear(p00, p01, p10, p11, a, b);
    }
  }
  c[3] = _mm_set1_ps(1.f);
}

// DecodedPairs on eight lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline void DecodedPairs8(const float* const r[8], size_t at, __m256& left,
                                                                      __m256& right) {
  auto two = [&](int l0, int l1) {
    return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(r[l0] + at)),
                        reinterpret_cast<const __m64*>(r[l1] + at));
  };
  const __m256 lo = _mm256_insertf128_ps(_mm256_castps128_ps256(two(0, 1)), two(4, 5), 1);
  const __m256 hi = _mm256_insertf128_ps(_mm256_castps128_ps256(two(2, 3)), two(6, 7), 1);
  left = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
  right = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}

}  // namespace

// The blur and blend reads of the glare buffers. Every quad takes the steps
// SampleQuad takes for it, with the level, its size and the decoded rows'
// place fetched once; quads past the level's edges or far outside the
// texture go the general way.
void d3d9TextureUnit::SampleRowDecoded(const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[]) {
  if (d3d9WideVectorsOn()) return SampleRowDecodedWide(rq, count, out);
  SampleDecodedQuads(rq, count, out);
}

void d3d9TextureUnit::SampleDecodedQuads(const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[]) {
  const d3d9TexLevel& L = m_level[0][m_baseLevel];
  const __m128 w = _mm_set1_ps(float(L.width)), h = _mm_set1_ps(float(L.height));
  const __m128 limit = _mm_set1_ps(1.0e6f), sign = _mm_set1_ps(-0.f), half = _mm_set1_ps(0.5f);
  const __m128i none = _mm_set1_epi32(-1), lastX = _mm_set1_epi32(L.width - 1), lastY = _mm_set1_epi32(L.height - 1);
  float* const planes = m_decoded->texels.data();
  const uint8_t* const ready = m_decoded->ready.data();
  const size_t stride = size_t(m_decodedStride), rowSize = 3 * stride;
  auto rows = [&](int y, int n) {
    bool all = true;
    for (int j = 0; j < n; ++j) all &= ready[y + j] != 0;
    if (!all) DecodeRows(y, n);
    return planes + size_t(y) * rowSize;
  };
  for (unsigned q = 0; q < count; ++q) {
    const sh::ShaderSampleRequest& r = rq[q];
    const __m128 u = r.coord.c[0], v = r.coord.c[1];
    const __m128 inRange =
        _mm_and_ps(_mm_cmplt_ps(_mm_andnot_ps(sign, u), limit), _mm_cmplt_ps(_mm_andnot_ps(sign, v), limit));
    if ((r.laneMask & 0xF) != 0xF || _mm_movemask_ps(inRange) != 0xF) {
      SampleOne(r, out[q]);
      continue;
    }
    const __m128 fu = _mm_sub_ps(_mm_mul_ps(u, w), half), fv = _mm_sub_ps(_mm_mul_ps(v, h), half);
    const __m128i x0 = Floor4i(fu), y0 = Floor4i(fv);
    const __m128i inside =
        _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(x0, none), _mm_cmplt_epi32(x0, lastX)),
                      _mm_and_si128(_mm_cmpgt_epi32(y0, none), _mm_cmplt_epi32(y0, lastY)));
    if (_mm_movemask_epi8(inside) != 0xFFFF) {
      SampleOne(r, out[q]);
      continue;
    }
    const __m128 a = _mm_sub_ps(fu, _mm_cvtepi32_ps(x0)), b = _mm_sub_ps(fv, _mm_cvtepi32_ps(y0));
    FilterDecoded(x0, y0, a, b, stride, rowSize, rows, out[q].c);
  }
}

// The same reads two quads a step, eight lanes to a 256-bit vector, each lane
// taking the SSE2 form's float operations in the same order (no fused
// multiply-add): two 3 x 3 blocks from their rows side by side, other pairs
// inside the level from each lane's texel pairs; a quad past the edges or far
// outside the texture goes the SSE2 way, as does an odd last quad.
[[gnu::target("avx2")]] void d3d9TextureUnit::SampleRowDecodedWide(const sh::ShaderSampleRequest rq[], unsigned count,
                                                                   sh::ShaderQuad out[]) {
  const d3d9TexLevel& L = m_level[0][m_baseLevel];
  // One texel row has no pair of rows inside the level (and no unsigned bound below).
  if (L.height < 2) return SampleDecodedQuads(rq, count, out);
  const __m256 w = _mm256_set1_ps(float(L.width)), h = _mm256_set1_ps(float(L.height)), half = _mm256_set1_ps(0.5f);
  // The last texel a linear pair can start at inside the level, across and down.
  const __m256i lastX = _mm256_set1_epi32(L.width - 2), lastY = _mm256_set1_epi32(L.height - 2);
  const __m256i dx = _mm256_set_epi32(1, 0, 1, 0, 1, 0, 1, 0), dy = _mm256_set_epi32(1, 1, 0, 0, 1, 1, 0, 0);
  float* const planes = m_decoded->texels.data();
  const uint8_t* const ready = m_decoded->ready.data();
  const size_t stride = size_t(m_decodedStride), rowSize = 3 * stride;
  auto rows = [&](int y, int n) {
    bool all = true;
    for (int j = 0; j < n; ++j) all &= ready[y + j] != 0;
    if (!all) DecodeRows(y, n);
    return planes + size_t(y) * rowSize;
  };
  // Both quads' three rows made ready, their six flags checked at once
  // without a loop (a ready row's flag is 1).
  auto blockRows = [&](int ya, int yb) {
    const uint8_t* const fa = ready + ya;
    const uint8_t* const fb = ready + yb;
    if (!(fa[0] & fa[1] & fa[2] & fb[0] & fb[1] & fb[2])) {
      rows(ya, 3);
      rows(yb, 3);
    }
  };
  unsigned q = 0;
  for (; q + 1 < count; q += 2) {
    const sh::ShaderSampleRequest& r0 = rq[q];
    const sh::ShaderSampleRequest& r1 = rq[q + 1];
    const __m256 u = _mm256_set_m128(r1.coord.c[0], r0.coord.c[0]), v = _mm256_set_m128(r1.coord.c[1], r0.coord.c[1]);
    const __m256 fu = _mm256_sub_ps(_mm256_mul_ps(u, w), half), fv = _mm256_sub_ps(_mm256_mul_ps(v, h), half);
    // Floors as floats, then as integers: NaN and values past the integers'
    // range give the most negative integer, outside the level. A lane whose
    // pair lies inside the level also lies within the SSE2 form's range check.
    const __m256 fx = _mm256_floor_ps(fu), fy = _mm256_floor_ps(fv);
    const __m256i x0 = _mm256_cvttps_epi32(fx), y0 = _mm256_cvttps_epi32(fy);
    // 0 <= x0 <= width - 2 as one unsigned comparison, y0 the same.
    const __m256i inside = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(x0, lastX), x0),
                                            _mm256_cmpeq_epi32(_mm256_min_epu32(y0, lastY), y0));
    const unsigned ranged = (r0.laneMask & 0xF) | (r1.laneMask & 0xF) << 4;
    const unsigned within = unsigned(_mm256_movemask_epi8(inside));
    const __m256 a = _mm256_sub_ps(fu, fx), b = _mm256_sub_ps(fv, fy);
    const __m256i rowed = _mm256_cmpeq_epi32(y0, _mm256_add_epi32(_mm256_shuffle_epi32(y0, 0), dy));
    const __m256i block = _mm256_and_si256(_mm256_cmpeq_epi32(x0, _mm256_add_epi32(_mm256_shuffle_epi32(x0, 0), dx)), rowed);
    if (ranged == 0xFF && (within & unsigned(_mm256_movemask_epi8(block))) == 0xFFFFFFFFu) {
      // Both quads 3 x 3 blocks: their three rows side by side.
      const int ya = _mm_cvtsi128_si32(_mm256_castsi256_si128(y0));
      const int yb = _mm_cvtsi128_si32(_mm256_extracti128_si256(y0, 1));
      blockRows(ya, yb);
      const float* const p0 = planes + size_t(ya) * rowSize + _mm_cvtsi128_si32(_mm256_castsi256_si128(x0));
      const float* const p1 = planes + size_t(yb) * rowSize + _mm_cvtsi128_si32(_mm256_extracti128_si256(x0, 1));
      __m128* const c0 = out[q].c;
      __m128* const c1 = out[q + 1].c;
#pragma GCC unroll 3
      for (int k = 0; k < 3; ++k) {
        const size_t at = size_t(k) * stride;
        const __m256 t0 = _mm256_loadu2_m128(p1 + at, p0 + at);
        const __m256 t1 = _mm256_loadu2_m128(p1 + rowSize + at, p0 + rowSize + at);
        const __m256 t2 = _mm256_loadu2_m128(p1 + 2 * rowSize + at, p0 + 2 * rowSize + at);
        const __m256 p00 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 p01 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 1, 2, 1));
        const __m256 p10 = _mm256_shuffle_ps(t1, t2, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 p11 = _mm256_shuffle_ps(t1, t2, _MM_SHUFFLE(2, 1, 2, 1));
        const __m256 top = _mm256_add_ps(p00, _mm256_mul_ps(_mm256_sub_ps(p01, p00), a));
        const __m256 bottom = _mm256_add_ps(p10, _mm256_mul_ps(_mm256_sub_ps(p11, p10), a));
        const __m256 f = _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), b));
        c1[k] = _mm256_extractf128_ps(f, 1);
        c0[k] = _mm256_castps256_ps128(f);
      }
      c0[3] = c1[3] = _mm_set1_ps(1.f);
      continue;
    }
    if (ranged == 0xFF && within == 0xFFFFFFFFu && _mm256_movemask_epi8(rowed) == -1) {
      // Each quad's lanes on its 3 x 3 block's rows, their columns up to two
      // texels apart (texel centres across, where interpolation noise floors
      // lanes either side): three rows four texels wide from the quad's
      // leftmost column, each lane's texels picked out of them.
      __m256i left = _mm256_min_epi32(x0, _mm256_shuffle_epi32(x0, _MM_SHUFFLE(1, 0, 3, 2)));
      left = _mm256_min_epi32(left, _mm256_shuffle_epi32(left, _MM_SHUFFLE(2, 3, 0, 1)));
      const __m256i ox = _mm256_sub_epi32(x0, left);
      // (A load four texels wide from the level's last but one column would pass the row's end.)
      const __m256i far = _mm256_or_si256(_mm256_cmpgt_epi32(ox, _mm256_set1_epi32(2)),
                                          _mm256_cmpgt_epi32(left, _mm256_set1_epi32(L.width - 3)));
      if (_mm256_testz_si256(far, far)) {
        const int ya = _mm_cvtsi128_si32(_mm256_castsi256_si128(y0));
        const int yb = _mm_cvtsi128_si32(_mm256_extracti128_si256(y0, 1));
        blockRows(ya, yb);
        const float* const p0 = planes + size_t(ya) * rowSize + _mm_cvtsi128_si32(_mm256_castsi256_si128(left));
        const float* const p1 = planes + size_t(yb) * rowSize + _mm_cvtsi128_si32(_mm256_extracti128_si256(left, 1));
        const __m256i ox1 = _mm256_add_epi32(ox, _mm256_set1_epi32(1));
        __m128* const c0 = out[q].c;
        __m128* const c1 = out[q + 1].c;
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
          const size_t at = size_t(k) * stride;
          const __m256 t0 = _mm256_loadu2_m128(p1 + at, p0 + at);
          const __m256 t1 = _mm256_loadu2_m128(p1 + rowSize + at, p0 + rowSize + at);
          const __m256 t2 = _mm256_loadu2_m128(p1 + 2 * rowSize + at, p0 + 2 * rowSize + at);
          const __m256 l1 = _mm256_permutevar_ps(t1, ox), r1 = _mm256_permutevar_ps(t1, ox1);
          // Lanes 0 and 1 of each quad weigh rows 0 and 1, lanes 2 and 3 rows 1 and 2.
          const __m256 p00 = _mm256_blend_ps(_mm256_permutevar_ps(t0, ox), l1, 0xCC);
          const __m256 p01 = _mm256_blend_ps(_mm256_permutevar_ps(t0, ox1), r1, 0xCC);
          const __m256 p10 = _mm256_blend_ps(l1, _mm256_permutevar_ps(t2, ox), 0xCC);
          const __m256 p11 = _mm256_blend_ps(r1, _mm256_permutevar_ps(t2, ox1), 0xCC);
          const __m256 top = _mm256_add_ps(p00, _mm256_mul_ps(_mm256_sub_ps(p01, p00), a));
          const __m256 bottom = _mm256_add_ps(p10, _mm256_mul_ps(_mm256_sub_ps(p11, p10), a));
          const __m256 f = _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), b));
          c1[k] = _mm256_extractf128_ps(f, 1);
          c0[k] = _mm256_castps256_ps128(f);
        }
        c0[3] = c1[3] = _mm_set1_ps(1.f);
        continue;
      }
    }
    if (ranged == 0xFF && within == 0xFFFFFFFFu) {
      // Each lane's two texel pairs (lanes floored apart by interpolation
      // noise at texel centres), eight lanes at once.
      alignas(32) int32_t at[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(at),
                         _mm256_add_epi32(_mm256_mullo_epi32(y0, _mm256_set1_epi32(int(rowSize))), x0));
      alignas(32) int32_t ys[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(ys), y0);
      bool all = true;
      for (int l = 0; l < 8; ++l) all &= (ready[ys[l]] & ready[ys[l] + 1]) != 0;
      if (!all)
        for (int l = 0; l < 8; ++l) rows(ys[l], 2);
      const float* p[8];
      for (int l = 0; l < 8; ++l) p[l] = planes + at[l];
      __m128* const c0 = out[q].c;
      __m128* const c1 = out[q + 1].c;
#pragma GCC unroll 3
      for (int k = 0; k < 3; ++k) {
        __m256 p00, p01, p10, p11;
        DecodedPairs8(p, size_t(k) * stride, p00, p01);
        DecodedPairs8(p, size_t(k) * stride + rowSize, p10, p11);
        const __m256 top = _mm256_add_ps(p00, _mm256_mul_ps(_mm256_sub_ps(p01, p00), a));
        const __m256 bottom = _mm256_add_ps(p10, _mm256_mul_ps(_mm256_sub_ps(p11, p10), a));
        const __m256 f = _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), b));
        c1[k] = _mm256_extractf128_ps(f, 1);
        c0[k] = _mm256_castps256_ps128(f);
      }
      c0[3] = c1[3] = _mm_set1_ps(1.f);
      continue;
    }
    // A quad past the level's edges or with lanes left out: both the SSE2 way.
    SampleDecodedQuads(rq + q, 2, out + q);
  }
  if (q < count) SampleDecodedQuads(rq + q, 1, out + q);
}

// Rows y .. y + n - 1 made ready, in the vector width of the reads.
void d3d9TextureUnit::DecodeRows(int y, int n) {
  float* const r = m_decoded->texels.data() + size_t(y) * 3 * size_t(m_decodedStride);
  const bool wide = d3d9WideVectorsOn();
  for (int j = 0; j < n; ++j) {
    if (m_decoded->ready[size_t(y + j)]) continue;
    float* const row = r + size_t(j) * 3 * size_t(m_decodedStride);
    if (wide)
      DecodeRowWide(y + j, row);
    else
      DecodeRow(y + j, row);
  }
}

// DecodeRow eight texels a step, for the 256-bit reads (whose vectors would
// otherwise meet the SSE2 form's code with their upper halves in use).
[[gnu::target("avx2")]] void d3d9TextureUnit::DecodeRowWide(int y, float* row) {
  const d3d9TexLevel& L = m_level[0][m_baseLevel];
  const uint8_t* src = L.bits + size_t(y) * L.pitch;
  const size_t stride = size_t(m_decodedStride);
  const __m256 k5 = _mm256_set1_ps(31.f), k6 = _mm256_set1_ps(63.f);
  int x = 0;
  for (; x + 8 <= L.width; x += 8) {
    const __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(x) * 2)));
    _mm256_storeu_ps(row + x, _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(v, 11)), k5));
    _mm256_storeu_ps(row + stride + x,
                     _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 5), _mm256_set1_epi32(63))), k6));
    _mm256_storeu_ps(row + 2 * stride + x,
                     _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(v, _mm256_set1_epi32(31))), k5));
  }
  // The last texels four at a time: a row's planes lie next to each other.
  for (; x < L.width; x += 4) {
    uint16_t t[4] = {};
    std::memcpy(t, src + size_t(x) * 2, size_t(std::min(4, L.width - x)) * 2);
    __m128 c[3];
    Decode565(_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t)), _mm_setzero_si128()), c);
    for (int k = 0; k < 3; ++k) _mm_storeu_ps(row + size_t(k) * stride + size_t(x), c[k]);
  }
  m_decoded->ready[size_t(y)] = 1;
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
