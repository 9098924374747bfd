// Sound banks and sound-effect descriptions for tests and the fuzz corpus:
// one static-part overlay of "QKAudio" resources (a 40-byte entry with its
// PCM data as the resource's one entry) and "SoundEffectDesc" resources (a
// 20-byte record relocated onto its own variant array block, whose variants
// are relocated onto the entries of the overlay's sounds). An array may be
// placed in a second part, "streamed", which the overlay does not load with
// its static part: fix-ups then reach it and the sounds across the parts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/overlaywriter/OverlayWriter.h"

namespace overlaywriter {

struct Sound {
  std::string name;
  uint8_t channels = 1;
  uint16_t flags = 0;
  uint32_t rate = 44100;
  uint32_t frames = 0;
  uint32_t dataLength = 0; // 0: channels x frames x 2
  std::vector<uint8_t>
      pcm; // the stream entry as stored; empty: sample i of byte i & 0xFF
  int32_t pcmBytes = -1; // -1: channels x frames x 2 bytes of stream
  uint32_t storedWord =
      0x5A5A5A5A; // the entry's last word as the file holds it
};

struct SoundVariant {
  int32_t sound = -1; // index into the overlay's sounds; -1 a null reference
  float volumeMin = 1, volumeMax = 1, pitchMin = 1, pitchMax = 1;
};

struct SoundEffect {
  std::string name;
  float priority = 1, minDistance = 1, maxDistance = 100;
  uint32_t flags = 0; // bits 0-2 and any stored last-picked index (bits 3-16)
  int32_t count = -1; // the stored variant count; -1: the array's length
  std::vector<SoundVariant> variants;
  bool nullArray = false; // the array reference left 0
  bool streamed = false;  // the array in the part "streamed"
  uint32_t arraySkew = 0; // bytes before the array in its block: the format
                          // lets the array lie at any byte
};

// The bytes of a sound's entry record and its PCM stream.
std::vector<uint8_t> SoundEntryBytes(const Sound &s);
std::vector<uint8_t> SoundPcmBytes(const Sound &s);

Overlay SoundOverlay(const std::vector<Sound> &sounds,
                     const std::vector<SoundEffect> &effects);

} // namespace overlaywriter
