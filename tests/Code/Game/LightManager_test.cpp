// The light manager: handles and record reuse, the active-light limits, the
// fade in, flicker and fade out of point lights as the light sets see them,
// the SH scale global, the game's sun lights and the render nodes that take
// their shadows, and the lighting clients bound into model instances and
// renderables.
#include "Code/Game/LightManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Code/Game/ProjectedShadowSet.h"
#include "core/fFragment/fFragmentLight.h"
#include "core/fFragment/fFragmentMaterialCache.h"
#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentRenderGraph.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentRenderNode.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fRegistry.h"
#include "res/frmodel/frModelData.h"
#include "res/frmodel/frModelInstance.h"
#include "res/frmodel/frModelRenderer.h"
#include "tests/Code/Game/layer_fixture.h"

namespace {

constexpr uint16_t kAll = LightManager::kGlare | LightManager::kShadows | LightManager::kPointLights;

// The point lights of one of the four lit sets.
std::vector<const fFragmentPointLight*> Points(const LightManager& m, LightManager::Client c) {
  const fFragmentLightSet& set = m.PassClient(c)->set;
  return std::vector<const fFragmentPointLight*>(set.points, set.points + set.pointCount);
}

bool InSets(const LightManager& m, const fFragmentPointLight* light) {
  for (LightManager::Client c : {LightManager::kA0, LightManager::kB0, LightManager::kA1, LightManager::kB1}) {
    const auto points = Points(m, c);
    if (std::find(points.begin(), points.end(), light) == points.end()) return false;
  }
  return true;
}

class LightManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KissRandom& r = KissRandom::Shared();
    saved = r;
    r = KissRandom{};  // the same sequence every run
  }
  void TearDown() override { KissRandom::Shared() = saved; }
  KissRandom saved;
};

TEST_F(LightManagerTest, ARemovedRecordIsReusedWithANewSerialAndTheOldHandleGoesStale) {
  LightManager m(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, kAll);
  EXPECT_EQ(LightManager::Get(), &m);
  const int32_t first = m.AddLight("a", false);
  EXPECT_EQ(first, 0x00000001);
  m.RemoveLight(first);
  const int32_t second = m.AddLight("b", false);
  EXPECT_EQ(second, 0x00000002);  // record 0 again
  EXPECT_EQ(m.FindLight(first), nullptr);
  EXPECT_FALSE(m.UpdateLight(first, true));
  EXPECT_EQ(m.OnCount(), 0u);
  ASSERT_NE(m.FindLight(second), nullptr);
  EXPECT_EQ(m.Record(second)->name, fString("b"));
}

TEST_F(LightManagerTest, TheSerialSkipsZeroAndIndicesStopAt0x7FFF) {
  LightManager m(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, kAll);
  // 65,535 adds use serials 1..65535; the next wraps past 0 to 1.
  for (int i = 1; i < 65535; ++i) m.RemoveLight(m.AddLight("x", false));
  EXPECT_EQ(m.AddLight("last", false), 0xFFFF);
  EXPECT_EQ(m.AddLight("wrapped", false), 0x10001);  // record 1, serial 1
  for (int i = 2; i <= 0x7FFF; ++i) ASSERT_NE(m.AddLight("fill", false), 0) << i;
  EXPECT_EQ(m.AddLight("one too many", false), 0);
}

TEST_F(LightManagerTest, WithoutThePointLightFlagEveryHandleCallIsANoOp) {
  LightManager m(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, LightManager::kGlare);
  EXPECT_EQ(m.AddLight("a", false), 0);
  m.Advance(1.0f);
  EXPECT_EQ(m.FireLight(), 0);
  EXPECT_EQ(m.ActiveCount(), 0u);
}

TEST_F(LightManagerTest, AFourthOrdinaryLightWaitsAndTheFireLightRaisesTheLimit) {
  LightManager m(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, kAll);
  int32_t lights[4];
  for (int32_t& h : lights) h = m.AddLight("lamp", false);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(m.UpdateLight(lights[i], true));
  EXPECT_FALSE(m.UpdateLight(lights[3], true));
  EXPECT_EQ(m.Record(lights[3])->on, 1);
  EXPECT_EQ(m.ActiveCount(), 3u);
  EXPECT_EQ(m.OnCount(), 4u);

  m.UpdateFireLight(Vec4{1.0f, 2.0f, 3.0f, 1.0f}, true);
  const LightRecord* fire = m.Record(m.FireLight());
  ASSERT_NE(fire, nullptr);
  EXPECT_EQ(fire->kind, LightManager::kFireKind);
  EXPECT_EQ(fire->active, 1);
  EXPECT_EQ(fire->intensity, 208);
  EXPECT_TRUE(InSets(m, fire->light));
  EXPECT_EQ(fire->light->position.y, 2.0f);
  EXPECT_EQ(fire->light->range, 6.0f);
  EXPECT_EQ(fire->light->fullRadius, 3.0f);
  EXPECT_EQ(m.ActiveCount(), 4u);
  EXPECT_EQ(Points(m, LightManager::kA0).size(), 4u);
  EXPECT_EQ(Points(m, LightManager::kD).size(), 0u);  // only the four lit sets
}

