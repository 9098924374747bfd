#include "res/franim/frAnimKeyReader.h"

#include <cmath>

#include "core/runtime/fRotation.h"
#include "res/franim/frAnimBitSet.h"
#include "res/franim/frAnimBlockCache.h"
#include "res/franim/frAnimChannelMapping.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimKeyCodec.h"

fName frAnimMotionTrackNames[4];

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kDirectRotation = 1.0f / 16384.0f;
constexpr float kBlockUnit = 1.0f / 32767.0f;

void Zero(float v[4]) { v[0] = v[1] = v[2] = v[3] = 0; }

// A length that is zero, not a number or past the float range gives the
// identity; one test of the scale covers all four lanes.
void Normalise(float q[4]) {
  float len = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  float inv = 1.0f / std::sqrt(len);
  if (!(inv > 0 && inv <= 3.4e38f)) return QuatSetIdentity(q);
  for (int i = 0; i < 4; ++i) q[i] *= inv;
}

void Lerp(float a[4], const float b[4], float f, int lanes) {
  for (int i = 0; i < lanes; ++i) a[i] += (b[i] - a[i]) * f;
}

// ---- motion tracks ----

uint32_t MotionInfo(const AnimationClip& clip) {
  frAnimMotionTracks t = frAnimScanMotionTracks(clip, frAnimMotionTrackNames);
  return t.first | (uint32_t(t.mask) << 16);
}

// The motion vector at a key pair; zero for lanes without a track. The
// tracks follow one another among the named floats from the first one found.
void MotionAt(const frAnimClipCursor& c, uint32_t a, uint32_t b, float f, float out[4]) {
  Zero(out);
  const AnimationClip& clip = *c.clip;
  uint32_t first = c.motionInfo & 0xFFFF;
  if (first == kAnimNoIndex || !clip.namedFloatKeys || clip.keyCount == 0) return;
  const float* keys = clip.namedFloatKeys;
  uint32_t n = clip.namedFloatCount;
  a = a < clip.keyCount ? a : clip.keyCount - 1;
  b = b < clip.keyCount ? b : clip.keyCount - 1;
  uint32_t track = first;
  for (uint32_t lane = 0; lane < 4; ++lane) {
    if (!(c.motionInfo & (1u << (16 + lane)))) continue;
    if (track >= n) break;
    float ka = keys[a * n + track], kb = keys[b * n + track];
    out[lane] = lane == 3 ? frAnimLerpYaw(ka, kb, f) : ka + (kb - ka) * f;
    ++track;
  }
  if (c.flags & kCursorMirrored) out[0] = -out[0], out[3] = -out[3];
}

// A rigid motion in the horizontal plane: rotation about the vertical axis
// by yaw, then translation.
struct Rigid {
  float t[3];
  float yaw;
};
Rigid Compose(const Rigid& outer, const Rigid& inner) {  // inner applied first
  float c = std::cos(outer.yaw), s = std::sin(outer.yaw);
  Rigid r;
  r.t[0] = c * inner.t[0] + s * inner.t[2] + outer.t[0];
  r.t[1] = inner.t[1] + outer.t[1];
  r.t[2] = -s * inner.t[0] + c * inner.t[2] + outer.t[2];
  r.yaw = outer.yaw + inner.yaw;
  return r;
}
Rigid Inverse(const Rigid& m) {
  float c = std::cos(m.yaw), s = std::sin(m.yaw);
  Rigid r;
  r.t[0] = -(c * m.t[0] - s * m.t[2]);
  r.t[1] = -m.t[1];
  r.t[2] = -(s * m.t[0] + c * m.t[2]);
  r.yaw = -m.yaw;
  return r;
}
Rigid FromVector(const float v[4]) { return Rigid{{v[0], v[1], v[2]}, v[3]}; }

