// The object side of the 3D pass on one core: 500 lit 3D objects, half of
// them outside the view, each frame culled, their alpha and lighting
// written (seven vectors from an irradiance sample of a stand-in volume)
// and queued to a recording draw list. Target: under 0.5 ms a frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Code/LuaGameObject3D.h"
#include "Code/world/ObjectManager.h"
#include "core/fres/fResHandle.h"
#include "core/runtime/fName.h"
#include "res/frmodel/frModelData.h"
#include "tests/Code/RecordingModelRender.h"

namespace {

void BM_Objects3DPass(benchmark::State& state) {
  const bool ownNames = !SharedNameTable();
  if (ownNames) InitSharedNameTable();
  RecordingModelRender render;
  render.volume = true;
  LuaGameObject3D::RegisterKind();
  {
    auto model = std::make_unique<frModelData>();
    model->partCount = 1;
    model->radius = 1.0f;
    fResSymbolRecord record{nullptr, reinterpret_cast<uintptr_t>(model.get()), nullptr};
    fResHandle handle;
    handle.MoveTo(&record);
    ObjectManager manager;
    for (int i = 0; i < 500; ++i) {
      auto* o = static_cast<LuaGameObject3D*>(manager.CreateObject(kObjectKind3D, 0, false, false));
      o->SetLightingFlags(LuaGameObject3D::kLightSH | LuaGameObject3D::kLightAlpha);
      o->SetModelHandle(1, &handle);
      // every other object well outside the view box
      o->SetPosition(Vec4{float(i % 19) - 9.0f + (i & 1 ? 100.0f : 0.0f), float(i % 7) - 3.0f, float(i % 5), 0});
      o->CreateModelInstance();
    }
    render.queued.reserve(1000);
    render.samples.reserve(1000);
    for (auto _ : state) {
      render.queued.clear();
      render.samples.clear();
      manager.Render3D(render.View(), true);
      benchmark::DoNotOptimize(render.queued.data());
    }
    state.counters["queued"] = double(render.queued.size());
    manager.DestroyAll();
  }
  ObjectManager::RegisterKind(kObjectKind3D, nullptr);
  if (ownNames) ReleaseSharedNameTable();
}
BENCHMARK(BM_Objects3DPass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
