#include "core/runtime/fApplication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/device/f3dDevice.h"
#include "core/finput/fInput.h"
#include "core/runtime/fConfig.h"
#include "core/runtime/fWin32Utils.h"
#include "platform/d3d9/d3d9Test.h"
#include "platform/input/iDirectInput.h"
#include "platform/os/osClock.h"
#include "platform/os/osDebug.h"
#include "platform/os/osWaitLedger.h"
#include "platform/window/wWindow.h"
#include "workdir_fixture.h"

namespace {

// A clock the tests move by hand, in 100 ns ticks.
int64_t g_ticks = 0;
// Ticks the clock moves on each read (the fixed-rate tests' sleeps end by it).
int64_t g_ticksPerRead = 0;
int64_t FakeCounter() { return g_ticks += g_ticksPerRead; }
void AdvanceMicroseconds(int64_t us) { g_ticks += us * 10; }
// Sleeps move the clock by what they ask.
void FakeSleep(uint64_t us) { AdvanceMicroseconds(int64_t(us)); }
// The scheduler's figures for the main thread; unknown unless a test gives them.
bool g_threadTimesKnown = false;
os::ThreadTimes g_threadTimes;
bool FakeThreadTimes(os::ThreadTimes* times) {
  *times = g_threadTimes;
  return g_threadTimesKnown;
}

// Records the hooks it sees and runs a per-frame script.
class ScriptedApp : public fApplication {
 public:
  ScriptedApp() : fApplication("Quendrick", false, false, nullptr) {}

  void FrameBegin() override {
    calls.push_back("begin");
    if (onFrame) onFrame(frames);
  }
  void Update(float dt) override {
    calls.push_back("update");
    updates.push_back(dt);
  }
  bool BeginScene() override {
    bool ok = fApplication::BeginScene();
    calls.push_back(ok ? "scene" : "noscene");
    return ok;
  }
  void Render() override {
    calls.push_back("render");
    m_device->Clear(0x01, clearColour, 1.0f, 0);
    if (holdBack) HoldBackFrame();
  }
  void EndScene() override {
    calls.push_back("end");
    fApplication::EndScene();
  }
  void FrameEnd() override {
    calls.push_back("frameend");
    ++frames;
    if (frames >= maxFrames) m_running = 0;
    if (onFrameEnd) onFrameEnd(frames);
  }
  void ToggleFullScreen() override { ++toggles; }

  uint32_t RingCount() const { return m_ringCount; }

  std::vector<std::string> calls;
  std::vector<float> updates;
  std::function<void(int)> onFrame, onFrameEnd;
  int frames = 0, maxFrames = 1, toggles = 0;
  uint32_t clearColour = 0xFF102030;
  bool holdBack = false;
};

// Each test runs in a fresh working directory whose config.xml asks for a
// small window, which keeps every frame cheap, and no vsync, so that frames
// take the time the tests give them.
class Application : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ticks = 1000000;
    os::SetCounterSource(FakeCounter);
    os::SetSleepSink(FakeSleep);
    g_threadTimesKnown = false;
    os::SetThreadTimesSource(FakeThreadTimes);
    dinput::AttachTestDevices(true, true);
  }
  void TearDown() override {
    g_ticksPerRead = 0;
    os::SetCounterSource(nullptr);
    os::SetSleepSink(nullptr);
    os::SetThreadTimesSource(nullptr);
    dinput::AttachTestDevices(false, false);
    SetScreenOrientation(0);  // the orientation is the process's: the next test starts on landscape
  }
  ScopedWorkDir dir{"<config><display width=\"320\" height=\"256\" vsync=\"0\"/></config>"};
};

