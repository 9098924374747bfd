// The scene stage: the Geometry stage as the game uses it. Its bucket hook
// draws each bucket's run of sorted objects through the draw context, and its
// depth records (objects of depth-sorted buckets) draw one object each the
// same way, back to front. The game makes two of them around the landscape
// and model stages.
#pragma once

#include "core/fFragment/fFragmentStage.h"

class fFragmentSceneStage : public fFragmentGeometryStage {
 public:
  explicit fFragmentSceneStage(fFragmentRenderLayer* layer);

  // Points the depth records of the coming frame at this stage's drawer.
  void FrameReset() override;
  void DrawBucket(fFragmentView* view, fFragmentPass* pass, fFragmentBucket* bucket) override;

  // The view whose bucket is being drawn, null between bucket hooks.
  fFragmentView* CurrentView() const { return m_currentView; }

 private:
  static fFragmentDepthRecord* DrawRecord(void* context, fFragmentDepthRecord* record);

  fFragmentView* m_currentView = nullptr;
};
