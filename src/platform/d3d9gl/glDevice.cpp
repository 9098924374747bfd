// The GL back end's device life, Present, Clear and the surface copies, under
// the front end shared with the software device (instantiated here). GL state
// is set where a call needs it; nothing is assumed from an earlier call.
#include "platform/d3d9gl/glDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/d3d9/d3d9FrontEndImpl.h"
#include "platform/d3d9gl/glDirect3D.h"
#include "platform/d3d9gl/glStats.h"
#include "platform/os/osWaitLedger.h"
#include "platform/window/wWindow.h"

namespace {

constexpr DWORD kLockableBackBuffer = 0x1;  // D3DPRESENTFLAG_LOCKABLE_BACKBUFFER

GLenum DepthAttachment(const glSurface& s) {
  return (s.Info().flags & d3d9Fmt_Stencil) ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
}

}  // namespace

// ---- creation and teardown ------------------------------------------------------

glDevice::glDevice(glDirect3D* d3d, HWND focusWindow, DWORD behaviour)
    : d3d9FrontEnd(d3d, 0, focusWindow, behaviour), m_gl(d3d) {
  // The creator made the context current.
  m_srgbStorage = epoxy_has_gl_extension("GL_EXT_texture_sRGB_decode");
  m_mirrorClamp = epoxy_gl_version() >= 44 || epoxy_has_gl_extension("GL_ARB_texture_mirror_clamp_to_edge") ||
                  epoxy_has_gl_extension("GL_EXT_texture_mirror_clamp");
}

glContext& glDevice::Context() const { return m_gl->Context(); }

HRESULT glDevice::Init(const D3DPRESENT_PARAMETERS& params) {
  glGenFramebuffers(1, &m_drawFbo);
  glGenFramebuffers(1, &m_readFbo);
  glGenVertexArrays(1, &m_vao);
  glGenSamplers(GLsizei(d3d9kSamplerSlots), m_samplers);
  return Start(params);
}

glDevice::~glDevice() {
  if (!m_params.Windowed) wnd::SetFullScreen(m_params.hDeviceWindow, false);
  Context().UnbindWindow();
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
}

HRESULT glDevice::CreateBackBuffer(const D3DPRESENT_PARAMETERS& params) {
  m_swapWindow = nullptr;  // the interval may have changed: set again at the next frame
  m_swapSet = false;
  const d3d9SurfaceDesc back = {d3d9FindFormat(params.BackBufferFormat), params.BackBufferWidth,
                                params.BackBufferHeight, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT,
                                D3DMULTISAMPLE_NONE, 0, (params.Flags & kLockableBackBuffer) != 0};
  d3d9Rebind(m_backBuffer, new (std::nothrow) glSurface(this, back));
  if (m_backBuffer) Track(m_backBuffer);
  if (!m_backBuffer || !m_backBuffer->Allocate()) return E_OUTOFMEMORY;
  return D3D_OK;
}

// ---- presentation ------------------------------------------------------------------

// The kit makes no extra swap chain, and this device presents one back buffer
// through its context: a request is refused, and said so.
HRESULT glDevice::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params, IDirect3DSwapChain9** swapChain) {
  if (!swapChain || !params) return D3DERR_INVALIDCALL;
  *swapChain = nullptr;
  std::fprintf(stderr, "d3d9gl: additional swap chains are not available on the OpenGL device\n");
  return D3DERR_NOTAVAILABLE;
}

