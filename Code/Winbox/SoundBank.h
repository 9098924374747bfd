// Sound banks and sound-effect descriptions: the "QKAudio" type (one sound:
// a 40-byte entry followed by its 16-bit PCM data, read into a 16-byte
// aligned block reached through a one-word holder in the entry's last word)
// and the "SoundEffectDesc" type (20 bytes naming variant sounds with volume
// and pitch ranges). Both are records read in place from overlays; their
// references are address words. Lookups go through the game's overlay set.
#pragma once
#include <cstdint>

#include "core/runtime/fPtr32.h"
#include "core/runtime/fString.h"

struct SoundBankEntry {
  uint8_t unused0;
  uint8_t channels;  // 1 for sounds played in 3D
  uint16_t flags;    // bit 0 looping, bit 11 start without priming
  uint8_t unused4[4];
  uint32_t sampleRate;
  uint32_t frameCount;
  uint32_t dataLength;  // the voice's length in bytes
  uint8_t unused20[16];
  fPtr32<fPtr32<int16_t>> pcm;  // the holder of the PCM block while loaded; the stored word is ignored

  bool Looping() const { return (flags & 1) != 0; }
  bool StartsUnprimed() const { return (flags & 0x800) != 0; }
  // The PCM block, null while the sound is not loaded.
  int16_t* Samples() const { return pcm.Get() ? pcm.Get()->Get() : nullptr; }
  uint64_t PcmBytes() const { return uint64_t(channels) * frameCount * 2; }
};
static_assert(sizeof(SoundBankEntry) == 40, "sound bank entries are 40 bytes");

struct SoundEffectVariant {
  fPtr32<SoundBankEntry> sound;  // null makes a pick fail
  float volumeMin, volumeMax;
  float pitchMin, pitchMax;
};
static_assert(sizeof(SoundEffectVariant) == 20, "variants are 20 bytes");

struct SoundEffectDesc {
  float priorityWeight;
  float minDistance, maxDistance;
  // bit 0 3D; bit 1 never the same variant twice running; bits 3-16 the
  // variant picked last (written at run time); bits 17-30 the variant count.
  uint32_t flags;
  fPtr32<SoundEffectVariant> variants;

  bool Is3D() const { return (flags & 1) != 0; }
  bool NoRepeat() const { return (flags & 2) != 0; }
  uint32_t LastPicked() const { return (flags >> 3) & 0x3FFF; }
  void SetLastPicked(uint32_t index) { flags = (flags & ~(0x3FFFu << 3)) | ((index & 0x3FFF) << 3); }
  uint32_t VariantCount() const { return (flags >> 17) & 0x3FFF; }
  void SetVariantCount(uint32_t count) { flags = (flags & ~(0x3FFFu << 17)) | ((count & 0x3FFF) << 17); }
};
static_assert(sizeof(SoundEffectDesc) == 20, "descriptions are 20 bytes");

// What a play needs, filled by PickSoundVariant and then by the sound pool.
struct SoundPlayParams {
  SoundBankEntry* sound;
  uint8_t is3D;
  uint8_t ignoreFade;  // not scaled by the screen fade's damping
  float priorityWeight;
  float volumeMultiplier;
  float pitchMultiplier;
  float randomVolume;
  float randomPitch;
  float minDistance, maxDistance;
  float position[4];
  SoundEffectDesc* description;
};

// The caller's options of a play. The start values and the controller
// record come with the script library's calls; no play uses them.
struct SoundControllerRecord {
  int32_t padIndex = -1;
  uint8_t flag = 0;
};
struct SoundPlayOptions {
  uint8_t ignoreFade = 0;
  int32_t startValue0 = 1;
  float startValue1 = 0.0f;
  int32_t startValue2 = 0;
  const SoundControllerRecord* controller = nullptr;
};

// Registration of the two types; each init adds one user, each shutdown drops one.
void QKAudioTypeInit();
void QKAudioTypeShutdown();
void SoundEffectDescTypeInit();
void SoundEffectDescTypeShutdown();

// The description named `name` ("name:sfx") in the game's overlay set; null when none.
SoundEffectDesc* FindSoundEffectDesc(const fString& name);
// The loaded sound named `name` ("name:aud") in the game's overlay set; null
// when none is loaded.
SoundBankEntry* FindLoadedSound(const fString& name);

// Clears `out`, picks a variant of the description at random and fills the
// parameters; false (no sound) without a description, variants or sound.
bool PickSoundVariant(SoundEffectDesc* description, const SoundPlayOptions* options, SoundPlayParams& out);