void Resample(frAnimClipCursor& c, bool step) {
  uint32_t oldA = c.keyA, oldB = c.keyB;
  float oldF = c.fraction;
  float before[4] = {c.motion[0], c.motion[1], c.motion[2], c.motion[3]};
  frAnimKeyPair(c.position, c.clip ? c.clip->keyCount : 0, c.flags & kCursorReversed, c.keyA, c.keyB, c.fraction);
  if (c.clip) MotionAt(c, c.keyA, c.keyB, c.fraction, c.motion);
  Zero(c.delta);
  if (!step || (oldA == c.keyA && oldB == c.keyB && oldF == c.fraction && c.wraps == 0)) return;
  Rigid chain = FromVector(before);
  Rigid end = FromVector(c.motion);
  Rigid cycle = FromVector(c.cycle);
  Rigid total = Rigid{{0, 0, 0}, 0};
  for (int32_t i = 0; i < c.wraps; ++i) total = Compose(total, cycle);
  total = Compose(Compose(Inverse(chain), total), end);
  c.delta[0] = total.t[0], c.delta[1] = total.t[1], c.delta[2] = total.t[2], c.delta[3] = total.yaw;
}

}  // namespace

float frAnimLerpYaw(float a, float b, float f) {
  if (std::fabs(a - b) > kPi && a * b < 0) b += a > 0 ? 2 * kPi : -2 * kPi;
  return a + (b - a) * f;
}

void frAnimBlendStep(float q[4], const float r0[4], float s) {
  float r[4] = {r0[0], r0[1], r0[2], r0[3]};
  float dot = q[0] * r[0] + q[1] * r[1] + q[2] * r[2] + q[3] * r[3];
  if (dot < 0) {
    for (float& v : r) v = -v;
    dot = -dot;
  }
  float k = 0.45f * (1 - 0.9f * dot) * (1 - 0.9f * dot);
  float t = s * (s * (2 * k * s - 3 * k) + 1 + k);
  for (int i = 0; i < 4; ++i) q[i] += (r[i] - q[i]) * t;
  Normalise(q);
}

void frAnimKeyPair(float position, uint32_t keys, bool reversed, uint32_t& a, uint32_t& b, float& fraction) {
  a = b = 0, fraction = 0;
  if (keys <= 1) return;
  float p = reversed ? 1 - position : position;
  if (!(p > 0)) p = 0;
  if (p > 1) p = 1;
  float k = p * float(keys - 1);
  uint32_t i = uint32_t(std::floor(k));
  if (i > keys - 1) i = keys - 1;
  float f = k - float(i);
  if (f > 0.999f) {
    a = b = i + 1 < keys ? i + 1 : keys - 1;
  } else if (f < 0.001f || i + 1 >= keys) {
    a = b = i;
  } else {
    a = i, b = i + 1, fraction = f;
  }
  if (reversed) a = keys - 1 - a, b = keys - 1 - b;
}

float frAnimNormalisedStep(const AnimationClip& clip, float seconds, float rate) {
  return clip.duration > 0 ? seconds * rate / clip.duration : 0.0f;
}

void frAnimCursorInit(frAnimClipCursor& c, const AnimationClip* clip, uint32_t flags) {
  c = frAnimClipCursor{};
  c.clip = clip;
  c.flags = flags;
  c.motionInfo = clip ? MotionInfo(*clip) : kAnimNoIndex;
  if (clip && clip->keyCount) MotionAt(c, clip->keyCount - 1, clip->keyCount - 1, 0, c.cycle);
  frAnimCursorSetPosition(c, 0);
}

void frAnimCursorSetPosition(frAnimClipCursor& c, float position) {
  c.position = position < 0 ? 0 : (position > 1 ? 1 : position);
  c.wraps = 0;
  Resample(c, false);
}

void frAnimCursorStep(frAnimClipCursor& c, float step) {
  bool reversed = c.flags & kCursorReversed;
  double p = reversed ? 1.0 - c.position : c.position;
  double d = p + step;
  if (c.flags & kCursorPlayOnce) {
    p = d < 1 ? d : 1;
    c.wraps = 0;
  } else {
    double whole = std::floor(d);
    c.wraps = int32_t(whole);
    p = d - whole;
  }
  c.position = float(reversed ? 1.0 - p : p);
  Resample(c, true);
}

// ---- direct keys ----

