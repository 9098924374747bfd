// The Geometry stage: per-pass draw order by bucket, client and binding,
// depth-sorted buckets drawn back to front from arena records, and the cases
// that draw nothing; the depth key and the draw-list radix sort.
#include "core/fFragment/fFragmentStage.h"

#include <algorithm>
#include <random>

#include "tests/core/fFragment/fragment_fixture.h"

namespace {

using Drawn = std::vector<std::string>;

// A material instance drawing into the given bucket of each listed pass.
fFragmentMaterialInstance* Material(fFragmentRenderLayer* layer, std::vector<std::pair<uint32_t, uint32_t>> passBuckets) {
  auto* m = new fFragmentMaterialInstance(layer);
  for (auto [pass, bucket] : passBuckets) m->SetBinding(pass, new fFragmentPassBinding(layer->Pass(pass)->Bucket(bucket)));
  return m;
}

class FragmentGeometryStage : public FragmentLayer {
 protected:
  void SetUp() override {
    FragmentLayer::SetUp();
    stage = new RecordingGeometryStage(layer);
    view = new fFragmentView(layer->DefaultGraph());
    view->camera.nearDistance = 0.1f;
    view->camera.farDistance = 1000.0f;
    view->camera.dirty = f3dxCamera::kDirtyAll;
    client0 = new fFragmentPassClient(layer, 0);
    client1 = new fFragmentPassClient(layer, 0);
    graph = new RunGraph(layer);
    layer->AddGraph(graph);
  }
  void TearDown() override {
    for (TestObject* o : objects) delete o;
    for (fFragmentMaterialInstance* m : materials) m->Release();
    client0->Release();
    client1->Release();
    delete view;
    delete stage;
    layer->RemoveGraph(graph);
    delete graph;
    FragmentLayer::TearDown();
  }
  TestObject* Object(int id, fFragmentMaterialInstance* m, fFragmentPassClient* client, float z = 10.0f) {
    auto* o = new TestObject(stage, id);
    o->SetMaterialInstance(m);
    if (client) o->SetPassClient(client->Pass()->Index(), client);
    o->position[2] = z;
    objects.push_back(o);
    return o;
  }
  fFragmentMaterialInstance* Keep(fFragmentMaterialInstance* m) {
    materials.push_back(m);
    return m;
  }
  // One frame: the submissions, then a frame run that draws the pass through the view.
  Drawn Frame(const std::vector<TestObject*>& submitted, uint32_t pass = 0) {
    layer->EndFrame();
    for (TestObject* o : submitted) EXPECT_TRUE(stage->AddToView(view, o, ~0u));
    return Run(pass);
  }
  Drawn Run(uint32_t pass = 0) {
    stage->drawn.clear();
    graph->run = [this, pass] { DrawPass(view, pass); };
    layer->RunFrame();
    graph->run = nullptr;
    return stage->drawn;
  }

