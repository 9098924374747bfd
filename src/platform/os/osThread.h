// Thread stand-in over pthreads: CreateThread (optionally suspended), resume,
// priority, affinity, exit codes and names. A thread handle is a waitable
// object (signalled when the thread ends); CloseHandle of a thread that has
// ended joins it, of a running one detaches it, of a never-resumed one
// cancels it before it runs. A new thread starts with the process's affinity
// mask and normal priority, as a Windows thread does, not with its creator's.
#pragma once
#include <cstdint>

#include "platform/os/osSync.h"
#include "platform/wintypes.h"

namespace os {

constexpr DWORD STILL_ACTIVE = 259;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

using ThreadStartRoutine = DWORD (*)(void* parameter);

// Null on failure. stackSize 0 takes the default. threadId (optional) gets the
// kernel's id of the new thread, the one GetCurrentThreadId returns on it.
HANDLE CreateThread(uint32_t stackSize, ThreadStartRoutine start, void* parameter, bool suspended,
                    DWORD* threadId);
// Previous suspend count, or 0xFFFFFFFF for a bad handle.
DWORD ResumeThread(HANDLE thread);
// The values Windows accepts in some priority class are accepted: the ones
// above and -7 to 6. Raising a thread above normal needs the right to lower
// its nice value; without it this fails.
bool SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
// Previous mask, or 0 on failure (a mask naming no processor of the process).
uint32_t SetThreadAffinityMask(HANDLE thread, uint32_t mask);
uint32_t SetCurrentThreadAffinityMask(uint32_t mask);
uint32_t GetCurrentThreadAffinityMask();
// The processors the process may run on (its mask at start, before any pin).
uint32_t GetProcessAffinityMask();
bool GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetThreadId(HANDLE thread);

// Names a thread for debuggers and /proc (first 15 characters).
// threadId 0xFFFFFFFF names the calling thread.
bool SetThreadName(DWORD threadId, const char* name);
// The name /proc shows for a thread of this process; false when unknown.
bool GetThreadName(DWORD threadId, char* buffer, uint32_t size);

// The kit's floating-point mode: denormal results flushed to zero and
// denormal inputs read as zero (SSE), 24-bit x87 precision.
void SetKitFloatMode();
void GetFloatControl(uint32_t* mxcsr, uint16_t* x87Control);

}  // namespace os
