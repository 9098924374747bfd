// The kit's format codes (0..115): a name, a five-byte record (block shifts,
// bytes per block or element, storage unit, sRGB flag) and the Direct3D
// format behind each; codes with no Direct3D format are not usable on this
// device. Vertex elements, index buffers, textures and targets all use them.
#pragma once
#include <cstdint>

#include "platform/d3d9/d3d9types.h"

constexpr uint32_t kF3dFormatCount = 116;

// Codes the device layer names itself.
constexpr uint32_t kF3dFormatR32G32B32A32f_In32 = 1;
constexpr uint32_t kF3dFormatR32G32B32f_In32 = 6;
constexpr uint32_t kF3dFormatR32G32f_In32 = 11;
constexpr uint32_t kF3dFormatR32f_In32 = 16;
constexpr uint32_t kF3dFormatR16u_In16 = 49;
constexpr uint32_t kF3dFormatR32u_In32 = 17;
constexpr uint32_t kF3dFormatB10G10R10A2un_In32 = 70;
constexpr uint32_t kF3dFormatA8R8G8B8 = 74;  // B8G8R8A8un_In32
constexpr uint32_t kF3dFormatB8G8R8A8un_In32 = 74;
constexpr uint32_t kF3dFormatX8R8G8B8 = 76;  // B8G8R8X8un_In32
constexpr uint32_t kF3dFormatB8G8R8A8un_In8 = 77;
constexpr uint32_t kF3dFormatB5G6R5un_In16 = 80;
constexpr uint32_t kF3dFormatD24unS8u_In32 = 87;

struct f3dFormatInfo {
  uint8_t blockWidthShift;
  uint8_t blockHeightShift;
  uint8_t bytesPerBlock;  // per element for uncompressed formats
  uint8_t unitBytes;      // storage unit: 1, 2 or 4
  uint8_t srgb;
};
static_assert(sizeof(f3dFormatInfo) == 5, "five-byte format record");

// "Unknown" and an all-zero record for codes out of range.
const char* f3dFormatName(uint32_t code);
const f3dFormatInfo& f3dGetFormatInfo(uint32_t code);
inline uint32_t f3dFormatBytes(uint32_t code) { return f3dGetFormatInfo(code).bytesPerBlock; }

D3DFORMAT f3dFormatToD3D(uint32_t code);
// The lowest code with that Direct3D format, 0 when none.
uint32_t f3dFormatFromD3D(D3DFORMAT format);
