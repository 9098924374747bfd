// Sprite data: frame maths, direction and time selection, and the vetting
// of a loaded block (outside input) before anything follows its words.
#include "Code/world/SpriteData.h"

#include <cmath>
#include <cstring>

#include "Code/Game/GameDataResourceType.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResKitTypes.h"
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
  const SpriteTrackEntry* e = entries.Get();
  // A total of 0 or less, or not finite, cannot wrap: the first entry.
  if (!(total > 0.0f) || !std::isfinite(total) || !std::isfinite(time)) return e;
  float t = time;
  if (t > total || t < 0.0f) t -= std::floor(t / total) * total;
  int32_t i = 0;
  while (i + 1 < entryCount && t > e[i].duration) t -= e[i++].duration;
  return &e[i];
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
  return &tracks.Get()[SpriteDirection(angle, directionCount)];
}

int32_t SpriteData::FindAnimation(const char* name) const {
  for (int32_t i = 0; i < AnimationCount(); ++i)
    if (std::strcmp(animations.Get()[i].name.Get(), name) == 0) return i;
  return -1;
}

int32_t SpriteData::FindHotpoint(const char* name) const {
  for (int32_t i = 0; i < HotpointNameCount(); ++i)
    if (std::strcmp(hotpointNames.Get()[i].Get(), name) == 0) return i;
  return -1;
}

const SpriteTrack* SpriteData::GetTrack(int32_t animation, float angle) const {
  if (animation < 0 || animation >= AnimationCount()) return nullptr;
  return animations.Get()[animation].SelectDirection(angle);
}

const SpriteFrame* SpriteData::GetFrame(int32_t animation, float angle, float time) const {
  const SpriteTrack* track = GetTrack(animation, angle);
  const SpriteTrackEntry* entry = track ? track->EntryAtTime(time) : nullptr;
  if (!entry || entry->frame < 0 || entry->frame >= FrameCount()) return nullptr;
  return &frames.Get()[entry->frame];
}

// ---- vetting ----

namespace {

struct BlockBounds {
  uint64_t begin, end;  // address words

  // Whether `count` records of `size` bytes at the word lie inside.
  bool Holds(uint32_t word, int64_t count, uint64_t size) const {
    if (count < 0) return false;
    if (count == 0) return true;
    return word >= begin && word <= end && uint64_t(count) * size <= end - word;
  }
  bool HoldsName(uint32_t word) const {
    if (word < begin || word >= end) return false;
    return std::memchr(fAddressOf(word), 0, size_t(end - word)) != nullptr;
  }
};

bool Bad(const char* name, const char* what) {
  if (name) fERROR("Sprite", "Sprite \"%s\" is damaged: %s", name, what);
  return false;
}

}  // namespace

bool SpriteDataCheck(const void* block, size_t extent, const char* name) {
  if (!block || extent < sizeof(SpriteData)) return Bad(name, "shorter than its header");
  const BlockBounds in{fAddressWord(block), uint64_t(fAddressWord(block)) + extent};
  const auto* data = static_cast<const SpriteData*>(block);
  if (!in.Holds(data->frames.Word(), data->FrameCount(), sizeof(SpriteFrame)))
    return Bad(name, "frames outside the block");
  if (!in.Holds(data->animations.Word(), data->AnimationCount(), sizeof(SpriteAnimation)))
    return Bad(name, "animations outside the block");
  if (!in.Holds(data->hotpointNames.Word(), data->HotpointNameCount(), sizeof(uint32_t)))
    return Bad(name, "hot-point names outside the block");
  for (int32_t i = 0; i < data->HotpointNameCount(); ++i)
    if (!in.HoldsName(data->hotpointNames.Get()[i].Word())) return Bad(name, "a hot-point name outside the block");
  for (int32_t f = 0; f < data->FrameCount(); ++f) {
    const SpriteFrame& frame = data->frames.Get()[f];
    if (!in.Holds(frame.hotpoints.Word(), data->HotpointNameCount(), sizeof(SpriteHotpoint)))
      return Bad(name, "hot points outside the block");
    if (!in.Holds(frame.hitboxes.Word(), frame.hitboxCount, sizeof(SpriteHitbox)))
      return Bad(name, "hit boxes outside the block");
  }
  for (int32_t a = 0; a < data->AnimationCount(); ++a) {
    const SpriteAnimation& animation = data->animations.Get()[a];
    if (!in.HoldsName(animation.name.Word())) return Bad(name, "an animation name outside the block");
    if (!in.Holds(animation.tracks.Word(), animation.directionCount, sizeof(SpriteTrack)))
      return Bad(name, "tracks outside the block");
    for (int32_t d = 0; d < animation.directionCount; ++d) {
      const SpriteTrack& track = animation.tracks.Get()[d];
      if (!in.Holds(track.entries.Word(), track.entryCount, sizeof(SpriteTrackEntry)))
        return Bad(name, "track entries outside the block");
    }
  }
  return true;
}

const SpriteData* SpriteDataFromHandle(const fResHandle& handle) {
  const void* block = handle.Data();
  if (!block) return nullptr;
  const int64_t extent = handle.Source() ? handle.Source()->DataExtent(handle.Record()) : -1;
  if (extent < 0) return nullptr;
  if (!SpriteDataCheck(block, size_t(extent), handle.Name().CStr())) return nullptr;
  return static_cast<const SpriteData*>(block);
}

void RegisterSpriteType() { fResKitTypeStart(kResTypeSprite, &MakeGameDataResourceType); }
void UnregisterSpriteType() { fResKitTypeStop(kResTypeSprite); }
fResType* SpriteType() { return fResKitTypeGet(kResTypeSprite); }
