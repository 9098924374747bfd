// The job system: eight worker queues, each bound to at most one thread, and
// the job lists attached to the queues of their work mask. A bound thread takes
// jobs through JobQueue::RunOne: lower priority numbers first, round-robin
// within a priority. A thread that waits helps by running jobs itself, so the
// system works with the main thread alone; extra threads are optional.
#pragma once
#include <cstdint>

#include "core/runtime/DynArray.h"
#include "core/runtime/fLocks.h"
#include "core/runtime/fModule.h"
#include "core/runtime/fPool.h"

class fThread;
class JobQueue;
struct JobListState;

constexpr uint32_t kJobQueueCount = 8;
constexpr uint32_t kJobMaskAllQueues = 0xFF;
constexpr uint32_t kJobMaskAllButMain = 0xFE;
constexpr uint32_t kJobMaskEveryThread = 0xFFFFFFFF;

// The list's descriptor block; queues keep a copy of it for every attached list.
struct JobListDesc {
  uint32_t creatorMask;
  uint32_t workMask;
  uint32_t priority;  // 0..7, lower first
  uint8_t* buffer;
  uint32_t size;  // a multiple of 16
  TaggedHead* freeStack;
};
static_assert(sizeof(JobListDesc) == 8 + 4 * sizeof(void*), "three words, a pointer, a word, a pointer");

// Counters 0..7: jobs committed to one queue plus bind steps to come there;
// 8: jobs whose mask covers every queue but queue 0; 9: jobs of any mask of
// more than one bit (such a mask also counts on 0 when it holds bit 0).
struct JobPendingCounters {
  volatile int32_t counts[10];
};
void JobPendingAdd(JobPendingCounters* counters, uint32_t mask, int32_t delta);
int32_t JobPendingFor(const JobPendingCounters* counters, uint32_t mask);

// Job trace: records only while enabled (nothing in the kit enables it).
struct JobTraceEvent {
  uint8_t kind;   // 1 job, 2 wait
  uint8_t phase;  // 0 begin, 1 end
  uint16_t tag;
  uint32_t pad;
  uint64_t value;  // descriptor name (the whole address) or sync id
  uint64_t time;
};
static_assert(sizeof(JobTraceEvent) == 24, "kind, phase, tag, a value as wide as any address, a time");
struct JobTraceRing {
  static constexpr uint32_t kEvents = 2048;
  volatile uint32_t written;
  volatile uint32_t read;
  uint32_t pad[2];
  JobTraceEvent events[kEvents];
};
struct JobTrace {
  volatile uint32_t enable = 0;
  uint16_t tag = 0;
  JobTraceRing* rings[kJobQueueCount] = {};
  uint32_t capacity = 4096;
};
void JobTraceRecord(uint8_t kind, uint8_t phase, uint64_t value);

class JobQueue {
 public:
  struct Bucket {
    uint32_t first, end, roundRobin, misses;
  };
  // A job the bound thread runs now; nested while it waits inside a job.
  struct Running {
    Running* prev;
    Running* next;
    JobListState* list;
    int32_t savedPriority;
  };

  // One scheduling step of the bound thread: runs at most one job. False when
  // a whole cycle found nothing to do.
  bool RunOne(JobPendingCounters* counters);
  uint32_t Mask() const { return m_mask; }
  int32_t CurrentPriority() const { return m_currentPriority; }
  bool ExitRequested() const { return __atomic_load_n(&m_exitRequest, __ATOMIC_ACQUIRE) != 0; }
  void SetExitRequest(bool exit) { __atomic_store_n(&m_exitRequest, uint8_t(exit ? 1 : 0), __ATOMIC_RELEASE); }
  // The claim state is read without the system's lock (a starting thread's
  // bind, a stopping thread's unbind), so every access is atomic.
  uint32_t Claim() const { return __atomic_load_n(&m_claim, __ATOMIC_ACQUIRE); }
  void SetClaim(uint32_t claim) { __atomic_store_n(&m_claim, claim, __ATOMIC_RELEASE); }
  uint32_t ListCount() const { return m_lists.Count(); }

  // Queue-set protocol: bit 1 while the bound thread is inside, bit 0 while
  // another thread changes the set and needs the queue quiet.
  void Enter();
  void Leave();
  void YieldPoint();

