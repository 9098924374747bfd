// The landscape type: its loader over the three block-id ranges, names of
// regions and groups, the region test, and placed instances.
#include "res/frLandscape/fLandscape.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/f3dx/f3dxCamera.h"
#include "core/fFragment/fFragmentObject.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/fres/fResRecordReader.h"
#include "core/fres/fResType.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"
#include "core/runtime/fRotation.h"
#include "res/frLandscape/fFragmentOcclusionQuery.h"
#include "res/frmodel/RenderBindingBlock.h"

namespace {

f3dDevice* g_device = nullptr;

// Blocks past the chunk range belong to no range the landscape knows.
constexpr uint32_t kLandscapeIgnoredBlock = kLandscapeChunkBlock + 0x10000;

void ReportLandscape(const char* name, const char* what, uint32_t block) {
  fERROR("frLandscape", "Landscape %s: block 0x%X: %s", name ? name : "", block, what);
}

// A name of the string table, null unless it ends inside the table.
const char* NameAt(const fLandscape* l, uint32_t offset) {
  if (offset == 0xFFFFFFFFu) return nullptr;
  return fResSpan{reinterpret_cast<const uint8_t*>(l->strings.Get()), l->stringBytes}.NameAt(offset);
}

template <typename T>
int32_t FindByName(const fLandscape* l, const T* records, uint32_t count, const char* name) {
  if (!records) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    const char* text = NameAt(l, records[i].name);
    if (name ? (text && std::strcmp(text, name) == 0) : records[i].name == 0xFFFFFFFFu) return int32_t(i);
  }
  return -1;
}

// Releases a buffer word.
template <typename T>
void Drop(fPtr32<T>& slot) {
  if (T* object = slot.Get()) {
    slot = nullptr;
    object->Release();
  }
}

class LandscapeLoader final : public fResDataLoader {
 public:
  LandscapeLoader(fLandscape* landscape, const char* name) : m_l(landscape) {
    std::snprintf(m_name, sizeof m_name, "%s", name ? name : "");
  }
  ~LandscapeLoader() override {
    UnlockAll();
    FreeDeclarationBlock();
  }

  bool PrepareRequest(uint32_t size, uint32_t id) override {
    if (id >= kLandscapeIgnoredBlock) return false;
    // The record is outside data too: none of it is read or written unless
    // it lies whole inside its block.
    m_refused = !Reader(m_l).Record<fLandscape>();
    if (m_refused) return Fail("its record runs past the end of its block", id);
    if (id < kLandscapeGeometryBlock) return PrepareMain(size, id);
    // Only the main block says what a geometry block or chunk is.
    if (!LaidOut()) return Fail("it comes before its main block", id);
    if (id < kLandscapeChunkBlock) {
      fLandscapeGeometryBlock* g = Geometry(id);
      if (!g) return false;
      if (uint64_t(g->indexBytes) + g->vertexBytes + g->dataSize != size)
        return Fail("its size does not match its buffers and data", id);
      if (!MakeBuffers(g->indices, g->indexBytes, g->vertices, g->vertexBytes)) return Undo("no buffers", id);
      g->data = static_cast<uint8_t*>(MemAllocAligned(16, g->dataSize ? g->dataSize : 16));
      return g->data.Get() ? true : Undo("no memory for its data", id);
    }
    fLandscapeChunk* k = Chunk(id);
    if (!k) return false;
    if (k->dataSize != size) return Fail("its size does not match its data", id);
    k->data = static_cast<uint8_t*>(MemAllocAligned(16, size ? size : 16));
    return k->data.Get() ? true : Fail("no memory for its data", id);
  }

  // A block of no range the landscape knows is passed over wherever it
  // stands. Once the main block is laid out, a geometry block, a chunk or a
  // second main block is left out alone; without it there is no landscape.
  bool LoadsWithout(uint32_t id) override { return id >= kLandscapeIgnoredBlock || LaidOut(); }
  // Entries of ignored ids alone lay nothing out: the record's words would
  // be the file's.
  const char* Missing() override { return LaidOut() ? nullptr : "it has no main block"; }
  // A geometry block or chunk the main block names may be missing: what
  // it would draw is skipped, and the rest draws.
  const char* Lacks() override {
    if (!LaidOut()) return nullptr;
    for (uint32_t i = 0; i < m_l->geometryCount; ++i)
      if (!HasEntry(kLandscapeGeometryBlock + i)) m_lacks.Add(kLandscapeGeometryBlock + i);
    for (uint32_t i = 0; i < m_l->chunkCount; ++i)
      if (!HasEntry(kLandscapeChunkBlock + i)) m_lacks.Add(kLandscapeChunkBlock + i);
    return m_lacks.Text();
  }

