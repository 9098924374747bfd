// The front end's member definitions, included by the one source file of each
// device that instantiates it (template class d3d9FrontEnd<Device, Kinds>).
// Every check here is Direct3D 9's answer to a caller's arguments; what the
// device then does with checked arguments is its back end's.
#pragma once
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/d3d9/d3d9Direct3D.h"
#include "platform/d3d9/d3d9FrontEnd.h"
#include "platform/window/wWindow.h"

inline RECT d3d9Intersect(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}
inline bool d3d9IsEmpty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }
inline bool d3d9InsideSurface(const d3d9FormatInfo& info, UINT width, UINT height, const RECT& r) {
  return d3d9ValidLockRect(info, width, height, r);
}

// ---- creation, teardown and loss ---------------------------------------------------

template <class D, class K>
d3d9FrontEnd<D, K>::d3d9FrontEnd(IDirect3D9* d3d, UINT adapter, HWND focusWindow, DWORD behaviour)
    : m_d3d(d3d), m_focus(focusWindow), m_behaviour(behaviour) {
  m_d3d->AddRef();
  d3d9Direct3D::FillCaps(m_caps);
  m_caps.AdapterOrdinal = adapter;
}

template <class D, class K>
d3d9FrontEnd<D, K>::~d3d9FrontEnd() {
  m_d3d->Release();
}

