// The world's particle-effect bookkeeping (see the header). An effect holds
// one reference to its emitter and the system another while it is listed;
// releasing an effect takes the emitter out of the system and frees the
// effect, whose reference is the emitter's last unless something else holds it.
#include "Code/LuaParticleManager.h"

#include <new>

#include "core/runtime/fReport.h"

namespace {

void Report(const char* text) {
  ReportMessage(kReportError, nullptr, text, "LuaParticleManager", 0, __FILE__, __LINE__, __func__);
}

// Room for one more item: the arrays grow 16 items at a time.
template <class T>
bool Room(DynArray<T>& array) {
  return array.Count() < array.Capacity() || array.SetCapacity(array.Capacity() + 16);
}

}  // namespace

LuaParticleManager::~LuaParticleManager() {
  // Shutdown has normally emptied everything; a world torn down without it
  // must still not leak its effects.
  if (m_system || m_records.Count() || m_spots.Count()) LuaParticleManager::Shutdown();
}

void LuaParticleManager::CreateSystem() {
  delete m_system;
  m_system = new (std::nothrow) ParticleSystem;
  if (!m_system) Report("Particle manager: out of memory for the particle system");
  m_nextId = 0;
}

void LuaParticleManager::Release(ParticleEffect* effect) {
  if (!effect) return;
  if (m_system) m_system->RemoveEmitter(effect->Emitter());
  delete effect;
}

int32_t LuaParticleManager::CreateEffect(int32_t kind, int32_t count, const ParticleParamRecord* params, int32_t id,
                                         uint16_t flags) {
  if (!Room(m_records)) {
    Report("Particle manager: out of memory for an effect record");
    return -1;
  }
  if (id == -1) id = m_nextId++;
  EffectRecord record{id, uint16_t(kind), flags, nullptr};
  if (!(flags & kNotLocal)) {
    record.effect = m_system ? CreateParticleEffect(kind, count, params) : nullptr;
    if (record.effect)
      m_system->AddEmitter(record.effect->Emitter());
    else
      Report("Particle manager: the effect could not be made; its id names nothing");
  }
  m_records.PushBack(record);
  return id;
}

void LuaParticleManager::SpotEffect(int32_t kind, int32_t count, const ParticleParamRecord* params, uint32_t,
                                    uint16_t flags) {
  if (flags & kNotLocal) return;
  ParticleEffect* effect = m_system ? CreateParticleEffect(kind, count, params) : nullptr;
  if (!effect) {
    Report("Particle manager: the spot effect could not be made");
    return;
  }
  // An emitter that emits on time would never burn out and never be released.
  if (!effect->Emitter()->OneShot()) {
    Report("Particle manager: a spot effect must be one-shot (\"Trigger\" above 0); it is not shown");
    delete effect;
    return;
  }
  if (!Room(m_spots) || !m_spots.PushBack({effect, 0})) {
    Report("Particle manager: out of memory for a spot effect");
    delete effect;
    return;
  }
  m_system->AddEmitter(effect->Emitter());
}

const LuaParticleManager::EffectRecord* LuaParticleManager::Find(int32_t id) const {
  for (const EffectRecord& r : m_records)
    if (r.id == id) return &r;
  return nullptr;
}

ParticleEffect* LuaParticleManager::FindEffect(int32_t id, uint16_t* kind, uint16_t* flags) const {
  const EffectRecord* r = Find(id);
  if (!r) return nullptr;
  if (kind) *kind = r->kind;
  if (flags) *flags = r->flags;
  return r->effect;
}

void LuaParticleManager::SetParam(int32_t id, int32_t count, const ParticleParamRecord* params) {
  const EffectRecord* r = Find(id);
  if (r && r->effect) r->effect->ApplyParams(count, params);
}

void LuaParticleManager::DestroyEffect(int32_t id) {
  const EffectRecord* r = Find(id);
  if (!r) return;
  if (!(r->flags & kNotLocal)) Release(r->effect);
  const uint32_t at = uint32_t(r - m_records.Items());
  const uint32_t last = m_records.Count() - 1;
  if (at != last) m_records[at] = m_records[last];
  m_records.Resize(last);
}

void LuaParticleManager::Advance(float dt) {
  if (m_system) m_system->Advance(dt);
  for (uint32_t i = 0; i < m_spots.Count();) {
    SpotEntry& entry = m_spots[i];
    // The count is never reset: the third advance without particles ends it.
    if (entry.effect->Emitter()->GetParticleCount() > 0 || ++entry.emptyFrames <= 2) {
      ++i;
      continue;
    }
    Release(entry.effect);
    const uint32_t last = m_spots.Count() - 1;
    if (i != last) m_spots[i] = m_spots[last];
    m_spots.Resize(last);
  }
}

void LuaParticleManager::Shutdown() {
  while (m_spots.Count() > 0) {
    const uint32_t last = m_spots.Count() - 1;
    Release(m_spots[last].effect);
    m_spots.Resize(last);
  }
  while (m_records.Count() > 0) DestroyEffect(m_records[m_records.Count() - 1].id);
  delete m_system;
  m_system = nullptr;
}
