// The music player (see the header). A fade of no time is complete at once:
// its progress is taken as 1, never elapsed / 0. Before a new track starts,
// its voice's position is taken back to 0, since a voice keeps its play
// position across sounds.
#include "Code/Game/MusicPlayer.h"

#include <algorithm>

#include "Code/Game/GameOptions.h"
#include "Code/Game/SoundPool.h"
#include "Code/Winbox/AudioVoice.h"
#include "Code/Winbox/SoundBank.h"

namespace {

MusicPlayer* g_musicPlayer = nullptr;

float FadeProgress(float elapsed, float fadeTime) { return fadeTime > 0.0f ? elapsed / fadeTime : 1.0f; }

}  // namespace

MusicPlayer::MusicPlayer() : m_voice(new AudioVoice(false, nullptr, false)) { g_musicPlayer = this; }

MusicPlayer::~MusicPlayer() {
  m_voice->Stop(1, 0.0f);
  m_voice->RequestRelease();
  if (g_musicPlayer == this) g_musicPlayer = nullptr;
}

MusicPlayer* MusicPlayer::Get() { return g_musicPlayer; }

SoundBankEntry* MusicPlayer::FindTrack(const fString& name) { return FindLoadedSound(name); }

float MusicPlayer::MusicVolume() const {
  const float option = g_gameOptions ? g_gameOptions->m_musicVolume : 1.0f;
  const SoundPool* pool = SoundPool::Get();
  const float poolLevel = pool ? pool->MusicLevel() : 1.0f;
  const float damping = pool ? pool->FadeDamping() : 1.0f;
  return option * poolLevel * m_level * damping;
}

void MusicPlayer::RestartCurrent() {
  if (m_voice->duration > 0.0f) m_voice->SetTime(0.0f);
}

// A track that fades in starts from silence, not from the voice's last level.
bool MusicPlayer::LoadTrack(const fString& name, int32_t voiceMode, float start, bool fadesIn) {
  SoundBankEntry* track = FindTrack(name);
  if (!track) return false;
  m_voice->SetVolume(fadesIn ? 0.0f : MusicVolume());
  m_voice->SetSound(nullptr);
  m_voice->Play(track, voiceMode, 0.0f);
  if (m_voice->duration > 0.0f) SetTime(start * m_voice->duration);
  return true;
}

void MusicPlayer::StartFade(int32_t mode, float fadeTime) {
  m_fadeElapsed = 0.0f;
  if (mode == kFade && fadeTime > 0.0f) {
    m_state = kFadingIn;
    m_fadeTime = fadeTime;
    m_afterFade = 4;
    m_endFadeTime = fadeTime;
  } else {
    m_state = kPlaying;
    m_fadeTime = 0.0f;
    m_afterFade = 1;
    m_endFadeTime = 0.0f;
  }
}

void MusicPlayer::Play(const fString& name, int32_t mode, float fadeTime, float start) {
  const bool fades = mode == kFade && fadeTime > 0.0f;
  switch (m_state) {
    case kStopped:
      if (!name.IsEmpty()) {
        if (!LoadTrack(name, kAtOnce, start, fades)) return;
      } else {
        m_voice->SetVolume(fades ? 0.0f : MusicVolume());
        m_voice->Play(m_voice->Sound(), kAtOnce, 0.0f);
        if (m_voice->duration > 0.0f) SetTime(start * m_voice->duration);
      }
      StartFade(mode, fadeTime);
      return;
    case kPaused:
      if (name.IsEmpty()) {
        m_state = fades ? kFadingIn : kPlaying;
        m_fadeTime = fades ? fadeTime : 0.0f;
        m_fadeElapsed = 0.0f;
        m_voice->SetPaused(false, 1, 0.0f);
        return;
      }
      if (!FindTrack(name)) return;
      RestartCurrent();
      LoadTrack(name, kAtOnce, start, fades);
      StartFade(mode, fadeTime);
      return;
    default:  // playing or fading
      if (name.IsEmpty()) return;
      if (fades) {
        // The track stays: it fades out, then back in.
        m_state = kFadingOut;
        m_fadeTime = fadeTime;
        m_fadeElapsed = 0.0f;
        m_afterFade = 4;
        m_endFadeTime = fadeTime;
        return;
      }
      if (!FindTrack(name)) return;
      // A queued track waits behind the one playing, which plays on to its end.
      if (mode != kQueued) RestartCurrent();
      LoadTrack(name, mode == kQueued ? kQueued : kAtOnce, start, false);
      m_state = kPlaying;
      m_fadeTime = 0.0f;
      m_fadeElapsed = 0.0f;
      m_afterFade = 1;
      m_endFadeTime = 0.0f;
      return;
  }
}

