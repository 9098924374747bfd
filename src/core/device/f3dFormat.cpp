// The format table and the Direct3D formats behind its codes. Several codes
// share one Direct3D format (signed and unsigned views), and the reverse
// lookup takes the lowest.
#include "core/device/f3dFormat.h"

namespace {

struct FormatEntry {
  const char* name;
  f3dFormatInfo info;
};

const FormatEntry kTable[kF3dFormatCount] = {
    {"Unknown", {0, 0, 0, 0, 0}},
    {"R32G32B32A32f_In32", {0, 0, 16, 4, 0}},
    {"R32G32B32A32u_In32", {0, 0, 16, 4, 0}},
    {"R32G32B32A32s_In32", {0, 0, 16, 4, 0}},
    {"R32G32B32A32un_In32", {0, 0, 16, 4, 0}},
    {"R32G32B32A32sn_In32", {0, 0, 16, 4, 0}},
    {"R32G32B32f_In32", {0, 0, 12, 4, 0}},
    {"R32G32B32u_In32", {0, 0, 12, 4, 0}},
    {"R32G32B32s_In32", {0, 0, 12, 4, 0}},
    {"R32G32B32un_In32", {0, 0, 12, 4, 0}},
    {"R32G32B32sn_In32", {0, 0, 12, 4, 0}},
    {"R32G32f_In32", {0, 0, 8, 4, 0}},
    {"R32G32u_In32", {0, 0, 8, 4, 0}},
    {"R32G32s_In32", {0, 0, 8, 4, 0}},
    {"R32G32un_In32", {0, 0, 8, 4, 0}},
    {"R32G32sn_In32", {0, 0, 8, 4, 0}},
    {"R32f_In32", {0, 0, 4, 4, 0}},
    {"R32u_In32", {0, 0, 4, 4, 0}},
    {"R32s_In32", {0, 0, 4, 4, 0}},
    {"R32un_In32", {0, 0, 4, 4, 0}},
    {"R32sn_In32", {0, 0, 4, 4, 0}},
    {"R11G11B10f_In32", {0, 0, 4, 4, 0}},
    {"R11G11B10u_In32", {0, 0, 4, 4, 0}},
    {"R11G11B10s_In32", {0, 0, 4, 4, 0}},
    {"R11G11B10un_In32", {0, 0, 4, 4, 0}},
    {"R11G11B10sn_In32", {0, 0, 4, 4, 0}},
    {"R10G10B10fA2un_In32", {0, 0, 4, 4, 0}},
    {"R10G10B10A2u_In32", {0, 0, 4, 4, 0}},
    {"R10G10B10A2un_In32", {0, 0, 4, 4, 0}},
    {"R10G10B10X2u_In32", {0, 0, 4, 4, 0}},
    {"R10G10B10X2s_In32", {0, 0, 4, 4, 0}},
    {"R10G10B10X2un_In32", {0, 0, 4, 4, 0}},
    {"R10G10B10X2sn_In32", {0, 0, 4, 4, 0}},
    {"R8G8B8A8u_In32", {0, 0, 4, 4, 0}},
    {"R8G8B8A8s_In32", {0, 0, 4, 4, 0}},
    {"R8G8B8A8un_In32", {0, 0, 4, 4, 0}},
    {"R8G8B8A8sn_In32", {0, 0, 4, 4, 0}},
    {"R8G8B8A8un_sRGB_In32", {0, 0, 4, 4, 1}},
    {"R16G16B16A16f_In16", {0, 0, 8, 2, 0}},
    {"R16G16B16A16u_In16", {0, 0, 8, 2, 0}},
    {"R16G16B16A16s_In16", {0, 0, 8, 2, 0}},
    {"R16G16B16A16un_In16", {0, 0, 8, 2, 0}},
    {"R16G16B16A16sn_In16", {0, 0, 8, 2, 0}},
    {"R16G16f_In16", {0, 0, 4, 2, 0}},
    {"R16G16u_In16", {0, 0, 4, 2, 0}},
    {"R16G16s_In16", {0, 0, 4, 2, 0}},
    {"R16G16un_In16", {0, 0, 4, 2, 0}},
    {"R16G16sn_In16", {0, 0, 4, 2, 0}},
    {"R16f_In16", {0, 0, 2, 2, 0}},
    {"R16u_In16", {0, 0, 2, 2, 0}},
    {"R16s_In16", {0, 0, 2, 2, 0}},
    {"R16un_In16", {0, 0, 2, 2, 0}},
    {"R16sn_In16", {0, 0, 2, 2, 0}},
    {"R8G8u_In16", {0, 0, 2, 2, 0}},
    {"R8G8s_In16", {0, 0, 2, 2, 0}},
    {"R8G8un_In16", {0, 0, 2, 2, 0}},
    {"R8G8sn_In16", {0, 0, 2, 2, 0}},
    {"R8G8B8A8u_In8", {0, 0, 4, 1, 0}},
    {"R8G8B8A8s_In8", {0, 0, 4, 1, 0}},
    {"R8G8B8A8un_In8", {0, 0, 4, 1, 0}},
    {"R8G8B8A8sn_In8", {0, 0, 4, 1, 0}},
    {"R8G8B8A8un_sRGB_In8", {0, 0, 4, 1, 1}},
    {"R8G8u_In8", {0, 0, 2, 1, 0}},
    {"R8G8s_In8", {0, 0, 2, 1, 0}},
    {"R8G8un_In8", {0, 0, 2, 1, 0}},
    {"R8G8sn_In8", {0, 0, 2, 1, 0}},
    {"R8u_In8", {0, 0, 1, 1, 0}},
    {"R8s_In8", {0, 0, 1, 1, 0}},
    {"R8un_In8", {0, 0, 1, 1, 0}},
    {"R8sn_In8", {0, 0, 1, 1, 0}},
    {"B10G10R10A2un_In32", {0, 0, 4, 4, 0}},
    {"B10G10R10X2un_In32", {0, 0, 4, 4, 0}},
    {"B10G10R10A2un_In8", {0, 0, 4, 1, 0}},
    {"B10G10R10X2un_In8", {0, 0, 4, 1, 0}},
    {"B8G8R8A8un_In32", {0, 0, 4, 4, 0}},
    {"B8G8R8A8un_sRGB_In32", {0, 0, 4, 4, 1}},
    {"B8G8R8X8un_In32", {0, 0, 4, 4, 0}},
    {"B8G8R8A8un_In8", {0, 0, 4, 1, 0}},
    {"B8G8R8A8un_sRGB_In8", {0, 0, 4, 1, 1}},
    {"B8G8R8X8un_In8", {0, 0, 4, 1, 0}},
    {"B5G6R5un_In16", {0, 0, 2, 2, 0}},
    {"B5G5R5A1un_In16", {0, 0, 2, 2, 0}},
    {"B5G5R5X1un_In16", {0, 0, 2, 2, 0}},
    {"B8G8un_In16", {0, 0, 2, 2, 0}},
    {"B8un_In8", {0, 0, 1, 1, 0}},
    {"D32un_In32", {0, 0, 4, 4, 0}},
    {"D32f_In32", {0, 0, 4, 4, 0}},
    {"D24unS8u_In32", {0, 0, 4, 4, 0}},
    {"D24fS8u_In32", {0, 0, 4, 4, 0}},
    {"D24unX8_In32", {0, 0, 4, 4, 0}},
    {"D24fX8_In32", {0, 0, 4, 4, 0}},
    {"D16un_In16", {0, 0, 2, 2, 0}},
    {"D16f_In16", {0, 0, 2, 2, 0}},
    {"L16un_In16", {0, 0, 2, 2, 0}},
    {"L8A8un_In16", {0, 0, 2, 2, 0}},
    {"L8un_In8", {0, 0, 1, 1, 0}},
    {"A8un_In8", {0, 0, 1, 1, 0}},
    {"BC_DXT1", {2, 2, 8, 2, 0}},
    {"BC_DXT1_sRGB", {2, 2, 8, 2, 1}},
    {"BC_DXT3", {2, 2, 16, 2, 0}},
    {"BC_DXT3_sRGB", {2, 2, 16, 2, 1}},
    {"BC_DXT5", {2, 2, 16, 2, 0}},
    {"BC_DXT5_sRGB", {2, 2, 16, 2, 1}},
    {"BC_DXT3A", {2, 2, 8, 2, 0}},
    {"BC_DXT5A", {2, 2, 8, 2, 0}},
    {"BC_DXN", {2, 2, 16, 2, 0}},
    {"R16G16B16f_In16", {0, 0, 6, 2, 0}},
    {"G16R16f_In16", {0, 0, 4, 2, 0}},
    {"f3dFormat_R4G4B4A4un_In16", {0, 0, 2, 2, 0}},
    {"f3dFormat_R5G6B5un_In16", {0, 0, 2, 2, 0}},
    {"f3dFormat_R5G5B5A1un_In16", {0, 0, 2, 2, 0}},
    {"f3dFormat_BC_ETC1_RGB8", {2, 2, 8, 1, 0}},
    {"f3dFormat_BC_RGB_PVRTC_4BPPV1", {3, 3, 32, 1, 0}},
    {"f3dFormat_BC_RGB_PVRTC_2BPPV1", {4, 3, 32, 1, 0}},
    {"f3dFormat_BC_RGBA_PVRTC_4BPPV1", {3, 3, 32, 1, 0}},
    {"f3dFormat_BC_RGBA_PVRTC_2BPPV1", {4, 3, 32, 1, 0}},
};

struct FormatPair {
  uint8_t code;
  D3DFORMAT d3d;
};

const FormatPair kFormats[] = {
    {1, D3DFMT_A32B32G32R32F}, {11, D3DFMT_G32R32F},       {16, D3DFMT_R32F},         {28, D3DFMT_A2B10G10R10},
    {35, D3DFMT_A8B8G8R8},     {36, D3DFMT_Q8W8V8U8},      {37, D3DFMT_A8B8G8R8},     {38, D3DFMT_A16B16G16R16F},
    {41, D3DFMT_A16B16G16R16}, {42, D3DFMT_Q16W16V16U16},  {43, D3DFMT_G16R16F},      {46, D3DFMT_G16R16},
    {47, D3DFMT_V16U16},       {48, D3DFMT_R16F},          {54, D3DFMT_V8U8},         {59, D3DFMT_A8B8G8R8},
    {60, D3DFMT_Q8W8V8U8},     {61, D3DFMT_A8B8G8R8},      {65, D3DFMT_V8U8},         {70, D3DFMT_A2R10G10B10},
    {72, D3DFMT_A2R10G10B10},  {74, D3DFMT_A8R8G8B8},      {75, D3DFMT_A8R8G8B8},     {76, D3DFMT_X8R8G8B8},
    {77, D3DFMT_A8R8G8B8},     {78, D3DFMT_A8R8G8B8},      {79, D3DFMT_X8R8G8B8},     {80, D3DFMT_R5G6B5},
    {81, D3DFMT_A1R5G5B5},     {82, D3DFMT_X1R5G5B5},      {85, D3DFMT_D32},          {87, D3DFMT_D24S8},
    {89, D3DFMT_D24X8},        {91, D3DFMT_D16},           {93, D3DFMT_L16},          {94, D3DFMT_A8L8},
    {95, D3DFMT_L8},           {96, D3DFMT_A8},            {97, D3DFMT_DXT1},         {98, D3DFMT_DXT1},
    {99, D3DFMT_DXT3},         {100, D3DFMT_DXT3},         {101, D3DFMT_DXT5},        {102, D3DFMT_DXT5},
};

}  // namespace

const char* f3dFormatName(uint32_t code) { return code < kF3dFormatCount ? kTable[code].name : kTable[0].name; }

const f3dFormatInfo& f3dGetFormatInfo(uint32_t code) {
  return code < kF3dFormatCount ? kTable[code].info : kTable[0].info;
}

D3DFORMAT f3dFormatToD3D(uint32_t code) {
  for (const FormatPair& p : kFormats)
    if (p.code == code) return p.d3d;
  return D3DFMT_UNKNOWN;
}

uint32_t f3dFormatFromD3D(D3DFORMAT format) {
  for (const FormatPair& p : kFormats)  // ascending codes: the first match is the lowest
    if (p.d3d == format) return p.code;
  return 0;
}
