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

#include "Code/Game/Camera2D.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/Screen.h"
#include "Code/Game/SpriteRenderer.h"
#include "Code/world/ObjectManager.h"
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
// 4 looping over 1..3. Its arrays lie 2 bytes past a word, as the sprite's
// words allow: the object reads every record as a copy.
SpriteDesc Walker(const char* name, bool turns) {
  SpriteDesc s;
  s.name = name;
  s.turns = turns;
  s.skew = 2;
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

// One frame of texels 0..32 about the pivot (16, 16), world 1 x 1, holding
// one hit box over the whole frame: a box (id 7) or a circle (id 9); its
// arrays 3 bytes past a word.
SpriteDesc Boxed(const char* name, bool turns, bool circle = false) {
  SpriteDesc s;
  s.name = name;
  s.turns = turns;
  s.skew = 3;
  SpriteFrameDesc f;
  f.hitboxes = {{circle ? 2.0f : 1.0f, circle ? 9.0f : 7.0f, -0.5f, -0.5f, 0.5f, 0.5f}};
  s.frames = {f};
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
    ASSERT_TRUE(Write(SpriteOverlay({Walker("turner", true), Walker("fixed", false), Boxed("box", false),
                                     Boxed("boxT", true), Boxed("disc", false, true)}),
                      "_Win32/walkers", &error))
        << error;
    m_overlays = std::make_unique<OverlayManager>();
    ASSERT_TRUE(m_overlays->SetOverlaySlot(3, "walkers"));
    m_turner = std::make_unique<fResHandle>(fString("turner:sprite"), m_overlays->GetContainer());
    m_fixed = std::make_unique<fResHandle>(fString("fixed:sprite"), m_overlays->GetContainer());
    for (const char* name : {"box", "boxT", "disc"})
      m_boxes.push_back(std::make_unique<fResHandle>(fString(name).ConcatCString(":sprite"), m_overlays->GetContainer()));
  }
  void TearDown() override {
    m_turner.reset();
    m_fixed.reset();
    m_boxes.clear();
    m_overlays.reset();
    UnregisterSpriteType();
    fs::current_path(m_previous);
    fs::remove_all(m_dir);
  }

  fs::path m_dir, m_previous;
  std::unique_ptr<OverlayManager> m_overlays;
  std::unique_ptr<fResHandle> m_turner, m_fixed;
  std::vector<std::unique_ptr<fResHandle>> m_boxes;  // box, boxT, disc
  const fResHandle* Box() const { return m_boxes[0].get(); }
  const fResHandle* TurningBox() const { return m_boxes[1].get(); }
  const fResHandle* Disc() const { return m_boxes[2].get(); }
};

