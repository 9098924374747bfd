// Shared set-up of the overlay tests.
#include "overlay_fixture.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <unistd.h>
#include <zlib.h>

#include "core/fres/fResKitTypes.h"
#include "core/fres/fResManager.h"

namespace fs = std::filesystem;

void OverlayTest::SetUp() {
  fResInitialise();
  fResKitTypeStart(kResTypeTexture);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  m_host = fs::temp_directory_path() / (std::string("kitovl_") + std::to_string(getpid()) + "_" + info->test_suite_name() + "_" + info->name());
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

namespace {

// Overlays the tests write are kept (gzip-compressed) as an earlier build of
// the writer wrote them: the writer must keep producing them byte for byte,
// and the tests load the kept bytes. KIT_RECORD_OVERLAYS=1 writes them anew.
fs::path KeptOverlay(const std::string& name, const std::string& suffix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string file = std::string(info->test_suite_name()) + "." + info->name() + "." + name + suffix + ".gz";
  for (char& c : file) c = c == '/' ? '_' : c;
  return fs::path(KIT_SOURCE_DIR) / "tests/core/fres/overlays" / file;
}

std::vector<uint8_t> ReadKept(const fs::path& path) {
  std::vector<uint8_t> bytes;
  gzFile in = gzopen(path.c_str(), "rb");
  if (!in) return bytes;
  uint8_t chunk[65536];
  for (int n; (n = gzread(in, chunk, sizeof(chunk))) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  gzclose(in);
  return bytes;
}

bool WriteKept(const fs::path& path, const std::vector<uint8_t>& bytes) {
  gzFile out = gzopen(path.c_str(), "wb9");
  if (!out) return false;
  bool ok = bytes.empty() || gzwrite(out, bytes.data(), unsigned(bytes.size())) == int(bytes.size());
  return gzclose(out) == Z_OK && ok;
}

}  // namespace

void OverlayTest::Write(const overlaywriter::Overlay& overlay, const std::string& name) {
  std::string error;
  std::vector<overlaywriter::OutFile> files;
  ASSERT_TRUE(overlaywriter::Build(overlay, files, &error)) << error;
  fs::create_directories((m_host / name).parent_path());
  const char* record = getenv("KIT_RECORD_OVERLAYS");
  for (const auto& file : files) {
    fs::path kept = KeptOverlay(name, file.suffix);
    std::vector<uint8_t> bytes = file.bytes;
    if (record && *record == '1') {
      fs::create_directories(kept.parent_path());
      ASSERT_TRUE(WriteKept(kept, bytes)) << "cannot write " << kept;
    } else if (fs::exists(kept)) {
      bytes = ReadKept(kept);
      EXPECT_TRUE(bytes == file.bytes) << "the writer no longer writes " << kept.filename() << " as kept";
    }
    std::ofstream out(m_host / (name + file.suffix), std::ios::binary);
    out.write((const char*)bytes.data(), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << name << file.suffix;
  }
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

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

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

std::vector<std::string> g_objectLog;

ModelObject::~ModelObject() { g_objectLog.push_back(m_name + " delete"); }
bool ModelObject::PrepareRequest(uint32_t size, uint32_t value) {
  g_objectLog.push_back(m_name + " prepare " + std::to_string(value) + "/" + std::to_string(size));
  return value != 666;
}
bool ModelObject::ReadEntry(fResEntryStream& stream, uint32_t size, uint32_t value) {
  (void)value;
  std::string bytes(size, '\0');
  if (!stream.Read(bytes.data(), size)) return false;
  g_objectLog.push_back(m_name + " read " + bytes);
  return true;
}
void ModelObject::BuildWithMembers(uint32_t value, fResMember* members, uint32_t count) {
  std::string names;
  for (uint32_t i = 0; i < count; ++i) {
    names += std::string(" ") + members[i].name;
    fResBindSymbolData(members[i], *members[i].address);  // each member keeps its bytes
  }
  g_objectLog.push_back(m_name + " build " + std::to_string(value) + names);
}
void ModelObject::Build(uint32_t value) { g_objectLog.push_back(m_name + " build " + std::to_string(value)); }
void ModelObject::ReleaseEntry(uint32_t value) { g_objectLog.push_back(m_name + " release " + std::to_string(value)); }

// Each definition's first byte: its data is still there when the type is told.
void ModelType::OnEntryReleased(void* data) {
  g_objectLog.push_back(std::string("told ") + (data ? static_cast<const char*>(data)[0] : '-'));
}

std::string g_debugText;
namespace {
std::mutex g_debugLock;
}  // namespace

void CaptureDebug(const char* text) {
  std::lock_guard<std::mutex> hold(g_debugLock);
  g_debugText += text;
}

bool DebugTextHas(const std::string& part) {
  std::lock_guard<std::mutex> hold(g_debugLock);
  return g_debugText.find(part) != std::string::npos;
}

std::string HandleText(const fResHandle& handle) {
  const char* data = static_cast<const char*>(handle.Data());
  return data ? std::string(data) : std::string();
}
