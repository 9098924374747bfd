// Deferred shadows: the kernel each quality draws, the blur pass, the
// shadow test on the software device, the kernel constants, the jitter
// textures and the hook's settings and global.
#include "core/fFragment/fFragmentDeferredShadows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <vector>

#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentLight.h"
#include "core/fFragment/fFragmentPass.h"
#include "core/fFragment/fFragmentShadowMaps.h"
#include "core/fFragment/fFragmentUtils.h"
#include "tests/core/fFragment/post_fixture.h"

namespace {

class DeferredShadows : public PostLayer {
 protected:
  // A one-level R32F texture filled with `value`.
  f3dTexture* FloatTexture(uint32_t width, uint32_t height, float value) {
    f3dTexture* texture = device->CreateTexture(16, width, height, 1, 0);
    if (!texture) return nullptr;
    f3dSurface* surface = texture->GetSurface(0, 0);
    const f3dLockResult lock = surface->Lock(nullptr, 3);
    for (uint32_t y = 0; lock.data && y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        std::memcpy(static_cast<uint8_t*>(lock.data) + y * lock.pitch + 4 * x, &value, 4);
    if (lock.data) surface->Unlock();
    surface->Release();
    return texture;
  }
  // Every cascade maps every point to atlas (0.25, 0.25) at depth 0.5.
  static void FlatLight(fFragmentDirectionalLight& light) {
    for (uint32_t c = 0; c < 4; ++c) {
      light.shadowU[c] = {0.0f, 0.0f, 0.0f, 0.25f};
      light.shadowV[c] = {0.0f, 0.0f, 0.0f, 0.25f};
      light.shadowDepth[c] = {0.0f, 0.0f, 0.0f, 0.5f};
    }
    light.mapSizes = {2048.0f, 2048.0f, 1.0f / 2048.0f, 1.0f / 2048.0f};
  }
  std::vector<uint8_t> Read(f3dTexture* texture) {
    f3dSurface* surface = texture->GetSurface(0, 0);
    std::vector<uint8_t> rgba = ReadSurface(surface);
    surface->Release();
    return rgba;
  }
};

TEST_F(DeferredShadows, EachQualityDrawsItsKernelAndBlurAddsAPass) {
  fFragmentDeferredShadows shadows(layer, 4, 2);
  ASSERT_NE(shadows.Effect(), nullptr);
  for (uint32_t i = 0; i < kDSParameterCount; ++i) EXPECT_NE(shadows.Parameter(i), nullptr) << i;
  for (uint32_t i = 0; i < kDSTechniqueCount; ++i) EXPECT_GE(shadows.Technique(i), 0) << i;
  fFragmentDirectionalLight light;
  FlatLight(light);
  f3dTexture* depth = FloatTexture(4, 2, 5.0f);
  f3dTexture* atlas = FloatTexture(8, 8, 0.9f);
  light.shadowTexture = atlas;
  f3dxCamera camera;
  const struct {
    uint32_t quality;
    uint32_t technique;
  } cases[] = {{0, kDSOneTapPCF},       {1, kDSOneTapPCF},        {2, kDSFiveTapPCF},      {3, kDSEightJitterTap},
               {4, kDSTwelveJitterTap}, {5, kDSSixteenJitterTap}, {9, kDSSixteenJitterTap}};
  ASSERT_TRUE(device->BeginScene());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality);
    shadows.SetQuality(c.quality);
    shadows.SetBlur(false);
    EXPECT_EQ(shadows.Render(layer->Utils(), light, camera, depth, nullptr, nullptr), 1u);
    EXPECT_EQ(shadows.LastTechnique(), int32_t(c.technique));
    shadows.SetBlur(true);
    EXPECT_EQ(shadows.Render(layer->Utils(), light, camera, depth, nullptr, nullptr), 2u);
    EXPECT_EQ(shadows.LastTechnique(), int32_t(kDSBlur));
  }
  device->EndScene();
  // The default atlas's kernel constants.
  std::vector<float> madds(4);
  std::memcpy(madds.data(), EffectParameterData(shadows.Effect(), shadows.Parameter(kDSShadowKernelMADDs)), 16);
  EXPECT_EQ(madds, (std::vector<float>{512.0f, 512.0f, -256.0f, -256.0f}));
  // Each jitter set was made once, when its quality first needed it.
  for (uint32_t set = 2; set <= 4; ++set)
    for (uint32_t i = 0; i < set; ++i) EXPECT_NE(shadows.JitterTexture(set, i), nullptr);
  EXPECT_NE(shadows.FrustumJitterTexture(), nullptr);
  atlas->Release();
  depth->Release();
}

