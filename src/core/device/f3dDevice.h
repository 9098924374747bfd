// The Direct3D 9 device layer: f3dSystem wraps the Direct3D interface (adapters,
// display modes, caps, device creation) and f3dDevice is the one device every
// drawing subsystem uses. Callers bind objects into the device's fields and set
// dirty bits; only draws and clears reach Direct3D, through two flushes that
// skip every value Direct3D already holds. Frames are BeginScene (with
// lost-device recovery: default-pool objects are released and re-made on next
// use), EndScene and Present with a one-frame throttle on an event query.
#pragma once
#include <cstdint>

#include "core/device/f3dBuffer.h"
#include "core/device/f3dFormat.h"
#include "core/device/f3dObject.h"
#include "core/device/f3dShader.h"
#include "core/device/f3dState.h"
#include "core/device/f3dSurface.h"
#include "core/runtime/OrderedMap.h"
#include "core/runtime/fString.h"
#include "platform/wintypes.h"

struct IDirect3D9;
struct IDirect3DDevice9;
struct IDirect3DSurface9;
struct IDirect3DQuery9;
class JobList;
struct fThreadRecord;

// The device layer's own copy of the processor's SIMD level, set before the
// entry function.
extern int g_f3dDeviceSimdLevel;

struct f3dDisplayMode {
  uint32_t format;
  uint32_t width;
  uint32_t height;
  float aspect;
  uint32_t refreshRate;
  uint8_t flags;
};

struct f3dDeviceParams {
  uint32_t backBufferFormat;
  uint32_t width;
  uint32_t height;
  uint32_t multisample;  // 0 none, n: non-maskable with quality n-1
  uint32_t displayFormat;
  uint32_t displayWidth;
  uint32_t displayHeight;
  uint32_t refreshRate;
  uint8_t vsync;
  uint8_t windowed;
  HWND window;
};

// Filled for the device's adapter at creation; the fixed words keep their
// values though nothing in this layer reads them.
struct f3dDeviceCaps {
  uint32_t adapter;
  uint32_t fixed126, fixed62, fixed6;
  uint32_t querySupport;  // bit 0 event queries, bit 1 occlusion queries
  uint32_t zero0;
  uint32_t maxAnisotropy;
  uint32_t maxTextureWidth, maxTextureHeight;
  uint32_t maxVolumeExtent;
  uint32_t userClipPlanes;
  uint32_t scissorTest;
  uint32_t renderTargets;
  uint32_t streams;
  int32_t minusOne;
  uint32_t zero1;
  uint32_t pixelShaderVersion, pixelSamplers, pixelIntConstants, pixelBoolConstants, pixelFloatConstants;
  uint32_t vertexShaderVersion, vertexSamplers, vertexIntConstants, vertexBoolConstants, vertexFloatConstants;
  uint32_t zero2;
  uint32_t maxVertexIndex;
  uint32_t maxPrimitiveCount;
  uint8_t fullScreenGamma;
  uint8_t r32fMultisample;
  uint8_t alphaToCoverage;
  uint8_t one;
  uint8_t zero3;
  uint8_t independentWriteMasks;
  uint8_t separateAlphaBlend;
  uint8_t vertexShader30;  // hardware instancing
};
static_assert(sizeof(f3dDeviceCaps) == 29 * 4 + 8, "caps record: 29 words and 8 bytes");

// The device's second interface.
class f3dDeviceStats {
 public:
  virtual ~f3dDeviceStats() = default;
  virtual uint32_t MemoryTotal() = 0;
  virtual uint32_t MemoryPeak() = 0;
  virtual void ResetPeak() = 0;
  virtual void StartCounting() = 0;
  virtual uint32_t StopCounting() = 0;
};

// Query kinds.
constexpr uint32_t kF3dQueryEvent = 0;
constexpr uint32_t kF3dQueryOcclusion = 1;
constexpr uint32_t kF3dQueryTimestamp = 4;
constexpr uint32_t kF3dQueryTimestampDisjoint = 5;

