// The adapter: display modes from the window stand-in's primary monitor (a
// list of common sizes up to the desktop, each in the six mode formats), the
// format and sampling checks, and the caps of the software device.
#include "platform/d3d9/d3d9Direct3D.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/d3d9/d3d9Device.h"
#include "platform/d3d9/d3d9Format.h"
#include "platform/d3d9/d3d9Recording.h"
#include "platform/d3d9/d3d9Test.h"
#include "platform/window/wWindow.h"

namespace {

constexpr UINT kRefreshRate = 60;  // the window stand-in does not report one
constexpr UINT kHeadlessWidth = 1280, kHeadlessHeight = 720;

const struct {
  UINT w, h;
} kModeSizes[] = {{640, 480},   {800, 600},   {1024, 768},  {1280, 720},  {1280, 800},
                  {1280, 1024}, {1366, 768},  {1600, 900},  {1920, 1080}, {2560, 1440}};

bool FirstMonitor(HMONITOR monitor, const RECT& rect, LPARAM data) {
  auto* out = reinterpret_cast<std::pair<HMONITOR, RECT>*>(data);
  out->first = monitor;
  out->second = rect;
  return false;  // the primary monitor comes first
}

bool IsDisplayFormat(D3DFORMAT f) {
  const d3d9FormatInfo* info = d3d9FindFormat(f);
  return info && (info->flags & d3d9Fmt_Display);
}

}  // namespace

const D3DFORMAT d3d9Direct3D::kModeFormats[6] = {D3DFMT_A1R5G5B5, D3DFMT_A2R10G10B10, D3DFMT_A8R8G8B8,
                                                 D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5,    D3DFMT_X8R8G8B8};

namespace {
d3d9Factory g_factory = nullptr;
}  // namespace

void d3d9SetFactory(d3d9Factory factory) { g_factory = factory; }

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
  if (g_factory && sdkVersion == D3D_SDK_VERSION)
    if (IDirect3D9* other = g_factory(sdkVersion)) return other;
  return d3d9CreateSoftware(sdkVersion);
}

IDirect3D9* d3d9CreateSoftware(UINT sdkVersion) {
  if (sdkVersion != D3D_SDK_VERSION) return nullptr;
  return new (std::nothrow) d3d9Direct3D();
}

ULONG d3d9Direct3D::Release() {
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

void d3d9Direct3D::ReadDesktop() {
  if (m_haveDesktop) return;
  m_haveDesktop = true;
  std::pair<HMONITOR, RECT> first = {nullptr, {0, 0, 0, 0}};
  wnd::EnumDisplayMonitors(FirstMonitor, reinterpret_cast<LPARAM>(&first));
  UINT w = UINT(first.second.right - first.second.left), h = UINT(first.second.bottom - first.second.top);
  if (!first.first || w == 0 || h == 0) w = kHeadlessWidth, h = kHeadlessHeight;
  m_monitor = first.first;
  m_desktop = {w, h, kRefreshRate, D3DFMT_X8R8G8B8};
  for (const auto& s : kModeSizes)
    if (s.w <= w && s.h <= h) m_modes.push_back({s.w, s.h, kRefreshRate, D3DFMT_UNKNOWN});
  if (std::none_of(m_modes.begin(), m_modes.end(), [&](const D3DDISPLAYMODE& m) { return m.Width == w && m.Height == h; }))
    m_modes.push_back({w, h, kRefreshRate, D3DFMT_UNKNOWN});
  std::sort(m_modes.begin(), m_modes.end(), [](const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
    return a.Width != b.Width ? a.Width < b.Width : a.Height < b.Height;
  });
}

HRESULT d3d9Direct3D::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id) {
  if (adapter != 0 || !id) return D3DERR_INVALIDCALL;
  std::memset(id, 0, sizeof(*id));
  std::strcpy(id->Driver, "d3d9soft");
  std::strcpy(id->Description, "Software Direct3D 9 device");
  std::strcpy(id->DeviceName, "\\\\.\\DISPLAY1");
  id->DriverVersion = 1;
  id->VendorId = 0;  // no vendor: the kit takes its generic paths
  return D3D_OK;
}

UINT d3d9Direct3D::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
  if (adapter != 0 || std::find(std::begin(kModeFormats), std::end(kModeFormats), format) == std::end(kModeFormats))
    return 0;
  ReadDesktop();
  return UINT(m_modes.size());
}

HRESULT d3d9Direct3D::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) {
  if (!out || mode >= GetAdapterModeCount(adapter, format)) return D3DERR_INVALIDCALL;
  *out = m_modes[mode];
  out->Format = format;
  return D3D_OK;
}