TEST_F(Application, FrameDeltaIsClampedTo10To50Milliseconds) {
  ScriptedApp app;
  app.maxFrames = 5;
  app.onFrameEnd = [&](int frame) {
    if (frame == 1) AdvanceMicroseconds(200000);
    if (frame == 2) AdvanceMicroseconds(2000);
    if (frame == 3) AdvanceMicroseconds(25000);
    if (frame == 4) g_ticks -= 5000000;  // the counter goes backwards
  };
  app.Run();
  ASSERT_EQ(app.updates.size(), 5u);
  EXPECT_FLOAT_EQ(app.updates[0], 0.01f);  // no time passed since the loop began
  EXPECT_FLOAT_EQ(app.updates[1], 0.05f);  // 200 ms
  EXPECT_FLOAT_EQ(app.updates[2], 0.01f);  // 2 ms
  EXPECT_FLOAT_EQ(app.updates[3], 0.025f);
  EXPECT_FLOAT_EQ(app.updates[4], 0.05f);  // backwards: 50,000 microseconds
}

TEST_F(Application, FixedFrameRateStepsExactlyAndKeepsEachFrameToItsDueTime) {
  ScriptedApp app;
  app.SetFixedFrameRate(60);
  app.maxFrames = 6;
  std::vector<int64_t> begins;
  app.onFrame = [&](int) { begins.push_back(g_ticks); };
  // Frame 2 takes 100 ms of work, far past its 1/60 s; the others next to none.
  app.onFrameEnd = [](int frame) {
    if (frame == 2) AdvanceMicroseconds(100000);
  };
  g_ticksPerRead = 10 * 5000;  // each clock read is 5 ms later, so sleeps end
  const int64_t before = g_ticks;
  app.Run();
  ASSERT_EQ(app.updates.size(), 6u);
  for (float dt : app.updates) EXPECT_EQ(dt, 1.0f / 60.0f);  // exact, however long the frame took
  ASSERT_EQ(begins.size(), 6u);
  // Frame n begins no earlier than n+1 steps after the loop began (the
  // loop's own first read comes after `before`).
  const int64_t step = 10 * 1000000 / 60;
  for (size_t n = 0; n < begins.size(); ++n) EXPECT_GE(begins[n] - before, int64_t(n + 1) * step) << n;
  // The first frame's sleep ended late (clock reads step 5 ms): the later
  // frames keep their steps from when it began, not from when it was due.
  for (size_t n = 1; n < begins.size(); ++n) EXPECT_GE(begins[n] - begins[0], int64_t(n) * step - 10) << n;
  // Without the fixed rate the same clock gives measured, clamped steps.
  ScriptedApp free;
  free.maxFrames = 2;
  free.Run();
  ASSERT_EQ(free.updates.size(), 2u);
  EXPECT_NE(free.updates[1], 1.0f / 60.0f);
}

TEST_F(Application, AnUnpacedFixedFrameRateStepsExactlyWithoutWaiting) {
  ScriptedApp app;
  app.SetFixedFrameRate(60, false);
  app.maxFrames = 6;
  std::vector<int64_t> begins;
  app.onFrame = [&](int) { begins.push_back(g_ticks); };
  // Each clock read is 0.1 ms later; frames take no time of their own. (How
  // often a frame reads the clock varies: waits on the drawing threads are
  // timed only when they happen.)
  g_ticksPerRead = 1000;
  app.Run();
  ASSERT_EQ(app.updates.size(), 6u);
  for (float dt : app.updates) EXPECT_EQ(dt, 1.0f / 60.0f);
  ASSERT_EQ(begins.size(), 6u);
  // A paced loop would space the six frames five steps apart.
  const int64_t step = 10 * 1000000 / 60;
  EXPECT_LT(begins.back() - begins.front(), 5 * step / 2);
}

namespace {
std::string g_debugText;
void CaptureDebug(const char* text) { g_debugText += text; }
}  // namespace

