// Device life, targets, Clear, the read-back of render targets, Present and
// the lost/reset cycle, with the software device's checks and answers. GL
// state is set where a call needs it; nothing is assumed from an earlier call.
#include "platform/d3d9gl/glDevice.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/d3d9/d3d9Device.h"
#include "platform/d3d9/d3d9Direct3D.h"
#include "platform/d3d9gl/glDirect3D.h"
#include "platform/d3d9gl/glStats.h"

namespace {

constexpr DWORD kLockableBackBuffer = 0x1;  // D3DPRESENTFLAG_LOCKABLE_BACKBUFFER
constexpr UINT kMaxSurfaceSize = 4096;

RECT Intersect(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}
bool Empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

GLenum DepthAttachment(const glSurface& s) {
  return (s.Desc().info->flags & d3d9Fmt_Stencil) ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
}

}  // namespace

// ---- creation and teardown ------------------------------------------------------

glDevice::glDevice(glDirect3D* d3d, HWND focusWindow, DWORD behaviour)
    : m_d3d(d3d), m_focus(focusWindow), m_behaviour(behaviour) {
  m_d3d->AddRef();
  d3d9Direct3D::FillCaps(m_caps);
}

glContext& glDevice::Context() const { return m_d3d->Context(); }

HRESULT glDevice::Init(const D3DPRESENT_PARAMETERS& in) {
  D3DPRESENT_PARAMETERS params = in;
  if (!params.hDeviceWindow) params.hDeviceWindow = m_focus;
  HRESULT hr = d3d9CheckPresentParameters(params);
  if (FAILED(hr)) return hr;
  glGenFramebuffers(1, &m_drawFbo);
  glGenFramebuffers(1, &m_readFbo);
  glGenVertexArrays(1, &m_vao);
  glGenSamplers(GLsizei(d3d9kSamplerSlots), m_samplers);
  hr = CreateImplicitObjects(params);
  if (FAILED(hr)) return hr;
  ResetState();
  return D3D_OK;
}

glDevice::~glDevice() {
  Context().MakeCurrent();
  if (m_recording) m_recording->Unbind();
  ReleaseImplicitObjects();
  if (m_presented) glDeleteTextures(1, &m_presented);
  for (auto& p : m_programs)
    if (p.second.name) glDeleteProgram(p.second.name);
  glDeleteVertexArrays(1, &m_vao);
  glDeleteSamplers(GLsizei(d3d9kSamplerSlots), m_samplers);
  glDeleteFramebuffers(1, &m_drawFbo);
  glDeleteFramebuffers(1, &m_readFbo);
  m_d3d->Release();
}

