// Queues, binding and the queue-set protocol. A thread that changes the set of
// queues or lists raises bit 0 of every queue's state word and waits until each
// bound thread has stepped outside (bit 1 clear) at its next yield point, so
// the bound threads' own bookkeeping (buckets, round-robin) needs no lock.
#include "core/fkernel/JobSystem.h"

#include <new>
#include <thread>

#include "core/fkernel/JobList.h"
#include "core/fkernel/fKernel.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fThread.h"

namespace {

JobSystem* g_jobSystem = nullptr;
fModuleCounter g_jobSystemModule;
uint32_t g_processorOverride = 0;

uint32_t BitIndex(uint32_t mask) { return uint32_t(__builtin_ctz(mask)); }
bool SingleBit(uint32_t mask) { return mask && !(mask & (mask - 1)); }

void CounterAdd(volatile int32_t* counter, int32_t delta) {
  int32_t old = __atomic_load_n(counter, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(counter, &old, old + delta, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
    JobPause();
}

void SetBinding(JobQueue* queue) {
  GetThreadRecord()->jobBinding = queue;
}

struct ThreadStart {
  uint32_t mask;
  JobSystem::ThreadEntry entry;
  void* argument;
};

void JobThreadStart(fThread* thread) {
  auto* start = static_cast<ThreadStart*>(thread->GetArgument());
  ThreadStart s = *start;
  MemFree(start);
  JobSystem::Bind(s.mask);
  s.entry(s.argument);
  JobSystem::Unbind();
}

}  // namespace

// ---- counters and trace ----------------------------------------------------

void JobPendingAdd(JobPendingCounters* counters, uint32_t mask, int32_t delta) {
  if (!counters || !mask || !delta) return;
  if (SingleBit(mask)) {
    if (mask & kJobMaskAllQueues) CounterAdd(&counters->counts[BitIndex(mask)], delta);
    return;
  }
  if ((mask & kJobMaskAllButMain) == kJobMaskAllButMain) CounterAdd(&counters->counts[8], delta);
  CounterAdd(&counters->counts[9], delta);
  if (mask & 1) CounterAdd(&counters->counts[0], delta);
}

int32_t JobPendingFor(const JobPendingCounters* counters, uint32_t mask) {
  if (!counters || !mask) return 0;
  if (SingleBit(mask))
    return (mask & kJobMaskAllQueues) ? __atomic_load_n(&counters->counts[BitIndex(mask)], __ATOMIC_ACQUIRE) : 0;
  return __atomic_load_n(&counters->counts[9], __ATOMIC_ACQUIRE);
}

void JobTraceRecord(uint8_t kind, uint8_t phase, uint64_t value) {
  JobSystem* system = g_jobSystem;
  JobQueue* queue = JobSystem::CallerQueue();
  if (!system || !queue || !system->Trace() || !system->Trace()->enable) return;
  JobTraceRing* ring = system->Trace()->rings[BitIndex(queue->Mask())];
  if (!ring || ring->written - ring->read >= JobTraceRing::kEvents) return;  // full: dropped
  JobTraceEvent& e = ring->events[ring->written % JobTraceRing::kEvents];
  e = JobTraceEvent{kind, phase, system->Trace()->tag, 0, value, GetPerformanceCounter()};
  __atomic_store_n(&ring->written, ring->written + 1, __ATOMIC_RELEASE);
}

// ---- JobQueue --------------------------------------------------------------

void JobQueue::Enter() {
  for (;;) {
    uint32_t expected = 0;
    if (__atomic_compare_exchange_n(&m_state, &expected, 2u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return;
    JobPause();
  }
}

void JobQueue::Leave() { __atomic_and_fetch(&m_state, ~2u, __ATOMIC_ACQ_REL); }

void JobQueue::YieldPoint() {
  if (!(__atomic_load_n(&m_state, __ATOMIC_ACQUIRE) & 1)) return;
  Leave();
  Enter();
}

bool JobQueue::IsRunning(JobListState* list) const {
  for (Running* r = m_running; r; r = r->next)
    if (r->list == list) return true;
  return false;
}

void JobQueue::BeginRun(Running* entry, JobListState* list, int32_t priority) {
  entry->savedPriority = m_currentPriority;
  entry->list = list;
  entry->prev = nullptr;
  entry->next = m_running;
  if (m_running) m_running->prev = entry;
  m_running = entry;
  m_currentPriority = priority;
}

void JobQueue::EndRun(Running* entry) {
  m_currentPriority = entry->savedPriority;
  if (entry->prev) entry->prev->next = entry->next;
  else m_running = entry->next;
  if (entry->next) entry->next->prev = entry->prev;
}

void JobQueue::ChooseCurrentBucket() {
  m_currentBucket = 0;
  for (uint32_t b = 0; b < 8; ++b)
    if (m_buckets[b].end > m_buckets[b].first) {
      m_currentBucket = b;
      return;
    }
}

void JobQueue::Attach(JobListState* state, const JobListDesc& desc) {
  for (JobListState* s : m_lists)
    if (s == state) return;
  uint32_t p = desc.priority & 7;
  uint32_t at = m_buckets[p].end;
  if (!m_lists.Insert(at, state)) return;
  if (!m_descs.Insert(at, desc)) {
    m_lists.Erase(at);
    return;
  }
  m_buckets[p].end++;
  for (uint32_t b = p + 1; b < 8; ++b) {
    m_buckets[b].first++;
    m_buckets[b].end++;
  }
  ChooseCurrentBucket();
}

void JobQueue::Detach(JobListState* state) {
  for (uint32_t i = 0; i < m_lists.Count(); ++i) {
    if (m_lists[i] != state) continue;
    uint32_t p = m_descs[i].priority & 7;
    m_lists.Erase(i);
    m_descs.Erase(i);
    m_buckets[p].end--;
    for (uint32_t b = p + 1; b < 8; ++b) {
      m_buckets[b].first--;
      m_buckets[b].end--;
    }
    Bucket& bucket = m_buckets[p];
    uint32_t size = bucket.end - bucket.first;
    if (bucket.roundRobin >= size) bucket.roundRobin = 0;
    if (bucket.misses > size) bucket.misses = size;
    ChooseCurrentBucket();
    return;
  }
}

int32_t JobQueue::FindBucket(uint32_t start, uint32_t limit) const {
  for (uint32_t k = 0; k <= limit; ++k) {
    uint32_t b = (start + k) % (limit + 1);
    if (m_buckets[b].end > m_buckets[b].first) return int32_t(b);
  }
  return -1;
}

bool JobQueue::RunOne(JobPendingCounters* counters) {
  (void)counters;  // the lists subtract from the system's counters themselves
  YieldPoint();
  if (m_lists.Count() == 0) {
    JobPause();
    return false;
  }
  uint32_t limit = m_currentPriority < 0 ? 7 : uint32_t(m_currentPriority > 7 ? 7 : m_currentPriority);
  int32_t found = FindBucket(m_currentBucket <= limit ? m_currentBucket : 0, limit);
  if (found < 0) {
    JobPause();
    return false;
  }
  uint32_t b = uint32_t(found);
  m_currentBucket = b;
  Bucket& bucket = m_buckets[b];
  uint32_t index = bucket.first + bucket.roundRobin;
  JobListState* candidate = m_lists[index];
  if (!IsRunning(candidate)) {
    bool contended = false;
    JobListDesc desc = m_descs[index];
    if (JobListTakeOne(this, candidate, desc, &contended)) {
      m_buckets[b].misses = 0;
      m_currentBucket = 0;
      return true;
    }
  }
  Bucket& missed = m_buckets[b];
  uint32_t size = missed.end - missed.first;
  if (size == 0) return false;
  missed.roundRobin = (missed.roundRobin + 1) % size;
  if (++missed.misses < size) return true;
  missed.misses = 0;
  int32_t next = FindBucket((b + 1) % (limit + 1), limit);
  m_currentBucket = next < 0 ? 0 : uint32_t(next);
  if (next < 0 || uint32_t(next) <= b) {  // a whole cycle without work
    JobPause();
    return false;
  }
  return true;
}

// ---- JobSystem -------------------------------------------------------------

uint32_t GetProcessorCount() {
  if (g_processorOverride) return g_processorOverride;
  uint32_t n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

void OverrideProcessorCount(uint32_t count) { g_processorOverride = count; }

JobSystem* JobSystem::Get() { return g_jobSystem; }

JobQueue* JobSystem::CallerQueue() {
  return GetThreadRecord()->jobBinding;
}

void JobSystem::EnsureTraceRing(uint32_t index) {
  if (!m_trace || m_trace->rings[index]) return;
  void* memory = MemAllocAligned(16, sizeof(JobTraceRing));
  if (!memory) return;
  auto* ring = static_cast<JobTraceRing*>(memory);
  ring->written = 0;
  ring->read = 0;
  m_trace->rings[index] = ring;
}

JobQueue* JobSystem::Init() {
  if (g_jobSystem) return CallerQueue();
  auto* system = new JobSystem;
  system->m_counters = new JobPendingCounters{};
  system->m_freeStack = new TaggedHead{};
  system->m_queues.Resize(kJobQueueCount);
  system->m_threads.Resize(kJobQueueCount);
  for (uint32_t i = 0; i < kJobQueueCount; ++i) {
    system->m_queues[i] = nullptr;
    system->m_threads[i] = nullptr;
  }
  system->m_processors = GetProcessorCount();
  system->m_trace = new JobTrace;
  system->EnsureTraceRing(0);
  JobPendingAdd(system->m_counters, 1, 1);  // the bind step to come
  g_jobSystem = system;  // Bind and the queue-set lock reach it through here
  for (uint32_t i = 0; i < kJobQueueCount; ++i) system->AddQueue(1u << i);
  system->m_queues[0]->SetClaim(1);
  return Bind(1);
}

void JobSystem::AddQueue(uint32_t mask) {
  auto* queue = new JobQueue;
  queue->m_mask = mask;
  queue->m_counters = m_counters;
  LockQueueSet();
  m_queues[BitIndex(mask)] = queue;
  for (uint32_t i = 0; i < m_lists.Count(); ++i)
    if (m_listDescs[i]->workMask & mask) queue->Attach(m_lists[i], *m_listDescs[i]);
  UnlockQueueSet();
}

void JobSystem::LockQueueSet() {
  m_lock.Lock();
  for (JobQueue* q : m_queues) {
    if (!q) continue;
    uint32_t old = __atomic_load_n(&q->m_state, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(&q->m_state, &old, old | 1u, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
      JobPause();
    // The count makes a kernel worker look at its queue and reach the yield point.
    JobPendingAdd(m_counters, q->m_mask, 1);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    while (__atomic_load_n(&q->m_state, __ATOMIC_ACQUIRE) & 2) {
      __builtin_ia32_pause();
      Wake(kJobMaskEveryThread);
    }
    JobPendingAdd(m_counters, q->m_mask, -1);
  }
}

void JobSystem::UnlockQueueSet() {
  for (JobQueue* q : m_queues)
    if (q) __atomic_store_n(&q->m_state, 0u, __ATOMIC_RELEASE);
  m_lock.Unlock();
}

bool JobSystem::ClaimQueue(uint32_t index) {
  JobQueue* own = CallerQueue();
  // Whoever holds the lock may be waiting for this thread to step outside its queue.
  if (own) own->Leave();
  m_lock.Lock();
  bool free = m_queues[index]->Claim() == 0;
  if (free) m_queues[index]->SetClaim(1);
  m_lock.Unlock();
  if (own) own->Enter();
  return free;
}

void JobSystem::RegisterList(JobListState* state, const JobListDesc& desc) {
  JobQueue* own = CallerQueue();
  if (own) own->Leave();
  LockQueueSet();
  m_lists.PushBack(state);
  m_listDescs.PushBack(state->desc);
  for (JobQueue* q : m_queues)
    if (q && (desc.workMask & q->m_mask)) q->Attach(state, desc);
  UnlockQueueSet();
  if (own) own->Enter();
}

void JobSystem::UnregisterList(JobListState* state, const JobListDesc& desc) {
  JobQueue* own = CallerQueue();
  if (own) own->Leave();
  LockQueueSet();
  for (JobQueue* q : m_queues)
    if (q && (desc.workMask & q->m_mask)) q->Detach(state);
  for (uint32_t i = 0; i < m_lists.Count(); ++i)
    if (m_lists[i] == state) {
      m_lists.Erase(i);
      m_listDescs.Erase(i);
      break;
    }
  UnlockQueueSet();
  if (own) own->Enter();
}

JobQueue* JobSystem::Bind(uint32_t mask) {
  JobSystem* system = g_jobSystem;
  if (!system || !SingleBit(mask) || !(mask & kJobMaskAllQueues)) return nullptr;
  uint32_t index = BitIndex(mask);
  // Kernel threads are pinned by the kernel itself, and only while its pin flag
  // is on. The main thread goes to the first processor the process may use
  // (processor 0 unless the process was started on a set without it); another
  // queue's processor outside the set refuses the pin and leaves the thread
  // free on the set.
  if (!fKernel::Get()) SetCurrentThreadAffinity(index == 0 ? FirstProcessProcessor() : index);
  JobQueue* queue = system->m_queues[index];
  system->LockQueueSet();
  queue->SetClaim(2);
  system->UnlockQueueSet();
  queue->Enter();
  JobPendingAdd(system->m_counters, mask, -1);
  system->EnsureTraceRing(index);
  SetBinding(queue);
  return queue;
}

void JobSystem::Unbind() {
  JobSystem* system = g_jobSystem;
  JobQueue* queue = CallerQueue();
  if (!system || !queue) return;
  if (system->m_shuttingDown) {
    queue->SetClaim(0);
  } else {
    queue->Leave();
    system->LockQueueSet();
    queue->SetClaim(0);
    system->UnlockQueueSet();
  }
  SetBinding(nullptr);
}

void JobSystem::Wake(uint32_t mask) {
  if (!(mask & kJobMaskAllQueues)) return;
  if (fKernel* kernel = fKernel::Get()) kernel->PostWork();
}

bool JobSystem::StartThread(uint32_t* outMask, ThreadEntry entry, void* argument, uint32_t stackSize,
                            const char* name, int32_t index) {
  JobSystem* system = g_jobSystem;
  if (outMask) *outMask = 0;
  if (!system || !entry || index >= int32_t(kJobQueueCount)) return false;
  static const uint32_t kOrder[kJobQueueCount] = {0, 2, 4, 6, 1, 3, 5, 7};
  int32_t chosen = -1;
  JobQueue* own = CallerQueue();
  if (own) own->Leave();
  system->m_lock.Lock();
  if (index >= 0) {
    if (system->m_queues[index]->Claim() == 0 && !system->m_threads[index]) chosen = index;
  } else {
    for (uint32_t i : kOrder)
      if (i < system->m_processors && system->m_queues[i]->Claim() == 0 && !system->m_threads[i]) {
        chosen = int32_t(i);
        break;
      }
  }
  if (chosen >= 0) system->m_queues[chosen]->SetClaim(1);
  system->m_lock.Unlock();
  if (own) own->Enter();
  if (chosen < 0) return false;

  uint32_t mask = 1u << chosen;
  JobQueue* queue = system->m_queues[chosen];
  system->EnsureTraceRing(uint32_t(chosen));
  JobPendingAdd(system->m_counters, mask, 1);
  auto* start = static_cast<ThreadStart*>(MemAlloc(sizeof(ThreadStart)));
  auto* thread = new fThread;
  if (!start || !thread->Create(JobThreadStart, start, 0, stackSize)) {
    MemFree(start);
    delete thread;
    JobPendingAdd(system->m_counters, mask, -1);
    queue->SetClaim(0);
    return false;
  }
  *start = ThreadStart{mask, entry, argument};
  thread->SetPriority(kThreadPriorityNormal);
  thread->SetIndex(chosen);
  thread->SetName(name ? name : "JobSystem");
  if (own) own->Leave();
  system->m_lock.Lock();
  system->m_threads[chosen] = thread;
  system->m_lock.Unlock();
  if (own) own->Enter();
  thread->Resume();

  while (queue->Claim() != 2) {
    Wake(mask);
    if (own) own->RunOne(system->m_counters);
    else SleepSeconds(0.0f);
  }
  if (outMask) *outMask = mask;
  return true;
}

void JobSystem::StopThread(uint32_t slot) {
  fThread* thread = m_threads[slot];
  JobQueue* queue = m_queues[slot];
  uint32_t mask = 1u << slot;
  JobQueue* own = CallerQueue();
  if (own) own->Leave();
  m_lock.Lock();
  if (queue->Claim() != 0) queue->SetExitRequest(true);
  m_lock.Unlock();
  if (own) own->Enter();
  while (queue->Claim() != 0) {
    Wake(mask);
    if (own) own->RunOne(m_counters);
    else SleepSeconds(0.0f);
  }
  thread->Destroy();
  delete thread;
  m_threads[slot] = nullptr;
  queue->SetExitRequest(false);
}

void JobSystem::StopThreads() {
  JobSystem* system = g_jobSystem;
  if (!system) return;
  for (uint32_t slot = 0; slot < kJobQueueCount; ++slot)
    if (system->m_threads[slot]) system->StopThread(slot);
}

void JobSystem::Shutdown() {
  JobSystem* system = g_jobSystem;
  if (!system) return;
  StopThreads();
  system->m_shuttingDown = 1;
  Unbind();
  for (JobQueue*& q : system->m_queues) {
    delete q;
    q = nullptr;
  }
  g_jobSystem = nullptr;
  for (JobTraceRing* ring : system->m_trace->rings) MemFree(ring);
  delete system->m_trace;
  for (uint32_t i = 0; i < system->m_lists.Count(); ++i) JobListFreeState(system->m_lists[i], system->m_listDescs[i]);
  delete system->m_counters;
  while (void* record = TaggedPop(system->m_freeStack)) MemFree(record);
  delete system->m_freeStack;
  delete system;
}

void JobThreadLoop(void*) {
  JobQueue* queue = JobSystem::CallerQueue();
  JobSystem* system = JobSystem::Get();
  if (!queue || !system) return;
  uint32_t empty = 0;
  while (!queue->ExitRequested()) {
    uint32_t before = queue->m_jobsRun;
    queue->RunOne(system->Counters());
    if (queue->m_jobsRun != before) {
      empty = 0;
    } else if (++empty > 10) {
      SleepSeconds(0.001f);
    }
  }
}

fModuleCounter& JobSystemModule() { return g_jobSystemModule; }

void JobSystemModuleStart() {
  ModuleStart(g_jobSystemModule, [] { JobSystem::Init(); });
}

void JobSystemModuleStop() {
  ModuleStop(g_jobSystemModule, [] { JobSystem::Shutdown(); });
}
