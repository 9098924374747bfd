// Kit heaps. A heap core cuts address ranges (segments) into boundary-tagged
// chunks kept in size-class x address-region bins, and serves requests of up to
// 128 bytes from 64 KB pages of equal blocks. fHeap wraps a core in a critical
// section. Every heap base registers its ranges with the memory manager
// (fMemoryManager.h), so a block is freed without naming its heap.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/runtime/fLocks.h"
#include "platform/os/osSync.h"

// Heap flag bits.
constexpr uint32_t kHeapNoRegister = 0x10000;     // the core inside an fHeap; the fHeap registers
constexpr uint32_t kHeapLockable = 0x20000;       // an fHeap: its ranges resolve to it
constexpr uint32_t kHeapReserve = 0x40000;        // reserved segments, pages committed on demand
constexpr uint32_t kHeapDecommitOnFree = 0x80000; // give whole free pages back after every free
constexpr uint32_t kHeapNoGrowth = 0x800000;
constexpr uint32_t kHeapNoGrowth2 = 0x1000000;
constexpr uint32_t kHeapSingleMarker = 0x2000000; // kept, never tested
constexpr uint32_t kHeapSmallBlocks = 0x4000000;
constexpr uint32_t kHeapIgnoreFree = 0x8000000;

// Allocate flag bits.
constexpr uint32_t kAllocNoSmallBlock = 1;

constexpr size_t kMainHeapSize = 146800640;  // 140 MiB
constexpr uint32_t kMainHeapFlags = 0x4000F;

class fHeap;

// Common part of every heap: flags and segments.
class fHeapBase {
 public:
  static constexpr uint32_t kMaxSegments = 64;
  struct Segment {
    uintptr_t start;
    uintptr_t end;
  };

  fHeapBase(uint32_t flags, fHeapBase* owner);
  virtual ~fHeapBase();
  virtual uint32_t AllocationCount() const = 0;

  uint32_t Flags() const { return m_flags; }
  bool CanGrow() const { return !(m_flags & (kHeapNoGrowth | kHeapNoGrowth2)) && m_ownsSegments; }
  uint32_t SegmentCount() const { return m_segmentCount; }
  const Segment& SegmentAt(uint32_t i) const { return m_segments[i]; }
  size_t CommittedBytes() const { return m_committed; }
  // Destruction then keeps the address space mapped (see the main heap's release).
  void LeaveSegmentsMapped() { m_leaveMapped = true; }

 protected:
  // Reserves (or mallocs) max(preferred, minimum rounded to pages), halving on
  // failure down to the minimum, and adds it as a segment.
  bool Grow(size_t minimum, size_t preferred);
  // Inserts [start, end) in address order, merging touching segments, and
  // registers the range. `below`/`above` tell the formatter about neighbours.
  bool AddSegment(uintptr_t start, uintptr_t end);
  virtual void OnSegmentAdded(uintptr_t start, uintptr_t end, bool touchesBelow, bool touchesAbove) {}
  void ReleaseSegments();
  bool Commit(uintptr_t start, uintptr_t end);
  void Decommit(uintptr_t start, uintptr_t end);

  uint32_t m_flags;
  Segment m_segments[kMaxSegments];
  uint32_t m_segmentCount = 0;
  uintptr_t m_highestEnd = 0;
  fHeapBase* m_owner;  // the object registered for the ranges
  bool m_ownsSegments = true;
  bool m_registered = false;
  bool m_leaveMapped = false;
  size_t m_committed = 0;
  // What the system handed out, for release (segments may merge).
  Segment m_reservations[kMaxSegments];
  uint32_t m_reservationCount = 0;
};

// The general heap. Not thread-safe: fHeap locks around every call.
class fHeapCore : public fHeapBase {
 public:
  static constexpr int kClasses = 29;
  static constexpr int kRegions = 16;
  static constexpr int kSmallClasses = 8;
  static constexpr uint32_t kSmallPageSize = 65536;
  static constexpr uint32_t kSmallPageChunk = kSmallPageSize - 8;  // with its 8-byte chunk header: 64 KB
  static constexpr int kSweepInterval = 1000;

  // Without a base the heap reserves its own segments until it holds `size`
  // bytes (only one segment when `single`); with a base the range is its only
  // segment and is not owned. Chunk words are 32-bit addresses, so a base
  // range outside the kit's address arena stays unused (the heap is empty).
  fHeapCore(size_t size, void* base, uint32_t flags, fHeapBase* owner = nullptr, bool single = false);
  ~fHeapCore() override;