ULONG glDevice::Release() {
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

void glDevice::Track(glCounted* object) {
  object->SetTracked();
  m_tracked.push_back(object);
}

void glDevice::Untrack(glCounted* object) {
  m_tracked.erase(std::remove(m_tracked.begin(), m_tracked.end(), object), m_tracked.end());
}

HRESULT glDevice::CreateImplicitObjects(const D3DPRESENT_PARAMETERS& params) {
  m_params = params;
  const d3d9SurfaceDesc back = {d3d9FindFormat(params.BackBufferFormat), params.BackBufferWidth,
                                params.BackBufferHeight, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT,
                                D3DMULTISAMPLE_NONE, 0, (params.Flags & kLockableBackBuffer) != 0};
  d3d9Rebind(m_backBuffer, new (std::nothrow) glSurface(this, back));
  if (m_backBuffer) Track(m_backBuffer);
  if (!m_backBuffer || !m_backBuffer->Allocate()) {
    ReleaseImplicitObjects();
    return E_OUTOFMEMORY;
  }
  if (params.EnableAutoDepthStencil) {
    const d3d9SurfaceDesc depth = {d3d9FindFormat(params.AutoDepthStencilFormat), params.BackBufferWidth,
                                   params.BackBufferHeight, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT,
                                   D3DMULTISAMPLE_NONE, 0, params.AutoDepthStencilFormat == D3DFMT_D16_LOCKABLE};
    d3d9Rebind(m_autoDepth, new (std::nothrow) glSurface(this, depth));
    if (m_autoDepth) Track(m_autoDepth);
    if (!m_autoDepth || !m_autoDepth->Allocate()) {
      ReleaseImplicitObjects();
      return E_OUTOFMEMORY;
    }
  }
  return D3D_OK;
}

void glDevice::ReleaseImplicitObjects() {
  d3d9ReleaseState(m_state);
  for (glSurface*& s : m_colour) d3d9Rebind<glSurface>(s, nullptr);
  d3d9Rebind<glSurface>(m_depthStencil, nullptr);
  d3d9Rebind<glSurface>(m_autoDepth, nullptr);
  d3d9Rebind<glSurface>(m_backBuffer, nullptr);
}

void glDevice::ResetState() {
  d3d9ReleaseState(m_state);
  d3d9DefaultState(m_state, m_backBuffer->Width(), m_backBuffer->Height(), m_autoDepth != nullptr);
  ++m_vsConstSerial;
  ++m_psConstSerial;
  for (glSurface*& s : m_colour) d3d9Rebind<glSurface>(s, nullptr);
  d3d9Rebind(m_colour[0], m_backBuffer);
  d3d9Rebind(m_depthStencil, m_autoDepth);
}

HRESULT glDevice::GetDirect3D(IDirect3D9** d3d) {
  if (!d3d) return D3DERR_INVALIDCALL;
  *d3d = m_d3d;
  m_d3d->AddRef();
  return D3D_OK;
}

HRESULT glDevice::GetDeviceCaps(D3DCAPS9* caps) {
  if (!caps) return D3DERR_INVALIDCALL;
  *caps = m_caps;
  return D3D_OK;
}

// ---- loss, reset and presentation -------------------------------------------------

void glDevice::SetLost(bool lost) {
  if (lost) {
    m_lost = Lost;
  } else if (m_lost == Lost) {
    m_lost = NotReset;
  }
}

HRESULT glDevice::TestCooperativeLevel() {
  switch (m_lost) {
    case Lost: return D3DERR_DEVICELOST;
    case NotReset: return D3DERR_DEVICENOTRESET;
    default: return D3D_OK;
  }
}

HRESULT glDevice::Reset(D3DPRESENT_PARAMETERS* params) {
  if (!params) return D3DERR_INVALIDCALL;
  if (m_lost == Lost) return D3DERR_DEVICELOST;
  D3DPRESENT_PARAMETERS p = *params;
  if (!p.hDeviceWindow) p.hDeviceWindow = m_params.hDeviceWindow;
  const bool held = std::any_of(m_tracked.begin(), m_tracked.end(), [](glCounted* o) { return o->RefCount() > 0; });
  if (held || m_recording || FAILED(d3d9CheckPresentParameters(p))) {
    m_lost = NotReset;  // a failed reset leaves the device waiting for a good one
    return D3DERR_INVALIDCALL;
  }
  Context().MakeCurrent();
  ReleaseImplicitObjects();
  const HRESULT hr = CreateImplicitObjects(p);
  if (FAILED(hr)) {
    m_lost = NotReset;
    return hr;
  }
  *params = p;
  ResetState();
  m_inScene = false;
  m_lost = Operational;
  return D3D_OK;
}

HRESULT glDevice::Present(const RECT* sourceRect, const RECT*, HWND, const void*) {
  if (!m_backBuffer) return D3DERR_DEVICELOST;  // a reset failed
  if (IsLost()) return D3DERR_DEVICELOST;
  RECT r = m_backBuffer->Bounds();
  if (sourceRect) {
    r = Intersect(r, *sourceRect);
    if (Empty(r)) return D3DERR_INVALIDCALL;
  }
  Context().MakeCurrent();
  const UINT w = UINT(r.right - r.left), h = UINT(r.bottom - r.top);
  if (!m_presented || w != m_presentedWidth || h != m_presentedHeight) {
    if (!m_presented) glGenTextures(1, &m_presented);
    glBindTexture(GL_TEXTURE_2D, m_presented);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    m_presentedWidth = w;
    m_presentedHeight = h;
  }
  BindForReading(*m_backBuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFbo);
  for (UINT i = 0; i < d3d9kRenderTargets; ++i)
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, i ? 0 : m_presented, 0);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  const GLenum first = GL_COLOR_ATTACHMENT0;
  glDrawBuffers(1, &first);
  glDisable(GL_SCISSOR_TEST);
  glBlitFramebuffer(r.left, r.top, r.right, r.bottom, 0, 0, GLint(w), GLint(h), GL_COLOR_BUFFER_BIT, GL_NEAREST);
  ++m_stats.presents;
  glCountClears(1);
  return D3D_OK;
}

