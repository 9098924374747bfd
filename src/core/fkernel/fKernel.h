// fKernel: the kit's optional frame scheduler. Up to eight threads (the main
// thread and "Worker 1".."Worker 7"), each bound to one job-system queue, take
// claims on prioritised work sources. Scheduling is one serialised step (the
// tick, under the tick lock) that hands claims to idle workers through their
// four-slot mailboxes; a thread that finds the lock taken only adds a tick
// request, and the holder ticks again before it leaves. The frame loop drives
// the kernel through the main-loop state machine (states 1..9).
#pragma once
#include <cstdint>

#include "core/runtime/DynArray.h"
#include "core/runtime/fLocks.h"
#include "core/runtime/fModule.h"

class fKernel;
class fThread;
class fWorkSource;
class JobQueue;
class JobSystem;

constexpr uint32_t kKernelMaxWorkers = 8;
constexpr uint32_t kKernelWakeSlots = 17;
constexpr uint32_t kKernelPriorityJobSystem = 4104;
constexpr uint32_t kKernelPriorityCommands = 0x1FFFF;
constexpr uint32_t kKernelPriorityBusy = 0x20000;

enum KernelState : uint32_t {
  kKernelConstructed = 1,
  kKernelWorkersStarted = 2,
  kKernelSourcesBuilt = 3,
  kKernelRunning = 4,
  kKernelPaused = 5,
  kKernelFrame = 6,
  kKernelFrameFinished = 7,
  kKernelFrameClosed = 8,
  kKernelStopped = 9,
};

struct fKernelClaim {
  fWorkSource* source;
  uint32_t priority;
  uint8_t flags[2];
  uint8_t pad[2];
  uint32_t reserved[2];
};
static_assert(sizeof(fKernelClaim) == sizeof(void*) + 16, "a source pointer and four words");

class fWorkSource {
 public:
  explicit fWorkSource(const char* name, int32_t boundWorker, bool mainMayHelp);
  virtual ~fWorkSource();
  // Stores the current priority; 0 means nothing to do.
  virtual void UpdatePriority() = 0;
  virtual bool Claim(fKernelClaim* claim);
  virtual void Release(fKernelClaim* claim) { (void)claim; }
  virtual void Run(int32_t worker) = 0;
  // Registers the source's name on the first call; returns the registry id.
  virtual int32_t RegisterName();
  virtual int32_t GetId() const { return m_registryId; }

  bool MayRunOn(int32_t worker) const {
    return m_boundWorker < 0 || m_boundWorker == worker || (worker == 0 && m_mainMayHelp);
  }

  uint32_t m_priority = 0;
  int32_t m_boundWorker;  // -1: any worker
  uint8_t m_mainMayHelp;
  uint8_t m_counted = 0;  // a claim marks the worker's partner busy
  char* m_name;
  int32_t m_registryId = -1;
  volatile int32_t m_claimsInFlight = 0;
};

// One of the job system's queues (or all of them) as a work source.
class JobSystemWorkSource : public fWorkSource {
 public:
  JobSystemWorkSource(const char* name, int32_t boundWorker, uint32_t mask);
  void UpdatePriority() override;
  void Run(int32_t worker) override;
  uint32_t m_mask;
};

// The command a render or kernel command source runs: Execute calls the stored
// function, Finish destroys the command (commands come from the kit heap).
class KernelCommand {
 public:
  using Function = void (*)(void* argument);
  KernelCommand(Function function, void* argument) : m_function(function), m_argument(argument) {}
  virtual ~KernelCommand() = default;
  virtual void Execute() {
    if (m_function) m_function(m_argument);
  }
  virtual void Finish() { delete this; }

  uint32_t m_flags = 0x40000000;
  Function m_function;
  void* m_argument;
};

// A spin-locked queue of (command, done cell) pairs.
class KernelCommandSource : public fWorkSource {
 public:
  static constexpr uint32_t kEntries = 32;
  KernelCommandSource(const char* name, int32_t boundWorker, bool mainMayHelp);
  void UpdatePriority() override;
  void Run(int32_t worker) override;
  // False when the queue is full.
  bool Push(KernelCommand* command, volatile uint32_t* done);

 private:
  bool PopPair(KernelCommand** command, volatile uint32_t** done);
  fSpinLock m_lock;
  void* m_entries[kEntries] = {};
  uint32_t m_head = 0;
  uint32_t m_count = 0;
};

class fKernelThread {
 public:
  bool HasWork() const;
  bool MailboxEmpty() const {
    return __atomic_load_n(&m_write, __ATOMIC_ACQUIRE) == __atomic_load_n(&m_read, __ATOMIC_ACQUIRE);
  }

  int32_t m_workerIndex = 0x7FFFFFFF;
  uint32_t m_lastWritten = 0;
  fKernelClaim m_mailbox[4] = {};
  volatile uint32_t m_write = 0;      // ticker
  volatile uint32_t m_read = 0;       // worker
  volatile uint32_t m_completed = 0;  // worker
  uint32_t m_released = 0;            // ticker
  fThread* m_thread = nullptr;
  volatile uint32_t m_state = 0;  // 0 created, 1 started, 2 running, 3 exit, 4 destroyed
  KernelCommand* m_initialCommand = nullptr;
  int32_t m_index = 0;
};

