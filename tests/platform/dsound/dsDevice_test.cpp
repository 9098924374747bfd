// The DirectSound stand-in over a real OpenAL Soft device (the wave-file
// backend, chosen by a configuration file before the first device of this
// process opens): capabilities, cooperative levels, the primary buffer's
// format, and the listener's deferred settings as they reach OpenAL.
#include "platform/dsound/dsound.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/dsound/dsTest.h"
#include "tests/support/WaveBackend.h"

namespace fs = std::filesystem;

namespace {

class DirectSoundTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = fs::temp_directory_path() / ("dsdevice_" + std::to_string(getpid()));
    UseOpenAlWaveBackend(s_dir);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(s_dir, ignored);
  }
  void SetUp() override {
    dsTestReset();
    ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DS_OK);
    ASSERT_NE(device, nullptr);
  }
  void TearDown() override {
    if (listener) listener->Release();
    if (primary) primary->Release();
    if (device) { EXPECT_EQ(device->Release(), 0u); }
    dsTestReset();
  }
  // The primary buffer at priority level with the listener.
  void OpenListener() {
    ASSERT_EQ(device->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    ASSERT_EQ(device->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
    void* out = nullptr;
    ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, &out), S_OK);
    listener = static_cast<IDirectSound3DListener*>(out);
  }

  static fs::path s_dir;
  IDirectSound8* device = nullptr;
  IDirectSoundBuffer* primary = nullptr;
  IDirectSound3DListener* listener = nullptr;
};
fs::path DirectSoundTest::s_dir;

TEST_F(DirectSoundTest, CapsNeedTheRecordSizeAndDescribeASoftwareMixer) {
  DSCAPS caps{};
  caps.dwSize = 92;
  EXPECT_EQ(device->GetCaps(&caps), DSERR_INVALIDPARAM);
  EXPECT_EQ(device->GetCaps(nullptr), DSERR_INVALIDPARAM);
  caps.dwSize = sizeof caps;
  ASSERT_EQ(device->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwSize, 96u);
  EXPECT_TRUE(caps.dwFlags & DSCAPS_PRIMARYSTEREO);
  EXPECT_TRUE(caps.dwFlags & DSCAPS_PRIMARY16BIT);
  EXPECT_EQ(caps.dwPrimaryBuffers, 1u);
  dsTestSetCapsResult(DSERR_NODRIVER);
  EXPECT_EQ(device->GetCaps(&caps), DSERR_NODRIVER);
}

