// Clears of the bound targets. Clear is a thin layer over Direct3D's clear,
// whose colour is packed 8-bit; ClearF draws the colour with a tiny shader
// pair so float targets can be cleared to values outside 0..1. Both bring the
// target bindings up to date first and leave the device's bound state as it
// was: what they change in Direct3D is set back or marked dirty.
#include "core/device/f3dDevice.h"
#include "core/runtime/f3dColour.h"
#include "platform/d3dx/d3dxShader.h"

namespace {

// Lengths passed to the assembler include the terminating zero.
constexpr char kClearVsText[] = "vs_1_1\t\t\t\t\ndcl_position v0\t\nmov oPos, v0\t\t\n";
constexpr char kClearPsText[] = "ps_2_0\t\t\t\nmov oC0, c0\t\n";
static_assert(sizeof kClearVsText == 44 && sizeof kClearPsText == 24, "clear shader texts");

template <class Shader, class Make>
Shader* Assemble(const char* text, UINT length, Make&& make) {
  LPD3DXBUFFER code = nullptr;
  if (FAILED(D3DXAssembleShader(text, length, nullptr, nullptr, 0, &code, nullptr)) || !code) return nullptr;
  Shader* shader = nullptr;
  if (FAILED(make(static_cast<const DWORD*>(code->GetBufferPointer()), &shader))) shader = nullptr;
  code->Release();
  return shader;
}

}  // namespace

