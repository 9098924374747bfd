// The resource manager: the one recursive lock of the resource system, the
// loader and the folders overlay files are found in. There is no loader
// thread: the outermost fResManager::Unlock runs the loader, still holding
// the lock, until every queued read, completion and unload is done. Plain
// Enter/Leave (handles, counts, registries) never run the loader.
#pragma once
#include <cstdint>

#include "core/fres/fResList.h"
#include "core/runtime/DynArray.h"
#include "core/runtime/HashMap.h"
#include "core/runtime/OrderedMap.h"
#include "core/runtime/fLocks.h"
#include "core/runtime/fModule.h"
#include "core/runtime/fString.h"

class fResLoaderState;
class fResSymbolSource;
class fResType;
struct fResLoadRequest;

constexpr uint64_t kResNoDueKey = 0xFFFFFFFFFFFFFFFEull;

// Results of a read step.
enum fResStepResult : int32_t { kResStepFailed = 0, kResStepGoOn = 1, kResStepWait = 2, kResStepDone = 3 };

// The loader's view of an overlay's data: the overlay side implements the
// reads, completions and unloads; the loader decides when they run.
class fResLoadTarget {
 public:
  fResLoadTarget() { m_dirtyLink.owner = this; }
  virtual ~fResLoadTarget();

  // Requests hold one reference each.
  virtual void AddRef() = 0;
  virtual void Release() = 0;
  // Starting a read; false when the data is in the wrong state or its file
  // cannot be opened (the data then discards its read state itself).
  virtual bool StartHeaderRead() = 0;
  virtual bool StartDebugRead() = 0;
  virtual bool StartPartRead(fResLoadRequest* request) = 0;
  // Runs the current read step (a data without a step answers failed).
  virtual int32_t RunStep() = 0;
  // After a completed header read: create and start the child overlays,
  // which may push processing nodes.
  virtual void OnHeaderRead(fResLoaderState& loader) = 0;
  // A header request moved to the finished list: the data is read (state 3).
  virtual void MarkRead() = 0;
  // Taken off the dirty list; true when it queued or withdrew work.
  virtual bool ApplyLoadCountTransition(fResLoaderState& loader) = 0;
  // Finished list: link the part's symbols and mark it loaded.
  virtual void CompletePart(uint32_t part) = 0;
  // Part-unload list: unlink the part's symbols before its unload.
  virtual void UnlinkPartSymbols(uint32_t part) = 0;
  // Unload list: 0xFFFE everything, 0xFFFD the debug data, else one part.
  virtual void UnloadPart(uint32_t part) = 0;

  fResLink m_dirtyLink;
  uint64_t m_dueKey = kResNoDueKey;
};

struct fResLoadRequest {
  fResLoadTarget* target;  // one reference held
  uint32_t part;           // 0xFFFE header and tables, 0xFFFD debug data, else a part index
  fString tag;
  uint32_t reserved = 0;
  uint64_t dueKey;         // milliseconds; smaller keys start first
  uint32_t extra;          // part requests: memory estimate rounded up to 512 KiB
  fResLink link;
  fResLoadRequest* self;
};

// The asynchronous reads a read step waits for: the step sets the in-flight
// flag when it issues a request and the file layer's completion clears it;
// listed pending flags hold the loader back until they clear too.
struct fResIoWait {
  volatile uint8_t inFlight = 0;
  uint32_t counter = 0;
  DynArray<const volatile uint8_t*> pending;

  void Clear() {
    __atomic_store_n(&inFlight, 0, __ATOMIC_RELEASE);
    counter = 0;
    pending.SetCount(0);
  }
  bool AnyPending() const;
};

class fResLoaderState {
 public:
  fResLoaderState() = default;
  virtual ~fResLoaderState();
  fResLoaderState(const fResLoaderState&) = delete;
  fResLoaderState& operator=(const fResLoaderState&) = delete;

  void AddRef() { AtomicAdd(&m_refCount, 1); }
  void Release() {
    if (AtomicAdd(&m_refCount, -1) == 0) delete this;
  }

  // A request with one reference to its target, in no list.
  static fResLoadRequest* NewRequest(fResLoadTarget* target, uint32_t part, const fString& tag,
                                     uint64_t dueKey, uint32_t extra);
  // Unlinks the request, drops its reference and frees it.
  static void DestroyRequest(fResLoadRequest* request);

