// Device creation, frame and presentation. A device is tried at most twice
// (the second time after the display settings were reset); construction runs
// in a fixed order that ends with a restore, and the release and restore lists
// are the only places that know every Direct3D object living in device memory:
// BeginScene on a lost device releases them, resets, and restores them.
#include "core/device/f3dDevice.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>

#include "core/device/f3dFormat.h"
#include "core/fkernel/JobList.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fName.h"
#include "core/runtime/fRegistry.h"
#include "platform/d3d9/d3d9.h"
#include "platform/registry/regRegistry.h"
#include "platform/window/wWindow.h"

int g_f3dDeviceSimdLevel = GetCpuSimdLevel();

namespace {

f3dDevice* g_currentDevice = nullptr;
int g_failDeviceAllocations = 0;

constexpr DWORD kBlendBits = 0x20F3;   // zero, one, src alpha, inv src alpha, dest alpha, inv dest alpha, factor
constexpr DWORD kStencilBits = 0x1FF;  // the eight stencil operations and two-sided stencil
constexpr DWORD kBehaviour = 0x52;     // hardware vertex processing, pure device, FPU preserve
constexpr D3DFORMAT kNullFormat = D3DFORMAT(D3DMakeFourCC('N', 'U', 'L', 'L'));
constexpr uint32_t kVendorNvidia = 1, kVendorAti = 2;

void AppendAdapterMessage(fString& text, uint32_t adapter, const char* message) {
  text.AppendCString("Adapter");
  text.AppendUnsigned(adapter);
  text.AppendCString(message);
}

D3DPRESENT_PARAMETERS PresentParameters(const f3dDeviceParams& p, HWND window) {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = p.width;
  pp.BackBufferHeight = p.height;
  pp.BackBufferFormat = f3dFormatToD3D(p.backBufferFormat);
  pp.BackBufferCount = 1;
  pp.MultiSampleType = p.multisample ? D3DMULTISAMPLE_NONMASKABLE : D3DMULTISAMPLE_NONE;
  pp.MultiSampleQuality = p.multisample ? p.multisample - 1 : 0;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.Windowed = p.windowed;
  pp.EnableAutoDepthStencil = FALSE;
  pp.Flags = 0;
  pp.FullScreen_RefreshRateInHz = p.refreshRate;
  pp.PresentationInterval = p.vsync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
  return pp;
}

// The value is a REG_DWORD of 4 bytes; a missing key or value counts as 0.
uint32_t ReadDebugRuntimeValue() {
  reg::HKEY key = nullptr;
  if (reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Direct3D", 0, reg::KEY_READ, &key) !=
      reg::ERROR_SUCCESS)
    return 0;
  DWORD type = 0, value = 0, size = sizeof(value);
  const LONG result =
      reg::RegQueryValueEx(key, "LoadDebugRuntime", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  reg::RegCloseKey(key);
  return result == reg::ERROR_SUCCESS && type == reg::REG_DWORD && size == 4 ? value : 0;
}

// ps_1_1: def c0, 1, 1, 1, 1; mov r0, c0.
const DWORD kWhitePs11[] = {0xFFFF0101, 0x00000051, 0xA00F0000, 0x3F800000, 0x3F800000, 0x3F800000,
                            0x3F800000, 0x00000001, 0x800F0000, 0xA0E40000, 0x0000FFFF};
// ps_3_0: def c0, 1, 0, 0, 0; mov oC0, c0.x.
const DWORD kWhitePs30[] = {0xFFFF0300, 0x05000051, 0xA00F0000, 0x3F800000, 0x00000000, 0x00000000,
                            0x00000000, 0x02000001, 0x800F0800, 0xA0000000, 0x0000FFFF};

}  // namespace

void f3dFailDeviceAllocations(int count) { g_failDeviceAllocations = count; }

uint16_t f3dRefCounted::Release() {
  const uint16_t left = --m_refCount;
  if (left == 0) delete this;
  return left;
}

// ---- the system -------------------------------------------------------------------

f3dSystem::f3dSystem(IDirect3D9* d3d) : m_d3d(d3d), m_adapterCount(d3d->GetAdapterCount()) {}

f3dSystem* f3dSystem::Create() {
  IDirect3D9* d3d = Direct3DCreate9(32);
  if (!d3d) return nullptr;
  f3dSystem* system = new (std::nothrow) f3dSystem(d3d);
  if (!system) {
    d3d->Release();
    return nullptr;
  }
  InitSharedNameTable();
  return system;
}

f3dSystem::~f3dSystem() {
  ReleaseSharedNameTable();
  m_d3d->Release();
}

bool f3dSystem::GetDisplayMode(uint32_t adapter, int32_t index, f3dDisplayMode* out) {
  D3DDISPLAYMODE desktop{};
  if (FAILED(m_d3d->GetAdapterDisplayMode(adapter, &desktop))) return false;
  D3DDISPLAYMODE mode = desktop;
  if (index != -1) {
    static const D3DFORMAT kFormats[6] = {D3DFMT_A1R5G5B5, D3DFMT_A2R10G10B10, D3DFMT_A8R8G8B8,
                                          D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5,    D3DFMT_X8R8G8B8};
    D3DFORMAT format = D3DFMT_UNKNOWN;
    uint32_t remaining = uint32_t(index);
    for (D3DFORMAT f : kFormats) {
      const uint32_t n = m_d3d->GetAdapterModeCount(adapter, f);
      if (remaining < n) {
        format = f;
        break;
      }
      remaining -= n;
    }
    if (FAILED(m_d3d->EnumAdapterModes(adapter, format, remaining, &mode))) return false;
  }
  out->format = f3dFormatFromD3D(mode.Format);
  out->width = mode.Width;
  out->height = mode.Height;
  out->refreshRate = mode.RefreshRate;
  out->flags = 0;
  // A mode is judged by the shape it has on this monitor: the monitor's
  // rectangle scaled from the desktop's size to the mode's.
  RECT monitor{};
  if (!wnd::GetMonitorRect(m_d3d->GetAdapterMonitor(adapter), &monitor))
    monitor = {0, 0, LONG(desktop.Width), LONG(desktop.Height)};
  const float w = float(monitor.right - monitor.left) / float(desktop.Width) * float(mode.Width);
  const float h = float(monitor.bottom - monitor.top) / float(desktop.Height) * float(mode.Height);
  out->aspect = w / h;
  return true;
}

void f3dSystem::SelectAdapter(uint32_t adapter) {
  D3DCAPS9 caps{};
  m_declTypes = SUCCEEDED(m_d3d->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &caps)) ? caps.DeclTypes : 0;
  m_selectedAdapter = int32_t(adapter);
  D3DADAPTER_IDENTIFIER9 id{};
  m_vendor = 0;
  if (SUCCEEDED(m_d3d->GetAdapterIdentifier(adapter, 0, &id))) {
    if (id.VendorId == 0x1002) m_vendor = kVendorAti;
    if (id.VendorId == 0x10DE) m_vendor = kVendorNvidia;
  }
}

