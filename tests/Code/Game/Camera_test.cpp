// The 3D camera: its table, modes, controller input, projections and the
// view volume it rebuilds. Projections run on a 1280 x 720 screen.
#include "Code/Game/Camera.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Code/Game/Screen.h"
#include "Code/Game/SubGame.h"
#include "core/finput/GameController.h"
#include "core/runtime/fMaths.h"

namespace {

Vec4 P(float x, float y, float z) { return Vec4{x, y, z, 0.0f}; }
Vec4 Along(const Camera& c, float x, float y, float z) {
  return P(c.position.x + x * c.right.x + y * c.up.x + z * c.forward.x,
           c.position.y + x * c.right.y + y * c.up.y + z * c.forward.y,
           c.position.z + x * c.right.z + y * c.up.z + z * c.forward.z);
}

void ExpectVec3(const Vec4& got, const Vec4& want, float tolerance, const char* what) {
  EXPECT_NEAR(got.x, want.x, tolerance) << what;
  EXPECT_NEAR(got.y, want.y, tolerance) << what;
  EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// A camera turned 90 degrees about y (looking along +x) away from the origin,
// so a wrong row or sign shows.
void TurnAndPlace(Camera& c) {
  c.position = P(10, 2, -3);
  c.right = P(0, 0, -1);
  c.up = P(0, 1, 0);
  c.forward = P(1, 0, 0);
}

class WideScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    Screen* screen = CreateScreen();
    ASSERT_NE(screen, nullptr);
    screen->widthF = 1280.0f;
    screen->heightF = 720.0f;
    screen->aspect = 1280.0f / 720.0f;
    screen->SetAreaMode(2);
  }
  void TearDown() override { DestroyScreen(); }
};

// A sub-game whose player views the test writes.
class ViewGame : public SubGame {
 public:
  PlayerView& ViewOf(int32_t player) { return m_views[player]; }
};

TEST(Camera, TableAndInitialState) {
  {
    Camera camera(2);
    EXPECT_EQ(GetPlayerCamera(2), &camera);
    EXPECT_EQ(camera.mode, 7);
    EXPECT_EQ(camera.fieldOfView, 1.0f);
    EXPECT_EQ(camera.nearDistance, 1.0f);
    EXPECT_EQ(camera.farDistance, 100.0f);
    EXPECT_EQ(camera.flags & Camera::kChanged, Camera::kChanged);
    EXPECT_EQ(camera.viewVolume.planeCount, 6);
    EXPECT_EQ(camera.followNormal.y, 1.0f);
    ASSERT_NE(camera.controller, nullptr);
  }
  EXPECT_EQ(GetPlayerCamera(2), nullptr);
  // Indices outside the table are neither registered nor looked up.
  Camera outside(8), negative(-1);
  for (int32_t i : {-1, 8, 100}) EXPECT_EQ(GetPlayerCamera(i), nullptr) << i;
  for (int32_t i = 0; i < Camera::kTableSize; ++i) EXPECT_EQ(GetPlayerCamera(i), nullptr) << i;
}

TEST(Camera, SlaveModeCopiesThePlayersView) {
  Camera camera(1);
  TurnAndPlace(camera);
  camera.SetMode(Camera::kSlave);
  camera.Update(0.1f);  // no sub-game: the pose stays
  ExpectVec3(camera.position, P(10, 2, -3), 0.0f, "no sub-game");
  ExpectVec3(camera.forward, P(1, 0, 0), 0.0f, "no sub-game");

  ViewGame game;
  PlayerView& view = game.ViewOf(1);
  view.position = P(4, 5, 6);
  view.basis[0] = P(0, 1, 0);
  view.basis[1] = P(0, 0, 1);
  view.basis[2] = P(1, 0, 0);
  game.ViewOf(0).position = P(-1, -1, -1);
  camera.flags = 0;
  camera.Update(0.0f);
  ExpectVec3(camera.position, P(4, 5, 6), 0.0f, "position");
  ExpectVec3(camera.right, P(0, 1, 0), 0.0f, "right");
  ExpectVec3(camera.up, P(0, 0, 1), 0.0f, "up");
  ExpectVec3(camera.forward, P(1, 0, 0), 0.0f, "forward");
  EXPECT_EQ(camera.flags & Camera::kChanged, Camera::kChanged);

  Camera far(5);  // a player without a view in the sub-game keeps its pose
  far.position = P(7, 7, 7);
  far.SetMode(Camera::kSlave);
  far.Update(0.0f);
  ExpectVec3(far.position, P(7, 7, 7), 0.0f, "player 5");
}

