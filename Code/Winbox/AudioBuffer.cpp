// The null buffer and the static DirectSound buffer (see the header). A
// buffer that DirectSound reports lost is restored in place and the failed
// call is run once more; a buffer that stays lost is given up, and its
// voice falls back to the null buffer.
#include "Code/Winbox/AudioBuffer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "Code/Winbox/Audio.h"
#include "Code/Winbox/AudioVoice.h"
#include "Code/Winbox/SoundBank.h"
#include "core/runtime/fReport.h"
#include "core/runtime/fWin32Utils.h"
#include "platform/dsound/dsound.h"

namespace {

class NullAudioBuffer final : public AudioBuffer {
 public:
  NullAudioBuffer() { m_flags = NullBuffer; }
  void Activate() override {}
  void Deactivate() override {}
  void Update(float) override {}
  void Execute(int32_t) override {}
  bool HasDeviceBuffer() const override { return false; }
};

constexpr float kSpeedOfSound = 335.0f;
constexpr float kSmootherStep = 5.0f, kSmootherMax = 4.0f;

float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A vector on the listener's axes R, U, F.
void ToListenerAxes(const float* v, float out[3]) {
  const float(*rows)[4] = Audio_ListenerRows();
  for (int i = 0; i < 3; ++i) out[i] = Dot(v, rows[i]);
}

}  // namespace

AudioBuffer* AudioBuffer::Null() {
  static NullAudioBuffer s_null;
  return &s_null;
}

AudioBuffer* AudioBuffer::Create() {
  if (Audio_IsOff() || !Audio_Device()) return Null();
  return new WindowsAudioStaticBuffer();
}

LONG ToDirectSoundVolume(float volume) {
  if (!Audio_HasFocus() || !(volume >= 0.001f)) return DSBVOLUME_MIN;
  if (volume >= 1.0f) return DSBVOLUME_MAX;
  return LONG(2000.0f * std::log10(volume));
}

void FrequencySmoother::Step(HRESULT* hr) {
  if (!enabled) return;
  current += std::clamp(target - current, -kSmootherStep, kSmootherStep);
  current = std::clamp(current, 0.0f, kSmootherMax);
  const int32_t frequency = int32_t(current * float(baseRate));
  if (frequency == lastSent || !buffer) return;
  const HRESULT r = buffer->SetFrequency(DWORD(frequency));
  if (hr) *hr = r;
  if (SUCCEEDED(r)) lastSent = frequency;
}

DopplerResult ComputeDoppler(const AudioVoice& voice) {
  const float* avatar = Audio_AvatarPosition();
  const float* listenerVelocity = Audio_ListenerVelocity();
  const float diff[3] = {voice.position[0] - avatar[0], voice.position[1] - avatar[1], voice.position[2] - avatar[2]};
  float d[3];
  ToListenerAxes(diff, d);
  const float t = std::sqrt(Dot(d, d));
  float u[3] = {d[0] / t, d[1] / t, d[2] / t};
  if (std::isnan(u[0]) || std::isnan(u[1]) || std::isnan(u[2])) u[0] = 0, u[1] = 0, u[2] = 1;
  const float relative[3] = {voice.velocity[0] - listenerVelocity[0], voice.velocity[1] - listenerVelocity[1],
                             voice.velocity[2] - listenerVelocity[2]};
  float w[3];
  ToListenerAxes(relative, w);
  const float ratio = (Dot(w, u) * kAudioDistanceFactor + kSpeedOfSound) * (1.0f / kSpeedOfSound);
  DopplerResult r;
  r.pitch = std::pow(ratio, kAudioDopplerFactor) * voice.pitch;
  const float lo = voice.minDistance, hi = voice.maxDistance;
  if (t < 0.00001f || t < lo)
    r.gain = 1.0f;
  else if (t < hi)
    r.gain = std::pow(lo / t, kAudioRolloffFactor) * (1.0f - (t - lo) / (hi - lo));
  else
    r.gain = 0.0f;
  return r;
}

WindowsAudioStaticBuffer::~WindowsAudioStaticBuffer() {
  if (m_device || m_3d) Deactivate();
}

void WindowsAudioStaticBuffer::ReportFailure(const char* call, HRESULT hr) {
  const char* text = TempFormat("%s failed (0x%08X)", call, unsigned(hr));
  ReportMessage(kReportError, nullptr, text, "Audio", 0, __FILE__, __LINE__, "WindowsAudioStaticBuffer");
}