bool f3dSystem::GetDeviceCaps(uint32_t adapter, f3dDeviceCaps* out) {
  SelectAdapter(adapter);
  D3DCAPS9 c{};
  if (FAILED(m_d3d->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &c))) return false;
  f3dDeviceCaps& r = *out;
  std::memset(&r, 0, sizeof(r));
  r.adapter = adapter;
  r.fixed126 = 126;
  r.fixed62 = 62;
  r.fixed6 = 6;
  r.querySupport = 3;
  r.maxAnisotropy = c.MaxAnisotropy < 16 ? c.MaxAnisotropy : 16;
  r.maxTextureWidth = c.MaxTextureWidth < 4096 ? c.MaxTextureWidth : 4096;
  r.maxTextureHeight = c.MaxTextureHeight < 4096 ? c.MaxTextureHeight : 4096;
  r.maxVolumeExtent = c.MaxVolumeExtent;
  r.userClipPlanes = c.MaxUserClipPlanes < 6 ? c.MaxUserClipPlanes : 6;
  r.scissorTest = (c.RasterCaps & D3DPRASTERCAPS_SCISSORTEST) ? 1 : 0;
  r.renderTargets = c.NumSimultaneousRTs < 4 ? c.NumSimultaneousRTs : 4;
  r.streams = c.MaxStreams < 16 ? c.MaxStreams : 16;
  r.minusOne = -1;
  r.pixelShaderVersion = c.PixelShaderVersion & 0xFFFF;
  r.pixelSamplers = r.pixelShaderVersion < 0x200 ? 4 : 16;
  r.pixelIntConstants = 16;
  r.pixelBoolConstants = 16;
  r.pixelFloatConstants = 256;
  r.vertexShaderVersion = c.VertexShaderVersion & 0xFFFF;
  r.vertexSamplers = r.vertexShaderVersion < 0x300 ? 0 : 4;
  r.vertexIntConstants = 16;
  r.vertexBoolConstants = 16;
  r.vertexFloatConstants = 224;
  r.maxVertexIndex = c.MaxPrimitiveCount == 0xFFFF ? 0xFFFF : c.MaxVertexIndex;
  r.maxPrimitiveCount = c.MaxPrimitiveCount;
  r.fullScreenGamma = (c.Caps2 & D3DCAPS2_FULLSCREENGAMMA) ? 1 : 0;
  r.one = 1;
  r.independentWriteMasks = (c.PrimitiveMiscCaps & D3DPMISCCAPS_INDEPENDENTWRITEMASKS) ? 1 : 0;
  r.separateAlphaBlend = (c.PrimitiveMiscCaps & D3DPMISCCAPS_SEPARATEALPHABLEND) ? 1 : 0;
  r.vertexShader30 = r.vertexShaderVersion >= 0x300 ? 1 : 0;
  if (m_vendor == kVendorNvidia) {
    r.alphaToCoverage = SUCCEEDED(m_d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0,
                                                           D3DRTYPE_SURFACE,
                                                           D3DFORMAT(D3DMakeFourCC('A', 'T', 'O', 'C'))));
  } else if (m_vendor == kVendorAti) {
    r.alphaToCoverage = SUCCEEDED(m_d3d->CheckDeviceMultiSampleType(adapter, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE,
                                                                    D3DMULTISAMPLE_2_SAMPLES, nullptr));
  }
  r.r32fMultisample = SUCCEEDED(m_d3d->CheckDeviceMultiSampleType(adapter, D3DDEVTYPE_HAL, D3DFMT_R32F, TRUE,
                                                                  D3DMULTISAMPLE_NONMASKABLE, nullptr));
  return true;
}

