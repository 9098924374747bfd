// The game's application object: the white start-up screen, what a frame
// does with and without a game state, a failed start, movies over a fake
// player, registry preferences, the suspend flag and the start-up request.
#include "Code/Game/QuendrickApp.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Code/Game/Camera.h"
#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/GameManager.h"
#include "Code/Game/GameMoviePlayer.h"
#include "Code/Game/GameSteps.h"
#include "Code/Game/Level.h"
#include "Code/Game/Legacy/LegacyGameMode.h"
#include "Code/Game/MusicPlayer.h"
#include "Code/Game/SoundPool.h"
#include "Code/Game/SteamAchievements.h"
#include "Code/Winbox/Audio.h"
#include "core/runtime/fRegistry.h"
#include "core/device/f3dDevice.h"
#include "core/fhttp/fHTTP.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fMemoryCheckpoint.h"
#include "core/runtime/fReport.h"
#include "core/runtime/fWin32Utils.h"
#include "platform/d3d9/d3d9Test.h"
#include "platform/window/wWindow.h"
#include "tests/support/Await.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/LuaChunk.h"
#include "tests/support/TempHome.h"
#include "tools/achievementwriter/AchievementWriter.h"

namespace {

namespace fs = std::filesystem;

// A fresh working directory with a small window's config.xml, and a fresh
// home for the registry, for the life of the object.
class WorkDir {
 public:
  explicit WorkDir(int width = 320, int height = 256) {
    m_previous = fs::current_path();
    m_dir = m_home.MakeFolder("work");
    fs::current_path(m_dir);
    std::ofstream("config.xml") << "<config><display width=\"" << width << "\" height=\"" << height
                                << "\"/></config>";
  }
  ~WorkDir() { fs::current_path(m_previous); }
  void Touch(const std::string& relative) const {
    fs::create_directories((m_dir / relative).parent_path());
    std::ofstream(m_dir / relative) << "x";
  }

 private:
  TempHome m_home;
  fs::path m_dir, m_previous;
};

void Collect(const char* name, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(name); }

size_t Count(const std::vector<std::string>& steps, const std::string& name) {
  return size_t(std::count(steps.begin(), steps.end(), name));
}

class TestApp : public QuendrickApp {
 public:
  // The audio layer starts once a process; each test application starts it afresh.
  TestApp() { Audio_TestReset(); }
  void FrameBegin() override {
    if (onFrame) onFrame(frames);
  }
  void Render() override {
    QuendrickApp::Render();
    if (paintRed) m_device->Clear(0x01, 0xFFFF0000u, 1.0f, 0);
    if (paint) m_device->Clear(0x01, paint, 1.0f, 0);
  }
  void FrameEnd() override {
    QuendrickApp::FrameEnd();
    if (onFrameEnd) onFrameEnd(frames);
    ++frames;
  }
  fString ReadGameUuid() override { return uuid; }

  uint32_t BackBufferPixel() {
    std::vector<uint8_t> rgba;
    UINT w = 0, h = 0;
    if (!d3d9ReadSurfaceRGBA(BackBufferSurface()->Surface(), rgba, w, h)) return 0;
    const uint8_t* p = &rgba[(h / 2 * w + w / 2) * 4];
    return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }

  // The middle pixel of the last presented frame.
  uint32_t PresentedPixel() {
    std::vector<uint32_t> pixels;
    UINT w = 0, h = 0;
    if (!d3d9GetPresentedFrame(m_device->Device(), pixels, w, h)) return 0;
    return pixels[h / 2 * w + w / 2];
  }

  std::function<void(int)> onFrame, onFrameEnd;
  int frames = 0;
  bool paintRed = false;
  uint32_t paint = 0;  // what the frame draws over its picture, when not 0
  fString uuid;
};

class QuendrickAppTest : public ::testing::Test {
 protected:
  // The audio layer starts once a process, and RunApplication starts it as
  // the game does: each test begins with it down.
  void SetUp() override { Audio_TestReset(); }
  void TearDown() override {
    SetGameStepSink(nullptr, nullptr);
    g_subGameAdvanced = 0;
  }
  void Record() { SetGameStepSink(Collect, &steps); }
  WorkDir dir;
  std::vector<std::string> steps;
};

TEST_F(QuendrickAppTest, FramesStayWhiteUntilTheFirstStateHasAdvancedItsSubGame) {
  TestApp app;
  app.paintRed = true;  // what the frame itself draws, under the blank
  app.SetFrameLimit(5);
  std::vector<uint32_t> pixels;
  std::vector<bool> blank;
  app.onFrame = [&](int frame) {
    if (frame == 2) g_subGameAdvanced = 1;
  };
  app.onFrameEnd = [&](int) {
    pixels.push_back(app.BackBufferPixel());
    blank.push_back(app.HasStartupBlank());
  };
  app.Run();
  EXPECT_EQ(pixels, (std::vector<uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u}));
  EXPECT_EQ(blank, (std::vector<bool>{true, true, false, false, false}));
}

