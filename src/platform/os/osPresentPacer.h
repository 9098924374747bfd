// Vertical sync without a display to wait on: a presenting device asks the
// pacer to hold it until the next refresh of a display running at a given
// rate. Refreshes fall on one fixed grid counted from the first wait, so a
// frame that misses a refresh waits for the one after it, as a swap chain
// synchronised to the display does, and a late wake-up never shifts the grid.
#pragma once
#include <cstdint>

namespace os {

constexpr uint32_t kDefaultRefreshRate = 60;  // where the display reports none

// The first refresh strictly after `now` on the grid of `hz` refreshes a
// second that starts at `epoch` (all in performance-counter ticks; hz 0 counts
// as kDefaultRefreshRate).
int64_t NextRefresh(int64_t now, int64_t epoch, uint32_t hz);

class PresentPacer {
 public:
  // Sleeps until the next refresh; answers the microseconds slept.
  uint32_t WaitForRefresh(uint32_t hz);

 private:
  int64_t m_epoch = -1;
};

}  // namespace os