template <class D, class K>
ULONG d3d9FrontEnd<D, K>::Release() {
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::Start(const D3DPRESENT_PARAMETERS& in) {
  D3DPRESENT_PARAMETERS params = in;
  if (!params.hDeviceWindow) params.hDeviceWindow = m_focus;
  HRESULT hr = d3d9CheckPresentParameters(params);
  if (FAILED(hr)) return hr;
  hr = CreateImplicitObjects(params);
  if (FAILED(hr)) return hr;
  ResetState();
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::CreateImplicitObjects(const D3DPRESENT_PARAMETERS& params) {
  // A full-screen device owns its display: the window covers it.
  if (m_params.hDeviceWindow && m_params.hDeviceWindow != params.hDeviceWindow)
    wnd::SetFullScreen(m_params.hDeviceWindow, false);
  wnd::SetFullScreen(params.hDeviceWindow, !params.Windowed);
  m_params = params;
  Self().Current();
  HRESULT hr = Self().CreateBackBuffer(params);
  if (FAILED(hr)) {
    ReleaseImplicitObjects();
    return hr;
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
    d3d9Rebind(m_autoDepth, new (std::nothrow) Surface(&Self(), desc));
    if (m_autoDepth) Track(m_autoDepth);
    if (!m_autoDepth || !m_autoDepth->Allocate()) {
      ReleaseImplicitObjects();
      return E_OUTOFMEMORY;
    }
  }
  return D3D_OK;
}

template <class D, class K>
void d3d9FrontEnd<D, K>::ReleaseImplicitObjects() {
  d3d9ReleaseState(m_state);
  d3d9ReleaseTargets(m_targets);
  d3d9Rebind<Surface>(m_autoDepth, nullptr);
  Self().ReleaseBackBuffer();
}

template <class D, class K>
void d3d9FrontEnd<D, K>::ResetState() {
  d3d9ReleaseState(m_state);
  d3d9ReleaseTargets(m_targets);
  Surface* backBuffer = Self().BackBuffer();
  d3d9DefaultState(m_state, backBuffer->Width(), backBuffer->Height(), m_autoDepth != nullptr);
  d3d9Rebind(m_targets.colour[0], backBuffer);
  d3d9Rebind(m_targets.depthStencil, m_autoDepth);
  ConstantsChanged();
}

template <class D, class K>
void d3d9FrontEnd<D, K>::Track(Counted* object) {
  object->SetTracked();
  m_tracked.push_back(object);
}

template <class D, class K>
void d3d9FrontEnd<D, K>::Untrack(Counted* object) {
  m_tracked.erase(std::remove(m_tracked.begin(), m_tracked.end(), object), m_tracked.end());
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::GetDirect3D(IDirect3D9** d3d) {
  if (!d3d) return D3DERR_INVALIDCALL;
  *d3d = m_d3d;
  m_d3d->AddRef();
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::GetDeviceCaps(D3DCAPS9* caps) {
  if (!caps) return D3DERR_INVALIDCALL;
  *caps = m_caps;
  return D3D_OK;
}

template <class D, class K>
void d3d9FrontEnd<D, K>::SetLost(bool lost) {
  if (lost) {
    m_lost = Lost;
  } else if (m_lost == Lost) {
    m_lost = NotReset;
  }
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::TestCooperativeLevel() {
  switch (m_lost) {
    case Lost: return D3DERR_DEVICELOST;
    case NotReset: return D3DERR_DEVICENOTRESET;
    default: return D3D_OK;
  }
}

// Reset succeeds only when the caller holds no default-pool resource, state
// block or extra swap chain, and no block is being recorded.
template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::Reset(D3DPRESENT_PARAMETERS* params) {
  Self().Settle();
  if (!params) return D3DERR_INVALIDCALL;
  if (m_lost == Lost) return D3DERR_DEVICELOST;
  D3DPRESENT_PARAMETERS p = *params;
  if (!p.hDeviceWindow) p.hDeviceWindow = m_params.hDeviceWindow;
  const bool held = std::any_of(m_tracked.begin(), m_tracked.end(), [](Counted* o) { return o->RefCount() > 0; });
  if (held || m_recording || FAILED(d3d9CheckPresentParameters(p))) {
    m_lost = NotReset;  // a failed reset leaves the device waiting for a good one
    return D3DERR_INVALIDCALL;
  }
  ReleaseImplicitObjects();
  Self().ForgetRunningQueries();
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

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::BeginScene() {
  if (m_inScene) return D3DERR_INVALIDCALL;
  m_inScene = true;
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::EndScene() {
  if (!m_inScene) return D3DERR_INVALIDCALL;
  m_inScene = false;
  return D3D_OK;
}

// ---- resources --------------------------------------------------------------------

template <class D, class K>
template <class T, class I>
HRESULT d3d9FrontEnd<D, K>::Finish(T* object, bool allocated, bool track, I** out) {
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

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                          D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  const d3d9FormatInfo* info = d3d9FindFormat(format);
  if (shared || !d3d9CheckTextureCreation(D3DRTYPE_TEXTURE, info, width, height, levels, usage, pool) ||
      !Self().AcceptsFormat(format))
    return D3DERR_INVALIDCALL;
  Self().Current();
  auto* t = new (std::nothrow) typename K::Texture2D(&Self(), *info, width, height, levels, usage, pool);
  return Finish(t, t && t->Allocate(), pool == D3DPOOL_DEFAULT, texture);
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DCubeTexture9** texture, HANDLE* shared) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  const d3d9FormatInfo* info = d3d9FindFormat(format);
  if (shared || !d3d9CheckTextureCreation(D3DRTYPE_CUBETEXTURE, info, edge, edge, levels, usage, pool) ||
      !Self().AcceptsFormat(format))
    return D3DERR_INVALIDCALL;
  Self().Current();
  auto* t = new (std::nothrow) typename K::CubeTexture(&Self(), *info, edge, levels, usage, pool);
  return Finish(t, t && t->Allocate(), pool == D3DPOOL_DEFAULT, texture);
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                               IDirect3DVertexBuffer9** buffer, HANDLE* shared) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (shared || !d3d9CheckBufferCreation(length, usage, pool)) return D3DERR_INVALIDCALL;
  Self().Current();
  auto* b = new (std::nothrow) typename K::VertexBuffer(&Self(), length, usage, fvf, pool);
  return Finish(b, b && b->Allocate(), pool == D3DPOOL_DEFAULT, buffer);
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DIndexBuffer9** buffer, HANDLE* shared) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (shared || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) ||
      !d3d9CheckBufferCreation(length, usage, pool))
    return D3DERR_INVALIDCALL;
  Self().Current();
  auto* b = new (std::nothrow) typename K::IndexBuffer(&Self(), length, usage, format, pool);
  return Finish(b, b && b->Allocate(), pool == D3DPOOL_DEFAULT, buffer);
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::CreateSurface(const d3d9SurfaceDesc& desc, IDirect3DSurface9** surface) {
  if (desc.width == 0 || desc.height == 0 || desc.width > d3d9kMaxTextureSize || desc.height > d3d9kMaxTextureSize ||
      !Self().AcceptsFormat(desc.info->format))
    return D3DERR_INVALIDCALL;
  Self().Current();
  Surface* s = new (std::nothrow) Surface(&Self(), desc);
  return Finish(s, s && s->Allocate(), desc.pool == D3DPOOL_DEFAULT, surface);
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                               D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL lockable,
                                               IDirect3DSurface9** surface, HANDLE* shared) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  const d3d9FormatInfo* info = d3d9FindFormat(format);
  if (shared || !info || !(info->flags & d3d9Fmt_RenderTarget) || multiSample != D3DMULTISAMPLE_NONE || quality != 0)
    return D3DERR_INVALIDCALL;
  return CreateSurface({info, width, height, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, multiSample, 0, lockable != 0},
                       surface);
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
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

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                        IDirect3DSurface9** surface, HANDLE* shared) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  const d3d9FormatInfo* info = d3d9FindFormat(format);
  if (shared || !info || !(info->flags & d3d9Fmt_Texture) || pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH)
    return D3DERR_INVALIDCALL;
  return CreateSurface({info, width, height, 0, pool, D3DMULTISAMPLE_NONE, 0, true}, surface);
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                                    IDirect3DVertexDeclaration9** declaration) {
  if (!declaration) return D3DERR_INVALIDCALL;
  *declaration = nullptr;
  std::vector<D3DVERTEXELEMENT9> list;
  if (!d3d9ValidDeclaration(elements, list)) return D3DERR_INVALIDCALL;
  auto* d = new (std::nothrow) typename K::Declaration(&Self(), std::move(list));
  return Finish(d, d != nullptr, false, declaration);
}

// A shader the back end cannot run is refused when it is created, where the
// kit handles a failure, rather than at a draw.
template <class D, class K>
template <class T, class I>
HRESULT d3d9FrontEnd<D, K>::CreateShader(const DWORD* function, bool vertex, I** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  const UINT size = d3d9CheckShaderBytecode(function, vertex);
  if (size == 0) return D3DERR_INVALIDCALL;
  T* s = new (std::nothrow) T(&Self(), function, size);
  if (s && !Self().Accepts(*s)) {
    delete s;
    return D3DERR_INVALIDCALL;
  }
  return Finish(s, s != nullptr, false, shader);
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
  return CreateShader<typename K::VertexShader>(function, true, shader);
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
  return CreateShader<typename K::PixelShader>(function, false, shader);
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) {
  if (!d3d9QuerySupported(type)) return D3DERR_NOTAVAILABLE;
  if (!query) return D3D_OK;  // a support check
  *query = nullptr;
  Self().Current();
  auto* q = new (std::nothrow) typename K::Query(&Self(), type);
  return Finish(q, q != nullptr, false, query);
}

// ---- copies ---------------------------------------------------------------------------

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                          const POINT* destPoint) {
  Self().Current();
  Surface* src = source ? K::AsSurface(source) : nullptr;
  Surface* dst = dest ? K::AsSurface(dest) : nullptr;
  if (!src || !dst || src->Pool() != D3DPOOL_SYSTEMMEM || dst->Pool() != D3DPOOL_DEFAULT || src->IsDepth() ||
      dst->IsDepth() || src->Format() != dst->Format() || src->IsLocked() || dst->IsLocked())
    return D3DERR_INVALIDCALL;
  const RECT r = sourceRect ? *sourceRect : src->Bounds();
  const POINT p = destPoint ? *destPoint : POINT{0, 0};
  const RECT target = {p.x, p.y, p.x + (r.right - r.left), p.y + (r.bottom - r.top)};
  if (!d3d9InsideSurface(src->Info(), src->Width(), src->Height(), r) ||
      !d3d9InsideSurface(dst->Info(), dst->Width(), dst->Height(), target))
    return D3DERR_INVALIDCALL;
  return Self().CopyUpdate(*src, r, *dst, p);
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) {
  Self().Current();
  Surface* src = renderTarget ? K::AsSurface(renderTarget) : nullptr;
  Surface* dst = dest ? K::AsSurface(dest) : nullptr;
  if (!src || !dst || !(src->Usage() & D3DUSAGE_RENDERTARGET) || dst->Pool() != D3DPOOL_SYSTEMMEM ||
      src->Format() != dst->Format() || src->Width() != dst->Width() || src->Height() != dst->Height() ||
      dst->IsLocked())
    return D3DERR_INVALIDCALL;
  if (IsLost()) return D3DERR_DEVICELOST;
  Self().CopyTargetData(*src, *dst);
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                        const RECT* destRect, D3DTEXTUREFILTERTYPE filter) {
  Self().Current();
  Surface* src = source ? K::AsSurface(source) : nullptr;
  Surface* dst = dest ? K::AsSurface(dest) : nullptr;
  if (!src || !dst || filter > D3DTEXF_LINEAR || src->Pool() != D3DPOOL_DEFAULT || dst->Pool() != D3DPOOL_DEFAULT ||
      src->IsLocked() || dst->IsLocked())
    return D3DERR_INVALIDCALL;
  const RECT sr = sourceRect ? *sourceRect : src->Bounds();
  const RECT dr = destRect ? *destRect : dst->Bounds();
  if (!d3d9InsideSurface(src->Info(), src->Width(), src->Height(), sr) ||
      !d3d9InsideSurface(dst->Info(), dst->Width(), dst->Height(), dr) ||
      (src == dst && !d3d9IsEmpty(d3d9Intersect(sr, dr))))
    return D3DERR_INVALIDCALL;
  const bool sameSize = sr.right - sr.left == dr.right - dr.left && sr.bottom - sr.top == dr.bottom - dr.top;
  if (src->IsDepth() || dst->IsDepth()) {
    // Depth buffers copy whole, unscaled, between equal surfaces, outside a scene.
    const bool whole = !sourceRect && !destRect;
    if (!src->IsDepth() || !dst->IsDepth() || src->Format() != dst->Format() || !whole || !sameSize || m_inScene)
      return D3DERR_INVALIDCALL;
    if (!IsLost()) Self().CopyDepth(*src, *dst);
    return D3D_OK;
  }
  // A destination is a render target or an offscreen plain surface; the latter is not scaled into.
  const bool plain = dst->Usage() == 0 && !dst->Container();
  if (!(dst->Usage() & D3DUSAGE_RENDERTARGET) && !(plain && sameSize)) return D3DERR_INVALIDCALL;
  if (IsLost()) return D3D_OK;
  return Self().CopyStretched(*src, sr, *dst, dr, filter, sameSize);
}

// ---- targets, Clear ------------------------------------------------------------------

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  if (index >= d3d9kRenderTargets || (index == 0 && !surface)) return D3DERR_INVALIDCALL;
  Surface* s = surface ? K::AsSurface(surface) : nullptr;
  if (surface && (!s || !(s->Usage() & D3DUSAGE_RENDERTARGET))) return D3DERR_INVALIDCALL;
  d3d9Rebind(m_targets.colour[index], s);
  if (index == 0) {  // the viewport and scissor rectangle follow the first target
    m_state.viewport = {0, 0, s->Width(), s->Height(), 0.f, 1.f};
    m_state.scissor = s->Bounds();
  }
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
  if (!surface || index >= d3d9kRenderTargets) return D3DERR_INVALIDCALL;
  d3d9Hand(m_targets.colour[index], surface);
  return m_targets.colour[index] ? D3D_OK : D3DERR_NOTFOUND;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::SetDepthStencilSurface(IDirect3DSurface9* surface) {
  Surface* s = surface ? K::AsSurface(surface) : nullptr;
  if (surface && (!s || !(s->Usage() & D3DUSAGE_DEPTHSTENCIL))) return D3DERR_INVALIDCALL;
  d3d9Rebind(m_targets.depthStencil, s);
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::GetDepthStencilSurface(IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  d3d9Hand(m_targets.depthStencil, surface);
  return m_targets.depthStencil ? D3D_OK : D3DERR_NOTFOUND;
}

// Clear fills every bound target inside the viewport, cut by the scissor
// rectangle when scissoring is on and by each given rectangle.
template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                                  DWORD stencil) {
  Self().Current();
  if (flags == 0 || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) || (count && !rects))
    return D3DERR_INVALIDCALL;
  Surface* depth = m_targets.depthStencil;
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depth) return D3DERR_INVALIDCALL;
  if ((flags & D3DCLEAR_STENCIL) && !(depth->Info().flags & d3d9Fmt_Stencil)) return D3DERR_INVALIDCALL;
  if (IsLost()) return D3D_OK;  // rendering calls do nothing while the device is lost
  const D3DVIEWPORT9& vp = m_state.viewport;
  RECT area = {LONG(vp.X), LONG(vp.Y), LONG(vp.X + vp.Width), LONG(vp.Y + vp.Height)};
  if (m_state.renderState[D3DRS_SCISSORTESTENABLE]) area = d3d9Intersect(area, m_state.scissor);
  Self().ClearArea(area, count, rects, flags, colour, std::min(1.f, std::max(0.f, z)), stencil);
  ++m_stats.clears;
  return D3D_OK;
}

