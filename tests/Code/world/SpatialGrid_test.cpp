// The spatial grid over owners with given bounding circles (the 2D kind's
// entry answers from a table): cells and buckets, the oversized list,
// incremental row-major re-insertion, pruning, the cell size, lazy updates,
// unchecked numbers and running out of memory.
#include "Code/world/SpatialGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Code/LuaGameObject.h"
#include "Code/world/ObjectManager.h"
#include "core/runtime/fHeap.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"

namespace {

struct Circle {
  float x, y, r;
};
std::map<const LuaGameObject*, Circle> g_circles;

using Cells = std::vector<std::pair<int32_t, int32_t>>;

Cells LinkedCells(const SpatialGridEntry& entry) {
  Cells cells;
  for (const SpatialGridLink* link = entry.Links().First(); link->next; link = link->next)
    cells.emplace_back(link->item->cx, link->item->cy);
  return cells;
}

std::vector<const SpatialGridLink*> LinkNodes(const SpatialGridEntry& entry) {
  std::vector<const SpatialGridLink*> nodes;
  for (const SpatialGridLink* link = entry.Links().First(); link->next; link = link->next) nodes.push_back(link);
  return nodes;
}

// Every cell of x in [x0, x1], y in [y0, y1], row by row.
Cells Range(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  Cells cells;
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t x = x0; x <= x1; ++x) cells.emplace_back(x, y);
  return cells;
}

bool ListHolds(const CellObjectList& list, const LuaGameObject* object) {
  for (const GridNode<LuaGameObject>* n = list.First(); n->next; n = n->next)
    if (n->item == object) return true;
  return false;
}

}  // namespace

class SpatialGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ObjectManager::RegisterKind(kObjectKind2D, &m_kind));
    g_circles.clear();
    SpatialGrid::SetDirty(false);
  }
  void TearDown() override {
    m_entries.clear();
    m_objects.clear();
    ObjectManager::RegisterKind(kObjectKind2D, nullptr);
  }

  // An owner with the circle and its entry in the grid (not inserted yet).
  SpatialGridEntry& Add(float x, float y, float r) {
    m_objects.push_back(std::make_unique<LuaGameObject>(uint32_t(m_objects.size() + 1) << 16, kObjectKind2D, 0,
                                                        false, false));
    g_circles[m_objects.back().get()] = {x, y, r};
    m_entries.push_back(std::make_unique<SpatialGridEntry>(&m_grid, m_objects.back().get()));
    return *m_entries.back();
  }
  void Move(SpatialGridEntry& entry, float x, float y, float r) {
    g_circles[entry.Owner()] = {x, y, r};
    entry.MarkMoved();
  }

  ObjectKindEntry m_kind{
      .construct = [](const ObjectCreateRecord&) -> LuaGameObject* { return nullptr; },
      .depth = [](const LuaGameObject*) { return 0.0f; },
      .boundingCircle =
          [](const LuaGameObject* o, float* x, float* y, float* r) {
            const Circle& c = g_circles.at(o);
            *x = c.x;
            *y = c.y;
            *r = c.r;
          },
  };
  SpatialGrid m_grid;
  std::vector<std::unique_ptr<LuaGameObject>> m_objects;
  std::vector<std::unique_ptr<SpatialGridEntry>> m_entries;
};

TEST_F(SpatialGridTest, PointsLieInTheCellOfTheRoundedCoordinateAndItsBucket) {
  struct Case {
    float x, y;
    int32_t cx, cy, bucket;
  } cases[] = {
      {0.04f, 0.06f, 0, 1, 4},
      {-0.1f, -0.2f, -1, -2, 11},
      {-0.04f, 0.34f, 0, 3, 12},
      {0.72f, -0.96f, 7, -10, 11},
  };
  for (const Case& c : cases) {
    SpatialGridEntry& entry = Add(c.x, c.y, 0.0f);
    entry.Insert();
    EXPECT_EQ(LinkedCells(entry), (Cells{{c.cx, c.cy}})) << c.x << "," << c.y;
    EXPECT_EQ(SpatialGrid::BucketOf(c.cx, c.cy), c.bucket);
    bool inBucket = false;
    for (SpatialGridCell* cell = m_grid.Bucket(c.bucket); cell; cell = cell->next)
      inBucket |= cell->cx == c.cx && cell->cy == c.cy && ListHolds(cell->objects, entry.Owner());
    EXPECT_TRUE(inBucket) << c.x << "," << c.y;
  }
  EXPECT_EQ(m_grid.CellCount(), 4);
  // A query point makes its cell, empty, for pruning to free.
  SpatialGridCell* at = m_grid.GetCellAt(5.0f, 5.0f);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at->cx, 50);
  EXPECT_TRUE(at->objects.Empty());
  EXPECT_EQ(m_grid.CellCount(), 5);
}

