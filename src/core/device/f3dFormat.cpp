// Format code to Direct3D format; several codes share one Direct3D format
// (signed and unsigned views), and the reverse lookup takes the lowest.
#include "core/device/f3dFormat.h"

namespace {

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
