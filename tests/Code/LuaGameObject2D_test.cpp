// The 2D sprite object on sprites loaded from a real overlay: facing and
// draw angle, the animation clock, hot points, corners and what the 2D pass
// hands the sprite batcher.
#include "Code/LuaGameObject2D.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "Code/Game/LuaSubgame.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/SpriteRenderer.h"
#include "core/fres/fResHandle.h"
#include "tools/overlaywriter/SpriteBlock.h"

namespace fs = std::filesystem;
using namespace overlaywriter;

namespace {

constexpr float kPi = 3.14159265f;

struct Recorded {
  Vec4 corners[4];
  uint32_t colour;
  const fTextureResource* texture;
  uint16_t tu0, tv0, tu1, tv1;
};

class RecordingRenderer : public SpriteRenderer {
 public:
  void AddSprite(const Vec4& c0, const Vec4& c1, const Vec4& c2, const Vec4& c3, uint32_t colour,
                 const fTextureResource* texture, uint16_t tu0, uint16_t tv0, uint16_t tu1, uint16_t tv1) override {
    queued.push_back({{c0, c1, c2, c3}, colour, texture, tu0, tv0, tu1, tv1});
  }
  std::vector<Recorded> queued;
};

SpriteTrackDesc Track(float total, float loopStart, float loopEnd, std::vector<std::pair<int32_t, float>> entries) {
  return {total, loopStart, loopEnd, std::move(entries)};
}

// Frame 0: texels 0..32 both ways, pivot (8, 16), world 2 x 2, hot point
// "hand" at (10, 20). "walk": 8 directions; "clip": total 2; "loop": total
// 4 looping over 1..3.
SpriteDesc Walker(const char* name, bool turns) {
  SpriteDesc s;
  s.name = name;
  s.turns = turns;
  s.hotpointNames = {"hand"};
  SpriteFrameDesc f;
  f.left = 4;
  f.right = 36;
  f.top = 0;
  f.bottom = 32;
  f.pivotX = 12;
  f.pivotY = 16;
  f.width = f.height = 2;
  f.hotpoints = {{14, 20}};
  s.frames = {f, f};
  s.animations.push_back({"walk", std::vector<SpriteTrackDesc>(8, Track(1, 0, 1, {{0, 1}}))});
  s.animations.push_back({"clip", {Track(2, 0, 2, {{0, 1}, {1, 1}})}});
  s.animations.push_back({"loop", {Track(4, 1, 3, {{0, 2}, {1, 2}})}});
  return s;
}

class LuaGameObject2DTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("object2d_" + std::to_string(getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "_Win32");
    m_previous = fs::current_path();
    fs::current_path(m_dir);
    RegisterSpriteType();
    std::string error;
    ASSERT_TRUE(Write(SpriteOverlay({Walker("turner", true), Walker("fixed", false)}), "_Win32/walkers", &error))
        << error;
    m_overlays = std::make_unique<OverlayManager>();
    ASSERT_TRUE(m_overlays->SetOverlaySlot(3, "walkers"));
    m_turner = std::make_unique<fResHandle>(fString("turner:sprite"), m_overlays->GetContainer());
    m_fixed = std::make_unique<fResHandle>(fString("fixed:sprite"), m_overlays->GetContainer());
  }
  void TearDown() override {
    m_turner.reset();
    m_fixed.reset();
    m_overlays.reset();
    UnregisterSpriteType();
    fs::current_path(m_previous);
    fs::remove_all(m_dir);
  }

  fs::path m_dir, m_previous;
  std::unique_ptr<OverlayManager> m_overlays;
  std::unique_ptr<fResHandle> m_turner, m_fixed;
};