TEST_F(SpatialGridTest, AnObjectOverThirtySixCellsIsOversizedUntilItShrinks) {
  SpatialGridEntry& entry = Add(0.0f, 0.0f, 0.2f);
  entry.Insert();
  const std::vector<const SpatialGridLink*> before = LinkNodes(entry);
  Move(entry, 0.0f, 0.0f, 0.29f);  // 7 x 7 cells
  entry.Insert();
  EXPECT_TRUE(entry.IsOversized());
  EXPECT_TRUE(ListHolds(m_grid.Oversized(), entry.Owner()));
  EXPECT_EQ(LinkNodes(entry), before);  // the links stay while oversized
  entry.Insert();
  EXPECT_EQ(m_grid.Oversized().Count(), 1u);  // listed once

  Move(entry, 0.0f, 0.0f, 0.2f);  // 5 x 5
  entry.Insert();
  EXPECT_FALSE(entry.IsOversized());
  EXPECT_TRUE(m_grid.Oversized().Empty());
  EXPECT_EQ(LinkedCells(entry), Range(-2, 2, -2, 2));
  for (const SpatialGridLink* link = entry.Links().First(); link->next; link = link->next)
    EXPECT_TRUE(ListHolds(link->item->objects, entry.Owner()));
}

TEST_F(SpatialGridTest, ReInsertionKeepsUnchangedLinksAndShiftsByColumns) {
  SpatialGridEntry& entry = Add(0.0f, 0.0f, 0.1f);
  Add(0.0f, 0.0f, 0.0f).Insert();  // a neighbour in the centre cell
  entry.Insert();
  ASSERT_EQ(LinkedCells(entry), Range(-1, 1, -1, 1));
  const std::vector<const SpatialGridLink*> start = LinkNodes(entry);

  Move(entry, 0.02f, -0.03f, 0.1f);  // less than a cell
  entry.Insert();
  EXPECT_EQ(LinkNodes(entry), start);

  Move(entry, 0.1f, 0.0f, 0.1f);  // one cell to the right
  entry.Insert();
  EXPECT_EQ(LinkedCells(entry), Range(0, 2, -1, 1));
  const std::vector<const SpatialGridLink*> shifted = LinkNodes(entry);
  for (int32_t row = 0; row < 3; ++row) {
    // Columns 0 and 1 keep their links; column 2 is new.
    EXPECT_EQ(shifted[row * 3], start[row * 3 + 1]);
    EXPECT_EQ(shifted[row * 3 + 1], start[row * 3 + 2]);
  }
  for (int32_t cy = -1; cy <= 1; ++cy) {
    SpatialGridCell* left = m_grid.FindCell(-1, cy);
    ASSERT_NE(left, nullptr);
    EXPECT_FALSE(ListHolds(left->objects, entry.Owner()));
  }
  EXPECT_TRUE(ListHolds(m_grid.FindCell(0, 0)->objects, m_objects[1].get()));

  // Back again in one jump of two cells up: nothing of the old range is left.
  Move(entry, 0.1f, 0.3f, 0.1f);
  entry.Insert();
  EXPECT_EQ(LinkedCells(entry), Range(0, 2, 2, 4));
}

