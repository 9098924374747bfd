// Heap cores and the locked heaps that wrap them.
// Chunk word 0 = next chunk | {1 sentinel, 2 in use, 4 decommitted, 6 taken
// but waiting on a quick list, linked forward through word 2 and back
// through word 3}, word 1 =
// previous chunk | {2 padded user pointer, 4 the previous chunk is free}; free
// chunks link their bin list in words 2 and 3. Bit 4 of word 1 lets a free
// tell whether to merge downward without reading the lower neighbour's header,
// which lies on another cache line; it is kept on every chunk of the chain. Words are 32-bit: every segment lies in the kit's address
// arena below 2 GiB, so an address fits one, and an in-use chunk costs 8 bytes
// of header. All chunks of all segments form one
// address-ordered chain; a sentinel closes each segment and spans the gap to
// the next one. Memory of a reserved heap is committed everywhere except the
// pages of decommitted chunks. Segments come from the kit's address arena.
// In sanitizer builds everything but the usable bytes of handed-out blocks is
// poisoned; this file is built without instrumentation, so the heap itself
// reads and writes chunk words freely.
#include "core/runtime/fHeap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/runtime/fMemory.h"
#include "core/runtime/fMemoryManager.h"
#include "core/runtime/fReport.h"
#include "platform/os/osMemory.h"
#include "platform/os/osSanitizer.h"

namespace {

constexpr uintptr_t kSentinel = 1;
constexpr uintptr_t kInUse = 2;
constexpr uintptr_t kDecommitted = 4;
constexpr uintptr_t kQuick = kInUse | kDecommitted;
constexpr uintptr_t kFlagMask = 7;
constexpr uintptr_t kPadded = 2;
constexpr uintptr_t kLowerFree = 4;  // word 1: the previous chunk's flags are all clear
constexpr uintptr_t kWord = sizeof(uint32_t);
constexpr uintptr_t kHeader = 2 * kWord;      // an in-use chunk's words
constexpr uintptr_t kFreeHeader = 4 * kWord;  // free, sentinel and decommitted chunks
constexpr uintptr_t kGrain = 2 * kWord;       // chunk addresses and sizes are multiples of it (8)
constexpr uintptr_t kMinTail = 10 * kWord;    // smallest free chunk worth splitting off
constexpr uintptr_t kCommitStep = 65536;
constexpr uintptr_t kLargeBlock = 262144;  // the last size class: a block this large that grows keeps room behind it
constexpr size_t kGrowPreferred = 16777216;

// Word i of the chunk at c, read and written as an address.
class ChunkWord {
 public:
  explicit ChunkWord(uint32_t* at) : m_at(at) {}
  operator uintptr_t() const { return *m_at; }
  ChunkWord& operator=(uintptr_t v) {
    *m_at = uint32_t(v);
    return *this;
  }
  ChunkWord& operator=(const ChunkWord& o) { return *this = uintptr_t(o); }
  ChunkWord& operator&=(uintptr_t v) {
    *m_at &= uint32_t(v);
    return *this;
  }

 private:
  uint32_t* m_at;
};
inline ChunkWord W(uintptr_t c, int i) { return ChunkWord(reinterpret_cast<uint32_t*>(c) + i); }
inline uintptr_t NextOf(uintptr_t c) { return W(c, 0) & ~kFlagMask; }
inline uintptr_t PrevOf(uintptr_t c) { return W(c, 1) & ~kFlagMask; }
inline uintptr_t FlagsOf(uintptr_t c) { return W(c, 0) & kFlagMask; }
inline bool IsFreeChunk(uintptr_t c) { return FlagsOf(c) == 0; }
inline void SetNext(uintptr_t c, uintptr_t n) { W(c, 0) = n | FlagsOf(c); }
// Sets c's previous chunk, keeping c's flags (the previous chunk's state
// then is what it was); SetPrevState also says whether p is free.
inline void SetPrev(uintptr_t c, uintptr_t p) { W(c, 1) = p | (W(c, 1) & kFlagMask); }
inline void SetPrevState(uintptr_t c, uintptr_t p, bool pFree) {
  W(c, 1) = p | (W(c, 1) & kPadded) | (pFree ? kLowerFree : 0);
}
inline void MarkLowerFree(uintptr_t c, bool pFree) {
  W(c, 1) = pFree ? W(c, 1) | kLowerFree : W(c, 1) & ~kLowerFree;
}
inline uintptr_t AlignUp(uintptr_t v, uintptr_t a) { return (v + a - 1) & ~(a - 1); }
inline uintptr_t AlignDown(uintptr_t v, uintptr_t a) { return v & ~(a - 1); }
// User bytes a chunk keeps for a request: enough that, freed, it holds a free
// chunk's words, and rounded so that the block ends 8 bytes short of a 16-byte
// boundary: the chunk split off behind it then has its header there and its
// user pointer 16-aligned with no padding.
inline size_t UserBytes(size_t size) {
  size_t n = AlignUp(size + kHeader, 16) - kHeader;
  return n < kFreeHeader - kHeader ? kFreeHeader - kHeader : n;
}

inline uintptr_t HeaderOf(uintptr_t user) {
  uintptr_t w = reinterpret_cast<const uint32_t*>(user)[-1];
  return (w & 1) ? user - (w & ~uintptr_t(1)) : user - kHeader;
}

inline uintptr_t UserOf(uintptr_t h) { return (W(h, 1) & kPadded) ? h + (W(h, 2) & ~uintptr_t(1)) : h + kHeader; }

// The space a chunk offers a 16-aligned request; decides its bin.
inline size_t BinSpace(uintptr_t c, uintptr_t next) {
  intptr_t s = intptr_t(next) - intptr_t((c + kHeader + 15) & ~uintptr_t(15));
  return s < 0 ? 0 : size_t(s);
}
inline size_t BinSize(uintptr_t c) { return BinSpace(c, NextOf(c)); }

// Classes: [0,16) [16,32), then two a power of two: [2^b, 3*2^(b-1)) and
// [3*2^(b-1), 2^(b+1)), the last class open-ended. Every bound is a multiple
// of 16, so sizes below 4 KB (nearly every chunk a script makes) read their
// class from a table by size / 16: every bin and unbin asks.
constexpr int SizeClassByBits(size_t size) {
  if (size < 32) return int(size >> 4);
  int b = 63 - __builtin_clzll(uint64_t(size));
  int c = 2 * b - 8 + int((size >> (b - 1)) & 1);
  return c > 28 ? 28 : c;
}

struct SmallSizeClasses {
  uint8_t of[256];
  constexpr SmallSizeClasses() : of() {
    for (int i = 0; i < 256; i++) of[i] = uint8_t(SizeClassByBits(size_t(i) * 16));
  }
};
constexpr SmallSizeClasses kSmallSizeClasses;

__attribute__((always_inline)) inline int SizeClassOf(size_t size) {
  return size < 4096 ? kSmallSizeClasses.of[size >> 4] : SizeClassByBits(size);
}

// The smallest size of each class, and past the last one a bound no size
// reaches: a chunk that shrinks or grows keeps its class while it stays within
// [kClassLow[c], kClassLow[c + 1]), which costs one compare, not a class look-up.
struct ClassBounds {
  size_t low[fHeapCore::kClasses + 1];
  constexpr ClassBounds() : low() {
    for (int c = 0; c < fHeapCore::kClasses; c++) {
      int b = (c + 8) / 2;
      low[c] = c < 2 ? size_t(16 * c) : (c + 8) % 2 ? size_t(3) << (b - 1) : size_t(1) << b;
    }
    low[fHeapCore::kClasses] = ~size_t(0);
  }
};
constexpr ClassBounds kClassLow;

constexpr bool ClassBoundsMatch() {
  for (int c = 1; c < fHeapCore::kClasses; c++)
    if (SizeClassByBits(kClassLow.low[c]) != c || SizeClassByBits(kClassLow.low[c] - 1) != c - 1) return false;
  return SizeClassByBits(kClassLow.low[0]) == 0;
}
static_assert(ClassBoundsMatch(), "class bounds agree with the size classes");

fHeapCore* g_coreList = nullptr;  // every heap core of the process
fSpinLock g_coreListLock;

// ceil(2^32 / (16 k)) for small block sizes 16 k, k = 1..8.
constexpr uint32_t kBlockScale[9] = {0, 268435456, 134217728, 89478486, 67108864, 53687092, 44739243, 38347923, 33554432};

}  // namespace

__attribute__((noinline, cold)) void ReportHeapProblem(const char* what, const void* where) {
  char text[160];
  snprintf(text, sizeof(text), "%s (%p)", what, where);
  ReportMessage(kReportError, nullptr, text, "fHeap", 0, __FILE__, __LINE__, __func__);
}

// ---------------------------------------------------------------------------
// heap base

