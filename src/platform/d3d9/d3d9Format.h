// Pixel formats of the software device: what each format can be used for, how
// its pixels are laid out, and conversion of pixels to and from float RGBA.
// Every copy between formats goes through float RGBA (d3d9Colour), which holds
// every format here without loss; block-compressed formats convert whole 4x4 blocks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/d3d9/d3d9types.h"

enum d3d9FormatFlag : uint16_t {
  d3d9Fmt_Texture = 0x001,       // usable for textures and offscreen surfaces
  d3d9Fmt_RenderTarget = 0x002,  // can be rendered to
  d3d9Fmt_Depth = 0x004,         // depth(-stencil) format
  d3d9Fmt_Stencil = 0x008,       // has a stencil part
  d3d9Fmt_Compressed = 0x010,    // 4x4 blocks
  d3d9Fmt_Display = 0x020,       // adapter (display) format
  d3d9Fmt_BackBuffer = 0x040,    // back-buffer format
  d3d9Fmt_SrgbRead = 0x080,
  d3d9Fmt_SrgbWrite = 0x100,
  d3d9Fmt_Lockable = 0x200,      // depth formats the CPU may lock
};

struct d3d9FormatInfo {
  D3DFORMAT format;
  uint8_t bytes;      // per pixel, or per 4x4 block for compressed formats
  uint8_t blockSize;  // 1, or 4 for compressed formats
  uint16_t flags;
};

// Null for formats this device does not know.
const d3d9FormatInfo* d3d9FindFormat(D3DFORMAT format);

// Bytes in one row of blocks (pixels) and number of block rows for a size.
UINT d3d9RowBytes(const d3d9FormatInfo& info, UINT width);
UINT d3d9BlockRows(const d3d9FormatInfo& info, UINT height);
// Pitch the device gives surfaces of that width: rows padded to 4 bytes.
UINT d3d9Pitch(const d3d9FormatInfo& info, UINT width);

struct d3d9Colour {
  float r, g, b, a;
};

d3d9Colour d3d9ColourFromARGB(D3DCOLOR argb);
D3DCOLOR d3d9ColourToARGB(const d3d9Colour& c);  // clamped, rounded to 8 bits per channel
float d3d9HalfToFloat(uint16_t h);
uint16_t d3d9FloatToHalf(float f);

// Rows of an uncompressed colour format.
void d3d9DecodePixels(D3DFORMAT format, const uint8_t* src, int count, d3d9Colour* out);
void d3d9EncodePixels(D3DFORMAT format, const d3d9Colour* in, int count, uint8_t* dst);
// One 4x4 block of a compressed format; pixels in row order.
void d3d9DecodeBlock(D3DFORMAT format, const uint8_t* block, d3d9Colour out[16]);
void d3d9EncodeBlock(D3DFORMAT format, const d3d9Colour in[16], uint8_t* block);

// Region access over raw image memory (bits = top-left pixel, pitch in bytes).
// Colours are row-major, (right - left) per row. A write into a compressed format
// re-encodes every block the region touches, keeping the pixels outside it.
void d3d9ReadRegion(const d3d9FormatInfo& info, const uint8_t* bits, int pitch, const RECT& rect,
                    d3d9Colour* out);
void d3d9WriteRegion(const d3d9FormatInfo& info, uint8_t* bits, int pitch, UINT width, UINT height,
                     const RECT& rect, const d3d9Colour* in);

enum class d3d9Filter { Point, Linear, Box };
// Scales a float image; Box averages the source area each destination pixel covers.
void d3d9Resample(const d3d9Colour* src, int srcWidth, int srcHeight, d3d9Colour* dst, int dstWidth, int dstHeight,
                  d3d9Filter filter);

// Depth formats: depth in 0..1 and stencil of one texel.
void d3d9DecodeDepth(D3DFORMAT format, const uint8_t* texel, float* depth, uint8_t* stencil);
void d3d9EncodeDepth(D3DFORMAT format, float depth, uint8_t stencil, bool writeDepth, bool writeStencil,
                     uint8_t* texel);
// The same over `texels` texels side by side (a row of a clear).
void d3d9EncodeDepthRow(D3DFORMAT format, float depth, uint8_t stencil, bool writeDepth, bool writeStencil,
                        uint8_t* row, size_t texels);
