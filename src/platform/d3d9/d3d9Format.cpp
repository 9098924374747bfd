// Pixel layouts and conversions of the software device's formats. Unsigned
// normalised channels round to nearest; missing colour channels read as 1 and
// missing alpha as 1, as Direct3D 9 samplers return them.
#include "platform/d3d9/d3d9Format.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

using std::ptrdiff_t;

namespace {

constexpr uint16_t kColourTex = d3d9Fmt_Texture;
constexpr uint16_t kColourRT = d3d9Fmt_Texture | d3d9Fmt_RenderTarget;

const d3d9FormatInfo kFormats[] = {
    {D3DFMT_A8R8G8B8, 4, 1, kColourRT | d3d9Fmt_BackBuffer | d3d9Fmt_SrgbRead | d3d9Fmt_SrgbWrite},
    {D3DFMT_X8R8G8B8, 4, 1, kColourRT | d3d9Fmt_BackBuffer | d3d9Fmt_Display | d3d9Fmt_SrgbRead | d3d9Fmt_SrgbWrite},
    {D3DFMT_R5G6B5, 2, 1, kColourRT | d3d9Fmt_BackBuffer | d3d9Fmt_Display},
    {D3DFMT_X1R5G5B5, 2, 1, kColourRT | d3d9Fmt_BackBuffer | d3d9Fmt_Display},
    {D3DFMT_A1R5G5B5, 2, 1, kColourRT | d3d9Fmt_BackBuffer},
    {D3DFMT_A4R4G4B4, 2, 1, kColourRT},
    {D3DFMT_A2B10G10R10, 4, 1, kColourRT},
    {D3DFMT_A8B8G8R8, 4, 1, kColourRT | d3d9Fmt_SrgbRead},
    {D3DFMT_X8B8G8R8, 4, 1, kColourRT | d3d9Fmt_SrgbRead},
    {D3DFMT_G16R16, 4, 1, kColourRT},
    {D3DFMT_A2R10G10B10, 4, 1, kColourRT | d3d9Fmt_BackBuffer | d3d9Fmt_Display},
    {D3DFMT_A16B16G16R16, 8, 1, kColourRT},
    {D3DFMT_L8, 1, 1, kColourTex | d3d9Fmt_SrgbRead},
    {D3DFMT_A8L8, 2, 1, kColourTex | d3d9Fmt_SrgbRead},
    {D3DFMT_A8, 1, 1, kColourTex},
    {D3DFMT_L16, 2, 1, kColourTex},
    {D3DFMT_V8U8, 2, 1, kColourTex},
    {D3DFMT_Q8W8V8U8, 4, 1, kColourTex},
    {D3DFMT_V16U16, 4, 1, kColourTex},
    {D3DFMT_Q16W16V16U16, 8, 1, kColourTex},
    {D3DFMT_R16F, 2, 1, kColourRT},
    {D3DFMT_G16R16F, 4, 1, kColourRT},
    {D3DFMT_A16B16G16R16F, 8, 1, kColourRT},
    {D3DFMT_R32F, 4, 1, kColourRT},
    {D3DFMT_G32R32F, 8, 1, kColourRT},
    {D3DFMT_A32B32G32R32F, 16, 1, kColourRT},
    {D3DFMT_DXT1, 8, 4, kColourTex | d3d9Fmt_Compressed | d3d9Fmt_SrgbRead},
    {D3DFMT_DXT3, 16, 4, kColourTex | d3d9Fmt_Compressed | d3d9Fmt_SrgbRead},
    {D3DFMT_DXT5, 16, 4, kColourTex | d3d9Fmt_Compressed | d3d9Fmt_SrgbRead},
    {D3DFMT_D16_LOCKABLE, 2, 1, d3d9Fmt_Depth | d3d9Fmt_Lockable},
    {D3DFMT_D16, 2, 1, d3d9Fmt_Depth},
    {D3DFMT_D24X8, 4, 1, d3d9Fmt_Depth},
    {D3DFMT_D24S8, 4, 1, d3d9Fmt_Depth | d3d9Fmt_Stencil},
    {D3DFMT_D32, 4, 1, d3d9Fmt_Depth},
};

float Sat(float v) { return std::isnan(v) ? 0.f : (v < 0.f ? 0.f : (v > 1.f ? 1.f : v)); }

// In double: 24-bit depth values do not fit a float's mantissa with the rounding half.
uint32_t ToUnorm(float v, int bits) {
  const double maxv = double((1u << bits) - 1);
  return uint32_t(double(Sat(v)) * maxv + 0.5);
}
float FromUnorm(uint32_t v, int bits) { return float(double(v) / double((1u << bits) - 1)); }

int32_t ToSnorm(float v, int bits) {
  const float maxv = float((1 << (bits - 1)) - 1);
  if (std::isnan(v)) v = 0.f;
  v = std::min(1.f, std::max(-1.f, v));
  return int32_t(std::lround(v * maxv));
}
float FromSnorm(int32_t v, int bits) {
  const float maxv = float((1 << (bits - 1)) - 1);
  return std::max(-1.f, float(v) / maxv);
}
int32_t SignExtend(uint32_t v, int bits) { return int32_t(v << (32 - bits)) >> (32 - bits); }

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
float LoadF(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
void StoreF(uint8_t* p, float v) { std::memcpy(p, &v, 4); }

float Luminance(const d3d9Colour& c) { return 0.2125f * c.r + 0.7154f * c.g + 0.0721f * c.b; }

}  // namespace

const d3d9FormatInfo* d3d9FindFormat(D3DFORMAT format) {
  for (const d3d9FormatInfo& f : kFormats)
    if (f.format == format) return &f;
  return nullptr;
}

UINT d3d9RowBytes(const d3d9FormatInfo& info, UINT width) {
  return (width + info.blockSize - 1) / info.blockSize * info.bytes;
}
UINT d3d9BlockRows(const d3d9FormatInfo& info, UINT height) { return (height + info.blockSize - 1) / info.blockSize; }
UINT d3d9Pitch(const d3d9FormatInfo& info, UINT width) { return (d3d9RowBytes(info, width) + 3) & ~3u; }

d3d9Colour d3d9ColourFromARGB(D3DCOLOR c) {
  return {FromUnorm((c >> 16) & 255, 8), FromUnorm((c >> 8) & 255, 8), FromUnorm(c & 255, 8), FromUnorm(c >> 24, 8)};
}
D3DCOLOR d3d9ColourToARGB(const d3d9Colour& c) {
  return (ToUnorm(c.a, 8) << 24) | (ToUnorm(c.r, 8) << 16) | (ToUnorm(c.g, 8) << 8) | ToUnorm(c.b, 8);
}

float d3d9HalfToFloat(uint16_t h) {
  const uint32_t sign = uint32_t(h & 0x8000) << 16;
  const uint32_t exp = (h >> 10) & 0x1F;
  uint32_t mant = h & 0x3FF;
  uint32_t bits;
  if (exp == 0) {
    if (mant == 0) {
      bits = sign;
    } else {  // subnormal: normalise
      int e = -1;
      do {
        ++e;
        mant <<= 1;
      } while (!(mant & 0x400));
      bits = sign | (uint32_t(127 - 15 - e) << 23) | ((mant & 0x3FF) << 13);
    }
  } else if (exp == 31) {
    bits = sign | 0x7F800000 | (mant << 13);
  } else {
    bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

uint16_t d3d9FloatToHalf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  const uint16_t sign = uint16_t((bits >> 16) & 0x8000);
  const int32_t exp = int32_t((bits >> 23) & 0xFF);
  uint32_t mant = bits & 0x7FFFFF;
  if (exp == 255) return uint16_t(sign | 0x7C00 | (mant ? 0x200 : 0));
  const int32_t e = exp - 127 + 15;
  if (e >= 31) return uint16_t(sign | 0x7C00);
  if (e <= 0) {
    if (e < -10) return sign;
    mant |= 0x800000;
    const int shift = 14 - e;
    uint32_t half = mant >> shift;
    const uint32_t rest = mant & ((1u << shift) - 1), halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1))) ++half;
    return uint16_t(sign | half);
  }
  uint32_t half = (uint32_t(e) << 10) | (mant >> 13);
  const uint32_t rest = mant & 0x1FFF;
  if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;  // may carry into the exponent: still right
  return uint16_t(sign | half);
}

