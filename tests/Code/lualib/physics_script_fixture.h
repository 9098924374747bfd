// The script world of the physics and fpsLib tests: both libraries, Flagset
// and VelmarshLib as globals, and the synthetic level "G01_Ground" (ground
// from x -10 to 10 with its top on y = 0), which LoadLevel makes the current
// level on the real physics world. The season mask is summer before and
// after each test; the physics layer's reports are caught and counted.
#pragma once
#include <memory>

#include "Code/Game/Level.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/ShadowWorld.h"
#include "Code/lualib/LuaPreload.h"
#include "Code/lualib/VelmarshLib.h"
#include "tests/Code/lualib/level_fixture.h"
#include "tests/Code/lualib/script_fixture.h"
#include "tests/Code/world/physics_fixture.h"

class PhysicsScriptTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    SetSeasonCategoryMask(kSummerCategoryMask);
    Load(LuaPreload_physics, "physics");
    Load(LuaPreload_fpsLib, "fpsLib");
    Load(LuaPreload_Flagset, "Flagset");
    Load(LuaPreload_VelmarshLib, "VelmarshLib");
    m_overlays = std::make_unique<OverlayManager>();
    // Short names for the test scripts, and a maker of boxes of category 1
    // (the category CreateBody gives) at (x, y).
    ASSERT_EQ(Run("P = physics F = fpsLib V = VelmarshLib\n"
                  "function Box(x, y, w, h, id)\n"
                  "  local b = P.CreateBody() b:MakeRectangle(w or 1, h or 1) b:SetPosition(v(x, y))\n"
                  "  if id then b:SetObjectID(id) end\n"
                  "  return b\n"
                  "end\n"
                  "function near(a, b, e) return math.abs(a - b) <= (e or 1e-4) end"),
              "");
  }
  void TearDown() override {
    DestroySharedLevelState();
    SetSeasonCategoryMask(kSummerCategoryMask);
    m_overlays.reset();
    ScriptTest::TearDown();
  }
  void LoadLevel() { ASSERT_EQ(Run("V.Create('G01_Ground', '')"), ""); }

  LevelWorkDir m_dir;
  std::unique_ptr<OverlayManager> m_overlays;
  PhysicsReportCatcher reports;
};