  RunGraph* graph = nullptr;
  RecordingGeometryStage* stage = nullptr;
  fFragmentView* view = nullptr;
  fFragmentPassClient* client0 = nullptr;
  fFragmentPassClient* client1 = nullptr;
  std::vector<TestObject*> objects;
  std::vector<fFragmentMaterialInstance*> materials;
};

TEST_F(FragmentGeometryStage, ObjectsSortByBucketThenClientThenBindingAndKeepSubmissionOrderOtherwise) {
  fFragmentMaterialInstance* opaque = Keep(Material(layer, {{0, 4}}));
  fFragmentMaterialInstance* opaque2 = Keep(Material(layer, {{0, 4}}));  // second binding in bucket 4
  fFragmentMaterialInstance* background = Keep(Material(layer, {{0, 0}}));
  TestObject* a = Object(1, opaque2, client0);
  TestObject* b = Object(2, opaque, client1);
  TestObject* c = Object(3, opaque, client0);
  TestObject* d = Object(4, background, client1);
  TestObject* e = Object(5, opaque, client0);
  TestObject* f = Object(6, opaque2, client0);
  // Bucket 0 is drawn first; in bucket 4 client 0 before client 1, binding 0 before 1.
  EXPECT_EQ(Frame({a, b, c, d, e, f}), (Drawn{"0:4", "4:3", "4:5", "4:1", "4:6", "4:2"}));
}

TEST_F(FragmentGeometryStage, NothingIsDrawnWithoutClientsBindingsOrSubmissions) {
  fFragmentMaterialInstance* opaque = Keep(Material(layer, {{0, 4}}));
  fFragmentMaterialInstance* depthOnly = Keep(Material(layer, {{2, 4}}));
  TestObject* noClient = Object(1, opaque, nullptr);
  TestObject* noBinding = Object(2, depthOnly, client0);
  TestObject* drawnOne = Object(3, opaque, client0);
  EXPECT_EQ(Frame({noClient, noBinding, drawnOne}), Drawn{"4:3"});
  EXPECT_EQ(Frame({}), Drawn{});  // the draw lists were emptied by the last frame
  // Submissions of an EndFrame that no RunFrame followed are dropped by the next EndFrame.
  layer->EndFrame();
  stage->AddToView(view, drawnOne, ~0u);
  EXPECT_EQ(Frame({}), Drawn{});
  // Pass 2 has no clients at all (K = 0).
  EXPECT_EQ(Frame({noBinding}, 2), Drawn{});
}

TEST_F(FragmentGeometryStage, AClientAddedAfterTheFrameResetDrawsNothingThatFrame) {
  fFragmentMaterialInstance* depth = Keep(Material(layer, {{2, 4}}));
  TestObject* o = nullptr;
  layer->EndFrame();
  graph->run = [&] {
    // Made during the frame run, after the numbering: the pass has K = 0 until the next reset.
    auto* client = new fFragmentPassClient(layer, 2);
    o = Object(1, depth, client);
    client->Release();
    EXPECT_TRUE(stage->AddToView(view, o, ~0u));
    DrawPass(view, 2);
  };
  layer->RunFrame();
  EXPECT_TRUE(stage->drawn.empty());
  EXPECT_EQ(Frame({o}, 2), Drawn{"4:1"});
}

TEST_F(FragmentGeometryStage, AnObjectListedTwiceIsDrawnTwiceAndPassMasksSelect) {
  fFragmentMaterialInstance* opaque = Keep(Material(layer, {{0, 4}}));
  TestObject* o = Object(1, opaque, client0);
  TestObject* other = Object(2, opaque, client0);
  layer->EndFrame();
  stage->AddToView(view, o, ~0u);
  stage->AddToView(view, other, 1u << 2);  // not drawn in pass 0
  stage->AddToView(view, o, 1u);
  EXPECT_EQ(Run(), (Drawn{"4:1", "4:1"}));
}

TEST_F(FragmentGeometryStage, DepthSortedBucketsDrawBackToFrontBeforeTheRestOfTheirPassIsReached) {
  fFragmentMaterialInstance* alphaSort = Keep(Material(layer, {{0, 11}}));
  fFragmentMaterialInstance* opaque = Keep(Material(layer, {{0, 4}}));
  TestObject* near = Object(1, alphaSort, client0, 5.0f);
  TestObject* far = Object(2, alphaSort, client0, 500.0f);
  TestObject* solid = Object(3, opaque, client0);
  TestObject* middle = Object(4, alphaSort, client1, 50.0f);
  TestObject* middleToo = Object(5, alphaSort, client0, 50.0f);
  EXPECT_EQ(Frame({near, far, solid, middle, middleToo}), (Drawn{"4:3", "11:2", "11:5", "11:4", "11:1"}));
}

TEST_F(FragmentGeometryStage, BucketHookWithoutObjectsLeavesThePendingListAlone) {
  fFragmentMaterialInstance* opaque = Keep(Material(layer, {{0, 4}}));
  TestObject* o = Object(1, opaque, client0);
  layer->EndFrame();
  stage->AddToView(view, o, ~0u);
  graph->run = [&] {
    layer->BeginPassDraw(view, layer->Pass(0));
    fFragmentGeometryRecord* pending = stage->Pending();
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->object, o);
    layer->DrawBucket(layer->Pass(0)->Bucket(kBucketAlphaSort));  // order 0, before the object's bucket
    layer->DrawBucket(layer->Pass(0)->Bucket(kBucketReducedSizeBackground));
    EXPECT_EQ(stage->Pending(), pending);
    EXPECT_TRUE(stage->drawn.empty());
    layer->EndPassDraw();
  };
  layer->RunFrame();
}

