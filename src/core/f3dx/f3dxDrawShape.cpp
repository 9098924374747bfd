// The shape drawer base (see the header). Construction and teardown run as
// kernel commands so that device objects are only touched on the render
// thread; without a kernel they run at once.
#include "core/f3dx/f3dxDrawShape.h"

#include <cstring>
#include <limits>

#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fkernel/fKernel.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"
#include "effects/DrawShapeFont.fxb.h"
#include "effects/DrawShapePrimitive.fxb.h"
#include "effects/DrawShapeTextured.fxb.h"

namespace {

struct BatchShape {
  uint32_t verticesPerItem, primitive, layout;
  bool is3D;
};
constexpr BatchShape kBatches[f3dxDrawShape::kBatchCount] = {
    {2, 2, f3dxDrawShape::k3DColoured, true},  {4, 3, f3dxDrawShape::k3DColoured, true},
    {4, 3, f3dxDrawShape::k3DTextured, true},  {6, 4, f3dxDrawShape::k3DTextured, true},
    {1, 1, f3dxDrawShape::k2DColoured, false}, {2, 2, f3dxDrawShape::k2DColoured, false},
    {4, 3, f3dxDrawShape::k2DColoured, false}, {4, 3, f3dxDrawShape::k3DTextured, false},
    {6, 4, f3dxDrawShape::k2DTextured, false},
};

void Run(KernelCommand::Function function, void* self) {
  if (fKernel* kernel = fKernel::Get()) {
    kernel->RunOnRenderThread(new KernelCommand(function, self));
    return;
  }
  function(self);
}

}  // namespace

f3dxDrawShape::f3dxDrawShape(f3dxContext* context, uint32_t capacity2D, uint32_t capacity3D)
    : m_context(context), m_capacity2D(capacity2D), m_capacity3D(capacity3D) {
  Run(&RunCreate, this);
}

f3dxDrawShape::~f3dxDrawShape() { Run(&RunRelease, this); }

void f3dxDrawShape::RunCreate(void* self) { static_cast<f3dxDrawShape*>(self)->Create(); }
void f3dxDrawShape::RunRelease(void* self) { static_cast<f3dxDrawShape*>(self)->Release(); }

void f3dxDrawShape::Create() {
  if (!m_context || !m_context->Device()) {
    fERROR("f3dx", "f3dxDrawShape: no effect context or device");
    return;
  }
  m_context->AddRef();
  m_device = m_context->Device();
  m_device->AddRef();
  const f3dVertexElement layouts[kLayoutCount][3] = {
      {{kF3dFormatR32G32B32f_In32, "position", 0}, {kF3dFormatB8G8R8A8un_In32, "color", 0}, {}},
      {{kF3dFormatR32G32f_In32, "position", 0}, {kF3dFormatB8G8R8A8un_In32, "color", 0}, {}},
      {{kF3dFormatR32G32B32f_In32, "position", 0},
       {kF3dFormatB8G8R8A8un_In32, "color", 0},
       {kF3dFormatR32G32f_In32, "texcoord", 0}},
      {{kF3dFormatR32G32f_In32, "position", 0},
       {kF3dFormatB8G8R8A8un_In32, "color", 0},
       {kF3dFormatR32G32f_In32, "texcoord", 0}},
  };
  bool ok = true;
  for (uint32_t l = 0; l < kLayoutCount; ++l) {
    const uint32_t count = l == k3DTextured || l == k2DTextured ? 3 : 2;
    m_declarations[l] = m_device->GetVertexDeclaration(layouts[l], count, kF3dStreamPerVertex, -1);
    ok = ok && m_declarations[l];
  }
  for (uint32_t b = 0; ok && b < kBatchCount; ++b) {
    const BatchShape& s = kBatches[b];
    ok = MakeBatch(m_batches[b], s.verticesPerItem, s.primitive, s.layout, s.is3D ? m_capacity3D : m_capacity2D);
  }
  const struct {
    const uint8_t* blob;
    uint32_t size;
  } blobs[3] = {{kEffect_DrawShapePrimitive, uint32_t(kEffect_DrawShapePrimitiveSize)},
                {kEffect_DrawShapeFont, uint32_t(kEffect_DrawShapeFontSize)},
                {kEffect_DrawShapeTextured, uint32_t(kEffect_DrawShapeTexturedSize)}};
  for (uint32_t e = 0; e < 3; ++e) {
    m_effects[e] = EffectLoad(m_context, blobs[e].blob, blobs[e].size, false, nullptr);
    m_transform[e] = m_effects[e] ? EffectFindParameter(m_effects[e], nullptr, "c_transform", true) : nullptr;
    ok = ok && m_transform[e];
  }
  m_fontTexture = m_effects[1] ? EffectFindParameter(m_effects[1], nullptr, "t_font", true) : nullptr;
  m_texture = m_effects[2] ? EffectFindParameter(m_effects[2], nullptr, "t_texture", true) : nullptr;
  ok = ok && m_fontTexture && m_texture;
  if (f3dSurface* back = m_device->BackBuffer()) SetTargetSize(uint16_t(back->Width()), uint16_t(back->Height()));
  m_state[0] = 0;
  m_complete = ok;
  if (!ok) fERROR("f3dx", "f3dxDrawShape: a declaration, batch or built-in effect could not be made");
}

