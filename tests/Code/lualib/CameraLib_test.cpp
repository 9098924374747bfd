// The camera library from Lua in a sub-game with a turned, moved world frame:
// local and raw view positions and axes, the overload rules by argument
// count and type, the 2D cameras and their visible areas, and calls naming
// no camera (players 0, 5, 100; the server and machine-local slots).
#include <gtest/gtest.h>

#include <cmath>

#include "Code/Game/GameOptions.h"
#include "Code/lualib/LuaOrientation.h"
#include "tests/Code/lualib/view_fixture.h"

namespace {

using CameraLib = ViewScriptTest;

void ExpectVector(const std::array<float, 3>& v, float x, float y, float z, const char* what) {
  EXPECT_NEAR(v[0], x, 1e-5f) << what;
  EXPECT_NEAR(v[1], y, 1e-5f) << what;
  EXPECT_NEAR(v[2], z, 1e-5f) << what;
}

TEST_F(CameraLib, ModeConstants) {
  EXPECT_TRUE(Check("result = camera.mode_none == 0 and camera.mode_slave == 1 and camera.mode_follow == 2 "
                    "and camera.mode_construction == 4 and camera.mode_debug == 7"));
}

TEST_F(CameraLib, GetPositionIsLocalUnlessAskedForTheRawView) {
  // World (11, 22, 28): local x = (p - T).R = 2, y = 2, z = 1.
  game->View(0).position = Vec4{11, 22, 28, 0};
  ASSERT_EQ(Run("raw = camera.getposition(false); plain = camera.getposition(); yes = camera.getposition(true)\n"
                "byPlayer = camera.getposition(1)"),
            "");
  ExpectVector(Vector("raw"), 11, 22, 28, "raw");
  ExpectVector(Vector("plain"), 2, 2, 1, "plain");
  ExpectVector(Vector("yes"), 2, 2, 1, "true");
  ExpectVector(Vector("byPlayer"), 2, 2, 1, "player 1");
}

TEST_F(CameraLib, SetPositionRoundTripsOnASlaveAndNotOnAFixedCamera) {
  ASSERT_EQ(Run("camera.setposition(vector3(1, 2, 3)); back = camera.getposition()"), "");
  ExpectVector(Vector("back"), 1, 2, 3, "slave");
  // T + 1 R + 2 U + 3 F = (10 + 3, 20 + 2, 30 - 1).
  EXPECT_FLOAT_EQ(game->View(0).position.x, 13.0f);
  EXPECT_FLOAT_EQ(game->View(0).position.y, 22.0f);
  EXPECT_FLOAT_EQ(game->View(0).position.z, 29.0f);

  ASSERT_EQ(Run("camera.setposition(1, vector3(4, 5, 6), false)"), "");
  EXPECT_FLOAT_EQ(game->View(0).position.x, 4.0f);  // raw: no conversion

  cameras[0]->mode = Camera::kNone;
  cameras[0]->position = Vec4{7, 8, 9, 0};
  ASSERT_EQ(Run("camera.setposition(vector3(1, 2, 3)); own = camera.getposition(false)"), "");
  ExpectVector(Vector("own"), 7, 8, 9, "mode 0 shows its own position");
}

TEST_F(CameraLib, OrientationFormsConvertLocalAxesAndIgnoreAMissingOrientation) {
  ASSERT_EQ(Run("camera.setorientation(orientation.new(vector3(0, 1, 0), vector3(-1, 0, 0), vector3(0, 0, 1)))\n"
                "o = camera.getorientation()"),
            "");
  lua_getglobal(L, "o");
  const Matrix33* local = frLuaToOrientation(L, -1);
  ASSERT_NE(local, nullptr);
  EXPECT_NEAR(local->R.y, 1.0f, 1e-6f);
  EXPECT_NEAR(local->U.x, -1.0f, 1e-6f);
  EXPECT_NEAR(local->F.z, 1.0f, 1e-6f);
  lua_pop(L, 1);
  // Local R = U of the frame (0, 1, 0); local F = F of the frame (1, 0, 0).
  EXPECT_NEAR(game->View(0).basis[0].y, 1.0f, 1e-6f);
  EXPECT_NEAR(game->View(0).basis[2].x, 1.0f, 1e-6f);

  const PlayerView before = game->View(0);
  for (const char* call : {"camera.setorientation()", "camera.setorientation(5)", "camera.setorientation(1, 'x')",
                           "camera.setorientation(1, nil, true)"}) {
    ASSERT_EQ(Run(call), "") << call;
    for (int row = 0; row < 3; ++row) EXPECT_EQ(game->View(0).basis[row].x, before.basis[row].x) << call;
  }

  // Three rows: the current view; four: the player's.
  game->SetSlotActive(2, true);
  ASSERT_EQ(Run("camera.setorientation(2, vector3(1, 0, 0), vector3(0, 1, 0), vector3(0, 0, 1))\n"
                "camera.setorientation(orientation.new(), false)"),
            "");
  EXPECT_NEAR(game->View(1).basis[0].z, -1.0f, 1e-6f);  // local x is the frame's R
  EXPECT_NEAR(game->View(0).basis[0].x, 1.0f, 1e-6f);   // raw identity
}

TEST_F(CameraLib, FieldOfViewFormsByArgumentCount) {
  ASSERT_EQ(Run("camera.setfov(2, 0.5)"), "");
  EXPECT_FLOAT_EQ(cameras[0]->fieldOfView, 2.0f);
  EXPECT_EQ(cameras[0]->fovVertical, 0);
  EXPECT_FLOAT_EQ(cameras[1]->fieldOfView, 1.0f);
  ASSERT_EQ(Run("camera.setfov(2, 0.5, true)"), "");
  EXPECT_FLOAT_EQ(cameras[1]->fieldOfView, 0.5f);
  EXPECT_EQ(cameras[1]->fovVertical, 1);
  EXPECT_FLOAT_EQ(cameras[0]->fieldOfView, 2.0f);
  EXPECT_TRUE(Check("result = camera.getfov() == 2 and camera.getfov(2) == 0.5 and camera.getfov(0) == 2"));
}

TEST_F(CameraLib, FollowTargets) {
  ASSERT_EQ(Run("camera.SetFollowPos(vector3(1, 2, 3)); camera.SetFollowPos(2, vector3(4, 5, 6))\n"
                "camera.SetFollowNormal(vector3(0, 1, 0))\n"
                "camera.SetFollowOr(2, orientation.new(vector3(0, 0, 1), vector3(0, 1, 0), vector3(-1, 0, 0)))\n"
                "camera.SetFollowOr(vector3(1, 1, 1), vector3(2, 2, 2), vector3(3, 3, 3))\n"
                "camera.SetFollowOr(3, 'none')"),
            "");
  EXPECT_FLOAT_EQ(cameras[0]->followPos.z, 3.0f);  // no conversion
  EXPECT_FLOAT_EQ(cameras[1]->followPos.x, 4.0f);
  // Converted like a position: T + U.
  EXPECT_FLOAT_EQ(cameras[0]->followNormal.x, 10.0f);
  EXPECT_FLOAT_EQ(cameras[0]->followNormal.y, 21.0f);
  EXPECT_FLOAT_EQ(cameras[1]->followOr.R.z, 1.0f);
  EXPECT_FLOAT_EQ(cameras[0]->followOr.F.y, 3.0f);
  EXPECT_FLOAT_EQ(cameras[2]->followOr.R.x, 1.0f);  // not an orientation: unchanged
}

TEST_F(CameraLib, ZoomAngleAndPositionOfThe2DCameras) {
  ASSERT_EQ(Run("camera.setzoom2d(-3); z = camera.getzoom2d(); w = camera.getvisiblewidth2d()"), "");
  EXPECT_EQ(Number("z"), 0.0);
  EXPECT_EQ(Number("w"), 0.0);

  ASSERT_EQ(Run("camera.setzoom2d(2); camera.setangle2d(math.pi / 2)\n"
                "a, b, c, d = camera.getvisiblearea2d(); e, f, g, h = camera.getvisibleareaunscaled2d()\n"
                "vw = camera.getvisiblewidth2d(); vh = camera.getvisibleheight2d()"),
            "");
  const double aspect = 640.0 / 480.0;
  EXPECT_NEAR(Number("c") - Number("a"), Number("h") - Number("f"), 1e-5);  // width and height swap
  EXPECT_NEAR(Number("d") - Number("b"), Number("g") - Number("e"), 1e-5);
  EXPECT_NEAR(Number("g") - Number("e"), 2.0 * aspect, 1e-5);
  EXPECT_NEAR(Number("vw"), 2.0, 1e-5);
  EXPECT_NEAR(Number("vh"), 2.0 * aspect, 1e-5);
  EXPECT_NEAR(Number("f"), 0.5 - 1.0, 1e-6);  // centred on the start position (0, 0.5)

  ASSERT_EQ(Run("camera.setposition2d(2, 5, 6); camera.setposition2d(7, 8)\n"
                "x2, y2 = camera.getposition2d(2); x1, y1 = camera.getposition2d()\n"
                "camera.setangle2d(3, 0.25); camera.setzoom2d(3, 4)"),
            "");
  EXPECT_FLOAT_EQ(cameras2D[1]->position.x, 5.0f);
  EXPECT_FLOAT_EQ(cameras2D[1]->position.y, 6.0f);
  EXPECT_FLOAT_EQ(cameras2D[0]->position.x, 7.0f);
  EXPECT_EQ(Number("x2"), 5.0);
  EXPECT_EQ(Number("y1"), 8.0);
  EXPECT_FLOAT_EQ(cameras2D[2]->angle, 0.25f);
  EXPECT_FLOAT_EQ(cameras2D[2]->zoom, 4.0f);
}

TEST_F(CameraLib, ScreenPointsAndTheFrameThroughAScreenPoint) {
  // The camera looks along world x (the frame's F) from the origin T.
  ASSERT_EQ(Run("p = camera.getScreenPointFrom3DCoord(vector3(0, 0, 5))\n"
                "q = camera.getNonSplitScreenPointFrom3DCoord(vector3(0, 0, 5), 1)\n"
                "n = select('#', camera.get3DCoordFromNonSplitScreenPoint(v(0, 0.5), 0))\n"
                "pos, axes = camera.get3DCoordFromNonSplitScreenPoint(v(0, 0.5), 0)"),
            "");
  cameras[0]->Update(0.0f);
  vector2 expected{};
  ASSERT_TRUE(cameras[0]->GetNonSplitScreenPointFrom3DCoord(Vec4{15, 20, 30, 0}, &expected));
  EXPECT_NEAR(Vector("p")[0], expected.x, 1e-5f);
  EXPECT_NEAR(Vector("q")[1], expected.y, 1e-5f);
  EXPECT_NEAR(expected.x, 0.0f, 1e-5f);  // straight ahead: the centre line
  EXPECT_EQ(Number("n"), 2.0);
  lua_getglobal(L, "pos");
  EXPECT_EQ(lua_type(L, -1), LUA_TVECTOR3);
  lua_getglobal(L, "axes");
  EXPECT_NE(frLuaToOrientation(L, -1), nullptr);
  lua_pop(L, 2);
}

TEST_F(CameraLib, InvertYOption) {
  EXPECT_FALSE(Check("result = camera.IsYAxisInvertedGlobal()"));  // no options yet
  GameOptions options;
  g_gameOptions = &options;
  EXPECT_TRUE(Check("result = camera.IsYAxisInvertedGlobal(3)"));
  options.m_invertY = false;
  EXPECT_FALSE(Check("result = camera.IsYAxisInvertedGlobal()"));
  g_gameOptions = nullptr;
}

// A fifth camera (index 4) sits in the camera table: no call may reach it.
TEST_F(CameraLib, PlayersOutsideOneToFourAndForeignSlotsStayWithinTheFourRecords) {
  Camera decoy(4);
  Camera2D decoy2D(4);
  decoy.mode = Camera::kNone;
  const char* calls[] = {
      "camera.setmode(P, 0)",
      "camera.setposition(P, vector3(1, 1, 1))",
      "camera.setorientation(P, orientation.new())",
      "camera.setorientation(P, vector3(1, 0, 0), vector3(0, 1, 0), vector3(0, 0, 1))",
      "camera.setfov(P, 9, true)",
      "camera.SetFollowPos(P, vector3(9, 9, 9))",
      "camera.SetFollowOr(P, orientation.new())",
      "camera.SetFollowNormal(P, vector3(9, 9, 9))",
      "camera.setposition2d(P, 9, 9)",
      "camera.setzoom2d(P, 9)",
      "camera.setangle2d(P, 9)",
  };
  for (const char* player : {"0", "5", "100", "-1", "0/0", "2^40", "'x'"}) {
    for (const char* call : calls) {
      std::string code = call;
      code.replace(code.find("(P") + 1, 1, player);
      ASSERT_EQ(Run(code), "") << code;
    }
    // getfov reads a number below 1 as the current camera's (field of view 1).
    const std::string getters =
        std::string("local P = ") + player +
        "\nlocal p = camera.getposition(P); local o = camera.getorientation(P)\n"
        "local x, y = camera.getposition2d(P); local a, b, c, d = camera.getvisiblearea2d(P)\n"
        "result = p.x == 0 and p.y == 0 and p.z == 0 and orientation.getR(o).x == 1 and x == 0 and y == 0\n"
        "  and a == 0 and d == 0 and camera.getzoom2d(P) == 0 and camera.getangle2d(P) == 0\n"
        "  and camera.getvisiblewidth2d(P) == 0 and camera.getfov(P) == ((tonumber(P) or 0) >= 1 and 0 or 1)";
    EXPECT_TRUE(Check(getters)) << player;
  }
  for (int32_t p = 0; p < 4; ++p) {
    EXPECT_FLOAT_EQ(cameras[p]->fieldOfView, 1.0f) << p;
    EXPECT_EQ(cameras[p]->mode, Camera::kSlave) << p;
    EXPECT_FLOAT_EQ(cameras2D[p]->zoom, 1.0f) << p;
  }
  for (int32_t p = 0; p < 4; ++p) EXPECT_NE(game->View(p).position.x, 1.0f) << p;

  // The server slot and a machine-local slot work on the first active player's camera.
  for (int32_t slot : {0, 7}) {
    game->SetCurrentSlot(slot);
    ASSERT_EQ(Run("camera.setfov(" + std::to_string(slot + 2) + "); camera.setzoom2d(3); camera.setmode(0)"), "");
    EXPECT_FLOAT_EQ(cameras[0]->fieldOfView, float(slot + 2)) << slot;
    EXPECT_FLOAT_EQ(cameras2D[0]->zoom, 3.0f);
  }
  EXPECT_EQ(decoy.mode, Camera::kNone);
  EXPECT_FLOAT_EQ(decoy.fieldOfView, 1.0f);
  EXPECT_FLOAT_EQ(decoy2D.zoom, 1.0f);
}

}  // namespace
