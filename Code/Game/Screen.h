// The game's description of the display and the split-screen rule. Game and
// GUI coordinates are in screen-height units: in play the coordinate area
// spans y 0..1 and x -aspect/2..aspect/2 around the centre line.
#pragma once
#include <cstdint>

#include "core/runtime/fMaths.h"

class f3dDevice;

// A player's cell: byte 0 the row, 1 the column, 2 the rows, 3 the columns of
// its grid. Row 0 holds the smallest y, column 0 the smallest x.
uint32_t SplitScreenLayout(int32_t mode, int32_t count, int32_t index);
inline uint32_t CellRow(uint32_t cell) { return cell & 0xFF; }
inline uint32_t CellColumn(uint32_t cell) { return (cell >> 8) & 0xFF; }
inline uint32_t CellRows(uint32_t cell) { return (cell >> 16) & 0xFF; }
inline uint32_t CellColumns(uint32_t cell) { return cell >> 24; }

class Screen {
 public:
  // Reads the back buffer's size from the device; a null device (or one
  // without a back buffer) keeps 640 x 480.
  explicit Screen(f3dDevice* device);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  void SetAreaMode(int32_t mode) { areaMode = areaModeOverride >= 0 ? areaModeOverride : mode; }
  void GetAreaRect(fRect& out) const;
  void GetSafeAreaRect(fRect& out) const;
  void GetPlayerViewExtent(fRect& out, int32_t mode, int32_t count, int32_t index) const;
  // Row-vector orthographic projection of a w x h view between n and f.
  static void MakeOrthoProjection(Matrix44& out, float w, float h, float n, float f);

  // The rectangles and matrices of a cell descriptor (SplitScreenLayout).
  void GetCellAreaRect(fRect& out, uint32_t cell) const;
  void GetCellSafeRect(fRect& out, uint32_t cell) const;
  void GetCellPixelRect(fRect& out, uint32_t cell) const;
  void GetCellViewProjection(Matrix44* view, Matrix44* projection, uint32_t cell) const;

  int32_t width = 640;
  int32_t height = 480;
  float widthF = 640.0f;
  float heightF = 480.0f;
  float aspect = 640.0f / 480.0f;
  float safeScale = 0.9f;
  float safeFactorX = 1.1111112f;
  float safeFactorY = 1.1111112f;
  int32_t areaMode = 0;
  int32_t areaModeOverride = -1;
};

// The one screen: made by the game manager once the device exists.
Screen* CreateScreen();
void DestroyScreen();
Screen* GetScreen();

// The GUI's cell: mode 0, one player, player 0, the whole screen. Each
// answers false (out untouched) without a screen.
uint32_t CurrentCell();
bool GetCurrentCellAreaRect(fRect& out);
bool GetCurrentCellSafeRect(fRect& out);
bool GetCurrentCellPixelRect(fRect& out);
bool GetCurrentCellViewProjection(Matrix44* view, Matrix44* projection);
