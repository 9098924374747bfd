// One small headless software device for a whole fuzz run: 16x16, windowed,
// made on first use. A run that cannot make it is aborted, not fuzzed.
#pragma once
#include <cstdlib>

#include "core/device/f3dDevice.h"

inline f3dDevice* FuzzDevice() {
  static f3dDevice* device = [] {
    f3dSystem* system = f3dSystem::Create();
    if (!system) std::abort();
    f3dDeviceParams p{};
    p.backBufferFormat = kF3dFormatB8G8R8A8un_In8;
    p.width = p.displayWidth = 16;
    p.height = p.displayHeight = 16;
    p.windowed = 1;
    f3dDevice* made = system->CreateDevice(0, nullptr, p, nullptr, false);
    if (!made) std::abort();
    return made;
  }();
  return device;
}
