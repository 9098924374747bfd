// The window stand-in: windows, the message pump and presentation over SDL2.
// Without a display (or with SDL_VIDEODRIVER=dummy) windows exist without
// pixels: presenting keeps the last frame so tests can still read it.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/wintypes.h"

namespace wnd {

// Copies a 32-bit X8R8G8B8 image (blue in the low byte) into the window's
// client area, scaled to it. False when the window is gone.
bool PresentPixels(HWND window, const uint32_t* pixels, int width, int height, int pitchBytes);

// Reads back what the window shows now, as X8R8G8B8; from the screen when the
// window is real, else the last presented image.
bool ReadWindowPixels(HWND window, std::vector<uint32_t>& pixels, int& width, int& height);

}  // namespace wnd
