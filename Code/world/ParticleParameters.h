// Particle kinds and their parameter tables: a kind names the parameters its
// effects carry, each by the case-insensitive hash of its name, with the type
// and the offset of its value in the effect's parameter block. Scripts and
// effect data name parameters as text; they are found by hash, so any letter
// case finds the same parameter.
#pragma once
#include <cstdint>

// How a parameter's value is copied into the parameter block.
enum ParticleParameterType : uint16_t {
  kParticleInteger = 0,
  kParticleFloat = 1,
  kParticleFloat2 = 2,
  kParticleFloat3 = 3,  // copied as a 16-byte vector
  kParticleColour = 4,  // packed, one 32-bit word
  kParticleText = 5,    // at most 63 characters
};

// One entry of a kind's parameter table.
struct ParticleParamInfo {
  uint32_t nameHash;  // NameHashNoCase of the name
  uint16_t type;
  uint16_t offset;  // in the effect's parameter block
};
static_assert(sizeof(ParticleParamInfo) == 8, "{hash, type, offset}");

// A kind's row of the parameter table: its name, then its entries.
struct ParticleKindTable {
  const char* name;
  uint32_t nameHash;
  uint32_t parameterCount;
  const ParticleParamInfo* parameters;
};

constexpr uint32_t kQuasi2DParameterCount = 37;
constexpr uint32_t kParticleTextMaximum = 63;

// The "Quasi2D" kind; its hashes and offsets are filled before the entry function.
extern const ParticleKindTable g_particleKindQuasi2D;

// The parameter of that name (any letter case), or null.
const ParticleParamInfo* ParticleKindFindParameter(const ParticleKindTable& kind, const char* name);
