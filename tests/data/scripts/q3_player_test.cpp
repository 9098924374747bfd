// The 3D level's walker (data/scripts/q3_player.lua) over the level's own
// shapes (q3_level.lua), with a stand-in model object that keeps what the
// script sets on it: held against the bank or an edge, the walker's speed and
// its run clip's weight follow the ground it covers, not the stick.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "lua/stdlib/lualibs.h"

namespace {

std::string ReadScript(const char* name) {
  std::ifstream in(std::string(KIT_SOURCE_DIR) + "/data/scripts/" + name + ".lua", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The object and the libraries the walker calls: the object keeps its
// position and its animation slots' weights; the effects do nothing.
const char kStandIns[] = R"lua(
orientation = { new = function() return {} end }
local object = { weights = {} }
function object:SetAnimWeight(slot, weight) self.weights[slot] = weight end
function object:SetPositionAndOrientation(position) self.x, self.z = fv3_getx(position), fv3_getz(position) end
setmetatable(object, { __index = function() return function() end end })
walker = object
LuaLib = { CreateGameObject3D = function() return object end }
package.preload.q3_fx3d = function()
  return { kAnimSlots = 3, Attach = function() end, Advance = function() end, Detach = function() end }
end
)lua";

class Walker : public ::testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    luaL_openlibs(L);
    Run(kStandIns);
    for (const char* name : {"qm_util", "q3_level", "q3_player"}) {
      const std::string source = ReadScript(name);
      ASSERT_EQ(luaL_loadbuffer(L, source.data(), source.size(), name), 0) << lua_tostring(L, -1);
      lua_getglobal(L, "package");
      lua_getfield(L, -1, "preload");
      lua_pushvalue(L, -3);
      lua_setfield(L, -2, name);
      lua_pop(L, 3);
    }
    Run("player3d = require('q3_player'); assert(player3d.Create(1))");
  }
  void TearDown() override { lua_close(L); }

  void Run(const std::string& code) {
    ASSERT_EQ(luaL_loadbuffer(L, code.data(), code.size(), "=test"), 0) << lua_tostring(L, -1);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
  }
  double Number(const std::string& expression) {
    Run("answer = " + expression);
    lua_getglobal(L, "answer");
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
  }
  // Frames of 1/60 s with the stick at (x, z).
  void Advance(int frames, double x, double z) {
    Run("for _ = 1, " + std::to_string(frames) + " do player3d.Advance(1, 1 / 60, " + std::to_string(x) + ", " +
        std::to_string(z) + ") end");
  }

  lua_State* L = nullptr;
};

// Straight at the bank the walker stops at its foot and stands: speed 0,
// the run clip's weight 0; along the bank, pushed half into it, it slides at
// the stick's sideways part of the top speed, and its speed and blend say so.
TEST_F(Walker, HeldBackByTheBankItsSpeedFollowsTheGroundCovered) {
  Advance(120, 0, 1);
  EXPECT_NEAR(Number("walker.z"), 3.7, 1e-4) << "at the bank's foot";
  Advance(30, 0, 1);
  EXPECT_NEAR(Number("player3d.Speed(1)"), 0, 1e-3) << "running on the spot";
  EXPECT_NEAR(Number("walker.weights[1]"), 0, 1e-3);
  EXPECT_NEAR(Number("walker.weights[0]"), 1, 1e-3);

  const double sideways = 4 * std::sqrt(0.5);
  Advance(60, 1, 1);
  const double x0 = Number("walker.x");
  Advance(30, 1, 1);
  EXPECT_NEAR(Number("walker.z"), 3.7, 1e-4);
  EXPECT_NEAR((Number("walker.x") - x0) / 0.5, sideways, 0.05) << "it slides along the bank";
  EXPECT_NEAR(Number("player3d.Speed(1)"), sideways, 0.05);
  EXPECT_NEAR(Number("walker.weights[1]"), sideways / 4, 0.02);

  // Away from the bank it runs at the top speed again.
  Advance(90, 0, -1);
  EXPECT_NEAR(Number("player3d.Speed(1)"), 4, 1e-3);
}

}  // namespace
