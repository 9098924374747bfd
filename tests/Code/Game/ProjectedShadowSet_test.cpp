// Projected shadows over a stand-in world: the choice of up to four casters
// by priority and address, the fallback to blobs without a shadow direction,
// and one caster's map transform against a hand-computed matrix.
#include "Code/Game/ProjectedShadowSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "Code/Game/BlobShadowEffect.h"
#include "Code/Game/Camera.h"
#include "Code/Game/CameraViewVolume.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentView.h"
#include "tests/Code/Game/layer_fixture.h"
#include "tests/Code/Game/shadow_fixture.h"

namespace {

TEST(ProjectedShadowChoice, KeepsTheFourSmallestPrioritiesTiesByAddress) {
  std::array<FakeCaster, 5> objects;  // addresses rise with the index
  const uint8_t priorities[5] = {3, 1, 4, 1, 5};
  for (int i = 0; i < 5; ++i) objects[i].shadowPriority = priorities[i];
  const std::vector<std::vector<int>> orders = {{0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {3, 4, 0, 2, 1}, {2, 0, 4, 3, 1}};
  for (const std::vector<int>& order : orders) {
    FakeShadowWorld world;
    for (int i : order) world.objects.push_back(&objects[i]);
    ShadowCaster* out[4] = {};
    CameraViewVolume volume;
    ASSERT_EQ(ProjectedShadowSet::ChooseCasters(&world, volume, 1.0f, 4, out), 4u);
    EXPECT_EQ(out[0], &objects[1]);
    EXPECT_EQ(out[1], &objects[3]);
    EXPECT_EQ(out[2], &objects[0]);
    EXPECT_EQ(out[3], &objects[2]);
  }
  for (FakeCaster& o : objects) EXPECT_EQ(o.resolved, 4) << "every candidate's bone is resolved";
}

TEST(ProjectedShadowChoice, FewerCandidatesThanSlotsAreSortedAndHiddenOnesLeftOut) {
  std::array<FakeCaster, 3> objects;
  objects[0].shadowPriority = 9;
  objects[1].shadowPriority = 2;
  objects[2].visible = false;
  FakeShadowWorld world;
  world.objects = {&objects[0], &objects[1], &objects[2]};
  ShadowCaster* out[4] = {};
  CameraViewVolume volume;
  ASSERT_EQ(ProjectedShadowSet::ChooseCasters(&world, volume, 1.0f, 4, out), 2u);
  EXPECT_EQ(out[0], &objects[1]);
  EXPECT_EQ(out[1], &objects[0]);
}

TEST(ProjectedShadowSet, WithoutAShadowDirectionNoSlotIsUsedAndEveryCasterGetsABlob) {
  FakeShadowWorld world;
  world.planes = {{BlobShadowEffect::kGroundMask, 0.0f}};
  std::array<FakeCaster, 3> objects;
  for (FakeCaster& o : objects) world.objects.push_back(&o);
  SetShadowWorld(&world);
  Camera camera(0);
  ProjectedShadowSet set(nullptr, nullptr);
  CameraViewVolume volume;
  set.Setup(&world, volume, ProjectedShadowSettings{{0, 0, 1, 0}, 1.0f, 0});
  ASSERT_EQ(set.Count(), 3u);
  set.Update(nullptr);  // no sub-game, so no direction
  EXPECT_EQ(set.Count(), 0u);
  for (FakeCaster& o : objects) EXPECT_FALSE(set.HasSlot(&o));
  BlobShadowEffect blobs(nullptr, nullptr, nullptr, nullptr);
  blobs.Build(&world, volume, Vec4{0, -1, 0, 0}, &set);
  EXPECT_EQ(blobs.Vertices().Count(), 18u);
  SetShadowWorld(nullptr);
}

class ProjectedShadowGlobals : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g.Ready());
    // The render set-up's shadow pass, which becomes pass 5.
    const char* const names[1] = {"_QKWriteShadow"};
    ASSERT_EQ(g.layer->AddPass(22, names, 1), int32_t(ShadowMapNode::kShadowPass));
    graph = g.layer->DefaultGraph();
    ASSERT_NE(graph, nullptr);
    view = new fFragmentView(graph);
    mainNode = new fFragmentRenderNode(graph, view, 0);
  }
  void TearDown() override {
    delete mainNode;
    delete view;
  }
  // The four vectors of the slot's map transform.
  std::vector<float> Transform(uint32_t slot) {
    f3dxEffectParameter* array = g.Global("gQKShadowMapTransform");
    f3dxEffectParameter* element = array ? EffectGetParameterElement(array, slot) : nullptr;
    std::vector<float> v(16, -12345.0f);
    const uint8_t* data = element ? EffectParameterData(g.layer->GlobalsEffect(), element) : nullptr;
    if (data) std::memcpy(v.data(), data, 64);
    return v;
  }
  GameLayer g;
  fFragmentRenderGraph* graph = nullptr;
  fFragmentView* view = nullptr;
  fFragmentRenderNode* mainNode = nullptr;
  CameraViewVolume volume;
};