void d3d9DecodePixels(D3DFORMAT format, const uint8_t* p, int count, d3d9Colour* out) {
  for (int i = 0; i < count; ++i) {
    d3d9Colour& c = out[i];
    c = {1.f, 1.f, 1.f, 1.f};
    switch (format) {
      case D3DFMT_A8R8G8B8:
      case D3DFMT_X8R8G8B8: {
        const uint32_t v = Load32(p + 4 * i);
        c = {FromUnorm((v >> 16) & 255, 8), FromUnorm((v >> 8) & 255, 8), FromUnorm(v & 255, 8),
             format == D3DFMT_A8R8G8B8 ? FromUnorm(v >> 24, 8) : 1.f};
        break;
      }
      case D3DFMT_A8B8G8R8:
      case D3DFMT_X8B8G8R8: {
        const uint32_t v = Load32(p + 4 * i);
        c = {FromUnorm(v & 255, 8), FromUnorm((v >> 8) & 255, 8), FromUnorm((v >> 16) & 255, 8),
             format == D3DFMT_A8B8G8R8 ? FromUnorm(v >> 24, 8) : 1.f};
        break;
      }
      case D3DFMT_R5G6B5: {
        const uint32_t v = Load16(p + 2 * i);
        c = {FromUnorm(v >> 11, 5), FromUnorm((v >> 5) & 63, 6), FromUnorm(v & 31, 5), 1.f};
        break;
      }
      case D3DFMT_X1R5G5B5:
      case D3DFMT_A1R5G5B5: {
        const uint32_t v = Load16(p + 2 * i);
        c = {FromUnorm((v >> 10) & 31, 5), FromUnorm((v >> 5) & 31, 5), FromUnorm(v & 31, 5),
             format == D3DFMT_A1R5G5B5 ? float(v >> 15) : 1.f};
        break;
      }
      case D3DFMT_A4R4G4B4: {
        const uint32_t v = Load16(p + 2 * i);
        c = {FromUnorm((v >> 8) & 15, 4), FromUnorm((v >> 4) & 15, 4), FromUnorm(v & 15, 4), FromUnorm(v >> 12, 4)};
        break;
      }
      case D3DFMT_A2R10G10B10:
      case D3DFMT_A2B10G10R10: {
        const uint32_t v = Load32(p + 4 * i);
        const float hi = FromUnorm((v >> 20) & 1023, 10), lo = FromUnorm(v & 1023, 10);
        c = {format == D3DFMT_A2R10G10B10 ? hi : lo, FromUnorm((v >> 10) & 1023, 10),
             format == D3DFMT_A2R10G10B10 ? lo : hi, FromUnorm(v >> 30, 2)};
        break;
      }
      case D3DFMT_G16R16: {
        const uint32_t v = Load32(p + 4 * i);
        c.r = FromUnorm(v & 0xFFFF, 16);
        c.g = FromUnorm(v >> 16, 16);
        break;
      }
      case D3DFMT_A16B16G16R16: {
        const uint8_t* q = p + 8 * i;
        c = {FromUnorm(Load16(q), 16), FromUnorm(Load16(q + 2), 16), FromUnorm(Load16(q + 4), 16),
             FromUnorm(Load16(q + 6), 16)};
        break;
      }
      case D3DFMT_L8:
        c.r = c.g = c.b = FromUnorm(p[i], 8);
        break;
      case D3DFMT_A8L8:
        c.r = c.g = c.b = FromUnorm(p[2 * i], 8);
        c.a = FromUnorm(p[2 * i + 1], 8);
        break;
      case D3DFMT_A8:
        c = {0.f, 0.f, 0.f, FromUnorm(p[i], 8)};
        break;
      case D3DFMT_L16:
        c.r = c.g = c.b = FromUnorm(Load16(p + 2 * i), 16);
        break;
      case D3DFMT_V8U8:
        c.r = FromSnorm(int8_t(p[2 * i]), 8);
        c.g = FromSnorm(int8_t(p[2 * i + 1]), 8);
        break;
      case D3DFMT_Q8W8V8U8: {
        const uint8_t* q = p + 4 * i;
        c = {FromSnorm(int8_t(q[0]), 8), FromSnorm(int8_t(q[1]), 8), FromSnorm(int8_t(q[2]), 8),
             FromSnorm(int8_t(q[3]), 8)};
        break;
      }
      case D3DFMT_V16U16: {
        const uint32_t v = Load32(p + 4 * i);
        c.r = FromSnorm(SignExtend(v & 0xFFFF, 16), 16);
        c.g = FromSnorm(SignExtend(v >> 16, 16), 16);
        break;
      }
      case D3DFMT_Q16W16V16U16: {
        const uint8_t* q = p + 8 * i;
        c = {FromSnorm(int16_t(Load16(q)), 16), FromSnorm(int16_t(Load16(q + 2)), 16),
             FromSnorm(int16_t(Load16(q + 4)), 16), FromSnorm(int16_t(Load16(q + 6)), 16)};
        break;
      }
      case D3DFMT_R16F:
        c.r = d3d9HalfToFloat(Load16(p + 2 * i));
        break;
      case D3DFMT_G16R16F:
        c.r = d3d9HalfToFloat(Load16(p + 4 * i));
        c.g = d3d9HalfToFloat(Load16(p + 4 * i + 2));
        break;
      case D3DFMT_A16B16G16R16F: {
        const uint8_t* q = p + 8 * i;
        c = {d3d9HalfToFloat(Load16(q)), d3d9HalfToFloat(Load16(q + 2)), d3d9HalfToFloat(Load16(q + 4)),
             d3d9HalfToFloat(Load16(q + 6))};
        break;
      }
      case D3DFMT_R32F:
        c.r = LoadF(p + 4 * i);
        break;
      case D3DFMT_G32R32F:
        c.r = LoadF(p + 8 * i);
        c.g = LoadF(p + 8 * i + 4);
        break;
      case D3DFMT_A32B32G32R32F: {
        const uint8_t* q = p + 16 * i;
        c = {LoadF(q), LoadF(q + 4), LoadF(q + 8), LoadF(q + 12)};
        break;
      }
      default:
        c = {0.f, 0.f, 0.f, 0.f};
        break;
    }
  }
}

