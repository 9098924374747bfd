// The kernel's threads, work sources, scheduler and main-loop states. Claims
// reach a worker only through its mailbox (written by the ticking thread,
// read by the worker) and its wake event; a helping thread that waits gets its
// claim handed back from the tick instead and runs it itself.
#include "core/fkernel/fKernel.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/fkernel/JobSystem.h"
#include "core/runtime/fConfig.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"
#include "core/runtime/fThread.h"
#include "core/runtime/fWin32Utils.h"
#include "platform/os/osClock.h"

namespace {

constexpr const char* kModule = "fKernel";
constexpr const char* kSourceFile = "src\\core\\fkernel\\fKernel";
constexpr const char* kWindowTitle = "TessarynDevelopmentsApp";

fKernel* g_kernel = nullptr;
fModuleCounter g_kernelModule;

uint32_t g_workerCount = 1;
bool g_pinThreads = true;
volatile int32_t g_busy[kKernelMaxWorkers] = {};
volatile int32_t g_countedClaims[kKernelMaxWorkers] = {};
volatile uint8_t g_idle[kKernelMaxWorkers] = {};

// Counted claims given on other threads change a worker's count while it reads it.
bool PartnerBusy(uint32_t index) { return __atomic_load_n(&g_busy[index % kKernelMaxWorkers], __ATOMIC_ACQUIRE) != 0; }

const char* const kThreadNames[kKernelMaxWorkers + 1] = {"Main",     "Worker 1", "Worker 2", "Worker 3",      "Worker 4",
                                                          "Worker 5", "Worker 6", "Worker 7", "UNKNOWN THREAD"};

fSpinLock g_slotLock;
uint32_t g_slotCounter = 0;
thread_local int32_t t_threadSlot = -1;

struct RegistryEntry {
  fWorkSource* source;
  char* name;
  uint8_t flag;
  uint32_t tag;
};
fSpinLock g_registryLock;
DynArray<RegistryEntry> g_registry;
uint32_t g_anonCounter = 0;

char* CopyText(const char* text) {
  size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(MemAlloc(n + 1));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

[[noreturn]] void KernelFatal(const char* text, const char* function, int line) {
  ReportMessage(kReportFatalError, nullptr, text, kModule, 0, kSourceFile, line, function);
  __builtin_unreachable();
}

// Pins the calling thread (pin flag), records its worker index and gives it the next thread slot.
void RegisterKernelThread(int32_t index) {
  if (g_pinThreads) SetCurrentThreadAffinity(uint32_t(index));
  GetThreadRecord()->kernelWorkerIndex = index;
  g_slotLock.Lock();
  t_threadSlot = int32_t(g_slotCounter++);
  g_slotLock.Unlock();
}

int32_t CallerWorker() { return GetThreadRecord()->kernelWorkerIndex; }

void CreateKernelWindow() {
  WindowRequest request{kWindowTitle, nullptr, nullptr, 1280, 720, 0, 0, 1, 0, 0, nullptr};
  CreateWindowFromRequest(&request);
}

void MarkRenderThread(void*) {
  GetThreadRecord()->renderThread = 1;
  if (!GetAppWindow() && GetRenderThreadSwitch().reapplyDisplay) CreateKernelWindow();
}

}  // namespace

// ---- kit globals and registry ---------------------------------------------

uint32_t KernelWorkerCount() { return g_workerCount; }
void SetKernelPinThreads(bool pin) { g_pinThreads = pin; }
uint32_t KernelPartner(uint32_t worker) { return worker ^ 1u; }

const char* KernelThreadName(int32_t workerIndex) {
  uint32_t i = workerIndex < 0 ? kKernelMaxWorkers : uint32_t(workerIndex);
  return kThreadNames[i < kKernelMaxWorkers ? i : kKernelMaxWorkers];
}

int32_t WorkSourceRegister(fWorkSource* source, const char* name) {
  char base[160];
  if (!source)
    std::snprintf(base, sizeof base, "no worksource.");
  else if (!name || !*name)
    std::snprintf(base, sizeof base, "Anon %u %s", g_anonCounter++,
                  source->m_name && *source->m_name ? source->m_name : "Worksource");
  else
    std::snprintf(base, sizeof base, "%s", name);
  g_registryLock.Lock();
  char unique[176];
  std::snprintf(unique, sizeof unique, "%s", base);
  for (uint32_t suffix = 2;; ++suffix) {
    bool taken = false;
    for (const RegistryEntry& e : g_registry)
      if (std::strcmp(e.name, unique) == 0) taken = true;
    if (!taken) break;
    std::snprintf(unique, sizeof unique, "%s %u", base, suffix);
  }
  int32_t id = -1;
  if (char* copy = CopyText(unique)) {
    if (g_registry.PushBack(RegistryEntry{source, copy, 0, 0xFF000000u}))
      id = int32_t(g_registry.Count() - 1);
    else
      MemFree(copy);
  }
  g_registryLock.Unlock();
  return id;
}

const char* WorkSourceName(int32_t id) {
  return id >= 0 && uint32_t(id) < g_registry.Count() ? g_registry[uint32_t(id)].name : nullptr;
}

int32_t WorkSourceFind(const char* name) {
  g_registryLock.Lock();
  int32_t found = -1;
  for (uint32_t i = 0; i < g_registry.Count() && found < 0; ++i)
    if (std::strncmp(name, g_registry[i].name, std::strlen(g_registry[i].name)) == 0) found = int32_t(i);
  g_registryLock.Unlock();
  return found;
}

void WorkSourceRegistryClear() {
  g_registryLock.Lock();
  for (RegistryEntry& e : g_registry) MemFree(e.name);
  g_registry.Clear();
  g_anonCounter = 0;
  g_registryLock.Unlock();
}

// ---- work sources ------------------------------------------------------------

fWorkSource::fWorkSource(const char* name, int32_t boundWorker, bool mainMayHelp)
    : m_boundWorker(boundWorker), m_mainMayHelp(mainMayHelp ? 1 : 0), m_name(CopyText(name ? name : "")) {}

fWorkSource::~fWorkSource() { MemFree(m_name); }

bool fWorkSource::Claim(fKernelClaim* claim) {
  __atomic_add_fetch(&m_claimsInFlight, 1, __ATOMIC_ACQ_REL);
  *claim = fKernelClaim{this, m_priority, {0, 0}, {0, 0}, {0, 0}};
  return true;
}

int32_t fWorkSource::RegisterName() {
  if (m_registryId < 0) m_registryId = WorkSourceRegister(this, m_name);
  return m_registryId;
}

JobSystemWorkSource::JobSystemWorkSource(const char* name, int32_t boundWorker, uint32_t mask)
    : fWorkSource(name, boundWorker, true), m_mask(mask) {}

void JobSystemWorkSource::UpdatePriority() {
  JobSystem* system = JobSystem::Get();
  m_priority = system && JobPendingFor(system->Counters(), m_mask) != 0 ? kKernelPriorityJobSystem : 0;
}

void JobSystemWorkSource::Run(int32_t) {
  JobSystem* system = JobSystem::Get();
  if (JobQueue* queue = JobSystem::CallerQueue(); queue && system) queue->RunOne(system->Counters());
}

KernelCommandSource::KernelCommandSource(const char* name, int32_t boundWorker, bool mainMayHelp)
    : fWorkSource(name, boundWorker, mainMayHelp) {}

void KernelCommandSource::UpdatePriority() {
  m_lock.Lock();
  bool queued = m_count >= 2;
  m_lock.Unlock();
  m_priority = queued && __atomic_load_n(&m_claimsInFlight, __ATOMIC_ACQUIRE) == 0 ? kKernelPriorityCommands : 0;
}

bool KernelCommandSource::Push(KernelCommand* command, volatile uint32_t* done) {
  m_lock.Lock();
  bool room = m_count + 2 <= kEntries;
  if (room) {
    m_entries[(m_head + m_count) % kEntries] = command;
    m_entries[(m_head + m_count + 1) % kEntries] = const_cast<uint32_t*>(done);
    m_count += 2;
  }
  m_lock.Unlock();
  return room;
}

bool KernelCommandSource::PopPair(KernelCommand** command, volatile uint32_t** done) {
  m_lock.Lock();
  bool whole = m_count >= 2;
  if (whole) {
    *command = static_cast<KernelCommand*>(m_entries[m_head]);
    *done = static_cast<volatile uint32_t*>(m_entries[(m_head + 1) % kEntries]);
    m_head = (m_head + 2) % kEntries;
    m_count -= 2;
  }
  m_lock.Unlock();
  return whole;
}

void KernelCommandSource::Run(int32_t) {
  KernelCommand* command;
  volatile uint32_t* done;
  while (PopPair(&command, &done)) {
    command->Execute();
    command->Finish();
    if (done) __atomic_store_n(done, 2u, __ATOMIC_RELEASE);
  }
}

bool fKernelThread::HasWork() const {
  return !MailboxEmpty() || PartnerBusy(uint32_t(m_index));
}

// ---- construction and destruction -------------------------------------------

fKernel* fKernel::Get() { return g_kernel; }

void fKernel::Construct() {
  if (g_kernel) return;
  JobSystemModuleStart();
  uint32_t processors = GetProcessorCount();
  uint32_t count = processors > 2 ? processors - 1 : processors;
  if (count > kKernelMaxWorkers) count = kKernelMaxWorkers;
  if (count == 0) count = 1;
  g_workerCount = count;
  RenderThreadSwitch& renderSwitch = GetRenderThreadSwitch();
  if (count == 1) {
    renderSwitch.renderThreadOn = 0;
    renderSwitch.reapplyDisplay = 1;
  }

  auto* kernel = new fKernel;
  kernel->m_state = kKernelConstructed;
  kernel->m_kernelJobs = new KernelCommandSource("Kernel Jobs", -1, count == 1);
  kernel->m_workerCount = count - 1;
  kernel->m_workers = new fKernelThread*[count];
  for (uint32_t j = 1; j < count; ++j) {
    kernel->m_workers[j - 1] = new fKernelThread;
    kernel->m_workers[j - 1]->m_index = int32_t(j);
  }
  kernel->m_phaseNames.PushBack(CopyText("Frame"));
  renderSwitch.unlocked = 0;
  g_kernel = kernel;

  kernel->m_renderWorker = renderSwitch.renderThreadOn ? int32_t(count - 1) : 0;
  if (kernel->m_renderWorker) {
    kernel->m_renderJobs = new KernelCommandSource("Render Jobs", kernel->m_renderWorker, false);
  } else {
    GetThreadRecord()->renderThread = 1;
    if (!GetAppWindow() && renderSwitch.reapplyDisplay) CreateKernelWindow();
  }
  RegisterKernelThread(0);

  for (uint32_t j = 1; j < count; ++j) {
    fKernelThread* worker = kernel->m_workers[j - 1];
    if (int32_t(j) == kernel->m_renderWorker) worker->m_initialCommand = new KernelCommand(MarkRenderThread, nullptr);
    worker->m_thread = new fThread;
    if (!worker->m_thread->Create(WorkerEntry, worker, 0, 0)) {
      ReportMessage(kReportFatalError, nullptr, "Kernel worker thread could not be created.", kModule, 0,
                    kSourceFile, __LINE__, "fKernel::Construct");
    }
    worker->m_thread->SetPriority(kThreadPriorityNormal);
    worker->m_thread->SetIndex(int32_t(j));
    worker->m_thread->SetName(KernelThreadName(int32_t(j)));
    worker->m_thread->Resume();
  }

  SleepSeconds(0.0001f);
  for (uint32_t j = 1; j < count; ++j) {
    float pause = 0.0001f;
    while (__atomic_load_n(&kernel->m_workers[j - 1]->m_state, __ATOMIC_ACQUIRE) < 1) {
      SleepSeconds(pause);
      if (pause < 1.0f) pause *= 2;
    }
  }
  kernel->SetConstructionState(kKernelWorkersStarted);

  JobSystem* system = JobSystem::Get();
  for (uint32_t j = 1; j < count; ++j) {
    system->ClaimQueue(j);
    JobPendingAdd(system->Counters(), 1u << j, 1);
    system->EnsureTraceRing(j);
  }
  __atomic_store_n(&kernel->m_boundThreads, 1u, __ATOMIC_RELEASE);
}

void fKernel::Destroy() {
  fKernel* kernel = g_kernel;
  if (!kernel) return;
  for (uint32_t j = 0; j < kernel->m_workerCount; ++j) {
    fKernelThread* worker = kernel->m_workers[j];
    __atomic_store_n(&worker->m_state, 3u, __ATOMIC_RELEASE);
    __atomic_store_n(&worker->m_thread->m_stopRequested, uint8_t(1), __ATOMIC_RELEASE);
    worker->m_thread->Wake();
  }
  JobSystem* system = JobSystem::Get();
  JobQueue* own = JobSystem::CallerQueue();
  for (uint32_t j = 0; j < kernel->m_workerCount; ++j) {
    fThread* thread = kernel->m_workers[j]->m_thread;
    while (!thread->IsFinished()) {
      thread->Wake();
      if (own && system) own->RunOne(system->Counters());
      else SleepSeconds(0.0f);
    }
  }
  for (uint32_t j = 0; j < kernel->m_workerCount; ++j) {
    fKernelThread* worker = kernel->m_workers[j];
    worker->m_thread->Destroy();
    delete worker->m_thread;
    delete worker->m_initialCommand;
    worker->m_state = 4;
    delete worker;
  }
  delete[] kernel->m_workers;
  bool listed[2] = {false, false};
  for (fWorkSource* source : kernel->m_sources) {
    if (source == kernel->m_kernelJobs) listed[0] = true;
    if (source == kernel->m_renderJobs) listed[1] = true;
    delete source;
  }
  if (!listed[0]) delete kernel->m_kernelJobs;
  if (!listed[1]) delete kernel->m_renderJobs;
  // Queues claimed for workers that never bound go back to the job system.
  if (system)
    for (uint32_t j = 1; j <= kernel->m_workerCount; ++j)
      if (JobQueue* queue = system->Queue(j); queue && queue->Claim() == 1) {
        queue->SetClaim(0);
        JobPendingAdd(system->Counters(), 1u << j, -1);
      }
  for (char* name : kernel->m_phaseNames) MemFree(name);
  delete[] kernel->m_candidates;
  WorkSourceRegistryClear();
  // The kernel made the main thread its render thread; without a kernel there is none.
  if (!kernel->m_renderWorker) GetThreadRecord()->renderThread = 0;
  g_kernel = nullptr;
  delete kernel;
  g_slotLock.Lock();
  g_slotCounter = 0;
  g_slotLock.Unlock();
  g_workerCount = 1;
  JobSystemModuleStop();
}

// ---- worker threads -----------------------------------------------------------

void fKernel::WorkerEntry(fThread* thread) {
  auto* worker = static_cast<fKernelThread*>(thread->GetArgument());
  g_kernel->WorkerMain(worker);
}

void fKernel::WorkerMain(fKernelThread* worker) {
  worker->m_workerIndex = worker->m_index;
  RegisterKernelThread(worker->m_index);
  if (KernelCommand* command = worker->m_initialCommand) {
    command->Execute();
    command->Finish();
    worker->m_initialCommand = nullptr;
  }
  uint32_t created = 0;
  __atomic_compare_exchange_n(&worker->m_state, &created, 1u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  worker->m_thread->WaitForWake();
  JobSystem::Bind(1u << worker->m_index);
  __atomic_add_fetch(&m_boundThreads, 1u, __ATOMIC_ACQ_REL);
  uint32_t started = 1;
  __atomic_compare_exchange_n(&worker->m_state, &started, 2u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  WorkerLoop(worker);
  JobSystem::Unbind();
}

void fKernel::WorkerLoop(fKernelThread* worker) {
  const uint32_t index = uint32_t(worker->m_index);
  while (__atomic_load_n(&worker->m_state, __ATOMIC_ACQUIRE) == 2) {
    if (!worker->MailboxEmpty()) {
      g_idle[index] = 0;
      fKernelClaim claim = worker->m_mailbox[worker->m_read];
      __atomic_store_n(&worker->m_read, (worker->m_read + 1) % 4, __ATOMIC_RELEASE);
      claim.source->Run(int32_t(index));
      __atomic_store_n(&worker->m_completed, (worker->m_completed + 1) % 4, __ATOMIC_RELEASE);
      PollJobCounters();
    } else {
      g_idle[index] = 1;
      IdleWait(worker);
    }
  }
}

void fKernel::IdleWait(fKernelThread* worker) {
  const uint32_t index = uint32_t(worker->m_index);
  auto running = [&] { return __atomic_load_n(&worker->m_state, __ATOMIC_ACQUIRE) == 2; };
  JobQueue* queue = JobSystem::CallerQueue();
  if (queue) queue->Leave();  // changes of the queue set need not wait for an idle worker
  if (worker->MailboxEmpty() && running()) {
    PollJobCounters();
    __atomic_add_fetch(&m_tickRequests, 1u, __ATOMIC_ACQ_REL);
    if (TryTick(nullptr, nullptr) == 0) {
      __atomic_add_fetch(&m_tickRequests, 1u, __ATOMIC_ACQ_REL);
      TryTick(nullptr, nullptr);
    }
  }
  bool wasBusy = PartnerBusy(index);
  uint32_t spins = 0;
  while (running() && worker->MailboxEmpty()) {
    uint64_t posted = __atomic_load_n(reinterpret_cast<volatile uint64_t*>(m_wake), __ATOMIC_ACQUIRE);
    if (posted != __atomic_load_n(&m_postedSnapshot, __ATOMIC_RELAXED)) {
      TryTick(nullptr, nullptr);
    } else if (wasBusy && !PartnerBusy(index)) {
      wasBusy = false;
      TryTick(nullptr, nullptr);
    } else if (++spins <= 32) {
      JobPause();
    } else {
      worker->m_thread->WaitForWakeTimeout(1000);
      spins = 0;
    }
  }
  if (queue) queue->Enter();
}

// ---- scheduler -------------------------------------------------------------------

uint32_t fKernel::TryTick(fKernelClaim* claimOut, fKernelClaim* claimToRelease) {
  uint32_t ticks = 0;
  bool got = false;
  for (;;) {
    if (m_tickLock.TryLock()) {
      uint32_t seen;
      do {
        seen = __atomic_load_n(&m_tickRequests, __ATOMIC_ACQUIRE);
        m_tickRequestsSeen = seen;
        if (claimToRelease) {
          ReleaseClaim(claimToRelease);
          claimToRelease = nullptr;
        }
        Step(got ? nullptr : claimOut, &got);
        ++ticks;
      } while (__atomic_load_n(&m_tickRequests, __ATOMIC_ACQUIRE) != seen);
      m_tickLock.Unlock();
      // A request made between the last look and the unlock would otherwise wait for the next tick.
      if (__atomic_load_n(&m_tickRequests, __ATOMIC_ACQUIRE) == seen) return ticks;
      continue;
    }
    __atomic_add_fetch(&m_tickRequests, 1u, __ATOMIC_ACQ_REL);
    if (!claimToRelease) return ticks;
    JobPause();
  }
}

void fKernel::ReleaseClaim(fKernelClaim* claim) {
  fWorkSource* source = claim->source;
  if (!source) return;
  source->Release(claim);
  __atomic_sub_fetch(&source->m_claimsInFlight, 1, __ATOMIC_ACQ_REL);
  if (source->m_counted) {
    uint32_t worker = claim->reserved[0] % kKernelMaxWorkers;
    __atomic_sub_fetch(&g_busy[KernelPartner(worker)], 1, __ATOMIC_ACQ_REL);
    __atomic_sub_fetch(&g_countedClaims[worker], 1, __ATOMIC_ACQ_REL);
  }
  claim->source = nullptr;
}

void fKernel::GiveClaim(fKernelThread* worker, fWorkSource* source) {
  uint32_t slot = worker->m_write;
  fKernelClaim& claim = worker->m_mailbox[slot];
  if (!source->Claim(&claim)) return;
  if (source->m_counted) {
    uint32_t index = uint32_t(worker->m_index);
    claim.reserved[0] = index;
    __atomic_add_fetch(&g_busy[KernelPartner(index)], 1, __ATOMIC_ACQ_REL);
    __atomic_add_fetch(&g_countedClaims[index], 1, __ATOMIC_ACQ_REL);
  }
  bool wasDone = __atomic_load_n(&worker->m_completed, __ATOMIC_ACQUIRE) == slot;
  worker->m_lastWritten = slot;
  __atomic_store_n(&worker->m_write, (slot + 1) % 4, __ATOMIC_RELEASE);
  if (wasDone) worker->m_thread->Wake();
}

bool fKernel::Tick(fKernelClaim* claimOut) {
  bool got = false;
  bool anyIdle = claimOut != nullptr;
  bool idle[kKernelMaxWorkers] = {};
  for (uint32_t j = 0; j < m_workerCount; ++j) {
    fKernelThread* worker = m_workers[j];
    uint32_t completed = __atomic_load_n(&worker->m_completed, __ATOMIC_ACQUIRE);
    while (worker->m_released != completed) {
      ReleaseClaim(&worker->m_mailbox[worker->m_released]);
      worker->m_released = (worker->m_released + 1) % 4;
    }
    // Only workers with nothing queued or running take a claim; a claim is
    // never queued behind another, so the four mailbox slots never overflow.
    idle[j] = __atomic_load_n(&worker->m_state, __ATOMIC_ACQUIRE) == 2 && !worker->HasWork() &&
              __atomic_load_n(&worker->m_read, __ATOMIC_ACQUIRE) == completed;
    anyIdle |= idle[j];
  }
  if (anyIdle) {
    for (fWorkSource* source : m_sources) source->UpdatePriority();
    auto best = [&](int32_t worker) -> fWorkSource* {
      fWorkSource* chosen = nullptr;
      for (fWorkSource* source : m_sources)
        if (source->m_priority && source->MayRunOn(worker) && (!chosen || source->m_priority > chosen->m_priority))
          chosen = source;
      return chosen;
    };
    if (claimOut) {
      if (fWorkSource* source = best(0); source && source->Claim(claimOut)) {
        got = true;
        source->UpdatePriority();
      }
    }
    for (uint32_t j = 0; j < m_workerCount; ++j) {
      if (!idle[j]) continue;
      if (fWorkSource* source = best(m_workers[j]->m_index)) {
        GiveClaim(m_workers[j], source);
        source->UpdatePriority();
      }
    }
  }
  PhaseBookkeeping();
  return got;
}

void fKernel::PhaseBookkeeping() {
  if (m_phaseReset == 1) {
    for (uint8_t& status : m_phaseStatus) status = 1;
    m_phaseReset = 2;
  }
  // No frame client posts phase work, so a released phase has finished all of it.
  while (m_phasesFinished < m_phasesReleased && m_phasesFinished < m_phaseStatus.Count())
    m_phaseStatus[m_phasesFinished++] = 2;
}

bool fKernel::DeadlinePassed() const {
  return __atomic_load_n(&m_deadlinePassed, __ATOMIC_ACQUIRE) || GetPerformanceCounter() >= m_deadline;
}

void fKernel::Step(fKernelClaim* claimOut, bool* gotClaim) {
  __atomic_store_n(&m_postedSnapshot, __atomic_load_n(reinterpret_cast<volatile uint64_t*>(m_wake), __ATOMIC_ACQUIRE),
                   __ATOMIC_RELAXED);
  // The main thread opens and closes frames and stops the loop outside the tick lock.
  auto flag = [](const volatile uint8_t& f) { return __atomic_load_n(&f, __ATOMIC_ACQUIRE) != 0; };
  auto tick = [&] {
    if (Tick(*gotClaim ? nullptr : claimOut)) *gotClaim = true;
  };
  switch (State()) {
    case kKernelRunning:
      tick();
      if (flag(m_pauseRequest)) MainLoopSetState(kKernelPaused);
      else if (flag(m_frameOpen)) MainLoopSetState(kKernelFrame);
      return;
    case kKernelPaused:
      tick();
      if (!flag(m_pauseRequest)) MainLoopSetState(kKernelRunning);
      return;
    case kKernelFrame:
      tick();
      if (flag(m_frameOpen)) return;
      if (!(m_phasesReleased == m_phasesFinished && int32_t(m_phasesReleased) > m_lastPhase)) return;
      MainLoopSetState(kKernelFrameFinished);
      [[fallthrough]];
    case kKernelFrameFinished: {
      tick();
      for (uint8_t status : m_phaseStatus)
        if (status != 2) return;
      if (!DeadlinePassed()) return;
      MainLoopSetState(kKernelFrameClosed);
      return;
    }
    case kKernelFrameClosed:
      MainLoopSetState(flag(m_running) ? kKernelRunning : kKernelStopped);
      return;
    case kKernelStopped:
      return;
    default:
      tick();
      return;
  }
}

template <typename Done>
void fKernel::HelpUntil(Done done) {
  fKernelClaim held{};
  const int32_t caller = CallerWorker();
  while (!done()) {
    fKernelClaim got{};
    TryTick(&got, held.source ? &held : nullptr);
    held = fKernelClaim{};
    if (got.source) {
      got.source->Run(caller);
      held = got;
    } else {
      JobPause();
    }
  }
  if (held.source) TryTick(nullptr, &held);
}

// ---- main-loop states ---------------------------------------------------------------

void fKernel::SetConstructionState(uint32_t state) {
  if (State() == kKernelConstructed && state == kKernelWorkersStarted)
    __atomic_store_n(&m_state, state, __ATOMIC_RELEASE);
  else if (State() == kKernelWorkersStarted && state == kKernelSourcesBuilt)
    __atomic_store_n(&m_state, state, __ATOMIC_RELEASE);
  else
    KernelFatal("Illegal kernel state change requested.", "fKernel::SetConstructionState", __LINE__);
}

void fKernel::MainLoopSetState(uint32_t state) {
  uint32_t current = State();
  if (state == current) return;
  if (state < kKernelRunning || state > kKernelStopped)
    KernelFatal("Unknown state kernel request", "fKernel::MainLoopSetState", __LINE__);
  bool allowed = false;
  switch (state) {
    case kKernelRunning:
      allowed = current == kKernelSourcesBuilt || current == kKernelPaused || current == kKernelFrameClosed;
      break;
    case kKernelPaused:
    case kKernelFrame:
      allowed = current == kKernelRunning;
      break;
    case kKernelFrameFinished:
      allowed = current == kKernelFrame;
      break;
    case kKernelFrameClosed:
      allowed = current == kKernelFrameFinished;
      break;
    case kKernelStopped:
      allowed = current == kKernelFrameClosed;
      break;
  }
  if (!allowed) KernelFatal("Illegal state request to fKernel::MainLoopSetState", "fKernel::MainLoopSetState", __LINE__);
  // Whichever thread ticks moves the state; the main thread waits on the cell.
  if (state == kKernelFrame) __atomic_store_n(&m_frameCell, 1u, __ATOMIC_RELEASE);
  if (state == kKernelFrameClosed) __atomic_store_n(&m_frameCell, 2u, __ATOMIC_RELEASE);
  __atomic_store_n(&m_state, state, __ATOMIC_RELEASE);
}

void fKernel::BuildWorkSources() {
  m_sources.PushBack(new JobSystemWorkSource("JobSystem WS ALL", -1, kJobMaskAllQueues));
  char name[32];
  for (uint32_t i = 0; i < kJobQueueCount; ++i) {
    std::snprintf(name, sizeof name, "JobSystem WS %u", i);
    m_sources.PushBack(new JobSystemWorkSource(name, int32_t(i), 1u << i));
  }
  m_sources.PushBack(m_kernelJobs);
  if (m_renderJobs) m_sources.PushBack(m_renderJobs);
  for (fWorkSource* source : m_sources) source->RegisterName();
  SetConstructionState(kKernelSourcesBuilt);

  m_phaseCount = m_phaseNames.Count();
  m_lastPhase = int32_t(m_phaseCount) - 1;
  m_phaseStatus.Resize(m_phaseCount);
  for (uint8_t& status : m_phaseStatus) status = 2;
  // 1..n, 4096, 4097..4102, 4103..4103 + n, busy.
  m_phasePriorities.Clear();
  for (uint32_t p = 1; p <= m_phaseCount; ++p) m_phasePriorities.PushBack(p);
  for (uint32_t p = 4096; p <= 4102; ++p) m_phasePriorities.PushBack(p);
  for (uint32_t p = 4103; p <= 4103 + m_phaseCount; ++p) m_phasePriorities.PushBack(p);
  m_phasePriorities.PushBack(kKernelPriorityBusy);
}

void fKernel::EnterMainLoop() {
  m_candidates = new fWorkSource*[m_sources.Count() ? m_sources.Count() : 1];
  MainLoopSetState(kKernelRunning);
  WakeAllWorkers();
  HelpUntil([&] { return BoundThreads() == WorkerCount(); });
}

void fKernel::BeginFrame(double budgetMs, double offsetMs) {
  m_tickLock.Lock();
  double ticks = (budgetMs - offsetMs) * 0.001 * double(os::QueryPerformanceFrequency());
  m_deadline = GetPerformanceCounter() + uint64_t(ticks > 0 ? ticks : 0);
  __atomic_store_n(&m_deadlinePassed, uint8_t(0), __ATOMIC_RELEASE);
  ++m_frameCounter;
  ++m_secondFrameCounter;
  for (uint8_t& status : m_phaseStatus) status = 1;
  m_phasesReleased = 0;
  m_phasesFinished = 0;
  __atomic_store_n(&m_frameOpen, uint8_t(1), __ATOMIC_RELEASE);
  m_tickLock.Unlock();
  TryTick(nullptr, nullptr);
}

void fKernel::EndFrame(bool deadlinePassed) {
  if (deadlinePassed) __atomic_store_n(&m_deadlinePassed, uint8_t(1), __ATOMIC_RELEASE);
  __atomic_store_n(&m_frameOpen, uint8_t(0), __ATOMIC_RELEASE);
  m_tickLock.Lock();
  m_phasesReleased = m_phaseStatus.Count();
  m_tickLock.Unlock();
  HelpUntil([&] { return __atomic_load_n(&m_frameCell, __ATOMIC_ACQUIRE) != 1; });
  for (uint32_t spins = 0;; ++spins) {
    uint32_t state = State();
    if (state == kKernelRunning || state == kKernelStopped) return;
    if (spins >= 100) TryTick(nullptr, nullptr);
    else JobPause();
  }
}

void fKernel::PollJobCounters() {
  // Frame clients commit their posting counters here; no module registers one.
}

void fKernel::PostWork() {
  int32_t slot = t_threadSlot;
  if (slot < 0 || slot >= int32_t(kKernelWakeSlots)) slot = 0;
  __atomic_add_fetch(&m_wake[slot], uint8_t(1), __ATOMIC_ACQ_REL);
  WakeAllWorkers();
}

void fKernel::WakeAllWorkers() {
  for (uint32_t j = 0; j < m_workerCount; ++j)
    if (m_workers[j]->m_thread) m_workers[j]->m_thread->Wake();
}

void fKernel::RunOnRenderThread(KernelCommand* command) {
  if (!command) return;
  if (m_renderWorker && m_renderJobs && !GetThreadRecord()->renderThread) {
    volatile uint32_t done = 1;
    HelpUntil([&] { return m_renderJobs->Push(command, &done); });
    PostWork();
    HelpUntil([&] { return __atomic_load_n(&done, __ATOMIC_ACQUIRE) != 1; });
    return;
  }
  command->Execute();
  command->Finish();
}

void fKernel::StopKernel() {
  __atomic_store_n(&m_running, uint8_t(0), __ATOMIC_RELEASE);
  for (;;) {
    switch (State()) {
      case kKernelRunning:
        BeginFrame(0.0, 0.0);
        break;
      case kKernelFrame:
        EndFrame(true);
        break;
      case kKernelFrameFinished:
      case kKernelFrameClosed:
        break;
      case kKernelStopped:
        return;
      default:
        KernelFatal("Unexpected kernel state during shutdown", "fKernel::StopKernel", __LINE__);
    }
    SleepSeconds(0.001f);
    TryTick(nullptr, nullptr);
  }
}

// ---- module ------------------------------------------------------------------------

fModuleCounter& KernelModule() { return g_kernelModule; }

void KernelModuleStart() {
  ModuleStart(g_kernelModule, [] { fKernel::Construct(); });
}

void KernelModuleStop() {
  ModuleStop(g_kernelModule, [] { fKernel::Destroy(); });
}
