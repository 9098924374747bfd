// The OpenGL Direct3D 9 device: the same interface as the software device,
// drawn by the GL driver through the context its Direct3D object made. Targets
// are bound to one framebuffer object; Clear is a scissored glClearBuffer per
// rectangle; Present copies the back buffer into the presented image (and into
// the window where there is one). Calls this device does not draw yet answer
// D3DERR_NOTAVAILABLE, so a caller sees the refusal instead of a wrong picture.
#pragma once
#include <epoxy/gl.h>

#include <vector>

#include "platform/d3d9/d3d9State.h"
#include "platform/d3d9/d3d9Test.h"
#include "platform/d3d9gl/glSurface.h"

class glDirect3D;
class glContext;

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

  HRESULT CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9**, HANDLE*) override {
    return Missing();
  }
  HRESULT CreateCubeTexture(UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DCubeTexture9**, HANDLE*) override {
    return Missing();
  }
  HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9**, HANDLE*) override {
    return Missing();
  }
  HRESULT CreateIndexBuffer(UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer9**, HANDLE*) override {
    return Missing();
  }
  HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                             DWORD quality, BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared) override;
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                    DWORD quality, BOOL discard, IDirect3DSurface9** surface,
                                    HANDLE* shared) override;
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, HANDLE* shared) override;

  HRESULT UpdateSurface(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const POINT*) override {
    return Missing();
  }
  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) override;
  HRESULT StretchRect(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const RECT*,
                      D3DTEXTUREFILTERTYPE) override {
    return Missing();
  }

  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;

  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) override;

  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
  HRESULT SetClipPlane(DWORD, const float*) override { return Missing(); }
  HRESULT GetClipPlane(DWORD, float*) override { return Missing(); }
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9**) override { return Missing(); }
  HRESULT BeginStateBlock() override { return Missing(); }
  HRESULT EndStateBlock(IDirect3DStateBlock9**) override { return Missing(); }
  HRESULT GetTexture(DWORD, IDirect3DBaseTexture9**) override { return Missing(); }
  HRESULT SetTexture(DWORD, IDirect3DBaseTexture9*) override { return Missing(); }
  HRESULT GetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD*) override { return Missing(); }
  HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return Missing(); }
  HRESULT SetScissorRect(const RECT* rect) override;
  HRESULT GetScissorRect(RECT* rect) override;

  HRESULT DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT) override { return Missing(); }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT) override { return Missing(); }

  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9*, IDirect3DVertexDeclaration9**) override {
    return Missing();
  }
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9*) override { return Missing(); }
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9**) override { return Missing(); }
  HRESULT CreateVertexShader(const DWORD*, IDirect3DVertexShader9**) override { return Missing(); }
  HRESULT SetVertexShader(IDirect3DVertexShader9*) override { return Missing(); }
  HRESULT GetVertexShader(IDirect3DVertexShader9**) override { return Missing(); }
  HRESULT SetVertexShaderConstantF(UINT, const float*, UINT) override { return Missing(); }
  HRESULT GetVertexShaderConstantF(UINT, float*, UINT) override { return Missing(); }
  HRESULT SetVertexShaderConstantI(UINT, const int*, UINT) override { return Missing(); }
  HRESULT GetVertexShaderConstantI(UINT, int*, UINT) override { return Missing(); }
  HRESULT SetVertexShaderConstantB(UINT, const BOOL*, UINT) override { return Missing(); }
  HRESULT GetVertexShaderConstantB(UINT, BOOL*, UINT) override { return Missing(); }
  HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer9*, UINT, UINT) override { return Missing(); }
  HRESULT GetStreamSource(UINT, IDirect3DVertexBuffer9**, UINT*, UINT*) override { return Missing(); }
  HRESULT SetStreamSourceFreq(UINT, UINT) override { return Missing(); }
  HRESULT GetStreamSourceFreq(UINT, UINT*) override { return Missing(); }
  HRESULT SetIndices(IDirect3DIndexBuffer9*) override { return Missing(); }
  HRESULT GetIndices(IDirect3DIndexBuffer9**) override { return Missing(); }
  HRESULT CreatePixelShader(const DWORD*, IDirect3DPixelShader9**) override { return Missing(); }
  HRESULT SetPixelShader(IDirect3DPixelShader9*) override { return Missing(); }
  HRESULT GetPixelShader(IDirect3DPixelShader9**) override { return Missing(); }
  HRESULT SetPixelShaderConstantF(UINT, const float*, UINT) override { return Missing(); }
  HRESULT GetPixelShaderConstantF(UINT, float*, UINT) override { return Missing(); }
  HRESULT SetPixelShaderConstantI(UINT, const int*, UINT) override { return Missing(); }
  HRESULT GetPixelShaderConstantI(UINT, int*, UINT) override { return Missing(); }
  HRESULT SetPixelShaderConstantB(UINT, const BOOL*, UINT) override { return Missing(); }
  HRESULT GetPixelShaderConstantB(UINT, BOOL*, UINT) override { return Missing(); }
  HRESULT CreateQuery(D3DQUERYTYPE, IDirect3DQuery9**) override { return Missing(); }

  // ---- for the device's own objects and tests ----
  glContext& Context() const;
  bool IsLost() const { return m_lost != Operational; }
  const d3d9DeviceStats& Stats() const { return m_stats; }
  void SetLost(bool lost);
  void Track(glCounted* object);
  void Untrack(glCounted* object);
  // Binds `surface` (a texture-backed one) to the device's reading framebuffer.
  void BindForReading(const glSurface& surface);
  // The last presented image as X8R8G8B8; false before the first Present.
  bool ReadPresentedFrame(std::vector<uint32_t>& pixels, UINT& width, UINT& height);

 private:
  enum LostState { Operational, Lost, NotReset };

  ~glDevice();
  static HRESULT Missing() { return D3DERR_NOTAVAILABLE; }
  HRESULT CreateImplicitObjects(const D3DPRESENT_PARAMETERS& params);
  void ReleaseImplicitObjects();
  void ResetState();
  HRESULT CreateSurface(const d3d9SurfaceDesc& desc, IDirect3DSurface9** surface);
  // Attaches the bound targets to the drawing framebuffer.
  void BindTargets();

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
  DWORD m_renderState[D3DRS_COUNT] = {};
  D3DVIEWPORT9 m_viewport = {};
  RECT m_scissor = {};
  bool m_inScene = false;
  LostState m_lost = Operational;
  d3d9DeviceStats m_stats = {};
  std::vector<glCounted*> m_tracked;
  GLuint m_drawFbo = 0, m_readFbo = 0;
  GLuint m_presented = 0;  // a copy of the last presented back buffer, RGBA8
  UINT m_presentedWidth = 0, m_presentedHeight = 0;
};
