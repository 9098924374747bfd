// Sprite data read in place: frame maths, direction and time selection, and
// the vetting of damaged blocks, on blocks from the overlay writer's sprite
// builder laid out in kit memory.
#include "Code/world/SpriteData.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Code/Game/OverlayManager.h"
#include "core/fres/fResHandle.h"
#include "core/runtime/fPtr32.h"
#include "core/runtime/fReport.h"
#include "tests/support/HandLaid.h"
#include "tools/overlaywriter/SpriteBlock.h"

namespace {

using namespace overlaywriter;

constexpr float kPi = 3.14159265f;

// A placed copy of a sprite in kit memory (global new is the kit arena).
class PlacedSprite {
 public:
  explicit PlacedSprite(const SpriteDesc& desc) : PlacedSprite(BuildSpriteBlock(desc)) {}
  explicit PlacedSprite(const SpriteBlock& block) : m_size(block.data.size()) {
    m_memory.reset(new uint8_t[m_size + 1]);
    const std::vector<uint8_t> placed = PlaceSpriteBlock(block, fAddressWord(m_memory.get()));
    std::memcpy(m_memory.get(), placed.data(), m_size);
  }
  const SpriteData* Data() const { return reinterpret_cast<const SpriteData*>(m_memory.get()); }
  uint8_t* Bytes() { return m_memory.get(); }
  size_t Size() const { return m_size; }

