#include "res/frLandscape/fFragmentOcclusionQuery.h"

#include <cmath>

#include "core/device/f3dDevice.h"
#include "core/f3dx/f3dxCamera.h"
#include "res/frLandscape/fLandscape.h"

fFragmentOcclusionQuery::fFragmentOcclusionQuery(fLandscapeInstance* instance, f3dDevice* device, uint32_t region,
                                                 uint32_t group)
    : m_instance(instance), m_region(region), m_group(group) {
  if (device) {
    m_a = device->CreateQuery(kF3dQueryOcclusion);
    m_b = device->CreateQuery(kF3dQueryOcclusion);
  }
}

fFragmentOcclusionQuery::~fFragmentOcclusionQuery() {
  if (m_a) m_a->Release();
  if (m_b) m_b->Release();
}

void fFragmentOcclusionQuery::Prepare(fFragmentView* view, const f3dxCamera& camera) {
  m_flags |= kPrepared;
  if (m_instance && fLandscapeCameraInRegion(*m_instance, m_region, camera)) m_flags |= kCameraInside;
  m_view = view;
}

fFragmentOcclusionQuery::Decision fFragmentOcclusionQuery::Draw() const {
  if (m_flags & kCameraInside) return {nullptr, nullptr};
  return {m_a, (m_flags & kNoIssuedB) ? nullptr : m_b};
}

bool fFragmentOcclusionQuery::Passed(f3dQuery* query) {
  if (!query) return true;
  uint64_t pixels = 0;
  uint32_t answer;
  while ((answer = query->GetResult(&pixels, true)) == 1) {
  }
  return answer != 0 || pixels != 0;
}

void fFragmentOcclusionQuery::Resolve() {
  const bool inside = m_flags & kCameraInside;
  bool visible = true;
  if (!inside && !(m_flags & kNoIssuedB)) visible = Passed(m_b);
  m_flags = uint8_t((m_flags & ~kVisible) | (visible ? kVisible : 0));
  f3dQuery* t = m_a;
  m_a = m_b;
  m_b = t;
  // No query went into what is now B when the camera was inside.
  m_flags = uint8_t((m_flags & ~kNoIssuedB) | (inside ? kNoIssuedB : 0));
  m_flags &= uint8_t(~(kCameraInside | kPrepared));
  m_view = nullptr;
}

bool fLandscapeCameraInRegion(const fLandscapeInstance& instance, uint32_t region, const f3dxCamera& camera) {
  const fLandscape* landscape = instance.Landscape();
  if (!landscape) return false;
  const float n = camera.nearDistance, v = camera.fieldOfView, a = camera.aspect;
  // Past pi the tangent wraps; such a view reaches everything around it.
  if (!(v * a < float(M_PI)) || !(v < float(M_PI))) return true;
  const float h = n * std::tan(v * a / 2), w = n * std::tan(v / 2);
  const float radius = std::sqrt(h * h + w * w + n * n);
  const float d[3] = {camera.position.x - instance.position[0], camera.position.y - instance.position[1],
                      camera.position.z - instance.position[2]};
  float centre[3];
  for (int i = 0; i < 3; ++i)
    centre[i] = d[0] * instance.rotation[i][0] + d[1] * instance.rotation[i][1] + d[2] * instance.rotation[i][2];
  return fLandscape::SphereInRegion(landscape, region, centre, radius);
}
