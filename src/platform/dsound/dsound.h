// The DirectSound 8 calls the audio layer makes, over OpenAL Soft: the
// device, its capabilities and cooperative level, the primary buffer with its
// format, and the 3D listener. DirectSound's axes are left-handed and
// OpenAL's right-handed, so z of every vector is negated where it crosses to
// OpenAL. Objects are reference counted; Release answers the count left.
#pragma once
#include <cstdint>

#include "platform/wintypes.h"

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_ALLOCATED = HRESULT(0x8878000Au);
constexpr HRESULT DSERR_CONTROLUNAVAIL = HRESULT(0x8878001Eu);
constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DSERR_INVALIDCALL = HRESULT(0x88780032u);
constexpr HRESULT DSERR_PRIOLEVELNEEDED = HRESULT(0x88780046u);
constexpr HRESULT DSERR_BADFORMAT = HRESULT(0x88780064u);
constexpr HRESULT DSERR_NODRIVER = HRESULT(0x88780078u);
constexpr HRESULT DSERR_BUFFERLOST = HRESULT(0x88780096u);
constexpr HRESULT DSERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DSERR_NOINTERFACE = E_NOINTERFACE;

constexpr DWORD DSSCL_NORMAL = 1;
constexpr DWORD DSSCL_PRIORITY = 2;
constexpr DWORD DSSCL_EXCLUSIVE = 3;
constexpr DWORD DSSCL_WRITEPRIMARY = 4;

constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x1;
constexpr DWORD DSBCAPS_STATIC = 0x2;
constexpr DWORD DSBCAPS_CTRL3D = 0x10;
constexpr DWORD DSBCAPS_CTRLFREQUENCY = 0x20;
constexpr DWORD DSBCAPS_CTRLPAN = 0x40;
constexpr DWORD DSBCAPS_CTRLVOLUME = 0x80;
constexpr DWORD DSBCAPS_CTRLFX = 0x200;
constexpr DWORD DSFXR_PRESENT = 0;
constexpr DWORD DSFXR_UNKNOWN = 5;
constexpr DWORD kI3DL2PresetCount = 30;  // the standard reverb's presets, 0 (default) .. 29 (plate)
constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x8000;
constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x10000;

constexpr DWORD DSBPLAY_LOOPING = 0x1;
constexpr DWORD DSBSTATUS_PLAYING = 0x1;
constexpr DWORD DSBSTATUS_BUFFERLOST = 0x2;
constexpr DWORD DSBSTATUS_LOOPING = 0x4;
constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x2;

constexpr LONG DSBVOLUME_MIN = -10000;
constexpr LONG DSBVOLUME_MAX = 0;
constexpr DWORD DSBFREQUENCY_MIN = 100;
constexpr DWORD DSBFREQUENCY_MAX = 200000;
constexpr DWORD DSBFREQUENCY_ORIGINAL = 0;
constexpr DWORD DS3D_MINCONEANGLE = 0;
constexpr DWORD DS3D_MAXCONEANGLE = 360;

constexpr DWORD DS3D_IMMEDIATE = 0;
constexpr DWORD DS3D_DEFERRED = 1;

constexpr DWORD DSCAPS_PRIMARYMONO = 0x1;
constexpr DWORD DSCAPS_PRIMARYSTEREO = 0x2;
constexpr DWORD DSCAPS_PRIMARY8BIT = 0x4;
constexpr DWORD DSCAPS_PRIMARY16BIT = 0x8;
constexpr DWORD DSCAPS_EMULDRIVER = 0x20;
constexpr DWORD DSCAPS_SECONDARYMONO = 0x100;
constexpr DWORD DSCAPS_SECONDARYSTEREO = 0x200;
constexpr DWORD DSCAPS_SECONDARY8BIT = 0x400;
constexpr DWORD DSCAPS_SECONDARY16BIT = 0x800;

constexpr WORD WAVE_FORMAT_PCM = 1;

