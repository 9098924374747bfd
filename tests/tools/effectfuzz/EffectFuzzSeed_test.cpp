// The fuzz target's base blob must load, or every edit of it is refused at
// the first check and the fuzzer never reaches the program walk.
#include <gtest/gtest.h>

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
