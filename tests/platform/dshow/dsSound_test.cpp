// A movie's sound through a real OpenAL Soft device: the wave-file backend
// (chosen by an OpenAL Soft configuration file, before the first device of
// this process opens) writes what the movie played, and the pictures keep
// their pace while the sound leads the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dshow/dshow.h"
#include "tests/support/Await.h"
#include "tests/support/TempHome.h"
#include "tools/moviewriter/MovieWriter.h"

namespace {

using Clock = std::chrono::steady_clock;

class CountingRenderer final : public CBaseVideoRenderer {
 public:
  CountingRenderer() : CBaseVideoRenderer(GUID{}, u"counter", nullptr, nullptr) {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample*) override {
    std::lock_guard<std::mutex> guard(lock);
    times.push_back(Clock::now());
    return S_OK;
  }
  std::mutex lock;
  std::vector<Clock::time_point> times;
};

// The 16-bit samples of a WAV file (the first channel), or nothing.
std::vector<int16_t> ReadWave(const std::string& path, int& rate) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<int16_t> samples;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return samples;
  int channels = 1, bits = 0;
  for (size_t p = 12; p + 8 <= bytes.size();) {
    uint32_t size;
    std::memcpy(&size, &bytes[p + 4], 4);
    if (std::memcmp(&bytes[p], "fmt ", 4) == 0 && p + 24 <= bytes.size()) {
      uint16_t c, b;
      std::memcpy(&c, &bytes[p + 10], 2);
      std::memcpy(&rate, &bytes[p + 12], 4);
      std::memcpy(&b, &bytes[p + 22], 2);
      channels = c;
      bits = b;
    } else if (std::memcmp(&bytes[p], "data", 4) == 0 && bits == 16) {
      const size_t end = std::min(bytes.size(), p + 8 + size);
      for (size_t q = p + 8; q + 2 * channels <= end; q += 2 * channels) {
        int16_t s;
        std::memcpy(&s, &bytes[q], 2);
        samples.push_back(s);
      }
    }
    p += 8 + size + (size & 1);
  }
  return samples;
}

// The strength of one frequency in the samples (Goertzel), 0..1 for a full-scale tone.
double ToneLevel(const std::vector<int16_t>& s, int rate, double hz) {
  const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
  double a = 0, b = 0;
  for (int16_t x : s) {
    const double n = x / 32768.0 + c * a - b;
    b = a;
    a = n;
  }
  const double power = a * a + b * b - c * a * b;
  return s.empty() ? 0 : 2 * std::sqrt(power) / double(s.size());
}

TEST(MovieSound, PlaysTheSoundTrackWhilePicturesKeepTheirPace) {
  TempHome home;
  const std::string wave = (home.Root() / "mix.wav").string(), conf = (home.Root() / "alsoft.conf").string();
  {
    std::ofstream out(conf);
    out << "[general]\ndrivers = wave\nsample-type = int16\nchannels = stereo\n[wave]\nfile = " << wave << "\n";
  }
  setenv("ALSOFT_CONF", conf.c_str(), 1);
  TestMovie movie;
  movie.frames = 10;  // one second
  movie.sound = true;
  const std::string path = (home.Root() / "tone.wmv").string();
  std::string error;
  ASSERT_TRUE(WriteTestMovie(path, movie, error)) << error;

  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(dsCreateFilterGraph(&graph), S_OK);
  CountingRenderer* renderer = new CountingRenderer;
  renderer->AddRef();
  graph->AddFilter(renderer, u"counter");
  const std::u16string wide(path.begin(), path.end());
  ASSERT_EQ(graph->RenderFile(wide.c_str(), nullptr), S_OK);
  void* out = nullptr;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, &out), S_OK);
  IMediaControl* control = static_cast<IMediaControl*>(out);
  ASSERT_EQ(graph->QueryInterface(IID_IMediaEvent, &out), S_OK);
  IMediaEvent* events = static_cast<IMediaEvent*>(out);
  const auto start = Clock::now();
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  HRESULT hr;
  const Awaited ended = Await([&] { return (hr = events->GetEvent(&code, &p1, &p2, 0)) != E_ABORT; }, 10);
  ASSERT_EQ(hr, S_OK) << "no event from the graph in " << ended.seconds << " s";
  EXPECT_EQ(code, EC_COMPLETE);
  {
    std::lock_guard<std::mutex> guard(renderer->lock);
    ASSERT_EQ(renderer->times.size(), 10u);
    // Frame 9 is due 0.9 s in; the sound clock may hold it back, never bring it early.
    EXPECT_GE(std::chrono::duration<double>(renderer->times[9] - start).count(), 0.85);
  }
  control->Stop();
  events->Release();
  control->Release();
  graph->Release();  // closes the device, which finishes the file
  EXPECT_EQ(renderer->Release(), 0u);
  unsetenv("ALSOFT_CONF");

  int rate = 0;
  const std::vector<int16_t> mix = ReadWave(wave, rate);
  ASSERT_GT(rate, 0) << "no wave file from OpenAL Soft";
  ASSERT_GT(mix.size(), size_t(rate) / 2);
  // The movie's 440 Hz tone at a quarter of full scale, and not a neighbour.
  const double tone = ToneLevel(mix, rate, 440.0), off = ToneLevel(mix, rate, 1000.0);
  EXPECT_GT(tone, 0.05);
  EXPECT_LT(off, tone / 10);
}

}  // namespace
