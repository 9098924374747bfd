// What the OpenGL device hands the driver, counted for the benchmarks: on a
// machine with a graphics card a frame's cost is mostly its calls and the
// bytes sent across the bus, which these let a reader work out. The counts
// are process-wide and only grow; take two readings and subtract.
#pragma once
#include <cstdint>

struct glWorkCounts {
  uint64_t draws;          // draw calls
  uint64_t clears;         // clear and blit (copy) calls
  uint64_t constantCalls;  // uniform sends (shader constants and the device's own)
  uint64_t constantBytes;
  uint64_t uploads;        // texture and buffer data sends
  uint64_t uploadBytes;
  uint64_t readbacks;      // pixels read back into memory
  uint64_t readbackBytes;

  uint64_t Calls() const { return draws + clears + constantCalls + uploads + readbacks; }
  glWorkCounts operator-(const glWorkCounts& o) const {
    return {draws - o.draws,           clears - o.clears,   constantCalls - o.constantCalls,
            constantBytes - o.constantBytes, uploads - o.uploads, uploadBytes - o.uploadBytes,
            readbacks - o.readbacks,   readbackBytes - o.readbackBytes};
  }
};

glWorkCounts glWorkCountsNow();
void glCountDraw();
void glCountClears(uint64_t calls);
void glCountConstants(uint64_t calls, uint64_t bytes);
void glCountUpload(uint64_t bytes);
void glCountReadback(uint64_t bytes);
