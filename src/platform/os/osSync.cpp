// Critical sections over a futex word; waitable objects over one process-wide
// mutex with a condition variable per waiting thread. Nothing here allocates
// except the Create functions, so the heap can lock with critical sections.
#include "platform/os/osSync.h"

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace os {
namespace {

thread_local DWORD t_threadId = 0;

void CpuPause() { __builtin_ia32_pause(); }

void FutexWait(volatile int32_t* word, int32_t expected) {
  syscall(SYS_futex, (int32_t*)word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWakeOne(volatile int32_t* word) {
  syscall(SYS_futex, (int32_t*)word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool TryTake(CRITICAL_SECTION* cs) {
  int32_t expected = 0;
  return __atomic_compare_exchange_n(&cs->lockWord, &expected, 1, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED);
}

}  // namespace

DWORD GetCurrentThreadId() {
  if (t_threadId == 0) t_threadId = DWORD(syscall(SYS_gettid));
  return t_threadId;
}

// ---- critical sections -------------------------------------------------------

void InitializeCriticalSection(CRITICAL_SECTION* cs) { InitializeCriticalSectionAndSpinCount(cs, 0); }

bool InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spinCount) {
  cs->lockWord = 0;
  cs->owner = 0;
  cs->recursion = 0;
  cs->spinCount = spinCount;
  cs->reserved[0] = cs->reserved[1] = 0;
  return true;
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  cs->lockWord = 0;
  cs->owner = 0;
  cs->recursion = 0;
}

void EnterCriticalSectionContended(CRITICAL_SECTION* cs) {
  bool taken = false;
  for (DWORD i = 0; i < cs->spinCount && !taken; i++) {
    CpuPause();
    taken = __atomic_load_n(&cs->lockWord, __ATOMIC_RELAXED) == 0 && TryTake(cs);
  }
  // Sleeping holders mark the word 2 so that the leaver knows to wake one.
  while (!taken) {
    if (__atomic_exchange_n(&cs->lockWord, 2, __ATOMIC_ACQUIRE) == 0) break;
    FutexWait(&cs->lockWord, 2);
  }
  __atomic_store_n(&cs->owner, CurrentThreadTag(), __ATOMIC_RELAXED);
  cs->recursion = 1;
}

void WakeCriticalSectionWaiter(CRITICAL_SECTION* cs) { FutexWakeOne(&cs->lockWord); }

// ---- waitable objects --------------------------------------------------------

namespace {

pthread_mutex_t g_waitLock = PTHREAD_MUTEX_INITIALIZER;

struct Waiter {
  pthread_cond_t cond;
};

}  // namespace

struct WaitNode {
  WaitNode* next;
  WaitNode* prev;
  Waiter* waiter;
};

void LockWaits() { pthread_mutex_lock(&g_waitLock); }
void UnlockWaits() { pthread_mutex_unlock(&g_waitLock); }

WaitObject::~WaitObject() {}

void WaitObject::Wake() {
  for (WaitNode* n = m_waiters; n; n = n->next) pthread_cond_signal(&n->waiter->cond);
}

namespace {

class Event : public WaitObject {
 public:
  Event(bool manual, bool state) : m_manual(manual), m_state(state) {}
  bool IsSignalled(DWORD) const override { return m_state; }
  void Acquire(DWORD) override {
    if (!m_manual) m_state = false;
  }
  void Set() {
    m_state = true;
    Wake();
  }
  void Reset() { m_state = false; }

 private:
  bool m_manual;
  bool m_state;
};

class Mutex : public WaitObject {
 public:
  bool IsSignalled(DWORD tid) const override { return m_owner == 0 || m_owner == tid; }
  void Acquire(DWORD tid) override {
    m_owner = tid;
    m_count++;
  }
  bool Release(DWORD tid) {
    if (m_owner != tid || m_count == 0) return false;
    if (--m_count == 0) {
      m_owner = 0;
      Wake();
    }
    return true;
  }

 private:
  DWORD m_owner = 0;
  uint32_t m_count = 0;
};

class Semaphore : public WaitObject {
 public:
  Semaphore(LONG count, LONG maximum) : m_count(count), m_maximum(maximum) {}
  bool IsSignalled(DWORD) const override { return m_count > 0; }
  void Acquire(DWORD) override { m_count--; }
  bool Release(LONG n, LONG* previous) {
    if (n <= 0 || n > m_maximum - m_count) return false;
    if (previous) *previous = m_count;
    m_count += n;
    Wake();
    return true;
  }

 private:
  LONG m_count;
  LONG m_maximum;
};

// Runs `change` on the object under the wait lock; false for a null handle
// or an object of another kind.
template <class T, class F>
bool ChangeObject(HANDLE h, F change) {
  T* object = h ? dynamic_cast<T*>(static_cast<WaitObject*>(h)) : nullptr;
  if (!object) return false;
  LockWaits();
  bool ok = change(*object);
  UnlockWaits();
  return ok;
}

}  // namespace

HANDLE CreateEvent(bool manualReset, bool initialState) {
  return static_cast<WaitObject*>(new Event(manualReset, initialState));
}

bool SetEvent(HANDLE event) {
  return ChangeObject<Event>(event, [](Event& e) { return e.Set(), true; });
}

bool ResetEvent(HANDLE event) {
  return ChangeObject<Event>(event, [](Event& e) { return e.Reset(), true; });
}

HANDLE CreateMutex(bool initialOwner) {
  Mutex* m = new Mutex;
  if (initialOwner) m->Acquire(GetCurrentThreadId());
  return static_cast<WaitObject*>(m);
}

bool ReleaseMutex(HANDLE mutex) {
  DWORD tid = GetCurrentThreadId();
  return ChangeObject<Mutex>(mutex, [tid](Mutex& m) { return m.Release(tid); });
}

HANDLE CreateSemaphore(LONG initialCount, LONG maximumCount) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) return nullptr;
  return static_cast<WaitObject*>(new Semaphore(initialCount, maximumCount));
}

bool ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
  return ChangeObject<Semaphore>(semaphore, [=](Semaphore& s) { return s.Release(releaseCount, previousCount); });
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) return WAIT_FAILED;
  WaitObject* objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; i++) {
    if (!handles[i]) return WAIT_FAILED;
    objects[i] = static_cast<WaitObject*>(handles[i]);
    for (DWORD j = 0; waitAll && j < i; j++)
      if (objects[j] == objects[i]) return WAIT_FAILED;
  }
  DWORD tid = GetCurrentThreadId();

  timespec deadline{};
  if (milliseconds != INFINITE) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += long(milliseconds % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
      deadline.tv_sec++;
      deadline.tv_nsec -= 1000000000;
    }
  }

  Waiter waiter;
  WaitNode nodes[MAXIMUM_WAIT_OBJECTS];
  bool linked = false;
  DWORD result = WAIT_TIMEOUT;

  LockWaits();
  for (;;) {
    if (waitAll) {
      DWORD ready = 0;
      while (ready < count && objects[ready]->IsSignalled(tid)) ready++;
      if (ready == count) {
        for (DWORD i = 0; i < count; i++) objects[i]->Acquire(tid);
        result = WAIT_OBJECT_0;
        break;
      }
    } else {
      DWORD i = 0;
      while (i < count && !objects[i]->IsSignalled(tid)) i++;
      if (i < count) {
        objects[i]->Acquire(tid);
        result = WAIT_OBJECT_0 + i;
        break;
      }
    }
    if (milliseconds == 0) break;
    if (!linked) {
      pthread_condattr_t attr;
      pthread_condattr_init(&attr);
      pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
      pthread_cond_init(&waiter.cond, &attr);
      pthread_condattr_destroy(&attr);
      for (DWORD i = 0; i < count; i++) {
        nodes[i].waiter = &waiter;
        nodes[i].prev = nullptr;
        nodes[i].next = objects[i]->m_waiters;
        if (nodes[i].next) nodes[i].next->prev = &nodes[i];
        objects[i]->m_waiters = &nodes[i];
      }
      linked = true;
    }
    if (milliseconds == INFINITE) {
      pthread_cond_wait(&waiter.cond, &g_waitLock);
    } else if (pthread_cond_timedwait(&waiter.cond, &g_waitLock, &deadline) == ETIMEDOUT) {
      milliseconds = 0;  // one last look, then time out
    }
  }
  if (linked) {
    for (DWORD i = 0; i < count; i++) {
      WaitNode* n = &nodes[i];
      if (n->prev) n->prev->next = n->next;
      else objects[i]->m_waiters = n->next;
      if (n->next) n->next->prev = n->prev;
    }
    pthread_cond_destroy(&waiter.cond);
  }
  UnlockWaits();
  return result;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, false, milliseconds);
}

bool CloseHandle(HANDLE handle) {
  if (!handle) return false;
  delete static_cast<WaitObject*>(handle);
  return true;
}

}  // namespace os
