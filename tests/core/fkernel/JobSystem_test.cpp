#include "core/fkernel/JobSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "JobTestSupport.h"
#include "core/runtime/fThread.h"
#include "platform/os/osThread.h"
#include "tests/support/PollUntil.h"

namespace {

using JobQueues = JobSystemTest;

// The main thread's pin: the first processor the process may use.
uint32_t FirstProcessorMask() {
  const uint32_t process = os::GetProcessAffinityMask();
  return process & (~process + 1);
}

TEST(JobPendingCounters, MasksCountWhereTheKernelLooks) {
  struct Case {
    uint32_t mask;
    std::vector<int> counters;  // the ones that grow
  };
  const Case cases[] = {
      {0x01, {0}}, {0x08, {3}}, {0xFF, {0, 8, 9}}, {0xFE, {8, 9}}, {0x06, {9}}, {0x100, {}},
  };
  for (const Case& c : cases) {
    JobPendingCounters counters{};
    JobPendingAdd(&counters, c.mask, 2);
    for (int i = 0; i < 10; ++i) {
      bool grows = std::find(c.counters.begin(), c.counters.end(), i) != c.counters.end();
      EXPECT_EQ(counters.counts[i], grows ? 2 : 0) << std::hex << c.mask << " counter " << i;
    }
    JobPendingAdd(&counters, c.mask, -2);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(counters.counts[i], 0);
  }
}

TEST_F(JobQueues, InitBindsTheMainThreadToQueueZeroAndPinsIt) {
  EXPECT_EQ(queue->Mask(), 1u);
  EXPECT_EQ(JobSystem::Get()->Queue(0)->Claim(), 2u);
  EXPECT_EQ(os::GetCurrentThreadAffinityMask(), FirstProcessorMask())
      << "the process may run on " << std::hex << os::GetProcessAffinityMask();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(JobSystem::Get()->Counters()->counts[i], 0) << i;
}

// Priority 0 before 1; within a priority the list at the round-robin position
// is served until it yields nothing, then the next.
TEST_F(JobQueues, PriorityAndRoundRobinOrder) {
  struct Tagged : JobDescriptor {
    std::string* order;
    const char* tag;
    void Run(void* payload) override { *order += std::string(tag) + std::to_string(*static_cast<int*>(payload)) + " "; }
  };
  std::string order;
  Tagged a, b, c;
  a.order = b.order = c.order = &order;
  a.tag = "A", b.tag = "B", c.tag = "C";
  JobList* listA = JobList::Create(512, 1, 0);
  JobList* listB = JobList::Create(512, 1, 0);
  JobList* listC = JobList::Create(512, 1, 1);
  for (int i = 1; i <= 2; ++i) {
    AddValue(listC, &c, i);
    AddValue(listB, &b, i);
    AddValue(listA, &a, i);
  }
  bool added = false;
  for (int i = 0; i < 14; ++i) {
    Step();
    if (!added && order == "A1 A2 B1 B2 C1 ") {
      AddValue(listA, &a, 3);  // bucket 0 goes first again
      added = true;
    }
  }
  EXPECT_EQ(order, "A1 A2 B1 B2 C1 A3 C2 ");
  JobList::Destroy(listC, 0);
  JobList::Destroy(listB, 0);
  JobList::Destroy(listA, 0);
}

// A thread running a job of list A that waits for list B takes no other job
// of A and no job of a list with a higher priority number.
TEST_F(JobQueues, WaitingInsideAJobHelpsOnlyOtherListsOfItsPriorityOrLower) {
  std::string order;
  struct Note : JobDescriptor {
    std::string* order;
    void Run(void* payload) override { *order += std::to_string(*static_cast<int*>(payload)) + " "; }
  } note;
  note.order = &order;
  JobList* b = JobList::Create(256, 1, 0);
  struct Waiter : JobDescriptor {
    std::string* order;
    JobList* b;
    Note* note;
    void Run(void*) override {
      AddValue(b, note, 20);
      b->WaitAll(0);
      *order += "waited ";
    }
  } waiter;
  waiter.order = &order;
  waiter.b = b;
  waiter.note = &note;
  JobList* a = JobList::Create(256, 1, 1);
  JobList* c = JobList::Create(256, 1, 2);
  AddValue(a, &waiter, 0);
  AddValue(a, &note, 11);
  AddValue(c, &note, 30);
  for (int i = 0; i < 12; ++i) Step();
  EXPECT_EQ(order, "20 waited 11 30 ");
  JobList::Destroy(c, 0);
  JobList::Destroy(a, 0);
  JobList::Destroy(b, 0);
}

class TwoProcessors : public JobSystemTest {
 protected:
  TwoProcessors() { processors = 2; }
};

TEST_F(TwoProcessors, ExtraThreadTakesQueueOneBindsAndRunsJobs) {
  uint32_t mask = 0;
  ASSERT_TRUE(JobSystem::StartThread(&mask, JobThreadLoop, nullptr, 0x40000, nullptr, -1));
  EXPECT_EQ(mask, 2u);
  EXPECT_EQ(JobSystem::Get()->Queue(1)->Claim(), 2u);
  uint32_t none = 5;
  EXPECT_FALSE(JobSystem::StartThread(&none, JobThreadLoop, nullptr, 0x40000, nullptr, -1));
  EXPECT_EQ(none, 0u);  // queues 2..7 are never chosen on two processors

  struct Where : JobDescriptor {
    std::atomic<uint32_t> affinity{0};
    std::atomic<DWORD> thread{0};
    void Run(void*) override {
      affinity = os::GetCurrentThreadAffinityMask();
      thread = os::GetCurrentThreadId();
    }
  } where;
  JobList* list = JobList::Create(256, mask, 0);  // not attached to the main thread's queue
  AddValue(list, &where, 0);
  list->WaitAll(0);
  EXPECT_NE(where.thread.load(), os::GetCurrentThreadId());
  // A job thread pins itself to its queue's processor where the process may
  // run there, and is left on the process's processors where not.
  const uint32_t process = os::GetProcessAffinityMask();
  EXPECT_EQ(where.affinity.load(), (process & 2u) ? 2u : process) << "the process may run on " << std::hex << process;
  JobList::Destroy(list, 0);
}

TEST_F(JobQueues, MainThreadPinDoesNotReachThreadsItStartsLater) {
  ASSERT_EQ(os::GetCurrentThreadAffinityMask(), FirstProcessorMask());
  static std::atomic<uint32_t> seen{0};
  fThread thread;
  ASSERT_TRUE(thread.Create([](fThread*) { seen = os::GetCurrentThreadAffinityMask(); }, nullptr, 0, 0));
  thread.Resume();
  const PollResult finished = PollUntil([&] { return thread.IsFinished(); });
  ASSERT_TRUE(finished.met) << "waiting for the thread's body to return: " << finished;
  thread.Destroy();
  EXPECT_EQ(seen.load(), os::GetProcessAffinityMask()) << "a new thread starts on the process's processors";
}

class EightProcessors : public JobSystemTest {
 protected:
  EightProcessors() { processors = 8; }
};

TEST_F(EightProcessors, QueuesAreChosenEvenFirstThenOdd) {
  std::vector<uint32_t> masks;
  for (int i = 0; i < 7; ++i) {
    uint32_t mask = 0;
    ASSERT_TRUE(JobSystem::StartThread(&mask, JobThreadLoop, nullptr, 0x40000, nullptr, -1));
    masks.push_back(mask);
  }
  EXPECT_EQ(masks, (std::vector<uint32_t>{1u << 2, 1u << 4, 1u << 6, 1u << 1, 1u << 3, 1u << 5, 1u << 7}));
  uint32_t none = 1;
  EXPECT_FALSE(JobSystem::StartThread(&none, JobThreadLoop, nullptr, 0x40000, nullptr, -1));
  EXPECT_EQ(none, 0u);
}

class FourProcessors : public JobSystemTest {
 protected:
  FourProcessors() { processors = 4; }
};

// Three job threads and the main thread share lists; every job runs once and
// every sync id passes only after the jobs before it.
TEST_F(FourProcessors, ThreadsShareListsWithoutLosingJobs) {
  uint32_t masks[3];
  for (uint32_t& m : masks) ASSERT_TRUE(JobSystem::StartThread(&m, JobThreadLoop, nullptr, 0x40000, nullptr, -1));
  EXPECT_EQ(masks[0] | masks[1] | masks[2], 0x4u | 0x2u | 0x8u);  // 2, then 1 and 3 (4 and 6 are too high)

  struct Count : JobDescriptor {
    std::atomic<int> done{0};
    std::atomic<int> badOrder{0};
    std::atomic<int>* before = nullptr;
    int expectedBefore = 0;
    void Run(void*) override {
      if (before && before->load() < expectedBefore) ++badOrder;
      ++done;
    }
  } first, second;
  second.before = &first.done;
  constexpr int kJobs = 300;
  second.expectedBefore = kJobs;
  JobList* list = JobList::Create(1024, kJobMaskAllQueues, 0);
  JobList* after = JobList::Create(1024, kJobMaskAllQueues, 0);
  for (int i = 0; i < kJobs; ++i) AddValue(list, &first, i);
  uint32_t id = list->InsertSyncPoint();
  after->AddDependency(list, id);
  for (int i = 0; i < 50; ++i) AddValue(after, &second, i);
  after->WaitAll(0);
  EXPECT_TRUE(list->HasPassed(id));
  EXPECT_EQ(first.done.load(), kJobs);
  EXPECT_EQ(second.done.load(), 50);
  EXPECT_EQ(second.badOrder.load(), 0);
  JobList::Destroy(after, 0);
  JobList::Destroy(list, 0);
  JobSystem::StopThreads();
  for (uint32_t i = 1; i < 8; ++i) EXPECT_EQ(JobSystem::Get()->Queue(i)->Claim(), 0u) << i;
}

}  // namespace
