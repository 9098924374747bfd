// Sound voices (see the header). Fades move the current volume by dt over
// the fade time each step; the command that waits for a fade's end runs in
// the step that finishes it.
#include "Code/Winbox/AudioVoice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Code/Winbox/Audio.h"
#include "Code/Winbox/AudioBuffer.h"
#include "Code/Winbox/SoundBank.h"

namespace {

AudioVoice* g_head = nullptr;  // the update list
int g_count = 0;

constexpr float kFadeEpsilon = 0.00001f;

}  // namespace

AudioVoice::AudioVoice(bool is3D, SoundBankEntry* sound, bool wantsEffects)
    : m_main(AudioBuffer::Null()), m_second(AudioBuffer::Null()) {
  if (is3D) flags |= Is3D;
  if (wantsEffects) flags |= WantsEffects;
  SetSound(sound);
  Prepare(1);
}

AudioVoice::~AudioVoice() {
  StopNow();
  ReleaseSlot(m_main);
  ReleaseSlot(m_second);
  Unlink();
  if (backReference) *backReference = nullptr;
}

void AudioVoice::Link() {
  if (flags & OnUpdateList) return;
  m_prev = nullptr;
  m_next = g_head;
  if (g_head) g_head->m_prev = this;
  g_head = this;
  flags |= OnUpdateList;
  ++g_count;
}

void AudioVoice::Unlink() {
  if (!(flags & OnUpdateList)) return;
  if (m_prev) m_prev->m_next = m_next;
  else g_head = m_next;
  if (m_next) m_next->m_prev = m_prev;
  m_next = m_prev = nullptr;
  flags &= ~OnUpdateList;
  --g_count;
}

int AudioVoice::ActiveCount() { return g_count; }

void AudioVoice::SetSound(SoundBankEntry* sound) {
  if (sound && sound == m_sound) {
    flags = sound->Looping() ? (flags | Looping) : (flags & ~Looping);
    return;
  }
  if (!sound) {
    m_sound = nullptr;
    duration = 0;
    length = 0;
    bytePosition = 0;
    flags &= ~Looping;
    return;
  }
  m_sound = sound;
  duration = sound->sampleRate ? float(sound->frameCount) / float(sound->sampleRate) : 0.0f;
  // Positions never pass the data the buffer holds.
  length = uint32_t(std::min<uint64_t>(sound->dataLength, sound->PcmBytes()));
  flags = sound->Looping() ? (flags | Looping) : (flags & ~Looping);
  if (bytePosition > length) bytePosition = 0;
}

void AudioVoice::ReleaseSlot(AudioBuffer*& slot) {
  if (slot->HasDeviceBuffer()) {
    slot->Deactivate();
    delete slot;
  }
  slot = AudioBuffer::Null();
}

void AudioVoice::LoadBuffer(AudioBuffer*& slot, SoundBankEntry* sound) {
  if (slot->HasDeviceBuffer()) {
    if (sound && slot->Sound() == sound) {
      slot->Deactivate();
      slot->Activate();
      if (!slot->Active()) ReleaseSlot(slot);
      return;
    }
    ReleaseSlot(slot);
  }
  if (!sound) return;
  AudioBuffer* buffer = AudioBuffer::Create();
  if (!buffer->HasDeviceBuffer()) return;
  buffer->Bind(sound, this);
  buffer->Activate();
  if (!buffer->Active()) {
    delete buffer;
    return;
  }
  slot = buffer;
}

void AudioVoice::Prepare(int32_t mode) {
  if (!m_sound) return;
  AudioBuffer*& slot = (mode == 2 && m_main->HasDeviceBuffer()) ? m_second : m_main;
  LoadBuffer(slot, m_sound);
  slot->Execute(1);
  Link();
}

