// Landscape block layout. Each block is walked with the checked cursor, which
// refuses any array reaching past the block; the address words are computed
// in a first pass and written only when the whole block fits, so a bad block
// fails its load and leaves its record as stored.
#include <cstring>

#include "core/fFragment/PackedGeometryBlock.h"
#include "core/fres/fResRecordReader.h"
#include "res/frLandscape/fLandscape.h"

namespace {

// The checked cursor over a block, with the layout's two conveniences: the
// first refusal sticks (later steps take nothing), and an array's address goes
// into its slot in the write pass only.
class Cursor {
 public:
  Cursor(uint8_t* base, uint64_t size, bool write) : m_base(base), m_cursor(fResSpan{base, size}), m_write(write) {}
  bool ok() const { return m_ok; }
  bool write() const { return m_write; }
  uint64_t At() const { return m_cursor.At(); }
  void Gap() { Skip(4); }
  void Skip(uint64_t n) { Take(n); }
  void AlignTo(uint64_t a) {
    if (m_ok && !m_cursor.AlignAddress(a)) m_ok = false;
  }
  // n bytes at the cursor; null when they do not fit.
  uint8_t* Take(uint64_t n) {
    uint64_t at = 0;
    if (!m_ok || !m_cursor.Take(n, &at)) {
      m_ok = false;
      return nullptr;
    }
    return m_base + at;
  }
  // An array of count records: the slot gets it (null for none) in the
  // write pass. Records read by later steps are read in both passes from the
  // bytes themselves, which neither pass changes before reading.
  template <typename T, typename S>
  T* Array(fPtr32<S>& slot, uint64_t count, uint64_t size = sizeof(T)) {
    uint8_t* at = count ? Take(count * size) : nullptr;
    if (m_write) slot = reinterpret_cast<S*>(at);
    return reinterpret_cast<T*>(at);
  }

