// The static scenery of a level: pieces of terrain and architecture with
// distance levels of detail, instanced props in chunks, named portal regions
// and groups, its own buffers and vertex layouts. A kit resource of type
// "landscape" streaming one main block, one block per geometry block and one
// per instance chunk; every address word below is filled when its block is
// laid out at load, after its counts were checked against the block's size.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/runtime/fMemory.h"
#include "core/runtime/fPtr32.h"

class f3dDevice;
class f3dIndexBuffer;
class f3dVertexBuffer;
class f3dVertexDeclaration;
class fResType;
class fFragmentCounted;
class frModelTextureSet;
class fFragmentPassClient;
class fFragmentRenderLayer;
class RenderBindingBlock;
class fFragmentView;
class fFragmentOcclusionQuery;

// Block ids of a landscape's entries.
constexpr uint32_t kLandscapeGeometryBlock = 0x10000;
constexpr uint32_t kLandscapeChunkBlock = 0x20000;

struct fLandscapeLevel {  // a piece's level of detail
  uint32_t geometryId;    // the geometry item drawn at this level
  uint32_t unused;
  float maxDistance;  // the largest camera distance the level is used at
};
static_assert(sizeof(fLandscapeLevel) == 12);

struct fLandscapePiece {
  float axes[3][3];
  float boxMin[3], boxMax[3];
  fPtr32<fLandscapeLevel> levels;
  uint16_t levelCount;
  uint16_t unused;
};
static_assert(sizeof(fLandscapePiece) == 68);

struct fLandscapeSubList {  // the 8-byte records and portal leaves: items and their count
  fPtr32<uint8_t> items;
  uint16_t count;
  uint16_t unused;
};
static_assert(sizeof(fLandscapeSubList) == 8);

struct fLandscapeTreeNode {
  float boxMin[3], boxMax[3];
  uint16_t first;       // first draw index
  uint16_t endCrossing; // draw end when the box crosses the view
  uint16_t endInside;   // draw end when the box lies inside it
  uint16_t childFirst, childEnd;  // positions of its children in the index list
  uint16_t unused;
};
static_assert(sizeof(fLandscapeTreeNode) == 36);

// A visibility tree: 68 bytes in the main block, 64 in geometry blocks.
struct fLandscapeTree {
  float axes[3][3];
  float origin[3];
  fPtr32<fLandscapeTreeNode> nodes;
  fPtr32<uint32_t> indices;
  uint16_t nodeCount, indexCount;
  uint16_t stackA, stackB;
};
static_assert(sizeof(fLandscapeTree) == 64);

// The explicit stack of a tree walk, for as many entries as the tree can
// push when every node and leaf is reached once: small trees keep it inline,
// larger ones take a block (or, without memory, the inline slots). A push
// past it comes only from a list that names a node twice, and is dropped.
class fLandscapeWalkStack {
 public:
  explicit fLandscapeWalkStack(uint32_t entries)
      : m_heap(entries > kInline ? static_cast<uint16_t*>(MemAlloc(2 * size_t(entries))) : nullptr),
        m_capacity(m_heap ? entries : entries < kInline ? entries : kInline) {}
  ~fLandscapeWalkStack() { MemFree(m_heap); }
  fLandscapeWalkStack(const fLandscapeWalkStack&) = delete;
  fLandscapeWalkStack& operator=(const fLandscapeWalkStack&) = delete;
  void Push(uint16_t entry) {
    if (m_depth < m_capacity) (m_heap ? m_heap : m_inline)[m_depth++] = entry;
  }
  bool Empty() const { return m_depth == 0; }
  uint16_t Pop() { return (m_heap ? m_heap : m_inline)[--m_depth]; }

 private:
  static constexpr uint32_t kInline = 256;
  uint16_t m_inline[kInline];
  uint16_t* m_heap;
  uint32_t m_capacity, m_depth = 0;
};

