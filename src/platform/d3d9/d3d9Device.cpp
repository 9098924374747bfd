// Device life: creation with its presentation parameters, the implicit swap
// chain and automatic depth buffer, resource creation with Direct3D 9's checks,
// targets, scenes, Present, and the lost/reset cycle. Reset succeeds only when
// the caller holds no default-pool resource, state block or extra swap chain.
#include "platform/d3d9/d3d9Device.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/d3d9/d3d9Direct3D.h"
#include "platform/d3d9/d3d9Workers.h"
#include "platform/os/osWaitLedger.h"
#include "platform/window/wWindow.h"

namespace {

constexpr DWORD kLockableBackBuffer = 0x1;  // D3DPRESENTFLAG_LOCKABLE_BACKBUFFER
constexpr UINT kMaxTextureSize = 4096;

UINT FullMipCount(UINT width, UINT height) {
  UINT levels = 1;
  for (UINT size = std::max(width, height); size > 1; size >>= 1) ++levels;
  return levels;
}

}  // namespace

// ---- swap chains --------------------------------------------------------------

d3d9SwapChain::d3d9SwapChain(d3d9Device* device, const D3DPRESENT_PARAMETERS& params, HWND window)
    : d3d9Ref(device), m_params(params), m_window(window) {}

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
    : m_d3d(d3d), m_adapter(adapter), m_focus(focusWindow), m_behaviour(behaviour) {
  m_d3d->AddRef();
  d3d9Direct3D::FillCaps(m_caps);
  m_caps.AdapterOrdinal = adapter;
}

HRESULT d3d9Device::Init(const D3DPRESENT_PARAMETERS& in) {
  D3DPRESENT_PARAMETERS params = in;
  if (!params.hDeviceWindow) params.hDeviceWindow = m_focus;
  HRESULT hr = CheckPresentParameters(params);
  if (FAILED(hr)) return hr;
  hr = CreateImplicitObjects(params);
  if (FAILED(hr)) return hr;
  ResetState();
  return D3D_OK;
}

d3d9Device::~d3d9Device() {
  d3d9FinishRounds();
  if (m_recording) m_recording->Unbind();
  if (!m_params.Windowed) wnd::SetFullScreen(m_params.hDeviceWindow, false);
  ReleaseImplicitObjects();
  m_d3d->Release();
}

void d3d9Device::ReleaseImplicitObjects() {
  d3d9ReleaseState(m_state);
  d3d9ReleaseTargets(m_targets);
  d3d9Rebind<d3d9Surface>(m_autoDepth, nullptr);
  d3d9Rebind<d3d9SwapChain>(m_swapChain, nullptr);
}

ULONG d3d9Device::AddRef() { return ++m_refs; }

