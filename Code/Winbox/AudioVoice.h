// One sound instance: a sound of a bank played through up to two static
// buffers (the second holds the next sound of a chain), with its volume,
// pitch, 3D placement, fades and the command that waits for a fade's end.
// Voices live on one process-wide update list that Audio_Update steps each
// frame; owners never delete a voice, they request its release.
#pragma once
#include <cstdint>

class AudioBuffer;
struct SoundBankEntry;

class AudioVoice {
 public:
  enum Flags : uint16_t {
    Playing = 0x0002,
    Paused = 0x0004,
    OnUpdateList = 0x0008,
    ReleaseRequested = 0x0010,
    Looping = 0x0040,
    Is3D = 0x0080,
    DeferredPending = 0x0100,
    OutOfRange = 0x0200,
    WantsEffects = 0x0800,
  };
  enum Command : int32_t { None = 0, FadeInPlay = 2, FadeOutPause = 3, FadeOutStop = 4 };

  AudioVoice(bool is3D, SoundBankEntry* sound, bool wantsEffects);
  ~AudioVoice();
  AudioVoice(const AudioVoice&) = delete;
  AudioVoice& operator=(const AudioVoice&) = delete;

  void SetSound(SoundBankEntry* sound);
  void Prepare(int32_t mode);
  void Play(SoundBankEntry* sound, int32_t mode, float fadeTime);
  void Stop(int32_t mode, float fadeTime);
  void SetPaused(bool pause, int32_t mode, float fadeTime);
  void SetVolume(float volume);
  void SetPitch(float pitch);
  void SetPosition(const float position[4]);
  void SetVelocity(const float velocity[4]);
  void SetMinDistance(float distance);
  void SetMaxDistance(float distance);
  void SetTime(float seconds);
  void SetTimeFraction(float fraction);
  float GetTimeElapsed() const;
  void Step(float dt);
  // The owner gives the voice up: the next AdvanceAll destroys it, or at
  // once when it is not on the update list.
  void RequestRelease();

  static void AdvanceAll(float dt);
  static int ActiveCount();  // voices on the update list

  // Read by the buffers.
  uint16_t flags = 0;
  float pitch = 1.0f;
  float position[4] = {1e9f, 1e9f, 1e9f, 0};
  float velocity[4] = {};
  float coneOrientation[4] = {0, 1, 0, 0};
  float currentVolume = 1.0f;
  float volume = 1.0f;
  uint8_t insideConeAngle = 0, outsideConeAngle = 255, coneOutsideVolume = 255;
  float minDistance = 1.0f, maxDistance = 1e9f;
  uint32_t length = 0, bytePosition = 0;
  float duration = 0;
  AudioVoice** backReference = nullptr;

  int32_t DeferredCommand() const { return m_deferred; }
  float FadeTime() const { return m_fadeTime; }
  AudioBuffer* MainBuffer() const { return m_main; }
  AudioBuffer* SecondBuffer() const { return m_second; }
  SoundBankEntry* Sound() const { return m_sound; }

 private:
  void LoadBuffer(AudioBuffer*& slot, SoundBankEntry* sound);
  static void ReleaseSlot(AudioBuffer*& slot);
  void RunDeferredCommand();
  void StopNow();
  void Link();
  void Unlink();
  bool BeyondMaxDistance() const;

  int32_t m_deferred = None;
  float m_fadeTime = 0;
  AudioVoice* m_next = nullptr;
  AudioVoice* m_prev = nullptr;
  AudioBuffer* m_main;
  AudioBuffer* m_second;
  SoundBankEntry* m_sound = nullptr;
};
