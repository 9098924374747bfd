// The stand-in's secondary buffers over a real OpenAL Soft device (the
// wave-file backend): creation checks, whole-buffer Lock/Unlock, play and
// stop keeping the position, volume and frequency as OpenAL gain and pitch,
// 3D settings deferred to the listener's commit, and the lost-buffer switch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/dsound/dsTest.h"
#include "platform/dsound/dsound.h"
#include "tests/support/Await.h"
#include "tests/support/WaveBackend.h"
#include "tests/support/WaveOnset.h"

namespace fs = std::filesystem;

namespace {

class SecondaryBufferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = fs::temp_directory_path() / ("dsbuffer_" + std::to_string(getpid()));
    UseOpenAlWaveBackend(s_dir);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(s_dir, ignored);
  }
  void SetUp() override {
    dsTestReset();
    ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DS_OK);
    ASSERT_EQ(device->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  }
  void TearDown() override {
    if (device) device->Release();
  }
  HRESULT Create(DWORD flags, WORD channels, DWORD bytes, IDirectSoundBuffer** out,
                 const GUID& algorithm = DS3DALG_DEFAULT) {
    format = {WAVE_FORMAT_PCM, channels, 44100, 44100u * channels * 2, WORD(channels * 2), 16, 0};
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = flags;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = &format;
    desc.guid3DAlgorithm = algorithm;
    return device->CreateSoundBuffer(&desc, out, nullptr);
  }
  static constexpr DWORD k2D = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_STATIC;
  static constexpr DWORD k3D = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRL3D;

  static fs::path s_dir;
  IDirectSound8* device = nullptr;
  WAVEFORMATEX format{};
};
fs::path SecondaryBufferTest::s_dir;

TEST_F(SecondaryBufferTest, CreationChecksFormatSizeAndThreeDRules) {
  struct Case {
    const char* name;
    DWORD flags;
    WORD channels;
    DWORD bytes;
    GUID algorithm;
    HRESULT expected;
  } cases[] = {
      {"2D stereo", k2D, 2, 4000, DS3DALG_DEFAULT, DS_OK},
      {"3D mono, light HRTF", k3D, 1, 4000, DS3DALG_HRTF_LIGHT, DS_OK},
      {"3D stereo", k3D, 2, 4000, DS3DALG_DEFAULT, DSERR_INVALIDPARAM},
      {"3D with pan", k3D | DSBCAPS_CTRLPAN, 1, 4000, DS3DALG_DEFAULT, DSERR_INVALIDPARAM},
      {"no bytes", k2D, 1, 0, DS3DALG_DEFAULT, DSERR_INVALIDPARAM},
      {"part of a frame", k2D, 2, 4002, DS3DALG_DEFAULT, DSERR_INVALIDPARAM},
      {"unknown algorithm", k3D, 1, 4000, IID_IDirectSound3DBuffer, DSERR_INVALIDPARAM},
  };
  for (const Case& c : cases) {
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(Create(c.flags, c.channels, c.bytes, &b, c.algorithm), c.expected) << c.name;
    EXPECT_EQ(b != nullptr, c.expected == DS_OK) << c.name;
    if (b) b->Release();
  }
}

