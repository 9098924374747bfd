// Pixel layouts and conversions: each format's bytes for one colour (checked
// against Direct3D's documented layouts), half floats, block compression,
// compressed region writes and the scaling filters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d9/d3d9Format.h"

namespace {

struct LayoutCase {
  D3DFORMAT format;
  std::vector<uint8_t> bytes;  // the colour (1, 0.5, 0, 0.25) as stored
  d3d9Colour decoded;          // what reading those bytes gives back
};

// 8-bit unorm of 0.5 is 128, so reading back gives 128/255.
constexpr float k8 = 128.f / 255.f;

TEST(D3D9Format, EveryColourFormatStoresItsChannelsWhereDirect3DPutsThem) {
  const d3d9Colour c = {1.f, 0.5f, 0.f, 0.25f};
  const LayoutCase cases[] = {
      {D3DFMT_A8R8G8B8, {0x00, 0x80, 0xFF, 0x40}, {1, k8, 0, 64.f / 255}},
      {D3DFMT_X8R8G8B8, {0x00, 0x80, 0xFF, 0xFF}, {1, k8, 0, 1}},
      {D3DFMT_A8B8G8R8, {0xFF, 0x80, 0x00, 0x40}, {1, k8, 0, 64.f / 255}},
      {D3DFMT_X8B8G8R8, {0xFF, 0x80, 0x00, 0xFF}, {1, k8, 0, 1}},
      {D3DFMT_R5G6B5, {0x00, 0xFC}, {1, 32.f / 63, 0, 1}},
      {D3DFMT_A1R5G5B5, {0x00, 0x7E}, {1, 16.f / 31, 0, 0}},
      {D3DFMT_X1R5G5B5, {0x00, 0xFE}, {1, 16.f / 31, 0, 1}},
      {D3DFMT_A4R4G4B4, {0x80, 0x4F}, {1, 8.f / 15, 0, 4.f / 15}},
      {D3DFMT_A2R10G10B10, {0x00, 0x00, 0xF8, 0x7F}, {1, 512.f / 1023, 0, 1.f / 3}},
      {D3DFMT_A2B10G10R10, {0xFF, 0x03, 0x08, 0x40}, {1, 512.f / 1023, 0, 1.f / 3}},
      {D3DFMT_G16R16, {0xFF, 0xFF, 0x00, 0x80}, {1, 32768.f / 65535, 1, 1}},
      {D3DFMT_A16B16G16R16, {0xFF, 0xFF, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40}, {1, 32768.f / 65535, 0, 16384.f / 65535}},
      {D3DFMT_L8, {0x91}, {145.f / 255, 145.f / 255, 145.f / 255, 1}},
      {D3DFMT_A8L8, {0x91, 0x40}, {145.f / 255, 145.f / 255, 145.f / 255, 64.f / 255}},
      {D3DFMT_A8, {0x40}, {0, 0, 0, 64.f / 255}},
      {D3DFMT_L16, {0xF8, 0x91}, {37368.f / 65535, 37368.f / 65535, 37368.f / 65535, 1}},
      {D3DFMT_V8U8, {0x7F, 0x40}, {1, 64.f / 127, 1, 1}},
      {D3DFMT_Q8W8V8U8, {0x7F, 0x40, 0x00, 0x20}, {1, 64.f / 127, 0, 32.f / 127}},
      {D3DFMT_V16U16, {0xFF, 0x7F, 0x00, 0x40}, {1, 16384.f / 32767, 1, 1}},
      {D3DFMT_Q16W16V16U16, {0xFF, 0x7F, 0x00, 0x40, 0x00, 0x00, 0x00, 0x20}, {1, 16384.f / 32767, 0, 8192.f / 32767}},
      {D3DFMT_R16F, {0x00, 0x3C}, {1, 1, 1, 1}},
      {D3DFMT_G16R16F, {0x00, 0x3C, 0x00, 0x38}, {1, 0.5f, 1, 1}},
      {D3DFMT_A16B16G16R16F, {0x00, 0x3C, 0x00, 0x38, 0x00, 0x00, 0x00, 0x34}, {1, 0.5f, 0, 0.25f}},
      {D3DFMT_R32F, {0x00, 0x00, 0x80, 0x3F}, {1, 1, 1, 1}},
      {D3DFMT_G32R32F, {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x3F}, {1, 0.5f, 1, 1}},
      {D3DFMT_A32B32G32R32F,
       {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x3F, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0x3E},
       {1, 0.5f, 0, 0.25f}},
  };
  for (const LayoutCase& t : cases) {
    SCOPED_TRACE(testing::Message() << "format " << t.format);
    const d3d9FormatInfo* info = d3d9FindFormat(t.format);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->bytes, t.bytes.size());
    uint8_t stored[16] = {};
    d3d9EncodePixels(t.format, &c, 1, stored);
    EXPECT_EQ(std::vector<uint8_t>(stored, stored + info->bytes), t.bytes);
    d3d9Colour back;
    d3d9DecodePixels(t.format, t.bytes.data(), 1, &back);
    EXPECT_NEAR(back.r, t.decoded.r, 1e-6f);
    EXPECT_NEAR(back.g, t.decoded.g, 1e-6f);
    EXPECT_NEAR(back.b, t.decoded.b, 1e-6f);
    EXPECT_NEAR(back.a, t.decoded.a, 1e-6f);
  }
}

