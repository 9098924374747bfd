// DirectSound's device, primary buffer and 3D listener over one OpenAL Soft
// device and context (current for the whole process; the movie player's
// sound uses a thread-local context of its own). The listener's settings
// live in the device: a deferred call is kept until CommitDeferredSettings,
// which hands every kept setting to OpenAL in one batch.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/dsound/dsBuffer.h"
#include "platform/dsound/dsTest.h"
#include "platform/dsound/dsound.h"

namespace {

bool g_noDevice = false;
HRESULT g_capsResult = S_OK, g_cooperativeResult = S_OK, g_formatResult = S_OK;
bool g_record = false;
std::vector<dsListenerCall> g_calls;
std::string g_stepMixPath;  // the next device mixes in steps into this file

// OpenAL's loopback device: a mix rendered only when asked, so that a run on
// a stepped clock hears each frame's sounds in that frame's stretch of the
// file whatever the machine's speed.
struct Loopback {
  LPALCLOOPBACKOPENDEVICESOFT open = nullptr;
  LPALCRENDERSAMPLESSOFT render = nullptr;
  bool Load() {
    if (alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback") != ALC_TRUE) return false;
    open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    return open && render;
  }
};

constexpr ALCint kStepMixChannels = 2;
constexpr uint32_t kStepMixHeaderBytes = 44;

void PutLE(unsigned char* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// A 16-bit stereo PCM WAVE header for `dataBytes` of samples at `rate`.
void WaveHeader(unsigned char (&h)[kStepMixHeaderBytes], uint32_t rate, uint32_t dataBytes) {
  std::memcpy(h, "RIFF", 4);
  PutLE(h + 4, 36 + dataBytes, 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutLE(h + 16, 16, 4);
  PutLE(h + 20, 1, 2);  // PCM
  PutLE(h + 22, kStepMixChannels, 2);
  PutLE(h + 24, rate, 4);
  PutLE(h + 28, rate * kStepMixChannels * 2, 4);
  PutLE(h + 32, kStepMixChannels * 2, 2);
  PutLE(h + 34, 16, 2);
  std::memcpy(h + 36, "data", 4);
  PutLE(h + 40, dataBytes, 4);
}

// A loopback context's attributes: the file's format at `rate`.
struct StepMixAttributes {
  ALCint list[7];
  explicit StepMixAttributes(uint32_t rate)
      : list{ALC_FREQUENCY, ALCint(rate), ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
             ALC_SHORT_SOFT, 0} {}
};

// The file a stepped device writes. Its header is brought up to date after
// every step, so the file is whole at any frame: the game lets its device go
// only as the process ends, and a run may be stopped at any point.
struct StepMix {
  FILE* file = nullptr;
  LPALCRENDERSAMPLESSOFT render = nullptr;
  uint32_t rate = 44100;
  uint64_t frames = 0;  // sample frames written
  double owed = 0;      // a part frame carried to the next step

  ~StepMix() { Close(); }
  bool Open(const std::string& path) {
    file = std::fopen(path.c_str(), "wb");
    return file && WriteHeader();
  }
  void Render(ALCdevice* device, double seconds) {
    if (!file || !(seconds > 0)) return;
    owed += seconds * rate;
    int16_t block[2048 * kStepMixChannels];
    while (owed >= 1.0) {
      const ALCsizei n = ALCsizei(owed < 2048.0 ? owed : 2048.0);
      render(device, block, n);
      if (std::fwrite(block, 4, size_t(n), file) != size_t(n)) {
        Close();  // a full disk ends the recording, not the game
        return;
      }
      frames += uint64_t(n);
      owed -= n;
    }
    if (!WriteHeader() || std::fseek(file, 0, SEEK_END) != 0 || std::fflush(file) != 0) Close();
  }
  bool WriteHeader() {
    const uint64_t data = frames * kStepMixChannels * 2;
    unsigned char header[kStepMixHeaderBytes];
    WaveHeader(header, rate, data > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : uint32_t(data));
    return std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(header, 1, sizeof header, file) == sizeof header;
  }
  void Close() {
    if (!file) return;
    WriteHeader();
    std::fclose(file);
    file = nullptr;
  }
};

void Record(const char* name, std::initializer_list<float> values, DWORD apply) {
  if (g_record) g_calls.push_back({name, std::vector<float>(values), apply});
}

// Listener settings in DirectSound's terms (left-handed).
struct ListenerSettings {
  float position[3] = {0, 0, 0};
  float velocity[3] = {0, 0, 0};
  float orientation[6] = {0, 0, 1, 0, 1, 0};  // front, top
  float distanceFactor = 1.0f, rolloffFactor = 1.0f, dopplerFactor = 1.0f;
};
enum : uint32_t { kPosition = 1, kVelocity = 2, kOrientation = 4, kDistance = 8, kRolloff = 16, kDoppler = 32 };

class Device;
Device* g_live = nullptr;

class Device final : public IDirectSound8 {
 public:
  Device(ALCdevice* device, ALCcontext* context, StepMix* stepMix = nullptr)
      : m_device(device), m_context(context), m_stepMix(stepMix) {
    g_live = this;
    ApplyListener(~0u);
  }

  void MixStep(double seconds) {
    if (m_stepMix) m_stepMix->Render(m_device, seconds);
  }

  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetCaps(DSCAPS* caps) override {
    if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
    if (g_capsResult != S_OK) return g_capsResult;
    std::memset(caps, 0, sizeof *caps);
    caps->dwSize = sizeof(DSCAPS);
    caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                    DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT | DSCAPS_SECONDARY16BIT;
    caps->dwMinSecondarySampleRate = 100;
    caps->dwMaxSecondarySampleRate = 200000;
    caps->dwPrimaryBuffers = 1;
    return DS_OK;
  }

  HRESULT SetCooperativeLevel(HWND, DWORD level) override {
    // The window only matters to Windows' focus rules; OpenAL has none.
    if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    if (g_cooperativeResult != S_OK) return g_cooperativeResult;
    m_level = level;
    return DS_OK;
  }

  HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** out, void* outer) override;

  DWORD Level() const { return m_level; }
  bool HasEfx() const { return alcIsExtensionPresent(m_device, "ALC_EXT_EFX") == ALC_TRUE; }

  // A new mixing rate takes a new context; the listener is carried over. A
  // stepped mix's file has one rate, so there it changes only before the
  // first step.
  bool SetMixRate(uint32_t rate) {
    ALCint current = 0;
    alcGetIntegerv(m_device, ALC_FREQUENCY, 1, &current);
    if (uint32_t(current) == rate) return true;
    if (m_stepMix && m_stepMix->frames) return false;
    const ALCint plain[] = {ALC_FREQUENCY, ALCint(rate), 0};
    const StepMixAttributes stepped(rate);
    ALCcontext* context = alcCreateContext(m_device, m_stepMix ? stepped.list : plain);
    if (!context) return false;
    alcMakeContextCurrent(context);
    alcDestroyContext(m_context);
    m_context = context;
    if (m_stepMix) m_stepMix->rate = rate;
    ApplyListener(~0u);
    return true;
  }

  HRESULT ListenerSet(uint32_t field, const float* values, DWORD apply) {
    if (apply != DS3D_IMMEDIATE && apply != DS3D_DEFERRED) return DSERR_INVALIDPARAM;
    ListenerSettings& to = apply == DS3D_DEFERRED ? m_pending : m_settings;
    switch (field) {
      case kPosition: std::memcpy(to.position, values, sizeof to.position); break;
      case kVelocity: std::memcpy(to.velocity, values, sizeof to.velocity); break;
      case kOrientation: std::memcpy(to.orientation, values, sizeof to.orientation); break;
      case kDistance: to.distanceFactor = values[0]; break;
      case kRolloff: to.rolloffFactor = values[0]; break;
      case kDoppler: to.dopplerFactor = values[0]; break;
    }
    if (apply == DS3D_DEFERRED) {
      m_dirty |= field;
    } else {
      m_dirty &= ~field;  // a later immediate setting replaces a kept one
      ApplyListener(field);
    }
    return DS_OK;
  }

  HRESULT Commit() {
    const uint32_t dirty = m_dirty;
    if (dirty & kPosition) std::memcpy(m_settings.position, m_pending.position, sizeof m_settings.position);
    if (dirty & kVelocity) std::memcpy(m_settings.velocity, m_pending.velocity, sizeof m_settings.velocity);
    if (dirty & kOrientation) std::memcpy(m_settings.orientation, m_pending.orientation, sizeof m_settings.orientation);
    if (dirty & kDistance) m_settings.distanceFactor = m_pending.distanceFactor;
    if (dirty & kRolloff) m_settings.rolloffFactor = m_pending.rolloffFactor;
    if (dirty & kDoppler) m_settings.dopplerFactor = m_pending.dopplerFactor;
    m_dirty = 0;
    alcSuspendContext(m_context);
    ApplyListener(dirty);
    dsCommitSecondaryBuffers(m_settings.rolloffFactor);
    alcProcessContext(m_context);
    return DS_OK;
  }

  const ListenerSettings& Settings() const { return m_settings; }

 private:
  ~Device() {
    if (g_live == this) g_live = nullptr;
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(m_context);
    alcCloseDevice(m_device);
    delete m_stepMix;
  }

  // Hands the chosen settings to OpenAL, z negated. The roll-off factor is a
  // property of each OpenAL source, so the sources read it from here.
  void ApplyListener(uint32_t fields) {
    const ListenerSettings& s = m_settings;
    if (fields & kPosition) alListener3f(AL_POSITION, s.position[0], s.position[1], -s.position[2]);
    if (fields & kVelocity) alListener3f(AL_VELOCITY, s.velocity[0], s.velocity[1], -s.velocity[2]);
    if (fields & kOrientation) {
      const float* o = s.orientation;
      const ALfloat at[6] = {o[0], o[1], -o[2], o[3], o[4], -o[5]};
      alListenerfv(AL_ORIENTATION, at);
    }
    if (fields & kDistance) {
      // DirectSound's factor is metres per unit; sound travels 343.3 m/s.
      alSpeedOfSound(343.3f / s.distanceFactor);
      if (HasEfx()) alListenerf(AL_METERS_PER_UNIT, s.distanceFactor);
    }
    if (fields & kDoppler) alDopplerFactor(s.dopplerFactor);
    alGetError();  // results of listener calls are not reported
  }

  std::atomic<ULONG> m_refs{1};
  ALCdevice* m_device;
  ALCcontext* m_context;
  StepMix* m_stepMix;  // null for a device that mixes in real time
  DWORD m_level = 0;
  ListenerSettings m_settings, m_pending;
  uint32_t m_dirty = 0;
};

class Listener final : public IDirectSound3DListener {
 public:
  Listener(Device* device, IDirectSoundBuffer* buffer) : m_device(device), m_buffer(buffer) { m_buffer->AddRef(); }

  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) {
      m_buffer->Release();
      delete this;
    }
    return left;
  }