TEST(Camera, HeldPoseModes) {
  struct Case {
    int32_t mode;
    bool followsLaterMoves;  // 5 and 6 reseed from the camera every frame
  } cases[] = {{2, false}, {3, false}, {4, false}, {5, true}, {6, true}};
  for (const Case& c : cases) {
    Camera camera(0);
    TurnAndPlace(camera);
    camera.SetMode(c.mode);
    EXPECT_EQ(camera.controller->heldPose.row[3].w, 1.0f);
    camera.position = P(0, 0, 50);
    camera.forward = P(0, 0, 1);
    camera.followPos = P(99, 99, 99);
    camera.Update(0.5f);
    const Vec4 want = c.followsLaterMoves ? P(0, 0, 50) : P(10, 2, -3);
    ExpectVec3(camera.position, want, 0.0f, "position");
    EXPECT_EQ(camera.position.w, 0.0f);
    ExpectVec3(camera.forward, c.followsLaterMoves ? P(0, 0, 1) : P(1, 0, 0), 0.0f, "forward");
  }
  // Mode 0 and unknown modes leave the pose.
  for (int32_t mode : {0, 8, -3}) {
    Camera camera(0);
    TurnAndPlace(camera);
    camera.axes[0] = 1.0f;
    camera.SetMode(mode);
    camera.flags = 0;
    camera.Update(1.0f);
    ExpectVec3(camera.position, P(10, 2, -3), 0.0f, "mode");
    EXPECT_EQ(camera.flags, Camera::kChanged) << mode;
  }
}

TEST(Camera, FreeFlight) {
  Camera camera(0);
  camera.position = P(1, 2, 3);
  camera.axes[0] = 1.0f;
  camera.axes[2] = 0.5f;
  camera.Update(0.1f);
  // Yawed by -0.1 * 0.5^3 about y, then moved 20 * 0.1 along the level right.
  Matrix33 want{P(1, 0, 0), P(0, 1, 0), P(0, 0, 1)};
  Mat33RotateY(want, -0.0125f);
  ExpectVec3(camera.right, want.R, 1e-6f, "right");
  ExpectVec3(camera.forward, want.F, 1e-6f, "forward");
  EXPECT_NEAR(std::atan2(camera.forward.x, camera.forward.z), -0.0125f, 1e-5f);
  ExpectVec3(camera.position, P(1 + 2 * want.R.x, 2, 3 + 2 * want.R.z), 1e-5f, "moved");

  // Left stick y moves against the level forward and right stick y against
  // up while button 9 is up...
  Camera lift(1);
  lift.forward = P(0, 0.6f, 0.8f);
  lift.up = P(0, 0.8f, -0.6f);
  lift.axes[1] = 1.0f;
  lift.axes[3] = -1.0f;
  lift.Update(0.05f);
  ExpectVec3(lift.position, P(0, 1, -1), 1e-5f, "no pitch");

  // ...and with it held pitches instead of moving up or down.
  Camera pitch(2);
  pitch.pitchButton = 1;
  pitch.axes[3] = 1.0f;
  pitch.Update(0.5f);
  ExpectVec3(pitch.up, P(0, std::cos(0.5f), std::sin(0.5f)), 1e-5f, "pitched up");
  ExpectVec3(pitch.forward, P(0, -std::sin(0.5f), std::cos(0.5f)), 1e-5f, "pitched forward");
  ExpectVec3(pitch.position, P(0, 0, 0), 0.0f, "pitch does not move");
}

