#include "core/fkernel/JobList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "JobTestSupport.h"
#include "core/runtime/fHeap.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fPool.h"
#include "platform/os/osMemory.h"

namespace {

using JobLists = JobSystemTest;

uint32_t PublishedW(JobList* list) { return uint32_t(list->State()->writeLimit); }

// A record is its header rounded up to 16, then its payload rounded up to 16;
// the header holds two pointers, so its size follows the pointer width.
constexpr uint32_t kHeader = (sizeof(JobRecord) + 15) & ~15u;
constexpr uint32_t kIntRecord = kHeader + 16;  // a job carrying one int
static_assert(kHeader >= 2 + 2 + 4 + 2 * sizeof(void*), "the header holds both pointers whole");

TEST_F(JobLists, JobsRunInsideWaitOnTheMainThread) {
  RecordingDescriptor descriptor;
  JobList* list = JobList::Create(1024, kJobMaskAllQueues, 0);
  ASSERT_NE(list, nullptr);
  for (int i = 1; i <= 5; ++i) AddValue(list, &descriptor, i);
  EXPECT_EQ(descriptor.Runs(), 0);  // committed jobs wait until someone helps
  list->WaitAll(0);
  EXPECT_EQ(descriptor.Values(), (std::vector<int>{1, 2, 3, 4, 5}));
  for (DWORD id : descriptor.Threads()) EXPECT_EQ(id, os::GetCurrentThreadId());
  EXPECT_EQ(list->State()->read, PublishedW(list));
  JobList::Destroy(list, 0);
}

TEST_F(JobLists, ZeroPayloadGivesNullAndRunsWithNull) {
  RecordingDescriptor descriptor;
  JobList* list = JobList::Create(256, kJobMaskAllQueues, 0);
  EXPECT_EQ(list->AddJob(&descriptor, 0, 0), nullptr);
  list->Commit();
  EXPECT_EQ(PublishedW(list), kHeader);  // the header alone
  list->WaitAll(0);
  EXPECT_EQ(descriptor.Runs(), 1);
  EXPECT_EQ(descriptor.NullPayloads(), 1);
  JobList::Destroy(list, 0);
}

TEST_F(JobLists, WaitAllWithoutNewJobsIssuesNoSyncPoint) {
  RecordingDescriptor descriptor;
  JobList* list = JobList::Create(256, kJobMaskAllQueues, 0);
  list->WaitAll(0);
  EXPECT_EQ(list->InsertSyncPoint(), 0u);  // nothing was ever added
  AddValue(list, &descriptor, 7);
  list->WaitAll(0);
  EXPECT_TRUE(list->HasPassed(1));
  list->WaitAll(0);
  EXPECT_EQ(list->InsertSyncPoint(), 1u);  // the same, already passed id
  EXPECT_EQ(list->State()->lastIssued, 1u);
  AddValue(list, &descriptor, 8);
  EXPECT_EQ(list->InsertSyncPoint(), 2u);
  EXPECT_FALSE(list->HasPassed(2));
  list->Wait(2, 0);
  EXPECT_EQ(descriptor.Runs(), 2);
  JobList::Destroy(list, 0);
}

TEST_F(JobLists, FullBufferRunsJobsWhileAddingAndWrapsAtTheEnd) {
  RecordingDescriptor descriptor;
  JobList* list = JobList::Create(2 * kIntRecord, kJobMaskAllQueues, 0);  // two records
  AddValue(list, &descriptor, 1);
  EXPECT_EQ(PublishedW(list), kIntRecord);
  // A second record would end at the buffer's end while R is 0: the producer
  // runs the first job to make room.
  AddValue(list, &descriptor, 2);
  EXPECT_EQ(descriptor.Values(), (std::vector<int>{1}));
  EXPECT_EQ(PublishedW(list), 0u);  // ended exactly at the end: W wrapped
  list->WaitAll(0);
  EXPECT_EQ(list->State()->read, 0u);
  EXPECT_EQ(descriptor.Values(), (std::vector<int>{1, 2}));
  EXPECT_EQ(list->PeakBytes(), kIntRecord);
  JobList::Destroy(list, 0);
}

TEST_F(JobLists, RecordTooBigForTheRingAndUnboundProducerFail) {
  RecordingDescriptor descriptor;
  JobList* list = JobList::Create(2 * kIntRecord, kJobMaskAllQueues, 0);
  const uint32_t tooBig[] = {
      2 * kIntRecord - kHeader,  // a record as big as the ring never fits
      0xFFFFFFFFu,               // its size would wrap around 32 bits
      0xFFFFFFF0u - kHeader,
  };
  for (uint32_t payload : tooBig) EXPECT_EQ(list->AddJob(&descriptor, payload, 0), nullptr) << payload;
  AddValue(list, &descriptor, 1);
  void* fromOther = reinterpret_cast<void*>(1);
  std::thread([&] { fromOther = list->AddJob(&descriptor, 4, 0); }).join();  // no binding, no room
  EXPECT_EQ(fromOther, nullptr);
  list->WaitAll(0);
  EXPECT_EQ(descriptor.Values(), (std::vector<int>{1}));
  JobList::Destroy(list, 0);
}

// Fills its payload with a pattern the descriptor checks, so a payload that
// overlapped its header (or the next one) shows as a wrong byte or a crash.
class PatternDescriptor : public JobDescriptor {
 public:
  void Run(void* payload) override {
    auto* bytes = static_cast<const uint8_t*>(payload);
    bool same = true;
    for (uint32_t i = 0; i < size; ++i) same &= bytes[i] == uint8_t(seed + i);
    (same ? good : bad)++;
  }
  static void Fill(void* payload, uint32_t size, uint8_t seed) {
    for (uint32_t i = 0; i < size; ++i) static_cast<uint8_t*>(payload)[i] = uint8_t(seed + i);
  }
  uint32_t size = 0;
  uint8_t seed = 0;
  int good = 0, bad = 0;
};

TEST_F(JobLists, PayloadsFollowWholeHeadersAtSixteenByteStrides) {
  const uint32_t sizes[] = {1, 4, 15, 16, 17, 3 * sizeof(void*), 33, 64};
  JobList* list = JobList::Create(4096, 1, 0);
  for (uint32_t size : sizes) {
    PatternDescriptor descriptor;
    descriptor.size = size;
    descriptor.seed = uint8_t(size * 3);
    // Two back to back, so the second header lies right after the first payload.
    uint32_t before = PublishedW(list);
    for (int k = 0; k < 2; ++k) {
      auto* payload = static_cast<uint8_t*>(list->AddJob(&descriptor, size, 0));
      ASSERT_NE(payload, nullptr) << size;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(payload) % 16, 0u) << size;
      EXPECT_EQ(payload - list->Desc()->buffer, ptrdiff_t(before + k * (kHeader + ((size + 15) & ~15u)) + kHeader))
          << size;
      PatternDescriptor::Fill(payload, size, descriptor.seed);
      list->Commit();
    }
    EXPECT_EQ(PublishedW(list) - before, 2 * (kHeader + ((size + 15) & ~15u))) << size;
    list->WaitAll(0);
    EXPECT_EQ(descriptor.good, 2) << size;
    EXPECT_EQ(descriptor.bad, 0) << size;
  }
  JobList::Destroy(list, 0);
}