TEST(D3D9Format, UnormChannelsClampAndSnormChannelsKeepTheirSign) {
  const d3d9Colour out = {2.f, -1.f, NAN, 0.5f};
  uint8_t argb[4];
  d3d9EncodePixels(D3DFMT_A8R8G8B8, &out, 1, argb);
  EXPECT_EQ(argb[2], 255);  // red clamped
  EXPECT_EQ(argb[1], 0);    // green clamped
  EXPECT_EQ(argb[0], 0);    // NaN stores 0
  const d3d9Colour neg = {-1.f, -0.5f, 0, 0};
  uint8_t v8u8[2];
  d3d9EncodePixels(D3DFMT_V8U8, &neg, 1, v8u8);
  EXPECT_EQ(int8_t(v8u8[0]), -127);
  EXPECT_EQ(int8_t(v8u8[1]), -64);
  const uint8_t minimum[2] = {0x80, 0x81};  // -128 reads as -1 like -127
  d3d9Colour back;
  d3d9DecodePixels(D3DFMT_V8U8, minimum, 1, &back);
  EXPECT_EQ(back.r, -1.f);
  EXPECT_EQ(back.g, -1.f);
}

TEST(D3D9Format, HalfFloatsConvertBothWaysWithRoundingToNearestEven) {
  const struct {
    float f;
    uint16_t h;
  } cases[] = {{0.f, 0x0000},     {-0.f, 0x8000},    {1.f, 0x3C00},          {-2.f, 0xC000},
               {65504.f, 0x7BFF}, {1e6f, 0x7C00},    {0.000060975552f, 0x03FF},  // largest subnormal
               {5.9604645e-8f, 0x0001},              {1.f / 3.f, 0x3555},    {1.00048828125f, 0x3C00}};  // tie to even
  for (const auto& t : cases) {
    EXPECT_EQ(d3d9FloatToHalf(t.f), t.h) << t.f;
    if (t.h != 0x7C00 && t.f != 1.00048828125f) {
      EXPECT_NEAR(d3d9HalfToFloat(t.h), t.f, std::fabs(t.f) * 1e-3f);
    }
  }
  EXPECT_TRUE(std::isinf(d3d9HalfToFloat(0x7C00)));
  EXPECT_TRUE(std::isnan(d3d9HalfToFloat(d3d9FloatToHalf(NAN))));
  EXPECT_EQ(d3d9HalfToFloat(0x0001), 5.9604645e-8f);
}