HRESULT d3d9Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) {
  if (adapter != 0 || !out) return D3DERR_INVALIDCALL;
  ReadDesktop();
  *out = m_desktop;
  return D3D_OK;
}

HRESULT d3d9Direct3D::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                      D3DFORMAT backBufferFormat, BOOL windowed) {
  if (adapter != 0) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL || !IsDisplayFormat(adapterFormat)) return D3DERR_NOTAVAILABLE;
  if (backBufferFormat == D3DFMT_UNKNOWN && windowed) return D3D_OK;
  const d3d9FormatInfo* bb = d3d9FindFormat(backBufferFormat);
  return bb && (bb->flags & d3d9Fmt_BackBuffer) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT d3d9Direct3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                        D3DRESOURCETYPE resourceType, D3DFORMAT format) {
  d3d9CountFormatCheck(format);
  if (adapter != 0) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL || !IsDisplayFormat(adapterFormat)) return D3DERR_NOTAVAILABLE;
  if (resourceType == D3DRTYPE_VERTEXBUFFER) return format == D3DFMT_VERTEXDATA ? D3D_OK : D3DERR_NOTAVAILABLE;
  if (resourceType == D3DRTYPE_INDEXBUFFER)
    return format == D3DFMT_INDEX16 || format == D3DFMT_INDEX32 ? D3D_OK : D3DERR_NOTAVAILABLE;
  const d3d9FormatInfo* info = d3d9FindFormat(format);
  if (!info) return D3DERR_NOTAVAILABLE;
  const bool depth = (info->flags & d3d9Fmt_Depth) != 0;
  if (resourceType != D3DRTYPE_SURFACE && resourceType != D3DRTYPE_TEXTURE && resourceType != D3DRTYPE_CUBETEXTURE)
    return D3DERR_NOTAVAILABLE;
  if (usage & (D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_QUERY_LEGACYBUMPMAP)) return D3DERR_NOTAVAILABLE;
  if (usage & D3DUSAGE_DEPTHSTENCIL) {
    if (!depth || resourceType == D3DRTYPE_CUBETEXTURE) return D3DERR_NOTAVAILABLE;
  } else if (depth) {
    return D3DERR_NOTAVAILABLE;  // depth formats only as depth-stencil buffers
  }
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING)) &&
      !(info->flags & d3d9Fmt_RenderTarget))
    return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_QUERY_SRGBREAD) && !(info->flags & d3d9Fmt_SrgbRead)) return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_QUERY_SRGBWRITE) && !(info->flags & d3d9Fmt_SrgbWrite)) return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_DYNAMIC) && (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)))
    return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

HRESULT d3d9Direct3D::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL,
                                                 D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels) {
  d3d9CountFormatCheck(format);
  if (adapter != 0) return D3DERR_INVALIDCALL;
  if (qualityLevels) *qualityLevels = 0;
  const d3d9FormatInfo* info = d3d9FindFormat(format);
  if (type != D3DDEVTYPE_HAL || !info || !(info->flags & (d3d9Fmt_RenderTarget | d3d9Fmt_Depth)))
    return D3DERR_NOTAVAILABLE;
  if (multiSample != D3DMULTISAMPLE_NONE) return D3DERR_NOTAVAILABLE;  // no multisampling
  if (qualityLevels) *qualityLevels = 1;
  return D3D_OK;
}

