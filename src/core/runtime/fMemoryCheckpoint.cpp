// Memory checkpoints (see the header). The guard sizes come from a sequence of
// their own, so turning checkpoints on never changes the program's shared
// random numbers.
#include "core/runtime/fMemoryCheckpoint.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/runtime/fHeap.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fRegistry.h"
#include "core/runtime/fReport.h"

namespace {

std::atomic<bool> g_checkpointsOn{false};
thread_local KissRandom t_guardRandom;

constexpr uint32_t kGuards = sizeof(fThreadRecord::checkpointGuards) / sizeof(void*);
constexpr uint32_t kHistory = sizeof(fThreadRecord::checkpointHistory) / sizeof(fThreadRecord::CheckpointSource);

}  // namespace

void SetMemoryCheckpoints(bool on) { g_checkpointsOn.store(on, std::memory_order_relaxed); }

bool MemoryCheckpointsOn() { return g_checkpointsOn.load(std::memory_order_relaxed); }

bool MemoryCheckpoint(const char* file, int32_t line) {
  if (!MemoryCheckpointsOn()) return true;
  fThreadRecord* record = GetThreadRecord();
  std::memmove(&record->checkpointHistory[1], &record->checkpointHistory[0],
               sizeof(record->checkpointHistory[0]) * (kHistory - 1));
  record->checkpointHistory[0] = fThreadRecord::CheckpointSource{file, line};
  ++record->checkpointCount;
  for (uint32_t i = 0; i < kGuards; ++i) {
    void*& guard = record->checkpointGuards[t_guardRandom.Next() % kGuards];
    MemFree(guard);
    const size_t bytes = 1 + t_guardRandom.Next() % kMemoryGuardMaxBytes;
    guard = MemAlloc(bytes);
    if (guard) std::memset(guard, kMemoryGuardFill, bytes);
  }
  fHeap* heap = MemCurrentHeap();
  if (!heap || heap->Validate(true)) return true;
  char message[160];
  std::snprintf(message, sizeof message, "The heap is damaged at the memory checkpoint %s:%d", file ? file : "?",
                int(line));
  ReportMessage(kReportError, nullptr, message, "fMemory", 0, __FILE__, __LINE__, __func__);
  return false;
}

void MemoryCheckpointRelease() {
  fThreadRecord* record = GetThreadRecord();
  for (void*& guard : record->checkpointGuards) {
    MemFree(guard);
    guard = nullptr;
  }
}
