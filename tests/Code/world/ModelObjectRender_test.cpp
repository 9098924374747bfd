// The game's model-object render table over a real model stage on the
// software device: instances come from the light manager's stage with its
// lighting clients, a 3D object's instance is registered in a real frame,
// and without a level or resources nothing is sampled or found.
#include "Code/world/ModelObjectRender.h"

#include <gtest/gtest.h>

#include "../../res/frmodel/modelstage_fixture.cpp"
#include "Code/Game/LightManager.h"
#include "Code/LuaGameObject3D.h"
#include "core/fres/fResHandle.h"

using GameModelRender = ModelStageTest;

TEST_F(GameModelRender, ObjectsDrawThroughTheRealModelStage) {
  ModelObjectRender& render = ModelObjectRender::Current();
  frModelData* model = Model({.parts = {{.mode = 1, .lodMask = 1}}});
  model->radius = 1.0f;
  EXPECT_EQ(render.CreateInstance(model, nullptr, nullptr, nullptr), nullptr) << "no light manager, no stage";
  LightManager lights(layer, renderer, nullptr, nullptr, nullptr, device, LightManager::kPointLights);
  EXPECT_EQ(render.Frustum(view), &view->cullingFrustum);
  const float point[3] = {1, 2, 3};
  IrradianceVolume::Lighting sample;
  sample.v[0][0] = 7.0f;
  EXPECT_FALSE(render.SampleIrradiance(point, &sample)) << "no level";
  EXPECT_EQ(sample.v[0][0], 7.0f);

  fResSymbolRecord record{nullptr, reinterpret_cast<uintptr_t>(model), nullptr};
  fResHandle handle;
  handle.MoveTo(&record);
  {
    LuaGameObject3D o(0x10000, 0, false, false);
    ASSERT_TRUE(o.SetModelHandle(1, &handle));
    o.SetPosition(Vec4{1, 2, 3, 0});
    o.Advance(0.0f, 0.0f);
    frModelInstance* instance = o.Instance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->renderer, renderer);
    EXPECT_EQ(instance->world.row[3].y, 2.0f);
    EXPECT_NE(instance->lightSets, nullptr) << "the light manager's clients are bound";
    o.SetObjectFlag(LuaGameObject3D::kFrustumClipping, false);
    Frame([&] { EXPECT_TRUE(o.Render(view)); },
          [&] { EXPECT_EQ(renderer->ViewData(view)->Records().Count(), 1u); });
    o.SetRenderStyle("Skin=Metal");  // binds again through the layer; nothing to find, nothing breaks
    o.SetPosition(Vec4{4, 5, 6, 0});
    EXPECT_EQ(instance->world.row[3].z, 6.0f);
  }
  EXPECT_EQ(model->set->instanceCount, 0u) << "the object's instance went with it";
}