 private:
  std::unique_ptr<uint8_t[]> m_memory;
  size_t m_size;
};

SpriteTrackDesc Track(float total, std::vector<std::pair<int32_t, float>> entries) {
  SpriteTrackDesc t;
  t.total = total;
  t.loopEnd = total;
  t.entries = std::move(entries);
  return t;
}

// Frames 0..7; "walk" has one track per direction showing frame d; "run" has
// one track of frames 1, 2, 3 over 0.5, 0.25, 0.25 seconds.
SpriteDesc EightWay() {
  SpriteDesc s;
  s.name = "eight";
  s.hotpointNames = {"hand", "foot"};
  for (int i = 0; i < 8; ++i) {
    SpriteFrameDesc f;
    f.pivotX = 8;
    f.pivotY = 16;
    f.width = f.height = 2;
    f.hotpoints = {{10, 20}, {0, 0}};
    s.frames.push_back(f);
  }
  SpriteAnimationDesc walk{"walk", {}};
  for (int d = 0; d < 8; ++d) walk.tracks.push_back(Track(1, {{d, 1}}));
  s.animations.push_back(walk);
  s.animations.push_back({"run", {Track(1, {{1, 0.5f}, {2, 0.25f}, {3, 0.25f}})}});
  return s;
}

TEST(SpriteData, DirectionsSplitTheCircleAroundDirectionZero) {
  struct Case {
    float angle;
    int32_t n, direction;
  } cases[] = {
      {0.7f, 4, 0},   {0.8f, 4, 1},   {-kPi, 4, 2}, {kPi, 4, 2},          {0.3f, 8, 0},
      {0.5f, 8, 1},   {-0.5f, 8, 7},  {5.0f, 1, 0}, {NAN, 8, 0},          {INFINITY, 4, 0},
      {-20.0f, 4, 3}, {0.0f, 0, 0}, {1.0f, -3, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(SpriteDirection(c.angle, c.n), c.direction) << c.angle << " of " << c.n;
}

// The address words may put every array at any byte: the same sprite with
// its arrays 0 to 3 bytes past a word selects the same frames.
TEST(SpriteData, FramesFollowAngleAndTime) {
  for (uint32_t skew : {0, 1, 2, 3}) {
    SCOPED_TRACE(skew);
    SpriteDesc desc = EightWay();
    desc.skew = skew;
    PlacedSprite sprite(desc);
    const SpriteData* data = sprite.Data();
    ASSERT_TRUE(SpriteDataCheck(data, sprite.Size(), "eight"));
    EXPECT_EQ(data->frames.Word() % 4, skew);
    EXPECT_EQ(data->FrameCount(), 8);
    EXPECT_EQ(data->FindAnimation("run"), 1);
    EXPECT_EQ(data->FindAnimation("Run"), -1);  // names match exactly
    EXPECT_EQ(data->FindHotpoint("foot"), 1);
    EXPECT_EQ(data->FindHotpoint("head"), -1);
    const SpriteFrame* frames = data->frames.Get();
    struct Case {
      int32_t animation;
      float angle, time;
      int32_t frame;  // -1: none
    } cases[] = {
        {0, -0.5f, 0, 7}, {0, 0.5f, 0, 1},    {1, 0, 0.4f, 1},  {1, 0, 0.6f, 2}, {1, 0, 0.9f, 3},
        {1, 0, 1.6f, 2},  {1, 0, -0.3f, 2},   {1, 0, 0.5f, 1},  {2, 0, 0, -1},   {-1, 0, 0, -1},
    };
    for (const Case& c : cases) {
      const SpriteFrame* frame = data->GetFrame(c.animation, c.angle, c.time);
      EXPECT_EQ(frame ? int32_t(frame - frames) : -1, c.frame) << c.animation << " " << c.angle << " " << c.time;
    }
  }
}

TEST(SpriteData, TracksThatCannotWrapAndFramesOutsideTheList) {
  SpriteDesc s = EightWay();
  s.animations = {{"still", {Track(0, {{4, 1}, {5, 1}})}},
                  {"nan", {Track(NAN, {{6, 1}, {5, 1}})}},
                  {"empty", {Track(1, {})}},
                  {"none", {}},
                  {"far", {Track(1, {{8, 1}})}}};
  PlacedSprite sprite(s);
  const SpriteData* data = sprite.Data();
  ASSERT_TRUE(SpriteDataCheck(data, sprite.Size(), "odd"));
  EXPECT_EQ(data->GetFrame(0, 0, 7.5f), &data->frames.Get()[4]);
  EXPECT_EQ(data->GetFrame(1, 0, 3.0f), &data->frames.Get()[6]);
  EXPECT_EQ(data->GetFrame(2, 0, 0), nullptr);
  EXPECT_EQ(data->GetTrack(3, 0), nullptr);
  EXPECT_EQ(data->GetFrame(3, 0, 0), nullptr);
  EXPECT_EQ(data->GetFrame(4, 0, 0), nullptr);
}

TEST(SpriteData, RectanglesAndHotPointsAboutThePivot) {
  PlacedSprite sprite(EightWay());
  const SpriteFrame& frame = sprite.Data()->frames.Get()[0];
  float x = 0, y = 0;
  frame.GetHotpoint(frame.hotpoints.Get()[0], &x, &y);
  EXPECT_FLOAT_EQ(x, 0.125f);
  EXPECT_FLOAT_EQ(y, -0.25f);
  const SpriteRect rect = frame.GetRect();
  EXPECT_FLOAT_EQ(rect.x0, -0.5f);
  EXPECT_FLOAT_EQ(rect.x1, 1.5f);
  EXPECT_FLOAT_EQ(rect.y0, -1.0f);
  EXPECT_FLOAT_EQ(rect.y1, 1.0f);
  // An empty texel span has no world size rather than a division by zero.
  SpriteFrame flat = frame;
  flat.right = flat.left;
  flat.bottom = flat.top;
  const SpriteRect none = flat.GetRect();
  for (float v : {none.x0, none.x1, none.y0, none.y1}) EXPECT_EQ(v, 0.0f);
}

// A sprite laid down field by field from the loaded layout, not by the sprite
// builder: a turning sprite of one frame (a hot point and a hit box), one
// animation "walk" of two directions and one hot-point name. Address words
// are offsets into the block here and become addresses when it is placed.
SpriteBlock HandLaidSprite() {
  HandLaid b;
  SpriteBlock block;
  auto word = [&](uint32_t target) {
    block.words.push_back({uint32_t(b.At()), target});
    b.U32(0);
  };
  b.U32(1 | 1u << 13 | 1u << 23 | 1u << 31);  // 0 one frame, one animation, one hot-point name, turns
  word(20);                                   // 4 frames
  word(80);                                   // 8 animations
  word(16);                                   // 12 hot-point names
  word(156);                                  // 16 hot-point name 0: "hand"
  b.U32(0);                                   // 20 frame 0: no texture
  b.U16(0).U16(32).U16(0).U16(32);            //   left, right, top, bottom
  b.U16(8).U16(16);                           //   pivot
  word(56);                                   //   hot points
  b.F32(2).F32(2);                            //   world width, height
  b.I32(1);                                   //   hit boxes
  word(60);
  b.U16(10).U16(20);                          // 56 hot point 0
  b.U8(1).U8(0xEE).U16(7);                    // 60 hit box: a box, not used, id 7
  b.F32(-0.5f).F32(-1).F32(0.5f).F32(1);      //   x0, y0, x1, y1
  word(161);                                  // 80 animation: "walk"
  b.I32(2);                                   //   two directions
  word(92);
  b.F32(1).F32(0).F32(1).I32(1);              // 92 track of direction 0: total, loop start and end, entries
  word(132);
  b.F32(2).F32(0.5f).F32(2).I32(2);           // 112 track of direction 1
  word(140);
  b.I32(0).F32(1);                            // 132 direction 0: frame 0 for 1 s
  b.I32(0).F32(0.5f).I32(0).F32(1.5f);        // 140 direction 1: frame 0, then frame 0 again
  b.Text("hand").Text("walk");                // 156, 161
  block.data = b.Data();
  return block;
}

TEST(SpriteData, ASpriteLaidOutByHandReadsWhereTheLayoutSays) {
  const SpriteBlock block = HandLaidSprite();
  PlacedSprite sprite(block);
  const SpriteData* d = sprite.Data();
  ASSERT_TRUE(SpriteDataCheck(d, sprite.Size(), nullptr));
  EXPECT_EQ(d->FrameCount(), 1);
  EXPECT_EQ(d->AnimationCount(), 1);
  EXPECT_EQ(d->HotpointNameCount(), 1);
  EXPECT_TRUE(d->Turns());
  EXPECT_EQ(d->FindHotpoint("hand"), 0);
  EXPECT_EQ(d->FindAnimation("walk"), 0);
  EXPECT_EQ(d->FindAnimation("Walk"), -1);
  const SpriteTrack* back = d->GetTrack(0, kPi);  // direction 1 of 2
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->total, 2.0f);
  EXPECT_EQ(back->loopStart, 0.5f);
  EXPECT_EQ(back->EntryAtTime(1.0f), back->entries.Get() + 1);
  EXPECT_EQ(d->GetTrack(0, 0)->total, 1.0f);
  const SpriteFrame* frame = d->GetFrame(0, 0, 0.5f);
  ASSERT_EQ(frame, d->frames.Get());
  const SpriteRect rect = frame->GetRect();
  EXPECT_FLOAT_EQ(rect.x0, -0.5f);
  EXPECT_FLOAT_EQ(rect.x1, 1.5f);
  EXPECT_FLOAT_EQ(rect.y0, -1.0f);
  EXPECT_FLOAT_EQ(rect.y1, 1.0f);
  float x = 0, y = 0;
  frame->GetHotpoint(frame->hotpoints.Get()[0], &x, &y);
  EXPECT_FLOAT_EQ(x, 0.125f);
  EXPECT_FLOAT_EQ(y, -0.25f);
  ASSERT_EQ(frame->hitboxCount, 1);
  const SpriteHitbox& box = frame->hitboxes.Get()[0];
  EXPECT_EQ(box.shape, SpriteHitbox::kBox);
  EXPECT_EQ(box.id, 7);
  EXPECT_EQ(box.y1, 1.0f);
}

TEST(SpriteData, DamagedBlocksAreRefused) {
  const SpriteBlock good = BuildSpriteBlock(EightWay());
  struct Case {
    const char* what;
    uint32_t offset;  // a word of the block to overwrite
    uint32_t value;   // added to the block's base when relative is set
    bool relative;
  } cases[] = {
      {"frames past the end", 4, uint32_t(good.data.size()) - 16, true},
      {"animations before the block", 8, 0, false},
      {"frame count beyond the block", 0, 0x1FFF | (2u << 13) | (2u << 23), false},
      {"hot-point names counted past their words", 0, 8 | (2u << 13) | (200u << 23), false},
      // Frame 0 follows the header and the two hot-point name words.
      {"a frame's texture word naming the sprite itself", 24, 0, true},
      {"a frame's texture word naming nothing loaded", 24, 0x40, false},
  };
  for (const Case& c : cases) {
    PlacedSprite sprite(good);
    const uint32_t word = c.relative ? fAddressWord(sprite.Bytes()) + c.value : c.value;
    std::memcpy(sprite.Bytes() + c.offset, &word, 4);
    EXPECT_FALSE(SpriteDataCheck(sprite.Data(), sprite.Size(), nullptr)) << c.what;
  }
  // A name that runs to the end of the block without its NUL.
  PlacedSprite sprite(good);
  sprite.Bytes()[sprite.Size() - 1] = 'x';
  sprite.Bytes()[sprite.Size() - 2] = 'x';
  sprite.Bytes()[sprite.Size() - 3] = 'x';
  sprite.Bytes()[sprite.Size() - 4] = 'x';
  sprite.Bytes()[sprite.Size() - 5] = 'x';
  EXPECT_FALSE(SpriteDataCheck(sprite.Data(), sprite.Size(), nullptr));
  EXPECT_FALSE(SpriteDataCheck(sprite.Data(), 12, nullptr));
}

// Sprites written into a real overlay, loaded and relocated by the resource
// system, then taken only once vetted.
TEST(SpriteData, OverlaySpritesLoadAndDamagedOnesAreRefused) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("spritedata_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "_Win32");
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  RegisterSpriteType();
  SpriteDesc broken = EightWay(), stray = EightWay();
  broken.name = "broken";
  stray.name = "stray";
  Overlay overlay = SpriteOverlay({EightWay(), broken, stray});
  // The broken sprite's frame word is moved past its block's end.
  for (Relocation& r : overlay.parts[0].relocations)
    if (r.block == 1 && r.offset == 4) r.sourceOffset = uint32_t(BuildSpriteBlock(broken).data.size()) - 8;
  // The stray sprite's first frame (at 24) takes the sprite's own header for
  // its texture: inside a loaded block, but no texture.
  overlay.parts[0].relocations.push_back({2, 24, 2, 0});
  std::string error;
  ASSERT_TRUE(Write(overlay, "_Win32/sprites", &error)) << error;
  {
    OverlayManager overlays;
    ASSERT_TRUE(overlays.SetOverlaySlot(3, "sprites"));
    fResHandle good(fString("eight:sprite"), overlays.GetContainer());
    const SpriteData* data = SpriteDataFromHandle(good);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->FindAnimation("run"), 1);
    EXPECT_EQ(data->GetFrame(0, 0.5f, 0), &data->frames.Get()[1]);
    fResHandle bad(fString("broken:sprite"), overlays.GetContainer());
    EXPECT_TRUE(bad.IsLoaded());
    EXPECT_EQ(SpriteDataFromHandle(bad), nullptr);
    fResHandle strayHandle(fString("stray:sprite"), overlays.GetContainer());
    EXPECT_TRUE(strayHandle.IsLoaded());
    EXPECT_EQ(SpriteDataFromHandle(strayHandle), nullptr);
  }
  UnregisterSpriteType();
  fs::current_path(previous);
  fs::remove_all(dir);
}

}  // namespace

