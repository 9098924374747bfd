// The spatial grid: cells in sixteen buckets, incremental re-insertion of
// moved entries in row-major order, and pruning of empty cells.
#include "Code/world/SpatialGrid.h"

#include <cmath>
#include <new>

#include "Code/LuaGameObject.h"
#include "Code/world/ObjectManager.h"
#include "core/runtime/fReport.h"

namespace {

bool g_dirty = false;
uint32_t g_queryCounter = 0;
bool g_reportedNoMemory = false;

// The owner's bounding circle from its kind; an owner without one is a point at the origin.
void BoundingCircle(const LuaGameObject* owner, float* x, float* y, float* r) {
  *x = *y = *r = 0.0f;
  const ObjectKindEntry* entry = owner ? ObjectManager::KindEntry(owner->SubType()) : nullptr;
  if (entry && entry->boundingCircle) entry->boundingCircle(owner, x, y, r);
}

// Row-major order of cells: by cy, then cx.
bool Before(int32_t ax, int32_t ay, int32_t bx, int32_t by) { return ay < by || (ay == by && ax < bx); }

}  // namespace

// ---- CellObjectList ----

CellObjectList::~CellObjectList() {
  while (!Empty()) {
    GridNode<LuaGameObject>* node = First();
    Unlink(node);
    delete node;
  }
}

GridNode<LuaGameObject>* CellObjectList::PushBack(LuaGameObject* object) {
  auto* node = new (std::nothrow) GridNode<LuaGameObject>;
  if (!node) return nullptr;
  node->item = object;
  GridList::PushBack(node);
  return node;
}

void CellObjectList::Remove(LuaGameObject* object) {
  for (GridNode<LuaGameObject>* node = First(); node->next; node = node->next) {
    if (node->item != object) continue;
    Unlink(node);
    delete node;
    return;
  }
}

GridNode<LuaGameObject>* ListNodeAt(const CellObjectList& list, int32_t n) {
  if (n < 0) return nullptr;
  GridNode<LuaGameObject>* node = list.First();
  for (; node->next && n > 0; --n) node = node->next;
  return node->next ? node : nullptr;
}

// ---- SpatialGrid ----

SpatialGrid::SpatialGrid() = default;

SpatialGrid::~SpatialGrid() {
  while (!m_entries.Empty()) m_entries.First()->item->Detach();
  for (SpatialGridCell*& head : m_buckets) {
    while (head) {
      SpatialGridCell* next = head->next;
      delete head;
      head = next;
    }
  }
  m_cellCount = 0;
}

int32_t SpatialGrid::CellCoordinate(float v, float size) {
  const double c = std::floor(double(v) / double(size) + 0.5);
  if (std::isnan(c)) return 0;
  if (c > kCoordinateLimit) return int32_t(kCoordinateLimit);
  if (c < -kCoordinateLimit) return -int32_t(kCoordinateLimit);
  return int32_t(c);
}

SpatialGridCell* SpatialGrid::FindCell(int32_t cx, int32_t cy) const {
  for (SpatialGridCell* cell = m_buckets[BucketOf(cx, cy)]; cell; cell = cell->next)
    if (cell->cx == cx && cell->cy == cy) return cell;
  return nullptr;
}

SpatialGridCell* SpatialGrid::GetCell(int32_t cx, int32_t cy) {
  if (SpatialGridCell* cell = FindCell(cx, cy)) return cell;
  auto* cell = new (std::nothrow) SpatialGridCell;
  if (!cell) return nullptr;
  cell->cx = cx;
  cell->cy = cy;
  SpatialGridCell*& head = m_buckets[BucketOf(cx, cy)];
  cell->next = head;
  head = cell;
  ++m_cellCount;
  return cell;
}

SpatialGridCell* SpatialGrid::GetCellAt(float x, float y) {
  return GetCell(CellCoordinate(x, m_cellSize), CellCoordinate(y, m_cellSize));
}

void SpatialGrid::PruneBucket(int32_t bucket) {
  if (bucket < 0 || bucket >= kBuckets) return;
  for (SpatialGridCell** link = &m_buckets[bucket]; *link;) {
    SpatialGridCell* cell = *link;
    if (!cell->objects.Empty()) {
      link = &cell->next;
      continue;
    }
    *link = cell->next;
    delete cell;
    --m_cellCount;
  }
}

void SpatialGrid::PruneAll() {
  for (int32_t bucket = 0; bucket < kBuckets; ++bucket) PruneBucket(bucket);
}

void SpatialGrid::Advance() {
  m_pruneCursor = (m_pruneCursor + 1) & (kBuckets - 1);
  PruneBucket(m_pruneCursor);
}

void SpatialGrid::UpdateDirtyEntries() {
  for (GridNode<SpatialGridEntry>* node = m_entries.First(); node->next; node = node->next)
    if (node->item->IsMoved()) node->item->Insert();
  g_dirty = false;
}

void SpatialGrid::SetCellSize(float size) {
  if (!std::isfinite(size) || !(size > 0.0f)) return;
  for (GridNode<SpatialGridEntry>* node = m_entries.First(); node->next; node = node->next) node->item->LeaveCells();
  PruneAll();
  m_cellSize = size;
  for (GridNode<SpatialGridEntry>* node = m_entries.First(); node->next; node = node->next) node->item->Insert();
}

