// The kit camera and its frustum. A camera keeps a basis and a position,
// projection settings, and caches (view, projection, view-projection, frustum)
// rebuilt lazily behind dirty bits: callers change a setting, set its bit and
// call the matching Update before they read a cache. Direct3D conventions: row
// vectors, left-handed view space looking along +z, clip depth 0 near, 1 far.
// Frustum tests answer 1 inside, 0 crossing, -1 outside.
#pragma once
#include <cstdint>

#include "core/runtime/fMaths.h"

// Planes are (nx, ny, nz, d) with the unit normal pointing out: p is outside
// when n.p > d. The plane and point arrays belong to whoever holds the frustum
// (a camera's inline storage, a view's, the stack), so copying goes through
// Assign, which never re-aims them.
struct f3dxFrustum {
  static constexpr uint32_t kOriginIsDirection = 1;

  Vec4 boxMin;
  Vec4 boxMax;
  Vec4 origin;  // the camera position, or a direction with kOriginIsDirection
  Vec4* planes;
  Vec4* points;
  uint32_t flags;
  uint16_t planeCount;
  uint16_t pointCount;

  f3dxFrustum() = default;
  f3dxFrustum(const f3dxFrustum&) = delete;
  f3dxFrustum& operator=(const f3dxFrustum&) = delete;

  // Copies counts, flags, box and origin, then the planes and points into this
  // frustum's own arrays, which must hold the source's counts.
  f3dxFrustum& Assign(const f3dxFrustum& source);
  int TestSphere(const Vec4& centre, float radius) const;
  int TestBox(const Vec4& boxMinimum, const Vec4& boxMaximum) const;
  // This frustum in the local space of the rigid transform m, written into
  // destination's arrays (which must hold this frustum's counts).
  void Transform(f3dxFrustum& destination, const Matrix44& m) const;
  int TestBoxTransformed(const Matrix44& m, const Vec4& boxMinimum, const Vec4& boxMaximum) const;
  void ComputeBounds();
};

class f3dxCamera {
 public:
  enum DirtyBits : uint32_t { kDirtyFrustum = 1, kDirtyView = 2, kDirtyProjection = 4, kDirtyViewProjection = 8, kDirtyAll = 15 };
  enum ProjectionMode : int32_t { kPerspective = 0, kOrthographic = 1 };

  Vec4 right, up, forward, position;
  f3dxFrustum frustum;
  Vec4 framePlanes[6];
  Vec4 framePoints[8];
  Matrix44 view, projection, viewProjection;
  uint32_t dirty;
  float nearDistance, farDistance;
  float nearScaleOffset;  // the projection's near distance is near x (1 + this)
  float aspect;           // width / height
  int32_t projectionMode;  // 0 perspective, 1 orthographic, 2 identity with a box frustum, else identity
  bool explicitDepthColumn;
  Vec4 depthColumn;  // the projection's third column when explicitDepthColumn (oblique near planes)
  float fieldOfView;  // vertical, radians
  float orthoScale, orthoDepthScale;
  float offCentreX, offCentreY;  // fractions of the view's width and height

  f3dxCamera();
  f3dxCamera(const f3dxCamera& source);
  f3dxCamera& operator=(const f3dxCamera& source) { return Assign(source); }

  // Every field but the frustum's array pointers.
  f3dxCamera& Assign(const f3dxCamera& source);
  // basis.U is the up vector, basis.F the forward vector; the position stays.
  void SetBasisFromForwardUp(const Matrix33& basis);

  void UpdateView();
  void UpdateProjection();
  void UpdateViewProjection();
  void UpdateFrustum();
  // The diameter bounding the view between view-space depths z0 and z1.
  float GetSliceDiameter(float z0, float z1) const;
};

void CameraInit(f3dxCamera* camera);