f3dDevice* f3dSystem::CreateDevice(uint32_t adapter, HWND focusWindow, const f3dDeviceParams& params,
                                   void* workSource, bool changeDisplay) {
  m_errorText.Resize(0);
  D3DCAPS9 caps{};
  if (FAILED(m_d3d->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &caps))) {
    m_errorText.AppendCString("Unable to get Direct3D caps for adapter");
    m_errorText.AppendUnsigned(adapter);
    m_errorText.AppendCString(".\n");
    return nullptr;
  }
  if (caps.VertexShaderVersion == 0)
    AppendAdapterMessage(m_errorText, adapter, "does not support vertex or pixel shaders.\n");
  else if (caps.PixelShaderVersion == 0)
    AppendAdapterMessage(m_errorText, adapter, "does not support pixel shaders.\n");
  if ((caps.SrcBlendCaps & kBlendBits) != kBlendBits || (caps.DestBlendCaps & kBlendBits) != kBlendBits ||
      !(caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP))
    AppendAdapterMessage(m_errorText, adapter, "does not support required blend caps.\n");
  if ((caps.StencilCaps & kStencilBits) != kStencilBits)
    AppendAdapterMessage(m_errorText, adapter, "does not support required stencil caps.\n");
  if (!m_errorText.IsEmpty()) return nullptr;

  D3DPRESENT_PARAMETERS pp = PresentParameters(params, params.window);
  if (changeDisplay) wnd::ChangeDisplaySettings(nullptr, wnd::CDS_RESET);
  for (int attempt = 0;; ++attempt) {
    IDirect3DDevice9* device = nullptr;
    if (SUCCEEDED(m_d3d->CreateDevice(adapter, D3DDEVTYPE_HAL, focusWindow, kBehaviour, &pp, &device))) {
      void* memory = nullptr;
      if (g_failDeviceAllocations > 0)
        --g_failDeviceAllocations;
      else
        memory = MemAllocAligned(16, sizeof(f3dDevice), 0);
      if (!memory) {
        // Without its object the device is no use to anyone.
        device->Release();
        break;
      }
      std::memset(memory, 0, sizeof(f3dDevice));
      return new (memory) f3dDevice(this, adapter, device, params, workSource);
    }
    if (changeDisplay || attempt == 1) break;
    wnd::ChangeDisplaySettings(nullptr, wnd::CDS_RESET);
  }
  m_errorText.AppendCString("Failed to create Direct3D device for adapter");
  m_errorText.AppendUnsigned(adapter);
  m_errorText.AppendCString("\n");
  return nullptr;
}