void d3d9EncodePixels(D3DFORMAT format, const d3d9Colour* in, int count, uint8_t* p) {
  for (int i = 0; i < count; ++i) {
    const d3d9Colour& c = in[i];
    switch (format) {
      case D3DFMT_A8R8G8B8:
      case D3DFMT_X8R8G8B8:
        Store32(p + 4 * i, ((format == D3DFMT_A8R8G8B8 ? ToUnorm(c.a, 8) : 255u) << 24) | (ToUnorm(c.r, 8) << 16) |
                               (ToUnorm(c.g, 8) << 8) | ToUnorm(c.b, 8));
        break;
      case D3DFMT_A8B8G8R8:
      case D3DFMT_X8B8G8R8:
        Store32(p + 4 * i, ((format == D3DFMT_A8B8G8R8 ? ToUnorm(c.a, 8) : 255u) << 24) | (ToUnorm(c.b, 8) << 16) |
                               (ToUnorm(c.g, 8) << 8) | ToUnorm(c.r, 8));
        break;
      case D3DFMT_R5G6B5:
        Store16(p + 2 * i, uint16_t((ToUnorm(c.r, 5) << 11) | (ToUnorm(c.g, 6) << 5) | ToUnorm(c.b, 5)));
        break;
      case D3DFMT_X1R5G5B5:
      case D3DFMT_A1R5G5B5:
        Store16(p + 2 * i, uint16_t(((format == D3DFMT_A1R5G5B5 ? ToUnorm(c.a, 1) : 1u) << 15) |
                                    (ToUnorm(c.r, 5) << 10) | (ToUnorm(c.g, 5) << 5) | ToUnorm(c.b, 5)));
        break;
      case D3DFMT_A4R4G4B4:
        Store16(p + 2 * i, uint16_t((ToUnorm(c.a, 4) << 12) | (ToUnorm(c.r, 4) << 8) | (ToUnorm(c.g, 4) << 4) |
                                    ToUnorm(c.b, 4)));
        break;
      case D3DFMT_A2R10G10B10:
        Store32(p + 4 * i,
                (ToUnorm(c.a, 2) << 30) | (ToUnorm(c.r, 10) << 20) | (ToUnorm(c.g, 10) << 10) | ToUnorm(c.b, 10));
        break;
      case D3DFMT_A2B10G10R10:
        Store32(p + 4 * i,
                (ToUnorm(c.a, 2) << 30) | (ToUnorm(c.b, 10) << 20) | (ToUnorm(c.g, 10) << 10) | ToUnorm(c.r, 10));
        break;
      case D3DFMT_G16R16:
        Store32(p + 4 * i, (ToUnorm(c.g, 16) << 16) | ToUnorm(c.r, 16));
        break;
      case D3DFMT_A16B16G16R16: {
        uint8_t* q = p + 8 * i;
        Store16(q, uint16_t(ToUnorm(c.r, 16)));
        Store16(q + 2, uint16_t(ToUnorm(c.g, 16)));
        Store16(q + 4, uint16_t(ToUnorm(c.b, 16)));
        Store16(q + 6, uint16_t(ToUnorm(c.a, 16)));
        break;
      }
      case D3DFMT_L8:
        p[i] = uint8_t(ToUnorm(Luminance(c), 8));
        break;
      case D3DFMT_A8L8:
        p[2 * i] = uint8_t(ToUnorm(Luminance(c), 8));
        p[2 * i + 1] = uint8_t(ToUnorm(c.a, 8));
        break;
      case D3DFMT_A8:
        p[i] = uint8_t(ToUnorm(c.a, 8));
        break;
      case D3DFMT_L16:
        Store16(p + 2 * i, uint16_t(ToUnorm(Luminance(c), 16)));
        break;
      case D3DFMT_V8U8:
        p[2 * i] = uint8_t(ToSnorm(c.r, 8));
        p[2 * i + 1] = uint8_t(ToSnorm(c.g, 8));
        break;
      case D3DFMT_Q8W8V8U8: {
        uint8_t* q = p + 4 * i;
        q[0] = uint8_t(ToSnorm(c.r, 8));
        q[1] = uint8_t(ToSnorm(c.g, 8));
        q[2] = uint8_t(ToSnorm(c.b, 8));
        q[3] = uint8_t(ToSnorm(c.a, 8));
        break;
      }
      case D3DFMT_V16U16:
        Store32(p + 4 * i, (uint32_t(ToSnorm(c.g, 16)) << 16) | (uint32_t(ToSnorm(c.r, 16)) & 0xFFFF));
        break;
      case D3DFMT_Q16W16V16U16: {
        uint8_t* q = p + 8 * i;
        Store16(q, uint16_t(ToSnorm(c.r, 16)));
        Store16(q + 2, uint16_t(ToSnorm(c.g, 16)));
        Store16(q + 4, uint16_t(ToSnorm(c.b, 16)));
        Store16(q + 6, uint16_t(ToSnorm(c.a, 16)));
        break;
      }
      case D3DFMT_R16F:
        Store16(p + 2 * i, d3d9FloatToHalf(c.r));
        break;
      case D3DFMT_G16R16F:
        Store16(p + 4 * i, d3d9FloatToHalf(c.r));
        Store16(p + 4 * i + 2, d3d9FloatToHalf(c.g));
        break;
      case D3DFMT_A16B16G16R16F: {
        uint8_t* q = p + 8 * i;
        Store16(q, d3d9FloatToHalf(c.r));
        Store16(q + 2, d3d9FloatToHalf(c.g));
        Store16(q + 4, d3d9FloatToHalf(c.b));
        Store16(q + 6, d3d9FloatToHalf(c.a));
        break;
      }
      case D3DFMT_R32F:
        StoreF(p + 4 * i, c.r);
        break;
      case D3DFMT_G32R32F:
        StoreF(p + 8 * i, c.r);
        StoreF(p + 8 * i + 4, c.g);
        break;
      case D3DFMT_A32B32G32R32F: {
        uint8_t* q = p + 16 * i;
        StoreF(q, c.r);
        StoreF(q + 4, c.g);
        StoreF(q + 8, c.b);
        StoreF(q + 12, c.a);
        break;
      }
      default:
        break;
    }
  }
}

