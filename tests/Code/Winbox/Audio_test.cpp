// The audio module over the DirectSound stand-in on OpenAL Soft's wave-file
// backend (a device exists headless): start-up with and without a device,
// refused formats and failing device calls, the reverb environment, and the
// listener calls each frame as the stand-in records them.
#include "Code/Winbox/Audio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/runtime/fReport.h"
#include "platform/dsound/dsTest.h"
#include "platform/dsound/dsound.h"
#include "tests/support/WaveBackend.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string>* g_reports = nullptr;

class AudioTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = fs::temp_directory_path() / ("audio_" + std::to_string(getpid()));
    UseOpenAlWaveBackend(s_dir);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(s_dir, ignored);
  }
  void SetUp() override {
    dsTestReset();
    Audio_TestReset();
    m_saved = ReportGetDisplay();
    g_reports = &m_reports;
    ReportSetDisplay({[] { return false; }, [](const char*, const char* text, uint32_t) -> int32_t {
                        if (g_reports) g_reports->push_back(text);
                        return 5;
                      }});
  }
  void TearDown() override {
    Audio_TestReset();
    dsTestReset();
    ReportSetDisplay(m_saved);
    g_reports = nullptr;
  }
  // One frame's listener calls.
  static std::vector<dsListenerCall> Frame() {
    dsTestRecordListener(true);
    dsTestTakeListenerCalls();
    Audio_Update(1.0f / 30);
    return dsTestTakeListenerCalls();
  }
  static const dsListenerCall* Call(const std::vector<dsListenerCall>& calls, const char* name) {
    for (const dsListenerCall& c : calls)
      if (c.name == name) return &c;
    return nullptr;
  }

  static fs::path s_dir;
  ReportDisplay m_saved;
  std::vector<std::string> m_reports;
};
fs::path AudioTest::s_dir;

TEST_F(AudioTest, WithoutADeviceStartUpSucceedsWithAudioOffAndNothingReachesAListener) {
  dsTestSetNoDevice(true);
  const AudioInitResult r = Audio_InternalInitialise();
  EXPECT_TRUE(r.success);
  EXPECT_TRUE(r.message.IsEmpty());
  EXPECT_TRUE(Audio_IsOff());
  EXPECT_EQ(Audio_Device(), nullptr);
  const float p[4] = {1, 2, 3, 0}, rows[3][4] = {};
  Audio_SetCamera(p, rows);
  EXPECT_TRUE(Frame().empty());
  EXPECT_TRUE(m_reports.empty());
}

TEST_F(AudioTest, ASecondStartUpIsFatal) {
  dsTestSetNoDevice(true);
  EXPECT_DEATH(
      {
        Audio_InternalInitialise();
        Audio_InternalInitialise();
      },
      "static Initialise\\(\\) called more than once");
}

