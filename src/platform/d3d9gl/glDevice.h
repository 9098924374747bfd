// The OpenGL Direct3D 9 device: the same interface as the software device,
// drawn by the GL driver through the context its Direct3D object made. Targets
// are bound to one framebuffer object; Clear is a scissored glClearBuffer per
// rectangle; Present copies the back buffer into the presented image (and into
// the window where there is one). Argument checks, state and resource
// bookkeeping are the front end's (d3d9FrontEnd.h), shared with the software
// device; this file's class is the GL back end under it.
#pragma once
#include <epoxy/gl.h>

#include <map>
#include <utility>
#include <vector>

#include "platform/d3d9/d3d9FrontEnd.h"
#include "platform/d3d9/d3d9Test.h"
#include "platform/d3d9gl/glContext.h"
#include "platform/d3d9gl/glResource.h"
#include "platform/d3d9gl/glShaderWriter.h"
#include "platform/os/osPresentPacer.h"

class glDirect3D;
class glContext;

struct glObjects {
  using Texture = glTextureBase;
  using VertexBuffer = glVertexBuffer;
  using IndexBuffer = glIndexBuffer;
  using Declaration = glVertexDeclaration;
  using VertexShader = glVertexShader;
  using PixelShader = glPixelShader;
};
using glState = d3d9StateOf<glObjects>;

class glQuery;
// The OpenGL device's classes, as the front end and state record name them.
struct glKinds : glObjects {
  using Objects = glObjects;
  using Device = glDevice;
  using Counted = glCounted;
  template <class I>
  using Ref = glRef<I>;
  using Surface = glSurface;
  using Texture2D = glTexture;
  using CubeTexture = glCubeTexture;
  using Query = glQuery;
  static constexpr bool kCountConstantChanges = true;  // constants are sent to a program only when changed
  static glSurface* AsSurface(IDirect3DSurface9* s) { return glAsSurface(s); }
  static glTextureBase* AsTexture(IDirect3DBaseTexture9* t) { return glAsTexture(t); }
};
using glStateBlock = d3d9StateBlockOf<glKinds>;

