// The general read of the texture units, lane by lane: cube faces, each
// address mode with the border colour, every format's decode (sRGB too), the
// point and linear filters and the mix of two levels. Every other path keeps
// this one's float steps, so that all read the same bits; it takes what they
// leave (cube textures, far coordinates, mixed levels on four lanes).

#include "platform/d3d9/d3d9Sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d9/d3d9SamplerVector.h"

using namespace d3d9sampler;

namespace {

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
