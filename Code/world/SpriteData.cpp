// Sprite data: frame maths, direction and time selection, and the vetting
// of a loaded block (outside input) before anything follows its words.
#include "Code/world/SpriteData.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "Code/Game/GameDataResourceType.h"
#include "core/fres/fResHandle.h"
#include "core/fFragment/fTextureResource.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResRecordReader.h"
#include "core/fres/fResSymbolSource.h"
#include "core/runtime/fReport.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 2.0f * kPi;

// Scale of a texel span to world units; 0 for an empty span.
float Per(float world, int32_t texels) { return texels == 0 ? 0.0f : world / float(texels); }

}  // namespace

void SpriteHitbox::GetBounds(float* minX, float* minY, float* maxX, float* maxY) const {
  *minX = x0;
  *minY = y0;
  *maxX = x1;
  *maxY = y1;
}

void SpriteHitbox::GetCentre(float* x, float* y) const {
  *x = (x0 + x1) / 2.0f;
  *y = (y0 + y1) / 2.0f;
}

// ---- hit tests ----

namespace {

struct V2 {
  float x, y;
};

V2 Turn(V2 v, float c, float s) { return {v.x * c - v.y * s, v.x * s + v.y * c}; }

// The box's centre mirrored by the flips and scaled, about the pivot.
V2 PlacedCentre(const SpriteHitbox& box, const SpritePlacement& at) {
  float cx, cy;
  box.GetCentre(&cx, &cy);
  if (at.flipH) cx = -cx;
  if (at.flipV) cy = -cy;
  return {cx * at.sx, cy * at.sy};
}

// Half extents; a negative scale mirrors the box, it does not turn it inside out.
V2 HalfExtents(const SpriteHitbox& box, const SpritePlacement& at) {
  return {std::fabs((box.x1 - box.x0) * at.sx) / 2.0f, std::fabs((box.y1 - box.y0) * at.sy) / 2.0f};
}

bool BoxesOverlap(V2 d, V2 eA, float angleA, V2 eB, float angleB) {
  const float phi = angleB - angleA;
  const float c = std::fabs(std::cos(phi)), s = std::fabs(std::sin(phi));
  const V2 dA = angleA == 0.0f ? d : Turn(d, std::cos(angleA), -std::sin(angleA));
  if (std::fabs(dA.x) >= eA.x + eB.x * c + eB.y * s || std::fabs(dA.y) >= eA.y + eB.y * c + eB.x * s) return false;
  if (angleA == angleB) return true;
  const V2 dB = angleB == 0.0f ? d : Turn(d, std::cos(angleB), -std::sin(angleB));
  if (std::fabs(dB.x) >= eB.x + eA.x * c + eA.y * s) return false;
  return std::fabs(dB.y) < eB.y + eA.y * c + eA.x * s;
}

// d = circle centre - box centre.
bool CircleOverlapsBox(V2 d, float r, V2 e, float angle) {
  const V2 local = angle == 0.0f ? d : Turn(d, std::cos(angle), -std::sin(angle));
  const float ax = std::fabs(local.x), ay = std::fabs(local.y);
  if (ax < e.x && ay < e.y) return true;
  const float gx = std::fmax(ax - e.x, 0.0f), gy = std::fmax(ay - e.y, 0.0f);
  return gx * gx + gy * gy < r * r;
}

}  // namespace

bool SpriteHitbox::Overlaps(const SpritePlacement& pa, const SpriteHitbox& b, const SpritePlacement& pb) const {
  const bool boxA = shape == kBox, boxB = b.shape == kBox;
  if ((!boxA && shape != kCircle) || (!boxB && b.shape != kCircle)) return false;
  const V2 ca = Turn(PlacedCentre(*this, pa), std::cos(pa.angle), std::sin(pa.angle));
  const V2 cb = Turn(PlacedCentre(b, pb), std::cos(pb.angle), std::sin(pb.angle));
  const V2 d{pa.x - pb.x + ca.x - cb.x, pa.y - pb.y + ca.y - cb.y};
  const V2 eA = HalfExtents(*this, pa), eB = HalfExtents(b, pb);
  if (boxA && boxB) return BoxesOverlap(d, eA, pa.angle, eB, pb.angle);
  if (!boxA && boxB) return CircleOverlapsBox(d, eA.x, eB, pb.angle);
  if (boxA) return CircleOverlapsBox(V2{-d.x, -d.y}, eB.x, eA, pa.angle);
  const float r = eA.x + eB.x;
  return d.x * d.x + d.y * d.y < r * r;
}

bool SpriteHitbox::ContainsPoint(float px, float py, const SpritePlacement& at) const {
  if (shape == kBox) {
    float left = x0 * at.sx, right = x1 * at.sx, bottom = y0 * at.sy, top = y1 * at.sy;
    if (at.flipH) left = -left, right = -right;
    if (at.flipV) bottom = -bottom, top = -top;
    return px > std::fmin(left, right) && px < std::fmax(left, right) && py > std::fmin(bottom, top) &&
           py < std::fmax(bottom, top);
  }
  if (shape != kCircle) return false;
  const V2 c = PlacedCentre(*this, at);
  const float r = HalfExtents(*this, at).x;
  return (px - c.x) * (px - c.x) + (py - c.y) * (py - c.y) < r * r;
}

