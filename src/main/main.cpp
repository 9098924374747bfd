// Program entry: builds the command line from the arguments, runs the game's
// application object and returns its exit code (non-zero when no window or
// device could be made). Two environment settings serve headless checks:
// QUENDRICK_FRAME_LIMIT ends the run after that many frames, and
// QUENDRICK_STEP_LOG names a file that receives the game's start-up,
// per-frame and shut-down steps, one a line.
#include <cstdio>
#include <cstdlib>

#include "Code/Game/CommandLine.h"
#include "Code/Game/GameSteps.h"
#include "Code/Game/QuendrickApp.h"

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

  fString text = JoinCommandLine(argc, argv);
  CommandLine* commandLine = new CommandLine(text.CStr());
  int result = RunApplication(frameLimit);
  delete commandLine;

  if (stepLog) {
    SetGameStepSink(nullptr, nullptr);
    std::fclose(stepLog);
  }
  return result;
}
