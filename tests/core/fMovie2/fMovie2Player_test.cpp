// The movie player: a real movie from Open to the drawn frame and the end,
// the filter's media types and sizes, the frame hand-over rules, the states
// Stop accepts, graph events and failures, and what destruction releases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "core/f3dx/f3dxEffect.h"
#include "core/runtime/fReport.h"
#include "platform/d3d9/d3d9Test.h"
#include "platform/os/osDebug.h"
#include "platform/window/wMessageBox.h"
#include "tests/core/fMovie2/movie_fixture.h"
#include "tests/support/PollUntil.h"
#include "tools/moviewriter/MovieWriter.h"

namespace {

std::vector<BYTE> Frame(int32_t width, int32_t height, BYTE value) {
  return std::vector<BYTE>(size_t(width) * height * 3 / 2, value);
}

// What the conversion effect computes for pixel (x, y): studio-range BT.601,
// chroma sampled bilinearly at the pixel centre with clamped edges.
void ReferencePixel(const DecodedFrame& f, int x, int y, double rgb[3]) {
  const int cw = (f.width + 1) / 2, ch = (f.height + 1) / 2;
  auto chroma = [&](const std::vector<uint8_t>& plane) {
    const double sx = (x + 0.5) / 2 - 0.5, sy = (y + 0.5) / 2 - 0.5;
    const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
    const double fx = sx - x0, fy = sy - y0;
    auto at = [&](int cx, int cy) {
      cx = cx < 0 ? 0 : cx >= cw ? cw - 1 : cx;
      cy = cy < 0 ? 0 : cy >= ch ? ch - 1 : cy;
      return double(plane[size_t(cy) * cw + cx]);
    };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
  };
  const double l = 1.164383 * (f.y[size_t(y) * f.width + x] - 16.0);
  const double u = chroma(f.u) - 128.0, v = chroma(f.v) - 128.0;
  rgb[0] = l + 1.596027 * v;
  rgb[1] = l - 0.812968 * v - 0.391762 * u;
  rgb[2] = l + 2.017232 * u;
  for (int c = 0; c < 3; ++c) rgb[c] = rgb[c] < 0 ? 0 : rgb[c] > 255 ? 255 : rgb[c];
}

// Error reports as the message boxes would show them.
std::vector<std::string> g_boxes;
std::string g_notes;  // the debugger output while captured
void CaptureNote(const char* text) { g_notes += text; }
bool Windowed() { return false; }
int32_t CapturingBox(const char*, const char* text, uint32_t) {
  g_boxes.push_back(text);
  return wnd::IDIGNORE;
}

// ---- a real movie -------------------------------------------------------------

TEST_F(MovieTest, PlaysAMovieIntoAnRgbaTextureAndRewindsAtTheEnd) {
  const std::string path = (home.Root() / "bars.wmv").string();
  std::string error;
  ASSERT_TRUE(WriteTestMovie(path, TestMovie{}, error)) << error;
  player = CreateMoviePlayer(fString(path.c_str()), device, nullptr, effects);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->GetState(), kMovie2Closed);
  EXPECT_FALSE(player->CreateResources());  // not opened yet
  // The graph keeps the stepped clock, so what each look sees follows the
  // steps, however slow the machine; the paced delivery is the graph's own test.
  dsSetSteppedClock(true);
  const bool opened = player->Open();
  dsSetSteppedClock(false);  // the graph made keeps it
  ASSERT_TRUE(opened);
  EXPECT_EQ(player->GetState(), kMovie2Opened);
  EXPECT_FALSE(player->Open());  // once
  ASSERT_TRUE(player->CreateResources());
  EXPECT_EQ(player->GetState(), kMovie2Ready);
  EXPECT_FALSE(player->CreateResources());
  ASSERT_TRUE(device->BeginScene());
  EXPECT_EQ(player->Draw(), nullptr);  // nothing has arrived yet
  ASSERT_TRUE(player->Play());
  EXPECT_EQ(player->GetState(), kMovie2Playing);