// ---- construction and teardown ----------------------------------------------------

void f3dDevice::operator delete(void* object) { MemFree(object); }

f3dDevice::f3dDevice(f3dSystem* system, uint32_t adapter, IDirect3DDevice9* device, const f3dDeviceParams& params,
                     void* workSource)
    : m_statsInterface(this), m_device(device) {
  for (f3dLink* head : {&m_indexBuffers, &m_surfaces, &m_textureList, &m_pixelShaders, &m_vertexShaders,
                        &m_vertexBuffers, &m_vertexDeclarations, &m_queries, &m_swapChains})
    head->object = nullptr;
  m_debugRuntime = ReadDebugRuntimeValue() != 0;
  if (!m_debugRuntime)
    m_nullTarget = SUCCEEDED(
        system->Direct3D()->CheckDepthStencilMatch(adapter, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, kNullFormat, D3DFMT_D24S8));
  Init(system, adapter, params, workSource);
  m_caps.querySupport = GetQuerySupport();

  m_vendor = system->Vendor();
  if (m_vendor == kVendorNvidia) {
    m_a2cState = D3DRS_ADAPTIVETESS_Y;
    m_a2cOff = 0;
    m_a2cOn = D3DMakeFourCC('A', 'T', 'O', 'C');
  } else if (m_vendor == kVendorAti) {
    m_a2cState = D3DRS_POINTSIZE;
    m_a2cOff = D3DMakeFourCC('A', '2', 'M', '0');
    m_a2cOn = D3DMakeFourCC('A', '2', 'M', '1');
  }

  m_backBuffer = new (std::nothrow) f3dSurface(this, params.backBufferFormat, uint8_t(params.multisample),
                                               params.width, params.height,
                                               kF3dUsageRenderTarget | kF3dUsageRenderTarget2, true);
  MakeQuadVertexBuffer();
  f3dBlendDesc off = f3dDefaultBlendDesc();
  for (uint8_t& mask : off.writeMask) mask = 0;
  m_colourWriteOff = GetBlendState(off);
  MakeWhitePixelShaders();
  SetRenderTarget(0, m_backBuffer);
  RestoreDeviceResources(false);
}

