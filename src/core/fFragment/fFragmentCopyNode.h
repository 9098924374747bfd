// The copy node: a render-graph node that copies another node's colour (its
// input 2, read as a texture) into its own target, scaling it to the target's
// size. The application adds one when the scene is drawn at a render scale
// other than 1, so the full-size image is made from the scaled one.
#pragma once
#include <cstdint>

#include "core/fFragment/fFragmentRenderGraph.h"

class fFragmentCopyNode : public fFragmentNode {
 public:
  static constexpr uint32_t kSourceInput = 2;

  // Without a layer the node has no effect and draws nothing.
  fFragmentCopyNode(fFragmentRenderGraph* graph, fFragmentRenderLayer* layer);
  ~fFragmentCopyNode() override;

  void SetTargetDesc(uint32_t width, uint32_t height, uint32_t format, uint32_t multisample) override;
  void Execute() override;

  // Where in the source the copy starts, in source texels.
  void SetSourceOrigin(uint32_t left, uint32_t top) {
    m_left = left;
    m_top = top;
  }
  // The UV rectangle a copy from a source of this size reads: (left / sw,
  // top / sh, min(width / sw, 1), min(height / sh, 1)) with the node's own
  // target width and height.
  void SourceUVOffsets(uint32_t sourceWidth, uint32_t sourceHeight, float out[4]) const;

  f3dxEffect* Effect() const { return m_effect; }

 private:
  fFragmentRenderLayer* m_layer;
  f3dxEffect* m_effect = nullptr;
  f3dxEffectParameter* m_srcTexture = nullptr;
  f3dxEffectParameter* m_srcUVOffsets = nullptr;
  uint32_t m_left = 0, m_top = 0;
  uint32_t m_width = 0, m_height = 0;
};
