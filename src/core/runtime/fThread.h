// The kit's thread, event and timer functions. Every worker thread of the
// program is an fThread: created suspended, named and resumed by its owner,
// woken through a counted wake event. The wake and taken counts let
// WakeIfIdle skip a signal while the thread has not consumed the last one;
// the body polls the stop flag after every wake, and Destroy keeps waking it
// until it returns, then joins it.
#pragma once
#include <cstdint>

#include "platform/wintypes.h"

// Priority codes of fThread::SetPriority; other values pass through unchanged.
enum : int32_t {
  kThreadPriorityTimeCritical = -105,
  kThreadPriorityHighest = -104,
  kThreadPriorityAboveNormal = -103,
  kThreadPriorityNormal = -102,
  kThreadPriorityBelowNormal = -101,
  kThreadPriorityLowest = -100,
};

struct fEventRecord {
  HANDLE event;  // auto-reset
  uint8_t reserved;
};

struct alignas(16) fThreadWake {
  uint32_t wakeCount;
  uint32_t takenCount;
  fEventRecord* event;
  HANDLE thread;
};
static_assert(sizeof(fThreadWake) == 16 * ((8 + 2 * sizeof(void*) + 15) / 16), "two counters, event and thread");

class fThread {
 public:
  using Entry = void (*)(fThread* thread);

  // Fills the fields and creates the thread suspended; stack size 0 takes the
  // default. False (and nothing left to destroy) when the thread cannot be made.
  bool Create(Entry entry, void* argument, uint32_t statisticsValue, uint32_t stackSize);
  bool SetPriority(int32_t code);
  void SetIndex(int32_t index) { m_index = index; }
  void SetName(const char* name) { m_name = name; }  // before Resume
  void Resume();
  void Wake();
  void WakeIfIdle();
  uint32_t WaitForWake();
  uint32_t WaitForWakeTimeout(uint32_t milliseconds);  // 0 and 0xFFFFFFFF: no limit
  fEventRecord* GetWakeEvent() const { return m_wake ? m_wake->event : nullptr; }
  bool HasExited() const;
  bool StopRequested() const { return __atomic_load_n(&m_stopRequested, __ATOMIC_ACQUIRE) != 0; }
  bool IsFinished() const { return __atomic_load_n(&m_finished, __ATOMIC_ACQUIRE) != 0; }
  void* GetArgument() const { return m_argument; }
  int32_t GetIndex() const { return m_index; }
  const char* GetName() const { return m_name; }
  uint32_t GetWakeCount() const { return m_wake ? __atomic_load_n(&m_wake->wakeCount, __ATOMIC_ACQUIRE) : 0; }
  HANDLE GetHandle() const { return m_wake ? m_wake->thread : nullptr; }
  void Destroy();

  void* m_argument = nullptr;
  uint32_t m_statisticsValue = 0;
  int32_t m_index = -1;
  fThreadWake* m_wake = nullptr;
  Entry m_entry = nullptr;
  uint8_t m_stopRequested = 0;
  const char* m_name = nullptr;
  uint8_t m_finished = 0;

 private:
  static DWORD StartRoutine(void* parameter);
};

class fEvent {
 public:
  fEvent(bool manualReset, bool ignored = false, const char* name = nullptr);
  ~fEvent();
  fEvent(const fEvent&) = delete;
  fEvent& operator=(const fEvent&) = delete;

  void Set();
  void Reset();
  bool Wait(uint32_t milliseconds);  // 0 and 0xFFFFFFFF: no limit; false on time-out or failure
  void Close();
  HANDLE GetHandle() const { return m_event; }

  HANDLE m_event = nullptr;
  uint8_t m_manualReset = 0;
};

// SetThreadAffinityMask of the calling thread to 1 << (processor % 32).
bool SetCurrentThreadAffinity(uint32_t processor);
// The lowest processor the process may run on: 0 unless the process was
// started on a set of processors without it.
uint32_t FirstProcessProcessor();
// Names a thread for debuggers and /proc; threadId 0xFFFFFFFF is the calling thread.
void SetThreadName(const char* name, uint32_t threadId);

double GetTimeSeconds();
uint32_t GetTimeMs();
uint64_t GetPerformanceCounter();
// Rounds down to whole milliseconds but sleeps at least 1 ms for any positive
// time; zero and negative times only yield.
void SleepSeconds(float seconds);
