// Records the engine's debug drawing of shape outlines into three growable
// lists (polygons, circles, segments) and replays them to a drawing target.
// The engine calls the recorder's adapter only from b2World::DebugDraw, which
// the world runs after stepping while debug drawing is on.
#pragma once
#include <cstdint>

class b2Draw;

struct PhysicsDebugPolygon {
  bool solid;
  int32_t count;
  float* vertices;  // count x, y pairs, owned by the recorder
  float r, g, b;
};
struct PhysicsDebugCircle {
  bool solid;
  float x, y, radius;
  float r, g, b;
};
struct PhysicsDebugSegment {
  float x1, y1, x2, y2;
  float r, g, b;
};

class PhysicsDebugDrawTarget {
 public:
  virtual ~PhysicsDebugDrawTarget() = default;
  virtual void DrawPolygon(const PhysicsDebugPolygon& p) = 0;
  virtual void DrawCircle(const PhysicsDebugCircle& c) = 0;
  virtual void DrawSegment(const PhysicsDebugSegment& s) = 0;
};

class PhysicsDebugDrawRecorder {
 public:
  PhysicsDebugDrawRecorder();
  ~PhysicsDebugDrawRecorder();
  PhysicsDebugDrawRecorder(const PhysicsDebugDrawRecorder&) = delete;
  PhysicsDebugDrawRecorder& operator=(const PhysicsDebugDrawRecorder&) = delete;

  void AddPolygon(bool solid, const float* xy, int count, float r, float g, float b);
  void AddCircle(bool solid, float x, float y, float radius, float r, float g, float b);
  void AddSegment(float x1, float y1, float x2, float y2, float r, float g, float b);

  void Replay(PhysicsDebugDrawTarget& target) const;
  void Clear();

  int PolygonCount() const { return m_polygonCount; }
  int CircleCount() const { return m_circleCount; }
  int SegmentCount() const { return m_segmentCount; }
  const PhysicsDebugPolygon& Polygon(int i) const { return m_polygons[i]; }
  const PhysicsDebugCircle& Circle(int i) const { return m_circles[i]; }
  const PhysicsDebugSegment& Segment(int i) const { return m_segments[i]; }

  b2Draw* GetAdapter() const { return m_adapter; }

 private:
  b2Draw* m_adapter;
  PhysicsDebugPolygon* m_polygons = nullptr;
  int32_t m_polygonCount = 0, m_polygonCapacity = 0;
  PhysicsDebugCircle* m_circles = nullptr;
  int32_t m_circleCount = 0, m_circleCapacity = 0;
  PhysicsDebugSegment* m_segments = nullptr;
  int32_t m_segmentCount = 0, m_segmentCapacity = 0;
};
