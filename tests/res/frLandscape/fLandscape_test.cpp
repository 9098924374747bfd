// The landscape type over overlays from the landscape writer: names of
// regions and groups, the visibility tree record, geometry blocks entering
// and leaving the id table, the region test, instances, and damaged blocks
// failing with a report.
#include "res/frLandscape/fLandscape.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/device/f3dFormat.h"
#include "core/f3dx/f3dxCamera.h"
#include "core/fFragment/PackedGeometryBlock.h"
#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentPass.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/fres/fResType.h"
#include "landscape_fixture.h"
#include "res/frmodel/RenderBindingBlock.h"
#include "tests/support/HandLaid.h"

using namespace landscapewriter;

namespace {

Landscape WithRegions(std::vector<Region> regions) {
  Landscape l;
  l.regions = std::move(regions);
  return l;
}

TEST_F(LandscapeTest, RegionsAndGroupsAreFoundByName) {
  Landscape l = WithRegions({{"", false, {{}}}, {"hall", true, {{}}}, {"", false, {{}}}});
  l.groups = {{"roof", true}, {"", false}};
  fLandscape* land = Load(LandscapeOverlay(Write(l), "land"));
  ASSERT_NE(land, nullptr);
  ASSERT_NE(land->main.Get(), nullptr) << Reports();
  struct Case {
    const char* name;
    int32_t region, group;
  } cases[] = {{"hall", 1, -1}, {"roof", -1, 0}, {nullptr, 0, 1}, {"hal", -1, -1}, {"", -1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(fLandscape::FindNodeByName(land, c.name), c.region) << (c.name ? c.name : "null");
    EXPECT_EQ(fLandscape::FindGroupByName(land, c.name), c.group) << (c.name ? c.name : "null");
  }
}

// The word table names the binding entries' materials: the pieces, then the
// chunk item ids; the instances' binding blocks cover every entry the stage
// reads, or every name when there are more.
TEST_F(LandscapeTest, MaterialNamesComeFromTheWordTable) {
  struct Case {
    std::vector<std::string> materials;
    uint16_t chunkTable;
    std::vector<const char*> names;  // entries 0 .. count
    uint32_t entries;
  } cases[] = {
      {{"stone", "", "moss"}, 3, {"stone", nullptr, "moss", nullptr, nullptr, nullptr}, 5},
      {{}, 0, {nullptr, nullptr, nullptr}, 2},
      {{"a", "b", "c", "d"}, 0, {"a", "b", "c", "d", nullptr}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.materials.size());
    Landscape l;
    l.pieces = {Piece{}, Piece{}};
    l.chunkTableCount = c.chunkTable;
    l.materials = c.materials;
    fLandscape* land = Load(LandscapeOverlay(Write(l), "land"));
    ASSERT_NE(land, nullptr);
    ASSERT_NE(land->main.Get(), nullptr) << Reports();
    EXPECT_EQ(fLandscape::BindingEntryCount(land), c.entries);
    for (uint32_t i = 0; i < c.names.size(); ++i) {
      const char* name = fLandscape::MaterialName(land, i);
      if (c.names[i]) {
        EXPECT_STREQ(name, c.names[i]) << i;
      } else {
        EXPECT_EQ(name, nullptr) << i;
      }
    }
    Unload();
  }
}

TEST_F(LandscapeTest, WithoutNamedRegionsANameFindsNothing) {
  fLandscape* land = Load(LandscapeOverlay(Write(WithRegions({{"", false, {{}}}})), "land"));
  ASSERT_NE(land, nullptr);
  EXPECT_EQ(fLandscape::FindNodeByName(land, "hall"), -1);
  EXPECT_EQ(fLandscape::FindNodeByName(land, nullptr), 0);
}

TEST_F(LandscapeTest, OnlyTwentyFourByteRecordsBringAVisibilityTree) {
  for (uint32_t count : {0u, 2u}) {
    Landscape l;
    l.count24 = count;
    l.groups = {{"after", true}};  // laid out after the tree: its name shows the layout held
    fLandscape* land = Load(LandscapeOverlay(Write(l), "land"));
    ASSERT_NE(land, nullptr);
    ASSERT_NE(land->main.Get(), nullptr) << Reports();
    EXPECT_EQ(land->tree.Get() != nullptr, count != 0);
    EXPECT_EQ(land->records24.Get() != nullptr, count != 0);
    if (count) {
      EXPECT_EQ(land->tree.Get()->nodeCount, 1u);
    }
    EXPECT_EQ(fLandscape::FindGroupByName(land, "after"), 0);
    Unload();
  }
}

// Two pieces' worth of levels: geometry 0 near, geometry 1 far, each in its
// own geometry block; one chunk with two props.
Landscape Streamed() {
  Landscape l;
  Piece p;
  p.levels = {{0, 10}, {1, 100}};
  l.pieces = {p};
  l.geometry = {{{0}, 8, 12}, {{1}, 0, 0}};
  l.chunks = {{{0, 2}}};
  l.geometryTableCount = 2;
  l.chunkTableCount = 3;
  l.declarations = {{{"position", 2}, {"texcoord", 37}}};
  l.index0Bytes = 12;
  l.vertex0Bytes = 24;
  return l;
}

TEST_F(LandscapeTest, AReleasedGeometryBlockLeavesTheIdTableUntilItLoads) {
  fLandscape* land = Load(LandscapeOverlay(Write(Streamed()), "land"));
  ASSERT_NE(land, nullptr);
  ASSERT_NE(land->main.Get(), nullptr) << Reports();
  EXPECT_NE(land->index0.Get(), nullptr);
  EXPECT_EQ(land->index1.Get(), nullptr);  // size 0: not made
  ASSERT_NE(land->declarations.Get(), nullptr);
  EXPECT_NE(land->declarations.Get()[0].Get(), nullptr);
  ASSERT_NE(land->chunkById.Get()[0].Get(), nullptr);
  EXPECT_EQ(land->chunkById.Get()[1].Get(), nullptr);
  ASSERT_NE(land->chunkById.Get()[2].Get(), nullptr);
  EXPECT_EQ(reinterpret_cast<PackedGeometryBlock*>(land->chunkById.Get()[2].Get()->packed.Get())->totalSize, 80u);
  const fLandscapePiece& piece = land->pieces.Get()[0];
  EXPECT_EQ(fLandscape::SelectLevel(land, piece, 0, 5), 0);
  EXPECT_EQ(fLandscape::SelectLevel(land, piece, 0, 50), 1);
  EXPECT_EQ(fLandscape::SelectLevel(land, piece, 1, 5), 1);  // the caller's lowest level
  EXPECT_EQ(fLandscape::SelectLevel(land, piece, 0, 100), -1);
  // A loader of the same resource, handed its load record, releases
  // geometry block 0, as the resource system does when the block goes.
  auto* loader = static_cast<fResDataLoader*>(LandscapeType()->CreateResourceObjectInContext("land", land));
  ASSERT_NE(loader, nullptr);
  loader->m_load = fResLoadOf(LandscapeType(), land);
  loader->ReleaseEntry(kLandscapeGeometryBlock + 0);
  EXPECT_EQ(land->geometryById.Get()[0].Get(), nullptr);
  EXPECT_NE(land->geometryById.Get()[1].Get(), nullptr);
  EXPECT_EQ(land->geometryBlocks.Get()[0].items.Get(), nullptr);
  EXPECT_EQ(land->geometryBlocks.Get()[0].itemCount, 1u);  // kept for the next load
  EXPECT_EQ(fLandscape::SelectLevel(land, piece, 0, 5), 1);  // the nearest level is skipped
  loader->ReleaseEntry(kLandscapeGeometryBlock + 1);
  EXPECT_EQ(fLandscape::SelectLevel(land, piece, 0, 5), -1);  // nothing loaded: nothing drawn
  delete loader;
}

TEST_F(LandscapeTest, InstancesCountThemselvesAndReleaseTheirBindingBlock) {
  fLandscape* land = Load(LandscapeOverlay(Write(Landscape{}), "land"));
  ASSERT_NE(land, nullptr);
  auto* a = new fLandscapeInstance(nullptr, land);
  auto* b = new fLandscapeInstance(nullptr, land);
  EXPECT_EQ(land->liveInstances.load(), 2u);
  EXPECT_EQ(a->rotation[1][1], 1.0f);
  RenderBindingBlock* block = RenderBindingBlock::Create(1);
  a->SetBindingBlock(block);
  b->SetBindingBlock(block);
  EXPECT_EQ(block->RefCount(), 3u);
  block->Release();
  delete a;
  EXPECT_EQ(block->RefCount(), 1u);
  EXPECT_EQ(land->liveInstances.load(), 1u);
  delete b;  // the last holder frees the block
  EXPECT_EQ(land->liveInstances.load(), 0u);
}

TEST_F(LandscapeTest, PassClientsAreHeldByTheInstanceUntilItGoes) {
  fLandscape* land = Load(LandscapeOverlay(Write(Landscape{}), "land"));
  ASSERT_NE(land, nullptr);
  auto* first = new fFragmentPassClient(nullptr, 2);
  auto* second = new fFragmentPassClient(nullptr, 2);
  auto* instance = new fLandscapeInstance(nullptr, land);
  EXPECT_EQ(instance->PassClients(), nullptr);  // none until the first is set
  instance->SetPassClient(nullptr, 2, first);
  ASSERT_NE(instance->PassClients(), nullptr);
  EXPECT_EQ(instance->PassClients()->Client(2), first);
  EXPECT_EQ(first->RefCount(), 2u);
  instance->SetPassClient(nullptr, 2, second);  // the previous one is released
  EXPECT_EQ(first->RefCount(), 1u);
  EXPECT_EQ(second->RefCount(), 2u);
  delete instance;
  EXPECT_EQ(second->RefCount(), 1u);
  first->Release();
  second->Release();
}

// Looking along +z from the origin, 90 degrees each way, near 1, far 10.
TEST_F(LandscapeTest, PiecesInTheFrustumGetTheLevelOfTheirNearestPoint) {
  Landscape l = Streamed();
  Piece near, behind, far;
  near.boxMin[2] = 2.5f, near.boxMax[2] = 3;  // nearest point 2.5 away: level 0 (limit 10)
  far.boxMin[2] = 9, far.boxMax[2] = 9.5f;    // farther than level 0's limit
  far.levels = near.levels = behind.levels = {{0, 5}, {1, 100}};
  behind.boxMin[2] = -5, behind.boxMax[2] = -4;
  l.pieces = {near, behind, far};
  fLandscape* land = Load(LandscapeOverlay(Write(l), "land"));
  ASSERT_NE(land, nullptr);
  ASSERT_NE(land->main.Get(), nullptr) << Reports();
  f3dxCamera camera;
  camera.aspect = 1.0f, camera.nearDistance = 1.0f, camera.farDistance = 10.0f;
  camera.UpdateFrustum();
  fLandscapeInstance instance(nullptr, land);
  fLandscapeVisiblePiece seen[4];
  ASSERT_EQ(fLandscapeCullPieces(instance, camera.frustum, camera.position, 0, seen, 4), 2u);
  EXPECT_EQ(seen[0].piece, 0u);
  EXPECT_EQ(seen[0].level, 0u);
  EXPECT_EQ(seen[1].piece, 2u);
  EXPECT_EQ(seen[1].level, 1u);
  // The instance's transform moves the pieces: half a turn about y puts the
  // piece behind the camera in front of it, the others behind.
  instance.rotation[0][0] = -1, instance.rotation[2][2] = -1;
  ASSERT_EQ(fLandscapeCullPieces(instance, camera.frustum, camera.position, 0, seen, 4), 1u);
  EXPECT_EQ(seen[0].piece, 1u);
  EXPECT_EQ(seen[0].level, 0u);  // nearest point 4 away
}

// A camera sphere against a region of one leaf bounded by x <= 1 and y <= 1.
TEST_F(LandscapeTest, TheRegionTestTakesTheSphereRadiusIntoAccount) {
  Landscape l = WithRegions({{"box", true, {{1, 0, 0, 1, 0, 1, 0, 1}}}, {"all", true, {{}}}});
  fLandscape* land = Load(LandscapeOverlay(Write(l), "land"));
  ASSERT_NE(land, nullptr);
  struct Case {
    float x, radius;
    bool inside;
  } cases[] = {{0, 0.1f, true}, {1.05f, 0.1f, true}, {1.2f, 0.1f, false}, {5, 0.1f, false}};
  for (const Case& c : cases) {
    const float centre[3] = {c.x, 0, 0};
    EXPECT_EQ(fLandscape::SphereInRegion(land, 0, centre, c.radius), c.inside) << c.x;
    EXPECT_TRUE(fLandscape::SphereInRegion(land, 1, centre, c.radius));  // a leaf without planes holds all
  }
  const float far[3] = {100, 0, 0};
  EXPECT_FALSE(fLandscape::SphereInRegion(land, 2, far, 1));  // no such region
}

// A region's tree is as deep as its planes make it: a chain of 100 nodes
// whose planes the sphere straddles keeps every back leaf (each excluding
// the sphere) on the stack on the way to the leaf that holds it. Laid out by
// hand in kit memory.
TEST_F(LandscapeTest, TheRegionTestReachesTheLeavesOfADeepTree) {
  constexpr uint16_t kDepth = 100;
  auto* nodes = static_cast<fLandscapePortalNode*>(MemAlloc(sizeof(fLandscapePortalNode) * kDepth));
  auto* leaves = static_cast<fLandscapeSubList*>(MemAlloc(sizeof(fLandscapeSubList) * 2));
  auto* away = static_cast<float*>(MemAlloc(16));
  const float plane[4] = {1, 0, 0, -10};  // x >= -10 lies outside: the sphere at 0 is not in it
  std::memcpy(away, plane, 16);
  leaves[0] = {};
  leaves[0].items = reinterpret_cast<uint8_t*>(away), leaves[0].count = 1;
  leaves[1] = {};  // no planes: holds everything
  for (uint16_t i = 0; i < kDepth; ++i) {
    nodes[i] = {{0, 1, 0, 0}, uint16_t(i + 1 < kDepth ? i + 1 : 0x8001), 0x8000};  // y = 0 through the sphere
  }
  auto* region = static_cast<fLandscapeRegion*>(MemAlloc(sizeof(fLandscapeRegion)));
  *region = {};
  region->nodes = nodes, region->leaves = leaves;
  region->nodeCount = kDepth, region->leafCount = 2, region->root = 0;
  auto* land = static_cast<fLandscape*>(MemAlloc(sizeof(fLandscape)));
  std::memset(static_cast<void*>(land), 0, sizeof(fLandscape));
  land->regions = region, land->regionCount = 1;
  const float centre[3] = {0, 0, 0};
  EXPECT_TRUE(fLandscape::SphereInRegion(land, 0, centre, 1));
  for (void* p : {static_cast<void*>(land), static_cast<void*>(region), static_cast<void*>(away),
                  static_cast<void*>(leaves), static_cast<void*>(nodes)})
    MemFree(p);
}

// Stored bytes in address words (here the buffer and data words of the
// second geometry record, which has no buffers) are never taken for objects:
// loading and unloading must not release them.
TEST_F(LandscapeTest, StoredAddressWordsAreNotTakenForObjects) {
  Written w = Write(Streamed());
  for (uint32_t at : {0u, 8u, 12u, 16u}) std::memset(w.mainEntry.data() + w.geometryAt + 60 + at, 0x5A, 4);
  fLandscape* land = Load(LandscapeOverlay(w, "land"));
  ASSERT_NE(land, nullptr);
  ASSERT_NE(land->main.Get(), nullptr) << Reports();
  const fLandscapeGeometryBlock& g = land->geometryBlocks.Get()[1];
  EXPECT_EQ(g.indices.Get(), nullptr);
  EXPECT_EQ(g.vertices.Get(), nullptr);
  EXPECT_NE(g.items.Get(), nullptr);  // laid out at its load
  EXPECT_NE(land->geometryById.Get()[1].Get(), nullptr);
}

uint16_t RecordWord(const Written& w, size_t at) {
  uint16_t v;
  std::memcpy(&v, w.record.data() + at, 2);
  return v;
}

// Where a name starts in the string table (the main block's first bytes).
uint32_t NameOffset(const Written& w, const std::string& name) {
  const auto end = w.mainEntry.begin() + RecordWord(w, 84);
  return uint32_t(std::search(w.mainEntry.begin(), end, name.c_str(), name.c_str() + name.size() + 1) -
                  w.mainEntry.begin());
}

// A declaration of any element count is made: an empty one, one of 17, and
// one longer than a declaration can keep (255), which the device refuses
// and the landscape loads without. The declaration block is laid out by hand
// from its layout: two address words, the declaration and element counts,
// four bytes, a count word per declaration, four bytes, then the elements
// (name offset, format, semantic index).
TEST_F(LandscapeTest, DeclarationsOfAnyElementCountAreMade) {
  Landscape l = Streamed();
  l.declarations = {{}, {}, {}, {{"position", 2}, {"texcoord", 37}}};
  Written w = Write(l);
  const uint32_t position = NameOffset(w, "position"), texcoord = NameOffset(w, "texcoord");
  ASSERT_LT(texcoord, RecordWord(w, 84));
  const std::vector<uint32_t> counts = {0, 17, 300, 2};
  HandLaid d;
  d.U32(0).U32(0).U16(uint32_t(counts.size())).U16(0 + 17 + 300 + 2).U32(0);
  for (uint32_t count : counts) d.U32(count);
  d.U32(0);
  for (uint32_t i = 0; i < 17 + 300; ++i) d.U32(texcoord).U16(37).U16(i % 17);
  d.U32(position).U16(2).U16(0).U32(texcoord).U16(37).U16(0);
  w.mainEntry.erase(w.mainEntry.begin() + w.mainSize, w.mainEntry.begin() + w.mainSize + RecordWord(w, 74));
  w.mainEntry.insert(w.mainEntry.begin() + w.mainSize, d.Data().begin(), d.Data().end());
  const uint16_t declarationBytes = uint16_t(d.At());
  std::memcpy(w.record.data() + 74, &declarationBytes, 2);

  fLandscape* land = Load(LandscapeOverlay(w, "land"));
  ASSERT_NE(land, nullptr) << Reports();
  ASSERT_NE(land->main.Get(), nullptr) << Reports();
  EXPECT_EQ(Reports().find("Landscape land:"), std::string::npos) << Reports();
  ASSERT_EQ(land->declarationCount, 4u);
  const fPtr32<f3dVertexDeclaration>* made = land->declarations.Get();
  ASSERT_NE(made[0].Get(), nullptr);
  EXPECT_EQ(made[0].Get()->ElementCount(), 0u);
  EXPECT_EQ(made[0].Get()->Stride(), 0u);
  ASSERT_NE(made[1].Get(), nullptr);
  EXPECT_EQ(made[1].Get()->ElementCount(), 17u);
  EXPECT_EQ(made[1].Get()->ElementAt(16).usageIndex, 16u);
  EXPECT_EQ(strcasecmp(made[1].Get()->SemanticName(16), "texcoord"), 0) << made[1].Get()->SemanticName(16);
  EXPECT_EQ(made[2].Get(), nullptr);
  ASSERT_NE(made[3].Get(), nullptr) << "the elements after the refused declaration are its neighbour's";
  EXPECT_EQ(made[3].Get()->ElementCount(), 2u);
  EXPECT_EQ(strcasecmp(made[3].Get()->SemanticName(0), "position"), 0) << made[3].Get()->SemanticName(0);
  EXPECT_NE(land->geometryById.Get()[0].Get(), nullptr) << "the blocks after the main block load";
}

// Entries of ids outside the three ranges, or naming a block the landscape
// does not have, are ignored wherever they stand: their bytes are passed
// over and the landscape loads whole, every block read from its own place.
TEST_F(LandscapeTest, EntriesOfNoBlockAreIgnoredAndTheRestLoads) {
  struct Case {
    const char* what;
    uint32_t id;
    size_t at;  // entry index
  } cases[] = {
      {"past the ranges, before the main block", 0x30000, 0},
      {"the last id, before the main block", 0xFFFFFFFFu, 0},
      {"past the ranges, after the main block", 0x30000, 1},
      {"the last id, after the main block", 0xFFFFFFFFu, 1},
      {"past the ranges, last", 0xFFFFFFFFu, 99},
      {"a geometry block the landscape does not have", kLandscapeGeometryBlock + 7, 2},
      {"a chunk the landscape does not have", kLandscapeChunkBlock + 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    overlaywriter::Overlay o = LandscapeOverlay(Write(Streamed()), "land");
    std::vector<overlaywriter::Entry>& entries = o.parts[0].typeGroups[0].entries;
    entries.insert(entries.begin() + std::min(c.at, entries.size()), overlaywriter::Entry{c.id, std::vector<uint8_t>(24, 0xA5)});
    const size_t before = Reports().size();
    fLandscape* land = Load(o);
    ASSERT_NE(land, nullptr) << Reports();
    ASSERT_NE(land->main.Get(), nullptr) << Reports();
    EXPECT_EQ(Reports().find("Landscape land:", before), std::string::npos) << Reports();
    EXPECT_NE(land->geometryById.Get()[0].Get(), nullptr);
    EXPECT_NE(land->geometryById.Get()[1].Get(), nullptr);
    ASSERT_NE(land->chunkById.Get()[2].Get(), nullptr);
    EXPECT_EQ(reinterpret_cast<PackedGeometryBlock*>(land->chunkById.Get()[2].Get()->packed.Get())->totalSize, 80u);
    Unload();
  }
}

// A strip of four indices over four vertices of one float3 position each,
// drawn whole by a one-node tree.
void DrawsAStrip(Landscape& l, GeometryBlock& g) {
  l.declarations = {{{"position", uint16_t(kF3dFormatR32G32B32f_In32), 0}}};
  g.trees = {{TreeNode{{0, 0, 0}, {1, 1, 1}, 0, 4, 4, {}}}};
  g.indices = {0, 1, 2, 3};
  g.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
}

// Blocks the main block names may never come: the landscape loads without
// them and one note on the log names it and the ids that never came; its
// pieces draw only from what came. A block that came and was refused is
// told by its own report, and not again as one that never came.
TEST_F(LandscapeTest, BlocksThatNeverCameAreNotedOnceAndTheRestLoads) {
  Landscape l = Streamed();
  DrawsAStrip(l, l.geometry[0]);
  DrawsAStrip(l, l.geometry[1]);
  const Written w = Write(l);
  const struct {
    const char* what;
    std::vector<uint32_t> dropped;  // ids whose entries the overlay leaves out
    uint32_t cut;                   // the id of an entry cut short, or 0
    const char* note;               // null: no note
    bool draws;                     // some piece has a level to draw
  } cases[] = {
      {"both geometry blocks", {0x10000, 0x10001}, 0, "Resource land: blocks 0x10000-0x10001 never came", false},
      {"geometry block 1 and the chunk", {0x10001, 0x20000}, 0, "Resource land: blocks 0x10001, 0x20000 never came",
       true},
      {"geometry block 0 refused, block 1 never came", {0x10001}, 0x10000,
       "Resource land: blocks 0x10001 never came", false},
      {"every block", {}, 0, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    overlaywriter::Overlay o = LandscapeOverlay(w, "land");
    std::vector<overlaywriter::Entry>& entries = o.parts[0].typeGroups[0].entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const overlaywriter::Entry& e) {
                                   return std::count(c.dropped.begin(), c.dropped.end(), e.value) != 0;
                                 }),
                  entries.end());
    for (overlaywriter::Entry& e : entries)
      if (c.cut && e.value == c.cut) e.data.resize(e.data.size() / 2);
    const size_t logged = Log().size(), reported = Reports().size();
    fLandscape* land = Load(o);
    const std::string log = Log().substr(logged), reports = Reports().substr(reported);
    ASSERT_NE(land, nullptr) << reports;
    ASSERT_NE(land->main.Get(), nullptr);
    EXPECT_EQ(fLandscape::AnyPieceDraws(land), c.draws);
    EXPECT_EQ(land->chunkById.Get()[2].Get() != nullptr,
              std::count(c.dropped.begin(), c.dropped.end(), 0x20000u) == 0);
    size_t notes = 0;
    for (size_t at = log.find("never came"); at != std::string::npos; at = log.find("never came", at + 1)) ++notes;
    EXPECT_EQ(notes, c.note ? 1u : 0u) << log;
    if (c.note) EXPECT_NE(log.find(c.note), std::string::npos) << log;
    if (c.cut) {
      EXPECT_NE(reports.find("Landscape land: block 0x10000: its size does not match"), std::string::npos) << reports;
    } else {
      EXPECT_EQ(reports, "") << "a usable landscape shows no box";
    }
    Unload();
  }
}

// A piece draws where the landscape stage would draw a triangle of one of
// its levels: the level's geometry loaded, its tree seen whole (root inside
// the view, or every node crossing it) giving a strip of three indices or
// more inside the block's index buffer, with the item's vertex layout and
// whole vertices. Anything less draws nothing, however loaded it is.
TEST_F(LandscapeTest, APieceDrawsOnlyWhereItsGeometryHoldsATriangle) {
  const struct {
    const char* what;
    std::function<void(Landscape&, GeometryBlock&)> change;
    bool draws;
  } cases[] = {
      {"a whole strip", [](Landscape&, GeometryBlock&) {}, true},
      {"a strip of two indices",
       [](Landscape&, GeometryBlock& g) { g.trees[0][0].endInside = g.trees[0][0].endCrossing = 2; }, false},
      {"a strip past the index buffer", [](Landscape&, GeometryBlock& g) { g.indices.resize(3); }, false},
      {"an empty root over a child with the strip",
       [](Landscape&, GeometryBlock& g) {
         g.trees[0][0].endInside = g.trees[0][0].endCrossing = 0;
         g.trees[0][0].children = {1};
         g.trees[0].push_back(TreeNode{{0, 0, 0}, {1, 1, 1}, 0, 4, 4, {}});
       },
       true},
      {"no tree", [](Landscape&, GeometryBlock& g) { g.trees.clear(), g.indexBytes = 8, g.vertexBytes = 48; }, false},
      {"a vertex layout past the table", [](Landscape&, GeometryBlock& g) { g.itemDeclarations = {1}; }, false},
      {"no vertex buffer", [](Landscape&, GeometryBlock& g) { g.vertices.clear(); }, false},
      {"less than one whole vertex", [](Landscape&, GeometryBlock& g) { g.vertices = {0, 0}; }, false},
      {"its one level never picked (its limit 0)",
       [](Landscape& l, GeometryBlock&) { l.pieces[0].levels = {{0, 0.0f}}; }, false},
      {"a level whose geometry is not loaded, then one that draws",
       [](Landscape& l, GeometryBlock&) { l.pieces[0].levels = {{1, 10.0f}, {0, 100.0f}}; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Landscape l;
    l.pieces = {{{0, 0, 0}, {1, 1, 1}, {{0, 100.0f}}}};
    l.geometry = {{{0}}};
    l.geometryTableCount = 2;
    DrawsAStrip(l, l.geometry[0]);
    c.change(l, l.geometry[0]);
    fLandscape* land = Load(LandscapeOverlay(Write(l), "land"));
    ASSERT_NE(land, nullptr) << Reports();
    ASSERT_NE(land->geometryById.Get()[0].Get(), nullptr) << "the block is loaded";
    EXPECT_EQ(fLandscape::PieceDraws(land, land->pieces.Get()[0]), c.draws);
    EXPECT_EQ(fLandscape::AnyPieceDraws(land), c.draws);
    Unload();
  }
}

// The overlay of `w` as "land" with a second landscape "other" in the same
// part: its record block, its definition and its entries after land's.
overlaywriter::Overlay BesideAnother(const Written& w, const Written& other) {
  overlaywriter::Overlay o = LandscapeOverlay(w, "land");
  const overlaywriter::Part second = LandscapeOverlay(other, "other").parts[0];
  o.symbols.push_back({"other", 0, 0});
  overlaywriter::Part& p = o.parts[0];
  p.plainGroups[0].blocks.push_back(second.plainGroups[0].blocks[0]);
  p.definitions.push_back({1, 1, 0});
  p.typeGroups.push_back(second.typeGroups[0]);
  p.typeGroups.back().symbol = 1;
  return o;
}

// Only the main block says what a geometry block or chunk is, and only it
// fills the record's words: a landscape whose geometry block or chunk comes
// before it, or that has none (its entries all of ids it ignores, or its
// main entry's id damaged past the ranges), is given up with a report that
// says why, and the other landscape of the part loads whole. The record's
// region words, damaged here, are never read.
TEST_F(LandscapeTest, WithoutItsMainBlockFirstTheLandscapeIsGivenUpWithAReport) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, uint32_t>> entries;  // the written entry (main, geometry 0, 1, chunk) and its id
    const char* report;
  } cases[] = {
      {"a geometry block first", {{1, 0x10000}, {0, 0}, {2, 0x10001}, {3, 0x20000}},
       "Landscape land: block 0x10000: it comes before its main block"},
      {"a chunk first", {{3, 0x20000}, {0, 0}, {1, 0x10000}, {2, 0x10001}},
       "Landscape land: block 0x20000: it comes before its main block"},
      {"one entry, of an id past the ranges", {{0, 0x30000}}, "Resource land: given up: it has no main block"},
      {"the last id, then one past the ranges", {{0, 0xFFFFFFFFu}, {1, 0x30000}}, "Resource land: given up: it has no main block"},
      {"the main entry's id past the ranges, then a geometry block", {{0, 0x30000}, {1, 0x10000}},
       "Landscape land: block 0x10000: it comes before its main block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Written w = Write(Streamed());
    const uint32_t regions = 0x5A5A5A5A, count = 3;
    std::memcpy(w.record.data() + 48, &regions, 4);
    std::memcpy(w.record.data() + 104, &count, 2);
    overlaywriter::Overlay o = BesideAnother(w, Write(Streamed()));
    std::vector<overlaywriter::Entry>& entries = o.parts[0].typeGroups[0].entries;
    ASSERT_EQ(entries.size(), 4u);
    const std::vector<overlaywriter::Entry> written = entries;
    entries.clear();
    for (const auto& [at, id] : c.entries) entries.push_back({id, written[at].data});
    const size_t before = Reports().size();
    EXPECT_EQ(Load(o), nullptr) << "given up";
    const std::string reports = Reports().substr(before);
    EXPECT_NE(reports.find(c.report), std::string::npos) << reports;
    if (std::strncmp(c.report, "Landscape", 9) == 0) {
      EXPECT_EQ(reports.find("Resource land: given up"), std::string::npos) << "the landscape's report is the one\n"
                                                                             << reports;
    }
    EXPECT_EQ(reports.find("other"), std::string::npos) << reports;
    const auto* other = static_cast<fLandscape*>(fResHandle("other:landscape", overlay).Data());
    ASSERT_NE(other, nullptr);
    ASSERT_NE(other->main.Get(), nullptr);
    EXPECT_NE(other->geometryById.Get()[0].Get(), nullptr);
    EXPECT_NE(other->geometryById.Get()[1].Get(), nullptr);
    EXPECT_NE(other->chunkById.Get()[2].Get(), nullptr);
    Unload();
  }
}

// A block given again, as a main block of another value or with the same
// value, is left out with a report; what the first one made stays whole:
// the ids it entered, its buffers, the level it draws.
TEST_F(LandscapeTest, ABlockGivenAgainIsLeftOutAndTheFirstStaysWhole) {
  const Written w = Write(Streamed());
  struct Case {
    const char* what;
    overlaywriter::Entry again;
    size_t at;  // entry index
    const char* report;
  } cases[] = {
      {"a main block of another value, before the geometry", {1, w.mainEntry}, 1,
       "Landscape land: block 0x1: another main block came first; it is left out"},
      {"a main block of another value, last", {0xFFFF, w.mainEntry}, 99,
       "Landscape land: block 0xFFFF: another main block came first; it is left out"},
      {"geometry block 0 with other bytes", {kLandscapeGeometryBlock, std::vector<uint8_t>(w.geometryEntries[0].size(), 0x5A)}, 99,
       "Resource land: block 0x10000 comes twice; the second is left out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    overlaywriter::Overlay o = LandscapeOverlay(w, "land");
    std::vector<overlaywriter::Entry>& entries = o.parts[0].typeGroups[0].entries;
    entries.insert(entries.begin() + std::min(c.at, entries.size()), c.again);
    const size_t before = Reports().size();
    fLandscape* land = Load(o);
    const std::string reports = Reports().substr(before);
    ASSERT_NE(land, nullptr) << reports;
    EXPECT_NE(reports.find(c.report), std::string::npos) << reports;
    ASSERT_NE(land->main.Get(), nullptr);
    ASSERT_NE(land->declarations.Get(), nullptr);
    EXPECT_NE(land->declarations.Get()[0].Get(), nullptr);
    EXPECT_NE(land->index0.Get(), nullptr);
    const fLandscapeGeometryBlock& g = land->geometryBlocks.Get()[0];
    ASSERT_NE(g.items.Get(), nullptr);
    EXPECT_EQ(land->geometryById.Get()[0].Get(), &g.items.Get()[0]);
    EXPECT_NE(g.indices.Get(), nullptr);
    EXPECT_NE(g.vertices.Get(), nullptr);
    EXPECT_EQ(fLandscape::SelectLevel(land, land->pieces.Get()[0], 0, 5), 0);
    EXPECT_NE(land->chunkById.Get()[2].Get(), nullptr);
    Unload();
  }
}

// Damaged blocks fail their load with a report and leave nothing laid out:
// a main block that cannot be built gives the landscape up there and then
// (no handle gets it).
TEST_F(LandscapeTest, ADamagedBlockFailsWithAReport) {
  struct Case {
    const char* what;
    const char* report;
    void (*damage)(Written&);
  } cases[] = {
      {"region count past the main block", "block 0x0: its counts do not fit", [](Written& w) { w.record[104] = 0xFF, w.record[105] = 0x0F; }},
      {"a main entry shorter than its sizes", "block 0x0: its size does not match", [](Written& w) { w.mainEntry.resize(w.mainEntry.size() - 3); }},
      {"a region name outside the strings", "block 0x0: its counts do not fit",
       [](Written& w) { w.mainEntry[w.regionAt + 8] = 0xF0; }},
      {"a declaration element's name not ended inside the strings", "block 0x0: its counts do not fit",
       [](Written& w) {
         uint16_t stringBytes;
         std::memcpy(&stringBytes, w.record.data() + 84, 2);
         w.mainEntry[stringBytes - 1] = 'x';  // the zero of the last name, "texcoord"
       }},
      {"a record cut short", "block 0x0: its record runs past the end of its block", [](Written& w) { w.record.resize(108); }},
      {"a chunk item id past the table", "block 0x20000: its counts or ids do not fit", [](Written& w) { w.chunkEntries[0][4] = 9; }},
      {"a material name outside the strings", "block 0x0: its counts do not fit",
       [](Written& w) { w.mainEntry[w.wordsAt] = 0xF0; }},
      {"a record cut short of its block", "block 0x0: its record runs past the end of its block",
       [](Written& w) { w.record.resize(64); }},
  };
  for (const Case& c : cases) {
    Landscape l = Streamed();
    l.regions = {{"r", true, {{}}}};
    l.materials = {"m"};
    Written w = Write(l);
    c.damage(w);
    const size_t before = Reports().size();
    fLandscape* land = Load(LandscapeOverlay(w, "land"));
    const std::string reports = Reports().substr(before);
    EXPECT_NE(reports.find(std::string("Landscape land: ") + c.report), std::string::npos) << c.what << "\n" << reports;
    const bool mainBlock = std::strncmp(c.report, "block 0x0:", 10) == 0;
    EXPECT_EQ(land == nullptr, mainBlock) << c.what;
    // The landscape said why; the builder adds no second report.
    EXPECT_EQ(reports.find("Resource land: given up"), std::string::npos) << c.what << "\n" << reports;
    if (land) {
      ASSERT_NE(land->chunkById.Get(), nullptr);
      for (uint32_t i = 0; i < land->chunkTableCount; ++i) EXPECT_EQ(land->chunkById.Get()[i].Get(), nullptr) << c.what;
    }
    Unload();
  }
}

// A geometry block or chunk whose counts reach past its own data, or whose
// entry does not hold its sizes, is refused with its id, and only that block
// stays out of the id table and unbuilt in the load record; its neighbours
// and the main block load. Each record's counts are read from the main block.
TEST_F(LandscapeTest, ABlockWhoseCountsPassItsDataIsRefusedAlone) {
  struct Case {
    const char* what;
    const char* report;
    void (*damage)(Written&);
    uint32_t geometryIn, chunksIn;  // id-table bits still filled
  } cases[] = {
      {"as written", nullptr, [](Written&) {}, 0b11, 0b101},
      {"geometry 0's item count past its data", "block 0x10000: its counts or ids do not fit",
       [](Written& w) { w.mainEntry[w.geometryAt + 52] = 0x40; }, 0b10, 0b101},
      {"geometry 1's tree count past its data", "block 0x10001: its counts or ids do not fit",
       [](Written& w) { w.mainEntry[w.geometryAt + 60 + 58] = 3; }, 0b01, 0b101},
      {"geometry 0's entry shorter than its sizes", "block 0x10000: its size does not match its buffers and data",
       [](Written& w) { w.geometryEntries[0].pop_back(); }, 0b10, 0b101},
      {"the chunk's entry shorter than its data", "block 0x20000: its size does not match its data",
       [](Written& w) { w.chunkEntries[0].pop_back(); }, 0b11, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Written w = Write(Streamed());
    c.damage(w);
    const size_t before = Reports().size();
    fLandscape* land = Load(LandscapeOverlay(w, "land"));
    const std::string reports = Reports().substr(before);
    ASSERT_NE(land, nullptr);
    ASSERT_NE(land->main.Get(), nullptr) << reports;
    if (c.report)
      EXPECT_NE(reports.find(std::string("Landscape land: ") + c.report), std::string::npos) << reports;
    else
      EXPECT_EQ(reports.find("Landscape land:"), std::string::npos) << reports;
    for (uint32_t i = 0; i < 2; ++i)
      EXPECT_EQ(land->geometryById.Get()[i].Get() != nullptr, bool(c.geometryIn >> i & 1)) << "geometry " << i;
    for (uint32_t i = 0; i < 3; ++i)
      EXPECT_EQ(land->chunkById.Get()[i].Get() != nullptr, bool(c.chunksIn >> i & 1)) << "chunk " << i;
    const fResLoadRecord* load = fResLoadOf(LandscapeType(), land);
    ASSERT_NE(load, nullptr);
    for (uint32_t i = 0; i < 2; ++i)
      EXPECT_EQ(load->Built(kLandscapeGeometryBlock + i), bool(c.geometryIn >> i & 1)) << "geometry " << i;
    EXPECT_EQ(load->Built(kLandscapeChunkBlock), c.chunksIn != 0);
    Unload();
  }
}

// A geometry block's leading area is followed by a gap and nothing else:
// whatever its length, the items, their ids and the trees after it are read
// where they were written, at any byte (read here as copies too).
TEST_F(LandscapeTest, AGeometryBlockReadsWhatFollowsALeadingAreaOfAnyLength) {
  for (size_t length : {1, 2, 3, 4}) {
    SCOPED_TRACE(length);
    Landscape l;
    GeometryBlock g;
    g.itemIds = {1, 0};
    g.itemDeclarations = {7, 5};
    for (size_t i = 0; i < length; ++i) g.leading.push_back(uint8_t(0xA1 + i));
    g.trees = {{TreeNode{{-1, -2, -3}, {4, 5, 6}, 2, 9, 11, {1}}, TreeNode{{0, 0, 0}, {1, 1, 1}, 3, 4, 5, {}}},
               {TreeNode{{-7, -7, -7}, {7, 7, 7}, 0, 6, 6, {}}}};
    g.indices = {0, 1, 2};
    g.vertices = {1, 2};
    l.geometry = {g};
    l.geometryTableCount = 2;
    fLandscape* land = Load(LandscapeOverlay(Write(l), "land"));
    ASSERT_NE(land, nullptr);
    const fLandscapeGeometryBlock& block = land->geometryBlocks.Get()[0];
    ASSERT_NE(block.items.Get(), nullptr) << Reports();
    EXPECT_EQ(std::vector<uint8_t>(block.leading.Get(), block.leading.Get() + length), g.leading);
    ASSERT_NE(land->geometryById.Get()[0].Get(), nullptr);
    ASSERT_NE(land->geometryById.Get()[1].Get(), nullptr);
    EXPECT_EQ(land->geometryById.Get()[1].Get(), block.items.Get());
    EXPECT_EQ(fLoadAt(land->geometryById.Get()[0].Get()).declaration, 5u);
    EXPECT_EQ(block.items.Load(1).id, 0u);
    ASSERT_NE(block.trees.Get(), nullptr);
    const fLandscapeTree first = block.trees.Load(0);
    ASSERT_EQ(first.nodeCount, 2u);
    ASSERT_EQ(first.indexCount, 1u);
    EXPECT_EQ(first.nodes.Load(0).boxMin[1], -2.0f);
    EXPECT_EQ(first.nodes.Load(0).endInside, 11u);
    EXPECT_EQ(first.nodes.Load(1).first, 3u);
    EXPECT_EQ(first.indices.Load(0), 1u);
    EXPECT_EQ(block.trees.Load(1).nodes.Load(0).boxMax[2], 7.0f);
    Unload();
  }
}

// A chunk holding one prop item (id 1): two levels, three instances in
// two ranges; the prop block starts at byte 16 of the chunk's data.
Landscape WithProp(std::vector<std::pair<uint32_t, uint32_t>> ranges) {
  Landscape l;
  Prop p;
  p.id = 1;
  p.levels = {{0, 10}, {1, 100}};
  p.instances = {{{1, 2, 3}, {0, 0, 23170, 23170}}, {{4, 5, 6}}, {{7, 8, 9}}};
  p.ranges = std::move(ranges);
  l.chunks = {{{}, {p}}};
  l.geometry = {{{0}, 0, 0}};
  l.geometryTableCount = 2;
  l.chunkTableCount = 2;
  return l;
}

TEST_F(LandscapeTest, APropItemLaysOutItsLevelsRangesAndInstances) {
  fLandscape* land = Load(LandscapeOverlay(Write(WithProp({{0, 1}, {1, 3}})), "land"));
  ASSERT_NE(land, nullptr);
  ASSERT_NE(land->chunkById.Get()[1].Get(), nullptr) << Reports();
  const fLandscapeProp prop = fLandscapePropOf(*land->chunkById.Get()[1].Get());
  ASSERT_EQ(prop.levelCount, 2u);
  ASSERT_EQ(prop.rangeCount, 2u);
  ASSERT_EQ(prop.instanceCount, 3u);
  EXPECT_EQ(prop.ranges[1].first, 1u);
  EXPECT_EQ(prop.ranges[1].end, 3u);
  EXPECT_EQ(prop.ranges[1].boxMin[0], 3.0f);  // instance 1's x less the reach
  EXPECT_EQ(prop.ranges[1].boxMax[2], 10.0f);  // instance 2's z plus the reach
  EXPECT_EQ(prop.instances[2].position[1], 8.0f);
  EXPECT_EQ(prop.instances[0].rotation[2], 23170);
  // Only geometry 0 is loaded: near, level 0; beyond its limit, none.
  EXPECT_EQ(fLandscape::SelectPropLevel(land, prop, 0, 5), 0);
  EXPECT_EQ(fLandscape::SelectPropLevel(land, prop, 0, 50), -1);
  // The quaternion's turn: 90 degrees about z takes x to y.
  const Matrix44 m = fLandscapePropFrame(prop.instances[0]);
  EXPECT_NEAR(m.row[0].y, 1.0f, 1e-4f);
  EXPECT_NEAR(m.row[1].x, -1.0f, 1e-4f);
  EXPECT_EQ(m.row[3].z, 3.0f);
}

// The block gives the instances as a byte array: a length that is not a
// whole number of 20-byte records holds the whole ones, and the rest is
// left over.
TEST_F(LandscapeTest, PropInstanceBytesPastTheLastWholeRecordAreLeftOver) {
  Written w = Write(WithProp({{0, 2}}));
  w.chunkEntries[0][16 + 20] = 59;  // the block's byte count: two instances and 19 bytes
  fLandscape* land = Load(LandscapeOverlay(w, "land"));
  ASSERT_NE(land, nullptr);
  ASSERT_NE(land->chunkById.Get()[1].Get(), nullptr) << Reports();
  const fLandscapeProp prop = fLandscapePropOf(*land->chunkById.Get()[1].Get());
  EXPECT_EQ(prop.instanceCount, 2u);
  EXPECT_EQ(prop.instances[1].position[2], 6.0f);
  EXPECT_EQ(Reports(), "");
}

TEST_F(LandscapeTest, PropRangesPastTheirInstancesAreRefusedAtLoad) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    uint8_t instanceBytes;  // written over the block's byte count; 0 keeps it
  } cases[] = {
      {"a range ending past the instances", {{0, 4}}, 0},
      {"a range starting after its end", {{2, 1}}, 0},
      {"a range past the whole records of 59 instance bytes", {{0, 3}}, 59},
  };
  const std::string report = "Landscape land: block 0x20000: its counts or ids do not fit";
  auto reported = [&] {
    size_t n = 0;
    for (size_t at = Reports().find(report); at != std::string::npos; at = Reports().find(report, at + 1)) ++n;
    return n;
  };
  for (const Case& c : cases) {
    Written w = Write(WithProp(c.ranges));
    if (c.instanceBytes) w.chunkEntries[0][16 + 20] = c.instanceBytes;
    const size_t before = reported();
    fLandscape* land = Load(LandscapeOverlay(w, "land"));
    ASSERT_NE(land, nullptr) << c.what;
    EXPECT_EQ(reported(), before + 1) << c.what << "\n" << Reports();
    EXPECT_EQ(land->chunkById.Get()[1].Get(), nullptr) << c.what;
    EXPECT_EQ(land->chunks.Get()[0].items.Get(), nullptr) << c.what;
    Unload();
  }
}

}  // namespace
