// Job lists. The producer owns W (and the wrap limit L), consumers own R; a
// record may not end at the buffer's end while R is 0, or W would wrap onto R
// and the full ring would read as empty. A job runs outside the list's lock on
// a stack copy of its payload, so several threads may run jobs of one list.
#include "core/fkernel/JobList.h"

#include <cstring>
#include <new>

#include "core/runtime/fMemory.h"

namespace {

uint64_t PackWL(uint32_t w, uint32_t l) { return uint64_t(w) | (uint64_t(l) << 32); }
uint32_t LowW(uint64_t wl) { return uint32_t(wl); }
uint32_t HighL(uint64_t wl) { return uint32_t(wl >> 32); }

uint32_t NextId(uint32_t id) { return id == 0xFFFFFFFFu ? 1 : id + 1; }

JobPendingCounters* Counters() {
  JobSystem* system = JobSystem::Get();
  return system ? system->Counters() : nullptr;
}

uint8_t* RecordAt(const JobListDesc& desc, uint32_t offset) { return desc.buffer + offset; }

// Moves R past a record that starts at R; 0 when it ends at the buffer's end.
void AdvanceRead(JobListState* state, const JobListDesc& desc, uint32_t recordBytes) {
  uint32_t next = state->read + recordBytes;
  __atomic_store_n(&state->read, next >= desc.size ? 0u : next, __ATOMIC_RELEASE);
}

// Under the list's lock: the record at R, or null when the list is empty.
JobRecord* Peek(JobListState* state, const JobListDesc& desc) {
  uint64_t wl = __atomic_load_n(&state->writeLimit, __ATOMIC_ACQUIRE);
  if (state->read == HighL(wl)) __atomic_store_n(&state->read, 0u, __ATOMIC_RELEASE);
  if (state->read == LowW(wl)) return nullptr;
  return reinterpret_cast<JobRecord*>(RecordAt(desc, state->read));
}

void Consume(JobListState* state, const JobListDesc& desc, JobRecord* record) {
  JobSyncRecord* sync = record->sync;
  AdvanceRead(state, desc, JobRecordBytes(record->payloadSize));
  JobPendingAdd(Counters(), desc.workMask, -1);
  JobSyncRelease(sync);
}

bool BarrierPasses(const JobBarrierPayload& barrier) {
  uint32_t value = *barrier.value;
  return (value < barrier.operand && (barrier.condition & kBarrierBelow)) ||
         (value > barrier.operand && (barrier.condition & kBarrierAbove)) ||
         (value == barrier.operand && (barrier.condition & kBarrierEqual));
}

bool DependencyPasses(const JobDependencyPayload& dependency) {
  return JobSyncPassed(__atomic_load_n(&dependency.list->passed, __ATOMIC_ACQUIRE), dependency.id);
}

void StoreFenceIf(uint16_t flags) {
  if (flags & kJobFlagStoreFence) __builtin_ia32_sfence();
}

// Runs the job at R: copies its payload to the stack, moves R on and lets the
// list go before the descriptor runs.
__attribute__((noinline)) void RunTaken(JobQueue* queue, JobListState* state, const JobListDesc& desc,
                                        JobRecord* record) {
  JobQueue::Running entry;
  queue->BeginRun(&entry, state, int32_t(desc.priority));
  uint32_t size = record->payloadSize;
  void* copy = size ? __builtin_alloca_with_align(size, 128) : nullptr;
  if (size) std::memcpy(copy, JobRecordPayload(record), size);
  JobDescriptor* descriptor = record->descriptor;
  uint16_t flags = record->flags;
  JobSyncRecord* sync = record->sync;
  AdvanceRead(state, desc, JobRecordBytes(size));
  state->lock.Unlock();

  JobTraceRecord(1, 0, uint64_t(reinterpret_cast<uintptr_t>(descriptor->m_name)));
  descriptor->Run(copy);
  JobTraceRecord(1, 1, uint64_t(reinterpret_cast<uintptr_t>(descriptor->m_name)));
  StoreFenceIf(flags);
  queue->m_jobsRun++;
  JobPendingAdd(Counters(), desc.workMask, -1);
  JobSyncRelease(sync);
  queue->EndRun(&entry);
}

}  // namespace

// ---- sync records ----------------------------------------------------------