fHeapBase::fHeapBase(uint32_t flags, fHeapBase* owner) : m_flags(flags), m_owner(owner ? owner : this) {
  if (!(flags & kHeapNoRegister)) {
    if (fMemoryManager* mm = GetMemoryManager()) m_registered = mm->RegisterHeap(this);
  }
}

fHeapBase::~fHeapBase() { ReleaseSegments(); }

bool fHeapBase::Commit(uintptr_t start, uintptr_t end) {
  size_t page = os::GetPageSize();
  start = AlignDown(start, page);
  end = AlignUp(end, page);
  if (start >= end) return true;
  if (!os::VirtualAlloc((void*)start, end - start, os::MEM_COMMIT, os::PAGE_READWRITE)) return false;
  m_committed += end - start;
  return true;
}

void fHeapBase::Decommit(uintptr_t start, uintptr_t end) {
  if (start >= end) return;
  os::VirtualFree((void*)start, end - start, os::MEM_DECOMMIT);
  m_committed -= end - start;
}

__attribute__((noinline, cold)) bool fHeapBase::Grow(size_t minimum, size_t preferred) {
  if (m_segmentCount >= kMaxSegments || m_reservationCount >= kMaxSegments) return false;
  size_t page = os::GetPageSize();
  size_t request = AlignUp(minimum, page);
  if (preferred > request) request = preferred;
  bool reserve = m_flags & kHeapReserve;
  for (;;) {
    // Heaps that do not commit on demand take their memory committed up front.
    void* p = os::VirtualAlloc(nullptr, request, reserve ? os::MEM_RESERVE : os::MEM_RESERVE | os::MEM_COMMIT,
                               os::PAGE_READWRITE);
    if (p) {
      uintptr_t start = AlignUp(uintptr_t(p), kGrain);
      uintptr_t end = AlignDown(uintptr_t(p) + request, kGrain);
      if (reserve) end = uintptr_t(p) + AlignUp(request, page);
      m_reservations[m_reservationCount++] = {uintptr_t(p), uintptr_t(p) + AlignUp(request, page)};
      if (AddSegment(start, end)) return true;
      m_reservationCount--;
      os::VirtualFree(p, 0, os::MEM_RELEASE);
      return false;
    }
    if (request <= minimum) return false;
    request /= 2;
    if (request < minimum) request = minimum;
  }
}

bool fHeapBase::AddSegment(uintptr_t start, uintptr_t end) {
  if (m_segmentCount >= kMaxSegments || end <= start) return false;
  fMemoryManager* mm = GetMemoryManager();
  bool below = false, above = false;
  uint32_t at = 0;
  while (at < m_segmentCount && m_segments[at].start < start) at++;
  if (at > 0 && m_segments[at - 1].end == start) below = true;
  if (at < m_segmentCount && m_segments[at].start == end) above = true;

  // The merged range replaces the touching ones in the manager.
  uintptr_t rangeStart = below ? m_segments[at - 1].start : start;
  uintptr_t rangeEnd = above ? m_segments[at].end : end;
  if (mm) {
    if (below) mm->RemoveRange(m_owner, m_segments[at - 1].start, m_segments[at - 1].end);
    if (above) mm->RemoveRange(m_owner, m_segments[at].start, m_segments[at].end);
    if (!mm->AddRange(m_owner, rangeStart, rangeEnd)) {
      if (below) mm->AddRange(m_owner, m_segments[at - 1].start, m_segments[at - 1].end);
      if (above) mm->AddRange(m_owner, m_segments[at].start, m_segments[at].end);
      ReportHeapProblem("Memory manager range table full (1280 ranges)", (void*)start);
      return false;
    }
  }

  for (uint32_t i = m_segmentCount; i > at; i--) m_segments[i] = m_segments[i - 1];
  m_segments[at] = {start, end};
  m_segmentCount++;
  if (end > m_highestEnd) m_highestEnd = end;
  OnSegmentAdded(start, end, below, above);

  // Merge touching entries now that the formatter has seen them apart.
  if (above) {
    m_segments[at].end = m_segments[at + 1].end;
    for (uint32_t i = at + 1; i + 1 < m_segmentCount; i++) m_segments[i] = m_segments[i + 1];
    m_segmentCount--;
  }
  if (below) {
    m_segments[at - 1].end = m_segments[at].end;
    for (uint32_t i = at; i + 1 < m_segmentCount; i++) m_segments[i] = m_segments[i + 1];
    m_segmentCount--;
  }
  return true;
}

void fHeapBase::ReleaseSegments() {
  if (fMemoryManager* mm = GetMemoryManager()) {
    for (uint32_t i = 0; i < m_segmentCount; i++) mm->RemoveRange(m_owner, m_segments[i].start, m_segments[i].end);
    if (m_registered) mm->UnregisterHeap(this);
  }
  m_registered = false;
  if (m_ownsSegments && !m_leaveMapped) {
    for (uint32_t i = 0; i < m_reservationCount; i++) {
      const Segment& r = m_reservations[i];
      os::UnpoisonMemory((void*)r.start, r.end - r.start);
      os::VirtualFree((void*)r.start, 0, os::MEM_RELEASE);
    }
  }
  m_reservationCount = 0;
  m_segmentCount = 0;
  m_committed = 0;
}

// ---------------------------------------------------------------------------
// heap core: construction

struct fHeapCore::SmallPage {
  SmallPage* next;
  SmallPage* prev;
  uint32_t blockSize;
  uint32_t carved;  // blocks taken from the untouched tail so far; the rest were never used
  uintptr_t firstBlock;
  void* freeHead;
  uint32_t blockCount;
  uint32_t inUse;
};

fHeapCore::fHeapCore(size_t size, void* base, uint32_t flags, fHeapBase* owner, bool single)
    : fHeapBase(flags, owner) {
  // Only pages the heap reserved itself go back to the system.
  m_decommitOnFree = (flags & kHeapDecommitOnFree) && (flags & kHeapReserve) && !base;
  memset(m_bins, 0, sizeof(m_bins));
  memset(m_binCounts, 0, sizeof(m_binCounts));
  memset(m_binBound, 0, sizeof(m_binBound));
  memset(m_classMask, 0, sizeof(m_classMask));
  memset(m_small, 0, sizeof(m_small));
  g_coreListLock.Lock();
  m_nextCore = g_coreList;
  if (g_coreList) g_coreList->m_prevCore = this;
  g_coreList = this;
  g_coreListLock.Unlock();

  if (base) {
    m_ownsSegments = false;
    uintptr_t start = AlignUp(uintptr_t(base), kGrain);
    uintptr_t end = AlignDown(uintptr_t(base) + size, kGrain);
    if (end > start && os::InArena((void*)start) && os::InArena((void*)(end - 1))) AddSegment(start, end);
    else ReportHeapProblem("Heap base range lies outside the kit's address arena", base);
    return;
  }
  for (;;) {
    size_t total = 0;
    for (uint32_t i = 0; i < m_segmentCount; i++) total += m_segments[i].end - m_segments[i].start;
    if (total + 8 >= size || !Grow(kMinTail, size - total) || single) break;
  }
}

fHeapCore::~fHeapCore() {
  SweepSmallPages();
  if (m_bitmap) FreeChunk(HeaderOf(uintptr_t(m_bitmap)), false);
  m_bitmap = nullptr;
  // Memory the heap did not reserve goes back to its owner usable.
  if (!m_ownsSegments)
    for (uint32_t i = 0; i < m_segmentCount; i++)
      os::UnpoisonMemory((void*)m_segments[i].start, m_segments[i].end - m_segments[i].start);
  g_coreListLock.Lock();
  if (m_prevCore) m_prevCore->m_nextCore = m_nextCore;
  else if (g_coreList == this) g_coreList = m_nextCore;
  if (m_nextCore) m_nextCore->m_prevCore = m_prevCore;
  g_coreListLock.Unlock();
}

int fHeapCore::SizeClass(size_t size) { return SizeClassOf(size); }