TEST_F(AudioTest, ARefusedFormatFallsBackToNormalLevelWithoutAListener) {
  dsTestSetFormatResult(DSERR_BADFORMAT);
  const AudioInitResult r = Audio_InternalInitialise();
  EXPECT_FALSE(r.success);
  EXPECT_STREQ(r.message.CStr(), "Failed to  set primary buffer format");
  EXPECT_NE(Audio_Device(), nullptr);  // the device stays; only the listener is missing
  EXPECT_FALSE(Audio_IsOff());
  EXPECT_EQ(dsTestCooperativeLevel(), DSSCL_NORMAL);
  EXPECT_TRUE(Frame().empty());
  // A later recreation with the format accepted brings the listener.
  dsTestSetFormatResult(S_OK);
  ASSERT_EQ(Audio_Device()->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  Audio_RecreatePrimaryBuffer();
  EXPECT_EQ(Frame().size(), 7u);
}

TEST_F(AudioTest, ACapsOrCooperativeLevelFailureIsReportedAndTurnsSoundOff) {
  struct Case {
    const char* what;
    void (*fail)(HRESULT);
  } cases[] = {{"GetCaps", &dsTestSetCapsResult}, {"SetCooperativeLevel", &dsTestSetCooperativeResult}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Audio_TestReset();
    dsTestReset();
    m_reports.clear();
    c.fail(DSERR_NODRIVER);
    const AudioInitResult r = Audio_InternalInitialise();
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(Audio_IsOff());
    EXPECT_EQ(Audio_Device(), nullptr);
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_NE(m_reports[0].find(std::string(c.what) + " failed (0x88780078)"), std::string::npos) << m_reports[0];
    EXPECT_TRUE(Frame().empty());
  }
}

TEST_F(AudioTest, EnvironmentModesSwitchEffectsAndSelectPresets) {
  ASSERT_TRUE(Audio_InternalInitialise().success);
  struct Step {
    int32_t mode;
    bool effects;
    int32_t preset;
  } steps[] = {
      {5, true, 0}, {0, false, 0}, {43, true, 29}, {44, true, 29}, {0, false, 29},
      {14, true, 0}, {13, true, 0}, {38, true, 24}, {100, true, 24}, {-3, true, 24},
  };
  EXPECT_FALSE(Audio_EffectsOn());
  EXPECT_EQ(Audio_ReverbPreset(), 0);
  for (const Step& s : steps) {
    EXPECT_EQ(Audio_SetEnvironment(s.mode), s.mode - 14);
    EXPECT_EQ(Audio_EffectsOn(), s.effects) << "mode " << s.mode;
    EXPECT_EQ(Audio_ReverbPreset(), s.preset) << "mode " << s.mode;
  }
}

TEST_F(AudioTest, BeforeTheFirstCameraTheListenerStandsAtTheOriginWithZeroRows) {
  ASSERT_TRUE(Audio_InternalInitialise().success);
  const std::vector<dsListenerCall> calls = Frame();
  const char* order[] = {"SetVelocity",      "SetOrientation",   "SetDistanceFactor",     "SetPosition",
                         "SetRolloffFactor", "SetDopplerFactor", "CommitDeferredSettings"};
  ASSERT_EQ(calls.size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(calls[i].name, order[i]);
    if (i < 6) { EXPECT_EQ(calls[i].apply, DS3D_DEFERRED) << order[i]; }
  }
  EXPECT_EQ(calls[1].values, std::vector<float>(6, 0.0f));
  EXPECT_EQ(calls[3].values, std::vector<float>(3, 0.0f));
  EXPECT_EQ(calls[2].values, std::vector<float>{1.0f});
  EXPECT_EQ(calls[4].values, std::vector<float>{1.0f});
  EXPECT_EQ(calls[5].values, std::vector<float>{1.0f});
}

TEST_F(AudioTest, NonFiniteCameraComponentsAreSentAsZero) {
  ASSERT_TRUE(Audio_InternalInitialise().success);
  const float p[4] = {NAN, 2, INFINITY, NAN};
  const float rows[3][4] = {{1, 0, 0, 0}, {0, -INFINITY, 0, 0}, {0, 0, 1, NAN}};
  Audio_SetCamera(p, rows);
  const std::vector<dsListenerCall> calls = Frame();
  const dsListenerCall* position = Call(calls, "SetPosition");
  const dsListenerCall* orientation = Call(calls, "SetOrientation");
  ASSERT_NE(position, nullptr);
  ASSERT_NE(orientation, nullptr);
  EXPECT_EQ(position->values, (std::vector<float>{0, 2, 0}));
  EXPECT_EQ(orientation->values, (std::vector<float>{0, 0, 1, 0, 0, 0}));  // front F, top U
  // The stand-in accepted them: OpenAL holds the position, z negated.
  dsOpenALListener al{};
  ASSERT_TRUE(dsTestReadOpenALListener(al));
  EXPECT_EQ(al.position[1], 2.0f);
  EXPECT_EQ(al.orientation[2], -1.0f);
}

TEST_F(AudioTest, PositionsReachOpenALWithZNegated) {
  ASSERT_TRUE(Audio_InternalInitialise().success);
  const float p[4] = {3, -4, 5, 1};
  const float rows[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  Audio_SetCamera(p, rows);
  Audio_Update(0.02f);
  dsOpenALListener al{};
  ASSERT_TRUE(dsTestReadOpenALListener(al));
  EXPECT_EQ(al.position[0], 3.0f);
  EXPECT_EQ(al.position[1], -4.0f);
  EXPECT_EQ(al.position[2], -5.0f);
  const float at[6] = {0, 0, -1, 0, 1, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(al.orientation[i], at[i]) << i;
}

TEST_F(AudioTest, AfterAnAvatarRollOffAndDopplerAreZeroInEveryLaterFrame) {
  ASSERT_TRUE(Audio_InternalInitialise().success);
  EXPECT_FALSE(Audio_AvatarMode());
  const float avatar[4] = {7, 8, 9, 1}, velocity[4] = {1, INFINITY, 3, 0};
  Audio_SetAvatar(avatar, velocity);
  EXPECT_TRUE(Audio_AvatarMode());
  EXPECT_EQ(Audio_AvatarPosition()[2], 9.0f);
  for (int frame = 0; frame < 3; ++frame) {
    const std::vector<dsListenerCall> calls = Frame();
    ASSERT_NE(Call(calls, "SetRolloffFactor"), nullptr);
    EXPECT_EQ(Call(calls, "SetRolloffFactor")->values, std::vector<float>{0.0f}) << frame;
    EXPECT_EQ(Call(calls, "SetDopplerFactor")->values, std::vector<float>{0.0f}) << frame;
    EXPECT_EQ(Call(calls, "SetVelocity")->values, (std::vector<float>{1, 0, 3})) << frame;
    // The listener stays at the camera, not the avatar.
    EXPECT_EQ(Call(calls, "SetPosition")->values, std::vector<float>(3, 0.0f)) << frame;
  }
}

}  // namespace
