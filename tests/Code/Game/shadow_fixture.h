// Stand-ins for the game world the shadows read until its own module exists:
// 3D objects with settable shadow fields and a world whose ray cast meets
// flat ground planes (one per category mask) in constant time.
#pragma once
#include <cstdint>
#include <vector>

#include "Code/Game/ShadowWorld.h"

class FakeCaster final : public ShadowCaster {
 public:
  explicit FakeCaster(float x = 0.0f, float y = 0.0f, float z = 0.0f) { world.row[3] = Vec4{x, y, z, 1.0f}; }
  bool ProjectsShadow(const ViewVolume&, float) override { return visible; }
  void ResolveShadowTrackBone() override { ++resolved; }
  Matrix44 GetWorldMatrix() const override { return world; }
  Vec4 GetBonePosition(uint8_t) const override { return bone; }
  void GetBoundingSphere(Vec4* centreOffset, float* radius) const override {
    *centreOffset = sphereOffset;
    *radius = sphereRadius;
  }
  void Draw(fFragmentView* view) override { drawnInto.push_back(view); }

  Matrix44 world = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  Vec4 bone = {0, 0, 0, 1};
  Vec4 sphereOffset = {0, 0, 0, 0};
  float sphereRadius = 1.0f;
  bool visible = true;
  int resolved = 0;
  std::vector<fFragmentView*> drawnInto;
};

// Horizontal planes y = height, each answering the rays cast with its mask.
class FakeShadowWorld final : public ShadowWorld {
 public:
  struct Plane {
    uint32_t mask;
    float height;
  };
  ShadowCaster* NextObject3D(ShadowCaster* after) override {
    if (!after) return objects.empty() ? nullptr : objects[0];
    for (size_t i = 0; i + 1 < objects.size(); ++i)
      if (objects[i] == after) return objects[i + 1];
    return nullptr;
  }
  bool RayCast(const Vec4& start, const Vec4& d, uint32_t mask, float* fraction, Vec4* normal) override {
    ++rays;
    for (const Plane& p : planes) {
      if (p.mask != mask || d.y == 0.0f) continue;
      const float t = (p.height - start.y) / d.y;
      if (t < 0.0f || t > 1.0f) continue;
      *fraction = t;
      *normal = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
      return true;
    }
    return false;
  }
  std::vector<ShadowCaster*> objects;
  std::vector<Plane> planes;
  int rays = 0;
};
