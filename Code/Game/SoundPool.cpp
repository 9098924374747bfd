// The sound pool and its channels (see the header). Every sound gets a fresh
// voice; the voice it replaces is released by the next audio update. A new
// sound starts at volume 0 and reaches its volume at the next frame's step.
#include "Code/Game/SoundPool.h"

#include <cmath>
#include <cstring>

#include "Code/Game/Camera.h"
#include "Code/Game/Camera2D.h"
#include "Code/Game/GameOptions.h"
#include "Code/Game/GameSteps.h"
#include "Code/Game/MagicNumbers.h"
#include "Code/Game/ScreenFader.h"
#include "Code/Game/SubGame.h"
#include "Code/Winbox/Audio.h"
#include "Code/Winbox/AudioVoice.h"

namespace {

SoundPool* g_soundPool = nullptr;

constexpr const char* kMinigameMusicLevel = "Audio_MinigameMusicLevel";
constexpr float kIdentityRows[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

float SfxVolume() { return g_gameOptions ? g_gameOptions->m_sfxVolume : 1.0f; }

float DistanceSquared(const float a[4], const float b[4]) {
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

void CopyRow(float out[4], const Vec4& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
  out[3] = v.w;
}

}  // namespace

// ---- channels ----

float SoundChannel::EffectiveVolume() const {
  const float fade = params.ignoreFade ? 1.0f : pool->FadeDamping();
  return params.volumeMultiplier * fade * SfxVolume() * pool->MasterVolume() * params.randomVolume;
}

void SoundChannel::Free() {
  handle = -1;
  params = SoundPlayParams{};
  voice->Stop(1, 0.0f);
  voice->SetSound(nullptr);
}

void SoundChannel::Assign(const SoundPlayParams& p) {
  Stop(1, 0.0f);
  voice->RequestRelease();
  voice = new AudioVoice(p.is3D != 0, nullptr, false);
  params = p;
  voice->SetSound(p.sound);
  voice->SetVolume(p.randomVolume * p.volumeMultiplier);
  voice->SetPitch(p.randomPitch * p.pitchMultiplier);
  voice->SetMinDistance(p.minDistance);
  voice->SetMaxDistance(p.maxDistance);
  SetPosition(p.position);
  voice->Prepare(1);
}

void SoundChannel::Start(int32_t mode, float time) {
  if (handle == -1) return;
  voice->SetPaused(false, 1, 0.0f);
  state = kPlaying;
  voice->SetVolume(EffectiveVolume());
  const float volume = voice->volume;
  voice->SetVolume(0.0f);
  if (mode == 3 && time == 0.0f) mode = 1;
  voice->Play(voice->Sound(), mode, time);
  voice->SetVolume(volume);
  fadeRemaining = 0.0f;
}

void SoundChannel::Stop(int32_t mode, float time) {
  if (mode == 3 && time != 0.0f && state == kPlaying) {
    fadeRemaining = time;
    // The voice's fade runs from its current level, so it lasts about `time`.
    const float current = voice->currentVolume;
    voice->Stop(3, current > 0.005f ? time / current : time);
    state = kFadingOut;
    return;
  }
  state = kIdle;
  if (handle != -1) Free();
}

void SoundChannel::Update(float dt) {
  switch (state) {
    case kPaused:
      if (!(voice->flags & AudioVoice::Paused)) voice->SetPaused(true, 1, 0.0f);
      break;
    case kPlaying:
      if (!(voice->flags & (AudioVoice::Playing | AudioVoice::OutOfRange))) {
        state = kIdle;
        fadeRemaining = 0.0f;
        Free();
      }
      break;
    case kFadingOut:
      fadeRemaining -= dt;
      if (fadeRemaining <= 0.0f) {
        state = kIdle;
        fadeRemaining = 0.0f;
        Free();
      }
      break;
    default:
      break;
  }
}

void SoundChannel::SetVolumeMultiplier(float multiplier) {
  params.volumeMultiplier = multiplier;
  voice->SetVolume(EffectiveVolume());
}

void SoundChannel::SetPosition(const float position[4]) {
  std::memcpy(params.position, position, sizeof params.position);
  if (pool->ListenerCount() < 2) {
    voice->SetPosition(position);
    return;
  }
  // Split screen: the distance to the nearest player, heard straight ahead
  // of the one listener.
  const float* listener = pool->ListenerPosition(0);
  const float d = std::sqrt(DistanceSquared(position, pool->NearestListener(position)));
  const float placed[4] = {listener[0], listener[1], listener[2] + d, listener[3]};
  voice->SetPosition(placed);
}

// ---- the pool ----

SoundPool::SoundPool() {
  for (SoundChannel& c : m_channels) {
    c.pool = this;
    c.voice = new AudioVoice(true, nullptr, true);
  }
  g_soundPool = this;
}

SoundPool::~SoundPool() {
  if (g_soundPool == this) g_soundPool = nullptr;
  for (SoundChannel& c : m_channels) {
    c.handle = -1;
    c.params = SoundPlayParams{};
    c.voice->Stop(1, 0.0f);
    c.voice->SetSound(nullptr);
    c.voice->RequestRelease();
    c.voice = nullptr;
  }
}

SoundPool* SoundPool::Get() { return g_soundPool; }

const float* SoundPool::NearestListener(const float position[4]) const {
  if (m_listenerCount <= 1) return m_listenerPositions[0];
  const int32_t count = m_listenerCount < kListeners ? m_listenerCount : kListeners;
  int32_t best = 0;
  float bestDistance = DistanceSquared(position, m_listenerPositions[0]);
  for (int32_t i = 1; i < count; ++i) {
    const float d = DistanceSquared(position, m_listenerPositions[i]);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return m_listenerPositions[best];
}

int32_t SoundPool::Score(const SoundPlayParams& p) const {
  float loudness = p.randomVolume * p.volumeMultiplier * p.priorityWeight;
  int32_t same = 0;
  if (p.description)
    for (const SoundChannel& c : m_channels) same += c.IsBusy() && c.params.description == p.description;
  if (p.is3D) {
    const float d = std::sqrt(DistanceSquared(p.position, NearestListener(p.position)));
    float gain = 0.0f;
    if (d < 0.01f || d < p.minDistance)
      gain = 1.0f;
    else if (d < p.maxDistance)  // here maximum > minimum
      gain = (p.minDistance / d) * (1.0f - (d - p.minDistance) / (p.maxDistance - p.minDistance));
    loudness *= gain;
  }
  const double score = double(loudness) * (1.0 - same * 0.0625) * 65536.0;
  // A loud multiplier must not overflow the score, and NaN scores nothing.
  if (!(score > 0.0)) return 0;
  return score >= 2147483647.0 ? INT32_MAX : int32_t(score);
}

int32_t SoundPool::ChooseChannel(int32_t score) const {
  int32_t chosen = -1, lowest = score;
  for (int32_t i = 0; i < kChannels; ++i) {
    const SoundChannel& c = m_channels[i];
    if (!c.IsBusy()) return i;
    const int32_t s = Score(c.params);
    if (s < lowest) {
      lowest = s;
      chosen = i;
    }
  }
  return chosen;
}

SoundHandle SoundPool::Play(SoundEffectDesc* description, const float position[4], float volumeMultiplier,
                            const SoundPlayOptions* options) {
  SoundPlayParams params;
  if (!PickSoundVariant(description, options, params)) return kSoundHandleInvalid;
  params.volumeMultiplier = volumeMultiplier;
  std::memcpy(params.position, position, sizeof params.position);
  const int32_t channel = ChooseChannel(Score(params));
  if (channel < 0) return kSoundHandleInvalid;
  SoundChannel& c = m_channels[channel];
  c.Assign(params);
  SoundHandle handle;
  do {
    ++m_serial;
    handle = SoundHandle(((uint32_t(channel) | m_serial << 5) << 1) | 1u);
  } while (handle == kSoundHandleInvalid);  // a wrapped serial never makes "no sound"
  c.handle = handle;
  c.Start(1, 0.0f);
  // Headless checks find the frame a sound started in from the step log.
  GameStep("SoundPool::Play");
  return handle;
}

SoundChannel* SoundPool::FindChannel(SoundHandle handle) {
  if (handle == kSoundHandleInvalid || handle == -1) return nullptr;
  const int32_t channel = (handle >> 1) & 31;
  if (channel >= kChannels) return nullptr;
  SoundChannel& c = m_channels[channel];
  return c.handle == handle ? &c : nullptr;
}

void SoundPool::StopWithFade(SoundHandle handle, int32_t mode, float time) {
  if (SoundChannel* c = FindChannel(handle)) c->Stop(mode, time);
}

void SoundPool::StopAll() {
  for (SoundChannel& c : m_channels) c.Stop(1, 0.0f);
}

void SoundPool::SetPaused(bool pause) {
  if (pause) {
    if (uint32_t(++m_pauseCount) > 1) return;
  } else if (m_pauseCount == 0 || --m_pauseCount != 0) {
    return;  // a resume with nothing paused is not banked against the next pause
  }
  for (SoundChannel& c : m_channels) {
    if (c.state == SoundChannel::kPaused && !pause) {
      c.voice->SetPaused(false, 1, 0.0f);
      c.state = SoundChannel::kPlaying;
    } else if (c.state == SoundChannel::kPlaying && pause) {
      c.voice->SetPaused(true, 1, 0.0f);
      c.state = SoundChannel::kPaused;
    } else if (c.state == SoundChannel::kFadingOut) {
      c.Stop(1, 0.0f);
    }
  }
}

void SoundPool::SendListener(const float position[4], const float rows[3][4]) {
  std::memcpy(m_cameraPosition, position, sizeof m_cameraPosition);
  Audio_SetCamera(position, rows);
}

void SoundPool::UpdateListener(float dt) {
  if (m_listenerCount > 1) {
    SendListener(m_listenerPositions[0], kIdentityRows);
  } else {
    SubGame* sub = SubGame::Current();
    const int32_t player = sub ? sub->GetPlayerIndexForSlot(sub->GetSlotOfActivePlayer(0)) : 0;
    float position[4] = {}, rows[3][4];
    std::memcpy(rows, kIdentityRows, sizeof rows);
    bool chosen = false;
    if (m_listenerMode == kAuto3D || m_listenerMode == kAvatarPosCamDir) {
      if (Camera* camera = GetPlayerCamera(player)) {
        CopyRow(rows[0], camera->right);
        CopyRow(rows[1], camera->up);
        CopyRow(rows[2], camera->forward);
        if (m_listenerMode == kAuto3D)
          CopyRow(position, camera->position);
        else
          std::memcpy(position, m_listenerPositions[0], sizeof position);
        chosen = true;
      }
    } else if (m_listenerMode == kAuto2D) {
      if (Camera2D* camera = GetPlayerCamera2D(player)) {
        position[0] = camera->position.x;
        position[1] = camera->position.y;
        position[2] = -1.0f;
        chosen = true;
      }
    }
    if (chosen && m_listenerCount == 1) SendListener(position, rows);
  }

  ScreenFader* fader = ScreenFader::Get();
  m_fadeDamping = fader ? 1.0f - fader->GetLevel(0) : 1.0f;

  for (SoundChannel& c : m_channels) {
    if (!c.IsBusy()) continue;
    c.Update(dt);
    if (c.params.volumeMultiplier > 1.0f) c.params.volumeMultiplier = 1.0f;
    c.voice->SetVolume(c.EffectiveVolume());
  }
}

void SoundPool::SetAvatarPosition(int32_t index, const float position[4], const float velocity[4]) {
  if (index < 0 || index >= kListeners) return;
  std::memcpy(m_listenerPositions[index], position, sizeof m_listenerPositions[index]);
  if (index == 0) Audio_SetAvatar(position, velocity);
}

void SoundPool::SetCameraPosition(int32_t, const float position[4], const float rows[3][4]) {
  if (m_listenerCount == 1) SendListener(position, rows);
}

void SoundPool::SetReverb(const SoundReverbSettings& settings) { Audio_SetEnvironment(settings.mode); }

void SoundPool::ApplyMusicLevelFactor(float factor) {
  if (factor != 0.0f && std::isfinite(factor)) m_music.level *= factor;
}

void SoundPool::RemoveMusicLevelFactor(float factor) {
  if (factor != 0.0f && std::isfinite(factor)) m_music.level /= factor;
}

void SoundPool::ApplyMinigameMusicLevel() { ApplyMusicLevelFactor(GetNumberResource(kMinigameMusicLevel)); }

void SoundPool::RemoveMinigameMusicLevel() { RemoveMusicLevelFactor(GetNumberResource(kMinigameMusicLevel)); }
