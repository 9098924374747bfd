// Drawing in the effect fuzz targets, on the run's device (FuzzDevice.h): one
// quad drawn with whatever an applied effect left on it, so the input layouts
// and the device's draw path see every loaded effect.
// The quad's stream carries position, normal, colour and texcoord; the inputs
// a shader reads beyond them come from the default-attribute stream.
#pragma once
#include <cstdlib>
#include <cstring>

#include "core/device/f3dDevice.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "tools/fuzzsupport/FuzzDevice.h"

inline void FuzzDrawQuad(f3dDevice* device) {
  static f3dVertexBuffer* quad = [device] {
    const f3dVertexElement elements[4] = {{kF3dFormatR32G32B32A32f_In32, "position", 0},
                                          {kF3dFormatR32G32B32f_In32, "normal", 0},
                                          {kF3dFormatR32G32B32A32f_In32, "color", 0},
                                          {kF3dFormatR32G32f_In32, "texcoord", 0}};
    f3dVertexDeclaration* declaration = device->GetVertexDeclaration(elements, 4, kF3dStreamPerVertex, -1);
    f3dVertexBuffer* buffer = declaration ? device->CreateVertexBuffer(declaration, 4, 0) : nullptr;
    auto* v = buffer ? static_cast<float*>(buffer->Lock(0, 4, kF3dLockWrite)) : nullptr;
    if (!v) std::abort();
    const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
      const float vertex[13] = {corners[i][0], corners[i][1], 0.5f, 1, 0, 0, 1, 1, 1, 1, 1, 0.5f, 0.5f};
      std::memcpy(v + 13 * i, vertex, sizeof vertex);
    }
    buffer->Unlock();
    return buffer;
  }();
  device->SetStreamSource(0, quad, 0, nullptr);
  if (device->BeginScene()) {
    device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
    device->EndScene();
  }
  device->SetStreamSource(0, nullptr, 0, nullptr);
}

// Applies pass 0 of every technique of the effect and draws the quad with it.
inline void FuzzApplyAndDraw(f3dxContext* context, f3dxEffect* effect) {
  for (uint32_t t = 0; t < effect->Shared()->m_techniqueCount; ++t) {
    context->SetCurrent(effect, t);
    if (EffectApplyPass(effect, 0)) FuzzDrawQuad(context->Device());
  }
}