class f3dQuery final : public f3dRefCounted {
 public:
  ~f3dQuery() override;
  void Begin();
  void End();
  // 0 done (the value in *out when given), 1 not yet, 2 not issued, no
  // Direct3D query, or failed.
  uint32_t GetResult(uint64_t* out, bool flush);
  uint8_t Kind() const { return m_kind; }
  IDirect3DQuery9* DeviceQuery() const { return m_query; }

 private:
  friend class f3dDevice;
  f3dQuery(f3dDevice* device, uint8_t kind) : m_link(this), m_device(device), m_kind(kind) {}
  bool CreateDeviceQuery();

  f3dLink m_link;
  f3dDevice* m_device;
  uint8_t m_kind;
  uint8_t m_issued = 0;
  uint8_t m_zero = 0;
  IDirect3DQuery9* m_query = nullptr;
};

class f3dDevice;

class f3dSystem final : public f3dRefCounted {
 public:
  // Null when Direct3D 9 is absent or memory runs out. Starts the shared name table.
  static f3dSystem* Create();
  ~f3dSystem() override;

  uint32_t AdapterCount() const { return m_adapterCount; }
  bool GetDisplayMode(uint32_t adapter, int32_t index, f3dDisplayMode* out);
  bool GetDeviceCaps(uint32_t adapter, f3dDeviceCaps* out);
  void SelectAdapter(uint32_t adapter);
  // Null on failure, with the reasons in the error text.
  f3dDevice* CreateDevice(uint32_t adapter, HWND focusWindow, const f3dDeviceParams& params, void* workSource,
                          bool changeDisplay);
  const fString& ErrorText() const { return m_errorText; }
  IDirect3D9* Direct3D() const { return m_d3d; }
  uint32_t Vendor() const { return m_vendor; }
  uint32_t DeclTypes() const { return m_declTypes; }

 private:
  explicit f3dSystem(IDirect3D9* d3d);
  IDirect3D9* m_d3d;
  uint32_t m_adapterCount = 0;
  uint32_t m_declTypes = 0;
  int32_t m_selectedAdapter = -1;
  uint32_t m_vendor = 0;  // 1 NVIDIA, 2 ATI, 0 others
  fString m_errorText;
};

// Test seam: the next `count` device objects fail to allocate.
void f3dFailDeviceAllocations(int count);

struct f3dViewport {
  uint32_t x, y, width, height;
  float minZ, maxZ;
};

// Target dirty bits.
constexpr uint32_t kF3dTargetColour = 0x0F;  // bits 0-3, one per colour target
constexpr uint32_t kF3dTargetDepth = 0x10;
constexpr uint32_t kF3dTargetViewport = 0x20;
constexpr uint32_t kF3dTargetScissor = 0x40;
// State dirty bits: 0-15 pixel samplers, 16-19 vertex samplers.
constexpr uint32_t kF3dStateVertexShaderChanged = 1u << 21;
constexpr uint32_t kF3dStateClipPlanes = 1u << 22;
constexpr uint32_t kF3dStateRaster = 1u << 23;
constexpr uint32_t kF3dStateBlend = 1u << 24;
constexpr uint32_t kF3dStateDepthStencil = 1u << 25;
constexpr uint32_t kF3dStateStreams = 1u << 26;
constexpr uint32_t kF3dStatePixelShader = 1u << 27;
constexpr uint32_t kF3dStateIndices = 1u << 28;

// f3d primitive codes.
constexpr uint32_t kF3dPointList = 1, kF3dLineList = 2, kF3dLineStrip = 3, kF3dTriangleList = 4,
                   kF3dTriangleStrip = 5, kF3dQuads = 6;

constexpr uint32_t kF3dStreams = 16;

class f3dDevice final : public f3dRefCounted, public f3dDeviceStats {
 public:
  static void operator delete(void* object);
  ~f3dDevice() override;
  static f3dDevice* Current();

