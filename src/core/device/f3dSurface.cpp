// Surfaces and textures of this build: standalone surfaces whose Direct3D
// surface is made when they are first bound as a target, and two-dimensional
// textures made when first bound or uploaded. Default-pool objects release
// their Direct3D object on device loss and make it again on next use. (The
// render-target pools, texture levels as surfaces, locks and copies are not
// built here.)
#include <new>
#include <initializer_list>

#include "core/device/f3dDevice.h"

namespace {

constexpr D3DFORMAT kNullFormat = D3DFORMAT(D3DMakeFourCC('N', 'U', 'L', 'L'));

uint32_t LevelBytes(uint32_t format, uint32_t width, uint32_t height, uint32_t level) {
  const f3dFormatInfo& f = f3dGetFormatInfo(format);
  const uint32_t w = width >> (f.blockWidthShift + level), h = height >> (f.blockHeightShift + level);
  return (w ? w : 1) * (h ? h : 1) * f.bytesPerBlock;
}

uint32_t BitLength(uint32_t value) {
  uint32_t bits = 0;
  for (; value; value >>= 1) ++bits;
  return bits;
}

}  // namespace

// ---- surfaces ------------------------------------------------------------------------

f3dSurface::f3dSurface(f3dDevice* device, uint32_t format, uint8_t multisample, uint32_t width, uint32_t height,
                       uint16_t usage, bool external)
    : m_link(this),
      m_device(device),
      m_width(uint16_t(width)),
      m_height(uint16_t(height)),
      m_format(uint8_t(format)),
      m_multisample(multisample),
      m_external(external),
      m_usage(usage) {}

f3dSurface::~f3dSurface() {
  m_device->ClearTargetCaches(m_surface);
  for (uint32_t i = 0; i < 4; ++i)
    if (m_device->m_colourTargets[i] == this) m_device->m_colourTargets[i] = nullptr;
  if (m_device->m_depthSurface == this) m_device->m_depthSurface = nullptr;
  if (m_surface) {
    if (!m_external) m_device->SubtractMemory(ByteSize());
    m_surface->Release();
  }
  if (m_dummyColour) {
    if (m_device->m_cacheColour[0] == m_dummyColour) m_device->ClearTargetCaches(m_dummyColour);
    m_dummyColour->Release();
  }
  m_link.Unlink();
}

uint32_t f3dSurface::ByteSize() const { return LevelBytes(m_format, m_width, m_height, 0); }

void f3dSurface::SetSurface(IDirect3DSurface9* surface) {
  if (m_surface) m_surface->Release();
  m_surface = surface;
}

bool f3dSurface::CreateDeviceObject() {
  if (m_surface) return true;
  if (m_external) return false;  // the back buffer comes from Direct3D at restore
  const D3DFORMAT format = f3dFormatToD3D(m_format);
  const D3DMULTISAMPLE_TYPE type = m_multisample ? D3DMULTISAMPLE_NONMASKABLE : D3DMULTISAMPLE_NONE;
  const DWORD quality = m_multisample ? m_multisample - 1u : 0u;
  HRESULT hr = E_FAIL;
  if (m_usage & kF3dUsageDepthStencil)
    hr = m_device->Device()->CreateDepthStencilSurface(m_width, m_height, format, type, quality, FALSE, &m_surface,
                                                       nullptr);
  else if (m_usage & (kF3dUsageRenderTarget | kF3dUsageRenderTarget2))
    hr = m_device->Device()->CreateRenderTarget(m_width, m_height, format, type, quality, FALSE, &m_surface, nullptr);
  if (FAILED(hr)) {
    m_surface = nullptr;
    return false;
  }
  m_device->AddMemory(ByteSize());
  m_device->OnSurfaceChanged(this);
  return true;
}

void f3dSurface::ReleaseDeviceObject() {
  if (!m_surface || m_external) return;
  m_device->SubtractMemory(ByteSize());
  m_device->ClearTargetCaches(m_surface);
  m_surface->Release();
  m_surface = nullptr;
  m_device->OnSurfaceChanged(this);
}

f3dSurface* f3dDevice::CreateSurface(uint32_t format, uint8_t multisample, uint32_t width, uint32_t height,
                                     uint16_t usage) {
  f3dSurface* surface = new (std::nothrow) f3dSurface(this, format, multisample, width, height, usage, false);
  if (surface) surface->m_link.Append(m_surfaces);
  return surface;
}