void f3dDevice::Init(f3dSystem* system, uint32_t adapter, const f3dDeviceParams& params, void* workSource) {
  if (!g_currentDevice) g_currentDevice = this;
  if (workSource) m_jobList = JobList::Create(255, 0xFF, 0);
  m_system = system;
  system->AddRef();
  m_adapter = adapter;
  m_params = params;
  m_threadRecord = GetThreadRecord();
  system->GetDeviceCaps(adapter, &m_caps);
  m_defaultBlend = GetBlendState(f3dDefaultBlendDesc());
  m_defaultDepthStencil = GetDepthStencilState(f3dDefaultDepthStencilDesc());
  m_defaultRaster = GetRasterState(f3dDefaultRasterDesc());
  m_blend = m_defaultBlend;
  m_depthStencil = m_defaultDepthStencil;
  m_raster = m_defaultRaster;
  m_stateDirty |= kF3dStateBlend | kF3dStateDepthStencil | kF3dStateRaster;
  for (uint32_t i = 0; i < m_caps.pixelSamplers && i < 16; ++i) m_stateDirty |= 1u << i;
  for (uint32_t i = 0; i < m_caps.vertexSamplers && i < 4; ++i) m_stateDirty |= 1u << (16 + i);
  m_lodBias = 0.0f;
}

uint32_t f3dDevice::GetQuerySupport() {
  uint32_t support = 0;
  if (SUCCEEDED(m_device->CreateQuery(D3DQUERYTYPE_EVENT, nullptr))) support |= 1;
  if (SUCCEEDED(m_device->CreateQuery(D3DQUERYTYPE_OCCLUSION, nullptr))) support |= 2;
  return support;
}

void f3dDevice::MakeQuadVertexBuffer() {
  if (FAILED(m_device->CreateVertexBuffer(36, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &m_quadVertexBuffer, nullptr)))
    return;
  void* data = nullptr;
  if (FAILED(m_quadVertexBuffer->Lock(0, 36, &data, 0))) return;
  // An opaque black word for inputs no stream supplies, then the four corners.
  const uint32_t black = 0xFF000000u;
  const float corners[8] = {-1.f, -1.f, -1.f, 1.f, 1.f, -1.f, 1.f, 1.f};
  std::memcpy(data, &black, 4);
  std::memcpy(static_cast<uint8_t*>(data) + 4, corners, sizeof corners);
  m_quadVertexBuffer->Unlock();
}

void f3dDevice::MakeWhitePixelShaders() {
  if (m_caps.pixelShaderVersion >= 0x101 && FAILED(m_device->CreatePixelShader(kWhitePs11, &m_whitePs11)))
    m_whitePs11 = nullptr;
  if (m_caps.pixelShaderVersion >= 0x300 && FAILED(m_device->CreatePixelShader(kWhitePs30, &m_whitePs30)))
    m_whitePs30 = nullptr;
}

f3dDevice::~f3dDevice() {
  ReleaseDeviceResources();
  if (m_colourWriteOff) m_colourWriteOff->Release();
  m_colourWriteOff = nullptr;
  if (m_quadIndices) m_quadIndices->Release();
  m_quadIndices = nullptr;
  if (m_whitePs11) m_whitePs11->Release();
  if (m_whitePs30) m_whitePs30->Release();
  ReleaseAll();
  EmptyPools();
  ReleaseDummyTarget(nullptr);
  if (m_quadVertexBuffer) m_quadVertexBuffer->Release();
  if (m_clearVs) m_clearVs->Release();
  if (m_clearPs) m_clearPs->Release();
  if (m_clearDecl) m_clearDecl->Release();
  m_device->Release();
  m_system->Release();
}