  // ---- frame ----
  bool BeginScene();
  void EndScene();
  void Present();
  bool Reset();
  // Clears the bound targets within the current viewport: flags bits 0-3
  // colour targets 0-3, bit 4 depth, bit 5 stencil. Clear takes a packed
  // A8R8G8B8 colour; ClearF draws any float colour (red, green, blue, alpha)
  // with the clear shaders. Neither changes the bound state; what they change
  // in Direct3D is set back or marked dirty.
  void Clear(uint32_t flags, uint32_t colour, float depth, uint32_t stencil);
  void ClearF(uint32_t flags, const float colour[4], float depth, uint32_t stencil);
  // Records the clear state block (the first step of every restore).
  void RecordClearStateBlock();
  IDirect3DStateBlock9* ClearStateBlock() const { return m_clearStateBlock; }

  // ---- targets and fixed-function state ----
  void SetRenderTarget(uint32_t slot, f3dSurface* surface);
  void SetDepthStencilSurface(f3dSurface* surface);
  void SetViewport(const f3dViewport* viewport);
  void SetBlendFactor(uint32_t colour);
  void SetAlphaRef(uint8_t value);
  void SetStencilRef(uint8_t value);
  void SetSrgbWrite(uint8_t value);
  uint8_t SrgbWrite() const { return m_srgbWrite; }
  f3dSurface* RenderTarget(uint32_t slot) const { return slot < 4 ? m_colourTargets[slot] : nullptr; }
  f3dSurface* DepthSurface() const { return m_depthSurface; }
  const f3dViewport& Viewport() const { return m_viewport; }

  // ---- inline bindings: store the object, mark its bits when it changed ----
  void SetVertexShader(f3dVertexShader* shader) {
    if (shader != m_vertexShader) m_stateDirty |= kF3dStateVertexShaderChanged | kF3dStateStreams;
    m_vertexShader = shader;
  }
  void SetPixelShader(f3dPixelShader* shader) {
    if (shader != m_pixelShader) m_stateDirty |= kF3dStatePixelShader;
    m_pixelShader = shader;
  }
  void SetRasterState(f3dRasterState* state) {
    if (state != m_raster) m_stateDirty |= kF3dStateRaster;
    m_raster = state;
  }
  void SetBlendState(f3dBlendState* state) {
    if (state != m_blend) m_stateDirty |= kF3dStateBlend;
    m_blend = state;
  }
  void SetDepthStencilState(f3dDepthStencilState* state) {
    if (state != m_depthStencil) m_stateDirty |= kF3dStateDepthStencil;
    m_depthStencil = state;
  }
  // Slots 0-15 pixel samplers, 16-19 vertex samplers.
  void SetTextureBinding(uint32_t slot, f3dTextureBinding* binding) {
    if (binding != m_textures[slot]) m_stateDirty |= 1u << slot;
    m_textures[slot] = binding;
  }
  f3dTextureBinding* TextureBinding(uint32_t slot) const { return m_textures[slot]; }
  // The current objects, so an owner that goes can take its own out first.
  f3dVertexShader* CurrentVertexShader() const { return m_vertexShader; }
  f3dPixelShader* CurrentPixelShader() const { return m_pixelShader; }
  const void* CurrentBlendState() const { return m_blend; }
  const void* CurrentDepthStencilState() const { return m_depthStencil; }
  const void* CurrentRasterState() const { return m_raster; }
  f3dBlendState* DefaultBlendState() const { return m_defaultBlend; }
  f3dDepthStencilState* DefaultDepthStencilState() const { return m_defaultDepthStencil; }
  f3dRasterState* DefaultRasterState() const { return m_defaultRaster; }

  // ---- streams and indices ----
  void SetStreamSource(uint32_t stream, f3dVertexBuffer* buffer, uint32_t firstVertex,
                       f3dVertexDeclaration* declaration);
  void SetIndices(f3dIndexBuffer* buffer, uint32_t firstIndex);

  // ---- draws ----
  void DrawPrimitive(uint32_t primitive, uint32_t count, uint32_t firstVertex);
  void DrawIndexedPrimitive(uint32_t primitive, uint32_t count, uint32_t minIndex, uint32_t endIndex,
                            uint32_t startIndex, int32_t baseVertex);
  void DrawIndexedInstanced(uint32_t primitive, uint32_t count, uint32_t instances, uint32_t minIndex,
                            uint32_t endIndex, uint32_t startIndex, int32_t baseVertex);
  void DrawQuads(uint32_t firstVertex, uint32_t count);
  bool FlushTargets();
  bool FlushState();
  uint32_t TargetDirty() const { return m_targetDirty; }
  uint32_t StateDirty() const { return m_stateDirty; }
  void MarkStateDirty(uint32_t bits) { m_stateDirty |= bits; }
  void OnSurfaceChanged(f3dSurface* surface);
  void OnTextureChanged(f3dTexture* texture);

