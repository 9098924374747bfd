// The 2D texture trail (object kind 7): a ring of up to 80 nodes fed by a
// script, trimmed by age (time-like) or by summed length, and turned each
// frame into a strip of quads in the 2D trail batcher. The newest node sits
// at the head slot, older ones follow upwards with wrap; node n (counted
// since creation) lives while dropped <= n < added, both u16 totals that wrap.
#pragma once
#include <cstdint>

#include "Code/LuaGameObject.h"
#include "core/fres/fResHandle.h"
#include "core/runtime/fMaths.h"

struct TrailDrawRecord;
struct frLuaClassDesc;

struct TrailNode2D {
  float x, y;
  float ageOrLength;    // seconds (time-like) or the segment length
  float segmentLength;  // from the node that was newest when this one was written
};
static_assert(sizeof(TrailNode2D) == 16, "four floats");

// The batcher's calls, replaceable so tests can record the strips.
struct TrailStripCalls {
  TrailDrawRecord* (*add)(const fResHandle* texture);
  void (*release)(TrailDrawRecord* strip);
  void (*clear)(TrailDrawRecord* strip);
  void (*build)(TrailDrawRecord* strip, const Vec4& p0, const Vec4& p1, const Vec4& p2, const Vec4& p3,
                uint32_t colour, float s0, float t0, float s1, float t1);
};

class LuaTextureTrail2D : public LuaGameObject {
 public:
  static constexpr uint32_t kMaxNodes = 80;
  static constexpr uint32_t kGrowStep = 8;

  LuaTextureTrail2D(GameObjectHandle handle, int32_t type, bool mirrored, bool delayed);
  ~LuaTextureTrail2D() override;

  void AddNode(float x, float y);
  void AdvanceNodes(float dt, float realDt);
  void Render();
  // Binds the registry's handle of the index (unbound for an unknown one)
  // and drops the strip so the next render makes one with the new texture.
  void SetTextureIndex(int32_t index);
  void SetTexture(const fResHandle& texture);  // the same, from a handle
  // Only live numbers (dropped .. added - 1, modulo 65536) are touched.
  void SetNodePos(int32_t number, float x, float y);
  void GetNodePos(int32_t number, float* x, float* y) const;

  void SetDuration(float duration) { m_duration = duration; }
  void SetTailLength(float length) { m_tailLength = length; }
  void SetWidth(float width) { m_width = width; }
  // Empties the trail when the value changes.
  void SetTimelike(bool timelike);
  // Re-sorts the manager's trail list when the depth changes; NaN is ignored.
  void SetZDepth(float depth);
  void SetAdvanceWhenPaused(bool on) { m_advanceWhenPaused = on; }
  void Reset();

  uint16_t NodesAdded() const { return m_added; }
  uint16_t NodesDropped() const { return m_dropped; }
  uint32_t Count() const { return m_count; }
  uint32_t Capacity() const { return m_capacity; }
  float Depth() const { return m_depth; }
  bool Timelike() const { return m_timelike; }
  int32_t TextureIndex() const { return m_textureIndex; }
  TrailDrawRecord* Strip() const { return m_strip; }
  // The k-th live node from the newest (k < Count()).
  const TrailNode2D& Node(uint32_t k) const { return m_nodes[(m_head + k) % m_capacity]; }

  // Null restores the real batcher.
  static void SetStripCalls(const TrailStripCalls* calls);
  // The script class "LuaTextureTrail2D" (base "LuaGameObject").
  static const frLuaClassDesc& ScriptClass();
  // Pushes the trail's one script wrapper.
  void PushTracked(lua_State* L);

  // Enters the kind-7 entry with the object manager.
  static bool RegisterKind();
  static void UnregisterKind();

 private:
  TrailNode2D& NodeAt(uint32_t k) { return m_nodes[(m_head + k) % m_capacity]; }
  bool Live(int32_t number, uint32_t* k) const;
  void Keep(uint32_t kept);

  int32_t m_textureIndex = 0;
  fResHandle m_texture;
  TrailDrawRecord* m_strip = nullptr;
  float m_depth = 1.0f;
  float m_width = 0.0f;
  TrailNode2D* m_nodes = nullptr;
  uint8_t m_count = 0;
  uint8_t m_head = 7;
  uint8_t m_capacity = 0;
  bool m_timelike = false;
  float m_duration = 0.0f;
  float m_tailLength = 0.0f;
  uint16_t m_added = 0;
  uint16_t m_dropped = 0;
  bool m_advanceWhenPaused = false;
};