// ---- fixed state ------------------------------------------------------------------

template <class D, class K>
void d3d9FrontEnd<D, K>::ConstantsChanged() {
  if constexpr (K::kCountConstantChanges) {
    ++m_vsConstSerial;
    ++m_psConstSerial;
  }
}

template <class D, class K>
void d3d9FrontEnd<D, K>::ApplyState(const StateRecord& from, const d3d9StateMask& mask) {
  d3d9CopyState(Target(), Recording(), from, mask);
  ConstantsChanged();
}

template <class D, class K>
void d3d9FrontEnd<D, K>::CaptureState(StateRecord& into, const d3d9StateMask& mask) const {
  d3d9CopyState(into, nullptr, m_state, mask);
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  if (state >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
  Target().renderState[state] = value;
  if (d3d9StateMask* m = Recording()) d3d9SetBit(m->renderState, state);
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (state >= D3DRS_COUNT || !value) return D3DERR_INVALIDCALL;
  *value = m_state.renderState[state];
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  const int slot = d3d9SamplerSlot(sampler);
  if (slot < 0 || type == 0 || type >= D3DSAMP_COUNT) return D3DERR_INVALIDCALL;
  Target().samplerState[slot][type] = value;
  if (d3d9StateMask* m = Recording()) m->samplerState[slot] |= 1u << type;
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  const int slot = d3d9SamplerSlot(sampler);
  if (slot < 0 || type == 0 || type >= D3DSAMP_COUNT || !value) return D3DERR_INVALIDCALL;
  *value = m_state.samplerState[slot][type];
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) {
  const int slot = d3d9SamplerSlot(sampler);
  auto* t = texture ? K::AsTexture(texture) : nullptr;
  if (slot < 0 || (texture && !t)) return D3DERR_INVALIDCALL;
  if (t && (t->Pool() == D3DPOOL_SYSTEMMEM || t->Pool() == D3DPOOL_SCRATCH)) return D3DERR_INVALIDCALL;
  d3d9Rebind(Target().texture[slot], t);
  if (d3d9StateMask* m = Recording()) m->textures |= 1u << slot;
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::GetTexture(DWORD sampler, IDirect3DBaseTexture9** texture) {
  const int slot = d3d9SamplerSlot(sampler);
  if (slot < 0 || !texture) return D3DERR_INVALIDCALL;
  auto* t = m_state.texture[slot];
  *texture = t ? t->Interface() : nullptr;
  if (t) t->AddRefCount();
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::SetViewport(const D3DVIEWPORT9* vp) {
  if (!vp) return D3DERR_INVALIDCALL;
  const Surface* rt = m_targets.colour[0];
  if (!rt || vp->Width == 0 || vp->Height == 0 || vp->X >= rt->Width() || vp->Y >= rt->Height() ||
      vp->Width > rt->Width() - vp->X || vp->Height > rt->Height() - vp->Y)
    return D3DERR_INVALIDCALL;
  Target().viewport = *vp;
  if (d3d9StateMask* m = Recording()) m->viewport = true;
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::GetViewport(D3DVIEWPORT9* vp) {
  if (!vp) return D3DERR_INVALIDCALL;
  *vp = m_state.viewport;
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::SetScissorRect(const RECT* rect) {
  if (!rect) return D3DERR_INVALIDCALL;
  Target().scissor = *rect;
  if (d3d9StateMask* m = Recording()) m->scissor = true;
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::GetScissorRect(RECT* rect) {
  if (!rect) return D3DERR_INVALIDCALL;
  *rect = m_state.scissor;
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::SetClipPlane(DWORD index, const float* plane) {
  if (index >= d3d9kClipPlanes || !plane) return D3DERR_INVALIDCALL;
  std::memcpy(Target().clipPlane[index], plane, sizeof(float) * 4);
  if (d3d9StateMask* m = Recording()) m->clipPlanes |= 1u << index;
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::GetClipPlane(DWORD index, float* plane) {
  if (index >= d3d9kClipPlanes || !plane) return D3DERR_INVALIDCALL;
  std::memcpy(plane, m_state.clipPlane[index], sizeof(float) * 4);
  return D3D_OK;
}

// ---- vertex input -------------------------------------------------------------------

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  using Buffer = typename K::VertexBuffer;
  Buffer* b = buffer ? dynamic_cast<Buffer*>(buffer) : nullptr;
  if (stream >= d3d9kStreams || (buffer && !b) || stride > m_caps.MaxStreamStride || (offset & 3))
    return D3DERR_INVALIDCALL;
  auto& s = Target().stream[stream];
  d3d9Rebind(s.buffer, b);
  s.offset = offset;
  s.stride = stride;
  if (d3d9StateMask* m = Recording()) m->streams |= 1u << stream;
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset,
                                            UINT* stride) {
  if (stream >= d3d9kStreams || !buffer || !offset || !stride) return D3DERR_INVALIDCALL;
  const auto& s = m_state.stream[stream];
  d3d9Hand(s.buffer, buffer);
  *offset = s.offset;
  *stride = s.stride;
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::SetStreamSourceFreq(UINT stream, UINT setting) {
  const bool indexed = setting & D3DSTREAMSOURCE_INDEXEDDATA, instance = setting & D3DSTREAMSOURCE_INSTANCEDATA;
  const UINT count = setting & 0x3FFFFFFF;
  if (stream >= d3d9kStreams || (indexed && instance) || (instance && stream == 0) ||
      ((indexed || instance) && count == 0))
    return D3DERR_INVALIDCALL;
  Target().stream[stream].frequency = setting;
  if (d3d9StateMask* m = Recording()) m->streamFrequencies |= 1u << stream;
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::GetStreamSourceFreq(UINT stream, UINT* setting) {
  if (stream >= d3d9kStreams || !setting) return D3DERR_INVALIDCALL;
  *setting = m_state.stream[stream].frequency;
  return D3D_OK;
}

// Binds one object slot of the state (indices, declaration, shaders); the object
// must be this device's own kind.
template <class D, class K>
template <class T, class I>
HRESULT d3d9FrontEnd<D, K>::BindObject(I* object, T* StateRecord::*slot, bool d3d9StateMask::*recorded) {
  T* t = object ? dynamic_cast<T*>(object) : nullptr;
  if (object && !t) return D3DERR_INVALIDCALL;
  d3d9Rebind(Target().*slot, t);
  if (d3d9StateMask* m = Recording()) m->*recorded = true;
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::SetIndices(IDirect3DIndexBuffer9* buffer) {
  return BindObject(buffer, &StateRecord::indices, &d3d9StateMask::indices);
}
template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
  return BindObject(declaration, &StateRecord::declaration, &d3d9StateMask::declaration);
}
template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::SetVertexShader(IDirect3DVertexShader9* shader) {
  return BindObject(shader, &StateRecord::vertexShader, &d3d9StateMask::vertexShader);
}
template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::SetPixelShader(IDirect3DPixelShader9* shader) {
  return BindObject(shader, &StateRecord::pixelShader, &d3d9StateMask::pixelShader);
}
template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::GetIndices(IDirect3DIndexBuffer9** buffer) {
  return d3d9Hand(m_state.indices, buffer);
}
template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) {
  return d3d9Hand(m_state.declaration, declaration);
}
template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::GetVertexShader(IDirect3DVertexShader9** shader) {
  return d3d9Hand(m_state.vertexShader, shader);
}
template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::GetPixelShader(IDirect3DPixelShader9** shader) {
  return d3d9Hand(m_state.pixelShader, shader);
}

// ---- shader constants ------------------------------------------------------------------

namespace d3d9frontend {

// Registers of one kind ('f', 'i' or 'b') of one stage: where they live and how many exist.
struct ConstantRange {
  uint8_t* base;
  UINT bytes;  // per register
  UINT limit;
};

inline ConstantRange Range(d3d9ShaderConstants& c, char kind, bool vertex) {
  if (kind == 'f') return {reinterpret_cast<uint8_t*>(c.f), 16, vertex ? d3d9kVertexConstantsF : d3d9kPixelConstantsF};
  if (kind == 'i') return {reinterpret_cast<uint8_t*>(c.i), 16, d3d9kConstantsI};
  return {reinterpret_cast<uint8_t*>(c.b), 4, d3d9kConstantsB};
}

}  // namespace d3d9frontend

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::SetConstants(bool vertex, char kind, UINT start, const void* data, UINT count) {
  const d3d9frontend::ConstantRange r = d3d9frontend::Range(vertex ? Target().vs : Target().ps, kind, vertex);
  if (!data || start > r.limit || count > r.limit - start) return D3DERR_INVALIDCALL;
  uint8_t* to = r.base + size_t(start) * r.bytes;
  const size_t bytes = size_t(count) * r.bytes;
  if constexpr (K::kCountConstantChanges) {
    if (std::memcmp(to, data, bytes) != 0) {
      std::memcpy(to, data, bytes);
      ++(vertex ? m_vsConstSerial : m_psConstSerial);
    }
  } else {
    std::memcpy(to, data, bytes);
  }
  if (d3d9StateMask* m = Recording())
    for (UINT reg = start; reg < start + count; ++reg) {
      if (kind == 'f') d3d9SetBit(vertex ? m->vsF : m->psF, reg);
      else if (kind == 'i') (vertex ? m->vsI : m->psI) |= 1u << reg;
      else (vertex ? m->vsB : m->psB) |= 1u << reg;
    }
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::GetConstants(bool vertex, char kind, UINT start, void* data, UINT count) {
  const d3d9frontend::ConstantRange r = d3d9frontend::Range(vertex ? m_state.vs : m_state.ps, kind, vertex);
  if (!data || start > r.limit || count > r.limit - start) return D3DERR_INVALIDCALL;
  std::memcpy(data, r.base + size_t(start) * r.bytes, size_t(count) * r.bytes);
  return D3D_OK;
}

// ---- state blocks -------------------------------------------------------------------

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::BeginStateBlock() {
  if (m_recording) return D3DERR_INVALIDCALL;
  m_recording = new (std::nothrow) StateBlock(&Self());
  if (!m_recording) return E_OUTOFMEMORY;
  m_recording->Bind();
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::EndStateBlock(IDirect3DStateBlock9** block) {
  if (!block) return D3DERR_INVALIDCALL;
  *block = nullptr;
  if (!m_recording) return D3DERR_INVALIDCALL;
  StateBlock* b = m_recording;
  m_recording = nullptr;
  Track(b);
  b->AddRefCount();
  b->Unbind();
  *block = b;
  return D3D_OK;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) {
  if (!block) return D3DERR_INVALIDCALL;
  *block = nullptr;
  if (type != D3DSBT_ALL || m_recording) return D3DERR_INVALIDCALL;  // the pixel and vertex subsets are not offered
  StateBlock* b = new (std::nothrow) StateBlock(&Self());
  if (!b) return E_OUTOFMEMORY;
  d3d9FullStateMask(b->Mask());
  b->Capture();
  Track(b);
  b->AddRefCount();
  *block = b;
  return D3D_OK;
}

// ---- draws ------------------------------------------------------------------------------

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::CheckDraw(D3DPRIMITIVETYPE type, UINT primitiveCount, UINT& vertexCount) const {
  vertexCount = d3d9VerticesFor(type, primitiveCount);
  if (!m_inScene || vertexCount == 0 || primitiveCount > m_caps.MaxPrimitiveCount) return D3DERR_INVALIDCALL;
  // The devices run shaders only: both stages and a declaration must be bound.
  if (!m_state.declaration || !m_state.vertexShader || !m_state.pixelShader) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

template <class D, class K>
UINT d3d9FrontEnd<D, K>::Instances() const {
  const UINT setting = m_state.stream[0].frequency;
  return (setting & D3DSTREAMSOURCE_INDEXEDDATA) ? (setting & 0x3FFFFFFF) : 1;
}

template <class D, class K>
bool d3d9FrontEnd<D, K>::StreamsCover(INT baseVertex, UINT firstVertex, UINT vertexCount, UINT instances) const {
  const int64_t first = int64_t(baseVertex) + firstVertex, last = first + vertexCount - 1;
  if (first < 0) return false;
  for (UINT s = 0; s < d3d9kStreams; ++s) {
    const UINT extent = m_state.declaration->StreamExtent(s);
    if (extent == 0) continue;
    const auto& src = m_state.stream[s];
    if (!src.buffer) return false;
    uint64_t lastElement = uint64_t(last);
    if (src.frequency & D3DSTREAMSOURCE_INSTANCEDATA) {
      const uint64_t divider = src.frequency & 0x3FFFFFFF;
      lastElement = (uint64_t(instances) - 1) / divider;
    }
    if (uint64_t(src.offset) + lastElement * src.stride + extent > src.buffer->Length()) return false;
  }
  return true;
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
  if (primitiveCount == 0) return D3D_OK;
  UINT vertices = 0;
  HRESULT hr = CheckDraw(type, primitiveCount, vertices);
  if (FAILED(hr)) return hr;
  if (!StreamsCover(0, startVertex, vertices, 1)) return D3DERR_INVALIDCALL;
  if (IsLost()) return D3D_OK;
  ++m_stats.drawCalls;
  m_stats.primitives += primitiveCount;
  return Self().Submit(
      d3d9DrawCall{type, primitiveCount, vertices, false, 0, startVertex, startVertex, startVertex + vertices - 1, 1});
}

template <class D, class K>
HRESULT d3d9FrontEnd<D, K>::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT, UINT numVertices,
                                                 UINT startIndex, UINT primitiveCount) {
  if (primitiveCount == 0) return D3D_OK;
  UINT count = 0;
  HRESULT hr = CheckDraw(type, primitiveCount, count);
  if (FAILED(hr)) return hr;
  const auto* ib = m_state.indices;
  if (!ib || numVertices == 0) return D3DERR_INVALIDCALL;
  const UINT size = ib->IndexSize();
  if (uint64_t(startIndex) + count > ib->Length() / size) return D3DERR_INVALIDCALL;
  // The vertices the indices reach, not just the caller's hint, must exist.
  UINT lo, hi;
  d3d9IndexRange(ib->Data() + size_t(startIndex) * size, size, count, &lo, &hi);
  if (hi > m_caps.MaxVertexIndex || !StreamsCover(baseVertex, lo, hi - lo + 1, Instances())) return D3DERR_INVALIDCALL;
  if (IsLost()) return D3D_OK;
  const UINT instances = Instances();
  ++m_stats.drawCalls;
  m_stats.primitives += primitiveCount * instances;
  return Self().Submit(d3d9DrawCall{type, primitiveCount, count, true, baseVertex, startIndex,
                                    UINT(baseVertex + INT(lo)), UINT(baseVertex + INT(hi)), instances});
}