// A frame over a second says so, with the scheduler's figures for the main
// thread and what it waited on in it; a frame of just a second, and the
// frames around, say nothing. Without the scheduler's figures the line gives
// the waits alone.
TEST_F(Application, AFrameOverASecondIsToldWithWhereItsTimeWent) {
  const std::string waits =
      " it waited 0 ms on the drawing threads, 1400 ms on a file, 0 ms on the movie's thread, 0 ms on the display's "
      "refresh, 0 ms on the graphics driver, 0 ms on the least frame step\n";
  for (const bool known : {true, false}) {
    SCOPED_TRACE(known);
    ScriptedApp app;
    app.maxFrames = 3;
    g_threadTimesKnown = known;
    g_threadTimes = {5000000, 7000000};
    app.onFrame = [&](int frame) {
      if (frame == 0) AdvanceMicroseconds(1000000);
      if (frame == 1) {
        os::WaitScope file(os::kWaitFile);
        AdvanceMicroseconds(1400000);
        g_threadTimes.running += 90000;
        g_threadTimes.runnable += 1200000;  // kept off its processor inside the read
      }
      if (frame == 1) AdvanceMicroseconds(120000);
    };
    g_debugText.clear();
    const os::DebugOutputSink previous = os::SetDebugOutputSink(&CaptureDebug);
    app.Run();
    os::SetDebugOutputSink(previous);
    EXPECT_EQ(g_debugText, "[fApplication] frame 2 took 1520 ms;" +
                               std::string(known ? " it ran 90 ms, was ready to run but kept off its processor by "
                                                   "other work for 1200 ms and slept 230 ms;"
                                                 : "") +
                               waits);
  }
}

// A frame shorter than 10 ms advances the game by 10 ms and sleeps out the
// rest, so game time and the clock go together; a longer frame sleeps not at
// all.
TEST_F(Application, AFrameShorterThanTheLeastStepSleepsOutTheRest) {
  const struct {
    int64_t workMicroseconds, stepMicroseconds;
  } cases[] = {{0, 10000}, {3000, 10000}, {9999, 10000}, {10000, 10000}, {25000, 25000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workMicroseconds);
    ScriptedApp app;
    app.maxFrames = 40;
    std::vector<int64_t> begins;
    app.onFrame = [&](int) { begins.push_back(g_ticks); };
    app.onFrameEnd = [&](int) { AdvanceMicroseconds(c.workMicroseconds); };
    app.Run();
    ASSERT_EQ(begins.size(), 40u);
    double gameSeconds = 0;
    for (size_t n = 1; n < app.updates.size(); ++n) gameSeconds += app.updates[n];
    EXPECT_NEAR(gameSeconds, 39 * c.stepMicroseconds * 1e-6, 1e-5);
    EXPECT_EQ(begins.back() - begins.front(), 39 * c.stepMicroseconds * 10);
  }
}

TEST_F(Application, RingAverageOverThirtyFrames) {
  ScriptedApp app;
  app.maxFrames = 40;
  app.onFrameEnd = [](int frame) { AdvanceMicroseconds(frame < 20 ? 20000 : 40000); };
  app.Run();
  EXPECT_EQ(app.RingCount(), 30u);
  // The last 30 entries hold 29 differences: frames 11..39 of the loop.
  double sum = 0;
  for (int f = 11; f <= 39; ++f) sum += (f < 20 ? 20000 : 40000);
  EXPECT_FLOAT_EQ(app.AverageFrameTime(), float(sum * 0.000001 / 29));
}

TEST_F(Application, HooksRunInOrderAndCloseLetsTheFrameFinish) {
  ScriptedApp app;
  app.maxFrames = 100;
  app.onFrame = [](int frame) {
    if (frame == 2) wnd::PostMessage(GetAppWindow(), wnd::WM_CLOSE, 0, 0);
  };
  app.onFrameEnd = [](int) { AdvanceMicroseconds(16000); };
  app.Run();
  EXPECT_EQ(app.frames, 3);  // the closing frame still ran to its end
  std::vector<std::string> last(app.calls.end() - 6, app.calls.end());
  EXPECT_EQ(last, (std::vector<std::string>{"begin", "update", "scene", "render", "end", "frameend"}));
  EXPECT_EQ(GetApplication(), nullptr);  // cleared by Shutdown
}

// Runs the app, 16 ms a frame: the colour the window shows after each frame
// from the frame count `from` on.
std::vector<uint32_t> RunReadingTheWindow(ScriptedApp& app, int from) {
  std::vector<uint32_t> seen;
  app.onFrameEnd = [&](int frames) {
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    if (frames >= from && wnd::ReadWindowPixels(GetAppWindow(), pixels, w, h)) seen.push_back(pixels[0] & 0xFFFFFF);
    AdvanceMicroseconds(16000);
  };
  app.Run();
  return seen;
}

