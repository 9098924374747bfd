// Clip key sampling: the cursor that walks a clip's normalised position
// (key pair, fraction, wrap count, root-motion sample and delta) and the key
// readers that read the keys at the cursor's pair, either straight from the
// clip or from the decoded blocks of the block cache.
#pragma once
#include <cstdint>

#include "res/franim/frAnimClip.h"

enum frAnimCursorFlags : uint32_t {
  kCursorPlayOnce = 1,
  kCursorReversed = 2,
  kCursorMirrored = 4,
};

struct frAnimClipCursor {
  float motion[4];  // X, Y, Z, RotY at the key pair
  float delta[4];   // motion of the last step
  float cycle[4];   // motion at the last key
  const AnimationClip* clip;
  uint32_t flags;
  float position;
  uint32_t motionInfo;  // low 16 bits the first motion track; bits 16-19 X, Y, Z, RotY present
  uint32_t keyA, keyB;
  float fraction;
  int32_t wraps;
};

// The motion-track handles, interned by the module at start-up (null until then).
extern fName frAnimMotionTrackNames[4];

// Places the cursor at position 0 of the clip and stores its whole-cycle motion.
void frAnimCursorInit(frAnimClipCursor& cursor, const AnimationClip* clip, uint32_t flags);
void frAnimCursorSetPosition(frAnimClipCursor& cursor, float position);
// Advances by a normalised step (time x rate / length, Step computes it).
void frAnimCursorStep(frAnimClipCursor& cursor, float step);
float frAnimNormalisedStep(const AnimationClip& clip, float seconds, float rate);
// Key pair and fraction of a position for a clip of n keys (a reversed
// cursor counts keys from the end).
void frAnimKeyPair(float position, uint32_t keys, bool reversed, uint32_t& a, uint32_t& b, float& fraction);
// The RotY-aware interpolation of a motion value.
float frAnimLerpYaw(float a, float b, float fraction);
// The module's one rotation interpolation: q towards r by s, normalised.
void frAnimBlendStep(float q[4], const float r[4], float s);

struct frAnimKeyReaderOps;
struct frAnimKeyReader {
  const AnimationClip* clip = nullptr;
  uint32_t keyA = 0, keyB = 0;
  float fraction = 0;
  AnimBlockEntry* held[2] = {nullptr, nullptr};
  const frAnimKeyReaderOps* ops = nullptr;
};

// rotation (x, y, z, w); translation (x, y, z, w: 0 for direct keys, 1 for
// block keys, the fourth stored lane); scale: orientation and vector.
struct frAnimKeyReaderOps {
  void (*reset)(frAnimKeyReader&, const AnimationClip*);
  void (*acquire)(frAnimKeyReader&, uint32_t a, uint32_t b, float fraction);
  void (*assign)(frAnimKeyReader&, const frAnimKeyReader& other);
  void (*release)(frAnimKeyReader&);
  void (*rotation)(const frAnimKeyReader&, uint32_t channel, float out[4]);
  void (*rotationKey)(const frAnimKeyReader&, uint32_t channel, float out[4]);
  void (*translation)(const frAnimKeyReader&, uint32_t channel, float out[4]);
  void (*translationKey)(const frAnimKeyReader&, uint32_t channel, float out[4]);
  void (*scale)(const frAnimKeyReader&, uint32_t channel, float orientation[4], float vector[4]);
  void (*scaleKey)(const frAnimKeyReader&, uint32_t channel, float orientation[4], float vector[4]);
  void (*floatTracks)(const frAnimKeyReader&, float* out);
  void (*floatTracksKey)(const frAnimKeyReader&, float* out);
  void (*visibility)(const frAnimKeyReader&, uint8_t* out);
  void (*visibilityKey)(const frAnimKeyReader&, uint8_t* out);
};

extern const frAnimKeyReaderOps g_frAnimDirectKeys;
extern const frAnimKeyReaderOps g_frAnimBlockKeys;

// Chooses the implementation by the clip and resets the reader on it.
void frAnimReaderInit(frAnimKeyReader& reader, const AnimationClip* clip);
// Points the reader at the cursor's key pair (acquiring the blocks).
void frAnimReaderRefresh(frAnimKeyReader& reader, const frAnimClipCursor& cursor);
// Reads through the interpolated or single-key entry as the pair chooses.
void frAnimReadRotation(const frAnimKeyReader& reader, uint32_t channel, float out[4]);
void frAnimReadTranslation(const frAnimKeyReader& reader, uint32_t channel, float out[4]);
void frAnimReadScale(const frAnimKeyReader& reader, uint32_t channel, float orientation[4], float vector[4]);
void frAnimReadFloatTracks(const frAnimKeyReader& reader, float* out);
void frAnimReadVisibility(const frAnimKeyReader& reader, uint8_t* out);
// True when a block the reader holds failed to decode (its keys are not the clip's).
bool frAnimReaderBad(const frAnimKeyReader& reader);

// The hierarchy bones, float tracks and visibility flags a clip animates,
// through its channel mapping when it has one; unmapped channels mark nothing.
struct frAnimBitSet;
struct AnimChannelMapping;
struct frAnimHierarchyData;
void frAnimAnimatedChannels(const AnimationClip& clip, const frAnimHierarchyData& hierarchy,
                            AnimChannelMapping* mapping, frAnimBitSet& bones, frAnimBitSet& floats,
                            frAnimBitSet& visibility);
