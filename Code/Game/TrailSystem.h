// 3D trails: a fixed pool of 25 trail records lent to scripts, each a ring of
// up to 128 edge-point pairs trimmed by age or length, drawn as an indexed
// triangle list (three vertices a node: A, the midpoint, B). All trails share
// one static 16-bit index buffer and take 384-vertex buffers from a pool; a
// record keeps its buffer, renderable and material across users.
#pragma once
#include <cstdint>

#include "Code/LuaGameObject.h"
#include "core/fFragment/FragmentMaterial.h"
#include "core/fFragment/fFragmentMaterialCache.h"
#include "core/runtime/fMaths.h"

class f3dDevice;
class f3dIndexBuffer;
class f3dVertexBuffer;
class f3dVertexDeclaration;
class fFragmentStage;
class fFragmentView;
class fResSymbolSource;
struct frLuaClassDesc;
struct lua_State;

// A vector3 kept in 16 bytes, without the alignment a Vec4 asks of the heap.
struct TrailPoint3 {
  float x, y, z, w;
};

struct TrailNode3D {
  TrailPoint3 a;  // edge point A
  TrailPoint3 b;  // edge point B
  float ageOrLength;    // seconds (time-like) or the segment length
  float segmentLength;  // between this node's midpoint and the previous newest one's
};

struct TrailVertex3D {
  float x, y, z;
  float u, v;
};
static_assert(sizeof(TrailVertex3D) == 20, "position and texture coordinate");

// A pooled vertex buffer; listed in the pool while no trail holds it.
struct TrailBufferEntry {
  TrailBufferEntry* next = nullptr;
  TrailBufferEntry* previous = nullptr;
  f3dVertexBuffer* buffer = nullptr;
};

class TrailRenderable : public fFragmentRenderable {
 public:
  TrailRenderable(fFragmentStage* stage, const fResHandle& material);
  // Gives its vertex buffer back to the end of the pool.
  ~TrailRenderable() override;
  void Setup(f3dDevice* device) override { BindBuffers(device); }
  void Draw(f3dDevice* device) override;
  // The shared index buffer and the trail's vertex buffer on stream 0.
  void BindBuffers(f3dDevice* device);

  TrailBufferEntry* m_vertices = nullptr;
  uint32_t m_vertexCount = 0;
  uint32_t m_indexCount = 0;
};

class LuaTextureTrail3D {
 public:
  static constexpr uint32_t kMaxNodes = 128;
  static constexpr uint32_t kInitialNodes = 64;

  LuaTextureTrail3D();
  ~LuaTextureTrail3D();
  LuaTextureTrail3D(const LuaTextureTrail3D&) = delete;
  LuaTextureTrail3D& operator=(const LuaTextureTrail3D&) = delete;

  void AddNode(const Vec4& a, const Vec4& b);
  void Advance(float step);
  // A style name, or any material name; null keeps the material.
  void SetStyle(const char* name);
  // Fills the renderable's vertex buffer; false without a renderable or with
  // fewer than two nodes.
  bool BuildGeometry();
  void SubmitRender(fFragmentView* view, bool mainView);

  void SetDuration(float duration) { m_duration = duration; }
  // Empties the trail, whatever the value was.
  void SetTimelike(bool timelike) {
    m_timelike = timelike;
    Reset();
  }
  void Reset() {
    m_head = 0;
    m_count = 0;
  }

  uint32_t Count() const { return m_count; }
  uint32_t Capacity() const { return m_capacity; }
  bool Timelike() const { return m_timelike; }
  const TrailNode3D& Node(uint32_t k) const { return m_nodes[(m_head + k) & (Capacity() - 1)]; }
  TrailRenderable* Renderable() const { return m_renderable; }
  const FragmentMaterialHandle& Material() const { return m_material; }

  ObjectListNode m_listNode;

  // The script side (class "LuaTextureTrail3D"): pushes a record from the
  // pool, or the shared "LuaFakeTextureTrail3D" placeholder when it is empty.
  static void PushAcquired(lua_State* L);
  // Gives the record of a live wrapper at the index back to the pool; false
  // for anything else.
  static bool DestroyFromScript(lua_State* L, int index);
  static const frLuaClassDesc& ScriptClass();
  static const frLuaClassDesc& FakeScriptClass();

 private:
  TrailNode3D& NodeAt(uint32_t k) { return m_nodes[(m_head + k) & (Capacity() - 1)]; }
  void MakeRenderable();

  FragmentMaterialHandle m_material;
  TrailNode3D* m_nodes = nullptr;
  uint32_t m_capacity = 0;  // a power of two
  uint16_t m_head = 0;
  uint16_t m_count = 0;
  bool m_timelike = true;
  float m_duration = 0.0f;
  TrailRenderable* m_renderable = nullptr;
};

namespace TrailSystem {
constexpr uint32_t kSegments = 127;
constexpr uint32_t kIndexCount = kSegments * 9;  // 1143
constexpr uint32_t kPoolVertices = 384;
constexpr uint32_t kPoolTrails = 25;

// A record from the free pool, now in the manager's 3D-trail list; null when
// the pool is empty or the system is not running.
LuaTextureTrail3D* AcquireTrail();
// Back to the end of the free pool, emptied and out of the manager's list;
// its script wrappers go dead first, so they cannot drive the next user.
LuaTextureTrail3D* ReleaseTrail(LuaTextureTrail3D* trail);
bool BuildIndexBuffer(f3dDevice* device, uint32_t segments);
bool FillVertexBufferPool(f3dDevice* device, uint32_t vertexCount, uint32_t bufferCount);
TrailBufferEntry* TakeVertexBuffer(uint32_t vertexCount);
void GiveBackVertexBuffer(TrailBufferEntry* entry);
void FreeVertexBufferPool();

// The stage that trail renderables draw in (the render set-up's 3D stage).
void SetStage(fFragmentStage* stage);

f3dIndexBuffer* IndexBuffer();
f3dVertexDeclaration* Declaration();
uint32_t FreeTrailCount();
uint32_t FreeBufferCount();
}  // namespace TrailSystem

void TrailSystemInitialise(f3dDevice* device, fResSymbolSource* container);
void TrailSystemShutdown();
