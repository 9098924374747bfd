// Seams of the OpenGL device for tests and tools, beside the software
// device's (d3d9Test.h): the presented frame, the loss switch, the counters and
// the GL renderer. Each answers false for a device of another implementation.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9Test.h"

bool d3d9glGetPresentedFrame(IDirect3DDevice9* device, std::vector<uint32_t>& pixels, UINT& width, UINT& height);
bool d3d9glSetDeviceLost(IDirect3DDevice9* device, bool lost);
bool d3d9glGetStats(IDirect3DDevice9* device, d3d9DeviceStats* stats);
// "renderer (version)" of the device's GL context.
bool d3d9glRenderer(IDirect3DDevice9* device, std::string* renderer);
// The swap interval the driver reports for the device's window (-1 where none
// was set) and whether its presents wait on the pacer instead.
bool d3d9glPresentPacing(IDirect3DDevice9* device, int* swapInterval, bool* paced);
