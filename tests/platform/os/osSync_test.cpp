#include "platform/os/osSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/os/osClock.h"
#include "tests/support/PollUntil.h"

namespace {

using namespace os;

TEST(OsEvents, ManualStaysSetAutoResetsOnOneWait) {
  HANDLE manual = CreateEvent(true, false);
  HANDLE automatic = CreateEvent(false, true);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  SetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  uint32_t before = TimeGetTime();
  EXPECT_EQ(WaitForSingleObject(automatic, 30), WAIT_TIMEOUT);
  EXPECT_GE(TimeGetTime() - before, 29u);
  std::thread setter([&] {
    Sleep(10);
    SetEvent(automatic);
  });
  EXPECT_EQ(WaitForSingleObject(automatic, INFINITE), WAIT_OBJECT_0);
  setter.join();
  EXPECT_TRUE(CloseHandle(manual));
  EXPECT_TRUE(CloseHandle(automatic));
}

TEST(OsWaits, AnyGivesTheFirstSignalledAllTakesEveryObjectAtOnce) {
  std::vector<HANDLE> events;
  for (int i = 0; i < 64; i++) events.push_back(CreateEvent(false, false));
  SetEvent(events[40]);
  SetEvent(events[63]);
  EXPECT_EQ(WaitForMultipleObjects(64, events.data(), false, 0), WAIT_OBJECT_0 + 40);
  EXPECT_EQ(WaitForMultipleObjects(64, events.data(), false, 0), WAIT_OBJECT_0 + 63);
  EXPECT_EQ(WaitForMultipleObjects(64, events.data(), false, 0), WAIT_TIMEOUT);
  // Wait-all takes nothing until every object is signalled.
  for (int i = 0; i < 63; i++) SetEvent(events[i]);
  EXPECT_EQ(WaitForMultipleObjects(64, events.data(), true, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0);  // still set: take it
  SetEvent(events[0]);
  std::thread setter([&] {
    Sleep(10);
    SetEvent(events[63]);
  });
  // The bound only ends a run whose setter never comes.
  EXPECT_EQ(WaitForMultipleObjects(64, events.data(), true, DWORD(kPollBoundSeconds * 1000)), WAIT_OBJECT_0);
  setter.join();
  for (HANDLE e : events) EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  // Bad arguments fail.
  HANDLE twice[2] = {events[0], events[0]};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, true, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(0, events.data(), false, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(65, events.data(), false, 0), WAIT_FAILED);
  for (HANDLE e : events) CloseHandle(e);
}

TEST(OsMutexes, OwnerNestsOthersWaitOnlyTheOwnerReleases) {
  HANDLE mutex = CreateMutex(true);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // nested
  std::atomic<bool> got{false};
  std::thread other([&] {
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    got = true;
    ReleaseMutex(mutex);
  });
  EXPECT_TRUE(ReleaseMutex(mutex));
  Sleep(20);
  EXPECT_FALSE(got);
  EXPECT_TRUE(ReleaseMutex(mutex));
  other.join();
  EXPECT_TRUE(got);
  EXPECT_FALSE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

TEST(OsSemaphores, CountsUpToTheMaximum) {
  HANDLE sem = CreateSemaphore(1, 3);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(sem, 2, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(ReleaseSemaphore(sem, 1, nullptr));  // would pass the maximum
  for (int i = 0; i < 3; i++) EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
  EXPECT_EQ(CreateSemaphore(4, 3), nullptr);
  CloseHandle(sem);
}

TEST(OsCriticalSections, RecursiveAndExclusiveUnderContention) {
  CRITICAL_SECTION cs;
  InitializeCriticalSectionAndSpinCount(&cs, 2048);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); }).join();
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++) {
    threads.emplace_back([&] {
      for (int n = 0; n < 20000; n++) {
        EnterCriticalSection(&cs);
        counter++;
        LeaveCriticalSection(&cs);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  DeleteCriticalSection(&cs);
}

}  // namespace
