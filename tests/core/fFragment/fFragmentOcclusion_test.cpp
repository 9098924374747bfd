// The render layer's occlusion resources: what the layer makes, and the depth
// surface giving its device memory back at every frame run.
#include "core/fFragment/fFragmentOcclusion.h"

#include <gtest/gtest.h>

#include "core/device/f3dSurface.h"
#include "tests/core/fFragment/post_fixture.h"

namespace {

using Occlusion = PostLayer;

TEST_F(Occlusion, LayerMakesTheEffectDeclarationsAndDepthSurface) {
  fFragmentOcclusionResources* occlusion = layer->Occlusion();
  ASSERT_NE(occlusion, nullptr);
  EXPECT_NE(occlusion->Effect(), nullptr);
  EXPECT_NE(occlusion->WorldToClip(), nullptr);
  EXPECT_NE(occlusion->TexelSize(), nullptr);
  EXPECT_NE(occlusion->OnePosition(), nullptr);
  EXPECT_NE(occlusion->TwoPositions(), nullptr);
  ASSERT_NE(occlusion->DepthSurface(), nullptr);
  EXPECT_EQ(occlusion->DepthSurface()->Width(), 256u);
  EXPECT_EQ(occlusion->DepthSurface()->Height(), 256u);
  EXPECT_EQ(occlusion->DepthSurface()->Format(), kF3dFormatD24unS8u_In32);
  EXPECT_EQ(occlusion->DepthSurface()->Multisample(), 0u);
  // Each frame run gives its device memory back.
  ASSERT_TRUE(occlusion->DepthSurface()->CreateDeviceObject());
  EXPECT_TRUE(occlusion->DepthSurface()->HasDeviceObject());
  layer->RunFrame();
  EXPECT_FALSE(occlusion->DepthSurface()->HasDeviceObject());
}

}  // namespace
