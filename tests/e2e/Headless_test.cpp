// The built game program in its test-only run mode, headless: a fixed-step
// run keeps pace with real time and exits cleanly, the last frame is saved as
// a PNG of the window's size, the mix is recorded through OpenAL Soft's wave
// backend, scripted keys reach the game's input system on their frames, and a
// bad script line or switch stops the run with its line in the report. In the
// sanitizer build every run must also end without a sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9Test.h"
#include "tests/e2e/game_fixture.h"
#include "tests/support/GameRun.h"
#include "tests/support/WaveBackend.h"
#include "tests/support/WaveOnset.h"
#include "tools/overlaywriter/SoundOverlay.h"

namespace {

constexpr int kWidth = 320, kHeight = 256;  // the smallest height the settings allow

TEST(HeadlessRun, FixedStepRunKeepsRealTimeSavesTheFrameAndRecordsTheMix) {
  GameRun run;
  PrepareIdleGame(run, kWidth, kHeight);
  // Few frames: the software device draws the game's passes slowly, more so in
  // the sanitizer build.
  constexpr int kFrames = 12;
  const int code = run.Run({"--TestFrames", std::to_string(kFrames), "--TestFixedStep", "--TestSaveFrame",
                            run.Frame().string()});
  ASSERT_EQ(code, 0) << run.Report();
  ExpectCleanRun(run);
  // Paced: frames of 1/60 s each cannot end sooner.
  EXPECT_GE(run.Seconds(), kFrames / 60.0);
  std::vector<std::string> steps = run.Steps();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "GameManager::Advance"), kFrames);
  // Shut-down is the last step; only the work counts follow it.
  while (!steps.empty() && steps.back().rfind("Count ", 0) == 0) steps.pop_back();
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), "fApplication::Shutdown");
  // The idle game drew its one view every frame.
  EXPECT_EQ(run.StepsStartingWith("Count ViewsDrawn"),
            std::vector<std::string>{"Count ViewsDrawn " + std::to_string(kFrames)});
  EXPECT_EQ(run.StepsStartingWith("TestRun::SaveFrame"), std::vector<std::string>{"TestRun::SaveFrame written"});

  std::vector<uint8_t> rgba;
  UINT width = 0, height = 0;
  ASSERT_TRUE(d3d9ReadPNG(run.Frame().c_str(), rgba, width, height));
  EXPECT_EQ(width, UINT(kWidth));
  EXPECT_EQ(height, UINT(kHeight));

  // The game opened the audio device, so the wave backend wrote a valid file
  // (silent: nothing plays without the pack) at least as long as the loop ran.
  const std::vector<std::string> audio = run.StepsStartingWith("TestRun::Audio ");
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].compare(0, 20, "TestRun::Audio open "), 0) << audio[0];
  std::vector<float> samples;
  uint32_t rate = 0;
  ASSERT_TRUE(ReadWaveFirstChannel(run.Wav(), samples, rate)) << run.Wav();
  EXPECT_GT(rate, 0u);
  EXPECT_GE(samples.size(), size_t(rate) * kFrames / 60 * 9 / 10);
  EXPECT_FALSE(FindFirstOnset(samples, rate, 0.01).found);
}

TEST(HeadlessRun, ScriptedKeysReachTheGameOnTheirFrames) {
  GameRun run;
  PrepareIdleGame(run, kWidth, kHeight);
  // The game reads no input while it starts (its screen blank until frame 15).
  run.WriteInput(
      "# move right for a while, then a tap of Enter and a pad button\n"
      "17 key Right down\n"
      "\n"
      "19 key Right up\n"
      "20 key Enter down\n"
      "21 key Enter up\n"
      "22 pad 0 button A down\n"
      "22 pad 0 axis LeftX -1.0\n"
      "23 mouse move 4 -2\n");
  const int code = run.Run({"--TestFrames", "25", "--TestFixedStep", "--TestInput", run.Input().string()});
  ASSERT_EQ(code, 0) << run.Report();
  ExpectCleanRun(run);
  // Each event is fed as its frame begins and seen by that frame's input.
  EXPECT_EQ(run.StepsStartingWith("TestRun::Inject"),
            (std::vector<std::string>{"TestRun::Inject 17 line 2", "TestRun::Inject 19 line 4",
                                      "TestRun::Inject 20 line 5", "TestRun::Inject 21 line 6",
                                      "TestRun::Inject 22 line 7", "TestRun::Inject 22 line 8",
                                      "TestRun::Inject 23 line 9"}));
  EXPECT_EQ(run.StepsStartingWith("TestRun::KeySeen"),
            (std::vector<std::string>{"TestRun::KeySeen 17 0xCD down", "TestRun::KeySeen 19 0xCD up",
                                      "TestRun::KeySeen 20 0x1C down", "TestRun::KeySeen 21 0x1C up"}));
}

