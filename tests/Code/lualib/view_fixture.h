// A sub-game for the camera and screen library tests: the world frame of its
// description (origin (10, 20, 30), turned a quarter about y: R = -z, U = y,
// F = x), the four players' 3D cameras (slaves of their views, as the
// sub-game sets them) and 2D cameras, the 640 x 480 screen, and the camera,
// screen and orientation tables loaded as globals.
#pragma once
#include <array>
#include <memory>

#include "Code/Game/Camera.h"
#include "Code/Game/Camera2D.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/Screen.h"
#include "Code/Game/SubGameDesc.h"
#include "Code/lualib/LuaPreload.h"
#include "tests/Code/lualib/script_fixture.h"

class ViewScriptTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    for (int32_t p = 0; p < 4; ++p) {
      cameras[p] = std::make_unique<Camera>(p);
      cameras2D[p] = std::make_unique<Camera2D>(p);
    }
    const float origin[3] = {10, 20, 30};
    const float basis[3][3] = {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}};
    desc = std::make_unique<SubGameDesc>(nullptr);
    desc->SetWorldFrame(origin, basis);
    game = std::make_unique<LuaSubgame>(desc.get(), [] { return static_cast<GameWorld*>(nullptr); });
    game->SetCurrentSlot(1);
    screen = CreateScreen();
    ASSERT_NE(screen, nullptr);
    Load(LuaPreload_orientation, "orientation");
    Load(LuaPreload_camera, "camera");
    Load(LuaPreload_screen, "screen");
  }
  void TearDown() override {
    DestroyScreen();
    game.reset();
    desc.reset();
    for (int32_t p = 0; p < 4; ++p) cameras[p].reset(), cameras2D[p].reset();
    ScriptTest::TearDown();
  }
  // The x, y, z of a vector global (zeros for anything else).
  std::array<float, 3> Vector(const char* global) {
    lua_getglobal(L, global);
    const Vec4 v = frLuaReadVector(L, -1);
    lua_pop(L, 1);
    return {v.x, v.y, v.z};
  }

  std::unique_ptr<Camera> cameras[4];
  std::unique_ptr<Camera2D> cameras2D[4];
  std::unique_ptr<SubGameDesc> desc;
  std::unique_ptr<LuaSubgame> game;
  Screen* screen = nullptr;
};