bool glDevice::ReadPresentedFrame(std::vector<uint32_t>& pixels, UINT& width, UINT& height) {
  if (!m_presented) return false;
  Context().MakeCurrent();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_presented, 0);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  width = m_presentedWidth;
  height = m_presentedHeight;
  pixels.resize(size_t(width) * height);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
  for (uint32_t& p : pixels) p |= 0xFF000000u;
  return true;
}

HRESULT glDevice::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (swapChain != 0 || index != 0 || !m_backBuffer) return D3DERR_INVALIDCALL;
  return d3d9Hand(m_backBuffer, surface);
}

HRESULT glDevice::BeginScene() {
  if (m_inScene) return D3DERR_INVALIDCALL;
  m_inScene = true;
  return D3D_OK;
}

HRESULT glDevice::EndScene() {
  if (!m_inScene) return D3DERR_INVALIDCALL;
  m_inScene = false;
  return D3D_OK;
}

// ---- surfaces -------------------------------------------------------------------------

HRESULT glDevice::CreateSurface(const d3d9SurfaceDesc& desc, IDirect3DSurface9** surface) {
  if (desc.width == 0 || desc.height == 0 || desc.width > kMaxSurfaceSize || desc.height > kMaxSurfaceSize ||
      !glFindFormat(desc.info->format))
    return D3DERR_INVALIDCALL;
  Context().MakeCurrent();
  glSurface* s = new (std::nothrow) glSurface(this, desc);
  if (!s) return E_OUTOFMEMORY;
  s->Bind();
  if (!s->Allocate()) {
    s->Unbind();
    return E_OUTOFMEMORY;
  }
  if (desc.pool == D3DPOOL_DEFAULT) Track(s);
  s->AddRefCount();
  s->Unbind();
  *surface = s;
  return D3D_OK;
}

HRESULT glDevice::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                     DWORD quality, BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  const d3d9FormatInfo* info = d3d9FindFormat(format);
  if (shared || !info || !(info->flags & d3d9Fmt_RenderTarget) || multiSample != D3DMULTISAMPLE_NONE || quality != 0)
    return D3DERR_INVALIDCALL;
  return CreateSurface({info, width, height, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, multiSample, 0, lockable != 0},
                       surface);
}

HRESULT glDevice::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                            DWORD quality, BOOL, IDirect3DSurface9** surface, HANDLE* shared) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  const d3d9FormatInfo* info = d3d9FindFormat(format);
  if (shared || !info || !(info->flags & d3d9Fmt_Depth) || multiSample != D3DMULTISAMPLE_NONE || quality != 0)
    return D3DERR_INVALIDCALL;
  return CreateSurface({info, width, height, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, multiSample, 0,
                        (info->flags & d3d9Fmt_Lockable) != 0},
                       surface);
}

HRESULT glDevice::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DSurface9** surface, HANDLE* shared) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  const d3d9FormatInfo* info = d3d9FindFormat(format);
  if (shared || !info || !(info->flags & d3d9Fmt_Texture) || pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH)
    return D3DERR_INVALIDCALL;
  return CreateSurface({info, width, height, 0, pool, D3DMULTISAMPLE_NONE, 0, true}, surface);
}

