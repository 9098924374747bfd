#include "core/fkernel/JobList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "JobTestSupport.h"

namespace {

using JobLists = JobSystemTest;

uint32_t PublishedW(JobList* list) { return uint32_t(list->State()->writeLimit); }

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
  EXPECT_EQ(PublishedW(list), 16u);  // the header alone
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
  JobList* list = JobList::Create(64, kJobMaskAllQueues, 0);  // two 32-byte records
  AddValue(list, &descriptor, 1);
  EXPECT_EQ(PublishedW(list), 32u);
  // A second record would end at the buffer's end while R is 0: the producer
  // runs the first job to make room.
  AddValue(list, &descriptor, 2);
  EXPECT_EQ(descriptor.Values(), (std::vector<int>{1}));
  EXPECT_EQ(PublishedW(list), 0u);  // ended exactly at the end: W wrapped
  list->WaitAll(0);
  EXPECT_EQ(list->State()->read, 0u);
  EXPECT_EQ(descriptor.Values(), (std::vector<int>{1, 2}));
  EXPECT_EQ(list->PeakBytes(), 32u);
  JobList::Destroy(list, 0);
}

TEST_F(JobLists, RecordTooBigForTheRingAndUnboundProducerFail) {
  RecordingDescriptor descriptor;
  JobList* list = JobList::Create(64, kJobMaskAllQueues, 0);
  EXPECT_EQ(list->AddJob(&descriptor, 48, 0), nullptr);  // 64 bytes: never fits
  AddValue(list, &descriptor, 1);
  void* fromOther = reinterpret_cast<void*>(1);
  std::thread([&] { fromOther = list->AddJob(&descriptor, 4, 0); }).join();  // no binding, no room
  EXPECT_EQ(fromOther, nullptr);
  list->WaitAll(0);
  EXPECT_EQ(descriptor.Values(), (std::vector<int>{1}));
  JobList::Destroy(list, 0);
}

TEST_F(JobLists, ReserveWritesABatchCommittedAtOnce) {
  RecordingDescriptor descriptor;
  JobList* list = JobList::Create(1024, kJobMaskAllQueues, 0);
  ASSERT_TRUE(list->Reserve(3 * sizeof(int), 3));
  for (int i = 0; i < 3; ++i) *static_cast<int*>(list->WriteJob(&descriptor, sizeof(int), 0)) = 10 + i;
  EXPECT_EQ(PublishedW(list), 0u);  // nothing visible before the commit
  list->Commit();
  EXPECT_EQ(PublishedW(list), 96u);
  list->WaitAll(0);
  EXPECT_EQ(descriptor.Values(), (std::vector<int>{10, 11, 12}));

  // CommitSized trims the last job to the bytes it really used.
  ASSERT_TRUE(list->Reserve(64, 1));
  *static_cast<int*>(list->WriteJob(&descriptor, 64, 0)) = 5;
  list->CommitSized(4);
  EXPECT_EQ(PublishedW(list), 96u + 32u);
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
