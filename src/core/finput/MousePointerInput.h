// The mouse as a pointer: its position in screen units (x 0 left to 1
// right, y 0 top to -1 bottom) from the input system's last mouse message,
// two button states that toggle once per press, and the X, Y and wheel
// motion of this frame.
#pragma once
#include <cstdint>

#include "core/finput/InputReceiver.h"

class MousePointerInput {
 public:
  MousePointerInput(uint32_t screenWidth, uint32_t screenHeight);
  virtual ~MousePointerInput();
  MousePointerInput(const MousePointerInput&) = delete;
  MousePointerInput& operator=(const MousePointerInput&) = delete;
  // Binds the button receivers to mouse buttons 1 and 2 and the axis
  // receivers to the X, Y and wheel motion.
  virtual void Bind();
  virtual void Update(float dt);

  bool ButtonState(int button) const { return button >= 0 && button < 2 && m_buttonState[button] != 0; }
  // Wheel notches this frame (120 wheel units a notch).
  float WheelValue() const { return m_axes[2].Value() / 120.0f; }

  float m_position[2] = {};
  InputReceiver m_buttons[2];
  InputAxisReceiver m_axes[3];  // X, Y and wheel motion
  uint8_t m_buttonState[2] = {};
  uint32_t m_screenWidth;
  uint32_t m_screenHeight;
};
