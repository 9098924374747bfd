// Scenery instances over real animation roots and model instances: a test
// symbol source lends a synthetic model (a three-bone skeleton) and four
// clips; the model renderer stands on the headless software device. Record
// growth and reuse, the wind values' decay, the gust and breeze animations
// they start and stop, the blend weights, culling and the bad indices.
#include "Code/world/SceneryManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/fres/fResSymbolSource.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/frmodel/frModelData.h"
#include "res/frmodel/frModelInstance.h"
#include "res/frmodel/frModelRenderer.h"
#include "tests/Code/Game/layer_fixture.cpp"
#include "tests/Code/world/LevelView.h"
#include "tests/res/franim/clip_fixture.cpp"
#include "tests/res/franim/root_fixture.cpp"

namespace {

// Resources as an overlay answers them: by extension and name hash.
class TestSource : public fResSymbolSource {
 public:
  ~TestSource() override { DetachAllHandles(); }
  fResSymbolRecord* Find(const char*, const char* extension, uint32_t hash) override {
    auto it = m_records.find({extension, hash});
    return it == m_records.end() ? nullptr : it->second.get();
  }
  void VisitOverlays(fResVisitor*) override {}
  void Define(const std::string& name, const char* extension, void* data) {
    auto& record = m_records[{extension, fResNameHash((name + ":x").c_str())}];
    record = std::make_unique<fResSymbolRecord>(fResSymbolRecord{this, uintptr_t(data), nullptr});
  }

 private:
  std::map<std::pair<std::string, uint32_t>, std::unique_ptr<fResSymbolRecord>> m_records;
};

using A = SceneryInstance;

class SceneryTest : public RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    ASSERT_TRUE(m_view.Ready());
    m_renderer = new frModelRenderer(m_view.g.layer);
    // The renderer joined the layer after the view: a view of its own.
    m_modelView = new fFragmentView(m_view.g.layer->DefaultGraph());
    m_modelView->cullingFrustum.Assign(m_view.view->cullingFrustum);
    m_model = new frModelData{};
    m_model->skeleton = Skeleton(3);
    m_model->centre[1] = 1.0f;
    m_model->radius = 2.0f;
    m_source.Define("tree", "mdl2", m_model);
    const float t[3] = {0, 0, 0};
    const char* clips[4] = {"sway_left", "idle", "sway_right", "breeze"};
    for (uint32_t i = 0; i < 4; ++i)
      m_source.Define(clips[i], "mani", Clip(3, i % 3, AxisAngle(0, 0, 1, 0.1f * float(i + 1)), t));
    m_scenery = std::make_unique<SceneryManager>(&m_source, SceneryManager::kInitialRecords, m_renderer);
  }
  void TearDown() override {
    m_scenery.reset();
    delete m_modelView;
    delete m_renderer;
    delete m_model;
    RootTest::TearDown();
  }
  int32_t Animated() { return m_scenery->CreateInstance("tree", "sway_left", "idle", "sway_right", "breeze"); }
  // One world frame: advance, animate, draw in the main view.
  void Step(float dt) {
    m_scenery->Advance(dt);
    m_scenery->AnimateModels();
    m_scenery->Render(m_modelView);
    frAnimEndFrame();
  }

  LevelView m_view;
  fFragmentView* m_modelView = nullptr;
  frModelRenderer* m_renderer = nullptr;
  frModelData* m_model = nullptr;
  TestSource m_source;
  std::unique_ptr<SceneryManager> m_scenery;
};

}  // namespace

