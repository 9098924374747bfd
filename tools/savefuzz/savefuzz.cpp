// libFuzzer target of the save payload reader: the input is a save file.
// A payload is either taken whole (its bytes come back unchanged from a
// store) or refused, leaving the reset payload; every record's texts read
// within their width and its flags answer, whatever the bytes hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Code/Game/SaveGameBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SaveGameBlock* fresh = new SaveGameBlock;
  static std::vector<uint8_t> reset = [] {
    std::vector<uint8_t> b(SaveGameBlock::GetPayloadSize());
    fresh->StorePayload(b.data(), b.size());
    return b;
  }();
  SaveGameBlock block;
  const bool taken = block.LoadPayload(data, size);
  std::vector<uint8_t> out(SaveGameBlock::GetPayloadSize());
  if (!block.StorePayload(out.data(), out.size())) std::abort();
  if (taken ? std::memcmp(out.data(), data, out.size()) != 0 : out != reset) std::abort();
  for (int32_t k = 0; k < SavePayload::kStoredCount; ++k) {
    const Snapshot* s = block.Stored(k);
    if (s->CurLevel().size() > 32 || s->KingLevel().size() > 32 || s->CreatorId().size() > 64 ||
        s->CreatorName().size() > 64)
      std::abort();
    if (s->TestFlag(0) || s->TestFlag(1025)) std::abort();
    (void)s->TestFlag(1024);
  }
  // Records move between the stored and working runs without touching the rest.
  block.LoadSnapshot(1, 6);
  block.SaveSnapshot(1, 3);
  return 0;
}