template <class F>
HRESULT WindowsAudioStaticBuffer::Retrying(F&& call) {
  HRESULT hr = call();
  if (hr == DSERR_BUFFERLOST && Restore() && m_device) hr = call();
  return hr;
}

bool WindowsAudioStaticBuffer::Fill() {
  void* data = nullptr;
  DWORD bytes = 0;
  HRESULT hr = m_device->Lock(0, m_size, &data, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER);
  if (FAILED(hr)) {
    if (hr != DSERR_BUFFERLOST) ReportFailure("Lock", hr);
    return false;
  }
  const int16_t* samples = m_sound ? m_sound->Samples() : nullptr;
  const uint32_t copy = samples ? uint32_t(std::min<uint64_t>(m_sound->PcmBytes(), bytes)) : 0;
  if (copy) std::memcpy(data, samples, copy);
  std::memset(static_cast<uint8_t*>(data) + copy, 0, bytes - copy);
  hr = m_device->Unlock(data, bytes, nullptr, 0);
  if (FAILED(hr)) {
    if (hr != DSERR_BUFFERLOST) ReportFailure("Unlock", hr);
    return false;
  }
  return true;
}

void WindowsAudioStaticBuffer::Release3D() {
  if (m_3d) m_3d->Release();
  m_3d = nullptr;
}

void WindowsAudioStaticBuffer::Activate() {
  m_device = nullptr;
  m_3d = nullptr;
  m_active = false;
  m_state = Stopped;
  m_flags &= ~PlayingNow;
  IDirectSound8* device = Audio_Device();
  if (!m_sound || !m_voice || !device) return;
  const uint32_t channels = m_sound->channels, rate = m_sound->sampleRate;
  m_withEffects = (m_voice->flags & AudioVoice::WantsEffects) && Audio_EffectsOn();
  m_size = channels * m_sound->frameCount * 2;
  if (m_withEffects) m_size = std::max(m_size, channels * rate * 300 / 1000);
  const WAVEFORMATEX format = {WAVE_FORMAT_PCM, WORD(channels), rate, channels * 2 * rate, WORD(channels * 2), 16, 0};
  std::memcpy(m_format, &format, sizeof format);
  m_is3D = (m_voice->flags & AudioVoice::Is3D) != 0;
  DWORD flags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN |
                DSBCAPS_CTRLFREQUENCY | DSBCAPS_STATIC;
  GUID algorithm = DS3DALG_DEFAULT;
  if (m_is3D) {
    // A data file must not end the game: the voice stays silent instead.
    if (channels != 1) {
      ReportMessage(kReportError, nullptr, "must have mono WAV data for 3D buffer", "Audio", 0, __FILE__, __LINE__,
                    "WindowsAudioStaticBuffer::Activate");
      return;
    }
    flags = (flags & ~DSBCAPS_CTRLPAN) | DSBCAPS_CTRL3D;
    algorithm = DS3DALG_HRTF_LIGHT;
  }
  if (m_withEffects) flags = (flags & ~DSBCAPS_STATIC) | DSBCAPS_CTRLFX;
  m_descFlags = flags;
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = flags;
  desc.dwBufferBytes = m_size;
  WAVEFORMATEX stored = format;
  desc.lpwfxFormat = &stored;
  desc.guid3DAlgorithm = algorithm;
  if (FAILED(device->CreateSoundBuffer(&desc, &m_device, nullptr)) || !m_device) {
    m_device = nullptr;
    return;
  }
  m_smoother = FrequencySmoother{true, int32_t(rate), 1.0f, 1.0f, -1, m_device};
  if (m_is3D) {
    void* buffer3d = nullptr;
    if (SUCCEEDED(m_device->QueryInterface(IID_IDirectSound3DBuffer, &buffer3d)))
      m_3d = static_cast<IDirectSound3DBuffer*>(buffer3d);
    // The reverb is set up on 3D buffers only; its interface is needed only here.
    if (m_withEffects) {
      DWORD result = 0;
      void* reverb = nullptr;
      HRESULT hr = m_device->SetFX(1, &GUID_DSFX_STANDARD_I3DL2REVERB, &result);
      if (SUCCEEDED(hr))
        hr = m_device->GetObjectInPath(GUID_DSFX_STANDARD_I3DL2REVERB, 0, IID_IDirectSoundFXI3DL2Reverb8, &reverb);
      if (FAILED(hr)) {
        ReportFailure("SetFX", hr);  // the sound still plays, dry
      } else {
        auto* r = static_cast<IDirectSoundFXI3DL2Reverb8*>(reverb);
        if (Audio_EffectsOn()) r->SetPreset(DWORD(Audio_ReverbPreset()));
        r->Release();
      }
    }
  }
  if (!Fill()) {
    Deactivate();
    return;
  }
  if (!m_is3D) {
    Execute(7);
    Execute(9);
    m_device->SetVolume(DSBVOLUME_MIN);  // silent until the first update
  }
  m_flags |= Activated;
  m_active = true;
}