JobSyncRecord* JobSyncTake(TaggedHead* freeStack, JobListState* list, uint32_t id, int32_t refs) {
  auto* record = static_cast<JobSyncRecord*>(TaggedPop(freeStack));
  if (!record) record = static_cast<JobSyncRecord*>(MemAllocAligned(16, sizeof(JobSyncRecord)));
  if (!record) return nullptr;
  record->link = nullptr;
  record->home = freeStack;
  record->next = nullptr;
  record->list = list;
  record->id = id;
  __atomic_store_n(&record->refs, refs, __ATOMIC_RELEASE);
  return record;
}

void JobSyncRelease(JobSyncRecord* record) {
  while (record && __atomic_sub_fetch(&record->refs, 1, __ATOMIC_ACQ_REL) == 0) {
    JobListState* list = record->list;
    uint32_t passed = __atomic_load_n(&list->passed, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(&list->passed, &passed, NextId(passed), false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_RELAXED)) {
    }
    JobSyncRecord* next = __atomic_load_n(&record->next, __ATOMIC_ACQUIRE);
    TaggedPush(record->home, record, record);
    record = next;
  }
}

// ---- consumers -------------------------------------------------------------

bool JobListTakeOne(JobQueue* queue, JobListState* state, const JobListDesc& desc, bool* contended) {
  uint64_t wl = __atomic_load_n(&state->writeLimit, __ATOMIC_ACQUIRE);
  if (__atomic_load_n(&state->read, __ATOMIC_ACQUIRE) == LowW(wl)) return false;
  if (!state->lock.TryLock()) {
    if (contended) *contended = true;
    return false;
  }
  while (JobRecord* record = Peek(state, desc)) {
    bool consumable;
    switch (record->type) {
      case kJobRecordJob:
        RunTaken(queue, state, desc, record);
        return true;
      case kJobRecordBarrier:
        consumable = BarrierPasses(*static_cast<JobBarrierPayload*>(JobRecordPayload(record)));
        break;
      case kJobRecordDependency:
        consumable = DependencyPasses(*static_cast<JobDependencyPayload*>(JobRecordPayload(record)));
        break;
      default:
        consumable = true;
        break;
    }
    if (!consumable) break;
    Consume(state, desc, record);
  }
  state->lock.Unlock();
  return false;
}

void JobListFreeState(JobListState* state, JobListDesc* desc) {
  MemFree(desc->buffer);
  delete desc;
  MemFree(state->current);
  delete state;
}

// ---- producer --------------------------------------------------------------

JobList* JobList::Create(uint32_t bufferSize, uint32_t workMask, uint32_t priority) {
  JobSystem* system = JobSystem::Get();
  if (!system) return nullptr;
  JobQueue* own = JobSystem::CallerQueue();
  uint32_t size = (bufferSize + 15) & ~15u;
  auto* desc = new JobListDesc{own ? own->Mask() : 0, workMask, priority & 7, nullptr, size, system->SyncFreeStack()};
  auto* state = new JobListState{};
  state->lock.Lock();  // nobody takes from it before it is complete
  state->desc = desc;
  state->current = JobSyncTake(desc->freeStack, state, 1, 1);
  desc->buffer = static_cast<uint8_t*>(MemAllocAligned(16, size ? size : 16));
  if (!state->current || !desc->buffer) {
    MemFree(desc->buffer);
    // Other threads' pops may still read the record's link: it stays a stack record.
    if (state->current) TaggedPush(desc->freeStack, state->current, state->current);
    delete desc;
    delete state;
    return nullptr;
  }
  auto* list = new JobList;
  list->m_state = state;
  list->m_desc = desc;
  system->RegisterList(state, *desc);
  state->lock.Unlock();
  return list;
}

void JobList::Destroy(JobList* list, int32_t mode) {
  if (!list) return;
  list->WaitAll(mode);
  JobListState* state = list->m_state;
  state->lock.Lock();
  if (JobSystem* system = JobSystem::Get()) system->UnregisterList(state, *list->m_desc);
  MemFree(list->m_desc->buffer);
  delete list->m_desc;
  JobSyncRelease(state->current);
  delete state;
  delete list;
}

bool JobList::HasPassed(uint32_t syncId) const {
  return syncId == 0 || JobSyncPassed(__atomic_load_n(&m_state->passed, __ATOMIC_ACQUIRE), syncId);
}