  bool ReadEntry(fResEntryStream& stream, uint32_t, uint32_t id) override {
    if (m_refused) return false;
    bool ok;
    if (id < kLandscapeGeometryBlock) {
      ok = stream.Read(m_l->main.Get(), m_l->mainSize) &&
           stream.Read(m_declarations, m_l->declarationBlockSize) && ReadBuffer(stream, m_l->index0.Get(), m_l->index0Bytes) &&
           ReadBuffer(stream, m_l->vertex0.Get(), m_l->vertex0Bytes) && ReadBuffer(stream, m_l->index1.Get(), m_l->index1Bytes) &&
           ReadBuffer(stream, m_l->vertex1.Get(), m_l->vertex1Bytes);
    } else if (id < kLandscapeChunkBlock) {
      fLandscapeGeometryBlock* g = Geometry(id);
      ok = g && ReadBuffer(stream, g->indices.Get(), g->indexBytes) && ReadBuffer(stream, g->vertices.Get(), g->vertexBytes) &&
           stream.Read(g->data.Get(), g->dataSize);
    } else {
      fLandscapeChunk* k = Chunk(id);
      ok = k && stream.Read(k->data.Get(), k->dataSize);
    }
    return ok ? true : Fail("its bytes cannot be read", id);
  }

  void ReleaseBlock(uint32_t id) override { ReleaseEntry(id); }

  void Build(uint32_t id) override {
    if (m_refused) return;
    if (id < kLandscapeGeometryBlock) {
      UnlockAll();
      if (!fLandscapeLayOutMain(m_l, m_l->main.Get(), m_l->mainSize) || !MakeDeclarations()) {
        Fail("its counts do not fit the block", id);
        ReleaseEntry(id);
        BuildFails();
      }
      FreeDeclarationBlock();
      return;
    }
    if (id < kLandscapeChunkBlock) {
      fLandscapeGeometryBlock* g = Geometry(id);
      if (!g) return;
      UnlockAll();
      // The items lie at any byte of the block (after its leading area): their
      // ids are read as copies, and the table holds their addresses.
      bool ok = fLandscapeLayOutGeometry(g, g->data.Get(), g->dataSize);
      for (uint32_t i = 0; ok && i < g->itemCount; ++i) ok = g->items.Load(i).id < m_l->geometryTableCount;
      if (!ok) return Refuse(id);
      for (uint32_t i = 0; i < g->itemCount; ++i) m_l->geometryById.Get()[g->items.Load(i).id] = g->items.Get() + i;
      return;
    }
    fLandscapeChunk* k = Chunk(id);
    if (!k) return;
    bool ok = fLandscapeLayOutChunk(k, k->data.Get(), k->dataSize);
    for (uint32_t i = 0; ok && i < k->itemCount; ++i) ok = k->items.Get()[i].id < m_l->chunkTableCount;
    if (!ok) return Refuse(id);
    for (uint32_t i = 0; i < k->itemCount; ++i) m_l->chunkById.Get()[k->items.Get()[i].id] = &k->items.Get()[i];
  }
  void BuildWithMembers(uint32_t id, fResMember*, uint32_t) override { Build(id); }

