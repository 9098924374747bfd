#include "landscape_fixture.h"

#include <unistd.h>

#include <fstream>
#include <vector>

#include "core/fres/fResManager.h"
#include "core/runtime/fName.h"
#include "core/runtime/fReport.h"
#include "platform/os/osDebug.h"
#include "tests/support/TestDevice.h"

namespace fs = std::filesystem;

namespace {
std::vector<std::string> g_texts;
ReportDisplay g_saved;
std::string g_log;
os::DebugOutputSink g_savedSink;
}  // namespace

void LandscapeTest::SetUp() {
  g_texts.clear();
  g_log.clear();
  g_savedSink = os::SetDebugOutputSink([](const char* text) { g_log += text; });
  g_saved = ReportGetDisplay();
  ReportSetDisplay({[] { return false; }, [](const char*, const char* text, uint32_t) -> int32_t {
                      g_texts.push_back(text);
                      return 5;
                    }});
  system = f3dSystem::Create();
  ASSERT_NE(system, nullptr);
  const f3dDeviceParams p = DeviceTestParams(64, 32);
  device = system->CreateDevice(0, nullptr, p, nullptr, false);
  ASSERT_NE(device, nullptr);
  InitSharedNameTable();
  fResInitialise();
  ASSERT_TRUE(RegisterLandscapeType(device));
  m_host = fs::temp_directory_path() / ("kitlandscape_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(m_host);
  fs::create_directories(m_host);
  std::string kit = "C:" + m_host.string() + "/";
  for (char& c : kit) c = c == '/' ? '\\' : c;
  g_fResManager->SetRootFolder(fString(kit.c_str()));
}

void LandscapeTest::TearDown() {
  Unload();
  UnregisterLandscapeType();
  fResShutdown();
  ReleaseSharedNameTable();
  if (device) device->Release();
  if (system) system->Release();
  ReportSetDisplay(g_saved);
  os::SetDebugOutputSink(g_savedSink);
  fs::remove_all(m_host);
}

fLandscape* LandscapeTest::Load(const overlaywriter::Overlay& o) {
  std::string error;
  std::vector<overlaywriter::OutFile> files;
  EXPECT_TRUE(overlaywriter::Build(o, files, &error)) << error;
  for (const auto& file : files) {
    std::ofstream out(m_host / ("land" + file.suffix), std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.bytes.data()), std::streamsize(file.bytes.size()));
  }
  g_fResManager->Lock();
  overlay = fResCreateOverlay(fString("land"), nullptr);
  overlay->Load(fString(), -86400.0f);
  g_fResManager->Unlock();
  handle = new fResHandle("land:landscape", overlay);
  return static_cast<fLandscape*>(handle->Data());
}

void LandscapeTest::Unload() {
  delete handle;
  handle = nullptr;
  if (!overlay) return;
  g_fResManager->Lock();
  overlay->Unload();
  g_fResManager->Unlock();
  overlay->Release();
  overlay = nullptr;
}

std::string LandscapeTest::Log() const { return g_log; }

std::string LandscapeTest::Reports() const {
  std::string all;
  for (const std::string& t : g_texts) all += t + "\n";
  return all;
}