TEST_F(SceneryTest, ANewInstanceFacesTheCameraAndCullsByTheEnlargedBoundingSphere) {
  const int32_t i = Animated();
  ASSERT_EQ(i, 0);
  const SceneryInstance* r = m_scenery->Record(i);
  EXPECT_EQ(r->orientation.R.x, -1.0f);
  EXPECT_EQ(r->orientation.U.y, 1.0f);
  EXPECT_EQ(r->orientation.F.z, -1.0f);
  EXPECT_EQ(r->cullCentre.y, 1.0f);
  EXPECT_EQ(r->cullRadius, 3.0f);
  EXPECT_EQ(r->gustDelay, -1.0f);
  ASSERT_NE(r->root, nullptr);
  ASSERT_NE(r->Node(A::kIdle), nullptr);  // only the idle animation plays at first
  EXPECT_EQ(r->Node(A::kNegativeGust), nullptr);
  EXPECT_EQ(r->Node(A::kBreeze), nullptr);
  EXPECT_EQ(r->instance, nullptr);  // made by the first advance
  m_scenery->SetInstancePosition(i, Vec4{4, 5, 6, 0});
  EXPECT_EQ(r->cullCentre.x, 4.0f);
  Step(0.0f);
  ASSERT_NE(r->instance, nullptr);
  EXPECT_EQ(r->instance->AnimRoot(), r->root);
  EXPECT_EQ(r->instance->world.row[3].z, 6.0f);
  EXPECT_EQ(r->instance->world.row[3].w, 1.0f);
  EXPECT_EQ(r->instance->world.row[0].x, -1.0f);
  EXPECT_EQ(m_scenery->SubmittedCount(), 1u);
}

TEST_F(SceneryTest, MissingModelsUseNoRecordAndMissingAnimationsLeaveTheModelUnanimated) {
  EXPECT_EQ(m_scenery->CreateInstance("bush"), -1);
  EXPECT_EQ(m_scenery->CreateInstance(nullptr), -1);
  EXPECT_EQ(m_scenery->InUseCount(), 0u);
  const int32_t plain = m_scenery->CreateInstance("tree");
  const int32_t partial = m_scenery->CreateInstance("tree", "sway_left", "idle", "gone", "breeze");
  EXPECT_EQ(plain, 0);
  EXPECT_EQ(partial, 1);
  for (int32_t i : {plain, partial}) {
    m_scenery->SetBreezeTarget(i, 1.0f);
    Step(0.1f);
    const SceneryInstance* r = m_scenery->Record(i);
    EXPECT_EQ(r->root, nullptr);
    EXPECT_NE(r->instance, nullptr);  // drawn all the same
    EXPECT_EQ(r->visible, 1);
  }
  EXPECT_GT(m_scenery->SubmittedCount(), 0u);
}

TEST_F(SceneryTest, TwoHundredFiftySevenInstancesGrowTheArrayWithoutMovingRecords) {
  std::vector<SceneryInstance*> records;
  for (int32_t i = 0; i < 256; ++i) {
    ASSERT_EQ(m_scenery->CreateInstance("tree"), i);
    m_scenery->SetInstancePosition(i, Vec4{float(i), 0, 0, 0});
    records.push_back(m_scenery->Record(i));
  }
  EXPECT_EQ(m_scenery->RecordCount(), 256u);
  EXPECT_EQ(m_scenery->CreateInstance("tree"), 256);
  EXPECT_EQ(m_scenery->RecordCount(), 288u);
  for (int32_t i = 0; i < 256; ++i) {
    EXPECT_EQ(m_scenery->Record(i), records[size_t(i)]);
    EXPECT_EQ(m_scenery->Record(i)->position.x, float(i));
  }
}

TEST_F(SceneryTest, ADestroyedRecordIsReusedFirstWhileTheOthersStillAdvanceAndDraw) {
  for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(Animated(), i);
  Step(0.1f);
  m_scenery->DestroyInstance(3);
  EXPECT_EQ(m_scenery->Record(3)->instance, nullptr);
  EXPECT_EQ(m_scenery->Record(3)->root, nullptr);
  m_scenery->SetInstancePosition(4, Vec4{0, 0, 7, 0});
  m_scenery->SetBreezeTarget(4, 1.0f);
  const uint32_t submitted = m_scenery->SubmittedCount();
  Step(0.1f);
  EXPECT_EQ(m_scenery->SubmittedCount(), submitted + 4);
  EXPECT_EQ(m_scenery->Record(4)->instance->world.row[3].z, 7.0f);
  EXPECT_NE(m_scenery->Record(4)->Node(A::kBreeze), nullptr);
  EXPECT_EQ(m_scenery->GetBreezeTarget(3), 0.0f);
  EXPECT_EQ(Animated(), 3);
  EXPECT_EQ(Animated(), 5);
}

