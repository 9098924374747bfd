// The effect build path (kit_effects in cmake/Kit.cmake): the test's small
// effect is compiled by the build into a linked byte array, a loose ".fxb"
// and, with a global include, an archive over one shared shader table.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/device/f3dDevice.h"
#include "core/device/f3dShader.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "effects/kit_small.fxb.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestDevice.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(KitEffects, EmbeddedBlobLoadsAndMatchesTheLooseFile) {
  f3dxContext* context = f3dxContext::Create(nullptr, 1024);
  f3dxEffect* effect = EffectLoad(context, kEffect_kit_small, kEffect_kit_smallSize, false, nullptr);
  ASSERT_NE(effect, nullptr);
  // c_colour's initial value, and gWorldViewProj in the store.
  float colour[4];
  std::memcpy(colour, effect->Bank(0), 16);
  EXPECT_EQ(colour[1], 0.5f);
  EXPECT_EQ(context->GlobalCount(), 1u);
  EXPECT_EQ(effect->Shared()->m_shaderCount, 2);
  effect->Release();
  context->Release();

  const std::vector<uint8_t> loose = ReadFile(std::string(KIT_BINARY_DIR) + "/tests/effects/kit_small.fxb");
  ASSERT_EQ(loose.size(), kEffect_kit_smallSize);
  EXPECT_EQ(std::memcmp(loose.data(), kEffect_kit_small, loose.size()), 0);
}

TEST(KitEffects, ArchiveMembersLoadOverTheSharedShaderTable) {
  const std::vector<uint8_t> arc = ReadFile(std::string(KIT_BINARY_DIR) + "/tests/EffectsBinary/Effects.arc");
  ASSERT_GE(arc.size(), 40u);
  uint16_t shaderCount;
  std::memcpy(&shaderCount, arc.data() + 6, 2);
  EXPECT_EQ(shaderCount, 2);
  ASSERT_EQ(U32(arc, 16), 2u);

  TempHome home;
  f3dSystem* system = f3dSystem::Create();
  ASSERT_NE(system, nullptr);
  f3dDeviceParams params = DeviceTestParams(64, 32);
  f3dDevice* device = system->CreateDevice(0, nullptr, params, nullptr, false);
  ASSERT_NE(device, nullptr);
  const uint32_t first = U32(arc, 12), table = U32(arc, 20), names = U32(arc, 28), data = U32(arc, 36);
  f3dShaderTable* shaders = device->CreateShaderTable(reinterpret_cast<const f3dShaderRecord*>(arc.data() + first),
                                                      shaderCount, table - first);
  ASSERT_NE(shaders, nullptr);
  EXPECT_NE(shaders->VertexShader(1), nullptr);
  EXPECT_NE(shaders->PixelShader(2), nullptr);

  f3dxContext* context = f3dxContext::Create(device, 1024);
  const char* expected[] = {"kit_small", "GlobalInclude"};
  for (uint32_t i = 0; i < 2; ++i) {
    const size_t entry = table + 12 * i;
    EXPECT_STREQ(reinterpret_cast<const char*>(arc.data() + names + U32(arc, entry)), expected[i]);
    EXPECT_EQ(U32(arc, entry + 8), 1u);
    const size_t at = data + U32(arc, entry + 4);
    ASSERT_LT(at, arc.size());
    const uint8_t* blob = arc.data() + at;
    EXPECT_EQ(blob[32] | blob[33] << 8, 0xFFFF);  // the shared table
    const bool include = (blob[62] | blob[63] << 8) == 1;
    EXPECT_EQ(include, i == 1);
    f3dxEffect* effect = EffectLoad(context, blob, uint32_t(arc.size() - at), include, shaders);
    ASSERT_NE(effect, nullptr) << expected[i];
    // The include lists its globals; the other effect lists only c_colour.
    EXPECT_EQ(effect->Shared()->m_parameterCount, i == 1 ? 2 : 1);
    effect->Release();
  }
  EXPECT_EQ(context->GlobalCount(), 2u);
  context->Release();
  shaders->Release();
  EXPECT_EQ(device->Release(), 0);
  EXPECT_EQ(system->Release(), 0);
}

}  // namespace