void WindowsAudioStaticBuffer::Deactivate() {
  Execute(4);
  Release3D();
  m_smoother.enabled = false;
  m_smoother.buffer = nullptr;
  if (m_device) {
    Execute(4);
    m_device->Release();
    m_device = nullptr;
  }
  m_active = false;
}

bool WindowsAudioStaticBuffer::Restore() {
  Audio_RecreatePrimaryBuffer();
  IDirectSound8* device = Audio_Device();
  if (!m_device) {
    if (!device) return false;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = m_descFlags;
    desc.dwBufferBytes = m_size;
    WAVEFORMATEX format;
    std::memcpy(&format, m_format, sizeof format);
    desc.lpwfxFormat = &format;
    desc.guid3DAlgorithm = m_is3D ? DS3DALG_HRTF_LIGHT : DS3DALG_DEFAULT;
    return SUCCEEDED(device->CreateSoundBuffer(&desc, &m_device, nullptr)) && m_device;
  }
  HRESULT hr = m_device->Restore();
  for (int tries = 1; hr == DSERR_BUFFERLOST && tries < kRestoreTries; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kRestoreWaitMs));
    hr = m_device->Restore();
  }
  if (FAILED(hr)) {
    // Given up: the voice replaces this buffer by the null buffer.
    ReportFailure("Restore", hr);
    Release3D();
    m_device->Release();
    m_device = nullptr;
    m_smoother.enabled = false;
    m_smoother.buffer = nullptr;
    m_active = false;
    m_flags &= ~PlayingNow;
    m_state = Stopped;
    return false;
  }
  Fill();
  m_smoother.buffer = m_device;
  m_smoother.lastSent = -1;  // the frequency is sent again
  return true;
}