ULONG d3d9Device::Release() {
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

void d3d9Device::Track(d3d9Counted* object) {
  object->SetTracked();
  m_tracked.push_back(object);
}

void d3d9Device::Untrack(d3d9Counted* object) {
  m_tracked.erase(std::remove(m_tracked.begin(), m_tracked.end(), object), m_tracked.end());
}

HRESULT d3d9Device::CheckPresentParameters(D3DPRESENT_PARAMETERS& p) const {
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

HRESULT d3d9Device::CreateImplicitObjects(const D3DPRESENT_PARAMETERS& params) {
  // A full-screen device owns its display: the window covers it.
  if (m_params.hDeviceWindow && m_params.hDeviceWindow != params.hDeviceWindow)
    wnd::SetFullScreen(m_params.hDeviceWindow, false);
  wnd::SetFullScreen(params.hDeviceWindow, !params.Windowed);
  m_params = params;
  d3d9Rebind(m_swapChain, new (std::nothrow) d3d9SwapChain(this, params, params.hDeviceWindow));
  if (!m_swapChain) return E_OUTOFMEMORY;
  if (!m_swapChain->CreateBackBuffer()) {
    ReleaseImplicitObjects();
    return E_OUTOFMEMORY;
  }
  if (params.EnableAutoDepthStencil) {
    const d3d9SurfaceDesc desc = {d3d9FindFormat(params.AutoDepthStencilFormat),
                                  params.BackBufferWidth,
                                  params.BackBufferHeight,
                                  D3DUSAGE_DEPTHSTENCIL,
                                  D3DPOOL_DEFAULT,
                                  D3DMULTISAMPLE_NONE,
                                  0,
                                  params.AutoDepthStencilFormat == D3DFMT_D16_LOCKABLE};
    d3d9Rebind(m_autoDepth, new (std::nothrow) d3d9Surface(this, desc, nullptr));
    if (m_autoDepth) Track(m_autoDepth);
    if (!m_autoDepth || !m_autoDepth->Allocate()) {
      ReleaseImplicitObjects();
      return E_OUTOFMEMORY;
    }
  }
  return D3D_OK;
}

void d3d9Device::ResetState() {
  d3d9ReleaseState(m_state);
  d3d9ReleaseTargets(m_targets);
  d3d9Surface* backBuffer = m_swapChain->BackBuffer();
  d3d9DefaultState(m_state, backBuffer->Width(), backBuffer->Height(), m_autoDepth != nullptr);
  d3d9Rebind(m_targets.colour[0], backBuffer);
  d3d9Rebind(m_targets.depthStencil, m_autoDepth);
}

HRESULT d3d9Device::GetDirect3D(IDirect3D9** d3d) {
  if (!d3d) return D3DERR_INVALIDCALL;
  *d3d = m_d3d;
  m_d3d->AddRef();
  return D3D_OK;
}

HRESULT d3d9Device::GetDeviceCaps(D3DCAPS9* caps) {
  if (!caps) return D3DERR_INVALIDCALL;
  *caps = m_caps;
  return D3D_OK;
}

// ---- loss, reset and presentation -------------------------------------------------

void d3d9Device::SetLost(bool lost) {
  if (lost) {
    m_lost = Lost;
  } else if (m_lost == Lost) {
    m_lost = NotReset;
  }
}

HRESULT d3d9Device::TestCooperativeLevel() {
  switch (m_lost) {
    case Lost: return D3DERR_DEVICELOST;
    case NotReset: return D3DERR_DEVICENOTRESET;
    default: return D3D_OK;
  }
}

HRESULT d3d9Device::Reset(D3DPRESENT_PARAMETERS* params) {
  d3d9FinishRounds();
  if (!params) return D3DERR_INVALIDCALL;
  if (m_lost == Lost) return D3DERR_DEVICELOST;
  D3DPRESENT_PARAMETERS p = *params;
  if (!p.hDeviceWindow) p.hDeviceWindow = m_params.hDeviceWindow;
  const bool held = std::any_of(m_tracked.begin(), m_tracked.end(), [](d3d9Counted* o) { return o->RefCount() > 0; });
  if (held || m_recording || FAILED(CheckPresentParameters(p))) {
    m_lost = NotReset;  // a failed reset leaves the device waiting for a good one
    return D3DERR_INVALIDCALL;
  }
  ReleaseImplicitObjects();
  m_runningQueries.clear();
  const HRESULT hr = CreateImplicitObjects(p);
  if (FAILED(hr)) {
    m_lost = NotReset;  // without a back buffer until a reset succeeds
    return hr;
  }
  *params = p;
  ResetState();
  m_inScene = false;
  m_lost = Operational;
  return D3D_OK;
}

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
  if (!p.Windowed || p.EnableAutoDepthStencil || FAILED(CheckPresentParameters(p))) return D3DERR_INVALIDCALL;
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

HRESULT d3d9Device::BeginScene() {
  if (m_inScene) return D3DERR_INVALIDCALL;
  m_inScene = true;
  return D3D_OK;
}

HRESULT d3d9Device::EndScene() {
  if (!m_inScene) return D3DERR_INVALIDCALL;
  m_inScene = false;
  return D3D_OK;
}

// ---- resources --------------------------------------------------------------------

// Hands a new object to the caller once its memory exists; a failure frees it.
template <class T, class I>
HRESULT d3d9Device::Finish(T* object, bool allocated, bool track, I** out) {
  if (!object) return E_OUTOFMEMORY;
  object->Bind();
  if (!allocated) {
    object->Unbind();
    return track ? D3DERR_OUTOFVIDEOMEMORY : E_OUTOFMEMORY;
  }
  if (track) Track(object);
  object->AddRefCount();
  object->Unbind();
  *out = object;
  return D3D_OK;
}

HRESULT d3d9Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DTexture9** texture, HANDLE* shared) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  const d3d9FormatInfo* info = d3d9FindFormat(format);
  const UINT fullLevels = FullMipCount(width, height);
  if (shared || !info || width == 0 || height == 0 || width > kMaxTextureSize || height > kMaxTextureSize ||
      levels > fullLevels || pool > D3DPOOL_SCRATCH)
    return D3DERR_INVALIDCALL;
  const bool rt = usage & D3DUSAGE_RENDERTARGET, ds = usage & D3DUSAGE_DEPTHSTENCIL, dyn = usage & D3DUSAGE_DYNAMIC;
  if ((usage & D3DUSAGE_AUTOGENMIPMAP) || (rt && ds) || ((rt || ds) && (dyn || pool != D3DPOOL_DEFAULT)) ||
      (dyn && pool == D3DPOOL_MANAGED) || (rt && !(info->flags & d3d9Fmt_RenderTarget)) ||
      (ds != ((info->flags & d3d9Fmt_Depth) != 0)))
    return D3DERR_INVALIDCALL;
  d3d9Texture* t = new (std::nothrow) d3d9Texture(this, *info, width, height, levels ? levels : fullLevels, usage, pool);
  return Finish(t, t && t->Allocate(), pool == D3DPOOL_DEFAULT, texture);
}

