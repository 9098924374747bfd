// Views: one point of view from which passes are drawn, with its camera, its
// culling volume, the passes drawn through it and the stages' per-view data.
// Each view holds one bit of the layer's view mask: the lowest free one.
#pragma once
#include <cstdint>

#include "core/f3dx/f3dxCamera.h"
#include "core/runtime/fMaths.h"

class fFragmentRenderLayer;
class fFragmentRenderGraph;
class fFragmentPass;
class fFragmentViewStageData;

// View kind flags, added by scene render nodes for the passes they draw.
enum : uint32_t { kViewKindMain = 1, kViewKindDepth = 2, kViewKindVelocity = 4, kViewKindShadow = 0x3f0 };

class fFragmentView {
 public:
  static constexpr uint32_t kFrustumPlanes = 12;
  static constexpr uint32_t kFrustumPoints = 18;

  explicit fFragmentView(fFragmentRenderGraph* graph);
  virtual ~fFragmentView();
  fFragmentView(const fFragmentView&) = delete;
  fFragmentView& operator=(const fFragmentView&) = delete;

  void AddPass(const fFragmentPass* pass);
  void AttachStageData(fFragmentViewStageData* data);
  void DetachStageData(fFragmentViewStageData* data);
  // Null for slot -1 (a stage that never found a table entry). Slots are
  // below the stage capacity, so the table is read without a range check.
  fFragmentViewStageData* StageData(int32_t slot) const {
    return slot >= 0 && m_stageData ? m_stageData[slot] : nullptr;
  }

  fFragmentRenderLayer* Layer() const { return m_layer; }
  fFragmentRenderGraph* Graph() const { return m_graph; }
  uint32_t PassMask() const { return m_passMask; }
  void ClearPassBit(uint32_t bit) { m_passMask &= ~bit; }
  uint32_t ViewBit() const { return m_viewBit; }
  uint32_t KindFlags() const { return m_kindFlags; }
  void AddKindFlags(uint32_t flags) { m_kindFlags |= flags; }
  bool Drawn() const { return m_drawn != 0; }
  void SetDrawn(bool drawn) { m_drawn = drawn ? 1 : 0; }

  f3dxCamera camera;
  f3dxCamera cullingCamera;
  f3dxFrustum cullingFrustum;
  Vec4 cullingPlanes[kFrustumPlanes];
  Vec4 cullingPoints[kFrustumPoints];
  Vec4 vectors[2];
  // The camera's view matrix and position at the end of the previous frame run.
  Matrix44 previousView;
  Vec4 previousPosition;

 private:
  fFragmentRenderLayer* m_layer;
  uint32_t m_passMask = 0;
  fFragmentViewStageData** m_stageData = nullptr;
  uint32_t m_viewBit = 0;
  fFragmentRenderGraph* m_graph;
  uint32_t m_kindFlags = 0;
  uint8_t m_drawn = 0;
};
