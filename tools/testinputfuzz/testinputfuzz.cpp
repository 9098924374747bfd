// libFuzzer target of the test-run input script reader. A script that reads
// must give events in frame order, each with a line inside the script and a
// value inside its kind's range; one that does not must name a line inside
// the script and keep no events.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Code/Game/TestInputScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  uint32_t lines = 1;
  for (size_t i = 0; i < size; ++i) lines += text[i] == '\n';
  std::vector<TestInputEvent> events;
  std::string error;
  if (!ParseTestInputScript(text, size, &events, &error)) {
    if (!events.empty() || error.compare(0, 5, "line ") != 0) abort();
    const unsigned long line = std::strtoul(error.c_str() + 5, nullptr, 10);
    if (line < 1 || line > lines) abort();
    return 0;
  }
  uint32_t frame = 0;
  for (const TestInputEvent& e : events) {
    if (e.frame < frame || e.frame > kTestInputMaxFrame || e.line < 1 || e.line > lines) abort();
    frame = e.frame;
    switch (e.kind) {
      case TestInputKind::Key:
        if (e.code < 1 || e.code > 0xFF) abort();
        break;
      case TestInputKind::MouseButton:
        if (e.code > 3) abort();
        break;
      case TestInputKind::MouseMove:
      case TestInputKind::MouseWheel:
        if (e.x < -100000 || e.x > 100000 || e.y < -100000 || e.y > 100000) abort();
        break;
      case TestInputKind::PadButton:
        if (e.pad >= kTestPadCount || !e.code || (e.code & (e.code - 1))) abort();
        break;
      case TestInputKind::PadAxis:
        if (e.pad >= kTestPadCount || e.code >= kTestPadAxisCount || !(e.value >= -1.0f && e.value <= 1.0f) ||
            (e.code >= 4 && e.value < 0.0f))
          abort();
        break;
      default:
        abort();
    }
  }
  return 0;
}