TEST_F(Application, PresentShowsThePreviousFramesImage) {
  ScriptedApp app;
  app.maxFrames = 2;
  app.onFrame = [&](int frame) { app.clearColour = frame == 0 ? 0xFF112233 : 0xFF445566; };
  const std::vector<uint32_t> seen = RunReadingTheWindow(app, 0);
  // Frame 1 presents what frame 0 rendered.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 0x112233u);
}

// Frame f draws colour f + 1 and the window is read after frames 1-4: each
// shows what the frame before drew, unless that frame was held back; a frame
// right after a held one is shown even when it asks to be held.
TEST_F(Application, AHeldBackFrameIsNeverShownAndNeverTwoRunning) {
  struct Case {
    std::vector<int> held;
    std::vector<uint32_t> seen;
  } cases[] = {
      {{}, {1, 2, 3, 4}},
      {{1}, {1, 1, 3, 4}},
      {{1, 2}, {1, 1, 3, 4}},
      {{1, 3}, {1, 1, 3, 3}},
  };
  for (const Case& c : cases) {
    ScriptedApp app;
    app.maxFrames = 5;
    app.onFrame = [&](int frame) {
      app.clearColour = 0xFF000000u | uint32_t(frame + 1);
      app.holdBack = std::count(c.held.begin(), c.held.end(), frame) > 0;
    };
    EXPECT_EQ(RunReadingTheWindow(app, 2), c.seen)
        << c.held.size() << " held, the first " << (c.held.empty() ? -1 : c.held[0]);
  }
}

TEST_F(Application, AltEnterTogglesOnceAndNotWithShiftOrCtrl) {
  struct Case {
    bool withShift;
    int expectedToggles;
  } cases[] = {{false, 1}, {true, 0}};
  for (const Case& c : cases) {
    ScriptedApp app;
    app.maxFrames = 6;
    app.onFrame = [&](int frame) {
      if (frame == 1) {
        if (c.withShift) dinput::InjectKey(0x2A, true);
        dinput::InjectKey(0x38, true);   // Alt
        dinput::InjectKey(0x1C, true);   // Enter, then held across frames
      }
    };
    app.onFrameEnd = [](int) { AdvanceMicroseconds(16000); };
    app.Run();
    EXPECT_EQ(app.toggles, c.expectedToggles) << c.withShift;
    dinput::InjectKey(0x1C, false);
    dinput::InjectKey(0x38, false);
    dinput::InjectKey(0x2A, false);
  }
}

// Windowed, the back buffer has config.xml's size and the aspect is its ratio;
// full screen takes the desktop's mode whatever config.xml asks for.
TEST_F(Application, DeviceIsWindowedAtTheConfiguredSizeOrFullScreenInTheDesktopMode) {
  for (bool fullScreen : {false, true}) {
    SCOPED_TRACE(fullScreen ? "full screen" : "windowed");
    dir.WriteConfig(std::string("<config><display width=\"320\" height=\"256\" fullscreen=\"") +
                    (fullScreen ? "true" : "false") + "\"/></config>");
    ScriptedApp app;
    f3dDisplayMode desktop{};
    uint32_t width = 0, height = 0;
    float aspect = 0;
    app.onFrame = [&](int) {
      ASSERT_TRUE(app.GraphicsSystem()->GetDisplayMode(0, -1, &desktop));
      width = app.BackBufferSurface()->Width();
      height = app.BackBufferSurface()->Height();
      aspect = app.AspectRatio();
    };
    app.Run();
    ASSERT_EQ(app.frames, 1);
    if (fullScreen) {
      ASSERT_NE(desktop.width, 320u);  // else the case shows nothing
      EXPECT_EQ(width, desktop.width);
      EXPECT_EQ(height, desktop.height);
      EXPECT_FLOAT_EQ(aspect, desktop.aspect);
    } else {
      EXPECT_EQ(width, 320u);
      EXPECT_EQ(height, 256u);
      EXPECT_FLOAT_EQ(aspect, 1.25f);
    }
  }
}

