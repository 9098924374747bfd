// Job lists: one producer's ring buffer of 16-byte-aligned job records that
// the threads bound to the job system's queues take in order. A record is its
// header (JobRecord, a multiple of 16 bytes at any pointer width) followed by
// its payload rounded up to 16. Sync points
// close the current sync record; a record finishes when its jobs and its
// predecessor have, so a list's passed sync id advances strictly in order.
// The producer publishes the write offset and wrap limit with one 64-bit store.
#pragma once
#include <cstdint>

#include "core/fkernel/JobSystem.h"
#include "core/runtime/fLocks.h"

// Runs jobs of one kind; one descriptor serves any number of jobs and lists.
class JobDescriptor {
 public:
  explicit JobDescriptor(const char* name = "UNNAMED", uint32_t flags = 0) : m_name(name), m_flags(flags) {}
  virtual ~JobDescriptor() = default;
  // On a thread that took the job, with a private copy of the payload.
  virtual void Run(void* payload) = 0;
  // In the waiting thread, with the payload in the list's buffer (wait mode 2).
  virtual void RunInPlace(void* payload) { (void)payload; }
  virtual int32_t Reserved() { return -1; }

  const char* m_name;
  uint32_t m_flags;  // ORed into every job's flags
};

enum : uint16_t {
  kJobRecordJob = 0,
  kJobRecordBarrier = 1,
  kJobRecordDependency = 2,
  kJobRecordMarker = 3,
};
enum : uint16_t { kJobFlagStoreFence = 1 };
enum : uint32_t { kBarrierEqual = 1, kBarrierBelow = 2, kBarrierAbove = 4 };

struct JobSyncRecord;

struct alignas(16) JobRecord {
  uint16_t type;
  uint16_t flags;
  JobDescriptor* descriptor;
  uint32_t payloadSize;
  JobSyncRecord* sync;
};
static_assert(sizeof(JobRecord) == 4 * sizeof(void*), "record header: two half-words, a pointer, a word, a pointer");
static_assert(sizeof(JobRecord) % 16 == 0, "payloads start 16-byte aligned");
constexpr uint32_t kJobRecordHeaderBytes = sizeof(JobRecord);

// The payload follows its header directly.
inline void* JobRecordPayload(JobRecord* record) { return reinterpret_cast<uint8_t*>(record) + kJobRecordHeaderBytes; }

struct JobBarrierPayload {
  const volatile uint32_t* value;
  uint32_t operand;
  uint32_t condition;
};
struct JobDependencyPayload {
  JobListState* list;
  JobListDesc* desc;
  uint32_t id;
};
static_assert(sizeof(JobDependencyPayload) == 3 * sizeof(void*), "two pointers and an id");

struct JobSyncRecord {
  JobSyncRecord* link;  // free-stack link
  TaggedHead* home;
  JobSyncRecord* next;
  JobListState* list;
  uint32_t id;
  volatile int32_t refs;
  uint32_t pad[2];
};
static_assert(sizeof(JobSyncRecord) == 4 * sizeof(void*) + 16, "four pointers and four words");

// What consumers share; W and L sit together so one 64-bit store publishes both.
struct alignas(8) JobListState {
  fSpinLock lock;
  uint32_t peak;
  volatile uint32_t read;
  uint32_t pad;
  volatile uint64_t writeLimit;  // low word W, high word L
  JobSyncRecord* current;
  uint32_t lastIssued;
  volatile uint32_t passed;
  JobListDesc* desc;
};

// No ring is larger and a record must be smaller than its ring, so a size
// clamped to this never fits.
constexpr uint32_t kJobBytesBeyondAnyRing = 0xFFFFFFF0u;
// Header and payload; a payload too big for any ring gives a size no ring has.
inline uint32_t JobRecordBytes(uint32_t payloadSize) {
  uint64_t bytes = kJobRecordHeaderBytes + ((uint64_t(payloadSize) + 15) & ~uint64_t(15));
  return bytes > kJobBytesBeyondAnyRing ? kJobBytesBeyondAnyRing : uint32_t(bytes);
}
inline bool JobSyncPassed(uint32_t passed, uint32_t id) { return int32_t(passed - id) >= 0; }

class JobList {
 public:
  // Buffer size rounded up to 16; priority 0..7. Null when memory ran out.
  static JobList* Create(uint32_t bufferSize, uint32_t workMask, uint32_t priority);
  // Waits for every job with the mode, detaches and frees the list.
  static void Destroy(JobList* list, int32_t mode);

  // Reserves room for one job and writes its header; the caller fills the
  // payload and commits. Null for a zero payload (the job is still written and
  // runs with a null payload) and when there is no room for a caller that is
  // not bound to a queue.
  void* AddJob(JobDescriptor* descriptor, uint32_t payloadSize, uint16_t flags);
  // Room for jobCount jobs sharing totalPayload bytes, headers written later.
  bool Reserve(uint32_t totalPayload, uint32_t jobCount);
  void* WriteJob(JobDescriptor* descriptor, uint32_t payloadSize, uint16_t flags);
  void Commit();
  void CommitSized(uint32_t size);
  uint32_t InsertSyncPoint();
  void SyncSelf();
  void AddDependency(JobList* other, uint32_t syncId);
  // Barrier: later jobs start once *value compares with operand as the bits say.
  void AddBarrier(const volatile uint32_t* value, uint32_t operand, uint32_t condition);
  void Wait(uint32_t syncId, int32_t mode);
  void WaitAll(int32_t mode);

  bool HasPassed(uint32_t syncId) const;
  JobListState* State() const { return m_state; }
  JobListDesc* Desc() const { return m_desc; }
  uint32_t PeakBytes() const { return m_state->peak; }

 private:
  JobList() = default;
  bool FindRoom(uint32_t bytes, uint32_t* at);
  bool ReserveBytes(uint32_t bytes);
  JobRecord* WriteRecord(uint16_t type, JobDescriptor* descriptor, uint32_t payloadSize, uint16_t flags);
  void Publish();
  // Every record written so far has finished: the current sync record holds
  // only its own reference.
  bool Drained() const;
  // Wait's body; id 0 waits until the list is drained (a sync point that
  // could not be made still leaves the list to finish).
  void WaitUntil(uint32_t syncId, int32_t mode);

  JobListState* m_state = nullptr;
  JobListDesc* m_desc = nullptr;
  uint32_t m_lastRecord = 0;
  uint32_t m_next = 0;
  uint32_t m_reserveStart = 0;
  uint32_t m_written = 0;
  uint32_t m_reserved = 0;
  bool m_haveReservation = false;
};

// Consumer side, for JobQueue::RunOne and wait mode 1: takes and runs one job
// of the list, consuming the records before it. False when nothing ran
// (*contended set when another thread held the list).
bool JobListTakeOne(JobQueue* queue, JobListState* state, const JobListDesc& desc, bool* contended);
// Frees a list's memory at job-system shut-down.
void JobListFreeState(JobListState* state, JobListDesc* desc);
// Sync records: take one from the free stack (or allocate) and drop a reference.
JobSyncRecord* JobSyncTake(TaggedHead* freeStack, JobListState* list, uint32_t id, int32_t refs);
void JobSyncRelease(JobSyncRecord* record);
