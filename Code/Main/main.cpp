// Program entry: builds the command line from the arguments, runs the game's
// application object and returns its exit code (non-zero when no window or
// device could be made, 2 when a test switch is bad). Two environment settings
// serve headless checks: QUENDRICK_FRAME_LIMIT ends the run after that many
// frames, and QUENDRICK_STEP_LOG names a file that receives the game's
// start-up, per-frame and shut-down steps, one a line. A third,
// QUENDRICK_MEMORY_CHECKPOINTS=1, turns the memory checkpoints on. The test-only switches
// (--TestFrames, --TestFixedStep, --TestInput, --TestSaveFrame, --TestFrameDelay) are read by
// Code/Game/TestRun.h; --TestFrames wins over the environment's limit. The
// step log ends with the run's work counts ("Count SkinningJobs 120"), the
// non-zero ones, for checks of what the frames did. QUENDRICK_D3D9_DEVICE
// ("opengl" or "software"), else "GraphicsDevice" in options.txt, chooses the
// Direct3D 9 device (the default: platform/d3d9gl/glChoice.h); the choice, and
// the GL renderer that draws, go to standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Code/Game/CommandLine.h"
#include "Code/Game/GameOptions.h"
#include "Code/Game/GameSteps.h"
#include "Code/Game/QuendrickApp.h"
#include "Code/Game/TestRun.h"
#include "core/runtime/fFrameCounts.h"
#include "core/runtime/fMemoryCheckpoint.h"
#include "platform/d3d9gl/glChoice.h"

namespace {

void WriteStep(const char* name, void* file) {
  std::fputs(name, static_cast<FILE*>(file));
  std::fputc('\n', static_cast<FILE*>(file));
}

}  // namespace

int main(int argc, char** argv) {
  FILE* stepLog = nullptr;
  if (const char* path = std::getenv("QUENDRICK_STEP_LOG")) {
    stepLog = std::fopen(path, "w");
    if (stepLog) SetGameStepSink(WriteStep, stepLog);
  }
  uint32_t frameLimit = 0;
  if (const char* frames = std::getenv("QUENDRICK_FRAME_LIMIT")) frameLimit = uint32_t(std::strtoul(frames, nullptr, 10));

  if (const char* checkpoints = std::getenv("QUENDRICK_MEMORY_CHECKPOINTS"))
    SetMemoryCheckpoints(std::strcmp(checkpoints, "1") == 0);

  const fString deviceOption = ReadGraphicsDeviceOption();
  const d3d9glChoice device = d3d9glChooseDevice(deviceOption.CStr());
  std::fprintf(stderr, "%s\n", device.line.c_str());

  fString text = JoinCommandLine(argc, argv);
  CommandLine* commandLine = new CommandLine(text.CStr());
  TestRun* testRun = new TestRun;
  std::string error;
  int result = 2;
  if (!testRun->Load(*commandLine, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
  } else {
    if (testRun->Active()) {
      // A harness watching the log sees each step as it happens.
      if (stepLog) std::setvbuf(stepLog, nullptr, _IOLBF, 0);
      SetTestRun(testRun);
      testRun->AttachDevices();
      if (testRun->FrameLimit()) frameLimit = testRun->FrameLimit();
    }
    result = RunApplication(frameLimit);
  }
  delete testRun;
  delete commandLine;
  MemoryCheckpointRelease();

  if (stepLog) {
    for (uint32_t i = 0; i < kFrameCountTotal; ++i)
      if (const uint64_t n = fFrameCountGet(fFrameCount(i)))
        GameStepF("Count %s %llu", fFrameCountName(fFrameCount(i)), static_cast<unsigned long long>(n));
    SetGameStepSink(nullptr, nullptr);
    std::fclose(stepLog);
  }
  return result;
}