void fHeapCore::OnSegmentAdded(uintptr_t start, uintptr_t end, bool touchesBelow, bool touchesAbove) {
  bool reserve = (m_flags & kHeapReserve) && m_ownsSegments;
  os::PoisonMemory((void*)start, end - start);
  // The first chunk of the next segment up, if any.
  uintptr_t nextSeg = 0;
  for (uint32_t i = 0; i < m_segmentCount; i++) {
    if (m_segments[i].start >= end && (nextSeg == 0 || m_segments[i].start < nextSeg)) nextSeg = m_segments[i].start;
  }
  uintptr_t before = nextSeg ? PrevOf(nextSeg) : m_lastChunk;

  if (reserve) {
    Commit(start, start + kFreeHeader);
    if (!touchesAbove) Commit(end - kFreeHeader, end);
  }
  uintptr_t chunkEnd = touchesAbove ? end : end - kFreeHeader;
  if (!touchesAbove) {
    uintptr_t s = end - kFreeHeader;
    W(s, 0) = (nextSeg ? nextSeg : m_highestEnd) | kSentinel;
    W(s, 1) = start;  // start is free: its release or decommit marks s
    W(s, 2) = W(s, 3) = 0;
    if (nextSeg) SetPrevState(nextSeg, s, false);
    else m_lastChunk = s;
  } else {
    SetPrevState(nextSeg, start, true);
  }
  W(start, 0) = chunkEnd;
  W(start, 1) = before | (before && IsFreeChunk(before) ? kLowerFree : 0);
  if (before) SetNext(before, start);
  else m_firstChunk = start;

  uintptr_t region = (m_highestEnd - m_segments[0].start) / kRegions;
  if (region == 0) region = 1;
  if (region != m_regionSize || m_segments[0].start != m_lowest) {
    m_regionSize = region;
    m_regionScale = uint32_t(((uint64_t(1) << 32) + region - 1) / region);
    m_lowest = m_segments[0].start;
    Rebin();
  }

  // The new pages of a reserved segment were never committed.
  if (reserve) DecommitChunk(start, true);
  else ReleaseChunk(start, false);
  if (m_roomBlock) WatchRoom(false);  // the room may reach into the new space
  ResizeBitmap();
}

// ---------------------------------------------------------------------------
// bins

__attribute__((always_inline)) inline void fHeapCore::Bin(uintptr_t c) { BinEndingAt(c, NextOf(c)); }

// Bins c without reading its word 0 back: a chunk just cut from a larger one
// often lies on a cache line (and page) not touched yet, and that read would
// wait for the line although the value is in hand.
__attribute__((always_inline)) inline void fHeapCore::BinEndingAt(uintptr_t c, uintptr_t next) {
  size_t space = BinSpace(c, next);
  int cls = SizeClassOf(space);
  uintptr_t r = RegionOf(c);
  RaiseBound(cls, r, space);
  uintptr_t head = m_bins[cls][r];
  W(c, 2) = head;
  W(c, 3) = 0;
  if (head) W(head, 3) = c;
  m_bins[cls][r] = c;
  m_binCounts[cls][r]++;
  m_classMask[cls] |= uint16_t(1u << r);
  m_nonEmptyClasses |= 1u << cls;
}

__attribute__((always_inline)) inline void fHeapCore::Unbin(uintptr_t c) { UnbinFrom(c, SizeClassOf(BinSize(c)), RegionOf(c)); }

// Unbins c from bin [cls][r], where it lies.
__attribute__((always_inline)) inline void fHeapCore::UnbinFrom(uintptr_t c, int cls, uintptr_t r) {
  uintptr_t n = W(c, 2), p = W(c, 3);
  if (p) W(p, 2) = n;
  else m_bins[cls][r] = n;
  if (n) W(n, 3) = p;
  if (--m_binCounts[cls][r] == 0) {
    m_binBound[cls][r] = 0;
    m_classMask[cls] &= uint16_t(~(1u << r));
    if (!m_classMask[cls]) m_nonEmptyClasses &= ~(1u << cls);
  }
}

// Puts chunk `fresh` where `old`, the head of bin [cls][r], stood: the same
// result as unbinning old and binning fresh when fresh falls in that bin, less
// the count and mask traffic.
__attribute__((always_inline)) inline void fHeapCore::ReplaceHead(uintptr_t old, uintptr_t fresh, int cls, uintptr_t r) {
  uintptr_t n = W(old, 2);
  W(fresh, 2) = n;
  W(fresh, 3) = 0;
  if (n) W(n, 3) = fresh;
  m_bins[cls][r] = fresh;
}

void fHeapCore::Rebin() {
  uintptr_t all = 0;
  for (int cls = 0; cls < kClasses; cls++) {
    for (int r = 0; r < kRegions; r++) {
      for (uintptr_t c = m_bins[cls][r]; c;) {
        uintptr_t n = W(c, 2);
        W(c, 2) = all;
        all = c;
        c = n;
      }
    }
  }
  memset(m_bins, 0, sizeof(m_bins));
  memset(m_binCounts, 0, sizeof(m_binCounts));
  memset(m_binBound, 0, sizeof(m_binBound));
  memset(m_classMask, 0, sizeof(m_classMask));
  m_nonEmptyClasses = 0;
  while (all) {
    uintptr_t n = W(all, 2);
    Bin(all);
    all = n;
  }
}

// The first chunk that fits, searching classes upward from the request's,
// regions upward, each bin from its head; *binClass and *binRegion tell its bin.
__attribute__((always_inline)) inline uintptr_t fHeapCore::FindFit(size_t alignment, size_t needed, int* binClass,
                                                                   uintptr_t* binRegion) const {
  uint32_t classes = m_nonEmptyClasses & ~((1u << SizeClassOf(needed)) - 1);
  while (classes) {
    int cls = __builtin_ctz(classes);
    classes &= classes - 1;
    uint32_t regions = m_classMask[cls];
    while (regions) {
      int r = __builtin_ctz(regions);
      regions &= regions - 1;
      // No chunk of the list has the space: a padded pointer needs more still.
      if (needed > m_binBound[cls][r]) continue;
      size_t largest = 0;
      for (uintptr_t c = m_bins[cls][r]; c; c = W(c, 2)) {
        uintptr_t next = NextOf(c);
        if (AlignUp(c + kHeader, alignment) + needed <= next) {
          *binClass = cls;
          *binRegion = uintptr_t(r);
          return c;
        }
        size_t space = BinSpace(c, next);
        if (space > largest) largest = space;
      }
      m_binBound[cls][r] = uint32_t(largest);
    }
  }
  return 0;
}

// Merges a chunk whose flags are clear with free neighbours and bins it (or
// gives its pages back when the heap decommits on free).
void fHeapCore::ReleaseChunk(uintptr_t c, bool allowDecommit) {
  uintptr_t n = NextOf(c);
  uintptr_t p = PrevOf(c);
  bool nextFree = n < m_highestEnd && IsFreeChunk(n);
  bool prevFree = W(c, 1) & kLowerFree;
  // One free neighbour that heads its bin, and the merged chunk still falls in
  // that bin: unbinning the neighbour and binning the result would leave the
  // list as it was with the result at the head, so only the head changes.
  if (nextFree != prevFree && !(allowDecommit && m_decommitOnFree)) {
    if (nextFree) {
      uintptr_t nn = NextOf(n);
      int cls = SizeClassOf(BinSpace(n, nn));
      uintptr_t r = RegionOf(n);
      if (W(n, 3) == 0 && BinSpace(c, nn) < kClassLow.low[cls + 1] && RegionOf(c) == r) {
        ReplaceHead(n, c, cls, r);
        RaiseBound(cls, r, BinSpace(c, nn));
        W(c, 0) = nn;
        if (nn < m_highestEnd) SetPrev(nn, c);
        return;
      }
    } else if (int cls = SizeClassOf(BinSpace(p, c)); W(p, 3) == 0 && BinSpace(p, n) < kClassLow.low[cls + 1]) {
      RaiseBound(cls, RegionOf(p), BinSpace(p, n));
      W(p, 0) = n;
      if (n < m_highestEnd) SetPrevState(n, p, true);
      return;
    }
  }
  if (n < m_highestEnd && IsFreeChunk(n)) {
    Unbin(n);
    n = NextOf(n);
    W(c, 0) = n;
  }
  if (prevFree) {
    Unbin(p);
    W(p, 0) = n;
    c = p;
  }
  if (allowDecommit && m_decommitOnFree) {
    if (n < m_highestEnd) SetPrevState(n, c, true);
    DecommitChunk(c, false);
    return;
  }
  if (n < m_highestEnd) SetPrevState(n, c, true);
  BinEndingAt(c, n);
}

