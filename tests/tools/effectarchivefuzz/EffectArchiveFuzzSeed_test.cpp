// The archive fuzz target's base archive must walk with every member loaded,
// or edits of it would stop at the first refusal and never reach the blobs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/f3dx/f3dxEffectArchive.h"
#include "core/device/f3dDevice.h"
#include "core/runtime/fMemory.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestDevice.h"
#include "tools/effectarchivefuzz/EffectArchiveFuzzSeed.h"

namespace {

// The members the walk hands over, from a kit-heap copy of the archive.
std::vector<f3dxEffect*> WalkSeed(f3dxContext* context, const std::vector<uint8_t>& bytes) {
  struct Recorder final : f3dxEffectArchiveVisitor {
    std::vector<f3dxEffect*> effects;
    void Visit(const char*, f3dxEffect* effect) override { effects.push_back(effect); }
  } recorder;
  auto* block = static_cast<uint8_t*>(MemAlloc(bytes.size()));
  if (!block) return {};
  std::memcpy(block, bytes.data(), bytes.size());
  f3dxEffectArchive archive;
  if (!EffectArchiveOpen(&archive, block, uint32_t(bytes.size()), "seed")) return {};
  EffectArchiveWalk(context, archive, &recorder, "seed");
  EffectArchiveFree(&archive);
  return recorder.effects;
}

}  // namespace

TEST(EffectArchiveFuzzSeed, BaseArchiveWalksWithEveryMember) {
  f3dxContext* context = f3dxContext::Create(nullptr, 256);
  const std::vector<f3dxEffect*> effects = WalkSeed(context, EffectArchiveFuzzSeed());
  ASSERT_EQ(effects.size(), 6u);
  ASSERT_NE(effects[0], nullptr);
  EXPECT_EQ(effects[1], nullptr);
  ASSERT_NE(effects[2], nullptr);
  ASSERT_NE(effects[3], nullptr);
  ASSERT_NE(effects[4], nullptr);
  ASSERT_NE(effects[5], nullptr);
  EXPECT_EQ(effects[0]->Shared(), effects[2]->Shared());  // the twins
  EXPECT_EQ(context->InternEffect(effects[0]), context->InternEffect(effects[2]));
  context->Release();
}

// The packed archive: parts, member blobs and shared shader records at odd
// offsets, every member loading on a device, the one over the shared records
// with both its shaders.
TEST(EffectArchiveFuzzSeed, PackedArchiveWalksWithEveryMember) {
  TempHome home;
  f3dSystem* system = f3dSystem::Create();
  ASSERT_NE(system, nullptr);
  f3dDeviceParams params = DeviceTestParams(64, 32);
  f3dDevice* device = system->CreateDevice(0, nullptr, params, nullptr, false);
  ASSERT_NE(device, nullptr);
  const std::vector<uint8_t> bytes = EffectArchiveFuzzSeed(true);
  auto word = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  int odd = 0;  // member blobs off a word
  for (uint32_t i = 0; i < word(16); ++i) odd += (word(36) + word(word(20) + 12 * i + 4)) % 4 != 0;
  EXPECT_GE(odd, 3);
  f3dxContext* context = f3dxContext::Create(device, 256);
  const std::vector<f3dxEffect*> effects = WalkSeed(context, bytes);
  ASSERT_EQ(effects.size(), 7u);
  for (size_t i : {0, 2, 3, 4, 5, 6}) EXPECT_NE(effects[i], nullptr) << i;
  if (f3dxEffect* sharing = effects[5]) {
    EXPECT_NE(sharing->Shared()->VertexShader(1), nullptr);
    EXPECT_NE(sharing->Shared()->PixelShader(2), nullptr);
  }
  for (f3dxEffect* e : effects)
    if (e) e->Release();
  context->Release();
  EXPECT_EQ(device->Release(), 0);
  EXPECT_EQ(system->Release(), 0);
}
