// LuaLib's particle family: effects started by number from descriptions the
// scripts cache once (id -> one aligned block of parameter records), their
// parameters changed while they run, and the particle system's linear
// attractors. The description cache lives for the whole process and is
// emptied by the application's shut-down.
#pragma once
#include <cstdint>

#include "Code/world/ParticleSystem.h"
#include "lua/stdlib/lualibs.h"

extern const luaL_Reg kLuaLibParticleFunctions[];

// A cached description: {record count N, kind index 0, effect flags}, then N
// records, the last two always EmitterPos and EmitterDir.
struct ParticleDescriptionBlock {
  uint32_t count;
  uint32_t kind;
  uint32_t flags;

  // The records follow the header in the same allocation.
  ParticleParamRecord* Records() { return reinterpret_cast<ParticleParamRecord*>(this + 1); }
  const ParticleParamRecord* Records() const { return reinterpret_cast<const ParticleParamRecord*>(this + 1); }
};
static_assert(sizeof(ParticleDescriptionBlock) == 12, "{count, kind, flags}");

// Effect flags a description may carry.
constexpr uint32_t kParticleFlagNotRemote = 0x1;
constexpr uint32_t kParticleFlagNotLocal = 0x2;

// The cached block of a description id, or null.
const ParticleDescriptionBlock* FindParticleDescription(int32_t id);
uint32_t ParticleDescriptionCount();
// Releases every cached block (the application's shut-down).
void ReleaseParticleDescriptionCache();
