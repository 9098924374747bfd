// The software Direct3D 9 device: resources in memory, the pipeline state in
// plain records (d3d9State.h) that draws will read, state blocks, queries
// answered at once, Clear and the surface copies, swap chains presenting into
// the window stand-in. Draws check their arguments, are counted and drawn by
// the rasteriser (d3d9Raster.h). A test switch makes the device lost so reset
// paths can run.
#pragma once
#include <vector>

#include "platform/d3d9/d3d9State.h"
#include "platform/d3d9/d3d9Test.h"
#include "platform/os/osPresentPacer.h"

class d3d9Direct3D;
class d3d9StateBlock;
class d3d9Query;

class d3d9SwapChain final : public d3d9Ref<IDirect3DSwapChain9> {
 public:
  d3d9SwapChain(d3d9Device* device, const D3DPRESENT_PARAMETERS& params, HWND window);
  ~d3d9SwapChain() override;
  bool CreateBackBuffer();

  HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride, const void* dirtyRegion,
                  DWORD flags) override;
  HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;
  HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* params) override;

  d3d9Surface* BackBuffer() const { return m_backBuffer; }
  // The last presented image as X8R8G8B8, kept for tests (headless or not).
  const std::vector<uint32_t>& LastFrame() const { return m_frame; }
  UINT LastFrameWidth() const { return m_frameWidth; }
  UINT LastFrameHeight() const { return m_frameHeight; }

 private:
  D3DPRESENT_PARAMETERS m_params;
  HWND m_window;
  d3d9Surface* m_backBuffer = nullptr;  // bound
  std::vector<uint32_t> m_frame;
  UINT m_frameWidth = 0, m_frameHeight = 0;
  os::PresentPacer m_pacer;
};


