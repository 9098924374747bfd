// Water bodies: boxes of water drawn as two animated meshes, a front strip
// whose upper edge waves and a surface whose rows ripple with the depth and
// whose colour fades from front to back. The world step drives one wave phase
// for every body; the vertices are written again each time a body is drawn,
// while its buffers are remade only when its box or wave flag changed and
// they are too small. Bodies in use are the first records, by ids never reused.
#pragma once
#include <cstdint>

#include "Code/world/LevelMesh.h"
#include "core/runtime/DynArray.h"
#include "core/runtime/fMaths.h"

class f3dDevice;
class f3dVertexDeclaration;
class fFragmentStage;
class fFragmentView;
class fResSymbolSource;

// Both meshes' vertex: position, the normal packed as a colour (v x 127 +
// 127 per byte: x red, y green, z blue, alpha 127), colour, texture coordinates.
struct WaterVertex {
  float position[3];
  uint32_t normal;
  uint32_t colour;
  float uv[2];
};
static_assert(sizeof(WaterVertex) == 28, "position, packed normal, colour, texture coordinates");

// Columns of 2 units and rows of 4 units of one body.
struct WaterGrid {
  uint32_t nx = 0, nz = 0;
  uint32_t StripVertices() const { return 4 * nx; }
  uint32_t StripIndices() const { return 6 * nx; }
  uint32_t SurfaceVertices() const { return nx ? 4 * (nx + nz - 1) : 0; }
  uint32_t SurfaceIndices() const { return nx ? 6 * (nx + nz - 1) : 0; }
};

// A body's mesh: the level mesh fragment, one triangle list of its own buffers.
using WaterFragment = LevelMeshFragment;

struct WaterRecord {
  uint8_t changed;
  uint8_t buffersMade;
  WaterFragment* surface;  // material "WaterTile"
  WaterFragment* strip;    // material "WaterBody"
  Vec4 boxMin, boxMax;
  int32_t id;  // -1: a free record
  uint8_t wave;
  uint32_t stripIndexCount, surfaceIndexCount;

  static WaterRecord Free();
  // The surface and strip fragments on the stage, each with its material of
  // the container and the lighting textures bound; a fragment without memory stays null.
  void CreateFragments(fFragmentStage* stage, fResSymbolSource* container);
  // Stores all three and marks the record changed when any differs.
  void SetBox(const Vec4& min, const Vec4& max, bool waveFlag);
  // Counts for the box: none for a width or depth not above 0 (or not
  // finite); capped so that no mesh needs more than 65,536 vertices.
  WaterGrid Grid() const;
  // The meshes' geometry for the phase into arrays sized by `grid`.
  void FillStrip(const WaterGrid& grid, float phase, bool cursed, WaterVertex* vertices, uint16_t* indices) const;
  void FillSurface(const WaterGrid& grid, float phase, bool cursed, WaterVertex* vertices,
                   uint16_t* indices) const;
};
static_assert(sizeof(WaterRecord) % 16 == 0, "records hold 16-byte vectors");

class WaterManager {
 public:
  static constexpr uint32_t kInitialRecords = 16;
  static constexpr float kTwoPi = 6.2831855f;

  // Meshes go to `stage` (the render set-up's second scene stage when null)
  // with materials from `container` (the overlay manager's combined one when null).
  explicit WaterManager(f3dDevice* device = nullptr, fFragmentStage* stage = nullptr,
                        fResSymbolSource* container = nullptr);
  // Releases the bodies still present, the declaration and the current pointer.
  virtual ~WaterManager();
  WaterManager(const WaterManager&) = delete;
  WaterManager& operator=(const WaterManager&) = delete;
  static WaterManager* Current();

  // The new body's id, its wave flag set; a 17th body grows the array.
  int32_t AddBody(const Vec4& boxMin, const Vec4& boxMax, int32_t unused = 0);
  void ModifyBody(int32_t id, const Vec4& boxMin, const Vec4& boxMax, bool wave);
  void RemoveBody(int32_t id);
  void SetCursedWater(bool cursed) { m_cursed = cursed ? 1 : 0; }
  // The phase moves with the world step, so held water stands still.
  virtual void Advance(float dt);
  virtual void Render(fFragmentView* view);
  // Sizes the body's buffers when it changed and writes both meshes for the
  // current phase (Render does it for every body it queues).
  void Update(WaterRecord& body);

  float Phase() const { return m_phase; }
  void SetPhase(float phase) { m_phase = phase; }
  bool Cursed() const { return m_cursed != 0; }
  int32_t BodyCount() const { return m_bodyCount; }
  uint32_t RecordCount() const { return m_records.Count(); }
  WaterRecord& Record(uint32_t index) { return m_records[index]; }
  WaterRecord* Find(int32_t id);
  f3dVertexDeclaration* Declaration() const { return m_declaration; }
  uint32_t QueuedCount() const { return m_queued; }

 private:
  void DestroyFragments(WaterRecord& body);
  fFragmentStage* Stage() const;
  fResSymbolSource* Container() const;

  DynArray<WaterRecord> m_records;
  int32_t m_nextId = 0;
  int32_t m_bodyCount = 0;
  float m_phase = 0.0f;
  uint8_t m_cursed = 0;
  f3dDevice* m_device;
  fFragmentStage* m_stage;
  fResSymbolSource* m_container;
  f3dVertexDeclaration* m_declaration = nullptr;
  uint32_t m_queued = 0;
};
