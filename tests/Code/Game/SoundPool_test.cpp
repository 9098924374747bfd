// The sound pool over real voices on OpenAL Soft's wave backend: handles and
// their going stale, channel choice by score, stops with fades, nested pause,
// volumes frame by frame, the listener, the music level, and a tone's level
// measured in the mixed WAV file.
#include "Code/Game/SoundPool.h"

#include <fstream>

#include "Code/Game/Camera.h"
#include "Code/Game/Camera2D.h"
#include "Code/Game/ScreenFader.h"
#include "Code/world/GameWorld.h"
#include "audio_fixture.h"

namespace {

using overlaywriter::SoundEffect;

constexpr float kOrigin[4] = {0, 0, 0, 0};

class SoundPoolTest : public AudioGameTest {
 protected:
  // One frame as the game manager runs it.
  void Frame(float dt) {
    pool->UpdateListener(dt);
    Audio_Update(dt);
  }
  SoundHandle Play(const char* name, float multiplier = 1.0f, const float* position = kOrigin) {
    return pool->Play(FindSoundEffectDesc(name), position, multiplier, nullptr);
  }
  void SetUp() override {
    AudioGameTest::SetUp();
    pool = new SoundPool;
  }
  void TearDown() override {
    delete pool;
    AudioGameTest::TearDown();
  }
  SoundPool* pool = nullptr;
};

TEST_F(SoundPoolTest, HandlesCountPlaysAndGoStaleWhenTheirChannelIsFreedOrReused) {
  Load({ToneSound("tone", 0.5f, true)}, {Effect("a")});
  const SoundHandle first = Play("a");
  EXPECT_EQ(first, 65);
  EXPECT_EQ(pool->FindChannel(first), &pool->Channel(0));
  EXPECT_EQ(pool->Channel(0).state, SoundChannel::kPlaying);
  const SoundHandle second = Play("a");
  EXPECT_EQ(second, ((1 | 2 << 5) << 1) | 1);

  pool->StopWithFade(first, 1, 0);
  EXPECT_EQ(pool->FindChannel(first), nullptr);
  const SoundHandle reused = Play("a");
  EXPECT_EQ(reused, ((0 | 3 << 5) << 1) | 1);
  pool->StopWithFade(first, 1, 0);  // stale: channel 0 plays on
  EXPECT_EQ(pool->FindChannel(reused), &pool->Channel(0));
  EXPECT_TRUE(pool->Channel(0).voice->flags & AudioVoice::Playing);

  // No sound and handles naming no channel.
  for (SoundHandle h : {kSoundHandleInvalid, -1, ((24 | 3 << 5) << 1) | 1, ((31 | 1 << 5) << 1) | 1, 0})
    EXPECT_EQ(pool->FindChannel(h), nullptr) << h;
  EXPECT_EQ(pool->Play(nullptr, kOrigin, 1, nullptr), kSoundHandleInvalid);
  EXPECT_EQ(Play("missing"), kSoundHandleInvalid);
}

TEST_F(SoundPoolTest, ANewSoundTakesTheQuietestChannelBelowItsScoreOrNone) {
  std::vector<SoundEffect> effects;
  for (int i = 0; i < 26; ++i) effects.push_back(Effect("e" + std::to_string(i)));
  Load({ToneSound("tone", 0.5f, true)}, effects);
  std::vector<SoundHandle> handles;
  for (int i = 0; i < 24; ++i) {
    // Channels 7 and 12 score 0.5 x 0.9375 (their own description counts).
    handles.push_back(Play(("e" + std::to_string(i)).c_str(), i == 7 || i == 12 ? 0.5f : 1.0f));
    ASSERT_EQ(pool->FindChannel(handles.back()), &pool->Channel(i));
  }
  // 0.5 scores 32768: above 30720, and the earlier of the two ties is taken.
  const SoundHandle louder = Play("e24", 0.5f);
  ASSERT_NE(louder, kSoundHandleInvalid);
  EXPECT_EQ(pool->FindChannel(louder), &pool->Channel(7));
  EXPECT_EQ(pool->FindChannel(handles[7]), nullptr);
  EXPECT_EQ(pool->FindChannel(handles[12]), &pool->Channel(12));

  // 30720 is no score strictly below any channel's: nothing changes.
  EXPECT_EQ(Play("e25", 0.46875f), kSoundHandleInvalid);
  EXPECT_EQ(Play("e25", 0.0f), kSoundHandleInvalid);
  for (int i = 0; i < 24; ++i) EXPECT_TRUE(pool->Channel(i).IsBusy()) << i;
  EXPECT_EQ(pool->FindChannel(louder), &pool->Channel(7));
  EXPECT_EQ(pool->FindChannel(handles[12]), &pool->Channel(12));
  // The refused plays took no serial; channel 7 now ties with 12 and comes first.
  EXPECT_EQ(pool->FindChannel(Play("e25", 1.0f)), &pool->Channel(7));
  EXPECT_EQ(pool->Channel(7).handle, ((7 | 26 << 5) << 1) | 1);
  EXPECT_EQ(pool->FindChannel(handles[12]), &pool->Channel(12));
}

TEST_F(SoundPoolTest, ScoresFallWithSoundsOfTheSameDescriptionAndWith3DDistance) {
  SoundEffect far3D = Effect("far", 1, 1);  // 3D, minimum 2, maximum 20
  Load({ToneSound("tone", 0.5f, true)}, {Effect("same", 2), Effect("other", 2), far3D});
  SoundPlayParams p;
  ASSERT_TRUE(PickSoundVariant(FindSoundEffectDesc("same"), nullptr, p));
  EXPECT_EQ(pool->Score(p), 131072);
  Play("same");
  EXPECT_EQ(pool->Score(p), 122880);  // 1 - 1/16
  Play("same");
  EXPECT_EQ(pool->Score(p), 114688);  // two playing lower it by 12.5 %
  Play("other");
  EXPECT_EQ(pool->Score(p), 114688);

  ASSERT_TRUE(PickSoundVariant(FindSoundEffectDesc("far"), nullptr, p));
  struct Case {
    float distance;
    int32_t score;
  } cases[] = {{0.005f, 65536}, {1.5f, 65536}, {11.0f, int32_t(65536 * (2.0 / 11) * 0.5)}, {20.0f, 0}, {50.0f, 0}};
  for (const Case& c : cases) {
    p.position[2] = c.distance;  // the listener is at avatar 0, the origin
    EXPECT_NEAR(pool->Score(p), c.score, 1) << c.distance;
  }
}

TEST_F(SoundPoolTest, ANewSoundStartsSilentAndAMultiplierAboveOneIsClampedAtTheFirstFrame) {
  Load({ToneSound("tone", 0.5f, true)}, {Effect("a")});
  options.m_sfxVolume = 0.25f;
  const SoundHandle h = Play("a", 3.0f);
  SoundChannel* c = pool->FindChannel(h);
  ASSERT_NE(c, nullptr);
  EXPECT_FLOAT_EQ(c->voice->volume, 0.75f);
  EXPECT_EQ(c->voice->currentVolume, 0.0f);
  Frame(0.02f);
  EXPECT_EQ(c->params.volumeMultiplier, 1.0f);
  EXPECT_FLOAT_EQ(c->voice->volume, 0.25f);
  EXPECT_FLOAT_EQ(c->voice->currentVolume, 0.25f);

  // The screen fade damps every sound but one that ignores it.
  SoundPlayOptions ignoring;
  ignoring.ignoreFade = 1;
  SoundChannel* kept = pool->FindChannel(pool->Play(FindSoundEffectDesc("a"), kOrigin, 1.0f, &ignoring));
  ASSERT_NE(kept, nullptr);
  {
    ScreenFader fader(nullptr);
    fader.FadeOut(0.0f, 0);
    fader.Advance(0.02f);
    ASSERT_EQ(fader.GetLevel(0), 1.0f);
    Frame(0.02f);
    EXPECT_EQ(pool->FadeDamping(), 0.0f);
    EXPECT_EQ(c->voice->volume, 0.0f);
    EXPECT_FLOAT_EQ(kept->voice->volume, 0.25f);
  }
  Frame(0.02f);
  EXPECT_EQ(pool->FadeDamping(), 1.0f);
  EXPECT_FLOAT_EQ(c->voice->volume, 0.25f);
}

TEST_F(SoundPoolTest, AFadingStopLastsItsTimeFromTheVoicesLevelThenFreesTheChannel) {
  Load({ToneSound("tone", 5.0f, true)}, {Effect("a")});
  options.m_sfxVolume = 0.25f;
  const SoundHandle h = Play("a");
  SoundChannel* c = pool->FindChannel(h);
  Frame(0.125f);
  ASSERT_FLOAT_EQ(c->voice->currentVolume, 0.25f);
  pool->StopWithFade(h, 3, 1.0f);
  EXPECT_EQ(c->state, SoundChannel::kFadingOut);
  EXPECT_EQ(c->voice->FadeTime(), 4.0f);
  for (int frame = 1; frame < 8; ++frame) {
    Frame(0.125f);
    ASSERT_EQ(pool->FindChannel(h), c) << frame;
    EXPECT_FLOAT_EQ(c->voice->currentVolume, 0.25f - frame * 0.125f / 4) << frame;
  }
  Frame(0.125f);
  EXPECT_EQ(pool->FindChannel(h), nullptr);
  EXPECT_EQ(c->state, SoundChannel::kIdle);
  EXPECT_FALSE(c->voice->flags & AudioVoice::Playing);

  // Without a time, or on a channel not playing, a stop is at once.
  struct Case {
    int32_t mode;
    float time;
    bool paused;
  } cases[] = {{3, 0.0f, false}, {1, 1.0f, false}, {3, 1.0f, true}};
  for (const Case& k : cases) {
    const SoundHandle again = Play("a");
    if (k.paused) pool->SetPaused(true);
    pool->StopWithFade(again, k.mode, k.time);
    EXPECT_EQ(pool->FindChannel(again), nullptr) << k.mode << " " << k.time;
    if (k.paused) pool->SetPaused(false);
  }
}

TEST_F(SoundPoolTest, PausesNestAndAFadingSoundIsStoppedByThem) {
  Load({ToneSound("tone", 5.0f, true)}, {Effect("a")});
  SoundChannel* c = pool->FindChannel(Play("a"));
  const SoundHandle fading = Play("a");
  Frame(0.02f);
  pool->StopWithFade(fading, 3, 1.0f);
  pool->SetPaused(true);
  EXPECT_EQ(pool->FindChannel(fading), nullptr);
  pool->SetPaused(true);
  pool->SetPaused(false);
  Frame(0.02f);
  EXPECT_EQ(c->state, SoundChannel::kPaused);
  EXPECT_TRUE(c->voice->flags & AudioVoice::Paused);
  pool->SetPaused(false);
  EXPECT_EQ(c->state, SoundChannel::kPlaying);
  EXPECT_FALSE(c->voice->flags & AudioVoice::Paused);
  Frame(0.02f);
  EXPECT_TRUE(c->voice->flags & AudioVoice::Playing);
  // resumes beyond the pauses are not counted: the next pause still pauses
  pool->SetPaused(false);
  pool->SetPaused(false);
  EXPECT_EQ(pool->PauseCount(), 0);
  pool->SetPaused(true);
  EXPECT_EQ(c->state, SoundChannel::kPaused);
  pool->SetPaused(false);
  EXPECT_EQ(c->state, SoundChannel::kPlaying);
}

TEST_F(SoundPoolTest, AOneShotFreesItsChannelWhenItsSoundEnds) {
  Load({ToneSound("tone", 0.1f, false)}, {Effect("a")});
  const SoundHandle h = Play("a");
  const Awaited ended = Await(
      [&] {
        Frame(0.02f);
        return pool->FindChannel(h) == nullptr;
      },
      20);
  EXPECT_TRUE(ended.done) << "the 0.1 s sound still held its channel after " << ended.seconds << " s";
  EXPECT_EQ(pool->Channel(0).state, SoundChannel::kIdle);
}

// Before a level unloads an overlay, its sounds stop and free their channels
// (a voice reads its sound's record); a sound of another overlay plays on,
// and the frames after the unload read nothing of what went.
TEST_F(SoundPoolTest, SoundsOfAnOverlayAboutToGoStopAndOthersPlayOn) {
  Load({ToneSound("tone", 5.0f, true)}, {Effect("a")});
  std::string error;
  ASSERT_TRUE(Write(overlaywriter::SoundOverlay({ToneSound("hum", 5.0f, true, 500.0)}, {Effect("b")}),
                    "_Win32/others", &error))
      << error;
  ASSERT_TRUE(overlays->SetOverlaySlot(2, "others"));
  const SoundHandle going = Play("a"), staying = Play("b");
  ASSERT_NE(pool->FindChannel(going), nullptr);
  ASSERT_NE(pool->FindChannel(staying), nullptr);
  LetGoOfOverlayData(overlays->Overlay(0));
  EXPECT_EQ(pool->FindChannel(going), nullptr);
  ASSERT_NE(pool->FindChannel(staying), nullptr);
  EXPECT_TRUE(pool->FindChannel(staying)->voice->flags & AudioVoice::Playing);
  overlays->UnloadOverlaySlot(0);
  for (int frame = 0; frame < 3; ++frame) Frame(0.02f);
  EXPECT_NE(pool->FindChannel(staying), nullptr);
}

TEST_F(SoundPoolTest, WithAudioOffASoundGetsItsChannelAndEndsAtTheNextUpdate) {
  Load({ToneSound("tone", 5.0f, true)}, {Effect("a")});
  Audio_TestReset();
  dsTestSetNoDevice(true);
  ASSERT_TRUE(Audio_InternalInitialise().success);
  ASSERT_TRUE(Audio_IsOff());
  const SoundHandle h = Play("a");
  ASSERT_EQ(h, 65);
  EXPECT_EQ(pool->Channel(0).state, SoundChannel::kPlaying);
  Frame(0.02f);
  EXPECT_EQ(pool->FindChannel(h), nullptr);
  EXPECT_EQ(pool->Channel(0).state, SoundChannel::kIdle);
}

TEST_F(SoundPoolTest, TheListenerFollowsTheModeAndSplitScreenPlacesSoundsByTheNearestAvatar) {
  Load({ToneSound("tone", 0.5f, true)}, {Effect("a", 1, 1)});
  const float rows[3][4] = {{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}};
  const float at[4] = {3, 4, 5, 0};
  pool->SetCameraPosition(2, at, rows);
  for (int32_t mode : {0, 1, 2, 3}) {  // no camera exists: nothing moves the listener
    pool->SetListenerMode(mode);
    Frame(0.02f);
    EXPECT_EQ(std::vector<float>(pool->CameraPosition(), pool->CameraPosition() + 4), std::vector<float>(at, at + 4));
    EXPECT_EQ(Audio_ListenerRows()[2][0], 1.0f) << mode;
  }
  dsOpenALListener listener;
  ASSERT_TRUE(dsTestReadOpenALListener(listener));
  EXPECT_EQ(listener.position[1], 4.0f);

  const float avatar0[4] = {10, 0, 0, 1}, avatar1[4] = {0, 0, 30, 0}, still[4] = {};
  pool->SetAvatarPosition(0, avatar0, still);
  pool->SetAvatarPosition(1, avatar1, still);
  pool->SetAvatarPosition(4, avatar1, still);  // no such avatar
  EXPECT_EQ(Audio_AvatarPosition()[0], 10.0f);
  pool->SetListenerCount(2);
  pool->SetCameraPosition(0, at, rows);  // ignored in split screen
  EXPECT_EQ(pool->CameraPosition()[0], 3.0f);
  Frame(0.02f);
  EXPECT_EQ(std::vector<float>(pool->CameraPosition(), pool->CameraPosition() + 4),
            std::vector<float>(avatar0, avatar0 + 4));
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(Audio_ListenerRows()[r][k], r == k ? 1.0f : 0.0f);

  // A sound 2 from avatar 1 is heard 2 ahead of avatar 0.
  const float near1[4] = {0, 0, 28, 0};
  SoundChannel* c = pool->FindChannel(Play("a", 1.0f, near1));
  ASSERT_NE(c, nullptr);
  const float expected[4] = {10, 0, 2, 1};
  EXPECT_EQ(std::vector<float>(c->voice->position, c->voice->position + 4), std::vector<float>(expected, expected + 4));
  EXPECT_EQ(c->params.position[2], 28.0f);
  pool->SetListenerCount(1);
  c->SetPosition(near1);
  EXPECT_EQ(std::vector<float>(c->voice->position, c->voice->position + 4), std::vector<float>(near1, near1 + 4));
}

// With player 0's cameras in place, modes 1 and 3 take the 3D camera's rows
// (mode 1 its position, mode 3 the avatar's) and mode 2 the 2D camera's
// position in front of the screen with unturned rows.
TEST_F(SoundPoolTest, ListenerModesSendTheCamerasPositionAndRows) {
  Camera camera(0);
  Camera2D camera2D(0);
  ASSERT_EQ(GetPlayerCamera(0), &camera);
  ASSERT_EQ(GetPlayerCamera2D(0), &camera2D);
  camera.position = {1, 2, 3, 1};
  camera.right = {0, 0, -1, 0};
  camera.up = {0, 1, 0, 0};
  camera.forward = {1, 0, 0, 0};
  camera2D.position = {7, 8, 0, 0};
  const float avatar[4] = {-4, 5, -6, 1}, still[4] = {};
  pool->SetAvatarPosition(0, avatar, still);
  const float turned[3][4] = {{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}};
  const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  struct Case {
    int32_t mode;
    float position[3];
    const float (*rows)[4];
  } cases[] = {
      {SoundPool::kAuto3D, {1, 2, 3}, turned},
      {SoundPool::kAuto2D, {7, 8, -1}, identity},
      {SoundPool::kAvatarPosCamDir, {-4, 5, -6}, turned},
  };
  for (const Case& c : cases) {
    pool->SetListenerMode(c.mode);
    Frame(0.02f);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(pool->CameraPosition()[k], c.position[k]) << c.mode << " " << k;
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(Audio_ListenerRows()[r][k], c.rows[r][k]) << c.mode << " " << r << k;
  }
}

TEST_F(SoundPoolTest, TheMinigameMusicLevelIsAppliedAndRemovedAndAMissingOneChangesNothing) {
  EXPECT_EQ(pool->MusicLevel(), 1.0f);
  pool->ApplyMinigameMusicLevel();
  EXPECT_EQ(pool->MusicLevel(), 0.75f);
  pool->RemoveMinigameMusicLevel();
  EXPECT_EQ(pool->MusicLevel(), 1.0f);
  pool->ApplyMusicLevelFactor(0.0f);  // what a missing magic number reads
  EXPECT_EQ(pool->MusicLevel(), 1.0f);
  pool->RemoveMusicLevelFactor(0.0f);
  EXPECT_EQ(pool->MusicLevel(), 1.0f);
}

// The loudest 0.1 s of the first channel of the mix, as RMS.
float LoudestRms(const std::filesystem::path& wav) {
  std::vector<float> samples;
  uint32_t rate = 0;
  if (!ReadWaveFirstChannel(wav, samples, rate) || rate == 0) return 0;
  const size_t window = rate / 10;
  double best = 0;
  for (size_t start = 0; start + window <= samples.size(); start += window / 4) {
    double sum = 0;
    for (size_t i = start; i < start + window; ++i) sum += double(samples[i]) * samples[i];
    best = std::max(best, std::sqrt(sum / window));
  }
  return float(best);
}

TEST_F(SoundPoolTest, ATonesLevelInTheMixFollowsTheSfxVolume) {
  Load({ToneSound("tone", 1.0f, true)}, {Effect("a")});
  auto run = [&](float sfxVolume) {
    Audio_TestReset();
    EXPECT_TRUE(Audio_InternalInitialise().success);
    options.m_sfxVolume = sfxVolume;
    const SoundHandle h = Play("a");
    // 0.4 s of the looping tone by its own position, however slowly the device mixes.
    LoopedPlayTime played;
    const Awaited mixed = Await(
        [&] {
          Frame(0.01f);
          const SoundChannel* c = pool->FindChannel(h);
          return !c || played.Add(c->voice->GetTimeElapsed(), c->voice->duration) >= 0.4f;
        },
        10);
    EXPECT_TRUE(mixed.done && pool->FindChannel(h))
        << "the tone played " << played.total << " s of 0.4 s in " << mixed.seconds << " s";
    pool->StopAll();
    EXPECT_EQ(pool->FindChannel(h), nullptr);
    Audio_Update(0.01f);
    Audio_TestReset();  // closes the device: the file is complete
    return LoudestRms(MixFile());
  };
  const float full = run(1.0f);
  ASSERT_GT(full, 0.01f);
  const float quarter = run(0.25f);  // "SFXVolume" 5
  EXPECT_NEAR(quarter / full, 0.25f, 0.0025f);
}

}  // namespace