TEST_F(DirectSoundTest, OneDeviceAtATime) {
  IDirectSound8* second = nullptr;
  EXPECT_EQ(DirectSoundCreate8(nullptr, &second, nullptr), DSERR_ALLOCATED);
  EXPECT_EQ(second, nullptr);
  const GUID other = {1, 2, 3, {4}};
  EXPECT_EQ(DirectSoundCreate8(&other, &second, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(device->Release(), 0u);
  device = nullptr;
  dsTestSetNoDevice(true);
  EXPECT_EQ(DirectSoundCreate8(nullptr, &second, nullptr), DSERR_NODRIVER);
  dsTestSetNoDevice(false);
  ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DS_OK);
}

TEST_F(DirectSoundTest, ThePrimaryBufferNeedsPriorityToTakeAFormat) {
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
  EXPECT_EQ(device->CreateSoundBuffer(&desc, &primary, nullptr), DSERR_PRIOLEVELNEEDED);
  EXPECT_EQ(device->SetCooperativeLevel(nullptr, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(device->SetCooperativeLevel(nullptr, 5), DSERR_INVALIDPARAM);
  ASSERT_EQ(device->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DS_OK);
  desc.dwSize = 36;  // the 32-bit size is not this build's record
  EXPECT_EQ(device->CreateSoundBuffer(&desc, &primary, nullptr), DSERR_INVALIDPARAM);
  desc.dwSize = sizeof desc;
  ASSERT_EQ(device->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
  const WAVEFORMATEX cd = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  EXPECT_EQ(primary->SetFormat(&cd), DSERR_PRIOLEVELNEEDED);
  ASSERT_EQ(device->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  EXPECT_EQ(dsTestCooperativeLevel(), DSSCL_PRIORITY);
  ASSERT_EQ(primary->SetFormat(&cd), DS_OK);
  WAVEFORMATEX got{};
  DWORD written = 0;
  ASSERT_EQ(primary->GetFormat(&got, sizeof got, &written), DS_OK);
  EXPECT_EQ(written, 18u);
  EXPECT_EQ(got.nSamplesPerSec, 44100u);
  EXPECT_EQ(got.wBitsPerSample, 16);
  EXPECT_EQ(got.nChannels, 2);
  // Without DSBCAPS_CTRL3D there is no listener.
  void* out = nullptr;
  EXPECT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

TEST_F(DirectSoundTest, InconsistentFormatsAndTheTestSwitchAreRefused) {
  ASSERT_NO_FATAL_FAILURE(OpenListener());
  struct Case {
    const char* what;
    WAVEFORMATEX format;
  } cases[] = {
      {"not PCM", {3, 2, 44100, 176400, 4, 16, 0}},
      {"three channels", {WAVE_FORMAT_PCM, 3, 44100, 264600, 6, 16, 0}},
      {"12 bits", {WAVE_FORMAT_PCM, 2, 44100, 132300, 3, 12, 0}},
      {"block alignment", {WAVE_FORMAT_PCM, 2, 44100, 176400, 2, 16, 0}},
      {"byte rate", {WAVE_FORMAT_PCM, 2, 44100, 44100, 4, 16, 0}},
      {"rate 50", {WAVE_FORMAT_PCM, 2, 50, 200, 4, 16, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(primary->SetFormat(&c.format), DSERR_BADFORMAT) << c.what;
  EXPECT_EQ(primary->SetFormat(nullptr), DSERR_INVALIDPARAM);
  const WAVEFORMATEX good = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  dsTestSetFormatResult(DSERR_BADFORMAT);
  EXPECT_EQ(primary->SetFormat(&good), DSERR_BADFORMAT);
  dsTestSetFormatResult(S_OK);
  EXPECT_EQ(primary->SetFormat(&good), DS_OK);
}

TEST_F(DirectSoundTest, DeferredSettingsReachOpenALTogetherAtTheCommitWithZNegated) {
  ASSERT_NO_FATAL_FAILURE(OpenListener());
  dsOpenALListener before{}, now{};
  ASSERT_TRUE(dsTestReadOpenALListener(before));
  ASSERT_EQ(listener->SetPosition(1, 2, 3, DS3D_DEFERRED), DS_OK);
  ASSERT_EQ(listener->SetVelocity(4, 5, 6, DS3D_DEFERRED), DS_OK);
  ASSERT_EQ(listener->SetOrientation(0, 0, 1, 0, 1, 0, DS3D_DEFERRED), DS_OK);
  ASSERT_EQ(listener->SetDistanceFactor(2, DS3D_DEFERRED), DS_OK);
  ASSERT_EQ(listener->SetDopplerFactor(0.5f, DS3D_DEFERRED), DS_OK);
  ASSERT_TRUE(dsTestReadOpenALListener(now));
  EXPECT_EQ(now.position[2], before.position[2]);  // nothing yet
  EXPECT_EQ(now.dopplerFactor, before.dopplerFactor);
  ASSERT_EQ(listener->CommitDeferredSettings(), DS_OK);
  ASSERT_TRUE(dsTestReadOpenALListener(now));
  const float position[3] = {1, 2, -3}, velocity[3] = {4, 5, -6}, orientation[6] = {0, 0, -1, 0, 1, 0};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(now.position[i], position[i]) << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(now.velocity[i], velocity[i]) << i;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(now.orientation[i], orientation[i]) << i;
  EXPECT_EQ(now.dopplerFactor, 0.5f);
  EXPECT_NEAR(now.speedOfSound, 343.3f / 2, 1e-3f);
  // An immediate setting takes effect at once.
  ASSERT_EQ(listener->SetPosition(-7, 0, -8, DS3D_IMMEDIATE), DS_OK);
  ASSERT_TRUE(dsTestReadOpenALListener(now));
  EXPECT_EQ(now.position[0], -7.0f);
  EXPECT_EQ(now.position[2], 8.0f);
}

TEST_F(DirectSoundTest, ListenerValuesOutOfRangeAreRefusedAndChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(OpenListener());
  const float inf = INFINITY, nan = NAN;
  EXPECT_EQ(listener->SetPosition(nan, 0, 0, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(listener->SetVelocity(0, inf, 0, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(listener->SetOrientation(0, 0, 1, 0, nan, 0, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(listener->SetDistanceFactor(0, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(listener->SetRolloffFactor(10.5f, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(listener->SetDopplerFactor(-1, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(listener->SetPosition(1, 1, 1, 2), DSERR_INVALIDPARAM);
  dsOpenALListener now{};
  ASSERT_TRUE(dsTestReadOpenALListener(now));
  EXPECT_EQ(now.position[0], 0.0f);
  EXPECT_EQ(now.dopplerFactor, 1.0f);
}

TEST_F(DirectSoundTest, ListenerCallsAreRecordedAsGiven) {
  ASSERT_NO_FATAL_FAILURE(OpenListener());
  dsTestRecordListener(true);
  listener->SetPosition(1, 2, 3, DS3D_DEFERRED);
  listener->CommitDeferredSettings();
  const std::vector<dsListenerCall> calls = dsTestTakeListenerCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "SetPosition");
  EXPECT_EQ(calls[0].values, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(calls[0].apply, DS3D_DEFERRED);
  EXPECT_EQ(calls[1].name, "CommitDeferredSettings");
  EXPECT_TRUE(dsTestTakeListenerCalls().empty());
}

}  // namespace