TEST_F(LightManagerTest, AnOrdinaryLightFadesInFlickersEvenlyAndFadesOut) {
  LightManager m(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, kAll);
  m.Advance(1.0f);  // the first advance makes the fire light
  ASSERT_NE(m.FireLight(), 0);
  const int32_t lamp = m.AddLight("lamp", false);
  ASSERT_TRUE(m.UpdateLight(lamp, true));
  const LightRecord* r = m.Record(lamp);
  EXPECT_EQ(r->intensity, 8);
  for (int frame = 1; frame <= 25; ++frame) {
    m.Advance(1.0f);
    EXPECT_EQ(r->intensity, 8 + 8 * frame) << frame;
  }
  EXPECT_EQ(r->intensity, 208);
  bool changed = false;
  for (int frame = 0; frame < 400; ++frame) {
    const int32_t before = r->intensity;
    m.Advance(1.0f);
    ASSERT_EQ(r->intensity % 2, 0) << frame;
    ASSERT_GE(r->intensity, 192) << frame;
    ASSERT_LE(r->intensity, 254) << frame;
    changed |= r->intensity != before;
    const float x = float(r->intensity) / 255.0f * 0.75f;
    ASSERT_FLOAT_EQ(r->light->colour.x, x);
    ASSERT_FLOAT_EQ(r->light->colour.y, 0.75f * x);
    ASSERT_FLOAT_EQ(r->light->colour.z, 0.25f * x);
  }
  EXPECT_TRUE(changed);

  // Off: down by 4 a frame while at 5 or more, then out of the sets.
  m.UpdateLight(lamp, false);
  int32_t frames = 0;
  while (r->active && frames < 100) {
    const int32_t before = r->intensity;
    m.Advance(1.0f);
    ++frames;
    if (r->active) { EXPECT_EQ(r->intensity, before - 4); }
  }
  EXPECT_LT(frames, 100);
  EXPECT_FALSE(InSets(m, r->light));
  EXPECT_LT(r->intensity, 5);
}

TEST_F(LightManagerTest, TheFireLightSwitchedOffStaysInTheSetsAtZero) {
  LightManager m(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, kAll);
  m.Advance(1.0f);  // made at 208, and flickering in the same frame
  const LightRecord* fire = m.Record(m.FireLight());
  ASSERT_NE(fire, nullptr);
  EXPECT_NE(fire->intensity, 208);
  EXPECT_EQ((fire->intensity ^ 208) & ~0x3E, 0);  // one of bits 1 to 5 flipped
  m.UpdateFireLight(Vec4{}, false);
  for (int frame = 0; frame < 80; ++frame) m.Advance(1.0f);
  EXPECT_EQ(fire->intensity, 0);
  EXPECT_EQ(fire->active, 1);
  EXPECT_TRUE(InSets(m, fire->light));

  // Deactivating drops it to 0 at once.
  m.UpdateFireLight(Vec4{}, true);
  m.Advance(1.0f);
  EXPECT_GT(fire->intensity, 0);
  m.DeactivateFireLight();
  EXPECT_EQ(fire->intensity, 0);
  EXPECT_EQ(fire->on, 0);
}

TEST_F(LightManagerTest, ClearEmptiesTheSetsAndForgetsTheFireLight) {
  LightManager m(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, kAll);
  CreateSunLights(&m);
  m.Advance(1.0f);
  m.UpdateLight(m.AddLight("lamp", false), true);
  m.Clear();
  for (LightManager::Client c : {LightManager::kA0, LightManager::kB0, LightManager::kA1, LightManager::kB1}) {
    EXPECT_EQ(m.PassClient(c)->set.pointCount, 0u);
    EXPECT_EQ(m.PassClient(c)->set.directionalCount, 0u);
  }
  EXPECT_EQ(m.FireLight(), 0);
  EXPECT_EQ(m.SunLightCount(), 0u);
  EXPECT_EQ(m.ActiveCount(), 0u);
}