// The sub-game of a state whose players have no camera yet.
class FakeSubGame : public SubGame {
 public:
  int32_t GetSlotOfActivePlayer(int32_t) override { return 1; }
  int32_t GetPlayerIndexForSlot(int32_t slot) override { return slot - 1; }
  void RenderOverlay() override { ++overlays; }
  int overlays = 0;
};

class FakeState : public LegacyGameMode {
 public:
  void Advance(float) override {}
  bool AdvancesWhilePaused() override { return false; }
  void SetPaused(bool) override {}
  int32_t GetControllerType() override { return 0; }
  void HandleControlInput(int32_t, GameController*) override {}
  void SyncFades() override {}
  FadeRequest* GetFadeRequest() override { return nullptr; }
  bool AllowsExit() override { return true; }
  SubGame* GetSubGame() override { return subGame; }
  SubGame* subGame = nullptr;
};

TEST_F(QuendrickAppTest, FogAndBloomFollowAGameStateWithASubGame) {
  struct Case {
    bool withState;
    size_t fogSteps;
  } cases[] = {{false, 0}, {true, 2}};
  for (const Case& c : cases) {
    FakeSubGame subGame;
    TestApp app;
    app.SetFrameLimit(2);
    f3dxCamera before;  // as the render set-up left it
    app.onFrame = [&](int frame) {
      if (frame == 0) before = app.ViewCamera();
      if (frame == 0 && c.withState) {
        FakeState* state = new FakeState;
        state->subGame = &subGame;
        app.GetGameManager()->AdoptState(state);
      }
    };
    steps.clear();
    Record();
    app.Run();
    SetGameStepSink(nullptr, nullptr);
    EXPECT_EQ(Count(steps, "QuendrickApp::ApplyFogSettings"), c.fogSteps) << c.withState;
    EXPECT_EQ(Count(steps, "QuendrickApp::ApplyBloomSettings"), c.fogSteps) << c.withState;
    EXPECT_EQ(size_t(subGame.overlays), c.fogSteps);
    EXPECT_EQ(Count(steps, "GameManager::Advance"), 2u);
    EXPECT_EQ(Count(steps, "frAnimEndFrame"), 4u);  // Render and the frame's end
    // no player camera exists, so the view camera keeps its defaults
    const f3dxCamera& view = app.ViewCamera();
    EXPECT_EQ(std::memcmp(&view.forward, &before.forward, sizeof(Vec4) * 4), 0);
    EXPECT_EQ(view.fieldOfView, before.fieldOfView);
  }
}

// A level made in a frame's advance is drawn in that frame before its own
// first advance, in the next frame: that picture is never shown, in one view
// or split between two players. Frame f draws colour f + 1; the level comes
// at frame 2. One that never advances holds back its first frame only, then
// every other one: the screen never stands still.
TEST_F(QuendrickAppTest, AFrameDrawnBeforeItsLevelAdvancedIsNeverShown) {
  struct Case {
    bool split, advances;
    std::vector<uint32_t> shown;  // after frames 1-5
  } cases[] = {
      {false, true, {1, 2, 2, 4, 5}},
      {true, true, {1, 2, 2, 4, 5}},
      {false, false, {1, 2, 2, 4, 4}},
  };
  for (const Case& c : cases) {
    FakeSubGame subGame;
    if (c.split) subGame.SetSplitScreen(7, 2);
    Level level("L09_Nowhere", nullptr, nullptr, nullptr, nullptr);
    TestApp app;
    app.SetFrameLimit(6);
    std::vector<uint32_t> shown;
    app.onFrame = [&](int frame) {
      if (frame == 0) {
        g_subGameAdvanced = 1;
        FakeState* state = new FakeState;
        state->subGame = &subGame;
        app.GetGameManager()->AdoptState(state);
      }
      app.paint = 0xFF000000u | uint32_t(frame + 1);
      if (frame == 2) SetCurrentLevel(&level);
      if (frame == 3 && c.advances) level.Advance(1.0f / 60.0f);
    };
    app.onFrameEnd = [&](int frame) {
      if (frame >= 1) shown.push_back(app.PresentedPixel() & 0xFFFFFFu);
    };
    steps.clear();
    Record();
    app.Run();
    SetGameStepSink(nullptr, nullptr);
    SetCurrentLevel(nullptr);
    EXPECT_EQ(shown, c.shown) << "split " << c.split << ", advances " << c.advances;
    if (c.split) {
      EXPECT_GT(Count(steps, "fFragmentRenderLayer::RunFrame"), 6u) << "no frame was split";
    }
  }
}

