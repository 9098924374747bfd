// The software device's life and presentation: the implicit swap chain (its
// back buffer is the device's first target), extra swap chains, Present into
// the window stand-in. Argument checks, state, resources and the lost/reset
// cycle are the front end's (d3d9FrontEndImpl.h), instantiated here.
#include "platform/d3d9/d3d9Device.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/d3d9/d3d9Direct3D.h"
#include "platform/d3d9/d3d9FrontEndImpl.h"
#include "platform/d3d9/d3d9Workers.h"
#include "platform/os/osWaitLedger.h"
#include "platform/window/wWindow.h"

namespace {

constexpr DWORD kLockableBackBuffer = 0x1;  // D3DPRESENTFLAG_LOCKABLE_BACKBUFFER
constexpr UINT kMaxTextureSize = d3d9kMaxTextureSize;

}  // namespace

// ---- swap chains --------------------------------------------------------------

d3d9SwapChain::d3d9SwapChain(d3d9Device* device, const D3DPRESENT_PARAMETERS& params, HWND window)
    : d3d9RefOf(device), m_params(params), m_window(window) {}

d3d9SwapChain::~d3d9SwapChain() {
  if (m_backBuffer) m_backBuffer->Unbind();
}

bool d3d9SwapChain::CreateBackBuffer() {
  const d3d9SurfaceDesc desc = {d3d9FindFormat(m_params.BackBufferFormat),
                                m_params.BackBufferWidth,
                                m_params.BackBufferHeight,
                                D3DUSAGE_RENDERTARGET,
                                D3DPOOL_DEFAULT,
                                D3DMULTISAMPLE_NONE,
                                0,
                                (m_params.Flags & kLockableBackBuffer) != 0};
  m_backBuffer = new (std::nothrow) d3d9Surface(m_device, desc, nullptr);
  if (!m_backBuffer) return false;
  m_backBuffer->Bind();
  m_device->Track(m_backBuffer);
  return m_backBuffer->Allocate();
}

HRESULT d3d9SwapChain::Present(const RECT* sourceRect, const RECT*, HWND destWindowOverride, const void*, DWORD) {
  d3d9FinishRounds();
  if (m_device->IsLost()) return D3DERR_DEVICELOST;
  RECT r = m_backBuffer->Bounds();
  if (sourceRect) {
    r = {std::max(r.left, sourceRect->left), std::max(r.top, sourceRect->top),
         std::min(r.right, sourceRect->right), std::min(r.bottom, sourceRect->bottom)};
    if (r.left >= r.right || r.top >= r.bottom) return D3DERR_INVALIDCALL;
  }
  const UINT w = UINT(r.right - r.left), h = UINT(r.bottom - r.top);
  m_frame.resize(size_t(w) * h);
  const D3DFORMAT format = m_backBuffer->Format();
  if (format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8) {  // the usual case: no conversion
    for (UINT y = 0; y < h; ++y) {
      const uint8_t* row = m_backBuffer->Bits() + size_t(r.top + y) * m_backBuffer->Pitch() + size_t(r.left) * 4;
      std::memcpy(&m_frame[size_t(y) * w], row, size_t(w) * 4);
    }
    for (uint32_t& p : m_frame) p |= 0xFF000000u;
  } else {
    std::vector<d3d9Colour> colours(m_frame.size());
    m_backBuffer->ReadRect(r, colours.data());
    for (size_t i = 0; i < colours.size(); ++i) m_frame[i] = d3d9ColourToARGB(colours[i]) | 0xFF000000u;
  }
  m_frameWidth = w;
  m_frameHeight = h;
  const HWND window = destWindowOverride ? destWindowOverride : m_window;
  if (window) wnd::PresentPixels(window, m_frame.data(), int(w), int(h), int(w * 4));
  // Interval one shows each frame for at least one refresh of the display;
  // immediate does not wait.
  if (m_params.PresentationInterval == D3DPRESENT_INTERVAL_ONE) {
    const UINT hz = m_params.Windowed ? 0 : m_params.FullScreen_RefreshRateInHz;
    os::WaitScope waiting(os::kWaitPresent);
    m_pacer.WaitForRefresh(hz ? hz : wnd::GetRefreshRate(window));
  }
  return D3D_OK;
}

HRESULT d3d9SwapChain::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (index != 0) return D3DERR_INVALIDCALL;  // one back buffer
  return d3d9Hand(m_backBuffer, surface);
}

HRESULT d3d9SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* params) {
  if (!params) return D3DERR_INVALIDCALL;
  *params = m_params;
  return D3D_OK;
}


// ---- creation and teardown ------------------------------------------------------