TEST_F(DeferredShadows, PixelsAreLitWhereTheAtlasIsNotNearer) {
  fFragmentDirectionalLight light;
  FlatLight(light);
  f3dxCamera camera;
  const struct {
    uint32_t quality;
    bool blur;
    float atlas, depth;
    uint8_t expected;
  } cases[] = {
      {0, false, 0.2f, 5.0f, 0},   {0, false, 0.9f, 5.0f, 255},   {0, false, 0.2f, 400.0f, 255},
      {2, false, 0.2f, 100.0f, 0}, {2, true, 0.9f, 5.0f, 255},    {3, false, 0.2f, 5.0f, 0},
      {5, true, 0.2f, 5.0f, 0},    {5, false, 0.9f, 200.0f, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.quality << " " << c.blur << " " << c.atlas << " " << c.depth);
    // Blur off renders straight into the output; the intermediate is then
    // left as the clear made it.
    fFragmentDeferredShadows shadows(layer, 4, 2);
    shadows.SetQuality(c.quality);
    shadows.SetBlur(c.blur);
    shadows.SetClearValue(0.5f);
    f3dTexture* depth = FloatTexture(4, 2, c.depth);
    f3dTexture* atlas = FloatTexture(8, 8, c.atlas);
    light.shadowTexture = atlas;
    ASSERT_TRUE(device->BeginScene());
    shadows.Render(layer->Utils(), light, camera, depth, nullptr, nullptr);
    device->EndScene();
    const std::vector<uint8_t> rgba = Read(shadows.Output());
    ASSERT_EQ(rgba.size(), 4u * 4 * 2);
    for (uint32_t p = 0; p < 8; ++p) EXPECT_EQ(rgba[4 * p], c.expected) << p;
    atlas->Release();
    depth->Release();
  }
}

TEST_F(DeferredShadows, AProjectedTextureDarkensTheLitScene) {
  fFragmentDirectionalLight light;
  FlatLight(light);
  f3dxCamera camera;
  f3dTexture* depth = FloatTexture(4, 2, 5.0f);
  f3dTexture* atlas = FloatTexture(8, 8, 0.9f);
  light.shadowTexture = atlas;
  // A 2 x 2 projected texture with red 0.
  f3dTexture* projected = device->CreateTexture(74, 2, 2, 1, 0);
  ASSERT_NE(projected, nullptr);
  f3dSurface* level = projected->GetSurface(0, 0);
  const f3dLockResult lock = level->Lock(nullptr, 3);
  ASSERT_NE(lock.data, nullptr);
  for (uint32_t y = 0; y < 2; ++y) std::memset(static_cast<uint8_t*>(lock.data) + y * lock.pitch, 0, 8);
  level->Unlock();
  level->Release();
  const struct {
    uint32_t quality;
    bool project;
    uint8_t expected;
  } cases[] = {{0, false, 255}, {0, true, 0}, {2, true, 0}, {5, false, 255}, {5, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.quality << " " << c.project);
    fFragmentDeferredShadows shadows(layer, 4, 2);
    shadows.SetQuality(c.quality);
    shadows.SetBlur(false);
    shadows.SetProjectedTexture(c.project ? projected : nullptr, {0, 0, 0, 0.5f}, {0, 0, 0, 0.5f});
    ASSERT_TRUE(device->BeginScene());
    EXPECT_EQ(shadows.Render(layer->Utils(), light, camera, depth, nullptr, nullptr), 1u);
    device->EndScene();
    const std::vector<uint8_t> rgba = Read(shadows.Output());
    ASSERT_EQ(rgba.size(), 4u * 4 * 2);
    for (uint32_t p = 0; p < 8; ++p) EXPECT_EQ(rgba[4 * p], c.expected) << p;
    shadows.SetProjectedTexture(nullptr, {}, {});
  }
  projected->Release();
  atlas->Release();
  depth->Release();
}

// Sample one of a texel as signed bytes.
using Pair = std::pair<int8_t, int8_t>;

int8_t Snorm(float v) { return int8_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 127.0f)); }

