// Recognises a circle drawn with a pointer or a stick: fed one position a
// frame, it keeps up to 3 s of points and, scanning from the newest back in
// time, follows the angle about the centre of the growing bounding box; a
// sweep past a full turn in one steady direction is a circle. A value class:
// each script wrapper owns one detector and its point history.
#pragma once
#include <cstdint>

#include "Code/lualib/LuaBinding.h"

struct CirclePoint {
  float x, y;
  float t;  // seconds from the oldest point kept
};

class DrawnCircleDetector {
 public:
  static constexpr uint32_t kMaximumPoints = 1024;  // a script feeding no time must not grow memory forever

  DrawnCircleDetector() = default;
  DrawnCircleDetector(const DrawnCircleDetector& other);
  DrawnCircleDetector& operator=(const DrawnCircleDetector&) = delete;
  ~DrawnCircleDetector();

  // Adds the point dt seconds after the previous one and runs the detection.
  void NewPoint(float x, float y, float dt);
  void BreakCircle();

  bool Detected() const { return m_detected != 0; }
  float CentreX() const { return m_centre[0]; }
  float CentreY() const { return m_centre[1]; }
  float BoxArea() const { return m_boxArea; }
  float Duration() const { return m_duration; }
  bool Increasing() const { return m_increasing != 0; }
  uint32_t PointCount() const { return m_count; }
  // Point i of the history, oldest first.
  const CirclePoint& Point(uint32_t i) const { return m_points[(m_start + i) % m_capacity]; }

 private:
  bool Append(const CirclePoint& p);
  void DropOldest(uint32_t n);
  void Clear();
  void Detect();

  CirclePoint* m_points = nullptr;  // kit heap, 16-byte aligned
  uint32_t m_capacity = 0;
  uint32_t m_start = 0;
  uint32_t m_count = 0;
  uint8_t m_detected = 0;
  float m_centre[2] = {0, 0};
  float m_boxArea = 0;
  float m_duration = 0;
  uint8_t m_increasing = 0;
};

extern const frLuaClassDesc kDrawnCircleDetectorClass;
using DrawnCircleDetectorClass = frLuaClass<kDrawnCircleDetectorClass>;

// Pushes a wrapper holding a copy of the detector (nil when none can be had).
void frLuaNewDrawnCircleDetector(lua_State* L, const DrawnCircleDetector& value);