void f3dDevice::RecordClearStateBlock() {
  if (m_clearStateBlock) m_clearStateBlock->Release();
  m_clearStateBlock = nullptr;
  if (FAILED(m_device->BeginStateBlock())) return;
  if (!m_clearVs)
    m_clearVs = Assemble<IDirect3DVertexShader9>(kClearVsText, sizeof kClearVsText,
                                                 [&](const DWORD* c, IDirect3DVertexShader9** out) {
                                                   return m_device->CreateVertexShader(c, out);
                                                 });
  m_device->SetVertexShader(m_clearVs);
  if (!m_clearPs)
    m_clearPs = Assemble<IDirect3DPixelShader9>(kClearPsText, sizeof kClearPsText,
                                                [&](const DWORD* c, IDirect3DPixelShader9** out) {
                                                  return m_device->CreatePixelShader(c, out);
                                                });
  m_device->SetPixelShader(m_clearPs);
  if (!m_clearDecl) {
    const D3DVERTEXELEMENT9 elements[2] = {
        {0, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    if (FAILED(m_device->CreateVertexDeclaration(elements, &m_clearDecl))) m_clearDecl = nullptr;
  }
  m_device->SetVertexDeclaration(m_clearDecl);
  m_device->SetStreamSource(0, m_quadVertexBuffer, 4, 8);
  if (m_caps.vertexShader30) m_device->SetStreamSourceFreq(0, 1);
  m_device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  m_device->SetRenderState(D3DRS_SCISSORTESTENABLE, 0);
  m_device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  m_device->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  m_device->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
  if (FAILED(m_device->EndStateBlock(&m_clearStateBlock))) m_clearStateBlock = nullptr;
}

void f3dDevice::SendViewport() {
  const D3DVIEWPORT9 v = {m_viewport.x, m_viewport.y, m_viewport.width, m_viewport.height, m_viewport.minZ,
                          m_viewport.maxZ};
  m_device->SetViewport(&v);
}

void f3dDevice::UpdateTargetsForClear() {
  if (!m_targetDirty) return;
  if (m_depthSurface && !m_depthSurface->HasDeviceObject()) m_depthSurface->CreateDeviceObject();
  for (uint32_t i = 0; i < 4 && m_colourTargets[i]; ++i)
    if (!m_colourTargets[i]->HasDeviceObject()) m_colourTargets[i]->CreateDeviceObject();
  FlushTargets();
}

void f3dDevice::ClearPacked(uint32_t flags, uint32_t colour, float depth, uint32_t stencil) {
  DWORD d3dFlags = 0;
  if (m_depthSurface) {
    if (flags & 0x10) d3dFlags |= D3DCLEAR_ZBUFFER;
    if (flags & 0x20) d3dFlags |= D3DCLEAR_STENCIL;
  }
  uint32_t bound = 0;
  for (uint32_t i = 0; i < 4; ++i)
    if (m_colourTargets[i]) bound |= 1u << i;
  const uint32_t requested = flags & 0xF & bound;
  // Every bound target named (or none bound: the dummy target in slot 0) is one Direct3D clear.
  if (requested == bound) d3dFlags |= D3DCLEAR_TARGET;
  if (d3dFlags) m_device->Clear(0, nullptr, d3dFlags, colour, depth, stencil);
  if (!requested || requested == bound) return;
  // Some but not all: the named targets alone are bound for a second clear.
  const uint32_t n = m_caps.renderTargets < 1 ? 1 : m_caps.renderTargets > 4 ? 4 : m_caps.renderTargets;
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (m_cacheColour[i] && (requested & (1u << i))) m_device->SetRenderTarget(k++, m_cacheColour[i]);
  for (uint32_t j = k; j < n; ++j) m_device->SetRenderTarget(j, nullptr);
  SendViewport();
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
  for (uint32_t i = 0; i < n; ++i) m_device->SetRenderTarget(i, m_cacheColour[i]);
  SendViewport();
}

void f3dDevice::Clear(uint32_t flags, uint32_t colour, float depth, uint32_t stencil) {
  UpdateTargetsForClear();
  ClearPacked(flags, colour, depth, stencil);
}

void f3dDevice::ClearF(uint32_t flags, const float colour[4], float depth, uint32_t stencil) {
  UpdateTargetsForClear();
  if (!m_clearStateBlock) {
    // Between a device loss and the next reset: a packed clear, clamped.
    float c[4];
    for (int i = 0; i < 4; ++i) c[i] = colour[i] < 0.0f ? 0.0f : colour[i] > 1.0f ? 1.0f : colour[i];
    ClearPacked(flags, f3dColour::FromFloatRGBA(c[0], c[1], c[2], c[3]).argb, depth, stencil);
    return;
  }
  if (m_depthSurface && (flags & 0x30)) {
    const DWORD d3dFlags = ((flags & 0x10) ? D3DCLEAR_ZBUFFER : 0) | ((flags & 0x20) ? D3DCLEAR_STENCIL : 0);
    m_device->Clear(0, nullptr, d3dFlags, 0, depth, stencil);
  }
  const uint32_t n = m_caps.renderTargets < 1 ? 1 : m_caps.renderTargets > 4 ? 4 : m_caps.renderTargets;
  bool drawn = false, beyondSlot0 = false;
  for (uint32_t i = 0; i < n; ++i) {
    if (!m_colourTargets[i] || !(flags & (1u << i))) continue;
    if (!drawn) {
      // Nothing being cleared may stay bound as a depth surface, another target or a texture.
      if (m_cacheDepth) m_device->SetDepthStencilSurface(nullptr);
      for (uint32_t j = 1; j < n; ++j)
        if (m_cacheColour[j]) m_device->SetRenderTarget(j, nullptr);
      for (uint32_t used = m_usedSamplers & 0xFFFFF; used; used &= used - 1) {
        const uint32_t j = uint32_t(__builtin_ctz(used));
        m_device->SetTexture(j < 16 ? j : D3DVERTEXTEXTURESAMPLER0 + (j - 16), nullptr);
      }
      m_clearStateBlock->Apply();
      m_cacheVertexShader = m_clearVs;
      m_cachePixelShader = m_clearPs;
      m_device->SetPixelShaderConstantF(0, colour, 1);
      drawn = true;
    }
    m_device->SetRenderTarget(0, m_cacheColour[i]);
    SendViewport();
    m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    if (i) beyondSlot0 = true;
  }
  if (!drawn) return;
  if (m_cacheScissorEnable) m_device->SetRenderState(D3DRS_SCISSORTESTENABLE, m_cacheScissorEnable);
  if (m_cacheClipEnable) m_device->SetRenderState(D3DRS_CLIPPLANEENABLE, m_cacheClipEnable);
  m_device->SetPixelShaderConstantF(0, m_psFloat[0], 1);
  if (m_caps.vertexShader30 && m_cacheFrequency[0] != 1) m_device->SetStreamSourceFreq(0, m_cacheFrequency[0]);
  if (m_cacheDepth) m_device->SetDepthStencilSurface(m_cacheDepth);
  for (uint32_t j = 1; j < n; ++j)
    if (m_cacheColour[j]) m_device->SetRenderTarget(j, m_cacheColour[j]);
  if (beyondSlot0) {
    m_device->SetRenderTarget(0, m_cacheColour[0]);
    SendViewport();
  }
  m_stateDirty |= (m_usedSamplers & 0xFFFFF) | kF3dStateRaster | kF3dStateBlend | kF3dStateStreams |
                  kF3dStatePixelShader;
}
