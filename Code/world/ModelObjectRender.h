// What the script-created model objects (3D objects, bloom models) ask of the
// renderer, the level's lighting and the texture set: one table of calls, the
// game's own by default. Tests install a recording table in its place, so an
// object's drawing decisions can be seen without a device.
#pragma once
#include <cstdint>

#include "core/f3dx/IrradianceVolume.h"
#include "core/runtime/fMaths.h"

class f3dRefCounted;
class fFragmentParameterBlock;
class fFragmentView;
class frAnimPoseOwner;
class frModelInstance;
class StricmpStringMap;
struct f3dxFrustum;
struct frModelData;

class ModelObjectRender {
 public:
  virtual ~ModelObjectRender() = default;

  // The installed table, else the game's.
  static ModelObjectRender& Current();
  // Null puts the game's table back.
  static void Install(ModelObjectRender* render);

  // An instance of the model in the render context's model stage and
  // resource set, bound to the root, with the parameter block and the
  // material map, given the light manager's lighting textures. Null when no
  // model stage exists or memory ran out.
  virtual frModelInstance* CreateInstance(frModelData* model, frAnimPoseOwner* root, fFragmentParameterBlock* block,
                                          StricmpStringMap* materials) = 0;
  virtual void DeleteInstance(frModelInstance* instance) = 0;
  virtual void SetTransform(frModelInstance* instance, const Matrix44& transform) = 0;
  virtual void SetAnimRoot(frModelInstance* instance, frAnimPoseOwner* root) = 0;
  // Resolves the instance's materials again through the map (the block
  // stays the instance's parameter block).
  virtual void BindMaterials(frModelInstance* instance, fFragmentParameterBlock* block,
                             StricmpStringMap* materials) = 0;
  // Queues the instance in the view's pass 0 without a sort key.
  virtual void Queue(frModelInstance* instance, fFragmentView* view) = 0;
  // The frustum objects are culled against in the view.
  virtual const f3dxFrustum* Frustum(fFragmentView* view) = 0;
  // Samples the current level's irradiance volume; false (out untouched)
  // without a level or volume.
  virtual bool SampleIrradiance(const float point[3], IrradianceVolume::Lighting* out) = 0;
  // The loaded texture of the name in the render context's resource set, or null.
  virtual f3dRefCounted* FindTexture(const char* name) = 0;
};