void MusicPlayer::Stop(int32_t mode, float fadeTime) {
  if (m_state == kStopped) return;
  if (m_state != kPaused && mode == kFade) {
    m_state = kFadingOut;
    m_fadeTime = fadeTime;
    m_fadeElapsed = 0.0f;
    m_afterFade = 0;
    m_endFadeTime = 0.0f;
    return;
  }
  m_voice->Stop(1, 0.0f);
  m_voice->SetSound(nullptr);
  m_voice->SetPitch(1.0f);
  m_state = kStopped;
  m_fadeTime = m_fadeElapsed = m_endFadeTime = 0.0f;
  m_afterFade = 0;
}

void MusicPlayer::SetPaused(bool pause, int32_t mode, float fadeTime) {
  if (pause) {
    if (uint32_t(++m_pauseCount) > 1) return;
  } else if (m_pauseCount == 0 || --m_pauseCount != 0) {
    return;  // a resume with nothing paused is not banked against the next pause
  }
  const bool fades = mode == kFade && fadeTime > 0.0f;
  switch (m_state) {
    case kStopped:
      return;
    case kPaused:
      if (pause) return;
      m_state = fades ? kFadingIn : kPlaying;
      m_fadeTime = fades ? fadeTime : 0.0f;
      m_fadeElapsed = 0.0f;
      m_voice->SetPaused(false, 1, 0.0f);
      return;
    default:
      if (!pause) {
        // Only cancels a pause still fading out: the fade then ends in a fade-in.
        if (m_afterFade == 2) {
          m_afterFade = 1;
          m_endFadeTime = 0.0f;
        }
        return;
      }
      if (fades) {
        m_state = kFadingOut;
        m_fadeTime = fadeTime;
        m_fadeElapsed = 0.0f;
        m_afterFade = 2;
        m_endFadeTime = 0.0f;
        return;
      }
      m_state = kPaused;
      m_fadeTime = m_fadeElapsed = 0.0f;
      m_voice->SetPaused(true, 1, 0.0f);
      return;
  }
}

void MusicPlayer::SetTime(float seconds) {
  m_voice->Stop(1, 0.0f);
  m_voice->SetTime(seconds);
  m_voice->Play(m_voice->Sound(), 1, 0.0f);
}

float MusicPlayer::GetTotalTime() const { return m_state == kStopped ? 0.0f : m_voice->duration; }

float MusicPlayer::GetTimeElapsed() const { return m_state == kStopped ? 0.0f : m_voice->GetTimeElapsed(); }

void MusicPlayer::Update(float dt) {
  m_fadeElapsed += dt;
  const float v = MusicVolume();
  switch (m_state) {
    case kPlaying:
      if (m_voice->flags & AudioVoice::Playing) {
        m_voice->SetVolume(v);
        if (!(m_voice->flags & AudioVoice::Looping) && m_afterFade == 4 &&
            m_voice->duration - m_voice->GetTimeElapsed() < m_endFadeTime) {
          m_state = kFadingOut;
          m_fadeTime = m_endFadeTime;
          m_afterFade = 0;
          m_fadeElapsed = 0.0f;
          m_endFadeTime = 0.0f;
        }
      } else {
        m_voice->SetSound(nullptr);
        m_fadeTime = 0.0f;
        m_state = kStopped;
      }
      return;
    case kFadingIn:
      m_voice->SetVolume(v * std::min(1.0f, FadeProgress(m_fadeElapsed, m_fadeTime)));
      if (m_fadeTime <= m_fadeElapsed) {
        m_state = kPlaying;
        m_fadeTime = 0.0f;
        m_fadeElapsed = 0.0f;
      }
      return;
    case kFadingOut:
      m_voice->SetVolume(v * std::max(0.0f, 1.0f - FadeProgress(m_fadeElapsed, m_fadeTime)));
      if (m_fadeTime > m_fadeElapsed) return;
      if (m_afterFade == 0) {
        Stop(kAtOnce, 0.0f);
      } else if (m_afterFade == 2) {
        m_state = kPaused;
        m_fadeTime = m_fadeElapsed = m_endFadeTime = 0.0f;
        m_afterFade = 1;
        m_voice->SetPaused(true, 1, 0.0f);
      } else {
        m_fadeElapsed = 0.0f;
        m_state = kFadingIn;
      }
      return;
    default:
      return;
  }
}