// Turns the whole pages inside free chunk c (unbinned) into a decommitted
// chunk; the parts in front and behind stay free chunks in the bins.
__attribute__((noinline, cold)) void fHeapCore::DecommitChunk(uintptr_t c, bool pagesAlreadyOff) {
  uintptr_t page = os::GetPageSize();
  uintptr_t e = NextOf(c);
  // Pages next to a decommitted chunk join it, so runs given back piece by
  // piece become one chunk again.
  if (!pagesAlreadyOff) {
    uintptr_t below = PrevOf(c);
    if (below && FlagsOf(below) == kDecommitted && JoinDecommittedBelow(c, below, page)) return;
    if (e < m_highestEnd && FlagsOf(e) == kDecommitted && JoinDecommittedAbove(c, e, page)) return;
  }
  uintptr_t first = AlignUp(c + kFreeHeader, page);
  uintptr_t front = first - kFreeHeader - c;
  if (front > 0 && front < kMinTail) first += page;
  uintptr_t last = AlignDown(e, page);
  if (e - last > 0 && e - last < kMinTail) last -= page;
  if (first >= last || last > e) {
    ReleaseChunk(c, false);  // no whole page: an ordinary free chunk
    return;
  }
  if (!pagesAlreadyOff) Decommit(first, last);
  uintptr_t d = first - kFreeHeader;
  uintptr_t prev = d > c ? c : PrevOf(c);
  if (d > c) W(c, 0) = d;
  W(d, 1) = prev | (prev && IsFreeChunk(prev) ? kLowerFree : 0);
  EndDecommitted(d, last, e);
  // Address-ordered decommitted list through words 2 and 3.
  uintptr_t after = 0, at = m_decommitted;
  while (at && at < d) {
    after = at;
    at = W(at, 2);
  }
  W(d, 2) = at;
  W(d, 3) = after;
  if (after) W(after, 2) = d;
  else m_decommitted = d;
  if (at) W(at, 3) = d;
  if (d > c) Bin(c);
}

// Free chunk c (unbinned) starts where decommitted chunk `below` ends, on a
// page boundary: its whole pages, and the decommitted chunk above it when
// there is one, become part of `below`. False when no page would join.
bool fHeapCore::JoinDecommittedBelow(uintptr_t c, uintptr_t below, uintptr_t page) {
  uintptr_t e = NextOf(c);
  if (c % page != 0) return false;
  if (e < m_highestEnd && FlagsOf(e) == kDecommitted) {
    // Both sides: the chunk above leaves the list, its header page goes too.
    uintptr_t end = NextOf(e), ln = W(e, 2);
    Decommit(c, e + kFreeHeader);
    W(below, 0) = end | kDecommitted;
    W(below, 2) = ln;
    if (ln) W(ln, 3) = below;
    if (end < m_highestEnd) SetPrevState(end, below, false);
    return true;
  }
  uintptr_t last = AlignDown(e, page);
  if (e - last > 0 && e - last < kMinTail) last -= page;
  if (last <= c) return false;
  Decommit(c, last);
  EndDecommitted(below, last, e);
  return true;
}

// Decommitted chunk d now ends at `last`; what lies from there to e (the
// next chunk) stays a free chunk in the bins.
void fHeapCore::EndDecommitted(uintptr_t d, uintptr_t last, uintptr_t e) {
  W(d, 0) = last | kDecommitted;
  if (last < e) {
    W(last, 0) = e;
    W(last, 1) = d;
    if (e < m_highestEnd) SetPrevState(e, last, true);
    Bin(last);
  } else if (e < m_highestEnd) {
    SetPrevState(e, d, false);
  }
}

// Free chunk c (unbinned) ends where decommitted chunk `above` begins: c's
// whole pages join it, its header moving down; a part left in front stays a
// free chunk of at least 56 bytes. False when no page would join.
bool fHeapCore::JoinDecommittedAbove(uintptr_t c, uintptr_t above, uintptr_t page) {
  uintptr_t first = AlignUp(c + kFreeHeader, page);
  uintptr_t front = first - kFreeHeader - c;
  if (front > 0 && front < kMinTail + kFreeHeader) first += page;
  if (first >= above + kFreeHeader) return false;
  // Read the chunk above before its header page is given back.
  uintptr_t end = NextOf(above), ln = W(above, 2), lp = W(above, 3);
  Decommit(first, above + kFreeHeader);
  uintptr_t d = first - kFreeHeader;
  uintptr_t prev = d > c ? c : PrevOf(c);
  if (d > c) W(c, 0) = d;
  W(d, 0) = end | kDecommitted;
  W(d, 1) = prev | (prev && IsFreeChunk(prev) ? kLowerFree : 0);
  W(d, 2) = ln;
  W(d, 3) = lp;
  if (lp) W(lp, 2) = d;
  else m_decommitted = d;
  if (ln) W(ln, 3) = d;
  if (end < m_highestEnd) SetPrevState(end, d, false);
  if (d > c) Bin(c);
  return true;
}

// Commits the front of decommitted chunk d so that it reaches userEnd; the
// committed part becomes a free chunk in the bins. False when commit fails.
__attribute__((noinline, cold)) uintptr_t fHeapCore::CommitPrefix(uintptr_t d, uintptr_t userEnd) {
  uintptr_t e = NextOf(d);
  uintptr_t x = AlignUp(userEnd + kFreeHeader, kCommitStep);
  if (x + os::GetPageSize() > e) x = e;
  if (!Commit(d + kFreeHeader, x)) return 0;
  uintptr_t ln = W(d, 2), lp = W(d, 3);
  if (x == e) {
    if (lp) W(lp, 2) = ln;
    else m_decommitted = ln;
    if (ln) W(ln, 3) = lp;
    W(d, 0) = e;
  } else {
    uintptr_t nd = x - kFreeHeader;
    W(nd, 0) = e | kDecommitted;
    W(nd, 1) = d | kLowerFree;  // d is released below
    W(nd, 2) = ln;
    W(nd, 3) = lp;
    if (lp) W(lp, 2) = nd;
    else m_decommitted = nd;
    if (ln) W(ln, 3) = nd;
    if (e < m_highestEnd) SetPrev(e, nd);
    W(d, 0) = nd;
  }
  ReleaseChunk(d, false);
  return 1;
}

// Finds a run of decommitted and free chunks, starting at a decommitted one,
// that can hold the request once committed; commits the run's decommitted
// chunks up to the request's end unless dryRun. Pages given back a piece at a
// time lie in neighbouring chunks, so one request may need several of them.
__attribute__((noinline, cold)) uintptr_t fHeapCore::CommitFromDecommitted(size_t alignment, size_t needed, bool dryRun) {
  for (uintptr_t d = m_decommitted; d; d = W(d, 2)) {
    // Committing joins the free chunks on either side.
    uintptr_t from = PrevOf(d) && IsFreeChunk(PrevOf(d)) ? PrevOf(d) : d;
    uintptr_t userEnd = AlignUp(from + kHeader, alignment) + needed;
    uintptr_t reach = NextOf(d);
    while (reach < userEnd && reach < m_highestEnd && (IsFreeChunk(reach) || FlagsOf(reach) == kDecommitted))
      reach = NextOf(reach);
    if (userEnd > reach) continue;
    if (dryRun) return d;
    // The run's decommitted chunks follow d on the address-ordered list; each
    // one committed joins the free space in front of it.
    for (uintptr_t at = d;;) {
      uintptr_t e = NextOf(at), next = W(at, 2);
      if (!CommitPrefix(at, userEnd < e ? userEnd : e)) return 0;
      if (userEnd <= e || !next || next >= userEnd) return 1;
      at = next;
    }
  }
  return 0;
}

__attribute__((always_inline)) inline void fHeapCore::AddUse(intptr_t bytes, bool countThread) {
  m_bytesInUse += bytes;
  if (m_bytesInUse > m_peakBytesInUse) m_peakBytesInUse = m_bytesInUse;
  if (countThread) MemAddThreadBytes(int32_t(bytes));
}

// Every statistic a chunk allocation or free changes, in one place.
__attribute__((always_inline)) inline void fHeapCore::CountAllocation(size_t bytes, bool countThread) {
  m_allocCount++;
  AddUse(intptr_t(bytes), countThread);
}

__attribute__((always_inline)) inline void fHeapCore::CountFree(size_t bytes, bool countThread) {
  m_bytesInUse -= bytes;  // a fall never raises the peak
  if (countThread) MemAddThreadBytes(-int32_t(bytes));
}

// ---------------------------------------------------------------------------
// allocation and free

__attribute__((always_inline)) inline void* fHeapCore::Place(uintptr_t c, size_t alignment, size_t needed) {
  uintptr_t end = NextOf(c);
  uintptr_t user = AlignUp(c + kHeader, alignment);
  uintptr_t h = c;
  // Padding that could hold a free chunk of its own becomes one.
  if (user - (c + kHeader) > 12 * kWord) {
    h = (user - 10 * kWord) & ~(kGrain - 1);
    W(h, 0) = end;
    W(h, 1) = c | kLowerFree;
    W(c, 0) = h;
    if (end < m_highestEnd) SetPrev(end, h);
    Bin(c);
  }
  uintptr_t tail = user + needed;
  bool split = end - tail >= kMinTail;
  if (split) {
    W(tail, 0) = end;
    W(tail, 1) = h;
    if (end < m_highestEnd) SetPrevState(end, tail, true);
    W(h, 0) = tail;
  } else if (end < m_highestEnd) {
    MarkLowerFree(end, false);
  }
  W(h, 0) = NextOf(h) | kInUse;
  if (user != h + kHeader) W(h, 1) = W(h, 1) | kPadded;
  if (user != h + kHeader) {
    uintptr_t off = (user - h) | 1;
    W(h, 2) = off;
    reinterpret_cast<uint32_t*>(user)[-1] = uint32_t(off);
  }
  // A free chunk never borders another free one, so the tail bins as it is.
  if (split) BinEndingAt(tail, end);
  return (void*)user;
}

