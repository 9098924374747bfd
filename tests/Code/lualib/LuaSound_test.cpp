// The Sound class over the real sound pool and voices: plays placed from the
// world frame, stale handles, fades bounded by the time left, field writes by
// the key's fifth character, reverb, the listener and avatars, equality and
// bad self, and collection of looping and one-shot sounds.
#include <cmath>

#include "Code/Winbox/Audio.h"
#include "Code/Winbox/AudioVoice.h"
#include "Code/lualib/LuaOrientation.h"
#include "Code/lualib/LuaPreload.h"
#include "Code/lualib/LuaSound.h"
#include "tests/Code/lualib/sound_script_fixture.h"

namespace {

// Origin (10, 0, 0), axes turned a quarter about z: local (1, 2, 3) is world (8, 1, 3).
const Vec4 kOrigin = {10, 0, 0, 0};
const Vec4 kRows[3] = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}};

class LuaSoundTest : public SoundScriptTest {
 protected:
  void SetUp() override {
    SoundScriptTest::SetUp();
    StartSubgame();
    LoadSounds({Tone("short", 0.1f, false), Tone("half", 0.5f, false), Tone("loop", 0.3f, true)},
               {Effect("beep", 0), Effect("half", 1), Effect("loop", 2)});
    Load(LuaPreload_Sound, "Sound");
    lua_register(L, "vector2", [](lua_State* S) {
      lua_pushvector2(S, float(lua_tonumber(S, 1)), float(lua_tonumber(S, 2)));
      return 1;
    });
    frLuaNewOrientation(L, Matrix33{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}});
    lua_setglobal(L, "o");
  }
  // The channel the global's Sound names while current.
  SoundChannel* ChannelOf(const char* global) {
    lua_getglobal(L, global);
    const SoundHandle* handle = frLuaToSound(L, -1);
    lua_pop(L, 1);
    return handle ? pool->FindChannel(*handle) : nullptr;
  }
  static void ExpectPoint(const float* p, float x, float y, float z, const std::string& what) {
    EXPECT_NEAR(p[0], x, 1e-5f) << what;
    EXPECT_NEAR(p[1], y, 1e-5f) << what;
    EXPECT_NEAR(p[2], z, 1e-5f) << what;
  }
};

