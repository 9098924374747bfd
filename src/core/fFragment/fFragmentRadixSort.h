// The draw-list radix sort: a stable least-significant-digit sort of singly
// linked records {next, 32-bit key} in 6-bit digits over 64 bins, with no
// allocation. Callers distribute the first digit themselves (they build the
// records as they go) and hand the bins over to finish the sort.
#pragma once
#include <cstdint>

// The head every sorted record begins with: fragment objects, depth records
// and the landscape and model stages' records.
struct fFragmentDrawRecord {
  fFragmentDrawRecord* next;
  uint32_t key;
};

struct fFragmentRadixState {
  static constexpr uint32_t kBins = 64;
  static constexpr uint32_t kDigitBits = 6;

  uint32_t binCount;       // bins of the first digit: max(2, 2^min(bits, 6))
  uint32_t remainingBits;  // key bits above the first digit still to sort
  fFragmentDrawRecord* heads[kBins];
  fFragmentDrawRecord* tails[kBins];

  // Empty bins for keys of `bits` bits; the first digit takes min(bits, 6).
  void Begin(uint32_t bits);
  // Appends a record to the bin of its first digit (key & 63).
  void Add(fFragmentDrawRecord* record) {
    uint32_t bin = record->key & (kBins - 1);
    record->next = nullptr;
    if (heads[bin]) tails[bin]->next = record;
    else heads[bin] = record;
    tails[bin] = record;
  }
};

// The index of the highest set bit of `range` plus one (0 for 0): the key
// bits the sort takes for keys below `range`.
uint32_t fFragmentKeyBits(uint64_t range);

// Concatenates the first digit's bins, then sorts by each further 6-bit digit
// ((key >> 6) & 63, (key >> 12) & 63 ...) until no bits remain. Stable.
fFragmentDrawRecord* RadixSortDrawList(fFragmentRadixState& state);
