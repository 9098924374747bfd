// DirectSound secondary buffers over OpenAL Soft: one OpenAL buffer and one
// source each. The sound's bytes stay here as well (Lock hands them out and
// Unlock uploads them), since OpenAL keeps no writable copy. A 3D buffer's
// deferred settings wait here until the listener's commit; z is negated
// where a vector crosses to OpenAL, as for the listener.
#include "platform/dsound/dsBuffer.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/efx.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "platform/dsound/dsTest.h"

namespace {

// One I3DL2 environment: room and room HF level (mB), room roll-off, decay
// time (s) and HF ratio, reflections level (mB) and delay (s), reverb level
// (mB) and delay (s), diffusion and density (percent).
struct I3DL2Preset {
  float room, roomHF, roomRolloff, decayTime, decayHFRatio, reflections, reflectionsDelay, reverb, reverbDelay,
      diffusion, density;
};
// The 30 published environments in their published order.
constexpr I3DL2Preset kPresets[kI3DL2PresetCount] = {
    {-1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 100, 100},     // default
    {-1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 100, 100},     // generic
    {-1000, -6000, 0.0f, 0.17f, 0.10f, -1204, 0.001f, 207, 0.002f, 100, 100},    // padded cell
    {-1000, -454, 0.0f, 0.40f, 0.83f, -1646, 0.002f, 53, 0.003f, 100, 100},      // room
    {-1000, -1200, 0.0f, 1.49f, 0.54f, -370, 0.007f, 1030, 0.011f, 100, 60},     // bathroom
    {-1000, -6000, 0.0f, 0.50f, 0.10f, -1376, 0.003f, -1104, 0.004f, 100, 100},  // living room
    {-1000, -300, 0.0f, 2.31f, 0.64f, -711, 0.012f, 83, 0.017f, 100, 100},       // stone room
    {-1000, -476, 0.0f, 4.32f, 0.59f, -789, 0.020f, -289, 0.030f, 100, 100},     // auditorium
    {-1000, -500, 0.0f, 3.92f, 0.70f, -1230, 0.020f, -2, 0.029f, 100, 100},      // concert hall
    {-1000, 0, 0.0f, 2.91f, 1.30f, -602, 0.015f, -302, 0.022f, 100, 100},        // cave
    {-1000, -698, 0.0f, 7.24f, 0.33f, -1166, 0.020f, 16, 0.030f, 100, 100},      // arena
    {-1000, -1000, 0.0f, 10.05f, 0.23f, -602, 0.020f, 198, 0.030f, 100, 100},    // hangar
    {-1000, -4000, 0.0f, 0.30f, 0.10f, -1831, 0.002f, -1630, 0.030f, 100, 100},  // carpeted hallway
    {-1000, -300, 0.0f, 1.49f, 0.59f, -1219, 0.007f, 441, 0.011f, 100, 100},     // hallway
    {-1000, -237, 0.0f, 2.70f, 0.79f, -1214, 0.013f, 395, 0.020f, 100, 100},     // stone corridor
    {-1000, -270, 0.0f, 1.49f, 0.86f, -1204, 0.007f, -4, 0.011f, 100, 100},      // alley
    {-1000, -3300, 0.0f, 1.49f, 0.54f, -2560, 0.162f, -613, 0.088f, 79, 100},    // forest
    {-1000, -800, 0.0f, 1.49f, 0.67f, -2273, 0.007f, -2217, 0.011f, 50, 100},    // city
    {-1000, -2500, 0.0f, 1.49f, 0.21f, -2780, 0.300f, -2014, 0.100f, 27, 100},   // mountains
    {-1000, -1000, 0.0f, 1.49f, 0.83f, -10000, 0.061f, 500, 0.025f, 100, 100},  // quarry
    {-1000, -2000, 0.0f, 1.49f, 0.50f, -2466, 0.179f, -2514, 0.100f, 21, 100},   // plain
    {-1000, 0, 0.0f, 1.65f, 1.50f, -1363, 0.008f, -1153, 0.012f, 100, 100},      // parking lot
    {-1000, -1000, 0.0f, 2.81f, 0.14f, 429, 0.014f, 648, 0.021f, 80, 60},        // sewer pipe
    {-1000, -4000, 0.0f, 1.49f, 0.10f, -449, 0.007f, 1700, 0.011f, 100, 100},    // underwater
    {-1000, -600, 0.0f, 1.10f, 0.83f, -400, 0.005f, 500, 0.010f, 100, 100},      // small room
    {-1000, -600, 0.0f, 1.30f, 0.83f, -1000, 0.010f, -200, 0.020f, 100, 100},    // medium room
    {-1000, -600, 0.0f, 1.50f, 0.83f, -1600, 0.020f, -1000, 0.040f, 100, 100},   // large room
    {-1000, -600, 0.0f, 1.80f, 0.70f, -1300, 0.015f, -800, 0.030f, 100, 100},    // medium hall
    {-1000, -600, 0.0f, 1.80f, 0.70f, -2000, 0.030f, -1400, 0.060f, 100, 100},   // large hall
    {-1000, -200, 0.0f, 1.30f, 0.90f, 0, 0.002f, 0, 0.010f, 100, 75},            // plate
};

// EFX entry points, looked up once; all null without the extension.
struct Efx {
  LPALGENEFFECTS genEffects = nullptr;
  LPALDELETEEFFECTS deleteEffects = nullptr;
  LPALEFFECTI effecti = nullptr;
  LPALEFFECTF effectf = nullptr;
  LPALGETEFFECTF getEffectf = nullptr;
  LPALGENAUXILIARYEFFECTSLOTS genSlots = nullptr;
  LPALDELETEAUXILIARYEFFECTSLOTS deleteSlots = nullptr;
  LPALAUXILIARYEFFECTSLOTI sloti = nullptr;
  bool Load() {
    if (genEffects) return true;
    ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
    if (!device || alcIsExtensionPresent(device, "ALC_EXT_EFX") != ALC_TRUE) return false;
    genEffects = reinterpret_cast<LPALGENEFFECTS>(alGetProcAddress("alGenEffects"));
    deleteEffects = reinterpret_cast<LPALDELETEEFFECTS>(alGetProcAddress("alDeleteEffects"));
    effecti = reinterpret_cast<LPALEFFECTI>(alGetProcAddress("alEffecti"));
    effectf = reinterpret_cast<LPALEFFECTF>(alGetProcAddress("alEffectf"));
    getEffectf = reinterpret_cast<LPALGETEFFECTF>(alGetProcAddress("alGetEffectf"));
    genSlots = reinterpret_cast<LPALGENAUXILIARYEFFECTSLOTS>(alGetProcAddress("alGenAuxiliaryEffectSlots"));
    deleteSlots = reinterpret_cast<LPALDELETEAUXILIARYEFFECTSLOTS>(alGetProcAddress("alDeleteAuxiliaryEffectSlots"));
    sloti = reinterpret_cast<LPALAUXILIARYEFFECTSLOTI>(alGetProcAddress("alAuxiliaryEffectSloti"));
    const bool all = genEffects && deleteEffects && effecti && effectf && getEffectf && genSlots && deleteSlots && sloti;
    if (!all) genEffects = nullptr;
    return all;
  }
};
Efx g_efx;

float Level(float millibels) { return std::pow(10.0f, millibels / 2000.0f); }

// An I3DL2 environment as OpenAL's standard reverb, within its ranges.
void SetReverb(ALuint effect, const I3DL2Preset& p) {
  g_efx.effectf(effect, AL_REVERB_DENSITY, std::clamp(p.density / 100.0f, 0.0f, 1.0f));
  g_efx.effectf(effect, AL_REVERB_DIFFUSION, std::clamp(p.diffusion / 100.0f, 0.0f, 1.0f));
  g_efx.effectf(effect, AL_REVERB_GAIN, std::clamp(Level(p.room), 0.0f, 1.0f));
  g_efx.effectf(effect, AL_REVERB_GAINHF, std::clamp(Level(p.roomHF), 0.0f, 1.0f));
  g_efx.effectf(effect, AL_REVERB_DECAY_TIME, std::clamp(p.decayTime, 0.1f, 20.0f));
  g_efx.effectf(effect, AL_REVERB_DECAY_HFRATIO, std::clamp(p.decayHFRatio, 0.1f, 2.0f));
  g_efx.effectf(effect, AL_REVERB_REFLECTIONS_GAIN, std::clamp(Level(p.reflections), 0.0f, 3.16f));
  g_efx.effectf(effect, AL_REVERB_REFLECTIONS_DELAY, std::clamp(p.reflectionsDelay, 0.0f, 0.3f));
  g_efx.effectf(effect, AL_REVERB_LATE_REVERB_GAIN, std::clamp(Level(p.reverb), 0.0f, 10.0f));
  g_efx.effectf(effect, AL_REVERB_LATE_REVERB_DELAY, std::clamp(p.reverbDelay, 0.0f, 0.1f));
  g_efx.effectf(effect, AL_REVERB_ROOM_ROLLOFF_FACTOR, std::clamp(p.roomRolloff, 0.0f, 10.0f));
}

class SecondaryBuffer;
std::vector<SecondaryBuffer*> g_buffers;
int g_lastError = 0;  // every live secondary buffer, for the commit

float GainOf(LONG volume) { return volume <= DSBVOLUME_MIN ? 0.0f : std::pow(10.0f, float(volume) / 2000.0f); }

// The 3D settings in DirectSound's terms.
struct Settings3D {
  float position[3] = {0, 0, 0};
  float velocity[3] = {0, 0, 0};
  float coneOrientation[3] = {0, 0, 1};
  DWORD insideAngle = 360, outsideAngle = 360;
  LONG outsideVolume = 0;
  float minDistance = 1.0f, maxDistance = 1e9f;
};

class SecondaryBuffer final : public IDirectSoundBuffer, public IDirectSound3DBuffer {
 public:
  SecondaryBuffer(IDirectSound8* device, const DSBUFFERDESC& desc, const WAVEFORMATEX& format)
      : m_device(device), m_flags(desc.dwFlags), m_format(format), m_bytes(desc.dwBufferBytes, 0) {
    m_device->AddRef();
    alGenBuffers(1, &m_alBuffer);
    alGenSources(1, &m_source);
    const bool is3D = (m_flags & DSBCAPS_CTRL3D) != 0;
    alSourcei(m_source, AL_SOURCE_RELATIVE, is3D ? AL_FALSE : AL_TRUE);
    alSourcef(m_source, AL_ROLLOFF_FACTOR, is3D ? 1.0f : 0.0f);
    Apply3D(~0u);
    Upload();
    g_buffers.push_back(this);
  }