TEST_F(SceneryTest, TheBreezeTargetDiesAwayAndTheBreezeFollowsIt) {
  const int32_t i = Animated();
  m_scenery->SetBreezeTarget(i, 2.0f);  // clamped to 1
  EXPECT_EQ(m_scenery->GetBreezeTarget(i), 1.0f);
  const SceneryInstance* r = m_scenery->Record(i);
  // Steps of 1/16 s: the target falls 0.046875 a step; the breeze rises at most 0.5.
  for (int step = 1; step <= 24; ++step) {
    const float before = r->breeze;
    Step(0.0625f);
    const float target = std::fmax(1.0f - 0.046875f * float(step), 0.0f);
    EXPECT_FLOAT_EQ(r->breezeTarget, target) << step;
    EXPECT_FLOAT_EQ(r->breeze, std::fmin(before + 0.5f, target)) << step;
    // The breeze animation plays while the breeze blows.
    EXPECT_EQ(r->Node(A::kBreeze) != nullptr, r->breeze > 0.0f) << step;
    if (frAnimPlaybackNode* node = r->Node(A::kBreeze)) {
      EXPECT_FLOAT_EQ(node->rate, std::fmax(3 * r->breeze - 0.5f, 1));
    }
  }
  EXPECT_EQ(r->breezeTarget, 0.0f);  // 1 / 0.75 = 1.333 s, the 22nd step
  EXPECT_EQ(r->breezeRunning, 0);
}

TEST_F(SceneryTest, ADelayedGustArrivesAtOnceAndTheNegativeGustPlaysUntilItDiesAway) {
  const int32_t i = Animated();
  m_scenery->SetGustTargetWithDelay(i, -2.0f, 0.5f);
  const SceneryInstance* r = m_scenery->Record(i);
  EXPECT_EQ(r->pendingGust, -1.0f);
  // Steps of 1/8 s: the delay runs out after 0.5 s, then the gust decays 0.09375 a step.
  for (int step = 1; step <= 16; ++step) {
    Step(0.125f);
    const float expected = step <= 4 ? 0.0f : std::fmin(-1.0f + 0.09375f * float(step - 4), 0.0f);
    EXPECT_FLOAT_EQ(r->gust, expected) << step;
    EXPECT_FLOAT_EQ(r->smoothedGust, expected) << step;
    const bool negative = r->smoothedGust < 0.0f;
    EXPECT_EQ(r->Node(A::kNegativeGust) != nullptr, negative) << step;
    EXPECT_EQ(r->Node(A::kPositiveGust), nullptr) << step;
    EXPECT_EQ(r->direction, negative ? -1.0f : 0.0f) << step;
    if (negative) { EXPECT_FLOAT_EQ(r->Node(A::kNegativeGust)->weight, -r->smoothedGust) << step; }
  }
  // An immediate gust the other way starts the positive gust.
  m_scenery->SetGustTarget(i, 0.5f);
  EXPECT_EQ(r->gust, 0.5f);
  Step(0.125f);
  EXPECT_FLOAT_EQ(r->smoothedGust, 0.40625f);
  EXPECT_NE(r->Node(A::kPositiveGust), nullptr);
  EXPECT_EQ(r->direction, 1.0f);
}

TEST_F(SceneryTest, SmoothedGustAndBreezeSetTheFourWeights) {
  const int32_t i = Animated();
  Step(0.0f);
  SceneryInstance* r = m_scenery->Record(i);
  const struct {
    float gust, breeze;
    float weights[4];  // negative gust, idle, positive gust, breeze; -1: no node
  } cases[] = {
      {0.5f, 0.5f, {-1, 0.25f, 0.5f, 0.25f}},
      {-0.5f, 0.5f, {0.5f, 0.25f, -1, 0.25f}},
      {-1.0f, 0.0f, {1.0f, 0.0f, -1, -1}},
  };
  for (const auto& c : cases) {
    r->gust = r->smoothedGust = c.gust;
    r->breeze = r->breezeTarget = c.breeze;
    Step(0.0f);
    for (uint32_t a = 0; a < A::kAnimCount; ++a) {
      const frAnimPlaybackNode* node = r->Node(a);
      if (c.weights[a] < 0) {
        EXPECT_EQ(node, nullptr) << c.gust << " " << a;
        continue;
      }
      ASSERT_NE(node, nullptr) << c.gust << " " << a;
      EXPECT_FLOAT_EQ(node->weight, c.weights[a]) << c.gust << " " << a;
      EXPECT_EQ(node->Flags() & kPlayFading, 0u);
    }
  }
}