d3d9Device::d3d9Device(d3d9Direct3D* d3d, UINT adapter, HWND focusWindow, DWORD behaviour)
    : d3d9FrontEnd(d3d, adapter, focusWindow, behaviour) {}

d3d9Device::~d3d9Device() {
  d3d9FinishRounds();
  if (m_recording) m_recording->Unbind();
  if (!m_params.Windowed) wnd::SetFullScreen(m_params.hDeviceWindow, false);
  ReleaseImplicitObjects();
}

HRESULT d3d9CheckPresentParameters(D3DPRESENT_PARAMETERS& p) {
  if (p.BackBufferCount > 3 || p.SwapEffect < D3DSWAPEFFECT_DISCARD || p.SwapEffect > D3DSWAPEFFECT_COPY)
    return D3DERR_INVALIDCALL;
  if (p.MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;  // no multisampling
  if (p.BackBufferCount == 0) p.BackBufferCount = 1;
  if (p.Windowed) {
    if ((p.BackBufferWidth == 0 || p.BackBufferHeight == 0)) {
      RECT client = {0, 0, 0, 0};
      if (p.hDeviceWindow) wnd::GetClientRect(p.hDeviceWindow, &client);
      if (p.BackBufferWidth == 0) p.BackBufferWidth = std::max<LONG>(1, client.right - client.left);
      if (p.BackBufferHeight == 0) p.BackBufferHeight = std::max<LONG>(1, client.bottom - client.top);
    }
    if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = D3DFMT_X8R8G8B8;  // the desktop's
  } else if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0) {
    return D3DERR_INVALIDCALL;
  }
  if (p.BackBufferWidth > kMaxTextureSize || p.BackBufferHeight > kMaxTextureSize) return D3DERR_INVALIDCALL;
  const d3d9FormatInfo* bb = d3d9FindFormat(p.BackBufferFormat);
  if (!bb || !(bb->flags & d3d9Fmt_BackBuffer)) return D3DERR_INVALIDCALL;
  if (p.EnableAutoDepthStencil) {
    const d3d9FormatInfo* ds = d3d9FindFormat(p.AutoDepthStencilFormat);
    if (!ds || !(ds->flags & d3d9Fmt_Depth)) return D3DERR_INVALIDCALL;
  }
  return D3D_OK;
}

HRESULT d3d9Device::CreateBackBuffer(const D3DPRESENT_PARAMETERS& params) {
  d3d9Rebind(m_swapChain, new (std::nothrow) d3d9SwapChain(this, params, params.hDeviceWindow));
  if (!m_swapChain || !m_swapChain->CreateBackBuffer()) return E_OUTOFMEMORY;
  return D3D_OK;
}

// ---- presentation -----------------------------------------------------------------

HRESULT d3d9Device::Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                            const void* dirtyRegion) {
  d3d9FinishRounds();
  if (!m_swapChain) return D3DERR_DEVICELOST;  // a reset failed for want of memory
  const HRESULT hr = m_swapChain->Present(sourceRect, destRect, destWindowOverride, dirtyRegion, 0);
  if (SUCCEEDED(hr)) ++m_stats.presents;
  return hr;
}

HRESULT d3d9Device::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (swapChain != 0 || !m_swapChain) return D3DERR_INVALIDCALL;
  return m_swapChain->GetBackBuffer(index, type, surface);
}

HRESULT d3d9Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params, IDirect3DSwapChain9** swapChain) {
  if (!swapChain || !params) return D3DERR_INVALIDCALL;
  *swapChain = nullptr;
  D3DPRESENT_PARAMETERS p = *params;
  if (!p.hDeviceWindow) p.hDeviceWindow = m_focus;
  if (!p.Windowed || p.EnableAutoDepthStencil || FAILED(d3d9CheckPresentParameters(p))) return D3DERR_INVALIDCALL;
  d3d9SwapChain* chain = new (std::nothrow) d3d9SwapChain(this, p, p.hDeviceWindow);
  if (!chain) return E_OUTOFMEMORY;
  chain->Bind();  // held while the back buffer is made, so a failure frees it
  if (!chain->CreateBackBuffer()) {
    chain->Unbind();
    return E_OUTOFMEMORY;
  }
  Track(chain);
  chain->AddRefCount();
  chain->Unbind();
  *params = p;
  *swapChain = chain;
  return D3D_OK;
}

HRESULT d3d9Device::GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) {
  if (!swapChain) return D3DERR_INVALIDCALL;
  *swapChain = nullptr;
  if (index != 0) return D3DERR_INVALIDCALL;
  return d3d9Hand(m_swapChain, swapChain);
}

template class d3d9FrontEnd<d3d9Device, d3d9Kinds>;
