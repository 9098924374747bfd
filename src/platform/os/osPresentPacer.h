// Vertical sync without a display to wait on: a presenting device asks the
// pacer to hold it until the next refresh of a display running at a given
// rate. Refreshes fall on a grid counted from the last frame shown at once; a
// frame in time for the next refresh waits for it (a late wake-up never
// shifts the grid), and a frame that missed it is shown at once and starts a
// new grid, as a display with adaptive sync does, rather than waiting for the
// refresh after.
#pragma once
#include <cstdint>

namespace os {

constexpr uint32_t kDefaultRefreshRate = 60;  // where the display reports none

// Refresh `index` of the grid of `hz` refreshes a second that starts at
// `epoch`, rounded up to a whole tick (performance-counter ticks; hz 0 counts
// as kDefaultRefreshRate).
int64_t RefreshTime(int64_t epoch, int64_t index, uint32_t hz);

class PresentPacer {
 public:
  // Sleeps until the frame's refresh, or not at all for the first frame and
  // one that missed its refresh; answers the microseconds slept.
  uint32_t WaitForRefresh(uint32_t hz);

 private:
  int64_t m_epoch = -1;  // where the grid starts: the last frame shown at once
  int64_t m_shown = 0;   // refreshes since the epoch of the last frame shown
  uint32_t m_hz = 0;
};

}  // namespace os