TEST_F(SecondaryBufferTest, LockCoversTheWholeBufferOnly) {
  IDirectSoundBuffer* b = nullptr;
  ASSERT_EQ(Create(k2D, 1, 4000, &b), DS_OK);
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  EXPECT_EQ(b->Lock(100, 200, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  ASSERT_EQ(b->Lock(0, 4000, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 4000u);
  EXPECT_EQ(p2, nullptr);
  EXPECT_EQ(b->Lock(0, 4000, &p1, &n1, nullptr, nullptr, 0), DSERR_INVALIDPARAM);  // already locked
  std::memset(p1, 0x11, n1);
  EXPECT_EQ(b->Unlock(p1, n1, nullptr, 0), DS_OK);
  EXPECT_EQ(b->Unlock(p1, n1, nullptr, 0), DSERR_INVALIDPARAM);
  b->Release();
}

TEST_F(SecondaryBufferTest, StopKeepsThePositionAndPlayGoesOnFromIt) {
  IDirectSoundBuffer* b = nullptr;
  ASSERT_EQ(Create(k2D, 1, 88200, &b), DS_OK);  // one second
  DWORD status = 0, play = 0;
  ASSERT_EQ(b->SetCurrentPosition(44101), DS_OK);  // aligned down to a frame
  ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
  EXPECT_EQ(play, 44100u);
  EXPECT_EQ(b->SetCurrentPosition(88200), DSERR_INVALIDPARAM);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  // Playing moves the position on from where it was set (however slowly the device mixes).
  const Awaited moved = Await([&] { return b->GetCurrentPosition(&play, nullptr) == DS_OK && play > 44100u; });
  ASSERT_TRUE(moved.done) << "the play position stayed at " << play << " for " << moved.seconds << " s";
  ASSERT_EQ(b->Stop(), DS_OK);
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, 0u);
  DWORD stopped = 0;
  ASSERT_EQ(b->GetCurrentPosition(&stopped, nullptr), DS_OK);
  EXPECT_GT(stopped, 44100u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
  EXPECT_EQ(play, stopped);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
  EXPECT_GE(play, stopped);
  b->Release();
}

TEST_F(SecondaryBufferTest, VolumeAndFrequencyBecomeGainAndPitch) {
  IDirectSoundBuffer* b = nullptr;
  ASSERT_EQ(Create(k2D, 1, 4000, &b), DS_OK);
  struct Case {
    LONG volume;
    float gain;
  } volumes[] = {{0, 1.0f}, {-602, 0.5f}, {-2000, 0.1f}, {-10000, 0.0f}};
  for (const Case& c : volumes) {
    ASSERT_EQ(b->SetVolume(c.volume), DS_OK);
    dsOpenALSource s{};
    ASSERT_TRUE(dsTestReadSource(b, s));
    EXPECT_NEAR(s.gain, c.gain, 0.001f) << c.volume;
    LONG back = 1;
    ASSERT_EQ(b->GetVolume(&back), DS_OK);
    EXPECT_EQ(back, c.volume);
  }
  EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
  ASSERT_EQ(b->SetFrequency(88200), DS_OK);
  dsOpenALSource s{};
  ASSERT_TRUE(dsTestReadSource(b, s));
  EXPECT_FLOAT_EQ(s.pitch, 2.0f);
  ASSERT_EQ(b->SetFrequency(DSBFREQUENCY_ORIGINAL), DS_OK);
  ASSERT_TRUE(dsTestReadSource(b, s));
  EXPECT_FLOAT_EQ(s.pitch, 1.0f);
  EXPECT_EQ(b->SetFrequency(99), DSERR_INVALIDPARAM);
  b->Release();
}

TEST_F(SecondaryBufferTest, DeferredThreeDSettingsWaitForTheCommitAndImmediateOnesApplyAtOnce) {
  IDirectSoundBuffer* primary = nullptr;
  DSBUFFERDESC pd{};
  pd.dwSize = sizeof pd;
  pd.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
  ASSERT_EQ(device->CreateSoundBuffer(&pd, &primary, nullptr), DS_OK);
  void* l = nullptr;
  ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, &l), S_OK);
  auto* listener = static_cast<IDirectSound3DListener*>(l);
  IDirectSoundBuffer* b = nullptr;
  ASSERT_EQ(Create(k3D, 1, 4000, &b, DS3DALG_HRTF_LIGHT), DS_OK);
  void* p = nullptr;
  ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, &p), S_OK);
  auto* b3 = static_cast<IDirectSound3DBuffer*>(p);
  ASSERT_EQ(b3->SetPosition(1, 2, 3, DS3D_DEFERRED), DS_OK);
  ASSERT_EQ(b3->SetMinDistance(2, DS3D_DEFERRED), DS_OK);
  ASSERT_EQ(b3->SetConeAngles(90, 180, DS3D_IMMEDIATE), DS_OK);
  EXPECT_EQ(b3->SetConeAngles(200, 100, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(b3->SetMaxDistance(NAN, DS3D_DEFERRED), DSERR_INVALIDPARAM);
  dsOpenALSource s{};
  ASSERT_TRUE(dsTestReadSource(b, s));
  EXPECT_EQ(s.position[2], 0.0f);
  EXPECT_EQ(s.referenceDistance, 1.0f);
  EXPECT_EQ(s.coneInner, 90.0f);
  EXPECT_EQ(s.coneOuter, 180.0f);
  ASSERT_EQ(listener->SetRolloffFactor(0, DS3D_DEFERRED), DS_OK);
  ASSERT_EQ(listener->CommitDeferredSettings(), DS_OK);
  ASSERT_TRUE(dsTestReadSource(b, s));
  EXPECT_EQ(s.position[0], 1.0f);
  EXPECT_EQ(s.position[2], -3.0f);
  EXPECT_EQ(s.referenceDistance, 2.0f);
  EXPECT_EQ(s.rolloffFactor, 0.0f);
  b3->Release();
  b->Release();
  listener->Release();
  primary->Release();
}

TEST_F(SecondaryBufferTest, ALostBufferRefusesCallsUntilRestored) {
  IDirectSoundBuffer* b = nullptr;
  ASSERT_EQ(Create(k2D, 1, 4000, &b), DS_OK);
  dsTestLoseBuffer(b, 1);
  DWORD status = 0;
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, DSBSTATUS_BUFFERLOST);
  EXPECT_EQ(b->Play(0, 0, 0), DSERR_BUFFERLOST);
  EXPECT_EQ(b->SetVolume(0), DSERR_BUFFERLOST);
  EXPECT_EQ(b->Restore(), DSERR_BUFFERLOST);
  EXPECT_EQ(b->Restore(), DS_OK);
  EXPECT_EQ(dsTestRestoreCount(b), 2);
  EXPECT_EQ(b->Play(0, 0, 0), DS_OK);
  b->Release();
}

