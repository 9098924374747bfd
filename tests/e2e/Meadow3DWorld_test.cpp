// The 3D level's world in the real program, headless, from the built content
// pack: a sub-game module that loads the level module "q3_level", looks at
// the level from a fixed camera, advances it and unloads it at the end. The
// step log's work counts show the world's parts drawn; the last frame shows
// the ground's textures, the water and the scenery where they stand, and,
// from above, a crate's shadow from the sun on the grass.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9Test.h"
#include "tests/Code/Game/overlay_fixture.h"
#include "tests/e2e/game_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFrames = 40;

std::string ReadSource(const char* name) {
  std::ifstream in(fs::path(KIT_SOURCE_DIR) / "data/scripts" / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Player 1's phases load, advance and unload the level; the camera stands
// in front of the pond, 14 units back and 4 up, looking at the middle of
// the ground, or (OVERHEAD) 6 units above the crate on the grass, looking
// down with +z at the top of the screen.
const char kLevelModule[] = R"lua(
local level3d = require("q3_level")
local function V3(x, y, z)
  local v = fv3_const(0, 0, 0)
  fv3_setx(v, x) fv3_sety(v, y) fv3_setz(v, z)
  return v
end
function Quillmoor.PlayerInit(slot)
  if slot ~= 1 then return end
  level3d.Load()
  if OVERHEAD then
    camera.setposition(V3(5, 6, 1.5))
    camera.setorientation(V3(1, 0, 0), V3(0, 0, 1), V3(0, -1, 0))
    return
  end
  local d = math.sqrt(4 * 4 + 14 * 14)
  camera.setposition(V3(0, 4, -14))
  camera.setorientation(V3(1, 0, 0), V3(0, 14 / d, 4 / d), V3(0, -4 / d, 14 / d))
end
function Quillmoor.PlayerAdvance(dt, slot)
  if slot == 1 then level3d.Advance(dt) end
end
function Quillmoor.PlayerShutdown(slot)
  if slot == 1 then level3d.Unload() end
end
)lua";

// The run's "Count <Name> <n>" lines.
std::map<std::string, unsigned long long> Counts(const GameRun& run) {
  std::map<std::string, unsigned long long> counts;
  for (const std::string& line : run.StepsStartingWith("Count ")) {
    char name[64] = {};
    unsigned long long n = 0;
    if (std::sscanf(line.c_str(), "Count %63s %llu", name, &n) == 2) counts[name] = n;
  }
  return counts;
}

struct Frame {
  std::vector<uint8_t> rgba;
  UINT width = 0, height = 0;
  const uint8_t* At(UINT x, UINT y) const { return &rgba[4 * (size_t(y) * width + x)]; }
};

struct Box {
  UINT x0, y0, x1, y1;
};

// Distinct colours in a box of the frame (a flat fill has one or two).
size_t DistinctColours(const Frame& f, const Box& b) {
  std::vector<uint32_t> seen;
  for (UINT y = b.y0; y < b.y1; ++y)
    for (UINT x = b.x0; x < b.x1; ++x) {
      const uint8_t* p = f.At(x, y);
      const uint32_t c = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
    }
  return seen.size();
}

// The box's mean red, green and blue.
std::array<double, 3> Mean(const Frame& f, const Box& b) {
  std::array<double, 3> sum{};
  for (UINT y = b.y0; y < b.y1; ++y)
    for (UINT x = b.x0; x < b.x1; ++x)
      for (int k = 0; k < 3; ++k) sum[k] += f.At(x, y)[k];
  const double n = double(b.x1 - b.x0) * double(b.y1 - b.y0);
  return {sum[0] / n, sum[1] / n, sum[2] / n};
}

// Pixels of the crate picture's orange-brown planks.
size_t CratePixels(const Frame& f, const Box& b) {
  size_t n = 0;
  for (UINT y = b.y0; y < b.y1; ++y)
    for (UINT x = b.x0; x < b.x1; ++x) {
      const uint8_t* p = f.At(x, y);
      n += p[0] >= 120 && p[1] * 100 >= 35 * p[0] && p[1] * 100 <= 75 * p[0] && p[2] * 100 <= 45 * p[0];
    }
  return n;
}

class Meadow3DWorld : public ::testing::Test {
 protected:
  // The data copy's own modules give way to the test's: its sub-game module
  // and the level module as the pack holds it.
  void Prepare(bool overhead) { Prepare(run, overhead, ReadSource("q3_level.lua")); }
  void Prepare(GameRun& game, bool overhead, const std::string& level) {
    PrepareIdleGame(game, kWidth, kHeight);
    const std::string module = (overhead ? "OVERHEAD = true\n" : "") + std::string(kLevelModule);
    WriteModuleOverlay((game.Work() / "_Win32/production/quillmoor").string(),
                       {{"_quillmoorModule", IdleSubGameScript(module)}, {"q3_level", level}});
  }
  void RunLevel(Frame& f) { RunLevel(run, f); }
  void RunLevel(GameRun& game, Frame& f) {
    ASSERT_EQ(game.Run({"--TestFrames", std::to_string(kFrames), "--TestFixedStep", "--TestSaveFrame",
                       game.Frame().string()},
                      300),
              0)
        << game.Report();
    ExpectCleanRun(game);
    const std::string errors = game.Errors();
    EXPECT_EQ(errors.find("rror"), std::string::npos) << errors;
    ASSERT_TRUE(d3d9ReadPNG(game.Frame().c_str(), f.rgba, f.width, f.height));
    ASSERT_EQ(f.width, UINT(kWidth));
    ASSERT_EQ(f.height, UINT(kHeight));
  }
  GameRun run{KIT_DATA_DIR};
};

TEST_F(Meadow3DWorld, TheLevelLoadsDrawsEveryPartAndUnloadsCleanly) {
  Prepare(false);
  Frame f;
  RunLevel(f);
  if (HasFatalFailure()) return;

  const auto counts = Counts(run);
  for (const char* name : {"LandscapePieces", "ShadowMaps", "WaterDraws", "VolumeBodyDraws", "SceneryDraws",
                           "SnowDraws", "ParticleDraws"}) {
    auto it = counts.find(name);
    ASSERT_NE(it, counts.end()) << name;
    EXPECT_GT(it->second, 0u) << name;
  }
  // Every frame draws both ground pieces.
  EXPECT_GE(counts.at("LandscapePieces"), 2u * (kFrames - 5));

  // From the camera the stone ground lies left of the gate and the grass
  // right, both across the middle; the pond fills the lower part; a crate
  // stands on the grass. Textured ground shows many colours, a flat fill
  // one or two.
  const Box stone{120, 186, 300, 206}, grass{340, 186, 520, 206}, pond{40, 240, 600, 320}, crate{400, 145, 445, 180};
  EXPECT_GT(DistinctColours(f, stone), 40u);
  EXPECT_GT(DistinctColours(f, grass), 40u);
  const auto s = Mean(f, stone), g = Mean(f, grass), w = Mean(f, pond);
  EXPECT_GT(s[0], 90.0);  // lit, pale stone
  EXPECT_GE(s[0], s[2]);
  EXPECT_GT(g[1], g[0] + 30) << "grass green over red";
  EXPECT_GT(g[1], g[2] + 30) << "grass green over blue";
  EXPECT_GT(w[2], w[0] + 50) << "water blue";
  EXPECT_GT(w[2], w[1]);
  EXPECT_GT(CratePixels(f, crate), 150u);
}

// The sun stands high behind the camera's left shoulder (its light runs
// down and towards +z): seen from above, the crate on the grass throws its
// shadow onto the ground beyond it, at the top of the crate on the screen,
// while the grass below it lies in the sun.
TEST_F(Meadow3DWorld, TheCrateCastsTheSunsShadowOnTheGround) {
  Prepare(true);
  Frame f;
  RunLevel(f);
  if (HasFatalFailure()) return;
  const Box shade{300, 128, 336, 146}, sunlit{300, 250, 336, 290};
  const auto shaded = Mean(f, shade), lit = Mean(f, sunlit);
  EXPECT_GT(lit[1], 120.0) << "sunlit grass";
  EXPECT_LT(shaded[1], 0.75 * lit[1]) << "the crate's shadow";
}

// The fire light hangs 1.2 above the middle of the ground, swinging along
// z: with it on, the ground around the middle under the camera's view is
// warmer and brighter than in the same run with it switched off, while the
// stone's far left corner, out of its range, is the same.
TEST_F(Meadow3DWorld, TheFireLightWarmsTheGroundNearIt) {
  std::string level = ReadSource("q3_level.lua");
  const std::string on = "UpdateFireLight(true", off = "UpdateFireLight(false";
  size_t replaced = 0;
  for (size_t at = level.find(on); at != std::string::npos; at = level.find(on, at), ++replaced)
    level.replace(at, on.size(), off);
  ASSERT_EQ(replaced, 2u);
  Frame lit, dark;
  Prepare(false);
  RunLevel(lit);
  if (HasFatalFailure()) return;
  GameRun other(KIT_DATA_DIR);
  Prepare(other, false, level);
  RunLevel(other, dark);
  if (HasFatalFailure()) return;
  const Box near{260, 180, 380, 215}, far{95, 200, 130, 212};
  const auto a = Mean(lit, near), b = Mean(dark, near);
  EXPECT_GT(a[0], b[0] + 15) << "the fire's red on the ground";
  EXPECT_GT(a[0] - b[0], a[2] - b[2] + 5) << "a warm light";
  const auto fa = Mean(lit, far), fb = Mean(dark, far);
  EXPECT_GT(fb[0], 60.0) << "the far corner is lit stone";
  EXPECT_NEAR(fa[0], fb[0], 3.0);
}

}  // namespace
