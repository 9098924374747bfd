// The music library over the real music player and voice: play and its
// resume rule, nested pause, the level clamp, play times and entry lengths,
// and calls that change nothing without a player.
#include <cmath>

#include "Code/Winbox/AudioVoice.h"
#include "Code/lualib/LuaPreload.h"
#include "tests/Code/lualib/sound_script_fixture.h"

namespace {

class LuaMusicTest : public SoundScriptTest {
 protected:
  void SetUp() override {
    SoundScriptTest::SetUp();
    LoadSounds({Tone("song", 1.5f, false), Tone("other", 0.5f, false),
                Tone("long", 1.0f, false, 22050),  // twice as many frames as its rate
                Tone("norate", 0.1f, false, 0)},
               {});
    Load(LuaPreload_music, "music");
  }
};

TEST_F(LuaMusicTest, PlayWithoutANameResumesPausedMusicAndChangesNothingWhileMusicPlays) {
  EXPECT_TRUE(Check("music.play('song') result = music.isplaying() and not music.ispaused()"));
  const void* track = player->Voice()->Sound();
  ASSERT_NE(track, nullptr);
  EXPECT_TRUE(Check("music.pause() result = music.ispaused()"));
  EXPECT_EQ(player->State(), MusicPlayer::kPaused);
  EXPECT_TRUE(Check("music.play() result = not music.ispaused() and music.isplaying()"));
  EXPECT_EQ(player->State(), MusicPlayer::kPlaying);
  EXPECT_EQ(player->PauseCount(), 1);  // play() resumes without undoing the pause count

  ASSERT_TRUE(FramesUntil([&] { return player->GetTimeElapsed() > 0.0f; }, "the song playing on"));
  const float elapsed = player->GetTimeElapsed();
  EXPECT_EQ(Run("music.play()"), "");
  EXPECT_EQ(player->State(), MusicPlayer::kPlaying);
  EXPECT_EQ(player->Voice()->Sound(), track);
  EXPECT_GE(player->GetTimeElapsed(), elapsed);  // not restarted
}

TEST_F(LuaMusicTest, PauseTwiceThenUnpauseOnceStaysPausedAndASecondUnpauseResumes) {
  ASSERT_EQ(Run("music.play('song') music.pause() music.pause(true) music.unpause()"), "");
  EXPECT_TRUE(Check("result = music.ispaused()"));
  EXPECT_EQ(player->State(), MusicPlayer::kPaused);
  EXPECT_TRUE(Check("music.pause(false) result = not music.ispaused() and music.isplaying()"));
  EXPECT_EQ(player->State(), MusicPlayer::kPlaying);
}

TEST_F(LuaMusicTest, SetVolumeStoresTheLevelClampedToZeroToOne) {
  const struct {
    const char* argument;
    float level;
  } cases[] = {{"1.5", 1.0f}, {"-0.2", 0.0f}, {"0.25", 0.25f}, {"'x'", 0.0f}, {"0/0", 0.0f}, {"1/0", 1.0f}, {"", 0.0f}};
  for (const auto& c : cases) {
    player->SetLevel(0.5f);
    ASSERT_EQ(Run(std::string("music.setvolume(") + c.argument + ")"), "");
    EXPECT_EQ(player->Level(), c.level) << c.argument;
  }
}

TEST_F(LuaMusicTest, TimesAreZeroBeforeAnyMusicAndFollowTheTrackAfter) {
  EXPECT_TRUE(Check("result = music.totaltime() == 0 and music.timeelapsed() == 0 and music.timeremaining() == 0"));
  ASSERT_EQ(Run("music.play('song')"), "");
  ASSERT_TRUE(FramesUntil([&] { return player->GetTimeElapsed() > 0.0f; }, "the song playing"));
  ASSERT_EQ(Run("total, elapsed, remaining = music.totaltime(), music.timeelapsed(), music.timeremaining()"), "");
  EXPECT_NEAR(Number("total"), 1.5, 1e-4);
  EXPECT_GT(Number("elapsed"), 0.0);
  EXPECT_NEAR(Number("remaining"), Number("total") - Number("elapsed"), 0.05);
  ASSERT_EQ(Run("music.settime(1.0)"), "");
  EXPECT_NEAR(player->GetTimeElapsed(), 1.0f, 0.01f);
}

TEST_F(LuaMusicTest, GetAudDurationIsFramesOverRateAndZeroForUnknownNamesOrNoRate) {
  const struct {
    const char* argument;
    double seconds;
  } cases[] = {{"'long'", 2.0}, {"'other'", 0.5}, {"'missing'", 0.0}, {"'norate'", 0.0}, {"", 0.0}, {"{}", 0.0}};
  for (const auto& c : cases) {
    ASSERT_EQ(Run(std::string("d = music.getaudduration(") + c.argument + ")"), "");
    EXPECT_NEAR(Number("d"), c.seconds, 1e-5) << c.argument;
  }
}

TEST_F(LuaMusicTest, TransitionsReachThePlayerAndStopEndsTheMusic) {
  EXPECT_TRUE(Check("result = music.Transition_Immediate == 1 and music.Transition_AtEnd == 2 and "
                    "music.Transition_Fade == 3"));
  ASSERT_EQ(Run("music.play('song', music.Transition_Fade, 0.5)"), "");
  EXPECT_EQ(player->State(), MusicPlayer::kFadingIn);
  ASSERT_EQ(Run("music.stopwithfadeout()"), "");
  EXPECT_EQ(player->State(), MusicPlayer::kFadingOut);
  EXPECT_EQ(player->AfterFade(), 0);  // the fade ends in a stop
  ASSERT_EQ(Run("music.stop()"), "");
  EXPECT_EQ(player->State(), MusicPlayer::kStopped);
  EXPECT_TRUE(Check("result = not music.isplaying()"));
  // An unknown name changes nothing.
  ASSERT_EQ(Run("music.play('missing')"), "");
  EXPECT_EQ(player->State(), MusicPlayer::kStopped);
}

TEST_F(LuaMusicTest, WithoutAPlayerCallsDoNothingAndTimesAreZero) {
  player.reset();
  EXPECT_TRUE(Check("music.play('song') music.pause() music.unpause() music.stop() music.stopwithfadeout() "
                    "music.setvolume(1) music.settime(1) "
                    "result = not music.isplaying() and not music.ispaused() and music.totaltime() == 0 "
                    "and music.timeremaining() == 0 and music.getaudduration('long') == 2"));
}

}  // namespace
