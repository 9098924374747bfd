// The audio module state and its free functions (see the header). The
// listener's settings go to DirectSound deferred, in a fixed order, and take
// effect together at the commit; vectors pass Audio_SafeVector and factors
// Audio_SafeFloat first, since DirectSound refuses infinities and NaNs.
#include "Code/Winbox/Audio.h"

#include <cstring>

#include "Code/Winbox/AudioVoice.h"
#include "core/runtime/fReport.h"
#include "core/runtime/fWin32Utils.h"
#include "platform/dsound/dsound.h"

namespace {

struct AudioState {
  bool initialised = false;
  bool audioOff = false;
  IDirectSound8* device = nullptr;
  IDirectSoundBuffer* primary = nullptr;
  IDirectSound3DListener* listener = nullptr;
  bool effectsOn = false;
  int32_t reverbPreset = 0;
  float cameraPosition[4] = {};
  float rows[3][4] = {};  // R, U, F
  float avatarPosition[4] = {};
  float velocity[4] = {};
  bool avatarMode = false;
};
AudioState g_audio;
int g_testFocus = -1;

constexpr int32_t kFirstPresetMode = 14, kLastPresetMode = 43;
constexpr const char* kFormatRefused = "Failed to  set primary buffer format";

void ReleasePrimary() {
  if (g_audio.listener) g_audio.listener->Release();
  if (g_audio.primary) g_audio.primary->Release();
  g_audio.listener = nullptr;
  g_audio.primary = nullptr;
}

// A device that cannot be set up is let go; the game plays silent.
AudioInitResult FallBackToAudioOff(const char* what, HRESULT hr) {
  const char* text = TempFormat("%s failed (0x%08X); sound is off", what, unsigned(hr));
  fString message(text);
  ReportMessage(kReportError, nullptr, text, "Audio", 0, __FILE__, __LINE__, "Audio_InternalInitialise");
  ReleasePrimary();
  g_audio.device->Release();
  g_audio.device = nullptr;
  g_audio.audioOff = true;
  return {false, message};
}

}  // namespace

float Audio_SafeFloat(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return (bits & 0x7F800000u) == 0x7F800000u ? 0.0f : value;
}

AudioVector3 Audio_SafeVector(const float v[4]) {
  return {Audio_SafeFloat(v[0]), Audio_SafeFloat(v[1]), Audio_SafeFloat(v[2])};
}

AudioInitResult Audio_InternalInitialise() {
  if (g_audio.initialised) {
    ReportMessage(kReportFatalError, nullptr, "static Initialise() called more than once", "Audio", 0, __FILE__,
                  __LINE__, "Audio_InternalInitialise");
    return {false, fString("static Initialise() called more than once")};
  }
  g_audio.initialised = true;
  // No 3D helper library or COM to bring up here: the stand-in needs neither.
  if (FAILED(DirectSoundCreate8(nullptr, &g_audio.device, nullptr))) {
    g_audio.device = nullptr;
    g_audio.audioOff = true;
    return {true, fString()};
  }
  DSCAPS caps{};
  caps.dwSize = sizeof caps;
  if (HRESULT hr = g_audio.device->GetCaps(&caps); FAILED(hr)) return FallBackToAudioOff("GetCaps", hr);
  if (HRESULT hr = g_audio.device->SetCooperativeLevel(GetMainWindow(), DSSCL_PRIORITY); FAILED(hr))
    return FallBackToAudioOff("SetCooperativeLevel", hr);
  return CreatePrimaryBuffer();
}

