// Sound buffers: the abstract buffer a voice drives by command codes and a
// per-frame update, the shared do-nothing null buffer that stands in for a
// missing one (voices never hold null), and the static buffer that holds one
// whole sound in a DirectSound secondary buffer, 2D or 3D, with the I3DL2
// reverb when the voice asks for effects.
#pragma once
#include <cstdint>

#include "platform/wintypes.h"

struct SoundBankEntry;
class AudioVoice;
struct IDirectSoundBuffer;
struct IDirectSound3DBuffer;

class AudioBuffer {
 public:
  enum Flags : uint32_t { PlayingNow = 0x004, StoppedByPause = 0x008, Activated = 0x010, NullBuffer = 0x100 };
  enum State : int32_t { Stopped = 0, Playing = 2 };

  virtual ~AudioBuffer() = default;
  virtual void Activate() = 0;
  virtual void Deactivate() = 0;
  virtual void Update(float dt) = 0;
  virtual void Execute(int32_t command) = 0;
  virtual bool HasDeviceBuffer() const = 0;

  void Bind(SoundBankEntry* sound, AudioVoice* voice) {
    m_sound = sound;
    m_voice = voice;
  }
  bool Active() const { return m_active; }
  SoundBankEntry* Sound() const { return m_sound; }
  int32_t GetState() const { return m_state; }
  uint32_t GetFlags() const { return m_flags; }

  // The shared null buffer.
  static AudioBuffer* Null();
  // A buffer for a voice: the null buffer while audio is off.
  static AudioBuffer* Create();

 protected:
  bool m_active = false;
  SoundBankEntry* m_sound = nullptr;
  AudioVoice* m_voice = nullptr;
  int32_t m_state = Stopped;
  uint32_t m_flags = 0;
};

// Linear volume to hundredths of a decibel: -10000 without the window's
// keyboard focus or below 0.001, 0 from 1 on, else 2000 log10(v) truncated.
LONG ToDirectSoundVolume(float volume);

// Moves a buffer's frequency ratio toward its target by at most 5 a step,
// within 0..4, and sends the frequency only when its whole number changes.
struct FrequencySmoother {
  bool enabled = false;
  int32_t baseRate = 0;
  float current = 1.0f, target = 1.0f;
  int32_t lastSent = -1;  // -1: the next step sends whatever it computes
  IDirectSoundBuffer* buffer = nullptr;
  // The frequency sent or kept; the call's result through hr.
  void Step(HRESULT* hr = nullptr);
};

// The doppler pitch and avatar-mode distance gain of a 3D voice, from the
// audio module's avatar position, listener velocity, rows and factors.
struct DopplerResult {
  float pitch, gain;
};
DopplerResult ComputeDoppler(const AudioVoice& voice);

class WindowsAudioStaticBuffer final : public AudioBuffer {
 public:
  ~WindowsAudioStaticBuffer() override;
  void Activate() override;
  void Deactivate() override;
  void Update(float dt) override;
  void Execute(int32_t command) override;
  bool HasDeviceBuffer() const override { return true; }

  // The lost-buffer recovery: at most this many restores, this far apart.
  static constexpr int kRestoreTries = 50;
  static constexpr int kRestoreWaitMs = 10;
  bool Restore();

  float ReadBackVolume() const { return m_readBackVolume; }
  bool Is3D() const { return m_is3D; }
  float DopplerPitch() const { return m_dopplerPitch; }
  float DistanceGain() const { return m_distanceGain; }
  uint32_t Size() const { return m_size; }
  uint32_t PlayCursor() const { return m_playCursor; }
  IDirectSoundBuffer* DeviceBuffer() const { return m_device; }
  const FrequencySmoother& Smoother() const { return m_smoother; }

 private:
  bool Fill();
  void Release3D();
  // Runs a DirectSound call; a loss restores the buffer and runs it once more.
  template <class F>
  HRESULT Retrying(F&& call);
  void ReportFailure(const char* call, HRESULT hr);

  float m_readBackVolume = 0;
  bool m_is3D = false;
  float m_dopplerPitch = 1.0f;
  float m_distanceGain = 1.0f;
  uint32_t m_size = 0;
  uint32_t m_playCursor = 0;
  IDirectSoundBuffer* m_device = nullptr;
  IDirectSound3DBuffer* m_3d = nullptr;
  uint8_t m_format[18] = {};  // the WAVEFORMATEX of creation
  uint32_t m_descFlags = 0;
  bool m_withEffects = false;
  FrequencySmoother m_smoother;
};