TEST_F(LuaGameObject2DTest, FacingSetsTheDrawAngle) {
  LuaGameObject2D object(0x10000, 0, false, false);
  EXPECT_EQ(object.m_animationIndex, -1);
  object.SetGfxAngle(0.5f);
  EXPECT_FLOAT_EQ(object.m_drawAngle, 0.5f);  // no sprite: the angle as given
  object.SetSpriteHandle(m_turner.get());
  ASSERT_NE(object.Sprite(), nullptr);
  EXPECT_EQ(object.m_currentFrame, object.Sprite()->frames.Get());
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
  EXPECT_EQ(q.texture, fLoadAt(object.m_currentFrame).texture.Get());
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

// ---- movement ----

namespace {

Vec4 V(float x, float y) { return Vec4{x, y, 0, 0}; }
float Distance(const Vec4& a, const Vec4& b) { return std::hypot(a.x - b.x, a.y - b.y); }

TEST(LuaGameObject2DMotion, VelocityAndAccelerationMoveTheIdealPosition) {
  LuaGameObject2D object(0x10000, 0, false, false);
  EXPECT_EQ(object.m_flags2D, 0x000400FFu);
  object.m_velocity = V(2, 0);
  object.Advance(0.5f);
  EXPECT_FLOAT_EQ(object.m_position.x, 1.0f);
  EXPECT_FLOAT_EQ(object.m_idealPosition.x, 1.0f);
  object.m_flags2D |= k2DNoAutoMove;
  object.Advance(0.5f);
  EXPECT_FLOAT_EQ(object.m_position.x, 1.0f);  // automatic movement off: the object stays
  EXPECT_FLOAT_EQ(object.m_idealPosition.x, 2.0f);
  EXPECT_EQ(object.m_position.y, 0.0f);

  LuaGameObject2D falling(0x20000, 0, false, false);
  falling.m_acceleration = V(0, -4);
  falling.Advance(0.5f);
  EXPECT_FLOAT_EQ(falling.m_velocity.y, -2.0f);
  EXPECT_FLOAT_EQ(falling.m_position.y, -1.0f);  // the new velocity moves it at once

  // Waypoints of an unknown movement type hold the object still.
  LuaGameObject2D odd(0x30000, 0, false, false);
  odd.SetMovementType(-1, false);
  odd.AddWaypoint(10, 0);
  odd.m_velocity = V(2, 0);
  odd.Advance(0.5f);
  EXPECT_EQ(odd.m_position.x, 0.0f);
}

TEST(LuaGameObject2DMotion, DirectMovementReAimsAtEachWaypointAndStopsAfterTheLast) {
  LuaGameObject2D object(0x10000, 0, false, false);
  object.SetMovementType(1, false);
  object.m_velocity = V(0, 5);
  object.AddWaypoint(10, 0);
  EXPECT_FLOAT_EQ(object.m_velocity.x, 5.0f);  // re-aimed at once, speed kept
  EXPECT_NEAR(object.m_velocity.y, 0.0f, 1e-6f);
  object.AddWaypoint(10, 10);
  int steps = 0;
  while (object.WaypointCount() == 2 && steps++ < 100) object.Advance(0.1f);
  ASSERT_EQ(object.WaypointCount(), 1);
  EXPECT_NEAR(object.m_velocity.x, 0.0f, 1e-5f);
  EXPECT_FLOAT_EQ(object.m_velocity.y, 5.0f);
  EXPECT_NEAR(object.m_position.x, 10.0f, 0.01f);
  EXPECT_NEAR(object.m_position.y, 0.5f, 0.01f);
  while (object.WaypointCount() == 1 && steps++ < 100) object.Advance(0.1f);
  ASSERT_EQ(object.WaypointCount(), 0);
  EXPECT_EQ(object.m_velocity.x, 0.0f);
  EXPECT_EQ(object.m_velocity.y, 0.0f);
  const Vec4 stopped = object.m_position;
  object.Advance(0.1f);
  EXPECT_EQ(Distance(object.m_position, stopped), 0.0f);
  EXPECT_NEAR(stopped.y, 10.0f, 0.01f);

  // Moving the object or a waypoint re-aims it too.
  LuaGameObject2D other(0x20000, 0, false, false);
  other.SetMovementType(1, false);
  other.m_velocity = V(3, 0);
  other.AddWaypoint(10, 0);
  other.SetPosition(10, -4);
  EXPECT_NEAR(other.m_velocity.x, 0.0f, 1e-5f);
  EXPECT_FLOAT_EQ(other.m_velocity.y, 3.0f);
  EXPECT_TRUE(other.UpdateWaypoint(0, 6, -4));
  EXPECT_FLOAT_EQ(other.m_velocity.x, -3.0f);
  EXPECT_FALSE(other.UpdateWaypoint(0, 6, -4));  // already there
  EXPECT_TRUE(other.UpdateWaypoint(3, 1, 1));    // past the end: appended
  EXPECT_EQ(other.WaypointCount(), 2);
}

TEST(LuaGameObject2DMotion, LoopingWaypointsNeverEmptyTheList) {
  LuaGameObject2D object(0x10000, 0, false, false);
  object.SetMovementType(1, true);
  object.m_velocity = V(2, 0);
  for (const Vec4& w : {V(1, 0), V(1, 1), V(0, 1), V(0, 0)}) object.AddWaypoint(w.x, w.y);
  Vec4 firsts[2] = {};
  int changes = 0;
  for (int i = 0; i < 600; ++i) {
    const Vec4 before = object.GetFirstWaypoint();
    object.Advance(0.02f);
    ASSERT_EQ(object.WaypointCount(), 4) << "step " << i;
    if (!(object.GetFirstWaypoint().x == before.x && object.GetFirstWaypoint().y == before.y)) {
      firsts[changes % 2] = before;
      ++changes;
    }
    ASSERT_GT(object.m_position.x, -0.1f);
    ASSERT_LT(object.m_position.x, 1.1f);
  }
  EXPECT_GE(changes, 8);  // at least twice round the square
}

// Steering keeps an arc within the turn rates; the arc a reached waypoint
// starts towards the next one does not.
TEST(LuaGameObject2DMotion, SteeringLimitsTheArcButAReachedWaypointsArcIsFree) {
  LuaGameObject2D object(0x10000, 0, false, false);
  object.SetMovementType(2, false);
  object.m_maxTurnRate = 1.0f;
  object.m_velocity = V(2, 0);
  // The first needs a radius of 4; the second, behind and to the left of
  // where the object arrives, needs 0.5 (the rate alone would allow 2).
  object.AddWaypoint(4, 4);
  object.AddWaypoint(3, 4);
  EXPECT_NEAR(object.m_turnCentre.x, 0.0f, 1e-4f);
  EXPECT_NEAR(object.m_turnCentre.y, 4.0f, 1e-4f);
  bool reached = false;
  for (int i = 0; i < 2000 && object.HasWaypoints(); ++i) {
    object.Advance(0.01f);
    if (object.WaypointCount() == 1 && !reached) {
      reached = true;
      EXPECT_NEAR(object.m_velocity.x, 0.0f, 0.1f);  // the heading turned with the arc
      EXPECT_NEAR(object.m_velocity.y, 2.0f, 0.01f);
      EXPECT_NEAR(Distance(object.m_position, object.m_turnCentre), 0.5f, 0.03f) << "step " << i;
      EXPECT_NEAR(object.m_turnCentre.x, 3.5f, 0.03f);
    }
    ASSERT_NEAR(Distance(object.m_velocity, V(0, 0)), 2.0f, 1e-3f) << "step " << i;
    if (!reached) {
      ASSERT_GE(Distance(object.m_position, object.m_turnCentre), 3.99f) << "step " << i;
    }
  }
  EXPECT_TRUE(reached);
  EXPECT_FALSE(object.HasWaypoints());  // the tight arc still reaches the second
}

TEST(LuaGameObject2DMotion, AnArcStraightAheadOrBehindStillEnds) {
  const float band = 3.14159265f / 100.0f;
  for (float wx : {5.0f, -5.0f}) {
    LuaGameObject2D object(0x10000, 0, false, false);
    object.SetMovementType(2, false);
    object.m_maxTurnRate = 0.0f;
    object.m_velocity = V(2, 0);
    object.AddWaypoint(wx, 0);
    const float radius = Distance(object.m_turnCentre, object.m_position);
    EXPECT_NEAR(radius, 2.5f / std::sin(band), 0.01f) << wx;
    object.Advance(0.1f);
    EXPECT_NEAR(Distance(object.m_position, V(0, 0)), 0.2f, 1e-3f) << wx;
  }
  // Without a velocity the turn centre is the position.
  LuaGameObject2D still(0x20000, 0, false, false);
  still.SetMovementType(2, false);
  still.SetPosition(1, 2);
  still.AddWaypoint(5, 5);
  EXPECT_EQ(still.m_turnCentre.x, 1.0f);
  EXPECT_EQ(still.m_turnCentre.y, 2.0f);
}

TEST(LuaGameObject2DMotion, HomingTurnsByTheTurnRateAndKeepsItsSpeed) {
  struct Case {
    float maxTurnRate, x, y;
  } cases[] = {{1.0f, std::cos(0.1f), std::sin(0.1f)}, {0.0f, 0.0f, 1.0f}, {-1.0f, std::cos(0.1f), std::sin(0.1f)}};
  for (const Case& c : cases) {
    LuaGameObject2D object(0x10000, 0, false, false);
    object.SetMovementType(3, false);
    object.m_maxTurnRate = c.maxTurnRate;
    object.m_velocity = V(1, 0);
    object.AddWaypoint(0, 5);
    object.Advance(0.1f);
    EXPECT_NEAR(object.m_velocity.x, c.x, 1e-5f) << c.maxTurnRate;
    EXPECT_NEAR(object.m_velocity.y, c.y, 1e-5f) << c.maxTurnRate;
    EXPECT_NEAR(object.m_position.x, 0.1f * c.x, 1e-5f) << c.maxTurnRate;
  }
}

TEST(LuaGameObject2DMotion, FadesEndAtTheirLimitsAndMirroredObjectsStayPut) {
  LuaGameObject2D object(0x10000, 0, false, false);
  object.m_fadeRate = -1.0f;
  int frames = 0;
  while ((object.m_colour.argb >> 24) != 0 && frames < 100) {
    object.Advance(1.0f / 30.0f);
    ++frames;
  }
  EXPECT_GE(frames, 26);
  EXPECT_LE(frames, 31);
  EXPECT_EQ(object.m_fadeRate, 0.0f);
  EXPECT_EQ(object.m_colour.argb, 0x00FFFFFFu);  // the other bytes stay

  object.m_colour.argb = 0x80123456u;
  object.m_fadeRate = 2.0f;
  for (int i = 0; i < 40 && object.m_fadeRate != 0.0f; ++i) object.Advance(1.0f / 30.0f);
  EXPECT_EQ(object.m_fadeRate, 0.0f);
  EXPECT_GE(object.m_colour.argb >> 24, 254u);
  EXPECT_EQ(object.m_colour.argb & 0xFFFFFF, 0x123456u);

  LuaGameObject2D mirrored(0x20000, 0, true, false);
  mirrored.m_velocity = V(1, 1);
  mirrored.m_acceleration = V(1, 0);
  mirrored.m_fadeRate = -1.0f;
  mirrored.Advance(0.5f);
  EXPECT_EQ(mirrored.m_position.x, 0.0f);
  EXPECT_EQ(mirrored.m_velocity.x, 1.0f);
  EXPECT_EQ(mirrored.m_colour.argb, 0xFFFFFFFFu);
  EXPECT_EQ(mirrored.m_fadeRate, -1.0f);
}

class ScreenRelativeWaypoints : public ::testing::Test {
 protected:
  void SetUp() override {
    Screen* screen = CreateScreen();
    ASSERT_NE(screen, nullptr);
    m_game.SetCurrentSlot(1);
    // Seeing twice the screen's height about (1, 0.5).
    m_camera.position.x = 1.0f;
    m_camera.zoom = 2.0f;
  }
  void TearDown() override { DestroyScreen(); }

  LuaSubgame m_game{nullptr, [] { return static_cast<GameWorld*>(nullptr); }};
  Camera2D m_camera{0};
};

TEST_F(ScreenRelativeWaypoints, AWaypointStaysPutOnScreenWhileTheCameraPans) {
  LuaGameObject2D object(0x10000, 0, false, false);
  object.SetPosition(-2, 0.5f);
  object.m_velocity = V(1, 0);
  object.SetMovementType(1, false, true);
  object.AddWaypoint(0.25f, 0.5f);
  const Vec4 onScreen = LuaGameObject2D::WorldToScreen(object.GetFirstWaypoint());
  EXPECT_NE(onScreen.x, 0.25f);  // stored in screen space, not as given
  for (float pan : {1.0f, 3.0f, -2.0f}) {
    m_camera.position.x += pan;
    const Vec4 world = object.GetFirstWaypoint();
    const Vec4 screen = LuaGameObject2D::WorldToScreen(world);
    EXPECT_NEAR(screen.x, onScreen.x, 1e-5f) << pan;
    EXPECT_NEAR(screen.y, onScreen.y, 1e-5f) << pan;
    EXPECT_NEAR(world.x, 0.25f + (m_camera.position.x - 1.0f), 1e-5f) << pan;  // carried by the pan
    // The advance steers toward where the waypoint now is.
    object.Advance(0.001f);
    const Vec4 heading = V(world.x - object.m_position.x, world.y - object.m_position.y);
    EXPECT_NEAR(object.m_velocity.x * heading.y - object.m_velocity.y * heading.x, 0.0f, 1e-3f) << pan;
    EXPECT_GT(object.m_velocity.x * heading.x, 0.0f) << pan;
  }
  // Back to world space: the waypoint is where the camera last put it.
  const Vec4 last = object.GetFirstWaypoint();
  object.SetMovementType(1, false, false);
  EXPECT_FALSE(object.m_flags2D & k2DWaypointsOnScreen);
  EXPECT_NEAR(object.GetFirstWaypoint().x, last.x, 1e-5f);
  m_camera.position.x += 5.0f;
  EXPECT_NEAR(object.GetFirstWaypoint().x, last.x, 1e-5f);
}

TEST_F(ScreenRelativeWaypoints, AViewWithoutSizeLeavesPointsAsTheyAre) {
  const Vec4 p = V(3, 4);
  const Vec4 mapped = LuaGameObject2D::WorldToScreen(p);
  EXPECT_TRUE(mapped.x != 3.0f || mapped.y != 4.0f);
  m_camera.zoom = 0.0f;
  for (const Vec4& q : {LuaGameObject2D::WorldToScreen(p), LuaGameObject2D::ScreenToWorld(p)}) {
    EXPECT_EQ(q.x, 3.0f);
    EXPECT_EQ(q.y, 4.0f);
  }
}

}  // namespace

// ---- collision tests ----

namespace {

// A collidable object visible to every player, showing the sprite at (x, y).
struct Placed {
  Placed(GameObjectHandle handle, const fResHandle* sprite, float x, float y) : object(handle, 0, false, false) {
    object.SetFlags(0x1F);
    object.SetSpriteHandle(sprite);
    object.SetPosition(x, y);
  }
  LuaGameObject2D object;
};

TEST_F(LuaGameObject2DTest, HitBoxesOverlapOnlyBetweenObjectsThatMayCollide) {
  struct Case {
    const char* what;
    float dx;
    uint32_t flagsA, flagsB;  // base flags
    uint32_t ignoreA, ignoreB, collideA, collideB;
    bool sameHandle, mirrored, notCollidable;
    int32_t result;
  } cases[] = {
      {"touching", 1.0f, 0x1F, 0x1F, 0, 0, 0xFF, 0xFF, false, false, false, -1},
      {"overlapping", 0.999f, 0x1F, 0x1F, 0, 0, 0xFF, 0xFF, false, false, false, 7},
      {"no shared player", 0.5f, 0x03, 0x05, 0, 0, 0xFF, 0xFF, false, false, false, -1},
      {"one shared player", 0.5f, 0x07, 0x05, 0, 0, 0xFF, 0xFF, false, false, false, 7},
      {"group 3 ignored by both", 0.5f, 0x1F, 0x1F, 0x0400, 0x0400, 0xFF, 0xFF, false, false, false, -1},
      {"group 3 ignored by one", 0.5f, 0x1F, 0x1F, 0x0400, 0, 0xFF, 0xFF, false, false, false, 7},
      {"no shared group", 0.5f, 0x1F, 0x1F, 0, 0, 0x01, 0x02, false, false, false, -1},
      {"same handle", 0.5f, 0x1F, 0x1F, 0, 0, 0xFF, 0xFF, true, false, false, -1},
      {"mirrored", 0.5f, 0x1F, 0x1F, 0, 0, 0xFF, 0xFF, false, true, false, -1},
      {"not collidable", 0.5f, 0x1F, 0x1F, 0, 0, 0xFF, 0xFF, false, false, true, -1},
  };
  for (const Case& c : cases) {
    LuaGameObject2D a(0x10000, 0, false, false);
    LuaGameObject2D b(c.sameHandle ? 0x10000 : 0x20000, 0, c.mirrored, false);
    a.SetSpriteHandle(Box());
    b.SetSpriteHandle(Box());
    b.SetPosition(c.dx, 0);
    a.SetFlags(c.flagsA);
    b.SetFlags(c.flagsB);
    a.m_flags2D = (a.m_flags2D & ~0xFFFFu) | c.ignoreA | c.collideA;
    b.m_flags2D = (b.m_flags2D & ~0xFFFFu) | c.ignoreB | c.collideB;
    if (c.notCollidable) b.m_flags2D &= ~k2DCollidable;
    EXPECT_EQ(a.TestOverlap(&b), c.result) << c.what;
    EXPECT_EQ(a.m_collidingHitbox, c.result == -1 ? 0 : 7) << c.what;
    EXPECT_EQ(b.m_collidingHitbox, c.result == -1 ? 0 : 7) << c.what;
  }
  // Without a frame nothing collides.
  Placed box(0x10000, Box(), 0, 0);
  LuaGameObject2D bare(0x20000, 0, false, false);
  bare.SetFlags(0x1F);
  EXPECT_EQ(box.object.TestOverlap(&bare), -1);
  EXPECT_EQ(bare.TestOverlap(&box.object), -1);
}

TEST_F(LuaGameObject2DTest, HitBoxesTurnOnlyWithTheTurnFlag) {
  // Turned by 45 degrees a unit box reaches 0.707 from its centre.
  for (bool turns : {false, true}) {
    Placed a(0x10000, turns ? TurningBox() : Box(), 0, 0);
    Placed b(0x20000, Box(), 1.2f, 0);
    a.object.SetGfxAngle(0.785398f);
    EXPECT_EQ(a.object.m_drawAngle, 0.785398f);
    EXPECT_EQ(a.object.TestOverlap(&b.object), turns ? 7 : -1) << turns;
    EXPECT_EQ(b.object.TestOverlap(&a.object), turns ? 7 : -1) << turns;
  }
  Placed disc(0x30000, Disc(), 0, 1.0f), box(0x40000, Box(), 0, 0);
  EXPECT_EQ(box.object.TestOverlap(&disc.object), -1);  // circle and box touching
  disc.object.SetPosition(0, 0.99f);
  EXPECT_EQ(box.object.TestOverlap(&disc.object), 9);
  EXPECT_EQ(box.object.m_collidingHitbox, 7);
}

TEST_F(LuaGameObject2DTest, PointsRaysAndDistances) {
  LuaSubgame game(nullptr, [] { return static_cast<GameWorld*>(nullptr); });
  Placed box(0x10000, Box(), 10, 0);
  EXPECT_TRUE(box.object.ContainsPoint(10.4f, 0.4f, nullptr));
  EXPECT_FALSE(box.object.ContainsPoint(10.6f, 0.0f, nullptr));
  Placed source(0x20000, Box(), 0, 0);
  EXPECT_TRUE(box.object.ContainsPoint(10.0f, 0.0f, &source.object));
  source.object.SetFlags(0x01);  // no shared player
  EXPECT_FALSE(box.object.ContainsPoint(10.0f, 0.0f, &source.object));
  box.object.m_flags2D &= ~k2DCollidable;
  EXPECT_FALSE(box.object.ContainsPoint(10.0f, 0.0f, nullptr));
  box.object.m_flags2D |= k2DCollidable;

  game.SetCurrentSlot(0);
  EXPECT_FLOAT_EQ(box.object.RayHit(0, 0, 1, 0, nullptr), 9.5f);
  EXPECT_EQ(box.object.m_collidingHitbox, 7);
  EXPECT_EQ(box.object.RayHit(10.1f, 0.1f, 1, 0, nullptr), 0.0f);  // starting inside
  EXPECT_EQ(box.object.RayHit(10.1f, 0.1f, 0, 0, nullptr), -1.0f);  // no direction
  EXPECT_EQ(box.object.RayHit(0, 0, -1, 0, nullptr), -1.0f);
  EXPECT_EQ(box.object.RayHit(0, 2, 1, 0, nullptr), -1.0f);
  source.object.SetFlags(0x01);
  EXPECT_FLOAT_EQ(box.object.RayHit(0, 0, 1, 0, &source.object), 9.5f);  // rays test no players of the source
  source.object.m_flags2D |= 0x0100;
  box.object.m_flags2D |= 0x0100;
  EXPECT_EQ(box.object.RayHit(0, 0, 1, 0, &source.object), -1.0f);
  box.object.m_flags2D &= ~0x0100u;
  box.object.SetFlags(0x03);  // visible to player 1 only
  game.SetCurrentSlot(2);
  EXPECT_EQ(box.object.RayHit(0, 0, 1, 0, nullptr), -1.0f);
  game.SetCurrentSlot(1);
  EXPECT_FLOAT_EQ(box.object.RayHit(0, 0, 1, 0, nullptr), 9.5f);
  game.SetCurrentSlot(6);
  EXPECT_FLOAT_EQ(box.object.RayHit(0, 0, 1, 0, nullptr), 9.5f);

  // Gaps to the frame count in whole units.
  struct Case {
    float x, y, distance;
  } cases[] = {{11.1f, 0, 0}, {12.1f, 0, 1}, {10, 0, 0}, {10, -3.6f, 3}, {12.6f, 3.7f, std::sqrt(4.0f + 9.0f)}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(box.object.DistanceToPoint(c.x, c.y), c.distance) << c.x << ", " << c.y;
  LuaGameObject2D bare(0x30000, 0, false, false);
  EXPECT_FLOAT_EQ(bare.DistanceToPoint(0.6f, 0.8f), 1.0f);
}

TEST_F(LuaGameObject2DTest, TheBoundingCircleIsUnturned) {
  // The frame spans (-0.5, -1)-(1.5, 1) about the pivot: centre (0.5, 0).
  Placed a(0x10000, m_turner.get(), 2, 3);
  a.object.SetGfxAngle(1.5707963f);
  float x, y, r;
  a.object.GetBoundingCircle(&x, &y, &r);
  EXPECT_FLOAT_EQ(x, 2.5f);
  EXPECT_FLOAT_EQ(y, 3.0f);
  EXPECT_FLOAT_EQ(r, std::sqrt(8.0f) / 2);
  a.object.m_flags2D |= k2DFlipH;
  a.object.m_scale = Vec4{2, 1, 0, 0};
  a.object.GetBoundingCircle(&x, &y, &r);
  EXPECT_FLOAT_EQ(x, 1.0f);
  EXPECT_FLOAT_EQ(r, std::sqrt(20.0f) / 2);
  LuaGameObject2D bare(0x20000, 0, false, false);
  bare.SetPosition(4, 5);
  bare.GetBoundingCircle(&x, &y, &r);
  EXPECT_EQ(x, 4.0f);
  EXPECT_EQ(r, 0.0f);
}

}  // namespace

// ---- in the object manager: the advance and the collision walk ----

namespace {

class LuaGameObject2DInManager : public LuaGameObject2DTest {
 protected:
  void SetUp() override {
    LuaGameObject2DTest::SetUp();
    RegisterLuaGameObject2DKind();
    m_manager = std::make_unique<ObjectManager>();
  }
  void TearDown() override {
    m_manager.reset();
    ObjectManager::RegisterKind(kObjectKind2D, nullptr);
    LuaGameObject2DTest::TearDown();
  }
  // A box at (x, 0) drawn at the depth, visible to every player.
  LuaGameObject2D* Make(float x, float depth) {
    auto* object = static_cast<LuaGameObject2D*>(m_manager->CreateObject(kObjectKind2D, 0, false, false));
    EXPECT_NE(object, nullptr);
    object->SetFlags(0x1F);
    object->SetSpriteHandle(Box());
    object->SetPosition(x, 0);
    object->m_depth = depth;
    m_manager->Sort2D(object);
    return object;
  }
  // The handles the walk returns, each destroyed at once when asked.
  std::vector<GameObjectHandle> Walk(LuaGameObject2D* from, bool destroy) {
    std::vector<GameObjectHandle> seen;
    from->m_collision.StartQuery();
    while (LuaGameObject2D* hit = from->m_collision.NextColliding()) {
      seen.push_back(hit->Handle());
      if (destroy) m_manager->ReleaseObject(hit);
      if (seen.size() > 10) break;
    }
    return seen;
  }

  std::unique_ptr<ObjectManager> m_manager;
};

TEST_F(LuaGameObject2DInManager, TheAdvanceMovesMarksTheGridAndCountsDownTheLifetime) {
  LuaGameObject2D* moving = Make(0, 0.5f);
  LuaGameObject2D* resting = Make(5, 0.5f);
  moving->m_velocity = Vec4{1, 0, 0, 0};
  moving->m_lifetime = 2.0f;
  resting->m_lifetime = -1.0f;
  m_manager->Grid()->UpdateDirtyEntries();
  for (int i = 0; i < 70; ++i) {
    m_manager->Advance(1.0f / 30.0f, 1.0f / 30.0f);
    EXPECT_TRUE(moving->m_gridEntry.IsMoved());
    EXPECT_FALSE(resting->m_gridEntry.IsMoved());
  }
  EXPECT_NEAR(moving->m_position.x, 70.0f / 30.0f, 1e-4f);
  EXPECT_LE(moving->m_lifetime, 0.0f);
  EXPECT_GT(moving->m_lifetime, -1.0f / 30.0f);
  EXPECT_EQ(resting->m_lifetime, -1.0f);
  EXPECT_EQ(m_manager->FindObject(moving->Handle()), moving);  // run out, still there
  // The grid files a moved object where it is at the next query.
  m_manager->Grid()->SetCellSize(1.0f);
  moving->m_velocity = Vec4{10, 0, 0, 0};
  m_manager->Advance(1.0f, 1.0f);
  ASSERT_TRUE(moving->m_gridEntry.IsMoved());
  moving->m_collision.StartQuery();
  EXPECT_FALSE(moving->m_gridEntry.IsMoved());
  const SpatialGridCell* cell = m_manager->Grid()->FindCell(SpatialGrid::CellCoordinate(moving->m_position.x, 1.0f), 0);
  ASSERT_NE(cell, nullptr);
  EXPECT_NE(ListNodeAt(cell->objects, 0), nullptr);
  EXPECT_EQ(ListNodeAt(cell->objects, 0)->item, moving);
}

TEST_F(LuaGameObject2DInManager, TheWalkReturnsOverlappingObjectsInListOrder) {
  LuaGameObject2D* self = Make(0, 0.5f);
  LuaGameObject2D* near1 = Make(0.5f, 0.2f);
  LuaGameObject2D* far1 = Make(3, 0.9f);
  LuaGameObject2D* near2 = Make(-0.9f, 0.8f);
  LuaGameObject2D* near3 = Make(0.2f, 0.1f);
  const std::vector<GameObjectHandle> expected = {near2->Handle(), near1->Handle(), near3->Handle()};  // by depth
  EXPECT_EQ(Walk(self, false), expected);
  EXPECT_EQ(self->m_collision.NextColliding(), nullptr);  // past the end, still nothing
  const uint32_t stamp = self->m_collision.queryStamp;
  EXPECT_EQ(far1->m_collision.lastVisited, stamp);
  EXPECT_EQ(Walk(self, false), expected);
  EXPECT_GT(self->m_collision.queryStamp, stamp);
  EXPECT_EQ(near3->m_collision.lastVisited, self->m_collision.queryStamp);
}

TEST_F(LuaGameObject2DInManager, DestroyingWhatTheWalkReturnedVisitsTheRest) {
  LuaGameObject2D* self = Make(0, 0.5f);
  std::vector<GameObjectHandle> expected;
  for (int i = 0; i < 6; ++i) {
    LuaGameObject2D* other = Make(i % 2 ? 0.5f : -0.5f, 0.9f - 0.1f * float(i));
    if (i != 3) expected.push_back(other->Handle());
    if (i == 3) other->m_flags2D &= ~k2DCollidable;
  }
  EXPECT_EQ(Walk(self, true), expected);
  for (GameObjectHandle handle : expected) EXPECT_EQ(m_manager->FindObject(handle), nullptr);
  EXPECT_EQ(m_manager->Objects2D().Count(), 2u);  // the walker and the one it could not hit

  // A candidate destroyed by someone else is forgotten; the walk goes on.
  LuaGameObject2D* a = Make(0.3f, 0.4f);
  LuaGameObject2D* b = Make(0.6f, 0.3f);
  self->m_collision.StartQuery();
  ASSERT_EQ(self->m_collision.NextColliding(), a);
  m_manager->ReleaseObject(b);
  m_manager->ReleaseObject(a);
  EXPECT_EQ(self->m_collision.candidate, nullptr);
  EXPECT_EQ(self->m_collision.NextColliding(), nullptr);
}

}  // namespace
