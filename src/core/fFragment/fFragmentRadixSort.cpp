// The draw-list radix sort (see the header): every pass re-links the records
// bin by bin in list order, which keeps records of equal keys in order.
#include "core/fFragment/fFragmentRadixSort.h"

#include <cstring>

void fFragmentRadixState::Begin(uint32_t bits) {
  uint32_t first = bits < kDigitBits ? bits : kDigitBits;
  binCount = 1u << first;
  if (binCount < 2) binCount = 2;
  remainingBits = bits - first;
  std::memset(heads, 0, sizeof heads);
  std::memset(tails, 0, sizeof tails);
}

uint32_t fFragmentKeyBits(uint64_t range) {
  uint32_t bits = 0;
  while (range) {
    ++bits;
    range >>= 1;
  }
  return bits;
}

namespace {

fFragmentDrawRecord* Concatenate(fFragmentDrawRecord** heads, fFragmentDrawRecord** tails, uint32_t bins) {
  fFragmentDrawRecord* first = nullptr;
  fFragmentDrawRecord* last = nullptr;
  for (uint32_t b = 0; b < bins; ++b) {
    if (!heads[b]) continue;
    if (last) last->next = heads[b];
    else first = heads[b];
    last = tails[b];
  }
  if (last) last->next = nullptr;
  return first;
}

}  // namespace

fFragmentDrawRecord* RadixSortDrawList(fFragmentRadixState& state) {
  uint32_t bins = state.binCount > fFragmentRadixState::kBins ? fFragmentRadixState::kBins : state.binCount;
  fFragmentDrawRecord* list = Concatenate(state.heads, state.tails, bins);
  uint32_t shift = fFragmentRadixState::kDigitBits;
  uint32_t remaining = state.remainingBits;
  while (remaining) {
    uint32_t digitBits = remaining < fFragmentRadixState::kDigitBits ? remaining : fFragmentRadixState::kDigitBits;
    uint32_t count = 1u << digitBits;
    uint32_t mask = count - 1;
    std::memset(state.heads, 0, count * sizeof(void*));
    for (fFragmentDrawRecord* r = list; r;) {
      fFragmentDrawRecord* next = r->next;
      uint32_t bin = (r->key >> shift) & mask;
      r->next = nullptr;
      if (state.heads[bin]) state.tails[bin]->next = r;
      else state.heads[bin] = r;
      state.tails[bin] = r;
      r = next;
    }
    list = Concatenate(state.heads, state.tails, count);
    shift += digitBits;
    remaining -= digitBits;
  }
  state.remainingBits = 0;
  return list;
}