class d3d9Device final : public IDirect3DDevice9 {
 public:
  d3d9Device(d3d9Direct3D* d3d, UINT adapter, HWND focusWindow, DWORD behaviour);
  HRESULT Init(const D3DPRESENT_PARAMETERS& params);

  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT TestCooperativeLevel() override;
  HRESULT GetDirect3D(IDirect3D9** d3d) override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params, IDirect3DSwapChain9** swapChain) override;
  HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) override;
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
  HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count) override;
  HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) override;
  HRESULT GetVertexShaderConstantI(UINT start, int* data, UINT count) override;
  HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override;
  HRESULT SetStreamSourceFreq(UINT stream, UINT setting) override;
  HRESULT GetStreamSourceFreq(UINT stream, UINT* setting) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override;
  HRESULT GetIndices(IDirect3DIndexBuffer9** buffer) override;
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count) override;
  HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) override;
  HRESULT GetPixelShaderConstantI(UINT start, int* data, UINT count) override;
  HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) override;
  HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override;

  // ---- for the device's own objects, the rasteriser and tests ----
  const d3d9State& State() const { return m_state; }
  const d3d9Targets& Targets() const { return m_targets; }
  const D3DCAPS9& Caps() const { return m_caps; }
  const d3d9DeviceStats& Stats() const { return m_stats; }
  d3d9SwapChain* ImplicitSwapChain() const { return m_swapChain; }
  bool IsLost() const { return m_lost != Operational; }
  bool InScene() const { return m_inScene; }
  // The test switch: lost makes the device lost; clearing it lets Reset succeed again.
  void SetLost(bool lost);
  // Samples that passed the depth and stencil tests, counted into every running occlusion query.
  void AddOcclusionSamples(UINT samples);

  // Objects that must be released before Reset (default pool, state blocks, swap chains).
  void Track(d3d9Counted* object);
  void Untrack(d3d9Counted* object);
  void QueryStarted(d3d9Query* query);
  void QueryEnded(d3d9Query* query);

  // State-block support: applies the masked parts of a record through the setters
  // (so an Apply while recording is recorded), or captures them from the device.
  void ApplyState(const d3d9State& from, const d3d9StateMask& mask);
  void CaptureState(d3d9State& into, const d3d9StateMask& mask) const;

 private:
  enum LostState { Operational, Lost, NotReset };

  ~d3d9Device();
  // Where Set* calls go: the device, or the block being recorded.
  d3d9State& Target();
  d3d9StateMask* Recording();
  HRESULT CreateImplicitObjects(const D3DPRESENT_PARAMETERS& params);
  void ReleaseImplicitObjects();  // state, targets, the implicit swap chain and depth buffer
  void ResetState();
  HRESULT CheckPresentParameters(D3DPRESENT_PARAMETERS& params) const;
  HRESULT CreateSurface(const d3d9SurfaceDesc& desc, IDirect3DSurface9** surface);
  template <class T, class I>
  HRESULT Finish(T* object, bool allocated, bool track, I** out);
  template <class T, class I>
  HRESULT BindObject(I* object, T* d3d9State::*slot, bool d3d9StateMask::*recorded);
  // kind 'f', 'i' or 'b'
  HRESULT SetConstants(bool vertex, char kind, UINT start, const void* data, UINT count);
  HRESULT GetConstants(bool vertex, char kind, UINT start, void* data, UINT count);
  HRESULT CheckDraw(D3DPRIMITIVETYPE type, UINT primitiveCount, UINT& vertexCount) const;
  UINT Instances() const;  // of an indexed draw; Direct3D 9 instances no other kind
  bool StreamsCover(INT baseVertex, UINT firstVertex, UINT vertexCount, UINT instances) const;
  // Where a checked draw goes: counted, then drawn.
  void Submit(const d3d9DrawCall& draw);
  // A draw that writes one colour over its whole viewport, done as a fill;
  // false (nothing written) for every other draw.
  bool FillsViewport(const d3d9DrawCall& draw, UINT* samples);

  ULONG m_refs = 1;
  d3d9Direct3D* m_d3d;
  UINT m_adapter;
  HWND m_focus;
  DWORD m_behaviour;
  D3DCAPS9 m_caps;
  D3DPRESENT_PARAMETERS m_params = {};
  d3d9State m_state = {};
  d3d9Targets m_targets = {};
  d3d9StateBlock* m_recording = nullptr;
  d3d9Surface* m_autoDepth = nullptr;  // bound while it exists
  bool m_inScene = false;
  LostState m_lost = Operational;
  d3d9DeviceStats m_stats = {};
  d3d9SwapChain* m_swapChain = nullptr;  // the implicit one, bound
  std::vector<d3d9Counted*> m_tracked;
  std::vector<d3d9Query*> m_runningQueries;
};

class d3d9StateBlock final : public d3d9Ref<IDirect3DStateBlock9> {
 public:
  explicit d3d9StateBlock(d3d9Device* device);
  ~d3d9StateBlock() override;
  HRESULT Capture() override;
  HRESULT Apply() override;

  d3d9State& State() { return m_state; }
  d3d9StateMask& Mask() { return m_mask; }

 private:
  d3d9State m_state = {};
  d3d9StateMask m_mask = {};
};

class d3d9Query final : public d3d9Ref<IDirect3DQuery9> {
 public:
  d3d9Query(d3d9Device* device, D3DQUERYTYPE type);
  ~d3d9Query() override;
  D3DQUERYTYPE GetType() override { return m_type; }
  DWORD GetDataSize() override;
  HRESULT Issue(DWORD flags) override;
  HRESULT GetData(void* data, DWORD size, DWORD flags) override;

  void AddSamples(UINT samples) { m_samples += samples; }

 private:
  D3DQUERYTYPE m_type;
  bool m_running = false;
  UINT m_pendingPolls = 0;  // S_FALSE answers left before the result
  UINT m_samples = 0;
  uint64_t m_timestamp = 0;
};

// Query types this device answers.
bool d3d9QuerySupported(D3DQUERYTYPE type);
