// Memory checkpoints: a debugging aid that a program sprinkles at points of
// interest. While they are on, each one records where it was taken in the
// calling thread's record (the last 20 places), shuffles the thread's 32
// guard blocks (random sizes, filled with 0xED) so a stray write is likelier
// to land on memory that the heap check then sees, and validates the current
// heap. Off by default; a checkpoint then does nothing at all.
#pragma once
#include <cstdint>

void SetMemoryCheckpoints(bool on);
bool MemoryCheckpointsOn();

// True when checkpoints are off or the current heap validated; a heap that
// fails the check is reported with the checkpoint's place.
bool MemoryCheckpoint(const char* file, int32_t line);

// Frees the calling thread's guard blocks (before its heaps go).
void MemoryCheckpointRelease();

constexpr uint8_t kMemoryGuardFill = 0xED;
constexpr uint32_t kMemoryGuardMaxBytes = 512;
