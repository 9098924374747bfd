// Fuzz target for particle parameter records, the values scripts and effect
// descriptions hand the engine: an effect is built from records, stepped, given
// live writes and stepped again. Input: a kind byte, then 13-byte records (a
// table index byte and 12 value bytes), the first half applied at creation and
// the rest live; the trailing bytes pick the step times.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Code/Game/GameUtility.h"
#include "Code/world/ParticleSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  SetRandomStateWord(1);
  const int32_t kind = data[0] % 4 == 3 ? 1 : 0;
  std::vector<ParticleParamRecord> records;
  size_t at = 1;
  for (; at + 13 <= size && records.size() < 64; at += 13) {
    ParticleParamRecord r;
    std::memset(&r, 0, sizeof r);
    r.id = g_particleKindQuasi2D.parameters[data[at] % kQuasi2DParameterCount].nameHash;
    std::memcpy(r.value, data + at + 1, 12);
    if (data[at] & 0x80) std::memset(r.value + 12, 'x', sizeof r.value - 12);  // text with no terminator
    records.push_back(r);
  }
  const int32_t half = int32_t(records.size() / 2);
  ParticleSystem system;
  ParticleEffect* effect = CreateParticleEffect(kind, half, records.data());
  if (!effect) return 0;
  system.AddEmitter(effect->Emitter());
  const float kSteps[4] = {0.0f, 1.0f / 30.0f, 0.5f, 3.0f};
  for (int i = 0; i < 4; ++i) system.Advance(kSteps[(at + i < size ? data[at + i] : i) % 4]);
  effect->ApplyParams(int32_t(records.size()) - half, records.data() + half);
  float v[7] = {0, 0, 0, 0, 0, 0, 0};
  std::memcpy(v, data, size < sizeof v ? size : sizeof v);
  const ParticleAttractorCopy geometry =
      ParticleAttractorCopy::FromPoints({v[0], v[1], 0, 0}, {v[2], v[3], v[4], 0}, v[5], v[6], v[5], v[4], v[3]);
  system.AddAttractor({ParticleLinearAttractor::kOnce, v[6], geometry});
  system.AddAttractor({ParticleLinearAttractor::kPersistent, v[6], geometry});
  for (int i = 4; i < 8; ++i) system.Advance(kSteps[(at + i < size ? data[at + i] : i) % 4]);
  Vec4 min, max;
  effect->Emitter()->GetBounds(min, max);
  ParticleSnapshot snapshot;
  effect->Emitter()->FillSnapshot(&snapshot);
  for (int32_t i = 0; i < snapshot.GetCount(); i += 2) snapshot.SetFlag(i, 1);
  effect->Emitter()->ApplySnapshotFlags(&snapshot);
  system.Advance(kSteps[1]);
  system.RemoveEmitter(effect->Emitter());
  delete effect;
  return 0;
}
