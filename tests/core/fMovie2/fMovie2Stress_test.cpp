// The frame hand-over under load: a streaming thread delivers frames as fast
// as it can while the game thread updates. Every frame is one byte value in
// all its planes, so a frame the game thread copied while the streaming
// thread wrote it shows up as mixed values. The ThreadSanitizer build runs
// this test too (scripts/test, build-tsan), where any unordered access of the
// staging buffer is a reported race.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/core/fMovie2/movie_fixture.h"
#include "tests/support/PollUntil.h"

namespace {

TEST_F(MovieTest, FramesHandedOverFromAnotherThreadArriveWhole) {
  constexpr int32_t kWidth = 64, kHeight = 48;
  constexpr int kWanted = 300;  // frames the game thread takes
  FakePlayer(kWidth, kHeight);
  ASSERT_TRUE(player->CreateResources());
  ASSERT_TRUE(player->Play());
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0}, delivered{0};
  std::thread streaming([&] {
    std::vector<BYTE> frame(size_t(kWidth) * kHeight * 3 / 2);
    for (int i = 0; !stop.load(); ++i) {
      std::fill(frame.begin(), frame.end(), BYTE(1 + i % 250));
      TestSample sample(frame);
      if (graph->filter->Receive(&sample) != S_OK) ++refused;
      ++delivered;
      std::this_thread::yield();
    }
  });
  int taken = 0, torn = 0;
  uint8_t last = 0;
  // The bound only ends a run that never gets its frames.
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration<double>(kPollBoundSeconds);
  while (taken < kWanted && std::chrono::steady_clock::now() < deadline) {
    const fMovie2TextureSet* set = player->Update();
    if (!set->ySurface->HasDeviceObject()) continue;
    const std::vector<uint8_t> y = ReadPlane(set->ySurface), u = ReadPlane(set->uSurface),
                               v = ReadPlane(set->vSurface);
    if (y[0] == last) continue;  // no new frame since the last look
    last = y[0];
    ++taken;
    for (const std::vector<uint8_t>* plane : {&y, &u, &v})
      if (std::count(plane->begin(), plane->end(), last) != std::ptrdiff_t(plane->size())) ++torn;
  }
  stop.store(true);
  streaming.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(taken, kWanted) << "frames taken in "
                            << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                            << " s, of " << delivered.load() << " delivered";
  EXPECT_GE(delivered.load(), kWanted);
  EXPECT_EQ(torn, 0);
}

}  // namespace
