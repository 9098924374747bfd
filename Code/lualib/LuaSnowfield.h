// The snow field: script-owned 2D regions (boxes and circles in the world's
// XY plane) that catch the particles of attached effects. Each Advance clears
// the regions' counts, then for every attached effect tests its bounding
// sphere against each region whose cull flags meet the effect's mask and only
// then its particles; a caught particle is counted and recorded by the first
// region that takes it and retired into its fade-out.
//
// Region ids: a table whose index has n entries (a power of two) gives the
// region made in entry i with serial s the id i + n x s, so an id reaches its
// record with one masked read, and a grown index keeps older ids working. An
// id is live only when its entry names a record in use that carries the id.
#pragma once
#include <cstdint>

#include "Code/lualib/LuaBinding.h"
#include "Code/world/ParticleSystem.h"
#include "core/runtime/fMaths.h"

class LuaParticleManager;

// What both kinds of region carry; the culled positions sit at 1..culledCount.
struct SnowRegionBase {
  int32_t id = -1;
  Vec4 centre{0, 0, 0, 0};
  uint32_t cullFlags = 0;
  Vec4* culled = nullptr;  // kit heap
  uint32_t culledSize = 0;
  int32_t culledCount = 0;
  uint8_t ignoreRadii = 0;

  // Counts a caught particle and records its position; the count still
  // grows when the position cannot be stored.
  void Record(const Vec4& position);
  void FreePositions();
};

struct SnowCircleRegion : SnowRegionBase {
  float radius = 0;

  bool Touches(float x, float y, float r) const {
    const float dx = x - centre.x, dy = y - centre.y, reach = radius + r;
    return reach * reach >= dx * dx + dy * dy;
  }
};

struct SnowBoxRegion : SnowRegionBase {
  Vec4 half{0, 0, 0, 0};

  bool Touches(float x, float y, float r) const {
    const float dx = x - centre.x, dy = y - centre.y;
    return (dx < 0 ? -dx : dx) <= half.x + r && (dy < 0 ? -dy : dy) <= half.y + r;
  }
};

// Records 0..count-1 are in use, in no particular order; a removed region's
// fields move to the first record past them and pass to the next region added.
template <class R>
class SnowRegionTable {
 public:
  static constexpr uint32_t kInitialSize = 16;

  SnowRegionTable() = default;
  ~SnowRegionTable();
  SnowRegionTable(const SnowRegionTable&) = delete;
  SnowRegionTable& operator=(const SnowRegionTable&) = delete;

  // The new region's id; -1 when no entry can be had (memory, or 65535 regions).
  int32_t Add();
  void Remove(int32_t id);
  // The live region with the id, else null.
  R* Find(int32_t id);

  uint32_t Count() const { return m_count; }
  uint32_t IndexSize() const { return m_size; }
  R& At(uint32_t k) { return m_records[k]; }
  const R& At(uint32_t k) const { return m_records[k]; }

 private:
  bool Grow(uint32_t size);

  R* m_records = nullptr;  // m_size records
  int32_t* m_index = nullptr;
  uint32_t m_size = 0;
  uint16_t m_count = 0;
  uint16_t m_serial = 0;
};

struct SnowfieldEffect {
  int32_t id = -1;
  ParticleEmitter* emitter = nullptr;  // counted
  uint32_t mask = 0;
};

class LuaSnowfield {
 public:
  static LuaSnowfield* Create();  // null when memory runs out
  ~LuaSnowfield();
  LuaSnowfield(const LuaSnowfield&) = delete;
  LuaSnowfield& operator=(const LuaSnowfield&) = delete;

  void Advance();

  int32_t AddBox() { return m_boxes.Add(); }
  int32_t AddCircle() { return m_circles.Add(); }
  void RemoveBox(int32_t id) { m_boxes.Remove(id); }
  void RemoveCircle(int32_t id) { m_circles.Remove(id); }
  void SetBoxFlags(int32_t id, uint32_t flags);
  void SetCircleFlags(int32_t id, uint32_t flags);
  void ModifyBox(int32_t id, const Vec4& min, const Vec4& max);
  void ModifyCircle(int32_t id, const Vec4& centre, float radius);

  // Attaches the manager's effect with the id (nothing when it names none).
  void AddEffect(LuaParticleManager* manager, int32_t id, uint32_t mask);
  // Attaches an emitter directly, as AddEffect does for a found effect.
  void AttachEmitter(int32_t id, ParticleEmitter* emitter, uint32_t mask);
  void RemoveEffect(int32_t id);
  int32_t EffectCount() const { return m_effectCount; }
  const SnowfieldEffect& EffectAt(int32_t i) const { return m_effects[i]; }

  // The first region a circle of radius r at p touches, boxes first; false for none.
  bool FindRegionApprox(const Vec4& p, float r, int32_t& id);
  // The region with the id, boxes searched first; null for none.
  SnowRegionBase* FindAny(int32_t id);
  SnowBoxRegion* FindBox(int32_t id) { return m_boxes.Find(id); }
  SnowCircleRegion* FindCircle(int32_t id) { return m_circles.Find(id); }
  SnowRegionTable<SnowBoxRegion>& Boxes() { return m_boxes; }
  SnowRegionTable<SnowCircleRegion>& Circles() { return m_circles; }

 private:
  LuaSnowfield() = default;
  void CullEffect(const SnowfieldEffect& effect);

  SnowRegionTable<SnowBoxRegion> m_boxes;
  SnowRegionTable<SnowCircleRegion> m_circles;
  SnowfieldEffect* m_effects = nullptr;  // kit heap
  int32_t m_effectSize = 0;
  int32_t m_effectCount = 0;
  ParticleSnapshot m_snapshot;  // reused from effect to effect
};

extern const frLuaClassDesc kSnowfieldClass;
using SnowfieldClass = frLuaClass<kSnowfieldClass>;

// LuaLib's CreateSnowfield: a new snow field in a wrapper, nil when it cannot be had.
int LuaLib_CreateSnowfield(lua_State* L);
// LuaLib's DestroySnowfield: a snow field given by its wrapper releases its
// emitters and is freed; every wrapper of it holds null from then on.
int LuaLib_DestroySnowfield(lua_State* L);