class glDevice final : public d3d9FrontEnd<glDevice, glKinds> {
 public:
  glDevice(glDirect3D* d3d, HWND focusWindow, DWORD behaviour);
  HRESULT Init(const D3DPRESENT_PARAMETERS& params);

  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params, IDirect3DSwapChain9** swapChain) override;
  HRESULT GetSwapChain(UINT, IDirect3DSwapChain9**) override { return D3DERR_NOTAVAILABLE; }
  HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                  const void* dirtyRegion) override;
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;

  // ---- for the device's own objects and tests ----
  static void Dispose(d3d9CountedOf<glDevice>* object) { delete object; }
  // Before a call reads or writes GL objects (the front end's and the resources' hook).
  void Settle() { Context().MakeCurrent(); }
  glContext& Context() const;
  // Binds `surface` (a texture-backed one) to the device's reading framebuffer.
  void BindForReading(const glSurface& surface);
  // Whether a surface or texture of the format and usage is stored in its sRGB
  // twin: formats Direct3D reads as sRGB, when the context can read them both
  // ways; render targets only where Direct3D also writes the format as sRGB.
  bool StoresSrgb(const d3d9FormatInfo& info, DWORD usage) const {
    return m_srgbStorage && (info.flags & d3d9Fmt_SrgbRead) &&
           (!(usage & D3DUSAGE_RENDERTARGET) || (info.flags & d3d9Fmt_SrgbWrite));
  }
  // A deleted shader's programs go from the cache.
  void ForgetShader(uint64_t serial);
  // The last presented image as X8R8G8B8; false before the first Present.
  bool ReadPresentedFrame(std::vector<uint32_t>& pixels, UINT& width, UINT& height);
  // How presents keep to the display: the swap interval the driver reports for
  // the window (-1 where none was set: no frame shown in a window yet, or the
  // driver refused), and whether the pacer waits instead.
  int SwapInterval() const { return m_swapWindow && m_swapSet ? Context().SwapInterval() : -1; }
  bool Paced() const { return m_params.PresentationInterval == D3DPRESENT_INTERVAL_ONE && !m_swapSet; }

 private:
  friend class d3d9FrontEnd<glDevice, glKinds>;
  ~glDevice() override;

  // ---- the back end the front end calls ----
  void Current() { Context().MakeCurrent(); }
  bool AcceptsFormat(D3DFORMAT format) const { return glFindFormat(format) != nullptr; }
  // A shader the GLSL writer cannot translate is refused (and reported) when it is made.
  template <class Shader>
  bool Accepts(Shader& shader) const { return Translatable(shader.Program()); }
  static bool Translatable(const sh::ShaderProgram& program);
  HRESULT CreateBackBuffer(const D3DPRESENT_PARAMETERS& params);
  void ReleaseBackBuffer() { d3d9Rebind<glSurface>(m_backBuffer, nullptr); }
  glSurface* BackBuffer() const { return m_backBuffer; }
  void ForgetRunningQueries() {}
  void ClearArea(const RECT& area, DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                 DWORD stencil);
  HRESULT CopyUpdate(glSurface& src, const RECT& rect, glSurface& dst, POINT point);
  void CopyTargetData(glSurface& src, glSurface& dst) { src.ReadTexture(dst.Bits()); }
  void CopyDepth(glSurface& src, glSurface& dst);
  HRESULT CopyStretched(glSurface& src, const RECT& srcRect, glSurface& dst, const RECT& dstRect,
                        D3DTEXTUREFILTERTYPE filter, bool sameSize);
  // A checked and counted draw; a shader pair the driver cannot link is refused.
  HRESULT Submit(const d3d9DrawCall& draw);

  // Attaches the bound targets to the drawing framebuffer.
  void BindTargets();
  struct Program;
  // The linked program of the bound shader pair, null (reported once) when it cannot be made.
  Program* BoundProgram();
  // Sets GL's state from the device's for a draw; false when nothing may be drawn.
  bool PrepareDraw();
  // Shows the presented image in the window, fitted with black bars, and swaps.
  void ShowInWindow(HWND window);

  glDirect3D* m_gl;
  bool m_srgbStorage = false;         // the context reads sRGB textures with and without decoding
  bool m_mirrorClamp = false;         // the context has GL_MIRROR_CLAMP_TO_EDGE
  glSurface* m_backBuffer = nullptr;  // bound
  struct Program {
    GLuint name = 0;
    GLint vsC = -1, vsI = -1, vsB = -1, psC = -1, psI = -1, psB = -1, fix = -1, alpha = -1, clip = -1;
    uint64_t vsSerial = 0, psSerial = 0;  // constants last sent
  };
  std::map<std::pair<uint64_t, uint64_t>, Program> m_programs;
  GLuint m_vao = 0;
  GLuint m_samplers[d3d9kSamplerSlots] = {};
  GLuint m_drawFbo = 0, m_readFbo = 0;
  GLuint m_presented = 0;  // a copy of the last presented back buffer, RGBA8
  UINT m_presentedWidth = 0, m_presentedHeight = 0;
  HWND m_swapWindow = nullptr;  // the window the swap interval was set for
  int m_swapInterval = -1;
  bool m_swapSet = false;       // the driver took the swap interval
  os::PresentPacer m_pacer;
};

class glQuery final : public glRef<IDirect3DQuery9> {
 public:
  glQuery(glDevice* device, D3DQUERYTYPE type);
  ~glQuery() override;
  D3DQUERYTYPE GetType() override { return m_type; }
  DWORD GetDataSize() override;
  HRESULT Issue(DWORD flags) override;
  HRESULT GetData(void* data, DWORD size, DWORD flags) override;

 private:
  D3DQUERYTYPE m_type;
  GLuint m_query = 0;
  GLsync m_fence = nullptr;
  bool m_running = false;
  bool m_issued = false;
};
