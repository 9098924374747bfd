// The camera's matrices and frustum, the frustum tests at both SIMD levels,
// the basis setter and copying.
#include "core/f3dx/f3dxCamera.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/f3dx/f3dxContext.h"
#include "core/runtime/fRegistry.h"

namespace {

float M(const Matrix44& m, int r, int c) { return (&m.row[r].x)[c]; }

void ExpectVec(const Vec4& v, float x, float y, float z, float tol = 1e-5f) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

// Restores the SIMD level the frustum tests read.
struct SimdLevel {
  int saved = g_f3dxFrustumSimdLevel;
  explicit SimdLevel(int level) { g_f3dxFrustumSimdLevel = level; }
  ~SimdLevel() { g_f3dxFrustumSimdLevel = saved; }
};
std::vector<int> Levels() {
  std::vector<int> l = {2};
  if (GetCpuSimdLevel() >= 3) l.push_back(3);
  return l;
}

// Looking along +z from the origin, 90 degrees each way, near 1, far 10:
// |x| <= z, |y| <= z, 1 <= z <= 10.
f3dxCamera SquareCamera() {
  f3dxCamera c;
  c.aspect = 1.0f;
  c.nearDistance = 1.0f;
  c.farDistance = 10.0f;
  c.UpdateFrustum();
  return c;
}

// The cube |x|, |y|, |z| <= 1 with exact planes; seven planes so the SSE
// path handles four and the remainder goes one by one.
struct Cube {
  Vec4 planes[7] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1}, {0, 0, 1, 1}, {0, 0, -1, 1},
                    {0.6f, 0.8f, 0, 2}};
  Vec4 points[8];
  f3dxFrustum f;
  explicit Cube(bool withCorners) {
    for (int i = 0; i < 8; ++i) points[i] = {i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 1.f : -1.f, 0};
    f.planes = planes;
    f.points = points;
    f.flags = 0;
    f.planeCount = 7;
    f.pointCount = withCorners ? 8 : 0;
    f.origin = {0, 0, 0, 0};
    f.ComputeBounds();
  }
};