TEST_F(SecondaryBufferTest, TheStandardReverbTakesThePublishedPresets) {
  IDirectSoundBuffer* plain = nullptr;
  ASSERT_EQ(Create(k3D, 1, 4000, &plain), DS_OK);
  DWORD result = 99;
  EXPECT_EQ(plain->SetFX(1, &GUID_DSFX_STANDARD_I3DL2REVERB, &result), DSERR_CONTROLUNAVAIL);
  plain->Release();

  IDirectSoundBuffer* b = nullptr;
  ASSERT_EQ(Create(k3D | DSBCAPS_CTRLFX, 1, 4000, &b), DS_OK);
  const GUID unknown = IID_IDirectSound3DBuffer;
  EXPECT_EQ(b->SetFX(1, &unknown, &result), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(result, DSFXR_UNKNOWN);
  ASSERT_EQ(b->SetFX(1, &GUID_DSFX_STANDARD_I3DL2REVERB, &result), DS_OK);
  EXPECT_EQ(result, DSFXR_PRESENT);
  void* p = nullptr;
  ASSERT_EQ(b->GetObjectInPath(GUID_DSFX_STANDARD_I3DL2REVERB, 0, IID_IDirectSoundFXI3DL2Reverb8, &p), S_OK);
  auto* reverb = static_cast<IDirectSoundFXI3DL2Reverb8*>(p);
  DWORD preset = 99;
  ASSERT_EQ(reverb->GetPreset(&preset), DS_OK);
  EXPECT_EQ(preset, 0u);
  struct Case {
    DWORD preset;
    float decayTime;
  } cases[] = {{1, 1.49f}, {9, 2.91f}, {11, 10.05f}, {22, 2.81f}, {29, 1.30f}};
  for (const Case& c : cases) {
    ASSERT_EQ(reverb->SetPreset(c.preset), DS_OK);
    EXPECT_EQ(dsTestReverbPreset(b), int(c.preset));
    EXPECT_NEAR(dsTestReverbDecayTime(b), c.decayTime, 1e-4) << c.preset;
  }
  EXPECT_EQ(reverb->SetPreset(30), DSERR_INVALIDPARAM);
  EXPECT_EQ(dsTestReverbPreset(b), 29);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(b->SetFX(0, nullptr, nullptr), DSERR_INVALIDCALL);  // not while playing
  ASSERT_EQ(b->Stop(), DS_OK);
  reverb->Release();
  ASSERT_EQ(b->SetFX(0, nullptr, nullptr), DS_OK);
  EXPECT_EQ(dsTestReverbPreset(b), -1);
  b->Release();
}

}  // namespace

