// Volume bodies: boxes of level scenery that scripts place and reshape, each
// drawn as a front face (at the box's near side, two colour bands from the
// top) and a top face tiled along the depth, with a material apiece. Bodies
// in use are the first records of the array, addressed by ids that are never
// reused; removing one moves the last into its record. Every visible body is
// rebuilt each time the main view draws it.
#pragma once
#include <cstdint>

#include "Code/world/LevelMesh.h"
#include "core/runtime/DynArray.h"
#include "core/runtime/f3dColour.h"
#include "core/runtime/fMaths.h"

class f3dDevice;
class f3dVertexDeclaration;
class fFragmentStage;
class fFragmentView;
class fResSymbolSource;

// Both faces' vertex: position, normal, colour, texture coordinates.
struct VolumeBodyVertex {
  float position[3];
  float normal[3];
  uint32_t colour;  // packed f3dColour
  float uv[2];
};
static_assert(sizeof(VolumeBodyVertex) == 36, "position, normal, colour, texture coordinates");

// A body's face: the level mesh fragment, one triangle list of its own buffers.
using VolumeBodyFragment = LevelMeshFragment;

struct VolumeBody {
  static constexpr uint32_t kFrontVertices = 8;
  static constexpr uint32_t kFrontIndices = 12;
  // The most depth tiles one body draws (4 vertices a tile, 16-bit indices).
  static constexpr uint32_t kMaxTopTiles = kLevelMeshMaxVertices / 4;

  int32_t id;  // -1: a free record
  float tileSize;
  Vec4 boxMin, boxMax;
  uint8_t changed;
  uint8_t buffersMade;
  f3dColour frontColours[3];  // top, middle, bottom
  f3dColour topColours[2];    // front (box min z), back (box max z)
  float bandHeight;
  int32_t tilingStyle;
  VolumeBodyFragment* front;
  VolumeBodyFragment* top;
  uint32_t frontIndexCount, frontVertexCount, topIndexCount, topVertexCount;

  // A free record with the defaults a new body takes.
  static VolumeBody Free();
  // Stores each corner that differs from the stored one and marks the body changed.
  void SetBox(const Vec4& min, const Vec4& max);
  void SetFrontVertexDiffuse(f3dColour topColour, f3dColour middle, f3dColour bottom, float band);
  void SetTopVertexDiffuse(f3dColour frontColour, f3dColour back);
  // The front and top fragments on the stage, each with its material of the
  // container and the lighting textures bound; a fragment without memory stays null.
  void CreateFragments(fFragmentStage* stage, fResSymbolSource* container, const char* frontMaterial,
                       const char* topMaterial);

  // Depth tiles of the top face: 0 for a depth not above 0, at most kMaxTopTiles.
  uint32_t TopTiles() const;
  // The two faces' geometry into arrays of kFrontVertices / kFrontIndices
  // and 4 / 6 per top tile.
  void FillFront(VolumeBodyVertex* vertices, uint16_t* indices) const;
  void FillTop(VolumeBodyVertex* vertices, uint16_t* indices, uint32_t tiles) const;
};
static_assert(sizeof(VolumeBody) % 16 == 0, "records hold 16-byte vectors");

class VolumeBodyManager {
 public:
  static constexpr uint32_t kInitialRecords = 16;

  // Bodies go to `stage` (the render set-up's first scene stage when null)
  // with materials from `container` (the overlay manager's combined one when null).
  explicit VolumeBodyManager(f3dDevice* device = nullptr, fFragmentStage* stage = nullptr,
                             fResSymbolSource* container = nullptr);
  // Releases the bodies still present, the declaration and the current pointer.
  virtual ~VolumeBodyManager();
  VolumeBodyManager(const VolumeBodyManager&) = delete;
  VolumeBodyManager& operator=(const VolumeBodyManager&) = delete;
  static VolumeBodyManager* Current();

  // The new body's id; a 17th body grows the array. `unused` is not read.
  int32_t Add(const Vec4& boxMin, const Vec4& boxMax, const char* frontMaterial, const char* unused,
              const char* topMaterial);
  // The body with the id, or a scratch record that is never drawn.
  VolumeBody* Find(int32_t id);
  void Remove(int32_t id);
  // A size not above 0.001 (or not finite) keeps the old one.
  void SetTextureTileSize(int32_t id, float size);
  void SetTilingStyle(int32_t id, int32_t style);
  // Rebuilds and queues every body in use whose box the view may see.
  virtual void Render(fFragmentView* view);

  int32_t BodyCount() const { return m_bodyCount; }
  uint32_t RecordCount() const { return m_records.Count(); }
  VolumeBody& Record(uint32_t index) { return m_records[index]; }
  f3dVertexDeclaration* Declaration() const { return m_declaration; }
  // Fragments queued since construction; the render hook's only trace.
  uint32_t QueuedCount() const { return m_queued; }

  // Makes the body's buffers for its current box and fills them (Render
  // does it for every body it queues).
  void Rebuild(VolumeBody& body);

 private:
  void DestroyFragments(VolumeBody& body);
  fFragmentStage* Stage() const;
  fResSymbolSource* Container() const;

  DynArray<VolumeBody> m_records;
  int32_t m_nextId = 0;
  int32_t m_bodyCount = 0;
  f3dDevice* m_device;
  fFragmentStage* m_stage;
  fResSymbolSource* m_container;
  f3dVertexDeclaration* m_declaration = nullptr;
  VolumeBody m_scratch;
  uint32_t m_queued = 0;
};
