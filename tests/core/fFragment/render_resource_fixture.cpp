#include "render_resource_fixture.h"

#include <fstream>
#include <unistd.h>
#include <vector>

#include "core/fFragment/fTextureResource.h"
#include "core/fres/fResManager.h"
#include "core/runtime/fName.h"
#include "core/runtime/fReport.h"
#include "platform/d3d9/d3d9Test.h"
#include "tests/support/TestDevice.h"

namespace fs = std::filesystem;

namespace {
std::vector<std::string>* g_reports;
std::vector<std::string> g_texts;
ReportDisplay g_saved;
}  // namespace

void RenderResourceTest::SetUp() {
  g_texts.clear();
  g_saved = ReportGetDisplay();
  g_reports = &g_texts;
  ReportSetDisplay({[] { return false; },
                    [](const char*, const char* text, uint32_t) -> int32_t {
                      if (g_reports) g_reports->push_back(text);
                      return 5;  // Ignore
                    }});
  system = f3dSystem::Create();
  ASSERT_NE(system, nullptr);
  f3dDeviceParams p = DeviceTestParams(64, 32);
  device = system->CreateDevice(0, nullptr, p, nullptr, false);
  ASSERT_NE(device, nullptr);
  context = f3dxContext::Create(device, 65536);
  ASSERT_NE(context, nullptr);
  InitSharedNameTable();
  fResInitialise();
  ASSERT_TRUE(RegisterTextureType(device));
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  m_host = fs::temp_directory_path() /
           (std::string("kitrender_") + std::to_string(getpid()) + "_" + info->test_suite_name() + "_" + info->name());
  fs::remove_all(m_host);
  fs::create_directories(m_host);
  std::string kit = "C:" + m_host.string() + "/";
  for (char& c : kit) c = c == '/' ? '\\' : c;
  g_fResManager->SetRootFolder(fString(kit.c_str()));
}

void RenderResourceTest::TearDown() {
  UnregisterTextureType();
  SetTextureDetailPolicy(nullptr, nullptr);
  fResShutdown();
  ReleaseSharedNameTable();
  if (context) context->Release();
  if (device) {
    EXPECT_EQ(device->TextureCount(), 0u);
    EXPECT_EQ(device->Release(), 0);
  }
  if (system) {
    EXPECT_EQ(system->Release(), 0);
  }
  ReportSetDisplay(g_saved);
  g_reports = nullptr;
  std::error_code ignored;
  fs::remove_all(m_host, ignored);
}

fResOverlay* RenderResourceTest::Load(const overlaywriter::Overlay& overlay, const std::string& name) {
  std::string error;
  std::vector<overlaywriter::OutFile> files;
  EXPECT_TRUE(overlaywriter::Build(overlay, files, &error)) << error;
  for (const auto& file : files) {
    std::ofstream out(m_host / (name + file.suffix), std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.bytes.data()), std::streamsize(file.bytes.size()));
  }
  g_fResManager->Lock();
  fResOverlay* o = fResCreateOverlay(fString(name.c_str()), nullptr);
  o->Load(fString(), -86400.0f);
  g_fResManager->Unlock();
  return o;
}

void RenderResourceTest::Unload(fResOverlay* overlay) {
  g_fResManager->Lock();
  overlay->Unload();
  g_fResManager->Unlock();
  overlay->Release();
}

void RenderResourceTest::LoadTwice(const overlaywriter::Overlay& overlay, fResOverlay*& one, fResOverlay*& two) {
  one = Load(overlay, "one");
  two = Load(overlay, "two");
}

void ShareFirstBlock(overlaywriter::Overlay& overlay, size_t bytes) {
  overlaywriter::Part& part = overlay.parts[0];
  std::vector<overlaywriter::Block>& plain = part.plainGroups[0].blocks;
  overlaywriter::Block shared = plain.front();
  shared.data.resize(bytes);
  shared.symbol = 0;
  plain.erase(plain.begin());
  const uint32_t last = uint32_t(plain.size());
  auto moved = [last](uint32_t block) { return block == 0 ? last : block - 1; };
  for (overlaywriter::Definition& d : part.definitions)
    if (d.block != 0xFFFFFFFFu) d.block = moved(d.block);
  for (overlaywriter::Relocation& r : part.relocations) r.block = moved(r.block), r.sourceBlock = moved(r.sourceBlock);
  part.sharedGroups = {overlaywriter::Group{4, {shared}}};
  overlay.symbols[0].flags |= 0x100;
}

std::string RenderResourceTest::Reports() const {
  std::string all;
  for (const std::string& t : g_texts) all += t + "\n";
  return all;
}
