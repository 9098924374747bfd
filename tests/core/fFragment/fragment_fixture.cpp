// Shared set-up of the render pipeline tests.
#include "tests/core/fFragment/fragment_fixture.h"

namespace {
std::vector<std::string>* g_capture = nullptr;
}

ReportCapture::ReportCapture() : m_saved(ReportGetDisplay()) {
  g_capture = &texts;
  ReportSetDisplay({[] { return false; },
                    [](const char*, const char* text, uint32_t) -> int32_t {
                      if (g_capture) g_capture->push_back(text);
                      return 5;  // Ignore
                    }});
}

ReportCapture::~ReportCapture() {
  ReportSetDisplay(m_saved);
  g_capture = nullptr;
}