bool AudioVoice::BeyondMaxDistance() const {
  const float* avatar = Audio_AvatarPosition();
  const float d[3] = {position[0] - avatar[0], position[1] - avatar[1], position[2] - avatar[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) >= maxDistance;
}

void AudioVoice::Play(SoundBankEntry* sound, int32_t mode, float fadeTime) {
  flags &= ~DeferredPending;
  RunDeferredCommand();
  flags &= ~Paused;
  if (mode == 2) {
    if (m_main->HasDeviceBuffer() && m_main->GetState() == AudioBuffer::Playing) {
      LoadBuffer(m_second, sound ? sound : m_sound);
      m_second->Execute(3);  // waits, stopped, for the first to end
      return;
    }
    mode = 3;
  }
  if (mode == 3) {
    m_fadeTime = fadeTime;
    flags |= DeferredPending;
    m_deferred = FadeInPlay;
    currentVolume = 0;
  } else if (mode != 1) {
    return;
  }
  if (sound) SetSound(sound);
  if ((flags & Is3D) && BeyondMaxDistance()) {
    if (flags & Looping) {
      Link();
      flags |= Playing | OutOfRange;
    }
    ReleaseSlot(m_main);
    ReleaseSlot(m_second);
  } else if (m_main->HasDeviceBuffer() && m_main->Sound() == m_sound) {
    ReleaseSlot(m_second);
  } else if (m_second->HasDeviceBuffer() && m_second->Sound() == m_sound) {
    ReleaseSlot(m_main);
    std::swap(m_main, m_second);
  } else {
    ReleaseSlot(m_second);
    LoadBuffer(m_main, m_sound);
    m_main->Execute(11);
  }
  if (!m_main->HasDeviceBuffer()) {
    Link();
    return;
  }
  flags &= ~Playing;
  const bool primed = !(m_sound && m_sound->StartsUnprimed());
  if (primed) Step(0);
  m_main->Execute(2);
  flags |= Playing;
  Link();
  if (primed) Step(0);
}

void AudioVoice::StopNow() {
  flags &= ~Playing;
  m_main->Execute(4);
  bytePosition = 0;
  ReleaseSlot(m_main);
  ReleaseSlot(m_second);
}

void AudioVoice::Stop(int32_t mode, float fadeTime) {
  flags &= ~DeferredPending;
  RunDeferredCommand();
  if (mode == 3) {
    flags |= DeferredPending;
    m_fadeTime = fadeTime;
    m_deferred = FadeOutStop;
    return;
  }
  StopNow();
}

void AudioVoice::SetPaused(bool pause, int32_t mode, float fadeTime) {
  flags &= ~DeferredPending;
  RunDeferredCommand();
  if (pause && !(flags & Paused)) {
    if (mode == 3) {
      flags |= DeferredPending;
      m_fadeTime = fadeTime;
      m_deferred = FadeOutPause;
    } else {
      m_main->Execute(3);
      flags |= Paused;
    }
  } else if (!pause && (flags & Paused)) {
    flags &= ~Paused;
    if (flags & Playing) m_main->Execute(2);
  }
}

void AudioVoice::RunDeferredCommand() {
  if (m_deferred == None || (flags & DeferredPending)) return;
  const int32_t command = m_deferred;
  m_deferred = None;
  if (command == FadeOutPause) {
    if (!(flags & Paused)) {
      m_main->Execute(3);
      flags |= Paused;
    }
  } else if (command == FadeOutStop) {
    StopNow();
  }
}

void AudioVoice::SetVolume(float v) { volume = std::clamp(v, 0.0f, 1.0f); }

void AudioVoice::SetPitch(float p) {
  pitch = p;
  m_main->Execute(9);
}

void AudioVoice::SetPosition(const float p[4]) {
  std::memcpy(position, p, sizeof position);
  m_main->Execute(19);
}

void AudioVoice::SetVelocity(const float v[4]) {
  std::memcpy(velocity, v, sizeof velocity);
  m_main->Execute(20);
}

void AudioVoice::SetMinDistance(float distance) {
  if (distance == minDistance) return;
  minDistance = distance;
  m_main->Execute(25);
}

void AudioVoice::SetMaxDistance(float distance) {
  if (distance == maxDistance) return;
  maxDistance = distance;
  m_main->Execute(26);
}

void AudioVoice::SetTime(float seconds) {
  if (!(duration > 0) || duration < kFadeEpsilon) return;
  SetTimeFraction(seconds / duration);
}

void AudioVoice::SetTimeFraction(float fraction) {
  Stop(1, 0);
  // A time that is not a number (a script's 0/0) starts from the beginning.
  const float clamped = fraction >= 0.0f ? std::min(fraction, 1.0f) : 0.0f;
  bytePosition = uint32_t(clamped * float(length));
  Play(nullptr, 1, 0);
}

float AudioVoice::GetTimeElapsed() const {
  return length ? duration * float(bytePosition) / float(length) : 0.0f;
}

void AudioVoice::Step(float dt) {
  const float rate = std::fabs(m_fadeTime) > kFadeEpsilon ? dt / m_fadeTime : 1.0f;
  if (m_deferred == FadeInPlay) {
    currentVolume += rate;
    // Reaching the volume ends the fade, so a fade of no time takes one step.
    if (currentVolume >= volume) flags &= ~DeferredPending;
  } else if (m_deferred == FadeOutPause || m_deferred == FadeOutStop) {
    currentVolume -= rate;
    if (currentVolume <= 0) flags &= ~DeferredPending;
  } else {
    currentVolume = volume;
  }
  if ((flags & Is3D) && (flags & Looping)) {
    const bool beyond = BeyondMaxDistance();
    if (!beyond && (flags & OutOfRange)) {
      flags &= ~OutOfRange;
      bytePosition = 0;
      Play(nullptr, 1, 0);
    } else if (beyond && !(flags & OutOfRange)) {
      StopNow();
      Link();
      flags |= Playing | OutOfRange;
    }
  }
  RunDeferredCommand();
  m_main->Update(dt);
  // A buffer given up after a loss makes way for the null buffer.
  if (m_main->HasDeviceBuffer() && !m_main->Active()) ReleaseSlot(m_main);
  if ((flags & Playing) && !(flags & Paused) && !(flags & OutOfRange) && m_main->GetState() == AudioBuffer::Stopped) {
    if (m_second->HasDeviceBuffer()) {
      ReleaseSlot(m_main);
      std::swap(m_main, m_second);
      SetSound(m_main->Sound());
      m_main->Execute(2);
    } else if (!m_main->HasDeviceBuffer() || !(flags & Looping)) {
      ReleaseSlot(m_main);
      bytePosition = 0;
      flags &= ~Playing;
    } else {
      bytePosition = 0;
      m_main->Deactivate();
      m_main->Activate();
      m_main->Execute(2);
    }
  }
  m_second->Update(dt);
  if (m_second->HasDeviceBuffer() && !m_second->Active()) ReleaseSlot(m_second);
}

void AudioVoice::RequestRelease() {
  if (!(flags & OnUpdateList)) {
    delete this;
    return;
  }
  flags |= ReleaseRequested;
}

void AudioVoice::AdvanceAll(float dt) {
  for (AudioVoice* v = g_head; v;) {
    AudioVoice* next = v->m_next;
    v->Step(dt);
    v = next;
  }
  for (AudioVoice* v = g_head; v;) {
    AudioVoice* next = v->m_next;
    if (v->flags & ReleaseRequested) delete v;
    v = next;
  }
}