  // ReleaseData, and the undoing of a block that failed.
  void ReleaseEntry(uint32_t id) override {
    UnlockAll();
    if (m_refused) return;
    if (id < kLandscapeGeometryBlock) {
      if (fPtr32<f3dVertexDeclaration>* table = m_l->declarations.Get())
        for (uint32_t i = 0; i < m_l->declarationCount; ++i) Drop(table[i]);
      Drop(m_l->index0), Drop(m_l->vertex0), Drop(m_l->index1), Drop(m_l->vertex1);
      if (uint8_t* main = m_l->main.Get()) MemFree(main);
      ClearRecordWords();
      FreeDeclarationBlock();
      return;
    }
    if (id < kLandscapeChunkBlock) {
      fLandscapeGeometryBlock* g = Geometry(id);
      if (!g) return;
      // Its ids leave the table first, so nothing selects its levels.
      if (fLandscapeGeometryItem* items = g->items.Get())
        for (uint32_t i = 0; i < g->itemCount; ++i)
          if (const uint32_t item = g->items.Load(i).id;
              item < m_l->geometryTableCount && m_l->geometryById.Get()[item].Get() == items + i)
            m_l->geometryById.Get()[item] = nullptr;
      Drop(g->indices), Drop(g->vertices);
      if (uint8_t* data = g->data.Get()) MemFree(data);
      // The counts stay: they are what lays the block out when it loads again.
      g->data = nullptr, g->leading = nullptr, g->items = nullptr, g->itemsA = nullptr, g->itemsB = nullptr;
      g->trees = nullptr;
      return;
    }
    fLandscapeChunk* k = Chunk(id);
    if (!k) return;
    if (fLandscapeChunkItem* items = k->items.Get())
      for (uint32_t i = 0; i < k->itemCount; ++i)
        if (items[i].id < m_l->chunkTableCount && m_l->chunkById.Get()[items[i].id].Get() == &items[i])
          m_l->chunkById.Get()[items[i].id] = nullptr;
    if (uint8_t* data = k->data.Get()) MemFree(data);
    k->data = nullptr, k->items = nullptr;
  }

