// The kit's locks: a one-word spin lock with random back-off and per-thread
// counters, a recursive spin lock owned by a thread number, the critical-section
// lock object (spin count 2048, entry counter) used by heaps and registries,
// a reader/writer lock built on it, and the shared mutex of the file system.
#pragma once
#include <cstdint>

#include "core/runtime/OrderedMap.h"
#include "platform/os/osSync.h"

class fSpinLock {
 public:
  void Lock();
  bool TryLock();  // true only when this call changed the word from 0 to 1
  void Unlock() { __atomic_store_n(&m_word, 0u, __ATOMIC_RELEASE); }
  bool IsLocked() const { return __atomic_load_n(&m_word, __ATOMIC_RELAXED) != 0; }

  volatile uint32_t m_word = 0;
};
static_assert(sizeof(fSpinLock) == 4, "one word");

class fRecursiveSpinLock {
 public:
  bool TryLock();
  void Lock();
  void Unlock();  // only the owner's call has an effect

  volatile uint32_t m_word = 0;
  int32_t m_owner = 0;  // thread number; 0 none, -1 a thread without number
  int32_t m_depth = 0;
};

class fCriticalSection {
 public:
  fCriticalSection();
  virtual ~fCriticalSection();
  fCriticalSection(const fCriticalSection&) = delete;
  fCriticalSection& operator=(const fCriticalSection&) = delete;

  void Lock() {
    os::EnterCriticalSection(&m_cs);
    m_entryCount++;
  }
  bool TryLock() {
    if (!os::TryEnterCriticalSection(&m_cs)) return false;
    m_entryCount++;
    return true;
  }
  void Unlock() {
    m_entryCount--;
    os::LeaveCriticalSection(&m_cs);
  }

  int32_t m_entryCount = 0;  // holders inside, nested entries included
  os::CRITICAL_SECTION m_cs;
};

class fRWLock {
 public:
  void LockShared();
  void LockExclusive();  // waits until every reader has left; nothing queues writers
  void UnlockShared();
  void UnlockExclusive();

  fCriticalSection m_lock;
  int32_t m_readers = 0;
  uint8_t m_writer = 0;
};

// Shared/exclusive lock across threads with per-thread recursion: a thread may
// nest exclusive holds, any number of threads may nest shared holds, and a
// waiting writer keeps new readers out (not current readers re-entering).
// The operations return the wait result: 0 (WAIT_OBJECT_0) on success.
class fSharedMutex {
 public:
  fSharedMutex();
  ~fSharedMutex();
  fSharedMutex(const fSharedMutex&) = delete;
  fSharedMutex& operator=(const fSharedMutex&) = delete;

  DWORD LockShared();
  DWORD UnlockShared();
  DWORD LockExclusive();
  DWORD UnlockExclusive();

 private:
  OrderedMap<uintptr_t, int32_t> m_holds;  // thread key -> shared holds
  HANDLE m_readersGone;
  HANDLE m_readersAllowed;
  HANDLE m_stateMutex;
  HANDLE m_writerMutex;
  // Any thread looks at the owner, without the state mutex, to learn whether
  // it holds the lock itself; only that thread's own store can make it equal.
  uintptr_t ExclusiveOwner() const { return __atomic_load_n(&m_exclusiveOwner, __ATOMIC_RELAXED); }

  uintptr_t m_exclusiveOwner = 0;  // thread key
  volatile int32_t m_waitingWriters = 0;
  int32_t m_sharedTotal = 0;
  int32_t m_exclusiveDepth = 0;
};

// Holds any of the kit's locks for a scope.
template <class Lock>
class fScopedLock {
 public:
  explicit fScopedLock(Lock& lock) : m_lock(lock) { m_lock.Lock(); }
  ~fScopedLock() { m_lock.Unlock(); }
  fScopedLock(const fScopedLock&) = delete;
  fScopedLock& operator=(const fScopedLock&) = delete;

 private:
  Lock& m_lock;
};

// A critical section initialised without spin count, then two words set to 0.
struct fPlainCriticalSection {
  os::CRITICAL_SECTION cs;
  uint32_t words[2];
};
void CriticalSectionInit(fPlainCriticalSection* section);
void CriticalSectionDelete(fPlainCriticalSection* section);

// Returns the new value.
int32_t AtomicAdd(volatile int32_t* target, int32_t value);