// ---- block compression ----------------------------------------------------

namespace {

d3d9Colour From565(uint16_t v) { return {FromUnorm(v >> 11, 5), FromUnorm((v >> 5) & 63, 6), FromUnorm(v & 31, 5), 1.f}; }
uint16_t To565(const d3d9Colour& c) {
  return uint16_t((ToUnorm(c.r, 5) << 11) | (ToUnorm(c.g, 6) << 5) | ToUnorm(c.b, 5));
}
d3d9Colour Mix(const d3d9Colour& a, const d3d9Colour& b, float wa, float wb, float div) {
  return {(a.r * wa + b.r * wb) / div, (a.g * wa + b.g * wb) / div, (a.b * wa + b.b * wb) / div, 1.f};
}

void DecodeColourBlock(const uint8_t* b, d3d9Colour out[16], bool allowTransparent) {
  const uint16_t c0 = Load16(b), c1 = Load16(b + 2);
  d3d9Colour pal[4] = {From565(c0), From565(c1), {}, {}};
  if (c0 > c1 || !allowTransparent) {
    pal[2] = Mix(pal[0], pal[1], 2.f, 1.f, 3.f);
    pal[3] = Mix(pal[0], pal[1], 1.f, 2.f, 3.f);
  } else {
    pal[2] = Mix(pal[0], pal[1], 1.f, 1.f, 2.f);
    pal[3] = {0.f, 0.f, 0.f, 0.f};
  }
  const uint32_t idx = Load32(b + 4);
  for (int i = 0; i < 16; ++i) out[i] = pal[(idx >> (2 * i)) & 3];
}

float Dist2(const d3d9Colour& a, const d3d9Colour& b) {
  const float dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

// Endpoints are the two pixels farthest apart (so two-colour blocks come out
// exact); each pixel takes the nearest palette entry. With transparent pixels
// (DXT1 only) the three-colour mode is used and they take index 3.
void EncodeColourBlock(const d3d9Colour in[16], uint8_t* b, bool dxt1Alpha) {
  bool transparent = false;
  d3d9Colour px[16];
  int n = 0;
  for (int i = 0; i < 16; ++i) {
    if (dxt1Alpha && in[i].a < 0.5f) {
      transparent = true;
      continue;
    }
    px[n++] = {Sat(in[i].r), Sat(in[i].g), Sat(in[i].b), 1.f};
  }
  d3d9Colour lo = {0.f, 0.f, 0.f, 1.f}, hi = lo;
  float farthest = -1.f;
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) {
      const float d = Dist2(px[i], px[j]);
      if (d > farthest) farthest = d, hi = px[i], lo = px[j];
    }
  uint16_t c0 = To565(hi), c1 = To565(lo);
  if (transparent) {
    if (c0 > c1) std::swap(c0, c1);
  } else {
    if (c0 < c1) std::swap(c0, c1);
    if (c0 == c1) {
      // One colour: four-colour mode needs c0 > c1; index 0 covers every pixel.
      if (c1 > 0) --c1; else ++c0;
    }
  }
  Store16(b, c0);
  Store16(b + 2, c1);
  d3d9Colour pal[4];
  {
    uint8_t tmp[8];
    std::memcpy(tmp, b, 4);
    Store32(tmp + 4, 0xE4);  // pixels 0..3 take indices 0,1,2,3
    d3d9Colour decoded[16];
    DecodeColourBlock(tmp, decoded, true);
    for (int k = 0; k < 4; ++k) pal[k] = decoded[k];
  }
  uint32_t idx = 0;
  const int entries = transparent ? 3 : 4;
  for (int i = 0; i < 16; ++i) {
    int best = 0;
    if (transparent && in[i].a < 0.5f) {
      best = 3;
    } else {
      float bestD = 1e30f;
      for (int k = 0; k < entries; ++k) {
        const float d = Dist2(in[i], pal[k]);
        if (d < bestD) bestD = d, best = k;
      }
    }
    idx |= uint32_t(best) << (2 * i);
  }
  Store32(b + 4, idx);
}

void DecodeAlphaBlock5(const uint8_t* b, float out[16]) {
  const float a0 = FromUnorm(b[0], 8), a1 = FromUnorm(b[1], 8);
  float pal[8] = {a0, a1};
  if (b[0] > b[1]) {
    for (int k = 1; k < 7; ++k) pal[k + 1] = (a0 * float(7 - k) + a1 * float(k)) / 7.f;
  } else {
    for (int k = 1; k < 5; ++k) pal[k + 1] = (a0 * float(5 - k) + a1 * float(k)) / 5.f;
    pal[6] = 0.f;
    pal[7] = 1.f;
  }
  uint64_t idx = 0;
  for (int k = 0; k < 6; ++k) idx |= uint64_t(b[2 + k]) << (8 * k);
  for (int i = 0; i < 16; ++i) out[i] = pal[(idx >> (3 * i)) & 7];
}

void EncodeAlphaBlock5(const d3d9Colour in[16], uint8_t* b) {
  uint32_t lo = 255, hi = 0;
  for (int i = 0; i < 16; ++i) {
    const uint32_t a = ToUnorm(in[i].a, 8);
    lo = std::min(lo, a);
    hi = std::max(hi, a);
  }
  if (hi == lo) {  // eight-value mode needs a0 > a1
    if (hi < 255) ++hi; else --lo;
  }
  b[0] = uint8_t(hi);
  b[1] = uint8_t(lo);
  float pal[16];
  uint8_t probe[8] = {b[0], b[1], 0x88, 0xC6, 0xFA, 0, 0, 0};  // pixels 0..7 take indices 0..7
  DecodeAlphaBlock5(probe, pal);
  uint64_t idx = 0;
  for (int i = 0; i < 16; ++i) {
    int best = 0;
    float bestD = 1e30f;
    for (int k = 0; k < 8; ++k) {
      const float d = std::fabs(pal[k] - Sat(in[i].a));
      if (d < bestD) bestD = d, best = k;
    }
    idx |= uint64_t(best) << (3 * i);
  }
  for (int k = 0; k < 6; ++k) b[2 + k] = uint8_t(idx >> (8 * k));
}

}  // namespace