TEST_F(LuaSoundTest, PlayOfAnUnknownNameGivesAStaleSoundThatAnswersZeroAndChangesNothing) {
  EXPECT_TRUE(Check(R"(
    s = Sound.Play("missing", vector3(1, 2, 3), 0.5)
    s:SetVolumeMultiplier(1) s:SetPitchMultiplier(2) s:SetPosition(vector3(1, 1, 1)) s:Stop() s:StopWithFade(1)
    s.m_volume = 1 s.m_pos = vector3(1, 1, 1)
    local p = s.m_pos
    result = not s:IsValid() and not s:IsLooping() and not s:IsPaused() and s:GetVolumeMultiplier() == 0
      and s:GetPitchMultiplier() == 0 and s:GetDuration() == 0 and s.m_volume == 0 and s.m_pitch == 0
      and p.x == 0 and p.y == 0 and p.z == 0
      and s == Sound.NoPlay() and Sound.NoPlay() == Sound.NoPlay() and Sound.SFXHandle_Invalid == -63)"));
  for (int i = 0; i < SoundPool::kChannels; ++i) EXPECT_FALSE(pool->Channel(i).IsBusy()) << i;
}

TEST_F(LuaSoundTest, PositionsAreTakenFromTheWorldFrameExceptTheMPosField) {
  game->SetWorldFrame(kOrigin, kRows);
  ASSERT_EQ(Run("a = Sound.Play('beep', vector3(1, 2, 3), 0.5) b = Sound.Play('beep', vector2(4, 5)) "
                "c = Sound.Play('beep') d = Sound.PlayOnController('beep', 0.25)"),
            "");
  const struct {
    const char* global;
    float x, y, z, volume;
  } plays[] = {{"a", 8, 1, 3, 0.5f}, {"b", 4, 5, 0, 1}, {"c", 0, 0, 0, 1}, {"d", 0, 0, 0, 0.25f}};
  for (const auto& p : plays) {
    SoundChannel* channel = ChannelOf(p.global);
    ASSERT_NE(channel, nullptr) << p.global;
    ExpectPoint(channel->params.position, p.x, p.y, p.z, p.global);
    EXPECT_EQ(channel->params.volumeMultiplier, p.volume) << p.global;
  }
  ASSERT_EQ(Run("a:SetPosition(vector3(1, 2, 3)) b:SetPosition(vector2(1, 2)) c:SetPosition('x')"), "");
  ExpectPoint(ChannelOf("a")->params.position, 8, 1, 3, "SetPosition vector3");
  ExpectPoint(ChannelOf("b")->params.position, 1, 2, 0, "SetPosition vector2");
  ExpectPoint(ChannelOf("c")->params.position, 0, 0, 0, "SetPosition string");
  EXPECT_TRUE(Check("a.m_pos = vector3(1, 2, 3) local p = a.m_pos result = p.x == 1 and p.y == 2 and p.z == 3"));
  ExpectPoint(ChannelOf("a")->params.position, 1, 2, 3, "m_pos");
}

TEST_F(LuaSoundTest, AfterAOneShotEndsItsSoundIsStaleAndNoLongerReachesItsChannel) {
  ASSERT_EQ(Run("a = Sound.Play('beep')"), "");
  SoundChannel* channel = ChannelOf("a");
  ASSERT_NE(channel, nullptr);
  EXPECT_TRUE(Check("result = a:IsValid() and not a:IsLooping() and math.abs(a:GetDuration() - 0.1) < 1e-3"));
  ASSERT_TRUE(FramesUntil([&] { return !ChannelOf("a"); }, "the 0.1 s beep's end"));
  EXPECT_TRUE(Check("result = not a:IsValid()"));
  // The channel serves the next sound; the old Sound must not reach it.
  ASSERT_EQ(Run("b = Sound.Play('half')"), "");
  ASSERT_EQ(ChannelOf("b"), channel);
  EXPECT_TRUE(Check("a:SetVolumeMultiplier(0.2) a.m_volume = 0.3 a:SetPitchMultiplier(3) a:Stop() "
                    "result = b:IsValid() and b:GetVolumeMultiplier() == 1 and b:GetPitchMultiplier() == 1"));
}

TEST_F(LuaSoundTest, StopWithFadeNeverOutlastsTheSoundAndABadTimeStopsAtOnce) {
  ASSERT_EQ(Run("long = Sound.Play('half') short = Sound.Play('half') neg = Sound.Play('half') "
                "nan = Sound.Play('half') zero = Sound.Play('half')"),
            "");
  // Some way into the 0.5 s sound, so that its time left is less than its length.
  ASSERT_TRUE(FramesUntil([&] { return !ChannelOf("long") || ChannelOf("long")->voice->GetTimeElapsed() >= 0.05f; },
                          "0.05 s of the sound played"));
  SoundChannel* longChannel = ChannelOf("long");
  SoundChannel* shortChannel = ChannelOf("short");
  ASSERT_TRUE(longChannel && shortChannel);
  const float remaining = longChannel->voice->duration - longChannel->voice->GetTimeElapsed();
  ASSERT_GT(remaining, 0.1f);
  ASSERT_LT(remaining, 0.5f);
  ASSERT_EQ(Run("long:StopWithFade(10) short:StopWithFade(0.05) neg:StopWithFade(-1) nan:StopWithFade(0/0) "
                "zero:StopWithFade(0)"),
            "");
  EXPECT_EQ(longChannel->state, SoundChannel::kFadingOut);
  EXPECT_NEAR(longChannel->fadeRemaining, remaining, 0.03f);
  EXPECT_EQ(shortChannel->state, SoundChannel::kFadingOut);
  EXPECT_FLOAT_EQ(shortChannel->fadeRemaining, 0.05f);
  for (const char* at : {"neg", "nan", "zero"}) EXPECT_EQ(ChannelOf(at), nullptr) << at;
}

TEST_F(LuaSoundTest, FieldWritesLookOnlyAtTheFifthCharacterOfTheKey) {
  ASSERT_EQ(Run("s = Sound.Play('loop')"), "");
  SoundChannel* channel = ChannelOf("s");
  ASSERT_NE(channel, nullptr);
  const struct {
    const char* code;
    float volume, pitch;
  } cases[] = {
      {"s.xxxxl = 0.5", 0.5f, 1},  {"s.m_volume = 0.25", 0.25f, 1}, {"s.abcd = 0.9", 0.25f, 1},
      {"s.vol = 0.9", 0.25f, 1},   {"s.m_pitch = 2", 0.25f, 2},     {"s.zzzzt = 1.5", 0.25f, 1.5f},
      {"s.zzzzq = 3", 0.25f, 1.5f}, {"s[12345] = 3", 0.25f, 1.5f},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Run(c.code), "") << c.code;
    EXPECT_EQ(channel->params.volumeMultiplier, c.volume) << c.code;
    EXPECT_EQ(channel->params.pitchMultiplier, c.pitch) << c.code;
    EXPECT_FLOAT_EQ(channel->voice->pitch, c.pitch * channel->params.randomPitch) << c.code;
  }
  // Nothing is stored in the value, and short keys reach the class table.
  EXPECT_TRUE(Check("result = s.abcd == nil and s.xxxxl == nil and s.Stop == Sound.Stop and s.m_volume == 0.25 "
                    "and s.m_pitch == 1.5 and s:GetVolumeMultiplier() == 0.25 and s:IsLooping()"));
}