HRESULT glDevice::Present(const RECT* sourceRect, const RECT*, HWND destWindowOverride, const void*) {
  if (!m_backBuffer) return D3DERR_DEVICELOST;  // a reset failed
  if (IsLost()) return D3DERR_DEVICELOST;
  RECT r = m_backBuffer->Bounds();
  if (sourceRect) {
    r = d3d9Intersect(r, *sourceRect);
    if (d3d9IsEmpty(r)) return D3DERR_INVALIDCALL;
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
  const HWND window = destWindowOverride ? destWindowOverride : m_params.hDeviceWindow;
  if (window) ShowInWindow(window);
  // Interval one shows each frame for at least one refresh: the swap waits
  // where the driver took the interval, the pacer where it did not.
  if (Paced()) {
    const UINT hz = m_params.Windowed ? 0 : m_params.FullScreen_RefreshRateInHz;
    os::WaitScope waiting(os::kWaitPresent);
    m_pacer.WaitForRefresh(hz ? hz : wnd::GetRefreshRate(window));
  }
  return D3D_OK;
}

void glDevice::ShowInWindow(HWND window) {
  int width = 0, height = 0;
  if (!Context().BindWindow(window, &width, &height)) {
    // A context that cannot draw into the window (no GL visual there): the
    // frame goes through the window stand-in as the software device's does.
    std::vector<uint32_t> pixels;
    UINT w = 0, h = 0;
    if (wnd::HasDisplay() && ReadPresentedFrame(pixels, w, h))
      wnd::PresentPixels(window, pixels.data(), int(w), int(h), int(w * 4));
    return;
  }
  const int interval = m_params.PresentationInterval == D3DPRESENT_INTERVAL_ONE ? 1 : 0;
  if (window != m_swapWindow || interval != m_swapInterval) {
    m_swapWindow = window;
    m_swapInterval = interval;
    m_swapSet = Context().SetSwapInterval(interval);
  }
  const RECT fit = wnd::FitPicture(int(m_presentedWidth), int(m_presentedHeight), width, height);
  wnd::SetShownPictureSize(window, int(m_presentedWidth), int(m_presentedHeight));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_presented, 0);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDrawBuffer(GL_BACK);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  const bool whole = fit.right - fit.left == width && fit.bottom - fit.top == height;
  if (!whole) {
    const GLfloat black[4] = {0, 0, 0, 1};
    glClearBufferfv(GL_COLOR, 0, black);
  }
  // The window's rows run bottom up; the image's top row first.
  const bool scaled = fit.right - fit.left != GLint(m_presentedWidth) || fit.bottom - fit.top != GLint(m_presentedHeight);
  glBlitFramebuffer(0, 0, GLint(m_presentedWidth), GLint(m_presentedHeight), fit.left, height - fit.top, fit.right,
                    height - fit.bottom, GL_COLOR_BUFFER_BIT, scaled ? GL_LINEAR : GL_NEAREST);
  os::WaitScope waiting(os::kWaitGraphics);  // with the driver's vsync, the refresh too
  Context().SwapWindow();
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
  {
    os::WaitScope waiting(os::kWaitGraphics);  // the drawing queued before it finishes first
    glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
  }
  for (uint32_t& p : pixels) p |= 0xFF000000u;
  return true;
}

HRESULT glDevice::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (swapChain != 0 || index != 0 || !m_backBuffer) return D3DERR_INVALIDCALL;
  return d3d9Hand(m_backBuffer, surface);
}

// ---- copies -------------------------------------------------------------------------

HRESULT glDevice::CopyUpdate(glSurface& src, const RECT& r, glSurface& dst, POINT p) {
  if (!dst.Texture()) return D3DERR_INVALIDCALL;  // a plain default-pool surface: not a copy Direct3D makes
  const d3d9FormatInfo& info = src.Info();
  const RECT target = {p.x, p.y, p.x + (r.right - r.left), p.y + (r.bottom - r.top)};
  const uint8_t* from = src.Bits() + size_t(UINT(r.top) / info.blockSize) * src.Pitch() +
                        size_t(UINT(r.left) / info.blockSize) * info.bytes;
  dst.WriteTextureRect(target, from, src.Pitch());
  return D3D_OK;
}

void glDevice::CopyDepth(glSurface& src, glSurface& dst) {
  BindForReading(src);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFbo);
  for (UINT i = 0; i < d3d9kRenderTargets; ++i)
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, 0, 0);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, DepthAttachment(dst), GL_TEXTURE_2D, dst.Texture(), 0);
  glDisable(GL_SCISSOR_TEST);
  glDepthMask(GL_TRUE);
  glStencilMask(0xFFFFFFFFu);
  const GLbitfield bits = GL_DEPTH_BUFFER_BIT | ((src.Info().flags & d3d9Fmt_Stencil) ? GL_STENCIL_BUFFER_BIT : 0);
  glBlitFramebuffer(0, 0, GLint(src.Width()), GLint(src.Height()), 0, 0, GLint(dst.Width()), GLint(dst.Height()), bits,
                    GL_NEAREST);
  glCountClears(1);
}

