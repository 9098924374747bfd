#include "core/finput/MousePointerInput.h"

#include "core/finput/fInput.h"

MousePointerInput::MousePointerInput(uint32_t screenWidth, uint32_t screenHeight)
    : m_screenWidth(screenWidth), m_screenHeight(screenHeight) {}

MousePointerInput::~MousePointerInput() = default;

void MousePointerInput::Bind() {
  for (uint32_t b = 0; b < 2; ++b) m_buttons[b].AddChord(InputChord(kInputFamilyMouse | b));
  for (uint32_t a = 0; a < 3; ++a) m_axes[a].AddCode(kInputFamilyMouse | (4 + a));
}

void MousePointerInput::Update(float) {
  for (int b = 0; b < 2; ++b) {
    for (uint32_t n = m_buttons[b].PressesThisUpdate(); n > 0; --n) m_buttonState[b] = !m_buttonState[b];
    if (!m_buttons[b].IsDown()) m_buttonState[b] = 0;
  }
  DISystem* system = GetInputSystem();
  // A screen of no size gives no position rather than an infinite one.
  if (!system || m_screenWidth == 0 || m_screenHeight == 0) return;
  m_position[0] = float(system->m_lastMouse.x) / float(m_screenWidth);
  m_position[1] = -(float(system->m_lastMouse.y) / float(m_screenHeight));
}
