// Camera matrices and frustum culling. The frustum's corners come from the
// inverse projection, so every projection mode (perspective, orthographic,
// oblique, off-centre) gets a matching frustum without its own formulas.
#include "core/f3dx/f3dxCamera.h"

#include <pmmintrin.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/f3dx/f3dxContext.h"

namespace {

float Dot3(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec4 Sub3(const Vec4& a, const Vec4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
Vec4 Cross(const Vec4& a, const Vec4& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
// A zero vector stays zero rather than turning into NaNs that would poison
// every matrix built from it.
Vec4 Normalise3(const Vec4& v) {
  float l2 = Dot3(v, v);
  if (l2 == 0.0f) return {0.0f, 0.0f, 0.0f, 0.0f};
  float s = 1.0f / std::sqrt(l2);
  return {v.x * s, v.y * s, v.z * s, 0.0f};
}

Vec4 PlaneThrough(const Vec4& a, const Vec4& b, const Vec4& c) {
  Vec4 n = Cross(Sub3(b, a), Sub3(c, a));
  float l2 = Dot3(n, n);
  if (l2 == 0.0f) {
    n = {0.0f, 0.0f, 1.0f, 0.0f};
  } else {
    n = Normalise3(n);
  }
  n.w = Dot3(n, a);
  return n;
}

// (p - t) R^T for the rotation rows of m.
Vec4 IntoLocal(const Vec4& p, const Matrix44& m) {
  return {Dot3(p, m.row[0]), Dot3(p, m.row[1]), Dot3(p, m.row[2]), 0.0f};
}

// Corner indices of each plane: near, left, right, top, bottom, far.
constexpr int kPlaneCorners[6][3] = {{0, 2, 1}, {4, 6, 0}, {1, 3, 5}, {2, 6, 3}, {4, 0, 5}, {5, 7, 4}};

// Four planes per step; returns -1 on a rejecting plane, else the answer so far.
__attribute__((target("sse3"))) int SphereFourPlanes(const Vec4* planes, uint32_t count, const Vec4& centre,
                                                     float radius, uint32_t* done) {
  const __m128 c = _mm_setr_ps(centre.x, centre.y, centre.z, -1.0f);
  const __m128 r = _mm_set1_ps(radius);
  const __m128 negR = _mm_set1_ps(-radius);
  int answer = 1;
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128 p0 = _mm_mul_ps(planes[i].m(), c), p1 = _mm_mul_ps(planes[i + 1].m(), c);
    __m128 p2 = _mm_mul_ps(planes[i + 2].m(), c), p3 = _mm_mul_ps(planes[i + 3].m(), c);
    __m128 s = _mm_hadd_ps(_mm_hadd_ps(p0, p1), _mm_hadd_ps(p2, p3));
    if (_mm_movemask_ps(_mm_cmpgt_ps(s, r))) return -1;
    if (_mm_movemask_ps(_mm_cmpgt_ps(s, negR))) answer = 0;
  }
  *done = i;
  return answer;
}

}  // namespace

f3dxFrustum& f3dxFrustum::Assign(const f3dxFrustum& source) {
  planeCount = source.planeCount;
  pointCount = source.pointCount;
  flags = source.flags;
  boxMin = source.boxMin;
  boxMax = source.boxMax;
  origin = source.origin;
  if (planeCount) std::memmove(planes, source.planes, planeCount * sizeof(Vec4));
  if (pointCount) std::memmove(points, source.points, pointCount * sizeof(Vec4));
  return *this;
}

int f3dxFrustum::TestSphere(const Vec4& centre, float radius) const {
  int answer = 1;
  uint32_t i = 0;
  if (g_f3dxFrustumSimdLevel >= 3) {
    answer = SphereFourPlanes(planes, planeCount, centre, radius, &i);
    if (answer < 0) return -1;
  }
  for (; i < planeCount; ++i) {
    float s = Dot3(planes[i], centre) - planes[i].w;
    if (s > radius) return -1;
    if (s > -radius) answer = 0;
  }
  return answer;
}

int f3dxFrustum::TestBox(const Vec4& mn, const Vec4& mx) const {
  bool crossing = false;
  for (uint32_t i = 0; i < planeCount; ++i) {
    const Vec4& n = planes[i];
    Vec4 near = {n.x > 0.0f ? mn.x : mx.x, n.y > 0.0f ? mn.y : mx.y, n.z > 0.0f ? mn.z : mx.z, 0.0f};
    if (Dot3(n, near) > n.w) return -1;
    Vec4 far = {n.x > 0.0f ? mx.x : mn.x, n.y > 0.0f ? mx.y : mn.y, n.z > 0.0f ? mx.z : mn.z, 0.0f};
    if (Dot3(n, far) > n.w) crossing = true;
  }
  if (!crossing) return 1;
  if (pointCount == 0) return 0;
  // A box can straddle planes near the frustum's edges without touching it;
  // the frustum's own box catches the commonest of those.
  if (mn.x > boxMax.x || mx.x < boxMin.x || mn.y > boxMax.y || mx.y < boxMin.y || mn.z > boxMax.z ||
      mx.z < boxMin.z)
    return -1;
  return 0;
}

void f3dxFrustum::Transform(f3dxFrustum& destination, const Matrix44& m) const {
  const Vec4& t = m.row[3];
  for (uint32_t i = 0; i < pointCount; ++i) destination.points[i] = IntoLocal(Sub3(points[i], t), m);
  for (uint32_t i = 0; i < planeCount; ++i) {
    Vec4 n = IntoLocal(planes[i], m);
    n.w = planes[i].w - Dot3(planes[i], t);
    destination.planes[i] = n;
  }
  destination.origin = (flags & kOriginIsDirection) ? IntoLocal(origin, m) : IntoLocal(Sub3(origin, t), m);
  destination.planeCount = planeCount;
  destination.pointCount = pointCount;
  destination.flags = flags;
  destination.ComputeBounds();
}

int f3dxFrustum::TestBoxTransformed(const Matrix44& m, const Vec4& mn, const Vec4& mx) const {
  // Cameras and views hold at most 12 planes and 18 points; a larger frustum
  // borrows kit memory rather than growing every caller's stack.
  constexpr uint32_t kStack = 32;
  Vec4 stackPlanes[kStack], stackPoints[kStack];
  Vec4* heapPlanes = planeCount > kStack ? new Vec4[planeCount] : nullptr;
  Vec4* heapPoints = pointCount > kStack ? new Vec4[pointCount] : nullptr;
  f3dxFrustum local;
  local.planes = heapPlanes ? heapPlanes : stackPlanes;
  local.points = heapPoints ? heapPoints : stackPoints;
  Transform(local, m);
  int answer = local.TestBox(mn, mx);
  delete[] heapPlanes;
  delete[] heapPoints;
  return answer;
}

void f3dxFrustum::ComputeBounds() {
  boxMin = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
  boxMax = {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (uint32_t i = 0; i < pointCount; ++i) {
    boxMin = Vec4::From(_mm_min_ps(boxMin.m(), points[i].m()));
    boxMax = Vec4::From(_mm_max_ps(boxMax.m(), points[i].m()));
  }
}

void CameraInit(f3dxCamera* c) {
  c->right = {1.0f, 0.0f, 0.0f, 0.0f};
  c->up = {0.0f, 1.0f, 0.0f, 0.0f};
  c->forward = {0.0f, 0.0f, 1.0f, 0.0f};
  c->position = {0.0f, 0.0f, 0.0f, 0.0f};
  c->frustum.boxMin = c->frustum.boxMax = c->frustum.origin = {0.0f, 0.0f, 0.0f, 0.0f};
  c->frustum.planes = c->framePlanes;
  c->frustum.points = c->framePoints;
  c->frustum.flags = 0;
  c->frustum.planeCount = 6;
  c->frustum.pointCount = 8;
  std::memset(c->framePlanes, 0, sizeof c->framePlanes);
  std::memset(c->framePoints, 0, sizeof c->framePoints);
  std::memset(&c->view, 0, sizeof c->view);
  std::memset(&c->projection, 0, sizeof c->projection);
  std::memset(&c->viewProjection, 0, sizeof c->viewProjection);
  c->dirty = f3dxCamera::kDirtyAll;
  c->nearDistance = 0.1f;
  c->farDistance = 1000.0f;
  c->nearScaleOffset = 0.0f;
  c->aspect = 4.0f / 3.0f;
  c->projectionMode = f3dxCamera::kPerspective;
  c->explicitDepthColumn = false;
  c->depthColumn = {0.0f, 1.0f, 0.0f, 0.0f};
  c->fieldOfView = 3.14159265358979f / 2.0f;
  c->orthoScale = 1.0f;
  c->orthoDepthScale = 1.0f;
  c->offCentreX = 0.0f;
  c->offCentreY = 0.0f;
}

f3dxCamera::f3dxCamera() { CameraInit(this); }

f3dxCamera::f3dxCamera(const f3dxCamera& source)
    : right(source.right), up(source.up), forward(source.forward), position(source.position) {
  frustum.planes = framePlanes;
  frustum.points = framePoints;
  frustum.flags = 0;
  frustum.planeCount = 0;
  frustum.pointCount = 0;
  Assign(source);
}

f3dxCamera& f3dxCamera::Assign(const f3dxCamera& s) {
  if (this == &s) return *this;
  right = s.right;
  up = s.up;
  forward = s.forward;
  position = s.position;
  frustum.Assign(s.frustum);
  view = s.view;
  projection = s.projection;
  viewProjection = s.viewProjection;
  dirty = s.dirty;
  nearDistance = s.nearDistance;
  farDistance = s.farDistance;
  nearScaleOffset = s.nearScaleOffset;
  aspect = s.aspect;
  projectionMode = s.projectionMode;
  explicitDepthColumn = s.explicitDepthColumn;
  depthColumn = s.depthColumn;
  fieldOfView = s.fieldOfView;
  orthoScale = s.orthoScale;
  orthoDepthScale = s.orthoDepthScale;
  offCentreX = s.offCentreX;
  offCentreY = s.offCentreY;
  return *this;
}

void f3dxCamera::SetBasisFromForwardUp(const Matrix33& basis) {
  right = Normalise3(Cross(basis.U, basis.F));
  forward = Normalise3(basis.F);
  up = Cross(forward, right);
  dirty |= kDirtyAll;
}

void f3dxCamera::UpdateView() {
  const Vec4 &r = right, &u = up, &f = forward;
  view.row[0] = {r.x, u.x, f.x, 0.0f};
  view.row[1] = {r.y, u.y, f.y, 0.0f};
  view.row[2] = {r.z, u.z, f.z, 0.0f};
  view.row[3] = {-Dot3(position, r), -Dot3(position, u), -Dot3(position, f), 1.0f};
  dirty &= ~uint32_t(kDirtyView);
}

void f3dxCamera::UpdateProjection() {
  std::memset(&projection, 0, sizeof projection);
  float(*m)[4] = reinterpret_cast<float(*)[4]>(&projection.row[0].x);
  const float n = nearDistance * (1.0f + nearScaleOffset), f = farDistance, a = aspect;
  if (projectionMode == kPerspective && explicitDepthColumn) {
    float c = std::cos(fieldOfView / 2.0f) / std::sin(fieldOfView / 2.0f);
    m[0][0] = c / a;
    m[1][1] = c;
    m[0][2] = depthColumn.x;
    m[1][2] = depthColumn.y;
    m[2][2] = depthColumn.z;
    m[3][2] = depthColumn.w;
    m[2][3] = 1.0f;
  } else if (projectionMode == kPerspective) {
    float t = std::tan(fieldOfView / 2.0f);
    float r = a * t, l = -a * t;
    float shiftX = (r - l) * offCentreX;
    r -= shiftX;
    l -= shiftX;
    float top = t, b = -t;
    float shiftY = 2.0f * t * offCentreY;
    top -= shiftY;
    b -= shiftY;
    m[0][0] = 2.0f / (r - l);
    m[1][1] = 2.0f / (top - b);
    m[2][0] = (r + l) / (l - r);
    m[2][1] = (top + b) / (b - top);
    m[2][2] = f / (f - n);
    m[2][3] = 1.0f;
    m[3][2] = -n * f / (f - n);
  } else if (projectionMode == kOrthographic) {
    float k = orthoDepthScale / (f - n);
    m[0][0] = orthoScale;
    m[1][1] = orthoScale * a;
    m[2][2] = k;
    m[3][2] = -n * k;
    m[3][3] = orthoDepthScale;
  } else {
    for (int i = 0; i < 4; ++i) m[i][i] = 1.0f;
  }
  dirty &= ~uint32_t(kDirtyProjection);
}

void f3dxCamera::UpdateViewProjection() {
  if (dirty & kDirtyProjection) UpdateProjection();
  if (dirty & kDirtyView) UpdateView();
  for (int i = 0; i < 4; ++i) viewProjection.row[i] = Mat44TransformVec4(view.row[i], projection);
  dirty &= ~uint32_t(kDirtyViewProjection);
}

void f3dxCamera::UpdateFrustum() {
  static constexpr float kSx[4] = {-1.0f, 1.0f, -1.0f, 1.0f};
  static constexpr float kSy[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
  Vec4 corners[8];
  const float n = nearDistance, f = farDistance;
  if (projectionMode == 2) {
    for (int i = 0; i < 4; ++i) {
      corners[i] = {kSx[i] * f, kSy[i] * f, n, 1.0f};
      corners[i + 4] = {kSx[i] * f, kSy[i] * f, f, 1.0f};
    }
  } else {
    if (dirty & kDirtyProjection) UpdateProjection();
    Matrix44 inverse;
    Mat44Inverse(inverse, projection);
    const float w0 = n * projection.row[2].w + projection.row[3].w;
    const float w1 = f * projection.row[2].w + projection.row[3].w;
    for (int i = 0; i < 4; ++i) {
      corners[i] = Mat44TransformVec4({kSx[i] * w0, kSy[i] * w0, 0.0f, w0}, inverse);
      corners[i + 4] = Mat44TransformVec4({kSx[i] * w1, kSy[i] * w1, w1, w1}, inverse);
    }
  }
  for (int i = 0; i < 8; ++i) {
    const Vec4& c = corners[i];
    framePoints[i] = {c.x * right.x + c.y * up.x + c.z * forward.x + position.x,
                      c.x * right.y + c.y * up.y + c.z * forward.y + position.y,
                      c.x * right.z + c.y * up.z + c.z * forward.z + position.z, 0.0f};
  }
  frustum.planes = framePlanes;
  frustum.points = framePoints;
  frustum.planeCount = 6;
  frustum.pointCount = 8;
  frustum.origin = position;
  frustum.ComputeBounds();
  for (int i = 0; i < 6; ++i) {
    const int* k = kPlaneCorners[i];
    framePlanes[i] = PlaneThrough(framePoints[k[0]], framePoints[k[1]], framePoints[k[2]]);
  }
  dirty &= ~uint32_t(kDirtyFrustum);
}

float f3dxCamera::GetSliceDiameter(float z0, float z1) const {
  const Matrix44& p = projection;
  auto w = [&p](float z) { return z * p.row[2].w + p.row[3].w; };
  auto zc = [&p](float z) { return z * p.row[2].z + p.row[3].z; };
  Matrix44 inverse;
  Mat44Inverse(inverse, p);
  const float w0 = w(z0), w1 = w(z1);
  Vec4 a = Mat44TransformVec4({-w1, -w1, zc(z1), w1}, inverse);
  Vec4 b = Mat44TransformVec4({w1, w1, zc(z1), w1}, inverse);
  Vec4 c = Mat44TransformVec4({w0, w0, zc(z0), w0}, inverse);
  Vec4 ab = Sub3(b, a), ac = Sub3(c, a);
  return std::sqrt(std::fmax(Dot3(ab, ab), Dot3(ac, ac)));
}