class fKernel {
 public:
  static fKernel* Get();
  static void Construct();
  static void Destroy();

  void BuildWorkSources();
  void EnterMainLoop();
  void BeginFrame(double budgetMs, double offsetMs);
  void PollJobCounters();
  void EndFrame(bool deadlinePassed);
  void MainLoopSetState(uint32_t state);
  void SetConstructionState(uint32_t state);
  void StopKernel();
  void RunOnRenderThread(KernelCommand* command);
  // The serialised scheduler step; returns the ticks run. A claim handed to
  // the caller lands in *claimOut.
  uint32_t TryTick(fKernelClaim* claimOut, fKernelClaim* claimToRelease);

  // JobSystem::Wake and the posting functions: count the post in the calling
  // thread's wake byte and wake every worker.
  void PostWork();
  void WakeAllWorkers();

  uint32_t State() const { return __atomic_load_n(&m_state, __ATOMIC_ACQUIRE); }
  uint32_t WorkerCount() const { return m_workerCount + 1; }
  int32_t RenderWorker() const { return m_renderWorker; }
  uint32_t FrameCell() const { return __atomic_load_n(&m_frameCell, __ATOMIC_ACQUIRE); }
  bool IsRunning() const { return __atomic_load_n(&m_running, __ATOMIC_ACQUIRE) != 0; }
  uint64_t FrameCount() const { return m_frameCounter; }
  const DynArray<fWorkSource*>& Sources() const { return m_sources; }
  fKernelThread* Worker(uint32_t index) const { return index >= 1 && index <= m_workerCount ? m_workers[index - 1] : nullptr; }
  KernelCommandSource* KernelJobs() const { return m_kernelJobs; }
  KernelCommandSource* RenderJobs() const { return m_renderJobs; }
  uint32_t BoundThreads() const { return __atomic_load_n(&m_boundThreads, __ATOMIC_ACQUIRE); }

 private:
  fKernel() = default;
  ~fKernel() = default;
  static void WorkerEntry(fThread* thread);
  void WorkerMain(fKernelThread* worker);
  void WorkerLoop(fKernelThread* worker);
  void IdleWait(fKernelThread* worker);
  // Waits (helping) until done returns true.
  template <typename Done>
  void HelpUntil(Done done);
  void Step(fKernelClaim* claimOut, bool* gotClaim);
  bool Tick(fKernelClaim* claimOut);
  void ReleaseClaim(fKernelClaim* claim);
  void GiveClaim(fKernelThread* worker, fWorkSource* source);
  void PhaseBookkeeping();
  bool DeadlinePassed() const;

  volatile uint8_t m_running = 1;
  alignas(8) volatile uint8_t m_wake[kKernelWakeSlots + 7] = {};  // the first eight form the posted-work word
  uint64_t m_postedSnapshot = 0;  // written by the ticker, read by idle workers
  DynArray<char*> m_phaseNames;
  DynArray<fWorkSource*> m_sources;
  // Phases: status 1 open, 2 done.
  DynArray<uint8_t> m_phaseStatus;
  uint32_t m_phaseCount = 0;
  uint32_t m_phasesReleased = 0;
  uint32_t m_phasesFinished = 0;
  int32_t m_lastPhase = -1;
  DynArray<uint32_t> m_phasePriorities;
  fKernelThread** m_workers = nullptr;
  uint32_t m_workerCount = 0;  // worker threads, without the main thread
  int32_t m_renderWorker = 0;
  KernelCommandSource* m_kernelJobs = nullptr;
  KernelCommandSource* m_renderJobs = nullptr;
  volatile uint32_t m_frameCell = 2;
  volatile uint32_t m_state = 0;
  volatile uint8_t m_pauseRequest = 0;
  volatile uint8_t m_frameOpen = 0;
  fSpinLock m_tickLock;
  volatile uint32_t m_tickRequests = 0;
  uint32_t m_tickRequestsSeen = 0;
  fWorkSource** m_candidates = nullptr;
  volatile uint32_t m_phaseReset = 2;
  uint64_t m_frameCounter = 0;
  uint64_t m_secondFrameCounter = 0;
  uint64_t m_deadline = 0;
  volatile uint8_t m_deadlinePassed = 0;
  volatile uint32_t m_boundThreads = 1;  // the job-system group: the main thread is bound
};

// The kernel as a reference-counted module.
fModuleCounter& KernelModule();
void KernelModuleStart();
void KernelModuleStop();

// Kit globals of the kernel.
uint32_t KernelWorkerCount();
void SetKernelPinThreads(bool pin);
uint32_t KernelPartner(uint32_t worker);
const char* KernelThreadName(int32_t workerIndex);
// Work-source registry: names are unique ("Anon N ..." for empty names,
// " 2", " 3" ... for taken ones). Lookup compares up to the entry's length.
int32_t WorkSourceRegister(fWorkSource* source, const char* name);
const char* WorkSourceName(int32_t id);
int32_t WorkSourceFind(const char* name);
void WorkSourceRegistryClear();