// No chunk fits: sweep empty small pages, commit decommitted pages, grow; then look again.
__attribute__((noinline, cold)) uintptr_t fHeapCore::FindFitAfterRefill(size_t alignment, size_t needed,
                                                                         int* binClass, uintptr_t* binRegion) {
  uintptr_t c = 0;
  if (m_quickChunkMax && FlushQuickLists()) c = FindFit(alignment, needed, binClass, binRegion);
  if (!c && m_smallPageBytes) {
    SweepSmallPages();
    c = FindFit(alignment, needed, binClass, binRegion);
  }
  if (!c && CommitFromDecommitted(alignment, needed, false)) c = FindFit(alignment, needed, binClass, binRegion);
  if (!c && CanGrow()) {
    size_t minimum = (needed + alignment + kHeader + kFreeHeader + 6) & ~size_t(7);
    if (Grow(minimum, kGrowPreferred)) {
      c = FindFit(alignment, needed, binClass, binRegion);
      if (!c && CommitFromDecommitted(alignment, needed, false)) c = FindFit(alignment, needed, binClass, binRegion);
    }
  }
  if (c && c - m_roomStart < m_roomSize) WatchRoom(true);
  return c;
}

// The fit c lies in a growing block's room: the chunks waiting on the lists,
// merged, may make one elsewhere, as plain frees would have. Lists that took
// no chunk since they were last emptied are not walked again.
__attribute__((noinline, cold)) uintptr_t fHeapCore::FindFitBesideRoom(uintptr_t c, size_t alignment, size_t needed,
                                                                        int* binClass, uintptr_t* binRegion) {
  if (m_quickFilled && FlushQuickLists()) c = FindFit(alignment, needed, binClass, binRegion);
  if (c - m_roomStart < m_roomSize) WatchRoom(true);  // the request lands there
  return c;
}

void* fHeapCore::AllocateChunk(size_t alignment, size_t size, bool countThread) {
  if (alignment < 16) alignment = 16;
  if (size > 0x7FFFFFF0u) return nullptr;
  size_t needed = UserBytes(size);
  int cls;
  uintptr_t r;
  uintptr_t c = FindFit(alignment, needed, &cls, &r);
  if (__builtin_expect(c - m_roomStart < m_roomSize, 0)) c = FindFitBesideRoom(c, alignment, needed, &cls, &r);
  if (__builtin_expect(!c, 0)) {
    c = FindFitAfterRefill(alignment, needed, &cls, &r);
    if (!c) return nullptr;
  }
  uintptr_t user, h, end = NextOf(c);
  // The common cut: no padding in front, and the tail stays in c's bin, where
  // c headed it: the tail takes c's place. The tail is smaller than c, so it
  // keeps c's class while it reaches the class's lower bound.
  uintptr_t tail = c + kHeader + needed;
  if (__builtin_expect(AlignUp(c + kHeader, alignment) == c + kHeader && W(c, 3) == 0 && end - tail >= kMinTail &&
                           BinSpace(tail, end) >= kClassLow.low[cls] && RegionOf(tail) == r,
                       1)) {
    ReplaceHead(c, tail, cls, r);
    W(tail, 0) = end;
    W(tail, 1) = c;
    if (end < m_highestEnd) SetPrev(end, tail);
    W(c, 0) = tail | kInUse;  // word 1 of a binned chunk carries no flags: it stays
    h = c;
    user = c + kHeader;
    end = tail;
  } else {
    UnbinFrom(c, cls, r);
    user = uintptr_t(Place(c, alignment, needed));
    h = HeaderOf(user);
    end = NextOf(h);
  }
  os::UnpoisonMemory((void*)user, end - user);
  CountAllocation(end - h, countThread);
  return (void*)user;
}

// The chunk paths stay out of line, each flattened: the small-block and
// quick-list paths in front of them then run without their stack frame.
// Nearly every request takes the default alignment: a constant one turns the
// alignment arithmetic of the search and the cut into fixed masks.
__attribute__((noinline, flatten)) void* fHeapCore::AllocateDefault(size_t size) {
  return AllocateChunk(16, size, true);
}

__attribute__((noinline, flatten)) void* fHeapCore::AllocateAligned(size_t alignment, size_t size) {
  return AllocateChunk(alignment, size, true);
}

__attribute__((noinline, flatten)) void fHeapCore::FreeTaken(uintptr_t header) { FreeChunk(header, true); }

void* fHeapCore::Allocate(size_t alignment, size_t size, uint32_t flags) {
  if ((m_flags & kHeapSmallBlocks) && alignment <= 16 && size <= 128 && !(flags & kAllocNoSmallBlock))
    return AllocateSmall(size);
  if (alignment > 16) return AllocateAligned(alignment, size);
  if (size < m_quickBelow) {
    // A tail call: the common path keeps needing no stack frame.
    if (__builtin_expect(m_watchRoom, 0)) return AllocateBesideRoom(size);
    if (void* p = TakeQuick(size)) return p;
  }
  return AllocateDefault(size);
}

// A waiting chunk of the request's size class: its size lies within 15 bytes
// above the chunk the request needs (see KeepQuick).
__attribute__((always_inline)) inline void* fHeapCore::TakeQuick(size_t size) {
  uint32_t& head = m_quick[(UserBytes(size) + kHeader) >> 4];
  uintptr_t h = head;
  if (!h) return nullptr;
  head = uint32_t(W(h, 2));
  uintptr_t end = NextOf(h);
  W(h, 0) = end | kInUse;
  os::UnpoisonMemory((void*)(h + kHeader), end - h - kHeader);
  CountAllocation(end - h, true);
  return (void*)(h + kHeader);
}

// Chunks of sizes 16 k .. 16 k + 15 share list k, and a request whose chunk
// needs 16 k bytes (UserBytes makes every need 8 short of a multiple of 16)
// takes from its head. Only chunks whose user pointer is the 16-aligned one
// right behind the header wait: any request of up to 16-byte alignment can
// use them. A chunk joins at the tail, linking back to the chunk in front so
// that a block growing over it can take it from the middle of its list. A
// chunk in the room behind a large block that grew goes to the bins instead.
__attribute__((always_inline)) inline bool fHeapCore::KeepQuick(uintptr_t h, uintptr_t user) {
  uintptr_t end = NextOf(h);
  if (end - h > m_quickChunkMax || user != h + kHeader || (user & 15) || h - m_roomStart < m_roomSize) return false;
  os::PoisonMemory((void*)h, end - h);
  CountFree(end - h, true);
  const size_t k = (end - h) >> 4;
  m_quickFilled = true;
  W(h, 2) = 0;
  W(h, 3) = m_quickTail[k];  // stale when the list is empty: a head's back link is never read
  W(h, 0) = end | kQuick;
  if (m_quick[k]) W(m_quickTail[k], 2) = h;
  else m_quick[k] = uint32_t(h);
  m_quickTail[k] = uint32_t(h);
  return true;
}

// Takes waiting chunk h off its list wherever it stands. The head's back
// link may be stale (TakeQuick writes only the list head), so the head is
// known by the list's head word.
void fHeapCore::UnlistQuick(uintptr_t h) {
  const size_t k = (NextOf(h) - h) >> 4;
  uintptr_t after = W(h, 2);
  uintptr_t before = m_quick[k] == h ? 0 : uintptr_t(W(h, 3));
  if (before) W(before, 2) = after;
  else m_quick[k] = uint32_t(after);
  if (after) W(after, 3) = before;
  else m_quickTail[k] = uint32_t(before);
}

// Waiting chunk h, off its list, goes back to the bins, merged.
void fHeapCore::ReleaseQuick(uintptr_t h, bool allowDecommit) {
  W(h, 0) = NextOf(h);
  ReleaseChunk(h, allowDecommit);
}

// Script arrays, string tables and stacks double as they grow: the space
// behind a large block that grew, as much again as the block, is its room.
// A request the lists served there would stop the next growth in place, so
// no waiting chunk there is handed out and chunks freed there do not wait
// (KeepQuick); the bins then place small requests as they would with the
// lists off. One block has a room: the largest that grew, whose move would
// need the most space, while it lives and stays large. Nothing is walked
// here: a block may grow a little at a time with many chunks behind it.
void fHeapCore::KeepRoomBehind(uintptr_t h) {
  const uintptr_t size = NextOf(h) - h;
  if (!m_quickChunkMax || size < kLargeBlock) return;
  if (h != m_roomBlock) {
    if (size < m_roomSize) return;
    m_roomBlock = h;
    m_roomSize = size;
  }
  FollowRoom(h);
}

