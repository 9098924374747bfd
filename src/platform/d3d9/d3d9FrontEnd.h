// The half of a Direct3D 9 device that does not draw, shared by the software
// and OpenGL devices: argument checks, the state record and its recording into
// state blocks, constants, targets, scenes, the lost/reset cycle and resource
// bookkeeping. A device derives from d3d9FrontEnd<Device, Kinds> (Kinds names its
// resource classes) and supplies the narrow back end the front end calls
// statically: the implicit objects, Clear, the surface copies and draws.
// The back end's hooks (the front end is its friend):
//   Current()          before an object is made, Clear and copies (the OpenGL device makes its
//                      context current; the software device's clears and copies order themselves)
//   Settle()           before Reset and texture locks (the software device
//                      finishes queued draws; the OpenGL device makes its context current)
//   AcceptsFormat(f), Accepts(shader)   what the back end can hold beyond Direct3D's checks
//   CreateBackBuffer(params) (after the front end took the parameters and the window),
//   ReleaseBackBuffer(), BackBuffer(), ForgetRunningQueries(), static Dispose(object)
//   ClearArea(...), CopyUpdate(...), CopyTargetData(...), CopyDepth(...), CopyStretched(...)
//   Submit(draw)       a checked draw, counted already
// Definitions are in d3d9FrontEndImpl.h, instantiated once by each device.
#pragma once
#include <vector>

#include "platform/d3d9/d3d9State.h"
#include "platform/d3d9/d3d9Test.h"

// A state block: a state record and the mask of what it holds.
template <class Kinds>
class d3d9StateBlockOf final : public Kinds::template Ref<IDirect3DStateBlock9> {
 public:
  explicit d3d9StateBlockOf(typename Kinds::Device* device) : Kinds::template Ref<IDirect3DStateBlock9>(device) {}
  ~d3d9StateBlockOf() override { d3d9ReleaseState(m_state); }
  HRESULT Capture() override {
    this->m_device->CaptureState(m_state, m_mask);
    return D3D_OK;
  }
  HRESULT Apply() override {
    this->m_device->ApplyState(m_state, m_mask);
    return D3D_OK;
  }
  d3d9StateOf<typename Kinds::Objects>& State() { return m_state; }
  d3d9StateMask& Mask() { return m_mask; }

 private:
  d3d9StateOf<typename Kinds::Objects> m_state = {};
  d3d9StateMask m_mask = {};
};

template <class Device, class Kinds>
class d3d9FrontEnd : public IDirect3DDevice9 {
 public:
  using StateRecord = d3d9StateOf<typename Kinds::Objects>;
  using Surface = typename Kinds::Surface;
  using TargetRecord = d3d9TargetsOf<Surface>;
  using StateBlock = d3d9StateBlockOf<Kinds>;
  using Counted = typename Kinds::Counted;

  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override;