  void* Allocate(size_t alignment, size_t size, uint32_t flags);
  void Free(void* pointer);
  void* Reallocate(void* pointer, size_t alignment, size_t size, bool allowMove, uint32_t flags);
  void* SplitBlock(void* pointer, size_t length, void* tailPointer);
  bool TryAllocate(size_t alignment, size_t size);
  size_t UsableSize(const void* pointer) const;
  bool Validate(bool full) const;
  // Inline: allocation functions ask it on every free and resize.
  bool FindSegment(uintptr_t address, uint32_t* index) const {
    for (uint32_t i = 0; i < m_segmentCount; i++) {
      if (address >= m_segments[i].start && address < m_segments[i].end) {
        if (index) *index = i;
        return true;
      }
    }
    return false;
  }
  void SweepSmallPages();

  // Quick lists, off unless asked for (the script heap asks: its objects are
  // small, many and short-lived). A freed chunk of up to kQuickMax bytes then
  // waits, still taken, on a first-in first-out list of its size and serves
  // a later request of that size without a bin search. First in, first out:
  // a collector frees what it sweeps in the order of its object list, and
  // chunks handed out again in that order give objects made together
  // neighbouring addresses again, as carving from merged space would; a
  // last-in first-out list reversed each swept batch and scattered them. A
  // request that finds no fit puts every waiting chunk back into the bins,
  // merged, before it sweeps, commits or grows, and a block that grows in
  // place takes the waiting chunks behind it as it takes free ones. Nor may
  // a small request stop a large block's growth, which would move the block
  // and could take a new segment: the largest block of 256 KiB or more that
  // grew keeps as much again behind it as its room. The room starts where
  // the block ends, whether the block grew in place, moved, shrank or grew
  // back, and ends with the block, when it is freed or shrinks below 256 KiB.
  // No waiting chunk there is handed out (a request that meets one puts it
  // back into the bins, merged; chunks freed there go straight to them), and
  // a request the bins would serve from the room first puts every waiting
  // chunk back, merged, and searches again, as if the lists were off. When
  // something live lies in the room, the block must move to grow, into a run
  // as long as the block and its room: a request the lists could serve then
  // takes no waiting chunk (nor the bins' fit) where the waiting chunks,
  // merged, could make such a run, unless one is free without them, in the
  // bins or in pages not yet committed; there every waiting chunk goes back,
  // merged, and the bins serve it as with the lists off, so it does not land
  // inside the run those chunks make. Where no flush could make the run (too
  // little space is not in use, or live chunks close the space around the
  // chunk taken), the lists serve as usual. A block's growth costs the
  // same with the lists on or off, however many chunks lie in its room.
  // Elsewhere a waiting chunk still holds space a plain free would have
  // merged, so blocks may lie elsewhere than with the lists off. Statistics
  // count a waiting chunk as freed.
  // With the lists on, the heap departs from its plain design in two ways.
  // Unlike a plain free, which clears a chunk's flags, merges it with its
  // free neighbours and bins it at once, a waiting chunk keeps its taken
  // flags and merges with nothing until it goes back to the bins. And the
  // search order changes: a request of a waiting size takes the oldest
  // waiting chunk of that size, wherever it lies outside the room, before
  // the bins are searched (from the request's class and the lowest region
  // up, most recently freed first); the waiting chunks join that search
  // only when it found nothing, or found the room, or the room's block has
  // no run to move into without them and the request would take from the
  // space where they could make one.
  static constexpr uint32_t kQuickMax = 1024;
  void UseQuickLists(bool on);
  // Whether any chunk was waiting.
  bool FlushQuickLists();
  uint32_t QuickChunkCount() const;

  uint32_t AllocationCount() const override { return m_allocCount; }
  virtual uint32_t SmallAllocationCount() const { return m_smallAllocCount; }
  size_t BytesInUse() const { return m_bytesInUse; }
  size_t PeakBytesInUse() const { return m_peakBytesInUse; }
  uint32_t DecommittedChunkCount() const;
  size_t SmallPageBytes() const { return m_smallPageBytes; }
  int SweepCountdown() const { return m_sweepCountdown; }
  bool IsSmallBlock(const void* pointer) const;

  static int SizeClass(size_t size);

 protected:
  void OnSegmentAdded(uintptr_t start, uintptr_t end, bool touchesBelow, bool touchesAbove) override;

 private:
  struct SmallPage;
  struct SmallList {
    SmallPage* first;
    SmallPage* cached;
  };