TEST_F(LuaGameObject2DTest, FacingSetsTheDrawAngle) {
  LuaGameObject2D object(0x10000, 0, false, false);
  EXPECT_EQ(object.m_animationIndex, -1);
  object.SetGfxAngle(0.5f);
  EXPECT_FLOAT_EQ(object.m_drawAngle, 0.5f);  // no sprite: the angle as given
  object.SetSpriteHandle(m_turner.get());
  ASSERT_NE(object.Sprite(), nullptr);
  EXPECT_EQ(object.m_currentFrame, &object.Sprite()->frames.Get()[0]);
  object.SetGfxAngle(0.0f);
  object.SetGfxAngle(0.5f);
  EXPECT_NEAR(object.m_drawAngle, 0.5f - kPi / 4, 1e-5f);
  object.SetSpriteHandle(m_fixed.get());
  object.SetGfxAngle(0.6f);
  EXPECT_EQ(object.m_drawAngle, 0.0f);
  object.SetAnimation("clip");  // one direction: the angle stays as given
  object.SetGfxAngle(0.7f);
  EXPECT_FLOAT_EQ(object.m_drawAngle, 0.7f);
  EXPECT_EQ(object.m_gfxAngle, 0.7f);
}

TEST_F(LuaGameObject2DTest, TheAnimationClockStopsOrLoops) {
  struct Case {
    const char* animation;
    bool loops;
    float rate, start, dt, time;
    bool playing;
  } cases[] = {
      {"clip", false, 1, 0, 2.1f, 2, false},      {"clip", false, -1, 0.5f, 0.6f, 0, false},
      {"clip", false, 1, 0.5f, 0.5f, 1, true},    {"loop", true, 1, 2.9f, 0.2f, 1.1f, true},
      {"loop", true, -1, 1.05f, 0.1f, 2.95f, true},
  };
  for (const Case& c : cases) {
    LuaGameObject2D object(0x10000, 0, false, false);
    object.SetSpriteHandle(m_fixed.get());
    object.SetAnimation(c.animation);
    if (c.loops) object.m_flags2D |= k2DAnimationLoops;
    object.m_playbackRate = c.rate;
    object.m_animationTime = c.start;
    object.m_animationPlaying = true;
    object.AdvanceAnimation(c.dt);
    EXPECT_NEAR(object.m_animationTime, c.time, 1e-5f) << c.animation << " from " << c.start;
    EXPECT_EQ(object.m_animationPlaying, c.playing) << c.animation << " from " << c.start;
  }
}

TEST_F(LuaGameObject2DTest, HotPointsAndCornersFollowScaleFlipAndAngle) {
  LuaGameObject2D object(0x10000, 0, false, false);
  EXPECT_EQ(object.GetHotpointOffset(0).x, 0.0f);  // no frame
  object.SetSpriteHandle(m_fixed.get());
  Vec4 hand = object.GetHotpointOffset(0);
  EXPECT_FLOAT_EQ(hand.x, 0.125f);
  EXPECT_FLOAT_EQ(hand.y, -0.25f);
  for (int32_t outside : {-1, 1}) {
    const Vec4 none = object.GetHotpointOffset(outside);
    EXPECT_EQ(none.x, 0.0f);
    EXPECT_EQ(none.y, 0.0f);
  }
  object.m_scale = Vec4{2, 3, 0, 0};
  object.m_flags2D |= k2DFlipH;
  hand = object.GetHotpointOffset(0);
  EXPECT_FLOAT_EQ(hand.x, -0.25f);
  EXPECT_FLOAT_EQ(hand.y, -0.75f);
  const Vec4 size = object.GetScaledFrameSize();
  EXPECT_FLOAT_EQ(size.x, 4.0f);
  EXPECT_FLOAT_EQ(size.y, 6.0f);

  // Scale (-1, 1) draws as flipped horizontally, at any angle.
  LuaGameObject2D flipped(0x20000, 0, false, false), mirrored(0x30000, 0, false, false);
  for (LuaGameObject2D* o : {&flipped, &mirrored}) {
    o->SetSpriteHandle(m_fixed.get());
    o->m_position = Vec4{10, 20, 0, 0};
    o->m_drawAngle = 0.3f;
  }
  flipped.m_flags2D |= k2DFlipH;
  mirrored.m_scale = Vec4{-1, 1, 0, 0};
  Vec4 a[4], b[4];
  flipped.GetCorners(a);
  mirrored.GetCorners(b);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(a[i].x, b[i].x) << i;
    EXPECT_FLOAT_EQ(a[i].y, b[i].y) << i;
  }
  // Unturned: bottom-left (-0.5, -1) + position, top-right (1.5, 1) + position.
  mirrored.m_scale = Vec4{1, 1, 0, 0};
  mirrored.m_drawAngle = 0;
  mirrored.GetCorners(b);
  EXPECT_FLOAT_EQ(b[0].x, 9.5f);
  EXPECT_FLOAT_EQ(b[0].y, 19.0f);
  EXPECT_FLOAT_EQ(b[3].x, 11.5f);
  EXPECT_FLOAT_EQ(b[3].y, 21.0f);
}