 private:
  // Every address word of the record, stored or left from a failed load,
  // becomes null, so nothing reads or releases a word the load did not fill.
  void ClearRecordWords() {
    fLandscape* l = m_l;
    l->main = nullptr, l->strings = nullptr, l->pieces = nullptr, l->records8 = nullptr, l->records24 = nullptr;
    l->tree = nullptr, l->geometryBlocks = nullptr, l->chunks = nullptr, l->geometryById = nullptr;
    l->chunkById = nullptr, l->words = nullptr, l->declarations = nullptr, l->regions = nullptr, l->groups = nullptr;
    l->index0 = nullptr, l->vertex0 = nullptr, l->index1 = nullptr, l->vertex1 = nullptr;
  }
  bool PrepareMain(uint32_t size, uint32_t id) {
    // A second main block would lose what the first one made.
    if (LaidOut()) return Fail("another main block came first; it is left out", id);
    ClearRecordWords();
    const uint64_t expected = uint64_t(m_l->mainSize) + m_l->declarationBlockSize + m_l->index0Bytes + m_l->vertex0Bytes +
                              m_l->index1Bytes + m_l->vertex1Bytes;
    if (expected != size) return Fail("its size does not match the record's sizes", id);
    if (!g_device) return Fail("no device to create buffers on", id);
    m_l->main = static_cast<uint8_t*>(MemAllocAligned(16, m_l->mainSize ? m_l->mainSize : 16));
    m_declarations = static_cast<uint8_t*>(MemAllocAligned(16, m_l->declarationBlockSize ? m_l->declarationBlockSize : 16));
    if (!m_l->main.Get() || !m_declarations) return Undo("no memory for the main block", id);
    if (!MakeBuffers(m_l->index0, m_l->index0Bytes, m_l->vertex0, m_l->vertex0Bytes) ||
        !MakeBuffers(m_l->index1, m_l->index1Bytes, m_l->vertex1, m_l->vertex1Bytes))
      return Undo("its buffers cannot be created", id);
    return true;
  }
  bool MakeBuffers(fPtr32<f3dIndexBuffer>& indices, uint32_t indexBytes, fPtr32<f3dVertexBuffer>& vertices,
                   uint32_t vertexBytes) {
    if (indexBytes) indices = g_device->CreateIndexBuffer(kF3dFormatR16u_In16, indexBytes / 2, 0);
    if (vertexBytes) vertices = g_device->CreateVertexBuffer(nullptr, vertexBytes, 0);
    return (!indexBytes || indices.Get()) && (!vertexBytes || vertices.Get());
  }
  // Locks a buffer for writing and reads its bytes; the lock is kept until
  // the block is built.
  template <typename B>
  bool ReadBuffer(fResEntryStream& stream, B* buffer, uint32_t bytes) {
    if (!bytes) return true;
    if (!buffer) return false;
    const uint32_t count = buffer->Count();
    void* at = buffer->Lock(0, count, 3);
    if (!at) return stream.Skip(bytes) && false;
    Locked(buffer);
    // An odd index byte count: the last byte has no index to go into.
    const uint32_t room = std::is_same_v<B, f3dIndexBuffer> ? count * 2 : bytes;
    return stream.Read(at, room < bytes ? room : bytes) && (room >= bytes || stream.Skip(bytes - room));
  }
  void Locked(f3dIndexBuffer* b) { m_lockedIndices[m_indexLocks++ & 3] = b; }
  void Locked(f3dVertexBuffer* b) { m_lockedVertices[m_vertexLocks++ & 3] = b; }
  void UnlockAll() {
    for (uint32_t i = 0; i < 4; ++i) {
      if (m_lockedIndices[i]) m_lockedIndices[i]->Unlock();
      if (m_lockedVertices[i]) m_lockedVertices[i]->Unlock();
      m_lockedIndices[i] = nullptr, m_lockedVertices[i] = nullptr;
    }
    m_indexLocks = m_vertexLocks = 0;
  }
  // One declaration per entry of the table at 44, from the declaration
  // block's element lists in order.
  bool MakeDeclarations() {
    const fResSpan block{m_declarations, m_l->declarationBlockSize};
    const uint8_t* b = m_declarations;
    const uint32_t tableCount = m_l->declarationCount;
    if (tableCount == 0) return true;
    if (!block.Holds(0, 16)) return false;
    uint16_t declarationCount, elementCount;
    std::memcpy(&declarationCount, b + 8, 2);
    std::memcpy(&elementCount, b + 10, 2);
    const uint64_t elementsAt = 16 + 4 * uint64_t(declarationCount) + 4;
    if (declarationCount < tableCount || !block.Holds(elementsAt, 8 * uint64_t(elementCount))) return false;
    uint32_t next = 0;
    std::vector<f3dVertexElement> elements;
    for (uint32_t d = 0; d < tableCount; ++d) {
      uint32_t word;
      std::memcpy(&word, b + 16 + 4 * d, 4);
      const uint32_t count = word & 0xFFFF;
      if (next + count > elementCount) return false;
      elements.resize(count);
      for (uint32_t e = 0; e < count; ++e, ++next) {
        uint32_t name;
        uint16_t format, index;
        std::memcpy(&name, b + elementsAt + 8 * next, 4);
        std::memcpy(&format, b + elementsAt + 8 * next + 4, 2);
        std::memcpy(&index, b + elementsAt + 8 * next + 6, 2);
        const char* text = NameAt(m_l, name);
        if (!text || format >= kF3dFormatCount) return false;
        elements[e] = {format, text, index};
      }
      // Any count is the device's to make or refuse (then null, and nothing
      // is drawn with it), an empty declaration included.
      m_l->declarations.Get()[d] = g_device->GetVertexDeclaration(elements.data(), count, 0, -1);
    }
    return true;
  }
  void FreeDeclarationBlock() {
    if (m_declarations) MemFree(m_declarations);
    m_declarations = nullptr;
  }
  // Only a landscape whose main block was built has record words that name
  // blocks, tables and buffers. Its load record says so, the one place the
  // loader that builds and the fresh one that unloads both ask.
  bool LaidOut() const { return m_load && m_load->BuiltIn(0, kLandscapeGeometryBlock); }
  fLandscapeGeometryBlock* Geometry(uint32_t id) {
    const uint32_t i = id - kLandscapeGeometryBlock;
    return LaidOut() && m_l->geometryBlocks.Get() && i < m_l->geometryCount ? &m_l->geometryBlocks.Get()[i] : nullptr;
  }
  fLandscapeChunk* Chunk(uint32_t id) {
    const uint32_t i = id - kLandscapeChunkBlock;
    if (id >= kLandscapeIgnoredBlock) return nullptr;
    return LaidOut() && m_l->chunks.Get() && i < m_l->chunkCount ? &m_l->chunks.Get()[i] : nullptr;
  }
  bool Fail(const char* what, uint32_t id) {
    ReportLandscape(m_name, what, id);
    return false;
  }
  // A prepare that fails gives back what it made before it answers.
  bool Undo(const char* what, uint32_t id) {
    ReleaseEntry(id);
    return Fail(what, id);
  }
  // A geometry block or chunk whose layout failed gives back what it made.
  void Refuse(uint32_t id) {
    Fail("its counts or ids do not fit", id);
    ReleaseEntry(id);
    BuildFails();
  }

