// The scene stage (see the header). A depth record is drawn as a run of one
// object, so both paths share the draw context's state changes and passes.
#include "core/fFragment/fFragmentSceneStage.h"

#include "core/fFragment/fFragmentRenderLayer.h"

fFragmentSceneStage::fFragmentSceneStage(fFragmentRenderLayer* layer) : fFragmentGeometryStage(layer, layer->Device()) {}

void fFragmentSceneStage::FrameReset() { SetDepthDraw(this, &DrawRecord); }

void fFragmentSceneStage::DrawBucket(fFragmentView* view, fFragmentPass*, fFragmentBucket* bucket) {
  fFragmentGeometryRecord* first = BucketRun(bucket);
  if (!first) return;
  m_currentView = view;
  SetPending(Layer()->DrawItemRun(first));
  m_currentView = nullptr;
}

fFragmentDepthRecord* fFragmentSceneStage::DrawRecord(void* context, fFragmentDepthRecord* record) {
  auto* self = static_cast<fFragmentSceneStage*>(context);
  fFragmentGeometryRecord single{};
  single.next = nullptr;
  single.object = record->object;
  self->Layer()->DrawItemRun(&single);
  return static_cast<fFragmentDepthRecord*>(record->next);
}
