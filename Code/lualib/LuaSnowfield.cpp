// The snow field's region tables, its attached effects, the culling pass and
// the script class. Only x and y take part in any test; a particle's size is
// the mean of its width and height, taken as a radius unless the region
// ignores radii.
#include "Code/lualib/LuaSnowfield.h"

#include <cstring>
#include <new>

#include "Code/Game/LuaSubgame.h"
#include "Code/LuaParticleManager.h"
#include "Code/lualib/LuaPreload.h"
#include "core/runtime/DynArray.h"
#include "core/runtime/fMemory.h"
#include "res/frlua/frLuaClass.h"

// ---------------------------------------------------------------------------
// Regions

void SnowRegionBase::Record(const Vec4& position) {
  ++culledCount;
  const uint32_t slot = uint32_t(culledCount);
  if (slot >= culledSize) {
    const uint32_t size = KitGrowCapacity(culledSize, slot + 8 > 16 ? slot + 8 : 16);
    auto* grown = static_cast<Vec4*>(MemAlloc(sizeof(Vec4) * size));
    if (!grown) return;  // counted, not recorded: reads of it answer (0, 0)
    if (culled) std::memcpy(static_cast<void*>(grown), culled, sizeof(Vec4) * culledSize);
    MemFree(culled);
    culled = grown;
    culledSize = size;
  }
  culled[slot] = position;
}

void SnowRegionBase::FreePositions() {
  MemFree(culled);
  culled = nullptr;
  culledSize = 0;
}

template <class R>
SnowRegionTable<R>::~SnowRegionTable() {
  for (uint32_t k = 0; k < m_size; ++k) m_records[k].FreePositions();
  MemFree(m_records);
  MemFree(m_index);
}

template <class R>
bool SnowRegionTable<R>::Grow(uint32_t size) {
  auto* index = static_cast<int32_t*>(MemAlloc(sizeof(int32_t) * size));
  auto* records = static_cast<R*>(MemAlloc(sizeof(R) * size));
  if (!index || !records) {
    MemFree(index);
    MemFree(records);
    return false;
  }
  for (uint32_t e = 0; e < size; ++e) index[e] = -1;
  if (m_size) std::memcpy(static_cast<void*>(records), m_records, sizeof(R) * m_size);
  for (uint32_t k = m_size; k < size; ++k) new (&records[k]) R;
  for (uint32_t k = 0; k < m_count; ++k) index[uint32_t(records[k].id) & (size - 1)] = int32_t(k);
  MemFree(m_records);
  MemFree(m_index);
  m_records = records;
  m_index = index;
  m_size = size;
  return true;
}

template <class R>
int32_t SnowRegionTable<R>::Add() {
  if (m_count == 0xFFFF) return -1;  // the count is 16 bits wide
  if (m_size == 0 && !Grow(kInitialSize)) return -1;
  if (m_count == m_size && !Grow(m_size * 2)) return -1;
  uint32_t e = 0;
  while (e < m_size && m_index[e] != -1) ++e;
  if (e == m_size) return -1;
  const int32_t id = int32_t(e + m_size * uint32_t(m_serial));
  ++m_serial;
  m_index[e] = m_count;
  m_records[m_count].id = id;
  ++m_count;
  return id;
}

template <class R>
R* SnowRegionTable<R>::Find(int32_t id) {
  if (m_size == 0) return nullptr;
  const int32_t k = m_index[uint32_t(id) & (m_size - 1)];
  if (k < 0 || k >= int32_t(m_count) || m_records[k].id != id) return nullptr;
  return &m_records[k];
}

template <class R>
void SnowRegionTable<R>::Remove(int32_t id) {
  R* r = Find(id);
  if (!r) return;
  const uint32_t k = uint32_t(r - m_records);
  r->id = -1;
  m_index[uint32_t(id) & (m_size - 1)] = -1;
  --m_count;
  if (k == m_count) return;
  // The last region in use fills the gap; the removed fields wait past the end.
  R removed;
  std::memcpy(static_cast<void*>(&removed), &m_records[k], sizeof(R));
  std::memcpy(static_cast<void*>(&m_records[k]), &m_records[m_count], sizeof(R));
  std::memcpy(static_cast<void*>(&m_records[m_count]), &removed, sizeof(R));
  m_index[uint32_t(m_records[k].id) & (m_size - 1)] = int32_t(k);
}

template class SnowRegionTable<SnowBoxRegion>;
template class SnowRegionTable<SnowCircleRegion>;

// ---------------------------------------------------------------------------
// The snow field