  fLandscape* m_l;
  bool m_refused = false;  // the record does not lie whole inside its block
  uint8_t* m_declarations = nullptr;
  f3dIndexBuffer* m_lockedIndices[4] = {};
  f3dVertexBuffer* m_lockedVertices[4] = {};
  uint32_t m_indexLocks = 0, m_vertexLocks = 0;
  fResBlockList m_lacks;
  char m_name[64];
};

class LandscapeType final : public fResType {
 public:
  using fResType::fResType;
  bool BuildsResources() const override { return true; }
  void ClaimRanges(const fResRecordReader&, fResClaims& out) const override { out.Record(sizeof(fLandscape)); }
  void* CreateResourceObjectInContext(const char* name, void* data) override {
    if (!data) return nullptr;
    return new LandscapeLoader(static_cast<fLandscape*>(data), name);
  }
};

fResType* MakeType(const fResTypeDescriptor& d) { return new LandscapeType(d.tag, d.name, d.version, d.extension); }

}  // namespace

int32_t fLandscape::FindNodeByName(const fLandscape* l, const char* name) {
  return FindByName(l, l->regions.Get(), l->regionCount, name);
}
int32_t fLandscape::FindGroupByName(const fLandscape* l, const char* name) {
  return FindByName(l, l->groups.Get(), l->groupCount, name);
}

const char* fLandscape::MaterialName(const fLandscape* l, uint32_t entry) {
  const uint32_t* words = l->words.Get();
  return words && entry < l->wordCount ? NameAt(l, words[entry]) : nullptr;
}

uint32_t fLandscape::BindingEntryCount(const fLandscape* l) {
  const uint32_t used = uint32_t(l->pieceCount) + l->chunkTableCount;
  return std::min<uint32_t>(std::max<uint32_t>(used, l->wordCount), 0x3FFF);
}

namespace {

// Levels of `stride` bytes, each starting with a level item.
int32_t SelectLevelOf(const fLandscape* l, const uint8_t* levels, size_t stride, uint32_t count, uint32_t lowest,
                      float distance) {
  const fPtr32<fLandscapeGeometryItem>* table = l->geometryById.Get();
  for (uint32_t i = lowest; levels && i < count; ++i) {
    const auto& level = *reinterpret_cast<const fLandscapeLevel*>(levels + stride * i);
    if (!(level.maxDistance > distance)) continue;
    if (!table || level.geometryId >= l->geometryTableCount || !table[level.geometryId].Get()) continue;
    return int32_t(i);
  }
  return -1;
}

}  // namespace

int32_t fLandscape::SelectLevel(const fLandscape* l, const fLandscapePiece& piece, uint32_t lowest, float distance) {
  return SelectLevelOf(l, reinterpret_cast<const uint8_t*>(piece.levels.Get()), sizeof(fLandscapeLevel),
                       piece.levelCount, lowest, distance);
}

const fLandscapeGeometryBlock* fLandscape::GeometryBlockOf(const fLandscape* l, const fLandscapeGeometryItem* item,
                                                           uint32_t* index) {
  const fLandscapeGeometryBlock* blocks = l->geometryBlocks.Get();
  for (uint32_t b = 0; item && blocks && b < l->geometryCount; ++b) {
    const fLandscapeGeometryItem* items = blocks[b].items.Get();
    if (items && item >= items && item < items + blocks[b].itemCount) {
      *index = uint32_t(item - items);
      return &blocks[b];
    }
  }
  return nullptr;
}

