// The audio layer's device and listener: one DirectSound device, one primary
// buffer fixed at 44100 Hz 16-bit stereo, one 3D listener, started once and
// never shut down. Without a device the layer runs "audio off": every later
// buffer request gets the silent null buffer and nothing else changes. A
// sound device problem never ends the game; only a second start-up does.
#pragma once
#include <cstdint>

#include "core/runtime/fString.h"

struct IDirectSound8;

struct AudioInitResult {
  bool success;
  fString message;  // empty on success
};

// Start-up, once; a second call is a fatal report.
AudioInitResult Audio_InternalInitialise();
// Creates the primary buffer, sets its format and takes its listener.
AudioInitResult CreatePrimaryBuffer();
// Drops the listener and the primary buffer and creates them again (the
// lost-buffer recovery of the sound buffers); the result is dropped.
void Audio_RecreatePrimaryBuffer();
// Steps the voices, then commits the listener frame as one deferred batch.
void Audio_Update(float dt);

// The listener frame: position and rows R, U, F (4 floats each).
void Audio_SetCamera(const float position[4], const float rows[3][4]);
// The avatar's position and the listener's velocity; from the first call on,
// DirectSound applies no roll-off and no doppler (the buffers do).
void Audio_SetAvatar(const float position[4], const float velocity[4]);
// 0 effects off; 14..43 effects on with I3DL2 preset mode - 14; any other
// mode effects on with the preset kept. Answers mode - 14.
int32_t Audio_SetEnvironment(int32_t mode);

// What the sound buffers read.
bool Audio_IsOff();
bool Audio_EffectsOn();
int32_t Audio_ReverbPreset();
bool Audio_AvatarMode();
const float* Audio_AvatarPosition();  // 4 floats
const float* Audio_ListenerVelocity();  // 4 floats
const float (*Audio_ListenerRows())[4];  // R, U, F
// Whether the game window has the keyboard focus (sounds are silent without it).
bool Audio_HasFocus();
IDirectSound8* Audio_Device();        // null without one
constexpr float kAudioDistanceFactor = 1.0f, kAudioRolloffFactor = 1.0f, kAudioDopplerFactor = 1.0f;

// A component whose exponent bits are all ones (infinity, NaN) becomes 0.
float Audio_SafeFloat(float value);
// A vector of four as DirectSound takes it: three safe components, the fourth dropped.
struct AudioVector3 {
  float x, y, z;
};
AudioVector3 Audio_SafeVector(const float v[4]);

// Tests only: releases the device and returns the module to its state at
// program start, so one test program can start the layer more than once.
void Audio_TestReset();
// Tests only: 1 or 0 answers Audio_HasFocus so; -1 asks the window again.
void Audio_TestSetFocus(int focus);