HRESULT glDevice::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) {
  glSurface* src = renderTarget ? glAsSurface(renderTarget) : nullptr;
  glSurface* dst = dest ? glAsSurface(dest) : nullptr;
  if (!src || !dst || !(src->Desc().usage & D3DUSAGE_RENDERTARGET) || dst->Desc().pool != D3DPOOL_SYSTEMMEM ||
      src->Desc().info != dst->Desc().info || src->Width() != dst->Width() || src->Height() != dst->Height() ||
      dst->IsLocked())
    return D3DERR_INVALIDCALL;
  if (IsLost()) return D3DERR_DEVICELOST;
  Context().MakeCurrent();
  src->ReadTexture(dst->Bits());
  return D3D_OK;
}

HRESULT glDevice::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                const POINT* destPoint) {
  glSurface* src = source ? glAsSurface(source) : nullptr;
  glSurface* dst = dest ? glAsSurface(dest) : nullptr;
  if (!src || !dst || src->Desc().pool != D3DPOOL_SYSTEMMEM || dst->Desc().pool != D3DPOOL_DEFAULT ||
      src->IsDepth() || dst->IsDepth() || src->Desc().info != dst->Desc().info || src->IsLocked() || dst->IsLocked())
    return D3DERR_INVALIDCALL;
  const RECT r = sourceRect ? *sourceRect : src->Bounds();
  const POINT p = destPoint ? *destPoint : POINT{0, 0};
  const RECT target = {p.x, p.y, p.x + (r.right - r.left), p.y + (r.bottom - r.top)};
  const d3d9FormatInfo& info = *src->Desc().info;
  if (!d3d9ValidLockRect(info, src->Width(), src->Height(), r) ||
      !d3d9ValidLockRect(info, dst->Width(), dst->Height(), target))
    return D3DERR_INVALIDCALL;
  if (!dst->Texture()) return D3DERR_INVALIDCALL;  // a plain default-pool surface: not a copy Direct3D makes
  Context().MakeCurrent();
  const uint8_t* from = src->Bits() + size_t(UINT(r.top) / info.blockSize) * src->Pitch() +
                        size_t(UINT(r.left) / info.blockSize) * info.bytes;
  dst->WriteTextureRect(target, from, src->Pitch());
  return D3D_OK;
}

