// Device creation, frame and presentation over the Direct3D 9 stand-in. A
// device is tried at most twice; BeginScene recovers a lost device by
// releasing what lives in device memory, resetting and restoring it.
#include "core/device/f3dDevice.h"

#include <cstdio>

#include "core/device/f3dFormat.h"
#include "core/runtime/fRegistry.h"
#include "platform/d3d9/d3d9.h"
#include "platform/window/wWindow.h"

int g_f3dDeviceSimdLevel = GetCpuSimdLevel();

namespace {

f3dDevice* g_currentDevice = nullptr;

constexpr DWORD kBlendBits = 0x20F3;   // zero, one, src alpha, inv src alpha, dest alpha, inv dest alpha, factor
constexpr DWORD kStencilBits = 0x1FF;  // the eight stencil operations and two-sided stencil
constexpr DWORD kPrimitiveMiscBlendOp = 0x00000800;
constexpr DWORD kBehaviour = 0x52;     // hardware vertex processing, pure device, FPU preserve

void Append(std::string& text, const char* piece) { text += piece; }

void AppendAdapter(std::string& text, uint32_t adapter, const char* message) {
  char number[16];
  std::snprintf(number, sizeof number, "%u", adapter);
  text += "Adapter";
  text += number;
  text += message;
}

D3DPRESENT_PARAMETERS PresentParameters(const f3dDeviceParams& p, HWND window) {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = p.width;
  pp.BackBufferHeight = p.height;
  pp.BackBufferFormat = f3dFormatToD3D(p.backBufferFormat);
  pp.BackBufferCount = 1;
  pp.MultiSampleType = p.multisample ? D3DMULTISAMPLE_NONMASKABLE : D3DMULTISAMPLE_NONE;
  pp.MultiSampleQuality = p.multisample ? p.multisample - 1 : 0;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.Windowed = p.windowed;
  pp.EnableAutoDepthStencil = FALSE;
  pp.Flags = 0;
  pp.FullScreen_RefreshRateInHz = p.windowed ? 0 : p.refreshRate;
  pp.PresentationInterval = p.vsync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
  return pp;
}

}  // namespace

uint16_t f3dResource::Release() {
  uint16_t left = --m_refCount;
  if (left == 0) delete this;
  return left;
}

f3dSurface::f3dSurface(IDirect3DSurface9* surface, uint32_t format, uint32_t width, uint32_t height, uint32_t usage)
    : m_surface(surface), m_format(format), m_width(width), m_height(height), m_usage(usage) {}

f3dSurface::~f3dSurface() {
  if (m_surface) m_surface->Release();
}

void f3dSurface::SetSurface(IDirect3DSurface9* surface) {
  if (m_surface) m_surface->Release();
  m_surface = surface;
}

f3dSystem::f3dSystem(IDirect3D9* d3d) : m_d3d(d3d), m_adapterCount(d3d->GetAdapterCount()) {}

f3dSystem* f3dSystem::Create() {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) return nullptr;
  return new f3dSystem(d3d);
}

f3dSystem::~f3dSystem() { m_d3d->Release(); }

bool f3dSystem::GetDisplayMode(uint32_t adapter, int32_t index, f3dDisplayMode* out) {
  D3DDISPLAYMODE mode{};
  if (FAILED(m_d3d->GetAdapterDisplayMode(adapter, &mode))) return false;
  if (index != -1) {
    static const D3DFORMAT kFormats[6] = {D3DFMT_A1R5G5B5, D3DFMT_A2R10G10B10, D3DFMT_A8R8G8B8,
                                          D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5,    D3DFMT_X8R8G8B8};
    D3DFORMAT format = D3DFMT_UNKNOWN;
    uint32_t remaining = uint32_t(index);
    for (D3DFORMAT f : kFormats) {
      uint32_t n = m_d3d->GetAdapterModeCount(adapter, f);
      if (remaining < n) {
        format = f;
        break;
      }
      remaining -= n;
    }
    if (FAILED(m_d3d->EnumAdapterModes(adapter, format, remaining, &mode))) return false;
  }
  out->format = f3dFormatFromD3D(mode.Format);
  out->width = mode.Width;
  out->height = mode.Height;
  out->refreshRate = mode.RefreshRate;
  out->flags = 0;
  // The aspect of the monitor the adapter drives, not of the mode.
  RECT monitor{};
  if (wnd::GetMonitorRect(m_d3d->GetAdapterMonitor(adapter), &monitor) && monitor.bottom > monitor.top)
    out->aspect = float(monitor.right - monitor.left) / float(monitor.bottom - monitor.top);
  else
    out->aspect = mode.Height ? float(mode.Width) / float(mode.Height) : 1.0f;
  return true;
}