bool SpatialGrid::IsDirty() { return g_dirty; }
void SpatialGrid::SetDirty(bool dirty) { g_dirty = dirty; }
uint32_t SpatialGrid::NextQueryStamp() { return ++g_queryCounter; }
uint32_t SpatialGrid::QueryCounter() { return g_queryCounter; }

void SpatialGrid::ReportNoMemory() {
  if (g_reportedNoMemory) return;
  g_reportedNoMemory = true;
  ReportMessage(kReportError, nullptr, "No memory for the spatial grid: an object is missing from some cells",
                "SpatialGrid", 0, __FILE__, __LINE__, __func__);
}

// ---- SpatialGridEntry ----

SpatialGridEntry::SpatialGridEntry(SpatialGrid* grid, LuaGameObject* owner) : m_owner(owner), m_grid(grid) {
  m_entryNode.item = this;
  if (m_grid) m_grid->Entries().PushBack(&m_entryNode);
}

SpatialGridEntry::~SpatialGridEntry() { Remove(); }

bool SpatialGridEntry::LinkBefore(SpatialGridLink* at, int32_t cx, int32_t cy) {
  SpatialGridCell* cell = m_grid->GetCell(cx, cy);
  auto* link = cell ? new (std::nothrow) SpatialGridLink : nullptr;
  if (link && !cell->objects.PushBack(m_owner)) {
    delete link;
    link = nullptr;
  }
  if (!link) {
    // The cell is skipped; the next insertion tries it again.
    SpatialGrid::ReportNoMemory();
    return false;
  }
  link->item = cell;
  GridList<SpatialGridCell>::InsertBefore(at, link);
  return true;
}

void SpatialGridEntry::Insert() {
  if (!m_grid) return;
  m_moved = false;
  float x, y, r;
  BoundingCircle(m_owner, &x, &y, &r);
  if (r < 0.0f) r = 0.0f;
  const float s = m_grid->CellSize();
  const int64_t cx0 = SpatialGrid::CellCoordinate(x, s), cy0 = SpatialGrid::CellCoordinate(y, s);
  const int64_t dxLo = SpatialGrid::CellCoordinate(x - r, s) - cx0, dxHi = SpatialGrid::CellCoordinate(x + r, s) - cx0;
  const int64_t dyLo = SpatialGrid::CellCoordinate(y - r, s) - cy0, dyHi = SpatialGrid::CellCoordinate(y + r, s) - cy0;
  // A centre or radius that is not finite covers no countable range.
  const bool placeable = std::isfinite(x) && std::isfinite(y) && std::isfinite(r);
  if (!placeable || (dxHi - dxLo + 1) * (dyHi - dyLo + 1) > SpatialGrid::kMaxCells) {
    if (!m_oversized) {
      if (!m_grid->Oversized().PushBack(m_owner)) {
        SpatialGrid::ReportNoMemory();
        return;
      }
      m_oversized = true;
    }
    return;
  }
  if (m_oversized) {
    m_oversized = false;
    m_grid->Oversized().Remove(m_owner);
  }

  // Walk the links and the covered cells together, both in row-major order.
  const int32_t xLo = int32_t(cx0 + dxLo), xHi = int32_t(cx0 + dxHi);
  const int32_t yLo = int32_t(cy0 + dyLo), yHi = int32_t(cy0 + dyHi);
  int32_t ex = xLo, ey = yLo;
  bool expecting = true;
  auto advance = [&] {
    if (++ex > xHi) {
      ex = xLo;
      expecting = ++ey <= yHi;
    }
  };
  for (SpatialGridLink* link = m_links.First(); link->next;) {
    SpatialGridLink* next = link->next;
    const int32_t lx = link->item->cx, ly = link->item->cy;
    const bool inside = lx >= xLo && lx <= xHi && ly >= yLo && ly <= yHi;
    if (!expecting || !inside || Before(lx, ly, ex, ey)) {
      DropLink(link);
      link = next;
    } else if (lx == ex && ly == ey) {
      advance();
      link = next;
    } else {
      LinkBefore(link, ex, ey);
      advance();
    }
  }
  while (expecting) {
    LinkBefore(m_links.Tail(), ex, ey);
    advance();
  }
}

void SpatialGridEntry::LeaveCells() {
  while (!m_links.Empty()) DropLink(m_links.First());
}

void SpatialGridEntry::DropLink(SpatialGridLink* link) {
  SpatialGridCell* cell = link->item;
  GridList<SpatialGridCell>::Unlink(link);
  delete link;
  cell->objects.Remove(m_owner);
}

void SpatialGridEntry::Detach() {
  LeaveCells();
  if (m_oversized && m_grid) m_grid->Oversized().Remove(m_owner);
  m_oversized = false;
  GridList<SpatialGridEntry>::Unlink(&m_entryNode);
  m_grid = nullptr;
}

void SpatialGridEntry::Remove() {
  if (m_grid) Detach();
}

void SpatialGridEntry::MarkMoved() {
  m_moved = true;
  SpatialGrid::SetDirty(true);
}
