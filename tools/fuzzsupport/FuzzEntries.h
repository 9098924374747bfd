// A resource's entries as a fuzz input chooses them: each one {u32 block id,
// u32 size, then that many bytes}, the last cut at the input's end (its size
// kept, so the stream may end inside it). Ids, their order, repeats and
// missing blocks are all the input's to pick. The seed writers lay entries
// out with PutFuzzEntry.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/fres/fResOverlayFinalise.h"
#include "core/runtime/fMemory.h"

inline void PutFuzzEntry(std::vector<uint8_t>& out, uint32_t id, const std::vector<uint8_t>& bytes) {
  for (uint32_t word : {id, uint32_t(bytes.size())})
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(word >> (8 * i)));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The entries read from the front of `data` (at most `most` of them), their
// bytes back to back in a kit-memory copy exactly as long as the input holds,
// as the builder reads them, so a read past them shows.
class FuzzEntries {
 public:
  FuzzEntries(const uint8_t* data, size_t size, size_t most) {
    std::vector<uint8_t> held;
    for (size_t at = 0; m_entries.size() < most && size - at >= 8;) {
      uint32_t id, bytes;
      std::memcpy(&id, data + at, 4);
      std::memcpy(&bytes, data + at + 4, 4);
      at += 8;
      const size_t there = bytes < size - at ? bytes : size - at;
      m_entries.push_back({id, bytes});
      held.insert(held.end(), data + at, data + at + there);
      at += there;
    }
    m_size = held.size();
    m_bytes = static_cast<uint8_t*>(MemAllocAligned(16, m_size ? m_size : 1));
    if (m_bytes && m_size) std::memcpy(m_bytes, held.data(), m_size);
  }
  ~FuzzEntries() { MemFree(m_bytes); }
  FuzzEntries(const FuzzEntries&) = delete;
  FuzzEntries& operator=(const FuzzEntries&) = delete;

  const fResEntryValue* Entries() const { return m_entries.data(); }
  uint32_t Count() const { return uint32_t(m_entries.size()); }
  fResBytesStream Stream() const { return {m_bytes, m_bytes ? m_size : 0}; }

 private:
  std::vector<fResEntryValue> m_entries;
  uint8_t* m_bytes = nullptr;
  size_t m_size = 0;
};