  // The first frame is delivered into an empty hand-over and held there, so
  // the first texture drawn is frame 0 (due at once: the clock stands at 0).
  f3dTexture* texture = nullptr;
  const PollResult drawn = PollUntil([&] { return (texture = player->Draw()) != nullptr; });
  ASSERT_NE(texture, nullptr) << "waiting for the first frame: " << drawn;
  device->EndScene();
  EXPECT_EQ(texture->Width(), 64u);
  EXPECT_EQ(texture->Height(), 48u);
  EXPECT_EQ(texture->Format(), kF3dFormatA8R8G8B8);
  f3dSurface* top = texture->GetSurface(0, 0);
  std::vector<uint8_t> rgba;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9ReadSurfaceRGBA(top->Surface(), rgba, w, h));
  top->Release();
  ASSERT_EQ(w, 64u);
  ASSERT_EQ(h, 48u);
  DecodedFrame first;
  ASSERT_TRUE(DecodeTestMovieFrame(path, 0, first));
  int worst = 0, worstX = 0, worstY = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      double ref[3];
      ReferencePixel(first, x, y, ref);
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(int(rgba[(size_t(y) * 64 + x) * 4 + c]) - int(std::lround(ref[c])));
        if (d > worst) worst = d, worstX = x, worstY = y;
      }
      EXPECT_EQ(rgba[(size_t(y) * 64 + x) * 4 + 3], 255);
    }
  EXPECT_LE(worst, 2) << "at " << worstX << ", " << worstY;
  // The bars themselves: the first is light grey, the red one red.
  EXPECT_NEAR(rgba[(size_t(20) * 64 + 2) * 4 + 0], 191, 4);
  EXPECT_GT(rgba[(size_t(20) * 64 + 42) * 4 + 0], 150);
  EXPECT_LT(rgba[(size_t(20) * 64 + 42) * 4 + 1], 40);

  // EC_COMPLETE takes the player back to the start, ready, once the clock has
  // stepped past the movie's end.
  int steps = 0;
  const PollResult ended = PollUntil([&] {
    dsStepClock(0.05);
    ++steps;
    player->Update();
    return player->GetState() != kMovie2Playing;
  });
  EXPECT_EQ(player->GetState(), kMovie2Ready) << "waiting for the end, " << steps << " steps of 0.05 s: " << ended;
  // Back at the start; the graph itself runs on, as a real one would.
  EXPECT_EQ(player->GetPosition(), 0);
  dsStepClock(0.1);
  EXPECT_NEAR(double(player->GetPosition()), 100.0, 1.0);
  EXPECT_TRUE(player->Stop());
  EXPECT_EQ(player->GetState(), kMovie2Stopped);
  EXPECT_TRUE(player->Close());
  EXPECT_EQ(player->GetState(), kMovie2Closed);
  EXPECT_EQ(player->GetPosition(), -1);
}

