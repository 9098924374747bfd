// The spatial grid of 2D objects: a sparse grid of square cells, each listing
// the objects whose bounding circle overlaps it, plus one list of objects
// that would cover more than 36 cells. Cell (cx, cy) spans [cx - 0.5, cx +
// 0.5) cell sizes on x (y likewise) and lives in bucket ((cy & 3) << 2) |
// (cx & 3). Moving objects only mark their entries; marked entries are
// re-inserted when a query next needs the grid, and emptied cells are freed
// one bucket a frame. An entry's links stay in row-major order (cy, then cx),
// so re-insertion only touches the edges of the covered range.
#pragma once
#include <cstdint>

class LuaGameObject;
class SpatialGridEntry;

// A node {next, previous, item} of a list between head and tail sentinels;
// an unlinked node has null neighbours.
template <class T>
struct GridNode {
  GridNode* next = nullptr;
  GridNode* previous = nullptr;
  T* item = nullptr;
};

template <class T>
class GridList {
 public:
  GridList() {
    m_head.next = &m_tail;
    m_tail.previous = &m_head;
  }
  GridList(const GridList&) = delete;
  GridList& operator=(const GridList&) = delete;

  bool Empty() const { return m_head.next == &m_tail; }
  // The first real node; the tail (whose next is null) when empty.
  GridNode<T>* First() const { return m_head.next; }
  GridNode<T>* Tail() { return &m_tail; }
  uint32_t Count() const {
    uint32_t n = 0;
    for (const GridNode<T>* node = m_head.next; node->next; node = node->next) ++n;
    return n;
  }
  static void InsertBefore(GridNode<T>* at, GridNode<T>* node) {
    node->next = at;
    node->previous = at->previous;
    at->previous->next = node;
    at->previous = node;
  }
  void PushBack(GridNode<T>* node) { InsertBefore(&m_tail, node); }
  static void Unlink(GridNode<T>* node) {
    if (node->previous) node->previous->next = node->next;
    if (node->next) node->next->previous = node->previous;
    node->next = node->previous = nullptr;
  }

 private:
  GridNode<T> m_head;
  GridNode<T> m_tail;
};

// The objects of one cell (or the oversized list); the nodes are the list's own.
class CellObjectList : public GridList<LuaGameObject> {
 public:
  CellObjectList() = default;
  ~CellObjectList();
  // Appends a node holding the object; null when memory ran out.
  GridNode<LuaGameObject>* PushBack(LuaGameObject* object);
  // Removes and frees the first node holding the object; nothing when none.
  void Remove(LuaGameObject* object);
};

// The n-th real node (0 = first); null past the end or for a negative n.
GridNode<LuaGameObject>* ListNodeAt(const CellObjectList& list, int32_t n);

struct SpatialGridCell {
  CellObjectList objects;
  SpatialGridCell* next = nullptr;  // in its bucket
  int32_t cx = 0;
  int32_t cy = 0;
};
using SpatialGridLink = GridNode<SpatialGridCell>;

class SpatialGrid {
 public:
  static constexpr int32_t kBuckets = 16;
  static constexpr int32_t kMaxCells = 36;  // an entry covering more is oversized
  static constexpr float kDefaultCellSize = 0.1f;
  // Cell coordinates are clamped to this magnitude before the conversion to int.
  static constexpr double kCoordinateLimit = 1073741824.0;

  SpatialGrid();
  // Entries still in the grid are let go (their links freed), then every cell.
  ~SpatialGrid();
  SpatialGrid(const SpatialGrid&) = delete;
  SpatialGrid& operator=(const SpatialGrid&) = delete;

  static int32_t BucketOf(int32_t cx, int32_t cy) { return ((cy & 3) << 2) | (cx & 3); }
  // floor(v / size + 0.5), clamped to the coordinate limit; NaN gives 0.
  static int32_t CellCoordinate(float v, float size);

  // Finds or makes the cell; null only when memory ran out.
  SpatialGridCell* GetCell(int32_t cx, int32_t cy);
  SpatialGridCell* GetCellAt(float x, float y);
  // The cell if it exists; makes nothing.
  SpatialGridCell* FindCell(int32_t cx, int32_t cy) const;
  // Frees the bucket's empty cells; an index outside 0..15 does nothing.
  void PruneBucket(int32_t bucket);
  void PruneAll();
  // Prunes the next bucket in turn; once a frame, after the objects' advance.
  void Advance();
  // Re-inserts every entry marked moved, in entry order, and clears the dirty flag.
  void UpdateDirtyEntries();
  // Every entry leaves its cells, the empty cells go and all are inserted at
  // the new size. A size that is not finite or not above 0 is ignored.
  void SetCellSize(float size);

  float CellSize() const { return m_cellSize; }
  int32_t CellCount() const { return m_cellCount; }
  int32_t PruneCursor() const { return m_pruneCursor; }
  SpatialGridCell* Bucket(int32_t index) const { return index >= 0 && index < kBuckets ? m_buckets[index] : nullptr; }
  const CellObjectList& Oversized() const { return m_oversized; }
  CellObjectList& Oversized() { return m_oversized; }
  const GridList<SpatialGridEntry>& Entries() const { return m_entries; }
  GridList<SpatialGridEntry>& Entries() { return m_entries; }

  // The process-wide flag that some entry is marked moved.
  static bool IsDirty();
  static void SetDirty(bool dirty);
  // Each collision query's stamp: the process-wide counter plus one, kept.
  static uint32_t NextQueryStamp();
  static uint32_t QueryCounter();

  // Reports the first allocation failure of the grid's cells and links.
  static void ReportNoMemory();

 private:
  int32_t m_cellCount = 0;
  int32_t m_pruneCursor = 0;
  SpatialGridCell* m_buckets[kBuckets] = {};
  CellObjectList m_oversized;
  GridList<SpatialGridEntry> m_entries;
  float m_cellSize = kDefaultCellSize;
};

// One 2D object's place in the grid, for the object's whole life. The owner's
// bounding circle comes from its kind's entry in the object manager.
class SpatialGridEntry {
 public:
  SpatialGridEntry(SpatialGrid* grid, LuaGameObject* owner);
  // Leaves the grid when still in it.
  ~SpatialGridEntry();
  SpatialGridEntry(const SpatialGridEntry&) = delete;
  SpatialGridEntry& operator=(const SpatialGridEntry&) = delete;

  // Files the owner under the cells its circle covers now (or the oversized
  // list); clears the moved flag.
  void Insert();
  void LeaveCells();
  void DropLink(SpatialGridLink* link);
  // Leaves every cell, the oversized list and the grid's entry list.
  void Remove();
  // The owner moved: re-inserted at the next query.
  void MarkMoved();

  LuaGameObject* Owner() const { return m_owner; }
  SpatialGrid* Grid() const { return m_grid; }
  bool IsOversized() const { return m_oversized; }
  bool IsMoved() const { return m_moved; }
  const GridList<SpatialGridCell>& Links() const { return m_links; }

 private:
  friend class SpatialGrid;
  void Detach();
  // Links the owner into the cell before `at`; false (nothing linked) when memory ran out.
  bool LinkBefore(SpatialGridLink* at, int32_t cx, int32_t cy);

  GridList<SpatialGridCell> m_links;
  GridNode<SpatialGridEntry> m_entryNode;
  LuaGameObject* m_owner;
  SpatialGrid* m_grid;
  bool m_oversized = false;
  bool m_moved = false;
};
