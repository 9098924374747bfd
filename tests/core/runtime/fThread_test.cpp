// fThread lifecycle (suspended start, name, float mode, statistics slot, wake
// counting, stop and join), events, priorities, affinity and SleepSeconds.
#include "core/runtime/fThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/runtime/fMemory.h"
#include "platform/os/osClock.h"
#include "platform/os/osSync.h"
#include "platform/os/osThread.h"
#include "tests/support/PollUntil.h"

namespace {

std::string TaskDir(uint32_t tid) { return "/proc/self/task/" + std::to_string(tid); }

std::string ProcName(uint32_t tid) {
  std::ifstream in(TaskDir(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

struct Worker {
  std::atomic<uint32_t> tid{0};
  std::atomic<int> wakes{0};
  std::atomic<uint32_t> lastCount{0};
  std::atomic<int32_t> statsSlot{-2};
  uint32_t mxcsr = 0;
  uint16_t x87 = 0;
  fEvent started{true};
  fEvent woke{false};
};

// The usual body: wait, then check the stop flag.
void WorkerBody(fThread* thread) {
  auto* w = static_cast<Worker*>(thread->GetArgument());
  w->tid = os::GetCurrentThreadId();
  w->statsSlot = GetThreadRecord()->statsSlot;
  os::GetFloatControl(&w->mxcsr, &w->x87);
  w->started.Set();
  for (;;) {
    w->lastCount = thread->WaitForWake();
    if (thread->StopRequested()) break;
    w->wakes++;
    w->woke.Set();
  }
}

TEST(fThread, RunsNamedWithKitFloatModeAndJoinsOnDestroy) {
  Worker w;
  fThread thread;
  ASSERT_TRUE(thread.Create(&WorkerBody, &w, 5, 0));
  EXPECT_EQ(thread.GetIndex(), -1);
  thread.SetIndex(2);
  thread.SetName("fKernelWorker2");
  EXPECT_FALSE(w.started.Wait(30));  // suspended until resumed
  thread.Resume();
  ASSERT_TRUE(w.started.Wait(0));

  EXPECT_EQ(ProcName(w.tid), "fKernelWorker2");
  EXPECT_GE(w.statsSlot, 0);
  EXPECT_EQ(w.mxcsr & 0x8040u, 0x8040u);
  EXPECT_EQ(w.x87 & 0x0300u, 0u);

  thread.Wake();
  ASSERT_TRUE(w.woke.Wait(0));
  EXPECT_EQ(w.wakes, 1);
  EXPECT_FALSE(thread.HasExited());  // no stop requested

  const uint32_t tid = w.tid;
  thread.Destroy();
  EXPECT_TRUE(thread.IsFinished());
  EXPECT_TRUE(thread.StopRequested());
  // Joined: the task is gone. The kernel may drop its /proc entry a moment
  // after the join returns (seen under an emulator).
  const PollResult gone = PollUntil([&] { return !std::filesystem::exists(TaskDir(tid)); });
  EXPECT_TRUE(gone.met) << "waiting for " << TaskDir(tid) << " to go: " << gone;
  EXPECT_EQ(thread.GetHandle(), nullptr);
}

TEST(fThread, WakeIfIdleSignalsOnceUntilTheWakeIsTaken) {
  Worker w;
  fThread thread;
  ASSERT_TRUE(thread.Create(&WorkerBody, &w, 0, 0));
  thread.WakeIfIdle();
  thread.WakeIfIdle();
  EXPECT_EQ(thread.GetWakeCount(), 1u);
  thread.Resume();
  ASSERT_TRUE(w.woke.Wait(0));
  EXPECT_EQ(w.lastCount, 1u);
  // The thread took the wake: the next idle wake signals again.
  thread.WakeIfIdle();
  ASSERT_TRUE(w.woke.Wait(0));
  EXPECT_EQ(thread.GetWakeCount(), 2u);
  EXPECT_EQ(w.wakes, 2);
  thread.Destroy();
}

void ReturnAtOnce(fThread* thread) { static_cast<std::atomic<int>*>(thread->GetArgument())->fetch_add(1); }

TEST(fThread, DestroyAfterTheBodyReturnedOrBeforeResume) {
  std::atomic<int> runs{0};
  fThread done;
  ASSERT_TRUE(done.Create(&ReturnAtOnce, &runs, 0, 64 * 1024));
  done.Resume();
  const PollResult finished = PollUntil([&] { return done.IsFinished(); });
  ASSERT_TRUE(finished.met) << "waiting for the body to return: " << finished;
  done.Destroy();
  EXPECT_EQ(runs, 1);

  // Never resumed: the body runs once, finds the stop flag and returns.
  Worker w;
  fThread idle;
  ASSERT_TRUE(idle.Create(&WorkerBody, &w, 0, 0));
  idle.Destroy();
  EXPECT_TRUE(idle.IsFinished());
  EXPECT_EQ(w.wakes, 0);
}

TEST(fThread, PriorityCodesTranslateAndOthersPassThrough) {
  std::atomic<int> runs{0};
  fThread thread;
  ASSERT_TRUE(thread.Create(&ReturnAtOnce, &runs, 0, 0));
  EXPECT_TRUE(thread.SetPriority(kThreadPriorityBelowNormal));
  EXPECT_EQ(os::GetThreadPriority(thread.GetHandle()), os::THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_TRUE(thread.SetPriority(kThreadPriorityLowest));
  EXPECT_EQ(os::GetThreadPriority(thread.GetHandle()), os::THREAD_PRIORITY_LOWEST);
  // Codes outside the table reach SetThreadPriority unchanged.
  for (int32_t code : {3, -3, 6, os::THREAD_PRIORITY_IDLE}) {
    EXPECT_TRUE(thread.SetPriority(code)) << code;
    EXPECT_EQ(os::GetThreadPriority(thread.GetHandle()), code) << code;
  }
  EXPECT_FALSE(thread.SetPriority(-99));  // no such Windows value: the platform refuses it
  EXPECT_EQ(os::GetThreadPriority(thread.GetHandle()), os::THREAD_PRIORITY_IDLE);
  EXPECT_TRUE(thread.SetPriority(os::THREAD_PRIORITY_BELOW_NORMAL));
  thread.Resume();
  thread.Destroy();
}

TEST(fThread, CreateWithoutBodyFails) {
  fThread thread;
  EXPECT_FALSE(thread.Create(nullptr, nullptr, 0, 0));
  EXPECT_EQ(thread.GetHandle(), nullptr);
  thread.Destroy();  // nothing to do
}

TEST(fEvent, ManualAndAutoReset) {
  fEvent manual(true);
  EXPECT_FALSE(manual.Wait(5));
  manual.Set();
  EXPECT_TRUE(manual.Wait(5));
  EXPECT_TRUE(manual.Wait(5));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(5));

  fEvent automatic(false);
  automatic.Set();
  EXPECT_TRUE(automatic.Wait(0xFFFFFFFFu));
  EXPECT_FALSE(automatic.Wait(5));
  automatic.Close();
  EXPECT_EQ(automatic.GetHandle(), nullptr);
  EXPECT_FALSE(automatic.Wait(5));
}

// A sleep lasts at least what was asked; the upper bounds only catch a sleep
// that never ends (a negative time taken as a huge one), since a busy machine
// may wake the thread late by any amount.
TEST(Timers, SleepSecondsRoundsToWholeMillisecondsButAtLeastOne) {
  const double second = double(os::QueryPerformanceFrequency());
  int64_t start = os::QueryPerformanceCounter();
  SleepSeconds(0.0002f);
  double elapsed = (os::QueryPerformanceCounter() - start) / second;
  EXPECT_GE(elapsed, 0.001) << "slept " << elapsed << " s";  // at least 1 ms
  EXPECT_LT(elapsed, kPollBoundSeconds) << "slept " << elapsed << " s";

  start = os::QueryPerformanceCounter();
  SleepSeconds(0.0f);
  SleepSeconds(-3.0f);
  elapsed = (os::QueryPerformanceCounter() - start) / second;
  EXPECT_LT(elapsed, kPollBoundSeconds) << "slept " << elapsed << " s";

  uint32_t ms = GetTimeMs();
  SleepSeconds(0.0101f);
  EXPECT_GE(GetTimeMs() - ms, 10u);
  // Seconds and milliseconds read one clock: a reading of the one lies
  // between two readings of the other, however long the thread was held
  // between them.
  const uint32_t msBefore = GetTimeMs();
  const double seconds = GetTimeSeconds();
  const uint32_t msAfter = GetTimeMs();
  EXPECT_GE(seconds, msBefore * 0.001 - 1e-9) << msBefore << " ms before";
  EXPECT_LE(seconds, msAfter * 0.001 + 1e-9) << msAfter << " ms after";
  EXPECT_GT(GetPerformanceCounter(), 0u);
}

void AffinityBody(fThread* thread) {
  auto* masks = static_cast<uint32_t*>(thread->GetArgument());
  uint32_t process = os::GetCurrentThreadAffinityMask();
  uint32_t processor = 0;
  while (!(process & (1u << processor))) processor++;
  masks[0] = SetCurrentThreadAffinity(processor + 32) ? 1 : 0;  // taken modulo 32
  masks[1] = os::GetCurrentThreadAffinityMask();
  masks[2] = 1u << processor;
}

TEST(fThread, AffinityOnlyWhenAsked) {
  uint32_t masks[3] = {};
  fThread thread;
  ASSERT_TRUE(thread.Create(&AffinityBody, masks, 0, 0));
  thread.Resume();
  thread.Destroy();
  EXPECT_EQ(masks[0], 1u);
  EXPECT_EQ(masks[1], masks[2]);
}

}  // namespace