TEST_F(FragmentLayer, StageDataTakesAFreeEntryAndLeavesOnlyItsOwn) {
  RecordingStage first(layer, log, "first"), second(layer, log, "second");
  fFragmentPass* pass = layer->Pass(2);
  fFragmentView view(layer->DefaultGraph());
  auto* passData = new fFragmentPassStageData(&second, pass);
  auto* passLate = new fFragmentPassStageData(&second, pass);  // the entry is taken: left alone
  auto* viewData = new fFragmentViewStageData(&second, &view);
  auto* viewLate = new fFragmentViewStageData(&second, &view);
  EXPECT_EQ(pass->StageTable()[1], passData);
  EXPECT_EQ(pass->StageTable()[0], nullptr);
  EXPECT_EQ(view.StageData(1), viewData);
  delete passLate;
  delete viewLate;
  EXPECT_EQ(pass->StageTable()[1], passData);
  EXPECT_EQ(view.StageData(1), viewData);
  delete passData;
  delete viewData;
  EXPECT_EQ(pass->StageTable()[1], nullptr);
  EXPECT_EQ(view.StageData(1), nullptr);
}

TEST(FragmentDepthSortKey, NearAndFarPlanesMapToTheEndsOfTheKeyRange) {
  f3dxCamera camera;
  camera.nearDistance = 0.1f;
  camera.farDistance = 1000.0f;
  camera.dirty = f3dxCamera::kDirtyAll;
  struct {
    float z, radius, bias;
    uint32_t key;
  } cases[] = {
      {0.1f, 0.0f, 0.0f, 4095}, {0.05f, 0.0f, 0.0f, 4095}, {10.0f, 9.95f, 0.0f, 4095}, {1000.0f, 0.0f, 0.0f, 0},
      {2000.0f, 0.0f, 0.0f, 0}, {500.05f, 0.0f, 0.0f, 2047}, {2000.0f, 0.0f, 10.0f, 0}, {0.1f, 0.0f, 10.0f, 4095},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ComputeDepthSortKey(0.0f, 0.0f, c.z, c.radius, &camera, c.bias), c.key) << c.z << " " << c.radius;
  // The camera's own view counts: moved back by 100, depth 100.1 is the near plane.
  camera.position = Vec4{0.0f, 0.0f, -100.0f, 1.0f};
  camera.dirty |= f3dxCamera::kDirtyView;
  EXPECT_EQ(ComputeDepthSortKey(0.0f, 0.0f, 0.1f, 0.0f, &camera, 0.0f), 3685u);
}

TEST(FragmentRadixSort, SortsStablyAcrossSeveralDigits) {
  for (uint32_t bits : {1u, 6u, 7u, 13u, 20u}) {
    std::mt19937 random(bits);
    std::vector<fFragmentDrawRecord> records(500);
    std::vector<std::pair<uint32_t, size_t>> expected;
    fFragmentRadixState state;
    state.Begin(bits);
    for (size_t i = 0; i < records.size(); ++i) {
      records[i].key = random() & ((1u << bits) - 1);
      expected.push_back({records[i].key, i});
      state.Add(&records[i]);
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    size_t n = 0;
    for (fFragmentDrawRecord* r = RadixSortDrawList(state); r; r = r->next, ++n) {
      ASSERT_LT(n, expected.size());
      EXPECT_EQ(size_t(r - records.data()), expected[n].second) << bits << " bits, place " << n;
    }
    EXPECT_EQ(n, records.size());
  }
}

}  // namespace