TEST_F(JobLists, BarrierAndDependencyPayloadsKeepTheirPointers) {
  // Both payloads hold pointers; they must come back whole from the ring.
  RecordingDescriptor descriptor;
  JobList* other = JobList::Create(256, kJobMaskAllButMain, 0);
  JobList* list = JobList::Create(1024, 1, 0);
  AddValue(other, &descriptor, 1);
  uint32_t id = other->InsertSyncPoint();
  volatile uint32_t gate = 0;
  list->AddBarrier(&gate, 1, kBarrierEqual);
  list->AddDependency(other, id);
  AddValue(list, &descriptor, 2);
  const uint8_t* ring = list->Desc()->buffer;
  auto* barrier = reinterpret_cast<const JobBarrierPayload*>(ring + kHeader);
  EXPECT_EQ(barrier->value, &gate);
  EXPECT_EQ(barrier->operand, 1u);
  uint32_t second = kHeader + ((sizeof(JobBarrierPayload) + 15) & ~15u);
  EXPECT_EQ(reinterpret_cast<const JobRecord*>(ring + second)->type, kJobRecordDependency);
  auto* dependency = reinterpret_cast<const JobDependencyPayload*>(ring + second + kHeader);
  EXPECT_EQ(dependency->list, other->State());
  EXPECT_EQ(dependency->desc, other->Desc());
  EXPECT_EQ(dependency->id, id);
  for (int i = 0; i < 4; ++i) Step();
  EXPECT_EQ(descriptor.Runs(), 0);  // held by the barrier
  gate = 1;
  for (int i = 0; i < 4; ++i) Step();
  EXPECT_EQ(descriptor.Runs(), 0);  // held by the dependency
  other->Wait(id, 2);
  list->WaitAll(0);
  EXPECT_EQ(descriptor.Values(), (std::vector<int>{1, 2}));
  JobList::Destroy(list, 0);
  JobList::Destroy(other, 2);
}