namespace {

void NoReset(frAnimKeyReader& r, const AnimationClip* clip) {
  r.clip = clip, r.keyA = r.keyB = 0, r.fraction = 0;
}
void DirectAcquire(frAnimKeyReader& r, uint32_t a, uint32_t b, float f) { r.keyA = a, r.keyB = b, r.fraction = f; }
void DirectAssign(frAnimKeyReader& r, const frAnimKeyReader& o) {
  r.clip = o.clip, r.keyA = o.keyA, r.keyB = o.keyB, r.fraction = o.fraction;
}
void NoRelease(frAnimKeyReader&) {}

bool KeyOk(const frAnimKeyReader& r, uint32_t key) { return r.clip && key < r.clip->keyCount; }

void DirectQuat(const int16_t* keys, uint32_t count, uint32_t channel, uint32_t key, float out[4]) {
  const int16_t* q = keys + (uint64_t(key) * count + channel) * 4;
  for (int i = 0; i < 4; ++i) out[i] = q[i] * kDirectRotation;
}
void DirectRotationKey(const frAnimKeyReader& r, uint32_t ch, float out[4]) {
  if (!KeyOk(r, r.keyA) || ch >= r.clip->rotationCount || !r.clip->rotationKeys) return QuatSetIdentity(out);
  DirectQuat(r.clip->rotationKeys, r.clip->rotationCount, ch, r.keyA, out);
}
void DirectRotation(const frAnimKeyReader& r, uint32_t ch, float out[4]) {
  if (!KeyOk(r, r.keyA) || !KeyOk(r, r.keyB) || ch >= r.clip->rotationCount || !r.clip->rotationKeys)
    return QuatSetIdentity(out);
  float b[4];
  DirectQuat(r.clip->rotationKeys, r.clip->rotationCount, ch, r.keyA, out);
  DirectQuat(r.clip->rotationKeys, r.clip->rotationCount, ch, r.keyB, b);
  frAnimBlendStep(out, b, r.fraction);
}
void DirectVector(const float* keys, uint32_t count, uint32_t ch, uint32_t key, float out[4]) {
  const float* v = keys + (uint64_t(key) * count + ch) * 3;
  out[0] = v[0], out[1] = v[1], out[2] = v[2], out[3] = 0;
}
void DirectTranslationKey(const frAnimKeyReader& r, uint32_t ch, float out[4]) {
  if (!KeyOk(r, r.keyA) || ch >= r.clip->translationCount || !r.clip->translationKeys) return Zero(out);
  DirectVector(r.clip->translationKeys, r.clip->translationCount, ch, r.keyA, out);
}
void DirectTranslation(const frAnimKeyReader& r, uint32_t ch, float out[4]) {
  if (!KeyOk(r, r.keyA) || !KeyOk(r, r.keyB) || ch >= r.clip->translationCount || !r.clip->translationKeys)
    return Zero(out);
  float b[4];
  DirectVector(r.clip->translationKeys, r.clip->translationCount, ch, r.keyA, out);
  DirectVector(r.clip->translationKeys, r.clip->translationCount, ch, r.keyB, b);
  Lerp(out, b, r.fraction, 3);
}
void DirectScaleAt(const frAnimKeyReader& r, uint32_t ch, uint32_t key, float o[4], float v[4]) {
  QuatSetIdentity(o);
  v[0] = v[1] = v[2] = 1, v[3] = 0;
  if (!KeyOk(r, key) || ch >= r.clip->scaleCount) return;
  if (r.clip->scaleOrientationKeys) DirectQuat(r.clip->scaleOrientationKeys, r.clip->scaleCount, ch, key, o);
  if (r.clip->scaleKeys) DirectVector(r.clip->scaleKeys, r.clip->scaleCount, ch, key, v);
}
void DirectScaleKey(const frAnimKeyReader& r, uint32_t ch, float o[4], float v[4]) { DirectScaleAt(r, ch, r.keyA, o, v); }
void DirectScale(const frAnimKeyReader& r, uint32_t ch, float o[4], float v[4]) {
  float ob[4], vb[4];
  DirectScaleAt(r, ch, r.keyA, o, v);
  DirectScaleAt(r, ch, r.keyB, ob, vb);
  frAnimBlendStep(o, ob, r.fraction);
  Lerp(v, vb, r.fraction, 3);
}
void DirectFloatsAt(const frAnimKeyReader& r, uint32_t key, float* out) {
  uint32_t n = r.clip ? r.clip->floatTrackCount : 0;
  for (uint32_t i = 0; i < n; ++i)
    out[i] = KeyOk(r, key) && r.clip->floatTrackKeys ? r.clip->floatTrackKeys[uint64_t(key) * n + i] : 0.0f;
}
void DirectFloatsKey(const frAnimKeyReader& r, float* out) { DirectFloatsAt(r, r.keyA, out); }
void DirectFloats(const frAnimKeyReader& r, float* out) {
  uint32_t n = r.clip ? r.clip->floatTrackCount : 0;
  DirectFloatsAt(r, r.keyA, out);
  for (uint32_t i = 0; i < n; ++i) {
    float kb = KeyOk(r, r.keyB) && r.clip->floatTrackKeys ? r.clip->floatTrackKeys[uint64_t(r.keyB) * n + i] : 0.0f;
    out[i] += (kb - out[i]) * r.fraction;
  }
}
// Visibility keys stay raw bytes in both kinds of clip; key a decides.
void Visibility(const frAnimKeyReader& r, uint8_t* out) {
  uint32_t n = r.clip ? r.clip->visibilityCount : 0;
  for (uint32_t i = 0; i < n; ++i)
    out[i] = KeyOk(r, r.keyA) && r.clip->visibilityKeys ? r.clip->visibilityKeys[uint64_t(r.keyA) * n + i] : 0;
}

}  // namespace

