// The 3D camera of one local player: a pose (position and rows R, U, F with
// world = position + x R + y U + z F), a field of view, near and far, a mode
// that decides how the pose moves each frame, the view volume for culling and
// the projections between world points and screen points. In play every
// camera is a slave (mode 1) of its player's view in the current sub-game.
// Cameras register in a table of 8 by player index; an index outside 0..7 is
// kept out of it.
#pragma once
#include <cstdint>

#include "Code/Game/CameraViewVolume.h"
#include "core/runtime/fMaths.h"

class GameController;

// The held pose of modes 2..6: rows R, U, F (w 0) and the position (w 1).
class CameraController {
 public:
  void SetHeldPose(const Vec4& right, const Vec4& up, const Vec4& forward, const Vec4& position);
  Matrix44 heldPose = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
};

class Camera {
 public:
  static constexpr int32_t kTableSize = 8;
  enum Mode : int32_t { kNone = 0, kSlave = 1, kFollow = 2, kConstruction = 4, kDebug = 7 };
  static constexpr uint16_t kChanged = 1;

  explicit Camera(int32_t playerIndex);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // Modes 2..6 take the current pose as the controller's held pose.
  void SetMode(int32_t newMode);
  // Counts itself in the updates of this frame, which all cameras share.
  void Update(float dt);
  // The shared count: the mode that runs the cameras clears it each frame.
  static uint32_t UpdatesThisFrame();
  static void ResetFrameCounter();
  // Sticks and the down state of button 9 ("r1"); mode 4 takes that
  // button's press so later readers in the frame do not see it.
  void HandleInput(GameController* controller);
  void UpdateViewVolume();

  // Screen points: x from the rectangle's centre, y from its bottom. False
  // (out untouched) without a screen.
  bool GetScreenPointFrom3DCoord(const Vec4& point, int32_t splitMode, int32_t playerCount, int32_t player,
                                 vector2* out) const;
  bool GetNonSplitScreenPointFrom3DCoord(const Vec4& point, vector2* out) const;
  // The pose turned towards a whole-screen point (rows 0..2 R, U, F, row 3
  // the position on the turned F at near / divisor; a divisor of 0 keeps
  // the camera's position). False without a screen.
  bool Get3DCoordFromNonSplitScreenPoint(const vector2& point, float divisor, Matrix44* out) const;

  Vec4 position = {0, 0, 0, 0};
  Vec4 right = {1, 0, 0, 0};
  Vec4 up = {0, 1, 0, 0};
  Vec4 forward = {0, 0, 1, 0};
  float fieldOfView = 1.0f;
  Vec4 followPos = {0, 0, 0, 0};
  Matrix33 followOr = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  Vec4 followNormal = {0, 1, 0, 0};
  float axes[4] = {};
  uint8_t pitchButton = 0;
  uint8_t fovVertical = 0;
  int32_t mode = kDebug;
  float nearDistance = 1.0f;
  float farDistance = 100.0f;
  Matrix44 projection = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  CameraViewVolume viewVolume;
  uint16_t flags = kChanged;
  int32_t playerIndex;
  CameraController* controller;

 private:
  void FreeFlight(float dt);
  void TakeHeldPose();
  void Project(const Vec4& point, float width, float height, vector2* out) const;
};

// The camera of a player, null for an empty slot or an index outside 0..7.
Camera* GetPlayerCamera(int32_t playerIndex);