namespace {

// Whether the walk of a tree that gives every node this answer yields a
// strip the stage draws: three indices or more, inside the index buffer.
bool WalkGivesStrip(const fLandscapeTree& tree, int answer, uint32_t indexCount) {
  std::vector<uint16_t> ranges(2 * size_t(tree.nodeCount));
  auto* out = reinterpret_cast<uint16_t(*)[2]>(ranges.data());
  const uint32_t n = fLandscapeWalkTree(tree, [answer](const fLandscapeTreeNode&) { return answer; }, out,
                                        tree.nodeCount);
  for (uint32_t r = 0; r < n; ++r) {
    const uint32_t start = out[r][0], length = uint32_t(out[r][1]) - start;
    if (length >= 3 && start + length <= indexCount) return true;
  }
  return false;
}

bool LevelDraws(const fLandscape* l, const fLandscapeLevel& level) {
  // Distances are never negative: a limit not above 0 is never picked.
  if (!(level.maxDistance > 0.0f)) return false;
  const fPtr32<fLandscapeGeometryItem>* table = l->geometryById.Get();
  if (!table || level.geometryId >= l->geometryTableCount) return false;
  const fLandscapeGeometryItem* item = table[level.geometryId].Get();
  uint32_t index = 0;
  const fLandscapeGeometryBlock* block = fLandscape::GeometryBlockOf(l, item, &index);
  if (!block || index >= block->treeCount || !block->trees.Get()) return false;
  const uint32_t layout = fLoadAt(item).declaration & 0xFFFF;
  const fPtr32<f3dVertexDeclaration>* declarations = l->declarations.Get();
  const f3dVertexDeclaration* declaration =
      declarations && layout < l->declarationCount ? declarations[layout].Get() : nullptr;
  const f3dIndexBuffer* indices = block->indices.Get();
  const f3dVertexBuffer* vertices = block->vertices.Get();
  if (!declaration || !declaration->Stride() || !indices || !vertices || vertices->Count() < declaration->Stride())
    return false;
  const fLandscapeTree tree = block->trees.Load(index);
  return WalkGivesStrip(tree, 1, indices->Count()) || WalkGivesStrip(tree, 0, indices->Count());
}

}  // namespace

bool fLandscape::PieceDraws(const fLandscape* l, const fLandscapePiece& piece) {
  const fLandscapeLevel* levels = piece.levels.Get();
  for (uint32_t i = 0; levels && i < piece.levelCount; ++i)
    if (LevelDraws(l, levels[i])) return true;
  return false;
}

bool fLandscape::AnyPieceDraws(const fLandscape* l) {
  const fLandscapePiece* pieces = l->pieces.Get();
  for (uint32_t p = 0; pieces && p < l->pieceCount; ++p)
    if (PieceDraws(l, pieces[p])) return true;
  return false;
}

int32_t fLandscape::SelectPropLevel(const fLandscape* l, const fLandscapeProp& prop, uint32_t lowest, float distance) {
  return SelectLevelOf(l, reinterpret_cast<const uint8_t*>(prop.levels), sizeof(fLandscapePropLevel), prop.levelCount,
                       lowest, distance);
}

Matrix44 fLandscapePropFrame(const fLandscapePropInstance& prop) {
  float q[4];
  for (int k = 0; k < 4; ++k) q[k] = std::fmax(-1.0f, prop.rotation[k] / 32767.0f);
  const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (!(n > 1e-6f)) {
    QuatSetIdentity(q);  // a rotation that does not normalise stands unturned
  } else {
    for (float& v : q) v /= n;
  }
  // Rows are the turned axes (row vectors): x maps to row 0.
  const QuatPos frame{{q[0], q[1], q[2], q[3]}, {prop.position[0], prop.position[1], prop.position[2], 1}};
  Matrix44 m;
  QuatPosToMat44(frame, m);
  return m;
}

bool fLandscape::SphereInRegion(const fLandscape* l, uint32_t r, const float c[3], float radius) {
  if (!l->regions.Get() || r >= l->regionCount) return false;
  const fLandscapeRegion& region = l->regions.Get()[r];
  // In a tree every node and leaf is pushed once at most, the root too.
  const uint32_t limit = uint32_t(region.nodeCount) + region.leafCount + 1;
  fLandscapeWalkStack stack(limit);
  uint32_t visits = 0;
  stack.Push(region.root);
  while (!stack.Empty() && visits++ <= limit * 2) {
    const uint16_t at = stack.Pop();
    if (at == 0xFFFF) continue;
    if (at & 0x8000) {
      const uint32_t leaf = at & 0x7FFFu;
      if (leaf >= region.leafCount) continue;  // a child naming no leaf contains nothing
      const fLandscapeSubList& planes = region.leaves.Get()[leaf];
      bool inside = true;
      for (uint32_t p = 0; p < planes.count && inside; ++p) {
        float plane[4];
        std::memcpy(plane, planes.items.Get() + 16 * p, 16);
        const float s = plane[0] * c[0] + plane[1] * c[1] + plane[2] * c[2] - plane[3];
        inside = s <= radius;
      }
      if (inside) return true;
      continue;
    }
    if (at >= region.nodeCount) continue;
    const fLandscapePortalNode& node = region.nodes.Get()[at];
    const float s = node.plane[0] * c[0] + node.plane[1] * c[1] + node.plane[2] * c[2] - node.plane[3];
    if (!(s > radius) && node.back != 0xFFFF) stack.Push(node.back);
    if (!(s <= 0.000001f - radius) && node.front != 0xFFFF) stack.Push(node.front);
  }
  return false;
}

