// The 2D camera of one local player: a world position, a zoom that is the
// world height seen in the player's view, and an angle. Its visible area and
// view matrix are taken in the player's split-screen view extent. Cameras
// register in a table of 8 by player index; an index outside 0..7 is kept
// out of it.
#pragma once
#include <cstdint>

#include "core/runtime/fMaths.h"

class Camera2D {
 public:
  static constexpr int32_t kTableSize = 8;

  explicit Camera2D(int32_t playerIndex);
  ~Camera2D();
  Camera2D(const Camera2D&) = delete;
  Camera2D& operator=(const Camera2D&) = delete;

  void Reset(float x, float y, float newZoom, float newAngle);
  // With rotated set and an angle, the axis-aligned bounds of the turned
  // view. False (out untouched) without a screen.
  bool GetVisibleArea(int32_t splitMode, int32_t playerCount, int32_t player, bool rotated, fRect* out) const;
  // Row-vector view matrix; the identity without a screen.
  Matrix44 GetViewMatrix(int32_t splitMode, int32_t playerCount, int32_t player) const;

  int32_t playerIndex;
  Vec4 position = {0.0f, 0.5f, 0.0f, 0.0f};
  float zoom = 1.0f;  // scripts store negatives as 0
  float angle = 0.0f;
};

// The 2D camera of a player, null for an empty slot or an index outside 0..7.
Camera2D* GetPlayerCamera2D(int32_t playerIndex);