  // ---- queries ----
  f3dQuery* CreateQuery(uint32_t kind);
  uint32_t GetQuerySupport();

  // ---- buffers, rings and declarations ----
  f3dVertexBuffer* CreateVertexBuffer(f3dVertexDeclaration* declaration, uint32_t count, uint16_t usage);
  f3dIndexBuffer* CreateIndexBuffer(uint32_t format, uint32_t count, uint16_t usage);
  void* LockDynamicVertices(uint32_t stream, f3dVertexDeclaration* declaration, uint32_t count);
  void UnlockDynamicVertices(uint32_t stream);
  void* LockDynamicIndices(uint32_t format, uint32_t count);
  void UnlockDynamicIndices(uint32_t written);
  // stride -1: the sum of the element sizes.
  f3dVertexDeclaration* GetVertexDeclaration(const f3dVertexElement* elements, uint32_t count, uint8_t streamClass,
                                             int32_t stride);

  // ---- shaders ----
  // Null for a bad record (f3dCheckShaderRecord) or when memory runs out;
  // `available` bounds the record where the caller knows its extent.
  f3dVertexShader* GetVertexShader(const f3dShaderRecord* record, uint32_t available = 0xFFFFFFFFu);
  f3dPixelShader* GetPixelShader(const f3dShaderRecord* record, uint32_t available = 0xFFFFFFFFu);
  // A table over `count` consecutive records within `bytes` bytes; null when memory runs out.
  f3dShaderTable* CreateShaderTable(const f3dShaderRecord* first, uint32_t count, uint32_t bytes);
  void ReleaseInputLayouts(const f3dVertexDeclaration* declaration);
  f3dShaderCache& ShaderCache() { return m_shaderCache; }

  // ---- state objects and bindings ----
  f3dBlendState* GetBlendState(const f3dBlendDesc& desc);
  f3dDepthStencilState* GetDepthStencilState(const f3dDepthStencilDesc& desc);
  f3dRasterState* GetRasterState(const f3dRasterDesc& desc);
  f3dSamplerState* GetSamplerState(const f3dSamplerDesc& desc);
  f3dTextureBinding* GetTextureBinding(f3dTexture* texture, f3dSamplerState* sampler);
  void ReleaseTextureBinding(f3dTextureBinding* binding);

  // ---- textures and surfaces ----
  f3dSurface* CreateSurface(uint32_t format, uint8_t multisample, uint32_t width, uint32_t height, uint16_t usage);
  // A mip count of 0 means every level down to 1 x 1.
  f3dTexture* CreateTexture(uint32_t format, uint32_t width, uint32_t height, uint32_t mips, uint16_t usage);
  f3dTexture* CreateCubeTexture(uint32_t format, uint32_t edge, uint32_t mips, uint16_t usage);
  IDirect3DSurface9* GetDummyColourTarget(f3dSurface* depth);
  // Copies do nothing when the destination cannot get a Direct3D surface.
  void CopySurface(f3dSurface* source, const RECT* sourceRect, f3dSurface* dest, const RECT* destRect);
  void CopyRenderTarget(uint32_t slot, const RECT* sourceRect, f3dSurface* dest, const POINT* destPoint);
  void CopyRenderTargetToTexture(uint32_t slot, const RECT* sourceRect, f3dTexture* texture, const POINT* destPoint,
                                 uint32_t face, uint32_t mip);
  // Direct3D objects kept in a pool: kF3dTypeSurface, kF3dTypeTexture2D or kF3dTypeCubeTexture.
  uint32_t PoolSize(uint32_t which) const;
  uint32_t DummyTargetCount() const {
    uint32_t n = 0;
    for (const f3dLink* l = m_dummyTargets.next; l != &m_dummyTargets; l = l->next) ++n;
    return n;
  }

