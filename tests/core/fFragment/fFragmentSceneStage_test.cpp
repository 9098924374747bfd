// The scene stage on the software device: a bucket's run of objects is drawn
// through the draw context while the stage names the view, and the objects of
// a depth-sorted bucket are drawn one by one, farthest first.
#include "core/fFragment/fFragmentSceneStage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fName.h"
#include "tests/core/fFragment/device_fixture.h"

namespace {

const char kFlatEffect[] = R"(float4 c_colour = 1 0 0 1
vertexshader VS
vs_2_0
dcl_position v0
mov oPos, v0
end
pixelshader PS
ps_2_0
mov oC0, c0
end
technique main
  shaders VS PS
  psfloat 0 c_colour
end
)";

struct Drawn {
  int id;
  fFragmentView* stageView;  // the stage's current view while the object drew
};

class NotedObject final : public fFragmentObject {
 public:
  NotedObject(fFragmentSceneStage* stage, int id, float z, std::vector<Drawn>* out)
      : fFragmentObject(stage), m_stage(stage), m_id(id), m_out(out) {
    position[2] = z;
  }
  void Setup(f3dDevice*) override {}
  void Draw(f3dDevice*) override { m_out->push_back({m_id, m_stage->CurrentView()}); }

 private:
  fFragmentSceneStage* m_stage;
  int m_id;
  std::vector<Drawn>* m_out;
};

class SceneStage : public DeviceLayer {};

TEST_F(SceneStage, RunsDrawInBucketOrderAndSortedBucketsFarthestFirst) {
  MakeLayer({{"GlobalInclude", GlobalIncludeSource()}, {"flat", kFlatEffect}});
  fNameTable* names = SharedNameTable();
  const fName flatName = names->Intern("flat", names->Hash("flat"), false);
  f3dxEffect* flat = layer->FindEffect(flatName);
  ASSERT_NE(flat, nullptr);
  fFragmentSceneStage stage(layer);
  ASSERT_NE(stage.Slot(), -1);
  fFragmentView view(layer->DefaultGraph());
  view.camera.dirty = f3dxCamera::kDirtyAll;
  fFragmentPass* pass = layer->Pass(kFragmentPassMain);

  auto instanceFor = [&](uint32_t bucket) {
    auto* instance = new fFragmentMaterialInstance(layer);
    auto* binding = new fFragmentPassBinding(pass->Bucket(bucket));
    binding->SetEffect(flat);
    binding->SetEffectPassCount(1);
    instance->SetBinding(kFragmentPassMain, binding);
    return instance;
  };
  fFragmentMaterialInstance* sorted = instanceFor(kBucketAlphaSort);
  fFragmentMaterialInstance* opaque = instanceFor(kBucketOpaque);
  auto* client = new fFragmentPassClient(layer, kFragmentPassMain);

  std::vector<Drawn> drawn;
  // Submitted near, far, middle in the sorted bucket, then one opaque object.
  NotedObject a(&stage, 1, 10.0f, &drawn), b(&stage, 2, 500.0f, &drawn), c(&stage, 3, 100.0f, &drawn),
      d(&stage, 4, 5.0f, &drawn);
  for (NotedObject* o : {&a, &b, &c, &d}) {
    o->SetMaterialInstance(o == &d ? opaque : sorted);
    o->SetPassClient(kFragmentPassMain, client);
  }
  sorted->Release();
  opaque->Release();
  client->Release();

  ASSERT_TRUE(device->BeginScene());
  layer->RunFrame();  // numbering, and the stage's frame reset
  for (NotedObject* o : {&a, &b, &c, &d}) ASSERT_TRUE(stage.AddToView(&view, o, ~0u));
  layer->BeginPassDraw(&view, pass);
  for (uint32_t i = 0; i < pass->BucketCapacity(); ++i) layer->DrawBucket(pass->Bucket(i));
  layer->EndPassDraw();
  device->EndScene();
  names->Release(flatName);

  ASSERT_EQ(drawn.size(), 4u);
  const int order[4] = {4, 2, 3, 1};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(drawn[i].id, order[i]) << i;
  EXPECT_EQ(drawn[0].stageView, &view);  // a bucket run names its view
  EXPECT_EQ(stage.CurrentView(), nullptr);
}

}  // namespace