bool RegisterLandscapeType(f3dDevice* device) {
  g_device = device;
  return fResKitTypeStart(kResTypeLandscape, &MakeType) != nullptr;
}
void UnregisterLandscapeType() {
  fResKitTypeStop(kResTypeLandscape);
  if (!fResKitTypeGet(kResTypeLandscape)) g_device = nullptr;
}
fResType* LandscapeType() { return fResKitTypeGet(kResTypeLandscape); }

fLandscapeInstance::fLandscapeInstance(void* owner, fLandscape* landscape) : m_owner(owner), m_landscape(landscape) {
  if (m_landscape) m_landscape->liveInstances.fetch_add(1);
}

fLandscapeInstance::~fLandscapeInstance() {
  if (m_landscape) m_landscape->liveInstances.fetch_sub(1);
  if (m_clients) m_clients->Release();
  SetBindingBlock(nullptr);
}

void fLandscapeInstance::SetPassClient(fFragmentRenderLayer* layer, uint32_t passIndex, fFragmentPassClient* client) {
  if (!m_clients) m_clients = new frModelTextureSet(layer);
  if (m_clients) m_clients->SetClient(passIndex, client);
}

void fLandscapeInstance::SetBindingBlock(RenderBindingBlock* block) {
  if (block) block->AddRef();
  RenderBindingBlock* old = m_binding;
  m_binding = block;
  if (old) old->Release();
}

Matrix44 fLandscapePieceFrame(const fLandscapeInstance& instance, const fLandscapePiece& piece) {
  Matrix44 m{};
  for (int r = 0; r < 3; ++r) {
    float row[3];
    for (int c = 0; c < 3; ++c)
      row[c] = piece.axes[r][0] * instance.rotation[0][c] + piece.axes[r][1] * instance.rotation[1][c] +
               piece.axes[r][2] * instance.rotation[2][c];
    m.row[r] = {row[0], row[1], row[2], 0};
  }
  m.row[3] = {instance.position[0], instance.position[1], instance.position[2], 1};
  return m;
}

uint32_t fLandscapeCullPieces(const fLandscapeInstance& instance, const f3dxFrustum& frustum, const Vec4& camera,
                              uint32_t lowest, fLandscapeVisiblePiece* out, uint32_t capacity) {
  const fLandscape* l = instance.Landscape();
  if (!l || !l->pieces.Get()) return 0;
  uint32_t count = 0;
  for (uint32_t i = 0; i < l->pieceCount && count < capacity; ++i) {
    const fLandscapePiece& piece = l->pieces.Get()[i];
    const Matrix44 m = fLandscapePieceFrame(instance, piece);
    const Vec4 boxMin{piece.boxMin[0], piece.boxMin[1], piece.boxMin[2], 1};
    const Vec4 boxMax{piece.boxMax[0], piece.boxMax[1], piece.boxMax[2], 1};
    if (frustum.TestBoxTransformed(m, boxMin, boxMax) < 0) continue;
    // The camera in the piece's frame (a rigid frame keeps distances).
    const float d[3] = {camera.x - m.row[3].x, camera.y - m.row[3].y, camera.z - m.row[3].z};
    float distance2 = 0;
    for (int r = 0; r < 3; ++r) {
      const float local = d[0] * m.row[r].x + d[1] * m.row[r].y + d[2] * m.row[r].z;
      const float nearest = std::fmin(std::fmax(local, piece.boxMin[r]), piece.boxMax[r]);
      distance2 += (local - nearest) * (local - nearest);
    }
    const int32_t level = fLandscape::SelectLevel(l, piece, lowest, std::sqrt(distance2));
    if (level >= 0) out[count++] = {i, uint32_t(level)};
  }
  return count;
}