TEST_F(LuaSoundTest, UnderwaterReverbKeepsThePresetWithEffectsOnAndOffSwitchesThemOff) {
  ASSERT_EQ(Run("Sound.SetReverb(Sound.ReverbType_Cave, 1, 2, 3, 4)"), "");
  EXPECT_TRUE(Audio_EffectsOn());
  EXPECT_EQ(Audio_ReverbPreset(), 23 - 14);
  ASSERT_EQ(Run("Sound.SetReverb(Sound.ReverbType_Special_Underwater) Sound.SetReverbMix(1, 2)"), "");
  EXPECT_TRUE(Audio_EffectsOn());
  EXPECT_EQ(Audio_ReverbPreset(), 23 - 14);
  ASSERT_EQ(Run("Sound.SetReverb(Sound.ReverbType_OFF)"), "");
  EXPECT_FALSE(Audio_EffectsOn());
  ASSERT_EQ(Run("Sound.SetReverb(Sound.ReverbType_LargeHall)"), "");
  EXPECT_TRUE(Audio_EffectsOn());
  EXPECT_EQ(Audio_ReverbPreset(), 42 - 14);
  // Numbers far outside the presets switch effects on and keep the preset.
  for (const char* mode : {"-2147483648", "1e30", "-1", "43.9"}) {
    ASSERT_EQ(Run(std::string("Sound.SetReverb(") + mode + ")"), "") << mode;
    EXPECT_TRUE(Audio_EffectsOn()) << mode;
    EXPECT_EQ(Audio_ReverbPreset(), mode == std::string("43.9") ? 43 - 14 : 42 - 14) << mode;
  }
}

TEST_F(LuaSoundTest, SetCameraPositionTakesAVector2OrAWorldPointWithAnOrientation) {
  game->SetWorldFrame(kOrigin, kRows);
  const struct {
    const char* code;
    float x, y, z;
    bool turned;  // rows are the world frame's, not the identity
  } cases[] = {
      {"Sound.SetCameraPosition(vector2(2, 3))", 2, 3, -1, false},
      {"Sound.SetCameraPosition(vector3(5, 6, 7))", 0, 0, -1, false},  // a vector3 is no vector2
      {"Sound.SetCameraPosition(2, vector2(4, 5))", 4, 5, -1, false},
      {"Sound.SetCameraPosition(vector3(1, 2, 3), o)", 8, 1, 3, true},
      {"Sound.SetCameraPosition(3, vector3(1, 2, 3), 5)", 8, 1, 3, true},  // no orientation: nothing
      {"Sound.SetCameraPosition(vector3(9, 9, 9), o, o)", 8, 1, 3, true},
      {"Sound.SetCameraPosition()", 8, 1, 3, true},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Run(c.code), "") << c.code;
    ExpectPoint(pool->CameraPosition(), c.x, c.y, c.z, c.code);
    static const Vec4 kIdentity[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    const Vec4* expected = c.turned ? kRows : kIdentity;
    for (int r = 0; r < 3; ++r)
      ExpectPoint(Audio_ListenerRows()[r], expected[r].x, expected[r].y, expected[r].z, c.code);
  }
}