TEST_F(SceneryTest, InstancesOutsideTheViewKeepTheirValuesUntilSeenAgain) {
  const int32_t i = Animated();
  m_scenery->SetInstancePosition(i, Vec4{0, 0, -500, 0});  // behind the camera
  Step(0.0f);
  const SceneryInstance* r = m_scenery->Record(i);
  EXPECT_EQ(r->visible, 0);
  m_scenery->SetBreezeTarget(i, 1.0f);
  Step(0.5f);
  EXPECT_EQ(r->breezeTarget, 1.0f);
  m_scenery->SetInstancePosition(i, Vec4{0, 0, 0, 0});
  Step(0.5f);  // still culled by the last draw: the value holds this frame
  EXPECT_EQ(r->breezeTarget, 1.0f);
  EXPECT_EQ(r->visible, 1);
  Step(0.5f);
  EXPECT_FLOAT_EQ(r->breezeTarget, 0.625f);
}

TEST_F(SceneryTest, BadIndicesAndFreeRecordsAreIgnored) {
  const int32_t i = Animated();
  for (int32_t bad : {-1, 1, 255, 256, 100000}) {
    m_scenery->SetBreezeTarget(bad, 1.0f);
    m_scenery->SetGustTarget(bad, 1.0f);
    m_scenery->SetGustTargetWithDelay(bad, 1.0f, 1.0f);
    m_scenery->SetIdleAnimRate(bad, 2.0f);
    m_scenery->SetMaterialOverride(bad, "a=b");
    m_scenery->SetInstancePosition(bad, Vec4{1, 1, 1, 0});
    m_scenery->DestroyInstance(bad);
    EXPECT_EQ(m_scenery->GetBreezeTarget(bad), 0.0f) << bad;
  }
  EXPECT_EQ(m_scenery->InUseCount(), 1u);
  m_scenery->SetIdleAnimRate(i, 2.0f);
  EXPECT_EQ(m_scenery->Record(i)->Node(A::kIdle)->rate, 2.0f);
  // Values that are not numbers give no wind and keep the rate.
  const float nan = std::nanf("");
  m_scenery->SetIdleAnimRate(i, nan);
  m_scenery->SetBreezeTarget(i, nan);
  m_scenery->SetGustTarget(i, nan);
  EXPECT_EQ(m_scenery->Record(i)->Node(A::kIdle)->rate, 2.0f);
  EXPECT_EQ(m_scenery->GetBreezeTarget(i), 0.0f);
  EXPECT_EQ(m_scenery->Record(i)->gust, 0.0f);
}

TEST_F(SceneryTest, OverrideMapsStayPutWhileTheArrayGrows) {
  const int32_t first = Animated();
  Step(0.0f);
  m_scenery->SetMaterialOverride(first, "bark=bark_snow|Leaves=leaves_autumn");
  StricmpStringMap& map = m_scenery->Record(first)->overrides;
  EXPECT_EQ(map.Count(), 2u);
  const fString* leaves = map.Lookup("leaves");
  ASSERT_NE(leaves, nullptr);
  EXPECT_STREQ(leaves->CStr(), "leaves_autumn");
  for (int n = 0; n < 300; ++n) ASSERT_GE(m_scenery->CreateInstance("tree"), 0);
  Step(0.1f);  // every model instance reads its record's map
  EXPECT_EQ(&m_scenery->Record(first)->overrides, &map);
  m_scenery->SetMaterialOverride(first, "");
  EXPECT_EQ(map.Count(), 0u);
  // A reused record starts without the last user's overrides.
  m_scenery->SetMaterialOverride(5, "a=b");
  m_scenery->DestroyInstance(5);
  EXPECT_EQ(m_scenery->CreateInstance("tree"), 5);
  EXPECT_EQ(m_scenery->Record(5)->overrides.Count(), 0u);
}

TEST(SceneryManagerTest, TheManagerIsCurrentWhileItLives) {
  EXPECT_EQ(SceneryManager::Current(), nullptr);
  {
    SceneryManager scenery;
    EXPECT_EQ(SceneryManager::Current(), &scenery);
    EXPECT_EQ(scenery.RecordCount(), 256u);
    EXPECT_EQ(scenery.CreateInstance("tree"), -1);  // no container, nothing loaded
  }
  EXPECT_EQ(SceneryManager::Current(), nullptr);
}
