// The players' effects in the real program, headless, from the built content
// pack: into the 3D level, the walker runs a little and stands (the wave
// takes its right arm). The step log's work counts show the cape stepped and
// the hand's trail and the carried lantern drawn. The last frame is set
// beside the same run whose effects module hangs nothing on the walker: the
// lantern's glow and the trail's added light are where the two differ, the
// trail (at the waving hand) above the cape's top, and the cape's red cloth
// shows in both.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/d3d9/d3d9Test.h"
#include "tests/e2e/game_fixture.h"
#include "tools/overlaywriter/OverlayWriter.h"
#include "tools/packwriter/Pack.h"

namespace fs = std::filesystem;

namespace {

// Into the level at frame 30; a run forward from 36 to 60, then standing:
// the wave has taken the right arm again well before the last frame.
const std::string kScript = std::string(kSkipSplash) +
                            "28 key 3 down\n30 key 3 up\n"
                            "36 key W down\n60 key W up\n";
constexpr int kFrames = 130;
// The frames the level runs (from the one after the 3).
constexpr unsigned long long kLevelFrames = kFrames - 32;

// An effects module with the interface of the real one that hangs nothing.
const char kNoEffects[] = R"lua(
local fx3d = { kAnimSlots = 2 }
function fx3d.Attach(slot, object) end
function fx3d.Advance(dt, slot, speed) end
function fx3d.Detach(slot) end
return fx3d
)lua";

unsigned long long Count(const std::map<std::string, unsigned long long>& counts, const char* name) {
  const auto it = counts.find(name);
  return it == counts.end() ? 0 : it->second;
}

struct Frame {
  std::vector<uint8_t> rgba;
  UINT width = 0, height = 0;
  const uint8_t* At(size_t i) const { return &rgba[4 * i]; }
  size_t Pixels() const { return size_t(width) * height; }
};

// The lantern's unlit glow: the glow effect's tint (1, 0.8, 0.3) on white.
bool Glow(const uint8_t* p) { return p[0] > 200 && p[1] > 150 && p[2] < 150 && p[0] > p[2] + 100; }
// The cape's cloth: red, its green and blue well under a third of its red.
bool Cloth(const uint8_t* p) { return p[0] > 40 && 3 * p[1] < p[0] && 3 * p[2] < p[0]; }

class Meadow3DFx : public ::testing::Test {
 protected:
  void RunGame(GameRun& run, Frame& frame) {
    run.WriteInput(kScript);
    ASSERT_EQ(run.Run({"--TestFrames", std::to_string(kFrames), "--TestFixedStep", "--TestInput",
                       run.Input().string(), "--TestSaveFrame", run.Frame().string()},
                      600),
              0)
        << run.Report();
    ExpectCleanRun(run);
    ASSERT_TRUE(d3d9ReadPNG(run.Frame().c_str(), frame.rgba, frame.width, frame.height)) << "no frame saved";
  }
  // The sub-game's overlay as the content pack makes it, its effects module
  // replaced by `script`.
  void ReplaceEffects(GameRun& run, const std::string& script) { ReplaceScripts(run, {{"q3_fx3d.lua", script}}); }
  // The same with each data script named replaced by its text.
  void ReplaceScripts(GameRun& run, const std::map<std::string, std::string>& scripts) {
    std::ifstream in(fs::path(KIT_SOURCE_DIR) / "data/quillmoor.pack");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [name, script] : scripts) {
      const fs::path stub = run.Work() / ("replaced_" + name);
      std::ofstream(stub) << script;
      const std::string line = "scripts/" + name;
      const size_t at = text.find(line);
      ASSERT_NE(at, std::string::npos) << name;
      text.replace(at, line.size(), stub.string());
    }
    packwriter::Manifest manifest;
    overlaywriter::Overlay overlay;
    std::string error;
    ASSERT_TRUE(packwriter::ParseManifest(text, "quillmoor.pack", manifest, &error)) << error;
    ASSERT_TRUE(packwriter::BuildPack(manifest, (fs::path(KIT_SOURCE_DIR) / "data").string(), overlay, &error)) << error;
    ASSERT_TRUE(overlaywriter::Write(overlay, (run.Work() / "_Win32/production/quillmoor").string(), &error)) << error;
  }
};