  void Attach(JobListState* state, const JobListDesc& desc);
  void Detach(JobListState* state);
  void BeginRun(Running* entry, JobListState* list, int32_t priority);
  void EndRun(Running* entry);

  uint32_t m_mask = 0;
  volatile uint32_t m_claim = 0;  // 0 free, 1 claimed, 2 bound
  volatile uint8_t m_exitRequest = 0;
  DynArray<JobListState*> m_lists;
  DynArray<JobListDesc> m_descs;
  Bucket m_buckets[8] = {};
  uint32_t m_currentBucket = 0;
  int32_t m_currentPriority = -1;
  Running* m_running = nullptr;
  volatile uint32_t m_state = 0;
  JobPendingCounters* m_counters = nullptr;
  uint32_t m_jobsRun = 0;  // by the bound thread on this queue

 private:
  bool IsRunning(JobListState* list) const;
  void ChooseCurrentBucket();
  int32_t FindBucket(uint32_t start, uint32_t limit) const;
};

class JobSystem {
 public:
  using ThreadEntry = void (*)(void* argument);

  // Creates the system and binds the caller to queue 0 (pinning it to the
  // first processor the process may use). Returns the caller's queue.
  static JobQueue* Init();
  // From the thread that called Init: stops the extra threads, unbinds the
  // caller and frees everything.
  static void Shutdown();
  // Starts a thread bound to queue `index` (-1: the first free queue in the
  // order 0, 2, 4, 6, 1, 3, 5, 7 below the processor count) and returns once it
  // has bound; *outMask gets its queue mask, 0 when no queue was free.
  static bool StartThread(uint32_t* outMask, ThreadEntry entry, void* argument, uint32_t stackSize,
                          const char* name, int32_t index);
  static void StopThreads();
  static JobQueue* Bind(uint32_t mask);
  static void Unbind();
  // Tells the kernel's workers that work was posted; nothing without a kernel.
  static void Wake(uint32_t mask);

  static JobSystem* Get();
  static JobQueue* CallerQueue();  // the calling thread's binding, or null

  // Queue-set lock: the caller must not be inside a queue.
  void LockQueueSet();
  void UnlockQueueSet();
  // Claims queue i for a thread about to bind (the kernel's workers).
  bool ClaimQueue(uint32_t index);
  void RegisterList(JobListState* state, const JobListDesc& desc);
  void UnregisterList(JobListState* state, const JobListDesc& desc);

  JobQueue* Queue(uint32_t index) const { return m_queues[index]; }
  JobPendingCounters* Counters() const { return m_counters; }
  TaggedHead* SyncFreeStack() const { return m_freeStack; }
  JobTrace* Trace() const { return m_trace; }
  uint32_t ProcessorCount() const { return m_processors; }
  bool ShuttingDown() const { return m_shuttingDown != 0; }
  void EnsureTraceRing(uint32_t index);

 private:
  JobSystem() = default;
  void AddQueue(uint32_t mask);
  void StopThread(uint32_t slot);

  DynArray<JobQueue*> m_queues;
  DynArray<fThread*> m_threads;
  DynArray<JobListState*> m_lists;
  DynArray<JobListDesc*> m_listDescs;
  fSpinLock m_lock;
  volatile uint8_t m_shuttingDown = 0;
  JobPendingCounters* m_counters = nullptr;
  TaggedHead* m_freeStack = nullptr;
  JobTrace* m_trace = nullptr;
  uint32_t m_processors = 1;
  uint32_t m_reserved = 0;
};

// The body of an extra job thread: runs jobs of its queue until asked to exit,
// sleeping 1 ms after each empty step once ten in a row found nothing.
void JobThreadLoop(void* argument);

// The job system as a reference-counted module.
fModuleCounter& JobSystemModule();
void JobSystemModuleStart();
void JobSystemModuleStop();

// Processors as GetSystemInfo reports them; a non-zero override replaces the
// system's count (tests run the kit as if on other machines).
uint32_t GetProcessorCount();
void OverrideProcessorCount(uint32_t count);

// Two PAUSE instructions: the back-off of every busy wait here.
inline void JobPause() {
  __builtin_ia32_pause();
  __builtin_ia32_pause();
}
