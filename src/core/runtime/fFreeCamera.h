// A free-look camera object built by the game's render set-up: a matrix, yaw
// and pitch derived from it, and the mouse, key and pad bindings it listens to.
// Nothing steps it each frame; only its construction and bindings matter.
#pragma once
#include <cstdint>

#include "core/runtime/fMaths.h"

class InputReceiver;
class InputAxisReceiver;

class FreeCamera {
 public:
  FreeCamera(const Matrix44& matrix, bool bindControls);
  virtual ~FreeCamera();

  Matrix44 m_matrix;
  float m_yaw;
  float m_pitch;
  float m_rate1 = 0.0025f, m_angle1 = 2.0943952f;
  float m_rate2 = 0.0025f, m_angle2 = 2.0943952f;
  float m_speed = 4.0f;
  float m_fineSpeed = 0.1f;
  int32_t m_cursorX = 0, m_cursorY = 0;
  InputReceiver* m_button;
  InputAxisReceiver* m_mouseAxes[2];
  InputReceiver* m_keys[7];
  InputAxisReceiver* m_padAxes[4];
};