TEST_F(Meadow3DFx, TheCapeSwingsTheHandLeavesATrailAndTheLanternGlows) {
  GameRun with(KIT_DATA_DIR), without(KIT_DATA_DIR);
  Frame a, b;
  RunGame(with, a);
  ReplaceEffects(without, kNoEffects);
  RunGame(without, b);
  const std::string errors = with.Errors();
  EXPECT_EQ(errors.find("rror"), std::string::npos) << errors;

  // The cape is the walker's own: it steps every level frame in both runs
  // (one step a frame at 60 frames a second, none on the first); the trail
  // and the lantern come only with the effects.
  const auto withCounts = WorkCounts(with), withoutCounts = WorkCounts(without);
  EXPECT_GE(Count(withCounts, "ClothSteps"), kLevelFrames - 2);
  EXPECT_GE(Count(withoutCounts, "ClothSteps"), kLevelFrames - 2);
  EXPECT_GE(Count(withCounts, "Trail3DDraws"), kLevelFrames - 2);
  EXPECT_GE(Count(withCounts, "BloomModelDraws"), kLevelFrames - 2);
  EXPECT_EQ(Count(withoutCounts, "Trail3DDraws"), 0u);
  EXPECT_EQ(Count(withoutCounts, "BloomModelDraws"), 0u);

  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  size_t glow = 0, trail = 0, clothA = 0, clothB = 0;
  UINT trailTop = a.height, clothTop = a.height;
  for (size_t i = 0; i < a.Pixels(); ++i) {
    const uint8_t *p = a.At(i), *q = b.At(i);
    const UINT row = UINT(i / a.width);
    if (Glow(p) && !Glow(q)) ++glow;
    // The trail adds its pale light to every channel of what lies behind it.
    if (p[0] >= q[0] + 60 && p[1] >= q[1] + 60 && p[2] >= q[2] + 60 && std::min({p[0], p[1], p[2]}) >= 180)
      ++trail, trailTop = std::min(trailTop, row);
    if (Cloth(p)) ++clothA, clothTop = std::min(clothTop, row);
    clothB += Cloth(q);
  }
  EXPECT_GE(glow, 10u) << "the lantern";
  EXPECT_GE(trail, 10u) << "the trail";
  EXPECT_GE(clothA, 100u) << "the cape";
  EXPECT_GE(clothB, 100u) << "the cape without the effects";
  // The cape hangs from the shoulders; the waving hand is well above them.
  EXPECT_LT(trailTop + 8, clothTop) << "the wave raises the right hand";
}

// The data script `name` with `from` replaced by `to` (which must be there).
std::string Edited(const char* name, const std::string& from, const std::string& to) {
  std::ifstream in(fs::path(KIT_SOURCE_DIR) / "data/scripts" / name);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Pixels of a darker than the same pixel of b (by 45 over the three
// channels), and of a lighter by as much.
std::pair<size_t, size_t> DarkerLighter(const Frame& a, const Frame& b) {
  size_t darker = 0, lighter = 0;
  for (size_t i = 0; i < a.Pixels(); ++i) {
    const uint8_t *p = a.At(i), *q = b.At(i);
    const int drop = int(q[0]) + q[1] + q[2] - p[0] - p[1] - p[2];
    darker += drop >= 45;
    lighter += drop <= -45;
  }
  return {darker, lighter};
}

// The walker's projected shadow falls on the ground it stands on: the same
// run with the shadow colour's alpha at 0 (the slot is still the walker's,
// so no blob stands in) leaves those pixels of the ground lighter.
TEST_F(Meadow3DFx, TheWalkersProjectedShadowDarkensTheGround) {
  GameRun shadowed(KIT_DATA_DIR), clear(KIT_DATA_DIR);
  Frame a, b;
  RunGame(shadowed, a);
  ReplaceScripts(clear, {{"q3_level.lua", Edited("q3_level.lua", "SetProjectedShadowColour(V3(20, 25, 40), 150)",
                                                  "SetProjectedShadowColour(V3(20, 25, 40), 0)")}});
  RunGame(clear, b);
  ASSERT_EQ(a.Pixels(), b.Pixels());
  const auto [darker, lighter] = DarkerLighter(a, b);
  EXPECT_GE(darker, 40u) << "the shadow under the walker";
  EXPECT_EQ(lighter, 0u);
}

// Without a projected-shadow direction no slot is in use, so the walker
// gets a blob on the ground along the sun instead: the same run whose
// walker casts no shadow at all is lighter there.
TEST_F(Meadow3DFx, WithoutProjectedShadowsTheWalkerGetsABlob) {
  GameRun blob(KIT_DATA_DIR), none(KIT_DATA_DIR);
  const std::string level =
      Edited("q3_level.lua", "SetProjectedShadowDir(true,", "SetProjectedShadowDir(false,");
  ReplaceScripts(blob, {{"q3_level.lua", level}});
  ReplaceScripts(none, {{"q3_level.lua", level},
                        {"q3_player.lua", Edited("q3_player.lua", "SetProjectsShadow(true,", "SetProjectsShadow(false,")}});
  Frame a, b;
  RunGame(blob, a);
  RunGame(none, b);
  ASSERT_EQ(a.Pixels(), b.Pixels());
  const auto [darker, lighter] = DarkerLighter(a, b);
  EXPECT_GE(darker, 40u) << "the blob under the walker";
  EXPECT_EQ(lighter, 0u);
}

}  // namespace