HRESULT glDevice::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                              const RECT* destRect, D3DTEXTUREFILTERTYPE filter) {
  glSurface* src = source ? glAsSurface(source) : nullptr;
  glSurface* dst = dest ? glAsSurface(dest) : nullptr;
  if (!src || !dst || filter > D3DTEXF_LINEAR || src->Desc().pool != D3DPOOL_DEFAULT ||
      dst->Desc().pool != D3DPOOL_DEFAULT || src->IsLocked() || dst->IsLocked())
    return D3DERR_INVALIDCALL;
  const RECT sr = sourceRect ? *sourceRect : src->Bounds();
  const RECT dr = destRect ? *destRect : dst->Bounds();
  const d3d9FormatInfo &si = *src->Desc().info, &di = *dst->Desc().info;
  if (!d3d9ValidLockRect(si, src->Width(), src->Height(), sr) || !d3d9ValidLockRect(di, dst->Width(), dst->Height(), dr) ||
      (src == dst && !Empty(Intersect(sr, dr))))
    return D3DERR_INVALIDCALL;
  const bool sameSize = sr.right - sr.left == dr.right - dr.left && sr.bottom - sr.top == dr.bottom - dr.top;
  Context().MakeCurrent();
  if (src->IsDepth() || dst->IsDepth()) {
    // Depth buffers copy whole, unscaled, between equal surfaces, outside a scene.
    if (!src->IsDepth() || !dst->IsDepth() || &si != &di || sourceRect || destRect || !sameSize || m_inScene)
      return D3DERR_INVALIDCALL;
    if (IsLost()) return D3D_OK;
    BindForReading(*src);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFbo);
    for (UINT i = 0; i < d3d9kRenderTargets; ++i)
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, DepthAttachment(*dst), GL_TEXTURE_2D, dst->Texture(), 0);
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFFFFFFFFu);
    const GLbitfield bits = GL_DEPTH_BUFFER_BIT | ((si.flags & d3d9Fmt_Stencil) ? GL_STENCIL_BUFFER_BIT : 0);
    glBlitFramebuffer(0, 0, GLint(src->Width()), GLint(src->Height()), 0, 0, GLint(dst->Width()),
                      GLint(dst->Height()), bits, GL_NEAREST);
    glCountClears(1);
    return D3D_OK;
  }
  // A destination is a render target or an offscreen plain surface; the latter is not scaled into.
  const bool plain = dst->Desc().usage == 0 && !dst->Container();
  if (!(dst->Desc().usage & D3DUSAGE_RENDERTARGET) && !(plain && sameSize)) return D3DERR_INVALIDCALL;
  if (IsLost()) return D3D_OK;
  if (!src->Texture() || !dst->Texture()) {
    // Plain surfaces live in memory: the same format moves as bytes.
    if (&si != &di || !sameSize) return D3DERR_NOTAVAILABLE;
    std::vector<uint8_t> whole;
    const uint8_t* from = src->Bits();
    if (src->Texture()) {
      whole.resize(size_t(src->Pitch()) * d3d9BlockRows(si, src->Height()));
      src->ReadTexture(whole.data());
      from = whole.data();
    }
    from += size_t(UINT(sr.top) / si.blockSize) * src->Pitch() + size_t(UINT(sr.left) / si.blockSize) * si.bytes;
    if (dst->Texture()) {
      dst->WriteTextureRect(dr, from, src->Pitch());
    } else {
      const UINT rows = d3d9BlockRows(si, UINT(sr.bottom - sr.top)), bytes = d3d9RowBytes(si, UINT(sr.right - sr.left));
      uint8_t* to = dst->Bits() + size_t(UINT(dr.top) / si.blockSize) * dst->Pitch() +
                    size_t(UINT(dr.left) / si.blockSize) * si.bytes;
      for (UINT y = 0; y < rows; ++y) std::memcpy(to + size_t(y) * dst->Pitch(), from + size_t(y) * src->Pitch(), bytes);
    }
    return D3D_OK;
  }
  BindForReading(*src);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFbo);
  for (UINT i = 0; i < d3d9kRenderTargets; ++i)
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, i ? GL_TEXTURE_2D : dst->Target(),
                           i ? 0 : dst->Texture(), i ? 0 : dst->Level());
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  const GLenum first = GL_COLOR_ATTACHMENT0;
  glDrawBuffers(1, &first);
  glDisable(GL_SCISSOR_TEST);
  glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glBlitFramebuffer(sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top, dr.right, dr.bottom, GL_COLOR_BUFFER_BIT,
                    filter == D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
  glCountClears(1);
  return D3D_OK;
}

// ---- targets and the fixed state this device keeps ------------------------------------

HRESULT glDevice::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  if (index >= d3d9kRenderTargets || (index == 0 && !surface)) return D3DERR_INVALIDCALL;
  glSurface* s = surface ? glAsSurface(surface) : nullptr;
  if (surface && (!s || !(s->Desc().usage & D3DUSAGE_RENDERTARGET))) return D3DERR_INVALIDCALL;
  d3d9Rebind(m_colour[index], s);
  if (index == 0) {  // the viewport and scissor rectangle follow the first target
    m_state.viewport = {0, 0, s->Width(), s->Height(), 0.f, 1.f};
    m_state.scissor = s->Bounds();
  }
  return D3D_OK;
}

HRESULT glDevice::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
  if (!surface || index >= d3d9kRenderTargets) return D3DERR_INVALIDCALL;
  d3d9Hand(m_colour[index], surface);
  return m_colour[index] ? D3D_OK : D3DERR_NOTFOUND;
}

HRESULT glDevice::SetDepthStencilSurface(IDirect3DSurface9* surface) {
  glSurface* s = surface ? glAsSurface(surface) : nullptr;
  if (surface && (!s || !(s->Desc().usage & D3DUSAGE_DEPTHSTENCIL))) return D3DERR_INVALIDCALL;
  d3d9Rebind(m_depthStencil, s);
  return D3D_OK;
}