TEST(Camera, HandleInputCopiesSticksAndTakesThePressOnlyInMode4) {
  for (int32_t mode : {4, 7, 1}) {
    Camera camera(0);
    camera.SetMode(mode);
    GameController pad;
    const float sticks[4] = {0.25f, -0.5f, 0.75f, -1.0f};
    for (int32_t i = 0; i < 4; ++i) pad.m_sticks[i] = sticks[i];
    *pad.GetButton(9).down = *pad.GetButton(9).pressed = 1;
    *pad.GetButton(8).down = *pad.GetButton(8).pressed = 1;
    camera.HandleInput(&pad);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(camera.axes[i], sticks[i]) << mode;
    EXPECT_EQ(camera.pitchButton, 1) << mode;
    EXPECT_EQ(*pad.GetButton(9).pressed, mode == 4 ? 0 : 1) << mode;
    EXPECT_EQ(*pad.GetButton(9).down, 1) << mode;
    EXPECT_EQ(*pad.GetButton(8).pressed, 1) << mode;
    *pad.GetButton(9).down = 0;
    camera.HandleInput(&pad);
    EXPECT_EQ(camera.pitchButton, 0) << mode;
    camera.HandleInput(nullptr);
  }
}

TEST_F(WideScreen, ProjectionToTheScreen) {
  Camera camera(0);
  TurnAndPlace(camera);
  const float h = 1.0f, w = 1280.0f / 720.0f;
  const float k = 1.3333334f;  // 0.75 A: wide screens scale the 4:3 angle
  const float t = std::tan(0.5f);
  struct Case {
    Vec4 local;
    uint8_t vertical;
    float x, y;
  } cases[] = {
      {P(0, 0, 1), 0, 0.0f, h / 2},
      {P(0, 0, 7), 1, 0.0f, h / 2},
      {P(1, 0, 1), 0, (1 / (k * t)) * w / 2, h / 2},
      {P(0, 1, 2), 0, 0.0f, (1 + 1 / (2 * k * t / w)) * h / 2},
      {P(1, 1, 2), 1, (1 / (2 * k * t * w)) * w / 2, (1 + 1 / (2 * k * t)) * h / 2},
      {P(1, 0, -2), 0, -(1 / (2 * k * t)) * w / 2, h / 2},  // behind: mirrored, not clamped
      {P(0.001f, 0, 0.0004f), 0, (0.001f / (0.001f * k * t)) * w / 2, h / 2},  // too near: depth 0.001
      {P(0.001f, 0, -0.0004f), 0, (0.001f / (0.001f * k * t)) * w / 2, h / 2},
  };
  for (const Case& c : cases) {
    camera.fovVertical = c.vertical;
    vector2 whole{-9, -9}, split{-9, -9};
    ASSERT_TRUE(camera.GetNonSplitScreenPointFrom3DCoord(Along(camera, c.local.x, c.local.y, c.local.z), &whole));
    ASSERT_TRUE(camera.GetScreenPointFrom3DCoord(Along(camera, c.local.x, c.local.y, c.local.z), 0, 1, 0, &split));
    // The world point near the camera carries float rounding of its
    // distance from the origin.
    EXPECT_NEAR(whole.x, c.x, 1e-3f) << c.local.x << " " << c.local.y << " " << c.local.z;
    EXPECT_NEAR(whole.y, c.y, 1e-3f) << c.local.x << " " << c.local.y << " " << c.local.z;
    EXPECT_NEAR(split.x, c.x, 1e-3f);
    EXPECT_NEAR(split.y, c.y, 1e-3f);
  }
  // A 4:3 cell (mode 2, two players: 0.8888889 x 1) keeps k at 1.
  camera.fovVertical = 0;
  vector2 p;
  ASSERT_TRUE(camera.GetScreenPointFrom3DCoord(Along(camera, 1, 0, 1), 2, 2, 1, &p));
  EXPECT_NEAR(p.x, (1 / t) * (w / 2) / 2, 1e-4f);
}