struct fLandscapePortalNode {
  float plane[4];  // normal and distance
  uint16_t front, back;  // 0xFFFF none; bit 15 a leaf
};
static_assert(sizeof(fLandscapePortalNode) == 20);

struct fLandscapeRegion {
  fPtr32<fLandscapePortalNode> nodes;
  fPtr32<fLandscapeSubList> leaves;  // each leaf: its planes (16 bytes each)
  uint32_t name;  // string offset, 0xFFFFFFFF unnamed
  uint16_t nodeCount, leafCount;
  uint16_t root;
  uint16_t unused[3];
};
static_assert(sizeof(fLandscapeRegion) == 24);

struct fLandscapeGroup {
  fPtr32<uint8_t> items;  // 60 bytes each
  uint32_t name;
  uint16_t streamOffset, startIndex, primitiveCount;  // its hull in index and vertex buffer 0
  uint16_t itemCount;
};
static_assert(sizeof(fLandscapeGroup) == 16);

struct fLandscapeGeometryItem {
  fPtr32<uint32_t> list;
  uint16_t listCount;
  uint16_t id;
  uint32_t declaration;  // low 16 bits: the landscape declaration its vertices use
};
static_assert(sizeof(fLandscapeGeometryItem) == 12);

struct fLandscapeGeometryBlock {
  fPtr32<uint8_t> data;
  fPtr32<uint8_t> leading;
  fPtr32<f3dIndexBuffer> indices;
  fPtr32<f3dVertexBuffer> vertices;
  fPtr32<fLandscapeGeometryItem> items;
  fPtr32<uint8_t> itemsA;  // 16-byte items
  fPtr32<uint8_t> itemsB;  // 16-byte items
  fPtr32<fLandscapeTree> trees;
  uint32_t dataSize;
  uint32_t leadingSize;
  uint32_t indexBytes, vertexBytes;
  uint32_t unused;
  uint16_t itemCount, countA, countB, treeCount;
};
static_assert(sizeof(fLandscapeGeometryBlock) == 60);

struct fLandscapeChunkItem {
  fPtr32<uint8_t> packed;  // its packed geometry block
  uint32_t id;
};

// A chunk item is one kind of prop placed many times. Its packed geometry
// block carries the prop in three of its arrays (the others are laid out and
// kept): the 24-byte records are its levels of detail, the 52-byte records
// its instance ranges and the trailing byte array its instances, 20 bytes
// each. A level names a geometry item whose whole tree (the root's inside
// range) draws the prop; a range boxes the instances [first, end) it holds
// in the landscape's frame, so ranges outside the view are skipped whole.
struct fLandscapePropLevel {
  fLandscapeLevel level;  // as a piece's: geometry id first, distance limit at 8
  uint32_t unused[3];
};
static_assert(sizeof(fLandscapePropLevel) == 24);

struct fLandscapePropRange {
  float boxMin[3], boxMax[3];
  uint32_t first, end;  // instances of the item
  uint32_t unused[5];
};
static_assert(sizeof(fLandscapePropRange) == 52);

// Where one prop stands in the landscape: its position, and its rotation as
// a quaternion (x, y, z, w) of signed 16-bit components scaled by 1/32767.
// These 20 bytes are also what an instanced draw streams per instance.
struct fLandscapePropInstance {
  float position[3];
  int16_t rotation[4];
};
static_assert(sizeof(fLandscapePropInstance) == 20);

