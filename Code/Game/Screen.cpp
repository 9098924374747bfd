// The screen and split-screen cells (see the header). The device is read
// once at construction; every rectangle derives from the area mode and the
// cell descriptor, so nothing is cached.
#include "Code/Game/Screen.h"

#include <algorithm>
#include <new>

#include "core/device/f3dDevice.h"
#include "core/device/f3dSurface.h"
#include "core/runtime/fApplication.h"

namespace {

Screen* g_screen = nullptr;
constexpr float kWide = 1.7777778f;

uint32_t PackCell(uint32_t row, uint32_t col, uint32_t rows, uint32_t cols) {
  return row | (col << 8) | (rows << 16) | (cols << 24);
}

void SetRect(fRect& out, float x0, float y0, float x1, float y1) {
  out.min = Vec4{x0, y0, 0.0f, 0.0f};
  out.max = Vec4{x1, y1, 0.0f, 0.0f};
}

void SetIdentity(Matrix44& m) {
  for (int r = 0; r < 4; ++r) m.row[r] = Vec4{r == 0 ? 1.0f : 0.0f, r == 1 ? 1.0f : 0.0f, r == 2 ? 1.0f : 0.0f,
                                              r == 3 ? 1.0f : 0.0f};
}

}  // namespace

uint32_t SplitScreenLayout(int32_t mode, int32_t n, int32_t i) {
  if (mode == 7) mode = 5;
  if (mode < 1 || mode > 6 || n < 2 || i < 0 || i >= n) return PackCell(0, 0, 1, 1);
  const int32_t pair = std::min(n, 2);
  switch (mode) {
    case 1:
      return PackCell(uint32_t(n - i - 1), 0, uint32_t(n), 1);
    case 2:
      return PackCell(0, uint32_t(i), 1, uint32_t(n));
    case 3: {
      const int32_t cols = (n == 4 || (n == 3 && i < 2)) ? 2 : 1;
      const int32_t row = (i == n - 1 || i == 2) ? 0 : 1;
      const int32_t col = ((i & 1) && n != 2) ? 1 : 0;
      return PackCell(uint32_t(row), uint32_t(col), uint32_t(pair), uint32_t(cols));
    }
    case 4: {
      const int32_t rows = (n == 4 || (n == 3 && i != 1)) ? 2 : 1;
      const int32_t row = i + 2 < n ? 1 : 0;
      return PackCell(uint32_t(row), uint32_t(i % 2), uint32_t(rows), uint32_t(pair));
    }
    case 5: {
      const int32_t row = (i == n - 1 || i == 2) ? 0 : 1;
      const int32_t col = (i == 3 || (i == 1 && n > 2)) ? 1 : 0;
      return PackCell(uint32_t(row), uint32_t(col), uint32_t(pair), uint32_t((n + 1) / 2));
    }
    default: {  // 6
      const int32_t row = (i < 2 && n > 2) ? 1 : 0;
      return PackCell(uint32_t(row), uint32_t(i % 2), uint32_t((n + 1) / 2), uint32_t(pair));
    }
  }
}

Screen::Screen(f3dDevice* device) {
  const f3dSurface* back = device ? device->BackBuffer() : nullptr;
  if (back && back->Width() > 0 && back->Height() > 0) {
    widthF = float(uint16_t(back->Width()));
    heightF = float(uint16_t(back->Height()));
    width = int32_t(widthF);
    height = int32_t(heightF);
    aspect = widthF / heightF;
  }
}

Screen::~Screen() {
  if (g_screen == this) g_screen = nullptr;
}

void Screen::GetAreaRect(fRect& out) const {
  switch (areaMode) {
    case 0:
      SetRect(out, 0.0f, -1.0f, 1.0f, 0.0f);
      break;
    case 1:
      SetRect(out, 0.0f, 0.0f, 1.0f, 1.0f);
      break;
    case 3:
      SetRect(out, -kWide / 2.0f, 0.0f, kWide / 2.0f, 1.0f);
      break;
    default:
      SetRect(out, -aspect / 2.0f, 0.0f, aspect / 2.0f, 1.0f);
      break;
  }
}

void Screen::GetSafeAreaRect(fRect& out) const {
  auto margin = [](float factor, float scale) { return (1.0f - factor * scale) / (factor * scale) / 2.0f; };
  const float mx = margin(safeFactorX, safeScale), my = margin(safeFactorY, safeScale);
  switch (areaMode) {
    case 0:
      SetRect(out, -mx, -1.0f - my, 1.0f + mx, my);
      return;
    case 1:
      SetRect(out, -mx, -my, 1.0f + mx, 1.0f + my);
      return;
    case 3: {
      const float mx3 = margin(safeFactorX, 0.9f);
      float my3 = margin(safeFactorY, 0.9f);
      float f = kWide;
      if (aspect > kWide) {
        f = aspect;
      } else if (aspect < kWide) {
        // Letterboxed: the rectangle grows over the bands.
        my3 = (kWide / aspect - 1.0f) / 2.0f + my3 * kWide / aspect;
      }
      SetRect(out, f * (-0.5f - mx3), -my3, f * (0.5f + mx3), 1.0f + my3);
      return;
    }
    default:
      SetRect(out, aspect * (-0.5f - mx), -my, aspect * (0.5f + mx), 1.0f + my);
      return;
  }
}

