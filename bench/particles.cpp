// Particles on one core.
// - Advance: 20 emitters of 512 particles, half on the Plain routine and half
//   on General (colour change, growth, frames, wobble), pre-warmed to full
//   rings and advanced at 1/30 s. Target: at most 1.5 ms per Advance.
// - Render: the render pass over 20 emitters of 500 particles that its view's
//   frustum tests and keeps: quads built into the shared and own buffers of
//   the software device and listed for the view. Target: at most 1 ms.
// - Attractors: 64 persistent attractors, each emitter of those 20 gathering
//   the 4 heaviest and applying them to its particles. Target: at most 1 ms.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Code/Game/Camera.h"
#include "Code/Game/GameUtility.h"
#include "Code/world/ParticleSystem.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/f3dx/f3dxContext.h"
#include "core/fFragment/fFragmentRenderGraph.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentRenderObserver.h"
#include "core/fFragment/fFragmentSceneStage.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/HashMap.h"
#include "core/runtime/fName.h"
#include "core/runtime/fReport.h"
#include "platform/d3d9/d3d9Test.h"

namespace {

ParticleParamRecord Record(const char* name, const void* value, size_t size) {
  ParticleParamRecord r;
  std::memset(&r, 0, sizeof r);
  r.id = NameHashNoCase(name);
  std::memcpy(r.value, value, size);
  return r;
}

void BM_ParticleAdvance(benchmark::State& state) {
  SetRandomStateWord(1);
  ParticleSystem system;
  std::vector<ParticleEffect*> effects;
  const int32_t count = 512, frames = 4;
  const float lifetime = 8.0f, speedMax = 3.0f, wobble = 0.2f, growIn = 0.5f, gravity[3] = {0, -1, 0};
  const uint32_t endColour = 0x00FF8000u;
  for (int i = 0; i < 20; ++i) {
    std::vector<ParticleParamRecord> records = {
        Record("NumParticles", &count, 4), Record("InitialAge", &lifetime, 4),
        Record("InitialSpeedMax", &speedMax, 4), Record("Gravity", gravity, 12)};
    if (i % 2) {
      records.push_back(Record("EndColour", &endColour, 4));
      records.push_back(Record("AnimationFrames", &frames, 4));
      records.push_back(Record("WobbleSize", &wobble, 4));
      records.push_back(Record("GrowInTime", &growIn, 4));
    }
    ParticleEffect* e = CreateParticleEffect(0, int32_t(records.size()), records.data());
    system.AddEmitter(e->Emitter());
    effects.push_back(e);
  }
  for (auto _ : state) {
    system.Advance(1.0f / 30.0f);
    benchmark::ClobberMemory();
  }
  for (ParticleEffect* e : effects) {
    system.RemoveEmitter(e->Emitter());
    delete e;
  }
}
BENCHMARK(BM_ParticleAdvance)->Unit(benchmark::kMillisecond);

// 20 full emitters of 500 particles spread over x in -19..19 at z = 0; a
// "VolumeSize" of 40 lets every attractor over that row weigh above 0.
std::vector<ParticleEffect*> Emitters(ParticleSystem& system, float volumeSize = -1.0f) {
  std::vector<ParticleEffect*> effects;
  const int32_t count = 500;
  const float lifetime = 8.0f, prewarm = 7.99f, size[3] = {1, 1, 0};
  for (int i = 0; i < 20; ++i) {
    const float at[3] = {float(2 * i - 19), 0, 0};
    const ParticleParamRecord records[] = {Record("NumParticles", &count, 4), Record("Lifetime", &lifetime, 4),
                                           Record("InitialAge", &prewarm, 4), Record("EmitterPos", at, 12),
                                           Record("EmitterSize", size, 12), Record("VolumeSize", &volumeSize, 4)};
    ParticleEffect* e = CreateParticleEffect(0, 6, records);
    system.AddEmitter(e->Emitter());
    effects.push_back(e);
  }
  return effects;
}

void Release(ParticleSystem& system, std::vector<ParticleEffect*>& effects) {
  for (ParticleEffect* e : effects) {
    system.RemoveEmitter(e->Emitter());
    delete e;
  }
  effects.clear();
}

class NoObserver final : public fFragmentRenderObserver {
 public:
  void ViewDrawn(fFragmentView*) override {}
  void NodeBegin(fFragmentNode*) override {}
  void NodeEnd(fFragmentNode*) override {}
  void BucketBegin(fFragmentBucket*) override {}
  void BucketEnd(fFragmentBucket*) override {}
};

void BM_ParticleRender(benchmark::State& state) {
  const ReportDisplay saved = ReportGetDisplay();
  ReportSetDisplay({[] { return false; }, [](const char*, const char*, uint32_t) -> int32_t { return 5; }});
  InitSharedNameTable();
  d3d9SetRasterisation(false);
  f3dSystem* d3d = f3dSystem::Create();
  f3dDeviceParams params{};
  params.backBufferFormat = kF3dFormatB8G8R8A8un_In8;
  params.width = params.displayWidth = 64;
  params.height = params.displayHeight = 32;
  params.windowed = 1;
  f3dDevice* device = d3d->CreateDevice(0, nullptr, params, nullptr, false);
  f3dxContext* context = f3dxContext::Create(device, 65536);
  NoObserver observer;
  auto* layer = new fFragmentRenderLayer(&observer, device, context, "EffectsBinary\\", "C:\\none\\Effects.arc",
                                         1, 4, 0);
  auto* graph = new fFragmentRenderGraph(layer);
  layer->AddGraph(graph);
  auto* stage = new fFragmentSceneStage(layer);
  auto* view = new fFragmentView(graph);
  f3dxCamera& camera = view->cullingCamera;
  camera.position = {0, 0, -30, 1};
  camera.nearDistance = 1;
  camera.farDistance = 100;
  camera.aspect = 1;
  camera.fieldOfView = 1.5f;
  camera.projectionMode = f3dxCamera::kPerspective;
  camera.UpdateFrustum();
  view->cullingFrustum.Assign(camera.frustum);
  SetParticleRenderStage(stage);
  InitParticleVertexDecl(device);
  InitParticleIndexBuffer(device);

  SetRandomStateWord(1);
  {
    ParticleSystem system;
    std::vector<ParticleEffect*> effects = Emitters(system);
    for (auto _ : state) {
      system.Render(view);
      stage->FrameClose();  // the pipeline empties the lists after drawing
      benchmark::ClobberMemory();
    }
    int64_t quads = 0;
    for (ParticleEffect* e : effects) quads += e->Emitter()->Renderable().Quads();
    state.counters["quads"] = double(quads);
    Release(system, effects);
  }

  ShutdownParticleIndexBuffer();
  ShutdownParticleVertexDecl();
  delete view;
  delete stage;
  layer->RemoveGraph(graph);
  delete graph;
  delete layer;
  context->Release();
  device->Release();
  d3d->Release();
  ReleaseSharedNameTable();
  ReportSetDisplay(saved);
}
BENCHMARK(BM_ParticleRender)->Unit(benchmark::kMillisecond);

void BM_ParticleAttractors(benchmark::State& state) {
  auto camera = std::make_unique<Camera>(0);
  camera->position = {0, 0, -30, 0};
  SetRandomStateWord(1);
  ParticleSystem system;
  std::vector<ParticleEffect*> effects = Emitters(system, 40.0f);
  // Segments along y across the row of emitters, each weighing above 0 for every one.
  for (int i = 0; i < 64; ++i) {
    const float x = float(i) * 0.6f - 19.0f;
    system.AddAttractor({ParticleLinearAttractor::kPersistent, 1.0f + float(i % 7),
                         ParticleAttractorCopy::FromPoints({x, -20, 0, 0}, {x, 20, 0, 0}, 3, 2, 1, 1, 0.5f)});
  }
  system.RefreshActiveAttractors();
  int64_t used = 0;
  for (auto _ : state) {
    for (ParticleEffect* e : effects) {
      auto* emitter = static_cast<Quasi2DEmitter*>(e->Emitter());
      emitter->GatherAttractors(system);
      emitter->State().ApplyAttractors(1.0f / 30.0f);
    }
    benchmark::ClobberMemory();
  }
  for (ParticleEffect* e : effects) used += static_cast<Quasi2DEmitter*>(e->Emitter())->State().AttractorsInUse();
  state.counters["copies"] = double(used);
  Release(system, effects);
}
BENCHMARK(BM_ParticleAttractors)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
