// What one playback source contributes to a pose: its keys at the cursor
// with the clip's root motion taken out of the motion bones, mirrored when
// the source plays mirrored, then started or blended into the running
// values. A block that failed to decode samples as the skeleton's rest pose.
#pragma once
#include <cstdint>

#include "res/franim/frAnimBitSet.h"
#include "res/franim/frAnimPlaybackNode.h"

void SampleTranslation(const frAnimPlaybackNode& source, uint32_t bone, uint32_t channel, float out[4]);
void SampleRotation(const frAnimPlaybackNode& source, uint32_t bone, uint32_t channel, float out[4]);

void MirrorTranslation(float v[4], uint32_t bone, uint32_t parent, uint32_t pivot);
void MirrorRotation(float q[4], uint32_t bone, uint32_t parent, uint32_t pivot);
void MirrorRotationSimple(float q[4], uint32_t parent, uint32_t pivot);

// blend 0 starts the running value; otherwise w is the share of this source.
void BlendSourceTranslation(const frAnimPlaybackNode& source, float w, float running[4], uint32_t channel,
                            int blend, uint32_t bone, uint32_t parent);
void BlendSourceRotation(const frAnimPlaybackNode& source, float w, float running[4], uint32_t channel, int blend,
                         uint32_t bone, uint32_t parent);

// output holds the skeleton's float tracks / visibility flags.
void WriteSourceFloatTracks(const frAnimPlaybackNode& source, float* output, const frAnimBitSet& skip);
void WriteSourceVisibility(const frAnimPlaybackNode& source, uint8_t* output);