const frAnimKeyReaderOps g_frAnimDirectKeys = {
    NoReset,        DirectAcquire,       DirectAssign,      NoRelease,      DirectRotation,
    DirectRotationKey, DirectTranslation, DirectTranslationKey, DirectScale, DirectScaleKey,
    DirectFloats,   DirectFloatsKey,     Visibility,        Visibility,
};

// ---- block keys ----

namespace {

AnimBlockEntry* EntryFor(const AnimationClip* clip, uint32_t key) {
  if (!clip || !clip->blockTable) return nullptr;
  AnimBlockTable& t = *clip->blockTable;
  uint32_t block = key / franimcodec::kBlockKeys;
  if (!t.entries || key >= t.keyCount || block >= t.blockCount) return nullptr;
  return &t.entries[block];
}

void BlockRelease(frAnimKeyReader& r) {
  frAnimBlockCache* cache = frAnimGetBlockCache();
  for (AnimBlockEntry*& e : r.held) {
    if (e && cache) cache->Release(e);
    e = nullptr;
  }
}
void BlockReset(frAnimKeyReader& r, const AnimationClip* clip) {
  BlockRelease(r);
  NoReset(r, clip);
}
// New holds are taken before the old ones go, so a block kept across the
// step never drops to no holder.
void BlockAcquire(frAnimKeyReader& r, uint32_t a, uint32_t b, float f) {
  frAnimBlockCache* cache = frAnimGetBlockCache();
  AnimBlockEntry* next[2] = {EntryFor(r.clip, a), EntryFor(r.clip, b)};
  for (AnimBlockEntry* e : next)
    if (e && cache) cache->Acquire(e);
  BlockRelease(r);
  if (cache) r.held[0] = next[0], r.held[1] = next[1];
  r.keyA = a, r.keyB = b, r.fraction = f;
}
void BlockAssign(frAnimKeyReader& r, const frAnimKeyReader& o) {
  frAnimBlockCache* cache = frAnimGetBlockCache();
  for (AnimBlockEntry* e : o.held)
    if (e && cache) cache->Acquire(e);
  BlockRelease(r);
  DirectAssign(r, o);
  r.held[0] = o.held[0], r.held[1] = o.held[1];
}

// The decoded element of a key, or null while the block is not ready.
const int16_t* Element(const frAnimKeyReader& r, uint32_t key, int array, uint32_t channel, uint32_t count,
                       uint32_t width) {
  AnimBlockEntry* e = r.held[key == r.keyA ? 0 : 1];
  if (!e || e != EntryFor(r.clip, key) || channel >= count) return nullptr;
  if (!(e->state & kBlockReady)) return nullptr;
  const int16_t* base = array == 0   ? e->vectors.Get()
                        : array == 1 ? e->rotations.Get()
                        : array == 2 ? e->scalars.Get()
                        : array == 3 ? e->scaleVectors.Get()
                                     : e->scaleOrientations.Get();
  if (!base) return nullptr;
  return base + (uint64_t(key % franimcodec::kBlockKeys) * count + channel) * width;
}

void BlockQuat(const int16_t* q, float out[4]) {
  if (!q) return QuatSetIdentity(out);
  for (int i = 0; i < 4; ++i) out[i] = q[i] * kBlockUnit;
  Normalise(out);
}
void BlockRotationAt(const frAnimKeyReader& r, uint32_t ch, uint32_t key, float out[4]) {
  const AnimBlockTable* t = r.clip ? r.clip->blockTable.Get() : nullptr;
  BlockQuat(t ? Element(r, key, 1, ch, t->rotationCount, 4) : nullptr, out);
}
void BlockRotationKey(const frAnimKeyReader& r, uint32_t ch, float out[4]) { BlockRotationAt(r, ch, r.keyA, out); }
void BlockRotation(const frAnimKeyReader& r, uint32_t ch, float out[4]) {
  float b[4];
  BlockRotationAt(r, ch, r.keyA, out);
  BlockRotationAt(r, ch, r.keyB, b);
  frAnimBlendStep(out, b, r.fraction);
}
void BlockTranslationAt(const frAnimKeyReader& r, uint32_t ch, uint32_t key, float out[4]) {
  Zero(out);
  const AnimBlockTable* t = r.clip ? r.clip->blockTable.Get() : nullptr;
  if (!t || ch >= t->indexCount || !t->indices || !t->biases || !t->scales) return;
  const int16_t* v = Element(r, key, 0, ch, t->vectorCount, 4);
  if (!v) return;
  uint32_t index = t->indices[ch];
  const float* bias = t->biases.Get() + index * 3;
  const float* scale = t->scales.Get() + index * 3;
  for (int i = 0; i < 3; ++i) out[i] = v[i] * kBlockUnit * scale[i] + bias[i];
  out[3] = v[3] * kBlockUnit;
}
void BlockTranslationKey(const frAnimKeyReader& r, uint32_t ch, float out[4]) {
  BlockTranslationAt(r, ch, r.keyA, out);
}
void BlockTranslation(const frAnimKeyReader& r, uint32_t ch, float out[4]) {
  float b[4];
  BlockTranslationAt(r, ch, r.keyA, out);
  BlockTranslationAt(r, ch, r.keyB, b);
  Lerp(out, b, r.fraction, 4);
}
void BlockScaleAt(const frAnimKeyReader& r, uint32_t ch, uint32_t key, float o[4], float v[4]) {
  QuatSetIdentity(o);
  v[0] = v[1] = v[2] = 1, v[3] = 0;
  const AnimBlockTable* t = r.clip ? r.clip->blockTable.Get() : nullptr;
  if (!t) return;
  BlockQuat(Element(r, key, 4, ch, t->scaleCount, 4), o);
  if (const int16_t* s = Element(r, key, 3, ch, t->scaleCount, 4)) {
    for (int i = 0; i < 3; ++i) v[i] = s[i] * kBlockUnit * t->scaleScale[i] + t->scaleBias[i];
    v[3] = s[3] * kBlockUnit;
  }
}
void BlockScaleKey(const frAnimKeyReader& r, uint32_t ch, float o[4], float v[4]) { BlockScaleAt(r, ch, r.keyA, o, v); }
void BlockScale(const frAnimKeyReader& r, uint32_t ch, float o[4], float v[4]) {
  float ob[4], vb[4];
  BlockScaleAt(r, ch, r.keyA, o, v);
  BlockScaleAt(r, ch, r.keyB, ob, vb);
  frAnimBlendStep(o, ob, r.fraction);
  Lerp(v, vb, r.fraction, 4);
}
float BlockScalar(const frAnimKeyReader& r, uint32_t ch, uint32_t key) {
  const AnimBlockTable* t = r.clip->blockTable.Get();
  const int16_t* s = t ? Element(r, key, 2, ch, t->scalarCount, 1) : nullptr;
  return s ? *s * kBlockUnit * t->floatScale : 0.0f;
}
void BlockFloatsKey(const frAnimKeyReader& r, float* out) {
  uint32_t n = r.clip ? r.clip->floatTrackCount : 0;
  for (uint32_t i = 0; i < n; ++i) out[i] = BlockScalar(r, i, r.keyA);
}
void BlockFloats(const frAnimKeyReader& r, float* out) {
  uint32_t n = r.clip ? r.clip->floatTrackCount : 0;
  for (uint32_t i = 0; i < n; ++i) {
    float a = BlockScalar(r, i, r.keyA);
    out[i] = a + (BlockScalar(r, i, r.keyB) - a) * r.fraction;
  }
}

}  // namespace

