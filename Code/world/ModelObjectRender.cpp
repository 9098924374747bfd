// The game's table: the light manager's model stage, the overlay manager's
// resource set, the current level's irradiance volume.
#include "Code/world/ModelObjectRender.h"

#include <new>

#include "Code/Game/Level.h"
#include "Code/Game/LightManager.h"
#include "Code/Game/OverlayManager.h"
#include "core/device/f3dSurface.h"
#include "core/fFragment/fFragmentView.h"
#include "core/fFragment/fTextureResource.h"
#include "core/fres/fResKitTypes.h"
#include "core/runtime/StricmpStringMap.h"
#include "res/frmodel/frModelInstance.h"

namespace {

fResSymbolSource* ResourceSet() {
  OverlayManager* overlays = OverlayManager::Get();
  return overlays ? overlays->GetContainer() : nullptr;
}

class GameModelObjectRender final : public ModelObjectRender {
 public:
  frModelInstance* CreateInstance(frModelData* model, frAnimPoseOwner* root, fFragmentParameterBlock* block,
                                  StricmpStringMap* materials) override {
    LightManager* lights = LightManager::Get();
    frModelRenderer* stage = lights ? lights->ModelStage() : nullptr;
    if (!stage || !model) return nullptr;
    frModelMaterialLookup lookup;
    lookup.defaultBlock = block;
    lookup.renames = materials;
    auto* instance = new (std::nothrow) frModelInstance(stage, ResourceSet(), model, root, 1, lookup);
    if (instance) lights->BindLightingTextures(instance);
    return instance;
  }
  void DeleteInstance(frModelInstance* instance) override { delete instance; }
  void SetTransform(frModelInstance* instance, const Matrix44& transform) override { instance->SetTransform(transform); }
  void SetAnimRoot(frModelInstance* instance, frAnimPoseOwner* root) override { instance->SetAnimRoot(root); }
  void BindMaterials(frModelInstance* instance, fFragmentParameterBlock* block, StricmpStringMap* materials) override {
    frModelMaterialLookup lookup;
    lookup.defaultBlock = block;
    lookup.renames = materials;
    instance->BindTextures(ResourceSet(), lookup);
  }
  void Queue(frModelInstance* instance, fFragmentView* view) override {
    frModelInstance::AddToDrawList(instance->renderer, view, instance, 0, 0xFFFFFFFFu);
  }
  const f3dxFrustum* Frustum(fFragmentView* view) override { return view ? &view->cullingFrustum : nullptr; }
  bool SampleIrradiance(const float point[3], IrradianceVolume::Lighting* out) override {
    Level* level = GetCurrentLevel();
    const IrradianceVolume* volume = level ? level->Irradiance() : nullptr;
    if (!volume) return false;
    IrradianceVolume::SampleLighting(volume, point, out);
    return true;
  }
  f3dRefCounted* FindTexture(const char* name) override {
    TextureHandle handle(fString(name ? name : ""), ResourceSet(), true);
    const auto* resource = static_cast<const fTextureResource*>(handle.Data());
    return resource ? static_cast<f3dRefCounted*>(resource->texture.Get()) : nullptr;
  }
};

ModelObjectRender* g_installed = nullptr;

}  // namespace

ModelObjectRender& ModelObjectRender::Current() {
  static GameModelObjectRender game;
  return g_installed ? *g_installed : game;
}

void ModelObjectRender::Install(ModelObjectRender* render) { g_installed = render; }
