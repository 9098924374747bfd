#include "game_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/d3d9/d3d9Test.h"
#include "tests/Code/Game/overlay_fixture.h"
#include "tests/support/ImageCompare.h"

const char kSkipSplash[] = "20 key Escape down\n22 key Escape up\n";

std::string IdleSubGameScript(const std::string& extra) {
  return R"lua(
Quillmoor = {}
for _, name in ipairs({"GameStartup", "ServerStartup", "MachineLocalStartup", "PlayerStartup", "GameInit",
    "ServerInit", "MachineLocalInit", "PlayerInit", "PlayerAdvance", "ServerAdvance", "MachineLocalAdvance",
    "PreRenderWorld", "RenderWorldPostEffect", "RenderGui", "RenderFullScreenGui", "HandleControlInput",
    "GameShutdown", "ServerShutdown", "MachineLocalShutdown", "PlayerShutdown"}) do
  Quillmoor[name] = function() end
end
)lua" + extra;
}

void PrepareIdleGame(GameRun& run, int width, int height, const std::string& extra) {
  run.WriteConfigIfMissing(width, height);
  WriteModuleOverlay((run.Work() / "_Win32/production/quillmoor").string(),
                     {{"_quillmoorModule", IdleSubGameScript(extra)}});
}

std::map<std::string, unsigned long long> WorkCounts(const GameRun& run) {
  std::map<std::string, unsigned long long> counts;
  for (const std::string& line : run.StepsStartingWith("Count ")) {
    char name[64] = {};
    unsigned long long n = 0;
    if (std::sscanf(line.c_str(), "Count %63s %llu", name, &n) == 2) counts[name] = n;
  }
  return counts;
}

void ExpectNoSanitizerReport(const GameRun& run) {
  const std::string errors = run.Errors();
  EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
}

void ExpectFrameMatches(const GameRun& run, const char* golden) {
  // The software device draws the same frame alike in every build; the
  // tolerance covers the compilers' float rounding at triangle edges.
  constexpr int kTolerance = 24;
  const std::filesystem::path path = std::filesystem::path(KIT_SOURCE_DIR) / "tests/e2e/golden" / golden;
  std::vector<uint8_t> frame, expected;
  UINT w = 0, h = 0, ew = 0, eh = 0;
  ASSERT_TRUE(d3d9ReadPNG(run.Frame().c_str(), frame, w, h)) << "no frame saved";
  ASSERT_TRUE(d3d9ReadPNG(path.c_str(), expected, ew, eh)) << golden;
  const ImageDifference d = CompareImages(frame, w, h, expected, ew, eh, kTolerance);
  EXPECT_TRUE(d.sameSize) << w << "x" << h << " against " << ew << "x" << eh;
  EXPECT_LE(d.differing, size_t(ew) * eh / 100) << golden << ": largest difference " << d.largestDelta
                                                << " (KEEP_GAME_RUN=1 keeps " << run.Frame() << ")";
}