TEST_F(LightManagerTest, SunLightsCarryTheirColoursDirectionsAndAmbientRows) {
  LightManager m(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, kAll);
  CreateSunLights(&m);
  ASSERT_EQ(m.SunLightCount(), 3u);
  struct Case {
    float r, g, b;  // the component floats the packed colour came from
    float directionY;
    bool shadows;
  } cases[] = {{0.6f, 0.558f, 0.42f, -0.88310385f, true},
               {0.1f, 0.093f, 0.07f, -0.87228727f, false},
               {0.1f, 0.093f, 0.07f, -0.67467582f, false}};
  for (uint32_t i = 0; i < 3; ++i) {
    const fFragmentDirectionalLight* light = m.SunLight(i);
    const Case& c = cases[i];
    EXPECT_NEAR(light->colour.x, c.r, 1.0f / 255) << i;
    EXPECT_NEAR(light->colour.y, c.g, 1.0f / 255) << i;
    EXPECT_NEAR(light->colour.z, c.b, 1.0f / 255) << i;
    EXPECT_NEAR(light->colour.w, 0xA8 / 255.0f, 1e-6f) << i;  // alpha 1.67 wrapped in packing
    EXPECT_FLOAT_EQ(light->direction.y, c.directionY) << i;
    EXPECT_EQ(light->castsShadow != 0, c.shadows) << i;
  }
  EXPECT_EQ(m.ShadowSun(), m.SunLight(0));
  EXPECT_NEAR(m.Ambient(0).x, 0x56 / 255.0f, 1e-6f);
  EXPECT_NEAR(m.Ambient(1).x, 0x66 / 255.0f, 1e-6f);
  EXPECT_NEAR(m.Ambient(1).w, 1.0f, 1e-6f);
  // Row 0 lights A0 and B0 with the sun; row 1 lights A1 and B1 with the other two.
  const fFragmentLightSet& a0 = m.PassClient(LightManager::kA0)->set;
  const fFragmentLightSet& b1 = m.PassClient(LightManager::kB1)->set;
  ASSERT_EQ(a0.directionalCount, 1u);
  EXPECT_EQ(a0.directional[0], m.SunLight(0));
  EXPECT_EQ(a0.ambient, &m.Ambient(0));
  ASSERT_EQ(b1.directionalCount, 2u);
  EXPECT_EQ(b1.directional[1], m.SunLight(2));
  EXPECT_EQ(b1.ambient, &m.Ambient(1));
}

TEST(LightManagerGlobals, SHScaleIsWrittenOnFlushAndMinusOneRestoresTheFirstValue) {
  GameLayer g;
  ASSERT_TRUE(g.Ready());
  LightManager m(g.layer, nullptr, nullptr, nullptr, nullptr, g.device, kAll);
  const float first = g.Floats("gSHLighting_AmbientScale", 1)[0];
  EXPECT_EQ(first, 1.0f);
  m.SetSHLightingData(0.25f);
  EXPECT_EQ(g.Floats("gSHLighting_AmbientScale", 1)[0], first);  // not before the flush
  m.FlushSHLighting();
  EXPECT_EQ(g.Floats("gSHLighting_AmbientScale", 1)[0], 0.25f);
  m.SetSHLightingData(-1.0f);
  m.FlushSHLighting();
  EXPECT_EQ(g.Floats("gSHLighting_AmbientScale", 1)[0], first);
  // Made with the shadow flag: the shadow pass client exists on pass 5.
  ASSERT_NE(m.PassClient(LightManager::kS), nullptr);
}

// A renderable the draw loop never reaches.
class Renderable final : public fFragmentRenderable {
 public:
  explicit Renderable(fFragmentStage* stage) : fFragmentRenderable(stage, fResHandle(), nullptr, nullptr) {}
  void Setup(f3dDevice*) override {}
  void Draw(f3dDevice*) override {}
};