void f3dDevice::ReleaseAll() {
  for (uint32_t i = 0; i < 4; ++i) m_colourTargets[i] = nullptr;
  m_depthSurface = nullptr;
  m_vertexShader = nullptr;
  m_pixelShader = nullptr;
  SetIndices(nullptr, 0);
  for (uint32_t s = 0; s < kF3dStreams; ++s) SetStreamSource(s, nullptr, 0, nullptr);
  for (f3dTextureBinding*& binding : m_textures) binding = nullptr;
  m_raster = nullptr;
  m_blend = nullptr;
  m_depthStencil = nullptr;
  for (f3dRefCounted** state : {reinterpret_cast<f3dRefCounted**>(&m_defaultRaster),
                                reinterpret_cast<f3dRefCounted**>(&m_defaultBlend),
                                reinterpret_cast<f3dRefCounted**>(&m_defaultDepthStencil)}) {
    if (*state) (*state)->Release();
    *state = nullptr;
  }
  if (m_backBuffer) m_backBuffer->Release();
  m_backBuffer = nullptr;
  // Whatever callers left in the lists loses one reference. One still held
  // after that may only be released: it is first cut off from this device
  // (its device pointer nulled), so its destructor never reaches the device.
  auto dropList = [](f3dLink& head, auto* type, auto&& orphan) {
    using T = std::remove_pointer_t<decltype(type)>;
    while (head.IsLinked()) {
      f3dLink* first = head.next;
      first->Unlink();
      T* object = static_cast<T*>(first->object);
      if (object->RefCount() > 1) orphan(object);
      object->Release();
    }
  };
  auto cut = [](auto* object) { object->m_device = nullptr; };
  dropList(m_indexBuffers, static_cast<f3dIndexBuffer*>(nullptr), cut);
  dropList(m_surfaces, static_cast<f3dSurface*>(nullptr), [](f3dSurface* s) {
    s->Unlock();
    s->m_device = nullptr;
  });
  dropList(m_textureList, static_cast<f3dTexture*>(nullptr), [](f3dTexture* t) {
    f3dForEach<f3dSurface>(t->m_surfaces, [](f3dSurface* s) {
      s->Unlock();
      s->m_device = nullptr;
    });
    t->m_device = nullptr;
  });
  dropList(m_pixelShaders, static_cast<f3dPixelShader*>(nullptr), cut);
  dropList(m_vertexShaders, static_cast<f3dVertexShader*>(nullptr), cut);
  dropList(m_vertexBuffers, static_cast<f3dVertexBuffer*>(nullptr), cut);
  dropList(m_vertexDeclarations, static_cast<f3dVertexDeclaration*>(nullptr), cut);
  dropList(m_queries, static_cast<f3dQuery*>(nullptr), [](f3dQuery*) {});
  // A state object's destructor erases its node by key, which finds nothing
  // once the node is gone.
  auto dropStates = [](auto& map) {
    while (map.Count()) {
      auto first = map.begin();
      auto* object = first->value;
      map.Erase(first);
      if (object->RefCount() > 1) object->m_device = nullptr;
      object->Release();
    }
  };
  dropStates(m_blendStates);
  dropStates(m_depthStencilStates);
  dropStates(m_rasterStates);
  dropStates(m_samplerStates);
  if (m_jobList) JobList::Destroy(m_jobList, 2);
  m_jobList = nullptr;
  if (g_currentDevice == this) g_currentDevice = nullptr;
}

f3dDevice* f3dDevice::Current() { return g_currentDevice; }

void f3dDevice::AddMemory(uint32_t bytes) {
  m_memoryTotal += bytes;
  if (m_memoryTotal > m_memoryPeak) m_memoryPeak = m_memoryTotal;
}

// ---- loss and restore ---------------------------------------------------------------