void d3d9DecodeBlock(D3DFORMAT format, const uint8_t* b, d3d9Colour out[16]) {
  switch (format) {
    case D3DFMT_DXT1:
      DecodeColourBlock(b, out, true);
      break;
    case D3DFMT_DXT3:
      DecodeColourBlock(b + 8, out, false);
      for (int i = 0; i < 16; ++i) out[i].a = FromUnorm((b[i / 2] >> (4 * (i & 1))) & 15, 4);
      break;
    case D3DFMT_DXT5: {
      DecodeColourBlock(b + 8, out, false);
      float alpha[16];
      DecodeAlphaBlock5(b, alpha);
      for (int i = 0; i < 16; ++i) out[i].a = alpha[i];
      break;
    }
    default:
      for (int i = 0; i < 16; ++i) out[i] = {0.f, 0.f, 0.f, 0.f};
      break;
  }
}

void d3d9EncodeBlock(D3DFORMAT format, const d3d9Colour in[16], uint8_t* b) {
  switch (format) {
    case D3DFMT_DXT1:
      EncodeColourBlock(in, b, true);
      break;
    case D3DFMT_DXT3:
      for (int i = 0; i < 8; ++i) b[i] = uint8_t(ToUnorm(in[2 * i].a, 4) | (ToUnorm(in[2 * i + 1].a, 4) << 4));
      EncodeColourBlock(in, b + 8, false);
      break;
    case D3DFMT_DXT5:
      EncodeAlphaBlock5(in, b);
      EncodeColourBlock(in, b + 8, false);
      break;
    default:
      break;
  }
}

