// Seams of the software device for tests and tools: reading any surface back
// as RGBA or float colours, depth and stencil values, PNG output, the draw and
// present counters, the last presented frame, and the device-loss switch.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9Format.h"

// RGBA, 8 bits per channel, row-major; false for depth surfaces and foreign objects.
bool d3d9ReadSurfaceRGBA(IDirect3DSurface9* surface, std::vector<uint8_t>& rgba, UINT& width, UINT& height);
// Float colours as the format stores them (missing channels 1); false for depth surfaces.
bool d3d9ReadSurfaceColours(IDirect3DSurface9* surface, std::vector<d3d9Colour>& colours, UINT& width,
                            UINT& height);
// Depth (0..1) and stencil of one texel of a depth-stencil surface.
bool d3d9ReadDepthStencil(IDirect3DSurface9* surface, UINT x, UINT y, float* depth, uint8_t* stencil);

// Writes an RGBA image, or a surface read as above, as an 8-bit RGBA PNG.
bool d3d9WritePNG(const char* path, const uint8_t* rgba, UINT width, UINT height);
bool d3d9WriteSurfacePNG(IDirect3DSurface9* surface, const char* path);

struct d3d9DeviceStats;
bool d3d9GetStats(IDirect3DDevice9* device, d3d9DeviceStats* stats);
// The image the implicit swap chain presented last, X8R8G8B8.
bool d3d9GetPresentedFrame(IDirect3DDevice9* device, std::vector<uint32_t>& pixels, UINT& width, UINT& height);
// Saves that image as a PNG (how a headless run shows what it drew).
bool d3d9WritePresentedFramePNG(IDirect3DDevice9* device, const char* path);
// Lost makes TestCooperativeLevel answer DEVICELOST; clearing it makes it answer
// DEVICENOTRESET until a Reset succeeds.
bool d3d9SetDeviceLost(IDirect3DDevice9* device, bool lost);

// The next `count` device creations fail as on a machine without a usable
// adapter; d3d9TakeCreateFailures uses one up.
void d3d9FailDeviceCreations(int count);
bool d3d9TakeCreateFailures();

// Switches the fixed-point span path off (false) or back on, so that tests can
// draw a scene through the general path and compare.
void d3d9SetSpanPath(bool enabled);
// Triangles the span path has drawn since the process started.
uint32_t d3d9SpanTriangleCount();
// Of those, the triangles read with whole-texel steps (filter weights fixed per
// triangle, the footprint inside the texture).
uint32_t d3d9WholeTexelTriangleCount();
// Of those, the triangles read from texel sums a draw made for its filter phase.
uint32_t d3d9TexelSumTriangleCount();
