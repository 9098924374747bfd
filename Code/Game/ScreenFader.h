// Screen fades: five channels (0 the screen, 1-4 the players), each with a
// level from 0 (clear) to 1 (faded out) that moves linearly, by the time
// since the fade started, from the level it started at. The game manager
// hands the fader one FadeRequest a frame; a completed fade-in pulses
// "ScreenFadedIn". Also the nested counter of full-frame-rate requests.
#pragma once
#include <cstdint>

class ScreenFader;

// One frame's fade request: times in seconds, -1 meaning none.
struct FadeRequest {
  float fadeIn = -1.0f;
  float fadeOut = -1.0f;
  int32_t channel = 0;

  void SetNone() { fadeIn = fadeOut = -1.0f; }
  void SetFadeInDefault() { SetFadeIn(1.0f); }
  void SetFadeInNow() { SetFadeIn(0.0f); }
  void SetFadeIn(float t) {
    fadeIn = t;
    fadeOut = -1.0f;
  }
  void SetFadeOut(float t) {
    fadeIn = -1.0f;
    fadeOut = t;
  }
  // Another channel's request is ignored; per time -1 loses, else the
  // smaller wins; a fade-out cancels the fade-in.
  void Merge(const FadeRequest& other);
  // The channel is fading in and this request asks for nothing.
  bool IsFadingInWithoutRequest() const;
};
static_assert(sizeof(FadeRequest) == 12);

// Draws the fade; this game's renderer shows nothing.
class FadeRenderer {
 public:
  virtual ~FadeRenderer() = default;
  virtual void Draw(const ScreenFader&) {}
};

class ScreenFader {
 public:
  static constexpr int32_t kChannels = 5;
  enum State : int32_t { kIdle = 0, kFadingOut = 1, kFadedOut = 2, kFadingIn = 3 };

  explicit ScreenFader(FadeRenderer* renderer);
  ~ScreenFader();
  ScreenFader(const ScreenFader&) = delete;
  ScreenFader& operator=(const ScreenFader&) = delete;

  // The live fader, null when there is none.
  static ScreenFader* Get();

  void Advance(float dt);
  // Times of -1 ask nothing; other negative times (scripts set players'
  // requests) count as 0, since a negative duration would never complete.
  void FadeOut(float t, int32_t channel);
  void FadeIn(float t, int32_t channel);
  // 0 for a channel outside 0-4.
  int32_t GetState(int32_t channel) const;
  float GetLevel(int32_t channel) const;
  FadeRenderer* Renderer() const { return m_renderer; }

 private:
  static bool IsChannel(int32_t c) { return c >= 0 && c < kChannels; }

  int32_t m_state[kChannels] = {};
  FadeRenderer* m_renderer;
  float m_elapsed[kChannels] = {};
  float m_fadeInTime[kChannels] = {};
  float m_fadeOutTime[kChannels] = {};
  float m_level[kChannels] = {};
  float m_startLevel[kChannels] = {};
};

FadeRenderer* CreateFadeRenderer();
ScreenFader* CreateScreenFader(FadeRenderer* renderer);

// Requests for full frame rate nest: each true needs its false.
void RequestFullFrameRate(bool on);
struct FullFrameRateRequests {
  static bool IsRequested();
};