// ---- hit boxes ----

namespace {

constexpr SpriteHitbox kUnitBox{SpriteHitbox::kBox, 0, 1, -0.5f, -0.5f, 0.5f, 0.5f};
constexpr SpriteHitbox kUnitCircle{SpriteHitbox::kCircle, 0, 2, -0.5f, -0.5f, 0.5f, 0.5f};

SpritePlacement At(float x, float y, float angle = 0.0f) {
  SpritePlacement p;
  p.x = x;
  p.y = y;
  p.angle = angle;
  return p;
}

TEST(SpriteHitbox, TouchingIsNotOverlapping) {
  const SpriteHitbox odd{7, 0, 3, -0.5f, -0.5f, 0.5f, 0.5f};
  const SpriteHitbox wide{SpriteHitbox::kBox, 0, 6, -1.0f, -0.1f, 1.0f, 0.1f};
  struct Case {
    const SpriteHitbox* a;
    const SpriteHitbox* b;
    float dx, dy, angleA, angleB;
    bool overlap;
  } cases[] = {
      {&kUnitBox, &kUnitBox, 1.0f, 0, 0, 0, false},
      {&kUnitBox, &kUnitBox, 0.999f, 0, 0, 0, true},
      {&kUnitBox, &kUnitBox, 0, -1.0f, 0, 0, false},
      {&kUnitCircle, &kUnitCircle, 1.0f, 0, 0, 0, false},
      {&kUnitCircle, &kUnitCircle, 0.999f, 0, 0, 0, true},
      {&kUnitCircle, &kUnitBox, 1.0f, 0, 0, 0, false},
      {&kUnitBox, &kUnitCircle, 0.999f, 0, 0, 0, true},
      // Beyond a corner the circle's own distance counts: the gap (0.35,
      // 0.37) is longer than the radius though inside both slabs and the
      // axis through both centres.
      {&kUnitCircle, &wide, 1.35f, 0.47f, 0, 0, false},
      {&wide, &kUnitCircle, -1.35f, -0.47f, 0, 0, false},
      {&kUnitCircle, &wide, 1.3f, 0.4f, 0, 0, true},
      // A box turned by 45 degrees reaches 0.707 along x.
      {&kUnitBox, &kUnitBox, 1.2f, 0, 0.785398f, 0, true},
      {&kUnitBox, &kUnitBox, 1.2f, 0, 0, 0, false},
      {&odd, &kUnitBox, 0, 0, 0, 0, false},
      {&kUnitBox, &odd, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a->Overlaps(At(c.dx, c.dy, c.angleA), *c.b, At(0, 0, c.angleB)), c.overlap)
        << c.a->shape << " vs " << c.b->shape << " at (" << c.dx << ", " << c.dy << ") turned " << c.angleA;
  }
  // Flips and scales move a box's centre about the pivot.
  const SpriteHitbox right{SpriteHitbox::kBox, 0, 4, 0.5f, -0.5f, 1.5f, 0.5f};
  SpritePlacement flipped = At(0, 0);
  flipped.flipH = true;
  EXPECT_TRUE(right.Overlaps(At(0, 0), kUnitBox, At(1.5f, 0)));
  EXPECT_FALSE(right.Overlaps(flipped, kUnitBox, At(1.5f, 0)));
  EXPECT_TRUE(right.Overlaps(flipped, kUnitBox, At(-1.5f, 0)));
  SpritePlacement doubled = At(0, 0);
  doubled.sx = -2.0f;  // mirrored and twice as wide: centre at x = -2, half width 1
  EXPECT_TRUE(right.Overlaps(doubled, kUnitBox, At(-3.4f, 0)));
  EXPECT_FALSE(right.Overlaps(doubled, kUnitBox, At(-3.6f, 0)));
}

// ---- an independent overlap test: convex polygon clipping ----

struct P {
  double x, y;
};
using Polygon = std::vector<P>;

double Cross(P o, P a, P b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Sutherland-Hodgman: the subject clipped by each edge of a counter-clockwise convex clip.
Polygon Clip(Polygon subject, const Polygon& clip) {
  for (size_t i = 0; i < clip.size() && !subject.empty(); ++i) {
    const P a = clip[i], b = clip[(i + 1) % clip.size()];
    Polygon out;
    for (size_t j = 0; j < subject.size(); ++j) {
      const P p = subject[j], q = subject[(j + 1) % subject.size()];
      const double sp = Cross(a, b, p), sq = Cross(a, b, q);
      if (sp >= 0) out.push_back(p);
      if ((sp >= 0) != (sq >= 0)) {
        const double t = sp / (sp - sq);
        out.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
      }
    }
    subject = out;
  }
  return subject;
}

double Area(const Polygon& p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i) a += p[i].x * p[(i + 1) % p.size()].y - p[(i + 1) % p.size()].x * p[i].y;
  return a / 2;
}

bool Intersect(const Polygon& a, const Polygon& b) { return Area(Clip(a, b)) > 1e-9; }

// The box as placed, its half extents grown by `grow` (negative shrinks).
Polygon BoxPolygon(const SpriteHitbox& box, const SpritePlacement& at, double grow) {
  const double cx = (box.x0 + box.x1) / 2.0 * at.sx, cy = (box.y0 + box.y1) / 2.0 * at.sy;
  const double ex = std::fabs((box.x1 - box.x0) * at.sx) / 2 + grow, ey = std::fabs((box.y1 - box.y0) * at.sy) / 2 + grow;
  const double c = std::cos(at.angle), s = std::sin(at.angle);
  Polygon p;
  for (P corner : {P{-ex, -ey}, P{ex, -ey}, P{ex, ey}, P{-ex, ey}}) {
    const double x = cx + corner.x, y = cy + corner.y;
    p.push_back({at.x + x * c - y * s, at.y + x * s + y * c});
  }
  return p;
}

// 64 sides: inscribed in the circle (inside it) or around it (holding it).
Polygon CirclePolygon(const SpriteHitbox& circle, const SpritePlacement& at, double grow, bool around) {
  const double cx = (circle.x0 + circle.x1) / 2.0 * at.sx, cy = (circle.y0 + circle.y1) / 2.0 * at.sy;
  const double c = std::cos(at.angle), s = std::sin(at.angle);
  const double ox = at.x + cx * c - cy * s, oy = at.y + cx * s + cy * c;
  double r = std::fabs((circle.x1 - circle.x0) * at.sx) / 2 + grow;
  if (around) r /= std::cos(kPi / 64);
  Polygon p;
  for (int i = 0; i < 64; ++i) p.push_back({ox + r * std::cos(2 * kPi * i / 64), oy + r * std::sin(2 * kPi * i / 64)});
  return p;
}

TEST(SpriteHitbox, TurnedOverlapsAgreeWithPolygonClipping) {
  std::mt19937 random(2024);
  std::uniform_real_distribution<float> pos(-2.0f, 2.0f), size(0.1f, 1.5f), angle(-kPi, kPi), off(-0.5f, 0.5f);
  auto shape = [&](uint8_t kind) {
    const float cx = off(random), cy = off(random), w = size(random), h = size(random);
    return SpriteHitbox{kind, 0, 1, cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
  };
  auto place = [&] {
    SpritePlacement p = At(pos(random), pos(random), angle(random));
    return p;
  };
  constexpr double kMargin = 0.002;
  int checked = 0, overlapping = 0;
  for (int i = 0; i < 1000; ++i) {
    const bool withCircle = i % 2 == 1;
    const SpriteHitbox a = shape(SpriteHitbox::kBox), b = shape(withCircle ? SpriteHitbox::kCircle : SpriteHitbox::kBox);
    const SpritePlacement pa = place(), pb = place();
    const Polygon inner = withCircle ? CirclePolygon(b, pb, -kMargin, false) : BoxPolygon(b, pb, -kMargin);
    const Polygon outer = withCircle ? CirclePolygon(b, pb, kMargin, true) : BoxPolygon(b, pb, kMargin);
    const bool surely = Intersect(BoxPolygon(a, pa, -kMargin), inner);
    const bool possibly = Intersect(BoxPolygon(a, pa, kMargin), outer);
    if (surely != possibly) continue;  // within the margin of touching
    ++checked;
    overlapping += surely;
    EXPECT_EQ(a.Overlaps(pa, b, pb), surely) << "pair " << i;
    EXPECT_EQ(b.Overlaps(pb, a, pa), surely) << "pair " << i << " the other way";
  }
  EXPECT_GT(checked, 950);
  EXPECT_GT(overlapping, 100);
  EXPECT_LT(overlapping, checked - 100);
}

TEST(SpriteHitbox, PointsAreTestedUnturned) {
  const SpriteHitbox right{SpriteHitbox::kBox, 0, 4, 0.5f, -0.5f, 1.5f, 0.5f};
  const SpriteHitbox ring{SpriteHitbox::kCircle, 0, 5, 0.5f, -0.5f, 1.5f, 0.5f};
  SpritePlacement turned = At(0, 0, kPi / 2);
  SpritePlacement big = At(0, 0);
  big.sx = big.sy = 2.0f;
  big.flipH = true;
  struct Case {
    const SpriteHitbox* box;
    const SpritePlacement* at;
    float x, y;
    bool inside;
  } cases[] = {
      {&right, &turned, 1.0f, 0.0f, true},   // the turn is not applied
      {&right, &turned, 0.0f, 1.0f, false},
      {&right, &turned, 0.5f, 0.0f, false},  // on the edge
      {&right, &big, -2.0f, 0.9f, true},     // scaled and mirrored
      {&right, &big, 2.0f, 0.0f, false},
      {&ring, &turned, 1.0f, 0.4f, true},
      {&ring, &turned, 1.0f, 0.5f, false},
      {&ring, &big, -2.0f, 0.9f, true},  // the centre scales with the radius
      {&ring, &big, -1.1f, 0.0f, true},
      {&ring, &big, -1.0f, 0.0f, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.box->ContainsPoint(c.x, c.y, *c.at), c.inside) << c.box->shape << " (" << c.x << ", " << c.y << ")";
}

TEST(SpriteHitbox, RaysMeetTheNearestEdge) {
  const SpriteHitbox right{SpriteHitbox::kBox, 0, 4, 0.5f, -0.5f, 1.5f, 0.5f};
  struct Case {
    const SpriteHitbox* box;
    float angle, sx, sy, dx, dy, t;
  } cases[] = {
      {&kUnitBox, 0, 0.2f, 0.1f, 1, 0, 0.0f},      // from inside
      {&kUnitBox, 0, -3.0f, 0.0f, 1, 0, 2.5f},     // the near edge at x = -0.5
      {&kUnitBox, 0, -3.0f, 0.0f, 2, 0, 1.25f},    // t measures along d as given
      {&kUnitBox, 0, -3.0f, 0.0f, -1, 0, -1.0f},   // pointing away
      {&kUnitBox, 0, -3.0f, 0.6f, 1, 0, -1.0f},    // passing above
      {&kUnitBox, 0, 0.0f, 0.0f, 0, 0, -1.0f},     // no direction, even from inside
      {&kUnitBox, kPi / 4, -3.0f, 0.0f, 1, 0, 3.0f - 0.70710678f},
      {&right, 0, -3.0f, 0.0f, 1, 0, 3.5f},        // the box centre is off the pivot
      {&right, kPi / 2, -3.0f, 0.0f, 1, 0, 3.5f},  // and stays there unturned
      {&kUnitCircle, 0, -3.0f, 0.0f, 1, 0, 2.5f},
      {&kUnitCircle, 0, 0.1f, 0.0f, 1, 0, 0.0f},
      {&kUnitCircle, 0, 3.0f, 0.0f, 1, 0, -1.0f},  // behind the start
      {&kUnitCircle, 0, -3.0f, 0.5f, 1, 0, -1.0f},
  };
  for (const Case& c : cases) {
    const float t = c.box->RayHit(c.sx, c.sy, c.dx, c.dy, At(0, 0, c.angle));
    EXPECT_NEAR(t, c.t, 1e-5f) << c.box->shape << " from (" << c.sx << ", " << c.sy << ") along (" << c.dx << ", "
                               << c.dy << ") turned " << c.angle;
  }
}

}  // namespace
