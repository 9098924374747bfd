// The archive fuzz target's base archive must walk with every member loaded,
// or edits of it would stop at the first refusal and never reach the blobs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/f3dx/f3dxEffectArchive.h"
#include "core/runtime/fMemory.h"
#include "tools/effectarchivefuzz/EffectArchiveFuzzSeed.h"

TEST(EffectArchiveFuzzSeed, BaseArchiveWalksWithEveryMember) {
  struct Recorder final : f3dxEffectArchiveVisitor {
    std::vector<f3dxEffect*> effects;
    void Visit(const char*, f3dxEffect* effect) override { effects.push_back(effect); }
  } recorder;
  const std::vector<uint8_t> bytes = EffectArchiveFuzzSeed();
  auto* block = static_cast<uint8_t*>(MemAlloc(bytes.size()));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, bytes.data(), bytes.size());
  f3dxContext* context = f3dxContext::Create(nullptr, 256);
  f3dxEffectArchive archive;
  ASSERT_TRUE(EffectArchiveOpen(&archive, block, uint32_t(bytes.size()), "seed"));
  EffectArchiveWalk(context, archive, &recorder, "seed");
  EffectArchiveFree(&archive);
  ASSERT_EQ(recorder.effects.size(), 5u);
  ASSERT_NE(recorder.effects[0], nullptr);
  EXPECT_EQ(recorder.effects[1], nullptr);
  ASSERT_NE(recorder.effects[2], nullptr);
  ASSERT_NE(recorder.effects[3], nullptr);
  ASSERT_NE(recorder.effects[4], nullptr);
  EXPECT_EQ(recorder.effects[0]->Shared(), recorder.effects[2]->Shared());  // the twins
  EXPECT_EQ(context->InternEffect(recorder.effects[0]), context->InternEffect(recorder.effects[2]));
  context->Release();
}