bool JobList::FindRoom(uint32_t bytes, uint32_t* at) {
  const uint32_t n = m_desc->size;
  uint64_t wl = __atomic_load_n(&m_state->writeLimit, __ATOMIC_ACQUIRE);
  uint32_t w = LowW(wl);
  uint32_t r = __atomic_load_n(&m_state->read, __ATOMIC_ACQUIRE);
  if (bytes >= n) return false;
  if (r == 0 && w + bytes >= n) return false;
  if (w < r) {
    if (w + bytes < r && w + bytes <= n) {
      *at = w;
      return true;
    }
    return false;
  }
  if (w + bytes <= n) {
    *at = w;
    return true;
  }
  if (bytes < r) {
    __atomic_store_n(&m_state->writeLimit, PackWL(0, w), __ATOMIC_RELEASE);
    *at = 0;
    return true;
  }
  return false;
}

bool JobList::ReserveBytes(uint32_t bytes) {
  m_haveReservation = false;
  uint32_t at = 0;
  while (!FindRoom(bytes, &at)) {
    JobQueue* own = JobSystem::CallerQueue();
    if (!own || bytes >= m_desc->size) return false;
    JobSystem::Wake(kJobMaskEveryThread);
    own->RunOne(Counters());
  }
  m_reserveStart = m_next = m_lastRecord = at;
  m_written = 0;
  m_reserved = bytes;
  m_haveReservation = true;
  return true;
}

JobRecord* JobList::WriteRecord(uint16_t type, JobDescriptor* descriptor, uint32_t payloadSize, uint16_t flags) {
  uint32_t bytes = JobRecordBytes(payloadSize);
  if (!m_haveReservation || bytes > m_reserved - (m_next - m_reserveStart)) return nullptr;
  auto* record = reinterpret_cast<JobRecord*>(m_desc->buffer + m_next);
  m_lastRecord = m_next;
  m_next += bytes;
  ++m_written;
  JobSyncRecord* sync = m_state->current;
  __atomic_add_fetch(&sync->refs, 1, __ATOMIC_ACQ_REL);
  record->type = type;
  record->flags = uint16_t(flags | (descriptor ? descriptor->m_flags : 0));
  record->descriptor = descriptor;
  record->payloadSize = payloadSize;
  record->sync = sync;
  return record;
}

void* JobList::AddJob(JobDescriptor* descriptor, uint32_t payloadSize, uint16_t flags) {
  if (!descriptor || !ReserveBytes(JobRecordBytes(payloadSize))) return nullptr;
  JobRecord* record = WriteRecord(kJobRecordJob, descriptor, payloadSize, flags);
  return record && payloadSize ? JobRecordPayload(record) : nullptr;
}

bool JobList::Reserve(uint32_t totalPayload, uint32_t jobCount) {
  if (jobCount == 0) return false;
  // Each non-empty payload rounds up by at most 15 bytes; every job adds its header.
  uint64_t m = jobCount - 1 < totalPayload ? jobCount - 1 : totalPayload;
  uint64_t bytes = ((totalPayload - m + 15) & ~uint64_t(15)) + 16 * m + uint64_t(kJobRecordHeaderBytes) * jobCount;
  return ReserveBytes(bytes > kJobBytesBeyondAnyRing ? kJobBytesBeyondAnyRing : uint32_t(bytes));
}

void* JobList::WriteJob(JobDescriptor* descriptor, uint32_t payloadSize, uint16_t flags) {
  if (!descriptor) return nullptr;
  JobRecord* record = WriteRecord(kJobRecordJob, descriptor, payloadSize, flags);
  return record && payloadSize ? JobRecordPayload(record) : nullptr;
}

void JobList::Publish() {
  uint32_t bytes = m_next - m_reserveStart;
  if (bytes == 0) return;
  const uint32_t n = m_desc->size;
  uint64_t wl = __atomic_load_n(&m_state->writeLimit, __ATOMIC_ACQUIRE);
  uint32_t limit = HighL(wl);
  uint32_t w = m_reserveStart + bytes;
  if (w == n) w = 0;
  if (w >= limit) limit = n;
  __atomic_store_n(&m_state->writeLimit, PackWL(w, limit), __ATOMIC_RELEASE);
  uint32_t r = __atomic_load_n(&m_state->read, __ATOMIC_ACQUIRE);
  uint32_t inUse = w - r + (r > w ? n : 0);
  if (inUse > m_state->peak) m_state->peak = inUse;
}

void JobList::Commit() {
  if (!m_haveReservation) return;
  JobPendingAdd(Counters(), m_desc->workMask, int32_t(m_written));
  Publish();
  m_haveReservation = false;
  m_reserveStart = m_next;
  m_written = 0;
  JobSystem::Wake(m_desc->workMask);
}