float SpriteHitbox::RayHit(float sx, float sy, float dx, float dy, const SpritePlacement& at) const {
  const float dd = dx * dx + dy * dy;
  if (!(dd > 0.0f)) return -1.0f;  // a ray without direction meets nothing
  const V2 centre = PlacedCentre(*this, at);
  const V2 k{at.x + centre.x, at.y + centre.y};
  if (shape == kCircle) {
    const float p = ((k.x - sx) * dx + (k.y - sy) * dy) / dd;
    const float qx = sx + p * dx - k.x, qy = sy + p * dy - k.y;
    const float q2 = qx * qx + qy * qy;
    const float r = HalfExtents(*this, at).x;
    if (!(q2 < r * r)) return -1.0f;
    const float root = std::sqrt((r * r - q2) / dd);
    if (p > 0.0f) return std::fmax(p - root, 0.0f);
    const float t = p + root;
    return t >= 0.0f ? 0.0f : -1.0f;  // behind the start unless the start is inside
  }
  if (shape != kBox) return -1.0f;
  const float w = std::fabs((x1 - x0) * at.sx), h = std::fabs((y1 - y0) * at.sy);
  if (!(w > 0.0f) || !(h > 0.0f)) return -1.0f;
  const float c = std::cos(at.angle), s = -std::sin(at.angle);
  const V2 start = Turn(V2{sx - k.x, sy - k.y}, c, s), dir = Turn(V2{dx, dy}, c, s);
  const float u = start.x / w + 0.5f, v = start.y / h + 0.5f, du = dir.x / w, dv = dir.y / h;
  if (u > 0.0f && u < 1.0f && v > 0.0f && v < 1.0f) return 0.0f;
  constexpr float kSlack = 0.00001f;
  float best = -1.0f;
  auto consider = [&](float t, float other) {
    if (t >= 0.0f && other > -kSlack && other < 1.0f + kSlack && (best < 0.0f || t < best)) best = t;
  };
  if (du != 0.0f && u <= 1.0f) consider(-u / du, v - u / du * dv);
  if (du != 0.0f && u >= 0.0f) consider((1.0f - u) / du, v + (1.0f - u) / du * dv);
  if (dv != 0.0f && v <= 1.0f) consider(-v / dv, u - v / dv * du);
  if (dv != 0.0f && v >= 0.0f) consider((1.0f - v) / dv, u + (1.0f - v) / dv * du);
  return best;
}

SpriteRect SpriteFrame::GetRect() const {
  const float sx = Per(width, int32_t(right) - int32_t(left));
  const float sy = Per(height, int32_t(bottom) - int32_t(top));
  return {float(int32_t(left) - pivotX) * sx, float(pivotY - int32_t(bottom)) * sy,
          float(int32_t(right) - pivotX) * sx, float(pivotY - int32_t(top)) * sy};
}

void SpriteFrame::GetHotpoint(const SpriteHotpoint& point, float* x, float* y) const {
  *x = float(point.x - pivotX) * Per(width, int32_t(right) - int32_t(left));
  *y = float(pivotY - point.y) * Per(height, int32_t(bottom) - int32_t(top));
}

const SpriteTrackEntry* SpriteTrack::EntryAtTime(float time) const {
  if (entryCount <= 0) return nullptr;
  // A total of 0 or less, or not finite, cannot wrap: the first entry.
  if (!(total > 0.0f) || !std::isfinite(total) || !std::isfinite(time)) return entries.Get();
  float t = time;
  if (t > total || t < 0.0f) t -= std::floor(t / total) * total;
  int32_t i = 0;
  for (float d; i + 1 < entryCount && t > (d = entries.Load(i).duration); ++i) t -= d;
  return entries.Get() + i;
}

int32_t SpriteDirection(float angle, int32_t n) {
  if (n <= 1 || !std::isfinite(angle)) return 0;
  float a = angle + kPi / float(n);
  if (a < 0.0f) a = (std::floor(a * (-1.0f / kTwoPi)) + 1.0f) * kTwoPi + a;
  const int64_t d = int64_t(std::floor(a * float(n) * (1.0f / kTwoPi)));
  return int32_t(((d % n) + n) % n);
}

const SpriteTrack* SpriteAnimation::SelectDirection(float angle) const {
  if (directionCount <= 0) return nullptr;
  return tracks.Get() + SpriteDirection(angle, directionCount);
}

int32_t SpriteData::FindAnimation(const char* name) const {
  for (int32_t i = 0; i < AnimationCount(); ++i)
    if (std::strcmp(animations.Load(i).name.Get(), name) == 0) return i;
  return -1;
}

int32_t SpriteData::FindHotpoint(const char* name) const {
  for (int32_t i = 0; i < HotpointNameCount(); ++i)
    if (std::strcmp(hotpointNames.Load(i).Get(), name) == 0) return i;
  return -1;
}

