#include "core/finput/VirtualAxis.h"

#include <cmath>

namespace {
constexpr float kAnalogueThreshold = 0.3f;
constexpr float kRepeatDelay = 0.3f;
constexpr float kRepeatRestart = 0.15f;
}  // namespace

VirtualAxis::VirtualAxis(bool autoRepeat) : m_flags(kInactive | (autoRepeat ? kAutoRepeat : 0)) {}

void VirtualAxis::SetInput(float raw, bool positive, bool negative) {
  m_raw = raw;
  m_inputDirection = positive ? 1 : negative ? -1 : 0;
  m_flags |= kFed;
}

void VirtualAxis::Reset() {
  m_raw = m_output = m_holdTime = 0.0f;
  m_inputDirection = m_directionNow = m_directionBefore = 0;
  m_flags = static_cast<uint8_t>((m_flags & ~kFed) | kInactive);
}

void VirtualAxis::Update(float dt) {
  if (!(m_flags & kFed)) {
    Reset();
    return;
  }
  m_flags &= static_cast<uint8_t>(~kFed);
  m_directionBefore = m_directionNow;
  bool analogue = std::fabs(m_raw) > kAnalogueThreshold;
  m_directionNow = analogue ? (m_raw > 0.0f ? 1 : -1) : m_inputDirection;
  if (m_directionNow != 0 && m_directionNow == m_directionBefore) {
    m_holdTime += dt;
    if ((m_flags & kAutoRepeat) && m_holdTime > kRepeatDelay) {
      // Reads as pushed again this frame; later repeats come every 0.15 s.
      m_directionBefore = 0;
      m_holdTime = kRepeatRestart;
    }
  } else {
    m_holdTime = 0.0f;
  }
  float ramp = m_base + m_rate * m_holdTime;
  float out = analogue ? m_raw : m_inputDirection > 0 ? ramp : m_inputDirection < 0 ? -ramp : 0.0f;
  m_output = out > 1.0f ? 1.0f : out < -1.0f ? -1.0f : out;
  // An axis fed while already held ignores that hold until it is released.
  if ((m_flags & kInactive) && m_directionNow == 0) m_flags &= static_cast<uint8_t>(~kInactive);
}

VirtualAxisSet::VirtualAxisSet(bool autoRepeat)
    : m_axes{VirtualAxis(autoRepeat), VirtualAxis(autoRepeat), VirtualAxis(autoRepeat), VirtualAxis(autoRepeat)} {}

void VirtualAxisSet::SetInput(int index, float raw, bool positive, bool negative) {
  if (index < 0 || index > 3) return;
  m_axes[index].SetInput(raw, positive, negative);
  m_fed[index] = 1;
}

void VirtualAxisSet::Update(float dt) {
  for (int i = 0; i < 4; ++i) {
    if (m_fed[i]) {
      m_axes[i].Update(dt);
      m_fed[i] = 0;
    } else {
      m_axes[i].Reset();
    }
  }
}

float VirtualAxisSet::GetValue(int index) const {
  if (index > 3) return 0.0f;
  if (index >= 0) return m_axes[index].IsActive() ? m_axes[index].Output() : 0.0f;
  float best = 0.0f;
  for (const VirtualAxis& a : m_axes) {
    float v = a.IsActive() ? a.Output() : 0.0f;
    if (std::fabs(v) > std::fabs(best)) best = v;
  }
  return std::isfinite(best) ? best : 0.0f;
}

bool VirtualAxisSet::IsPushed(int index, int8_t direction) const {
  if (index > 3) return false;
  if (index < 0) {
    for (int i = 0; i < 4; ++i)
      if (IsPushed(i, direction)) return true;
    return false;
  }
  const VirtualAxis& a = m_axes[index];
  return a.IsActive() && a.DirectionNow() == direction && a.DirectionBefore() != direction;
}
