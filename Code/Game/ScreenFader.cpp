// Fade channels, fade requests and the full-frame-rate counter.
#include "Code/Game/ScreenFader.h"

#include <new>

#include "Code/Game/NamedEventList.h"

namespace {

ScreenFader* g_fader = nullptr;
int32_t g_fullFrameRateRequests = 0;

float MergeTime(float mine, float theirs) {
  if (mine == -1.0f || theirs == -1.0f) return mine > theirs ? mine : theirs;
  return theirs < mine ? theirs : mine;
}

float Duration(float t) { return t < 0.0f ? 0.0f : t; }

}  // namespace

void FadeRequest::Merge(const FadeRequest& other) {
  if (other.channel != channel) return;
  fadeIn = MergeTime(fadeIn, other.fadeIn);
  fadeOut = MergeTime(fadeOut, other.fadeOut);
  if (fadeOut > 0.0f) fadeIn = -1.0f;
}

bool FadeRequest::IsFadingInWithoutRequest() const {
  ScreenFader* fader = ScreenFader::Get();
  return fader && fader->GetState(channel) == ScreenFader::kFadingIn && fadeIn == -1.0f && fadeOut == -1.0f;
}

ScreenFader::ScreenFader(FadeRenderer* renderer) : m_renderer(renderer) { g_fader = this; }

ScreenFader::~ScreenFader() {
  if (g_fader == this) g_fader = nullptr;
}

ScreenFader* ScreenFader::Get() { return g_fader; }

void ScreenFader::Advance(float dt) {
  for (float& e : m_elapsed) e += dt;
}

void ScreenFader::FadeOut(float t, int32_t c) {
  if (t == -1.0f || !IsChannel(c)) return;
  t = Duration(t);
  int32_t& state = m_state[c];
  if (state == kIdle || state == kFadingIn || (state == kFadingOut && m_fadeOutTime[c] - m_elapsed[c] > t)) {
    state = kFadingOut;
    m_elapsed[c] = 0.0f;
    m_fadeOutTime[c] = t;
    m_startLevel[c] = m_level[c];
  }
  if (state != kFadingOut) return;
  float level = m_fadeOutTime[c] == 0.0f ? 1.0f : m_startLevel[c] + m_elapsed[c] / m_fadeOutTime[c];
  m_level[c] = level;
  if (level >= 1.0f) {
    m_level[c] = 1.0f;
    state = kFadedOut;
    m_fadeOutTime[c] = -1.0f;
  }
}

void ScreenFader::FadeIn(float t, int32_t c) {
  if (t == -1.0f || !IsChannel(c)) return;
  t = Duration(t);
  int32_t& state = m_state[c];
  if (state == kFadingOut || state == kFadedOut || (state == kFadingIn && m_fadeInTime[c] - m_elapsed[c] > t)) {
    state = kFadingIn;
    m_elapsed[c] = 0.0f;
    m_fadeInTime[c] = t;
    m_startLevel[c] = m_level[c];
  }
  if (state != kFadingIn) return;
  float level = m_fadeInTime[c] == 0.0f ? 0.0f : m_startLevel[c] - m_elapsed[c] / m_fadeInTime[c];
  m_level[c] = level;
  if (level <= 0.0f) {
    m_level[c] = 0.0f;
    state = kIdle;
    m_fadeInTime[c] = -1.0f;
    if (NamedEventList* events = GetNamedEventList()) events->Pulse(kEventScreenFadedIn);
  }
}

int32_t ScreenFader::GetState(int32_t c) const { return IsChannel(c) ? m_state[c] : kIdle; }

float ScreenFader::GetLevel(int32_t c) const { return IsChannel(c) ? m_level[c] : 0.0f; }

FadeRenderer* CreateFadeRenderer() { return new (std::nothrow) FadeRenderer; }

ScreenFader* CreateScreenFader(FadeRenderer* renderer) { return new (std::nothrow) ScreenFader(renderer); }

void RequestFullFrameRate(bool on) { g_fullFrameRateRequests += on ? 1 : -1; }

bool FullFrameRateRequests::IsRequested() { return g_fullFrameRateRequests != 0; }
