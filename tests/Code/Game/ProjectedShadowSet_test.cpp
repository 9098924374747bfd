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
  // Every slot's view is the set's, in use or not; a shadow view of another
  // node (the sun's maps have them too) is not.
  EXPECT_TRUE(set.OwnsView(view));
  EXPECT_TRUE(set.OwnsView(set.Slot(3).node->View()));
  fFragmentView other(graph);
  other.AddKindFlags(1u << 4);
  EXPECT_FALSE(set.OwnsView(&other));
  EXPECT_FALSE(set.OwnsView(nullptr));
}

TEST_F(ProjectedShadowGlobals, ACasterThatDiesAfterTheChoiceIsNeitherKeptNorDrawn) {
  ProjectedShadowSet set(graph, mainNode);
  FakeCaster* doomed = new FakeCaster(0.0f, 0.0f, 0.0f);
  FakeCaster kept(5.0f, 0.0f, 0.0f);
  FakeShadowWorld world;
  world.objects = {doomed, &kept};
  set.Setup(&world, volume, ProjectedShadowSettings{{0, 0, 1, 0}, 1.0f, 0});
  ASSERT_EQ(set.Count(), 2u);
  ASSERT_TRUE(set.HasSlot(doomed));
  delete doomed;  // as a render hook's script dropping the last reference does
  EXPECT_FALSE(set.HasSlot(doomed));
  EXPECT_TRUE(set.HasSlot(&kept));
  for (uint32_t i = 0; i < set.Count(); ++i) set.DrawCaster(set.Slot(i).node->View());
  EXPECT_EQ(kept.drawnInto.size(), 1u);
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

// ---- a frame on the software device ----

#include <fstream>
#include <iterator>

#include "core/device/f3dDevice.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/fFragment/fFragmentStage.h"
#include "core/runtime/fName.h"
#include "core/runtime/fPtr32.h"
#include "platform/d3d9/d3d9Test.h"

namespace {

// Plays the model stage for the test: a caster drawn into a shadow view
// this frame becomes a 0.6 x 0.6 square facing the shadow camera, drawn in
// the shadow pass's first bucket with the shadow-writing technique, through
// the world-to-clip matrix the draw context published for the shadow view.
class CasterStage final : public fFragmentStage {
 public:
  CasterStage(fFragmentRenderLayer* layer, f3dxEffect* effect, FakeCaster& caster)
      : fFragmentStage(layer, "casters"), m_effect(effect), m_caster(caster) {}
  void SubmissionOpen() override {}
  void SubmissionClose() override {}
  void FrameClose() override {}
  void DrawBucket(fFragmentView*, fFragmentPass* pass, fFragmentBucket* bucket) override {
    if (pass->Index() != ShadowMapNode::kShadowPass || bucket->Index() != 0) return;
    fFragmentRenderLayer* layer = pass->Layer();
    fFragmentView* view = layer->CurrentRenderView();
    if (std::find(m_caster.drawnInto.begin(), m_caster.drawnInto.end(), view) == m_caster.drawnInto.end()) return;
    m_effect->Context()->SetCurrent(m_effect, 0);
    ASSERT_TRUE(EffectApplyPass(m_effect, 0));
    f3dDevice* device = layer->Device();
    const f3dVertexElement elements[1] = {{kF3dFormatR32G32B32f_In32, "position", 0}};
    f3dVertexDeclaration* declaration = device->GetVertexDeclaration(elements, 1, 0, -1);
    ASSERT_NE(declaration, nullptr);
    const Vec4 p = m_caster.world.row[3];
    const float quad[12] = {p.x - 0.3f, p.y - 0.3f, p.z, p.x + 0.3f, p.y - 0.3f, p.z,
                            p.x - 0.3f, p.y + 0.3f, p.z, p.x + 0.3f, p.y + 0.3f, p.z};
    auto* v = static_cast<float*>(device->LockDynamicVertices(0, declaration, 4));
    ASSERT_NE(v, nullptr);
    std::memcpy(v, quad, sizeof quad);
    device->UnlockDynamicVertices(0);
    device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
    declaration->Release();
    ++drawn;
  }
  int drawn = 0;

 private:
  f3dxEffect* m_effect;
  FakeCaster& m_caster;
};

std::string ShadowWriteSource() {
  std::ifstream in(std::string(KIT_SOURCE_DIR) + "/Code/Game/QKWriteShadow.fx");
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(ProjectedShadowFrame, TheCasterFillsItsMapWhereItStands) {
  GameLayer g({{"QKWriteShadow", ShadowWriteSource()}}, 32, 32);
  ASSERT_TRUE(g.Ready());
  const char* const names[1] = {"_QKWriteShadow"};
  ASSERT_EQ(g.layer->AddPass(22, names, 1), int32_t(ShadowMapNode::kShadowPass));
  fNameTable* table = SharedNameTable();
  const fName name = table->Intern("QKWriteShadow", table->Hash("QKWriteShadow"), false);
  f3dxEffect* effect = g.layer->FindEffect(name);
  ASSERT_NE(effect, nullptr);
  {
    FakeCaster caster(1.0f, 2.0f, 3.0f);
    CasterStage stage(g.layer, effect, caster);
    fFragmentRenderGraph* graph = g.layer->DefaultGraph();
    fFragmentView view(graph);
    view.camera.dirty = f3dxCamera::kDirtyAll;
    fFragmentRenderNode main(graph, &view, kFragmentPassMain);
    main.SetTargetDesc(32, 32, kF3dFormatB8G8R8A8un_In8, 0);
    ProjectedShadowSet set(graph, &main);
    graph->SetFinalNode(&main, nullptr);
    FakeShadowWorld world;
    world.objects = {&caster};
    CameraViewVolume volume;
    // The renderer asks for each shadow view's caster while the views are submitted.
    g.onView = [&](fFragmentView* v) {
      if (v->KindFlags() & kViewKindShadow) set.DrawCaster(v);
    };
    set.Setup(&world, volume, ProjectedShadowSettings{{0, 0, 1, 0}, 1.0f, 0x80402010u});
    g.layer->EndFrame();
    ASSERT_TRUE(g.device->BeginScene());
    g.layer->RunFrame();
    g.device->EndScene();
    EXPECT_EQ(stage.drawn, 1);

    f3dSurface* map = set.Slot(0).node->ColourSurface();
    ASSERT_NE(map, nullptr);
    std::vector<d3d9Colour> texels;
    UINT w = 0, h = 0;
    ASSERT_TRUE(d3d9ReadSurfaceColours(map->Surface(), texels, w, h));
    ASSERT_EQ(w, 128u);
    ASSERT_EQ(h, 128u);
    // Half extent 1.2 around the caster: the 0.6 square covers the middle
    // quarter of the map in each direction, 48 to 80.
    const auto at = [&](int x, int y) { return texels[size_t(y) * w + size_t(x)]; };
    EXPECT_NEAR(at(64, 64).r, 0x40 / 255.0f, 1e-3f);
    EXPECT_NEAR(at(64, 64).a, 0x80 / 255.0f, 1e-3f);
    EXPECT_NEAR(at(50, 78).r, 0x40 / 255.0f, 1e-3f);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{2, 2}, {44, 64}, {84, 64}, {64, 44}, {64, 84}, {125, 125}})
      EXPECT_EQ(at(x, y).a, 0.0f) << x << "," << y;
    // The map is published to the scene once drawn.
    EXPECT_EQ(g.Floats("gQKShadowColour", 4)[1], 0x20 / 255.0f);
    const uint8_t* bound = EffectParameterData(g.layer->GlobalsEffect(), g.Global("gQKShadowTexture0"));
    ASSERT_NE(bound, nullptr);
    uint32_t word = 0;
    std::memcpy(&word, bound, 4);
    EXPECT_NE(word, 0u);
    EXPECT_EQ(fAddressOf(word), static_cast<void*>(set.Slot(0).node->ColourTexture()));
    graph->SetFinalNode(nullptr, nullptr);
    set.ReleaseSlots();
  }
  table->Release(name);
}

}  // namespace