HRESULT d3d9Direct3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                             D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) {
  d3d9CountFormatCheck(renderTargetFormat);
  if (adapter != 0) return D3DERR_INVALIDCALL;
  const d3d9FormatInfo* rt = d3d9FindFormat(renderTargetFormat);
  const d3d9FormatInfo* ds = d3d9FindFormat(depthStencilFormat);
  if (type != D3DDEVTYPE_HAL || !IsDisplayFormat(adapterFormat) || !rt || !(rt->flags & d3d9Fmt_RenderTarget) ||
      !ds || !(ds->flags & d3d9Fmt_Depth))
    return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

void d3d9Direct3D::FillCaps(D3DCAPS9& c) {
  std::memset(&c, 0, sizeof(c));
  c.DeviceType = D3DDEVTYPE_HAL;
  c.Caps2 = D3DCAPS2_CANMANAGERESOURCE | D3DCAPS2_DYNAMICTEXTURES;
  c.PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
  c.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE;
  c.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                        D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CLIPTLVERTS | D3DPMISCCAPS_BLENDOP |
                        D3DPMISCCAPS_INDEPENDENTWRITEMASKS | D3DPMISCCAPS_SEPARATEALPHABLEND |
                        D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS | D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING;
  c.RasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_ANISOTROPY |
                 D3DPRASTERCAPS_SCISSORTEST | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS;
  c.ZCmpCaps = D3DPCMPCAPS_ALL;
  c.AlphaCmpCaps = D3DPCMPCAPS_ALL;
  c.SrcBlendCaps = c.DestBlendCaps = 0x3FF | D3DPBLENDCAPS_SRCALPHASAT | D3DPBLENDCAPS_BLENDFACTOR;
  c.TextureCaps = D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_CUBEMAP |
                  D3DPTEXTURECAPS_MIPCUBEMAP;
  c.TextureFilterCaps = c.CubeTextureFilterCaps =
      D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC |
      D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
  c.TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                         D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV | D3DPTADDRESSCAPS_MIRRORONCE;
  c.MaxTextureWidth = c.MaxTextureHeight = 4096;
  c.MaxTextureRepeat = 8192;
  c.MaxTextureAspectRatio = 4096;
  c.MaxAnisotropy = 16;
  c.MaxVertexW = 1e10f;
  c.GuardBandLeft = c.GuardBandTop = -8192.f;
  c.GuardBandRight = c.GuardBandBottom = 8192.f;
  c.StencilCaps = 0x1FF;  // every operation, two-sided
  c.FVFCaps = 8;
  c.MaxTextureBlendStages = c.MaxSimultaneousTextures = 8;
  c.MaxUserClipPlanes = d3d9kClipPlanes;
  c.MaxPointSize = 64.f;
  c.MaxPrimitiveCount = 0xFFFFF;
  c.MaxVertexIndex = 0xFFFFFF;
  c.MaxStreams = d3d9kStreams;
  c.MaxStreamStride = 508;
  c.VertexShaderVersion = D3DVS_VERSION(3, 0);
  c.MaxVertexShaderConst = d3d9kVertexConstantsF;
  c.PixelShaderVersion = D3DPS_VERSION(3, 0);
  c.PixelShader1xMaxValue = 65504.f;
  c.DevCaps2 = D3DDEVCAPS2_STREAMOFFSET;
  c.NumberOfAdaptersInGroup = 1;
  c.DeclTypes = 0x3FF;  // every packed type: UBYTE4 .. FLOAT16_4
  c.NumSimultaneousRTs = d3d9kRenderTargets;
  c.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                            D3DPTFILTERCAPS_MAGFLINEAR;
  c.VS20Caps = {1, 24, 32, 4};
  c.PS20Caps = {0x1F, 24, 32, 4, 512};
  c.VertexTextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT |
                              D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
  c.MaxVShaderInstructionsExecuted = c.MaxPShaderInstructionsExecuted = 65535;
  c.MaxVertexShader30InstructionSlots = c.MaxPixelShader30InstructionSlots = 32768;
  d3d9EditCaps(c);
}

HRESULT d3d9Direct3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
  if (adapter != 0 || !caps) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  FillCaps(*caps);
  return D3D_OK;
}

HMONITOR d3d9Direct3D::GetAdapterMonitor(UINT adapter) {
  if (adapter != 0) return nullptr;
  ReadDesktop();
  return m_monitor;
}

HRESULT d3d9CheckCreateDevice(UINT adapter, D3DDEVTYPE type, DWORD behaviour, const D3DPRESENT_PARAMETERS* params,
                              IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  *device = nullptr;
  if (adapter != 0 || !params) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  const DWORD processing = behaviour & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                        D3DCREATE_MIXED_VERTEXPROCESSING);
  if (processing == 0 || (processing & (processing - 1))) return D3DERR_INVALIDCALL;  // exactly one
  return D3D_OK;
}

HRESULT d3d9Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviour,
                                   D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) {
  const HRESULT checked = d3d9CheckCreateDevice(adapter, type, behaviour, params, device);
  if (FAILED(checked)) return checked;
  if (d3d9TakeCreateFailures()) return D3DERR_NOTAVAILABLE;
  ReadDesktop();
  d3d9Device* d = new (std::nothrow) d3d9Device(this, adapter, focusWindow, behaviour);
  if (!d) return E_OUTOFMEMORY;
  const HRESULT hr = d->Init(*params);
  if (FAILED(hr)) {
    d->Release();
    return hr;
  }
  *device = d;
  if (d3d9RecordingDevicesOn()) {
    *device = d3d9WrapRecording(d);
    if (!*device) return E_OUTOFMEMORY;
  }
  return D3D_OK;
}