// The room's block h grew, shrank or was split: the room starts at its new
// end and keeps the largest size it had, until the block is no longer large.
void fHeapCore::FollowRoom(uintptr_t h) {
  const uintptr_t size = NextOf(h) - h;
  if (size < kLargeBlock) {
    EndRoom();
    return;
  }
  m_roomStart = h + size;
  if (size > m_roomSize) m_roomSize = size;
  WatchRoom(false);
}

void fHeapCore::EndRoom() {
  m_roomBlock = m_roomStart = m_roomSize = 0;
  m_roomState = kRoomUnknown;
  m_watchRoom = false;
}

// Something live now lies in the room (blocked), or what lies there is not
// known: small requests look before they take a waiting chunk.
void fHeapCore::WatchRoom(bool blocked) {
  m_roomState = blocked ? kRoomBlocked : kRoomUnknown;
  m_watchRoom = true;
}

// Whether the room's block can grow in place over all of its room: free,
// waiting and uncommitted chunks lie there, nothing live. The walk ends at
// the first live chunk, and the waiting chunks it passes go back to the
// bins, merged, so the next walk over the same space takes a step or two.
// They go back without giving pages up, which would move the headers the
// walk steps on.
bool fHeapCore::RoomIsClear() {
  const uintptr_t limit = m_roomStart + m_roomSize;
  for (uintptr_t c = m_roomStart; c < limit;) {
    if (c >= m_highestEnd) return false;
    const uintptr_t flags = FlagsOf(c);
    if (flags == kInUse || flags == kSentinel) return false;
    uintptr_t n = NextOf(c);
    if (flags == kQuick) {
      const uintptr_t after = n < m_highestEnd && IsFreeChunk(n) ? NextOf(n) : n;  // a free chunk above merges with c
      UnlistQuick(c);
      ReleaseQuick(c, false);
      n = after;
    }
    c = n;
  }
  return true;
}

// The user bytes of a run as long as the room's block and its room.
size_t fHeapCore::MoveRunBytes() const { return UserBytes(m_roomStart - UserOf(m_roomBlock) + m_roomSize); }

// Whether a run as long as the room's block and its room is free without
// the waiting chunks: in the bins, or in pages not yet committed.
bool fHeapCore::RoomBlockCanMove() {
  const size_t needed = MoveRunBytes();
  int cls;
  uintptr_t r;
  return FindFit(16, needed, &cls, &r) || CommitFromDecommitted(16, needed, true);
}

// Whether the free, waiting and uncommitted chunks around chunk h (waiting,
// or free in the bins), merged, would span less than `length` bytes: then no
// flush makes a run of that length through h, and taking h takes none away.
// Live chunks on both sides end the span; a span of more than a few chunks
// counts as long, so the look stays short however many chunks wait side by
// side.
bool fHeapCore::SpanIsShort(uintptr_t h, size_t length) const {
  constexpr int kMaxSteps = 32;
  uintptr_t low = h, high = NextOf(h);
  for (int step = 0; high - low < length; step++) {
    if (step == kMaxSteps) return false;
    const bool upward = high < m_highestEnd && FlagsOf(high) != kInUse && FlagsOf(high) != kSentinel;
    if (upward) high = NextOf(high);
    const uintptr_t below = low == m_firstChunk ? 0 : PrevOf(low);
    const bool downward = below && FlagsOf(below) != kInUse && FlagsOf(below) != kSentinel;
    if (downward) low = below;
    if (!upward && !downward) return true;
  }
  return false;
}

// A small request while the room is not known to be clear. When the block
// must move to grow, what the request would take (the waiting chunk at its
// list's head, past those that lie in the room, which go back; else the
// bins' fit) may lie inside the one run the waiting chunks, merged, would
// make for the move. It is taken when no flush could make that run there (the
// heap holds too little space not in use, or the space around it is too
// short), or when a run is free without the waiting chunks. Otherwise every
// waiting chunk goes back to the bins, merged, and the bins serve the request
// as with the lists off. So beside a block that no flush could give a run,
// the lists keep serving.
__attribute__((noinline, cold)) void* fHeapCore::AllocateBesideRoom(size_t size) {
  if (m_roomState == kRoomUnknown) {
    m_roomState = RoomIsClear() ? kRoomClear : kRoomBlocked;
    // Nothing waits in a clear room now, and nothing will while it stays clear.
    m_watchRoom = m_roomState != kRoomClear;
  }
  uint32_t& head = m_quick[(UserBytes(size) + kHeader) >> 4];
  while (uintptr_t h = head) {
    if (h - m_roomStart >= m_roomSize) break;
    UnlistQuick(h);
    ReleaseQuick(h, true);
  }
  bool flush = false;
  if (m_roomState == kRoomBlocked && m_quickFilled) {
    const size_t run = MoveRunBytes();
    size_t span = 0;
    for (uint32_t i = 0; i < m_segmentCount; i++) span += m_segments[i].end - m_segments[i].start;
    // All the space not in use, merged, may still fall short of the run.
    if (span - m_bytesInUse >= run) {
      uintptr_t at = head;
      if (!at) {
        int cls;
        uintptr_t r;
        at = FindFit(16, UserBytes(size), &cls, &r);
      }
      flush = !(at && SpanIsShort(at, run)) && !RoomBlockCanMove();
    }
  }
  if (flush) FlushQuickLists();
  else if (void* p = TakeQuick(size)) return p;
  return AllocateDefault(size);
}

void fHeapCore::UseQuickLists(bool on) {
  if (!on) {
    FlushQuickLists();
    EndRoom();
  }
  m_quickBelow = on ? kQuickMax - kHeader + 1 : 0;  // then UserBytes(size) + kHeader <= kQuickMax
  m_quickChunkMax = on ? kQuickMax : 0;
}

bool fHeapCore::FlushQuickLists() {
  m_quickFilled = false;
  bool any = false;
  for (uint32_t& head : m_quick) {
    while (uintptr_t h = head) {
      head = uint32_t(W(h, 2));
      ReleaseQuick(h, true);
      any = true;
    }
  }
  return any;
}

uint32_t fHeapCore::QuickChunkCount() const {
  uint32_t n = 0;
  for (uint32_t head : m_quick)
    for (uintptr_t h = head; h; h = W(h, 2)) n++;
  return n;
}

void fHeapCore::FreeChunk(uintptr_t h, bool countThread) {
  uintptr_t next = NextOf(h);
  if (__builtin_expect(NearRoom(h), 0)) {
    if (h == m_roomBlock) EndRoom();
    else if (m_roomState == kRoomBlocked) m_roomState = kRoomUnknown;  // it may have been what blocked the room
  }
  os::PoisonMemory((void*)h, next - h);
  CountFree(next - h, countThread);
  W(h, 0) = next;
  W(h, 1) = W(h, 1) & ~kPadded;
  ReleaseChunk(h, true);
}

void fHeapCore::Free(void* pointer) {
  if (!pointer) return;
  if (m_bitmap && BitmapTest(uintptr_t(pointer))) {
    FreeSmall(pointer);
    return;
  }
  uintptr_t h = HeaderOf(uintptr_t(pointer));
  if (h < m_firstChunk || h >= m_highestEnd || FlagsOf(h) != kInUse || UserOf(h) != uintptr_t(pointer)) {
    ReportHeapProblem("Heap corruption: free of a block that is not in use", pointer);
    return;
  }
  if (KeepQuick(h, uintptr_t(pointer))) return;
  FreeTaken(h);
}

bool fHeapCore::TryAllocate(size_t alignment, size_t size) {
  if (alignment < 16) alignment = 16;
  size_t needed = UserBytes(size);
  int cls;
  uintptr_t r;
  if (FindFit(alignment, needed, &cls, &r)) return true;
  if (m_quickChunkMax && FlushQuickLists() && FindFit(alignment, needed, &cls, &r)) return true;
  if (CommitFromDecommitted(alignment, needed, true)) return true;
  if (!CanGrow() || !Grow((needed + alignment + kHeader + kFreeHeader + 6) & ~size_t(7), kGrowPreferred)) return false;
  return FindFit(alignment, needed, &cls, &r) || CommitFromDecommitted(alignment, needed, true);
}

size_t fHeapCore::UsableSize(const void* pointer) const {
  if (!pointer) return 0;
  if (IsSmallBlock(pointer)) return PageOf(pointer)->blockSize;
  uintptr_t h = HeaderOf(uintptr_t(pointer));
  return NextOf(h) - uintptr_t(pointer);
}