 private:
  uint8_t* m_base;
  fResCursor m_cursor;
  bool m_write;
  bool m_ok = true;
};

// A copy of the record's address words is written in the check pass; the
// write pass runs on the real record only once everything fits.
bool MainPass(fLandscape* l, uint8_t* block, uint32_t size, bool write) {
  Cursor c(block, size, write);
  // The record's words are replaced only in the write pass; the check pass
  // writes into a scratch copy of the address words.
  fLandscape scratchStorage{};  // never read: holds the check pass's words
  fLandscape* r = write ? l : &scratchStorage;
  r->main = nullptr;
  if (write) r->main = block;
  c.Array<char>(r->strings, l->stringBytes, 1);
  if (l->stringBytes) c.Skip((4 - l->stringBytes % 4) % 4);
  // Pieces and their levels.
  c.Gap();
  fLandscapePiece* pieces = c.Array<fLandscapePiece>(r->pieces, l->pieceCount);
  c.Gap();
  for (uint32_t i = 0; i < l->pieceCount && c.ok(); ++i) {
    fLandscapePiece& piece = pieces[i];
    fPtr32<fLandscapeLevel> scratch;
    c.Array<fLandscapeLevel>(write ? piece.levels : scratch, piece.levelCount);
    c.Gap();
  }
  // 8-byte records and their items.
  c.Gap();
  fLandscapeSubList* records8 = c.Array<fLandscapeSubList>(r->records8, l->count8);
  c.Gap();
  for (uint32_t i = 0; i < l->count8 && c.ok(); ++i) {
    fPtr32<uint8_t> scratch;
    c.Array<uint8_t>(write ? records8[i].items : scratch, records8[i].count, 8);
    c.Gap();
  }
  // 24-byte records and the visibility tree.
  c.Gap();
  c.Array<uint8_t>(r->records24, l->count24, 24);
  c.Gap();
  if (l->count24) {
    fLandscapeTree* tree = c.Array<fLandscapeTree>(r->tree, 1, 68);
    if (!c.ok()) return false;
    fPtr32<fLandscapeTreeNode> nodes;
    fPtr32<uint32_t> indices;
    c.Array<fLandscapeTreeNode>(write ? tree->nodes : nodes, tree->nodeCount);
    c.Gap();
    c.Array<uint32_t>(write ? tree->indices : indices, tree->indexCount);
    c.Skip(8);
  } else if (write) {
    r->tree = nullptr;
  }
  // Geometry blocks, chunks and the four tables.
  c.Array<fLandscapeGeometryBlock>(r->geometryBlocks, l->geometryCount);
  c.Gap();
  c.Array<fLandscapeChunk>(r->chunks, l->chunkCount);
  c.Gap();
  c.Array<uint32_t>(r->geometryById, l->geometryTableCount);
  c.Gap();
  c.Array<uint32_t>(r->chunkById, l->chunkTableCount);
  c.Gap();
  const uint32_t* words = c.Array<uint32_t>(r->words, l->wordCount);
  c.Gap();
  c.Array<uint32_t>(r->declarations, l->declarationCount);
  // Portal regions: nodes, leaves, then every leaf's planes.
  c.Gap();
  fLandscapeRegion* regions = c.Array<fLandscapeRegion>(r->regions, l->regionCount);
  c.Gap();
  for (uint32_t i = 0; i < l->regionCount && c.ok(); ++i) {
    fLandscapeRegion& region = regions[i];
    fPtr32<fLandscapePortalNode> nodes;
    fPtr32<fLandscapeSubList> leavesSlot;
    c.Array<fLandscapePortalNode>(write ? region.nodes : nodes, region.nodeCount);
    c.Gap();
    fLandscapeSubList* leaves = c.Array<fLandscapeSubList>(write ? region.leaves : leavesSlot, region.leafCount);
    c.Gap();
    for (uint32_t f = 0; f < region.leafCount && c.ok(); ++f) {
      fPtr32<uint8_t> planes;
      c.Array<uint8_t>(write ? leaves[f].items : planes, leaves[f].count, 16);
    }
    c.Gap();
  }
  // Groups and their items.
  c.Gap();
  fLandscapeGroup* groups = c.Array<fLandscapeGroup>(r->groups, l->groupCount);
  for (uint32_t i = 0; i < l->groupCount && c.ok(); ++i) {
    c.Gap();
    fPtr32<uint8_t> items;
    c.Array<uint8_t>(write ? groups[i].items : items, groups[i].itemCount, 60);
  }
  if (!c.ok()) return false;
  // Names must end inside the string table.
  const fResSpan strings{block, l->stringBytes};
  for (uint32_t i = 0; i < l->regionCount; ++i)
    if (regions[i].name != 0xFFFFFFFFu && !strings.NameAt(regions[i].name)) return false;
  for (uint32_t i = 0; i < l->groupCount; ++i)
    if (groups[i].name != 0xFFFFFFFFu && !strings.NameAt(groups[i].name)) return false;
  for (uint32_t i = 0; i < l->wordCount; ++i)
    if (words[i] != 0xFFFFFFFFu && !strings.NameAt(words[i])) return false;
  // The tables start empty (blocks enter them), and the address words of
  // the block records and declarations hold nothing until their loads fill
  // them: stored bytes are never taken for addresses.
  if (write) {
    for (uint32_t i = 0; i < l->geometryTableCount; ++i) l->geometryById.Get()[i] = nullptr;
    for (uint32_t i = 0; i < l->chunkTableCount; ++i) l->chunkById.Get()[i] = nullptr;
    for (uint32_t i = 0; i < l->declarationCount; ++i) l->declarations.Get()[i] = nullptr;
    for (uint32_t i = 0; i < l->geometryCount; ++i) {
      fLandscapeGeometryBlock& g = l->geometryBlocks.Get()[i];
      g.data = nullptr, g.leading = nullptr, g.indices = nullptr, g.vertices = nullptr, g.items = nullptr;
      g.itemsA = nullptr, g.itemsB = nullptr, g.trees = nullptr;
    }
    for (uint32_t i = 0; i < l->chunkCount; ++i) l->chunks.Get()[i].data = nullptr, l->chunks.Get()[i].items = nullptr;
  }
  return true;
}

bool GeometryPass(fLandscapeGeometryBlock* g, uint8_t* data, uint32_t size, bool write) {
  Cursor c(data, size, write);
  fLandscapeGeometryBlock scratch{};
  fLandscapeGeometryBlock* r = write ? g : &scratch;
  // Only a gap follows the leading area: after one whose length is not a
  // multiple of 4 the records lie at any byte, so each is read and written
  // back as a copy.
  c.Array<uint8_t>(r->leading, g->leadingSize, 1);
  c.Gap();
  const fPtr32<fLandscapeGeometryItem> items = c.Array<fLandscapeGeometryItem>(r->items, g->itemCount);
  c.Gap();
  for (uint32_t i = 0; i < g->itemCount && c.ok(); ++i) {
    fLandscapeGeometryItem item = items.Load(i);
    c.Array<uint32_t>(item.list, item.listCount);
    if (write) items.Store(i, item);
    c.Gap();
  }
  c.Gap();
  c.Array<uint8_t>(r->itemsA, g->countA, 16);
  c.Gap();
  c.Array<uint8_t>(r->itemsB, g->countB, 16);
  c.Gap();
  const fPtr32<fLandscapeTree> trees = c.Array<fLandscapeTree>(r->trees, g->treeCount);
  c.Gap();
  for (uint32_t i = 0; i < g->treeCount && c.ok(); ++i) {
    fLandscapeTree tree = trees.Load(i);
    c.Array<fLandscapeTreeNode>(tree.nodes, tree.nodeCount);
    c.Gap();
    c.Array<uint32_t>(tree.indices, tree.indexCount);
    c.Gap();
    if (write) trees.Store(i, tree);
  }
  if (write) g->data = data;
  return c.ok();
}

bool ChunkPass(fLandscapeChunk* k, uint8_t* data, uint32_t size, bool write) {
  Cursor c(data, size, write);
  fLandscapeChunk scratch{};
  fLandscapeChunk* r = write ? k : &scratch;
  fLandscapeChunkItem* items = c.Array<fLandscapeChunkItem>(r->items, k->itemCount);
  c.Gap();
  for (uint32_t i = 0; i < k->itemCount && c.ok(); ++i) {
    c.AlignTo(16);
    if (!c.ok()) return false;
    auto* block = reinterpret_cast<PackedGeometryBlock*>(data + c.At());
    // The checked relocation writes nothing when the block does not fit; a
    // fitting one is laid out in the check pass already, which is harmless:
    // relocating twice gives the same words.
    uint8_t* end = PackedGeometryBlock::Relocate(block, size - c.At());
    if (!end || !fLandscapePropFits(reinterpret_cast<uint8_t*>(block))) return false;
    if (write) items[i].packed = reinterpret_cast<uint8_t*>(block);
    c.Skip(uint64_t(end - reinterpret_cast<uint8_t*>(block)));
    c.Gap();
  }
  if (write) k->data = data;
  return c.ok();
}

}  // namespace