HRESULT d3d9Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DCubeTexture9** texture, HANDLE* shared) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  const d3d9FormatInfo* info = d3d9FindFormat(format);
  const UINT fullLevels = FullMipCount(edge, edge);
  if (shared || !info || edge == 0 || edge > kMaxTextureSize || levels > fullLevels || pool > D3DPOOL_SCRATCH)
    return D3DERR_INVALIDCALL;
  const bool rt = usage & D3DUSAGE_RENDERTARGET, dyn = usage & D3DUSAGE_DYNAMIC;
  if ((usage & (D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_DEPTHSTENCIL)) || (info->flags & d3d9Fmt_Depth) ||
      (rt && (dyn || pool != D3DPOOL_DEFAULT || !(info->flags & d3d9Fmt_RenderTarget))) ||
      (dyn && pool == D3DPOOL_MANAGED))
    return D3DERR_INVALIDCALL;
  d3d9CubeTexture* t = new (std::nothrow) d3d9CubeTexture(this, *info, edge, levels ? levels : fullLevels, usage, pool);
  return Finish(t, t && t->Allocate(), pool == D3DPOOL_DEFAULT, texture);
}

HRESULT d3d9Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer9** buffer, HANDLE* shared) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (shared || length == 0 || pool > D3DPOOL_SYSTEMMEM || ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) ||
      (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)))
    return D3DERR_INVALIDCALL;
  d3d9VertexBuffer* b = new (std::nothrow) d3d9VertexBuffer(this, length, usage, fvf, pool);
  return Finish(b, b && b->Allocate(), pool == D3DPOOL_DEFAULT, buffer);
}

HRESULT d3d9Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer9** buffer, HANDLE* shared) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (shared || length == 0 || pool > D3DPOOL_SYSTEMMEM || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) ||
      ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) ||
      (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)))
    return D3DERR_INVALIDCALL;
  d3d9IndexBuffer* b = new (std::nothrow) d3d9IndexBuffer(this, length, usage, format, pool);
  return Finish(b, b && b->Allocate(), pool == D3DPOOL_DEFAULT, buffer);
}

HRESULT d3d9Device::CreateSurface(const d3d9SurfaceDesc& desc, IDirect3DSurface9** surface) {
  if (desc.width == 0 || desc.height == 0 || desc.width > kMaxTextureSize || desc.height > kMaxTextureSize)
    return D3DERR_INVALIDCALL;
  d3d9Surface* s = new (std::nothrow) d3d9Surface(this, desc, nullptr);
  return Finish(s, s && s->Allocate(), desc.pool == D3DPOOL_DEFAULT, surface);
}

HRESULT d3d9Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                       DWORD quality, BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  const d3d9FormatInfo* info = d3d9FindFormat(format);
  if (shared || !info || !(info->flags & d3d9Fmt_RenderTarget) || multiSample != D3DMULTISAMPLE_NONE || quality != 0)
    return D3DERR_INVALIDCALL;
  return CreateSurface({info, width, height, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, multiSample, 0, lockable != 0},
                       surface);
}