void Screen::GetPlayerViewExtent(fRect& out, int32_t mode, int32_t count, int32_t index) const {
  const uint32_t cell = SplitScreenLayout(mode, count, index);
  const float w = float(CellRows(cell)) * aspect / float(CellColumns(cell));
  SetRect(out, -w / 2.0f, 0.0f, w / 2.0f, 1.0f);
}

void Screen::MakeOrthoProjection(Matrix44& out, float w, float h, float n, float f) {
  out.row[0] = Vec4{2.0f / w, 0.0f, 0.0f, 0.0f};
  out.row[1] = Vec4{0.0f, 2.0f / h, 0.0f, 0.0f};
  out.row[2] = Vec4{0.0f, 0.0f, f / (f - n), 0.0f};
  out.row[3] = Vec4{0.0f, 0.0f, -n * f / (f - n), 1.0f};
}

void Screen::GetCellAreaRect(fRect& out, uint32_t cell) const {
  GetAreaRect(out);
  const float k = float(CellRows(cell)) / float(CellColumns(cell));
  out.min.x *= k;
  out.max.x *= k;
}

void Screen::GetCellSafeRect(fRect& out, uint32_t cell) const {
  fRect area, safe;
  GetAreaRect(area);
  GetSafeAreaRect(safe);
  GetCellAreaRect(out, cell);
  out.min.y = 0.0f;
  out.max.y = 1.0f;
  const uint32_t rows = CellRows(cell), cols = CellColumns(cell);
  const float dy = float(rows) * (safe.max.y - area.max.y);
  const float dx = float(rows) * (safe.max.x - area.max.x);
  if (CellRow(cell) == rows - 1) out.max.y += dy;
  if (CellRow(cell) == 0) out.min.y -= dy;
  if (CellColumn(cell) == 0) out.min.x -= dx;
  if (CellColumn(cell) == cols - 1) out.max.x += dx;
}

void Screen::GetCellPixelRect(fRect& out, uint32_t cell) const {
  const float ch = heightF / float(CellRows(cell)), cw = widthF / float(CellColumns(cell));
  const float ox = (float(width) - widthF) / 2.0f, oy = (float(height) - heightF) / 2.0f;
  const float col = float(CellColumn(cell)), row = float(CellRow(cell));
  SetRect(out, ox + col * cw, oy + row * ch, ox + (col + 1.0f) * cw, oy + (row + 1.0f) * ch);
}

void Screen::GetCellViewProjection(Matrix44* view, Matrix44* projection, uint32_t cell) const {
  fRect a, s;
  GetCellAreaRect(a, cell);
  GetCellSafeRect(s, cell);
  if (view) {
    SetIdentity(*view);
    view->row[3] = Vec4{0.5f * ((a.min.x + a.max.x) - (s.min.x + s.max.x)), a.min.y - 0.5f * (s.min.y + s.max.y),
                        0.0f, 1.0f};
  }
  if (projection) MakeOrthoProjection(*projection, s.max.x - s.min.x, s.max.y - s.min.y, 0.01f, 1.0f);
}

Screen* CreateScreen() {
  if (!g_screen) {
    fApplication* app = GetApplication();
    g_screen = new (std::nothrow) Screen(app ? app->Device() : nullptr);
  }
  return g_screen;
}

void DestroyScreen() { delete g_screen; }

Screen* GetScreen() { return g_screen; }

uint32_t CurrentCell() { return SplitScreenLayout(0, 1, 0); }

bool GetCurrentCellAreaRect(fRect& out) {
  if (!g_screen) return false;
  g_screen->GetCellAreaRect(out, CurrentCell());
  return true;
}

bool GetCurrentCellSafeRect(fRect& out) {
  if (!g_screen) return false;
  g_screen->GetCellSafeRect(out, CurrentCell());
  return true;
}

bool GetCurrentCellPixelRect(fRect& out) {
  if (!g_screen) return false;
  g_screen->GetCellPixelRect(out, CurrentCell());
  return true;
}

bool GetCurrentCellViewProjection(Matrix44* view, Matrix44* projection) {
  if (!g_screen) return false;
  g_screen->GetCellViewProjection(view, projection, CurrentCell());
  return true;
}
