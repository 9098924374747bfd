// Split-screen cells in back-buffer pixels (see the header).
#include "Code/Game/SplitScreenViews.h"

#include "Code/Game/Screen.h"

uint32_t SplitScreenCells(int32_t mode, int32_t count, int32_t width, int32_t height, SplitScreenCell out[4]) {
  if (mode < 1 || mode > 7 || count < 2 || count > 4 || width <= 0 || height <= 0) return 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t cell = SplitScreenLayout(mode, count, i);
    const int32_t rows = int32_t(CellRows(cell)), columns = int32_t(CellColumns(cell));
    const int32_t row = rows - 1 - int32_t(CellRow(cell)), column = int32_t(CellColumn(cell));
    SplitScreenCell& c = out[i];
    c.player = i;
    c.left = column * width / columns;
    c.right = (column + 1) * width / columns;
    c.top = row * height / rows;
    c.bottom = (row + 1) * height / rows;
    c.aspect = float(c.right - c.left) / float(c.bottom - c.top);
  }
  return uint32_t(count);
}