void WindowsAudioStaticBuffer::Execute(int32_t command) {
  if (!m_device || !m_voice) return;
  const AudioVoice& v = *m_voice;
  const DWORD looping = (v.flags & AudioVoice::Looping) ? DSBPLAY_LOOPING : 0;
  HRESULT hr = DS_OK;
  const char* call = nullptr;
  auto safe = Audio_SafeFloat;
  switch (command) {
    case 2:
      // A failed play is not retried: the voice finishes at its next step.
      if (SUCCEEDED(m_device->Play(0, 0, looping))) {
        m_flags = (m_flags | PlayingNow) & ~StoppedByPause;
        m_state = Playing;
      } else {
        m_flags &= ~(PlayingNow | StoppedByPause);
        m_state = Stopped;
      }
      return;
    case 3:
      call = "Stop";
      hr = Retrying([&] { return m_device->Stop(); });
      if (SUCCEEDED(hr)) m_flags |= StoppedByPause;
      break;
    case 4:
      call = "Stop";
      hr = Retrying([&] { return m_device->Stop(); });
      if (SUCCEEDED(hr)) {
        m_flags &= ~PlayingNow;
        m_state = Stopped;
      }
      break;
    case 5:
      if (!(m_flags & PlayingNow)) return;
      call = "Play";
      hr = Retrying([&] { return m_device->Play(0, 0, looping); });
      break;
    case 6: {
      call = "GetVolume";
      LONG volume = 0;
      hr = Retrying([&] { return m_device->GetVolume(&volume); });
      if (SUCCEEDED(hr)) m_readBackVolume = float(volume + 10000) * 0.0001f;
      break;
    }
    case 7:
      if (m_is3D) return;
      call = "SetVolume";
      hr = Retrying([&] { return m_device->SetVolume(ToDirectSoundVolume(v.currentVolume)); });
      break;
    case 9:
      if (!m_is3D) m_smoother.target = v.pitch;
      return;
    case 11: {
      // A whole sample frame, inside the buffer.
      const uint32_t frame = uint32_t(m_sound ? m_sound->channels : 1) * 2;
      if (m_size < frame) return;
      uint32_t at = std::min(v.bytePosition, m_size - 1);
      at -= at % frame;
      call = "SetCurrentPosition";
      hr = Retrying([&] { return m_device->SetCurrentPosition(at); });
      break;
    }
    case 20:
      if (!m_3d) return;
      call = "SetVelocity";
      hr = Retrying([&] {
        const AudioVector3 velocity = Audio_SafeVector(v.velocity);
        return m_3d->SetVelocity(velocity.x, velocity.y, velocity.z, DS3D_DEFERRED);
      });
      break;
    case 21:
      if (!m_3d) return;
      call = "SetConeOrientation";
      hr = Retrying([&] {
        const AudioVector3 cone = Audio_SafeVector(v.coneOrientation);
        return m_3d->SetConeOrientation(cone.x, cone.y, cone.z, DS3D_DEFERRED);
      });
      break;
    case 22:
    case 23:
      if (!m_3d) return;
      call = "SetConeAngles";
      hr = Retrying([&] {
        return m_3d->SetConeAngles(DWORD(v.insideConeAngle) * 360 / 255, DWORD(v.outsideConeAngle) * 360 / 255,
                                   DS3D_DEFERRED);
      });
      break;
    case 24:
      if (!m_3d) return;
      call = "SetConeOutsideVolume";
      hr = Retrying([&] {
        return m_3d->SetConeOutsideVolume(ToDirectSoundVolume(float(v.coneOutsideVolume) / 255.0f), DS3D_DEFERRED);
      });
      break;
    case 25:
      if (!m_3d) return;
      call = "SetMinDistance";
      hr = Retrying([&] { return m_3d->SetMinDistance(safe(v.minDistance), DS3D_DEFERRED); });
      break;
    case 26:
      if (!m_3d) return;
      call = "SetMaxDistance";
      hr = Retrying([&] { return m_3d->SetMaxDistance(safe(v.maxDistance), DS3D_DEFERRED); });
      break;
    default:
      return;
  }
  // A call still lost after one restore is dropped for this frame.
  if (FAILED(hr) && hr != DSERR_BUFFERLOST && call) ReportFailure(call, hr);
}

void WindowsAudioStaticBuffer::Update(float) {
  if (!m_device || !m_voice) return;
  AudioVoice& v = *m_voice;
  DWORD status = 0;
  if (SUCCEEDED(Retrying([&] { return m_device->GetStatus(&status); }))) {
    if (status & DSBSTATUS_BUFFERLOST) {
      // Found lost between calls: restore now; a restored buffer is stopped.
      if (!Restore()) return;
      status = 0;
    }
    m_flags = (status & DSBSTATUS_PLAYING) ? (m_flags | PlayingNow) : (m_flags & ~PlayingNow);
  }
  if (!m_device) return;
  if (m_flags & PlayingNow) {
    DWORD play = 0;
    if (SUCCEEDED(Retrying([&] { return m_device->GetCurrentPosition(&play, nullptr); }))) {
      m_playCursor = play;
      v.bytePosition = play;
    }
  }
  if (m_state == Playing && !(m_flags & PlayingNow)) m_state = Stopped;
  if (m_is3D) {
    const DopplerResult d = ComputeDoppler(v);
    m_dopplerPitch = d.pitch;
    m_distanceGain = d.gain;
    const float gain = Audio_AvatarMode() ? d.gain : 1.0f;
    Retrying([&] { return m_device->SetVolume(ToDirectSoundVolume(gain * v.currentVolume)); });
    m_smoother.target = d.pitch;
    if (m_3d)
      Retrying([&] {
        const AudioVector3 position = Audio_SafeVector(v.position);
        return m_3d->SetPosition(position.x, position.y, position.z, DS3D_DEFERRED);
      });
  } else {
    Execute(7);
  }
  if (!m_device) return;
  HRESULT hr = DS_OK;
  m_smoother.Step(&hr);
  if (hr == DSERR_BUFFERLOST && Restore()) m_smoother.Step();
}
