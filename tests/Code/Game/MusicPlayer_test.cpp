// The music player over a real voice on OpenAL Soft's wave backend: states
// and voice volumes frame by frame through fades in, out and before a
// track's end, stops, nested pauses, and requests that change nothing.
#include "Code/Game/MusicPlayer.h"

#include "Code/Game/SoundPool.h"
#include "Code/Winbox/AudioBuffer.h"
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
  // The fade begins at the first update that reads less than 0.5 s left of
  // the 1.5 s; an update reads the position the frame before it left.
  float readBeforeFade = -1, readAtFade = -1, last = Volume();
  const Awaited stopped = Await(
      [&] {
        const float read = player->GetTimeElapsed();
        RealFrame();
        if (player->State() == MusicPlayer::kPlaying) readBeforeFade = read;
        if (player->State() == MusicPlayer::kFadingOut) {
          if (readAtFade < 0) readAtFade = read;
          EXPECT_LE(Volume(), last);
        }
        last = Volume();
        return player->State() == MusicPlayer::kStopped;
      },
      0);
  ASSERT_TRUE(stopped.done) << "still state " << player->State() << " after " << stopped.seconds << " s";
  EXPECT_GT(readAtFade, 1.0f - 1e-4f);
  EXPECT_LT(readAtFade, 1.5f);
  EXPECT_LE(readBeforeFade, 1.0f + 1e-4f) << "an update with less than 0.5 s left went by without a fade";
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
  const Awaited stopped = Await(
      [&] {
        EXPECT_EQ(Volume(), 0.5f);
        RealFrame();
        return player->State() == MusicPlayer::kStopped;
      },
      0);
  ASSERT_TRUE(stopped.done) << "the 0.3 s track still played after " << stopped.seconds << " s";
  // Stopped, the times read 0 whatever the voice holds.
  player->Voice()->SetSound(MusicPlayer::FindTrack("song"));
  EXPECT_EQ(player->GetTotalTime(), 0.0f);
  EXPECT_EQ(player->GetTimeElapsed(), 0.0f);
}

TEST_F(MusicPlayerTest, AQueuedTrackFollowsTheOnePlayingWithoutRestartingIt) {
  player->Play("song", MusicPlayer::kAtOnce, 0.0f, 0.0f);
  SoundBankEntry* song = MusicPlayer::FindTrack("song");
  SoundBankEntry* loop = MusicPlayer::FindTrack("loop");
  const Awaited midway = Await(
      [&] {
        RealFrame();
        return player->GetTimeElapsed() >= 0.5f || player->Voice()->Sound() != song;
      },
      0);
  ASSERT_EQ(player->Voice()->Sound(), song) << "the 1.5 s song ended within " << midway.seconds << " s";
  ASSERT_TRUE(midway.done) << "the song had not played 0.5 s after " << midway.seconds << " s";
  uint32_t read = player->Voice()->bytePosition;
  player->Play("loop", MusicPlayer::kQueued, 0.0f, 0.0f);
  EXPECT_EQ(player->State(), MusicPlayer::kPlaying);
  // The rest of the song, not the whole song again: the song's position in
  // the voice's main buffer only grows until the loop follows (a read of 0 as
  // the song ends is followed at once).
  int64_t wentBackFrom = -1;
  const Awaited followed = Await(
      [&] {
        RealFrame();
        if (player->Voice()->Sound() == loop) return true;
        EXPECT_EQ(player->Voice()->MainBuffer()->Sound(), song);
        EXPECT_LT(wentBackFrom, 0) << "the song went back from byte " << wentBackFrom << " and played on";
        const uint32_t now = player->Voice()->bytePosition;
        wentBackFrom = now < read ? int64_t(read) : -1;
        read = now;
        return false;
      },
      0);
  ASSERT_TRUE(followed.done) << "the song still played after " << followed.seconds << " s";
  EXPECT_EQ(player->Voice()->Sound(), loop);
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