TEST_F(JobLists, SyncRecordsAreKitMemoryAndComeBackWholeFromTheFreeStack) {
  // The free stack keeps its head as a 32-bit address word.
  TaggedHead* stack = JobSystem::Get()->SyncFreeStack();
  JobListState state{};
  JobSyncRecord* first = JobSyncTake(stack, &state, 1, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(os::InArena(first));
  JobSyncRelease(first);
  EXPECT_EQ(state.passed, 1u);
  EXPECT_EQ(TaggedRead(stack).first.Get(), first);
  JobSyncRecord* again = JobSyncTake(stack, &state, 2, 1);
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->home, stack);
  JobSyncRelease(again);
  EXPECT_EQ(state.passed, 2u);
}

// Pops on other threads may still read the link of a record just taken from
// the free stack, so a list that cannot be made gives its record back there
// rather than to the heap.
TEST_F(JobLists, AListWithoutRoomForItsRingGivesItsSyncRecordBack) {
  TaggedHead* stack = JobSystem::Get()->SyncFreeStack();
  JobListState state{};
  JobSyncRecord* record = JobSyncTake(stack, &state, 1, 1);
  ASSERT_NE(record, nullptr);
  JobSyncRelease(record);
  ASSERT_EQ(TaggedRead(stack).first.Get(), record);
  EXPECT_EQ(JobList::Create(0x80000000u, kJobMaskAllQueues, 0), nullptr);  // 2 GiB: more than a heap gives
  EXPECT_EQ(TaggedRead(stack).first.Get(), record);
}

// Keeps the values in order in a fixed array: nothing here may allocate while
// the heap is full.
class FixedRecordingDescriptor : public JobDescriptor {
 public:
  FixedRecordingDescriptor() : JobDescriptor("FixedRecording") {}
  void Run(void* payload) override { m_values[m_runs++] = *static_cast<int*>(payload); }
  void RunInPlace(void* payload) override { Run(payload); }
  std::vector<int> Values() const { return std::vector<int>(m_values, m_values + m_runs); }

 private:
  int m_values[8] = {};
  int m_runs = 0;
};

