// The sprite batcher of the 2D objects. AddSprite writes a sprite's two
// triangles straight into the vertex buffer when its texture is the batch's
// and it overlaps no sprite held back; otherwise it holds the sprite back in
// a 16-record queue, so overlapping sprites always draw in submission order.
//
// The drawing side: the render set-up owns one renderer. A pass (one per 2D
// render of a view) writes into a frame-lifetime vertex store and records
// batches {texture, first vertex, count, view matrix}; the game's final node
// draws them with the sprite effect and then discards the frame. Inside a
// pass the batcher never drops a sprite for want of a queue record or a
// held-back rectangle: it drains (closes the batch, takes the queue head's
// texture, clears the rectangles, flushes, until the queue is empty) and goes
// on; a full store region closes the batch and continues in a new region.
#pragma once
#include <cstdint>

#include "core/runtime/DynArray.h"
#include "core/runtime/fMaths.h"

class f3dTexture;
struct fTextureResource;

// 24 bytes in the vertex buffer; z is 0.5 in every sprite vertex.
struct SpriteVertex {
  float x, y, z;
  uint32_t colour;  // A8R8G8B8
  float u, v;
};
static_assert(sizeof(SpriteVertex) == 24, "sprite vertex");

struct SpriteBounds {
  float minX, minY, maxX, maxY;
};

// One draw of the final node.
struct SpriteBatch {
  f3dTexture* texture;         // a counted reference; null draws untextured
  const SpriteVertex* first;   // in the frame's vertex store
  uint32_t count;
  Matrix44 matrix;             // the pass's 2D view matrix
};

// Vertex regions for one frame. Regions are handed out in order; when a
// frame needed more than one, the store becomes one region of their whole
// size for the next frame.
class SpriteVertexStore {
 public:
  static constexpr uint32_t kFirstRegionVertices = 6 * 1024;
  static constexpr uint32_t kMaxRegions = 64;
  explicit SpriteVertexStore(uint32_t regionVertices = kFirstRegionVertices);
  ~SpriteVertexStore();
  SpriteVertexStore(const SpriteVertexStore&) = delete;
  SpriteVertexStore& operator=(const SpriteVertexStore&) = delete;

  // The next free region as [write, end); false when memory runs out.
  bool NextRegion(SpriteVertex*& write, SpriteVertex*& end);
  void EndFrame();
  uint32_t RegionsUsed() const { return m_used; }
  uint32_t FirstRegionVertices() const { return m_count ? m_sizes[0] : m_regionVertices; }

 private:
  void FreeAll();
  uint32_t m_regionVertices;
  SpriteVertex* m_regions[kMaxRegions] = {};
  uint32_t m_sizes[kMaxRegions] = {};
  uint32_t m_count = 0;  // regions allocated
  uint32_t m_used = 0;   // regions handed out this frame
};

class SpriteRenderer {
 public:
  static constexpr int32_t kSlots = 16;

  // Becomes the process-wide renderer when there is none.
  explicit SpriteRenderer(uint32_t regionVertices = SpriteVertexStore::kFirstRegionVertices);
  virtual ~SpriteRenderer();
  SpriteRenderer(const SpriteRenderer&) = delete;
  SpriteRenderer& operator=(const SpriteRenderer&) = delete;

  // Corners c0..c3 are bottom-left, bottom-right, top-left, top-right; the
  // texel rectangle is in texels of the texture's stored size (v flipped).
  // A texture of null uses the raw texel numbers.
  virtual void AddSprite(const Vec4& c0, const Vec4& c1, const Vec4& c2, const Vec4& c3, uint32_t colour,
                 const fTextureResource* texture, uint16_t tu0, uint16_t tv0, uint16_t tu1, uint16_t tv1);
  // One pass over the queue: writes every sprite that may go now. With no
  // vertex buffer the queue is discarded.
  void Flush();

  // ---- the drawing side's controls (a pass sets them itself) ----
  void SetVertexBuffer(SpriteVertex* write, SpriteVertex* end) {
    m_write = write;
    m_end = end;
  }
  SpriteVertex* WritePosition() const { return m_write; }
  void SetBatchTexture(const fTextureResource* texture) { m_batchTexture = texture; }
  const fTextureResource* BatchTexture() const { return m_batchTexture; }
  void ClearHeldBack() { m_heldCount = 0; }
  int32_t HeldBackCount() const { return m_heldCount; }
  int32_t QueuedCount() const;

  // ---- passes over the frame's store ----
  void BeginPass(const Matrix44& view);
  // Drains the queue and closes the pass's last batch.
  void EndPass();
  bool InPass() const { return m_inPass; }
  const DynArray<SpriteBatch>& Batches() const { return m_batches; }
  // After the frame's draw: releases the batches and renews the store.
  void EndFrame();
  SpriteVertexStore& Store() { return m_store; }

 private:
  struct Queued {
    int32_t next;
    const fTextureResource* texture;
    Vec4 corners[4];
    uint32_t colour;
    uint16_t tu0, tv0, tu1, tv1;
  };

  bool OverlapsHeld(const SpriteBounds& b) const;
  bool TryWrite(const Vec4* corners, uint32_t colour, const fTextureResource* texture, uint16_t tu0, uint16_t tv0,
                uint16_t tu1, uint16_t tv1, const SpriteBounds& b);
  void Write(const Vec4* corners, uint32_t colour, const fTextureResource* texture, uint16_t tu0, uint16_t tv0,
             uint16_t tu1, uint16_t tv1);
  void HoldBack(const Vec4* corners, uint32_t colour, const fTextureResource* texture, uint16_t tu0, uint16_t tv0,
                uint16_t tu1, uint16_t tv1, const SpriteBounds& b);
  void Drain();
  void CloseBatch();

  SpriteBounds m_held[kSlots];
  int32_t m_heldCount = 0;
  SpriteVertex* m_write = nullptr;
  SpriteVertex* m_end = nullptr;
  const fTextureResource* m_batchTexture = nullptr;
  Queued m_queue[kSlots];
  int32_t m_head = -1, m_tail = -1, m_free = 0;

  bool m_inPass = false;
  SpriteVertex* m_batchStart = nullptr;
  Matrix44 m_matrix{};
  DynArray<SpriteBatch> m_batches;
  SpriteVertexStore m_store;
};

// The render set-up's renderer; null when none exists.
SpriteRenderer* GetSpriteRenderer();

// A pass's matrix: the 2D view matrix, then the current screen cell's view
// and projection (as the GUI draws), into clip space.
Matrix44 SpritePassMatrix(const Matrix44& view2D);

// The bounds of four corners.
SpriteBounds SpriteCornerBounds(const Vec4& c0, const Vec4& c1, const Vec4& c2, const Vec4& c3);
