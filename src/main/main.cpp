// Program entry: builds the command line from the arguments, runs the
// application and returns its exit code. Until the game's own application
// object exists, the application clears its back buffer every frame.
#include "Code/Game/CommandLine.h"
#include "core/device/f3dDevice.h"
#include "core/runtime/fApplication.h"

namespace {

class ClearApplication : public fApplication {
 public:
  ClearApplication() : fApplication("Quendrick", false, false, nullptr) {}

  void Update(float frameTime) override { m_phase += frameTime; }

  void Render() override {
    // A slow pulse, so a running window is told from a hung one at a glance.
    float t = m_phase - float(int(m_phase / 4.0f)) * 4.0f;
    uint32_t level = uint32_t(32.0f + 48.0f * (t < 2.0f ? t : 4.0f - t) / 2.0f);
    m_device->Clear(0x01, 0xFF000000u | (level / 2) << 16 | (level / 2) << 8 | level, 1.0f, 0);
  }

 private:
  float m_phase = 0.0f;
};

int RunApplication() {
  ClearApplication* app = new ClearApplication;
  app->Run();
  delete app;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  fString text = JoinCommandLine(argc, argv);
  CommandLine* commandLine = new CommandLine(text.CStr());
  int result = RunApplication();
  delete commandLine;
  return result;
}
