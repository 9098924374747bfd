// libFuzzer target of the animation payload readers and of the compressed
// block decoder. A first byte below 128 is loader mode: it picks the type
// (0 BlendHierarchy, 1 HierarchyMapping, 2 AnimationSet, by its value modulo
// 3); the next bytes are the record (40, 52 or 12 bytes, copied into kit
// memory), then up to six entries as FuzzEntries.h reads them, so the input
// picks the blocks' ids and order: ignored ids only, a block before the one
// it needs, a block twice or missing. The resource goes through the resource
// system's builder as a part's build loads it (a read that fails gives its
// block back; a block it cannot do without, or a resource its type does not
// find whole, gives up what was built; a cut one fails the load) and is
// released by a fresh loader as the unload does, so the names it interned go
// again. A set that loads has its clips' names and key arrays read, and its
// memory counted, whatever loaded.
// A first byte of 128 or more is decoder mode: a block table's 64-byte head
// (as the clip holds it), a u16 block number, then the block's packed data,
// decoded as the block cache does (see DecodeOne).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/fres/fResKitTypes.h"
#include "core/fres/fResType.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fName.h"
#include "core/runtime/fReport.h"
#include "platform/os/osDebug.h"
#include "res/franim/frAnimBlockCache.h"
#include "res/franim/frAnimClip.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimMappingData.h"
#include "tools/fuzzsupport/FuzzEntries.h"

namespace {

// What a game reads of a set that loaded: each clip's channel names and,
// in a clip of raw keys, the last key of its translation and rotation arrays
// (a compressed clip's keys are in its block table, which the decoder mode
// takes on).
void ReadClips(const AnimationSetData& set) {
  volatile uint32_t sum = 0;
  volatile float position = 0;
  for (uint32_t i = 0; i < set.ClipCount(); ++i) {
    const AnimationClip& clip = *set.Clip(i);
    const uint32_t names = uint32_t(clip.translationCount) + clip.rotationCount + clip.scaleCount +
                           clip.visibilityCount + 2u * clip.floatTrackCount + 2u * clip.namePairCount +
                           clip.namedFloatCount;
    for (uint32_t n = 0; n < names; ++n) sum = sum + clip.translationNames.Get()[n];
    const uint64_t keys = clip.keyCount;
    if (clip.flags & kClipCompressed) continue;
    if (keys && clip.translationCount && clip.translationKeys.Word())
      position = position + clip.translationKeys.Get()[(keys * clip.translationCount - 1) * 3];
    if (keys && clip.rotationCount && clip.rotationKeys.Word())
      sum = sum + uint16_t(clip.rotationKeys.Get()[(keys * clip.rotationCount - 1) * 4]);
  }
}

template <typename Record, typename Loader, fResKitType Kind>
void Run(const uint8_t* data, size_t size) {
  if (size < sizeof(Record)) return;
  auto* record = static_cast<Record*>(MemAllocAligned(16, sizeof(Record)));
  std::memcpy(static_cast<void*>(record), data, sizeof(Record));
  const FuzzEntries entries(data + sizeof(Record), size - sizeof(Record), 6);
  fResBytesStream stream = entries.Stream();
  auto loader = [record] {
    auto* l = new Loader(record, "fuzz");
    l->m_held = {reinterpret_cast<const uint8_t*>(record), sizeof(Record)};
    return l;
  };
  fResLoadRecord* load = fResLoadAlone(loader(), fResKitTypeGet(Kind), record, entries.Entries(), entries.Count(), stream);
  if (!load) std::abort();
  if constexpr (std::is_same_v<Record, AnimationSetData>)
    if (load->state == kResLoadBuilt) ReadClips(*record);
  fResMemoryUsage usage;
  fResKitTypeGet(Kind)->GetMemoryUsage(usage, record);
  fResReleaseAlone(loader(), entries.Entries(), load);
  MemFree(record);
}

// A broken promise of the decoder: stop the run with this input kept.
void Check(bool holds) {
  if (!holds) std::abort();
}

// The head's counts are cut to a few channels each (the decoder only loops
// over them; the arrays grow with them), its pointers are not the decoder's
// business and are cleared. The packed data sits in a buffer of exactly its
// size and each array is exactly keys x channels keys long, so the sanitizer
// sees any byte read or written outside them. A block that decodes holds
// unit rotations and vectors of w = 1; one that does not holds the identity.
void DecodeOne(const uint8_t* data, size_t size) {
  AnimBlockTable t;
  uint16_t block = 0;
  if (size < sizeof t + 2) return;
  std::memcpy(&t, data, sizeof t);
  std::memcpy(&block, data + sizeof t, 2);
  data += sizeof t + 2, size -= sizeof t + 2;
  t.vectorCount %= 9, t.rotationCount %= 9, t.scalarCount %= 9, t.scaleCount %= 5;
  t.indices = nullptr, t.biases = nullptr, t.scales = nullptr, t.entries = nullptr;
  t.reported = 0;
  std::unique_ptr<uint8_t[]> packed(new uint8_t[size]);
  if (size) std::memcpy(packed.get(), data, size);

  uint32_t keys = frAnimBlockKeys(t, block);
  const uint64_t counts[5] = {t.vectorCount, t.rotationCount, t.scalarCount, t.scaleCount, t.scaleCount};
  const uint32_t width[5] = {4, 4, 1, 4, 4};
  std::unique_ptr<int16_t[]> owned[5];
  int16_t* arrays[5] = {};
  for (int a = 0; a < 5; ++a) {
    uint64_t n = keys * counts[a] * width[a];
    if (n == 0) continue;
    owned[a].reset(new int16_t[n]);
    for (uint64_t i = 0; i < n; ++i) owned[a][i] = 0x5555;
    arrays[a] = owned[a].get();
  }
  bool ok = frAnimDecodeBlockInto(t, block, packed.get(), uint32_t(size), arrays);
  for (int a = 0; a < 5; ++a) {
    for (uint64_t i = 0; i < keys * counts[a]; ++i) {
      const int16_t* key = arrays[a] + i * width[a];
      bool rotation = a == 1 || a == 4;
      if (!ok) {
        for (uint32_t j = 0; j < width[a]; ++j) Check(key[j] == (rotation && j == 3 ? 32767 : 0));
      } else if (rotation) {
        double len = 0;
        for (int j = 0; j < 4; ++j) len += double(key[j]) * key[j];
        Check(len > 0.999 * 32767.0 * 32767.0 && len < 1.001 * 32767.0 * 32767.0);
      } else if (width[a] == 4) {
        Check(key[3] == 32767);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bad data is reported on the debugger output; thousands of reports a
  // second would only slow the run.
  static bool started =
      (ReportSetDisplay({[] { return false; }, [](const char*, const char*, uint32_t) -> int32_t { return 5; }}),
       frAnimResourceTypesStart(), os::SetDebugOutputSink([](const char*) {}), true);
  (void)started;
  if (size < 1) return 0;
  if (data[0] >= 128) {
    DecodeOne(data + 1, size - 1);
    return 0;
  }
  switch (data[0] % 3) {
    case 0: Run<BlendHierarchyData, frAnimHierarchyDataLoader, kResTypeBlendHierarchy>(data + 1, size - 1); break;
    case 1: Run<frAnimMappingData, frAnimMappingDataLoader, kResTypeHierarchyMapping>(data + 1, size - 1); break;
    default: Run<AnimationSetData, AnimationSetLoader, kResTypeAnimationSet>(data + 1, size - 1); break;
  }
  return 0;
}