  // chunks
  void Bin(uintptr_t chunk);
  void BinEndingAt(uintptr_t chunk, uintptr_t next);  // next: the chunk's word 0 as just written
  void Unbin(uintptr_t chunk);
  void UnbinFrom(uintptr_t chunk, int cls, uintptr_t region);
  void ReplaceHead(uintptr_t old, uintptr_t fresh, int cls, uintptr_t r);
  void RaiseBound(int cls, uintptr_t r, size_t space) {
    if (space > m_binBound[cls][r]) m_binBound[cls][r] = uint32_t(space);
  }
  void ReleaseChunk(uintptr_t chunk, bool allowDecommit);
  uintptr_t FindFit(size_t alignment, size_t needed, int* binClass, uintptr_t* binRegion) const;
  uintptr_t FindFitAfterRefill(size_t alignment, size_t needed, int* binClass, uintptr_t* binRegion);
  uintptr_t FindFitBesideRoom(uintptr_t fit, size_t alignment, size_t needed, int* binClass, uintptr_t* binRegion);
  uintptr_t CommitFromDecommitted(size_t alignment, size_t needed, bool dryRun);
  uintptr_t CommitPrefix(uintptr_t chunk, uintptr_t userEnd);
  void DecommitChunk(uintptr_t chunk, bool pagesAlreadyOff);
  bool JoinDecommittedBelow(uintptr_t chunk, uintptr_t below, uintptr_t page);
  bool JoinDecommittedAbove(uintptr_t chunk, uintptr_t above, uintptr_t page);
  void EndDecommitted(uintptr_t chunk, uintptr_t last, uintptr_t next);
  void* Place(uintptr_t chunk, size_t alignment, size_t needed);
  void* TakeQuick(size_t size);
  void* AllocateBesideRoom(size_t size);
  bool KeepQuick(uintptr_t header, uintptr_t user);
  void UnlistQuick(uintptr_t header);
  void ReleaseQuick(uintptr_t header, bool allowDecommit);
  void KeepRoomBehind(uintptr_t header);
  void FollowRoom(uintptr_t header);
  void EndRoom();
  void WatchRoom(bool blocked);
  bool RoomIsClear();
  bool RoomBlockCanMove();
  size_t MoveRunBytes() const;
  bool SpanIsShort(uintptr_t h, size_t length) const;
  bool NearRoom(uintptr_t c) const { return c - m_roomBlock < m_roomStart + m_roomSize - m_roomBlock; }
  void* AllocateChunk(size_t alignment, size_t size, bool countThread);
  void* AllocateDefault(size_t size);
  void* AllocateAligned(size_t alignment, size_t size);
  void FreeTaken(uintptr_t header);
  void FreeChunk(uintptr_t header, bool countThread);
  void Rebin();
  uintptr_t RegionOf(uintptr_t c) const {
    uintptr_t r = uintptr_t((uint64_t(c - m_lowest) * m_regionScale) >> 32);
    return r < uintptr_t(kRegions) ? r : kRegions - 1;
  }
  void AddUse(intptr_t bytes, bool countThread);
  void CountAllocation(size_t bytes, bool countThread);
  void CountFree(size_t bytes, bool countThread);

  // small blocks
  void* AllocateSmall(size_t size);
  void FreeSmall(void* pointer);
  SmallPage* PageOf(const void* pointer) const;
  SmallPage* NewSmallPage(uint32_t blockSize);
  bool BitmapTest(uintptr_t page) const;
  void BitmapSet(uintptr_t page, bool on);
  void ResizeBitmap();