void* fHeapCore::Reallocate(void* pointer, size_t alignment, size_t size, bool allowMove, uint32_t flags) {
  if (!pointer) return nullptr;
  if (IsSmallBlock(pointer)) {
    uint32_t blockSize = PageOf(pointer)->blockSize;
    if (blockSize >= size) {
      m_allocCount++;
      return pointer;
    }
    if (!allowMove) return nullptr;
    void* moved = Allocate(alignment, size, flags);
    if (!moved) return nullptr;
    memcpy(moved, pointer, blockSize);
    FreeSmall(pointer);
    return moved;
  }
  uintptr_t user = uintptr_t(pointer);
  uintptr_t h = HeaderOf(user);
  if (FlagsOf(h) != kInUse) {
    ReportHeapProblem("Heap corruption: resize of a block that is not in use", pointer);
    return nullptr;
  }
  if (size > 0x7FFFFFF0u) return nullptr;
  uintptr_t needEnd = user + UserBytes(size);
  uintptr_t oldEnd = NextOf(h);
  if (needEnd > oldEnd) {
    // Can the free, decommitted and waiting chunks that follow make room?
    // Waiting chunks are free space the lists hold back: stopping at them
    // would move the block, and grow the heap, where it could grow in place.
    uintptr_t reach = oldEnd;
    while (reach < needEnd && reach < m_highestEnd && FlagsOf(reach) != kInUse && FlagsOf(reach) != kSentinel)
      reach = NextOf(reach);
    if (reach >= needEnd) {
      while (NextOf(h) < needEnd) {
        uintptr_t n = NextOf(h);
        if (FlagsOf(n) == kDecommitted && !CommitPrefix(n, needEnd)) break;
        // n is waiting, or free (committed prefixes join the bins as free chunks).
        if (FlagsOf(n) == kQuick) UnlistQuick(n);
        else Unbin(n);
        uintptr_t nn = NextOf(n);
        W(h, 0) = nn | kInUse;
        if (nn < m_highestEnd) SetPrevState(nn, h, false);
      }
    }
    if (NextOf(h) < needEnd) {
      if (NextOf(h) != oldEnd) {  // commit failed half way: give the gain back
        uintptr_t gained = NextOf(h);
        W(oldEnd, 0) = gained;
        W(oldEnd, 1) = h;
        if (gained < m_highestEnd) SetPrev(gained, oldEnd);
        W(h, 0) = oldEnd | kInUse;
        ReleaseChunk(oldEnd, false);
      }
      if (!allowMove) return nullptr;
      void* moved = AllocateChunk(alignment < 16 ? 16 : alignment, size, true);
      if (!moved) return nullptr;
      memcpy(moved, pointer, oldEnd - user);
      FreeChunk(h, true);
      KeepRoomBehind(HeaderOf(uintptr_t(moved)));
      return moved;
    }
    AddUse(intptr_t(NextOf(h) - oldEnd), true);
    os::UnpoisonMemory((void*)oldEnd, NextOf(h) - oldEnd);
  }
  // Shrink (or trim what growing took beyond the need).
  uintptr_t end = NextOf(h);
  if (end - needEnd >= kMinTail) {
    W(needEnd, 0) = end;
    W(needEnd, 1) = h;
    if (end < m_highestEnd) SetPrev(end, needEnd);
    W(h, 0) = needEnd | kInUse;
    os::PoisonMemory((void*)needEnd, end - needEnd);
    AddUse(-intptr_t(end - needEnd), true);
    ReleaseChunk(needEnd, true);
    if (h == m_roomBlock) FollowRoom(h);
  }
  if (needEnd > oldEnd) KeepRoomBehind(h);
  return pointer;
}

void* fHeapCore::SplitBlock(void* pointer, size_t length, void* tailPointer) {
  if (!pointer || IsSmallBlock(pointer)) return nullptr;
  uintptr_t h = HeaderOf(uintptr_t(pointer));
  uintptr_t e = NextOf(h);
  uintptr_t limit = uintptr_t(pointer) + length;
  uintptr_t cut, user;
  if (tailPointer) {
    user = uintptr_t(tailPointer);
    cut = (user - kHeader) & ~(kGrain - 1);
    // The head keeps room for a free chunk's words, so it can be freed on its own.
    if (cut < limit || cut < h + kFreeHeader || user >= e) return nullptr;
  } else {
    // The cut lies right behind the length (8-aligned), so the tail's user
    // pointer may be 8-aligned only; the head keeps room for a free chunk.
    size_t keep = AlignUp(length, kGrain);
    cut = uintptr_t(pointer) + (keep < kFreeHeader - kHeader ? kFreeHeader - kHeader : keep);
    if (cut > e || e - cut < kMinTail) return nullptr;
    user = cut + kHeader;
  }
  W(cut, 0) = e | kInUse;
  W(cut, 1) = h | (user != cut + kHeader ? kPadded : 0);
  if (user != cut + kHeader) {
    uintptr_t off = (user - cut) | 1;
    W(cut, 2) = off;
    reinterpret_cast<uint32_t*>(user)[-1] = uint32_t(off);
  }
  if (e < m_highestEnd) SetPrev(e, cut);
  W(h, 0) = cut | kInUse;
  os::PoisonMemory((void*)cut, user - cut);
  m_allocCount++;
  if (h == m_roomBlock) FollowRoom(h);
  return (void*)user;
}

// ---------------------------------------------------------------------------
// small blocks

__attribute__((always_inline)) inline bool fHeapCore::BitmapTest(uintptr_t address) const {
  if (address < m_bitmapBase) return false;
  uintptr_t i = (address - m_bitmapBase) >> 16;
  return i < m_bitmapPages && (m_bitmap[i >> 5] >> (i & 31) & 1);
}

void fHeapCore::BitmapSet(uintptr_t address, bool on) {
  uintptr_t i = (address - m_bitmapBase) >> 16;
  if (on) m_bitmap[i >> 5] |= 1u << (i & 31);
  else m_bitmap[i >> 5] &= ~(1u << (i & 31));
}

bool fHeapCore::IsSmallBlock(const void* pointer) const { return m_bitmap && BitmapTest(uintptr_t(pointer)); }

fHeapCore::SmallPage* fHeapCore::PageOf(const void* pointer) const {
  return reinterpret_cast<SmallPage*>(uintptr_t(pointer) & ~uintptr_t(kSmallPageSize - 1));
}

void fHeapCore::ResizeBitmap() {
  if (!(m_flags & kHeapSmallBlocks) || m_segmentCount == 0) return;
  uintptr_t base = AlignDown(m_segments[0].start, kSmallPageSize);
  uintptr_t top = AlignUp(m_highestEnd, kSmallPageSize);
  uint32_t pages = uint32_t((top - base) / kSmallPageSize);
  if (m_bitmap && base == m_bitmapBase && pages == m_bitmapPages) return;
  uint32_t words = (pages + 31) / 32;
  uint32_t* fresh = (uint32_t*)AllocateChunk(16, words * 4, false);
  if (!fresh) return;  // small pages keep to the old span
  memset(fresh, 0, words * 4);
  if (m_bitmap) {
    uint32_t shift = uint32_t((m_bitmapBase - base) / kSmallPageSize);
    for (uint32_t i = 0; i < m_bitmapPages; i++) {
      if (m_bitmap[i >> 5] >> (i & 31) & 1) fresh[(i + shift) >> 5] |= 1u << ((i + shift) & 31);
    }
    uint32_t* old = m_bitmap;
    m_bitmap = fresh;
    FreeChunk(HeaderOf(uintptr_t(old)), false);
  }
  m_bitmap = fresh;
  m_bitmapBase = base;
  m_bitmapPages = pages;
}

__attribute__((noinline, cold)) fHeapCore::SmallPage* fHeapCore::NewSmallPage(uint32_t blockSize) {
  static_assert(sizeof(SmallPage) == 4 * sizeof(void*) + 16, "small-page header: four pointers, four words");
  constexpr uint32_t kPageHeader = (sizeof(SmallPage) + 15) & ~15u;
  void* p = AllocateChunk(kSmallPageSize, kSmallPageChunk, false);
  if (!p) return nullptr;
  uintptr_t a = uintptr_t(p);
  if (!m_bitmap || a < m_bitmapBase || ((a - m_bitmapBase) >> 16) >= m_bitmapPages) {
    FreeChunk(HeaderOf(a), false);
    return nullptr;
  }
  SmallPage* page = reinterpret_cast<SmallPage*>(a);
  page->blockSize = blockSize;
  page->carved = 0;
  page->firstBlock = a + kPageHeader;
  page->blockCount = (kSmallPageChunk - kPageHeader) / blockSize;
  page->inUse = 0;
  page->freeHead = nullptr;
  os::PoisonMemory(page, kSmallPageChunk);

  SmallList& list = m_small[blockSize / 16 - 1];
  SmallPage* prev = nullptr;
  SmallPage* at = list.first;
  while (at && at < page) {
    prev = at;
    at = at->next;
  }
  page->prev = prev;
  page->next = at;
  if (prev) prev->next = page;
  else list.first = page;
  if (at) at->prev = page;
  BitmapSet(a, true);
  uintptr_t h = HeaderOf(a);
  m_smallPageBytes += NextOf(h) - h;
  return page;
}