constexpr GUID DS3DALG_DEFAULT = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID DS3DALG_NO_VIRTUALIZATION = {0xC241333F, 0x1C1B, 0x11D2, {0x94, 0xF5, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};
constexpr GUID DS3DALG_HRTF_FULL = {0xC2413340, 0x1C1B, 0x11D2, {0x94, 0xF5, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};
constexpr GUID DS3DALG_HRTF_LIGHT = {0xC2413342, 0x1C1B, 0x11D2, {0x94, 0xF5, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};
constexpr GUID IID_IDirectSound3DBuffer = {0x279AFA86, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
constexpr GUID GUID_DSFX_STANDARD_I3DL2REVERB = {0xEF985E71, 0xD5C7, 0x42D4, {0xBA, 0x4D, 0x2D, 0x07, 0x3E, 0x2E, 0x96, 0xF4}};
constexpr GUID IID_IDirectSoundFXI3DL2Reverb8 = {0x4B166A6A, 0x0D66, 0x43F3, {0x80, 0xE3, 0xEE, 0x62, 0x80, 0xDE, 0xE1, 0xA4}};
constexpr GUID IID_IDirectSound3DListener = {0x279AFA84, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};

// The device's capabilities: 24 words, the first the record's size (96).
struct DSCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwMinSecondarySampleRate;
  DWORD dwMaxSecondarySampleRate;
  DWORD dwPrimaryBuffers;
  DWORD hardwareCounts[12];  // hardware mixing and 3D buffers: none here
  DWORD dwTotalHwMemBytes;
  DWORD dwFreeHwMemBytes;
  DWORD dwMaxContigFreeHwMemBytes;
  DWORD dwUnlockTransferRateHwBuffers;
  DWORD dwPlayCpuOverheadSwBuffers;
  DWORD reserved[2];
};
static_assert(sizeof(DSCAPS) == 96, "DSCAPS is 96 bytes");

#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");

// A run-time record: its size follows the pointer (36 bytes on 32-bit Windows).
struct DSBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  WAVEFORMATEX* lpwfxFormat;
  GUID guid3DAlgorithm;
};
static_assert(sizeof(DSBUFFERDESC) == 32 + sizeof(void*), "four words, a pointer and a GUID");

struct IDirectSoundBuffer {
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual HRESULT GetFormat(WAVEFORMATEX* format, DWORD size, DWORD* written) = 0;
  virtual HRESULT SetFormat(const WAVEFORMATEX* format) = 0;
  // Secondary buffers only (the primary buffer answers DSERR_INVALIDCALL).
  // Lock covers the whole buffer: offset 0 and the buffer's size, or
  // DSBLOCK_ENTIREBUFFER; the data reaches OpenAL at Unlock.
  virtual HRESULT Lock(DWORD offset, DWORD bytes, void** data1, DWORD* bytes1, void** data2, DWORD* bytes2,
                       DWORD flags) = 0;
  virtual HRESULT Unlock(void* data1, DWORD bytes1, void* data2, DWORD bytes2) = 0;
  virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
  // Stop keeps the play position; the next Play goes on from it.
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetStatus(DWORD* status) = 0;
  virtual HRESULT GetCurrentPosition(DWORD* play, DWORD* write) = 0;
  virtual HRESULT SetCurrentPosition(DWORD position) = 0;
  // Hundredths of a decibel, DSBVOLUME_MIN..DSBVOLUME_MAX.
  virtual HRESULT GetVolume(LONG* volume) = 0;
  virtual HRESULT SetVolume(LONG volume) = 0;
  // Samples a second; DSBFREQUENCY_ORIGINAL restores the format's rate.
  virtual HRESULT SetFrequency(DWORD frequency) = 0;
  virtual HRESULT Restore() = 0;
  // Effects of a buffer made with DSBCAPS_CTRLFX, set while it is stopped:
  // the standard I3DL2 reverb only (count 0 removes them). Each result is
  // DSFXR_PRESENT or DSFXR_UNKNOWN.
  virtual HRESULT SetFX(DWORD count, const GUID* effects, DWORD* results) = 0;
  // The interface of effect number index of the given kind.
  virtual HRESULT GetObjectInPath(const GUID& effect, DWORD index, const GUID& iid, void** out) = 0;

 protected:
  ~IDirectSoundBuffer() = default;
};

// The standard I3DL2 reverb of one buffer.
struct IDirectSoundFXI3DL2Reverb8 {
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // 0 .. kI3DL2PresetCount - 1, in the presets' published order.
  virtual HRESULT SetPreset(DWORD preset) = 0;
  virtual HRESULT GetPreset(DWORD* preset) = 0;

 protected:
  ~IDirectSoundFXI3DL2Reverb8() = default;
};

// A 3D buffer's settings; deferred ones take effect at the listener's commit.
struct IDirectSound3DBuffer {
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT SetPosition(FLOAT x, FLOAT y, FLOAT z, DWORD apply) = 0;
  virtual HRESULT SetVelocity(FLOAT x, FLOAT y, FLOAT z, DWORD apply) = 0;
  virtual HRESULT SetConeOrientation(FLOAT x, FLOAT y, FLOAT z, DWORD apply) = 0;
  // Whole degrees, 0..360, inside not above outside.
  virtual HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply) = 0;
  virtual HRESULT SetConeOutsideVolume(LONG volume, DWORD apply) = 0;
  virtual HRESULT SetMinDistance(FLOAT distance, DWORD apply) = 0;
  virtual HRESULT SetMaxDistance(FLOAT distance, DWORD apply) = 0;

 protected:
  ~IDirectSound3DBuffer() = default;
};

struct IDirectSound3DListener {
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT SetPosition(FLOAT x, FLOAT y, FLOAT z, DWORD apply) = 0;
  virtual HRESULT SetVelocity(FLOAT x, FLOAT y, FLOAT z, DWORD apply) = 0;
  // front, then top
  virtual HRESULT SetOrientation(FLOAT fx, FLOAT fy, FLOAT fz, FLOAT tx, FLOAT ty, FLOAT tz, DWORD apply) = 0;
  virtual HRESULT SetDistanceFactor(FLOAT factor, DWORD apply) = 0;
  virtual HRESULT SetRolloffFactor(FLOAT factor, DWORD apply) = 0;
  virtual HRESULT SetDopplerFactor(FLOAT factor, DWORD apply) = 0;
  virtual HRESULT CommitDeferredSettings() = 0;

 protected:
  ~IDirectSound3DListener() = default;
};

struct IDirectSound8 {
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT GetCaps(DSCAPS* caps) = 0;
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
  virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** out, void* outer) = 0;

 protected:
  ~IDirectSound8() = default;
};

// Opens the default OpenAL device; DSERR_NODRIVER when there is none. Only
// the default device (null) exists.
HRESULT DirectSoundCreate8(const GUID* device, IDirectSound8** out, void* outer);
