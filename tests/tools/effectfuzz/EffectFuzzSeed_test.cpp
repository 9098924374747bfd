// The fuzz target's base blob must load, or every edit of it is refused at
// the first check and the fuzzer never reaches the program walk.
#include <gtest/gtest.h>

#include <cstring>

#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "tools/effectfuzz/EffectFuzzSeed.h"

TEST(EffectFuzzSeed, BaseBlobLoadsWithEveryPart) {
  const std::vector<uint8_t> blob = EffectFuzzSeed();
  const char* why = nullptr;
  EXPECT_TRUE(f3dxCheckEffectBlob(blob.data(), uint32_t(blob.size()), &why)) << (why ? why : "");
  f3dxContext* context = f3dxContext::Create(nullptr, 256);
  f3dxEffect* effect = EffectLoad(context, blob.data(), uint32_t(blob.size()), false, nullptr);
  ASSERT_NE(effect, nullptr);
  EXPECT_NE(effect->Bank(0), nullptr);
  EXPECT_NE(effect->Bank(1), nullptr);
  EXPECT_EQ(effect->Shared()->m_parameterCount, 3);  // the global is not listed
  EXPECT_EQ(context->GlobalCount(), 1u);
  // Loaded as include, the global joins the parameters.
  f3dxEffect* include = EffectLoad(context, blob.data(), uint32_t(blob.size()), true, nullptr);
  ASSERT_NE(include, nullptr);
  EXPECT_EQ(include->Shared()->m_parameterCount, 4);
  include->Release();
  effect->Release();
  context->Release();
}

TEST(EffectFuzzSeed, ShaderBlobLoadsWithItsTechnique) {
  const std::vector<uint8_t> blob = EffectFuzzShaderSeed();
  f3dxContext* context = f3dxContext::Create(nullptr, 256);
  f3dxEffect* effect = EffectLoad(context, blob.data(), uint32_t(blob.size()), false, nullptr);
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->Shared()->m_techniqueCount, 1);
  EXPECT_EQ(effect->Shared()->m_shaderEntries, 3u) << "two shader records and the empty entry";
  effect->Release();
  context->Release();
}

// The packed seeds keep sections, records and bytecode at odd offsets, and
// still load: the fuzzer starts from where readers of aligned data would fail.
TEST(EffectFuzzSeed, PackedBlobsLoadWithTheirPartsAtOddOffsets) {
  for (const std::vector<uint8_t>& blob : {EffectFuzzSeed(true), EffectFuzzShaderSeed(true)}) {
    int odd = 0;  // sections after the names off a word
    for (size_t field = 68; field <= 104; field += 4) {
      uint32_t offset;
      std::memcpy(&offset, blob.data() + field, 4);
      odd += (field + offset) % 4 != 0;
    }
    EXPECT_GE(odd, 2);
    const char* why = nullptr;
    EXPECT_TRUE(f3dxCheckEffectBlob(blob.data(), uint32_t(blob.size()), &why)) << (why ? why : "");
    f3dxContext* context = f3dxContext::Create(nullptr, 256);
    f3dxEffect* effect = EffectLoad(context, blob.data(), uint32_t(blob.size()), false, nullptr);
    EXPECT_NE(effect, nullptr);
    if (effect) effect->Release();
    context->Release();
  }
}

// The operand-kind seed loads, packed too, with its four state records, both
// bindings, its two techniques, and the sampler word and the operand word
// nothing fills zeroed under their 0xA5 bytes.
TEST(EffectFuzzSeed, KindSeedLoadsWithEveryOperandKind) {
  for (bool packed : {false, true}) {
    const std::vector<uint8_t> blob = EffectFuzzKindSeed(packed);
    f3dxContext* context = f3dxContext::Create(nullptr, 256);
    f3dxEffect* effect = EffectLoad(context, blob.data(), uint32_t(blob.size()), false, nullptr);
    ASSERT_NE(effect, nullptr) << packed;
    EXPECT_EQ(effect->Shared()->m_instanceStateCount, 4);
    EXPECT_EQ(effect->Shared()->m_instanceBindingCount, 2);
    EXPECT_EQ(effect->Shared()->m_techniqueCount, 2);
    uint32_t free[2];
    std::memcpy(free, effect->Bank(0) + 32, 8);
    EXPECT_EQ(free[0], 0u);
    EXPECT_EQ(free[1], 0u);
    effect->Release();
    context->Release();
  }
}