const SpriteTrack* SpriteData::GetTrack(int32_t animation, float angle) const {
  if (animation < 0 || animation >= AnimationCount()) return nullptr;
  return animations.Load(animation).SelectDirection(angle);
}

const SpriteFrame* SpriteData::GetFrame(int32_t animation, float angle, float time) const {
  const SpriteTrack* track = GetTrack(animation, angle);
  const SpriteTrackEntry* entry = track ? fLoadAt(track).EntryAtTime(time) : nullptr;
  const int32_t frame = entry ? fLoadAt(entry).frame : -1;
  if (frame < 0 || frame >= FrameCount()) return nullptr;
  return frames.Get() + frame;
}

// ---- vetting ----

namespace {

bool Bad(const char* name, const char* what, const fResRecordReader& reader) {
  if (name) fERROR("Sprite", "Sprite \"%s\" is damaged: %s (%s)", name, what, reader.Why());
  return false;
}

// An address word of `count` records, refused for a negative count.
bool Records(const fResRecordReader& r, size_t word, int64_t count, size_t size, fResSpan* out) {
  return count >= 0 && r.Range(word, uint64_t(count), size, out);
}

}  // namespace

bool SpriteDataCheck(const fResRecordReader& r, const char* name) {
  const SpriteData* data = r.Record<SpriteData>();
  if (!data) return Bad(name, "shorter than its header", r);
  fResSpan frames, animations, names;
  if (!Records(r, offsetof(SpriteData, frames), data->FrameCount(), sizeof(SpriteFrame), &frames))
    return Bad(name, "frames outside the block", r);
  if (!Records(r, offsetof(SpriteData, animations), data->AnimationCount(), sizeof(SpriteAnimation), &animations))
    return Bad(name, "animations outside the block", r);
  if (!Records(r, offsetof(SpriteData, hotpointNames), data->HotpointNameCount(), sizeof(uint32_t), &names))
    return Bad(name, "hot-point names outside the block", r);
  for (int32_t i = 0; i < data->HotpointNameCount(); ++i)
    if (!r.At(names.Element(uint64_t(i), 4)).Name(0)) return Bad(name, "a hot-point name outside the block", r);
  const fResType* textures = fResKitTypeGet(kResTypeTexture);
  for (int32_t f = 0; f < data->FrameCount(); ++f) {
    const fResRecordReader frame = r.At(frames.Element(uint64_t(f), sizeof(SpriteFrame)));
    const SpriteFrame record = fLoadAt(frame.Record<SpriteFrame>());
    // The renderer reads the texture's header and its device texture.
    if (record.texture.Word() &&
        !(textures && frame.Address(offsetof(SpriteFrame, texture), sizeof(fTextureResource), nullptr, textures)))
      return Bad(name, "a frame's texture is no loaded texture", frame);
    if (!Records(frame, offsetof(SpriteFrame, hotpoints), data->HotpointNameCount(), sizeof(SpriteHotpoint), nullptr))
      return Bad(name, "hot points outside the block", frame);
    if (!Records(frame, offsetof(SpriteFrame, hitboxes), record.hitboxCount, sizeof(SpriteHitbox), nullptr))
      return Bad(name, "hit boxes outside the block", frame);
  }
  for (int32_t a = 0; a < data->AnimationCount(); ++a) {
    const fResRecordReader animation = r.At(animations.Element(uint64_t(a), sizeof(SpriteAnimation)));
    const SpriteAnimation record = fLoadAt(animation.Record<SpriteAnimation>());
    if (!animation.Name(offsetof(SpriteAnimation, name))) return Bad(name, "an animation name outside the block", animation);
    fResSpan tracks;
    if (!Records(animation, offsetof(SpriteAnimation, tracks), record.directionCount, sizeof(SpriteTrack), &tracks))
      return Bad(name, "tracks outside the block", animation);
    for (int32_t d = 0; d < record.directionCount; ++d) {
      const fResRecordReader track = r.At(tracks.Element(uint64_t(d), sizeof(SpriteTrack)));
      if (!Records(track, offsetof(SpriteTrack, entries), fLoadAt(track.Record<SpriteTrack>()).entryCount,
                   sizeof(SpriteTrackEntry), nullptr))
        return Bad(name, "track entries outside the block", track);
    }
  }
  return true;
}

bool SpriteDataCheck(const void* block, size_t extent, const char* name) {
  return SpriteDataCheck(fResRecordReader(block, extent), name);
}

const SpriteData* SpriteDataFromHandle(const fResHandle& handle) {
  const void* block = handle.Data();
  if (!block) return nullptr;
  const fResRecordReader reader = fResRecordReader::Loaded(block);
  if (!reader.Valid()) return nullptr;
  if (!SpriteDataCheck(reader, handle.Name().CStr())) return nullptr;
  return static_cast<const SpriteData*>(block);
}

void RegisterSpriteType() { fResKitTypeStart(kResTypeSprite, &MakeGameDataResourceType); }
void UnregisterSpriteType() { fResKitTypeStop(kResTypeSprite); }
fResType* SpriteType() { return fResKitTypeGet(kResTypeSprite); }