  HRESULT SetPosition(FLOAT x, FLOAT y, FLOAT z, DWORD apply) override {
    Record("SetPosition", {x, y, z}, apply);
    return Vector(kPosition, x, y, z, apply);
  }
  HRESULT SetVelocity(FLOAT x, FLOAT y, FLOAT z, DWORD apply) override {
    Record("SetVelocity", {x, y, z}, apply);
    return Vector(kVelocity, x, y, z, apply);
  }
  HRESULT SetOrientation(FLOAT fx, FLOAT fy, FLOAT fz, FLOAT tx, FLOAT ty, FLOAT tz, DWORD apply) override {
    Record("SetOrientation", {fx, fy, fz, tx, ty, tz}, apply);
    if (!dsFinite({fx, fy, fz, tx, ty, tz})) return DSERR_INVALIDPARAM;
    const float v[6] = {fx, fy, fz, tx, ty, tz};
    return m_device->ListenerSet(kOrientation, v, apply);
  }
  HRESULT SetDistanceFactor(FLOAT factor, DWORD apply) override {
    Record("SetDistanceFactor", {factor}, apply);
    return Factor(kDistance, factor, FLT_MIN, FLT_MAX, apply);
  }
  HRESULT SetRolloffFactor(FLOAT factor, DWORD apply) override {
    Record("SetRolloffFactor", {factor}, apply);
    return Factor(kRolloff, factor, 0.0f, 10.0f, apply);
  }
  HRESULT SetDopplerFactor(FLOAT factor, DWORD apply) override {
    Record("SetDopplerFactor", {factor}, apply);
    return Factor(kDoppler, factor, 0.0f, 10.0f, apply);
  }
  HRESULT CommitDeferredSettings() override {
    Record("CommitDeferredSettings", {}, 0);
    return m_device->Commit();
  }

