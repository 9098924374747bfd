// The music player: one track at a time on one 2D voice, with its own fades
// on top of the voice (in at start, out on stop or pause, and out before the
// end of a non-looping track that asked for it) and a nested pause count.
// Its volume is "MusicVolume" x the sound pool's music level x its own level
// x the screen-fade damping, applied every frame.
#pragma once
#include <cstdint>

#include "core/runtime/fString.h"

class AudioVoice;
struct SoundBankEntry;

class MusicPlayer {
 public:
  enum State : int32_t { kStopped = 0, kPlaying = 1, kPaused = 2, kFadingIn = 3, kFadingOut = 4 };
  // Modes of Play and Stop: 1 at once, 2 queued behind the current track, 3 faded.
  enum Mode : int32_t { kAtOnce = 1, kQueued = 2, kFade = 3 };

  MusicPlayer();
  ~MusicPlayer();
  MusicPlayer(const MusicPlayer&) = delete;
  MusicPlayer& operator=(const MusicPlayer&) = delete;

  // The live player, null when there is none.
  static MusicPlayer* Get();
  // The loaded sound named `name` ("name:aud") in the game's overlay set;
  // null when none is loaded.
  static SoundBankEntry* FindTrack(const fString& name);

  // A name no loaded track has changes nothing; an empty name restarts
  // (stopped), resumes (paused) or does nothing (playing).
  void Play(const fString& name, int32_t mode, float fadeTime, float start);
  void Stop(int32_t mode, float fadeTime);
  // Nested: only the first pause and the last resume act.
  void SetPaused(bool pause, int32_t mode, float fadeTime);
  int32_t PauseCount() const { return m_pauseCount; }
  void SetTime(float seconds);
  float GetTotalTime() const;
  float GetTimeElapsed() const;
  void Update(float dt);

  float MusicVolume() const;
  void SetLevel(float level) { m_level = level; }
  float Level() const { return m_level; }
  int32_t State() const { return m_state; }
  int32_t AfterFade() const { return m_afterFade; }
  AudioVoice* Voice() const { return m_voice; }

 private:
  bool LoadTrack(const fString& name, int32_t voiceMode, float start, bool fadesIn);
  void StartFade(int32_t mode, float fadeTime);
  void RestartCurrent();

  float m_level = 1.0f;
  int32_t m_state = kStopped;
  float m_fadeTime = 0.0f;
  float m_fadeElapsed = 0.0f;
  // What a fade-out ends in: 0 stop, 2 pause, 1 or 4 fade in again; in the
  // playing state 4 also asks for the fade-out before the track's end.
  int32_t m_afterFade = 0;
  float m_endFadeTime = 0.0f;
  AudioVoice* m_voice;
  int32_t m_pauseCount = 0;
};
