// Fuzz target of the landscape layouts and of the landscape's load. Input: a
// 112-byte landscape record, its main block (the record's size), then the
// rest, which is laid out as a geometry block (its record's leading size and
// counts in the first 12 bytes, its data after them), as a chunk's data and
// as a packed geometry block. The same bytes after the record are also read
// as the landscape's entries (FuzzEntries.h: the input picks each block's id
// and where it stands) that the loader prepares, reads, builds and releases
// as a part's build and unload drive it.
// Every layout must refuse what does not fit without reading or writing
// outside its block, a laid-out prop's ranges must stay inside its
// instances, a laid-out main block's material names inside its strings, a
// landscape that loads must hold what the level and the stage read of it,
// and every declaration the loader makes must be whole.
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
#include "tools/fuzzsupport/FuzzEntries.h"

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

// What the level and the landscape stage read of a landscape that loaded:
// its regions and groups by name, its material names, each piece's level
// of detail and every declaration.
void ReadLoaded(const fLandscape* l) {
  volatile uint64_t sum = 0;
  sum = sum + uint32_t(fLandscape::FindNodeByName(l, "Main")) + uint32_t(fLandscape::FindGroupByName(l, "Main"));
  sum = sum + uint32_t(fLandscape::FindNodeByName(l, nullptr));
  for (uint32_t i = 0; i < fLandscape::BindingEntryCount(l); ++i)
    if (const char* name = fLandscape::MaterialName(l, i)) sum = sum + std::strlen(name);
  for (uint32_t p = 0; l->pieces.Get() && p < l->pieceCount; ++p)
    sum = sum + uint32_t(fLandscape::SelectLevel(l, l->pieces.Get()[p], 0, 5.0f));
  for (uint32_t i = 0; l->declarations.Get() && i < l->declarationCount; ++i)
    if (const f3dVertexDeclaration* d = l->declarations.Get()[i].Get())
      for (uint32_t e = 0; e < d->ElementCount(); ++e) sum = sum + d->ElementAt(e).format + d->Stride();
}

// The entries through the loader as the resource system drives them (the
// builder, with the load record the unload asks); what a landscape that
// loaded holds is looked at, then released.
void Load(const uint8_t* data, size_t size) {
  auto* record = static_cast<fLandscape*>(MemAllocAligned(16, sizeof(fLandscape)));
  std::memcpy(static_cast<void*>(record), data, 112);
  auto loader = [&] {
    auto* l = static_cast<fResDataLoader*>(LandscapeType()->CreateResourceObjectInContext("fuzz", record));
    l->m_held = {reinterpret_cast<const uint8_t*>(record), sizeof(fLandscape)};
    return l;
  };
  const FuzzEntries entries(data + 112, size - 112, 8);
  fResBytesStream stream = entries.Stream();
  fResLoadRecord* load = fResLoadAlone(loader(), LandscapeType(), record, entries.Entries(), entries.Count(), stream);
  if (load && load->state == kResLoadBuilt) ReadLoaded(record);
  fResReleaseAlone(loader(), entries.Entries(), load);
  MemFree(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Start();
  if (size < 112) return 0;
  Load(data, size);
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
