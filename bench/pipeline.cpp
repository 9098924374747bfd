// One render-pipeline frame: 20,000 fragment objects submitted to 3 views,
// then each view's main pass sorted (bucket, client, binding in one radix
// sort, depth keys for the depth-sorted buckets) and walked bucket by bucket
// as a scene render node does. Nothing is drawn. Target: at most 2 ms per
// frame on one core.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentRenderGraph.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentRenderObserver.h"
#include "core/fFragment/fFragmentStage.h"
#include "core/fFragment/fFragmentView.h"

namespace {

constexpr uint32_t kObjects = 20000, kViews = 3, kMaterials = 48, kClients = 4;

struct Observer final : fFragmentRenderObserver {
  void ViewDrawn(fFragmentView*) override {}
  void NodeBegin(fFragmentNode*) override {}
  void NodeEnd(fFragmentNode*) override {}
  void BucketBegin(fFragmentBucket*) override {}
  void BucketEnd(fFragmentBucket*) override {}
};

struct Object final : fFragmentObject {
  using fFragmentObject::fFragmentObject;
  void Setup(f3dDevice*) override {}
  void Draw(f3dDevice*) override {}
};

// Walks each bucket's run and each depth record, counting what it would draw.
struct Stage final : fFragmentGeometryStage {
  explicit Stage(fFragmentRenderLayer* layer) : fFragmentGeometryStage(layer, nullptr) {
    SetDepthDraw(this, [](void* self, fFragmentDepthRecord* r) {
      static_cast<Stage*>(self)->reached += r->key;
      return static_cast<fFragmentDepthRecord*>(r->next);
    });
  }
  void DrawBucket(fFragmentView*, fFragmentPass*, fFragmentBucket* bucket) override {
    fFragmentGeometryRecord* r = BucketRun(bucket);
    if (!r) return;
    fFragmentGeometryRecord* end = RunEnd(r);
    for (; r != end; r = r->Next()) reached += r->key;
    SetPending(end);
  }
  uint64_t reached = 0;
};

// The scene render nodes' part: the main pass of every view, all buckets.
struct Graph final : fFragmentRenderGraph {
  using fFragmentRenderGraph::fFragmentRenderGraph;
  void Prepare() override {
    fFragmentRenderGraph::Prepare();
    for (fFragmentView* v : views) v->SetDrawn(true);
  }
  void Run() override {
    fFragmentRenderLayer* layer = Owner();
    fFragmentPass* pass = layer->Pass(0);
    for (fFragmentView* v : views) {
      layer->BeginPassDraw(v, pass);
      for (uint32_t b = 0; b < pass->BucketCapacity(); ++b) layer->DrawBucket(pass->Bucket(b));
      layer->EndPassDraw();
    }
  }
  std::vector<fFragmentView*> views;
};

struct Scene {
  Observer observer;
  fFragmentRenderLayer layer{&observer, nullptr, nullptr, "EffectsBinary\\", "EffectsBinary\\Effects.arc", 0, 4, 0};
  Stage* stage = new Stage(&layer);
  Graph* graph = new Graph(&layer);
  std::vector<fFragmentView*> views;
  std::vector<fFragmentPassClient*> clients;
  std::vector<fFragmentMaterialInstance*> materials;
  std::vector<Object*> objects;

  Scene() {
    layer.AddGraph(graph);
    std::mt19937 rng(7);
    for (uint32_t v = 0; v < kViews; ++v) {
      auto* view = new fFragmentView(graph);
      view->camera.nearDistance = 0.1f;
      view->camera.farDistance = 1000.0f;
      view->camera.position = Vec4{float(v) * 10.0f, 0.0f, -50.0f, 1.0f};
      view->camera.dirty = f3dxCamera::kDirtyAll;
      views.push_back(view);
    }
    graph->views = views;
    for (uint32_t c = 0; c < kClients; ++c) clients.push_back(new fFragmentPassClient(&layer, 0));
    const uint32_t buckets[] = {kBucketOpaque, kBucketOpaque, kBucketOpaque, kBucketAlphaDepth, kBucketAlpha,
                                kBucketAlphaSort, kBucketScreenDistortionAlphaSort, kBucketPostGUI};
    for (uint32_t m = 0; m < kMaterials; ++m) {
      auto* instance = new fFragmentMaterialInstance(&layer);
      instance->SetBinding(0, new fFragmentPassBinding(layer.Pass(0)->Bucket(buckets[m % 8])));
      materials.push_back(instance);
    }
    std::uniform_real_distribution<float> u(-400.0f, 400.0f);
    for (uint32_t i = 0; i < kObjects; ++i) {
      auto* o = new Object(stage);
      o->SetMaterialInstance(materials[rng() % kMaterials]);
      o->SetPassClient(0, clients[rng() % kClients]);
      o->position[0] = u(rng);
      o->position[1] = u(rng);
      o->position[2] = u(rng) + 450.0f;
      o->radius = 1.0f;
      objects.push_back(o);
    }
  }
  ~Scene() {
    for (Object* o : objects) delete o;
    for (fFragmentMaterialInstance* m : materials) m->Release();
    for (fFragmentPassClient* c : clients) c->Release();
    for (fFragmentView* v : views) delete v;
    delete stage;
    layer.RemoveGraph(graph);
    delete graph;
  }

  void Frame() {
    layer.EndFrame();
    for (fFragmentView* v : views)
      for (Object* o : objects) stage->AddToView(v, o, ~0u);
    layer.RunFrame();
  }
};

void BM_PipelineFrame(benchmark::State& state) {
  Scene scene;
  scene.Frame();  // the first frame grows the draw lists and the arena
  for (auto _ : state) {
    scene.Frame();
    benchmark::DoNotOptimize(scene.stage->reached);
  }
  state.counters["target_ms"] = 2.0;
}
BENCHMARK(BM_PipelineFrame)->Name("pipeline/20000 objects x 3 views")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
