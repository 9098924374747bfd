// What reaches the speakers: OpenAL Soft's wave-file backend writes the mix
// of a voice to a file, which is then measured. Levels are compared between
// two runs of the same tone, so the device's own panning and scaling cancel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Code/Winbox/Audio.h"
#include "Code/Winbox/AudioVoice.h"
#include "Code/Winbox/SoundBank.h"
#include "platform/dsound/dsTest.h"
#include "tests/support/Await.h"
#include "tests/support/WaveBackend.h"

namespace fs = std::filesystem;

namespace {

struct Tone {
  SoundBankEntry* entry;
  explicit Tone(uint32_t frames) {
    entry = new SoundBankEntry{};
    entry->channels = 1;
    entry->sampleRate = 44100;
    entry->frameCount = frames;
    entry->flags = 1;  // looping
    entry->dataLength = frames * 2;
    int16_t* samples = new int16_t[frames];
    for (uint32_t i = 0; i < frames; ++i) samples[i] = int16_t(12000 * std::sin(2 * M_PI * 1000.0 * i / 44100));
    entry->pcm = new fPtr32<int16_t>(samples);
  }
  ~Tone() {
    delete[] entry->Samples();
    delete entry->pcm.Get();
    delete entry;
  }
};

struct Measure {
  float rms;
  float frequency;
};

class AudioMixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("mix_" + std::to_string(getpid()));
    UseOpenAlWaveBackend(m_dir);
    dsTestReset();
    Audio_TestReset();
    Audio_TestSetFocus(1);
  }
  void TearDown() override {
    Audio_TestSetFocus(-1);
    Audio_TestReset();
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }

  // Plays the tone through one voice for 0.4 s and measures the middle of
  // the mix (level and, by zero crossings, frequency).
  Measure Run(bool is3D, float volume, float pitch, const float position[4]) {
    Audio_TestReset();
    EXPECT_TRUE(Audio_InternalInitialise().success);
    const float origin[4] = {0, 0, 0, 0}, rows[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    Audio_SetCamera(origin, rows);
    if (is3D) Audio_SetAvatar(origin, origin);
    Tone tone(44100);
    AudioVoice* v = new AudioVoice(is3D, tone.entry, false);
    v->SetVolume(volume);
    v->SetPitch(pitch);
    v->SetMinDistance(2);
    v->SetMaxDistance(20);
    v->SetPosition(position);
    Audio_Update(0);
    v->Play(nullptr, 1, 0);
    // Until the voice reports 0.4 s played (its position wraps each second of
    // the loop), however slowly the device mixes.
    LoopedPlayTime played;
    const Awaited mixed = Await(
        [&] {
          Audio_Update(0.01f);
          return played.Add(v->GetTimeElapsed(), v->duration) >= 0.4f;
        },
        10);
    EXPECT_TRUE(mixed.done) << "the voice played " << played.total << " s of 0.4 s in " << mixed.seconds << " s";
    v->RequestRelease();
    Audio_Update(0.01f);
    Audio_TestReset();  // closes the device: the file is complete
    std::vector<float> samples;
    uint32_t rate = 0;
    EXPECT_TRUE(ReadWaveFirstChannel(m_dir / "mix.wav", samples, rate));
    // The loudest 0.1 s window is where the tone plays steadily.
    const size_t window = rate / 10;
    Measure best{0, 0};
    for (size_t start = 0; start + window <= samples.size(); start += window / 4) {
      double sum = 0;
      int crossings = 0;
      for (size_t i = start; i < start + window; ++i) {
        sum += double(samples[i]) * samples[i];
        if (i > start && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
      }
      const float rms = float(std::sqrt(sum / window));
      if (rms > best.rms) best = {rms, crossings / 2.0f * 10.0f};
    }
    return best;
  }
  static float Db(float a, float b) { return 20.0f * std::log10(a / b); }

  fs::path m_dir;
};

TEST_F(AudioMixTest, HalfVolumeIsSixDecibelsDown) {
  const float p[4] = {0, 0, 0, 0};
  const Measure full = Run(false, 1.0f, 1.0f, p), half = Run(false, 0.5f, 1.0f, p);
  ASSERT_GT(full.rms, 0.01f);
  EXPECT_NEAR(Db(full.rms, half.rms), 6.0f, 0.3f);
  EXPECT_NEAR(full.frequency, 1000.0f, 30.0f);
}

TEST_F(AudioMixTest, PitchTwoDoublesTheFrequency) {
  const float p[4] = {0, 0, 0, 0};
  const Measure m = Run(false, 1.0f, 2.0f, p);
  EXPECT_NEAR(m.frequency, 2000.0f, 40.0f);
}

TEST_F(AudioMixTest, AThreeDSourceAtTenUnitsInAvatarModeIsItsDistanceGainDown) {
  const float inside[4] = {0, 0, 1, 0}, at10[4] = {0, 0, 10, 0};
  const Measure nearSource = Run(true, 1.0f, 1.0f, inside), farSource = Run(true, 1.0f, 1.0f, at10);
  ASSERT_GT(nearSource.rms, 0.01f);
  EXPECT_NEAR(Db(nearSource.rms, farSource.rms), 19.1f, 0.3f);
}

}  // namespace