// The prop arrays of a laid-out chunk item.
struct fLandscapeProp {
  const fLandscapePropLevel* levels;
  const fLandscapePropRange* ranges;
  const fLandscapePropInstance* instances;
  uint32_t levelCount, rangeCount, instanceCount;
};
fLandscapeProp fLandscapePropOf(const fLandscapeChunkItem& item);
// Whether a relocated item block's prop arrays hold together: every range
// inside the whole instance records of its byte array.
bool fLandscapePropFits(const uint8_t* packed);
struct Matrix44;
// The prop's frame in the landscape: its rotation rows and its position.
Matrix44 fLandscapePropFrame(const fLandscapePropInstance& prop);
struct fLandscapeChunk {
  fPtr32<uint8_t> data;
  fPtr32<fLandscapeChunkItem> items;
  uint32_t dataSize;
  uint32_t unused;
  uint16_t itemCount;
  uint16_t unused2;
};
static_assert(sizeof(fLandscapeChunk) == 20);

struct fLandscape {
  fPtr32<uint8_t> main;
  fPtr32<const char> strings;
  fPtr32<fLandscapePiece> pieces;
  fPtr32<fLandscapeSubList> records8;
  fPtr32<uint8_t> records24;
  fPtr32<fLandscapeTree> tree;  // present when the 24-byte records are
  fPtr32<fLandscapeGeometryBlock> geometryBlocks;
  fPtr32<fLandscapeChunk> chunks;
  fPtr32<fPtr32<fLandscapeGeometryItem>> geometryById;
  fPtr32<fPtr32<fLandscapeChunkItem>> chunkById;
  fPtr32<uint32_t> words;
  fPtr32<fPtr32<f3dVertexDeclaration>> declarations;
  fPtr32<fLandscapeRegion> regions;
  fPtr32<fLandscapeGroup> groups;
  fPtr32<f3dIndexBuffer> index0;
  fPtr32<f3dVertexBuffer> vertex0;
  fPtr32<f3dIndexBuffer> index1;
  fPtr32<f3dVertexBuffer> vertex1;
  uint16_t mainSize;
  uint16_t declarationBlockSize;
  uint16_t index0Bytes, vertex0Bytes, index1Bytes, vertex1Bytes;
  uint16_t stringBytes;
  uint16_t pieceCount;
  uint16_t count8;
  uint16_t count24;
  uint16_t geometryCount;
  uint16_t chunkCount;
  uint16_t geometryTableCount, chunkTableCount, wordCount, declarationCount;
  uint16_t regionCount;
  uint16_t groupCount;
  std::atomic<uint32_t> liveInstances;

  // The portal region (or group) whose name is `name`; a null name finds the
  // first unnamed one; -1 when none.
  static int32_t FindNodeByName(const fLandscape* landscape, const char* name);
  static int32_t FindGroupByName(const fLandscape* landscape, const char* name);
  // Materials: word i of the table at 40 is the string-table offset of the
  // material name of binding entry i (the pieces in order, then the chunk
  // items by id), 0xFFFFFFFF for none; the layout refuses any other word.
  // Null past the table or for an entry without a name.
  static const char* MaterialName(const fLandscape* landscape, uint32_t entry);
  // The binding entries the landscape stage reads (pieces and chunk item
  // ids), or the named ones when there are more, at most 0x3FFF.
  static uint32_t BindingEntryCount(const fLandscape* landscape);
  // The level of detail of a piece drawn at a camera distance: from the
  // lowest allowed one, the first whose limit is above the distance and whose
  // geometry is loaded; -1 when none is.
  static int32_t SelectLevel(const fLandscape* landscape, const fLandscapePiece& piece, uint32_t lowest, float distance);
  // The geometry block that holds a loaded geometry item, and the item's
  // index in it (which is also its tree's); null for none.
  static const fLandscapeGeometryBlock* GeometryBlockOf(const fLandscape* landscape,
                                                        const fLandscapeGeometryItem* item, uint32_t* index);
  // Whether the landscape stage draws a triangle of some level of the piece,
  // at some distance and view: the level's geometry is loaded, its tree seen
  // whole (its root inside the view, or every node crossing it) gives a
  // strip of three indices or more inside its block's index buffer, and the
  // item's vertex layout and the block's vertex buffer give whole vertices.
  // A piece without one draws nothing; what its material draws is the
  // binder's to tell.
  static bool PieceDraws(const fLandscape* landscape, const fLandscapePiece& piece);
  // Whether some piece draws: without one the landscape is no ground.
  static bool AnyPieceDraws(const fLandscape* landscape);
  // The same over a prop's levels.
  static int32_t SelectPropLevel(const fLandscape* landscape, const fLandscapeProp& prop, uint32_t lowest,
                                 float distance);
  // Whether a sphere (centre in the landscape's frame) lies in region r.
  static bool SphereInRegion(const fLandscape* landscape, uint32_t region, const float centre[3], float radius);
};
static_assert(sizeof(fLandscape) == 112, "landscape record");

