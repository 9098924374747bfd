// Seams of the software device for tests and tools: reading any surface back
// as RGBA or float colours, depth and stencil values, PNG output, the draw and
// present counters, the last presented frame, the device-loss switch, changed
// caps, counted format checks, a rasteriser switch and devices that record
// the calls made on them.
#pragma once
#include <cstddef>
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
// Reads a PNG of any colour type as 8-bit RGBA, row-major; false (and the
// outputs left empty) for a missing, damaged or oversized file.
bool d3d9ReadPNG(const char* path, std::vector<uint8_t>& rgba, UINT& width, UINT& height);

struct d3d9DeviceStats {
  UINT drawCalls;   // draws that passed their checks
  UINT primitives;  // primitives those draws asked for (all instances)
  UINT clears;
  UINT presents;
  UINT fills;       // of the draws, those written as one-colour fills of their viewport
  UINT keptFills;   // whole-surface clears and fills that found every texel already as they would write it
};
bool d3d9GetStats(IDirect3DDevice9* device, d3d9DeviceStats* stats);
// The image the implicit swap chain presented last, X8R8G8B8.
bool d3d9GetPresentedFrame(IDirect3DDevice9* device, std::vector<uint32_t>& pixels, UINT& width, UINT& height);
// Where the presented frame of another device's objects is read (the OpenGL
// device sets its own when the program chooses it).
typedef bool (*d3d9FrameReader)(IDirect3DDevice9* device, std::vector<uint32_t>& pixels, UINT& width,
                                UINT& height);
void d3d9SetFrameReader(d3d9FrameReader reader);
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
// Switches the texture units' four-lane reads (8-bit RGBA, 32-bit float red,
// R5G6B5) off (false) or back on, so that tests can compare them with the lane-by-lane path.
void d3d9SetSamplerQuadPaths(bool enabled);
// Switches the vector form of the lane-by-lane reads (each lane its own mip
// levels, as with trilinear filtering, and the formats and address modes the
// four-lane reads leave out) off (false) or back on, so that tests can
// compare it with the lane-by-lane path.
void d3d9SetSamplerLaneVectors(bool enabled);
// Switches the four-lane reads' block loads (quads whose texel footprints
// touch read their rows whole) off (false) or back on, so that tests can
// compare them with texel-by-texel gathers.
void d3d9SetSamplerBlockReads(bool enabled);
// Switches the pixel path's shortcuts off (false) or back on: pixel programs
// lowered once per draw, texture reads that skip the level of detail where it
// cannot change the texel, and whole-quad writes to single float and 16-bit
// targets, draws that write one colour over their viewport done as fills, and
// whole-surface clears and fills left unwritten where the surface still holds
// their texel from its last whole fill. Tests draw both ways and compare the bits.
void d3d9SetPixelShortcuts(bool enabled);
// Switches the pixel loops' 256-bit forms off (false) or back on where the
// processor has them, so that tests can compare them with the 128-bit forms.
void d3d9SetWideVectors(bool enabled);
// Switches the fused rows (whole small programs run from their texels to the
// target's bytes in registers, see d3d9Fused.h) and the jitter program's
// compiled rows (d3d9Jitter.h) off (false) or back on, so that tests can
// compare them with the general row path.
void d3d9SetFusedRows(bool enabled);
// Triangles the span path has drawn since the process started.
uint32_t d3d9SpanTriangleCount();
// Of those, the triangles read with whole-texel steps (filter weights fixed per
// triangle, the footprint inside the texture).
uint32_t d3d9WholeTexelTriangleCount();
// Of those, the triangles read from texel sums a draw made for its filter phase.
uint32_t d3d9TexelSumTriangleCount();
// Quads whose pixels repeated another quad's since the process started (their
// reads reached texels of one value each, see d3d9TexelProgram).
uint32_t d3d9RepeatedQuadCount();
// Draws (or a drawing worker's share of one) whose rows ran the deferred
// shadows' jitter program compiled (d3d9Jitter.h) since the process started.
uint32_t d3d9JitterDrawCount();

// Every caps record the adapter and its devices report afterwards goes through
// edit (null restores the device's own caps): a test can take away a blend
// factor or report vertex shader 2.0 to reach the kit's other paths.
typedef void (*d3d9CapsEdit)(D3DCAPS9& caps);
void d3d9SetCapsEdit(d3d9CapsEdit edit);
// A ready edit: vertex and pixel shader version 2.0 (no hardware instancing).
void d3d9ReportShaderModel2(D3DCAPS9& caps);

// How many format checks (CheckDeviceFormat, CheckDepthStencilMatch,
// CheckDeviceMultiSampleType) named this format as the checked or render-target
// format since the process started.
uint32_t d3d9FormatCheckCount(D3DFORMAT format);

// Off: draws are checked and counted (and feed occlusion queries nothing) but
// not rasterised, so timings measure the calls alone.
void d3d9SetRasterisation(bool enabled);

// While on, CreateDevice hands out a recording device: the same device behind
// a wrapper that logs every call with up to four integer or handle arguments
// (pointers as their address, floats as their bits) and forwards it.
void d3d9SetRecordingDevices(bool enabled);
struct d3d9Call {
  const char* name;  // the method's name, "SetRenderState"
  uint64_t args[6];
};
// The calls a recording device logged since it was made or last cleared;
// null for a device that does not record.
const std::vector<d3d9Call>* d3d9RecordedCalls(IDirect3DDevice9* device);
void d3d9ClearRecordedCalls(IDirect3DDevice9* device);
// Logged calls of that name.
size_t d3d9CountCalls(IDirect3DDevice9* device, const char* name);

// The range and flags of a buffer's last successful lock; false for objects
// of another implementation or a buffer never locked.
bool d3d9GetLastLock(IDirect3DResource9* buffer, UINT* offset, UINT* size, DWORD* flags);

// An ended query answers S_FALSE to its first `polls` GetData calls before
// its result, as a GPU that has not got there yet would (0, the default:
// answered at once).
void d3d9SetQueryLatency(uint32_t polls);