namespace {

constexpr int32_t kInitialEffects = 16;
constexpr int32_t kEffectGrowth = 8;

}  // namespace

LuaSnowfield* LuaSnowfield::Create() {
  auto* effects = static_cast<SnowfieldEffect*>(MemAlloc(sizeof(SnowfieldEffect) * kInitialEffects));
  if (!effects) return nullptr;
  auto* field = new (std::nothrow) LuaSnowfield;
  if (!field) {
    MemFree(effects);
    return nullptr;
  }
  for (int32_t i = 0; i < kInitialEffects; ++i) new (&effects[i]) SnowfieldEffect;
  field->m_effects = effects;
  field->m_effectSize = kInitialEffects;
  return field;
}

LuaSnowfield::~LuaSnowfield() {
  for (int32_t i = 0; i < m_effectCount; ++i) {
    if (!m_effects[i].emitter) continue;
    m_effects[i].emitter->Renderable().SetSnow(false);
    m_effects[i].emitter->Release();
  }
  MemFree(m_effects);
}

void LuaSnowfield::SetBoxFlags(int32_t id, uint32_t flags) {
  if (SnowBoxRegion* r = m_boxes.Find(id)) r->cullFlags = flags;
}

void LuaSnowfield::SetCircleFlags(int32_t id, uint32_t flags) {
  if (SnowCircleRegion* r = m_circles.Find(id)) r->cullFlags = flags;
}

void LuaSnowfield::ModifyBox(int32_t id, const Vec4& min, const Vec4& max) {
  SnowBoxRegion* r = m_boxes.Find(id);
  if (!r) return;
  r->centre = {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, 0, 0};
  r->half = {max.x - r->centre.x, max.y - r->centre.y, 0, 0};
}

void LuaSnowfield::ModifyCircle(int32_t id, const Vec4& centre, float radius) {
  SnowCircleRegion* r = m_circles.Find(id);
  if (!r) return;
  r->centre = {centre.x, centre.y, 0, 0};
  r->radius = radius;
}

void LuaSnowfield::AddEffect(LuaParticleManager* manager, int32_t id, uint32_t mask) {
  ParticleEffect* effect = manager ? manager->FindEffect(id) : nullptr;
  if (effect && effect->Emitter()) AttachEmitter(id, effect->Emitter(), mask);
}

void LuaSnowfield::AttachEmitter(int32_t id, ParticleEmitter* emitter, uint32_t mask) {
  if (!emitter) return;
  if (m_effectCount + 1 > m_effectSize) {
    const int32_t size = m_effectSize + kEffectGrowth;
    auto* grown = static_cast<SnowfieldEffect*>(MemAlloc(sizeof(SnowfieldEffect) * size));
    if (!grown) return;
    std::memcpy(static_cast<void*>(grown), m_effects, sizeof(SnowfieldEffect) * m_effectSize);
    for (int32_t i = m_effectSize; i < size; ++i) new (&grown[i]) SnowfieldEffect;
    MemFree(m_effects);
    m_effects = grown;
    m_effectSize = size;
  }
  emitter->AddRef();
  emitter->Renderable().SetSnow(true);
  m_effects[m_effectCount++] = {id, emitter, mask};
}

void LuaSnowfield::RemoveEffect(int32_t id) {
  for (int32_t i = 0; i < m_effectCount; ++i) {
    if (m_effects[i].id != id) continue;
    m_effects[i].emitter->Renderable().SetSnow(false);
    m_effects[i].emitter->Release();
    --m_effectCount;
    m_effects[i] = m_effects[m_effectCount];
    m_effects[m_effectCount] = SnowfieldEffect{};
    return;
  }
}

bool LuaSnowfield::FindRegionApprox(const Vec4& p, float r, int32_t& id) {
  for (uint32_t k = 0; k < m_boxes.Count(); ++k) {
    if (m_boxes.At(k).Touches(p.x, p.y, r)) {
      id = m_boxes.At(k).id;
      return true;
    }
  }
  for (uint32_t k = 0; k < m_circles.Count(); ++k) {
    if (m_circles.At(k).Touches(p.x, p.y, r)) {
      id = m_circles.At(k).id;
      return true;
    }
  }
  return false;
}

SnowRegionBase* LuaSnowfield::FindAny(int32_t id) {
  if (SnowBoxRegion* box = m_boxes.Find(id)) return box;
  return m_circles.Find(id);
}