// Lays a main block out in place (the record's counts against its size);
// false, with nothing of the record's address words changed, when the counts
// do not fit. Exposed for the fuzz target.
bool fLandscapeLayOutMain(fLandscape* landscape, uint8_t* block, uint32_t size);
bool fLandscapeLayOutGeometry(fLandscapeGeometryBlock* record, uint8_t* data, uint32_t size);
bool fLandscapeLayOutChunk(fLandscapeChunk* record, uint8_t* data, uint32_t size);

bool RegisterLandscapeType(f3dDevice* device);
void UnregisterLandscapeType();
fResType* LandscapeType();

struct f3dxFrustum;
struct Vec4;
class fLandscapeInstance;

struct Matrix44;
// The piece's frame in the world: its axes, then the instance's transform.
Matrix44 fLandscapePieceFrame(const fLandscapeInstance& instance, const fLandscapePiece& piece);

// A piece seen by a view, with the level of detail it is drawn at.
struct fLandscapeVisiblePiece {
  uint32_t piece;
  uint32_t level;
};
// The pieces of an instance's landscape that the frustum does not reject,
// each placed by its axes and the instance's transform, with the level of
// detail picked at the distance from the camera to the nearest point of its
// box (from level `lowest`); pieces with no loaded level are left out.
// Writes up to `capacity` and returns how many were written.
uint32_t fLandscapeCullPieces(const fLandscapeInstance& instance, const f3dxFrustum& frustum, const Vec4& camera,
                              uint32_t lowest, fLandscapeVisiblePiece* out, uint32_t capacity);

// A placed landscape: its transform, the scenery object that placed it, the
// per-pass table and the binding block.
class fLandscapeInstance {
 public:
  fLandscapeInstance(void* owner, fLandscape* landscape);
  virtual ~fLandscapeInstance();
  fLandscapeInstance(const fLandscapeInstance&) = delete;
  fLandscapeInstance& operator=(const fLandscapeInstance&) = delete;

  // Stores a client (reference raised) for a pass, releasing the previous
  // one; the per-pass table is made from the layer on first use.
  void SetPassClient(fFragmentRenderLayer* layer, uint32_t passIndex, fFragmentPassClient* client);
  frModelTextureSet* PassClients() const { return m_clients; }
  // Raises the new block's count and releases the old one.
  void SetBindingBlock(RenderBindingBlock* block);
  RenderBindingBlock* BindingBlock() const { return m_binding; }
  // Hands the instance to the view's landscape stage for this frame: with a
  // query, through it (its hull drawn unless the camera is inside its
  // region, gated by last frame's answer; call the query's Prepare first);
  // without, drawn ungated from level `lowest`. False when the view has no
  // landscape stage or memory ran out.
  bool SubmitToView(fFragmentView* view, fFragmentOcclusionQuery* query, uint32_t value, uint32_t lowest = 0);
  fLandscape* Landscape() const { return m_landscape; }
  void* Owner() const { return m_owner; }

  float rotation[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  float position[4] = {0, 0, 0, 0};

 private:
  void* m_owner;
  fLandscape* m_landscape;
  RenderBindingBlock* m_binding = nullptr;
  frModelTextureSet* m_clients = nullptr;
};
