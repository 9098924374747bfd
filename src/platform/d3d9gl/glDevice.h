// The OpenGL Direct3D 9 device: the same interface as the software device,
// drawn by the GL driver through the context its Direct3D object made. Targets
// are bound to one framebuffer object; Clear is a scissored glClearBuffer per
// rectangle; Present copies the back buffer into the presented image (and into
// the window where there is one). Calls this device does not draw yet answer
// D3DERR_NOTAVAILABLE, so a caller sees the refusal instead of a wrong picture.
#pragma once
#include <epoxy/gl.h>

#include <map>
#include <utility>
#include <vector>

#include "platform/d3d9/d3d9Device.h"
#include "platform/d3d9/d3d9Test.h"
#include "platform/d3d9gl/glContext.h"
#include "platform/d3d9gl/glResource.h"
#include "platform/d3d9gl/glShaderWriter.h"
#include "platform/os/osPresentPacer.h"

class glDirect3D;
class glContext;
class glStateBlock;

struct glObjects {
  using Texture = glTextureBase;
  using VertexBuffer = glVertexBuffer;
  using IndexBuffer = glIndexBuffer;
  using Declaration = glVertexDeclaration;
  using VertexShader = glVertexShader;
  using PixelShader = glPixelShader;
};
using glState = d3d9StateOf<glObjects>;

class glDevice final : public IDirect3DDevice9 {
 public:
  glDevice(glDirect3D* d3d, HWND focusWindow, DWORD behaviour);
  HRESULT Init(const D3DPRESENT_PARAMETERS& params);

  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override;

