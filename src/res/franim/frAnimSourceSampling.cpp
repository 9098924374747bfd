#include "res/franim/frAnimSourceSampling.h"

#include <cmath>
#include <cstring>

#include "core/runtime/fMaths.h"
#include "res/franim/frAnimChannelMapping.h"
#include "res/franim/frAnimHierarchyData.h"

namespace {

void SinCos(float angle, float& sn, float& cs) {
  __m128 c;
  sn = _mm_cvtss_f32(FastSinCos(_mm_set_ss(angle), &c));
  cs = _mm_cvtss_f32(c);
}

// The rest pose stands in for keys of a block that did not decode.
bool RestPose(const frAnimPlaybackNode& s, uint32_t bone, bool rotation, float out[4]) {
  if (!frAnimReaderBad(s.reader)) return false;
  const frAnimHierarchyData* h = s.hierarchy;
  float q[4] = {0, 0, 0, 1}, t[4] = {0, 0, 0, 0};
  if (h) h->GetRestPose(bone, q, t);
  std::memcpy(out, rotation ? q : t, 16);
  return true;
}

void Flip(float* v, const uint32_t* mask, int lanes) {
  for (int i = 0; i < lanes; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &v[i], 4);
    bits ^= mask[i];
    std::memcpy(&v[i], &bits, 4);
  }
}

constexpr uint32_t S = 0x80000000u;
constexpr uint32_t kTranslationRows[4][3] = {{0, S, 0}, {S, 0, 0}, {0, 0, S}, {0, S, 0}};
constexpr uint32_t kRotationRows[2][4] = {{0, S, 0, S}, {S, 0, 0, S}};

}  // namespace

void SampleTranslation(const frAnimPlaybackNode& s, uint32_t bone, uint32_t channel, float out[4]) {
  if (RestPose(s, bone, false, out)) return;
  frAnimReadTranslation(s.reader, channel, out);
  if (!s.clip || bone != s.clip->motionTranslationBone) return;
  const float* m = s.cursor.motion;
  float d[4] = {out[0] - m[0], out[1] - m[1], out[2] - m[2], out[3] - m[3]};
  float sn, cs;
  SinCos(-m[3], sn, cs);
  out[0] = cs * d[0] + sn * d[2];
  out[1] = d[1];
  out[2] = cs * d[2] - sn * d[0];
  out[3] = d[3];
}

void SampleRotation(const frAnimPlaybackNode& s, uint32_t bone, uint32_t channel, float out[4]) {
  if (RestPose(s, bone, true, out)) return;
  frAnimReadRotation(s.reader, channel, out);
  if (!s.clip || bone != s.clip->motionYawBone) return;
  float sn, cs;
  SinCos(-s.cursor.motion[3] / 2, sn, cs);
  const float r[4] = {0, sn, 0, cs};
  const float q[4] = {out[0], out[1], out[2], out[3]};
  out[0] = r[3] * q[0] + r[0] * q[3] + r[1] * q[2] - r[2] * q[1];
  out[1] = r[3] * q[1] - r[0] * q[2] + r[1] * q[3] + r[2] * q[0];
  out[2] = r[3] * q[2] + r[0] * q[1] - r[1] * q[0] + r[2] * q[3];
  out[3] = r[3] * q[3] - r[0] * q[0] - r[1] * q[1] - r[2] * q[2];
}

void MirrorTranslation(float v[4], uint32_t bone, uint32_t parent, uint32_t pivot) {
  uint32_t row = 2 * (parent == pivot) + (bone == pivot || parent == 255);
  Flip(v, kTranslationRows[row], 3);
}

void MirrorRotation(float q[4], uint32_t bone, uint32_t parent, uint32_t pivot) {
  float c[4] = {q[0], q[1], q[2], q[3]};
  if (bone == pivot) {
    q[0] = c[2], q[1] = c[3], q[2] = c[0], q[3] = c[1];
  } else if (parent == pivot) {
    q[0] = c[3], q[1] = c[2], q[2] = c[1], q[3] = c[0];
  } else {
    Flip(q, kRotationRows[parent == 255 ? 1 : 0], 4);
  }
}

void MirrorRotationSimple(float q[4], uint32_t parent, uint32_t pivot) {
  Flip(q, kRotationRows[parent == pivot || parent == 255 ? 1 : 0], 4);
}

void BlendSourceTranslation(const frAnimPlaybackNode& s, float w, float running[4], uint32_t channel, int blend,
                            uint32_t bone, uint32_t parent) {
  float v[4];
  SampleTranslation(s, bone, channel, v);
  if (s.cursor.flags & kPlayMirrored) MirrorTranslation(v, bone, parent, uint32_t(s.mirrorPivot));
  for (int i = 0; i < 4; ++i) running[i] = blend ? running[i] + w * (v[i] - running[i]) : v[i];
}

void BlendSourceRotation(const frAnimPlaybackNode& s, float w, float running[4], uint32_t channel, int blend,
                         uint32_t bone, uint32_t parent) {
  float q[4];
  SampleRotation(s, bone, channel, q);
  if (s.cursor.flags & kPlayMirrored) MirrorRotation(q, bone, parent, uint32_t(s.mirrorPivot));
  if (!blend) {
    std::memcpy(running, q, 16);
    return;
  }
  frAnimBlendStep(running, q, w);
}

void WriteSourceFloatTracks(const frAnimPlaybackNode& s, float* output, const frAnimBitSet& skip) {
  const AnimationClip* clip = s.clip;
  if (!clip || !clip->floatTrackCount || !clip->floatTrackIndices) return;
  uint32_t n = clip->floatTrackCount;
  uint32_t limit = s.hierarchy ? s.hierarchy->floatTrackCount : 0;
  float values[256];
  float* scratch = n <= 256 ? values : new float[n];
  frAnimReadFloatTracks(s.reader, scratch);
  AnimChannelMapping* map = s.mapping;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t target = clip->floatTrackIndices[i * 2 + 1];
    if (map) target = target < map->floatCount ? map->FloatMap()[target] : 0xFFFF;
    else if (target == 255) target = 0xFFFF;
    if (target == 0xFFFF || target >= limit || skip.Test(target)) continue;
    output[target] = scratch[i] * s.weight;
  }
  if (scratch != values) delete[] scratch;
}

void WriteSourceVisibility(const frAnimPlaybackNode& s, uint8_t* output) {
  const AnimationClip* clip = s.clip;
  if (!clip || !clip->visibilityCount || !clip->visibilityFlags) return;
  uint32_t n = clip->visibilityCount;
  uint32_t limit = s.hierarchy ? s.hierarchy->visibilityCount : 0;
  uint8_t values[256];
  uint8_t* keys = n <= 256 ? values : new uint8_t[n];
  frAnimReadVisibility(s.reader, keys);
  AnimChannelMapping* map = s.mapping;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t target = clip->visibilityFlags[i];
    if (map) target = target < map->visibilityCount ? map->VisibilityMap()[target] : 0xFFFF;
    else if (target == 255) target = 0xFFFF;
    if (target == 0xFFFF || target >= limit) continue;
    output[target] = keys[i] ? 1 : 0;
  }
  if (keys != values) delete[] keys;
}
