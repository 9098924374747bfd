#include "game_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9Test.h"
#include "platform/d3d9gl/glDirect3D.h"
#include "tests/Code/Game/overlay_fixture.h"
#include "tests/support/ImageCompare.h"

namespace {

// A program whose runs are to draw on the OpenGL device first checks that a
// context can be made here, so that a machine without one skips with the
// reason rather than failing every frame.
class OpenGLCheck : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!OnOpenGLDevice()) return;
    std::string why;
    IDirect3D9* probe = Direct3DCreate9GL(D3D_SDK_VERSION, &why);
    if (!probe) GTEST_SKIP() << "no OpenGL 3.3 core context: " << why;
    probe->Release();
  }
};
const auto* const kOpenGLCheck = ::testing::AddGlobalTestEnvironment(new OpenGLCheck);

}  // namespace

bool OnOpenGLDevice() {
  const char* device = std::getenv("QUENDRICK_D3D9_DEVICE");
  std::string name = device ? device : "";
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  return name == "opengl";
}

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

void ExpectCleanRun(const GameRun& run) {
  const std::string errors = run.Errors();
  EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
  if (OnOpenGLDevice()) {
    EXPECT_EQ(errors.find("Direct3D 9 device: software"), std::string::npos) << errors;
  }
}

bool FrameMatches(const GameRun& run, const char* golden, GLFrameTolerance gl, std::string* why) {
  // The software device draws the same frame alike in every build; the
  // tolerance covers the compilers' float rounding at triangle edges.
  constexpr int kTolerance = 24;
  const std::filesystem::path path = std::filesystem::path(KIT_SOURCE_DIR) / "tests/e2e/golden" / golden;
  std::vector<uint8_t> frame, expected;
  UINT w = 0, h = 0, ew = 0, eh = 0;
  std::string problem;
  if (!d3d9ReadPNG(run.Frame().c_str(), frame, w, h)) {
    problem = "no frame saved";
  } else if (!d3d9ReadPNG(path.c_str(), expected, ew, eh)) {
    problem = std::string(golden) + " cannot be read";
  } else {
    const bool openGL = OnOpenGLDevice();
    const ImageDifference d = CompareImages(frame, w, h, expected, ew, eh, openGL ? gl.channel : kTolerance);
    const size_t allowed = openGL ? size_t(double(ew) * eh * (1.0 - gl.share)) : size_t(ew) * eh / 100;
    if (!d.sameSize)
      problem = std::to_string(w) + "x" + std::to_string(h) + " against " + std::to_string(ew) + "x" +
                std::to_string(eh);
    else if (d.differing > allowed)
      problem = std::string(golden) + (openGL ? " (OpenGL device)" : "") + ": " + std::to_string(d.differing) +
                " pixels differ (at most " + std::to_string(allowed) + " may), by up to " +
                std::to_string(d.largestDelta);
  }
  if (problem.empty()) return true;
  if (why) *why = problem + " (KEEP_GAME_RUN=1 keeps " + run.Frame().string() + ")";
  return false;
}

void ExpectFrameMatches(const GameRun& run, const char* golden, GLFrameTolerance gl) {
  std::string why;
  EXPECT_TRUE(FrameMatches(run, golden, gl, &why)) << why;
}
