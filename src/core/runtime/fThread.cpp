// fThread over the platform's suspended threads and auto-reset events; the
// start routine prepares every kit thread before its body runs.
#include "core/runtime/fThread.h"

#include <new>

#include "core/runtime/fMemory.h"
#include "platform/os/osClock.h"
#include "platform/os/osSync.h"
#include "platform/os/osThread.h"

namespace {

constexpr DWORD kCallingThread = 0xFFFFFFFFu;

DWORD WaitTime(uint32_t milliseconds) { return milliseconds == 0 ? os::INFINITE : milliseconds; }

int TranslatePriority(int32_t code) {
  switch (code) {
    case kThreadPriorityTimeCritical: return os::THREAD_PRIORITY_TIME_CRITICAL;
    case kThreadPriorityHighest: return os::THREAD_PRIORITY_HIGHEST;
    case kThreadPriorityAboveNormal: return os::THREAD_PRIORITY_ABOVE_NORMAL;
    case kThreadPriorityNormal: return os::THREAD_PRIORITY_NORMAL;
    case kThreadPriorityBelowNormal: return os::THREAD_PRIORITY_BELOW_NORMAL;
    case kThreadPriorityLowest: return os::THREAD_PRIORITY_LOWEST;
    default: return code;
  }
}

void FreeWake(fThreadWake* wake) {
  if (wake->event) {
    os::CloseHandle(wake->event->event);
    MemFree(wake->event);
  }
  if (wake->thread) os::CloseHandle(wake->thread);
  MemFree(wake);
}

}  // namespace

DWORD fThread::StartRoutine(void* parameter) {
  auto* self = static_cast<fThread*>(parameter);
  fThreadRecord* record = GetThreadRecord();
  RegisterThreadStats(&record->threadNumber, &record->statsSlot, self->m_statisticsValue);
  if (self->m_name) SetThreadName(self->m_name, kCallingThread);
  os::SetKitFloatMode();
  self->m_entry(self);
  ReleaseThreadStats();
  __atomic_store_n(&self->m_finished, uint8_t(1), __ATOMIC_RELEASE);
  return 0;
}

bool fThread::Create(Entry entry, void* argument, uint32_t statisticsValue, uint32_t stackSize) {
  m_argument = argument;
  m_statisticsValue = statisticsValue;
  m_index = -1;
  m_entry = entry;
  m_stopRequested = 0;
  m_finished = 0;
  m_wake = static_cast<fThreadWake*>(MemAllocAligned(16, sizeof(fThreadWake)));
  if (!m_wake) return false;
  *m_wake = fThreadWake{0, 0, nullptr, nullptr};
  void* eventMemory = MemAlloc(sizeof(fEventRecord));
  if (eventMemory) m_wake->event = new (eventMemory) fEventRecord{os::CreateEvent(false, false), 0};
  if (entry && m_wake->event && m_wake->event->event)
    m_wake->thread = os::CreateThread(stackSize, &fThread::StartRoutine, this, true, nullptr);
  if (!m_wake->thread) {
    FreeWake(m_wake);
    m_wake = nullptr;
    return false;
  }
  return true;
}

bool fThread::SetPriority(int32_t code) {
  return m_wake && os::SetThreadPriority(m_wake->thread, TranslatePriority(code));
}

void fThread::Resume() {
  if (m_wake) os::ResumeThread(m_wake->thread);
}

void fThread::Wake() {
  __atomic_add_fetch(&m_wake->wakeCount, 1u, __ATOMIC_ACQ_REL);
  os::SetEvent(m_wake->event->event);
}

void fThread::WakeIfIdle() {
  if (__atomic_load_n(&m_wake->wakeCount, __ATOMIC_ACQUIRE) != __atomic_load_n(&m_wake->takenCount, __ATOMIC_ACQUIRE))
    return;
  Wake();
}

uint32_t fThread::WaitForWake() { return WaitForWakeTimeout(os::INFINITE); }

uint32_t fThread::WaitForWakeTimeout(uint32_t milliseconds) {
  os::WaitForSingleObject(m_wake->event->event, WaitTime(milliseconds));
  const uint32_t count = __atomic_load_n(&m_wake->wakeCount, __ATOMIC_ACQUIRE);
  __atomic_store_n(&m_wake->takenCount, count, __ATOMIC_RELEASE);
  return count;
}

bool fThread::HasExited() const {
  DWORD code;
  return StopRequested() && m_wake && os::GetExitCodeThread(m_wake->thread, &code) && code != os::STILL_ACTIVE;
}

void fThread::Destroy() {
  if (!m_wake) return;
  if (!HasExited()) {
    __atomic_store_n(&m_stopRequested, uint8_t(1), __ATOMIC_RELEASE);
    // A thread never resumed runs its body once and finds the stop flag set.
    os::ResumeThread(m_wake->thread);
    DWORD code;
    while (os::GetExitCodeThread(m_wake->thread, &code) && code == os::STILL_ACTIVE) {
      Wake();
      os::Sleep(1);
    }
  }
  FreeWake(m_wake);  // joins the ended thread
  m_wake = nullptr;
}

fEvent::fEvent(bool manualReset, bool, const char*)
    : m_event(os::CreateEvent(manualReset, false)), m_manualReset(manualReset ? 1 : 0) {}

fEvent::~fEvent() { Close(); }

void fEvent::Set() {
  if (m_event) os::SetEvent(m_event);
}

void fEvent::Reset() {
  if (m_event) os::ResetEvent(m_event);
}

bool fEvent::Wait(uint32_t milliseconds) {
  return m_event && os::WaitForSingleObject(m_event, WaitTime(milliseconds)) == os::WAIT_OBJECT_0;
}

void fEvent::Close() {
  if (m_event) os::CloseHandle(m_event);
  m_event = nullptr;
}

bool SetCurrentThreadAffinity(uint32_t processor) {
  return os::SetCurrentThreadAffinityMask(1u << (processor % 32)) != 0;
}

uint32_t FirstProcessProcessor() {
  const uint32_t mask = os::GetProcessAffinityMask();
  return mask ? uint32_t(__builtin_ctz(mask)) : 0;
}

void SetThreadName(const char* name, uint32_t threadId) { os::SetThreadName(threadId, name); }

double GetTimeSeconds() { return os::TimeGetTime() * 0.001; }

uint32_t GetTimeMs() { return os::TimeGetTime(); }

uint64_t GetPerformanceCounter() { return uint64_t(os::QueryPerformanceCounter()); }

void SleepSeconds(float seconds) {
  const float milliseconds = seconds * 1000.0f;
  if (!(milliseconds > 0.0f)) {
    os::Sleep(0);
    return;
  }
  const uint32_t whole = milliseconds >= 4294967295.0f ? 0xFFFFFFFEu : uint32_t(milliseconds);
  // Long sleeps go in slices the platform's microsecond sleep can count.
  uint32_t left = whole < 1 ? 1 : whole;
  constexpr uint32_t kSlice = 1000000;
  for (; left > kSlice; left -= kSlice) os::Sleep(kSlice);
  os::Sleep(left);
}
