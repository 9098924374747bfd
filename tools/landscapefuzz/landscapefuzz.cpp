// Fuzz target of the landscape layouts and the main entry's load. Input: a
// 112-byte landscape record, its main block (the record's size), then the
// rest, which is laid out as a geometry block (its record's leading size and
// counts in the first 12 bytes, its data after them), as a chunk's data and
// as a packed geometry block. The bytes after the record are also the main
// entry (main block, vertex-declaration block, buffers) that the loader
// prepares, reads, builds and releases.
// Every layout must refuse what does not fit without reading or writing
// outside its block, a laid-out prop's ranges must stay inside its
// instances, a laid-out main block's material names inside its strings, and
// every declaration the loader makes must be whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/fFragment/PackedGeometryBlock.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/fres/fResType.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fName.h"
#include "core/runtime/fReport.h"
#include "res/frLandscape/fLandscape.h"
#include "tools/fuzzsupport/FuzzDevice.h"

namespace {

void Start() {
  static bool started = false;
  if (started) return;
  started = true;
  ReportSetDisplay({[] { return false; }, [](const char*, const char*, uint32_t) -> int32_t { return 5; }});
  f3dDevice* device = FuzzDevice();
  InitSharedNameTable();
  fResInitialise();
  if (!RegisterLandscapeType(device)) std::abort();
}

// A kit-memory copy of the bytes, exactly as long as they are, so the
// sanitizer sees any access past them.
uint8_t* Copy(const uint8_t* data, size_t size) {
  auto* at = static_cast<uint8_t*>(MemAllocAligned(16, size ? size : 1));
  if (at && size) std::memcpy(at, data, size);
  return at;
}

// The main entry through the loader as the resource system drives it (the
// builder, with the load record the unload asks), cut to the sizes the
// record gives; what it made is looked at, then released.
void LoadMain(const uint8_t* data, size_t size) {
  auto* record = static_cast<fLandscape*>(MemAllocAligned(16, sizeof(fLandscape)));
  std::memcpy(static_cast<void*>(record), data, 112);
  const uint32_t entry = uint32_t(record->mainSize) + record->declarationBlockSize + record->index0Bytes +
                         record->vertex0Bytes + record->index1Bytes + record->vertex1Bytes;
  if (entry > size - 112) {
    MemFree(record);
    return;
  }
  uint8_t* bytes = Copy(data + 112, entry);
  auto loader = [&] {
    auto* l = static_cast<fResDataLoader*>(LandscapeType()->CreateResourceObjectInContext("fuzz", record));
    l->m_held = {reinterpret_cast<const uint8_t*>(record), sizeof(fLandscape)};
    return l;
  };
  const fResEntryValue entries[] = {{0, entry}};
  fResBytesStream stream(bytes, entry);
  fResLoadRecord* load = fResLoadAlone(loader(), record, entries, 1, stream);
  if (load && load->state == kResLoadBuilt) {
    volatile uint32_t sum = 0;
    for (uint32_t i = 0; record->declarations.Get() && i < record->declarationCount; ++i)
      if (const f3dVertexDeclaration* d = record->declarations.Get()[i].Get())
        for (uint32_t e = 0; e < d->ElementCount(); ++e) sum = sum + d->ElementAt(e).format + d->Stride();
  }
  fResReleaseAlone(loader(), entries, load);
  MemFree(bytes);
  MemFree(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Start();
  if (size < 112) return 0;
  LoadMain(data, size);
  auto* record = static_cast<fLandscape*>(MemAllocAligned(16, sizeof(fLandscape)));
  std::memcpy(static_cast<void*>(record), data, 112);
  const size_t mainSize = record->mainSize;
  if (size - 112 < mainSize) {
    MemFree(record);
    return 0;
  }
  uint8_t* main = Copy(data + 112, mainSize);
  const uint8_t* rest = data + 112 + mainSize;
  const size_t restSize = size - 112 - mainSize;
  if (fLandscapeLayOutMain(record, main, uint32_t(mainSize))) {
    // What the level reads: every binding entry's material name, to its end.
    volatile size_t length = 0;
    for (uint32_t i = 0; i < fLandscape::BindingEntryCount(record); ++i)
      if (const char* name = fLandscape::MaterialName(record, i)) length = length + std::strlen(name);
  }
  if (restSize >= 12) {
    // The block record's leading size and four counts, then its data.
    fLandscapeGeometryBlock g{};
    std::memcpy(&g.leadingSize, rest, 4), std::memcpy(&g.itemCount, rest + 4, 8);
    uint8_t* d = Copy(rest + 12, restSize - 12);
    if (fLandscapeLayOutGeometry(&g, d, uint32_t(restSize - 12))) {
      // What the loader and the stage read: every item's list, every tree's
      // nodes and index list, wherever the leading area left them (as copies).
      volatile uint64_t sum = 0;
      for (uint32_t i = 0; i < g.leadingSize; ++i) sum = sum + g.leading.Get()[i];
      for (uint32_t i = 0; i < g.itemCount; ++i) {
        const fLandscapeGeometryItem item = g.items.Load(i);
        sum = sum + item.id;
        for (uint32_t k = 0; k < item.listCount; ++k) sum = sum + item.list.Load(k);
      }
      for (uint32_t t = 0; t < g.treeCount; ++t) {
        const fLandscapeTree tree = g.trees.Load(t);
        for (uint32_t n = 0; n < tree.nodeCount; ++n) sum = sum + tree.nodes.Load(n).childEnd;
        for (uint32_t k = 0; k < tree.indexCount; ++k) sum = sum + tree.indices.Load(k);
      }
    }
    MemFree(d);
  }
  {
    fLandscapeChunk k{};
    if (restSize >= 2) std::memcpy(&k.itemCount, rest, 2);
    uint8_t* d = Copy(rest, restSize);
    if (fLandscapeLayOutChunk(&k, d, uint32_t(restSize))) {
      // What the stage reads of a prop: every instance its ranges hold.
      volatile float sum = 0;
      for (uint32_t i = 0; i < k.itemCount; ++i) {
        const fLandscapeProp p = fLandscapePropOf(k.items.Get()[i]);
        for (uint32_t l = 0; l < p.levelCount; ++l) sum = sum + p.levels[l].level.maxDistance;
        for (uint32_t r = 0; r < p.rangeCount; ++r)
          for (uint32_t n = p.ranges[r].first; n < p.ranges[r].end; ++n) sum = sum + p.instances[n].position[0];
      }
    }
    MemFree(d);
  }
  {
    uint8_t* d = Copy(rest, restSize);
    PackedGeometryBlock::Relocate(reinterpret_cast<PackedGeometryBlock*>(d), restSize);
    MemFree(d);
  }
  MemFree(main);
  MemFree(record);
  return 0;
}
