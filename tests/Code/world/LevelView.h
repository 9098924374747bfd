// The main view that level meshes are drawn into under test: a render layer
// on the headless software device, one scene stage, and a view whose camera
// stands at (0, 0, -50) looking along +z (90 degrees, far plane 1000), so
// boxes near the origin are seen and boxes behind z = -50 are not. The
// test file includes the layer fixture's source once.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "core/device/f3dBuffer.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentSceneStage.h"
#include "core/fFragment/fFragmentStage.h"
#include "core/fFragment/fFragmentView.h"
#include "tests/Code/Game/layer_fixture.h"

struct LevelView {
  LevelView() {
    if (!g.Ready()) return;
    stage = new fFragmentSceneStage(g.layer);
    view = new fFragmentView(g.layer->DefaultGraph());
    f3dxCamera camera;
    camera.position = Vec4{0, 0, -50, 0};
    camera.dirty = f3dxCamera::kDirtyAll;
    view->cullingCamera = camera;
    view->cullingCamera.UpdateFrustum();
    view->cullingFrustum.Assign(view->cullingCamera.frustum);
  }
  ~LevelView() {
    delete view;  // first: the stage drops its list for the view
    delete stage;
  }
  LevelView(const LevelView&) = delete;
  LevelView& operator=(const LevelView&) = delete;

  bool Ready() const { return view != nullptr; }
  // The fragments queued in the stage for the view, in order.
  std::vector<fFragmentObject*> Queued() const {
    auto* data = static_cast<fFragmentGeometryViewData*>(view->StageData(stage->Slot()));
    std::vector<fFragmentObject*> out;
    for (const fFragmentDrawEntry& e : data->DrawList()) out.push_back(e.object);
    return out;
  }
  void ClearQueue() { static_cast<fFragmentGeometryViewData*>(view->StageData(stage->Slot()))->DrawList().Clear(); }

  GameLayer g;
  fFragmentSceneStage* stage = nullptr;
  fFragmentView* view = nullptr;
};

// `count` records read back from a buffer as the draw would read them.
template <class V>
std::vector<V> ReadVertices(f3dVertexBuffer* buffer, uint32_t count) {
  std::vector<V> out;
  const auto* data = buffer ? static_cast<const V*>(buffer->Lock(0, count, kF3dLockRead)) : nullptr;
  if (!data) return out;
  out.assign(data, data + count);
  buffer->Unlock();
  return out;
}

inline std::vector<uint16_t> ReadIndices(f3dIndexBuffer* buffer, uint32_t count) {
  std::vector<uint16_t> out;
  const auto* data = buffer ? static_cast<const uint16_t*>(buffer->Lock(0, count, kF3dLockRead)) : nullptr;
  if (!data) return out;
  out.assign(data, data + count);
  buffer->Unlock();
  return out;
}
