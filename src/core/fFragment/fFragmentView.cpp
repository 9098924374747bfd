// Views (see the header): a view registers with its graph's layer, takes the
// lowest free view bit, and tells every stage so that stages make their
// per-view data; destruction undoes it in the reverse order.
#include "core/fFragment/fFragmentView.h"

#include <cstring>

#include "core/fFragment/fFragmentPass.h"
#include "core/fFragment/fFragmentRenderGraph.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentStage.h"
#include "core/runtime/fMemory.h"

fFragmentView::fFragmentView(fFragmentRenderGraph* graph) : m_layer(graph->Owner()), m_graph(graph) {
  cullingFrustum.planes = cullingPlanes;
  cullingFrustum.points = cullingPoints;
  cullingFrustum.flags = 0;
  cullingFrustum.planeCount = kFrustumPlanes;
  cullingFrustum.pointCount = kFrustumPoints;
  cullingFrustum.boxMin = cullingFrustum.boxMax = cullingFrustum.origin = Vec4{0, 0, 0, 0};
  std::memset(cullingPlanes, 0, sizeof cullingPlanes);
  std::memset(cullingPoints, 0, sizeof cullingPoints);
  std::memset(vectors, 0, sizeof vectors);
  std::memset(&previousView, 0, sizeof previousView);
  previousPosition = Vec4{0, 0, 0, 0};

  m_stageData = fFragmentTable<fFragmentViewStageData>(m_layer->StageCapacity());
  m_layer->RegisterView(this);
  m_viewBit = m_layer->TakeViewBit();
  m_layer->ForEachStage([this](fFragmentStage* s) { s->ViewAdded(this); });
}

fFragmentView::~fFragmentView() {
  m_layer->ForEachStage([this](fFragmentStage* s) { s->ViewRemoved(this); });
  m_layer->UnregisterView(this);
  m_layer->ReleaseViewBit(m_viewBit);
  MemFree(m_stageData);
}

void fFragmentView::AddPass(const fFragmentPass* pass) { m_passMask |= pass->MaskBit(); }

void fFragmentView::AttachStageData(fFragmentViewStageData* data) {
  int32_t slot = data->Stage()->Slot();
  if (m_stageData && slot >= 0 && !m_stageData[slot]) m_stageData[slot] = data;
}

void fFragmentView::DetachStageData(fFragmentViewStageData* data) {
  int32_t slot = data->Stage()->Slot();
  if (m_stageData && slot >= 0 && m_stageData[slot] == data) m_stageData[slot] = nullptr;
}