  void QueueRequest(fResLoadRequest* request);    // request queue, tail
  void DeferRequest(fResLoadRequest* request);    // moved to the queue at the next flush
  void QueuePartUnload(fResLoadRequest* request);
  void QueueUnload(fResLoadRequest* request);
  // The first request of `list` for the target and part, or null.
  static fResLoadRequest* FindRequest(fResList& list, fResLoadTarget* target, uint32_t part);
  // Inserts the target into the dirty list before the first larger due key
  // (after equal ones); a target already there is moved.
  void MarkDirty(fResLoadTarget* target);
  // The read of this target starts right after the current one.
  bool PushProcessing(fResLoadTarget* target);
  fResLoadTarget* TopProcessing();
  void PopProcessing();

  void RecomputeFlags();
  // One step of one read at most.
  void Tick();
  void ProcessUnloads();
  // Gives the processor away while a read is outstanding.
  void YieldWhileReading();
  // Runs the loader until nothing is queued, reading, waiting or finished.
  void RunToIdle();
  // Completes the finished requests, unlinks the parts waiting to unload,
  // then rebinds every queued symbol source.
  void FinishCompleted();
  bool IsBusy() const { return m_busy || m_unloadsPending; }

  volatile int32_t m_refCount = 1;
  fResList m_processing;
  fResLoadRequest* m_current = nullptr;
  uint32_t m_completedInBatch = 0;
  fResList m_queue;
  fResList m_finished;
  fResList m_unloads;
  uint8_t m_busy = 0;
  uint8_t m_unloadsPending = 0;
  fResIoWait m_ioWait;
  fResList m_deferred;
  fResList m_partUnloads;
  fResList m_dirty;

 private:
  bool StartRequest(fResLoadRequest* request);
  fResLoadRequest* TakeNextQueued();
  bool RunPreparation();
};

class fResManagerLock {
 public:
  explicit fResManagerLock(fResLoaderState* loader);
  virtual void Enter() { m_section.Lock(); }
  virtual void Leave() { m_section.Unlock(); }
  virtual bool TryEnter() { return m_section.TryLock(); }
  virtual ~fResManagerLock();
  virtual void Flush();
  // Runs ticks and unloads until the loader is idle.
  virtual void Drain();
  virtual void ProcessUnloads();

  fResLoaderState* m_loader;
  fCriticalSection m_section;
};

class fResManager {
 public:
  fResManager(fResManagerLock* lock, fResLoaderState* loader);
  virtual void Enter() { m_lock->Enter(); }
  virtual void Leave() { m_lock->Leave(); }
  virtual bool TryLock() { return m_lock->TryEnter(); }
  virtual ~fResManager();

  // Counted lock: the outermost Unlock runs the loader to idle and answers
  // true; an Unlock without a matching Lock does nothing and answers false.
  void Lock();
  bool Unlock();

  // Empty, or stored ending in a backslash.
  void SetRootFolder(const fString& folder);
  void SetAuxFolder(const fString& folder);
  void SetDebugFolder(const fString& folder);
  // The root folder followed by the auxiliary or debug folder.
  fString AuxFolderPath() const { return UnderRoot(m_auxFolder); }
  fString DebugFolderPath() const { return UnderRoot(m_debugFolder); }

  uint32_t m_words[2] = {0, 0};
  fResManagerLock* m_lock;
  fResLoaderState* m_loader;
  int32_t m_nesting = 0;
  fString m_rootFolder;
  fString m_auxFolder;
  fString m_debugFolder;
  uint8_t m_option = 0;
  // Seconds of object building per tick; kResNoObjectBudget: no limit.
  float m_objectBudget = 0.01f;

 private:
  fString UnderRoot(const fString& folder) const;
};

// An object budget that never runs out: each tick builds all it can.
constexpr float kResNoObjectBudget = -1.0f;

extern fResManager* g_fResManager;

void fResInitialise();
void fResShutdown();

// The modules that need the resource system count themselves here: the first
// start runs fResInitialise, the last stop fResShutdown.
extern fModuleCounter g_fResModuleCount;

