// The circle detector and its script class. The scan walks from the newest
// point back; whenever the box grows, the angle tracker restarts about the
// new box centre and replays the points since the newest. Walking backwards,
// direction 1 ("increasing") means the points were drawn with a falling angle.
#include "Code/lualib/DrawnCircleDetector.h"

#include <cmath>
#include <cstring>

#include "Code/lualib/LuaPreload.h"
#include "core/runtime/fMaths.h"
#include "core/runtime/fMemory.h"
#include "res/frlua/frLuaClass.h"

namespace {

constexpr float kHistoryLength = 3.0f;
constexpr float kMinimumHistory = 0.2f;
constexpr float kSpeedLookBack = 0.1f;
constexpr float kStopSpeed = 0.1f;
constexpr float kClosingAge = 0.2f;
constexpr float kMinimumRadius = 0.04f;
constexpr float kDirectionTolerance = 0.2f;
constexpr float kFullTurn = 6.3f;
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

struct AngleTracker {
  float cx = 0, cy = 0;
  float last = 0, accumulated = 0, lowest = 0, highest = 0;
  bool decided = false;
  int direction = 0;

  enum Step { kPass, kFail, kDetect };

  void Start(float centreX, float centreY, const CirclePoint& newest) {
    *this = AngleTracker{};
    cx = centreX;
    cy = centreY;
    last = FastATan2(newest.y - cy, newest.x - cx);
  }

  Step Feed(const CirclePoint& q) {
    const float vx = q.x - cx, vy = q.y - cy;
    if (std::sqrt(vx * vx + vy * vy) < kMinimumRadius) return kFail;
    const float a = FastATan2(vy, vx);
    float d = a - last;
    if (d < -kPi)
      d += kTwoPi;
    else if (d > kPi)
      d -= kTwoPi;
    accumulated += d;
    if (decided) {
      if (direction == 1) {
        if (accumulated + kDirectionTolerance < highest) return kFail;
        highest = std::fmax(highest, accumulated);
      } else {
        if (lowest < accumulated - kDirectionTolerance) return kFail;
        lowest = std::fmin(lowest, accumulated);
      }
    } else {
      lowest = std::fmin(lowest, accumulated);
      highest = std::fmax(highest, accumulated);
      if (highest - lowest > kDirectionTolerance) {
        decided = true;
        direction = lowest < accumulated ? 1 : 0;
      }
    }
    if (highest - lowest > kFullTurn) return kDetect;
    last = a;
    return kPass;
  }
};

}  // namespace

DrawnCircleDetector::DrawnCircleDetector(const DrawnCircleDetector& other)
    : m_detected(other.m_detected),
      m_centre{other.m_centre[0], other.m_centre[1]},
      m_boxArea(other.m_boxArea),
      m_duration(other.m_duration),
      m_increasing(other.m_increasing) {
  if (other.m_count == 0) return;
  m_points = static_cast<CirclePoint*>(MemAllocAligned(16, sizeof(CirclePoint) * other.m_count));
  if (!m_points) return;  // the copy starts with an empty history
  for (uint32_t i = 0; i < other.m_count; ++i) m_points[i] = other.Point(i);
  m_capacity = m_count = other.m_count;
}

DrawnCircleDetector::~DrawnCircleDetector() { MemFree(m_points); }

bool DrawnCircleDetector::Append(const CirclePoint& p) {
  if (m_count == kMaximumPoints) DropOldest(1);
  if (m_count == m_capacity) {
    uint32_t capacity = m_capacity + m_capacity / 2;
    if (capacity < m_count + 1) capacity = m_count + 1;
    if (capacity > kMaximumPoints) capacity = kMaximumPoints;
    auto* grown = static_cast<CirclePoint*>(MemAllocAligned(16, sizeof(CirclePoint) * capacity));
    if (!grown) return false;
    for (uint32_t i = 0; i < m_count; ++i) grown[i] = Point(i);
    MemFree(m_points);
    m_points = grown;
    m_capacity = capacity;
    m_start = 0;
  }
  m_points[(m_start + m_count) % m_capacity] = p;
  ++m_count;
  return true;
}

void DrawnCircleDetector::DropOldest(uint32_t n) {
  m_start = (m_start + n) % m_capacity;
  m_count -= n;
}

void DrawnCircleDetector::Clear() {
  m_start = m_count = 0;
  m_detected = 0;
  m_centre[0] = m_centre[1] = 0;
  m_boxArea = 0;
  m_duration = 0;
}

void DrawnCircleDetector::BreakCircle() { Clear(); }

void DrawnCircleDetector::NewPoint(float x, float y, float dt) {
  if (!std::isfinite(dt) || dt < 0) dt = 0;
  const float t = m_count ? Point(m_count - 1).t + dt : 0.0f;
  if (!Append({x, y, t})) return;

  // Window: older than 3 s goes, and times restart at the oldest kept point.
  const float newestT = Point(m_count - 1).t;
  if (newestT > kHistoryLength) {
    uint32_t drop = 0;
    while (drop + 1 < m_count && Point(drop).t < newestT - kHistoryLength) ++drop;
    if (drop) DropOldest(drop);
  }
  const float base = Point(0).t;
  if (base != 0)
    for (uint32_t i = 0; i < m_count; ++i) m_points[(m_start + i) % m_capacity].t -= base;
  Detect();
}