TEST(ViewCamera, BasisFromAPlayersCameraIsOrthonormal) {
  struct Case {
    Vec4 up, forward;
    Vec4 right, newUp, newForward;
  } cases[] = {
      {{0, 1, 0, 0}, {0, 0, 2, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},  // forward normalised
      {{0, 1, 1, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},  // a tilted up is squared
      {{0, 1, 0, 0}, {3, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Camera camera(0);
    camera.up = c.up;
    camera.forward = c.forward;
    camera.position = Vec4{1, 2, 3, 1};
    camera.fieldOfView = 0.9f;
    f3dxCamera view;
    view.dirty = 0;
    CopyGameCameraToView(camera, view);
    const Vec4* got[] = {&view.right, &view.up, &view.forward};
    const Vec4* want[] = {&c.right, &c.newUp, &c.newForward};
    for (int row = 0; row < 3; ++row) {
      EXPECT_FLOAT_EQ(got[row]->x, want[row]->x) << row;
      EXPECT_FLOAT_EQ(got[row]->y, want[row]->y) << row;
      EXPECT_FLOAT_EQ(got[row]->z, want[row]->z) << row;
    }
    EXPECT_EQ(view.position.z, 3.0f);
    EXPECT_EQ(view.fieldOfView, 0.9f);
    EXPECT_EQ(view.dirty, uint32_t(f3dxCamera::kDirtyAll));
  }
}

TEST_F(QuendrickAppTest, ANoDeviceStartStopsAfterTheBaseAndTheProgramFails) {
  struct Case {
    const char* what;
    std::function<void()> fail;
  } cases[] = {
      {"device", [] { d3d9FailDeviceCreations(2); }},
      {"window", [] { wnd::FailNextWindowCreation(); }},
  };
  for (const Case& c : cases) {
    steps.clear();
    Record();
    c.fail();
    EXPECT_EQ(RunApplication(3), 1) << c.what;
    EXPECT_EQ(steps, (std::vector<std::string>{"QuendrickApp::SetProcessFlags", "fApplication::Initialise",
                                                "fApplication::Shutdown"}))
        << c.what;
    EXPECT_EQ(GetApplication(), nullptr);
  }
  SetGameStepSink(nullptr, nullptr);
  EXPECT_EQ(RunApplication(1), 0);  // and a start that works afterwards
}

// The kit's reports answer on stderr until the game puts its window's box
// in; each box the game shows is also a step of its log, on one line.
TEST_F(QuendrickAppTest, RunningInstallsTheWindowsReportDisplay) {
  const ReportDisplay saved = ReportGetDisplay();
  ReportSetDisplay({nullptr, nullptr});
  EXPECT_EQ(RunApplication(1), 0);
  EXPECT_EQ(ReportGetDisplay().isFullScreen, &AppWindowIsFullScreen);
  ASSERT_NE(ReportGetDisplay().messageBox, nullptr);
  steps.clear();
  Record();
  EXPECT_EQ(ReportGetDisplay().messageBox("Runtime Error", "[Game] Error:\nthe file x is missing", 0), 1);
  SetGameStepSink(nullptr, nullptr);
  EXPECT_EQ(steps, std::vector<std::string>{"MessageBox Runtime Error: [Game] Error: the file x is missing"});
  ReportSetDisplay(saved);
}

// ---- movies ----

struct MovieRecord {
  std::vector<std::string> calls;
  std::string path;
  bool playFails = false;
  f3dTexture* frame = nullptr;
};
MovieRecord g_movie;

class FakeMovie : public fMovie2Player {
 public:
  ~FakeMovie() override { g_movie.calls.push_back("delete"); }
  bool Open() override { return Set("Open", kMovie2Opened); }
  bool CreateResources() override { return Set("CreateResources", kMovie2Ready); }
  f3dTexture* Draw() override { return g_movie.frame; }
  const fMovie2TextureSet* Update() override { return nullptr; }
  int32_t Unused5(int32_t, int32_t) override { return 0; }
  int32_t Unused6(int32_t, int32_t, int32_t) override { return -1; }
  void SetVolume(float) override {}
  float GetVolume() override { return 1.0f; }
  int64_t GetPosition() override { return 0; }
  bool Close() override { return Set("Close", kMovie2Closed); }
  bool Stop() override {
    if (state < kMovie2Ready || state > 5) return false;
    return Set("Stop", kMovie2Stopped);
  }
  bool Play() override { return Set("Play", g_movie.playFails ? kMovie2Failed : kMovie2Playing); }
  bool Pause() override { return Set("Pause", kMovie2Paused); }
  bool Resume() override { return Play(); }
  bool Rewind() override { return Set("Rewind", kMovie2Ready); }
  uint32_t GetState() override { return state; }
  void Unused17() override {}
  void Unused18() override {}

 private:
  bool Set(const char* call, uint32_t next) {
    g_movie.calls.push_back(call);
    state = next;
    return true;
  }
  uint32_t state = kMovie2Closed;
};

fMovie2Player* MakeFakeMovie(const fString& path, f3dDevice*, fMovie2VolumeController*, f3dxContext*) {
  g_movie.path = path.CStr();
  return new FakeMovie;
}

// An application that has started but runs no frame loop: the test calls
// Render itself.
class MovieTest : public QuendrickAppTest {
 protected:
  void SetUp() override {
    g_movie = MovieRecord{};
    SetMoviePlayerFactory(MakeFakeMovie);
    app.Initialise();
    ASSERT_TRUE(app.Started());
    g_movie.frame = app.Device()->CreateTexture(kF3dFormatA8R8G8B8, 64, 48, 1, 0);
  }
  void TearDown() override {
    if (g_movie.frame) g_movie.frame->Release();  // before its device goes
    g_movie.frame = nullptr;
    app.Shutdown();
    SetMoviePlayerFactory(nullptr);
    QuendrickAppTest::TearDown();
  }
  // Renders until the player is gone (at most ten frames); how many it took.
  int RendersUntilDone() {
    for (int n = 1; n <= 10; ++n) {
      app.Render();
      if (app.IsMoviePlaybackDone()) return n;
    }
    return -1;
  }
  TestApp app;
};

TEST_F(MovieTest, FileFollowsTheAspectAndFallsBackToThePlainName) {
  dir.Touch("Videos/intro_32.wmv");
  dir.Touch("Videos/intro_43.wmv");
  dir.Touch("Videos/intro.wmv");
  dir.Touch("Videos/outro.wmv");
  struct Case {
    const char* name;
    float aspect;
    const char* path;
  } cases[] = {
      {"intro", 1.6f, "Videos/intro_32.wmv"},
      {"intro", 4.0f / 3.0f, "Videos/intro_43.wmv"},
      {"intro", 1.4142135f, "Videos/intro_32.wmv"},
      {"outro", 1.6f, "Videos/outro.wmv"},
      {"outro", 4.0f / 3.0f, "Videos/outro.wmv"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(ChooseMovieFile(fString(c.name), c.aspect).CStr(), c.path) << c.name << " " << c.aspect;

  // the application asks with its own display's aspect (320 x 256: 1.25)
  EXPECT_TRUE(app.CanPlayMovieFile(fString("intro")));
  EXPECT_FALSE(app.CanPlayMovieFile(fString("credits")));
  app.PlayMovieFile(fString("intro"), true, 0, 0);
  EXPECT_EQ(g_movie.path, "Videos/intro_43.wmv");
  // opened and made ready at once
  EXPECT_EQ(g_movie.calls, (std::vector<std::string>{"Open", "CreateResources"}));
  // refused while one exists
  app.PlayMovieFile(fString("outro"), true, 0, 0);
  EXPECT_EQ(g_movie.path, "Videos/intro_43.wmv");
}

TEST(MovieBackground, ColourIndexTable) {
  struct Case {
    int32_t index;
    uint32_t colour;
  } cases[] = {{0, 0xFF000000u},  {16, 0xFF000000u}, {-1, 0xFF000000u}, {1, 0xFF404040u},
               {3, 0xFFFFFFFFu},  {5, 0xFFFF0000u},  {14, 0x00000000u}, {15, 0xFFC3C8CCu}};
  for (const Case& c : cases) EXPECT_EQ(MovieBackgroundColour(c.index), c.colour) << c.index;
}

TEST(MovieLayout, FitModesPlaceTheFrame) {
  struct Case {
    int32_t fitMode;
    float frameWidth, frameHeight;
    MovieFrameLayout layout;
  } cases[] = {
      // screen 320 x 200 (16:10)
      {4, 640, 480, {false, 0, 0, 320, 200}},            // stretched
      {3, 640, 480, {false, 0, -20, 320, 220}},          // 4:3 covers: full width, cut top and bottom
      {3, 1280, 480, {false, -106.66667f, 0, 426.66667f, 200}},  // wide covers: full height
      {0, 640, 480, {true, 26.666666f, 0, 293.33334f, 200}},     // 4:3 fits: full height, bars at the sides
      {1, 1280, 480, {true, 0, 40, 320, 160}},           // wide fits: full width
  };
  for (const Case& c : cases) {
    MovieFrameLayout got = LayOutMovieFrame(c.fitMode, 320, 200, c.frameWidth, c.frameHeight);
    EXPECT_EQ(got.background, c.layout.background) << c.fitMode;
    EXPECT_FLOAT_EQ(got.left, c.layout.left) << c.fitMode;
    EXPECT_FLOAT_EQ(got.top, c.layout.top) << c.fitMode;
    EXPECT_FLOAT_EQ(got.right, c.layout.right) << c.fitMode;
    EXPECT_FLOAT_EQ(got.bottom, c.layout.bottom) << c.fitMode;
  }
}

TEST_F(MovieTest, OnlyFitModesThreeAndFourDrawNoBackgroundFirst) {
  struct Case {
    int32_t fitMode;
    bool background;
  } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {4, false}, {5, true}};
  for (const Case& c : cases) {
    app.PlayMovieFile(fString("intro"), false, c.fitMode, 5);
    steps.clear();
    Record();
    app.Render();  // ready: playback starts and the first frame is drawn
    SetGameStepSink(nullptr, nullptr);
    std::vector<std::string> drawn;
    for (const std::string& s : steps)
      if (s.rfind("GameGUI::", 0) == 0) drawn.push_back(s.substr(0, s.find(' ')));
    std::vector<std::string> expected = {"GameGUI::DrawBegin", "GameGUI::DrawTexturedQuad", "GameGUI::DrawEnd"};
    if (c.background) expected.insert(expected.begin() + 1, "GameGUI::DrawQuadAlpha");
    EXPECT_EQ(drawn, expected) << c.fitMode;
    if (c.background) {
      EXPECT_EQ(Count(steps, "GameGUI::DrawQuadAlpha FFFF0000"), 1u) << c.fitMode;
    }
    app.StopMoviePlayback();
    EXPECT_EQ(RendersUntilDone(), 2);
  }
}

// The frame is placed in the GUI's coordinate area, the screen rectangle
// (before any sub-game frame: x 0..1 across, y -1..0 up the screen), with
// its first row at the top: the GUI's quad takes texture rows upwards, so
// the top edge goes in as the quad's first y. Screen 320 x 256, frame 64 x 48;
// every edge half a pixel up and left (x - 1/640, y + 1/512), between pixels.
TEST_F(MovieTest, TheFrameIsPlacedInTheScreenRectangle) {
  struct Case {
    int32_t fitMode;
    const char* quad;
  } cases[] = {
      // stretched over the area
      {4, "GameGUI::DrawTexturedQuad -0.0015625 0.00195312 0.998438 -0.998047"},
      // 4:3 fits: full width, bands above and below
      {0, "GameGUI::DrawTexturedQuad -0.0015625 -0.0292969 0.998438 -0.966797"},
      // 4:3 covers: full height, cut at the sides
      {3, "GameGUI::DrawTexturedQuad -0.0348958 0.00195312 1.03177 -0.998047"},
  };
  for (const Case& c : cases) {
    app.PlayMovieFile(fString("intro"), false, c.fitMode, 5);
    steps.clear();
    Record();
    app.Render();
    SetGameStepSink(nullptr, nullptr);
    EXPECT_EQ(Count(steps, c.quad), 1u) << c.fitMode;
    EXPECT_EQ(Count(steps, "GameGUI::DrawQuadAlpha FFFF0000"), c.fitMode == 0 ? 1u : 0u) << c.fitMode;
    app.StopMoviePlayback();
    EXPECT_EQ(RendersUntilDone(), 2);
  }
}

TEST_F(MovieTest, TwoStopsInAFrameActAsOne) {
  for (int stops : {1, 2}) {
    g_movie.calls.clear();
    app.PlayMovieFile(fString("intro"), false, 0, 0);
    app.Render();
    for (int i = 0; i < stops; ++i) app.StopMoviePlayback();
    EXPECT_FALSE(app.IsMoviePlaybackDone());
    EXPECT_EQ(RendersUntilDone(), 2) << stops;
    std::vector<std::string> tail(g_movie.calls.end() - 3, g_movie.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Stop", "Close", "delete"})) << stops;
    EXPECT_EQ(Count(g_movie.calls, "Stop"), 1u);
  }
}

TEST_F(MovieTest, AFailedPlayerIsClosedAndGoneAfterTwoRenders) {
  g_movie.playFails = true;
  app.PlayMovieFile(fString("intro"), false, 0, 0);
  EXPECT_EQ(RendersUntilDone(), 2);
  EXPECT_EQ(g_movie.calls,
            (std::vector<std::string>{"Open", "CreateResources", "Play", "Close", "delete"}));
}

// The scripts' movie calls reach the application: the fit mode and colour
// rounded, a second play refused while one exists, the stop ending the
// movie within two renders, and the splash's end signing the user in.
TEST_F(MovieTest, ScriptsPlayAndStopMoviesAndEndTheSplash) {
  dir.Touch("Videos/intro.wmv");
  dir.Touch("Videos/outro.wmv");
  GameLuaEnvironment* lua = GameLuaEnvironment::Get();
  ASSERT_NE(lua, nullptr);
  lua_State* L = lua->GetState();
  ASSERT_EQ(RunLuaChunk(L, "LuaLib.PlayMovieFile('intro', false, 2.6, 5.4)"), "");
  EXPECT_EQ(g_movie.path, "Videos/intro.wmv");
  EXPECT_EQ(app.MovieBackground(), MovieBackgroundColour(5));
  EXPECT_FALSE(app.IsMoviePlaybackDone());
  ASSERT_EQ(RunLuaChunk(L, "LuaLib.PlayMovieFile('outro', false, 0, 0)"), "");
  EXPECT_EQ(g_movie.path, "Videos/intro.wmv");
  steps.clear();
  Record();
  app.Render();
  SetGameStepSink(nullptr, nullptr);
  // Fit mode 3 (2.6 rounded) draws the frame without a background.
  EXPECT_EQ(std::count_if(steps.begin(), steps.end(),
                          [](const std::string& s) { return s.rfind("GameGUI::DrawQuadAlpha", 0) == 0; }),
            0);
  EXPECT_EQ(std::count_if(steps.begin(), steps.end(),
                          [](const std::string& s) { return s.rfind("GameGUI::DrawTexturedQuad", 0) == 0; }),
            1);
  ASSERT_EQ(RunLuaChunk(L, "LuaLib.StopMoviePlayback()"), "");
  EXPECT_EQ(g_movie.calls.back(), "Pause");
  EXPECT_EQ(RendersUntilDone(), 2);

  ASSERT_NE(g_platformServices, nullptr);
  PlatformUserNames names;
  EXPECT_FALSE(g_platformServices->GetUserNames(&names)) << "nobody signed in before the splash ends";
  ASSERT_EQ(RunLuaChunk(L, "LuaLib.OnSplashMovieFinished()"), "");
  EXPECT_TRUE(g_platformServices->GetUserNames(&names));
  EXPECT_FALSE(names.userId.IsEmpty());
}

// ---- preferences, suspend ----

TEST_F(QuendrickAppTest, SlowMotionWrittenByOneProcessReadsBackInTheNext) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    QuendrickApp writer;
    writer.SetSlowMotionLevelSetting(3);
    writer.SetDPadPositionSetting(0);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  QuendrickApp reader;
  reader.ReadRegistrySettings();
  EXPECT_EQ(reader.GetSlowMotionLevelSetting(), 3);
  EXPECT_EQ(reader.GetDPadPositionSetting(), 0);
  EXPECT_EQ(reader.GetControlMethodSetting(), 0);  // never written: its default
}

TEST_F(QuendrickAppTest, DefaultsWithoutStoredPreferences) {
  QuendrickApp app;
  app.SetControlMethodSetting(2);
  app.ReadRegistrySettings();  // stored now, so it stays
  EXPECT_EQ(app.GetControlMethodSetting(), 2);
  EXPECT_EQ(app.GetSlowMotionLevelSetting(), 1);
  EXPECT_EQ(app.GetDPadPositionSetting(), 1);
}

TEST_F(QuendrickAppTest, NamedPreferences) {
  QuendrickApp app;
  int32_t value = 1234;
  EXPECT_FALSE(app.GetNamedPreference(fString("Quillmoor:Missing"), &value));
  EXPECT_EQ(value, 1234);
  app.SetNamedPreference(fString("Quillmoor:Level"), -7);
  EXPECT_TRUE(app.GetNamedPreference(fString("Quillmoor:Level"), &value));
  EXPECT_EQ(value, -7);
  // an empty name is a name like any other
  app.SetNamedPreference(fString(), 5);
  EXPECT_TRUE(app.GetNamedPreference(fString(), &value));
  EXPECT_EQ(value, 5);
  EXPECT_TRUE(app.GetNamedPreference(fString("Quillmoor:Level"), &value));
  EXPECT_EQ(value, -7);
}

// Scripts choose the names, which the user's registry file keeps for good:
// a long name or a new one past the count is refused; kept ones still change.
TEST_F(QuendrickAppTest, NamedPreferencesAreBoundedInLengthAndNumber) {
  QuendrickApp app;
  int32_t value = 0;
  const std::string longest(QuendrickApp::kMaxPreferenceNameLength, 'n');
  app.SetNamedPreference(fString((longest + "n").c_str()), 1);
  EXPECT_FALSE(app.GetNamedPreference(fString((longest + "n").c_str()), &value));
  app.SetNamedPreference(fString(longest.c_str()), 2);
  EXPECT_TRUE(app.GetNamedPreference(fString(longest.c_str()), &value));
  for (int i = 0; i < 300; ++i) app.SetNamedPreference(fString(("p" + std::to_string(i)).c_str()), i);
  EXPECT_EQ(CountRegistrySettings(), QuendrickApp::kMaxPreferences);
  EXPECT_FALSE(app.GetNamedPreference(fString("p299"), &value));
  app.SetNamedPreference(fString("p0"), 99);
  EXPECT_TRUE(app.GetNamedPreference(fString("p0"), &value));
  EXPECT_EQ(value, 99);
}

TEST_F(QuendrickAppTest, HasBeenSuspendedAnswersTrueOnce) {
  QuendrickApp app;
  EXPECT_FALSE(HasBeenSuspended());
  app.NotifySuspended();
  EXPECT_TRUE(HasBeenSuspended());
  EXPECT_FALSE(HasBeenSuspended());
}

// ---- the start-up request ----

// Takes one connection, keeps its request line and holds the answer back
// until released.
class HoldingServer {
 public:
  HoldingServer() {
    m_listen = ListenOnLoopback(4, &m_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~HoldingServer() {
    Release();
    shutdown(m_listen, SHUT_RDWR);
    close(m_listen);
    m_thread.join();
  }
  int Port() const { return m_port; }
  void Release() { m_released = true; }
  std::string RequestLine() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_line;
  }
  std::string AwaitRequestLine() {
    const Awaited line = Await([this] { return !RequestLine().empty(); }, 10);
    EXPECT_TRUE(line.done) << "no request line reached the server in " << line.seconds << " s";
    return RequestLine();
  }

 private:
  void Serve() {
    int c = accept(m_listen, nullptr, nullptr);
    if (c < 0) return;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, size_t(n));
    }
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_line = request.substr(0, request.find("\r\n"));
    }
    while (!m_released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const char response[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    send(c, response, sizeof response - 1, MSG_NOSIGNAL);
    close(c);
  }

  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_released{false};
  std::thread m_thread;
  std::mutex m_mutex;
  std::string m_line;
};

TEST_F(QuendrickAppTest, TouchRequestGoesOutAndIsNotAwaited) {
  HoldingServer server;
  GetStartupRequestSettings().host = "127.0.0.1";
  GetStartupRequestSettings().port = server.Port();
  TestApp app;
  app.uuid = "00112233445566778899aabbccddeeff";
  app.Initialise();
  // Initialise has returned while the server still holds its answer.
  EXPECT_EQ(server.AwaitRequestLine(),
            "POST /2.0/touch?uuid=00112233445566778899aabbccddeeff&gameId=7 HTTP/1.1");
  ASSERT_NE(app.TouchConnection(), nullptr);
  EXPECT_EQ(app.TouchConnection()->PendingCount(), 1u);
  server.Release();
  app.Shutdown();
  GetStartupRequestSettings() = StartupRequestSettings{};
}

TEST_F(QuendrickAppTest, WithoutAHostNoConnectionIsMade) {
  GetStartupRequestSettings() = StartupRequestSettings{};
  ASSERT_TRUE(TouchHost().IsEmpty());  // the build names none
  TestApp app;
  app.uuid = "00112233445566778899aabbccddeeff";
  app.Initialise();
  EXPECT_EQ(app.TouchConnection(), nullptr);
  app.Shutdown();
}

}  // namespace

namespace {

// The program's own factory: the kit player, which cannot open a missing file
// and is gone after two renders like any player that never plays.
TEST_F(MovieTest, TheKitPlayerOfAMissingFileIsGoneAfterTwoRenders) {
  SetMoviePlayerFactory(nullptr);
  app.PlayMovieFile(fString("missing"), false, 0, 0);
  EXPECT_FALSE(app.IsMoviePlaybackDone());
  EXPECT_EQ(RendersUntilDone(), 2);
  EXPECT_TRUE(g_movie.calls.empty());  // the fake was never made
}

}  // namespace

namespace {

// A host that refuses the connection: the request fails on its own and the
// game starts, runs and stops as without one.
TEST_F(QuendrickAppTest, ARefusedTouchRequestChangesNothing) {
  int port = 0;
  close(ListenOnLoopback(1, &port));  // a port nothing listens on now
  GetStartupRequestSettings().host = "127.0.0.1";
  GetStartupRequestSettings().port = port;
  TestApp app;
  app.SetFrameLimit(3);
  app.Run();
  GetStartupRequestSettings() = StartupRequestSettings{};
  EXPECT_TRUE(app.Started());
  EXPECT_EQ(app.frames, 3);
}

// The platform object lives from start-up to shut-down with the application
// as its listener; signing in after the splash asks for the statistics, and
// the frame's update delivers them.
TEST_F(QuendrickAppTest, TheSplashSignInAsksForTheStatisticsThatAFrameDelivers) {
  std::ofstream("steam_appid.txt") << "480\n";
  std::string error;
  ASSERT_TRUE(WriteAchievementDefinitions("steam_achievements.txt", {"ACH_A"}, &error)) << error;
  unsetenv("STEAM_OFFLINE");
  TestApp app;
  app.SetFrameLimit(3);
  SteamAchievements* set = nullptr;
  bool listening = false, receivedAfterFirstFrame = false;
  app.onFrame = [&](int frame) {
    if (frame != 0) return;
    ASSERT_NE(g_platformServices, nullptr);
    listening = g_platformServices->Listener() == &app;
    set = static_cast<SteamAchievements*>(g_platformServices->GetAchievementSet());
    app.OnSplashMovieFinished();
  };
  app.onFrameEnd = [&](int frame) {
    if (frame == 0 && set) receivedAfterFirstFrame = set->StatsReceived() && set->Find("ACH_A");
  };
  app.Run();
  EXPECT_TRUE(listening);
  EXPECT_TRUE(receivedAfterFirstFrame);
  EXPECT_EQ(g_platformServices, nullptr);  // deleted at shut-down
}

// The overlay pauses the music and every sound while it is open, nested
// with any other pause (the loading state makes its own), and its closing
// gives both back.
struct PauseCounts {
  int32_t sounds, music;
  static PauseCounts Now() {
    return {SoundPool::Get() ? SoundPool::Get()->PauseCount() : -100,
            MusicPlayer::Get() ? MusicPlayer::Get()->PauseCount() : -100};
  }
};

TEST_F(QuendrickAppTest, TheAchievementsOverlayPausesMusicAndSoundsUntilItCloses) {
  std::ofstream("steam_appid.txt") << "480\n";
  std::string error;
  ASSERT_TRUE(WriteAchievementDefinitions("steam_achievements.txt", {"ACH_A"}, &error)) << error;
  unsetenv("STEAM_OFFLINE");
  TestApp app;
  app.SetFrameLimit(3);
  PauseCounts beforeOpen{}, afterOpen{}, beforeClose{}, afterClose{};
  bool withSet = false;
  app.onFrame = [&](int frame) {
    if (frame == 0) {
      withSet = g_platformServices && g_platformServices->GetAchievementSet();
      beforeOpen = PauseCounts::Now();
      app.OpenAchievementsGui();
      afterOpen = PauseCounts::Now();
    }
    if (frame == 2) {
      beforeClose = PauseCounts::Now();
      app.OnAchievementsGuiClosed();
      afterClose = PauseCounts::Now();
    }
  };
  app.Run();
  ASSERT_TRUE(withSet);
  ASSERT_GE(beforeOpen.sounds, 0);
  ASSERT_GE(beforeOpen.music, 0);
  EXPECT_EQ(afterOpen.sounds, beforeOpen.sounds + 1);
  EXPECT_EQ(afterOpen.music, beforeOpen.music + 1);
  EXPECT_EQ(afterClose.sounds, beforeClose.sounds - 1);
  EXPECT_EQ(afterClose.music, beforeClose.music - 1);
}

// Photo mode draws the 3D objects alone: the level list is left out of
// every view while it is on, and back once it is off.
TEST_F(QuendrickAppTest, PhotoModeLeavesTheLevelListOutOfTheViews) {
  TestApp app;
  app.SetFrameLimit(4);
  app.onFrame = [&](int frame) {
    g_photoMode = frame == 1 || frame == 2 ? 1 : 0;
    steps.push_back("frame");
  };
  Record();
  app.Run();
  g_photoMode = 0;
  SetGameStepSink(nullptr, nullptr);
  std::vector<size_t> views(4, 0), levelLists(4, 0);
  int frame = -1;
  for (const std::string& step : steps) {
    if (step == "frame") ++frame;
    if (frame < 0 || frame > 3) continue;
    views[size_t(frame)] += step == "QuendrickApp::RenderView";
    levelLists[size_t(frame)] += step == "LevelList::RenderView";
  }
  for (int f = 0; f < 4; ++f) {
    EXPECT_GT(views[size_t(f)], 0u) << f;
    EXPECT_EQ(levelLists[size_t(f)], f == 1 || f == 2 ? 0u : views[size_t(f)]) << f;
  }
}

// A run takes a memory checkpoint before and after making the application.
TEST_F(QuendrickAppTest, RunningTakesTwoMemoryCheckpointsHere) {
  SetMemoryCheckpoints(true);
  fThreadRecord* record = GetThreadRecord();
  const uint32_t count = record->checkpointCount;
  EXPECT_EQ(RunApplication(1), 0);
  SetMemoryCheckpoints(false);
  MemoryCheckpointRelease();
  EXPECT_EQ(record->checkpointCount, count + 2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(record->checkpointHistory[i].file, nullptr);
    EXPECT_NE(std::strstr(record->checkpointHistory[i].file, "QuendrickApp.cpp"), nullptr) << i;
  }
  EXPECT_GT(record->checkpointHistory[0].line, record->checkpointHistory[1].line);
}

}  // namespace