HRESULT d3d9Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                              D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL,
                                              IDirect3DSurface9** surface, HANDLE* shared) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  const d3d9FormatInfo* info = d3d9FindFormat(format);
  if (shared || !info || !(info->flags & d3d9Fmt_Depth) || multiSample != D3DMULTISAMPLE_NONE || quality != 0)
    return D3DERR_INVALIDCALL;
  return CreateSurface({info, width, height, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, multiSample, 0,
                        (info->flags & d3d9Fmt_Lockable) != 0},
                       surface);
}

HRESULT d3d9Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                IDirect3DSurface9** surface, HANDLE* shared) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  const d3d9FormatInfo* info = d3d9FindFormat(format);
  if (shared || !info || !(info->flags & d3d9Fmt_Texture) || pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH)
    return D3DERR_INVALIDCALL;
  return CreateSurface({info, width, height, 0, pool, D3DMULTISAMPLE_NONE, 0, true}, surface);
}

HRESULT d3d9Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                            IDirect3DVertexDeclaration9** declaration) {
  if (!declaration) return D3DERR_INVALIDCALL;
  *declaration = nullptr;
  std::vector<D3DVERTEXELEMENT9> list;
  if (!d3d9ValidDeclaration(elements, list)) return D3DERR_INVALIDCALL;
  d3d9VertexDeclaration* d = new (std::nothrow) d3d9VertexDeclaration(this, std::move(list));
  return Finish(d, d != nullptr, false, declaration);
}

HRESULT d3d9Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  const UINT size = d3d9CheckShaderBytecode(function, true);
  if (size == 0) return D3DERR_INVALIDCALL;
  d3d9VertexShader* s = new (std::nothrow) d3d9VertexShader(this, function, size);
  return Finish(s, s != nullptr, false, shader);
}

HRESULT d3d9Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  const UINT size = d3d9CheckShaderBytecode(function, false);
  if (size == 0) return D3DERR_INVALIDCALL;
  d3d9PixelShader* s = new (std::nothrow) d3d9PixelShader(this, function, size);
  return Finish(s, s != nullptr, false, shader);
}

HRESULT d3d9Device::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) {
  if (!d3d9QuerySupported(type)) return D3DERR_NOTAVAILABLE;
  if (!query) return D3D_OK;  // a support check
  *query = nullptr;
  d3d9Query* q = new (std::nothrow) d3d9Query(this, type);
  return Finish(q, q != nullptr, false, query);
}

// ---- targets ------------------------------------------------------------------------

HRESULT d3d9Device::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  if (index >= d3d9kRenderTargets || (index == 0 && !surface)) return D3DERR_INVALIDCALL;
  d3d9Surface* s = surface ? d3d9AsSurface(surface) : nullptr;
  if (surface && (!s || !(s->Usage() & D3DUSAGE_RENDERTARGET))) return D3DERR_INVALIDCALL;
  d3d9Rebind(m_targets.colour[index], s);
  if (index == 0) {  // the viewport and scissor rectangle follow the first target
    m_state.viewport = {0, 0, s->Width(), s->Height(), 0.f, 1.f};
    m_state.scissor = s->Bounds();
  }
  return D3D_OK;
}

HRESULT d3d9Device::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
  if (!surface || index >= d3d9kRenderTargets) return D3DERR_INVALIDCALL;
  d3d9Hand(m_targets.colour[index], surface);
  return m_targets.colour[index] ? D3D_OK : D3DERR_NOTFOUND;
}

HRESULT d3d9Device::SetDepthStencilSurface(IDirect3DSurface9* surface) {
  d3d9Surface* s = surface ? d3d9AsSurface(surface) : nullptr;
  if (surface && (!s || !(s->Usage() & D3DUSAGE_DEPTHSTENCIL))) return D3DERR_INVALIDCALL;
  d3d9Rebind(m_targets.depthStencil, s);
  return D3D_OK;
}

HRESULT d3d9Device::GetDepthStencilSurface(IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  d3d9Hand(m_targets.depthStencil, surface);
  return m_targets.depthStencil ? D3D_OK : D3DERR_NOTFOUND;
}
