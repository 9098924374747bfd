// The convex view volume of a 3D camera: up to six planes with outward
// normals, a point's signed distance n.p - d (positive means outside), and
// the culling tests against points, spheres, polygons, boxes and swept boxes.
// Results that name a plane give the plane that decided the answer, or the
// plane count when every plane passed. `ViewVolume` is the interface; the
// camera holds a `CameraViewVolume` by value.
#pragma once
#include <cstdint>

#include "core/runtime/fMaths.h"

class ViewVolume {
 public:
  virtual ~ViewVolume() = default;
  // Plane outputs may be null.
  virtual bool ContainsPoint(const Vec4& p, int32_t* plane) const = 0;
  virtual bool IntersectsTriangle(const Vec4& p0, const Vec4& p1, const Vec4& p2, int32_t* vertexCount) const = 0;
  virtual bool IntersectsSphere(const Vec4& centre, float radius) const = 0;
  virtual bool ContainsSphere(const Vec4& centre, float radius, int32_t* plane) const = 0;
  virtual int32_t ClassifySphere(const Vec4& centre, float radius, int32_t* plane) const = 0;
  virtual bool IntersectsBox(const Vec4& min, const Vec4& max) const = 0;
  virtual bool IntersectsPolygon(const Vec4* points, int32_t count, int32_t* plane) const = 0;
  virtual void ClipSweptBox(const Vec4& min, const Vec4& max, const Vec4& direction, float* tMin,
                            float* tMax) const = 0;
  virtual bool IntersectsAABB(const Vec4& min, const Vec4& max, int32_t* plane) const = 0;
  // Two operations with no work of their own.
  virtual ViewVolume* Reserved1() { return this; }
  virtual ViewVolume* Reserved2() { return this; }
};

struct ViewPlane {
  Vec4 normal;  // w 0
  float d;
};

class CameraViewVolume : public ViewVolume {
 public:
  static constexpr int32_t kMaxPlanes = 6;
  enum { kInside = 1, kOutside = 2, kCrossing = 3 };

  // Plane i through three points; a cross product that cannot be normalised
  // gives the normal (0, 0, 1).
  void SetPlane(int32_t i, const Vec4& p0, const Vec4& p1, const Vec4& p2);
  float Distance(int32_t i, const Vec4& p) const;

  bool ContainsPoint(const Vec4& p, int32_t* plane) const override;
  bool IntersectsTriangle(const Vec4& p0, const Vec4& p1, const Vec4& p2, int32_t* vertexCount) const override;
  bool IntersectsSphere(const Vec4& centre, float radius) const override;
  bool ContainsSphere(const Vec4& centre, float radius, int32_t* plane) const override;
  int32_t ClassifySphere(const Vec4& centre, float radius, int32_t* plane) const override;
  bool IntersectsBox(const Vec4& min, const Vec4& max) const override;
  bool IntersectsPolygon(const Vec4* points, int32_t count, int32_t* plane) const override;
  void ClipSweptBox(const Vec4& min, const Vec4& max, const Vec4& direction, float* tMin,
                    float* tMax) const override;
  bool IntersectsAABB(const Vec4& min, const Vec4& max, int32_t* plane) const override;

  ViewPlane planes[kMaxPlanes] = {};
  int32_t planeCount = 0;

 private:
  // Keeps the part of the polygon with negative distance to every plane;
  // answers the points left (0 at the plane that left none, named in *plane).
  int32_t Clip(const Vec4* points, int32_t count, int32_t* plane) const;
  bool FindVertex(Vec4* out) const;
};