// While no sync record can be had (the free stack empty, the heap full), a
// list that cannot close a sync point still runs everything before returning
// or freeing itself.
TEST_F(JobLists, WithoutASyncRecordWaitsStillRunEveryJob) {
  struct Case {
    bool destroy;
    int32_t mode;
  } cases[] = {{false, 0}, {false, 2}, {true, 0}, {true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.destroy ? "Destroy" : "WaitAll") << " mode " << c.mode);
    FixedRecordingDescriptor descriptor;
    JobList* list = JobList::Create(1024, kJobMaskAllQueues, 0);
    ASSERT_NE(list, nullptr);
    TaggedHead* stack = JobSystem::Get()->SyncFreeStack();
    std::vector<void*> spare, taken;
    spare.reserve(1024);
    taken.reserve(1 << 17);
    while (void* record = TaggedPop(stack)) spare.push_back(record);
    fHeap full(1 << 20, nullptr, kHeapReserve | kHeapNoGrowth);
    MemPushHeap(&full);
    for (size_t size = 1 << 16; size >= 16; size /= 2)
      while (void* p = MemAlloc(size)) taken.push_back(p);
    AddValue(list, &descriptor, 1);
    AddValue(list, &descriptor, 2);
    bool drained = true;
    if (c.destroy) {
      JobList::Destroy(list, c.mode);
    } else {
      list->WaitAll(c.mode);
      drained = list->State()->read == PublishedW(list);
    }
    MemPopHeap();
    for (void* p : taken) MemFree(p);
    for (void* record : spare) TaggedPush(stack, record, record);
    EXPECT_EQ(descriptor.Values(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(drained);
    if (!c.destroy) JobList::Destroy(list, 0);
  }
}

TEST_F(JobLists, TraceKeepsTheWholeNameAddress) {
  // A name on the stack lies far above 4 GiB, so a cut address would differ.
  char name[] = "Traced";
  RecordingDescriptor descriptor;
  descriptor.m_name = name;
  JobTrace* trace = JobSystem::Get()->Trace();
  JobTraceRing* ring = trace->rings[0];
  ASSERT_NE(ring, nullptr);
  trace->enable = 1;
  JobList* list = JobList::Create(256, 1, 0);
  AddValue(list, &descriptor, 1);
  list->WaitAll(0);
  trace->enable = 0;
  std::vector<uint64_t> jobValues;
  for (uint32_t i = ring->read; i != ring->written; ++i) {
    const JobTraceEvent& e = ring->events[i % JobTraceRing::kEvents];
    if (e.kind == 1) jobValues.push_back(e.value);
  }
  EXPECT_EQ(jobValues, (std::vector<uint64_t>{uint64_t(uintptr_t(name)), uint64_t(uintptr_t(name))}));
  JobList::Destroy(list, 0);
}

TEST_F(JobLists, ReserveWritesABatchCommittedAtOnce) {
  RecordingDescriptor descriptor;
  JobList* list = JobList::Create(1024, kJobMaskAllQueues, 0);
  ASSERT_TRUE(list->Reserve(3 * sizeof(int), 3));
  for (int i = 0; i < 3; ++i) *static_cast<int*>(list->WriteJob(&descriptor, sizeof(int), 0)) = 10 + i;
  EXPECT_EQ(PublishedW(list), 0u);  // nothing visible before the commit
  list->Commit();
  EXPECT_EQ(PublishedW(list), 3 * kIntRecord);
  list->WaitAll(0);
  EXPECT_EQ(descriptor.Values(), (std::vector<int>{10, 11, 12}));

  // CommitSized trims the last job to the bytes it really used.
  ASSERT_TRUE(list->Reserve(64, 1));
  *static_cast<int*>(list->WriteJob(&descriptor, 64, 0)) = 5;
  list->CommitSized(4);
  EXPECT_EQ(PublishedW(list), 4 * kIntRecord);
  list->WaitAll(0);
  EXPECT_EQ(descriptor.Runs(), 4);
  JobList::Destroy(list, 0);
}

TEST_F(JobLists, WaitModeTwoRunsInPlaceOnTheWaitingThread) {
  RecordingDescriptor descriptor;
  JobList* list = JobList::Create(1024, kJobMaskAllButMain, 0);  // queue 0 never serves it
  AddValue(list, &descriptor, 1);
  list->SyncSelf();
  AddValue(list, &descriptor, 2);
  uint32_t id = list->InsertSyncPoint();
  list->Wait(id, 2);
  EXPECT_EQ(descriptor.InPlaceRuns(), 2);  // the dependency record was consumed, not awaited
  EXPECT_EQ(descriptor.Values(), (std::vector<int>{1, 2}));
  JobList::Destroy(list, 2);
}

// A job that blocks until released, so another thread meets later records
// while it runs.
class GateDescriptor : public JobDescriptor {
 public:
  void Run(void*) override {
    started = true;
    while (!open) std::this_thread::yield();
  }
  std::atomic<bool> started{false}, open{false};
};

class TwoProcessorJobLists : public JobSystemTest {
 protected:
  TwoProcessorJobLists() { processors = 2; }
};

TEST_F(TwoProcessorJobLists, SyncSelfHoldsLaterJobsUntilEarlierOnesFinished) {
  uint32_t mask = 0;
  ASSERT_TRUE(JobSystem::StartThread(&mask, JobThreadLoop, nullptr, 0x40000, "Gate", 1));
  GateDescriptor gate;
  RecordingDescriptor descriptor;
  JobList* list = JobList::Create(1024, 0x3, 0);
  AddValue(list, &gate, 0);
  while (!gate.started) std::this_thread::yield();  // the extra thread holds it
  list->SyncSelf();
  AddValue(list, &descriptor, 1);
  for (int i = 0; i < 20; ++i) Step();  // meets the dependency record and stops
  EXPECT_EQ(descriptor.Runs(), 0);
  gate.open = true;
  list->WaitAll(0);
  EXPECT_EQ(descriptor.Runs(), 1);
  JobList::Destroy(list, 0);
}

TEST_F(JobLists, BarrierPassesByItsConditionBits) {
  struct Case {
    uint32_t value, operand, condition;
    bool passes;
  };
  const Case cases[] = {
      {5, 5, kBarrierEqual | kBarrierAbove, true},  {6, 5, kBarrierEqual | kBarrierAbove, true},
      {4, 5, kBarrierEqual | kBarrierAbove, false}, {4, 5, kBarrierBelow, true},
      {5, 5, kBarrierBelow, false},                 {0, 0xFFFFFFFF, kBarrierBelow, true},  // unsigned
  };
  for (const Case& c : cases) {
    RecordingDescriptor descriptor;
    JobList* list = JobList::Create(256, 1, 0);
    volatile uint32_t value = c.value;
    list->AddBarrier(&value, c.operand, c.condition);
    AddValue(list, &descriptor, 1);
    for (int i = 0; i < 4; ++i) Step();
    EXPECT_EQ(descriptor.Runs(), c.passes ? 1 : 0) << c.value << " vs " << c.operand;
    value = c.condition & kBarrierEqual ? c.operand : (c.condition & kBarrierBelow ? c.operand - 1 : c.operand + 1);
    list->WaitAll(0);
    EXPECT_EQ(descriptor.Runs(), 1);
    JobList::Destroy(list, 0);
  }
}

TEST_F(JobLists, DependencyOnAnotherListWaitsForItsSyncId) {
  RecordingDescriptor first, second;
  JobList* a = JobList::Create(256, kJobMaskAllButMain, 0);  // only wait mode 2 runs it here
  JobList* b = JobList::Create(256, kJobMaskAllQueues, 0);
  AddValue(a, &first, 1);
  uint32_t id = a->InsertSyncPoint();
  b->AddDependency(a, id);
  AddValue(b, &second, 2);
  for (int i = 0; i < 10; ++i) Step();
  EXPECT_EQ(second.Runs(), 0);
  a->Wait(id, 2);
  b->WaitAll(0);
  EXPECT_EQ(second.Runs(), 1);
  JobList::Destroy(b, 0);
  JobList::Destroy(a, 2);
}

}  // namespace