// The depth surface's own colour target of its size: a "NULL" target where
// the hardware has one (skipped with the debug runtime), else R5G6B5 or
// A8R8G8B8, whichever Direct3D accepts with that depth format and sampling.
IDirect3DSurface9* f3dDevice::GetDummyColourTarget(f3dSurface* depth) {
  if (!depth) return nullptr;
  if (depth->m_dummyColour) return depth->m_dummyColour;
  const D3DFORMAT depthFormat = f3dFormatToD3D(depth->Format());
  const D3DMULTISAMPLE_TYPE type = depth->Multisample() ? D3DMULTISAMPLE_NONMASKABLE : D3DMULTISAMPLE_NONE;
  const DWORD quality = depth->Multisample() ? depth->Multisample() - 1u : 0u;
  IDirect3D9* d3d = m_system->Direct3D();
  for (D3DFORMAT candidate : {kNullFormat, D3DFMT_R5G6B5, D3DFMT_A8R8G8B8}) {
    if (candidate == kNullFormat && (m_debugRuntime || !m_nullTarget)) continue;
    DWORD levels = 0;
    if (FAILED(d3d->CheckDepthStencilMatch(m_adapter, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, candidate, depthFormat)) ||
        FAILED(d3d->CheckDeviceMultiSampleType(m_adapter, D3DDEVTYPE_HAL, candidate, m_params.windowed, type,
                                               &levels)) ||
        levels < quality)
      continue;
    const uint32_t w = candidate == kNullFormat ? 1 : depth->Width(), h = candidate == kNullFormat ? 1 : depth->Height();
    if (SUCCEEDED(m_device->CreateRenderTarget(w, h, candidate, type, quality, FALSE, &depth->m_dummyColour, nullptr)))
      return depth->m_dummyColour;
    depth->m_dummyColour = nullptr;
  }
  return nullptr;
}

// ---- textures ------------------------------------------------------------------------

f3dTexture::f3dTexture(f3dDevice* device, uint32_t format, uint32_t width, uint32_t height, uint32_t mips,
                       uint16_t usage)
    : m_link(this),
      m_device(device),
      m_width(uint16_t(width)),
      m_height(uint16_t(height)),
      m_usage(usage),
      m_format(uint8_t(format)),
      m_mips(uint8_t(mips)) {}

f3dTexture::~f3dTexture() {
  ReleaseDeviceObject();
  m_link.Unlink();
}

void f3dTexture::PreLoad() {
  if (m_texture) m_texture->PreLoad();
}

uint32_t f3dTexture::ByteSize() const {
  uint32_t bytes = 0;
  for (uint32_t level = 0; level < m_mips; ++level) bytes += LevelBytes(m_format, m_width, m_height, level);
  return bytes;
}

bool f3dTexture::CreateDeviceObject() {
  if (m_texture) return true;
  DWORD usage = 0;
  D3DPOOL pool = D3DPOOL_MANAGED;
  if (m_usage & (kF3dUsageRenderTarget | kF3dUsageRenderTarget2)) {
    usage = D3DUSAGE_RENDERTARGET;
    pool = D3DPOOL_DEFAULT;
  } else if (m_usage & kF3dUsageDynamic) {
    usage = D3DUSAGE_DYNAMIC;
    pool = D3DPOOL_DEFAULT;
  }
  if (FAILED(m_device->Device()->CreateTexture(m_width, m_height, m_mips, usage, f3dFormatToD3D(m_format), pool,
                                               &m_texture, nullptr))) {
    m_texture = nullptr;
    return false;
  }
  m_device->AddMemory(ByteSize());
  m_device->OnTextureChanged(this);
  return true;
}

void f3dTexture::ReleaseDeviceObject() {
  if (!m_texture) return;
  m_device->SubtractMemory(ByteSize());
  m_texture->Release();
  m_texture = nullptr;
  m_device->OnTextureChanged(this);
}

f3dTexture* f3dDevice::CreateTexture(uint32_t format, uint32_t width, uint32_t height, uint32_t mips,
                                     uint16_t usage) {
  if (mips == 0) mips = BitLength(width > height ? width : height);
  f3dTexture* texture = new (std::nothrow) f3dTexture(this, format, width, height, mips, usage);
  if (texture) texture->m_link.Append(m_textureList);
  return texture;
}
