// A render layer on the software device (see layer_fixture.h).
#include "tests/Code/Game/layer_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "core/device/f3dDevice.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/files/fFileSystem.h"
#include "platform/d3d9/d3d9Test.h"
#include "tests/support/TestDevice.h"
#include "tools/effecttool/EffectBlobWriter.h"
#include "tools/effecttool/EffectCompiler.h"

std::string GlobalsSource() {
  std::ifstream in(std::string(KIT_SOURCE_DIR) + "/src/core/fFragment/GlobalInclude.fx");
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

GameLayer::GameLayer(const std::vector<std::pair<std::string, std::string>>& members, uint32_t width,
                     uint32_t height) {
  static int serial = 0;
  m_dir = std::filesystem::temp_directory_path() /
          ("gamelayer_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
  std::filesystem::create_directories(m_dir);
  FileSystemStart();
  d3d9SetRasterisation(true);
  system = f3dSystem::Create();
  if (!system) return;
  f3dDeviceParams p = DeviceTestParams(width, height);
  device = system->CreateDevice(0, nullptr, p, nullptr, false);
  if (!device) return;
  context = f3dxContext::Create(device, 65536);
  if (!context) return;

  std::vector<std::pair<std::string, std::string>> all = {{"GlobalInclude", GlobalsSource()}};
  all.insert(all.end(), members.begin(), members.end());
  std::vector<std::vector<uint8_t>> shaders;
  std::vector<EffectArchiveMember> written;
  for (const auto& m : all) {
    EffectBlobParts parts;
    std::string error;
    if (!CompileEffect(m.first + ".fx", m.second, parts, error, &shaders)) {
      ADD_FAILURE() << error;
      return;
    }
    written.push_back({m.first, WriteEffectBlob(parts)});
  }
  const std::vector<uint8_t> bytes = WriteEffectArchive(shaders, written);
  std::ofstream(m_dir / "Effects.arc", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::string path = "C:" + (m_dir / "Effects.arc").string();
  for (char& c : path) c = c == '/' ? '\\' : c;
  layer = new fFragmentRenderLayer(this, device, context, "EffectsBinary\\", path.c_str(), 1, 4, 0);
}

GameLayer::~GameLayer() {
  delete layer;
  if (context) context->Release();
  if (device) device->Release();
  if (system) system->Release();
  std::filesystem::remove_all(m_dir);
  FileSystemStop();
}

f3dxEffectParameter* GameLayer::Global(const char* name) const {
  f3dxEffect* globals = layer ? layer->GlobalsEffect() : nullptr;
  return globals ? EffectFindParameter(globals, nullptr, name, true) : nullptr;
}

std::vector<float> GameLayer::Floats(const char* name, uint32_t count) const {
  std::vector<float> v(count, -12345.0f);
  f3dxEffectParameter* p = Global(name);
  const uint8_t* data = p ? EffectParameterData(layer->GlobalsEffect(), p) : nullptr;
  if (data) std::memcpy(v.data(), data, 4 * count);
  return v;
}
