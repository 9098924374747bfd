// How the Legacy states reach the sound pool and the music player: through
// one process-wide sink, null (nothing to stop, pause or resume) until those
// modules exist. Tests put a recording sink in its place.
#pragma once
#include <cstdint>

class LegacyAudio {
 public:
  virtual ~LegacyAudio() = default;
  virtual void StopAllSounds() = 0;                                    // SoundPool::StopAll
  virtual void PauseSounds(bool paused) = 0;                           // SoundPool::SetPaused
  virtual void PauseMusic(bool paused, int32_t mode, float time) = 0;  // MusicPlayer::SetPaused
};

LegacyAudio* GetLegacyAudio();
void SetLegacyAudio(LegacyAudio* audio);
