// Switches and records for tests of the audio layer: a device that cannot
// open, calls that fail, and a log of every listener call as the stand-in
// received it, plus what reached OpenAL's listener.
#pragma once
#include <string>
#include <vector>

#include "platform/wintypes.h"

struct IDirectSoundBuffer;

// DirectSoundCreate8 fails as without an OpenAL device.
void dsTestSetNoDevice(bool on);
// GetCaps / SetCooperativeLevel / the primary buffer's SetFormat answer this
// code (S_OK: behave normally).
void dsTestSetCapsResult(HRESULT hr);
void dsTestSetCooperativeResult(HRESULT hr);
void dsTestSetFormatResult(HRESULT hr);
// Every switch off.
void dsTestReset();

// A mix on a stepped clock: devices made from now on (until a null path or
// the reset) mix nothing by themselves; each dsTestMixStep mixes that much
// time of the live device's sound into `wavePath`, a 16-bit stereo WAVE file
// at the primary buffer's rate whose header is brought up to date after each
// step.
// The device cannot open (DSERR_NODRIVER) when the file cannot be made.
void dsTestMixInSteps(const char* wavePath);
void dsTestMixStep(double seconds);

// One listener call: its name, its values (vectors as DirectSound gave them)
// and its apply flag (DS3D_IMMEDIATE or DS3D_DEFERRED; 0 for a commit).
struct dsListenerCall {
  std::string name;
  std::vector<float> values;
  DWORD apply;
};
void dsTestRecordListener(bool on);
std::vector<dsListenerCall> dsTestTakeListenerCalls();

// The cooperative level last set on the live device (0 without one).
DWORD dsTestCooperativeLevel();

// OpenAL's listener now: position, velocity and orientation (at, up) as
// OpenAL holds them; false without a current context.
struct dsOpenALListener {
  float position[3], velocity[3], orientation[6];
  float dopplerFactor, speedOfSound;
};
bool dsTestReadOpenALListener(dsOpenALListener& out);

// Secondary buffers. The buffer answers DSERR_BUFFERLOST from now on; its
// Restore refuses that many times first (-1: always), then succeeds.
void dsTestLoseBuffer(IDirectSoundBuffer* buffer, int refusedRestores);
int dsTestRestoreCount(IDirectSoundBuffer* buffer);  // -1 for no secondary buffer
DWORD dsTestFrequency(IDirectSoundBuffer* buffer);    // the last SetFrequency, 0 before one
// What reached the buffer's OpenAL source.
struct dsOpenALSource {
  float gain, pitch, position[3], velocity[3];
  float referenceDistance, maxDistance, rolloffFactor;
  float coneInner, coneOuter, coneOuterGain;
};
bool dsTestReadSource(IDirectSoundBuffer* buffer, dsOpenALSource& out);
int dsTestLastError();
// The buffer's reverb preset (-1 without a reverb) and the decay time its
// OpenAL reverb effect holds.
int dsTestReverbPreset(IDirectSoundBuffer* buffer);
float dsTestReverbDecayTime(IDirectSoundBuffer* buffer);