HRESULT glDevice::GetDepthStencilSurface(IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  d3d9Hand(m_depthStencil, surface);
  return m_depthStencil ? D3D_OK : D3DERR_NOTFOUND;
}

HRESULT glDevice::SetViewport(const D3DVIEWPORT9* vp) {
  if (!vp) return D3DERR_INVALIDCALL;
  const glSurface* rt = m_colour[0];
  if (!rt || vp->Width == 0 || vp->Height == 0 || vp->X >= rt->Width() || vp->Y >= rt->Height() ||
      vp->Width > rt->Width() - vp->X || vp->Height > rt->Height() - vp->Y)
    return D3DERR_INVALIDCALL;
  Target().viewport = *vp;
  if (d3d9StateMask* m = Recording()) m->viewport = true;
  return D3D_OK;
}

HRESULT glDevice::GetViewport(D3DVIEWPORT9* vp) {
  if (!vp) return D3DERR_INVALIDCALL;
  *vp = m_state.viewport;
  return D3D_OK;
}

HRESULT glDevice::SetScissorRect(const RECT* rect) {
  if (!rect) return D3DERR_INVALIDCALL;
  Target().scissor = *rect;
  if (d3d9StateMask* m = Recording()) m->scissor = true;
  return D3D_OK;
}

HRESULT glDevice::GetScissorRect(RECT* rect) {
  if (!rect) return D3DERR_INVALIDCALL;
  *rect = m_state.scissor;
  return D3D_OK;
}

HRESULT glDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  if (state >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
  Target().renderState[state] = value;
  if (d3d9StateMask* m = Recording()) d3d9SetBit(m->renderState, state);
  return D3D_OK;
}

HRESULT glDevice::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (state >= D3DRS_COUNT || !value) return D3DERR_INVALIDCALL;
  *value = m_state.renderState[state];
  return D3D_OK;
}

// ---- framebuffers and Clear ------------------------------------------------------------

void glDevice::BindTargets() {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFbo);
  GLenum buffers[d3d9kRenderTargets];
  for (UINT i = 0; i < d3d9kRenderTargets; ++i) {
    const GLuint texture = m_colour[i] ? m_colour[i]->Texture() : 0;
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i,
                           m_colour[i] ? m_colour[i]->Target() : GL_TEXTURE_2D, texture,
                           m_colour[i] ? m_colour[i]->Level() : 0);
    buffers[i] = texture ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
  }
  glDrawBuffers(d3d9kRenderTargets, buffers);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  if (m_depthStencil)
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, DepthAttachment(*m_depthStencil), GL_TEXTURE_2D,
                           m_depthStencil->Texture(), 0);
}

void glDevice::BindForReading(const glSurface& surface) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  if (surface.IsDepth()) {
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, DepthAttachment(surface), GL_TEXTURE_2D, surface.Texture(), 0);
    glReadBuffer(GL_NONE);
  } else {
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, surface.Target(), surface.Texture(),
                           surface.Level());
    glReadBuffer(GL_COLOR_ATTACHMENT0);
  }
}

