// The view volume's tests on the box x, y, z in -1..1, whose planes are
// numbered so that a decided plane index is never a default 0.
#include "Code/Game/CameraViewVolume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Planes in the order -z, +z, -x, +x, +y, -y.
constexpr int32_t kMinusZ = 0, kPlusZ = 1, kMinusX = 2, kPlusX = 3, kPlusY = 4, kMinusY = 5;

CameraViewVolume UnitBox() {
  CameraViewVolume v;
  const Vec4 normals[6] = {{0, 0, -1, 0}, {0, 0, 1, 0}, {-1, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, -1, 0, 0}};
  for (int32_t i = 0; i < 6; ++i) v.planes[i] = ViewPlane{normals[i], 1.0f};
  v.planeCount = 6;
  return v;
}

Vec4 P(float x, float y, float z) { return Vec4{x, y, z, 0.0f}; }

TEST(CameraViewVolume, PointsAndSpheres) {
  const CameraViewVolume box = UnitBox();
  struct PointCase {
    Vec4 p;
    bool inside;
    int32_t plane;
  } points[] = {
      {P(0, 0, 0), true, 6},
      {P(1, 0, 0), true, 6},  // on a plane counts as inside
      {P(1.01f, 0, 0), false, kPlusX},
      {P(0, -3, 0), false, kMinusY},
      {P(-2, 0, 0), false, kMinusX},
      {P(0, 2, 0), false, kPlusY},
      {P(0, 5, 5), false, kPlusZ},  // the first failing plane decides
  };
  for (const PointCase& c : points) {
    int32_t plane = -1;
    EXPECT_EQ(box.ContainsPoint(c.p, &plane), c.inside) << c.p.x << " " << c.p.y << " " << c.p.z;
    EXPECT_EQ(plane, c.plane) << c.p.x << " " << c.p.y << " " << c.p.z;
  }

  struct SphereCase {
    Vec4 centre;
    float radius;
    bool intersects, contains;
    int32_t containsPlane, classify;
  } spheres[] = {
      {P(0, 0, 0), 0.5f, true, true, 6, CameraViewVolume::kInside},
      {P(2, 0, 0), 1.0f, true, false, kPlusX, CameraViewVolume::kCrossing},  // touching from outside
      {P(0.5f, 0, 0), 0.75f, true, false, kPlusX, CameraViewVolume::kCrossing},
      {P(3, 0, 0), 1.0f, false, false, kPlusX, CameraViewVolume::kOutside},
      {P(0, 0, -3), 1.0f, false, false, kMinusZ, CameraViewVolume::kOutside},
      {P(0, 0, -1), 0.0f, true, true, 6, CameraViewVolume::kInside},  // a point sphere on a plane
  };
  for (const SphereCase& c : spheres) {
    int32_t containsPlane = -1, classifyPlane = -1;
    EXPECT_EQ(box.IntersectsSphere(c.centre, c.radius), c.intersects) << c.centre.x;
    EXPECT_EQ(box.ContainsSphere(c.centre, c.radius, &containsPlane), c.contains) << c.centre.x;
    EXPECT_EQ(containsPlane, c.containsPlane) << c.centre.x;
    EXPECT_EQ(box.ClassifySphere(c.centre, c.radius, &classifyPlane), c.classify) << c.centre.x;
  }

  CameraViewVolume empty;
  ASSERT_EQ(empty.planeCount, 0);
  int32_t plane = -1;
  EXPECT_TRUE(empty.ContainsPoint(P(1e6f, -1e6f, 3), &plane));
  EXPECT_EQ(plane, 0);
  EXPECT_TRUE(empty.IntersectsSphere(P(1e6f, 0, 0), 0.0f));
  EXPECT_TRUE(empty.ContainsSphere(P(1e6f, 0, 0), 1e3f, nullptr));
  EXPECT_EQ(empty.ClassifySphere(P(0, 1e6f, 0), 1.0f, nullptr), CameraViewVolume::kInside);
}

TEST(CameraViewVolume, PolygonsAndTrianglesAreClippedToStrictlyInside) {
  const CameraViewVolume box = UnitBox();
  int32_t plane = -1;

  const Vec4 beyondX[3] = {P(2, -5, -5), P(2, 5, 0), P(3, 0, 5)};
  EXPECT_FALSE(box.IntersectsPolygon(beyondX, 3, &plane));
  EXPECT_EQ(plane, kPlusX);

  // A big triangle in x + y + z = 0 crosses every plane; inside the box it
  // leaves the regular hexagon of that plane's section.
  const Vec4 across[3] = {P(10, -5, -5), P(-5, 10, -5), P(-5, -5, 10)};
  EXPECT_TRUE(box.IntersectsPolygon(across, 3, &plane));
  EXPECT_EQ(plane, 6);
  int32_t vertices = 0;
  EXPECT_TRUE(box.IntersectsTriangle(across[0], across[1], across[2], &vertices));
  EXPECT_EQ(vertices, 6);
  EXPECT_TRUE(box.IntersectsTriangle(P(0, 0, 0), P(0.5f, 0, 0), P(0, 0.5f, 0), &vertices));
  EXPECT_EQ(vertices, 3);
  EXPECT_FALSE(box.IntersectsTriangle(P(0, 2, 0), P(0.5f, 2, 0), P(0, 3, 0), &vertices));
  EXPECT_EQ(vertices, 0);

  // Lying on a plane: every point is contained, the polygon is not kept.
  const Vec4 onPlane[4] = {P(1, -0.5f, -0.5f), P(1, 0.5f, -0.5f), P(1, 0.5f, 0.5f), P(1, -0.5f, 0.5f)};
  EXPECT_FALSE(box.IntersectsPolygon(onPlane, 4, &plane));
  EXPECT_EQ(plane, kPlusX);
  for (const Vec4& p : onPlane) EXPECT_TRUE(box.ContainsPoint(p, nullptr));

  // Polygons with more points than the clipper keeps on the stack.
  std::vector<Vec4> ring, far;
  for (int32_t i = 0; i < 100; ++i) {
    const float a = 2.0f * 3.14159265f * float(i) / 100.0f;
    ring.push_back(P(3 * std::cos(a), 3 * std::sin(a), 0.25f));
    far.push_back(P(3 * std::cos(a), 3 * std::sin(a), 4.0f));
  }
  EXPECT_TRUE(box.IntersectsPolygon(ring.data(), int32_t(ring.size()), &plane));
  EXPECT_EQ(plane, 6);
  EXPECT_FALSE(box.IntersectsPolygon(far.data(), int32_t(far.size()), &plane));
  EXPECT_EQ(plane, kPlusZ);
  EXPECT_FALSE(box.IntersectsPolygon(ring.data(), 0, &plane));
}

