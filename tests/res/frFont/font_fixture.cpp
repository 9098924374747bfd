#include "font_fixture.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "core/device/f3dSurface.h"
#include "core/fres/fResManager.h"
#include "core/runtime/fName.h"
#include "core/runtime/fReport.h"
#include "tests/support/TestDevice.h"

namespace fs = std::filesystem;

namespace {
std::vector<std::string> g_texts;
bool g_capturing = false;
ReportDisplay g_saved;
}  // namespace

void FontTest::SetUp() {
  g_texts.clear();
  g_saved = ReportGetDisplay();
  g_capturing = true;
  ReportSetDisplay({[] { return false; },
                    [](const char*, const char* text, uint32_t) -> int32_t {
                      if (g_capturing) g_texts.push_back(text);
                      return 5;  // Ignore
                    }});
  system = f3dSystem::Create();
  ASSERT_NE(system, nullptr);
  f3dDeviceParams p = DeviceTestParams(kWidth, kHeight);
  device = system->CreateDevice(0, nullptr, p, nullptr, false);
  ASSERT_NE(device, nullptr);
  context = f3dxContext::Create(device, 65536);
  ASSERT_NE(context, nullptr);
  InitSharedNameTable();
  fResInitialise();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  m_host = fs::temp_directory_path() /
           (std::string("kitfont_") + std::to_string(getpid()) + "_" + info->test_suite_name() + "_" + info->name());
  fs::remove_all(m_host);
  fs::create_directories(m_host);
  std::string kit = "C:" + m_host.string() + "/";
  for (char& c : kit) c = c == '/' ? '\\' : c;
  g_fResManager->SetRootFolder(fString(kit.c_str()));
}

void FontTest::Start(int32_t edgeA, int32_t edgeB, int32_t flags, bool withContext) {
  ASSERT_TRUE(RegisterFontType(device, withContext ? context : nullptr, edgeA, edgeB, flags)) << Reports();
}

void FontTest::UnloadAll() {
  for (fResHandle* h : handles) delete h;
  handles.clear();
  for (fResOverlay* o : overlays) {
    g_fResManager->Lock();
    o->Unload();
    g_fResManager->Unlock();
    o->Release();
  }
  overlays.clear();
}

void FontTest::TearDown() {
  UnloadAll();
  UnregisterFontType();
  fResShutdown();
  ReleaseSharedNameTable();
  if (context) context->Release();
  if (device) {
    EXPECT_EQ(device->TextureCount(), 0u);
    EXPECT_EQ(device->Release(), 0);
  }
  if (system) { EXPECT_EQ(system->Release(), 0); }
  ReportSetDisplay(g_saved);
  g_capturing = false;
  std::error_code ignored;
  fs::remove_all(m_host, ignored);
}

fFont* FontTest::LoadFonts(const std::vector<fontwriter::Font>& fonts, const std::vector<fontwriter::Bytes>& data,
                           const std::vector<int64_t>& sizes, size_t recordBytes) {
  overlaywriter::Overlay overlay = fontwriter::FontOverlay(fonts, data, sizes);
  for (overlaywriter::Block& record : overlay.parts[0].plainGroups[0].blocks) record.data.resize(recordBytes);
  std::vector<std::string> names;
  for (const auto& f : fonts) names.push_back(f.name);
  return LoadOverlay(overlay, names);
}

fFont* FontTest::LoadOverlay(const overlaywriter::Overlay& overlay, const std::vector<std::string>& names,
                             const FileDamage& damage) {
  std::string error;
  std::vector<overlaywriter::OutFile> files;
  EXPECT_TRUE(overlaywriter::Build(overlay, files, &error)) << error;
  if (damage) damage(files);
  const std::string name = "fonts" + std::to_string(m_loads++);
  for (const auto& file : files) {
    std::ofstream out(m_host / (name + file.suffix), std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.bytes.data()), std::streamsize(file.bytes.size()));
  }
  g_fResManager->Lock();
  fResOverlay* o = fResCreateOverlay(fString(name.c_str()), nullptr);
  o->Load(fString(), -86400.0f);
  g_fResManager->Unlock();
  overlays.push_back(o);
  for (const auto& n : names) handles.push_back(new fResHandle((n + ":fct").c_str(), o));
  return names.empty() ? nullptr : static_cast<fFont*>(handles[handles.size() - names.size()]->Data());
}

fFont* FontTest::Find(const char* name) {
  for (fResHandle* h : handles)
    if (std::string(h->Name().CStr()).rfind(std::string(name) + ":", 0) == 0) return static_cast<fFont*>(h->Data());
  return nullptr;
}

std::string FontTest::Reports() const {
  std::string all;
  for (const std::string& t : g_texts) all += t + "\n";
  return all;
}
size_t FontTest::ReportCount() const { return g_texts.size(); }

std::vector<uint8_t> FontTest::AtlasTexel(uint32_t x, uint32_t y) {
  f3dSurface* s = FontAtlas() ? FontAtlas()->GetSurface(0, 0) : nullptr;
  if (!s) return {};
  const f3dLockResult lock = s->Lock(nullptr, 0);
  std::vector<uint8_t> texel;
  if (lock.data) {
    const uint8_t* p = static_cast<uint8_t*>(lock.data) + size_t(y) * lock.pitch + 4 * x;
    texel.assign(p, p + 4);
    s->Unlock();
  }
  s->Release();
  return texel;
}
