// A model-object render table that records what the objects ask of it: the
// instances it "makes" are plain records, the view frustum is the box
// |x|, |y|, |z| <= 10, and the irradiance volume (when switched on) samples
// entry i to i in every lane and keeps the points it was asked at.
#pragma once
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Code/world/ModelObjectRender.h"
#include "core/device/f3dObject.h"
#include "core/f3dx/f3dxCamera.h"

class RecordingModelRender : public ModelObjectRender {
 public:
  struct Instance {
    frModelData* model;
    frAnimPoseOwner* root;
    fFragmentParameterBlock* block;
    StricmpStringMap* materials;
    Matrix44 transform{};
    int transforms = 0;  // SetTransform calls after creation
    int binds = 0;       // BindMaterials calls
  };

  RecordingModelRender() {
    const Vec4 planes[6] = {{1, 0, 0, 10}, {-1, 0, 0, 10}, {0, 1, 0, 10}, {0, -1, 0, 10}, {0, 0, 1, 10}, {0, 0, -1, 10}};
    std::copy(planes, planes + 6, m_planes);
    frustum.boxMin = Vec4{-10, -10, -10, 0};
    frustum.boxMax = Vec4{10, 10, 10, 0};
    frustum.origin = Vec4{0, 0, 0, 0};
    frustum.planes = m_planes;
    frustum.points = nullptr;
    frustum.flags = 0;
    frustum.planeCount = 6;
    frustum.pointCount = 0;
    Install(this);
  }
  ~RecordingModelRender() override {
    Install(nullptr);
    for (Instance* i : live) delete i;
  }

  static Instance* Of(frModelInstance* instance) { return reinterpret_cast<Instance*>(instance); }
  // A view the objects hand back to this table; never read.
  fFragmentView* View() { return reinterpret_cast<fFragmentView*>(&m_viewToken); }

  frModelInstance* CreateInstance(frModelData* model, frAnimPoseOwner* root, fFragmentParameterBlock* block,
                                  StricmpStringMap* materials) override {
    live.push_back(new Instance{model, root, block, materials});
    ++created;
    return reinterpret_cast<frModelInstance*>(live.back());
  }
  void DeleteInstance(frModelInstance* instance) override {
    live.erase(std::find(live.begin(), live.end(), Of(instance)));
    delete Of(instance);
    ++deleted;
  }
  void SetTransform(frModelInstance* instance, const Matrix44& transform) override {
    Of(instance)->transform = transform;
    ++Of(instance)->transforms;
  }
  void SetAnimRoot(frModelInstance* instance, frAnimPoseOwner* root) override { Of(instance)->root = root; }
  void BindMaterials(frModelInstance* instance, fFragmentParameterBlock* block, StricmpStringMap* materials) override {
    Of(instance)->block = block;
    Of(instance)->materials = materials;
    ++Of(instance)->binds;
  }
  void Queue(frModelInstance* instance, fFragmentView*) override { queued.push_back(Of(instance)); }
  const f3dxFrustum* Frustum(fFragmentView*) override { return &frustum; }
  bool SampleIrradiance(const float point[3], IrradianceVolume::Lighting* out) override {
    if (!volume) return false;
    samples.push_back(Vec4{point[0], point[1], point[2], 0});
    for (uint32_t i = 0; i < kIrradianceCoefficients; ++i)
      for (float& lane : out->v[i]) lane = float(i);
    return true;
  }
  f3dRefCounted* FindTexture(const char* name) override {
    auto it = textures.find(name);
    return it == textures.end() ? nullptr : it->second;
  }

  std::vector<Instance*> live;
  std::vector<Instance*> queued;
  std::vector<Vec4> samples;
  std::map<std::string, f3dRefCounted*> textures;
  int created = 0, deleted = 0;
  bool volume = false;
  f3dxFrustum frustum;

 private:
  alignas(16) Vec4 m_planes[6];
  int m_viewToken = 0;
};

// A texture stand-in: only its reference count matters here.
class CountedTexture final : public f3dRefCounted {};