TEST(D3D9Format, Dxt1BlockDecodesBothPaletteModes) {
  // c0 red > c1 blue: four colours, index 2 is 2/3 red + 1/3 blue.
  const uint8_t four[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0};  // pixels 0..3 use indices 0..3
  d3d9Colour px[16];
  d3d9DecodeBlock(D3DFMT_DXT1, four, px);
  EXPECT_EQ(px[0].r, 1.f);
  EXPECT_EQ(px[1].b, 1.f);
  EXPECT_NEAR(px[2].r, 2.f / 3, 1e-6f);
  EXPECT_NEAR(px[2].b, 1.f / 3, 1e-6f);
  EXPECT_NEAR(px[3].r, 1.f / 3, 1e-6f);
  EXPECT_EQ(px[3].a, 1.f);
  // c0 <= c1: three colours and transparent black.
  const uint8_t three[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0};
  d3d9DecodeBlock(D3DFMT_DXT1, three, px);
  EXPECT_NEAR(px[2].r, 0.5f, 1e-6f);
  EXPECT_NEAR(px[2].b, 0.5f, 1e-6f);
  EXPECT_EQ(px[3].a, 0.f);
  EXPECT_EQ(px[3].r, 0.f);
}

TEST(D3D9Format, CompressedBlocksKeepTwoColourImagesAndTheirAlpha) {
  d3d9Colour in[16];
  for (int i = 0; i < 16; ++i) {
    const bool left = (i & 3) < 2;
    in[i] = left ? d3d9Colour{1, 0, 0, 1} : d3d9Colour{0, 0, 1, 1};
    in[i].a = float(i) / 15.f;
  }
  for (D3DFORMAT f : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
    SCOPED_TRACE(f);
    uint8_t block[16];
    d3d9EncodeBlock(f, in, block);
    d3d9Colour out[16];
    d3d9DecodeBlock(f, block, out);
    for (int i = 0; i < 16; ++i) {
      if (f == D3DFMT_DXT1 && in[i].a < 0.5f) {
        EXPECT_EQ(out[i].a, 0.f) << i;  // punched through
        continue;
      }
      EXPECT_EQ(out[i].r, in[i].r) << i;
      EXPECT_EQ(out[i].b, in[i].b) << i;
      if (f == D3DFMT_DXT3) {
        EXPECT_EQ(out[i].a, in[i].a) << i;  // 4-bit alpha holds i/15 exactly
      }
      if (f == D3DFMT_DXT5) {
        EXPECT_NEAR(out[i].a, in[i].a, 1.f / 14 + 1e-6f) << i;
      }
      if (f == D3DFMT_DXT1) {
        EXPECT_EQ(out[i].a, 1.f) << i;
      }
    }
  }
  // A single-colour DXT5 block keeps its colour and alpha exactly.
  for (d3d9Colour& c : in) c = {0, 1, 0, 0.4f};
  uint8_t block[16];
  d3d9EncodeBlock(D3DFMT_DXT5, in, block);
  d3d9Colour out[16];
  d3d9DecodeBlock(D3DFMT_DXT5, block, out);
  EXPECT_EQ(out[5].g, 1.f);
  EXPECT_NEAR(out[5].a, 102.f / 255, 1e-6f);
}

TEST(D3D9Format, WritingPartOfACompressedBlockKeepsTheRestAndPadsPastTheEdge) {
  const d3d9FormatInfo& info = *d3d9FindFormat(D3DFMT_DXT1);
  // A 6x6 image is 2x2 blocks; pitch 16 bytes.
  std::vector<uint8_t> bits(32, 0);
  std::vector<d3d9Colour> red(36, d3d9Colour{1, 0, 0, 1});
  d3d9WriteRegion(info, bits.data(), 16, 6, 6, {0, 0, 6, 6}, red.data());
  const d3d9Colour blue[4] = {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}};
  d3d9WriteRegion(info, bits.data(), 16, 6, 6, {4, 4, 6, 6}, blue);
  std::vector<d3d9Colour> back(36);
  d3d9ReadRegion(info, bits.data(), 16, {0, 0, 6, 6}, back.data());
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool isBlue = x >= 4 && y >= 4;
      EXPECT_EQ(back[size_t(y) * 6 + x].b, isBlue ? 1.f : 0.f) << x << "," << y;
      EXPECT_EQ(back[size_t(y) * 6 + x].r, isBlue ? 0.f : 1.f) << x << "," << y;
    }
}

