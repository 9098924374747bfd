// Counted module start and stop: only the first start and the last stop run,
// and a stop without a start neither runs nor leaves the count below zero.
#include "core/runtime/fModule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ModuleCounter, FirstStartAndLastStopRunAndAStrayStopChangesNothing) {
  struct Case {
    const char* steps;  // '+' starts, '-' stops
    int starts, stops;
    int32_t count;
  } cases[] = {
      {"-", 0, 0, 0},         // a stop before any start
      {"--+-", 1, 1, 0},      // stray stops do not owe a later start its teardown
      {"++-", 1, 0, 1},       // the inner stop leaves the module up
      {"++--", 1, 1, 0},
      {"+---+", 2, 1, 1},     // after the last stop, the next start builds again
  };
  for (const Case& c : cases) {
    fModuleCounter module;
    int starts = 0, stops = 0;
    for (const char* s = c.steps; *s; ++s) {
      if (*s == '+') {
        ModuleStart(module, [&] {
          ++starts;
          EXPECT_EQ(module.starting, 1);
        });
      } else {
        ModuleStop(module, [&] { ++stops; });
      }
      EXPECT_GE(module.count, 0) << c.steps;
      EXPECT_EQ(module.starting, 0);
    }
    EXPECT_EQ(starts, c.starts) << c.steps;
    EXPECT_EQ(stops, c.stops) << c.steps;
    EXPECT_EQ(module.count, c.count) << c.steps;
  }
}

}  // namespace