f3dDevice* f3dSystem::CreateDevice(uint32_t adapter, HWND focusWindow, const f3dDeviceParams& params, void*,
                                   bool changeDisplay) {
  m_errorText.clear();
  D3DCAPS9 caps{};
  if (FAILED(m_d3d->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &caps))) {
    char text[80];
    std::snprintf(text, sizeof text, "Unable to get Direct3D caps for adapter%u.\n", adapter);
    Append(m_errorText, text);
    return nullptr;
  }
  if (caps.VertexShaderVersion == 0)
    AppendAdapter(m_errorText, adapter, "does not support vertex or pixel shaders.\n");
  else if (caps.PixelShaderVersion == 0)
    AppendAdapter(m_errorText, adapter, "does not support pixel shaders.\n");
  if ((caps.SrcBlendCaps & kBlendBits) != kBlendBits || (caps.DestBlendCaps & kBlendBits) != kBlendBits ||
      !(caps.PrimitiveMiscCaps & kPrimitiveMiscBlendOp))
    AppendAdapter(m_errorText, adapter, "does not support required blend caps.\n");
  if ((caps.StencilCaps & kStencilBits) != kStencilBits)
    AppendAdapter(m_errorText, adapter, "does not support required stencil caps.\n");
  if (!m_errorText.empty()) return nullptr;

  D3DPRESENT_PARAMETERS pp = PresentParameters(params, params.window);
  // Display settings are reset by the window system here; there is nothing to
  // change back before a second attempt.
  for (int attempt = 0; attempt < 2; ++attempt) {
    IDirect3DDevice9* device = nullptr;
    if (SUCCEEDED(m_d3d->CreateDevice(adapter, D3DDEVTYPE_HAL, focusWindow, kBehaviour, &pp, &device))) {
      AddRef();
      return new f3dDevice(this, device, params);
    }
    if (changeDisplay) break;
  }
  char text[80];
  std::snprintf(text, sizeof text, "Failed to create Direct3D device for adapter%u\n", adapter);
  Append(m_errorText, text);
  return nullptr;
}

f3dDevice::f3dDevice(f3dSystem* system, IDirect3DDevice9* device, const f3dDeviceParams& params)
    : m_device(device), m_system(system), m_params(params) {
  if (!g_currentDevice) g_currentDevice = this;
  m_backBuffer = new f3dSurface(nullptr, params.backBufferFormat, params.width, params.height, 6);
  RestoreDeviceResources();
  SetRenderTarget(0, m_backBuffer);
}

f3dDevice::~f3dDevice() {
  for (f3dSurface*& target : m_colourTargets)
    if (target) {
      target->Release();
      target = nullptr;
    }
  if (m_depthSurface) m_depthSurface->Release();
  ReleaseDeviceResources();
  m_backBuffer->Release();
  m_device->Release();
  m_system->Release();
  if (g_currentDevice == this) g_currentDevice = nullptr;
}

f3dDevice* f3dDevice::Current() { return g_currentDevice; }

void f3dDevice::ReleaseDeviceResources() {
  m_device->SetRenderTarget(0, nullptr);
  for (DWORD i = 1; i < 4; ++i) m_device->SetRenderTarget(i, nullptr);
  m_device->SetDepthStencilSurface(nullptr);
  m_backBuffer->SetSurface(nullptr);
  if (m_frameQuery) {
    m_frameQuery->Release();
    m_frameQuery = nullptr;
  }
}

void f3dDevice::RestoreDeviceResources() {
  IDirect3DSurface9* back = nullptr;
  if (SUCCEEDED(m_device->GetRenderTarget(0, &back))) m_backBuffer->SetSurface(back);
  if (FAILED(m_device->CreateQuery(D3DQUERYTYPE_EVENT, &m_frameQuery))) m_frameQuery = nullptr;
  // Re-bind the targets the layer holds; the device forgot them.
  for (DWORD i = 0; i < 4; ++i)
    if (m_colourTargets[i]) m_device->SetRenderTarget(i, m_colourTargets[i]->Surface());
  if (m_depthSurface) m_device->SetDepthStencilSurface(m_depthSurface->Surface());
}

void f3dDevice::SetRenderTarget(uint32_t index, f3dSurface* surface) {
  if (index >= 4 || m_colourTargets[index] == surface) return;
  if (surface) surface->AddRef();
  if (m_colourTargets[index]) m_colourTargets[index]->Release();
  m_colourTargets[index] = surface;
  m_device->SetRenderTarget(index, surface ? surface->Surface() : nullptr);
}

void f3dDevice::SetDepthSurface(f3dSurface* surface) {
  if (m_depthSurface == surface) return;
  if (surface) surface->AddRef();
  if (m_depthSurface) m_depthSurface->Release();
  m_depthSurface = surface;
  m_device->SetDepthStencilSurface(surface ? surface->Surface() : nullptr);
}

bool f3dDevice::Reset() {
  if (m_lockedBufferCount > 0) return false;
  ReleaseDeviceResources();
  if (m_device->TestCooperativeLevel() == D3DERR_DEVICELOST) return false;
  D3DPRESENT_PARAMETERS pp = PresentParameters(m_params, nullptr);
  if (FAILED(m_device->Reset(&pp))) return false;
  RestoreDeviceResources();
  return true;
}

bool f3dDevice::BeginScene() {
  if (m_device->TestCooperativeLevel() != D3D_OK && !Reset()) {
    m_inScene = 0;
    return false;
  }
  m_inScene = SUCCEEDED(m_device->BeginScene()) ? 1 : 0;
  return m_inScene != 0;
}

void f3dDevice::EndScene() {
  m_device->EndScene();
  m_inScene = 0;
}

void f3dDevice::Present() {
  m_device->Present(nullptr, nullptr, nullptr, nullptr);
  if (!m_frameQuery) return;
  while (m_frameQuery->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE) {
  }
  m_frameQuery->Issue(D3DISSUE_END);
}

void f3dDevice::Clear(uint32_t flags, uint32_t colour, float depth, uint32_t stencil) {
  DWORD d3dFlags = 0;
  if (flags & 0xF) d3dFlags |= D3DCLEAR_TARGET;
  if (flags & 0x10) d3dFlags |= D3DCLEAR_ZBUFFER;
  if (flags & 0x20) d3dFlags |= D3DCLEAR_STENCIL;
  if (d3dFlags) m_device->Clear(0, nullptr, d3dFlags, colour, depth, stencil);
}