HRESULT glDevice::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) {
  if (flags == 0 || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) || (count && !rects))
    return D3DERR_INVALIDCALL;
  glSurface* depth = m_depthStencil;
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depth) return D3DERR_INVALIDCALL;
  if ((flags & D3DCLEAR_STENCIL) && !(depth->Desc().info->flags & d3d9Fmt_Stencil)) return D3DERR_INVALIDCALL;
  if (IsLost()) return D3D_OK;  // rendering calls do nothing while the device is lost

  RECT area = {LONG(m_state.viewport.X), LONG(m_state.viewport.Y), LONG(m_state.viewport.X + m_state.viewport.Width),
               LONG(m_state.viewport.Y + m_state.viewport.Height)};
  if (m_state.renderState[D3DRS_SCISSORTESTENABLE]) area = Intersect(area, m_state.scissor);
  Context().MakeCurrent();
  BindTargets();
  // A clear writes every channel and the whole depth and stencil, whatever the write masks.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glStencilMask(0xFFFFFFFFu);
  glEnable(GL_SCISSOR_TEST);
  // Each target is cleared to the value its format holds nearest the colour,
  // as the software device stores it: drivers round differently (llvmpipe
  // truncates to half floats and to 5-bit channels), but every one keeps a value
  // the format can hold exactly.
  GLfloat rgba[d3d9kRenderTargets][4];
  for (UINT t = 0; t < d3d9kRenderTargets; ++t)
    if (m_colour[t]) {
      d3d9Colour c = d3d9ColourFromARGB(colour);
      uint8_t texel[16];
      const D3DFORMAT format = m_colour[t]->Desc().info->format;
      d3d9EncodePixels(format, &c, 1, texel);
      d3d9DecodePixels(format, texel, 1, &c);
      rgba[t][0] = c.r, rgba[t][1] = c.g, rgba[t][2] = c.b, rgba[t][3] = c.a;
    }
  const GLfloat depthValue = std::min(1.f, std::max(0.f, z));
  const GLint stencilValue = GLint(stencil & 0xFF);
  for (DWORD i = 0; i < std::max<DWORD>(count, 1); ++i) {
    const RECT r = count ? Intersect(area, {rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2}) : area;
    if (Empty(r)) continue;
    glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
    if (flags & D3DCLEAR_TARGET)
      for (UINT t = 0; t < d3d9kRenderTargets; ++t)
        if (m_colour[t]) glClearBufferfv(GL_COLOR, GLint(t), rgba[t]);
    if ((flags & D3DCLEAR_ZBUFFER) && (flags & D3DCLEAR_STENCIL))
      glClearBufferfi(GL_DEPTH_STENCIL, 0, depthValue, stencilValue);
    else if (flags & D3DCLEAR_ZBUFFER)
      glClearBufferfv(GL_DEPTH, 0, &depthValue);
    else if (flags & D3DCLEAR_STENCIL)
      glClearBufferiv(GL_STENCIL, 0, &stencilValue);
  }
  ++m_stats.clears;
  glCountClears(std::max<DWORD>(count, 1));
  return D3D_OK;
}

// ---- state blocks ---------------------------------------------------------------------------

glState& glDevice::Target() { return m_recording ? m_recording->State() : m_state; }
d3d9StateMask* glDevice::Recording() { return m_recording ? &m_recording->Mask() : nullptr; }

void glDevice::ApplyState(const glState& from, const d3d9StateMask& mask) {
  d3d9CopyState(Target(), Recording(), from, mask);
  ++m_vsConstSerial;
  ++m_psConstSerial;
}

void glDevice::CaptureState(glState& into, const d3d9StateMask& mask) const {
  d3d9CopyState(into, nullptr, m_state, mask);
}

HRESULT glDevice::BeginStateBlock() {
  if (m_recording) return D3DERR_INVALIDCALL;
  m_recording = new (std::nothrow) glStateBlock(this);
  if (!m_recording) return E_OUTOFMEMORY;
  m_recording->Bind();
  return D3D_OK;
}

HRESULT glDevice::EndStateBlock(IDirect3DStateBlock9** block) {
  if (!block) return D3DERR_INVALIDCALL;
  *block = nullptr;
  if (!m_recording) return D3DERR_INVALIDCALL;
  glStateBlock* b = m_recording;
  m_recording = nullptr;
  Track(b);
  b->AddRefCount();
  b->Unbind();
  *block = b;
  return D3D_OK;
}

HRESULT glDevice::CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) {
  if (!block) return D3DERR_INVALIDCALL;
  *block = nullptr;
  if (type != D3DSBT_ALL || m_recording) return D3DERR_INVALIDCALL;  // the pixel and vertex subsets are not offered
  glStateBlock* b = new (std::nothrow) glStateBlock(this);
  if (!b) return E_OUTOFMEMORY;
  d3d9FullStateMask(b->Mask());
  b->Capture();
  Track(b);
  b->AddRefCount();
  *block = b;
  return D3D_OK;
}