void DrawnCircleDetector::Detect() {
  const CirclePoint newest = Point(m_count - 1);
  if (newest.t < kMinimumHistory) return;

  // Stop test: a drawing slower than the stop speed starts over.
  for (uint32_t j = m_count - 1; j-- > 0;) {
    const CirclePoint& q = Point(j);
    if (q.t > newest.t - kSpeedLookBack) continue;
    const float dx = newest.x - q.x, dy = newest.y - q.y;
    if (std::sqrt(dx * dx + dy * dy) / (newest.t - q.t) < kStopSpeed) {
      Clear();
      return;
    }
    break;
  }

  m_detected = 0;
  float minX = newest.x, maxX = newest.x, minY = newest.y, maxY = newest.y;
  AngleTracker tracker;
  bool started = false, failed = false;
  for (uint32_t i = m_count; i-- > 0;) {
    const CirclePoint& q = Point(i);
    const bool grown = q.x < minX || q.x > maxX || q.y < minY || q.y > maxY;
    minX = std::fmin(minX, q.x);
    maxX = std::fmax(maxX, q.x);
    minY = std::fmin(minY, q.y);
    maxY = std::fmax(maxY, q.y);
    if (q.t > newest.t - kClosingAge) continue;
    const float w = maxX - minX, h = maxY - minY;
    if (0.5f * std::fmin(w, h) < kMinimumRadius) continue;

    int32_t closing = -1;
    if (grown || !started) {
      // A new box: restart about its centre and replay from the second newest
      // point back to q. A failure only ends the replay.
      tracker.Start((minX + maxX) * 0.5f, (minY + maxY) * 0.5f, newest);
      started = true;
      failed = false;
      for (uint32_t j = m_count - 1; j-- > i;) {
        const AngleTracker::Step step = tracker.Feed(Point(j));
        if (step == AngleTracker::kFail) break;
        if (step == AngleTracker::kDetect) {
          closing = int32_t(j);
          break;
        }
      }
    } else if (!failed) {
      const AngleTracker::Step step = tracker.Feed(q);
      if (step == AngleTracker::kFail) failed = true;
      if (step == AngleTracker::kDetect) closing = int32_t(i);
    }
    if (closing < 0) continue;
    m_detected = 1;
    m_centre[0] = tracker.cx;
    m_centre[1] = tracker.cy;
    m_boxArea = w * h;
    m_duration = newest.t - Point(uint32_t(closing)).t;
    m_increasing = tracker.direction == 1 ? 1 : 0;
    return;
  }
}

// ---------------------------------------------------------------------------
// Script class

namespace {

const char* const kDrawnCircleDetectorName = "DrawnCircleDetector";

int New(lua_State* L) {
  frLuaNewDrawnCircleDetector(L, DrawnCircleDetector());
  return 1;
}

int NewPoint(lua_State* L) {
  auto* d = DrawnCircleDetectorClass::SelfValue<DrawnCircleDetector>(L, "NewPoint");
  if (!d) return 0;
  const Vec4 p = frLuaReadVector(L, 2);
  d->NewPoint(p.x, p.y, float(frLuaReadNumber(L, 3)));
  return frLuaPushVisitor::ForMethod(L).VisitCircleResult(*d);
}

int BreakCircle(lua_State* L) {
  if (auto* d = DrawnCircleDetectorClass::SelfValue<DrawnCircleDetector>(L, "BreakCircle")) d->BreakCircle();
  return 0;
}

void Functions(lua_State* L) {
  frLuaSetFunction({L}, "new", New, -1);
  frLuaSetFunction({L}, "NewPoint", NewPoint, -1);
  frLuaSetFunction({L}, "BreakCircle", BreakCircle, -1);
}

}  // namespace

const frLuaClassDesc kDrawnCircleDetectorClass{.name = &kDrawnCircleDetectorName,
                                               .preload = DrawnCircleDetectorClass::Preload,
                                               .gc = frLuaDestroyAndFreeValue<DrawnCircleDetector>,
                                               .eq = frLuaEq,
                                               .functions = Functions};

void frLuaNewDrawnCircleDetector(lua_State* L, const DrawnCircleDetector& value) {
  DrawnCircleDetectorClass::PushValue(L, value);
}

int frLuaPushVisitor::VisitCircleResult(const DrawnCircleDetector& detector) {
  VisitBoolean(detector.Detected());
  VisitVector2({detector.CentreX(), detector.CentreY(), 0, 0});
  VisitNumber(detector.BoxArea());
  VisitNumber(detector.Duration());
  return VisitBoolean(detector.Increasing());
}

void LuaPreload_DrawnCircleDetector(lua_State* L) { DrawnCircleDetectorClass::Preload(L); }