TEST(LightManagerBindings, InstancesGetA0B0DAndSRenderablesA0B0AndD) {
  GameLayer g;
  ASSERT_TRUE(g.Ready());
  // The shadow pass the S client draws in.
  const char* const shadowNames[1] = {"_QKWriteShadow"};
  ASSERT_EQ(g.layer->AddPass(22, shadowNames, 1), int32_t(ShadowMapNode::kShadowPass));
  frModelRenderer stage(g.layer);
  // A model without slots, skeleton or parts: all an instance needs here.
  auto* model = static_cast<frModelData*>(MemAlloc(sizeof(frModelData)));
  std::memset(static_cast<void*>(model), 0, sizeof(frModelData));
  for (uint16_t flags : {kAll, uint16_t(LightManager::kPointLights)}) {
    SCOPED_TRACE(flags);
    LightManager m(g.layer, &stage, nullptr, nullptr, nullptr, g.device, flags);
    const bool shadows = (flags & LightManager::kShadows) != 0;
    ASSERT_EQ(m.PassClient(LightManager::kS) != nullptr, shadows);
    ASSERT_EQ(m.PassClient(LightManager::kC) != nullptr, shadows);
    if (shadows) {
      ASSERT_NE(m.PassClient(LightManager::kS)->Pass(), nullptr);
    }
    fFragmentPassClient* const a0 = m.PassClient(LightManager::kA0);
    const uint32_t before = a0->RefCount();
    // Pass index -> the client bound there; other passes keep their defaults.
    std::vector<fFragmentPassClient*> want(kFragmentMaxPasses, nullptr);
    for (uint32_t p = 0; p < kFragmentMaxPasses; ++p)
      if (fFragmentPass* pass = g.layer->Pass(p)) want[p] = pass->DefaultClient();
    want[1] = a0;
    want[0] = m.PassClient(LightManager::kB0);
    want[2] = m.PassClient(LightManager::kD);
    if (shadows) want[ShadowMapNode::kShadowPass] = m.PassClient(LightManager::kS);
    // The sun's shadow maps draw the kit's shadow pass: models draw there
    // only through a client of it.
    if (shadows) want[kFragmentPassShadow] = m.PassClient(LightManager::kC);

    auto* instance = new frModelInstance(&stage, nullptr, model, nullptr, 0);
    m.BindLightingTextures(instance);
    ASSERT_NE(instance->lightSets, nullptr);
    for (uint32_t p = 0; p < kFragmentMaxPasses; ++p) EXPECT_EQ(instance->lightSets->Client(p), want[p]) << p;
    EXPECT_EQ(a0->RefCount(), before + 1);
    delete instance;
    EXPECT_EQ(a0->RefCount(), before);

    Renderable renderable(&stage);
    BindMaterialTextures3(&renderable);
    for (uint32_t p = 0; p < kFragmentMaxPasses; ++p)
      EXPECT_EQ(renderable.PassClient(p), p <= 2 ? want[p] : nullptr) << p;
    EXPECT_EQ(a0->RefCount(), before + 1);
  }
  // Without a light manager nothing is bound.
  Renderable renderable(&stage);
  BindMaterialTextures3(&renderable);
  for (uint32_t p = 0; p < kFragmentMaxPasses; ++p) EXPECT_EQ(renderable.PassClient(p), nullptr) << p;
  MemFree(model);
}

}  // namespace

TEST(LightManagerShadows, ANodeAddedAfterTheSunsGetsTheirShadowsOnceAndLosesThemWhenRemoved) {
  GameLayer g;
  ASSERT_TRUE(g.Ready());
  fFragmentRenderGraph* graph = g.layer->DefaultGraph();
  fFragmentView view(graph);
  fFragmentRenderNode early(graph, &view, 0), late(graph, &view, 0);
  {
    LightManager m(g.layer, nullptr, nullptr, nullptr, nullptr, g.device, kAll);
    m.SetShadowLayout(fFragmentShadowLayout{1, 256});
    m.AddShadowNode(&early);
    CreateSunLights(&m);  // one of the three casts shadows
    EXPECT_EQ(early.DirectionalShadowCount(), 1u);
    // The render set-up's order is not the only one: a node added later
    // still receives the sun that is already there, and only once.
    m.AddShadowNode(&late);
    m.AddShadowNode(&late);
    ASSERT_EQ(late.DirectionalShadowCount(), 1u);
    EXPECT_EQ(late.DirectionalShadow(0)->light, m.ShadowSun());
    EXPECT_EQ(late.DirectionalShadow(0)->layout.mode, 1u);
    EXPECT_EQ(late.DirectionalShadow(0)->layout.tile, 256u);
    EXPECT_TRUE(m.HasShadowNode(&late));
    m.RemoveShadowNode(&late);
    EXPECT_EQ(late.DirectionalShadowCount(), 0u);
    EXPECT_FALSE(m.HasShadowNode(&late));
    EXPECT_TRUE(m.HasShadowNode(&early));
    m.RemoveShadowNode(&late);  // not there: nothing happens
    EXPECT_EQ(early.DirectionalShadowCount(), 1u);
  }
  // Clearing the suns took their shadows off the nodes still registered.
  EXPECT_EQ(early.DirectionalShadowCount(), 0u);
}
