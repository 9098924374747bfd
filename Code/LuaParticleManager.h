// The world's particle effects as scripts see them: the manager owns the
// world's particle system, gives each created effect a numeric id and keeps
// its record until the script destroys it, and runs spot effects (one-shot,
// no id) until they have burnt out. Records are not kept in order: a
// destroyed record's place takes the last one.
#pragma once
#include <cstdint>

#include "Code/world/ParticleSystem.h"
#include "core/runtime/DynArray.h"

class LuaParticleManager {
 public:
  // The record only reserves its id: no effect is made or released for it.
  static constexpr uint16_t kNotLocal = 0x2;

  LuaParticleManager() = default;
  virtual ~LuaParticleManager();
  LuaParticleManager(const LuaParticleManager&) = delete;
  LuaParticleManager& operator=(const LuaParticleManager&) = delete;

  // Makes the particle system (which becomes current); ids count from 0.
  virtual void CreateSystem();
  ParticleSystem* GetSystem() const { return m_system; }

  // An effect of `kind` from the parameter list; id -1 takes the next id.
  // An effect that cannot be made leaves a record of the id alone.
  int32_t CreateEffect(int32_t kind, int32_t count, const ParticleParamRecord* params, int32_t id, uint16_t flags);
  // A one-shot effect the manager releases on the third advance without
  // particles; an emitter that is not one-shot is refused.
  void SpotEffect(int32_t kind, int32_t count, const ParticleParamRecord* params, uint32_t spare, uint16_t flags);
  // The first record's effect with the id (null for none or an id-only record).
  ParticleEffect* FindEffect(int32_t id, uint16_t* kind = nullptr, uint16_t* flags = nullptr) const;
  void SetParam(int32_t id, int32_t count, const ParticleParamRecord* params);
  void DestroyEffect(int32_t id);
  // The system's step, then the spot effects' upkeep.
  virtual void Advance(float dt);
  // Spot effects (last first), then every record, then the system.
  virtual void Shutdown();

  int32_t RecordCount() const { return int32_t(m_records.Count()); }
  int32_t SpotCount() const { return int32_t(m_spots.Count()); }
  int32_t NextId() const { return m_nextId; }
  int32_t RecordId(int32_t i) const { return m_records[uint32_t(i)].id; }

 private:
  struct EffectRecord {
    int32_t id;
    uint16_t kind;
    uint16_t flags;
    ParticleEffect* effect;
  };
  struct SpotEntry {
    ParticleEffect* effect;
    int32_t emptyFrames;
  };
  void Release(ParticleEffect* effect);
  const EffectRecord* Find(int32_t id) const;

  ParticleSystem* m_system = nullptr;
  DynArray<EffectRecord> m_records;
  int32_t m_nextId = 0;
  DynArray<SpotEntry> m_spots;
};
