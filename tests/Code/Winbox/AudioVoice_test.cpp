// Sound buffers and voices over the DirectSound stand-in on OpenAL Soft's
// wave-file backend (a device mixing in real time, headless): buffer sizes,
// volume and frequency conversion, 3D settings reaching OpenAL, doppler and
// distance gain, lost buffers, and the voices' fades, chains, ranges and
// releases.
#include "Code/Winbox/AudioVoice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "Code/Winbox/Audio.h"
#include "Code/Winbox/AudioBuffer.h"
#include "Code/Winbox/SoundBank.h"
#include "core/runtime/fReport.h"
#include "platform/dsound/dsTest.h"
#include "platform/dsound/dsound.h"
#include "tests/support/Await.h"
#include "tests/support/WaveBackend.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string>* g_reports = nullptr;

// A sound bank entry with a 1 kHz tone, in kit memory like a loaded one.
struct TestSound {
  SoundBankEntry* entry;
  TestSound(uint8_t channels, uint32_t rate, uint32_t frames, bool looping) {
    entry = new SoundBankEntry{};
    entry->channels = channels;
    entry->sampleRate = rate;
    entry->frameCount = frames;
    entry->flags = looping ? 1 : 0;
    entry->dataLength = channels * frames * 2;
    int16_t* samples = new int16_t[size_t(channels) * frames + 1];
    for (uint32_t i = 0; i < channels * frames; ++i)
      samples[i] = int16_t(8000 * std::sin(2 * M_PI * 1000.0 * (i / channels) / rate));
    entry->pcm = new fPtr32<int16_t>(samples);
  }
  ~TestSound() {
    delete[] entry->Samples();
    delete entry->pcm.Get();
    delete entry;
  }
};

class AudioVoiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = fs::temp_directory_path() / ("voice_" + std::to_string(getpid()));
    UseOpenAlWaveBackend(s_dir);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(s_dir, ignored);
  }
  void SetUp() override {
    dsTestReset();
    Audio_TestReset();
    Audio_TestSetFocus(1);
    m_saved = ReportGetDisplay();
    g_reports = &m_reports;
    ReportSetDisplay({[] { return false; }, [](const char*, const char* text, uint32_t) -> int32_t {
                        if (g_reports) g_reports->push_back(text);
                        return 5;
                      }});
  }
  void TearDown() override {
    AudioVoice::AdvanceAll(0);
    Audio_TestSetFocus(-1);
    Audio_TestReset();
    dsTestReset();
    ReportSetDisplay(m_saved);
    g_reports = nullptr;
  }
  static void StartWithDevice() { ASSERT_TRUE(Audio_InternalInitialise().success); }
  static WindowsAudioStaticBuffer* Main(AudioVoice& v) {
    return dynamic_cast<WindowsAudioStaticBuffer*>(v.MainBuffer());
  }
  static void Identity() {
    const float origin[4] = {0, 0, 0, 0}, rows[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    Audio_SetCamera(origin, rows);
  }
  static void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  static fs::path s_dir;
  ReportDisplay m_saved;
  std::vector<std::string> m_reports;
};
fs::path AudioVoiceTest::s_dir;

// Voices are freed by AdvanceAll; this holder requests the release.
struct VoiceHolder {
  AudioVoice* voice;
  explicit VoiceHolder(AudioVoice* v) : voice(v) { voice->backReference = &voice; }
  ~VoiceHolder() {
    if (!voice) return;
    voice->backReference = nullptr;  // this holder is gone before the voice
    voice->RequestRelease();
  }
  AudioVoice* operator->() const { return voice; }
};

TEST_F(AudioVoiceTest, LinearVolumesBecomeHundredthsOfADecibel) {
  struct Case {
    float volume;
    LONG expected;
  } cases[] = {{0.5f, -602}, {0.0009f, -10000}, {0.001f, -6000}, {1.3f, 0}, {1.0f, 0}, {0.0f, -10000}, {NAN, -10000}};
  for (const Case& c : cases) EXPECT_EQ(ToDirectSoundVolume(c.volume), c.expected) << c.volume;
  Audio_TestSetFocus(0);
  for (const Case& c : cases) EXPECT_EQ(ToDirectSoundVolume(c.volume), -10000) << c.volume;
}

