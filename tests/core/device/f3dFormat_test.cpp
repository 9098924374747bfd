// The format table: names, records and Direct3D formats of a few codes of
// each kind, and the reverse lookup's lowest code.
#include "core/device/f3dFormat.h"

#include <gtest/gtest.h>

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

TEST(f3dFormat, ReverseLookupTakesTheLowestCode) {
  EXPECT_EQ(f3dFormatFromD3D(D3DFMT_A8R8G8B8), 74u);
  EXPECT_EQ(f3dFormatFromD3D(D3DFMT_X8R8G8B8), 76u);
  EXPECT_EQ(f3dFormatFromD3D(D3DFMT_A2R10G10B10), 70u);
  EXPECT_EQ(f3dFormatFromD3D(D3DFMT_A8B8G8R8), 35u);
  EXPECT_EQ(f3dFormatFromD3D(D3DFMT_INDEX16), 0u);
}

}  // namespace
