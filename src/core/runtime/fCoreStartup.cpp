// Start-up order: the first pass of initialisers (priority 101) runs
// CoreStartup before any static constructor, or a library that allocates
// while it is loaded starts the core earlier and CoreStartup finds it done.
// CoreRelease is registered with atexit by that first initialiser, even when a
// library started the core earlier: a handler registered while libraries load
// runs last of all, after their teardown. Registered here, it runs after the
// program's exit-time destructors and before the libraries' teardown. It
// closes the report facility before it tears the heaps down. The main thread
// takes the kit's floating-point mode here, as every kit thread does when it starts.
#include "core/runtime/fCoreStartup.h"

#include <cstdlib>

#include "core/runtime/fHeap.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fMemoryManager.h"
#include "core/runtime/fReport.h"
#include "platform/os/osMemory.h"
#include "platform/os/osThread.h"

namespace {

int g_coreModuleCount = 0;
volatile uint32_t g_startupGuard = 0;
bool g_started = false;
bool g_released = false;
bool g_workerMarked = false;

void MarkMainThreadWorker() {
  if (g_workerMarked) return;
  g_workerMarked = true;
  GetThreadRecord()->kernelWorkerIndex = 0;
}

}  // namespace

void CoreModuleStart() {
  if (g_coreModuleCount++ > 0) return;
  fThreadRecord* t = GetThreadRecord();
  if (t->threadNumber == 0) RegisterThreadStats(&t->threadNumber, &t->statsSlot, 0);
  BuildMemoryManager();
  os::GetPageSize();
}

void CoreModuleStop() {
  if (g_coreModuleCount <= 0 || --g_coreModuleCount > 0) return;
  DestroyMemoryManager();
}

void CoreStartup() {
  // Early allocations may race here from library threads; one builds, the rest wait.
  while (__atomic_exchange_n(&g_startupGuard, 1u, __ATOMIC_ACQUIRE)) __builtin_ia32_pause();
  if (!g_started && !g_released) {
    MarkMainThreadWorker();
    CoreModuleStart();
    GetMemoryManager()->CreateMainHeap(kMainHeapSize, nullptr, kMainHeapFlags, 0);
    g_started = true;
  }
  __atomic_store_n(&g_startupGuard, 0u, __ATOMIC_RELEASE);
}

void CoreRelease() {
  if (!g_started || g_released) return;
  g_released = true;
  // Reports made while the heaps go down reach the debugger output only.
  ReportClose();
  CoreModuleStop();
}

bool CoreReleased() { return g_released; }

namespace {
__attribute__((constructor(101))) void CoreStartupHook() {
  CoreStartup();
  atexit(CoreRelease);
  os::SetKitFloatMode();  // this runs on the main thread, CoreStartup may not
}
}  // namespace