// ---- regions --------------------------------------------------------------

void d3d9ReadRegion(const d3d9FormatInfo& info, const uint8_t* bits, int pitch, const RECT& rect, d3d9Colour* out) {
  const int w = rect.right - rect.left;
  if (!(info.flags & d3d9Fmt_Compressed)) {
    for (int y = rect.top; y < rect.bottom; ++y)
      d3d9DecodePixels(info.format, bits + ptrdiff_t(y) * pitch + ptrdiff_t(rect.left) * info.bytes, w,
                       out + ptrdiff_t(y - rect.top) * w);
    return;
  }
  d3d9Colour block[16];
  for (int by = rect.top / 4; by * 4 < rect.bottom; ++by)
    for (int bx = rect.left / 4; bx * 4 < rect.right; ++bx) {
      d3d9DecodeBlock(info.format, bits + ptrdiff_t(by) * pitch + ptrdiff_t(bx) * info.bytes, block);
      for (int i = 0; i < 16; ++i) {
        const int x = bx * 4 + (i & 3), y = by * 4 + (i >> 2);
        if (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom)
          out[ptrdiff_t(y - rect.top) * w + (x - rect.left)] = block[i];
      }
    }
}

void d3d9WriteRegion(const d3d9FormatInfo& info, uint8_t* bits, int pitch, UINT width, UINT height, const RECT& rect,
                     const d3d9Colour* in) {
  const int w = rect.right - rect.left;
  if (!(info.flags & d3d9Fmt_Compressed)) {
    for (int y = rect.top; y < rect.bottom; ++y)
      d3d9EncodePixels(info.format, in + ptrdiff_t(y - rect.top) * w,
                       w, bits + ptrdiff_t(y) * pitch + ptrdiff_t(rect.left) * info.bytes);
    return;
  }
  d3d9Colour block[16];
  for (int by = rect.top / 4; by * 4 < rect.bottom; ++by)
    for (int bx = rect.left / 4; bx * 4 < rect.right; ++bx) {
      uint8_t* b = bits + ptrdiff_t(by) * pitch + ptrdiff_t(bx) * info.bytes;
      d3d9DecodeBlock(info.format, b, block);
      for (int i = 0; i < 16; ++i) {
        const int x = bx * 4 + (i & 3), y = by * 4 + (i >> 2);
        if (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom)
          block[i] = in[ptrdiff_t(y - rect.top) * w + (x - rect.left)];
        else if (UINT(x) >= width || UINT(y) >= height)
          // Past the surface edge: repeat the nearest pixel inside (already final, it comes earlier).
          block[i] = block[(std::min(y, int(height) - 1) - by * 4) * 4 + (std::min(x, int(width) - 1) - bx * 4)];
      }
      d3d9EncodeBlock(info.format, block, b);
    }
}

