// The particle system's emitter list and step, the parameter block with its
// defaults and record writer, and the kind factory. Creation clamps the
// values that size tables (and reports each clamp) so that no later read can
// leave them.
#include "Code/world/ParticleSystem.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/runtime/fReport.h"

namespace {

ParticleSystem* g_currentSystem = nullptr;
uint32_t g_systemGeneration = 0;

void Report(const char* text) {
  ReportMessage(kReportError, nullptr, text, "ParticleSystem", 0, __FILE__, __LINE__, __func__);
}

using Factory = ParticleEffect* (*)(int32_t, const ParticleParamRecord*);
const Factory kFactories[] = {&CreateQuasi2DEffect};

}  // namespace

ParticleParams ParticleParams::Defaults() {
  ParticleParams p;
  std::memset(&p, 0, sizeof p);
  p.numParticles = 32;
  p.lifetime = 8.0f;
  std::strcpy(p.materialName, "ParticleSolidColour");
  p.uvTopLeft = {0, 1, 0, 0};
  p.uvBottomRight = {1, 0, 0, 0};
  p.animationFrames = 1;
  p.maxLinearAttractors = 4;
  p.minSize = p.maxSize = 1.0f;
  p.drag = 1.0f;
  p.startColour = p.endColour = 0xFFFFFFFFu;
  p.animationSpeed = 1.0f;
  p.windEffectMultiplier = 1.0f;
  p.volumeSize = -1.0f;
  p.initialSpeedMin = p.initialSpeedMax = 1.0f;
  p.emitterDir = {0, 1, 0, 0};
  return p;
}

