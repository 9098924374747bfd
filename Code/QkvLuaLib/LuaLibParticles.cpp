// LuaLib's particle family. Script values become parameter records through
// the kind's table: a name is found by its case-insensitive hash and its
// value converted by the parameter's type; names the kind does not know are
// skipped. ParticleSetParam applies records in chunks of a fixed size, so a
// call may carry any number of parameters.
#include "Code/QkvLuaLib/LuaLibParticles.h"

#include <cmath>
#include <cstring>

#include "Code/LuaParticleManager.h"
#include "Code/QkvLuaLib/LuaLibWorld.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaColour.h"
#include "Code/world/GameWorld.h"
#include "Code/world/ParticleParameters.h"
#include "core/runtime/HashMap.h"
#include "core/runtime/OrderedMap.h"
#include "core/runtime/f3dColour.h"
#include "core/runtime/fMemory.h"

namespace {

constexpr int32_t kSetParamChunk = 16;
// Unsigned -1, the answer scripts test for "no effect".
constexpr lua_Number kNoEffect = lua_Number(uint32_t(0xFFFFFFFFu));

// Blocks are kit memory: the map frees them, and the map itself is emptied
// again at exit.
struct DescriptionCache {
  OrderedMap<int32_t, ParticleDescriptionBlock*> map;
  ~DescriptionCache() { Release(); }
  void Release() {
    for (auto& node : map) MemFree(node.value);
    map.Clear();
  }
};

DescriptionCache& Cache() {
  static DescriptionCache cache;
  return cache;
}

size_t BlockBytes(uint32_t records) {
  return sizeof(ParticleDescriptionBlock) + size_t(records) * sizeof(ParticleParamRecord);
}

LuaParticleManager* Particles() {
  GameWorld* world = LuaLibScriptWorld();
  return world ? world->Particles() : nullptr;
}

ParticleSystem* System() {
  LuaParticleManager* particles = Particles();
  return particles ? particles->GetSystem() : nullptr;
}

uint32_t Hash(const char* name) { return NameHashNoCase(name); }

void WriteVector(ParticleParamRecord& record, const Vec4& v) {
  const float values[4] = {v.x, v.y, v.z, 0.0f};
  std::memcpy(record.value, values, sizeof values);
}

// The value at `index` as the parameter's type, into `record`; false when
// the value cannot stand for that type (a colour parameter needs a colour).
bool ConvertValue(lua_State* L, int index, const ParticleParamInfo& parameter, bool roundIntegers,
                  ParticleParamRecord& record) {
  std::memset(&record, 0, sizeof record);
  record.id = parameter.nameHash;
  switch (parameter.type) {
    case kParticleInteger: {
      const int32_t v = roundIntegers ? LuaLibReadRounded(L, index) : frLuaReadInteger(L, index);
      std::memcpy(record.value, &v, 4);
      return true;
    }
    case kParticleFloat: {
      const float v = float(frLuaReadNumber(L, index));
      std::memcpy(record.value, &v, 4);
      return true;
    }
    case kParticleFloat2:
    case kParticleFloat3:
      WriteVector(record, frLuaReadVector(L, index));
      return true;
    case kParticleColour: {
      const f3dColour* colour = frLuaToColour(L, index);
      if (!colour) return false;
      std::memcpy(record.value, &colour->argb, 4);
      return true;
    }
    case kParticleText: {
      size_t n = 0;
      const char* text = frLuaReadString(L, index, &n);
      if (n > kParticleTextMaximum) n = kParticleTextMaximum;
      std::memcpy(record.value, text, n);
      return true;
    }
    default:
      return false;
  }
}

// One description table into the block's records (from records[0] on) and
// its flags; answers the number of records written, at most `room`.
uint32_t ParseDescription(lua_State* L, int index, ParticleParamRecord* records, uint32_t room, uint32_t* flags) {
  static const uint32_t kNotRemote = Hash("NotRemote"), kNotLocal = Hash("NotLocal");
  uint32_t count = 0;
  lua_pushnil(L);
  while (lua_next(L, index)) {
    if (lua_type(L, -2) == LUA_TSTRING) {
      const uint32_t hash = Hash(lua_tostring(L, -2));
      const ParticleParamInfo* parameter = ParticleKindFindParameter(g_particleKindQuasi2D, lua_tostring(L, -2));
      if (parameter && count < room) {
        if (ConvertValue(L, lua_gettop(L), *parameter, true, records[count])) ++count;
      } else if (hash == kNotRemote || hash == kNotLocal) {
        if (frLuaReadBoolean(L, -1)) *flags |= hash == kNotRemote ? kParticleFlagNotRemote : kParticleFlagNotLocal;
      }
    }
    lua_pop(L, 1);
  }
  return count;
}

uint32_t CountPairs(lua_State* L, int index) {
  uint32_t n = 0;
  lua_pushnil(L);
  while (lua_next(L, index)) {
    ++n;
    lua_pop(L, 1);
  }
  return n;
}

// Caches the description table at `index` under `id`, replacing an earlier one.
void CacheDescription(lua_State* L, int32_t id, int index) {
  const uint32_t room = CountPairs(L, index);
  auto* block = static_cast<ParticleDescriptionBlock*>(MemAlloc(BlockBytes(room + 2)));
  if (!block) return;
  block->kind = 0;
  block->flags = 0;
  const uint32_t parsed = ParseDescription(L, index, block->Records(), room, &block->flags);
  block->count = parsed + 2;
  for (uint32_t i = 0; i < 2; ++i) {
    ParticleParamRecord& r = block->Records()[parsed + i];
    std::memset(&r, 0, sizeof r);
    r.id = Hash(i == 0 ? "EmitterPos" : "EmitterDir");
  }
  ParticleDescriptionBlock** slot = Cache().map.FindOrInsert(id);
  if (!slot) {
    MemFree(block);
    return;
  }
  MemFree(*slot);
  *slot = block;
}

int CacheParticleEffectDescriptions(lua_State* L) {
  if (!lua_istable(L, 1)) return 0;
  lua_pushnil(L);
  while (lua_next(L, 1)) {
    if (lua_istable(L, -1)) {
      // A copy of the key, so that reading it never converts the traversal's own.
      lua_pushvalue(L, -2);
      const int32_t id = LuaLibReadRounded(L, -1);
      lua_pop(L, 1);
      CacheDescription(L, id, lua_gettop(L));
    }
    lua_pop(L, 1);
  }
  return 0;
}

// The cached block for a create call, with its emitter position and
// direction written in; null (after pushing the answer) when there is none.
ParticleDescriptionBlock* PrepareCreate(lua_State* L, bool* handled) {
  *handled = false;
  static const uint32_t kQuasi2D = Hash("Quasi2D");
  if (Hash(frLuaReadString(L, 1)) != kQuasi2D) return nullptr;
  *handled = true;
  ParticleDescriptionBlock** slot = Cache().map.FindValue(LuaLibReadRounded(L, 2));
  if (!slot || !*slot) return nullptr;
  ParticleDescriptionBlock* block = *slot;
  WriteVector(block->Records()[block->count - 2], frLuaReadVector(L, 3));
  WriteVector(block->Records()[block->count - 1], frLuaReadVector(L, 4));
  return block;
}

int ParticleCreate(lua_State* L) {
  bool handled = false;
  ParticleDescriptionBlock* block = PrepareCreate(L, &handled);
  if (!handled) return 0;
  LuaParticleManager* particles = Particles();
  if (!block || !particles) {
    lua_pushnumber(L, kNoEffect);
    return 1;
  }
  const int32_t id =
      particles->CreateEffect(int32_t(block->kind), int32_t(block->count), block->Records(), -1, uint16_t(block->flags));
  lua_pushnumber(L, lua_Number(uint32_t(id)));
  return 1;
}

int ParticleSpotEffect(lua_State* L) {
  bool handled = false;
  ParticleDescriptionBlock* block = PrepareCreate(L, &handled);
  LuaParticleManager* particles = Particles();
  if (block && particles)
    particles->SpotEffect(int32_t(block->kind), int32_t(block->count), block->Records(), 0, uint16_t(block->flags));
  return 0;
}

int ParticleSetParam(lua_State* L) {
  LuaParticleManager* particles = Particles();
  const int32_t id = frLuaReadInteger(L, 1);
  if (!particles || !particles->FindEffect(id)) return 0;
  ParticleParamRecord chunk[kSetParamChunk];
  int32_t count = 0;
  const int top = lua_gettop(L);
  for (int i = 2; i <= top; i += 2) {
    const ParticleParamInfo* parameter = ParticleKindFindParameter(g_particleKindQuasi2D, frLuaReadString(L, i));
    if (!parameter || !ConvertValue(L, i + 1, *parameter, false, chunk[count])) continue;
    if (++count == kSetParamChunk) {
      particles->SetParam(id, count, chunk);
      count = 0;
    }
  }
  if (count) particles->SetParam(id, count, chunk);
  return 0;
}

int ParticleDestroy(lua_State* L) {
  if (LuaParticleManager* particles = Particles()) particles->DestroyEffect(frLuaReadInteger(L, 1));
  return 0;
}

int ParticleGetCurNumParticles(lua_State* L) {
  LuaParticleManager* particles = Particles();
  ParticleEffect* effect = particles ? particles->FindEffect(frLuaReadInteger(L, 1)) : nullptr;
  if (!effect || !effect->Emitter()) return 0;
  lua_pushnumber(L, lua_Number(effect->Emitter()->GetParticleCount()));
  return 1;
}

lua_Number NumberOr(lua_State* L, int index, lua_Number fallback) {
  return LuaLibGiven(L, index) ? frLuaReadNumber(L, index) : fallback;
}

int ParticleLinearAttractorCreate(lua_State* L) {
  const Vec4 p1 = frLuaReadVector(L, 1), p2 = frLuaReadVector(L, 2);
  const float radius = float(frLuaReadNumber(L, 3));
  const float s1 = float(frLuaReadNumber(L, 4));
  const float s2 = float(NumberOr(L, 5, s1));
  const float s3 = float(NumberOr(L, 6, 1));
  const float s4 = float(NumberOr(L, 7, 1));
  const bool once = LuaLibGiven(L, 8) && frLuaReadBoolean(L, 8);
  const float overall = float(NumberOr(L, 9, 1));
  ParticleSystem* system = System();
  int32_t slot = -1;
  if (system) {
    const ParticleLinearAttractor attractor(once ? ParticleLinearAttractor::kOnce : ParticleLinearAttractor::kPersistent,
                                            overall, ParticleAttractorCopy::FromPoints(p1, p2, radius, s1, s2, s3, s4));
    slot = system->AddAttractor(attractor);
  }
  lua_pushnumber(L, lua_Number(slot));
  return 1;
}

// The slot a script names when it is one of the system's and holds an
// attractor; -1 otherwise.
int32_t LiveSlot(ParticleSystem* system, lua_State* L) {
  const int32_t slot = frLuaReadInteger(L, 1);
  if (!system || slot < 0 || slot >= int32_t(kParticleAttractorSlots)) return -1;
  const int32_t kind = system->Attractor(slot).kind;
  return kind == ParticleLinearAttractor::kOnce || kind == ParticleLinearAttractor::kPersistent ? slot : -1;
}

int ParticleLinearAttractorDestroy(lua_State* L) {
  ParticleSystem* system = System();
  const int32_t slot = frLuaReadInteger(L, 1);
  if (system && slot >= 0 && slot < int32_t(kParticleAttractorSlots)) system->RemoveAttractor(slot);
  return 0;
}

int ParticleLinearAttractorSetStrengths(lua_State* L) {
  ParticleSystem* system = System();
  const int32_t slot = LiveSlot(system, L);
  if (slot < 0) return 0;
  const ParticleAttractorCopy& g = system->Attractor(slot).geometry;
  system->SetAttractorStrengths(slot, float(NumberOr(L, 2, g.speeds.x)), float(NumberOr(L, 3, g.speeds.y)),
                                float(NumberOr(L, 4, g.pullAcceleration.x)),
                                float(NumberOr(L, 5, g.pullAcceleration.y)));
  return 0;
}

int ParticleLinearAttractorSetPoints(lua_State* L) {
  ParticleSystem* system = System();
  const int32_t slot = LiveSlot(system, L);
  if (slot >= 0) system->MoveAttractor(slot, frLuaReadVector(L, 2), frLuaReadVector(L, 3));
  return 0;
}

// The advance rate has no meaning here: particles step with the world.
int SetVFXAdvanceRate(lua_State*) { return 0; }

}  // namespace