void d3d9Resample(const d3d9Colour* src, int sw, int sh, d3d9Colour* dst, int dw, int dh, d3d9Filter filter) {
  if (sw == dw && sh == dh) {
    std::copy(src, src + ptrdiff_t(sw) * sh, dst);
    return;
  }
  const float sx = float(sw) / float(dw), sy = float(sh) / float(dh);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      d3d9Colour& out = dst[ptrdiff_t(y) * dw + x];
      if (filter == d3d9Filter::Point) {
        const int ix = std::min(sw - 1, int((float(x) + 0.5f) * sx));
        const int iy = std::min(sh - 1, int((float(y) + 0.5f) * sy));
        out = src[ptrdiff_t(iy) * sw + ix];
      } else if (filter == d3d9Filter::Linear || (sx <= 1.f && sy <= 1.f)) {
        const float fx = std::max(0.f, (float(x) + 0.5f) * sx - 0.5f);
        const float fy = std::max(0.f, (float(y) + 0.5f) * sy - 0.5f);
        const int x0 = std::min(sw - 1, int(fx)), y0 = std::min(sh - 1, int(fy));
        const int x1 = std::min(sw - 1, x0 + 1), y1 = std::min(sh - 1, y0 + 1);
        const float tx = fx - float(x0), ty = fy - float(y0);
        const d3d9Colour& a = src[ptrdiff_t(y0) * sw + x0];
        const d3d9Colour& b = src[ptrdiff_t(y0) * sw + x1];
        const d3d9Colour& c = src[ptrdiff_t(y1) * sw + x0];
        const d3d9Colour& d = src[ptrdiff_t(y1) * sw + x1];
        auto lerp2 = [&](float va, float vb, float vc, float vd) {
          return (va * (1 - tx) + vb * tx) * (1 - ty) + (vc * (1 - tx) + vd * tx) * ty;
        };
        out = {lerp2(a.r, b.r, c.r, d.r), lerp2(a.g, b.g, c.g, d.g), lerp2(a.b, b.b, c.b, d.b),
               lerp2(a.a, b.a, c.a, d.a)};
      } else {
        // Area average over [x*sx, (x+1)*sx) x [y*sy, (y+1)*sy).
        const float x0 = float(x) * sx, x1 = x0 + sx, y0 = float(y) * sy, y1 = y0 + sy;
        d3d9Colour sum = {0, 0, 0, 0};
        float total = 0.f;
        for (int iy = int(y0); iy < sh && float(iy) < y1; ++iy) {
          const float wy = std::min(y1, float(iy + 1)) - std::max(y0, float(iy));
          for (int ix = int(x0); ix < sw && float(ix) < x1; ++ix) {
            const float wgt = wy * (std::min(x1, float(ix + 1)) - std::max(x0, float(ix)));
            const d3d9Colour& s = src[ptrdiff_t(iy) * sw + ix];
            sum.r += s.r * wgt, sum.g += s.g * wgt, sum.b += s.b * wgt, sum.a += s.a * wgt;
            total += wgt;
          }
        }
        out = {sum.r / total, sum.g / total, sum.b / total, sum.a / total};
      }
    }
}