TEST_F(SpatialGridTest, EmptiedCellsStayCountedUntilTheirBucketIsPruned) {
  SpatialGridEntry& entry = Add(0.0f, 0.0f, 0.1f);
  entry.Insert();
  ASSERT_EQ(m_grid.CellCount(), 9);
  Move(entry, 0.1f, 0.0f, 0.1f);
  entry.Insert();
  EXPECT_EQ(m_grid.CellCount(), 12);
  ASSERT_NE(m_grid.FindCell(-1, 0), nullptr);

  // One bucket a frame: cell (-1, 0) is in bucket 3, pruned on the third frame.
  m_grid.Advance();
  m_grid.Advance();
  EXPECT_NE(m_grid.FindCell(-1, 0), nullptr);
  m_grid.Advance();
  EXPECT_EQ(m_grid.PruneCursor(), 3);
  EXPECT_EQ(m_grid.FindCell(-1, 0), nullptr);
  EXPECT_EQ(m_grid.CellCount(), 11);
  for (int32_t frame = 3; frame < 16; ++frame) m_grid.Advance();
  EXPECT_EQ(m_grid.CellCount(), 9);
  EXPECT_EQ(m_grid.FindCell(-1, 1), nullptr);
  EXPECT_EQ(m_grid.FindCell(-1, -1), nullptr);
  EXPECT_EQ(LinkedCells(entry), Range(0, 2, -1, 1));
  // Indices outside the sixteen buckets do nothing.
  m_grid.PruneBucket(16);
  m_grid.PruneBucket(-1);
  EXPECT_EQ(m_grid.CellCount(), 9);
}

TEST_F(SpatialGridTest, ANewCellSizeReInsertsEveryObjectAtOnce) {
  SpatialGridEntry& point = Add(0.04f, 0.06f, 0.0f);
  SpatialGridEntry& disc = Add(2.3f, -0.7f, 0.2f);
  SpatialGridEntry& big = Add(0.0f, 0.0f, 0.29f);
  SpatialGridEntry& unmoved = Add(0.5f, 0.5f, 0.0f);  // never marked: joins with the new size too
  for (SpatialGridEntry* e : {&point, &disc, &big}) e->Insert();
  ASSERT_TRUE(big.IsOversized());

  m_grid.SetCellSize(1.0f);
  EXPECT_EQ(m_grid.CellSize(), 1.0f);
  EXPECT_EQ(LinkedCells(point), (Cells{{0, 0}}));
  EXPECT_EQ(LinkedCells(disc), Range(2, 3, -1, 0));
  EXPECT_FALSE(big.IsOversized());
  EXPECT_EQ(LinkedCells(big), (Cells{{0, 0}}));
  EXPECT_EQ(LinkedCells(unmoved), (Cells{{1, 1}}));
  EXPECT_TRUE(m_grid.Oversized().Empty());
  EXPECT_EQ(m_grid.CellCount(), 6);  // the old cells were pruned
}

TEST_F(SpatialGridTest, UncheckedSizesAndCoordinatesChangeNothingOrFileAsOversized) {
  SpatialGridEntry& entry = Add(0.04f, 0.06f, 0.0f);
  entry.Insert();
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  for (float size : {0.0f, -1.0f, nan, inf, -inf}) {
    m_grid.SetCellSize(size);
    EXPECT_EQ(m_grid.CellSize(), 0.1f) << size;
    EXPECT_EQ(LinkedCells(entry), (Cells{{0, 1}})) << size;
  }

  const int32_t limit = 1 << 30;
  struct Case {
    float x, y, r;
    bool oversized;
    Cells cells;  // when not oversized
  } cases[] = {
      {1e30f, 0.0f, 0.0f, false, {{limit, 0}}},
      {-1e30f, 3e38f, 0.0f, false, {{-limit, limit}}},
      {3e38f, 0.0f, 3e38f, true, {}},  // the right edge overflows to infinity
      {0.0f, 0.0f, 1e20f, true, {}},
      {0.0f, 0.0f, inf, true, {}},
      {0.0f, 0.0f, nan, true, {}},
      {nan, 0.0f, 0.0f, true, {}},
      {-inf, 0.0f, 0.0f, true, {}},
      {0.0f, 0.0f, -5.0f, false, {{0, 0}}},  // a negative radius counts as none
  };
  for (const Case& c : cases) {
    SpatialGridEntry& e = Add(c.x, c.y, c.r);
    e.Insert();
    EXPECT_EQ(e.IsOversized(), c.oversized) << c.x << "," << c.y << "," << c.r;
    if (!c.oversized) { EXPECT_EQ(LinkedCells(e), c.cells) << c.x << "," << c.y << "," << c.r; }
    e.Remove();
  }
  EXPECT_TRUE(m_grid.Oversized().Empty());
}