void f3dDevice::ReleaseDeviceResources() {
  // 1. Direct3D bindings.
  m_device->SetRenderTarget(0, m_backBuffer ? m_backBuffer->Surface() : nullptr);
  for (uint32_t i = 1; i < m_caps.renderTargets; ++i) m_device->SetRenderTarget(i, nullptr);
  m_device->SetDepthStencilSurface(nullptr);
  for (uint32_t i = 0; i < m_cacheStreamCount; ++i) m_device->SetStreamSource(i, nullptr, 0, 0);
  m_device->SetIndices(nullptr);
  for (uint32_t i = 0; i < m_caps.vertexSamplers; ++i) m_device->SetTexture(D3DVERTEXTEXTURESAMPLER0 + i, nullptr);
  for (uint32_t i = 0; i < m_caps.pixelSamplers; ++i) m_device->SetTexture(i, nullptr);
  m_device->SetVertexShader(nullptr);
  m_device->SetPixelShader(nullptr);
  // 2. State blocks.
  for (auto& node : m_blendStates) node.value->ReleaseBlock();
  for (auto& node : m_depthStencilStates) node.value->ReleaseBlock();
  for (auto& node : m_rasterStates) node.value->ReleaseBlock();
  for (auto& node : m_samplerStates) node.value->ReleaseBlocks();
  for (IDirect3DStateBlock9*& applied : m_appliedSampler) applied = nullptr;
  // 3. Default-pool objects.
  f3dForEach<f3dVertexBuffer>(m_vertexBuffers, [](f3dVertexBuffer* b) {
    if (b->Usage() & kF3dUsageDynamic) b->ReleaseDeviceObject();
  });
  f3dForEach<f3dIndexBuffer>(m_indexBuffers, [](f3dIndexBuffer* b) {
    if (b->Usage() & kF3dUsageDynamic) b->ReleaseDeviceObject();
  });
  f3dForEach<f3dTexture>(m_textureList, [](f3dTexture* t) {
    if (t->Usage() & (kF3dUsageDepthStencil | kF3dUsageRenderTarget | kF3dUsageRenderTarget2 | kF3dUsageDynamic))
      t->ReleaseDeviceObject();
  });
  f3dForEach<f3dSurface>(m_surfaces, [](f3dSurface* s) {
    if (s->Usage() & (kF3dUsageDepthStencil | kF3dUsageRenderTarget | kF3dUsageRenderTarget2))
      s->ReleaseDeviceObject();
  });
  // 4. Queries.
  f3dForEach<f3dQuery>(m_queries, [](f3dQuery* q) {
    if (q->m_query) q->m_query->Release();
    q->m_query = nullptr;
  });
  // 5. The rings keep their capacities.
  const uint32_t capacity = m_vertexRing.capacity;
  ReleaseVertexRing();
  m_vertexRing.capacity = capacity;
  for (IndexRing* ring : {&m_indexRing16, &m_indexRing32}) {
    f3dHolderRelease(ring->holder);
    ring->holder = nullptr;
  }
  // 6. Pools and dummy colour targets.
  EmptyPools();
  ReleaseDummyTarget(nullptr);
  // 7. The back buffer's Direct3D surface.
  if (m_backBuffer && m_backBuffer->Surface()) {
    ClearTargetCaches(m_backBuffer->Surface());
    m_backBuffer->SetSurface(nullptr);
    for (uint32_t i = 0; i < 4; ++i)
      if (m_colourTargets[i] == m_backBuffer) m_targetDirty |= 1u << i;
  }
  // 8. The clear state block and the frame query.
  if (m_clearStateBlock) m_clearStateBlock->Release();
  m_clearStateBlock = nullptr;
  if (m_frameQuery) m_frameQuery->Release();
  m_frameQuery = nullptr;
}