const ParticleDescriptionBlock* FindParticleDescription(int32_t id) {
  ParticleDescriptionBlock** slot = Cache().map.FindValue(id);
  return slot ? *slot : nullptr;
}

uint32_t ParticleDescriptionCount() { return Cache().map.Count(); }

void ReleaseParticleDescriptionCache() { Cache().Release(); }

const luaL_Reg kLuaLibParticleFunctions[] = {
    {"CacheParticleEffectDescriptions", CacheParticleEffectDescriptions},
    {"ParticleCreate", ParticleCreate},
    {"ParticleSpotEffect", ParticleSpotEffect},
    {"ParticleSetParam", ParticleSetParam},
    {"ParticleDestroy", frLuaDeferrable<ParticleDestroy>},
    {"ParticleGetCurNumParticles", ParticleGetCurNumParticles},
    {"ParticleLinearAttractorCreate", ParticleLinearAttractorCreate},
    {"ParticleLinearAttractorDestroy", frLuaDeferrable<ParticleLinearAttractorDestroy>},
    {"ParticleLinearAttractorSetStrengths", ParticleLinearAttractorSetStrengths},
    {"ParticleLinearAttractorSetPoints", ParticleLinearAttractorSetPoints},
    {"SetVFXAdvanceRate", SetVFXAdvanceRate},
    {nullptr, nullptr},
};
