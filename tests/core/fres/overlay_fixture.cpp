// Shared set-up of the overlay tests.
#include "overlay_fixture.h"

#include "core/fres/fResKitTypes.h"
#include "core/fres/fResManager.h"

namespace fs = std::filesystem;

void OverlayTest::SetUp() {
  fResInitialise();
  fResKitTypeStart(kResTypeTexture);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  m_host = fs::temp_directory_path() / (std::string("kitovl_") + info->test_suite_name() + "_" + info->name());
  fs::remove_all(m_host);
  fs::create_directories(m_host);
  std::string kit = "C:" + m_host.string() + "/";
  for (char& c : kit) c = c == '/' ? '\\' : c;
  g_fResManager->SetRootFolder(fString(kit.c_str()));
}

void OverlayTest::TearDown() {
  fResKitTypeStop(kResTypeTexture);
  fResShutdown();
  std::error_code ignored;
  fs::remove_all(m_host, ignored);
}

void OverlayTest::Write(const overlaywriter::Overlay& overlay, const std::string& name) {
  std::string error;
  fs::create_directories((m_host / name).parent_path());
  ASSERT_TRUE(overlaywriter::Write(overlay, (m_host / name).string(), &error)) << error;
}

fResOverlay* OverlayTest::LoadOverlay(const std::string& name, fResSymbolSource* owner) {
  g_fResManager->Lock();
  fResOverlay* overlay = fResCreateOverlay(fString(name.c_str()), owner);
  overlay->Load(fString(), -86400.0f);
  EXPECT_TRUE(g_fResManager->Unlock());
  return overlay;
}

void OverlayTest::UnloadAndRelease(fResOverlay* overlay) {
  g_fResManager->Lock();
  overlay->Unload();
  g_fResManager->Unlock();
  overlay->Release();
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

overlaywriter::Overlay BallAndBox() {
  using namespace overlaywriter;
  Overlay o;
  o.types = {{"VRAX:Texture:tex", 2}};
  o.symbols = {{"ball", 0, 0}, {"box", 0, 0}};
  Part p;
  p.name = "main";
  p.isStatic = true;
  p.plainGroups = {Group{4, {Block{Bytes(std::string("round\0", 6)), 0}, Block{Bytes(std::string("square\0", 7)), 0}}}};
  p.definitions = {{0, 0, 0}, {1, 1, 0}};
  o.parts = {p};
  return o;
}

std::string HandleText(const fResHandle& handle) {
  const char* data = static_cast<const char*>(handle.Data());
  return data ? std::string(data) : std::string();
}