TEST_F(DeferredShadows, JitterLevelZeroHoldsEveryGridPairOnce) {
  const float pi = std::numbers::pi_v<float>;
  f3dTexture* texture = CreateJitterTexture(device, -pi, 0.0f, 0.1f, 1.0f, 0.0f, pi, 0.1f, 1.0f);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->Width(), 32u);
  EXPECT_EQ(texture->MipCount(), 6u);
  std::map<Pair, int> expectedOne, expectedTwo, gotOne, gotTwo;
  for (uint32_t i = 0; i < 32; ++i)
    for (uint32_t j = 0; j < 32; ++j) {
      const float a = -pi + pi * float(j) / 32.0f, r = 0.1f + 0.9f * float(i) / 32.0f;
      const float b = pi * float(j) / 32.0f;
      ++expectedOne[{Snorm(r * FastCos(a)), Snorm(r * FastSin(a))}];
      ++expectedTwo[{Snorm(r * FastCos(b)), Snorm(r * FastSin(b))}];
    }
  f3dSurface* surface = texture->GetSurface(0, 0);
  const f3dLockResult lock = surface->Lock(nullptr, 0);
  ASSERT_NE(lock.data, nullptr);
  bool shuffled = false;
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      const int8_t* t = static_cast<const int8_t*>(lock.data) + y * lock.pitch + 4 * x;
      ++gotOne[{t[0], t[1]}];
      ++gotTwo[{t[2], t[3]}];
      const float a = -pi + pi * float(x) / 32.0f, r = 0.1f + 0.9f * float(y) / 32.0f;
      shuffled |= Pair{t[0], t[1]} != Pair{Snorm(r * FastCos(a)), Snorm(r * FastSin(a))};
    }
  surface->Unlock();
  surface->Release();
  EXPECT_EQ(gotOne, expectedOne);
  EXPECT_EQ(gotTwo, expectedTwo);
  EXPECT_TRUE(shuffled);
  // The 1 x 1 level is not shuffled: the ranges' first pair.
  f3dSurface* last = texture->GetSurface(0, 5);
  const f3dLockResult one = last->Lock(nullptr, 0);
  ASSERT_NE(one.data, nullptr);
  const int8_t* t = static_cast<const int8_t*>(one.data);
  EXPECT_EQ((Pair{t[0], t[1]}), (Pair{Snorm(0.1f * FastCos(-pi)), Snorm(0.1f * FastSin(-pi))}));
  last->Unlock();
  last->Release();
  texture->Release();
  EXPECT_EQ(CreateJitterTexture(nullptr, 0, 1, 0, 1, 0, 1, 0, 1), nullptr);
}

TEST_F(DeferredShadows, FrustumJitterHoldsEachValueFourTimes) {
  fFragmentDeferredShadows shadows(layer, 4, 2);
  shadows.MakeFrustumJitterTexture();
  f3dTexture* texture = shadows.FrustumJitterTexture();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->Format(), 95u);
  EXPECT_EQ(texture->MipCount(), 1u);
  f3dSurface* surface = texture->GetSurface(0, 0);
  const f3dLockResult lock = surface->Lock(nullptr, 0);
  ASSERT_NE(lock.data, nullptr);
  std::vector<int> counts(256, 0);
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) ++counts[static_cast<const uint8_t*>(lock.data)[y * lock.pitch + x]];
  surface->Unlock();
  surface->Release();
  EXPECT_EQ(counts, std::vector<int>(256, 4));
}

TEST_F(DeferredShadows, HookTakesTheNodeSettingsAndPublishesItsTexture) {
  auto* node = Keep(new fFragmentRenderNode(graph, kFragmentPassMain));
  node->SetTargetDesc(8, 4, kBack, 0);
  node->deferredShadowValue = 7;
  node->deferredShadowFlag = 0;
  node->deferredShadowScale = 0.25f;
  fFragmentDirectionalLight light;
  ASSERT_TRUE(node->AddDirectionalShadow(&light, 0));
  auto* hook = static_cast<fFragmentDeferredShadowHook*>(node->DeferredShadowHook());
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(hook->Shadows().Quality(), 5u);
  EXPECT_FALSE(hook->Shadows().Blur());
  EXPECT_EQ(hook->Shadows().ClearValue(), 0.25f);
  ASSERT_NE(hook->Shadows().Output(), nullptr);
  EXPECT_EQ(hook->Shadows().Output()->Width(), 8u);
  EXPECT_EQ(hook->Shadows().Output()->Height(), 4u);
  f3dxEffectParameter* global = EffectFindParameter(layer->GlobalsEffect(), nullptr, "gDeferredShadowTexture", true);
  ASSERT_NE(global, nullptr);
  hook->BeforeBuckets(layer);
  EXPECT_EQ(Object(global), hook->Shadows().Output());
  hook->AfterBuckets(layer);
  EXPECT_NE(Object(global), hook->Shadows().Output());
}

}  // namespace
