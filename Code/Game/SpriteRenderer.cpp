// The sprite batcher and its frame store (see the header). The queue is a
// list linked by record index; records not in it form the free list.
#include "Code/Game/SpriteRenderer.h"

#include <algorithm>

#include "Code/Game/Screen.h"
#include "core/device/f3dSurface.h"
#include "core/fFragment/fTextureResource.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"

namespace {

SpriteRenderer* g_renderer = nullptr;
bool g_reportedHeld = false, g_reportedFlush = false, g_reportedEnd = false;

}  // namespace

SpriteBounds SpriteCornerBounds(const Vec4& c0, const Vec4& c1, const Vec4& c2, const Vec4& c3) {
  return {std::min(std::min(c0.x, c1.x), std::min(c2.x, c3.x)), std::min(std::min(c0.y, c1.y), std::min(c2.y, c3.y)),
          std::max(std::max(c0.x, c1.x), std::max(c2.x, c3.x)), std::max(std::max(c0.y, c1.y), std::max(c2.y, c3.y))};
}

Matrix44 SpritePassMatrix(const Matrix44& view2D) {
  Matrix44 view, projection;
  if (!GetCurrentCellViewProjection(&view, &projection)) return view2D;
  Matrix44 m, out;
  for (int r = 0; r < 4; ++r) m.row[r] = Mat44TransformVec4(view2D.row[r], view);
  for (int r = 0; r < 4; ++r) out.row[r] = Mat44TransformVec4(m.row[r], projection);
  return out;
}

// ---- store ---------------------------------------------------------------------

SpriteVertexStore::SpriteVertexStore(uint32_t regionVertices)
    : m_regionVertices(std::max<uint32_t>(6, regionVertices / 6 * 6)) {}

SpriteVertexStore::~SpriteVertexStore() { FreeAll(); }

void SpriteVertexStore::FreeAll() {
  for (uint32_t r = 0; r < m_count; ++r) MemFree(m_regions[r]);
  m_count = m_used = 0;
}

bool SpriteVertexStore::NextRegion(SpriteVertex*& write, SpriteVertex*& end) {
  if (m_used == m_count) {
    if (m_count == kMaxRegions) return false;
    const uint32_t size = m_count ? m_sizes[0] : m_regionVertices;
    void* block = MemAllocAligned(16, size_t(size) * sizeof(SpriteVertex));
    if (!block) return false;
    m_regions[m_count] = static_cast<SpriteVertex*>(block);
    m_sizes[m_count++] = size;
  }
  write = m_regions[m_used];
  end = write + m_sizes[m_used];
  ++m_used;
  return true;
}

void SpriteVertexStore::EndFrame() {
  if (m_used > 1) {
    // One region as large as every region this frame took, so the next
    // frame of the same scene writes without a break.
    uint64_t total = 0;
    for (uint32_t r = 0; r < m_used; ++r) total += m_sizes[r];
    FreeAll();
    m_regionVertices = uint32_t(std::min<uint64_t>(total, 0x7FFFFFFFu / sizeof(SpriteVertex)) / 6 * 6);
  }
  m_used = 0;
}

// ---- batcher -------------------------------------------------------------------

SpriteRenderer::SpriteRenderer(uint32_t regionVertices) : m_store(regionVertices) {
  for (int32_t i = 0; i < kSlots; ++i) m_queue[i].next = i + 1 < kSlots ? i + 1 : -1;
  if (!g_renderer) g_renderer = this;
}

SpriteRenderer::~SpriteRenderer() {
  EndFrame();
  if (g_renderer == this) g_renderer = nullptr;
}

SpriteRenderer* GetSpriteRenderer() { return g_renderer; }

int32_t SpriteRenderer::QueuedCount() const {
  int32_t n = 0;
  for (int32_t i = m_head; i != -1; i = m_queue[i].next) ++n;
  return n;
}

// Strict on all four sides: sprites that only share an edge do not overlap.
bool SpriteRenderer::OverlapsHeld(const SpriteBounds& b) const {
  for (int32_t i = 0; i < m_heldCount; ++i) {
    const SpriteBounds& r = m_held[i];
    if (r.maxX > b.minX && r.minX < b.maxX && r.maxY > b.minY && b.maxY > r.minY) return true;
  }
  return false;
}

void SpriteRenderer::AddSprite(const Vec4& c0, const Vec4& c1, const Vec4& c2, const Vec4& c3, uint32_t colour,
                               const fTextureResource* texture, uint16_t tu0, uint16_t tv0, uint16_t tu1,
                               uint16_t tv1) {
  const Vec4 corners[4] = {c0, c1, c2, c3};
  const SpriteBounds b = SpriteCornerBounds(c0, c1, c2, c3);
  if (!m_write) Flush();
  if (TryWrite(corners, colour, texture, tu0, tv0, tu1, tv1, b)) return;
  if (m_inPass && (m_heldCount == kSlots || m_free == -1)) {
    Drain();
    if (TryWrite(corners, colour, texture, tu0, tv0, tu1, tv1, b)) return;
  }
  HoldBack(corners, colour, texture, tu0, tv0, tu1, tv1, b);
}

bool SpriteRenderer::TryWrite(const Vec4* corners, uint32_t colour, const fTextureResource* texture, uint16_t tu0,
                              uint16_t tv0, uint16_t tu1, uint16_t tv1, const SpriteBounds& b) {
  // An empty batch with nothing waiting takes the texture of whatever comes.
  if (m_inPass && m_write == m_batchStart && m_head == -1) m_batchTexture = texture;
  if (texture != m_batchTexture || OverlapsHeld(b)) return false;
  Write(corners, colour, texture, tu0, tv0, tu1, tv1);
  return true;
}

