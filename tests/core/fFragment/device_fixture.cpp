// A render layer on the software device (see the header).
#include "tests/core/fFragment/device_fixture.h"

#include <fstream>
#include <iterator>
#include <unistd.h>

#include "core/files/fFileSystem.h"
#include "core/runtime/fPtr32.h"
#include "platform/d3d9/d3d9Test.h"
#include "tools/effecttool/EffectBlobWriter.h"
#include "tools/effecttool/EffectCompiler.h"
#include "tests/support/TestDevice.h"

std::string GlobalIncludeSource(const std::vector<std::string>& dropping) {
  std::ifstream in(std::string(KIT_SOURCE_DIR) + "/src/core/fFragment/GlobalInclude.fx");
  std::string text((std::istreambuf_iterator<char>(in)), {}), out, line;
  EXPECT_FALSE(text.empty());
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    line = text.substr(at, end - at);
    bool keep = true;
    for (const std::string& word : dropping) keep &= line.find(word + " ") == std::string::npos && line.find(word + "[") == std::string::npos;
    if (keep) out += line + "\n";
    at = end + 1;
  }
  return out;
}

void DeviceLayer::SetUp() {
  FileSystemStart();
  dir = std::filesystem::temp_directory_path() /
        ("kitdc_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(dir);
  d3d9SetRasterisation(true);
  system = f3dSystem::Create();
  ASSERT_NE(system, nullptr);
  f3dDeviceParams p = DeviceTestParams(kWidth, kHeight);
  device = system->CreateDevice(0, nullptr, p, nullptr, false);
  ASSERT_NE(device, nullptr);
  context = f3dxContext::Create(device, 65536);
  ASSERT_NE(context, nullptr);
}

void DeviceLayer::TearDown() {
  delete layer;
  layer = nullptr;
  if (context) context->Release();
  if (device) {
    EXPECT_EQ(device->Release(), 0);
  }
  if (system) {
    EXPECT_EQ(system->Release(), 0);
  }
  std::filesystem::remove_all(dir);
  FileSystemStop();
}

void DeviceLayer::MakeLayer(const std::vector<ArchiveMember>& members) {
  delete layer;
  layer = nullptr;
  std::vector<std::vector<uint8_t>> shaders;
  std::vector<EffectArchiveMember> written;
  for (const ArchiveMember& m : members) {
    if (m.second.empty()) {
      written.push_back({m.first, {}});
      continue;
    }
    EffectBlobParts parts;
    std::string error;
    ASSERT_TRUE(CompileEffect(m.first + ".fx", m.second, parts, error, &shaders)) << error;
    written.push_back({m.first, WriteEffectBlob(parts)});
  }
  const std::vector<uint8_t> bytes = WriteEffectArchive(shaders, written);
  std::ofstream(dir / "Effects.arc", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string path = "C:" + (dir / "Effects.arc").string();
  for (char& c : path) c = c == '/' ? '\\' : c;
  layer = new fFragmentRenderLayer(&observer, device, context, "EffectsBinary\\", path.c_str(), 1, 4, 0);
}

std::vector<float> DeviceLayer::Floats(f3dxEffectParameter* p, uint32_t count) {
  std::vector<float> v(count, -12345.0f);
  EXPECT_NE(p, nullptr);
  const uint8_t* data = p ? EffectParameterData(layer->GlobalsEffect(), p) : nullptr;
  EXPECT_NE(data, nullptr);
  if (data) std::memcpy(v.data(), data, 4 * count);
  return v;
}

int32_t DeviceLayer::Int(f3dxEffectParameter* p) {
  int32_t v = -12345;
  const uint8_t* data = p ? EffectParameterData(layer->GlobalsEffect(), p) : nullptr;
  EXPECT_NE(data, nullptr);
  if (data) std::memcpy(&v, data, 4);
  return v;
}

void* DeviceLayer::Object(f3dxEffectParameter* p) {
  const uint8_t* data = p ? EffectParameterData(layer->GlobalsEffect(), p) : nullptr;
  EXPECT_NE(data, nullptr);
  uint32_t word = 0;
  if (data) std::memcpy(&word, data, 4);
  return fAddressOf(word);
}

std::vector<uint8_t> DeviceLayer::BackBuffer() {
  std::vector<uint8_t> rgba;
  UINT w = 0, h = 0;
  EXPECT_TRUE(d3d9ReadSurfaceRGBA(device->BackBuffer()->Surface(), rgba, w, h));
  EXPECT_EQ(w * h, kWidth * kHeight);
  return rgba;
}