namespace {

// One kind's pass over a snapshot: regions in record order, each first
// against the effect's sphere, then its untaken particles.
template <class R>
void CullRegions(SnowRegionTable<R>& table, uint32_t mask, ParticleSnapshot& snapshot, const Vec4& centre,
                 float radius) {
  const int32_t n = snapshot.GetCount();
  for (uint32_t k = 0; k < table.Count(); ++k) {
    R& region = table.At(k);
    if ((region.cullFlags & mask) == 0 || !region.Touches(centre.x, centre.y, radius)) continue;
    for (int32_t i = 0; i < n; ++i) {
      if (snapshot.GetFlag(i) != 0) continue;
      const Vec4 p = snapshot.GetPosition(i);
      const float s = region.ignoreRadii ? 0.0f : snapshot.GetSize(i);
      if (!region.Touches(p.x, p.y, s)) continue;
      snapshot.SetFlag(i, 1);
      region.Record(p);
    }
  }
}

}  // namespace

void LuaSnowfield::CullEffect(const SnowfieldEffect& effect) {
  ParticleEmitter* emitter = effect.emitter;
  // Without live particles an emitter has no bounding sphere to test.
  if (!emitter || emitter->GetParticleCount() == 0) return;
  emitter->FillSnapshot(&m_snapshot);
  if (m_snapshot.GetCount() == 0) return;
  Vec4 centre;
  float radius;
  m_snapshot.GetBoundingSphere(centre, radius);
  CullRegions(m_boxes, effect.mask, m_snapshot, centre, radius);
  CullRegions(m_circles, effect.mask, m_snapshot, centre, radius);
  emitter->ApplySnapshotFlags(&m_snapshot);
}

void LuaSnowfield::Advance() {
  for (uint32_t k = 0; k < m_boxes.Count(); ++k) m_boxes.At(k).culledCount = 0;
  for (uint32_t k = 0; k < m_circles.Count(); ++k) m_circles.At(k).culledCount = 0;
  for (int32_t i = 0; i < m_effectCount; ++i) CullEffect(m_effects[i]);
}

// ---------------------------------------------------------------------------
// Script class