TEST_F(ProjectedShadowGlobals, OneCastersTransformRowsEqualTheHandComputedMatrix) {
  ProjectedShadowSet set(graph, mainNode);
  FakeCaster caster(1.0f, 2.0f, 3.0f);  // sphere radius 1 at the origin, no bone
  FakeShadowWorld world;
  world.objects = {&caster};
  // Looking along +z with fade scalar 2: half extent c = 1.2, camera at
  // z = 3 - 1.21, orthographic scale 1 / 1.2, depth 0.01 .. 2.41.
  set.Setup(&world, volume, ProjectedShadowSettings{{0, 0, 1, 0}, 2.0f, 0x80402010u});
  ASSERT_EQ(set.Count(), 1u);
  const float c = 1.2f, s = 2.0f, camZ = 3.0f - 1.21f;
  const float expected[16] = {
      0.5f / c, 0, 0, -0.5f / c + 0.5f,                          // x: 0.5 (X - 1) / c + 0.5
      0, -0.5f / c, 0, 1.0f / c + 0.5f,                          // y: -0.5 (Y - 2) / c + 0.5
      0, 0, 1.0f / (2 * s * c), -camZ / (2 * s * c) - 1.0f / (2 * s),  // the depth plane
      0, 0, 0, 1,                                                 // w
  };
  const std::vector<float> got = Transform(0);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], expected[i], 1e-5f) << i;
  const std::vector<float> colour = g.Floats("gQKShadowColour", 4);
  EXPECT_NEAR(colour[0], 0x40 / 255.0f, 1e-6f);
  EXPECT_NEAR(colour[3], 0x80 / 255.0f, 1e-6f);
  // The slot's node views from the slot camera, marked as a shadow view.
  const ProjectedShadowSlot& slot = set.Slot(0);
  ASSERT_NE(slot.node, nullptr);
  fFragmentView* view = slot.node->View();
  EXPECT_NE(view->KindFlags() & kViewKindShadow, 0u);
  EXPECT_NEAR(view->camera.position.z, camZ, 1e-6f);
  EXPECT_NEAR(view->camera.orthoScale, 1.0f / c, 1e-6f);
  EXPECT_NEAR(view->camera.farDistance, 2.41f, 1e-6f);
  set.DrawCaster(view);
  set.DrawCaster(set.Slot(1).node->View());  // a slot without a caster draws nothing
  ASSERT_EQ(caster.drawnInto.size(), 1u);
  EXPECT_EQ(caster.drawnInto[0], view);
}

TEST_F(ProjectedShadowGlobals, AZeroExtentOrFadeCastsNothingAndWritesZeros) {
  ProjectedShadowSet set(graph, mainNode);
  struct Case {
    float radius, fade;
  } cases[] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
  for (const Case& k : cases) {
    FakeCaster caster;
    caster.sphereRadius = k.radius;
    FakeShadowWorld world;
    world.objects = {&caster};
    set.Setup(&world, volume, ProjectedShadowSettings{{0, 0, 1, 0}, k.fade, 0});
    for (float f : Transform(0)) EXPECT_EQ(f, 0.0f) << k.radius << " " << k.fade;
    EXPECT_FALSE(set.HasSlot(&caster));
    set.DrawCaster(set.Slot(0).node->View());
    EXPECT_TRUE(caster.drawnInto.empty());
  }
}

}  // namespace
