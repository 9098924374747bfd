// The model stage's frame: 1,000 instances of a 60-bone model on 250
// animation roots (four instances share each root's pose binding) register
// for one view, then the stage resolves the frame, tells the roots, builds
// 250 palettes of 60 matrices and plans the skinned output, inside a real
// layer frame (target under 1 ms on one core).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/fFragment/fFragmentRenderGraph.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentRenderObserver.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fName.h"
#include "core/runtime/fReport.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/frmodel/frModelData.h"
#include "res/frmodel/frModelHierarchyRemap.h"
#include "res/frmodel/frModelInstance.h"
#include "res/frmodel/frModelRenderer.h"
#include "res/frmodel/frModelVertexLayout.h"
#include "tools/animwriter/AnimWriter.h"

namespace {

constexpr uint32_t kBones = 60, kRoots = 250, kInstances = 1000;

// A root that publishes its own matrices and takes requests as they come.
class BenchRoot final : public frAnimPoseOwner {
 public:
  explicit BenchRoot(frAnimHierarchyData* h) : frAnimPoseOwner(h, kPoseOutputBones) {
    bones = static_cast<Matrix44*>(MemAllocAligned(16, kBones * sizeof(Matrix44), 0));
    for (uint32_t b = 0; b < kBones; ++b)
      bones[b] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {float(b), 0, 0, 1}}};
    currentBones = bones;
  }
  ~BenchRoot() override { MemFree(bones); }
  void RequestBones(int32_t, uint32_t count) override { requested = count; }
  Matrix44* bones;
  uint32_t requested = 0;
};

class Observer final : public fFragmentRenderObserver {
 public:
  void ViewDrawn(fFragmentView* view) override {
    for (frModelInstance* i : *instances) frModelInstance::AddToDrawList(renderer, view, i, 0, ~0u);
  }
  void NodeBegin(fFragmentNode*) override {}
  void NodeEnd(fFragmentNode*) override {}
  void BucketBegin(fFragmentBucket*) override {}
  void BucketEnd(fFragmentBucket*) override {}
  frModelRenderer* renderer = nullptr;
  std::vector<frModelInstance*>* instances = nullptr;
};

// Marks the view drawn, so the layer asks for its objects every frame.
class Graph final : public fFragmentRenderGraph {
 public:
  explicit Graph(fFragmentRenderLayer* layer) : fFragmentRenderGraph(layer) {}
  void Prepare() override {
    fFragmentRenderGraph::Prepare();
    if (view) view->SetDrawn(true);
  }
  void Run() override {}
  fFragmentView* view = nullptr;
};

template <typename T>
T* Zeroed(std::vector<void*>& blocks, size_t count) {
  void* p = MemAllocAligned(16, count * sizeof(T), 0);
  if (!p) std::abort();
  std::memset(p, 0, count * sizeof(T));
  blocks.push_back(p);
  return static_cast<T*>(p);
}

void BM_ModelStageFrame(benchmark::State& state) {
  ReportSetDisplay({[] { return false; }, [](const char*, const char*, uint32_t) -> int32_t { return 5; }});
  InitSharedNameTable();
  animwriter::Skeleton s;
  for (uint32_t b = 0; b < kBones; ++b) s.bones.push_back({"bone" + std::to_string(b), uint8_t(b ? b - 1 : 255)});
  std::vector<std::string> names;
  frAnimHierarchyData* skeleton = animwriter::RelocateSkeleton(animwriter::StoredSkeleton(s, names), names);
  for (uint32_t b = 0; b < kBones; ++b) skeleton->matrices.Get()[b] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, -float(b), 0, 1}}};

  std::vector<void*> blocks;
  auto* model = Zeroed<frModelData>(blocks, 1);
  model->set = Zeroed<frModelSetData>(blocks, 1);
  model->lodCount = 2;
  frModelLod* lods = Zeroed<frModelLod>(blocks, 2);
  lods[0].boneCount = kBones, lods[1].boneCount = 20;
  model->lods = lods;
  model->partCount = 3;
  frModelPart* parts = Zeroed<frModelPart>(blocks, 3);
  // A palette-skinned body, a CPU-skinned cloak and a low-detail body.
  parts[0].flags = 1, parts[0].lodMask = 1;
  parts[1].flags = 2, parts[1].lodMask = 1, parts[1].vertexCount = 200;
  parts[2].flags = 1, parts[2].lodMask = 2;
  for (uint32_t p = 0; p < 3; ++p) parts[p].layout = frModelFindVertexLayout(nullptr, parts[p].flags, nullptr);
  model->parts = parts;
  model->skeleton = skeleton;

  Observer observer;
  auto* layer = new fFragmentRenderLayer(&observer, nullptr, nullptr, "EffectsBinary\\", "EffectsBinary\\Effects.arc", 0, 4, 0);
  auto* graph = new Graph(layer);
  layer->AddGraph(graph);
  auto* renderer = new frModelRenderer(layer);
  graph->view = new fFragmentView(graph);
  std::vector<BenchRoot*> roots;
  for (uint32_t r = 0; r < kRoots; ++r) roots.push_back(new BenchRoot(skeleton));
  std::vector<frModelInstance*> instances;
  for (uint32_t i = 0; i < kInstances; ++i) {
    instances.push_back(new frModelInstance(renderer, nullptr, model, roots[i % kRoots], 0));
    Matrix44 m = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {float(i), 0, 0, 1}}};
    instances.back()->SetTransform(m);
  }
  observer.renderer = renderer;
  observer.instances = &instances;

  for (auto _ : state) {
    layer->EndFrame();
    layer->RunFrame();
  }
  if (roots[0]->requested != kBones || renderer->PaletteCapacity() < kRoots * kBones) state.SkipWithError("the frame did not run");
  state.counters["instances"] = kInstances;

  for (frModelInstance* i : instances) delete i;
  for (BenchRoot* r : roots) delete r;
  delete graph->view;
  delete renderer;
  layer->RemoveGraph(graph);
  delete graph;
  delete layer;
  frModelClearVertexLayouts();
  frModelFreeHierarchyRemaps(skeleton);
  animwriter::FreeSkeleton(skeleton);
  for (void* b : blocks) MemFree(b);
  ReleaseSharedNameTable();
}

}  // namespace

BENCHMARK(BM_ModelStageFrame)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
