// Screen fades: starting, restarting by a shorter request, completing (and
// the "ScreenFadedIn" pulse), negative times, request merging and the
// full-frame-rate counter.
#include "Code/Game/ScreenFader.h"

#include <gtest/gtest.h>

#include "Code/Game/NamedEventList.h"

namespace {

uint32_t FadedInFlags() { return GetNamedEventList()->Get(kEventScreenFadedIn)->flags; }

struct Fades : ::testing::Test {
  // An earlier pulse stays latched (2); ending the frame drops its up bit.
  void SetUp() override { GetNamedEventList()->EndFrame(); }
  FadeRenderer renderer;
  ScreenFader fader{&renderer};
};

}  // namespace

TEST_F(Fades, TheFaderIsTheLiveOneWhileItExists) {
  EXPECT_EQ(ScreenFader::Get(), &fader);
  {
    ScreenFader other(nullptr);
    EXPECT_EQ(ScreenFader::Get(), &other);
  }
  EXPECT_EQ(ScreenFader::Get(), nullptr);
  EXPECT_EQ(fader.GetState(5), ScreenFader::kIdle);
  fader.FadeOut(0.0f, 5);  // outside the five channels: nothing
  fader.FadeOut(0.0f, -1);
}

TEST_F(Fades, ZeroAndNegativeFadeOutsCompleteAtOnce) {
  for (float t : {0.0f, -0.5f}) {
    ScreenFader f(nullptr);
    f.FadeOut(t, 2);
    EXPECT_EQ(f.GetState(2), ScreenFader::kFadedOut) << t;
    EXPECT_EQ(f.GetLevel(2), 1.0f) << t;
    f.FadeOut(-1.0f, 3);  // -1 asks nothing
    EXPECT_EQ(f.GetState(3), ScreenFader::kIdle);
    f.FadeIn(-0.25f, 2);
    EXPECT_EQ(f.GetState(2), ScreenFader::kIdle) << t;
    EXPECT_EQ(f.GetLevel(2), 0.0f) << t;
  }
}

TEST_F(Fades, AFadeMovesByTheTimeSinceItStartedAndARepeatDoesNotRestartIt) {
  fader.FadeOut(0.0f, 0);
  fader.FadeIn(1.0f, 0);
  EXPECT_EQ(fader.GetState(0), ScreenFader::kFadingIn);
  fader.Advance(0.25f);
  fader.FadeIn(1.0f, 0);  // 0.75 s remain: not more than asked, so no restart
  EXPECT_FLOAT_EQ(fader.GetLevel(0), 0.75f);
  fader.Advance(0.25f);
  fader.FadeIn(1.0f, 0);
  EXPECT_FLOAT_EQ(fader.GetLevel(0), 0.5f);
  EXPECT_EQ(FadedInFlags() & NamedEvent::kUp, 0u);
  fader.Advance(0.5f);
  fader.FadeIn(1.0f, 0);
  EXPECT_EQ(fader.GetState(0), ScreenFader::kIdle);
  EXPECT_EQ(fader.GetLevel(0), 0.0f);
  EXPECT_EQ(FadedInFlags(), 3u);  // pulsed by the completed fade-in
  fader.FadeIn(1.0f, 0);          // an idle channel ignores fade-ins
  EXPECT_EQ(fader.GetState(0), ScreenFader::kIdle);
}

TEST_F(Fades, AShorterRequestRestartsFromTheCurrentLevel) {
  fader.FadeOut(2.0f, 1);
  fader.Advance(1.0f);
  fader.FadeOut(2.0f, 1);
  EXPECT_FLOAT_EQ(fader.GetLevel(1), 0.5f);
  fader.FadeOut(0.5f, 1);  // 1 s remained: restart from 0.5 over 0.5 s
  EXPECT_FLOAT_EQ(fader.GetLevel(1), 0.5f);
  fader.Advance(0.25f);
  fader.FadeOut(0.5f, 1);
  EXPECT_FLOAT_EQ(fader.GetLevel(1), 1.0f);
  EXPECT_EQ(fader.GetState(1), ScreenFader::kFadedOut);
  fader.FadeOut(5.0f, 1);  // a faded-out channel ignores fade-outs
  EXPECT_EQ(fader.GetState(1), ScreenFader::kFadedOut);
  // A fade-out during a fade-in turns back from where it is.
  fader.FadeIn(1.0f, 1);
  fader.Advance(0.5f);
  fader.FadeIn(1.0f, 1);
  EXPECT_FLOAT_EQ(fader.GetLevel(1), 0.5f);
  fader.FadeOut(1.0f, 1);
  EXPECT_EQ(fader.GetState(1), ScreenFader::kFadingOut);
  EXPECT_FLOAT_EQ(fader.GetLevel(1), 0.5f);
}

TEST(FadeRequests, MergeAndSetters) {
  struct Case {
    FadeRequest mine, theirs;
    float fadeIn, fadeOut;
  } cases[] = {
      {{1.0f, -1.0f, 0}, {-1.0f, 2.0f, 0}, -1.0f, 2.0f},  // the fade-out wins and cancels the fade-in
      {{1.0f, -1.0f, 0}, {0.5f, -1.0f, 0}, 0.5f, -1.0f},
      {{-1.0f, -1.0f, 0}, {-0.5f, -1.0f, 0}, -0.5f, -1.0f},  // -1 loses to any other time
      {{1.0f, -1.0f, 0}, {-1.0f, 2.0f, 3}, 1.0f, -1.0f},     // another channel
  };
  for (Case c : cases) {
    c.mine.Merge(c.theirs);
    EXPECT_EQ(c.mine.fadeIn, c.fadeIn);
    EXPECT_EQ(c.mine.fadeOut, c.fadeOut);
  }
  FadeRequest r;
  EXPECT_EQ(r.fadeIn, -1.0f);
  EXPECT_EQ(r.fadeOut, -1.0f);
  r.SetFadeOut(0.5f);
  EXPECT_EQ(r.fadeIn, -1.0f);
  EXPECT_EQ(r.fadeOut, 0.5f);
  r.SetFadeInNow();
  EXPECT_EQ(r.fadeIn, 0.0f);
  EXPECT_EQ(r.fadeOut, -1.0f);
  r.SetFadeInDefault();
  EXPECT_EQ(r.fadeIn, 1.0f);
}

TEST_F(Fades, FadingInWithoutARequestReadsTheRequestsChannel) {
  FadeRequest request{-1.0f, -1.0f, 2};
  EXPECT_FALSE(request.IsFadingInWithoutRequest());
  fader.FadeOut(0.0f, 2);
  fader.FadeIn(1.0f, 2);
  EXPECT_TRUE(request.IsFadingInWithoutRequest());
  request.SetFadeIn(1.0f);
  EXPECT_FALSE(request.IsFadingInWithoutRequest());
  FadeRequest other{-1.0f, -1.0f, 1};
  EXPECT_FALSE(other.IsFadingInWithoutRequest());
}

TEST(FullFrameRate, RequestsNest) {
  EXPECT_FALSE(FullFrameRateRequests::IsRequested());
  RequestFullFrameRate(true);
  RequestFullFrameRate(true);
  RequestFullFrameRate(false);
  EXPECT_TRUE(FullFrameRateRequests::IsRequested());
  RequestFullFrameRate(false);
  EXPECT_FALSE(FullFrameRateRequests::IsRequested());
}