void JobList::CommitSized(uint32_t size) {
  if (!m_haveReservation || m_written == 0) return;
  auto* record = reinterpret_cast<JobRecord*>(m_desc->buffer + m_lastRecord);
  if (size > m_reserved) return;  // beyond the reservation
  uint32_t payload = (size + 15) & ~15u;
  if (m_lastRecord + kJobRecordHeaderBytes + payload - m_reserveStart > m_reserved) return;
  record->payloadSize = payload;
  m_next = m_lastRecord + kJobRecordHeaderBytes + payload;
  Commit();
}

uint32_t JobList::InsertSyncPoint() {
  JobSyncRecord* current = m_state->current;
  if (__atomic_load_n(&current->refs, __ATOMIC_ACQUIRE) == 1) return m_state->lastIssued;
  uint32_t id = NextId(m_state->lastIssued);
  JobSyncRecord* next = JobSyncTake(m_desc->freeStack, m_state, NextId(id), 2);
  if (!next) return 0;
  m_state->lastIssued = id;
  __atomic_store_n(&current->next, next, __ATOMIC_RELEASE);
  m_state->current = next;
  JobSyncRelease(current);
  return id;
}

void JobList::AddDependency(JobList* other, uint32_t syncId) {
  if (!other || syncId == 0) return;
  if (!ReserveBytes(JobRecordBytes(sizeof(JobDependencyPayload)))) {
    // No room and nothing to help with: honour the order by waiting here.
    while (!other->HasPassed(syncId)) JobPause();
    return;
  }
  JobRecord* record = WriteRecord(kJobRecordDependency, nullptr, sizeof(JobDependencyPayload), 0);
  *static_cast<JobDependencyPayload*>(JobRecordPayload(record)) = JobDependencyPayload{other->m_state, other->m_desc, syncId};
  Commit();
}

void JobList::AddBarrier(const volatile uint32_t* value, uint32_t operand, uint32_t condition) {
  JobBarrierPayload barrier{value, operand, condition};
  if (!ReserveBytes(JobRecordBytes(sizeof barrier))) {
    while (!BarrierPasses(barrier)) JobPause();
    return;
  }
  JobRecord* record = WriteRecord(kJobRecordBarrier, nullptr, sizeof barrier, 0);
  *static_cast<JobBarrierPayload*>(JobRecordPayload(record)) = barrier;
  Commit();
}

void JobList::SyncSelf() { AddDependency(this, InsertSyncPoint()); }

void JobList::Wait(uint32_t syncId, int32_t mode) {
  if (syncId != 0) WaitUntil(syncId, mode);
}

bool JobList::Drained() const { return __atomic_load_n(&m_state->current->refs, __ATOMIC_ACQUIRE) == 1; }

void JobList::WaitUntil(uint32_t syncId, int32_t mode) {
  auto done = [&] { return syncId ? HasPassed(syncId) : Drained(); };
  JobTraceRecord(2, 0, syncId);
  JobQueue* own = JobSystem::CallerQueue();
  if (mode == 2) {
    m_state->lock.Lock();
    while (JobRecord* record = Peek(m_state, *m_desc)) {
      if (syncId && int32_t(record->sync->id - syncId) > 0) break;
      if (record->type == kJobRecordJob) {
        record->descriptor->RunInPlace(record->payloadSize ? JobRecordPayload(record) : nullptr);
        StoreFenceIf(record->flags);
      }
      Consume(m_state, *m_desc, record);
      __builtin_ia32_pause();
    }
    m_state->lock.Unlock();
  } else if (mode == 1 && own && (own->Mask() & m_desc->workMask)) {
    while (!done()) {
      JobSystem::Wake(kJobMaskEveryThread);
      if (!JobListTakeOne(own, m_state, *m_desc, nullptr)) JobPause();
    }
  }
  while (!done()) {
    JobSystem::Wake(m_desc->workMask);
    if (own) own->RunOne(Counters());
    else JobPause();
  }
  JobTraceRecord(2, 1, syncId);
}

// Without a sync point (no record could be had) the wait is for the list to
// drain, so no job is left behind and no worker still writes to the list.
void JobList::WaitAll(int32_t mode) {
  const uint32_t id = InsertSyncPoint();
  if (id || !Drained()) WaitUntil(id, mode);
}