 private:
  ~Listener() = default;
  HRESULT Vector(uint32_t field, float x, float y, float z, DWORD apply) {
    if (!dsFinite({x, y, z})) return DSERR_INVALIDPARAM;
    const float v[3] = {x, y, z};
    return m_device->ListenerSet(field, v, apply);
  }
  HRESULT Factor(uint32_t field, float factor, float low, float high, DWORD apply) {
    if (!(factor >= low && factor <= high)) return DSERR_INVALIDPARAM;
    return m_device->ListenerSet(field, &factor, apply);
  }

  std::atomic<ULONG> m_refs{1};
  Device* m_device;  // kept alive through the buffer
  IDirectSoundBuffer* m_buffer;
};

class PrimaryBuffer final : public IDirectSoundBuffer {
 public:
  PrimaryBuffer(Device* device, bool with3D) : m_device(device), m_with3D(with3D) { m_device->AddRef(); }

  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) {
      m_device->Release();
      delete this;
    }
    return left;
  }

  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (std::memcmp(&iid, &IID_IDirectSound3DListener, sizeof(GUID)) != 0 || !m_with3D) return E_NOINTERFACE;
    Listener* listener = new (std::nothrow) Listener(m_device, this);
    if (!listener) return E_OUTOFMEMORY;
    *out = static_cast<IDirectSound3DListener*>(listener);
    return S_OK;
  }

  HRESULT GetFormat(WAVEFORMATEX* format, DWORD size, DWORD* written) override {
    return dsCopyFormatOut(m_format, format, size, written);
  }

  HRESULT SetFormat(const WAVEFORMATEX* f) override {
    if (!f) return DSERR_INVALIDPARAM;
    if (m_device->Level() < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
    if (g_formatResult != S_OK) return g_formatResult;
    if (!dsFormatAccepted(*f)) return DSERR_BADFORMAT;
    if (!m_device->SetMixRate(f->nSamplesPerSec)) return DSERR_BADFORMAT;
    m_format = *f;
    m_format.cbSize = 0;
    return DS_OK;
  }

  // The primary buffer is never written or played by the audio layer.
  HRESULT Lock(DWORD, DWORD, void**, DWORD*, void**, DWORD*, DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT Unlock(void*, DWORD, void*, DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT Play(DWORD, DWORD, DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT Stop() override { return DSERR_INVALIDCALL; }
  HRESULT GetStatus(DWORD* status) override {
    if (!status) return DSERR_INVALIDPARAM;
    *status = 0;
    return DS_OK;
  }
  HRESULT GetCurrentPosition(DWORD*, DWORD*) override { return DSERR_INVALIDCALL; }
  HRESULT SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT GetVolume(LONG*) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT SetVolume(LONG) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT SetFrequency(DWORD) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT Restore() override { return DS_OK; }
  HRESULT SetFX(DWORD, const GUID*, DWORD*) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT GetObjectInPath(const GUID&, DWORD, const GUID&, void** out) override {
    if (out) *out = nullptr;
    return DSERR_CONTROLUNAVAIL;
  }

 private:
  ~PrimaryBuffer() = default;
  std::atomic<ULONG> m_refs{1};
  Device* m_device;
  bool m_with3D;
  WAVEFORMATEX m_format = {WAVE_FORMAT_PCM, 2, 22050, 44100, 2, 8, 0};  // DirectSound's start format
};

HRESULT Device::CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** out, void* outer) {
  if (!out || !desc || desc->dwSize != sizeof(DSBUFFERDESC) || outer) return DSERR_INVALIDPARAM;
  *out = nullptr;
  if (m_level == 0) return DSERR_PRIOLEVELNEEDED;
  if (!(desc->dwFlags & DSBCAPS_PRIMARYBUFFER)) {
    return dsCreateSecondaryBuffer(this, desc, out);
  }
  if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
  PrimaryBuffer* buffer = new (std::nothrow) PrimaryBuffer(this, (desc->dwFlags & DSBCAPS_CTRL3D) != 0);
  if (!buffer) return DSERR_OUTOFMEMORY;
  *out = buffer;
  return DS_OK;
}

}  // namespace

HRESULT DirectSoundCreate8(const GUID* device, IDirectSound8** out, void* outer) {
  if (!out || outer) return DSERR_INVALIDPARAM;
  *out = nullptr;
  if (device) return DSERR_NODRIVER;  // only the default device exists
  if (g_noDevice) return DSERR_NODRIVER;
  if (g_live) return DSERR_ALLOCATED;  // one device a process: its context is the current one
  StepMix* stepMix = nullptr;
  ALCdevice* alDevice = nullptr;
  ALCcontext* context = nullptr;
  if (!g_stepMixPath.empty()) {
    Loopback loopback;
    stepMix = new (std::nothrow) StepMix;
    if (!stepMix || !loopback.Load() || !stepMix->Open(g_stepMixPath)) {
      delete stepMix;
      return DSERR_NODRIVER;
    }
    stepMix->render = loopback.render;
    alDevice = loopback.open(nullptr);
    if (alDevice) context = alcCreateContext(alDevice, StepMixAttributes(stepMix->rate).list);
  } else {
    alDevice = alcOpenDevice(nullptr);
    if (alDevice) context = alcCreateContext(alDevice, nullptr);
  }
  if (!context || !alcMakeContextCurrent(context)) {
    if (context) alcDestroyContext(context);
    if (alDevice) alcCloseDevice(alDevice);
    delete stepMix;
    return DSERR_NODRIVER;
  }
  Device* d = new (std::nothrow) Device(alDevice, context, stepMix);
  if (!d) {
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(alDevice);
    delete stepMix;
    return DSERR_OUTOFMEMORY;
  }
  *out = d;
  return DS_OK;
}

void dsTestMixInSteps(const char* wavePath) { g_stepMixPath = wavePath ? wavePath : ""; }
void dsTestMixStep(double seconds) {
  if (g_live) g_live->MixStep(seconds);
}

void dsTestSetNoDevice(bool on) { g_noDevice = on; }
void dsTestSetCapsResult(HRESULT hr) { g_capsResult = hr; }
void dsTestSetCooperativeResult(HRESULT hr) { g_cooperativeResult = hr; }
void dsTestSetFormatResult(HRESULT hr) { g_formatResult = hr; }
void dsTestReset() {
  g_noDevice = false;
  g_stepMixPath.clear();
  g_capsResult = g_cooperativeResult = g_formatResult = S_OK;
  g_record = false;
  g_calls.clear();
}
void dsTestRecordListener(bool on) { g_record = on; }
std::vector<dsListenerCall> dsTestTakeListenerCalls() {
  std::vector<dsListenerCall> calls;
  calls.swap(g_calls);
  return calls;
}
DWORD dsTestCooperativeLevel() { return g_live ? g_live->Level() : 0; }

bool dsTestReadOpenALListener(dsOpenALListener& out) {
  if (!alcGetCurrentContext()) return false;
  alGetListenerfv(AL_POSITION, out.position);
  alGetListenerfv(AL_VELOCITY, out.velocity);
  alGetListenerfv(AL_ORIENTATION, out.orientation);
  out.dopplerFactor = alGetFloat(AL_DOPPLER_FACTOR);
  out.speedOfSound = alGetFloat(AL_SPEED_OF_SOUND);
  return alGetError() == AL_NO_ERROR;
}