TEST_F(LuaGameObject2DTest, TheDrawQueuesOpaqueWhiteForTheViewSlot) {
  LuaSubgame game(nullptr, [] { return static_cast<GameWorld*>(nullptr); });
  RecordingRenderer sprites;
  LuaGameObject2D object(0x10000, 0, false, false);
  object.SetSpriteHandle(m_fixed.get());
  object.m_colour = f3dColour{0x80112233};
  struct Case {
    int32_t slot;
    uint32_t flags;
    bool drawn;
  } cases[] = {
      {0, 0xFF, false}, {3, 0x01, false}, {3, 0x09, true},  {5, 0x1F, false},
      {5, 0x21, true},  {8, 0x21, true},  {1, 0x02, false}, {1, 0x03, true},
  };
  for (const Case& c : cases) {
    game.SetCurrentSlot(c.slot);
    object.SetFlags(c.flags);
    sprites.queued.clear();
    object.Render(&sprites);
    ASSERT_EQ(sprites.queued.size(), c.drawn ? 1u : 0u) << "slot " << c.slot << " flags " << c.flags;
  }
  const Recorded& q = sprites.queued[0];
  Vec4 corners[4];
  object.GetCorners(corners);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(q.corners[i].x, corners[i].x);
    EXPECT_EQ(q.corners[i].y, corners[i].y);
  }
  EXPECT_EQ(q.colour, 0xFFFFFFFFu);
  EXPECT_EQ(q.texture, object.m_currentFrame->texture.Get());
  EXPECT_EQ(q.tu0, 4);
  EXPECT_EQ(q.tv0, 0);
  EXPECT_EQ(q.tu1, 36);
  EXPECT_EQ(q.tv1, 32);
  // Mirrored objects and objects without a sprite draw nothing.
  LuaGameObject2D bare(0x20000, 0, false, false), remote(0x30000, 0, true, false);
  remote.SetSpriteHandle(m_fixed.get());
  for (LuaGameObject2D* o : {&bare, &remote}) {
    o->SetFlags(0xFF);
    sprites.queued.clear();
    o->Render(&sprites);
    EXPECT_TRUE(sprites.queued.empty());
  }
}

}  // namespace

namespace {

TEST_F(LuaGameObject2DTest, SpritesAreChosenByTheirRegistryIndex) {
  LuaSubgame game(nullptr, [] { return static_cast<GameWorld*>(nullptr); });
  ASSERT_NE(game.Assets(), nullptr);
  ASSERT_TRUE(game.Assets()->RegisterAsset("fixed", kAssetSprite));
  const int32_t index = game.Assets()->FindIndex("fixed", kAssetSprite);
  ASSERT_GT(index, 0);
  LuaGameObject2D object(0x10000, 0, false, false);
  object.SetSpriteIndex(index);
  EXPECT_EQ(object.m_spriteAssetIndex, index);
  ASSERT_NE(object.Sprite(), nullptr);
  EXPECT_EQ(object.Sprite()->FindAnimation("loop"), 2);
  object.SetAnimation("loop");
  object.m_animationTime = 2.5f;
  object.SetAnimation("loop");  // the same animation again: the time stays
  EXPECT_EQ(object.m_animationTime, 2.5f);
  object.SetAnimation("nothing");
  EXPECT_EQ(object.m_animationIndex, 2);
  object.SetSpriteIndex(index + 5);  // names nothing: no sprite, no frame
  EXPECT_EQ(object.Sprite(), nullptr);
  EXPECT_EQ(object.m_currentFrame, nullptr);
}

}  // namespace
