// The parameters every device test asks for: a windowed, 32-bit back buffer
// of the given size on the headless software device.
#pragma once
#include <cstdint>

#include "core/device/f3dDevice.h"

inline f3dDeviceParams DeviceTestParams(uint32_t width, uint32_t height) {
  f3dDeviceParams p{};
  p.backBufferFormat = kF3dFormatB8G8R8A8un_In8;
  p.width = p.displayWidth = width;
  p.height = p.displayHeight = height;
  p.windowed = 1;
  return p;
}
