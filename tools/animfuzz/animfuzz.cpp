// libFuzzer target of the animation payload readers. The first byte picks
// the type (0 BlendHierarchy, 1 HierarchyMapping, 2 AnimationSet, by its
// value modulo 3) and the first block id (the rest of it); the next
// bytes are the record (40, 52 or 12 bytes, copied into kit memory), then
// blocks as {u32 size, bytes}. Each block goes through ReadBlock and, when
// accepted, FinaliseRequest, as the resource system drives them; whatever
// was built is released, so the names it interned go again.
#include <cstdint>
#include <cstring>

#include "core/runtime/fMemory.h"
#include "core/runtime/fName.h"
#include "platform/os/osDebug.h"
#include "res/franim/frAnimClip.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimMappingData.h"

namespace {

class BytesStream : public fResEntryStream {
 public:
  BytesStream(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool Read(void* into, uint32_t size) override {
    if (size > m_size - m_at) return false;
    std::memcpy(into, m_data + m_at, size);
    m_at += size;
    return true;
  }
  bool Skip(uint32_t size) override {
    if (size > m_size - m_at) return false;
    m_at += size;
    return true;
  }
  size_t m_at = 0;

 private:
  const uint8_t* m_data;
  size_t m_size;
};

template <typename Record, typename Loader>
void Run(const uint8_t* data, size_t size, uint32_t first, uint32_t blocks) {
  if (size < sizeof(Record)) return;
  auto* record = static_cast<Record*>(MemAllocAligned(16, sizeof(Record)));
  std::memcpy(record, data, sizeof(Record));
  BytesStream stream(data + sizeof(Record), size - sizeof(Record));
  {
    // As the resource system drives one object: a block that fails to read
    // is given back, then every built block is released, highest first;
    // a resource that loaded is released the same way.
    Loader loader(record, "fuzz");
    uint32_t built = first;
    for (uint32_t id = first; id < blocks; ++id) {
      uint32_t blockSize = 0;
      if (!stream.Read(&blockSize, 4)) break;
      if (!loader.ReadBlock(stream, blockSize, id)) {
        loader.ReleaseBlock(id);
        break;
      }
      loader.FinaliseRequest(id, nullptr, 0);
      built = id + 1;
    }
    for (uint32_t id = built; id-- > first;) loader.ReleaseData(id);
  }
  MemFree(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bad data is reported on the debugger output; thousands of reports a
  // second would only slow the run.
  static bool started = (InitSharedNameTable(), os::SetDebugOutputSink([](const char*) {}), true);
  (void)started;
  if (size < 1) return 0;
  // The rest of the first byte picks the first block id: the ids are the
  // file's, so a resource may lack its first blocks.
  uint32_t skip = data[0] / 3u;
  switch (data[0] % 3) {
    case 0: Run<BlendHierarchyData, frAnimHierarchyDataLoader>(data + 1, size - 1, skip % 2, 2); break;
    case 1: Run<frAnimMappingData, frAnimMappingDataLoader>(data + 1, size - 1, skip % 2, 2); break;
    default: Run<AnimationSetData, AnimationSetLoader>(data + 1, size - 1, skip % 3, 3); break;
  }
  return 0;
}