TEST(CameraViewVolume, SetPlaneNormalsAndDistances) {
  struct Case {
    Vec4 p0, p1, p2, normal;
    float d;
  } cases[] = {
      {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(0, 0, 1), 0.0f},
      {P(0, 0, 2), P(0, 1, 2), P(1, 0, 2), P(0, 0, -1), -2.0f},
      {P(3, 0, 0), P(3, 0, 4), P(3, 2, 0), P(-1, 0, 0), -3.0f},
      {P(1, 1, 5), P(2, 2, 5), P(3, 3, 5), P(0, 0, 1), 5.0f},  // collinear
      {P(1, 2, 3), P(1, 2, 3), P(1, 2, 3), P(0, 0, 1), 3.0f},  // one point
  };
  for (const Case& c : cases) {
    CameraViewVolume v;
    v.SetPlane(2, c.p0, c.p1, c.p2);
    const ViewPlane& plane = v.planes[2];
    EXPECT_FLOAT_EQ(plane.normal.x, c.normal.x) << c.p0.x;
    EXPECT_FLOAT_EQ(plane.normal.y, c.normal.y) << c.p0.x;
    EXPECT_FLOAT_EQ(plane.normal.z, c.normal.z) << c.p0.x;
    EXPECT_EQ(plane.normal.w, 0.0f);
    EXPECT_FLOAT_EQ(plane.d, c.d) << c.p0.x;
  }
}

TEST(CameraViewVolume, BoxesAndSweptBoxes) {
  const CameraViewVolume box = UnitBox();
  struct Case {
    Vec4 min, max;
    bool intersects, aabb;
    int32_t aabbPlane;
  } cases[] = {
      {P(0.5f, 0.5f, 0.5f), P(3, 3, 3), true, true, 6},         // crossing a corner
      {P(2, -0.5f, -0.5f), P(3, 0.5f, 0.5f), false, false, kPlusX},  // beside
      {P(-0.2f, -0.2f, -0.2f), P(0.2f, 0.2f, 0.2f), true, true, 6},  // inside
      {P(-5, -5, -5), P(5, 5, 5), true, true, 6},               // holding the whole volume
      {P(-5, -5, 2), P(5, 5, 3), false, false, kPlusZ},
  };
  for (const Case& c : cases) {
    int32_t plane = -1;
    EXPECT_EQ(box.IntersectsBox(c.min, c.max), c.intersects) << c.min.x << " " << c.max.x;
    EXPECT_EQ(box.IntersectsAABB(c.min, c.max, &plane), c.aabb) << c.min.x;
    EXPECT_EQ(plane, c.aabbPlane) << c.min.x;
  }

  // A half-unit box centred at x = -5 sweeping along +x: its front face
  // reaches x = -1 at t = 3.5 and its back face leaves x = 1 at t = 6.5.
  struct Sweep {
    Vec4 direction;
    float tMin, tMax, wantMin, wantMax;
  } sweeps[] = {
      {P(1, 0, 0), 0.0f, 20.0f, 3.5f, 6.5f},
      {P(1, 0, 0), 0.0f, 2.0f, 2.0f, 2.0f},   // entering beyond the given end stops at it
      {P(1, 0, 0), 4.0f, 5.0f, 4.0f, 5.0f},   // already inside both
      {P(2, 0, 0), 0.0f, 20.0f, 1.75f, 3.25f},
      {P(0, 1, 0), 0.0f, 20.0f, 0.0f, 1.5f},  // the x planes lie along the sweep: only +y acts
  };
  for (const Sweep& s : sweeps) {
    float tMin = s.tMin, tMax = s.tMax;
    box.ClipSweptBox(P(-5.5f, -0.5f, -0.5f), P(-4.5f, 0.5f, 0.5f), s.direction, &tMin, &tMax);
    EXPECT_FLOAT_EQ(tMin, s.wantMin) << s.direction.x << " " << s.tMax;
    EXPECT_FLOAT_EQ(tMax, s.wantMax) << s.direction.x << " " << s.tMax;
  }
  float tMin = 0.0f, tMax = 10.0f;
  box.ClipSweptBox(P(-0.5f, -0.5f, 5.5f), P(0.5f, 0.5f, 6.5f), P(0, 0, -1), &tMin, &tMax);
  EXPECT_FLOAT_EQ(tMin, 4.5f);
  EXPECT_FLOAT_EQ(tMax, 7.5f);
}

TEST(CameraViewVolume, DeletedThroughTheInterface) {
  ViewVolume* volume = new CameraViewVolume(UnitBox());
  EXPECT_EQ(volume->Reserved1(), volume);
  EXPECT_TRUE(volume->ContainsPoint(P(0, 0, 0), nullptr));
  delete volume;  // the sanitizer build checks the size freed
}

}  // namespace