  bool Valid() const { return m_alBuffer != 0 && m_source != 0 && alGetError() == AL_NO_ERROR; }

  // IDirectSoundBuffer
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (std::memcmp(&iid, &IID_IDirectSound3DBuffer, sizeof(GUID)) != 0 || !(m_flags & DSBCAPS_CTRL3D))
      return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IDirectSound3DBuffer*>(this);
    return S_OK;
  }
  HRESULT GetFormat(WAVEFORMATEX* format, DWORD size, DWORD* written) override {
    return dsCopyFormatOut(m_format, format, size, written);
  }
  HRESULT SetFormat(const WAVEFORMATEX*) override { return DSERR_INVALIDCALL; }

  HRESULT Lock(DWORD offset, DWORD bytes, void** data1, DWORD* bytes1, void** data2, DWORD* bytes2,
               DWORD flags) override {
    if (m_lost) return DSERR_BUFFERLOST;
    if (!data1 || !bytes1) return DSERR_INVALIDPARAM;
    const bool whole = (flags & DSBLOCK_ENTIREBUFFER) || (offset == 0 && bytes == m_bytes.size());
    if (!whole || m_locked) return DSERR_INVALIDPARAM;
    m_locked = true;
    *data1 = m_bytes.data();
    *bytes1 = DWORD(m_bytes.size());
    if (data2) *data2 = nullptr;
    if (bytes2) *bytes2 = 0;
    return DS_OK;
  }
  HRESULT Unlock(void* data1, DWORD, void*, DWORD) override {
    if (!m_locked || data1 != m_bytes.data()) return DSERR_INVALIDPARAM;
    m_locked = false;
    if (m_lost) return DSERR_BUFFERLOST;
    return Upload() ? DS_OK : DSERR_OUTOFMEMORY;
  }

