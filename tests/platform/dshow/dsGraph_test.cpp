// The movie graph over FFmpeg: what RenderFile refuses, the YV12 connection
// it offers, frames delivered in YV12 plane order and paced, the control
// states, the end-of-stream event and the rewind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "platform/dshow/dshow.h"
#include "tests/support/HandLaid.h"
#include "tests/support/PollUntil.h"
#include "tests/support/TempHome.h"
#include "tools/moviewriter/MovieWriter.h"

namespace {

using Clock = std::chrono::steady_clock;

// Accepts what `accept` says and keeps every sample it is given.
class RecordingRenderer final : public CBaseVideoRenderer {
 public:
  explicit RecordingRenderer(bool accept) : CBaseVideoRenderer(GUID{}, u"recorder", nullptr, nullptr), m_accept(accept) {}
  HRESULT CheckMediaType(const CMediaType* type) override {
    std::lock_guard<std::mutex> guard(lock);
    offered = *type;
    if (type->FormatLength() >= sizeof info) std::memcpy(&info, type->Format(), sizeof info);
    return m_accept ? S_OK : E_FAIL;
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* data = nullptr;
    EXPECT_EQ(sample->GetPointer(&data), S_OK);
    std::lock_guard<std::mutex> guard(lock);
    samples.emplace_back(data, data + sample->GetActualDataLength());
    times.push_back(Clock::now());
    arrived.notify_all();
    return S_OK;
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return samples.size();
  }
  // Waits for n samples in all; the bound only ends a run that never gets
  // them. A failure says how many came and how long it waited.
  ::testing::AssertionResult WaitFor(size_t n, double seconds = kPollBoundSeconds) {
    const auto start = Clock::now();
    std::unique_lock<std::mutex> guard(lock);
    if (arrived.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return samples.size() >= n; }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << samples.size() << " of " << n << " samples after "
                                         << std::chrono::duration<double>(Clock::now() - start).count() << " s";
  }

  std::mutex lock;
  std::condition_variable arrived;
  CMediaType offered;
  VIDEOINFOHEADER info{};
  std::vector<std::vector<BYTE>> samples;
  std::vector<Clock::time_point> times;

 private:
  bool m_accept;
};

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class MovieGraph : public ::testing::Test {
 protected:
  void SetUp() override { dsSetAudioEnabled(false); }
  void TearDown() override {
    if (graph) graph->Release();
    if (renderer) { EXPECT_EQ(renderer->Release(), 0u); }  // the graph let its reference go
    dsSetAudioEnabled(true);
  }
  std::string Movie(const TestMovie& movie, const char* name = "bars.wmv") {
    const std::string path = (home.Root() / name).string();
    std::string error;
    EXPECT_TRUE(WriteTestMovie(path, movie, error)) << error;
    return path;
  }
  HRESULT Render(const std::string& path, bool accept = true) {
    EXPECT_EQ(dsCreateFilterGraph(&graph), S_OK);
    renderer = new RecordingRenderer(accept);
    renderer->AddRef();
    EXPECT_EQ(graph->AddFilter(renderer, u"recorder"), S_OK);
    const std::u16string wide = Wide(path);
    return graph->RenderFile(wide.c_str(), nullptr);
  }
  template <class T>
  T* Query(const GUID& iid) {
    void* out = nullptr;
    EXPECT_EQ(graph->QueryInterface(iid, &out), S_OK);
    return static_cast<T*>(out);
  }

  TempHome home;
  IGraphBuilder* graph = nullptr;
  RecordingRenderer* renderer = nullptr;
};

// One grey pixel as a PNG file: signature, IHDR, IDAT, IEND.
std::vector<uint8_t> OnePixelPng() {
  auto chunk = [](std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    const uint32_t length = uint32_t(data.size());
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(length >> (8 * i)));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(crc >> (8 * i)));
  };
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  chunk(png, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});  // 1 x 1, 8-bit grey
  const uint8_t row[2] = {0, 0x80};                             // filter byte, pixel
  uLongf packedSize = 64;
  std::vector<uint8_t> packed(packedSize);
  EXPECT_EQ(compress(packed.data(), &packedSize, row, sizeof row), Z_OK);
  packed.resize(packedSize);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", {});
  return png;
}

