#include "core/runtime/fLocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/runtime/fMemory.h"
#include "platform/os/osClock.h"

namespace {

TEST(SpinLock, TryLockOnAHeldLockFailsAndCounts) {
  fSpinLock lock;
  fThreadRecord* t = GetThreadRecord();
  uint32_t acquisitions = t->spinAcquisitions;
  EXPECT_TRUE(lock.TryLock());
  EXPECT_EQ(t->spinAcquisitions, acquisitions + 1);
  uint32_t failed = t->spinFailedAttempts;
  EXPECT_FALSE(lock.TryLock());
  EXPECT_EQ(t->spinFailedAttempts, failed + 1);
  lock.Unlock();
  EXPECT_FALSE(lock.IsLocked());
}

TEST(SpinLock, ContendedThreadsCountAndExclude) {
  fSpinLock lock;
  int counter = 0;
  std::atomic<uint32_t> contentions{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  lock.Lock();  // held while the threads start, so they meet contention
  for (int i = 0; i < 4; i++) {
    threads.emplace_back([&] {
      ready++;
      for (int n = 0; n < 2000; n++) {
        lock.Lock();
        counter++;
        lock.Unlock();
      }
      contentions += GetThreadRecord()->spinContentions;
      EXPECT_EQ(GetThreadRecord()->spinAcquisitions, 2000u);
    });
  }
  while (ready < 4) os::Sleep(1);
  os::Sleep(50);
  lock.Unlock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
  EXPECT_GE(contentions.load(), 1u);
}

TEST(RecursiveSpinLock, OwnerNestsOthersFailAndCannotUnlock) {
  fRecursiveSpinLock lock;
  ASSERT_TRUE(lock.TryLock());
  lock.Lock();
  EXPECT_EQ(lock.m_depth, 2);
  EXPECT_GT(lock.m_owner, 0);
  std::thread([&] {
    EXPECT_FALSE(lock.TryLock());
    lock.Unlock();  // not the owner: nothing changes
    EXPECT_EQ(lock.m_depth, 2);
  }).join();
  lock.Unlock();
  lock.Unlock();
  EXPECT_EQ(lock.m_owner, 0);
  EXPECT_EQ(lock.m_word, 0u);
  std::thread([&] {
    EXPECT_TRUE(lock.TryLock());
    lock.Unlock();
  }).join();
}

TEST(CriticalSection, EntryCounterCountsNestedEntries) {
  fCriticalSection cs;
  cs.Lock();
  cs.Lock();
  EXPECT_EQ(cs.m_entryCount, 2);
  std::thread([&] { EXPECT_FALSE(cs.TryLock()); }).join();
  cs.Unlock();
  cs.Unlock();
  EXPECT_EQ(cs.m_entryCount, 0);
  std::thread([&] {
    EXPECT_TRUE(cs.TryLock());
    cs.Unlock();
  }).join();
}

TEST(RWLock, WriterWaitsForReaders) {
  fRWLock lock;
  lock.LockShared();
  lock.LockShared();
  std::atomic<bool> written{false};
  std::thread writer([&] {
    lock.LockExclusive();
    written = true;
    lock.UnlockExclusive();
  });
  os::Sleep(20);
  EXPECT_FALSE(written);
  lock.UnlockShared();
  os::Sleep(10);
  EXPECT_FALSE(written);
  lock.UnlockShared();
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(lock.m_readers, 0);
  EXPECT_EQ(lock.m_writer, 0);
}

TEST(SharedMutex, ReaderHeldTwiceStillBlocksAWriter) {
  fSharedMutex mutex;
  ASSERT_EQ(mutex.LockShared(), 0u);
  ASSERT_EQ(mutex.LockShared(), 0u);
  std::atomic<bool> written{false};
  std::thread writer([&] {
    mutex.LockExclusive();
    written = true;
    mutex.UnlockExclusive();
  });
  mutex.UnlockShared();
  os::Sleep(30);
  EXPECT_FALSE(written);
  // The reader re-enters while the writer waits.
  EXPECT_EQ(mutex.LockShared(), 0u);
  mutex.UnlockShared();
  mutex.UnlockShared();
  writer.join();
  EXPECT_TRUE(written);
}

TEST(SharedMutex, ExclusiveOwnerNestsAndReleasesOnMatchingUnlocks) {
  fSharedMutex mutex;
  ASSERT_EQ(mutex.LockExclusive(), 0u);
  ASSERT_EQ(mutex.LockExclusive(), 0u);  // does not block
  std::atomic<int> readers{0};
  std::thread reader([&] {
    mutex.LockShared();
    readers++;
    mutex.UnlockShared();
  });
  EXPECT_EQ(mutex.UnlockExclusive(), 0u);
  os::Sleep(30);
  EXPECT_EQ(readers, 0);  // still held once
  EXPECT_EQ(mutex.UnlockExclusive(), 0u);
  reader.join();
  EXPECT_EQ(readers, 1);
  EXPECT_EQ(mutex.UnlockExclusive(), os::WAIT_FAILED);  // not held any more
}

TEST(SharedMutex, ManyReadersTogetherWritersAlone) {
  fSharedMutex mutex;
  std::atomic<int> inside{0}, maxReaders{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 50; n++) {
        if ((n + i) % 5 == 0) {
          mutex.LockExclusive();
          if (inside.fetch_add(100) != 0) overlap = true;
          inside -= 100;
          mutex.UnlockExclusive();
        } else {
          mutex.LockShared();
          int now = inside.fetch_add(1) + 1;
          if (now >= 100) overlap = true;
          if (now > maxReaders) maxReaders = now;
          inside--;
          mutex.UnlockShared();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(inside, 0);
}

TEST(Atomics, AtomicAddReturnsTheNewValue) {
  volatile int32_t value = 5;
  EXPECT_EQ(AtomicAdd(&value, 3), 8);
  EXPECT_EQ(AtomicAdd(&value, -10), -2);
  fPlainCriticalSection plain;
  CriticalSectionInit(&plain);
  EXPECT_EQ(plain.words[0] | plain.words[1], 0u);
  os::EnterCriticalSection(&plain.cs);
  os::LeaveCriticalSection(&plain.cs);
  CriticalSectionDelete(&plain);
}

}  // namespace