  HRESULT Play(DWORD reserved, DWORD, DWORD flags) override {
    if (reserved != 0) return DSERR_INVALIDPARAM;
    if (m_lost) return DSERR_BUFFERLOST;
    alSourcei(m_source, AL_LOOPING, (flags & DSBPLAY_LOOPING) ? AL_TRUE : AL_FALSE);
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING) return DS_OK;  // only the looping flag changes
    alSourcePlay(m_source);
    if (m_pendingOffset >= 0) alSourcei(m_source, AL_BYTE_OFFSET, m_pendingOffset);
    m_pendingOffset = -1;
    return alGetError() == AL_NO_ERROR ? DS_OK : DSERR_INVALIDCALL;
  }
  HRESULT Stop() override {
    if (m_lost) return DSERR_BUFFERLOST;
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING) alSourcePause(m_source);  // a paused source keeps its offset
    return DS_OK;
  }
  HRESULT GetStatus(DWORD* status) override {
    if (!status) return DSERR_INVALIDPARAM;
    *status = 0;
    if (m_lost) {
      *status = DSBSTATUS_BUFFERLOST;
      return DS_OK;
    }
    ALint state = 0, looping = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    alGetSourcei(m_source, AL_LOOPING, &looping);
    if (state == AL_PLAYING) *status = DSBSTATUS_PLAYING | (looping ? DSBSTATUS_LOOPING : 0);
    return DS_OK;
  }
  HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
    if (!play && !write) return DSERR_INVALIDPARAM;
    if (m_lost) return DSERR_BUFFERLOST;
    ALint state = 0, offset = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    if (m_pendingOffset >= 0 && state != AL_PLAYING && state != AL_PAUSED)
      offset = m_pendingOffset;
    else
      alGetSourcei(m_source, AL_BYTE_OFFSET, &offset);
    const DWORD size = DWORD(m_bytes.size());
    const DWORD p = size ? DWORD(offset) % size : 0;
    if (play) *play = p;
    // The mixer reads ahead of the play cursor; a tenth of a second is safe to write behind.
    if (write) *write = size ? (p + m_format.nAvgBytesPerSec / 10 / m_format.nBlockAlign * m_format.nBlockAlign) % size : 0;
    return DS_OK;
  }
  HRESULT SetCurrentPosition(DWORD position) override {
    if (m_lost) return DSERR_BUFFERLOST;
    if (position >= m_bytes.size()) return DSERR_INVALIDPARAM;
    position -= position % m_format.nBlockAlign;
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING || state == AL_PAUSED) {
      alSourcei(m_source, AL_BYTE_OFFSET, ALint(position));
    } else {
      // A stopped source rewinds at play: the offset is given then.
      m_pendingOffset = ALint(position);
    }
    return DS_OK;
  }
  HRESULT GetVolume(LONG* volume) override {
    if (!volume) return DSERR_INVALIDPARAM;
    if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (m_lost) return DSERR_BUFFERLOST;
    *volume = m_volume;
    return DS_OK;
  }
  HRESULT SetVolume(LONG volume) override {
    if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    if (m_lost) return DSERR_BUFFERLOST;
    m_volume = volume;
    alSourcef(m_source, AL_GAIN, GainOf(volume));
    return DS_OK;
  }
  HRESULT SetFrequency(DWORD frequency) override {
    if (!(m_flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    if (frequency == DSBFREQUENCY_ORIGINAL) frequency = m_format.nSamplesPerSec;
    if (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX) return DSERR_INVALIDPARAM;
    if (m_lost) return DSERR_BUFFERLOST;
    m_frequency = frequency;
    alSourcef(m_source, AL_PITCH, float(frequency) / float(m_format.nSamplesPerSec));
    return DS_OK;
  }
  HRESULT Restore() override {
    if (m_refuseRestores != 0) {
      if (m_refuseRestores > 0) --m_refuseRestores;
      ++m_restores;
      return DSERR_BUFFERLOST;
    }
    ++m_restores;
    m_lost = false;
    return DS_OK;
  }

  HRESULT SetFX(DWORD count, const GUID* effects, DWORD* results) override {
    if (!(m_flags & DSBCAPS_CTRLFX)) return DSERR_CONTROLUNAVAIL;
    if (count > 0 && !effects) return DSERR_INVALIDPARAM;
    if (m_locked) return DSERR_INVALIDCALL;
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING) return DSERR_INVALIDCALL;  // effects change only while stopped
    if (m_lost) return DSERR_BUFFERLOST;
    for (DWORD i = 0; i < count; ++i) {
      const bool known = !std::memcmp(&effects[i], &GUID_DSFX_STANDARD_I3DL2REVERB, sizeof(GUID));
      if (results) results[i] = known ? DSFXR_PRESENT : DSFXR_UNKNOWN;
      if (!known || i > 0) return known ? DSERR_INVALIDPARAM : DSERR_CONTROLUNAVAIL;
    }
    DropReverb();
    if (count == 0) return DS_OK;
    if (!g_efx.Load()) {
      if (results) results[0] = DSFXR_UNKNOWN;
      return DSERR_CONTROLUNAVAIL;
    }
    alGetError();
    g_efx.genEffects(1, &m_effect);
    g_efx.effecti(m_effect, AL_EFFECT_TYPE, AL_EFFECT_REVERB);
    g_efx.genSlots(1, &m_slot);
    if (alGetError() != AL_NO_ERROR) {
      DropReverb();
      return DSERR_OUTOFMEMORY;
    }
    m_preset = 0;
    ApplyPreset();
    alSource3i(m_source, AL_AUXILIARY_SEND_FILTER, ALint(m_slot), 0, AL_FILTER_NULL);
    alGetError();
    return DS_OK;
  }
  HRESULT GetObjectInPath(const GUID& effect, DWORD index, const GUID& iid, void** out) override;

  HRESULT SetPreset(DWORD preset) {
    if (preset >= kI3DL2PresetCount) return DSERR_INVALIDPARAM;
    if (!m_effect) return DSERR_INVALIDCALL;
    m_preset = int(preset);
    ApplyPreset();
    return DS_OK;
  }
  int Preset() const { return m_effect ? m_preset : -1; }
  float ReverbDecayTime() const {
    float value = 0;
    if (m_effect) g_efx.getEffectf(m_effect, AL_REVERB_DECAY_TIME, &value);
    return value;
  }

  // IDirectSound3DBuffer
  HRESULT SetPosition(FLOAT x, FLOAT y, FLOAT z, DWORD apply) override {
    if (!dsFinite({x, y, z})) return DSERR_INVALIDPARAM;
    const float v[3] = {x, y, z};
    return Set3D(kPosition, apply, [&](Settings3D& s) { std::memcpy(s.position, v, sizeof v); });
  }
  HRESULT SetVelocity(FLOAT x, FLOAT y, FLOAT z, DWORD apply) override {
    if (!dsFinite({x, y, z})) return DSERR_INVALIDPARAM;
    const float v[3] = {x, y, z};
    return Set3D(kVelocity, apply, [&](Settings3D& s) { std::memcpy(s.velocity, v, sizeof v); });
  }
  HRESULT SetConeOrientation(FLOAT x, FLOAT y, FLOAT z, DWORD apply) override {
    if (!dsFinite({x, y, z})) return DSERR_INVALIDPARAM;
    const float v[3] = {x, y, z};
    return Set3D(kCone, apply, [&](Settings3D& s) { std::memcpy(s.coneOrientation, v, sizeof v); });
  }
  HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply) override {
    if (inside > DS3D_MAXCONEANGLE || outside > DS3D_MAXCONEANGLE || inside > outside) return DSERR_INVALIDPARAM;
    return Set3D(kCone, apply, [&](Settings3D& s) {
      s.insideAngle = inside;
      s.outsideAngle = outside;
    });
  }
  HRESULT SetConeOutsideVolume(LONG volume, DWORD apply) override {
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    return Set3D(kCone, apply, [&](Settings3D& s) { s.outsideVolume = volume; });
  }
  HRESULT SetMinDistance(FLOAT distance, DWORD apply) override {
    if (!dsFinite({distance}) || distance <= 0) return DSERR_INVALIDPARAM;
    return Set3D(kDistances, apply, [&](Settings3D& s) { s.minDistance = distance; });
  }
  HRESULT SetMaxDistance(FLOAT distance, DWORD apply) override {
    if (!dsFinite({distance}) || distance <= 0) return DSERR_INVALIDPARAM;
    return Set3D(kDistances, apply, [&](Settings3D& s) { s.maxDistance = distance; });
  }

  void Commit(float rolloff) {
    if (!(m_flags & DSBCAPS_CTRL3D)) return;
    const uint32_t dirty = m_dirty;
    if (dirty) {
      Settings3D& s = m_settings;
      const Settings3D& p = m_pending;
      if (dirty & kPosition) std::memcpy(s.position, p.position, sizeof s.position);
      if (dirty & kVelocity) std::memcpy(s.velocity, p.velocity, sizeof s.velocity);
      if (dirty & kCone) {
        std::memcpy(s.coneOrientation, p.coneOrientation, sizeof s.coneOrientation);
        s.insideAngle = p.insideAngle;
        s.outsideAngle = p.outsideAngle;
        s.outsideVolume = p.outsideVolume;
      }
      if (dirty & kDistances) {
        s.minDistance = p.minDistance;
        s.maxDistance = p.maxDistance;
      }
      m_dirty = 0;
      Apply3D(dirty);
    }
    alSourcef(m_source, AL_ROLLOFF_FACTOR, rolloff);
    alGetError();
  }

  // Tests.
  void Lose(int refusedRestores) {
    // A lost buffer falls silent; a restored one starts out stopped.
    alSourceStop(m_source);
    alGetError();
    m_lost = true;
    m_refuseRestores = refusedRestores;
  }
  int Restores() const { return m_restores; }
  DWORD Frequency() const { return m_frequency; }
  const Settings3D& Applied() const { return m_settings; }
  ALuint Source() const { return m_source; }

 private:
  enum : uint32_t { kPosition = 1, kVelocity = 2, kCone = 4, kDistances = 8 };

  void ApplyPreset() {
    SetReverb(m_effect, kPresets[m_preset]);
    g_efx.sloti(m_slot, AL_EFFECTSLOT_EFFECT, ALint(m_effect));
    alGetError();
  }
  void DropReverb() {
    if (!m_slot && !m_effect) return;
    alSource3i(m_source, AL_AUXILIARY_SEND_FILTER, AL_EFFECTSLOT_NULL, 0, AL_FILTER_NULL);
    if (m_slot) g_efx.deleteSlots(1, &m_slot);
    if (m_effect) g_efx.deleteEffects(1, &m_effect);
    m_slot = m_effect = 0;
    alGetError();
  }

  ~SecondaryBuffer() {
    DropReverb();
    g_buffers.erase(std::find(g_buffers.begin(), g_buffers.end(), this));
    if (m_source) {
      alSourceStop(m_source);
      alDeleteSources(1, &m_source);
    }
    if (m_alBuffer) alDeleteBuffers(1, &m_alBuffer);
    alGetError();
    m_device->Release();
  }

  template <class F>
  HRESULT Set3D(uint32_t field, DWORD apply, F&& change) {
    if (apply != DS3D_IMMEDIATE && apply != DS3D_DEFERRED) return DSERR_INVALIDPARAM;
    if (apply == DS3D_DEFERRED) {
      // A kept group starts from what is kept already, or from what applies.
      if (!(m_dirty & field)) CopyGroup(field, m_settings, m_pending);
      change(m_pending);
      m_dirty |= field;
    } else {
      change(m_settings);
      m_dirty &= ~field;
      Apply3D(field);
    }
    return DS_OK;
  }
  static void CopyGroup(uint32_t field, const Settings3D& from, Settings3D& to) {
    if (field == kPosition) std::memcpy(to.position, from.position, sizeof to.position);
    if (field == kVelocity) std::memcpy(to.velocity, from.velocity, sizeof to.velocity);
    if (field == kCone) {
      std::memcpy(to.coneOrientation, from.coneOrientation, sizeof to.coneOrientation);
      to.insideAngle = from.insideAngle;
      to.outsideAngle = from.outsideAngle;
      to.outsideVolume = from.outsideVolume;
    }
    if (field == kDistances) {
      to.minDistance = from.minDistance;
      to.maxDistance = from.maxDistance;
    }
  }

  // DirectSound's roll-off is OpenAL's clamped inverse distance with the
  // minimum distance as the reference distance.
  void Apply3D(uint32_t fields) {
    if (!(m_flags & DSBCAPS_CTRL3D)) return;
    const Settings3D& s = m_settings;
    if (fields & kPosition) alSource3f(m_source, AL_POSITION, s.position[0], s.position[1], -s.position[2]);
    if (fields & kVelocity) alSource3f(m_source, AL_VELOCITY, s.velocity[0], s.velocity[1], -s.velocity[2]);
    if (fields & kCone) {
      alSource3f(m_source, AL_DIRECTION, s.coneOrientation[0], s.coneOrientation[1], -s.coneOrientation[2]);
      alSourcef(m_source, AL_CONE_INNER_ANGLE, float(s.insideAngle));
      alSourcef(m_source, AL_CONE_OUTER_ANGLE, float(s.outsideAngle));
      alSourcef(m_source, AL_CONE_OUTER_GAIN, GainOf(s.outsideVolume));
    }
    if (fields & kDistances) {
      alSourcef(m_source, AL_REFERENCE_DISTANCE, s.minDistance);
      alSourcef(m_source, AL_MAX_DISTANCE, std::max(s.minDistance, s.maxDistance));
    }
    alGetError();
  }

  // Hands the bytes to OpenAL. A source must let its buffer go first; its
  // offset and play state are carried over.
  bool Upload() {
    ALint state = 0, offset = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    alGetSourcei(m_source, AL_BYTE_OFFSET, &offset);
    alSourceStop(m_source);
    alSourcei(m_source, AL_BUFFER, 0);
    const ALenum format = m_format.nChannels == 1 ? (m_format.wBitsPerSample == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16)
                                                  : (m_format.wBitsPerSample == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16);
    alBufferData(m_alBuffer, format, m_bytes.data(), ALsizei(m_bytes.size()), ALsizei(m_format.nSamplesPerSec));
    alSourcei(m_source, AL_BUFFER, ALint(m_alBuffer));
    if (state == AL_PLAYING || state == AL_PAUSED) {
      alSourcePlay(m_source);
      alSourcei(m_source, AL_BYTE_OFFSET, offset);
      if (state == AL_PAUSED) alSourcePause(m_source);
    }
    return alGetError() == AL_NO_ERROR;
  }

  std::atomic<ULONG> m_refs{1};
  IDirectSound8* m_device;
  DWORD m_flags;
  WAVEFORMATEX m_format;
  std::vector<uint8_t> m_bytes;
  ALuint m_alBuffer = 0, m_source = 0;
  ALuint m_effect = 0, m_slot = 0;
  int m_preset = 0;
  bool m_locked = false, m_lost = false;
  int m_refuseRestores = 0, m_restores = 0;
  ALint m_pendingOffset = -1;
  LONG m_volume = 0;
  DWORD m_frequency = 0;
  Settings3D m_settings, m_pending;
  uint32_t m_dirty = 0;
};

