// One small headless software device for a whole fuzz run: 16x16, windowed,
// made on first use. A run that cannot make it is aborted, not fuzzed.
//
// Its drawing threads are made with it rather than at the first draw large
// enough to split. Some targets start and end threads for their inputs; once
// the system's thread ids wrap, a thread made later can take the id of one
// that has ended, and the leak checker, which finds a thread's stack and TLS
// by that id, then scans neither and reports what only that thread holds as
// lost. Make the device before the first input where inputs start threads.
#pragma once
#include <cstdlib>

#include "core/device/f3dDevice.h"
#include "platform/d3d9/d3d9Workers.h"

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
    d3d9SplitRows(2 * d3d9RowShare::kBandRows, d3d9kLeastSplitBytes, [](void*, unsigned, unsigned) {}, nullptr);
    return made;
  }();
  return device;
}