void SpriteRenderer::HoldBack(const Vec4* corners, uint32_t colour, const fTextureResource* texture, uint16_t tu0,
                              uint16_t tv0, uint16_t tu1, uint16_t tv1, const SpriteBounds& b) {
  if (m_heldCount == kSlots) {
    ReportNeedsPorting(&g_reportedHeld, __LINE__, __FILE__, "Needs Porting: sprite held back past 16 rectangles");
    if (!m_write && m_head == -1) return;
  }
  // Outside a pass nobody drains, so a sprite past the 16 records is dropped.
  if (m_free == -1) return;
  if (m_heldCount < kSlots) m_held[m_heldCount++] = b;
  const int32_t r = m_free;
  Queued& q = m_queue[r];
  m_free = q.next;
  q.next = -1;
  q.texture = texture;
  for (int i = 0; i < 4; ++i) q.corners[i] = corners[i];
  q.colour = colour;
  q.tu0 = tu0, q.tv0 = tv0, q.tu1 = tu1, q.tv1 = tv1;
  if (m_tail == -1) m_head = r;
  else m_queue[m_tail].next = r;
  m_tail = r;
}

void SpriteRenderer::Write(const Vec4* c, uint32_t colour, const fTextureResource* texture, uint16_t tu0, uint16_t tv0,
                           uint16_t tu1, uint16_t tv1) {
  if (!m_write) return;
  if (m_end - m_write < 6) {
    // A pass goes on in a fresh region; a buffer from elsewhere just ends.
    if (!m_inPass) return;
    CloseBatch();
    if (!m_store.NextRegion(m_write, m_end)) {
      fERROR("RiraduzaZur2", "SpriteRenderer: no memory for sprite vertices; the pass's further sprites are dropped");
      m_write = m_end = nullptr;
      m_batchStart = nullptr;
      return;
    }
    m_batchStart = m_write;
  }
  const float su = texture && texture->width ? 1.0f / float(texture->width) : 1.0f;
  const float sv = texture && texture->height ? 1.0f / float(texture->height) : 1.0f;
  const float u0 = float(tu0) * su, u1 = float(tu1) * su;
  const float vBottom = 1.0f - float(tv1) * sv, vTop = 1.0f - float(tv0) * sv;
  struct Corner {
    int index;
    float u, v;
  };
  const Corner order[6] = {{0, u0, vBottom}, {2, u0, vTop}, {1, u1, vBottom},
                           {1, u1, vBottom}, {2, u0, vTop}, {3, u1, vTop}};
  for (const Corner& k : order) *m_write++ = {c[k.index].x, c[k.index].y, 0.5f, colour, k.u, k.v};
  if (m_write == m_end)
    ReportNeedsPorting(&g_reportedEnd, __LINE__, __FILE__, "Needs Porting: sprite vertex buffer filled");
}

void SpriteRenderer::Flush() {
  if (m_head == -1) return;
  ReportNeedsPorting(&g_reportedFlush, __LINE__, __FILE__, "Needs Porting: sprite queue flushed");
  if (!m_write) {
    m_queue[m_tail].next = m_free;
    m_free = m_head;
    m_head = m_tail = -1;
    return;
  }
  int32_t previous = -1;
  for (int32_t i = m_head; i != -1;) {
    Queued& q = m_queue[i];
    const int32_t next = q.next;
    const SpriteBounds b = SpriteCornerBounds(q.corners[0], q.corners[1], q.corners[2], q.corners[3]);
    if (q.texture == m_batchTexture && !OverlapsHeld(b)) {
      if (previous == -1) m_head = next;
      else m_queue[previous].next = next;
      if (m_tail == i) m_tail = previous;
      q.next = m_free;
      m_free = i;
      Write(q.corners, q.colour, q.texture, q.tu0, q.tv0, q.tu1, q.tv1);
    } else {
      if (m_heldCount < kSlots) m_held[m_heldCount++] = b;
      previous = i;
    }
    i = next;
  }
}

void SpriteRenderer::Drain() {
  while (m_head != -1) {
    CloseBatch();
    m_batchTexture = m_queue[m_head].texture;
    m_heldCount = 0;
    Flush();  // always writes the head (or discards the queue without a buffer)
  }
}

void SpriteRenderer::CloseBatch() {
  if (m_inPass && m_write && m_batchStart && m_write > m_batchStart) {
    f3dTexture* texture = m_batchTexture ? m_batchTexture->texture.Get() : nullptr;
    SpriteBatch batch{texture, m_batchStart, uint32_t(m_write - m_batchStart), m_matrix};
    if (m_batches.PushBack(batch)) {
      if (texture) texture->AddRef();
    } else {
      fERROR("RiraduzaZur2", "SpriteRenderer: no memory for a sprite batch; its sprites are not drawn");
    }
  }
  m_batchStart = m_write;
}

void SpriteRenderer::BeginPass(const Matrix44& view) {
  if (m_inPass) EndPass();
  m_inPass = true;
  m_matrix = view;
  m_heldCount = 0;
  m_batchTexture = nullptr;
  if (!m_write && !m_store.NextRegion(m_write, m_end)) {
    fERROR("RiraduzaZur2", "SpriteRenderer: no memory for sprite vertices; the pass draws nothing");
    m_write = m_end = nullptr;
  }
  m_batchStart = m_write;
}

void SpriteRenderer::EndPass() {
  if (!m_inPass) return;
  Drain();
  CloseBatch();
  m_inPass = false;
  m_heldCount = 0;
}

void SpriteRenderer::EndFrame() {
  if (m_inPass) EndPass();
  for (SpriteBatch& b : m_batches)
    if (b.texture) b.texture->Release();
  m_batches.Clear();
  m_store.EndFrame();
  m_write = m_end = m_batchStart = nullptr;
  m_batchTexture = nullptr;
}
