// The particle step on one core: 20 emitters of 512 particles, half on the
// Plain routine and half on General (colour change, growth, frames, wobble),
// pre-warmed to full rings and advanced at 1/30 s.
// Target: at most 1.5 ms per Advance.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Code/Game/GameUtility.h"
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

}  // namespace
BENCHMARK_MAIN();
