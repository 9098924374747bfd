// The work counts add from several threads without losing any, and every
// count has a distinct name for the step log.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/fFrameCounts.h"

TEST(FrameCounts, AddsFromManyThreadsAndResets) {
  fFrameCountResetAll();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) fFrameCountAdd(kCountSkinningJobs, 2);
    });
  for (auto& t : threads) t.join();
  fFrameCountAdd(kCountMovieFramesShown);
  EXPECT_EQ(fFrameCountGet(kCountSkinningJobs), 8000u);
  EXPECT_EQ(fFrameCountGet(kCountMovieFramesShown), 1u);
  EXPECT_EQ(fFrameCountGet(kCountShadowMaps), 0u);
  fFrameCountAdd(kFrameCountTotal);  // out of range: ignored
  EXPECT_EQ(fFrameCountGet(kFrameCountTotal), 0u);
  fFrameCountResetAll();
  EXPECT_EQ(fFrameCountGet(kCountSkinningJobs), 0u);
}

TEST(FrameCounts, EveryCountHasItsOwnName) {
  std::set<std::string> names;
  for (uint32_t i = 0; i < kFrameCountTotal; ++i) {
    const std::string name = fFrameCountName(fFrameCount(i));
    EXPECT_FALSE(name.empty()) << i;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), size_t(kFrameCountTotal));
  EXPECT_STREQ(fFrameCountName(kFrameCountTotal), "");
}
