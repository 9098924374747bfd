// pthreads behind the thread handles. Each thread shares a small counted state
// with its handle; the thread parks on the state's condition until resumed,
// and its end is published under the wait lock so that waits on the handle
// see it.
#include "platform/os/osThread.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace os {
namespace {

DWORD KernelThreadId() { return DWORD(syscall(SYS_gettid)); }

uint32_t MaskOfCurrentThread() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  uint32_t mask = 0;
  for (int i = 0; i < 32; ++i)
    if (CPU_ISSET(i, &set)) mask |= 1u << i;
  return mask;
}

bool ApplyMask(DWORD tid, uint32_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < 32; ++i)
    if (mask & (1u << i)) CPU_SET(i, &set);
  return sched_setaffinity(pid_t(tid), sizeof set, &set) == 0;
}

// What a Windows thread starts with: the process's mask and normal priority,
// taken before the program pins or re-prioritises its main thread.
const uint32_t g_processMask = MaskOfCurrentThread();
const int g_normalNice = getpriority(PRIO_PROCESS, 0);

int Clamp(int nice) { return nice < -20 ? -20 : nice > 19 ? 19 : nice; }

// The levels between highest and time critical (3 to 6) and between lowest
// and idle (-3 to -7) take the nice values between theirs.
int NiceOf(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_TIME_CRITICAL: return Clamp(g_normalNice - 10);
    case THREAD_PRIORITY_HIGHEST: return Clamp(g_normalNice - 5);
    case THREAD_PRIORITY_ABOVE_NORMAL: return Clamp(g_normalNice - 2);
    case THREAD_PRIORITY_NORMAL: return g_normalNice;
    case THREAD_PRIORITY_BELOW_NORMAL: return Clamp(g_normalNice + 2);
    case THREAD_PRIORITY_LOWEST: return Clamp(g_normalNice + 5);
    case THREAD_PRIORITY_IDLE: return Clamp(g_normalNice + 19);
    default: return Clamp(priority > 0 ? g_normalNice - 3 - priority : g_normalNice + 3 - priority);
  }
}

// Every value Windows accepts in some priority class: -7 to 6 (beyond -2 to 2
// only in the real-time class), idle and time critical.
bool ValidPriority(int priority) {
  return priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL ||
         (priority >= -7 && priority <= 6);
}

class Thread;

struct ThreadState {
  std::atomic<int> references{2};  // the thread and its handle
  pthread_t pthread{};
  ThreadStartRoutine start = nullptr;
  void* parameter = nullptr;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  DWORD tid = 0;        // published before CreateThread returns
  bool started = false;
  DWORD suspendCount = 0;
  bool abandoned = false;
  int priority = THREAD_PRIORITY_NORMAL;
  // Under the wait lock:
  bool finished = false;
  DWORD exitCode = STILL_ACTIVE;
  Thread* handle = nullptr;
};

void Release(ThreadState* s) {
  if (s->references.fetch_sub(1) == 1) {
    pthread_mutex_destroy(&s->mutex);
    pthread_cond_destroy(&s->cond);
    delete s;
  }
}

class Thread final : public WaitObject {
 public:
  explicit Thread(ThreadState* s) : m_state(s) {}
  ~Thread() override;
  bool IsSignalled(DWORD) const override { return m_state->finished; }
  void Acquire(DWORD) override {}
  void SignalEnd() { Wake(); }
  ThreadState* State() const { return m_state; }

 private:
  ThreadState* m_state;
};

Thread::~Thread() {
  ThreadState* s = m_state;
  LockWaits();
  s->handle = nullptr;
  const bool finished = s->finished;
  UnlockWaits();
  pthread_mutex_lock(&s->mutex);
  const bool neverRan = s->suspendCount > 0;
  if (neverRan) {
    s->abandoned = true;
    pthread_cond_broadcast(&s->cond);
  }
  pthread_mutex_unlock(&s->mutex);
  if (finished || neverRan)
    pthread_join(s->pthread, nullptr);
  else
    pthread_detach(s->pthread);
  Release(s);
}

Thread* AsThread(HANDLE h) { return h ? dynamic_cast<Thread*>(static_cast<WaitObject*>(h)) : nullptr; }

void* Trampoline(void* parameter) {
  auto* s = static_cast<ThreadState*>(parameter);
  const DWORD tid = KernelThreadId();
  if (g_processMask && MaskOfCurrentThread() != g_processMask) ApplyMask(tid, g_processMask);
  if (getpriority(PRIO_PROCESS, tid) != g_normalNice) setpriority(PRIO_PROCESS, tid, g_normalNice);

  pthread_mutex_lock(&s->mutex);
  s->tid = tid;
  s->started = true;
  pthread_cond_broadcast(&s->cond);
  while (s->suspendCount > 0 && !s->abandoned) pthread_cond_wait(&s->cond, &s->mutex);
  const bool run = !s->abandoned;
  pthread_mutex_unlock(&s->mutex);

  const DWORD code = run ? s->start(s->parameter) : 0;

  LockWaits();
  s->exitCode = code;
  s->finished = true;
  if (s->handle) s->handle->SignalEnd();
  UnlockWaits();
  Release(s);
  return nullptr;
}

bool ProcTaskPath(DWORD threadId, char* path, size_t size) {
  if (threadId == 0xFFFFFFFFu) threadId = KernelThreadId();
  snprintf(path, size, "/proc/self/task/%u/comm", unsigned(threadId));
  return true;
}

}  // namespace

