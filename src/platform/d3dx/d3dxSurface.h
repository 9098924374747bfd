// D3DXLoadSurfaceFromSurface over the software device: copies a rectangle of
// any colour format into a rectangle of another, converting the format and
// scaling with the requested filter. Works on any pool, as D3DX does.
#pragma once
#include "platform/d3d9/d3d9.h"

struct PALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
};

constexpr DWORD D3DX_DEFAULT = 0xFFFFFFFFu;  // triangle filter with dithering
constexpr DWORD D3DX_FILTER_NONE = 1;
constexpr DWORD D3DX_FILTER_POINT = 2;
constexpr DWORD D3DX_FILTER_LINEAR = 3;
constexpr DWORD D3DX_FILTER_TRIANGLE = 4;
constexpr DWORD D3DX_FILTER_BOX = 5;
constexpr DWORD D3DX_FILTER_MIRROR_U = 0x00010000;
constexpr DWORD D3DX_FILTER_MIRROR_V = 0x00020000;
constexpr DWORD D3DX_FILTER_MIRROR_W = 0x00040000;
constexpr DWORD D3DX_FILTER_DITHER = 0x00080000;
constexpr DWORD D3DX_FILTER_DITHER_DIFFUSION = 0x00100000;
constexpr DWORD D3DX_FILTER_SRGB_IN = 0x00200000;
constexpr DWORD D3DX_FILTER_SRGB_OUT = 0x00400000;

// Palettes are ignored: the device has no palettised formats. Filter NONE does not
// scale (destination pixels beyond the source become transparent black); POINT and
// LINEAR sample; TRIANGLE and BOX average the covered source area. Dithering and
// the mirror flags change nothing here. A non-zero colour key turns source pixels
// of that A8R8G8B8 value into transparent black.
HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface9* destSurface, const PALETTEENTRY* destPalette,
                                   const RECT* destRect, IDirect3DSurface9* srcSurface,
                                   const PALETTEENTRY* srcPalette, const RECT* srcRect, DWORD filter,
                                   D3DCOLOR colourKey);