  // ---- statistics interface ----
  f3dDeviceStats* Stats() { return this; }
  uint32_t MemoryTotal() override { return m_memoryTotal; }
  uint32_t MemoryPeak() override { return m_memoryPeak; }
  void ResetPeak() override { m_memoryPeak = m_memoryTotal; }
  void StartCounting() override {
    m_counting = 1;
    m_counter = 0;
  }
  uint32_t StopCounting() override {
    m_counting = 0;
    return m_counter;
  }
  void AddMemory(uint32_t bytes);
  void SubtractMemory(uint32_t bytes) { m_memoryTotal -= bytes; }

  // ---- what other parts of the layer and the application read ----
  IDirect3DDevice9* Device() const { return m_device; }
  f3dSystem* System() const { return m_system; }
  const f3dDeviceParams& Params() const { return m_params; }
  const f3dDeviceCaps& Caps() const { return m_caps; }
  f3dSurface* BackBuffer() const { return m_backBuffer; }
  bool InScene() const { return m_inScene != 0; }
  bool DebugRuntime() const { return m_debugRuntime != 0; }
  bool NullTargetSupported() const { return m_nullTarget != 0; }
  uint32_t Vendor() const { return m_vendor; }
  uint32_t LockedBufferCount() const { return m_lockedBuffers; }
  // Textures made on the device and not yet destroyed.
  uint32_t TextureCount() const {
    uint32_t n = 0;
    for (const f3dLink* l = m_textureList.next; l != &m_textureList; l = l->next) ++n;
    return n;
  }
  void AddLock() { ++m_lockedBuffers; }
  void RemoveLock() { --m_lockedBuffers; }
  IDirect3DPixelShader9* WhitePixelShader(bool model3) const { return model3 ? m_whitePs30 : m_whitePs11; }
  IDirect3DVertexBuffer9* QuadVertexBuffer() const { return m_quadVertexBuffer; }
  f3dBlendState* ColourWriteOffState() const { return m_colourWriteOff; }
  float GlobalLodBias() const { return m_lodBias; }
  uint32_t VertexRingCapacity() const { return m_vertexRing.capacity; }
  uint32_t VertexRingPosition() const { return m_vertexRing.position; }
  uint32_t IndexRingCapacity(uint32_t format) const { return Ring(format).capacity; }
  uint32_t IndexRingPosition(uint32_t format) const { return Ring(format).position; }
  f3dVertexHolder* StreamHolder(uint32_t stream) const { return m_streams[stream].holder; }
  uint32_t StreamOffset(uint32_t stream) const { return m_streams[stream].offset; }
  f3dIndexHolder* IndexHolder() const { return m_indexHolder; }
  uint32_t FirstIndexOffset() const { return m_firstIndex; }

  // Shader constant shadows: callers write them, record the first register
  // and send the range themselves.
  BOOL m_psBool[16];
  int32_t m_psInt[16][4];
  float m_psFloat[256][4];
  BOOL m_vsBool[16];
  int32_t m_vsInt[16][4];
  float m_vsFloat[224][4];
  uint32_t m_constantStart[6];  // vertex b, i, f; pixel b, i, f

 private:
  friend class f3dSystem;
  friend class f3dVertexBuffer;
  friend class f3dIndexBuffer;
  friend class f3dVertexDeclaration;
  friend class f3dSurface;
  friend class f3dTexture;
  friend class f3dQuery;
  friend class f3dVertexShader;
  friend class f3dPixelShader;
  friend class f3dBlendState;
  friend class f3dDepthStencilState;
  friend class f3dRasterState;
  friend class f3dSamplerState;
  friend class f3dTextureBinding;
  friend class f3dShaderCache;

