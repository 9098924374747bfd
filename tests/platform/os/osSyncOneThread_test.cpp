// A critical section taken while the process has a single thread (plain loads
// and stores), then contended by a thread started while it is held: the holder
// must see the sleeper and wake it. Its own program, so that no other test has
// started a thread before it runs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/os/osClock.h"
#include "platform/os/osSync.h"

namespace {

using namespace os;

TEST(OsCriticalSectionsOneThread, HeldWhileASecondThreadStartsWakesItsSleeper) {
  ASSERT_TRUE(SingleThreaded()) << "no thread may start before this test";
  CRITICAL_SECTION cs;
  InitializeCriticalSectionAndSpinCount(&cs, 0);  // the waiter sleeps at once
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  EXPECT_EQ(cs.lockWord, 1);
  EXPECT_EQ(cs.recursion, 2);
  LeaveCriticalSection(&cs);
  EXPECT_EQ(cs.lockWord, 1);

  std::atomic<int> entered{0};
  std::thread waiter([&] {
    EXPECT_FALSE(TryEnterCriticalSection(&cs));
    EnterCriticalSection(&cs);
    entered = 1;
    LeaveCriticalSection(&cs);
  });
  EXPECT_FALSE(SingleThreaded());
  // Wait until the waiter has marked the word as having a sleeper.
  for (int i = 0; i < 2000 && __atomic_load_n(&cs.lockWord, __ATOMIC_RELAXED) != 2; i++) Sleep(1);
  EXPECT_EQ(__atomic_load_n(&cs.lockWord, __ATOMIC_RELAXED), 2);
  EXPECT_EQ(entered.load(), 0);
  LeaveCriticalSection(&cs);
  waiter.join();
  EXPECT_EQ(entered.load(), 1);
  EXPECT_EQ(cs.lockWord, 0);
  EXPECT_EQ(cs.owner, 0u);
  DeleteCriticalSection(&cs);
}

}  // namespace