// The reverb's interface: a view of its buffer, which it keeps alive.
class Reverb final : public IDirectSoundFXI3DL2Reverb8 {
 public:
  explicit Reverb(SecondaryBuffer* buffer) : m_buffer(buffer) { m_buffer->AddRef(); }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) {
      m_buffer->Release();
      delete this;
    }
    return left;
  }
  HRESULT SetPreset(DWORD preset) override { return m_buffer->SetPreset(preset); }
  HRESULT GetPreset(DWORD* preset) override {
    if (!preset) return DSERR_INVALIDPARAM;
    const int p = m_buffer->Preset();
    if (p < 0) return DSERR_INVALIDCALL;
    *preset = DWORD(p);
    return DS_OK;
  }

 private:
  ~Reverb() = default;
  std::atomic<ULONG> m_refs{1};
  SecondaryBuffer* m_buffer;
};

HRESULT SecondaryBuffer::GetObjectInPath(const GUID& effect, DWORD index, const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (std::memcmp(&effect, &GUID_DSFX_STANDARD_I3DL2REVERB, sizeof(GUID)) || index != 0 || !m_effect)
    return DSERR_CONTROLUNAVAIL;
  if (std::memcmp(&iid, &IID_IDirectSoundFXI3DL2Reverb8, sizeof(GUID))) return E_NOINTERFACE;
  Reverb* reverb = new (std::nothrow) Reverb(this);
  if (!reverb) return E_OUTOFMEMORY;
  *out = static_cast<IDirectSoundFXI3DL2Reverb8*>(reverb);
  return S_OK;
}

