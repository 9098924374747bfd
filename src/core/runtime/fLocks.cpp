// Spin locks count contention per thread in the thread record; back-off draws
// 1..16 rounds of two PAUSEs from rand() so contending threads fall out of step.
#include "core/runtime/fLocks.h"

#include <cstdlib>

#include "core/runtime/fMemory.h"

namespace {

constexpr uint32_t kCriticalSectionSpin = 2048;

void Pause() { __builtin_ia32_pause(); }

void BackOff() {
  for (int i = (rand() & 15) + 1; i > 0; i--) {
    Pause();
    Pause();
  }
}

bool SwapIn(volatile uint32_t* word) {
  uint32_t expected = 0;
  return __atomic_compare_exchange_n(word, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

}  // namespace

void fSpinLock::Lock() {
  fThreadRecord* t = GetThreadRecord();
  for (;;) {
    bool counted = false;
    while (__atomic_load_n(&m_word, __ATOMIC_RELAXED) == 1) {
      if (!counted) {
        t->spinContentions++;
        t->lastContendedSpinLock = this;
        counted = true;
      }
      BackOff();
    }
    if (SwapIn(&m_word)) break;
    t->spinContentions++;
    t->lastContendedSpinLock = this;
  }
  t->spinAcquisitions++;
}

bool fSpinLock::TryLock() {
  fThreadRecord* t = GetThreadRecord();
  if (__atomic_load_n(&m_word, __ATOMIC_RELAXED) == 1 || !SwapIn(&m_word)) {
    t->spinFailedAttempts++;
    return false;
  }
  t->spinAcquisitions++;
  return true;
}

namespace {

int32_t ThreadNumber() {
  fThreadRecord* t = GetThreadRecord();
  if (t->threadNumber == 0) RegisterThreadStats(&t->threadNumber, &t->statsSlot, 0);
  return t->threadNumber;
}

}  // namespace

bool fRecursiveSpinLock::TryLock() {
  int32_t me = ThreadNumber();
  int32_t owner = __atomic_load_n(&m_owner, __ATOMIC_RELAXED);
  if (owner == 0) {
    if (!SwapIn(&m_word)) return false;
    __atomic_store_n(&m_owner, me, __ATOMIC_RELAXED);
  } else if (owner != me) {
    return false;
  }
  m_depth++;
  return true;
}

void fRecursiveSpinLock::Lock() {
  while (!TryLock()) Pause();
}

void fRecursiveSpinLock::Unlock() {
  if (m_depth == 0 || __atomic_load_n(&m_owner, __ATOMIC_RELAXED) != ThreadNumber()) return;
  if (--m_depth == 0) {
    __atomic_store_n(&m_owner, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&m_word, 0u, __ATOMIC_RELEASE);
  }
}

fCriticalSection::fCriticalSection() { os::InitializeCriticalSectionAndSpinCount(&m_cs, kCriticalSectionSpin); }

fCriticalSection::~fCriticalSection() { os::DeleteCriticalSection(&m_cs); }

void fRWLock::LockShared() {
  for (;;) {
    m_lock.Lock();
    bool ok = !m_writer;
    if (ok) m_readers++;
    m_lock.Unlock();
    if (ok) return;
    BackOff();
  }
}

void fRWLock::LockExclusive() {
  for (;;) {
    m_lock.Lock();
    bool ok = !m_writer && m_readers == 0;
    if (ok) m_writer = 1;
    m_lock.Unlock();
    if (ok) return;
    BackOff();
  }
}

void fRWLock::UnlockShared() {
  m_lock.Lock();
  m_readers--;
  m_lock.Unlock();
}

void fRWLock::UnlockExclusive() {
  m_lock.Lock();
  m_writer = 0;
  m_lock.Unlock();
}

void CriticalSectionInit(fPlainCriticalSection* section) {
  os::InitializeCriticalSection(&section->cs);
  section->words[0] = section->words[1] = 0;
}

void CriticalSectionDelete(fPlainCriticalSection* section) { os::DeleteCriticalSection(&section->cs); }

int32_t AtomicAdd(volatile int32_t* target, int32_t value) {
  int32_t old = __atomic_load_n(target, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(target, &old, old + value, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
    Pause();
    Pause();
  }
  return old + value;
}

// ---- shared mutex ----------------------------------------------------------

namespace {

// The address of a fixed field of the thread record: unique per live thread,
// but only as a whole address (thread records need not lie below 4 GiB).
uintptr_t ThreadKey() { return uintptr_t(&GetThreadRecord()->threadNumber); }

}  // namespace

fSharedMutex::fSharedMutex()
    : m_readersGone(os::CreateEvent(true, true)),
      m_readersAllowed(os::CreateEvent(true, true)),
      m_stateMutex(os::CreateMutex(false)),
      m_writerMutex(os::CreateMutex(false)) {}

fSharedMutex::~fSharedMutex() {
  LockExclusive();
  os::CloseHandle(m_readersGone);
  os::CloseHandle(m_readersAllowed);
  os::CloseHandle(m_stateMutex);
  os::CloseHandle(m_writerMutex);
  m_holds.Clear();
}

DWORD fSharedMutex::LockExclusive() {
  uintptr_t me = ThreadKey();
  if (ExclusiveOwner() == me && m_exclusiveDepth > 0) {
    m_exclusiveDepth++;
    return os::WAIT_OBJECT_0;
  }
  __atomic_add_fetch(&m_waitingWriters, 1, __ATOMIC_SEQ_CST);
  DWORD r = os::WaitForSingleObject(m_stateMutex, os::INFINITE);
  if (r != os::WAIT_OBJECT_0) {
    __atomic_sub_fetch(&m_waitingWriters, 1, __ATOMIC_SEQ_CST);
    return r;
  }
  os::ResetEvent(m_readersAllowed);  // new readers wait from here on
  os::ReleaseMutex(m_stateMutex);
  HANDLE all[3] = {m_stateMutex, m_readersGone, m_writerMutex};
  r = os::WaitForMultipleObjects(3, all, true, os::INFINITE);
  __atomic_sub_fetch(&m_waitingWriters, 1, __ATOMIC_SEQ_CST);
  if (r != os::WAIT_OBJECT_0) {
    if (os::WaitForSingleObject(m_stateMutex, os::INFINITE) == os::WAIT_OBJECT_0) {
      os::SetEvent(m_readersAllowed);
      os::ReleaseMutex(m_stateMutex);
    }
    os::ReleaseMutex(m_writerMutex);
    return r;
  }
  m_exclusiveDepth++;
  __atomic_store_n(&m_exclusiveOwner, me, __ATOMIC_RELAXED);
  os::ReleaseMutex(m_stateMutex);
  return os::WAIT_OBJECT_0;  // the writer mutex stays held
}

DWORD fSharedMutex::UnlockExclusive() {
  if (ExclusiveOwner() != ThreadKey() || m_exclusiveDepth <= 0) return os::WAIT_FAILED;
  if (--m_exclusiveDepth > 0) return os::WAIT_OBJECT_0;
  DWORD r = os::WaitForSingleObject(m_stateMutex, os::INFINITE);
  if (r != os::WAIT_OBJECT_0) return r;
  __atomic_store_n(&m_exclusiveOwner, uintptr_t(0), __ATOMIC_RELAXED);
  os::ReleaseMutex(m_writerMutex);
  os::SetEvent(m_readersGone);
  if (__atomic_load_n(&m_waitingWriters, __ATOMIC_SEQ_CST) == 0) os::SetEvent(m_readersAllowed);
  os::ReleaseMutex(m_stateMutex);
  return os::WAIT_OBJECT_0;
}

DWORD fSharedMutex::LockShared() {
  uintptr_t me = ThreadKey();
  DWORD r = os::WaitForSingleObject(m_stateMutex, os::INFINITE);
  if (r != os::WAIT_OBJECT_0) return r;
  if (int32_t* held = m_holds.FindValue(me)) {
    ++*held;
    m_sharedTotal++;
    os::ReleaseMutex(m_stateMutex);
    return os::WAIT_OBJECT_0;
  }
  os::ReleaseMutex(m_stateMutex);
  HANDLE both[2] = {m_stateMutex, m_readersAllowed};
  r = os::WaitForMultipleObjects(2, both, true, os::INFINITE);
  if (r != os::WAIT_OBJECT_0) return r;
  if (int32_t* held = m_holds.FindOrInsert(me)) *held = 1;
  m_sharedTotal++;
  os::ResetEvent(m_readersGone);
  os::ReleaseMutex(m_stateMutex);
  return os::WAIT_OBJECT_0;
}

DWORD fSharedMutex::UnlockShared() {
  DWORD r = os::WaitForSingleObject(m_stateMutex, os::INFINITE);
  if (r != os::WAIT_OBJECT_0) return r;
  uintptr_t me = ThreadKey();
  if (int32_t* held = m_holds.FindValue(me)) {
    m_sharedTotal--;
    if (--*held == 0) m_holds.Erase(me);
    if (m_sharedTotal == 0) os::SetEvent(m_readersGone);
  }
  os::ReleaseMutex(m_stateMutex);
  return os::WAIT_OBJECT_0;
}