HANDLE CreateThread(uint32_t stackSize, ThreadStartRoutine start, void* parameter, bool suspended,
                    DWORD* threadId) {
  if (!start) return nullptr;
  auto* s = new ThreadState;
  s->start = start;
  s->parameter = parameter;
  s->suspendCount = suspended ? 1 : 0;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize) pthread_attr_setstacksize(&attr, size_t(stackSize) < size_t(PTHREAD_STACK_MIN) ? size_t(PTHREAD_STACK_MIN) : size_t(stackSize));
  const int failed = pthread_create(&s->pthread, &attr, &Trampoline, s);
  pthread_attr_destroy(&attr);
  if (failed) {
    pthread_mutex_destroy(&s->mutex);
    pthread_cond_destroy(&s->cond);
    delete s;
    return nullptr;
  }
  // A thread that is not suspended may end before its handle exists; the
  // handle then reads the finished flag it left.
  auto* handle = new Thread(s);
  LockWaits();
  s->handle = handle;
  UnlockWaits();
  pthread_mutex_lock(&s->mutex);
  while (!s->started) pthread_cond_wait(&s->cond, &s->mutex);
  pthread_mutex_unlock(&s->mutex);
  if (threadId) *threadId = s->tid;
  return static_cast<WaitObject*>(handle);
}

DWORD ResumeThread(HANDLE thread) {
  Thread* t = AsThread(thread);
  if (!t) return 0xFFFFFFFFu;
  ThreadState* s = t->State();
  pthread_mutex_lock(&s->mutex);
  const DWORD previous = s->suspendCount;
  if (s->suspendCount > 0 && --s->suspendCount == 0) pthread_cond_broadcast(&s->cond);
  pthread_mutex_unlock(&s->mutex);
  return previous;
}

bool SetThreadPriority(HANDLE thread, int priority) {
  Thread* t = AsThread(thread);
  if (!t || !ValidPriority(priority)) return false;
  ThreadState* s = t->State();
  if (setpriority(PRIO_PROCESS, id_t(s->tid), NiceOf(priority)) != 0) return false;
  s->priority = priority;
  return true;
}

int GetThreadPriority(HANDLE thread) {
  Thread* t = AsThread(thread);
  return t ? t->State()->priority : THREAD_PRIORITY_ERROR_RETURN;
}

uint32_t SetThreadAffinityMask(HANDLE thread, uint32_t mask) {
  Thread* t = AsThread(thread);
  if (!t || mask == 0) return 0;
  const DWORD tid = t->State()->tid;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(pid_t(tid), sizeof set, &set) != 0) return 0;
  uint32_t previous = 0;
  for (int i = 0; i < 32; ++i)
    if (CPU_ISSET(i, &set)) previous |= 1u << i;
  if ((mask & g_processMask) != mask || !ApplyMask(tid, mask)) return 0;
  return previous;
}

uint32_t SetCurrentThreadAffinityMask(uint32_t mask) {
  const uint32_t previous = MaskOfCurrentThread();
  if (mask == 0 || (mask & g_processMask) != mask || !ApplyMask(KernelThreadId(), mask)) return 0;
  return previous;
}

uint32_t GetCurrentThreadAffinityMask() { return MaskOfCurrentThread(); }

uint32_t GetProcessAffinityMask() { return g_processMask; }

bool GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  Thread* t = AsThread(thread);
  if (!t || !exitCode) return false;
  LockWaits();
  *exitCode = t->State()->exitCode;
  UnlockWaits();
  return true;
}

DWORD GetThreadId(HANDLE thread) {
  Thread* t = AsThread(thread);
  return t ? t->State()->tid : 0;
}

bool SetThreadName(DWORD threadId, const char* name) {
  if (!name) return false;
  char shortName[16];
  snprintf(shortName, sizeof shortName, "%s", name);
  if (threadId == 0xFFFFFFFFu || threadId == KernelThreadId())
    return prctl(PR_SET_NAME, reinterpret_cast<unsigned long>(shortName), 0, 0, 0) == 0;
  char path[64];
  ProcTaskPath(threadId, path, sizeof path);
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t length = ssize_t(strlen(shortName));
  const bool ok = write(fd, shortName, size_t(length)) == length;
  close(fd);
  return ok;
}

bool GetThreadName(DWORD threadId, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return false;
  char path[64];
  ProcTaskPath(threadId, path, sizeof path);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[64];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return false;
  text[got] = 0;
  if (char* end = strchr(text, '\n')) *end = 0;
  snprintf(buffer, size, "%s", text);
  return true;
}

void SetKitFloatMode() {
  _mm_setcsr(_mm_getcsr() | 0x8040u);  // flush to zero, denormals are zero
  uint16_t control;
  __asm__ __volatile__("fnstcw %0" : "=m"(control));
  control = uint16_t(control & ~0x0300u);  // precision control 00: 24 bits
  __asm__ __volatile__("fldcw %0" : : "m"(control));
}

void GetFloatControl(uint32_t* mxcsr, uint16_t* x87Control) {
  if (mxcsr) *mxcsr = _mm_getcsr();
  if (x87Control) {
    uint16_t control;
    __asm__ __volatile__("fnstcw %0" : "=m"(control));
    *x87Control = control;
  }
}

}  // namespace os
