// The 3D views of a split-screen frame: one cell of the back buffer for each
// player of the sub-game's layout (SplitScreenLayout). A cell's pixel
// rectangle counts rows from the top as the back buffer does, while the
// layout counts them from the bottom as the coordinate area does, so the
// layout's row 0 is the bottom strip of pixels.
#pragma once
#include <cstdint>

struct SplitScreenCell {
  int32_t player;  // 0-3
  int32_t left, top, right, bottom;  // pixels, right and bottom excluded
  float aspect;  // width / height of the cell
};

// The cells of count players in layout mode on a width x height back buffer,
// in player order; 0 (one view of the whole screen) for a mode outside 1..7,
// a count below 2 or above 4, or an empty screen.
uint32_t SplitScreenCells(int32_t mode, int32_t count, int32_t width, int32_t height, SplitScreenCell out[4]);
