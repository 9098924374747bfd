// The 3D level's own shapes that keep walkers in it (data/scripts/q3_level.lua):
// wherever a step would take a walker, Confine answers a place on the ground,
// inside its edges (not over the pond, not into the bank) and out of every
// crate, and leaves a place that is already free alone.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "lua/stdlib/lualibs.h"

namespace {

constexpr double kRadius = 0.3;
// Crate centres as the level places them, and how far a walker's centre must
// stay from each (half the crate's diagonal and the walker's radius).
const double kCrates[][2] = {{-5, 2}, {-4.2, 2.6}, {5, 1.5}};
const double kReach = 0.4 * std::sqrt(2.0) + kRadius;

class Level3DShapes : public ::testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    luaL_openlibs(L);
    std::ifstream in(std::string(KIT_SOURCE_DIR) + "/data/scripts/q3_level.lua", std::ios::binary);
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(luaL_loadbuffer(L, source.data(), source.size(), "q3_level"), 0) << lua_tostring(L, -1);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    lua_setglobal(L, "level3d");
  }
  void TearDown() override { lua_close(L); }

  void Confine(double x, double z, double& outX, double& outZ) {
    lua_getglobal(L, "level3d");
    lua_getfield(L, -1, "Confine");
    lua_pushnumber(L, x);
    lua_pushnumber(L, z);
    lua_pushnumber(L, kRadius);
    ASSERT_EQ(lua_pcall(L, 3, 2, 0), 0) << lua_tostring(L, -1);
    outX = lua_tonumber(L, -2);
    outZ = lua_tonumber(L, -1);
    lua_pop(L, 3);
  }

  lua_State* L = nullptr;
};

TEST_F(Level3DShapes, StepsOffTheGroundOrIntoACrateEndAtItsEdge) {
  const struct {
    double x, z, wantX, wantZ;
    const char* what;
  } cases[] = {
      {0, 0, 0, 0, "free ground stays"},
      {7.5, -3.5, 7.5, -3.5, "free ground near a corner stays"},
      {0, 6, 0, 3.7, "into the bank"},
      {0, -7, 0, -3.7, "over the pond"},
      {20, -20, 7.7, -3.7, "far off a corner"},
      {5, 1.5, 5, 1.5 - kReach, "a crate's centre: out towards the camera"},
      {5 + 0.5, 1.5, 5 + kReach, 1.5, "a crate's side"},
  };
  for (const auto& c : cases) {
    double x = 0, z = 0;
    Confine(c.x, c.z, x, z);
    EXPECT_NEAR(x, c.wantX, 1e-5) << c.what;
    EXPECT_NEAR(z, c.wantZ, 1e-5) << c.what;
  }
}

// Every step over the level and well beyond it, the notch between the two
// crates that stand close included, ends where the walker stands clear.
TEST_F(Level3DShapes, NoStepEndsOffTheGroundOrInACrate) {
  for (double sx = -12; sx <= 12; sx += 0.1)
    for (double sz = -12; sz <= 12; sz += 0.1) {
      double x = 0, z = 0;
      Confine(sx, sz, x, z);
      ASSERT_GE(x, -8 + kRadius - 1e-5) << sx << " " << sz;
      ASSERT_LE(x, 8 - kRadius + 1e-5) << sx << " " << sz;
      ASSERT_GE(z, -4 + kRadius - 1e-5) << sx << " " << sz;
      ASSERT_LE(z, 4 - kRadius + 1e-5) << sx << " " << sz;
      for (const auto& c : kCrates)
        ASSERT_GE(std::hypot(x - c[0], z - c[1]), kReach - 1e-3) << sx << " " << sz << " -> " << x << " " << z;
    }
}

// With another level standing, Create answers nothing: the level is refused
// as blocked, and nothing of it (scenery, bodies, looks, effects) goes into
// the level that stands, which is left as it is.
TEST_F(Level3DShapes, LoadWithAnotherLevelStandingPutsNothingIntoIt) {
  // Every global the level reaches for records its use.
  ASSERT_EQ(luaL_dostring(L, R"lua(
    calls = {}
    local function Recorder(name)
      return setmetatable({}, {
        __index = function(_, key) return Recorder(name .. "." .. key) end,
        __call = function() calls[#calls + 1] = name end,
      })
    end
    setmetatable(_G, { __index = function(_, key) return Recorder(key) end })
    VelmarshLib = { Create = function() end, Destroy = Recorder("VelmarshLib.Destroy") }
    done, loaded, missing, damaged, blocked = pcall(level3d.Load)
    again = pcall(level3d.Load) and level3d.Load()
    calls = table.concat(calls, " ")
    setmetatable(_G, nil)
  )lua"),
            0)
      << lua_tostring(L, -1);
  const struct {
    const char* name;
    const char* want;
  } answers[] = {{"done", "true"},    {"loaded", "false"}, {"missing", "nil"}, {"damaged", "false"},
                 {"blocked", "true"}, {"again", "false"},  {"calls", ""}};
  for (const auto& a : answers) {
    lua_getglobal(L, "tostring");
    lua_getglobal(L, a.name);
    ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0);
    EXPECT_STREQ(lua_tostring(L, -1), a.want) << a.name;
    lua_pop(L, 1);
  }
}

}  // namespace
