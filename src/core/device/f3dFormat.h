// The kit's format codes (0..115) and the Direct3D format behind each; codes
// with no Direct3D format are not usable on this device.
#pragma once
#include <cstdint>

#include "platform/d3d9/d3d9types.h"

constexpr uint32_t kF3dFormatCount = 116;

D3DFORMAT f3dFormatToD3D(uint32_t code);
// The lowest code with that Direct3D format, 0 when none.
uint32_t f3dFormatFromD3D(D3DFORMAT format);
