#include "franim_fixture.h"

#include <fstream>
#include <unistd.h>

#include "core/fres/fResHandle.h"
#include "core/fres/fResManager.h"
#include "core/runtime/fReport.h"
#include "platform/os/osDebug.h"
#include "res/franim/frAnimTypes.h"

namespace fs = std::filesystem;

namespace {
std::string g_reports;
void Capture(const char* text) {
  g_reports += text;
  g_reports += "\n";
}
os::DebugOutputSink g_previous;
ReportDisplay g_savedDisplay;
}  // namespace

void AnimTest::SetUp() {
  ModuleStart(g_fResModuleCount, fResInitialise);
  ASSERT_TRUE(frAnimResourceTypesStart());
  g_reports.clear();
  g_previous = os::SetDebugOutputSink(&Capture);
  // The resource system's own reports (a resource given up) come as errors.
  g_savedDisplay = ReportGetDisplay();
  ReportSetDisplay({[] { return false; }, [](const char*, const char* text, uint32_t) -> int32_t {
                      Capture(text);
                      return 5;
                    }});
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  m_host = fs::temp_directory_path() / (std::string("kitanim_") + std::to_string(getpid()) + "_" + info->test_suite_name() + "_" + info->name());
  fs::remove_all(m_host);
  fs::create_directories(m_host);
  std::string kit = "C:" + m_host.string() + "/";
  for (char& c : kit) c = c == '/' ? '\\' : c;
  g_fResManager->SetRootFolder(fString(kit.c_str()));
}

void AnimTest::TearDown() {
  os::SetDebugOutputSink(g_previous);
  ReportSetDisplay(g_savedDisplay);
  frAnimResourceTypesStop();
  ModuleStop(g_fResModuleCount, fResShutdown);
  std::error_code ignored;
  fs::remove_all(m_host, ignored);
}

fResOverlay* AnimTest::Load(const overlaywriter::Overlay& overlay, const std::string& name) {
  std::string error;
  std::vector<overlaywriter::OutFile> files;
  EXPECT_TRUE(overlaywriter::Build(overlay, files, &error)) << error;
  for (const auto& file : files) {
    std::ofstream out(m_host / (name + file.suffix), std::ios::binary);
    out.write((const char*)file.bytes.data(), std::streamsize(file.bytes.size()));
  }
  g_fResManager->Lock();
  fResOverlay* o = fResCreateOverlay(fString(name.c_str()), nullptr);
  o->Load(fString(), -86400.0f);
  g_fResManager->Unlock();
  return o;
}

void AnimTest::Unload(fResOverlay* overlay) {
  g_fResManager->Lock();
  overlay->Unload();
  g_fResManager->Unlock();
  overlay->Release();
}

bool AnimTest::LoadedWithout(fResOverlay* overlay, const char* handle) {
  return overlay->State() == kOverlayLoaded && fResHandle(handle, overlay).Data() == nullptr;
}

std::string AnimTest::Reports() const { return g_reports; }
