// The Sprite resource ("QK2K", "Sprite", 102) as 2D objects read it: frames
// (a texel rectangle of a texture, a pivot, a world size, hot points and hit
// boxes), named animations with one frame track per facing direction, and
// hot-point names. The loaded block is used in place, so its pointers are
// 32-bit address words; SpriteDataCheck vets a block before anything reads it.
// The words may name records at any byte, so a record is read as a copy
// (fLoadAt, fPtr32::Load) and the operations below run on such copies; the
// addresses they hand out only name records.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/runtime/fPtr32.h"

struct fTextureResource;
class fResHandle;
class fResRecordReader;
class fResType;

struct SpriteHotpoint {
  int16_t x, y;
};
static_assert(sizeof(SpriteHotpoint) == 4);

struct SpriteRect {
  float x0, y0, x1, y1;
};

// Where an object puts its frame's hit boxes: its position, scale, flips and
// turning angle (its draw angle when the sprite turns, else 0).
struct SpritePlacement {
  float x = 0.0f, y = 0.0f;
  float sx = 1.0f, sy = 1.0f;
  float angle = 0.0f;
  bool flipH = false, flipV = false;
};

struct SpriteHitbox {
  enum : uint8_t { kBox = 1, kCircle = 2 };
  uint8_t shape;  // any other shape never collides
  uint8_t unused;
  uint16_t id;
  float x0, y0, x1, y1;  // world units about the pivot, y up

  void GetBounds(float* minX, float* minY, float* maxX, float* maxY) const;
  void GetCentre(float* x, float* y) const;

  // Whether this box of object A and box b of object B overlap (touching is
  // not overlap). Boxes are separated on their four axes; a circle against
  // a box is tested exactly against the box's nearest point.
  bool Overlaps(const SpritePlacement& a, const SpriteHitbox& b, const SpritePlacement& pb) const;
  // A point relative to the object's position, tested unturned; a circle's
  // centre and radius are scaled, its centre mirrored.
  bool ContainsPoint(float px, float py, const SpritePlacement& at) const;
  // The ray S + t d's first meeting with the box (t >= 0; 0 from inside),
  // or -1. The ray turns about the box's unturned centre.
  float RayHit(float sx, float sy, float dx, float dy, const SpritePlacement& at) const;
};
static_assert(sizeof(SpriteHitbox) == 20, "sprite hit box");

struct SpriteFrame {
  fPtr32<fTextureResource> texture;
  uint16_t left, right, top, bottom;  // texels
  int16_t pivotX, pivotY;
  fPtr32<SpriteHotpoint> hotpoints;
  float width, height;  // world size of the texel rectangle
  int32_t hitboxCount;
  fPtr32<SpriteHitbox> hitboxes;

  // The rectangle about the pivot, world units, y up; a rectangle of no
  // texel width (height) has no world width (height).
  SpriteRect GetRect() const;
  void GetHotpoint(const SpriteHotpoint& point, float* x, float* y) const;
};
static_assert(sizeof(SpriteFrame) == 36, "sprite frame");

struct SpriteTrackEntry {
  int32_t frame;
  float duration;
};
static_assert(sizeof(SpriteTrackEntry) == 8, "sprite track entry");

struct SpriteTrack {
  float total;
  float loopStart;
  float loopEnd;
  int32_t entryCount;
  fPtr32<SpriteTrackEntry> entries;

  // The entry shown at the time (wrapped by the total); null without entries.
  const SpriteTrackEntry* EntryAtTime(float time) const;
};
static_assert(sizeof(SpriteTrack) == 20, "sprite track");

struct SpriteAnimation {
  fPtr32<const char> name;
  int32_t directionCount;
  fPtr32<SpriteTrack> tracks;

  // The track of the direction the angle falls in; null with no directions.
  const SpriteTrack* SelectDirection(float angle) const;
};
static_assert(sizeof(SpriteAnimation) == 12, "sprite animation");

// The direction (0..n-1) of an angle among n facings, direction 0 centred
// on angle 0; a non-finite angle selects 0.
int32_t SpriteDirection(float angle, int32_t n);

struct SpriteData {
  uint32_t header;  // bits 0-12 frames, 13-22 animations, 23-30 hot-point names, 31 turn flag
  fPtr32<SpriteFrame> frames;
  fPtr32<SpriteAnimation> animations;
  fPtr32<fPtr32<const char>> hotpointNames;

  int32_t FrameCount() const { return int32_t(header & 0x1FFF); }
  int32_t AnimationCount() const { return int32_t((header >> 13) & 0x3FF); }
  int32_t HotpointNameCount() const { return int32_t((header >> 23) & 0xFF); }
  bool Turns() const { return (header >> 31) != 0; }

  int32_t FindAnimation(const char* name) const;
  int32_t FindHotpoint(const char* name) const;
  const SpriteTrack* GetTrack(int32_t animation, float angle) const;
  const SpriteFrame* GetFrame(int32_t animation, float angle, float time) const;
};
static_assert(sizeof(SpriteData) == 16, "sprite header");

// Whether the reader's record is a whole sprite: every count, address word
// and name lies inside a loaded block (names NUL-terminated there, frame
// indices are not checked: an index outside the frames shows no frame), and
// each frame's texture word is null or a loaded Texture resource. With a
// name, a bad sprite is reported under it.
bool SpriteDataCheck(const fResRecordReader& reader, const char* name);
// The same for a block of `extent` bytes the caller holds: its words may
// point only inside it, so a frame's texture must be null.
bool SpriteDataCheck(const void* block, size_t extent, const char* name);
// The sprite data of a bound handle once vetted; null (reported) for a bad block.
const SpriteData* SpriteDataFromHandle(const fResHandle& handle);

// The counted registrar of the type (start-up and shut-down).
void RegisterSpriteType();
void UnregisterSpriteType();
fResType* SpriteType();
