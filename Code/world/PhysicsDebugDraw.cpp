// The recorder's lists and the adapter the engine draws through. The engine
// calls DrawPoint too; points are not part of the outline record.
#include "Code/world/PhysicsDebugDraw.h"

#include <box2d/box2d.h>

#include <cstring>

namespace {
class DrawAdapter : public b2Draw {
 public:
  explicit DrawAdapter(PhysicsDebugDrawRecorder* r) : m_r(r) { SetFlags(e_shapeBit); }
  void DrawPolygon(const b2Vec2* v, int32 n, const b2Color& c) override {
    m_r->AddPolygon(false, &v[0].x, n, c.r, c.g, c.b);
  }
  void DrawSolidPolygon(const b2Vec2* v, int32 n, const b2Color& c) override {
    m_r->AddPolygon(true, &v[0].x, n, c.r, c.g, c.b);
  }
  void DrawCircle(const b2Vec2& p, float radius, const b2Color& c) override {
    m_r->AddCircle(false, p.x, p.y, radius, c.r, c.g, c.b);
  }
  void DrawSolidCircle(const b2Vec2& p, float radius, const b2Vec2& axis, const b2Color& c) override {
    m_r->AddCircle(true, p.x, p.y, radius, c.r, c.g, c.b);
    m_r->AddSegment(p.x, p.y, p.x + radius * axis.x, p.y + radius * axis.y, c.r, c.g, c.b);
  }
  void DrawSegment(const b2Vec2& a, const b2Vec2& b, const b2Color& c) override {
    m_r->AddSegment(a.x, a.y, b.x, b.y, c.r, c.g, c.b);
  }
  void DrawTransform(const b2Transform& xf) override {
    b2Vec2 p = xf.p, ex = xf.q.GetXAxis(), ey = xf.q.GetYAxis();
    m_r->AddSegment(p.x, p.y, p.x + ex.x, p.y + ex.y, 1, 0, 0);
    m_r->AddSegment(p.x, p.y, p.x + ey.x, p.y + ey.y, 0, 1, 0);
  }
  void DrawPoint(const b2Vec2&, float, const b2Color&) override {}

 private:
  PhysicsDebugDrawRecorder* m_r;
};

template <class T>
T* Slot(T*& list, int32_t& count, int32_t& capacity) {
  if (count == capacity) {
    int32_t grown = capacity ? capacity * 2 : 16;
    T* bigger = new T[grown];
    if (count) std::memcpy(static_cast<void*>(bigger), list, sizeof(T) * count);
    delete[] list;
    list = bigger;
    capacity = grown;
  }
  return &list[count++];
}
}  // namespace

PhysicsDebugDrawRecorder::PhysicsDebugDrawRecorder() : m_adapter(new DrawAdapter(this)) {}

PhysicsDebugDrawRecorder::~PhysicsDebugDrawRecorder() {
  Clear();
  delete[] m_polygons;
  delete[] m_circles;
  delete[] m_segments;
  delete m_adapter;
}

void PhysicsDebugDrawRecorder::AddPolygon(bool solid, const float* xy, int count, float r, float g, float b) {
  if (count <= 0) return;
  PhysicsDebugPolygon* p = Slot(m_polygons, m_polygonCount, m_polygonCapacity);
  p->vertices = new float[2 * count];
  std::memcpy(p->vertices, xy, sizeof(float) * 2 * count);
  p->solid = solid;
  p->count = count;
  p->r = r, p->g = g, p->b = b;
}

void PhysicsDebugDrawRecorder::AddCircle(bool solid, float x, float y, float radius, float r, float g, float b) {
  *Slot(m_circles, m_circleCount, m_circleCapacity) = {solid, x, y, radius, r, g, b};
}

void PhysicsDebugDrawRecorder::AddSegment(float x1, float y1, float x2, float y2, float r, float g, float b) {
  *Slot(m_segments, m_segmentCount, m_segmentCapacity) = {x1, y1, x2, y2, r, g, b};
}

void PhysicsDebugDrawRecorder::Replay(PhysicsDebugDrawTarget& target) const {
  for (int i = 0; i < m_polygonCount; ++i) target.DrawPolygon(m_polygons[i]);
  for (int i = 0; i < m_circleCount; ++i) target.DrawCircle(m_circles[i]);
  for (int i = 0; i < m_segmentCount; ++i) target.DrawSegment(m_segments[i]);
}

void PhysicsDebugDrawRecorder::Clear() {
  for (int i = 0; i < m_polygonCount; ++i) delete[] m_polygons[i].vertices;
  m_polygonCount = m_circleCount = m_segmentCount = 0;
}