void d3d9DecodeDepth(D3DFORMAT format, const uint8_t* t, float* depth, uint8_t* stencil) {
  float d = 0.f;
  uint8_t s = 0;
  switch (format) {
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
      d = FromUnorm(Load16(t), 16);
      break;
    case D3DFMT_D24S8:
    case D3DFMT_D24X8: {
      const uint32_t v = Load32(t);
      d = FromUnorm(v >> 8, 24);
      s = format == D3DFMT_D24S8 ? uint8_t(v & 255) : 0;
      break;
    }
    case D3DFMT_D32:
      d = float(double(Load32(t)) / 4294967295.0);
      break;
    default:
      break;
  }
  if (depth) *depth = d;
  if (stencil) *stencil = s;
}

void d3d9EncodeDepthRow(D3DFORMAT format, float depth, uint8_t stencil, bool writeDepth, bool writeStencil,
                        uint8_t* row, size_t texels) {
  if (format != D3DFMT_D24S8 && format != D3DFMT_D24X8) {
    const size_t bytes = format == D3DFMT_D16 || format == D3DFMT_D16_LOCKABLE ? 2 : 4;
    for (size_t x = 0; x < texels; ++x, row += bytes) d3d9EncodeDepth(format, depth, stencil, writeDepth, writeStencil, row);
    return;
  }
  // A depth clear that keeps the stencil (the usual one) rewrites the upper
  // 24 bits of each texel: one quantised value and a mask, a loop the compiler
  // turns into vector loads and stores.
  uint32_t keep = 0xFFFFFFFFu, set = 0;
  if (writeDepth) {
    keep &= 0xFFu;
    set |= ToUnorm(depth, 24) << 8;
  }
  if (writeStencil && format == D3DFMT_D24S8) {
    keep &= ~0xFFu;
    set |= stencil;
  }
  for (size_t x = 0; x < texels; ++x, row += 4) Store32(row, (Load32(row) & keep) | set);
}

void d3d9EncodeDepth(D3DFORMAT format, float depth, uint8_t stencil, bool writeDepth, bool writeStencil,
                     uint8_t* t) {
  switch (format) {
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
      if (writeDepth) Store16(t, uint16_t(ToUnorm(depth, 16)));
      break;
    case D3DFMT_D24S8:
    case D3DFMT_D24X8: {
      uint32_t v = Load32(t);
      if (writeDepth) v = (v & 0xFF) | (ToUnorm(depth, 24) << 8);
      if (writeStencil && format == D3DFMT_D24S8) v = (v & ~0xFFu) | stencil;
      Store32(t, v);
      break;
    }
    case D3DFMT_D32:
      if (writeDepth) Store32(t, uint32_t(double(Sat(depth)) * 4294967295.0 + 0.5));
      break;
    default:
      break;
  }
}