TEST(CameraProjection, ModesGiveTheirMatrices) {
  const float k = 1000.0f / (1000.0f - 0.1f);
  struct Case {
    const char* name;
    int mode;
    bool explicitColumn;
    float nearOffset;
    float expected[16];
  } cases[] = {
      {"fresh perspective", 0, false, 0.0f, {0.75f, 0, 0, 0, 0, 1, 0, 0, 0, 0, k, 1, 0, 0, -0.1f * k, 0}},
      {"near offset 1 doubles n'", 0, false, 1.0f,
       {0.75f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1000.0f / 999.8f, 1, 0, 0, -0.2f * 1000.0f / 999.8f, 0}},
      {"explicit depth column", 0, true, 0.0f, {0.75f, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"orthographic", 1, false, 0.0f,
       {0.5f, 0, 0, 0, 0, 0.5f * 4 / 3.0f, 0, 0, 0, 0, 2 / 999.9f, 0, 0, 0, -0.1f * 2 / 999.9f, 2}},
      {"other mode is identity", 5, false, 0.0f, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f3dxCamera cam;
    cam.projectionMode = c.mode;
    cam.explicitDepthColumn = c.explicitColumn;
    cam.nearScaleOffset = c.nearOffset;
    cam.orthoScale = 0.5f;
    cam.orthoDepthScale = 2.0f;
    cam.UpdateProjection();
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(M(cam.projection, i / 4, i % 4), c.expected[i], 1e-6f) << "entry " << i;
    EXPECT_EQ(cam.dirty, 15u & ~4u);
  }
}

TEST(CameraProjection, OffCentreShiftsTheThirdRow) {
  struct Case {
    float x, y, m20, m21;
  } cases[] = {{0.5f, 0, 1, 0}, {-0.5f, 0, -1, 0}, {0, 0.5f, 0, 1}, {0.25f, -0.25f, 0.5f, -0.5f}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    f3dxCamera cam;
    cam.offCentreX = c.x;
    cam.offCentreY = c.y;
    cam.UpdateProjection();
    EXPECT_NEAR(M(cam.projection, 2, 0), c.m20, 1e-6f) << c.x << "," << c.y;
    EXPECT_NEAR(M(cam.projection, 2, 1), c.m21, 1e-6f) << c.x << "," << c.y;
    EXPECT_NEAR(M(cam.projection, 0, 0), 0.75f, 1e-6f);  // the width is unchanged
  }
}

TEST(CameraView, ViewMovesThePositionToTheOriginAndForwardToZ) {
  f3dxCamera cam;
  cam.position = {1, 2, 3, 0};
  Matrix33 basis{{0, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}};  // looking along +x
  cam.SetBasisFromForwardUp(basis);
  cam.UpdateViewProjection();
  EXPECT_EQ(cam.dirty & 14u, 0u);
  ExpectVec(Mat44TransformPoint(cam.position, cam.view), 0, 0, 0);
  ExpectVec(Mat44TransformPoint({2, 2, 3, 0}, cam.view), 0, 0, 1);
  ExpectVec(Mat44TransformPoint({1, 3, 3, 0}, cam.view), 0, 1, 0);
  // Points on the near and far planes reach clip depth 0 and 1.
  struct Case {
    float x, depth;
  } cases[] = {{1.1f, 0.0f}, {1001.0f, 1.0f}, {501.0f, 0.9999f}};
  for (const Case& c : cases) {
    Vec4 clip = Mat44TransformPoint({c.x, 2, 3, 0}, cam.viewProjection);
    EXPECT_NEAR(clip.z / clip.w, c.depth, 1e-4f) << c.x;
  }
}

TEST(CameraBasis, SetBasisFromForwardUpNormalisesAndMarksEverything) {
  struct Case {
    Vec4 up, forward, right, newUp, newForward;
  } cases[] = {
      {{0, 1, 0, 0}, {0, 0, 2, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},
      {{0, 1, 0, 0}, {2, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}},
      {{0, 1, 1, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},  // up need not be square
  };
  for (const Case& c : cases) {
    f3dxCamera cam;
    cam.position = {4, 5, 6, 1};
    cam.dirty = 0;
    cam.SetBasisFromForwardUp(Matrix33{{9, 9, 9, 9}, c.up, c.forward});
    ExpectVec(cam.right, c.right.x, c.right.y, c.right.z);
    ExpectVec(cam.up, c.newUp.x, c.newUp.y, c.newUp.z);
    ExpectVec(cam.forward, c.newForward.x, c.newForward.y, c.newForward.z);
    EXPECT_EQ(cam.dirty, 15u);
    const Vec4 unchanged = {4, 5, 6, 1};
    EXPECT_EQ(std::memcmp(&cam.position, &unchanged, sizeof(Vec4)), 0);
  }
}

TEST(CameraFrustum, CornersAndPlanesOfPerspectiveAndOrthographic) {
  f3dxCamera cam = SquareCamera();
  EXPECT_EQ(cam.dirty & 1u, 0u);
  EXPECT_EQ(cam.frustum.planes, cam.framePlanes);
  float near[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    ExpectVec(cam.framePoints[i], near[i][0], near[i][1], 1, 1e-4f);
    ExpectVec(cam.framePoints[i + 4], 10 * near[i][0], 10 * near[i][1], 10, 1e-3f);
  }
  const float h = std::sqrt(0.5f);
  float planes[6][4] = {{0, 0, -1, -1}, {-h, 0, -h, 0}, {h, 0, -h, 0}, {0, h, -h, 0}, {0, -h, -h, 0}, {0, 0, 1, 10}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ExpectVec(cam.framePlanes[i], planes[i][0], planes[i][1], planes[i][2], 1e-4f);
    EXPECT_NEAR(cam.framePlanes[i].w, planes[i][3], 1e-3f);
  }
  ExpectVec(cam.frustum.boxMin, -10, -10, 1, 1e-3f);
  ExpectVec(cam.frustum.boxMax, 10, 10, 10, 1e-3f);

  f3dxCamera ortho;
  ortho.projectionMode = 1;
  ortho.aspect = 2.0f;
  ortho.orthoScale = 0.5f;  // 4 wide, 2 high
  ortho.position = {0, 0, -5, 0};
  ortho.UpdateFrustum();
  ExpectVec(ortho.framePoints[0], -2, -1, -4.9f, 1e-4f);
  ExpectVec(ortho.framePoints[7], 2, 1, 995, 1e-2f);
  ExpectVec(ortho.frustum.origin, 0, 0, -5);
}

TEST(FrustumTests, SpheresAtBothSimdLevels) {
  Cube cube(true);
  struct Case {
    const char* name;
    Vec4 centre;
    float radius;
    int expected;
  } cases[] = {
      {"inside", {0, 0, 0, 0}, 0.5f, 1},
      {"touching from outside is crossing", {2, 0, 0, 0}, 1.0f, 0},
      {"just beyond", {2.001f, 0, 0, 0}, 1.0f, -1},
      {"crossing a side", {0.6f, 0.8f, 0, 0}, 0.5f, 0},
      {"outside the last of the four", {0, 0, -3, 0}, 1.0f, -1},
  };
  for (int level : Levels()) {
    SimdLevel l(level);
    for (const Case& c : cases) EXPECT_EQ(cube.f.TestSphere(c.centre, c.radius), c.expected) << c.name << " level " << level;
  }
  // With the seventh plane pulled in, it alone rejects or crosses, so the
  // one-by-one remainder decides.
  cube.planes[6] = {0.6f, 0.8f, 0, 0.5f};
  for (int level : Levels()) {
    SimdLevel l(level);
    EXPECT_EQ(cube.f.TestSphere({0.9f, 0.9f, 0, 0}, 0.1f), -1) << level;
    EXPECT_EQ(cube.f.TestSphere({0.3f, 0.4f, 0, 0}, 0.1f), 0) << level;
    EXPECT_EQ(cube.f.TestSphere({0.0f, 0.0f, 0, 0}, 0.1f), 1) << level;
  }
}

TEST(FrustumTests, BoxesWithAndWithoutCorners) {
  f3dxCamera cam = SquareCamera();
  struct Case {
    const char* name;
    Vec4 mn, mx;
    int withCorners, withoutCorners;
  } cases[] = {
      {"inside", {-0.5f, -0.5f, 4, 0}, {0.5f, 0.5f, 5, 0}, 1, 1},
      {"behind", {-1, -1, -3, 0}, {1, 1, -2, 0}, -1, -1},
      {"crossing the near plane", {-0.5f, -0.5f, 0, 0}, {0.5f, 0.5f, 2, 0}, 0, 0},
      // Straddles the right plane's extension beyond the far plane.
      {"straddling outside the frustum's box", {11, -0.5f, 9, 0}, {12, 0.5f, 12, 0}, -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cam.frustum.TestBox(c.mn, c.mx), c.withCorners) << c.name;
    cam.frustum.pointCount = 0;
    EXPECT_EQ(cam.frustum.TestBox(c.mn, c.mx), c.withoutCorners) << c.name;
    cam.frustum.pointCount = 8;
  }
}

TEST(FrustumTests, TransformedFrustumTestsLikeTheWorldBox) {
  f3dxCamera cam = SquareCamera();
  Matrix44 identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  // Local x runs along world -z, local z along world x, then moved by (5, 0, 0):
  // world = (5 + lz, ly, -lx).
  Matrix44 turn{{{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {5, 0, 0, 1}}};
  struct Case {
    Vec4 mn, mx;
  } boxes[] = {{{-0.5f, -0.5f, 4, 0}, {0.5f, 0.5f, 5, 0}}, {{-1, -1, -3, 0}, {1, 1, -2, 0}},
               {{-0.5f, -0.5f, 0, 0}, {0.5f, 0.5f, 2, 0}}, {{11, -0.5f, 9, 0}, {12, 0.5f, 12, 0}},
               {{-6, -1, -4, 0}, {-5, 1, -3, 0}}};
  for (const Case& b : boxes) {
    EXPECT_EQ(cam.frustum.TestBoxTransformed(identity, b.mn, b.mx), cam.frustum.TestBox(b.mn, b.mx));
    // The same box given in the turned local space.
    Vec4 lmn = {-b.mx.z, b.mn.y, b.mn.x - 5, 0}, lmx = {-b.mn.z, b.mx.y, b.mx.x - 5, 0};
    EXPECT_EQ(cam.frustum.TestBoxTransformed(turn, lmn, lmx), cam.frustum.TestBox(b.mn, b.mx));
  }
  Vec4 planes[6], points[8];
  f3dxFrustum local;
  local.planes = planes;
  local.points = points;
  cam.frustum.Transform(local, turn);
  ExpectVec(local.origin, 0, 0, -5);  // the camera at world (0,0,0)
  EXPECT_EQ(local.planeCount, 6);
  EXPECT_EQ(local.pointCount, 8);
  cam.frustum.flags = f3dxFrustum::kOriginIsDirection;
  cam.frustum.origin = {0, 0, 1, 0};
  cam.frustum.Transform(local, turn);
  ExpectVec(local.origin, -1, 0, 0);  // a direction is only rotated
  EXPECT_EQ(local.flags, f3dxFrustum::kOriginIsDirection);
}

TEST(FrustumBounds, NoCornersGiveTheEmptyBox) {
  Cube cube(false);
  EXPECT_EQ(cube.f.boxMin.x, FLT_MAX);
  EXPECT_EQ(cube.f.boxMax.z, -FLT_MAX);
  Cube withCorners(true);
  ExpectVec(withCorners.f.boxMin, -1, -1, -1);
  ExpectVec(withCorners.f.boxMax, 1, 1, 1);
}

TEST(CameraSlice, DiameterIsTheLongerDiagonal) {
  f3dxCamera cam = SquareCamera();
  struct Case {
    float z0, z1, expected;
  } cases[] = {{1, 2, 4 * std::sqrt(2.0f)}, {1, 1.1f, 2.2f * std::sqrt(2.0f)}, {2, 4, 8 * std::sqrt(2.0f)}};
  for (const Case& c : cases) EXPECT_NEAR(cam.GetSliceDiameter(c.z0, c.z1), c.expected, 1e-3f) << c.z0 << "," << c.z1;
  // A thin slice far away: (w0, w0) at z0 lies beyond the z1 square's corner.
  EXPECT_NEAR(cam.GetSliceDiameter(9, 1), std::sqrt(2 * 100.0f + 64.0f), 1e-3f);
}

// Every field, with the frustum's pointers aimed at each camera's own storage.
void ExpectSameCamera(const f3dxCamera& d, const f3dxCamera& s) {
  size_t head = offsetof(f3dxCamera, frustum);
  EXPECT_EQ(std::memcmp(&d, &s, head), 0);
  EXPECT_EQ(std::memcmp(&d.frustum, &s.frustum, offsetof(f3dxFrustum, planes)), 0);
  EXPECT_EQ(d.frustum.planes, d.framePlanes);
  EXPECT_EQ(d.frustum.points, d.framePoints);
  EXPECT_EQ(d.frustum.flags, s.frustum.flags);
  EXPECT_EQ(d.frustum.planeCount, s.frustum.planeCount);
  EXPECT_EQ(d.frustum.pointCount, s.frustum.pointCount);
  EXPECT_EQ(std::memcmp(d.framePlanes, s.framePlanes, sizeof s.framePlanes), 0);
  EXPECT_EQ(std::memcmp(d.framePoints, s.framePoints, sizeof s.framePoints), 0);
  size_t tail = offsetof(f3dxCamera, view);
  EXPECT_EQ(std::memcmp(&d.view, &s.view, offsetof(f3dxCamera, explicitDepthColumn) + 1 - tail), 0);
  size_t end = offsetof(f3dxCamera, offCentreY) + sizeof(float);
  EXPECT_EQ(std::memcmp(&d.depthColumn, &s.depthColumn, end - offsetof(f3dxCamera, depthColumn)), 0);
}

f3dxCamera Busy() {
  f3dxCamera s;
  s.position = {1, 2, 3, 0};
  s.SetBasisFromForwardUp(Matrix33{{}, {0, 1, 0, 0}, {1, 0, 1, 0}});
  s.nearDistance = 0.5f;
  s.farDistance = 50.0f;
  s.nearScaleOffset = 0.25f;
  s.aspect = 1.5f;
  s.explicitDepthColumn = true;
  s.depthColumn = {0.1f, 0.2f, 0.3f, 0.4f};
  s.fieldOfView = 1.0f;
  s.orthoScale = 3.0f;
  s.orthoDepthScale = 4.0f;
  s.offCentreX = 0.125f;
  s.offCentreY = -0.125f;
  s.UpdateViewProjection();
  s.UpdateFrustum();
  s.frustum.flags = 1;
  s.dirty = 6;
  s.projectionMode = 3;
  return s;
}

TEST(CameraCopy, AssignAndCopyConstructorCopyIntoOwnStorage) {
  const f3dxCamera s = Busy();
  f3dxCamera assigned;
  EXPECT_EQ(&assigned.Assign(s), &assigned);
  ExpectSameCamera(assigned, s);
  f3dxCamera constructed(s);
  ExpectSameCamera(constructed, s);
  f3dxCamera viaOperator;
  viaOperator = s;
  ExpectSameCamera(viaOperator, s);
  // The copies own their arrays: rebuilding the source leaves them alone.
  f3dxCamera source = Busy();
  f3dxCamera copy(source);
  source.position = {100, 0, 0, 0};
  source.UpdateFrustum();
  EXPECT_NE(std::memcmp(copy.framePoints, source.framePoints, sizeof copy.framePoints), 0);
}

TEST(FrustumCopy, AssignKeepsTheDestinationsArrays) {
  f3dxCamera cam = SquareCamera();
  Vec4 planes[12] = {}, points[18] = {};
  f3dxFrustum view;
  view.planes = planes;
  view.points = points;
  view.flags = 0;
  view.planeCount = 12;
  view.pointCount = 18;
  EXPECT_EQ(&view.Assign(cam.frustum), &view);
  EXPECT_EQ(view.planes, planes);
  EXPECT_EQ(view.points, points);
  EXPECT_EQ(view.planeCount, 6);
  EXPECT_EQ(view.pointCount, 8);
  EXPECT_EQ(std::memcmp(planes, cam.framePlanes, 6 * sizeof(Vec4)), 0);
  EXPECT_EQ(std::memcmp(points, cam.framePoints, 8 * sizeof(Vec4)), 0);
  EXPECT_EQ(planes[6].x, 0.0f);  // past the source's count nothing is written
  ExpectVec(view.boxMax, cam.frustum.boxMax.x, cam.frustum.boxMax.y, cam.frustum.boxMax.z, 0);
  Vec4 b = {-0.5f, -0.5f, 4, 0}, e = {0.5f, 0.5f, 5, 0};
  EXPECT_EQ(view.TestBox(b, e), 1);
}

}  // namespace