// The manager's plain lock for a scope; nothing is taken while there is no
// manager.
class fResPlainLock {
 public:
  fResPlainLock() : m_manager(g_fResManager) {
    if (m_manager) m_manager->Enter();
  }
  ~fResPlainLock() {
    if (m_manager && m_manager == g_fResManager) m_manager->Leave();
  }
  fResPlainLock(const fResPlainLock&) = delete;
  fResPlainLock& operator=(const fResPlainLock&) = delete;

 private:
  fResManager* m_manager;
};

// What the overlay registry asks of the overlays it lists.
class fResRegisteredOverlay {
 public:
  virtual ~fResRegisteredOverlay() = default;
  // Clears every resolved-type entry that points at the type.
  virtual void ForgetType(fResType* type) = 0;
  // Shutdown: unload everything and drop one reference; the overlay must
  // leave the registry when it is destroyed.
  virtual void ReleaseForShutdown() = 0;
  // What loaded data at the address occupies (see fResDataUsableSize); -1
  // when the overlay holds no read block there.
  virtual int64_t DataUsableSize(const void* data) const { return -1; }
  // Bytes from the address to the end of the overlay's block holding it; -1
  // when none does.
  virtual int64_t AddressExtent(const void* address) const { return -1; }
  // Whether the address is the data of a resource of the type there.
  virtual bool HoldsResource(const void* address, const fResType* type) const { return false; }
};

// Overlays by normalised lower-case name; one name may list several overlays
// (one per owning symbol source), kept in the order they were added.
class fResOverlayRegistry {
 public:
  struct Entry {
    Entry* next;
    fResRegisteredOverlay* overlay;
    fResSymbolSource* owner;
  };

  static bool Add(const fString& name, fResRegisteredOverlay* overlay, fResSymbolSource* owner);
  static bool Remove(const fString& name, fResRegisteredOverlay* overlay);
  // Removes the overlay's entry, whatever its name.
  static void Forget(fResRegisteredOverlay* overlay);
  // The first overlay of the name made in `owner` (any owner when null).
  static fResRegisteredOverlay* Find(const fString& name, fResSymbolSource* owner);
  // The first overlay in name order, null when empty.
  static fResRegisteredOverlay* First();
  static uint32_t Count();
  static void ForgetTypeEverywhere(fResType* type);
  // The first listed overlay's answer that is not -1, else -1.
  static int64_t DataUsableSize(const void* data);
  // The first listed overlay's answer that is not -1, else -1.
  static int64_t AddressExtent(const void* address);
  // Whether any listed overlay holds a resource of the type at the address.
  static bool HoldsResource(const void* address, const fResType* type);
  // Frees every entry without touching the overlays.
  static void ClearReleasingKey();
};

// Shared data blocks, keyed by {symbol name hash, type-and-group key}.
struct fResLoadRecord;
struct fResSharedBlock {
  uint32_t key1;
  uint32_t key2;
  fResType* type;
  uint32_t size;
  uint32_t alignedSize;
  void* data;
  int32_t refCount;
  uint32_t one;
  uint32_t alignedSize2;
  uint32_t words[3];  // [1]: address word of the member cache, [2]: its member count
  // What became of the resource's load, made by the overlay that owns the
  // block and read by every overlay that shares it; freed with the entry.
  fResLoadRecord* load;
};
static_assert(sizeof(fResSharedBlock) == 40 + 3 * sizeof(void*),
              "shared block entries: ten words, two pointers and the load record");

struct fResKey64Hash {
  static uint32_t Hash(const uint64_t& key);
  static bool Equal(const uint64_t& a, const uint64_t& b) { return a == b; }
};
using fResSharedBlockTable = HashMap<uint64_t, fResSharedBlock*, fResKey64Hash>;
extern fResSharedBlockTable* g_fResSharedBlocks;

inline uint64_t fResKey64(uint32_t low, uint32_t high) { return (uint64_t(high) << 32) | low; }

// Per-thread loader records: a read state and the header buffers of the
// overlay read running on that thread, for at most 32 thread slots.
struct fResThreadLoaderRecord {
  void* readState;
  uint8_t header[80];
  uint8_t extension[64];
};
static_assert(sizeof(fResThreadLoaderRecord) == sizeof(void*) + 144, "read state, header, extension");
// The calling thread's record; null for a thread beyond the 32 slots.
fResThreadLoaderRecord* fResThreadRecord();