  HRESULT TestCooperativeLevel() override;
  HRESULT GetDirect3D(IDirect3D9** d3d) override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain9**) override { return Missing(); }
  HRESULT GetSwapChain(UINT, IDirect3DSwapChain9**) override { return Missing(); }
  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
  HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                  const void* dirtyRegion) override;
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;

  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, HANDLE* shared) override;
  HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DCubeTexture9** texture, HANDLE* shared) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             HANDLE* shared) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DIndexBuffer9** buffer, HANDLE* shared) override;
  HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                             DWORD quality, BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared) override;
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                    DWORD quality, BOOL discard, IDirect3DSurface9** surface,
                                    HANDLE* shared) override;
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, HANDLE* shared) override;

  HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                        const POINT* destPoint) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) override;
  HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                      const RECT* destRect, D3DTEXTUREFILTERTYPE filter) override;

  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;

  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) override;

  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
  HRESULT SetClipPlane(DWORD index, const float* plane) override;
  HRESULT GetClipPlane(DWORD index, float* plane) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) override;
  HRESULT BeginStateBlock() override;
  HRESULT EndStateBlock(IDirect3DStateBlock9** block) override;
  HRESULT GetTexture(DWORD sampler, IDirect3DBaseTexture9** texture) override;
  HRESULT SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) override;
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT SetScissorRect(const RECT* rect) override;
  HRESULT GetScissorRect(RECT* rect) override;

  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                               UINT startIndex, UINT primitiveCount) override;

  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                  IDirect3DVertexDeclaration9** declaration) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) override;
  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShaderConstantF(UINT s, const float* d, UINT n) override { return SetConstants(true, 'f', s, d, n); }
  HRESULT GetVertexShaderConstantF(UINT s, float* d, UINT n) override { return GetConstants(true, 'f', s, d, n); }
  HRESULT SetVertexShaderConstantI(UINT s, const int* d, UINT n) override { return SetConstants(true, 'i', s, d, n); }
  HRESULT GetVertexShaderConstantI(UINT s, int* d, UINT n) override { return GetConstants(true, 'i', s, d, n); }
  HRESULT SetVertexShaderConstantB(UINT s, const BOOL* d, UINT n) override { return SetConstants(true, 'b', s, d, n); }
  HRESULT GetVertexShaderConstantB(UINT s, BOOL* d, UINT n) override { return GetConstants(true, 'b', s, d, n); }
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override;
  HRESULT SetStreamSourceFreq(UINT stream, UINT setting) override;
  HRESULT GetStreamSourceFreq(UINT stream, UINT* setting) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override;
  HRESULT GetIndices(IDirect3DIndexBuffer9** buffer) override;
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShaderConstantF(UINT s, const float* d, UINT n) override { return SetConstants(false, 'f', s, d, n); }
  HRESULT GetPixelShaderConstantF(UINT s, float* d, UINT n) override { return GetConstants(false, 'f', s, d, n); }
  HRESULT SetPixelShaderConstantI(UINT s, const int* d, UINT n) override { return SetConstants(false, 'i', s, d, n); }
  HRESULT GetPixelShaderConstantI(UINT s, int* d, UINT n) override { return GetConstants(false, 'i', s, d, n); }
  HRESULT SetPixelShaderConstantB(UINT s, const BOOL* d, UINT n) override { return SetConstants(false, 'b', s, d, n); }
  HRESULT GetPixelShaderConstantB(UINT s, BOOL* d, UINT n) override { return GetConstants(false, 'b', s, d, n); }
  HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override;

  // ---- for the device's own objects and tests ----
  glContext& Context() const;
  bool IsLost() const { return m_lost != Operational; }
  const d3d9DeviceStats& Stats() const { return m_stats; }
  void SetLost(bool lost);
  void Track(glCounted* object);
  void Untrack(glCounted* object);
  // Binds `surface` (a texture-backed one) to the device's reading framebuffer.
  void BindForReading(const glSurface& surface);
  // State blocks: applies the masked parts of a record through the device (or
  // into the block being recorded), or captures them from the device.
  void ApplyState(const glState& from, const d3d9StateMask& mask);
  void CaptureState(glState& into, const d3d9StateMask& mask) const;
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
  enum LostState { Operational, Lost, NotReset };

  ~glDevice();
  static HRESULT Missing() { return D3DERR_NOTAVAILABLE; }
  HRESULT CreateImplicitObjects(const D3DPRESENT_PARAMETERS& params);
  void ReleaseImplicitObjects();
  // Where Set* calls go: the device, or the block being recorded.
  glState& Target();
  d3d9StateMask* Recording();
  void ResetState();
  HRESULT CreateSurface(const d3d9SurfaceDesc& desc, IDirect3DSurface9** surface);
  // Attaches the bound targets to the drawing framebuffer.
  void BindTargets();
  // kind 'f', 'i' or 'b'
  HRESULT SetConstants(bool vertex, char kind, UINT start, const void* data, UINT count);
  HRESULT GetConstants(bool vertex, char kind, UINT start, void* data, UINT count);
  HRESULT CheckDraw(D3DPRIMITIVETYPE type, UINT primitiveCount, UINT& vertexCount) const;
  bool StreamsCover(INT baseVertex, UINT firstVertex, UINT vertexCount, UINT instances) const;
  UINT Instances() const;
  struct Program;
  // The linked program of the bound shader pair, null (reported once) when it cannot be made.
  Program* BoundProgram();
  // Sets GL's state from the device's for a draw; false when nothing may be drawn.
  bool PrepareDraw();
  bool Draw(D3DPRIMITIVETYPE type, UINT count, bool indexed, INT baseVertex, UINT start, UINT instances);
  // Shows the presented image in the window, fitted with black bars, and swaps.
  void ShowInWindow(HWND window);

  ULONG m_refs = 1;
  glDirect3D* m_d3d;
  HWND m_focus;
  DWORD m_behaviour;
  D3DCAPS9 m_caps;
  D3DPRESENT_PARAMETERS m_params = {};
  glSurface* m_backBuffer = nullptr;  // bound
  glSurface* m_autoDepth = nullptr;   // bound
  glSurface* m_colour[d3d9kRenderTargets] = {};
  glSurface* m_depthStencil = nullptr;
  bool m_inScene = false;
  LostState m_lost = Operational;
  d3d9DeviceStats m_stats = {};
  std::vector<glCounted*> m_tracked;
  struct Program {
    GLuint name = 0;
    GLint vsC = -1, vsI = -1, vsB = -1, psC = -1, psI = -1, psB = -1, fix = -1, alpha = -1, clip = -1;
    uint64_t vsSerial = 0, psSerial = 0;  // constants last sent
  };
  glState m_state = {};
  glStateBlock* m_recording = nullptr;  // bound while recorded
  uint64_t m_vsConstSerial = 1, m_psConstSerial = 1;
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

class glStateBlock final : public glRef<IDirect3DStateBlock9> {
 public:
  explicit glStateBlock(glDevice* device) : glRef(device) {}
  ~glStateBlock() override { d3d9ReleaseState(m_state); }
  HRESULT Capture() override {
    m_device->CaptureState(m_state, m_mask);
    return D3D_OK;
  }
  HRESULT Apply() override {
    m_device->ApplyState(m_state, m_mask);
    return D3D_OK;
  }
  glState& State() { return m_state; }
  d3d9StateMask& Mask() { return m_mask; }

 private:
  glState m_state = {};
  d3d9StateMask m_mask = {};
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