SecondaryBuffer* Find(IDirectSoundBuffer* buffer) {
  for (SecondaryBuffer* b : g_buffers)
    if (static_cast<IDirectSoundBuffer*>(b) == buffer) return b;
  return nullptr;
}

}  // namespace

bool dsFinite(std::initializer_list<float> values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

bool dsFormatAccepted(const WAVEFORMATEX& f) {
  return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
         (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 &&
         f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign && f.nSamplesPerSec >= DSBFREQUENCY_MIN &&
         f.nSamplesPerSec <= DSBFREQUENCY_MAX;
}

HRESULT dsCopyFormatOut(const WAVEFORMATEX& from, WAVEFORMATEX* format, DWORD size, DWORD* written) {
  if (!format && !written) return DSERR_INVALIDPARAM;
  if (format) {
    if (size < sizeof(WAVEFORMATEX)) return DSERR_INVALIDPARAM;
    *format = from;
  }
  if (written) *written = sizeof(WAVEFORMATEX);
  return DS_OK;
}

HRESULT dsCreateSecondaryBuffer(IDirectSound8* device, const DSBUFFERDESC* desc, IDirectSoundBuffer** out) {
  const WAVEFORMATEX* f = desc->lpwfxFormat;
  if (!f) return DSERR_INVALIDPARAM;
  if (!dsFormatAccepted(*f)) return DSERR_BADFORMAT;
  // DirectSound's bounds on a buffer's size; a size of whole frames.
  if (desc->dwBufferBytes < 4 || desc->dwBufferBytes > 0x0FFFFFFF || desc->dwBufferBytes % f->nBlockAlign != 0)
    return DSERR_INVALIDPARAM;
  const bool is3D = (desc->dwFlags & DSBCAPS_CTRL3D) != 0;
  // 3D sound is mono; panning has no meaning for it.
  if (is3D && (f->nChannels != 1 || (desc->dwFlags & DSBCAPS_CTRLPAN))) return DSERR_INVALIDPARAM;
  const GUID& algorithm = desc->guid3DAlgorithm;
  const bool knownAlgorithm = !std::memcmp(&algorithm, &DS3DALG_DEFAULT, sizeof(GUID)) ||
                              !std::memcmp(&algorithm, &DS3DALG_NO_VIRTUALIZATION, sizeof(GUID)) ||
                              !std::memcmp(&algorithm, &DS3DALG_HRTF_FULL, sizeof(GUID)) ||
                              !std::memcmp(&algorithm, &DS3DALG_HRTF_LIGHT, sizeof(GUID));
  if (!knownAlgorithm) return DSERR_INVALIDPARAM;
  if (!alcGetCurrentContext()) return DSERR_NODRIVER;
  alGetError();
  SecondaryBuffer* buffer = new (std::nothrow) SecondaryBuffer(device, *desc, *f);
  if (!buffer) return DSERR_OUTOFMEMORY;
  if (!buffer->Valid()) {
    buffer->Release();
    return DSERR_OUTOFMEMORY;
  }
  *out = buffer;
  return DS_OK;
}

void dsCommitSecondaryBuffers(float rolloffFactor) {
  for (SecondaryBuffer* b : g_buffers) b->Commit(rolloffFactor);
}

void dsTestLoseBuffer(IDirectSoundBuffer* buffer, int refusedRestores) {
  if (SecondaryBuffer* b = Find(buffer)) b->Lose(refusedRestores);
}
int dsTestRestoreCount(IDirectSoundBuffer* buffer) {
  SecondaryBuffer* b = Find(buffer);
  return b ? b->Restores() : -1;
}
DWORD dsTestFrequency(IDirectSoundBuffer* buffer) {
  SecondaryBuffer* b = Find(buffer);
  return b ? b->Frequency() : 0;
}
bool dsTestReadSource(IDirectSoundBuffer* buffer, dsOpenALSource& out) {
  SecondaryBuffer* b = Find(buffer);
  if (!b) return false;
  const ALuint s = b->Source();
  alGetError();
  alGetSourcef(s, AL_GAIN, &out.gain);
  alGetSourcef(s, AL_PITCH, &out.pitch);
  alGetSourcefv(s, AL_POSITION, out.position);
  alGetSourcefv(s, AL_VELOCITY, out.velocity);
  alGetSourcef(s, AL_REFERENCE_DISTANCE, &out.referenceDistance);
  alGetSourcef(s, AL_MAX_DISTANCE, &out.maxDistance);
  alGetSourcef(s, AL_ROLLOFF_FACTOR, &out.rolloffFactor);
  alGetSourcef(s, AL_CONE_INNER_ANGLE, &out.coneInner);
  alGetSourcef(s, AL_CONE_OUTER_ANGLE, &out.coneOuter);
  alGetSourcef(s, AL_CONE_OUTER_GAIN, &out.coneOuterGain);
  g_lastError = alGetError();
  return g_lastError == AL_NO_ERROR;
}
int dsTestLastError() { return g_lastError; }
int dsTestReverbPreset(IDirectSoundBuffer* buffer) {
  SecondaryBuffer* b = Find(buffer);
  return b ? b->Preset() : -1;
}
float dsTestReverbDecayTime(IDirectSoundBuffer* buffer) {
  SecondaryBuffer* b = Find(buffer);
  return b ? b->ReverbDecayTime() : 0.0f;
}
