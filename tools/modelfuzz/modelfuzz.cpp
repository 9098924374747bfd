// Fuzz target of the model-set loader. Input: a 24-byte set header, then up
// to 16 entries as FuzzEntries.h reads them, so the input picks each block's
// id and where it stands. The blocks go through the loader as a part's build
// drives it (the builder and the set's load record): prepare, read and build
// each, and at the end a fresh loader releases every block the record marks
// built, the last first. A set that loads is walked through its remaps and memory
// query, and its CPU-skinned parts are skinned with every morph weight at 1.
// Everything the checks refuse must be reported without a read or write
// outside its block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/device/f3dDevice.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/fres/fResType.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fName.h"
#include "core/runtime/fReport.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/frmodel/frModelData.h"
#include "res/frmodel/frModelHierarchyRemap.h"
#include "res/frmodel/frModelSkinJob.h"
#include "res/frmodel/frModelVertexLayout.h"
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
  frModelInit(device);
}

// The loaded set's skeletons remapped onto one another, with LOD counts.
void Walk(frModelSetData* set) {
  fResMemoryUsage usage;
  fResKitTypeGet(kResTypeModelSet2)->GetMemoryUsage(usage, set);
  frModelData* models = set->models.Get();
  for (uint32_t a = 0; models && a < set->modelCount; ++a)
    for (uint32_t b = 0; b < set->modelCount; ++b) {
      frModelHierarchyRemap* r = frModelGetHierarchyRemap(models[a].skeleton.Get(), models[b].skeleton.Get());
      if (!r || !models[a].lodCount) continue;
      std::vector<uint16_t> counts;
      for (uint32_t l = 0; l < models[a].lodCount; ++l) counts.push_back(models[a].lods.Get()[l].boneCount);
      MemFree(frModelRemapLodBoneCounts(r, counts.data(), uint32_t(counts.size())));
    }
}

// Every CPU-skinned part whose stream passed its checks, skinned as jobs
// into a kit-memory output exactly as long as its vertices need.
void Skin(frModelSetData* set) {
  struct alignas(16) Palette {
    Matrix44 m[256];
  };
  static Palette* bones = [] {
    auto* p = static_cast<Palette*>(MemAllocAligned(16, sizeof(Palette)));
    for (Matrix44& m : p->m) m = Matrix44{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    return p;
  }();
  static JobList* list = JobList::Create(256 * 1024, kJobMaskAllQueues, 0);
  static float weights[64];
  for (float& w : weights) w = 1.0f;
  frModelData* models = set->models.Get();
  for (uint32_t m = 0; models && m < set->modelCount; ++m)
    for (uint32_t i = 0; models[m].partCount && i < models[m].partCount; ++i) {
      const frModelPart& part = models[m].parts.Get()[i];
      const frModelStream* stream = part.stream.Get();
      const frModelVertexLayout* layout = part.layout.Get();
      if (part.Mode() != 2 || !stream || !stream->cpu.Get() || !layout || !list) continue;
      const size_t bytes = size_t(layout->outputStrideMotion) * part.vertexCount;
      auto* out = static_cast<uint8_t*>(MemAllocAligned(16, bytes ? bytes : 1));
      frModelSkinPartInput in{&part, out, bones->m, bones->m, weights, 64, nullptr, 0};
      frModelQueuePartSkinJobs(list, in);
      list->WaitAll(0);
      MemFree(out);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Start();
  if (size < 24) return 0;
  auto* set = static_cast<frModelSetData*>(MemAllocAligned(16, sizeof(frModelSetData)));
  std::memcpy(static_cast<void*>(set), data, 24);
  auto loader = [set] {
    auto* l = static_cast<fResDataLoader*>(fResKitTypeGet(kResTypeModelSet2)->CreateResourceObjectInContext("fuzz", set));
    l->m_held = {reinterpret_cast<const uint8_t*>(set), sizeof(frModelSetData)};
    return l;
  };
  const FuzzEntries entries(data + 24, size - 24, 16);
  fResBytesStream stream = entries.Stream();
  fResLoadRecord* load = fResLoadAlone(loader(), fResKitTypeGet(kResTypeModelSet2), set, entries.Entries(), entries.Count(), stream);
  if (frModelSetLoaded(set)) Walk(set), Skin(set);
  fResReleaseAlone(loader(), entries.Entries(), load);
  MemFree(set);
  return 0;
}
