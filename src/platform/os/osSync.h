// Synchronisation stand-ins: critical sections with a spin count, and waitable
// kernel objects (events, mutexes, semaphores) with WaitForMultipleObjects.
// Every waitable object derives from os::WaitObject; one process-wide wait lock
// guards all object states, and each waiter parks on its own condition, linked
// into the waiter lists of the objects it waits for.
#pragma once
#include <sys/single_threaded.h>

#include <cstdint>

#include "platform/wintypes.h"

namespace os {

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Recursive lock owned by a thread; spins before it sleeps. Needs no
// allocation, so the heap itself can be built on it. Laid out as on Windows.
// The uncontended paths are inline: heap calls take one on every allocation.
struct CRITICAL_SECTION {
  volatile int32_t lockWord;  // 0 free, 1 held, 2 held with sleepers
  volatile uintptr_t owner;   // the holder's thread tag, 0 when free
  int32_t recursion;
  DWORD spinCount;
  int32_t reserved[2];
};
static_assert(sizeof(CRITICAL_SECTION) == 16 + 2 * sizeof(void*), "the Windows layout at this pointer size");

// A cheap per-thread identity for lock ownership: the thread pointer, unique
// among live threads and never 0.
inline uintptr_t CurrentThreadTag() { return uintptr_t(__builtin_thread_pointer()); }

void InitializeCriticalSection(CRITICAL_SECTION* cs);
bool InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spinCount);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSectionContended(CRITICAL_SECTION* cs);  // spins, then sleeps
void WakeCriticalSectionWaiter(CRITICAL_SECTION* cs);

// True while the process has a single thread. The C library clears the flag
// in the thread that starts a second one, before that thread runs, so no
// other thread can ever read it as true; while it holds, a lock word can be
// taken and given back with plain loads and stores (the C library's own
// allocator skips its atomics the same way).
inline bool SingleThreaded() { return __libc_single_threaded != 0; }

inline bool TryEnterCriticalSection(CRITICAL_SECTION* cs) {
  uintptr_t tag = CurrentThreadTag();
  if (__atomic_load_n(&cs->owner, __ATOMIC_RELAXED) == tag) {
    cs->recursion++;
    return true;
  }
  if (SingleThreaded()) {
    if (__atomic_load_n(&cs->lockWord, __ATOMIC_RELAXED) != 0) return false;
    __atomic_store_n(&cs->lockWord, 1, __ATOMIC_RELAXED);
    __atomic_signal_fence(__ATOMIC_ACQUIRE);
  } else {
    int32_t expected = 0;
    if (!__atomic_compare_exchange_n(&cs->lockWord, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return false;
  }
  __atomic_store_n(&cs->owner, tag, __ATOMIC_RELAXED);
  cs->recursion = 1;
  return true;
}

inline void EnterCriticalSection(CRITICAL_SECTION* cs) {
  if (!TryEnterCriticalSection(cs)) EnterCriticalSectionContended(cs);
}

inline void LeaveCriticalSection(CRITICAL_SECTION* cs) {
  if (__atomic_load_n(&cs->owner, __ATOMIC_RELAXED) != CurrentThreadTag()) return;
  if (--cs->recursion > 0) return;
  __atomic_store_n(&cs->owner, uintptr_t(0), __ATOMIC_RELAXED);
  // A word of 2 has sleepers, so other threads exist (or did): wake one.
  if (SingleThreaded() && __atomic_load_n(&cs->lockWord, __ATOMIC_RELAXED) == 1) {
    __atomic_store_n(&cs->lockWord, 0, __ATOMIC_RELEASE);
    return;
  }
  if (__atomic_exchange_n(&cs->lockWord, 0, __ATOMIC_RELEASE) == 2) WakeCriticalSectionWaiter(cs);
}

// Never 0; unique among live threads.
DWORD GetCurrentThreadId();

struct WaitNode;

// Base of every waitable handle. State is read and changed only under the
// process-wide wait lock (LockWaits/UnlockWaits).
class WaitObject {
 public:
  virtual ~WaitObject();
  // Whether a wait by thread `tid` would be satisfied now.
  virtual bool IsSignalled(DWORD tid) const = 0;
  // Takes the object for `tid` once it is signalled (auto-reset, counts, owners).
  virtual void Acquire(DWORD tid) = 0;

 protected:
  // Wakes the waiters of this object; call with the wait lock held after a
  // state change that may satisfy them.
  void Wake();

 private:
  friend DWORD WaitForMultipleObjects(DWORD, const HANDLE*, bool, DWORD);
  WaitNode* m_waiters = nullptr;
};

void LockWaits();
void UnlockWaits();

HANDLE CreateEvent(bool manualReset, bool initialState);
bool SetEvent(HANDLE event);
bool ResetEvent(HANDLE event);
HANDLE CreateMutex(bool initialOwner);
bool ReleaseMutex(HANDLE mutex);
HANDLE CreateSemaphore(LONG initialCount, LONG maximumCount);
bool ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// WAIT_OBJECT_0 + i, WAIT_TIMEOUT or WAIT_FAILED (bad
// arguments: count 0 or above 64, a null handle, a handle twice with waitAll). With waitAll every object is
// taken at once, or none.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Destroys a waitable object made by the Create functions above (or by
// another stand-in that derives from WaitObject). Null gives false.
bool CloseHandle(HANDLE handle);

}  // namespace os