bool f3dxDrawShape::MakeBatch(f3dxShapeBatch& batch, uint32_t verticesPerItem, uint32_t primitive, uint32_t layout,
                              uint32_t capacity) {
  batch = {};
  batch.capacity = capacity;
  batch.device = m_device;
  batch.verticesPerItem = verticesPerItem;
  batch.primitive = primitive;
  batch.declaration = m_declarations[layout];
  batch.declaration->AddRef();
  batch.stride = batch.declaration->Stride();
  if (capacity == 0) return true;
  batch.storage = static_cast<uint8_t*>(MemAlloc(size_t(capacity) * batch.stride));
  batch.buffer = m_device->CreateVertexBuffer(batch.declaration, capacity, kF3dUsageDynamic);
  return batch.storage && batch.buffer && batch.buffer->CreateDeviceObject();
}

void f3dxDrawShape::DestroyBatch(f3dxShapeBatch& batch) {
  if (f3dVertexBuffer* buffer = batch.buffer) {
    // A stream still reading a buffer only the batch holds would point at
    // freed memory once the buffer goes.
    for (uint32_t s = 0; s < kF3dStreams; ++s)
      if (buffer->RefCount() == 1 && buffer->Holder() && m_device->StreamHolder(s) == buffer->Holder())
        m_device->SetStreamSource(s, nullptr, 0, nullptr);
    buffer->Release();
  }
  MemFree(batch.storage);
  if (batch.declaration) batch.declaration->Release();
  batch = {};
}

void f3dxDrawShape::Release() {
  m_state[0] = 0;
  for (f3dxEffect*& e : m_effects)
    if (e) {
      e->Release();
      e = nullptr;
    }
  for (auto& p : m_transform) p = nullptr;
  m_fontTexture = m_texture = nullptr;
  if (m_device) {
    for (f3dxShapeBatch& b : m_batches) DestroyBatch(b);
  }
  for (f3dVertexDeclaration*& d : m_declarations)
    if (d) {
      d->Release();
      d = nullptr;
    }
  if (m_context && m_device) m_context->Release();
  if (m_device) m_device->Release();
  m_device = nullptr;
  m_state[1] = 0;
  m_complete = false;
}

void f3dxDrawShape::SetTargetSize(uint32_t width, uint32_t height) {
  m_width = width;
  m_height = height;
  const float inf = std::numeric_limits<float>::infinity();
  m_offset[0] = float(width) / 2, m_offset[1] = float(height) / 2, m_offset[2] = 0, m_offset[3] = 0;
  m_scale[0] = width ? 2.0f / float(width) : inf;
  m_scale[1] = height ? 2.0f / float(height) : inf;
  m_scale[2] = m_scale[3] = inf;
}

void f3dxDrawShape::SetOffset(const float offset[4]) { std::memcpy(m_offset, offset, sizeof m_offset); }

void f3dxDrawShape::SetPixelScale(float s) {
  m_scale[0] = s / (float(m_width) / 2);
  m_scale[1] = s / (float(m_height) / 2);
  m_scale[2] = m_scale[3] = 0;
}