void ApplyParticleParams(ParticleParams& block, int32_t count, const ParticleParamRecord* records) {
  if (!records) return;
  const ParticleKindTable& kind = g_particleKindQuasi2D;
  auto* base = reinterpret_cast<uint8_t*>(&block);
  for (int32_t r = 0; r < count; ++r) {
    const ParticleParamRecord& record = records[r];
    const ParticleParamInfo* entry = nullptr;
    for (uint32_t i = 0; i < kind.parameterCount && !entry; ++i)
      if (kind.parameters[i].nameHash == record.id) entry = &kind.parameters[i];
    if (!entry) continue;
    uint8_t* field = base + entry->offset;
    switch (entry->type) {
      case kParticleInteger:
      case kParticleFloat:
      case kParticleColour:
        std::memcpy(field, record.value, 4);
        break;
      case kParticleFloat2:
      case kParticleFloat3: {
        float v[4] = {0, 0, 0, 0};
        std::memcpy(v, record.value, entry->type == kParticleFloat2 ? 8 : 12);
        std::memcpy(field, v, sizeof v);
        break;
      }
      case kParticleText: {
        uint32_t n = 0;
        while (n < kParticleTextMaximum && record.value[n]) ++n;
        std::memcpy(field, record.value, n);
        field[n] = 0;
        break;
      }
      default:
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// Effects

ParticleEffect::~ParticleEffect() {
  if (m_emitter) m_emitter->Release();
}

void ParticleEffect::ApplyParams(int32_t count, const ParticleParamRecord* records) {
  if (m_params) ApplyParticleParams(*m_params, count, records);
}

ParticleEffect* CreateQuasi2DEffect(int32_t count, const ParticleParamRecord* records) {
  ParticleParams block = ParticleParams::Defaults();
  ApplyParticleParams(block, count, records);

  if (block.numParticles < 0) {
    Report("Particle effect: \"NumParticles\" below 0 is taken as 0");
    block.numParticles = 0;
  } else if (block.numParticles > kParticleMaximumCount) {
    Report("Particle effect: \"NumParticles\" above 16384 is taken as 16384");
    block.numParticles = kParticleMaximumCount;
  }
  if (!std::isfinite(block.lifetime) || block.lifetime < kParticleMinimumLifetime) {
    Report("Particle effect: \"Lifetime\" below 0.001 or not a number is taken as 0.001");
    block.lifetime = kParticleMinimumLifetime;
  }
  if (block.animationFrames < 1 || block.animationFrames > kParticleMaximumFrames) {
    Report("Particle effect: \"AnimationFrames\" outside 1..256 is clamped");
    block.animationFrames = block.animationFrames < 1 ? 1 : kParticleMaximumFrames;
  }
  if (block.maxLinearAttractors < 0 || block.maxLinearAttractors > int32_t(kParticleAttractorSlots)) {
    Report("Particle effect: \"MaxLinearAttractors\" outside 0..64 is clamped");
    block.maxLinearAttractors = block.maxLinearAttractors < 0 ? 0 : int32_t(kParticleAttractorSlots);
  }
  float prewarm = block.initialAge > 0.0f ? block.initialAge : 0.0f;  // NaN gives 0
  if (prewarm > block.lifetime) prewarm = block.lifetime;

  auto* effect = new (std::nothrow) ParticleEffect;
  auto* emitter = new (std::nothrow) Quasi2DEmitter(block, block.numParticles, block.lifetime, prewarm);
  if (!effect || !emitter || (block.numParticles > 0 && emitter->State().Capacity() == 0)) {
    Report("Particle effect: out of memory");
    delete effect;
    delete emitter;
    return nullptr;
  }
  effect->m_kind = 0;
  effect->m_emitter = emitter;
  emitter->AddRef();
  effect->m_params = &emitter->State().Params();
  return effect;
}

ParticleEffect* CreateParticleEffect(int32_t kind, int32_t count, const ParticleParamRecord* records) {
  if (kind < 0 || kind >= int32_t(sizeof kFactories / sizeof kFactories[0])) {
    Report("Particle effect: unknown kind (only 0, \"Quasi2D\", exists)");
    return nullptr;
  }
  return kFactories[kind](count, records);
}

// ---------------------------------------------------------------------------
// The system

ParticleSystem* ParticleSystem::Current() { return g_currentSystem; }

ParticleSystem::ParticleSystem() : m_generation(++g_systemGeneration) {
  for (ParticleTumbleRotation& r : m_tumble) r.Init();
  g_currentSystem = this;
}

ParticleSystem::~ParticleSystem() {
  for (int32_t i = 0; i < m_live; ++i) m_items[i]->Release();
  if (g_currentSystem == this) g_currentSystem = nullptr;
  delete[] m_items;
}

void ParticleSystem::AddEmitter(ParticleEmitter* emitter) {
  if (!emitter) return;
  if (m_live == m_size) {
    auto* grown = new (std::nothrow) ParticleEmitter*[m_size + 16]();
    if (!grown) {
      Report("Particle system: out of memory for the emitter list");
      return;
    }
    for (int32_t i = 0; i < m_live; ++i) grown[i] = m_items[i];
    delete[] m_items;
    m_items = grown;
    m_size += 16;
  }
  emitter->AddRef();
  m_items[m_live++] = emitter;
}

void ParticleSystem::RemoveAt(int32_t i) {
  ParticleEmitter* removed = m_items[i];
  m_items[i] = m_items[m_live - 1];
  m_items[--m_live] = nullptr;
  removed->Release();
}

void ParticleSystem::RemoveEmitter(ParticleEmitter* emitter) {
  for (int32_t i = 0; i < m_live; ++i)
    if (m_items[i] == emitter) {
      RemoveAt(i);
      return;
    }
}

void ParticleSystem::AdvanceTumbleRotations(float dt) {
  for (ParticleTumbleRotation& r : m_tumble) r.Advance(dt);
}

void ParticleSystem::Advance(float dt) {
  if (m_tumbleUsers > 0) AdvanceTumbleRotations(dt);
  RefreshActiveAttractors();
  for (int32_t i = 0; i < m_live;) {
    ParticleEmitter* e = m_items[i];
    e->GatherAttractors(*this);
    e->Update(dt);
    if (e->OneShot() && e->GetParticleCount() == 0)
      RemoveAt(i);  // the last entry moved here: visit i again
    else
      ++i;
  }
}
