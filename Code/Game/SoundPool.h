// The sound pool: 24 channels, each owning one voice, on which sound-effect
// descriptions are played and later addressed by handle. A handle packs the
// channel (bits 1-5) with the pool's play serial, so it goes stale as soon as
// its channel is freed or reused. A new sound takes the first free channel or
// the quietest busy one that scores below it. The pool also places the audio
// listener once a frame and scales every volume by "SFXVolume" and the fade.
#pragma once
#include <cstdint>

#include "Code/Winbox/SoundBank.h"

class AudioVoice;
class SoundPool;

using SoundHandle = int32_t;
constexpr SoundHandle kSoundHandleInvalid = -63;

class SoundChannel {
 public:
  enum State : int32_t { kIdle = 0, kPaused = 2, kPlaying = 3, kFadingOut = 4 };

  SoundChannel() = default;
  SoundChannel(const SoundChannel&) = delete;
  SoundChannel& operator=(const SoundChannel&) = delete;

  // Takes a fresh voice for the sound and prepares it; the old voice is released.
  void Assign(const SoundPlayParams& params);
  // Starts the assigned sound silent (mode 3 fades it in over `time`).
  void Start(int32_t mode, float time);
  // Mode 3 with a time fades a playing sound out and frees the channel after
  // `time`; anything else stops and frees it at once.
  void Stop(int32_t mode, float time);
  void Update(float dt);
  void SetVolumeMultiplier(float multiplier);
  void SetPosition(const float position[4]);
  float EffectiveVolume() const;
  bool IsBusy() const { return handle != -1; }

  SoundPool* pool = nullptr;
  AudioVoice* voice = nullptr;
  SoundHandle handle = -1;
  SoundPlayParams params{};
  int32_t state = kIdle;
  float fadeRemaining = 0.0f;

 private:
  void Free();
};

// The scripts' reverb choice: only the mode is used.
struct SoundReverbSettings {
  int32_t mode = 0;
  float values[4] = {};
};

class SoundPool {
 public:
  static constexpr int32_t kChannels = 24;
  static constexpr int32_t kListeners = 4;
  enum ListenerMode : int32_t { kManual = 0, kAuto3D = 1, kAuto2D = 2, kAvatarPosCamDir = 3 };

  SoundPool();
  ~SoundPool();
  SoundPool(const SoundPool&) = delete;
  SoundPool& operator=(const SoundPool&) = delete;

  // The live pool, null when there is none.
  static SoundPool* Get();

  // kSoundHandleInvalid when there is no sound to play or no channel quiet enough.
  SoundHandle Play(SoundEffectDesc* description, const float position[4], float volumeMultiplier,
                   const SoundPlayOptions* options);
  SoundChannel* FindChannel(SoundHandle handle);
  void StopWithFade(SoundHandle handle, int32_t mode, float time);
  void StopAll();
  // Nested: only the first pause and the last resume act.
  void SetPaused(bool pause);
  int32_t PauseCount() const { return m_pauseCount; }
  void UpdateListener(float dt);

  void SetAvatarPosition(int32_t index, const float position[4], const float velocity[4]);
  // The index is the scripts' player; one listener serves them all.
  void SetCameraPosition(int32_t index, const float position[4], const float rows[3][4]);
  void SetReverb(const SoundReverbSettings& settings);
  void SetListenerMode(int32_t mode) { m_listenerMode = mode; }
  int32_t ListenerMode() const { return m_listenerMode; }
  void SetListenerCount(int32_t count) { m_listenerCount = count; }
  int32_t ListenerCount() const { return m_listenerCount; }
  const float* ListenerPosition(int32_t index) const { return m_listenerPositions[index]; }
  const float* CameraPosition() const { return m_cameraPosition; }

  // The level the music player reads. A factor of 0 (the magic number
  // missing) leaves it alone, so the music is never silenced for good.
  float MusicLevel() const { return m_music.level; }
  void ApplyMinigameMusicLevel();
  void RemoveMinigameMusicLevel();
  void ApplyMusicLevelFactor(float factor);
  void RemoveMusicLevelFactor(float factor);

  float FadeDamping() const { return m_fadeDamping; }
  float MasterVolume() const { return m_masterVolume; }
  void SetMasterVolume(float volume) { m_masterVolume = volume; }
  SoundChannel& Channel(int32_t index) { return m_channels[index]; }
  int32_t Score(const SoundPlayParams& params) const;
  const float* NearestListener(const float position[4]) const;

 private:
  int32_t ChooseChannel(int32_t score) const;
  void SendListener(const float position[4], const float rows[3][4]);

  struct MusicLevelRecord {
    float level = 1.0f;
  };

  float m_fadeDamping = 1.0f;
  MusicLevelRecord m_music;
  float m_masterVolume = 1.0f;
  int32_t m_listenerMode = kManual;
  int32_t m_listenerCount = 1;
  float m_listenerPositions[kListeners][4] = {};
  float m_cameraPosition[4] = {};
  int32_t m_pauseCount = 0;
  uint32_t m_serial = 0;
  SoundChannel m_channels[kChannels];
};