const frAnimKeyReaderOps g_frAnimBlockKeys = {
    BlockReset,       BlockAcquire,     BlockAssign,         BlockRelease, BlockRotation,
    BlockRotationKey, BlockTranslation, BlockTranslationKey, BlockScale,   BlockScaleKey,
    BlockFloats,      BlockFloatsKey,   Visibility,          Visibility,
};

void frAnimReaderInit(frAnimKeyReader& reader, const AnimationClip* clip) {
  if (reader.ops) reader.ops->release(reader);
  reader.ops = clip && clip->blockTable ? &g_frAnimBlockKeys : &g_frAnimDirectKeys;
  reader.ops->reset(reader, clip);
}

void frAnimReaderRefresh(frAnimKeyReader& reader, const frAnimClipCursor& cursor) {
  if (reader.clip != cursor.clip) frAnimReaderInit(reader, cursor.clip);
  reader.ops->acquire(reader, cursor.keyA, cursor.keyB, cursor.fraction);
}

void frAnimReadRotation(const frAnimKeyReader& r, uint32_t channel, float out[4]) {
  (r.keyA == r.keyB ? r.ops->rotationKey : r.ops->rotation)(r, channel, out);
}
void frAnimReadTranslation(const frAnimKeyReader& r, uint32_t channel, float out[4]) {
  (r.keyA == r.keyB ? r.ops->translationKey : r.ops->translation)(r, channel, out);
}
void frAnimReadScale(const frAnimKeyReader& r, uint32_t channel, float orientation[4], float vector[4]) {
  (r.keyA == r.keyB ? r.ops->scaleKey : r.ops->scale)(r, channel, orientation, vector);
}
void frAnimReadFloatTracks(const frAnimKeyReader& r, float* out) {
  (r.keyA == r.keyB ? r.ops->floatTracksKey : r.ops->floatTracks)(r, out);
}
void frAnimReadVisibility(const frAnimKeyReader& r, uint8_t* out) {
  (r.keyA == r.keyB ? r.ops->visibilityKey : r.ops->visibility)(r, out);
}