// The base class's toggle (the game replaces it) places the window again at
// its size with the screen mode turned over.
TEST_F(Application, BaseToggleTurnsTheScreenModeOverAtTheSameSize) {
  ScriptedApp app;
  app.maxFrames = 2;
  std::vector<bool> fullScreen;
  app.onFrame = [&](int) {
    app.fApplication::ToggleFullScreen();
    fullScreen.push_back(AppWindowIsFullScreen());
    EXPECT_EQ(AppWindowWidth(), 320);
    EXPECT_EQ(AppWindowHeight(), 256);
  };
  app.Run();
  EXPECT_EQ(fullScreen, (std::vector<bool>{true, false}));
}

// The display-settings mode is a screen-orientation code: the game's landscape
// code on the landscape logical screen only records itself, a portrait code
// turns the screen and places the window windowed at the turned size.
TEST_F(Application, DisplaySettingsModeIsTheScreenOrientation) {
  ScriptedApp app;
  struct Seen {
    int32_t code;
    uint32_t logicalWidth, logicalHeight;
    int windowWidth, windowHeight;
  };
  std::vector<Seen> seen;
  app.onFrame = [&](int) {
    for (int32_t code : {2, 3}) {
      app.ApplyDisplaySettings(code);
      Seen s{GetScreenOrientation(), 0, 0, AppWindowWidth(), AppWindowHeight()};
      GetLogicalScreenSize(&s.logicalWidth, &s.logicalHeight);
      seen.push_back(s);
    }
  };
  app.Run();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].code, 2);
  EXPECT_EQ(seen[0].logicalWidth, 480u);
  EXPECT_EQ(seen[0].logicalHeight, 320u);
  EXPECT_EQ(seen[0].windowWidth, 320);  // config.xml's size stays
  EXPECT_EQ(seen[0].windowHeight, 256);
  EXPECT_EQ(seen[1].code, 3);
  EXPECT_EQ(seen[1].logicalWidth, 320u);
  EXPECT_EQ(seen[1].logicalHeight, 480u);
  EXPECT_EQ(seen[1].windowWidth, 320);
  EXPECT_EQ(seen[1].windowHeight, 480);
  EXPECT_FALSE(AppWindowIsFullScreen());
}

TEST_F(Application, WindowFailureRunsNoFrame) {
  ScriptedApp app;
  wnd::FailNextWindowCreation();
  app.Run();
  EXPECT_FALSE(app.IsRunning());
  EXPECT_EQ(app.frames, 0);
  EXPECT_TRUE(app.calls.empty());
  EXPECT_EQ(GetAppWindow(), nullptr);
  // Everything was stopped: a new application starts cleanly.
  ScriptedApp again;
  again.Run();
  EXPECT_EQ(again.frames, 1);
}

TEST_F(Application, DeviceFailureRunsNoFrameAndReleasesTheGraphicsSystem) {
  ScriptedApp app;
  d3d9FailDeviceCreations(2);  // both attempts
  app.Run();
  EXPECT_FALSE(app.IsRunning());
  EXPECT_EQ(app.frames, 0);
  EXPECT_EQ(app.GraphicsSystem(), nullptr);
  EXPECT_EQ(app.Device(), nullptr);
  EXPECT_EQ(GetAppWindow(), nullptr);  // Shutdown still ran in full
}

TEST_F(Application, SecondDeviceAttemptCanSucceed) {
  ScriptedApp app;
  d3d9FailDeviceCreations(1);
  app.Run();
  EXPECT_EQ(app.frames, 1);
}

TEST_F(Application, LostDeviceSkipsRenderingUntilItCanBeReset) {
  ScriptedApp app;
  app.maxFrames = 5;
  app.onFrame = [&](int frame) {
    if (frame == 1) d3d9SetDeviceLost(app.Device()->Device(), true);
    if (frame == 3) d3d9SetDeviceLost(app.Device()->Device(), false);
  };
  app.onFrameEnd = [](int) { AdvanceMicroseconds(16000); };
  app.Run();
  std::vector<std::string> scenes;
  for (const std::string& c : app.calls)
    if (c == "scene" || c == "noscene") scenes.push_back(c);
  EXPECT_EQ(scenes, (std::vector<std::string>{"scene", "noscene", "noscene", "scene", "scene"}));
}

}  // namespace
