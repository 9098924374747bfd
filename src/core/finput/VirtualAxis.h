// Merges an analogue stick value with a digital direction (D-pad or keys)
// into one value in [-1, 1] and one "pushed" event per direction change, with
// optional auto-repeat for menus. Plain value types: no allocation, no links.
#pragma once
#include <cstdint>

class VirtualAxis {
 public:
  static constexpr uint8_t kFed = 1;
  static constexpr uint8_t kInactive = 2;
  static constexpr uint8_t kAutoRepeat = 4;

  explicit VirtualAxis(bool autoRepeat = false);
  void SetInput(float raw, bool positive, bool negative);
  void Update(float dt);
  void Reset();

  bool IsActive() const { return (m_flags & kInactive) == 0; }
  float Output() const { return m_output; }
  int8_t DirectionNow() const { return m_directionNow; }
  int8_t DirectionBefore() const { return m_directionBefore; }

 private:
  float m_base = 0.2f;
  float m_rate = 2.0f;
  float m_raw = 0.0f;
  float m_output = 0.0f;
  float m_holdTime = 0.0f;
  int8_t m_inputDirection = 0;
  int8_t m_directionNow = 0;
  int8_t m_directionBefore = 0;
  uint8_t m_flags = kInactive;
};

// Four axes, one per player, each with a flag saying it was fed this frame.
class VirtualAxisSet {
 public:
  explicit VirtualAxisSet(bool autoRepeat = false);
  void SetInput(int index, float raw, bool positive, bool negative);
  void Update(float dt);
  // Index < 0: the output of largest magnitude over the four.
  float GetValue(int index) const;
  bool IsPushedPositive(int index) const { return IsPushed(index, 1); }
  bool IsPushedNegative(int index) const { return IsPushed(index, -1); }

 private:
  bool IsPushed(int index, int8_t direction) const;
  VirtualAxis m_axes[4];
  uint8_t m_fed[4] = {};
};