// A device mixing in steps renders only what each step asks, so a sound
// played between two steps begins exactly where the first step ended.
TEST_F(SecondaryBufferTest, ASteppedMixHoldsEachStepAndStartsASoundAtItsStep) {
  ASSERT_EQ(device->Release(), 0u);
  device = nullptr;
  const fs::path mix = s_dir / "stepped.wav";
  dsTestMixInSteps("/nonexistent/folder/stepped.wav");
  EXPECT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DSERR_NODRIVER);
  dsTestMixInSteps(mix.c_str());
  ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DS_OK);
  ASSERT_EQ(device->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(device->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
  const WAVEFORMATEX cd = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  ASSERT_EQ(primary->SetFormat(&cd), DS_OK);

  // A tenth of a second of a 1 kHz tone.
  IDirectSoundBuffer* tone = nullptr;
  ASSERT_EQ(Create(k2D, 1, 8820, &tone), DS_OK);
  void* data = nullptr;
  DWORD bytes = 0;
  ASSERT_EQ(tone->Lock(0, 0, &data, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
  for (DWORD i = 0; i < bytes / 2; ++i)
    static_cast<int16_t*>(data)[i] = int16_t(20000 * std::sin(2 * M_PI * 1000.0 * i / 44100));
  ASSERT_EQ(tone->Unlock(data, bytes, nullptr, 0), DS_OK);

  for (int i = 0; i < 3; ++i) dsTestMixStep(1.0 / 60);  // 3 x 735 frames of silence
  ASSERT_EQ(tone->Play(0, 0, 0), DS_OK);
  // The machine's speed plays no part: nothing is mixed between steps.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < 12; ++i) dsTestMixStep(1.0 / 60);
  // The file has one rate: it changes no more once mixing began.
  const WAVEFORMATEX half = {WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
  EXPECT_EQ(primary->SetFormat(&half), DSERR_BADFORMAT);
  tone->Release();
  primary->Release();
  ASSERT_EQ(device->Release(), 0u);
  device = nullptr;
  dsTestMixInSteps(nullptr);

  std::vector<float> samples;
  uint32_t rate = 0;
  ASSERT_TRUE(ReadWaveFirstChannel(mix, samples, rate));
  EXPECT_EQ(rate, 44100u);
  ASSERT_EQ(samples.size(), 15u * 735);
  size_t first = samples.size();
  for (size_t i = 0; i < samples.size() && first == samples.size(); ++i)
    if (std::fabs(samples[i]) > 0.01f) first = i;
  // The tone's first loud sample follows the step by the resampler's delay alone.
  EXPECT_GE(first, 3u * 735);
  EXPECT_LT(first, 3u * 735 + 64);
  EXPECT_GT(PeakLevel(samples), 0.2f);
  // Played out and silent again well before the file's end.
  EXPECT_LT(PeakLevel(std::vector<float>(samples.end() - 735, samples.end())), 0.01f);
  // A device made without the switch mixes in real time again.
  ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DS_OK);
}
