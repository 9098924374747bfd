// The main view that level meshes are drawn into under test: a render layer
// on the headless software device, one scene stage, and a view whose camera
// stands at (0, 0, -50) looking along +z (90 degrees, far plane 1000), so
// boxes near the origin are seen and boxes behind z = -50 are not. The
// test file includes the layer fixture's source once.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Code/world/LevelMesh.h"
#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentSceneStage.h"
#include "core/fFragment/fFragmentStage.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fName.h"
#include "platform/d3d9/d3d9Test.h"
#include "tests/Code/Game/layer_fixture.h"

// Draws a mesh with positions taken as clip coordinates (a camera looking
// along +z) and the vertex colour as the pixel, culling the device's default
// way: technique 0 reads a volume body's colour (the first "color"),
// technique 1 a water body's (the second; the first is its normal).
inline const char* kLevelMeshDrawEffect = R"fx(
vertexshader VSVolume
vs_2_0
dcl_position v0
dcl_color v2
def c0, 0, 0, 0, 1
mov r0, v0
mov r0.w, c0.w
mov oPos, r0
mov oD0, v2
end
vertexshader VSWater
vs_2_0
dcl_position v0
dcl_color1 v1
def c0, 0, 0, 0, 1
mov r0, v0
mov r0.w, c0.w
mov oPos, r0
mov oD0, v1
end
pixelshader PS
ps_2_0
dcl v0
mov oC0, v0
end
technique volume
  shaders VSVolume PS
end
technique water
  shaders VSWater PS
end
)fx";

struct LevelView {
  LevelView() : g({{"LevelMeshDraw", kLevelMeshDrawEffect}}, 32, 32) {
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

  // The fragment alone, drawn over black with a technique of the draw effect
  // through its own Setup and Draw: the back buffer's RGBA bytes, 32 x 32.
  std::vector<uint8_t> DrawAlone(LevelMeshFragment* fragment, uint32_t technique) {
    std::vector<uint8_t> rgba;
    fNameTable* table = SharedNameTable();
    const fName name = table->Intern("LevelMeshDraw", table->Hash("LevelMeshDraw"), false);
    f3dxEffect* effect = g.layer->FindEffect(name);
    if (effect && g.device->BeginScene()) {
      g.device->Clear(0x11, 0xFF000000u, 1.0f, 0);
      f3dxContext* context = effect->Context();
      context->Begin();
      context->SetCurrent(effect, technique);
      if (EffectApplyPass(effect, 0)) {
        fragment->Setup(g.device);
        fragment->Draw(g.device);
      }
      context->End();
      g.device->EndScene();
      UINT w = 0, h = 0;
      if (!d3d9ReadSurfaceRGBA(g.device->BackBuffer()->Surface(), rgba, w, h) || w != 32 || h != 32) rgba.clear();
    }
    table->Release(name);
    return rgba;
  }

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