HRESULT glDevice::CopyStretched(glSurface& src, const RECT& sr, glSurface& dst, const RECT& dr,
                                D3DTEXTUREFILTERTYPE filter, bool sameSize) {
  const d3d9FormatInfo &si = src.Info(), &di = dst.Info();
  if (!src.Texture() || !dst.Texture()) {
    // Plain surfaces live in memory: the same format moves as bytes.
    if (&si != &di || !sameSize) return D3DERR_NOTAVAILABLE;
    std::vector<uint8_t> whole;
    const uint8_t* from = src.Bits();
    if (src.Texture()) {
      whole.resize(size_t(src.Pitch()) * d3d9BlockRows(si, src.Height()));
      src.ReadTexture(whole.data());
      from = whole.data();
    }
    from += size_t(UINT(sr.top) / si.blockSize) * src.Pitch() + size_t(UINT(sr.left) / si.blockSize) * si.bytes;
    if (dst.Texture()) {
      dst.WriteTextureRect(dr, from, src.Pitch());
    } else {
      const UINT rows = d3d9BlockRows(si, UINT(sr.bottom - sr.top)), bytes = d3d9RowBytes(si, UINT(sr.right - sr.left));
      uint8_t* to = dst.Bits() + size_t(UINT(dr.top) / si.blockSize) * dst.Pitch() +
                    size_t(UINT(dr.left) / si.blockSize) * si.bytes;
      for (UINT y = 0; y < rows; ++y) std::memcpy(to + size_t(y) * dst.Pitch(), from + size_t(y) * src.Pitch(), bytes);
    }
    return D3D_OK;
  }
  BindForReading(src);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFbo);
  for (UINT i = 0; i < d3d9kRenderTargets; ++i)
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, i ? GL_TEXTURE_2D : dst.Target(),
                           i ? 0 : dst.Texture(), i ? 0 : dst.Level());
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

// ---- framebuffers and Clear ------------------------------------------------------------

void glDevice::BindTargets() {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFbo);
  GLenum buffers[d3d9kRenderTargets];
  for (UINT i = 0; i < d3d9kRenderTargets; ++i) {
    const GLuint texture = m_targets.colour[i] ? m_targets.colour[i]->Texture() : 0;
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i,
                           m_targets.colour[i] ? m_targets.colour[i]->Target() : GL_TEXTURE_2D, texture,
                           m_targets.colour[i] ? m_targets.colour[i]->Level() : 0);
    buffers[i] = texture ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
  }
  glDrawBuffers(d3d9kRenderTargets, buffers);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  if (m_targets.depthStencil)
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, DepthAttachment(*m_targets.depthStencil), GL_TEXTURE_2D,
                           m_targets.depthStencil->Texture(), 0);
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

void glDevice::ClearArea(const RECT& area, DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                         DWORD stencil) {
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
    if (m_targets.colour[t]) {
      d3d9Colour c = d3d9ColourFromARGB(colour);
      uint8_t texel[16];
      const D3DFORMAT format = m_targets.colour[t]->Format();
      d3d9EncodePixels(format, &c, 1, texel);
      d3d9DecodePixels(format, texel, 1, &c);
      rgba[t][0] = c.r, rgba[t][1] = c.g, rgba[t][2] = c.b, rgba[t][3] = c.a;
    }
  const GLfloat depthValue = z;
  const GLint stencilValue = GLint(stencil & 0xFF);
  for (DWORD i = 0; i < std::max<DWORD>(count, 1); ++i) {
    const RECT r = count ? d3d9Intersect(area, {rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2}) : area;
    if (d3d9IsEmpty(r)) continue;
    glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
    if (flags & D3DCLEAR_TARGET)
      for (UINT t = 0; t < d3d9kRenderTargets; ++t)
        if (m_targets.colour[t]) glClearBufferfv(GL_COLOR, GLint(t), rgba[t]);
    if ((flags & D3DCLEAR_ZBUFFER) && (flags & D3DCLEAR_STENCIL))
      glClearBufferfi(GL_DEPTH_STENCIL, 0, depthValue, stencilValue);
    else if (flags & D3DCLEAR_ZBUFFER)
      glClearBufferfv(GL_DEPTH, 0, &depthValue);
    else if (flags & D3DCLEAR_STENCIL)
      glClearBufferiv(GL_STENCIL, 0, &stencilValue);
  }
  glCountClears(std::max<DWORD>(count, 1));
}

template class d3d9FrontEnd<glDevice, glKinds>;
