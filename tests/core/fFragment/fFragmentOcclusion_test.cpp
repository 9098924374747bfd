// The render layer's occlusion resources: what the layer makes, and the depth
// surface giving its device memory back at every frame run.
#include "core/fFragment/fFragmentOcclusion.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/device/f3dDevice.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "platform/d3d9/d3d9Test.h"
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

TEST_F(Occlusion, OccludersWriteDepthThroughTheMatrixAndTestedVolumesDoNot) {
  fFragmentOcclusionResources* occlusion = layer->Occlusion();
  ASSERT_NE(occlusion->Effect(), nullptr);
  // A quad over the left half of clip space at depth 0.25, moved right by
  // one clip unit by the matrix (given transposed, as the scene's is).
  const float moveRight[16] = {1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const struct {
    uint32_t technique;
    float right;
  } cases[] = {{kOcclusionWriteOne, 0.25f}, {kOcclusionTestOne, 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.technique);
    DropNodes();
    DrawNode* node = Node(4, 2);
    node->needsDepth = 1;
    const float black[4] = {0, 0, 0, 1};
    node->SetClear(kClearColour | kClearDepth, black, 1.0f, 0);
    node->draw = [&](f3dSurface*) {
      EffectSetParameterValue(occlusion->Effect(), occlusion->WorldToClip(), moveRight);
      context->SetCurrent(occlusion->Effect(), c.technique);
      ASSERT_TRUE(EffectApplyPass(occlusion->Effect(), 0));
      auto* v = static_cast<float*>(device->LockDynamicVertices(0, occlusion->OnePosition(), 4));
      ASSERT_NE(v, nullptr);
      const float quad[16] = {-1, 1, 0.25f, 1, 0, 1, 0.25f, 1, -1, -1, 0.25f, 1, 0, -1, 0.25f, 1};
      std::memcpy(v, quad, sizeof quad);
      device->UnlockDynamicVertices(0);
      device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
    };
    graph->SetFinalNode(node, nullptr);
    RunFrame();
    ASSERT_NE(node->DepthSurface(), nullptr);
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        float depth = -1.0f;
        uint8_t stencil = 0;
        ASSERT_TRUE(d3d9ReadDepthStencil(node->DepthSurface()->Surface(), x, y, &depth, &stencil));
        EXPECT_NEAR(depth, x < 2 ? 1.0f : c.right, 1e-5f) << x << "," << y;
      }
  }
}

}  // namespace