__attribute__((always_inline)) inline void* fHeapCore::AllocateSmall(size_t size) {
  uint32_t blockSize = size ? uint32_t(AlignUp(size, 16)) : 16;
  SmallList& list = m_small[blockSize / 16 - 1];
  SmallPage* page = list.cached;
  if (!page || page->inUse == page->blockCount) {
    page = list.first;
    while (page && page->inUse == page->blockCount) page = page->next;
    if (!page && !(page = NewSmallPage(blockSize))) return nullptr;
    list.cached = page;
  }
  void* block = page->freeHead;
  if (block) page->freeHead = *reinterpret_cast<void**>(block);
  else block = (void*)(page->firstBlock + page->carved++ * blockSize);
  page->inUse++;
  os::UnpoisonMemory(block, blockSize);
  m_allocCount++;
  m_smallAllocCount++;
  MemAddThreadBytes(int32_t(blockSize));
  return block;
}

__attribute__((always_inline)) inline void fHeapCore::FreeSmall(void* pointer) {
  SmallPage* page = PageOf(pointer);
  uintptr_t b = uintptr_t(pointer);
  // Block index by multiplying with 2^32 / block size (exact below 64 KB).
  uint32_t offset = uint32_t(b - page->firstBlock);
  uint32_t index = uint32_t((uint64_t(offset) * kBlockScale[page->blockSize >> 4]) >> 32);
  if (b < page->firstBlock || index * page->blockSize != offset || index >= page->carved || page->inUse == 0) {
    ReportHeapProblem("Heap corruption: free of a pointer that is not a small block", pointer);
    return;
  }
  if (--m_sweepCountdown <= 0) SweepSmallPages();
  *reinterpret_cast<void**>(pointer) = page->freeHead;
  os::PoisonMemory(pointer, page->blockSize);
  page->freeHead = pointer;
  page->inUse--;
  MemAddThreadBytes(-int32_t(page->blockSize));
  if (page->inUse) m_small[page->blockSize / 16 - 1].cached = page;
}

__attribute__((noinline, cold)) void fHeapCore::SweepSmallPages() {
  for (SmallList& list : m_small) {
    list.cached = nullptr;
    for (SmallPage* page = list.first; page;) {
      SmallPage* next = page->next;
      if (page->inUse == 0) {
        if (page->prev) page->prev->next = next;
        else list.first = next;
        if (next) next->prev = page->prev;
        BitmapSet(uintptr_t(page), false);
        uintptr_t h = HeaderOf(uintptr_t(page));
        m_smallPageBytes -= NextOf(h) - h;
        FreeChunk(h, false);
      } else if (!list.cached && page->inUse < page->blockCount) {
        list.cached = page;
      }
      page = next;
    }
  }
  m_sweepCountdown = kSweepInterval;
}

// ---------------------------------------------------------------------------
// validation

uint32_t fHeapCore::DecommittedChunkCount() const {
  uint32_t n = 0;
  for (uintptr_t d = m_decommitted; d; d = W(d, 2)) ++n;
  return n;
}

bool fHeapCore::Validate(bool full) const {
  // The room lies right behind its block, which is in use and large.
  if (m_roomBlock && (FlagsOf(m_roomBlock) != kInUse || NextOf(m_roomBlock) != m_roomStart ||
                      m_roomStart - m_roomBlock < kLargeBlock || m_roomSize < m_roomStart - m_roomBlock))
    return false;
  if (!m_roomBlock && (m_roomSize || m_watchRoom)) return false;
  uint32_t binned = 0;
  if (full) {
    for (int cls = 0; cls < kClasses; cls++) {
      for (int r = 0; r < kRegions; r++) {
        uint32_t count = 0;
        uintptr_t prev = 0;
        for (uintptr_t c = m_bins[cls][r]; c; prev = c, c = W(c, 2)) {
          if (++count > m_binCounts[cls][r]) return false;
          if (!FindSegment(c, nullptr) || FlagsOf(c) != 0 || (W(c, 1) & kFlagMask) != 0) return false;
          if (SizeClassOf(BinSize(c)) != cls || W(c, 3) != prev) return false;
          if (RegionOf(c) != uintptr_t(r) || BinSize(c) > m_binBound[cls][r]) return false;
        }
        if (count != m_binCounts[cls][r]) return false;
        if (bool(count) != bool(m_classMask[cls] & (1u << r))) return false;
        binned += count;
      }
    }
  }
  uint32_t freeChunks = 0, quickChunks = 0;
  uintptr_t prev = 0;
  uintptr_t c = m_firstChunk;
  uintptr_t decommitted = m_decommitted;
  while (c && c < m_highestEnd) {
    if (PrevOf(c) != prev) return false;
    if (bool(W(c, 1) & kLowerFree) != (prev && IsFreeChunk(prev))) return false;
    uintptr_t next = NextOf(c);
    if (next <= c || next > m_highestEnd) return false;
    uintptr_t flags = FlagsOf(c);
    if (flags != kSentinel) {
      // Ordinary chunks lie inside one segment, whatever their size.
      uint32_t s;
      if (!FindSegment(c, &s) || next > m_segments[s].end) return false;
    }
    if (flags == 0) {
      freeChunks++;
      if (prev && IsFreeChunk(prev)) return false;  // neighbours always merge
      uintptr_t ln = W(c, 2), lp = W(c, 3);
      if (ln && W(ln, 3) != c) return false;
      if (lp && W(lp, 2) != c) return false;
    } else if (flags == kDecommitted) {
      if (decommitted != c) return false;
      decommitted = W(c, 2);
    } else if (flags == kQuick) {
      if (m_roomState == kRoomClear && c - m_roomStart < m_roomSize) return false;  // nothing waits in a clear room
      quickChunks++;
    } else if (flags != kInUse && flags != kSentinel) {
      return false;
    }
    prev = c;
    c = next;
  }
  if (c != m_highestEnd && m_firstChunk) return false;
  if (decommitted) return false;
  if (full && freeChunks != binned) return false;
  if (full) {
    // Every waiting chunk is on the list of its size, and on no other.
    uint32_t listed = 0;
    for (int k = 0; k < kQuickLists; k++) {
      uintptr_t last = 0;
      for (uintptr_t q = m_quick[k]; q; last = q, q = W(q, 2)) {
        if (++listed > quickChunks || !FindSegment(q, nullptr) || FlagsOf(q) != kQuick) return false;
        if (int((NextOf(q) - q) >> 4) != k || (last && W(q, 3) != last)) return false;
      }
      if (last && m_quickTail[k] != last) return false;
    }
    if (listed != quickChunks) return false;
  }
  if (full) {
    for (const SmallList& list : m_small) {
      for (SmallPage* page = list.first; page; page = page->next) {
        if (!BitmapTest(uintptr_t(page))) return false;
        uint32_t freeCount = 0;
        for (void* b = page->freeHead; b; b = *reinterpret_cast<void**>(b)) {
          uintptr_t a = uintptr_t(b);
          if (a < page->firstBlock || (a - page->firstBlock) % page->blockSize ||
              (a - page->firstBlock) / page->blockSize >= page->carved)
            return false;
          if (++freeCount > page->carved) return false;
        }
        if (freeCount + page->inUse != page->carved || page->carved > page->blockCount) return false;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// locked heap

fHeap::fHeap(size_t size, void* base, uint32_t flags, int single)
    : fHeapBase(flags | kHeapLockable, nullptr),
      m_core(size, base, (flags | kHeapNoRegister) & ~kHeapLockable, this, single == 1) {}

fHeap::~fHeap() {}

__attribute__((noinline)) void* fHeap::LockedAllocate(size_t alignment, size_t size, uint32_t flags) {
  fScopedLock<fCriticalSection> hold(m_lock);
  return m_core.Allocate(alignment, size, flags);
}

__attribute__((noinline)) void fHeap::LockedFree(void* pointer) {
  fScopedLock<fCriticalSection> hold(m_lock);
  m_core.Free(pointer);
}

uint32_t fHeap::AllocationCount() const {
  fScopedLock<fCriticalSection> hold(const_cast<fCriticalSection&>(m_lock));
  return m_core.AllocationCount();
}

uint32_t fHeap::SmallAllocationCount() const {
  fScopedLock<fCriticalSection> hold(const_cast<fCriticalSection&>(m_lock));
  return m_core.SmallAllocationCount();
}
