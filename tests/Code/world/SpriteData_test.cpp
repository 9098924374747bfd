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
#include <string>
#include <vector>

#include "Code/Game/OverlayManager.h"
#include "core/fres/fResHandle.h"
#include "core/runtime/fPtr32.h"
#include "core/runtime/fReport.h"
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

TEST(SpriteData, FramesFollowAngleAndTime) {
  PlacedSprite sprite(EightWay());
  const SpriteData* data = sprite.Data();
  ASSERT_TRUE(SpriteDataCheck(data, sprite.Size(), "eight"));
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
  SpriteDesc broken = EightWay();
  broken.name = "broken";
  Overlay overlay = SpriteOverlay({EightWay(), broken});
  // The broken sprite's frame word is moved past its block's end.
  for (Relocation& r : overlay.parts[0].relocations)
    if (r.block == 1 && r.offset == 4) r.sourceOffset = uint32_t(BuildSpriteBlock(broken).data.size()) - 8;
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
  }
  UnregisterSpriteType();
  fs::current_path(previous);
  fs::remove_all(dir);
}

}  // namespace