TEST_F(WideScreen, ScreenPointToAPose) {
  Camera camera(0);
  TurnAndPlace(camera);
  camera.nearDistance = 3.0f;
  Matrix44 pose;
  ASSERT_TRUE(camera.Get3DCoordFromNonSplitScreenPoint(vector2{0.0f, 0.5f}, 2.0f, &pose));
  ExpectVec3(pose.row[0], camera.right, 1e-6f, "centre right");
  ExpectVec3(pose.row[1], camera.up, 1e-6f, "centre up");
  ExpectVec3(pose.row[2], camera.forward, 1e-6f, "centre forward");
  ExpectVec3(pose.row[3], Along(camera, 0, 0, 1.5f), 1e-5f, "centre position");
  EXPECT_EQ(pose.row[3].w, 1.0f);

  // Off centre: yaw fov * px / 2 about U, then pitch fov * H/W * (0.5 - py) / 2.
  const float aspect = 1280.0f / 720.0f;
  const float yaw = 0.5f * 0.5f, pitch = (1.0f / aspect) * (0.5f - 1.0f) / 2.0f;
  ASSERT_TRUE(camera.Get3DCoordFromNonSplitScreenPoint(vector2{0.5f, 1.0f}, 1.0f, &pose));
  const Vec4 f1 = P(std::cos(yaw), 0, -std::sin(yaw));  // F cos + R sin in world terms
  const Vec4 f2 = P(f1.x * std::cos(pitch), -std::sin(pitch), f1.z * std::cos(pitch));
  ExpectVec3(pose.row[0], P(-std::sin(yaw), 0, -std::cos(yaw)), 1e-5f, "turned right");
  ExpectVec3(pose.row[2], f2, 1e-5f, "turned forward");
  ExpectVec3(pose.row[3], P(10 + 3 * f2.x, 2 + 3 * f2.y, -3 + 3 * f2.z), 1e-4f, "turned position");

  ASSERT_TRUE(camera.Get3DCoordFromNonSplitScreenPoint(vector2{0.3f, 0.2f}, 0.0f, &pose));
  ExpectVec3(pose.row[3], camera.position, 0.0f, "divisor 0");
}

TEST(Camera, ProjectionsNeedAScreen) {
  ASSERT_EQ(GetScreen(), nullptr);
  Camera camera(0);
  vector2 p{5, 5};
  Matrix44 pose{};
  EXPECT_FALSE(camera.GetScreenPointFrom3DCoord(P(0, 0, 1), 0, 1, 0, &p));
  EXPECT_FALSE(camera.GetNonSplitScreenPointFrom3DCoord(P(0, 0, 1), &p));
  EXPECT_FALSE(camera.Get3DCoordFromNonSplitScreenPoint(vector2{0, 0.5f}, 1.0f, &pose));
  EXPECT_EQ(p.x, 5.0f);
}

TEST(Camera, IdentityViewVolumeIsTheUnitBoxInFront) {
  Camera camera(0);
  TurnAndPlace(camera);
  camera.UpdateViewVolume();
  EXPECT_EQ(camera.flags & Camera::kChanged, 0);
  EXPECT_EQ(camera.viewVolume.planeCount, 6);
  struct Case {
    Vec4 local;
    bool inside;
    int32_t plane;
  } cases[] = {
      {P(0, 0, 0.5f), true, 6},      {P(0.99f, -0.99f, 0.01f), true, 6}, {P(0.999f, 0.999f, 0.999f), true, 6},
      {P(0, 0, -0.01f), false, 0},   {P(0, 0, 1.01f), false, 1},         {P(-1.01f, 0, 0.5f), false, 2},
      {P(1.01f, 0, 0.5f), false, 3}, {P(0, 1.01f, 0.5f), false, 4},      {P(0, -1.01f, 0.5f), false, 5},
  };
  for (const Case& c : cases) {
    int32_t plane = -1;
    EXPECT_EQ(camera.viewVolume.ContainsPoint(Along(camera, c.local.x, c.local.y, c.local.z), &plane), c.inside)
        << c.local.x << " " << c.local.y << " " << c.local.z;
    EXPECT_EQ(plane, c.plane) << c.local.x << " " << c.local.y << " " << c.local.z;
  }
  camera.Update(0.0f);
  EXPECT_EQ(camera.flags & Camera::kChanged, Camera::kChanged);
}

}  // namespace