TEST_F(MovieTest, OpenFailsOnFilesTheGraphCannotPlay) {
  const std::string random = (home.Root() / "random.wmv").string();
  {
    std::ofstream out(random, std::ios::binary);
    uint32_t x = 99;
    for (int i = 0; i < 8192; ++i) out.put(char((x = x * 1103515245u + 12345u) >> 24));
  }
  const std::string soundOnly = (home.Root() / "sound.wmv").string();
  TestMovie noPictures;
  noPictures.video = false;
  noPictures.sound = true;
  std::string error;
  ASSERT_TRUE(WriteTestMovie(soundOnly, noPictures, error)) << error;
  const ReportDisplay saved = ReportGetDisplay();
  ReportSetDisplay({&Windowed, &CapturingBox});
  // The file as the kit names it (backslashes, another case) and as the
  // machine does: the note names the machine's.
  std::string kitMissing = (home.Root() / "MISSING.wmv").string();
  std::replace(kitMissing.begin(), kitMissing.end(), '/', '\\');
  const struct {
    std::string path, named;
  } cases[] = {{kitMissing, (home.Root() / "MISSING.wmv").string()},
               {random, random},
               {soundOnly, soundOnly},
               {std::string(), std::string()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fMovie2Player* p = CreateMoviePlayer(fString(c.path.c_str()), device, nullptr, effects);
    g_boxes.clear();
    g_notes.clear();
    const os::DebugOutputSink previous = os::SetDebugOutputSink(&CaptureNote);
    EXPECT_FALSE(p->Open());
    os::SetDebugOutputSink(previous);
    // The caller goes on without the movie: no box stops the game, and one
    // note names the file.
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_NE(g_notes.find("[fMovie2] movie \"" + c.named + "\": the movie graph could not be built (0x8"),
              std::string::npos)
        << g_notes;
    EXPECT_EQ(p->GetState(), kMovie2Closed);
    EXPECT_EQ(p->GetPosition(), -1);
    EXPECT_FALSE(p->CreateResources());
    EXPECT_FALSE(p->Stop());
    EXPECT_EQ(p->GetState(), kMovie2Closed);
    delete p;
  }
  ReportSetDisplay(saved);
}

// A graph that cannot give one of its interfaces fails Open the same way and
// gets every reference back.
TEST_F(MovieTest, OpenReleasesWhatItGotWhenAnInterfaceIsMissing) {
  bool destroyed = false;
  FakePlayer(64, 48, false);
  graph->audioResult = E_NOINTERFACE;
  graph->destroyed = &destroyed;
  EXPECT_FALSE(player->Open());
  EXPECT_EQ(player->GetState(), kMovie2Closed);
  EXPECT_TRUE(destroyed);
}

// ---- the filter -----------------------------------------------------------------

TEST(TextureRendererFilterTest, AcceptsYv12VideoInfoOnly) {
  TextureRendererFilter* filter = new TextureRendererFilter(nullptr);
  filter->AddRef();
  VIDEOINFOHEADER info{};
  struct Case {
    const char* what;
    GUID major, sub, format;
    HRESULT expected;
  } cases[] = {
      {"YV12 video", MEDIATYPE_Video, MEDIASUBTYPE_YV12, FORMAT_VideoInfo, S_OK},
      {"RGB24 video", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, E_FAIL},
      {"audio", MEDIATYPE_Audio, MEDIASUBTYPE_YV12, FORMAT_VideoInfo, E_FAIL},
      {"wave format", MEDIATYPE_Video, MEDIASUBTYPE_YV12, FORMAT_WaveFormatEx, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CMediaType type = VideoInfoType(c.major, c.sub, c.format, &info);
    EXPECT_EQ(filter->CheckMediaType(&type), c.expected);
  }
  EXPECT_EQ(filter->CheckMediaType(nullptr), E_POINTER);
  EXPECT_EQ(filter->DoRenderSample(nullptr), E_POINTER);
  EXPECT_EQ(filter->Release(), 0u);
}

TEST(TextureRendererFilterTest, SizesItsStagingBufferFromTheHeader) {
  TextureRendererFilter* filter = new TextureRendererFilter(nullptr);
  filter->AddRef();
  struct Case {
    int32_t width, height;
    HRESULT expected;
    int32_t wantHeight;
    uint32_t staging;
  } cases[] = {
      {640, 480, S_OK, 480, 460800},     {640, -480, S_OK, 480, 460800}, {640, 481, S_OK, 481, 461760},
      {0, 480, E_INVALIDARG, 481, 461760}, {65536, 65536, E_INVALIDARG, 481, 461760},  // refused: nothing changes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    VIDEOINFOHEADER info{};
    info.bmiHeader.biWidth = c.width;
    info.bmiHeader.biHeight = c.height;
    const CMediaType type = VideoInfoType(MEDIATYPE_Video, MEDIASUBTYPE_YV12, FORMAT_VideoInfo, &info);
    EXPECT_EQ(filter->SetMediaType(&type), c.expected);
    EXPECT_EQ(filter->Height(), c.wantHeight);
    EXPECT_EQ(filter->StagingSize(), c.staging);
  }
  // A header shorter than the video info record is not read.
  CMediaType type;
  type.formattype = FORMAT_VideoInfo;
  BYTE few[8] = {};
  type.cbFormat = sizeof few;
  type.pbFormat = few;
  EXPECT_EQ(filter->SetMediaType(&type), E_INVALIDARG);
  EXPECT_EQ(filter->Release(), 0u);
}

// ---- sizes and the hand-over through the player ------------------------------------

TEST_F(MovieTest, TexturesFollowTheVideoSize) {
  struct Case {
    int32_t width, height;
    uint32_t y, chromaW, chromaH;
  } cases[] = {{640, 480, 480, 320, 240}, {640, -480, 480, 320, 240}, {640, 481, 481, 320, 240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    FakePlayer(c.width, c.height);
    ASSERT_TRUE(player->CreateResources());
    EXPECT_EQ(graph->Filter()->StagingSize(), 460800u + (c.y - 480) * 640 * 3 / 2);
    const fMovie2TextureSet* set = player->Update();
    ASSERT_NE(set->y, nullptr);
    EXPECT_EQ(set->y->Width(), 640u);
    EXPECT_EQ(set->y->Height(), c.y);
    EXPECT_EQ(set->y->Format(), 95u);
    for (f3dTexture* t : {set->u, set->v}) {
      EXPECT_EQ(t->Width(), c.chromaW);
      EXPECT_EQ(t->Height(), c.chromaH);
    }
    delete player;
    player = nullptr;
  }
}

// 481 rows: 481 rows of Y, then 240 rows of V and of U, read from where YV12
// puts them.
TEST_F(MovieTest, UpdateCopiesThePlanesOfAnOddHeight) {
  FakePlayer(640, 481);
  ASSERT_TRUE(player->CreateResources());
  std::vector<BYTE> bytes(graph->Filter()->StagingSize());
  const size_t luma = 640 * 481, chroma = 320 * 240;
  for (size_t i = 0; i < luma; ++i) bytes[i] = BYTE(i / 640);  // row number
  for (size_t i = 0; i < chroma; ++i) bytes[luma + i] = BYTE(100 + i / 320 % 100);  // V
  for (size_t i = 0; i < chroma; ++i) bytes[luma + chroma + i] = BYTE(i / 320 % 50);  // U
  EXPECT_EQ(graph->Deliver(bytes), S_OK);
  const fMovie2TextureSet* set = player->Update();
  ASSERT_TRUE(set->ySurface->HasDeviceObject());
  const std::vector<uint8_t> y = ReadPlane(set->ySurface), u = ReadPlane(set->uSurface), v = ReadPlane(set->vSurface);
  ASSERT_EQ(y.size(), luma);
  ASSERT_EQ(v.size(), chroma);
  EXPECT_TRUE(std::equal(y.begin(), y.end(), bytes.begin()));
  EXPECT_TRUE(std::equal(v.begin(), v.end(), bytes.begin() + luma));
  EXPECT_TRUE(std::equal(u.begin(), u.end(), bytes.begin() + luma + chroma));
  EXPECT_EQ(v[chroma - 1], 100 + 239 % 100);  // the last chroma row is row 239
}

TEST_F(MovieTest, FramesArrivingWhilePendingAndShortSamplesAreDropped) {
  FakePlayer(64, 48);
  ASSERT_TRUE(player->CreateResources());
  TextureRendererFilter* filter = graph->Filter();
  // Short: dropped, the flag stays clear and nothing is shown.
  std::vector<BYTE> shortFrame = Frame(64, 48, 7);
  shortFrame.pop_back();
  EXPECT_EQ(graph->Deliver(shortFrame), S_OK);
  EXPECT_FALSE(filter->FramePending());
  EXPECT_FALSE(player->Update()->ySurface->HasDeviceObject());
  // Longer than the buffer: the buffer's worth is taken.
  std::vector<BYTE> longFrame = Frame(64, 48, 10);
  longFrame.push_back(99);
  EXPECT_EQ(graph->Deliver(longFrame), S_OK);
  EXPECT_TRUE(filter->FramePending());
  EXPECT_EQ(graph->Deliver(Frame(64, 48, 200)), S_OK);  // pending: dropped, not queued
  const fMovie2TextureSet* set = player->Update();
  EXPECT_FALSE(filter->FramePending());
  EXPECT_EQ(ReadPlane(set->ySurface), std::vector<uint8_t>(64 * 48, 10));
  EXPECT_EQ(ReadPlane(set->vSurface), std::vector<uint8_t>(32 * 24, 10));
  f3dTexture* shown = set->y;
  // No new frame: the same set stays in front.
  EXPECT_EQ(player->Update()->y, shown);
  // The next frame goes to the other set, which then comes to the front.
  EXPECT_EQ(graph->Deliver(Frame(64, 48, 200)), S_OK);
  set = player->Update();
  EXPECT_NE(set->y, shown);
  EXPECT_EQ(ReadPlane(set->ySurface), std::vector<uint8_t>(64 * 48, 200));
  EXPECT_FALSE(shown->HasDeviceObject());  // the older set gave its memory back
}

// ---- states -----------------------------------------------------------------------

TEST_F(MovieTest, StopWorksFromStatesTwoToFiveOnly) {
  enum Setup { kFresh, kOpened, kReady, kPaused, kPlaying, kStopped, kFailed };
  struct Case {
    Setup setup;
    uint32_t before;
    bool stops;
  } cases[] = {{kFresh, 0, false},  {kOpened, 1, false}, {kReady, 2, true},   {kPaused, 3, true},
               {kPlaying, 4, true}, {kStopped, 6, false}, {kFailed, 7, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    FakePlayer(64, 48, c.setup != kFresh);
    if (c.setup >= kReady) {
      ASSERT_TRUE(player->CreateResources());
    }
    if (c.setup == kPaused) player->Pause();
    if (c.setup == kPlaying) player->Play();
    if (c.setup == kStopped) player->Stop();
    if (c.setup == kFailed) {
      graph->runResult = E_FAIL;
      EXPECT_FALSE(player->Play());
    }
    ASSERT_EQ(player->GetState(), c.before);
    const int stops = c.setup == kFresh ? 0 : graph->stops, seeks = c.setup == kFresh ? 0 : graph->seeks;
    EXPECT_EQ(player->Stop(), c.stops);
    EXPECT_EQ(player->GetState(), c.stops ? kMovie2Stopped : c.before);
    if (c.setup != kFresh) {
      // Only a playing movie is rewound: stopped, then put back to 0.
      EXPECT_EQ(graph->stops - stops, c.setup == kPlaying ? 1 : 0);
      EXPECT_EQ(graph->seeks - seeks, c.setup == kPlaying ? 1 : 0);
    }
    delete player;
    player = nullptr;
  }
}

TEST_F(MovieTest, ControlFailuresAndEventsSetTheState) {
  struct Case {
    const char* what;
    HRESULT run, pause, event, seek;
    LONG code;
    uint32_t after;
  } cases[] = {
      {"run fails", E_FAIL, S_OK, S_OK, S_OK, 0, kMovie2Failed},
      {"pause fails", S_OK, E_FAIL, S_OK, S_OK, 0, kMovie2Failed},
      {"event call fails", S_OK, S_OK, E_FAIL, S_OK, 0, kMovie2Failed},
      {"end of movie", S_OK, S_OK, S_OK, S_OK, EC_COMPLETE, kMovie2Ready},
      {"end, rewind fails", S_OK, S_OK, S_OK, E_FAIL, EC_COMPLETE, kMovie2Failed},
      {"another event", S_OK, S_OK, S_OK, S_OK, 13, kMovie2Paused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlayer(64, 48);
    ASSERT_TRUE(player->CreateResources());
    graph->runResult = c.run;
    graph->pauseResult = c.pause;
    graph->seekResult = c.seek;
    graph->position = 1.25;
    EXPECT_EQ(player->Play(), SUCCEEDED(c.run));
    if (SUCCEEDED(c.run)) {
      EXPECT_EQ(player->Pause(), SUCCEEDED(c.pause));
    }
    if (SUCCEEDED(c.run) && SUCCEEDED(c.pause)) {
      EXPECT_EQ(player->GetPosition(), 1250);
      graph->eventResult = c.event;
      if (c.code) graph->events.push_back(c.code);
      player->Update();
      EXPECT_EQ(graph->freed, c.code ? 1 : 0);
    }
    EXPECT_EQ(player->GetState(), c.after);
    delete player;
    player = nullptr;
  }
}

// ---- lifetime -----------------------------------------------------------------------

class CountingVolume final : public fMovie2VolumeController {
 public:
  explicit CountingVolume(bool* deleted) : m_deleted(deleted) {}
  ~CountingVolume() override { *m_deleted = true; }
  void SetVolume(float v) override { volume = v; }
  float GetVolume() override { return volume; }
  float volume = 0.5f;

 private:
  bool* m_deleted;
};

TEST_F(MovieTest, DestroyingAnOpenPlayerReleasesEverything) {
  const uint32_t memoryBefore = device->MemoryTotal();
  bool graphGone = false, volumeGone = false;
  graph = new FakeGraph(64, 48);
  graph->destroyed = &graphGone;
  FakeGraph::Install(graph);
  CountingVolume* volume = new CountingVolume(&volumeGone);
  player = CreateMoviePlayer(fString("fake.wmv"), device, volume, effects);
  player->SetVolume(0.75f);
  EXPECT_EQ(volume->volume, 0.75f);
  EXPECT_EQ(player->GetVolume(), 0.75f);
  EXPECT_EQ(player->Unused5(1, 2), 0);
  EXPECT_EQ(player->Unused6(1, 2, 3), -1);
  ASSERT_TRUE(player->Open());
  ASSERT_TRUE(player->CreateResources());
  ASSERT_TRUE(player->Play());
  TextureRendererFilter* filter = graph->Filter();
  filter->AddRef();
  EXPECT_EQ(graph->Deliver(Frame(64, 48, 128)), S_OK);
  ASSERT_TRUE(device->BeginScene());
  EXPECT_NE(player->Draw(), nullptr);
  device->EndScene();
  EXPECT_GT(device->MemoryTotal(), memoryBefore);
  EXPECT_EQ(effects->EffectCount(), 1u);
  delete player;
  player = nullptr;
  EXPECT_TRUE(graphGone);
  EXPECT_TRUE(volumeGone);
  EXPECT_EQ(filter->Release(), 0u);  // neither the player nor the graph kept it
  // All that stays is the device's own index buffer for quads (512 quads of
  // six 16-bit indices), which the first quad draw made.
  EXPECT_EQ(device->MemoryTotal(), memoryBefore + 512 * 6 * 2);
  EXPECT_EQ(effects->EffectCount(), 0u);
}

}  // namespace