namespace {

const char* const kSnowfieldName = "LuaSnowfield";

LuaSnowfield* Self(lua_State* L, const char* method) { return SnowfieldClass::SelfObject<LuaSnowfield>(L, method); }

// Flags and masks are bit words: -1 means every bit, as does 4294967295.
uint32_t ReadBits(lua_State* L, int index) {
  const lua_Number n = frLuaReadNumber(L, index);
  return n < 0 ? uint32_t(frLuaSaturate<int32_t>(n)) : frLuaSaturate<uint32_t>(n);
}

int Advance(lua_State* L) {
  if (LuaSnowfield* s = Self(L, "Advance")) s->Advance();
  return 0;
}

int AddRegionAABB(lua_State* L) {
  LuaSnowfield* s = Self(L, "AddRegion_AABB");
  return s ? frLuaPushVisitor::ForFunction(L).VisitInteger(s->AddBox()) : 0;
}

int AddRegionCircle(lua_State* L) {
  LuaSnowfield* s = Self(L, "AddRegion_Circle");
  return s ? frLuaPushVisitor::ForFunction(L).VisitInteger(s->AddCircle()) : 0;
}

// Both answer their last argument as it was given.
int SetCullFlagsAABB(lua_State* L) {
  LuaSnowfield* s = Self(L, "SetCullFlags_AABB");
  if (!s) return 0;
  s->SetBoxFlags(frLuaReadInteger(L, 1), ReadBits(L, 2));
  if (lua_gettop(L) == 0) return 0;
  lua_pushvalue(L, lua_gettop(L));
  return 1;
}

int SetCullFlagsCircle(lua_State* L) {
  LuaSnowfield* s = Self(L, "SetCullFlags_Circle");
  if (!s) return 0;
  s->SetCircleFlags(frLuaReadInteger(L, 1), ReadBits(L, 2));
  if (lua_gettop(L) == 0) return 0;
  lua_pushvalue(L, lua_gettop(L));
  return 1;
}

int ModifyRegionAABB(lua_State* L) {
  if (LuaSnowfield* s = Self(L, "ModifyRegion_AABB"))
    s->ModifyBox(frLuaReadInteger(L, 1), frLuaReadVector(L, 2), frLuaReadVector(L, 3));
  return 0;
}

int ModifyRegionCircle(lua_State* L) {
  if (LuaSnowfield* s = Self(L, "ModifyRegion_Circle"))
    s->ModifyCircle(frLuaReadInteger(L, 1), frLuaReadVector(L, 2), float(frLuaReadNumber(L, 3)));
  return 0;
}

int RemoveRegionAABB(lua_State* L) {
  if (LuaSnowfield* s = Self(L, "RemoveRegion_AABB")) s->RemoveBox(frLuaReadInteger(L, 1));
  return 0;
}

int RemoveRegionCircle(lua_State* L) {
  if (LuaSnowfield* s = Self(L, "RemoveRegion_Circle")) s->RemoveCircle(frLuaReadInteger(L, 1));
  return 0;
}

int AddParticleEffect(lua_State* L) {
  LuaSnowfield* s = Self(L, "AddParticleEffect");
  if (!s) return 0;
  LuaSubgame* game = LuaSubgame::Current();
  LuaParticleManager* manager = game && game->World() ? game->World()->Particles() : nullptr;
  s->AddEffect(manager, frLuaReadInteger(L, 1), ReadBits(L, 2));
  return 0;
}

int RemoveParticleEffect(lua_State* L) {
  if (LuaSnowfield* s = Self(L, "RemoveParticleEffect")) s->RemoveEffect(frLuaReadInteger(L, 1));
  return 0;
}

int FindRegionApprox(lua_State* L) {
  LuaSnowfield* s = Self(L, "FindRegionApprox");
  int32_t id = -1;
  if (!s || !s->FindRegionApprox(frLuaReadVector(L, 1), float(frLuaReadNumber(L, 2)), id)) return 0;
  return frLuaPushVisitor::ForFunction(L).VisitInteger(id);
}

int GetCulledParticlePositions(lua_State* L) {
  LuaSnowfield* s = Self(L, "GetCulledParticlePositions");
  if (!s) return 0;
  Vec4 p{0, 0, 0, 0};
  const SnowRegionBase* r = s->FindAny(frLuaReadInteger(L, 1));
  const int32_t index = frLuaReadInteger(L, 2);
  if (r && index >= 1 && index <= r->culledCount && uint32_t(index) < r->culledSize) p = r->culled[index];
  frLuaPushVisitor out = frLuaPushVisitor::ForFunction(L);
  out.VisitNumber(p.x);
  return out.VisitNumber(p.y);
}

int GetNumCulledParticles(lua_State* L) {
  LuaSnowfield* s = Self(L, "GetNumCulledParticles");
  if (!s) return 0;
  const SnowRegionBase* r = s->FindAny(frLuaReadInteger(L, 1));
  return frLuaPushVisitor::ForFunction(L).VisitInteger(r ? r->culledCount : 0);
}

int SetIgnoreParticleRadii(lua_State* L) {
  LuaSnowfield* s = Self(L, "SetIgnoreParticleRadii");
  if (!s) return 0;
  if (SnowRegionBase* r = s->FindAny(frLuaReadInteger(L, 1))) r->ignoreRadii = frLuaReadBoolean(L, 2) ? 1 : 0;
  return 0;
}

void Functions(lua_State* L) {
  const struct {
    const char* name;
    lua_CFunction function;
  } kFunctions[] = {
      {"Advance", Advance},
      {"RenderDebug", frLuaNoResultMethod},
      {"AddRegion_AABB", AddRegionAABB},
      {"AddRegion_Circle", AddRegionCircle},
      {"SetCullFlags_AABB", SetCullFlagsAABB},
      {"SetCullFlags_Circle", SetCullFlagsCircle},
      {"ModifyRegion_AABB", ModifyRegionAABB},
      {"ModifyRegion_Circle", ModifyRegionCircle},
      {"RemoveRegion_AABB", RemoveRegionAABB},
      {"RemoveRegion_Circle", RemoveRegionCircle},
      {"AddParticleEffect", AddParticleEffect},
      {"RemoveParticleEffect", frLuaDeferrable<RemoveParticleEffect>},
      {"FindRegionApprox", FindRegionApprox},
      {"GetCulledParticlePositions", GetCulledParticlePositions},
      {"GetNumCulledParticles", GetNumCulledParticles},
      {"SetIgnoreParticleRadii", SetIgnoreParticleRadii},
  };
  for (const auto& f : kFunctions) frLuaSetFunction({L}, f.name, f.function, -1);
}

}  // namespace

const frLuaClassDesc kSnowfieldClass{
    .name = &kSnowfieldName, .preload = SnowfieldClass::Preload, .eq = frLuaEq, .functions = Functions};

int LuaLib_CreateSnowfield(lua_State* L) { return SnowfieldClass::PushCreated(L, LuaSnowfield::Create()); }

int LuaLib_DestroySnowfield(lua_State* L) { return SnowfieldClass::DeleteHeld<LuaSnowfield>(L); }

void LuaPreload_LuaSnowfield(lua_State* L) { SnowfieldClass::Preload(L); }