  HRESULT TestCooperativeLevel() override;
  HRESULT GetDirect3D(IDirect3D9** d3d) override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;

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
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                  IDirect3DVertexDeclaration9** declaration) override;
  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
  HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override;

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

  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) override;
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
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShaderConstantF(UINT s, const float* d, UINT n) override { return SetConstants(false, 'f', s, d, n); }
  HRESULT GetPixelShaderConstantF(UINT s, float* d, UINT n) override { return GetConstants(false, 'f', s, d, n); }
  HRESULT SetPixelShaderConstantI(UINT s, const int* d, UINT n) override { return SetConstants(false, 'i', s, d, n); }
  HRESULT GetPixelShaderConstantI(UINT s, int* d, UINT n) override { return GetConstants(false, 'i', s, d, n); }
  HRESULT SetPixelShaderConstantB(UINT s, const BOOL* d, UINT n) override { return SetConstants(false, 'b', s, d, n); }
  HRESULT GetPixelShaderConstantB(UINT s, BOOL* d, UINT n) override { return GetConstants(false, 'b', s, d, n); }

  // ---- for the device's own objects, its back end and tests ----
  const StateRecord& State() const { return m_state; }
  const TargetRecord& Targets() const { return m_targets; }
  const D3DCAPS9& Caps() const { return m_caps; }
  const d3d9DeviceStats& Stats() const { return m_stats; }
  bool IsLost() const { return m_lost != Operational; }
  bool InScene() const { return m_inScene; }
  // The test switch: lost makes the device lost; clearing it lets Reset succeed again.
  void SetLost(bool lost);
  // Objects that must be released before Reset (default pool, state blocks, swap chains).
  void Track(Counted* object);
  void Untrack(Counted* object);
  // State blocks: applies the masked parts of a record through the setters
  // (so an Apply while recording is recorded), or captures them from the device.
  void ApplyState(const StateRecord& from, const d3d9StateMask& mask);
  void CaptureState(StateRecord& into, const d3d9StateMask& mask) const;

 protected:
  enum LostState { Operational, Lost, NotReset };

  d3d9FrontEnd(IDirect3D9* d3d, UINT adapter, HWND focusWindow, DWORD behaviour);
  virtual ~d3d9FrontEnd();
  // Checks the presentation parameters, makes the implicit objects and sets the initial state.
  HRESULT Start(const D3DPRESENT_PARAMETERS& params);
  // The back buffer (through the back end's hooks) and the automatic depth buffer.
  HRESULT CreateImplicitObjects(const D3DPRESENT_PARAMETERS& params);
  void ReleaseImplicitObjects();  // state, targets, the back buffer and the automatic depth buffer
  void ResetState();
  // Where Set* calls go: the device, or the block being recorded.
  StateRecord& Target() { return m_recording ? m_recording->State() : m_state; }
  d3d9StateMask* Recording() { return m_recording ? &m_recording->Mask() : nullptr; }
  // Hands a new object to the caller once its memory exists; a failure frees it.
  template <class T, class I>
  HRESULT Finish(T* object, bool allocated, bool track, I** out);

  ULONG m_refs = 1;
  IDirect3D9* m_d3d;
  HWND m_focus;
  DWORD m_behaviour;
  D3DCAPS9 m_caps;
  D3DPRESENT_PARAMETERS m_params = {};
  StateRecord m_state = {};
  TargetRecord m_targets = {};
  StateBlock* m_recording = nullptr;  // bound while recorded
  Surface* m_autoDepth = nullptr;     // bound while it exists
  bool m_inScene = false;
  LostState m_lost = Operational;
  d3d9DeviceStats m_stats = {};
  std::vector<Counted*> m_tracked;
  // Bumped whenever shader constants may have changed, for back ends that
  // send constants only when they did (Kinds::kCountConstantChanges).
  uint64_t m_vsConstSerial = 1, m_psConstSerial = 1;

 private:
  Device& Self() { return *static_cast<Device*>(this); }
  HRESULT CreateSurface(const d3d9SurfaceDesc& desc, IDirect3DSurface9** surface);
  template <class T, class I>
  HRESULT BindObject(I* object, T* StateRecord::*slot, bool d3d9StateMask::*recorded);
  template <class T, class I>
  HRESULT CreateShader(const DWORD* function, bool vertex, I** shader);
  // kind 'f', 'i' or 'b'
  HRESULT SetConstants(bool vertex, char kind, UINT start, const void* data, UINT count);
  HRESULT GetConstants(bool vertex, char kind, UINT start, void* data, UINT count);
  HRESULT CheckDraw(D3DPRIMITIVETYPE type, UINT primitiveCount, UINT& vertexCount) const;
  UINT Instances() const;  // of an indexed draw; Direct3D 9 instances no other kind
  bool StreamsCover(INT baseVertex, UINT firstVertex, UINT vertexCount, UINT instances) const;
  void ConstantsChanged();
};

// Checks presentation parameters as Direct3D 9 does and fills in what a
// windowed caller left zero (the window's client size, the desktop format).
HRESULT d3d9CheckPresentParameters(D3DPRESENT_PARAMETERS& params);

// Query types both devices answer.
bool d3d9QuerySupported(D3DQUERYTYPE type);
// Bytes of a query type's result, and GetData's answer of a ready result
// (no data with size 0 is a poll).
DWORD d3d9QueryDataSize(D3DQUERYTYPE type);
HRESULT d3d9HandQueryResult(D3DQUERYTYPE type, uint64_t value, void* data, DWORD size);
