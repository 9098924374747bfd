// The music player over a real voice on OpenAL Soft's wave backend: states
// and voice volumes frame by frame through fades in, out and before a
// track's end, stops, nested pauses, and requests that change nothing.
#include "Code/Game/MusicPlayer.h"

#include "Code/Game/SoundPool.h"
#include "audio_fixture.h"

namespace {

class MusicPlayerTest : public AudioGameTest {
 protected:
  void SetUp() override {
    AudioGameTest::SetUp();
    options.m_musicVolume = 0.5f;
    pool = new SoundPool;
    player = new MusicPlayer;
    Load({ToneSound("short", 0.3f, false), ToneSound("song", 1.5f, false), ToneSound("loop", 0.5f, true)}, {});
  }
  void TearDown() override {
    delete player;
    delete pool;
    AudioGameTest::TearDown();
  }
  void Frame(float dt) {
    pool->UpdateListener(dt);
    player->Update(dt);
    Audio_Update(dt);
  }
  // A frame that also lets the device play for its length.
  void RealFrame() {
    Frame(0.02f);
    Wait(20);
  }
  float Volume() const { return player->Voice()->volume; }

  SoundPool* pool = nullptr;
  MusicPlayer* player = nullptr;
};

TEST_F(MusicPlayerTest, AFadedStartRampsUpThenANonLoopingTrackFadesOutBeforeItsEndAndStops) {
  player->Play("song", MusicPlayer::kFade, 0.5f, 0.0f);
  EXPECT_EQ(player->State(), MusicPlayer::kFadingIn);
  EXPECT_EQ(Volume(), 0.0f);
  float elapsed = 0;
  for (int frame = 1; frame <= 26; ++frame) {
    RealFrame();
    elapsed += 0.02f;
    if (frame < 25) { EXPECT_EQ(player->State(), MusicPlayer::kFadingIn) << frame; }
    EXPECT_NEAR(Volume(), 0.5f * std::min(1.0f, elapsed / 0.5f), 1e-5f) << frame;
  }
  EXPECT_EQ(player->State(), MusicPlayer::kPlaying);
  float fadeStartedAt = -1, last = Volume();
  for (int frame = 0; frame < 150 && player->State() != MusicPlayer::kStopped; ++frame) {
    RealFrame();
    if (player->State() == MusicPlayer::kFadingOut) {
      if (fadeStartedAt < 0) fadeStartedAt = player->GetTimeElapsed();
      EXPECT_LE(Volume(), last);
    }
    last = Volume();
  }
  // The last 0.5 s of 1.5 s, read a frame or so after the fade began.
  EXPECT_GT(fadeStartedAt, 0.95f);
  EXPECT_LT(fadeStartedAt, 1.2f);
  EXPECT_EQ(player->State(), MusicPlayer::kStopped);
  EXPECT_LT(last, 0.05f);
  EXPECT_EQ(player->Voice()->Sound(), nullptr);
  EXPECT_FALSE(player->Voice()->flags & AudioVoice::Playing);
}

TEST_F(MusicPlayerTest, AStartAtOncePlaysAtFullVolumeToTheEndAndStops) {
  player->Play("short", MusicPlayer::kAtOnce, 0.0f, 0.0f);
  EXPECT_EQ(player->State(), MusicPlayer::kPlaying);
  EXPECT_EQ(Volume(), 0.5f);
  EXPECT_NEAR(player->GetTotalTime(), 0.3f, 1e-4f);
  RealFrame();
  EXPECT_EQ(Volume(), 0.5f);
  EXPECT_TRUE(player->Voice()->flags & AudioVoice::Playing);
  for (int frame = 0; frame < 100 && player->State() != MusicPlayer::kStopped; ++frame) {
    EXPECT_EQ(Volume(), 0.5f);
    RealFrame();
  }
  EXPECT_EQ(player->State(), MusicPlayer::kStopped);
  // Stopped, the times read 0 whatever the voice holds.
  player->Voice()->SetSound(MusicPlayer::FindTrack("song"));
  EXPECT_EQ(player->GetTotalTime(), 0.0f);
  EXPECT_EQ(player->GetTimeElapsed(), 0.0f);
}

TEST_F(MusicPlayerTest, AQueuedTrackFollowsTheOnePlayingWithoutRestartingIt) {
  player->Play("song", MusicPlayer::kAtOnce, 0.0f, 0.0f);
  for (int frame = 0; frame < 40; ++frame) RealFrame();  // 0.8 s of the 1.5 s song
  ASSERT_EQ(player->Voice()->Sound(), MusicPlayer::FindTrack("song"));
  const auto queuedAt = std::chrono::steady_clock::now();
  player->Play("loop", MusicPlayer::kQueued, 0.0f, 0.0f);
  EXPECT_EQ(player->State(), MusicPlayer::kPlaying);
  for (int frame = 0; frame < 100 && player->Voice()->Sound() != MusicPlayer::FindTrack("loop"); ++frame)
    RealFrame();
  const float waited = std::chrono::duration<float>(std::chrono::steady_clock::now() - queuedAt).count();
  EXPECT_EQ(player->Voice()->Sound(), MusicPlayer::FindTrack("loop"));
  EXPECT_LT(waited, 1.2f);  // the rest of the song, not the whole song again
  EXPECT_TRUE(player->Voice()->flags & AudioVoice::Playing);
  EXPECT_TRUE(player->Voice()->flags & AudioVoice::Looping);
  RealFrame();
  EXPECT_EQ(player->State(), MusicPlayer::kPlaying);
}

TEST_F(MusicPlayerTest, AFadedStopOfNoTimeStopsAtTheNextUpdate) {
  player->Play("loop", MusicPlayer::kAtOnce, 0.0f, 0.0f);
  RealFrame();
  player->Stop(MusicPlayer::kFade, 0.0f);
  EXPECT_EQ(player->State(), MusicPlayer::kFadingOut);
  Frame(0.02f);
  EXPECT_EQ(player->State(), MusicPlayer::kStopped);
  EXPECT_EQ(Volume(), 0.0f);
  EXPECT_FALSE(player->Voice()->flags & AudioVoice::Playing);
  EXPECT_EQ(player->Voice()->Sound(), nullptr);
  player->Stop(MusicPlayer::kAtOnce, 0.0f);  // stopped: nothing
  EXPECT_EQ(player->State(), MusicPlayer::kStopped);
}

TEST_F(MusicPlayerTest, PausesNestAndAResumeDuringAPausingFadeFadesBackIn) {
  player->Play("loop", MusicPlayer::kAtOnce, 0.0f, 0.0f);
  RealFrame();
  player->SetPaused(true, 1, 0.0f);
  player->SetPaused(true, 1, 0.0f);
  player->SetPaused(false, 1, 0.0f);
  RealFrame();
  EXPECT_EQ(player->State(), MusicPlayer::kPaused);
  EXPECT_TRUE(player->Voice()->flags & AudioVoice::Paused);
  player->SetPaused(false, 1, 0.0f);
  EXPECT_EQ(player->State(), MusicPlayer::kPlaying);
  EXPECT_FALSE(player->Voice()->flags & AudioVoice::Paused);
  // resumes beyond the pauses are not counted: the next pause still pauses
  player->SetPaused(false, 1, 0.0f);
  player->SetPaused(false, 1, 0.0f);
  EXPECT_EQ(player->PauseCount(), 0);
  player->SetPaused(true, 1, 0.0f);
  EXPECT_EQ(player->State(), MusicPlayer::kPaused);
  player->SetPaused(false, 1, 0.0f);
  EXPECT_EQ(player->State(), MusicPlayer::kPlaying);

  player->SetPaused(true, MusicPlayer::kFade, 0.25f);
  EXPECT_EQ(player->State(), MusicPlayer::kFadingOut);
  Frame(0.125f);
  EXPECT_FLOAT_EQ(Volume(), 0.25f);
  player->SetPaused(false, 1, 0.0f);
  EXPECT_EQ(player->State(), MusicPlayer::kFadingOut);  // the fade-out goes on
  Frame(0.125f);
  EXPECT_EQ(Volume(), 0.0f);
  EXPECT_EQ(player->State(), MusicPlayer::kFadingIn);
  Frame(0.125f);
  EXPECT_FLOAT_EQ(Volume(), 0.25f);
  Frame(0.125f);
  EXPECT_FLOAT_EQ(Volume(), 0.5f);
  EXPECT_EQ(player->State(), MusicPlayer::kPlaying);
  EXPECT_FALSE(player->Voice()->flags & AudioVoice::Paused);

  // A pausing fade that ends pauses the voice.
  player->SetPaused(true, MusicPlayer::kFade, 0.25f);
  Frame(0.25f);
  EXPECT_EQ(player->State(), MusicPlayer::kPaused);
  EXPECT_TRUE(player->Voice()->flags & AudioVoice::Paused);
}

TEST_F(MusicPlayerTest, WithAudioOffAPlayedTrackStopsAtTheNextUpdate) {
  Audio_TestReset();
  dsTestSetNoDevice(true);
  ASSERT_TRUE(Audio_InternalInitialise().success);
  ASSERT_TRUE(Audio_IsOff());
  player->Play("loop", MusicPlayer::kAtOnce, 0.0f, 0.0f);
  EXPECT_EQ(player->State(), MusicPlayer::kPlaying);
  Frame(0.02f);
  EXPECT_EQ(player->State(), MusicPlayer::kStopped);
  EXPECT_EQ(player->Voice()->Sound(), nullptr);
}

TEST_F(MusicPlayerTest, RequestsThatChangeNothing) {
  player->Play("missing", MusicPlayer::kAtOnce, 0.0f, 0.0f);
  EXPECT_EQ(player->State(), MusicPlayer::kStopped);
  EXPECT_EQ(player->Voice()->Sound(), nullptr);
  EXPECT_EQ(player->GetTotalTime(), 0.0f);

  player->Play("loop", MusicPlayer::kAtOnce, 0.0f, 0.0f);
  SoundBankEntry* loop = MusicPlayer::FindTrack("loop");
  for (const char* name : {"", "missing"}) {
    player->Play(name, MusicPlayer::kAtOnce, 0.0f, 0.0f);
    EXPECT_EQ(player->State(), MusicPlayer::kPlaying) << name;
    EXPECT_EQ(player->Voice()->Sound(), loop) << name;
  }
  RealFrame();
  EXPECT_TRUE(player->Voice()->flags & AudioVoice::Playing);
}

TEST_F(MusicPlayerTest, TheVolumeFollowsTheOptionThePoolsLevelAndTheOwnLevel) {
  player->Play("loop", MusicPlayer::kAtOnce, 0.0f, 0.0f);
  pool->ApplyMinigameMusicLevel();
  player->SetLevel(0.5f);
  Frame(0.02f);
  EXPECT_FLOAT_EQ(Volume(), 0.5f * 0.75f * 0.5f);
  pool->RemoveMinigameMusicLevel();
  Frame(0.02f);
  EXPECT_FLOAT_EQ(Volume(), 0.25f);
}

}  // namespace
