// Stepping the sound voices (target: under 0.2 ms a frame on one core):
// AudioVoice::AdvanceAll over 48 playing looping voices, half of them 3D
// and moving around the avatar, on OpenAL Soft's null output so that no
// sound device is needed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Code/Winbox/Audio.h"
#include "Code/Winbox/AudioVoice.h"
#include "Code/Winbox/SoundBank.h"

namespace {

constexpr int kVoices = 48;

struct Scene {
  SoundBankEntry* sound;
  std::vector<AudioVoice*> voices;
  std::filesystem::path conf = std::filesystem::temp_directory_path() / "bench_audio_alsoft.conf";

  Scene() {
    std::ofstream(conf) << "[general]\ndrivers = null\n";
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    if (!Audio_InternalInitialise().success || Audio_IsOff()) std::abort();
    Audio_TestSetFocus(1);
    const float origin[4] = {0, 0, 0, 0}, rows[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    Audio_SetCamera(origin, rows);
    Audio_SetAvatar(origin, origin);
    sound = new SoundBankEntry{};
    sound->channels = 1;
    sound->sampleRate = 22050;
    sound->frameCount = 22050;
    sound->flags = 1;  // looping
    sound->dataLength = 44100;
    int16_t* samples = new int16_t[22050]();
    sound->pcm = new fPtr32<int16_t>(samples);
    for (int i = 0; i < kVoices; ++i) {
      AudioVoice* v = new AudioVoice(i % 2 == 0, sound, false);
      v->SetMaxDistance(100);
      const float p[4] = {float(i), 0, 5, 0};
      v->SetPosition(p);
      v->Play(nullptr, 1, 0);
      voices.push_back(v);
    }
  }
  ~Scene() {
    for (AudioVoice* v : voices) v->RequestRelease();
    AudioVoice::AdvanceAll(0);
    Audio_TestReset();
    std::filesystem::remove(conf);
  }
  void Frame(int frame) {
    for (int i = 0; i < kVoices; i += 2) {
      const float a = float(frame + i) * 0.01f;
      const float p[4] = {10 * std::cos(a), 0, 10 * std::sin(a), 0};
      voices[size_t(i)]->SetPosition(p);
    }
    AudioVoice::AdvanceAll(1.0f / 60);
  }
};

void BM_AdvanceAll(benchmark::State& state) {
  Scene scene;
  int frame = 0;
  for (auto _ : state) scene.Frame(frame++);
  int playing = 0;
  for (AudioVoice* v : scene.voices) playing += (v->flags & AudioVoice::Playing) ? 1 : 0;
  if (playing != kVoices) state.SkipWithError("a voice stopped");
  state.counters["target_ms"] = 0.2;
  state.counters["voices"] = kVoices;
}
BENCHMARK(BM_AdvanceAll)->Name("audio/AdvanceAll 48 voices, half 3D")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