AudioInitResult CreatePrimaryBuffer() {
  if (!g_audio.device) return {false, fString(kFormatRefused)};
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
  const WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  // A buffer that cannot be made is handled as one that refuses the format.
  if (FAILED(g_audio.device->CreateSoundBuffer(&desc, &g_audio.primary, nullptr)) || !g_audio.primary ||
      FAILED(g_audio.primary->SetFormat(&format))) {
    ReleasePrimary();
    g_audio.device->SetCooperativeLevel(GetMainWindow(), DSSCL_NORMAL);
    return {false, fString(kFormatRefused)};
  }
  void* listener = nullptr;
  if (FAILED(g_audio.primary->QueryInterface(IID_IDirectSound3DListener, &listener))) listener = nullptr;
  g_audio.listener = static_cast<IDirectSound3DListener*>(listener);
  return {true, fString()};
}

void Audio_RecreatePrimaryBuffer() {
  ReleasePrimary();
  CreatePrimaryBuffer();
}

void Audio_Update(float dt) {
  // With audio off the voices still run their fades, ends and releases.
  AudioVoice::AdvanceAll(dt);
  IDirectSound3DListener* l = g_audio.listener;
  if (!l) return;
  const AudioVector3 v = Audio_SafeVector(g_audio.velocity);
  const AudioVector3 f = Audio_SafeVector(g_audio.rows[2]);
  const AudioVector3 u = Audio_SafeVector(g_audio.rows[1]);
  const AudioVector3 p = Audio_SafeVector(g_audio.cameraPosition);
  const float rolloff = g_audio.avatarMode ? 0.0f : kAudioRolloffFactor;
  const float doppler = g_audio.avatarMode ? 0.0f : kAudioDopplerFactor;
  auto s = Audio_SafeFloat;
  l->SetVelocity(v.x, v.y, v.z, DS3D_DEFERRED);
  l->SetOrientation(f.x, f.y, f.z, u.x, u.y, u.z, DS3D_DEFERRED);
  l->SetDistanceFactor(s(kAudioDistanceFactor), DS3D_DEFERRED);
  l->SetPosition(p.x, p.y, p.z, DS3D_DEFERRED);
  l->SetRolloffFactor(s(rolloff), DS3D_DEFERRED);
  l->SetDopplerFactor(s(doppler), DS3D_DEFERRED);
  l->CommitDeferredSettings();
}

void Audio_SetCamera(const float position[4], const float rows[3][4]) {
  std::memcpy(g_audio.cameraPosition, position, sizeof g_audio.cameraPosition);
  std::memcpy(g_audio.rows, rows, sizeof g_audio.rows);
}

void Audio_SetAvatar(const float position[4], const float velocity[4]) {
  std::memcpy(g_audio.avatarPosition, position, sizeof g_audio.avatarPosition);
  std::memcpy(g_audio.velocity, velocity, sizeof g_audio.velocity);
  g_audio.avatarMode = true;
}

int32_t Audio_SetEnvironment(int32_t mode) {
  g_audio.effectsOn = mode != 0;
  if (mode >= kFirstPresetMode && mode <= kLastPresetMode) g_audio.reverbPreset = mode - kFirstPresetMode;
  // Any script number may arrive here: the answer wraps rather than overflows.
  return int32_t(uint32_t(mode) - uint32_t(kFirstPresetMode));
}

bool Audio_IsOff() { return g_audio.audioOff; }
bool Audio_EffectsOn() { return g_audio.effectsOn; }
int32_t Audio_ReverbPreset() { return g_audio.reverbPreset; }
bool Audio_AvatarMode() { return g_audio.avatarMode; }
const float* Audio_AvatarPosition() { return g_audio.avatarPosition; }
IDirectSound8* Audio_Device() { return g_audio.device; }
const float* Audio_ListenerVelocity() { return g_audio.velocity; }
const float (*Audio_ListenerRows())[4] { return g_audio.rows; }
bool Audio_HasFocus() { return g_testFocus >= 0 ? g_testFocus != 0 : AppWindowHasFocus(); }
void Audio_TestSetFocus(int focus) { g_testFocus = focus; }

void Audio_TestReset() {
  ReleasePrimary();
  if (g_audio.device) g_audio.device->Release();
  g_audio = AudioState{};
}