  uintptr_t m_bins[kClasses][kRegions];
  uint32_t m_binCounts[kClasses][kRegions];
  // At least the largest space (BinSpace) of any chunk in each list: set
  // exactly by a search that walked the whole list in vain, raised by every
  // chunk that joins or grows in it, so that later searches for more skip
  // the list without visiting its chunks.
  mutable uint32_t m_binBound[kClasses][kRegions];
  uint16_t m_classMask[kClasses];
  uint32_t m_nonEmptyClasses = 0;
  uintptr_t m_regionSize = 1;
  uint32_t m_regionScale = 0xFFFFFFFFu;  // 2^32 / region size, rounded up: divides by multiplying
  uintptr_t m_lowest = 0;
  uintptr_t m_firstChunk = 0;
  uintptr_t m_lastChunk = 0;
  uintptr_t m_decommitted = 0;  // address-ordered list of decommitted chunks
  bool m_decommitOnFree = false;  // freed chunks give their whole pages back
  // Requests below this size (0 with the lists off) look at the quick lists;
  // freed chunks up to this many bytes (0 with them off) wait on them.
  size_t m_quickBelow = 0;
  uintptr_t m_quickChunkMax = 0;
  static constexpr int kQuickLists = kQuickMax / 16 + 1;  // by chunk size / 16
  uint32_t m_quick[kQuickLists] = {};  // heads; chunks linked through words 2 (next) and 3 (back)
  uint32_t m_quickTail[kQuickLists] = {};  // meaningful while the head is not 0
  bool m_quickFilled = false;  // false: every list has been empty since the last flush
  // The room behind the largest block that grew: [start, start + size), its
  // start the block's end; all three 0 when there is none.
  uintptr_t m_roomBlock = 0;  // the block's header
  uintptr_t m_roomStart = 0;
  uintptr_t m_roomSize = 0;
  // What is known of the room: whether the block can grow in place over all
  // of it (clear), or something live lies there (blocked). While it is not
  // known to be clear, small requests look at it first (AllocateBesideRoom).
  enum RoomState : uint8_t { kRoomUnknown, kRoomClear, kRoomBlocked };
  RoomState m_roomState = kRoomUnknown;
  bool m_watchRoom = false;
  SmallList m_small[kSmallClasses];
  uint32_t* m_bitmap = nullptr;
  uintptr_t m_bitmapBase = 0;
  uint32_t m_bitmapPages = 0;
  int m_sweepCountdown = kSweepInterval;
  size_t m_bytesInUse = 0;
  size_t m_peakBytesInUse = 0;
  uint32_t m_allocCount = 0;
  uint32_t m_smallAllocCount = 0;
  size_t m_smallPageBytes = 0;
  fHeapCore* m_nextCore = nullptr;
  fHeapCore* m_prevCore = nullptr;
};

// A heap core behind its own critical section (spin count 2048).
class fHeap : public fHeapBase {
 public:
  fHeap(size_t size, void* base, uint32_t flags, int single = 0);
  ~fHeap() override;

  // Each call holds the heap's lock around the core operation (inline: the
  // allocation API goes through here on every call). While the process has a
  // single thread, nothing but this call and calls nested in it can be inside
  // the heap, so the lock is skipped, as the C library's own malloc does; the
  // flag turns false before a second thread runs and never turns back.
  // The locked calls stay out of line, so that the one-thread path needs no
  // stack frame of its own.
  void* Allocate(size_t alignment, size_t size, uint32_t flags) {
    if (os::SingleThreaded()) return m_core.Allocate(alignment, size, flags);
    return LockedAllocate(alignment, size, flags);
  }
  void Free(void* pointer) {
    if (os::SingleThreaded()) return m_core.Free(pointer);
    LockedFree(pointer);
  }
  void* Reallocate(void* pointer, size_t alignment, size_t size, bool allowMove, uint32_t flags) {
    fScopedLock<fCriticalSection> hold(m_lock);
    return m_core.Reallocate(pointer, alignment, size, allowMove, flags);
  }
  void* SplitBlock(void* pointer, size_t length, void* tailPointer) {
    fScopedLock<fCriticalSection> hold(m_lock);
    return m_core.SplitBlock(pointer, length, tailPointer);
  }
  bool TryAllocate(size_t alignment, size_t size) {
    fScopedLock<fCriticalSection> hold(m_lock);
    return m_core.TryAllocate(alignment, size);
  }
  size_t UsableSize(const void* pointer) {
    fScopedLock<fCriticalSection> hold(m_lock);
    return m_core.UsableSize(pointer);
  }
  bool Validate(bool full) {
    fScopedLock<fCriticalSection> hold(m_lock);
    return m_core.Validate(full);
  }
  uint32_t AllocationCount() const override;
  virtual uint32_t SmallAllocationCount() const;

  // For statistics readers and tests; take the lock around multi-step use.
  fHeapCore& Core() { return m_core; }
  fCriticalSection& Lock() { return m_lock; }

 private:
  void* LockedAllocate(size_t alignment, size_t size, uint32_t flags);
  void LockedFree(void* pointer);

  fCriticalSection m_lock;
  fHeapCore m_core;
};

// A corrupt heap or a full table, reported the kit's way; the heap base, the
// memory manager and the handle heap all report through it.
__attribute__((cold)) void ReportHeapProblem(const char* what, const void* where);