bool frAnimReaderBad(const frAnimKeyReader& r) {
  for (AnimBlockEntry* e : r.held)
    if (e && (e->state & kBlockBad)) return true;
  return false;
}

namespace {
uint32_t Routed(uint32_t index, const uint16_t* map, uint32_t mapCount, bool mapped) {
  if (mapped) return index < mapCount ? map[index] : 0xFFFF;
  return index == 255 ? 0xFFFF : index;
}
}  // namespace

void frAnimAnimatedChannels(const AnimationClip& clip, const frAnimHierarchyData& h, AnimChannelMapping* mapping,
                            frAnimBitSet& bones, frAnimBitSet& floats, frAnimBitSet& visibility) {
  bones = floats = visibility = frAnimBitSet{};
  const uint8_t* tables[3] = {clip.rotationBones, clip.translationBones, clip.scaleBones};
  const uint32_t counts[3] = {clip.rotationCount, clip.translationCount, clip.scaleCount};
  for (int k = 0; k < 3; ++k)
    for (uint32_t i = 0; tables[k] && i < counts[k]; ++i) {
      uint32_t bone = Routed(tables[k][i], mapping ? mapping->BoneMap() : nullptr, mapping ? mapping->boneCount : 0,
                             mapping);
      if (bone != 255 && bone != 0xFFFF && bone < h.boneCount) bones.Set(bone);
    }
  for (uint32_t i = 0; clip.floatTrackIndices && i < clip.floatTrackCount; ++i) {
    uint32_t t = Routed(clip.floatTrackIndices[i * 2 + 1], mapping ? mapping->FloatMap() : nullptr,
                        mapping ? mapping->floatCount : 0, mapping);
    if (t != 0xFFFF && t < h.floatTrackCount) floats.Set(t);
  }
  for (uint32_t i = 0; clip.visibilityFlags && i < clip.visibilityCount; ++i) {
    uint32_t v = Routed(clip.visibilityFlags[i], mapping ? mapping->VisibilityMap() : nullptr,
                        mapping ? mapping->visibilityCount : 0, mapping);
    if (v != 0xFFFF && v < h.visibilityCount) visibility.Set(v);
  }
}
