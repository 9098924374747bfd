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