void f3dDevice::RestoreDeviceResources(bool recreate) {
  // 1. The clear state block.
  RecordClearStateBlock();
  // 2. Cached render states that are set at once rather than flushed.
  m_device->SetRenderState(D3DRS_BLENDFACTOR, m_blendFactor);
  m_device->SetRenderState(D3DRS_ALPHAREF, m_alphaRef);
  m_device->SetRenderState(D3DRS_STENCILREF, m_stencilRef);
  m_device->SetRenderState(D3DRS_CLIPPLANEENABLE, m_cacheClipEnable);
  m_device->SetRenderState(D3DRS_SCISSORTESTENABLE, m_cacheScissorEnable);
  // 3. Forget what Direct3D held.
  std::memset(m_cacheSrgbTexture, 0, sizeof m_cacheSrgbTexture);
  for (IDirect3DSurface9*& c : m_cacheColour) c = nullptr;
  m_cacheDepth = nullptr;
  for (IDirect3DStateBlock9*& applied : m_appliedSampler) applied = nullptr;
  m_cacheVertexShader = nullptr;
  m_cachePixelShader = nullptr;
  m_cacheIndices = nullptr;
  m_cacheStreamCount = 0;
  m_cacheA2c = 0;
  for (uint32_t& f : m_cacheFrequency) f = 1;
  // 4. Re-record and re-make what the release dropped.
  if (recreate) {
    for (auto& node : m_blendStates) node.value->Record();
    for (auto& node : m_depthStencilStates) node.value->Record();
    for (auto& node : m_rasterStates) node.value->Record();
    for (uint32_t format : {kF3dFormatR16u_In16, kF3dFormatR32u_In32}) {
      IndexRing& ring = Ring(format);
      if (ring.capacity && !MakeIndexRing(ring, format, ring.capacity)) ring.capacity = 0;
      ring.position = 0;
    }
    if (m_vertexRing.capacity && !MakeVertexRing(m_vertexRing.capacity)) ReleaseVertexRing();
    m_vertexRing.position = 0;
  }
  // 5. The current back buffer.
  IDirect3DSurface9* back = nullptr;
  if (m_backBuffer && SUCCEEDED(m_device->GetRenderTarget(0, &back))) {
    m_backBuffer->SetSurface(back);
    for (uint32_t i = 0; i < 4; ++i)
      if (m_colourTargets[i] == m_backBuffer) m_targetDirty |= 1u << i;
  }
  // 6. Queries.
  if (FAILED(m_device->CreateQuery(D3DQUERYTYPE_EVENT, &m_frameQuery))) m_frameQuery = nullptr;
  f3dForEach<f3dQuery>(m_queries, [](f3dQuery* q) { q->CreateDeviceQuery(); });
  // 7. No additional swap chains are made by this build.
  // 8. Everything is sent again by the next flush.
  m_targetDirty = 0xFFFFFFFFu;
  m_stateDirty = 0xFFFFFFFFu;
}

// ---- frame ----------------------------------------------------------------------

bool f3dDevice::Reset() {
  if (m_lockedBuffers > 0) return false;
  ReleaseDeviceResources();
  if (m_device->TestCooperativeLevel() == D3DERR_DEVICELOST) return false;
  D3DPRESENT_PARAMETERS pp = PresentParameters(m_params, nullptr);
  if (FAILED(m_device->Reset(&pp))) return false;
  RestoreDeviceResources(true);
  return true;
}

bool f3dDevice::BeginScene() {
  if (m_device->TestCooperativeLevel() != D3D_OK && !Reset()) {
    m_inScene = 0;
    return false;
  }
  m_inScene = SUCCEEDED(m_device->BeginScene()) ? 1 : 0;
  return m_inScene != 0;
}

void f3dDevice::EndScene() {
  for (uint32_t s = 0; s < kF3dStreams; ++s)
    if (!m_streams[s].buffer && m_streams[s].holder) {
      DropStreamRingBinding(s);
      m_declarations[s] = nullptr;
      m_stateDirty |= kF3dStateStreams;
    }
  if (!m_indices && m_indexHolder) {
    DropIndexRingBinding();
    m_indexFormat = 0;
    m_stateDirty |= kF3dStateIndices;
  }
  m_device->EndScene();
  m_inScene = 0;
}

void f3dDevice::Present() {
  m_device->Present(nullptr, nullptr, nullptr, nullptr);
  if (!m_frameQuery) return;
  // Waiting for the query issued after the previous Present keeps the CPU at
  // most one frame ahead of the GPU.
  while (m_frameQuery->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE) {
  }
  m_frameQuery->Issue(D3DISSUE_END);
}

