// The format table: names, records and Direct3D formats of a few codes of
// each kind, and the reverse lookup's lowest code.
#include "core/device/f3dFormat.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>

namespace {

TEST(f3dFormat, RecordsFollowTheChannelWidthsAndStorageUnits) {
  struct Case {
    uint32_t code;
    const char* name;
    f3dFormatInfo info;
    D3DFORMAT d3d;
  } cases[] = {
      {0, "Unknown", {0, 0, 0, 0, 0}, D3DFMT_UNKNOWN},
      {1, "R32G32B32A32f_In32", {0, 0, 16, 4, 0}, D3DFMT_A32B32G32R32F},
      {6, "R32G32B32f_In32", {0, 0, 12, 4, 0}, D3DFMT_UNKNOWN},
      {21, "R11G11B10f_In32", {0, 0, 4, 4, 0}, D3DFMT_UNKNOWN},
      {37, "R8G8B8A8un_sRGB_In32", {0, 0, 4, 4, 1}, D3DFMT_A8B8G8R8},
      {49, "R16u_In16", {0, 0, 2, 2, 0}, D3DFMT_UNKNOWN},
      {74, "B8G8R8A8un_In32", {0, 0, 4, 4, 0}, D3DFMT_A8R8G8B8},
      {77, "B8G8R8A8un_In8", {0, 0, 4, 1, 0}, D3DFMT_A8R8G8B8},
      {78, "B8G8R8A8un_sRGB_In8", {0, 0, 4, 1, 1}, D3DFMT_A8R8G8B8},
      {80, "B5G6R5un_In16", {0, 0, 2, 2, 0}, D3DFMT_R5G6B5},
      {87, "D24unS8u_In32", {0, 0, 4, 4, 0}, D3DFMT_D24S8},
      {97, "BC_DXT1", {2, 2, 8, 2, 0}, D3DFMT_DXT1},
      {100, "BC_DXT3_sRGB", {2, 2, 16, 2, 1}, D3DFMT_DXT3},
      {106, "R16G16B16f_In16", {0, 0, 6, 2, 0}, D3DFMT_UNKNOWN},
      {108, "f3dFormat_R4G4B4A4un_In16", {0, 0, 2, 2, 0}, D3DFMT_UNKNOWN},
      {111, "f3dFormat_BC_ETC1_RGB8", {2, 2, 8, 1, 0}, D3DFMT_UNKNOWN},
      {113, "f3dFormat_BC_RGB_PVRTC_2BPPV1", {4, 3, 32, 1, 0}, D3DFMT_UNKNOWN},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(f3dFormatName(c.code), c.name);
    const f3dFormatInfo& info = f3dGetFormatInfo(c.code);
    EXPECT_EQ(info.blockWidthShift, c.info.blockWidthShift) << c.name;
    EXPECT_EQ(info.blockHeightShift, c.info.blockHeightShift) << c.name;
    EXPECT_EQ(info.bytesPerBlock, c.info.bytesPerBlock) << c.name;
    EXPECT_EQ(info.unitBytes, c.info.unitBytes) << c.name;
    EXPECT_EQ(info.srgb, c.info.srgb) << c.name;
    EXPECT_EQ(f3dFormatToD3D(c.code), c.d3d) << c.name;
  }
  EXPECT_STREQ(f3dFormatName(116), "Unknown");
  EXPECT_EQ(f3dGetFormatInfo(500).bytesPerBlock, 0);
}

// Every code against what its name says: the channel widths give the bytes
// per element, the number after "_In" the storage unit, "_sRGB" the flag; the
// block formats and the Direct3D formats from their own lists.
TEST(f3dFormat, EveryCodeMatchesItsName) {
  struct Block {
    uint8_t wShift, hShift, bytes, unit, srgb;
  };
  const std::map<uint32_t, Block> blocks = {
      {97, {2, 2, 8, 2, 0}},   {98, {2, 2, 8, 2, 1}},   {99, {2, 2, 16, 2, 0}},  {100, {2, 2, 16, 2, 1}},
      {101, {2, 2, 16, 2, 0}}, {102, {2, 2, 16, 2, 1}}, {103, {2, 2, 8, 2, 0}},  {104, {2, 2, 8, 2, 0}},
      {105, {2, 2, 16, 2, 0}}, {111, {2, 2, 8, 1, 0}},  {112, {3, 3, 32, 1, 0}}, {113, {4, 3, 32, 1, 0}},
      {114, {3, 3, 32, 1, 0}}, {115, {4, 3, 32, 1, 0}},
  };
  const std::map<uint32_t, D3DFORMAT> d3d = {
      {1, D3DFMT_A32B32G32R32F},  {11, D3DFMT_G32R32F},        {16, D3DFMT_R32F},         {28, D3DFMT_A2B10G10R10},
      {35, D3DFMT_A8B8G8R8},      {36, D3DFMT_Q8W8V8U8},       {37, D3DFMT_A8B8G8R8},     {38, D3DFMT_A16B16G16R16F},
      {41, D3DFMT_A16B16G16R16},  {42, D3DFMT_Q16W16V16U16},   {43, D3DFMT_G16R16F},      {46, D3DFMT_G16R16},
      {47, D3DFMT_V16U16},        {48, D3DFMT_R16F},           {54, D3DFMT_V8U8},         {59, D3DFMT_A8B8G8R8},
      {60, D3DFMT_Q8W8V8U8},      {61, D3DFMT_A8B8G8R8},       {65, D3DFMT_V8U8},         {70, D3DFMT_A2R10G10B10},
      {72, D3DFMT_A2R10G10B10},   {74, D3DFMT_A8R8G8B8},       {75, D3DFMT_A8R8G8B8},     {76, D3DFMT_X8R8G8B8},
      {77, D3DFMT_A8R8G8B8},      {78, D3DFMT_A8R8G8B8},       {79, D3DFMT_X8R8G8B8},     {80, D3DFMT_R5G6B5},
      {81, D3DFMT_A1R5G5B5},      {82, D3DFMT_X1R5G5B5},       {85, D3DFMT_D32},          {87, D3DFMT_D24S8},
      {89, D3DFMT_D24X8},         {91, D3DFMT_D16},            {93, D3DFMT_L16},          {94, D3DFMT_A8L8},
      {95, D3DFMT_L8},            {96, D3DFMT_A8},             {97, D3DFMT_DXT1},         {98, D3DFMT_DXT1},
      {99, D3DFMT_DXT3},          {100, D3DFMT_DXT3},          {101, D3DFMT_DXT5},        {102, D3DFMT_DXT5},
  };
  for (uint32_t code = 1; code < kF3dFormatCount; ++code) {
    std::string name = f3dFormatName(code);
    const f3dFormatInfo& info = f3dGetFormatInfo(code);
    Block want = {};
    if (auto b = blocks.find(code); b != blocks.end()) {
      want = b->second;
    } else {
      if (name.rfind("f3dFormat_", 0) == 0) name = name.substr(10);
      const size_t in = name.find("_In");
      ASSERT_NE(in, std::string::npos) << code;
      uint32_t bits = 0;
      for (size_t i = 0; i < in; ++i)
        if (std::strchr("RGBAXDSL", name[i]) && i + 1 < in && std::isdigit(uint8_t(name[i + 1])))
          bits += uint32_t(std::stoul(name.substr(i + 1)));
      want.bytes = uint8_t(bits / 8);
      want.unit = uint8_t(std::stoul(name.substr(in + 3)) / 8);
      want.srgb = name.find("_sRGB") != std::string::npos;
    }
    EXPECT_EQ(info.blockWidthShift, want.wShift) << code;
    EXPECT_EQ(info.blockHeightShift, want.hShift) << code;
    EXPECT_EQ(info.bytesPerBlock, want.bytes) << code << " " << name;
    EXPECT_EQ(info.unitBytes, want.unit) << code << " " << name;
    EXPECT_EQ(info.srgb, want.srgb) << code << " " << name;
    const auto f = d3d.find(code);
    EXPECT_EQ(f3dFormatToD3D(code), f == d3d.end() ? D3DFMT_UNKNOWN : f->second) << code;
  }
  const f3dFormatInfo& zero = f3dGetFormatInfo(0);
  EXPECT_EQ(zero.bytesPerBlock + zero.unitBytes + zero.srgb + zero.blockWidthShift, 0);
}

TEST(f3dFormat, ReverseLookupTakesTheLowestCode) {
  EXPECT_EQ(f3dFormatFromD3D(D3DFMT_A8R8G8B8), 74u);
  EXPECT_EQ(f3dFormatFromD3D(D3DFMT_X8R8G8B8), 76u);
  EXPECT_EQ(f3dFormatFromD3D(D3DFMT_A2R10G10B10), 70u);
  EXPECT_EQ(f3dFormatFromD3D(D3DFMT_A8B8G8R8), 35u);
  EXPECT_EQ(f3dFormatFromD3D(D3DFMT_INDEX16), 0u);
}

}  // namespace
