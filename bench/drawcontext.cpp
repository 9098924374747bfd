// The draw context's per-object work on one core: a frame of 1,000 skinned
// batches (world matrices, then a palette of 17 bones) and 250 light-set
// changes (four directional, four spot and four point lights with a box
// shadow and both fogs) on a software device. The globals effect comes from
// the build's "EffectsBinary\Effects.arc", so run it from the build folder.
// Target: at most 1 ms per frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/device/f3dDevice.h"
#include "core/f3dx/f3dxContext.h"
#include "core/fFragment/fFragmentLight.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentRenderObserver.h"
#include "core/fFragment/fFragmentView.h"
#include "core/files/fFileSystem.h"

namespace {

constexpr int kBatches = 1000, kLightSetChanges = 250, kBones = 17;

struct Observer final : fFragmentRenderObserver {
  void ViewDrawn(fFragmentView*) override {}
  void NodeBegin(fFragmentNode*) override {}
  void NodeEnd(fFragmentNode*) override {}
  void BucketBegin(fFragmentBucket*) override {}
  void BucketEnd(fFragmentBucket*) override {}
};

Matrix44 Turn(float a, float x) {
  Matrix44 m{};
  m.row[0] = {1.0f - a * a * 0.5f, a, 0.0f, 0.0f};
  m.row[1] = {-a, 1.0f - a * a * 0.5f, 0.0f, 0.0f};
  m.row[2] = {0.0f, 0.0f, 1.0f, 0.0f};
  m.row[3] = {x, 1.0f, 2.0f, 1.0f};
  return m;
}

void BM_DrawContextFrame(benchmark::State& state) {
  FileSystemStart();
  f3dSystem* system = f3dSystem::Create();
  f3dDeviceParams params{};
  params.backBufferFormat = kF3dFormatB8G8R8A8un_In8;
  params.width = params.displayWidth = 64;
  params.height = params.displayHeight = 32;
  params.windowed = 1;
  f3dDevice* device = system->CreateDevice(0, nullptr, params, nullptr, false);
  f3dxContext* context = f3dxContext::Create(device, 65536);
  Observer observer;
  auto* layer = new fFragmentRenderLayer(&observer, device, context, "EffectsBinary\\", "EffectsBinary\\Effects.arc", 0,
                                         4, 0);
  if (!layer->GlobalsEffect()) {
    state.SkipWithError("no globals effect: run from the build folder");
  } else {
    auto* view = new fFragmentView(layer->DefaultGraph());
    view->camera.position = {3.0f, 4.0f, 5.0f, 1.0f};
    view->camera.dirty = f3dxCamera::kDirtyAll;
    layer->BeginViewSized(view, 64, 32);
    std::vector<Matrix44> bones;
    for (int b = 0; b < 64; ++b) bones.push_back(Turn(0.01f * b, float(b)));
    fFragmentDirectionalLight suns[4];
    fFragmentSpotLight spots[4];
    fFragmentPointLight points[4];
    fFragmentShadowBox box;
    fFragmentGroundFog ground = {{0.5f, 0.5f, 0.5f, 0.0f}, 10.0f, 1.0f, 2.0f};
    fFragmentDistanceFog distance = {{0.5f, 0.5f, 0.5f, 0.0f}, {1.0f, 2.0f, 3.0f}, 1};
    const Vec4 ambient = {0.2f, 0.2f, 0.2f, 0.0f};
    fFragmentLightSetClient* clients[2];
    for (fFragmentLightSetClient*& c : clients) {
      c = new fFragmentLightSetClient(layer, kFragmentPassMain);
      for (int i = 0; i < 4; ++i) {
        c->set.directional[i] = &suns[i];
        c->set.spots[i] = &spots[i];
        c->set.points[i] = &points[i];
      }
      c->set.directionalCount = c->set.spotCount = c->set.pointCount = 4;
      c->set.ambient = &ambient;
      c->set.box = &box;
      c->set.groundFog = &ground;
      c->set.distanceFog = &distance;
    }
    for (auto _ : state) {
      for (int i = 0; i < kBatches; ++i) {
        const Matrix44 world = Turn(0.001f * i, float(i));
        layer->SetWorldMatrices(world, world);
        layer->SetBoneMatrices(world, world, bones.data(), nullptr, nullptr, kBones, uint32_t(i % 40));
        layer->CommitObjectConstants();
      }
      for (int i = 0; i < kLightSetChanges; ++i) {
        layer->ApplyLightSet(clients[i & 1]);
        layer->ApplyLightSetTextures(clients[i & 1]);
      }
      benchmark::DoNotOptimize(device->m_vsFloat[17][0]);
    }
    state.counters["target_ms"] = 1.0;
    for (fFragmentLightSetClient* c : clients) c->Release();
    delete view;
  }
  delete layer;
  context->Release();
  device->Release();
  system->Release();
  FileSystemStop();
}
BENCHMARK(BM_DrawContextFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