TEST(D3D9Format, FiltersPickAverageOrInterpolate) {
  // 4x1 source: 0, 0.2, 0.6, 1.0 in red.
  const d3d9Colour src[4] = {{0, 0, 0, 1}, {0.2f, 0, 0, 1}, {0.6f, 0, 0, 1}, {1, 0, 0, 1}};
  d3d9Colour half[2];
  d3d9Resample(src, 4, 1, half, 2, 1, d3d9Filter::Box);
  EXPECT_NEAR(half[0].r, 0.1f, 1e-6f);
  EXPECT_NEAR(half[1].r, 0.8f, 1e-6f);
  d3d9Resample(src, 4, 1, half, 2, 1, d3d9Filter::Point);  // centres 1.0 and 3.0 -> texels 1 and 3
  EXPECT_EQ(half[0].r, 0.2f);
  EXPECT_EQ(half[1].r, 1.f);
  d3d9Colour doubled[8];
  d3d9Resample(src, 4, 1, doubled, 8, 1, d3d9Filter::Linear);
  EXPECT_EQ(doubled[0].r, 0.f);                // clamped at the edge
  EXPECT_NEAR(doubled[3].r, 0.3f, 1e-6f);  // source position 1.25: a quarter of the way from 0.2 to 0.6
  EXPECT_EQ(doubled[7].r, 1.f);
}

TEST(D3D9Format, DepthFormatsKeepDepthAndStencilApart) {
  uint8_t texel[4] = {0xAA, 0xBB, 0xCC, 0xDD};
  d3d9EncodeDepth(D3DFMT_D24S8, 0.5f, 7, true, false, texel);  // stencil kept
  float d;
  uint8_t s;
  d3d9DecodeDepth(D3DFMT_D24S8, texel, &d, &s);
  EXPECT_NEAR(d, 0.5f, 1e-7f);
  EXPECT_EQ(s, 0xAA);
  d3d9EncodeDepth(D3DFMT_D24S8, 0.f, 7, false, true, texel);  // depth kept
  d3d9DecodeDepth(D3DFMT_D24S8, texel, &d, &s);
  EXPECT_NEAR(d, 0.5f, 1e-7f);
  EXPECT_EQ(s, 7);
  uint8_t d16[2];
  d3d9EncodeDepth(D3DFMT_D16, 1.f, 0, true, true, d16);
  EXPECT_EQ(d16[0], 0xFF);
  EXPECT_EQ(d16[1], 0xFF);
}

// A row of a clear gives each texel what one texel's encoding gives it: every
// depth format, each of depth and stencil written or kept, over varied bytes.
TEST(D3D9Format, DepthRowsEncodeAsTexelsDo) {
  constexpr size_t kTexels = 37;
  for (D3DFORMAT format : {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D16, D3DFMT_D32})
    for (unsigned writes = 0; writes < 4; ++writes)
      for (float depth : {0.f, 0.3f, 1.f, -2.f, 0.7654321f}) {
        uint8_t row[kTexels * 4], want[kTexels * 4];
        for (size_t i = 0; i < sizeof row; ++i) row[i] = uint8_t(i * 37 + writes * 11 + 5);
        std::memcpy(want, row, sizeof row);
        const size_t bytes = format == D3DFMT_D16 ? 2 : 4;
        const bool writeDepth = writes & 1, writeStencil = writes & 2;
        for (size_t x = 0; x < kTexels; ++x) d3d9EncodeDepth(format, depth, 0x5C, writeDepth, writeStencil, want + x * bytes);
        d3d9EncodeDepthRow(format, depth, 0x5C, writeDepth, writeStencil, row, kTexels);
        EXPECT_EQ(std::memcmp(row, want, sizeof row), 0) << "format " << format << ", writes " << writes << ", depth " << depth;
      }
}

}  // namespace
