// Between the stand-in's device and its secondary buffers.
#pragma once
#include <initializer_list>

#include "platform/dsound/dsound.h"

// A secondary buffer over one OpenAL buffer and source; it holds a reference
// to the device.
HRESULT dsCreateSecondaryBuffer(IDirectSound8* device, const DSBUFFERDESC* desc, IDirectSoundBuffer** out);
// The listener's commit: every 3D buffer's deferred settings reach OpenAL,
// with the listener's roll-off factor.
void dsCommitSecondaryBuffers(float rolloffFactor);
// A PCM format DirectSound accepts: 8 or 16 bits, mono or stereo, its
// alignment and byte rate consistent, 100..200000 samples a second.
bool dsFormatAccepted(const WAVEFORMATEX& format);
// GetFormat of the primary and secondary buffers: copies the format out when
// the caller's block can hold it, and says how large it is.
HRESULT dsCopyFormatOut(const WAVEFORMATEX& from, WAVEFORMATEX* format, DWORD size, DWORD* written);
// Whether every value is finite: a setter refuses an infinity or a NaN with DSERR_INVALIDPARAM.
bool dsFinite(std::initializer_list<float> values);
