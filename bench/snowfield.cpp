// The snow field's culling on one core: 4 pre-warmed effects of 500 particles
// spread over a 40 x 20 area, against 32 regions (16 small boxes and 16 small
// circles scattered over the same area, all flags matching), so every region
// passes each effect's sphere test and looks at every particle while catching
// few. Target: at most 0.2 ms per Advance.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Code/Game/GameUtility.h"
#include "Code/lualib/LuaSnowfield.h"
#include "Code/world/ParticleSystem.h"
#include "core/runtime/HashMap.h"

namespace {

ParticleParamRecord Record(const char* name, const void* value, size_t size) {
  ParticleParamRecord r;
  std::memset(&r, 0, sizeof r);
  r.id = NameHashNoCase(name);
  std::memcpy(r.value, value, size);
  return r;
}

void BM_SnowfieldAdvance(benchmark::State& state) {
  SetRandomStateWord(1);
  ParticleSystem system;
  std::vector<ParticleEffect*> effects;
  const int32_t count = 500;
  const float lifetime = 8.0f, prewarm = 7.99f, speed = 0.0f, size = 0.2f;
  for (int i = 0; i < 4; ++i) {
    const float at[3] = {float(10 * i - 15), 0, 0}, area[3] = {5, 10, 0};
    const ParticleParamRecord records[] = {
        Record("NumParticles", &count, 4),    Record("Lifetime", &lifetime, 4),
        Record("InitialAge", &prewarm, 4),    Record("EmitterPos", at, 12),
        Record("EmitterSize", area, 12),      Record("InitialSpeedMin", &speed, 4),
        Record("InitialSpeedMax", &speed, 4), Record("MinSize", &size, 4),
        Record("MaxSize", &size, 4)};
    ParticleEffect* e = CreateParticleEffect(0, int32_t(sizeof records / sizeof records[0]), records);
    system.AddEmitter(e->Emitter());
    effects.push_back(e);
  }
  LuaSnowfield* field = LuaSnowfield::Create();
  for (int r = 0; r < 16; ++r) {
    const float x = float(r % 8) * 5.0f - 18.0f, y = float(r / 8) * 10.0f - 5.0f;
    const int32_t box = field->AddBox();
    field->ModifyBox(box, {x, y, 0, 0}, {x + 0.1f, y + 0.1f, 0, 0});
    field->SetBoxFlags(box, 1);
    const int32_t circle = field->AddCircle();
    field->ModifyCircle(circle, {x + 2.5f, y + 2.5f, 0, 0}, 0.05f);
    field->SetCircleFlags(circle, 1);
  }
  for (int i = 0; i < 4; ++i) field->AttachEmitter(i, effects[i]->Emitter(), 1);
  for (auto _ : state) {
    field->Advance();
    benchmark::ClobberMemory();
  }
  int64_t caught = 0;
  for (int r = 0; r < 16; ++r) caught += field->Boxes().At(uint32_t(r)).culledCount;
  state.counters["caughtInBoxesLastFrame"] = double(caught);
  delete field;
  for (ParticleEffect* e : effects) {
    system.RemoveEmitter(e->Emitter());
    delete e;
  }
}
BENCHMARK(BM_SnowfieldAdvance)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