TEST_F(LuaSoundTest, SetAvatarPositionPlacesAvatarsZeroToThreeOnlyAndTurnsVelocitiesWithoutTheOrigin) {
  game->SetWorldFrame(kOrigin, kRows);
  ASSERT_NE(game->SplitScreenMode(), 0);  // the player picks the avatar
  ASSERT_EQ(Run("Sound.SetAvatarPosition(2, vector3(1, 2, 3))"), "");
  ExpectPoint(pool->ListenerPosition(1), 8, 1, 3, "player 2");
  ASSERT_EQ(Run("Sound.SetAvatarPosition(1, vector3(0, 0, 0), vector3(1, 0, 0))"), "");
  ExpectPoint(pool->ListenerPosition(0), 10, 0, 0, "player 1");
  ExpectPoint(Audio_ListenerVelocity(), 0, 1, 0, "velocity");
  ASSERT_EQ(Run("Sound.SetAvatarPosition(vector2(3, 4), vector2(1, 1))"), "");
  ExpectPoint(pool->ListenerPosition(0), 3, 4, 0, "no player");
  ExpectPoint(Audio_ListenerVelocity(), 1, 1, 0, "vector2 velocity");
  float before[SoundPool::kListeners][3];
  for (int i = 0; i < SoundPool::kListeners; ++i)
    for (int k = 0; k < 3; ++k) before[i][k] = pool->ListenerPosition(i)[k];
  ASSERT_EQ(Run("Sound.SetAvatarPosition(5, vector3(7, 7, 7)) Sound.SetAvatarPosition(0, vector3(7, 7, 7)) "
                "Sound.SetAvatarPosition(-2147483648, vector2(7, 7)) Sound.SetAvatarPosition(1, 'x')"),
            "");
  for (int i = 0; i < SoundPool::kListeners; ++i)
    ExpectPoint(pool->ListenerPosition(i), before[i][0], before[i][1], before[i][2], std::to_string(i));
}

TEST_F(LuaSoundTest, CollectingALoopingSoundStopsItAndAOneShotPlaysOn) {
  ASSERT_EQ(Run("loop = Sound.Play('loop') shot = Sound.Play('half')"), "");
  lua_getglobal(L, "loop");
  const SoundHandle loopHandle = *frLuaToSound(L, -1);
  lua_getglobal(L, "shot");
  const SoundHandle shotHandle = *frLuaToSound(L, -1);
  lua_pop(L, 2);
  ASSERT_TRUE(pool->FindChannel(loopHandle) && pool->FindChannel(shotHandle));
  ASSERT_EQ(Run("loop = nil shot = nil collectgarbage() collectgarbage()"), "");
  EXPECT_EQ(pool->FindChannel(loopHandle), nullptr);
  ASSERT_NE(pool->FindChannel(shotHandle), nullptr);
  EXPECT_TRUE(pool->FindChannel(shotHandle)->voice->flags & AudioVoice::Playing);
}

TEST_F(LuaSoundTest, EqualityComparesHandlesAndMethodsRefuseAnotherClassAsSelf) {
  ASSERT_EQ(Run("a = Sound.Play('loop') b = Sound.Play('loop')"), "");
  lua_getglobal(L, "a");
  frLuaPushSound(L, *frLuaToSound(L, -1));
  lua_setglobal(L, "same");
  lua_pop(L, 1);
  EXPECT_TRUE(Check("result = a == same and a ~= b and a ~= Sound.NoPlay() and a ~= o and not Sound.__eq(a, 5) "
                    "and not Sound.__eq(a, o) and not Sound.__eq(o, o)"));
  for (const char* call : {"Sound.IsValid(5)", "Sound.GetVolumeMultiplier(o)", "Sound.StopWithFade({}, 1)",
                           "Sound.__index(o, 'm_volume')", "Sound.__newindex(o, 'xxxxl', 1)"}) {
    const std::string error = Run(call);
    EXPECT_NE(error.find(": self is not a Sound."), std::string::npos) << call << ": " << error;
  }
  EXPECT_NE(Run("Sound.IsValid(5)").find("Sound.IsValid: self is not a Sound."), std::string::npos);
  // A collector call on another class's value frees nothing of it.
  ASSERT_EQ(Run("Sound.__gc(o) Sound.__gc(5)"), "");
  lua_getglobal(L, "o");
  EXPECT_NE(frLuaToOrientation(L, -1), nullptr);
  lua_pop(L, 1);
}

TEST_F(LuaSoundTest, ListenerSettingsAndTheEffectVolumeReachThePoolAndOptions) {
  EXPECT_TRUE(Check("Sound.SetCameraMode(Sound.CameraMode_Auto2D) result = Sound.CameraMode_Manual == 0 "
                    "and Sound.CameraMode_Auto3D == 1 and Sound.CameraMode_AvatarPosCamDir == 3"));
  EXPECT_EQ(pool->ListenerMode(), SoundPool::kAuto2D);
  pool->SetListenerCount(2);
  ASSERT_EQ(Run("Sound.SetupMinigameAvatars(4)"), "");
  EXPECT_EQ(pool->ListenerCount(), 1);
  EXPECT_TRUE(Check("Sound.SetGlobalEffectVolume(0.5) result = Sound.GetGlobalEffectVolume() == 0.5"));
  EXPECT_EQ(options.m_sfxVolume, 0.5f);
}

}  // namespace