  // A Direct3D object kept in a pool for the next object of its description.
  struct PoolNode {
    f3dLink link;
    IDirect3DResource9* object;
  };
  // A depth surface's dummy colour target (one reference per entry).
  struct DummyEntry {
    f3dLink link;
    f3dSurface* depth;
    IDirect3DSurface9* colour;
  };
  void PutInPool(f3dLink& pool, IDirect3DResource9* object);
  // Takes the first pooled object the match accepts out of the pool.
  template <class Match>
  IDirect3DResource9* TakeFromPool(f3dLink& pool, Match&& match) {
    IDirect3DResource9* found = nullptr;
    f3dForEach<PoolNode>(pool, [&](PoolNode* node) {
      if (found || !match(node->object)) return;
      found = node->object;
      node->link.Unlink();
      delete node;
    });
    return found;
  }
  void EmptyPools();
  // Null: every entry.
  void ReleaseDummyTarget(f3dSurface* depth);
  void CopyTargetInto(uint32_t slot, const RECT* sourceRect, IDirect3DSurface9* dest, const POINT* destPoint);

  struct Stream {
    f3dVertexBuffer* buffer;
    f3dVertexHolder* holder;
    uint32_t offset;
    uint32_t base;
  };
  struct VertexRing {
    uint32_t position;  // bytes
    uint32_t capacity;
    f3dVertexHolder* current;
    f3dVertexHolder* spare;
  };
  struct IndexRing {
    uint32_t position;  // indices
    uint32_t capacity;
    f3dIndexHolder* holder;
  };

  f3dDevice(f3dSystem* system, uint32_t adapter, IDirect3DDevice9* device, const f3dDeviceParams& params,
            void* workSource);
  void Init(f3dSystem* system, uint32_t adapter, const f3dDeviceParams& params, void* workSource);
  void MakeWhitePixelShaders();
  void MakeQuadVertexBuffer();
  void ReleaseDeviceResources();
  void RestoreDeviceResources(bool recreate);
  void ReleaseAll();
  void ReleaseVertexRing();
  bool MakeVertexRing(uint32_t capacity);
  bool MakeIndexRing(IndexRing& ring, uint32_t format, uint32_t capacity);
  IndexRing& Ring(uint32_t format) { return format == kF3dFormatR16u_In16 ? m_indexRing16 : m_indexRing32; }
  const IndexRing& Ring(uint32_t format) const {
    return format == kF3dFormatR16u_In16 ? m_indexRing16 : m_indexRing32;
  }
  void DropStreamRingBinding(uint32_t stream);
  void DropIndexRingBinding();
  bool PrepareDraw();
  void ResetInstances();
  void BindInstanceStream(uint32_t d3dStream, uint32_t instance);
  void SetStreamFrequency(uint32_t d3dStream, uint32_t frequency);
  void BindIndexBuffer(IDirect3DIndexBuffer9* buffer);
  void ClearTargetCaches(IDirect3DSurface9* surface);
  void UpdateTargetsForClear();
  void ClearPacked(uint32_t flags, uint32_t colour, float depth, uint32_t stencil);
  void SendViewport();
  void SetTargetSizeFrom(f3dSurface* surface);
  void FullViewport();
  void DropScissor();

  // ---- fields, in the order of the device record ----
  f3dDeviceStats* m_statsInterface;
  uint8_t m_debugRuntime = 0;
  uint8_t m_nullTarget = 0;
  IDirect3DDevice9* m_device;

  f3dIndexBuffer* m_quadIndices = nullptr;
  IDirect3DVertexBuffer9* m_quadVertexBuffer = nullptr;
  IDirect3DStateBlock9* m_clearStateBlock = nullptr;
  IDirect3DVertexShader9* m_clearVs = nullptr;
  IDirect3DPixelShader9* m_clearPs = nullptr;
  IDirect3DVertexDeclaration9* m_clearDecl = nullptr;
  IDirect3DQuery9* m_frameQuery = nullptr;
  IDirect3DPixelShader9* m_whitePs11 = nullptr;
  IDirect3DPixelShader9* m_whitePs30 = nullptr;
  uint32_t m_quadCapacity = 0;

  D3DRENDERSTATETYPE m_a2cState = D3DRENDERSTATETYPE(0);
  uint32_t m_a2cOff = 0, m_a2cOn = 0;
  uint32_t m_memoryTotal = 0, m_memoryPeak = 0;