// With --TestMix the mix is made 1/60 s a frame, so a sound the sub-game
// plays when a scripted key arrives starts at that frame's place in it on any
// machine.
TEST(HeadlessRun, ASoundPlayedOnAScriptedKeyIsHeardAtItsFrame) {
  GameRun run;
  constexpr int kKeyFrame = 16;
  PrepareIdleGame(run, kWidth, kHeight, R"lua(
local played = false
Quillmoor.ServerAdvance = function()
  if not played and LuaLib.IsKeyBDown() then
    played = true
    Sound.Play('bump')
  end
end
)lua");
  // A tenth of a second of a loud 1 kHz tone in the main sound bank.
  overlaywriter::Sound tone{"bump"};
  tone.frames = 4410;
  for (uint32_t i = 0; i < tone.frames; ++i) {
    const int16_t v = int16_t(20000 * std::sin(2 * M_PI * 1000.0 * i / 44100));
    tone.pcm.push_back(uint8_t(v & 0xFF));
    tone.pcm.push_back(uint8_t((v >> 8) & 0xFF));
  }
  overlaywriter::SoundEffect effect{"bump"};
  effect.variants = {{0, 1, 1, 1, 1}};
  std::string error;
  ASSERT_TRUE(overlaywriter::Write(overlaywriter::SoundOverlay({tone}, {effect}),
                                   (run.Work() / "_Win32/main_audio").string(), &error))
      << error;
  run.WriteInput(std::to_string(kKeyFrame) + " key B down\n");

  constexpr int kFrames = kKeyFrame + 6;
  const int code = run.Run({"--TestFrames", std::to_string(kFrames), "--TestFixedStep", "--TestInput",
                            run.Input().string(), "--TestMix", run.SteppedMix().string()});
  ASSERT_EQ(code, 0) << run.Report();
  ExpectCleanRun(run);
  // Every frame's time, in order.
  std::vector<double> frameTimes;
  for (const std::string& line : run.StepsStartingWith("TestRun::Frame ")) {
    unsigned frame = 0;
    unsigned long long us = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "TestRun::Frame %u %llu", &frame, &us), 2) << line;
    ASSERT_EQ(frame, frameTimes.size());
    frameTimes.push_back(us / 1e6);
    // Paced: never ahead of its due time (a late frame may be followed by
    // quicker ones that catch up).
    EXPECT_GE(frameTimes.back() - frameTimes.front(), frame / 60.0 - 0.001) << "frame " << frame << " came early";
  }
  ASSERT_EQ(frameTimes.size(), size_t(kFrames));

  std::vector<float> samples;
  uint32_t rate = 0;
  ASSERT_TRUE(ReadWaveFirstChannel(run.SteppedMix(), samples, rate)) << run.SteppedMix();
  ASSERT_EQ(rate, 44100u);
  // Every frame's step, the last one's too.
  EXPECT_EQ(samples.size(), size_t(rate) * kFrames / 60);
  // Nothing else plays: the mix is exact silence up to the sound. The script
  // reads the key in the frame it arrives or the next (the key table updates
  // after the sub-game's advance); a sound played a frame early would start
  // a frame's step before the lower bound.
  const WaveOnset onset = FindFirstOnset(samples, rate, 0.005);
  ASSERT_TRUE(onset.found) << "peak " << PeakLevel(samples);
  EXPECT_GE(onset.seconds, kKeyFrame / 60.0 - 0.005);
  EXPECT_LE(onset.seconds, (kKeyFrame + 2) / 60.0 + 0.005) << "onset at " << onset.seconds << " s";
}

TEST(HeadlessRun, BadScriptsAndSwitchesEndTheRunWithTheirReport) {
  struct Case {
    std::string script;  // empty: no script file at all
    std::vector<std::string> args;
    std::string report;
  };
  // One of each way to fail; the parser's own tests hold every bad line.
  const std::vector<Case> cases = {
      {"0 key Right down\n10 key Rihgt up\n", {}, "input.txt: line 2: unknown key name"},
      {"", {"--TestInput", "/nonexistent/input.txt"}, "/nonexistent/input.txt: cannot be read"},
      {"", {"--TestFrames", "0"}, "--TestFrames needs a frame count above 0"},
      {"", {"--TestFrames", "5", "--TestMix", "mix.wav"}, "--TestMix needs --TestFixedStep"},
  };
  for (const Case& c : cases) {
    GameRun run;
    PrepareIdleGame(run, kWidth, kHeight);
    std::vector<std::string> args = c.args;
    if (!c.script.empty()) {
      run.WriteInput(c.script);
      args = {"--TestInput", run.Input().string()};
    }
    args.insert(args.end(), {"--TestFrames", "5"});
    if (!c.args.empty()) args = c.args;
    EXPECT_EQ(run.Run(args), 2) << c.report << run.Report();
    EXPECT_NE(run.Errors().find(c.report), std::string::npos) << run.Errors();
    // A failure message built from the run says what the status means and
    // what the game wrote.
    const std::string report = run.Report();
    EXPECT_NE(report.find("exit status 2 (a test switch or the input script refused)"), std::string::npos) << report;
    EXPECT_NE(report.find(c.report), std::string::npos) << report;
    // Stopped before the game started.
    EXPECT_TRUE(run.StepsStartingWith("GameManager::Advance").empty()) << c.report;
    ExpectCleanRun(run);
  }
}

// A run that outlives its time limit is killed, and its report says so, how
// long it ran and the last step it logged.
TEST(HeadlessRun, ARunKilledAtItsTimeLimitIsReportedWithItsLastStep) {
  GameRun run;
  PrepareIdleGame(run, kWidth, kHeight);
  // No frame limit: the game runs until it is killed.
  ASSERT_TRUE(run.Start({"--TestFixedStep"}));
  ASSERT_TRUE(run.WaitForStepCount("GameManager::Advance", 3, 600)) << run.Report();
  EXPECT_EQ(run.Wait(0), -1);
  EXPECT_TRUE(run.TimedOut());
  const std::string report = run.Report();
  EXPECT_NE(report.find("killed after "), std::string::npos) << report;
  const std::vector<std::string> steps = run.Steps();
  ASSERT_FALSE(steps.empty());
  EXPECT_NE(report.find("last line: " + steps.back() + "\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("last line: (none)"), std::string::npos) << report;
}

}  // namespace