fLandscapeProp fLandscapePropOf(const fLandscapeChunkItem& item) {
  fLandscapeProp p{};
  const auto* block = reinterpret_cast<const PackedGeometryBlock*>(item.packed.Get());
  if (!block) return p;
  p.levels = reinterpret_cast<const fLandscapePropLevel*>(block->records24.Get());
  p.ranges = reinterpret_cast<const fLandscapePropRange*>(block->records52.Get());
  p.instances = reinterpret_cast<const fLandscapePropInstance*>(block->bytes.Get());
  p.levelCount = p.levels ? block->count24 : 0;
  p.rangeCount = p.ranges ? block->count52 : 0;
  p.instanceCount = p.instances ? block->byteCount / sizeof(fLandscapePropInstance) : 0;
  return p;
}

// The instances are the whole records of the block's byte array; bytes past
// the last one belong to none. Only ranges past them are refused.
bool fLandscapePropFits(const uint8_t* packed) {
  fLandscapeChunkItem item{};
  item.packed = const_cast<uint8_t*>(packed);
  const fLandscapeProp p = fLandscapePropOf(item);
  for (uint32_t r = 0; r < p.rangeCount; ++r)
    if (p.ranges[r].first > p.ranges[r].end || p.ranges[r].end > p.instanceCount) return false;
  return true;
}

bool fLandscapeLayOutGeometry(fLandscapeGeometryBlock* record, uint8_t* data, uint32_t size) {
  if (!GeometryPass(record, data, size, false)) return false;
  return GeometryPass(record, data, size, true);
}

bool fLandscapeLayOutChunk(fLandscapeChunk* record, uint8_t* data, uint32_t size) {
  if (!ChunkPass(record, data, size, false)) return false;
  return ChunkPass(record, data, size, true);
}

bool fLandscapeLayOutMain(fLandscape* landscape, uint8_t* block, uint32_t size) {
  if (!MainPass(landscape, block, size, false)) return false;
  return MainPass(landscape, block, size, true);
}