TEST_F(MovieGraph, RenderFileRefusesWhatItCannotPlay) {
  const std::string random = (home.Root() / "random.wmv").string();
  {
    std::ofstream out(random, std::ios::binary);
    uint32_t x = 12345;
    for (int i = 0; i < 4096; ++i) out.put(char((x = x * 1103515245u + 12345u) >> 24));
  }
  TestMovie soundOnly;
  soundOnly.video = false;
  soundOnly.sound = true;
  const std::string silentPicture = Movie(soundOnly, "sound.wmv");
  const std::string good = Movie(TestMovie{});
  // Pictures of other formats under a movie's name: FFmpeg would read them,
  // but only the game's video formats may. The JPEG XL codestream (0xFF 0x0A,
  // then a damaged size header) made the image decoder read through a wild
  // pointer once its stream ran.
  const std::string png = (home.Root() / "picture.wmv").string();
  {
    const std::vector<uint8_t> bytes = OnePixelPng();
    std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  const std::string jxl = (home.Root() / "codestream.wmv").string();
  {
    HandLaid b;
    b.U8(0xFF).U8(0x0A).U8(0x1D).U8(0x00).U8(0x8A).U8(0x0A).U8(0x7B).U8(0x00).U8(0x00).U8(0x19).U8(0xFA);
    b.U8(0xFF).U8(0xFF).U8(0xFF).U8(0x01).U8(0x27).U8(0x25);
    std::ofstream(jxl, std::ios::binary).write(reinterpret_cast<const char*>(b.Data().data()), std::streamsize(b.Data().size()));
  }
  struct Case {
    const char* what;
    std::string path;
    bool accept;
    HRESULT expected;
  } cases[] = {
      {"missing file", (home.Root() / "none.wmv").string(), true, HRESULT_FILE_NOT_FOUND},
      {"random bytes", random, true, E_FAIL},  // any failure: FFmpeg may take it for a sound format
      {"no video stream", silentPicture, true, VFW_E_CANNOT_RENDER},
      {"a PNG picture", png, true, VFW_E_UNKNOWN_FILE_TYPE},
      {"a JPEG XL codestream", jxl, true, VFW_E_UNKNOWN_FILE_TYPE},
      {"renderer refuses YV12", good, false, VFW_E_CANNOT_CONNECT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HRESULT hr = Render(c.path, c.accept);
    if (c.expected == E_FAIL)
      EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    else
      EXPECT_EQ(hr, c.expected);
    IMediaControl* control = Query<IMediaControl>(IID_IMediaControl);
    EXPECT_TRUE(FAILED(control->Run()));  // nothing to run
    control->Release();
    graph->Release();
    graph = nullptr;
    EXPECT_EQ(renderer->Release(), 0u);
    renderer = nullptr;
  }
}

TEST_F(MovieGraph, OffersYv12VideoInfoOfTheFileSize) {
  ASSERT_EQ(Render(Movie(TestMovie{})), S_OK);
  EXPECT_TRUE(renderer->offered.majortype == MEDIATYPE_Video);
  EXPECT_TRUE(renderer->offered.subtype == MEDIASUBTYPE_YV12);
  EXPECT_TRUE(renderer->offered.formattype == FORMAT_VideoInfo);
  EXPECT_EQ(renderer->info.bmiHeader.biWidth, 64);
  EXPECT_EQ(renderer->info.bmiHeader.biHeight, 48);
  EXPECT_EQ(renderer->info.bmiHeader.biCompression, kFourCcYV12);
  EXPECT_EQ(renderer->info.bmiHeader.biSizeImage, 64u * 48 * 3 / 2);
  IMediaPosition* position = Query<IMediaPosition>(IID_IMediaPosition);
  REFTIME duration = 0;
  EXPECT_EQ(position->get_Duration(&duration), S_OK);
  EXPECT_NEAR(duration, 0.4, 0.11);  // four frames at 10 a second
  position->Release();
  void* audio = nullptr;
  ASSERT_EQ(graph->QueryInterface(IID_IBasicAudio, &audio), S_OK);
  static_cast<IBasicAudio*>(audio)->Release();
  void* none = nullptr;
  EXPECT_EQ(graph->QueryInterface(IID_IMediaSample, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

// The first sample is the decoded first frame with Y, then V, then U.
TEST_F(MovieGraph, DeliversYv12FramesPacedByTheirTimeStamps) {
  const std::string path = Movie(TestMovie{});
  ASSERT_EQ(Render(path), S_OK);
  IMediaControl* control = Query<IMediaControl>(IID_IMediaControl);
  IMediaEvent* events = Query<IMediaEvent>(IID_IMediaEvent);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(renderer->Count(), 0u);  // nothing flows before Run
  const auto start = Clock::now();
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(renderer->WaitFor(4));
  // Frame 3 is due 0.3 s after Run; it may come late, never early.
  EXPECT_GE(std::chrono::duration<double>(renderer->times[3] - start).count(), 0.28);

  DecodedFrame first;
  ASSERT_TRUE(DecodeTestMovieFrame(path, 0, first));
  std::vector<BYTE> expected(first.y);
  for (int r = 0; r < 24; ++r) expected.insert(expected.end(), &first.v[r * 32], &first.v[r * 32] + 32);
  for (int r = 0; r < 24; ++r) expected.insert(expected.end(), &first.u[r * 32], &first.u[r * 32] + 32);
  ASSERT_EQ(renderer->samples[0].size(), expected.size());
  EXPECT_TRUE(renderer->samples[0] == expected);
  EXPECT_NEAR(renderer->samples[0][64 * 10 + 4], kTestBars[0].y, 3);  // the bars came through

  // The end of the movie posts EC_COMPLETE once.
  HRESULT hr = E_ABORT;
  const PollResult ended = PollUntil([&] { return (hr = events->GetEvent(&code, &p1, &p2, 0)) != E_ABORT; });
  ASSERT_EQ(hr, S_OK) << "waiting for the end of the movie: " << ended;
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  EXPECT_EQ(renderer->Count(), 4u);
  events->Release();
  control->Release();
}

// On the stepped clock the wall clock counts for nothing: each look at the
// events sees exactly the frames due by the steps, and the end once the steps
// pass it, however long the machine took.
TEST_F(MovieGraph, TheSteppedClockDeliversByItsStepsAlone) {
  dsSetSteppedClock(true);
  const std::string path = Movie(TestMovie{});
  const HRESULT rendered = Render(path);
  dsSetSteppedClock(false);  // the graph made keeps it
  ASSERT_EQ(rendered, S_OK);
  IMediaControl* control = Query<IMediaControl>(IID_IMediaControl);
  IMediaEvent* events = Query<IMediaEvent>(IID_IMediaEvent);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(control->Run(), S_OK);
  const size_t due[] = {1, 1, 3, 3};  // frames every 0.1 s, by 0, 0.05, 0.2 and 0.25 s
  const double steps[] = {0, 0.05, 0.15, 0.05};
  for (int i = 0; i < 4; ++i) {
    dsStepClock(steps[i]);
    std::this_thread::sleep_for(std::chrono::milliseconds(i == 1 ? 500 : 0));
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT) << "step " << i;
    EXPECT_EQ(renderer->Count(), due[i]) << "step " << i;
  }
  dsStepClock(1.0);
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(renderer->Count(), 4u);
  events->Release();
  control->Release();
}

// Both versions of the format FFmpeg can write come through as pictures.
TEST_F(MovieGraph, DecodesWmvVersionsOneAndTwo) {
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    TestMovie movie;
    movie.wmvVersion = version;
    movie.frames = 1;
    const std::string path = Movie(movie, version == 1 ? "v1.wmv" : "v2.wmv");
    ASSERT_EQ(Render(path), S_OK);
    IMediaControl* control = Query<IMediaControl>(IID_IMediaControl);
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(renderer->WaitFor(1));
    control->Stop();
    control->Release();
    DecodedFrame first;
    ASSERT_TRUE(DecodeTestMovieFrame(path, 0, first));
    EXPECT_TRUE(std::equal(first.y.begin(), first.y.end(), renderer->samples[0].begin()));
    EXPECT_NEAR(renderer->samples[0][64 * 20 + 60], kTestBars[7].y, 3);  // the black bar
    graph->Release();
    graph = nullptr;
    EXPECT_EQ(renderer->Release(), 0u);
    renderer = nullptr;
  }
}

TEST_F(MovieGraph, StopHoldsThePositionAndARewindPlaysFromTheStart) {
  TestMovie longer;
  longer.frames = 20;
  ASSERT_EQ(Render(Movie(longer)), S_OK);
  IMediaControl* control = Query<IMediaControl>(IID_IMediaControl);
  IMediaPosition* position = Query<IMediaPosition>(IID_IMediaPosition);
  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(renderer->WaitFor(2));
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  ASSERT_EQ(control->Pause(), S_OK);
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  REFTIME held = 0, later = 0;
  EXPECT_EQ(position->get_CurrentPosition(&held), S_OK);
  EXPECT_GT(held, 0.0);
  const size_t delivered = renderer->Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(renderer->Count(), delivered);  // Stop returned with the thread out of the renderer
  EXPECT_EQ(position->get_CurrentPosition(&later), S_OK);
  EXPECT_EQ(later, held);

  EXPECT_EQ(position->put_CurrentPosition(-1.0), E_INVALIDARG);
  ASSERT_EQ(position->put_CurrentPosition(0.0), S_OK);
  EXPECT_EQ(position->get_CurrentPosition(&later), S_OK);
  EXPECT_EQ(later, 0.0);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(renderer->WaitFor(delivered + 1));
  control->Stop();
  std::lock_guard<std::mutex> guard(renderer->lock);
  EXPECT_TRUE(renderer->samples[delivered] == renderer->samples[0]);  // frame 0 again
  position->Release();
  control->Release();
}

// A file with sound plays its pictures whether or not a sound device opens.
TEST_F(MovieGraph, SoundDoesNotHoldThePicturesBack) {
  dsSetAudioEnabled(true);
  TestMovie withSound;
  withSound.sound = true;
  ASSERT_EQ(Render(Movie(withSound)), S_OK);
  IMediaControl* control = Query<IMediaControl>(IID_IMediaControl);
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_TRUE(renderer->WaitFor(4));
  control->Release();
}

}  // namespace