  // What Direct3D holds.
  IDirect3DVertexShader9* m_cacheVertexShader = nullptr;
  IDirect3DPixelShader9* m_cachePixelShader = nullptr;
  IDirect3DIndexBuffer9* m_cacheIndices = nullptr;
  IDirect3DSurface9* m_cacheColour[4] = {};
  IDirect3DSurface9* m_cacheDepth = nullptr;
  IDirect3DStateBlock9* m_appliedSampler[kF3dSamplerSlots] = {};
  uint8_t m_cacheSrgbTexture[kF3dSamplerSlots] = {};
  uint32_t m_cacheFrequency[kF3dStreams] = {};
  uint32_t m_cacheStreamCount = 0;
  uint32_t m_cacheClipEnable = 0;
  uint32_t m_cacheScissorEnable = 0;
  uint8_t m_cacheA2c = 0;
  uint8_t m_cacheSrgbWrite = 0;

  uint32_t m_vendor = 0;
  f3dBlendState* m_colourWriteOff = nullptr;

  VertexRing m_vertexRing = {};
  IndexRing m_indexRing16 = {};
  IndexRing m_indexRing32 = {};

  uint32_t m_instanceIndex = 0;
  uint8_t m_dummyMode = 0;
  const f3dInputLayout* m_layout = nullptr;
  f3dLink m_swapChains;

  f3dSystem* m_system = nullptr;
  uint32_t m_adapter = 0;
  f3dDeviceCaps m_caps = {};
  f3dDeviceParams m_params = {};
  RECT m_scissor = {};
  f3dViewport m_viewport = {};
  uint32_t m_targetWidth = 1, m_targetHeight = 1;
  uint32_t m_blendFactor = 0xFFFFFFFF;
  uint8_t m_alphaRef = 0;
  uint8_t m_stencilRef = 0;
  uint8_t m_srgbWrite = 0;
  uint32_t m_clipPlaneCount = 0;
  uint32_t m_scissorEnable = 0;
  float m_clipPlanes[6][4] = {};

  f3dSurface* m_colourTargets[4] = {};
  f3dSurface* m_depthSurface = nullptr;
  f3dVertexShader* m_vertexShader = nullptr;
  f3dPixelShader* m_pixelShader = nullptr;
  f3dIndexBuffer* m_indices = nullptr;
  f3dIndexHolder* m_indexHolder = nullptr;
  uint32_t m_indexFormat = 0;
  uint32_t m_firstIndex = 0;
  Stream m_streams[kF3dStreams] = {};
  f3dVertexDeclaration* m_declarations[kF3dStreams + 1] = {};
  f3dTextureBinding* m_textures[kF3dSamplerSlots] = {};
  f3dRasterState* m_raster = nullptr;
  f3dBlendState* m_blend = nullptr;
  f3dDepthStencilState* m_depthStencil = nullptr;
  f3dRasterState* m_defaultRaster = nullptr;
  f3dBlendState* m_defaultBlend = nullptr;
  f3dDepthStencilState* m_defaultDepthStencil = nullptr;
  f3dSurface* m_backBuffer = nullptr;

  uint32_t m_lockedBuffers = 0;
  uint8_t m_inScene = 0;
  uint8_t m_counting = 0;
  uint32_t m_counter = 0;
  float m_lodBias = 0.0f;
  uint32_t m_targetDirty = 0;
  uint32_t m_stateDirty = 0;
  uint32_t m_usedSamplers = 0;

  f3dLink m_indexBuffers, m_surfaces, m_textureList, m_pixelShaders, m_vertexShaders, m_vertexBuffers,
      m_vertexDeclarations, m_queries;
  f3dLink m_surfacePool, m_texturePool, m_cubePool, m_dummyTargets;
  OrderedMap<uint64_t, f3dBlendState*> m_blendStates;
  OrderedMap<uint64_t, f3dDepthStencilState*> m_depthStencilStates;
  OrderedMap<f3dRasterKey, f3dRasterState*> m_rasterStates;
  OrderedMap<f3dSamplerKey, f3dSamplerState*> m_samplerStates;
  fThreadRecord* m_threadRecord = nullptr;
  JobList* m_jobList = nullptr;
  f3dShaderCache m_shaderCache;
};
