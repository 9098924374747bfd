// The 2D camera's visible area and view matrix. A zoom of 0 (what scripts
// store for a negative one) sees nothing, and the matrix then uses a tiny
// zoom instead of dividing by 0.
#include "Code/Game/Camera2D.h"

#include <cmath>

#include "Code/Game/Screen.h"

namespace {

Camera2D* g_cameras[Camera2D::kTableSize] = {};

constexpr float kMinMatrixZoom = 1e-6f;

}  // namespace

Camera2D::Camera2D(int32_t index) : playerIndex(index) {
  if (index >= 0 && index < kTableSize) g_cameras[index] = this;
}

Camera2D::~Camera2D() {
  if (playerIndex >= 0 && playerIndex < kTableSize && g_cameras[playerIndex] == this) g_cameras[playerIndex] = nullptr;
}

Camera2D* GetPlayerCamera2D(int32_t playerIndex) {
  return playerIndex >= 0 && playerIndex < Camera2D::kTableSize ? g_cameras[playerIndex] : nullptr;
}

void Camera2D::Reset(float x, float y, float newZoom, float newAngle) {
  position = Vec4{x, y, 0.0f, 0.0f};
  zoom = newZoom;
  angle = newAngle;
}

bool Camera2D::GetVisibleArea(int32_t splitMode, int32_t playerCount, int32_t player, bool rotated,
                              fRect* out) const {
  Screen* screen = GetScreen();
  if (!screen) return false;
  fRect extent;
  screen->GetPlayerViewExtent(extent, splitMode, playerCount, player);
  float h = zoom;
  float w = zoom * (extent.max.x - extent.min.x) / (extent.max.y - extent.min.y);
  if (rotated && angle != 0.0f) {
    const float s = std::fabs(std::sin(angle)), c = std::fabs(std::cos(angle));
    const float turnedH = w * s + h * c;
    w = h * s + w * c;
    h = turnedH;
  }
  out->min = Vec4{position.x - w / 2.0f, position.y - h / 2.0f, 0.0f, 0.0f};
  out->max = Vec4{position.x + w / 2.0f, position.y + h / 2.0f, 0.0f, 0.0f};
  return true;
}

Matrix44 Camera2D::GetViewMatrix(int32_t splitMode, int32_t playerCount, int32_t player) const {
  Matrix44 m = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  Screen* screen = GetScreen();
  fRect area;
  if (!screen || !GetVisibleArea(splitMode, playerCount, player, false, &area)) return m;
  fRect extent;
  screen->GetPlayerViewExtent(extent, splitMode, playerCount, player);
  const float inverse = 1.0f / (zoom > kMinMatrixZoom ? zoom : kMinMatrixZoom);
  const float extentHeight = extent.max.y - extent.min.y;
  m.row[0].x = inverse;
  m.row[1].y = inverse;
  m.row[3].x = extent.min.x - area.min.x * inverse;
  m.row[3].y = extent.min.y - area.min.y * inverse - (1.0f - inverse) * extentHeight / 2.0f;
  if (angle != 0.0f) {
    const float s = std::sin(angle), c = std::cos(angle);
    for (Vec4& row : m.row) row = Vec4{row.x * c - row.y * s, row.x * s + row.y * c, row.z, row.w};
  }
  return m;
}