TEST_F(SpatialGridTest, MovedEntriesWaitForTheNextUpdateInEntryOrder) {
  SpatialGridEntry& a = Add(0.0f, 0.0f, 0.0f);
  SpatialGridEntry& b = Add(0.3f, 0.0f, 0.0f);
  EXPECT_TRUE(a.Links().Empty());  // no cell before the first marked update
  EXPECT_FALSE(SpatialGrid::IsDirty());
  a.MarkMoved();
  EXPECT_TRUE(SpatialGrid::IsDirty());
  m_grid.UpdateDirtyEntries();
  EXPECT_FALSE(SpatialGrid::IsDirty());
  EXPECT_FALSE(a.IsMoved());
  EXPECT_EQ(LinkedCells(a), (Cells{{0, 0}}));
  EXPECT_TRUE(b.Links().Empty());
  // Both share cell (3, 0) after the next update, b listed first by entry order.
  Move(a, 0.3f, 0.0f, 0.0f);
  b.MarkMoved();
  m_grid.UpdateDirtyEntries();
  SpatialGridCell* shared = m_grid.FindCell(3, 0);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(ListNodeAt(shared->objects, 0)->item, a.Owner());  // a's entry came first
  EXPECT_EQ(ListNodeAt(shared->objects, 1)->item, b.Owner());
  EXPECT_EQ(ListNodeAt(shared->objects, 2), nullptr);
  EXPECT_EQ(ListNodeAt(shared->objects, -1), nullptr);

  const uint32_t stamp = SpatialGrid::NextQueryStamp();
  EXPECT_EQ(SpatialGrid::NextQueryStamp(), stamp + 1);
  EXPECT_EQ(SpatialGrid::QueryCounter(), stamp + 1);
}

TEST_F(SpatialGridTest, RemovalAndTheGridsEndLetEveryLinkGo) {
  SpatialGridEntry& big = Add(0.0f, 0.0f, 1.0f);
  SpatialGridEntry& small = Add(0.0f, 0.0f, 0.1f);
  big.Insert();
  small.Insert();
  ASSERT_TRUE(big.IsOversized());
  big.Remove();
  small.Remove();
  EXPECT_TRUE(m_grid.Oversized().Empty());
  EXPECT_TRUE(small.Links().Empty());
  EXPECT_TRUE(m_grid.Entries().Empty());
  for (int32_t bucket = 0; bucket < SpatialGrid::kBuckets; ++bucket)
    for (SpatialGridCell* cell = m_grid.Bucket(bucket); cell; cell = cell->next) EXPECT_TRUE(cell->objects.Empty());
  small.Insert();  // out of the grid: nothing happens
  EXPECT_TRUE(small.Links().Empty());

  // A grid that ends before its entries frees their links and lets them go.
  auto grid = std::make_unique<SpatialGrid>();
  LuaGameObject owner(0x10000, kObjectKind2D, 0, false, false);
  g_circles[&owner] = {0.0f, 0.0f, 0.1f};
  SpatialGridEntry late(grid.get(), &owner);
  late.Insert();
  ASSERT_EQ(late.Links().Count(), 9u);
  grid.reset();
  EXPECT_TRUE(late.Links().Empty());
  EXPECT_EQ(late.Grid(), nullptr);
}

TEST_F(SpatialGridTest, CellsThatCannotBeAllocatedAreSkippedAndReportedOnce) {
  // Counted, not kept: the report comes while the heap is full.
  static int reports = 0;
  reports = 0;
  const ReportDisplay saved = ReportGetDisplay();
  ReportSetDisplay({[] { return false; }, [](const char*, const char*, uint32_t) -> int32_t {
                      ++reports;
                      return 5;  // Ignore
                    }});
  SpatialGridEntry& entry = Add(0.0f, 0.0f, 0.1f);

  fHeap full(1 << 20, nullptr, kHeapReserve | kHeapNoGrowth);
  std::vector<void*> taken;
  taken.reserve(1 << 17);  // the list itself must not need the full heap
  MemPushHeap(&full);
  for (size_t size = 1 << 16; size >= 16; size /= 2)
    while (void* p = MemAlloc(size)) taken.push_back(p);
  entry.Insert();
  entry.Insert();
  MemPopHeap();
  for (void* p : taken) MemFree(p);

  EXPECT_TRUE(entry.Links().Empty());
  EXPECT_EQ(m_grid.CellCount(), 0);
  EXPECT_EQ(reports, 1);
  // With memory again the next insertion fills every cell.
  entry.Insert();
  EXPECT_EQ(LinkedCells(entry), Range(-1, 1, -1, 1));
  ReportSetDisplay(saved);
}