TEST_F(AudioVoiceTest, BufferSizeFollowsChannelsFramesAndTheEffectsMinimum) {
  StartWithDevice();
  TestSound sound(1, 44100, 1000, false);
  struct Case {
    bool effectsOn, wantsEffects;
    uint32_t size;
  } cases[] = {{true, true, 13230}, {false, true, 2000}, {true, false, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Audio_SetEnvironment(c.effectsOn ? 14 : 0);
    VoiceHolder v(new AudioVoice(false, sound.entry, c.wantsEffects));
    WindowsAudioStaticBuffer* b = Main(*v.voice);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->Active());
    EXPECT_EQ(b->Size(), c.size);
    void* data = nullptr;
    DWORD bytes = 0;
    ASSERT_EQ(b->DeviceBuffer()->Lock(0, 0, &data, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    ASSERT_EQ(bytes, c.size);
    EXPECT_EQ(std::memcmp(data, sound.entry->Samples(), 2000), 0);
    const auto* tail = static_cast<const uint8_t*>(data) + 2000;
    EXPECT_EQ(std::count(tail, tail + (bytes - 2000), 0), long(bytes - 2000));
    EXPECT_EQ(b->DeviceBuffer()->Unlock(data, bytes, nullptr, 0), DS_OK);
  }
}

TEST_F(AudioVoiceTest, AThreeDVoiceWantingEffectsGetsTheEnvironmentsReverbPreset) {
  StartWithDevice();
  TestSound sound(1, 44100, 1000, false);
  struct Case {
    int32_t mode;
    bool is3D, wants;
    int preset;  // -1: no reverb
  } cases[] = {{36, true, true, 22}, {43, true, true, 29}, {0, true, true, -1}, {36, true, false, -1},
               {36, false, true, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Audio_SetEnvironment(c.mode);
    VoiceHolder v(new AudioVoice(c.is3D, sound.entry, c.wants));
    WindowsAudioStaticBuffer* b = Main(*v.voice);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(dsTestReverbPreset(b->DeviceBuffer()), c.preset);
  }
  EXPECT_TRUE(m_reports.empty());
}

TEST_F(AudioVoiceTest, TheFrequencySmootherStepsAtMostFiveAndStaysWithinZeroToFour) {
  struct Case {
    float current, target, after;
  } cases[] = {{1, 10, 4}, {1, 3, 3}, {4, -10, 0}, {0, 7, 4}, {2, 1.5f, 1.5f}};
  for (const Case& c : cases) {
    FrequencySmoother s{true, 44100, c.current, c.target, -1, nullptr};
    s.Step();
    EXPECT_FLOAT_EQ(s.current, c.after) << c.current << " -> " << c.target;
  }
  // On a real buffer: pitch 10 on 44100 Hz ends at 176400 Hz, sent once.
  StartWithDevice();
  TestSound sound(1, 44100, 4410, true);
  VoiceHolder v(new AudioVoice(false, sound.entry, false));
  v->SetPitch(10);
  WindowsAudioStaticBuffer* b = Main(*v.voice);
  ASSERT_NE(b, nullptr);
  b->Update(0);
  EXPECT_FLOAT_EQ(b->Smoother().current, 4.0f);
  EXPECT_EQ(dsTestFrequency(b->DeviceBuffer()), 176400u);
  EXPECT_EQ(b->Smoother().lastSent, 176400);
}

TEST_F(AudioVoiceTest, ThreeDSettingsReachOpenALAtTheListenersCommit) {
  StartWithDevice();
  TestSound sound(1, 44100, 4410, true);
  VoiceHolder v(new AudioVoice(true, sound.entry, false));
  const float near[4] = {0, 0, 5, 0};  // within range of the origin: the looping voice stays
  v->SetPosition(near);
  WindowsAudioStaticBuffer* b = Main(*v.voice);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->Is3D());
  v->insideConeAngle = 0;
  v->outsideConeAngle = 255;
  v->coneOutsideVolume = 0;
  v->SetMinDistance(2);
  v->SetMaxDistance(20);
  b->Execute(22);
  b->Execute(24);
  dsOpenALSource before{};
  ASSERT_TRUE(dsTestReadSource(b->DeviceBuffer(), before));
  EXPECT_NE(before.referenceDistance, 2.0f);  // deferred: nothing yet
  Audio_Update(0);
  dsOpenALSource after{};
  ASSERT_TRUE(dsTestReadSource(b->DeviceBuffer(), after)) << dsTestLastError();
  EXPECT_EQ(after.coneInner, 0.0f);
  EXPECT_EQ(after.coneOuter, 360.0f);
  EXPECT_EQ(after.coneOuterGain, 0.0f);
  EXPECT_EQ(after.referenceDistance, 2.0f);
  EXPECT_EQ(after.maxDistance, 20.0f);
  EXPECT_EQ(after.position[2], -5.0f);  // the update's position, z turned for OpenAL
}

TEST_F(AudioVoiceTest, AFailedCommandIsReportedWithItsCode) {
  StartWithDevice();
  TestSound sound(1, 44100, 4410, false);
  VoiceHolder v(new AudioVoice(true, sound.entry, false));
  ASSERT_NE(Main(*v.voice), nullptr);
  v->SetMaxDistance(NAN);  // sent as 0, which DirectSound refuses
  ASSERT_EQ(m_reports.size(), 1u);
  EXPECT_NE(m_reports[0].find("SetMaxDistance failed (0x80070057)"), std::string::npos) << m_reports[0];
}

TEST_F(AudioVoiceTest, DopplerAndDistanceGainFromTheAvatar) {
  Identity();
  const float avatar[4] = {0, 0, 0, 0};
  struct Case {
    const char* name;
    float position[3], velocity[3], listenerVelocity[3];
    float pitch, gain;
  } cases[] = {
      {"avatar mode at 10 units", {0, 0, 10}, {0, 0, 0}, {0, 0, 0}, 1.0f, 2.0f / 10 * (1 - 8.0f / 18)},
      {"inside the minimum", {0, 1, 0}, {0, 0, 0}, {0, 0, 0}, 1.0f, 1.0f},
      {"at the maximum", {20, 0, 0}, {0, 0, 0}, {0, 0, 0}, 1.0f, 0.0f},
      {"receding source", {0, 0, 10}, {0, 0, 33.5f}, {0, 0, 0}, 1.1f, 0.1111f},
      {"listener moving away", {0, 0, 10}, {0, 0, 0}, {0, 0, -33.5f}, 1.1f, 0.1111f},
      {"on the avatar", {0, 0, 0}, {0, 0, 33.5f}, {0, 0, 0}, 1.1f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float lv[4] = {c.listenerVelocity[0], c.listenerVelocity[1], c.listenerVelocity[2], 0};
    Audio_SetAvatar(avatar, lv);
    AudioVoice v(true, nullptr, false);
    std::memcpy(v.position, c.position, sizeof c.position);
    std::memcpy(v.velocity, c.velocity, sizeof c.velocity);
    v.minDistance = 2;
    v.maxDistance = 20;
    const DopplerResult r = ComputeDoppler(v);
    EXPECT_NEAR(r.pitch, c.pitch, 1e-5);
    EXPECT_NEAR(r.gain, c.gain, 1e-3);
  }
}

TEST_F(AudioVoiceTest, ALostBufferIsRestoredAndTheCallRunOnce) {
  StartWithDevice();
  TestSound sound(1, 44100, 1000, false);
  VoiceHolder v(new AudioVoice(false, sound.entry, false));
  WindowsAudioStaticBuffer* b = Main(*v.voice);
  ASSERT_NE(b, nullptr);
  dsTestLoseBuffer(b->DeviceBuffer(), 2);  // two restores refused, the third works
  b->Execute(6);
  EXPECT_EQ(dsTestRestoreCount(b->DeviceBuffer()), 3);
  EXPECT_FLOAT_EQ(b->ReadBackVolume(), 0.0f);  // the volume read after the restore: -10000
  EXPECT_TRUE(b->Active());
  EXPECT_TRUE(m_reports.empty());
  // The restored buffer holds the sound again.
  void* data = nullptr;
  DWORD bytes = 0;
  ASSERT_EQ(b->DeviceBuffer()->Lock(0, 0, &data, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
  EXPECT_EQ(std::memcmp(data, sound.entry->Samples(), 2000), 0);
  b->DeviceBuffer()->Unlock(data, bytes, nullptr, 0);
}

TEST_F(AudioVoiceTest, ALoopingVoiceWhoseBufferWasLostAndRestoredPlaysOn) {
  StartWithDevice();
  TestSound sound(1, 44100, 44100, true);
  VoiceHolder v(new AudioVoice(false, sound.entry, false));
  v->Play(nullptr, 1, 0);
  WindowsAudioStaticBuffer* b = Main(*v.voice);
  ASSERT_NE(b, nullptr);
  IDirectSoundBuffer* device = b->DeviceBuffer();
  device->AddRef();
  dsTestLoseBuffer(device, 0);
  Audio_Update(0.01f);
  EXPECT_EQ(dsTestRestoreCount(device), 1);
  device->Release();
  EXPECT_TRUE(v->flags & AudioVoice::Playing);
  ASSERT_TRUE(v->MainBuffer()->HasDeviceBuffer());
  EXPECT_EQ(v->MainBuffer()->GetState(), AudioBuffer::Playing);
  EXPECT_TRUE(m_reports.empty());
}

TEST_F(AudioVoiceTest, ABufferThatStaysLostIsGivenUpAfterFiftyTriesAndTheVoiceGoesSilent) {
  StartWithDevice();
  TestSound sound(1, 44100, 44100, true);
  VoiceHolder v(new AudioVoice(false, sound.entry, false));
  v->Play(nullptr, 1, 0);
  WindowsAudioStaticBuffer* b = Main(*v.voice);
  ASSERT_NE(b, nullptr);
  IDirectSoundBuffer* device = b->DeviceBuffer();
  device->AddRef();  // kept to read its count after the buffer lets it go
  dsTestLoseBuffer(device, -1);
  v->Step(0.01f);
  EXPECT_EQ(dsTestRestoreCount(device), WindowsAudioStaticBuffer::kRestoreTries);
  device->Release();
  EXPECT_FALSE(v->MainBuffer()->HasDeviceBuffer());
  ASSERT_FALSE(m_reports.empty());
  EXPECT_NE(m_reports[0].find("Restore failed (0x88780096)"), std::string::npos) << m_reports[0];
  v->Step(0.01f);
  EXPECT_FALSE(v->flags & AudioVoice::Playing);
}

TEST_F(AudioVoiceTest, AThreeDVoiceWithAStereoSoundIsReportedAndStaysSilent) {
  StartWithDevice();
  TestSound sound(2, 44100, 1000, false);
  VoiceHolder v(new AudioVoice(true, sound.entry, false));
  v->Play(nullptr, 1, 0);
  EXPECT_FALSE(v->MainBuffer()->HasDeviceBuffer());
  ASSERT_EQ(m_reports.size(), 1u);
  EXPECT_NE(m_reports[0].find("must have mono WAV data for 3D buffer"), std::string::npos);
}

TEST_F(AudioVoiceTest, AFadeInRisesByDtOverFadeTimeAndThenFollowsTheVolume) {
  dsTestSetNoDevice(true);  // with audio off voices still fade
  ASSERT_TRUE(Audio_InternalInitialise().success);
  TestSound sound(1, 44100, 44100, true);
  VoiceHolder v(new AudioVoice(false, sound.entry, false));
  v->Play(nullptr, 3, 2.0f);
  EXPECT_EQ(v->currentVolume, 0.0f);
  const float expected[] = {0.25f, 0.5f, 0.75f, 1.0f};
  for (float e : expected) {
    Audio_Update(0.5f);
    EXPECT_FLOAT_EQ(v->currentVolume, e);
    EXPECT_EQ((v->flags & AudioVoice::DeferredPending) != 0, e < 1.0f) << e;
  }
  Audio_Update(0.5f);
  EXPECT_EQ(v->currentVolume, 1.0f);
}

TEST_F(AudioVoiceTest, AFadeTimeOfZeroFinishesInOneStep) {
  dsTestSetNoDevice(true);
  ASSERT_TRUE(Audio_InternalInitialise().success);
  TestSound sound(1, 44100, 44100, true);
  for (float fade : {0.0f, 0.000001f, -0.000001f}) {
    VoiceHolder v(new AudioVoice(false, sound.entry, false));
    v->Play(nullptr, 3, fade);
    Audio_Update(0.01f);
    EXPECT_FALSE(v->flags & AudioVoice::DeferredPending) << fade;
  }
}

TEST_F(AudioVoiceTest, AFadedStopFromHalfVolumeEndsAfterHalfASecond) {
  StartWithDevice();
  TestSound sound(1, 44100, 44100, true);
  VoiceHolder v(new AudioVoice(false, sound.entry, false));
  v->SetVolume(0.5f);
  v->Play(nullptr, 1, 0);
  ASSERT_TRUE(v->flags & AudioVoice::Playing);
  ASSERT_TRUE(v->MainBuffer()->HasDeviceBuffer());
  v->Stop(3, 1.0f);
  float elapsed = 0;
  while ((v->flags & AudioVoice::Playing) && elapsed < 2) {
    Audio_Update(0.05f);
    elapsed += 0.05f;
  }
  EXPECT_NEAR(elapsed, 0.5f, 0.06f);
  EXPECT_FALSE(v->MainBuffer()->HasDeviceBuffer());
}

TEST_F(AudioVoiceTest, ModeTwoQueuesTheNextSoundWhilePlayingAndActsAsModeThreeWhenIdle) {
  StartWithDevice();
  TestSound first(1, 44100, 2205, false), second(1, 44100, 44100, false);
  VoiceHolder v(new AudioVoice(false, first.entry, false));
  v->Play(nullptr, 1, 0);
  v->Play(second.entry, 2, 0);
  EXPECT_EQ(v->Sound(), first.entry);
  EXPECT_EQ(v->SecondBuffer()->Sound(), second.entry);
  // Once the first sound (50 ms) ends, an update puts the second in its place.
  const Awaited next = Await([&] {
    Audio_Update(0.01f);
    return v->Sound() != first.entry;
  });
  ASSERT_TRUE(next.done) << "the first sound had not ended after " << next.seconds << " s";
  EXPECT_EQ(v->Sound(), second.entry);
  EXPECT_EQ(v->MainBuffer()->Sound(), second.entry);
  EXPECT_EQ(v->MainBuffer()->GetState(), AudioBuffer::Playing);
  EXPECT_FALSE(v->SecondBuffer()->HasDeviceBuffer());
  EXPECT_TRUE(v->flags & AudioVoice::Playing);

  VoiceHolder idle(new AudioVoice(false, nullptr, false));
  idle->Play(first.entry, 2, 1.0f);
  EXPECT_EQ(idle->DeferredCommand(), AudioVoice::FadeInPlay);
  EXPECT_EQ(idle->currentVolume, 0.0f);
  EXPECT_EQ(idle->MainBuffer()->Sound(), first.entry);
}

TEST_F(AudioVoiceTest, ALoopingThreeDVoiceLeavesAndReentersItsRange) {
  StartWithDevice();
  Identity();
  const float avatar[4] = {0, 0, 0, 0}, still[4] = {0, 0, 0, 0};
  Audio_SetAvatar(avatar, still);
  TestSound loop(1, 44100, 44100, true), once(1, 44100, 44100, false);
  VoiceHolder v(new AudioVoice(true, loop.entry, false));
  v->SetMaxDistance(20);
  const float inside[4] = {0, 0, 10, 0}, outside[4] = {0, 0, 30, 0};
  v->SetPosition(inside);
  v->Play(nullptr, 1, 0);
  ASSERT_TRUE(v->MainBuffer()->HasDeviceBuffer());
  // Half way through the loop, so that a restart shows.
  const Awaited half = Await([&] {
    Audio_Update(0.05f);
    return v->bytePosition >= 44100u;
  });
  ASSERT_TRUE(half.done) << "the voice was at byte " << v->bytePosition << " after " << half.seconds << " s";
  const uint32_t before = v->bytePosition;
  v->SetPosition(outside);
  Audio_Update(0.05f);
  EXPECT_TRUE(v->flags & AudioVoice::OutOfRange);
  EXPECT_TRUE(v->flags & AudioVoice::Playing);
  EXPECT_FALSE(v->MainBuffer()->HasDeviceBuffer());
  Audio_Update(0.05f);
  EXPECT_TRUE(v->flags & AudioVoice::OutOfRange);
  v->SetPosition(inside);
  Audio_Update(0.05f);
  EXPECT_FALSE(v->flags & AudioVoice::OutOfRange);
  ASSERT_TRUE(v->MainBuffer()->HasDeviceBuffer());
  EXPECT_LT(v->bytePosition, before / 2) << "not from the beginning again";

  VoiceHolder far(new AudioVoice(true, once.entry, false));
  far->SetMaxDistance(20);
  far->SetPosition(outside);
  far->Play(nullptr, 1, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(far->MainBuffer()->HasDeviceBuffer());
    Audio_Update(0.05f);
  }
  EXPECT_FALSE(far->flags & (AudioVoice::Playing | AudioVoice::OutOfRange));
}

TEST_F(AudioVoiceTest, SetTimeRestartsMidDataAndIgnoresSoundsWithoutDuration) {
  StartWithDevice();
  TestSound sound(1, 1000, 3000, false), empty(1, 1000, 0, false);
  VoiceHolder v(new AudioVoice(false, sound.entry, false));
  v->SetTime(1.5f);
  EXPECT_EQ(v->bytePosition, 3000u);
  EXPECT_TRUE(v->flags & AudioVoice::Playing);
  EXPECT_NEAR(v->GetTimeElapsed(), 1.5f, 0.01f);
  WindowsAudioStaticBuffer* b = Main(*v.voice);
  ASSERT_NE(b, nullptr);
  DWORD play = 0;
  ASSERT_EQ(b->DeviceBuffer()->GetCurrentPosition(&play, nullptr), DS_OK);
  EXPECT_GE(play, 3000u);
  v->SetTime(std::nanf(""));
  EXPECT_EQ(v->bytePosition, 0u);

  VoiceHolder none(new AudioVoice(false, empty.entry, false));
  none->bytePosition = 0;
  none->SetTime(1.5f);
  EXPECT_FALSE(none->flags & AudioVoice::Playing);
  EXPECT_EQ(none->bytePosition, 0u);
}

TEST_F(AudioVoiceTest, APauseKeepsThePositionAndAResumePlaysOnWithoutAFade) {
  StartWithDevice();
  TestSound sound(1, 44100, 44100, false);
  VoiceHolder v(new AudioVoice(false, sound.entry, false));
  v->Play(nullptr, 1, 0);
  const Awaited played = Await([&] {
    Audio_Update(0.01f);
    return v->bytePosition > 0;
  });
  ASSERT_TRUE(played.done) << "the voice had played nothing after " << played.seconds << " s";
  v->SetPaused(true, 3, 0.5f);  // a faded pause: still playing until the fade ends
  EXPECT_FALSE(v->flags & AudioVoice::Paused);
  for (int i = 0; i < 6; ++i) Audio_Update(0.1f);
  ASSERT_TRUE(v->flags & AudioVoice::Paused);
  WindowsAudioStaticBuffer* b = Main(*v.voice);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->GetFlags() & AudioBuffer::StoppedByPause);
  const uint32_t at = v->bytePosition;
  EXPECT_GT(at, 0u);
  Wait(50);
  Audio_Update(0.05f);
  EXPECT_TRUE(v->flags & AudioVoice::Playing);  // a paused voice does not end
  DWORD play = 0;
  ASSERT_EQ(b->DeviceBuffer()->GetCurrentPosition(&play, nullptr), DS_OK);
  EXPECT_EQ(play, at);
  v->SetPaused(false, 1, 0);
  EXPECT_EQ(b->GetState(), AudioBuffer::Playing);
  Audio_Update(0.01f);
  EXPECT_EQ(v->currentVolume, 1.0f);
  EXPECT_GE(v->bytePosition, at);
}

TEST_F(AudioVoiceTest, VolumesAreClampedToZeroToOne) {
  AudioVoice v(false, nullptr, false);
  struct Case {
    float in, stored;
  } cases[] = {{1.7f, 1.0f}, {-2.0f, 0.0f}, {0.3f, 0.3f}};
  for (const Case& c : cases) {
    v.SetVolume(c.in);
    EXPECT_EQ(v.volume, c.stored);
  }
}

TEST_F(AudioVoiceTest, WithAudioOffVoicesEndAndAreReleased) {
  dsTestSetNoDevice(true);
  ASSERT_TRUE(Audio_InternalInitialise().success);
  TestSound sound(1, 44100, 441, false);
  const int before = AudioVoice::ActiveCount();
  AudioVoice* v = new AudioVoice(false, sound.entry, false);
  AudioVoice* watch = v;
  v->backReference = &watch;
  v->Play(nullptr, 1, 0);
  EXPECT_EQ(AudioVoice::ActiveCount(), before + 1);
  EXPECT_FALSE(v->MainBuffer()->HasDeviceBuffer());
  v->RequestRelease();
  EXPECT_NE(watch, nullptr);  // on the update list: freed at the next update
  Audio_Update(0.01f);
  EXPECT_EQ(watch, nullptr);
  EXPECT_EQ(AudioVoice::ActiveCount(), before);

  // Never prepared nor played: off the list, freed at once.
  AudioVoice* idle = new AudioVoice(false, nullptr, false);
  AudioVoice* idleWatch = idle;
  idle->backReference = &idleWatch;
  EXPECT_FALSE(idle->flags & AudioVoice::OnUpdateList);
  idle->RequestRelease();
  EXPECT_EQ(idleWatch, nullptr);
}

}  // namespace
