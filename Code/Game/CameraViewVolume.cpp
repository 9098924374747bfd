// The view volume's tests. Polygons are clipped plane by plane into two
// alternating buffers, keeping only points strictly inside (negative
// distance), so a polygon lying on a plane does not intersect.
#include "Code/Game/CameraViewVolume.h"

#include <cmath>
#include <new>

#include "core/runtime/fReport.h"

namespace {

inline float Dot3(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec4 Sub3(const Vec4& a, const Vec4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
inline Vec4 Cross(const Vec4& a, const Vec4& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

// Per axis the min coordinate where the normal is positive, else the max:
// the corner with the smallest distance.
inline Vec4 NearCorner(const Vec4& n, const Vec4& min, const Vec4& max) {
  return {n.x > 0.0f ? min.x : max.x, n.y > 0.0f ? min.y : max.y, n.z > 0.0f ? min.z : max.z, 0.0f};
}

// Clipping one plane keeps k points and adds one per sign change, of which a
// cycle of n points has at most 2 min(k, n - k): never more than 4n/3.
int32_t ClipCapacity(int32_t count, int32_t planes) {
  int32_t capacity = count;
  for (int32_t i = 0; i < planes; ++i) capacity += capacity / 3 + 1;
  return capacity;
}

constexpr int32_t kStackPoints = 48;

}  // namespace

void CameraViewVolume::SetPlane(int32_t i, const Vec4& p0, const Vec4& p1, const Vec4& p2) {
  if (i < 0 || i >= kMaxPlanes) return;
  Vec4 n = Cross(Sub3(p1, p0), Sub3(p2, p0));
  const float scale = 1.0f / std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  const float fallback[3] = {0.0f, 0.0f, 1.0f};
  float* c[3] = {&n.x, &n.y, &n.z};
  for (int32_t k = 0; k < 3; ++k) {
    *c[k] *= scale;
    if (!std::isfinite(*c[k])) *c[k] = fallback[k];
  }
  n.w = 0.0f;
  planes[i].normal = n;
  planes[i].d = Dot3(n, p0);
}

float CameraViewVolume::Distance(int32_t i, const Vec4& p) const { return Dot3(planes[i].normal, p) - planes[i].d; }

bool CameraViewVolume::ContainsPoint(const Vec4& p, int32_t* plane) const {
  int32_t i = 0;
  for (; i < planeCount; ++i)
    if (Distance(i, p) > 0.0f) break;
  if (plane) *plane = i;
  return i == planeCount;
}

bool CameraViewVolume::IntersectsSphere(const Vec4& centre, float radius) const {
  for (int32_t i = 0; i < planeCount; ++i)
    if (Distance(i, centre) > radius) return false;
  return true;
}

bool CameraViewVolume::ContainsSphere(const Vec4& centre, float radius, int32_t* plane) const {
  int32_t i = 0;
  for (; i < planeCount; ++i)
    if (Distance(i, centre) > -radius) break;
  if (plane) *plane = i;
  return i == planeCount;
}

int32_t CameraViewVolume::ClassifySphere(const Vec4& centre, float radius, int32_t* plane) const {
  int32_t result = kInside;
  int32_t i = 0;
  for (; i < planeCount; ++i) {
    const float h = Distance(i, centre);
    if (h > radius) {
      result = kOutside;
      break;
    }
    if (h > -radius) result = kCrossing;
  }
  if (plane) *plane = i;
  return result;
}

bool CameraViewVolume::IntersectsAABB(const Vec4& min, const Vec4& max, int32_t* plane) const {
  int32_t i = 0;
  for (; i < planeCount; ++i)
    if (Distance(i, NearCorner(planes[i].normal, min, max)) > 0.0f) break;
  if (plane) *plane = i;
  return i == planeCount;
}

int32_t CameraViewVolume::Clip(const Vec4* points, int32_t count, int32_t* plane) const {
  if (plane) *plane = planeCount;
  if (count <= 0) {
    if (plane) *plane = 0;
    return 0;
  }
  const int32_t capacity = ClipCapacity(count, planeCount);
  Vec4 stack[2][kStackPoints];
  Vec4* heap = nullptr;
  Vec4* buffer[2] = {stack[0], stack[1]};
  if (capacity > kStackPoints) {
    heap = new (std::nothrow) Vec4[size_t(capacity) * 2];
    if (!heap) {
      // Without room to clip, keep the polygon: drawing too much is harmless.
      fMESSAGE("Game", "CameraViewVolume: no memory to clip a polygon of %d points", int(count));
      return count;
    }
    buffer[0] = heap;
    buffer[1] = heap + capacity;
  }
  const Vec4* in = points;
  int32_t n = count;
  for (int32_t i = 0; i < planeCount && n > 0; ++i) {
    Vec4* out = buffer[i & 1];
    int32_t m = 0;
    const Vec4* c = &in[n - 1];
    float h = Distance(i, *c);
    for (int32_t k = 0; k < n; ++k) {
      const Vec4& l = in[k];
      const float t = Distance(i, l);
      if ((h < 0.0f) != (t < 0.0f)) {
        const float f = h / (h - t);
        out[m++] = Vec4{c->x + f * (l.x - c->x), c->y + f * (l.y - c->y), c->z + f * (l.z - c->z), 0.0f};
      }
      if (t < 0.0f) out[m++] = l;
      c = &l;
      h = t;
    }
    in = out;
    n = m;
    if (n == 0 && plane) *plane = i;
  }
  delete[] heap;
  return n;
}

bool CameraViewVolume::IntersectsPolygon(const Vec4* points, int32_t count, int32_t* plane) const {
  return Clip(points, count, plane) > 0;
}

bool CameraViewVolume::IntersectsTriangle(const Vec4& p0, const Vec4& p1, const Vec4& p2,
                                          int32_t* vertexCount) const {
  const Vec4 points[3] = {p0, p1, p2};
  const int32_t n = Clip(points, 3, nullptr);
  if (vertexCount) *vertexCount = n;
  return n > 0;
}

// A vertex of the volume: a point where three planes meet that lies inside
// the rest. False for volumes without one (fewer than three planes).
bool CameraViewVolume::FindVertex(Vec4* out) const {
  for (int32_t a = 0; a < planeCount; ++a)
    for (int32_t b = a + 1; b < planeCount; ++b)
      for (int32_t c = b + 1; c < planeCount; ++c) {
        const Vec4 &na = planes[a].normal, &nb = planes[b].normal, &nc = planes[c].normal;
        const Vec4 bc = Cross(nb, nc), ca = Cross(nc, na), ab = Cross(na, nb);
        const float det = Dot3(na, bc);
        if (std::fabs(det) < 1e-6f) continue;
        const float s = 1.0f / det;
        const Vec4 v{(planes[a].d * bc.x + planes[b].d * ca.x + planes[c].d * ab.x) * s,
                     (planes[a].d * bc.y + planes[b].d * ca.y + planes[c].d * ab.y) * s,
                     (planes[a].d * bc.z + planes[b].d * ca.z + planes[c].d * ab.z) * s, 0.0f};
        const float tolerance = 1e-4f * (1.0f + std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z));
        bool inside = true;
        for (int32_t i = 0; i < planeCount && inside; ++i) inside = Distance(i, v) <= tolerance;
        if (inside) {
          *out = v;
          return true;
        }
      }
  return false;
}

bool CameraViewVolume::IntersectsBox(const Vec4& min, const Vec4& max) const {
  const float xs[2] = {min.x, max.x}, ys[2] = {min.y, max.y}, zs[2] = {min.z, max.z};
  auto corner = [&](int32_t x, int32_t y, int32_t z) { return Vec4{xs[x], ys[y], zs[z], 0.0f}; };
  const Vec4 faces[6][4] = {
      {corner(0, 0, 0), corner(0, 1, 0), corner(0, 1, 1), corner(0, 0, 1)},
      {corner(1, 0, 0), corner(1, 0, 1), corner(1, 1, 1), corner(1, 1, 0)},
      {corner(0, 0, 0), corner(0, 0, 1), corner(1, 0, 1), corner(1, 0, 0)},
      {corner(0, 1, 0), corner(1, 1, 0), corner(1, 1, 1), corner(0, 1, 1)},
      {corner(0, 0, 0), corner(1, 0, 0), corner(1, 1, 0), corner(0, 1, 0)},
      {corner(0, 0, 1), corner(0, 1, 1), corner(1, 1, 1), corner(1, 0, 1)},
  };
  for (const auto& face : faces)
    if (IntersectsPolygon(face, 4, nullptr)) return true;
  // No face meets the volume: the box is beside it or holds all of it, and
  // then any vertex of the volume lies in the box.
  Vec4 v;
  return FindVertex(&v) && v.x >= min.x && v.x <= max.x && v.y >= min.y && v.y <= max.y && v.z >= min.z &&
         v.z <= max.z;
}

void CameraViewVolume::ClipSweptBox(const Vec4& min, const Vec4& max, const Vec4& direction, float* tMin,
                                    float* tMax) const {
  const float entryMin = *tMin, entryMax = *tMax;
  for (int32_t i = 0; i < planeCount; ++i) {
    const Vec4& n = planes[i].normal;
    const float e = Dot3(n, direction);
    if (std::fabs(e) < 1e-6f) continue;
    const float t = -Distance(i, NearCorner(n, min, max)) / e;
    if (e < 0.0f && t > *tMin) *tMin = t < entryMax ? t : entryMax;
    if (e > 0.0f && t < *tMax) *tMax = t > entryMin ? t : entryMin;
  }
}
