// Surfaces and textures: lazily made Direct3D objects, the render-target
// pools, texture faces and levels as surface objects, locks through staging
// copies, copies between surfaces and targets, and the dummy colour targets
// that stand in slot 0 while only a depth surface is bound.
#include <initializer_list>
#include <new>

#include "core/device/f3dDevice.h"
#include "platform/d3dx/d3dxSurface.h"

namespace {

constexpr D3DFORMAT kNullFormat = D3DFORMAT(D3DMakeFourCC('N', 'U', 'L', 'L'));
constexpr uint16_t kTargetBits = kF3dUsageRenderTarget | kF3dUsageRenderTarget2;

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

D3DMULTISAMPLE_TYPE SampleType(uint8_t multisample) {
  return multisample ? D3DMULTISAMPLE_NONMASKABLE : D3DMULTISAMPLE_NONE;
}
DWORD SampleQuality(uint8_t multisample) { return multisample ? multisample - 1u : 0u; }

bool LevelDesc(IDirect3DBaseTexture9* texture, bool cube, D3DSURFACE_DESC* desc) {
  return SUCCEEDED(cube ? static_cast<IDirect3DCubeTexture9*>(texture)->GetLevelDesc(0, desc)
                        : static_cast<IDirect3DTexture9*>(texture)->GetLevelDesc(0, desc));
}

}  // namespace

// ---- pools ---------------------------------------------------------------------------

void f3dDevice::PutInPool(f3dLink& pool, IDirect3DResource9* object) {
  PoolNode* node = new (std::nothrow) PoolNode;
  if (!node) {  // no node: the memory is simply not kept
    object->Release();
    return;
  }
  node->link.object = node;
  node->object = object;
  node->link.Append(pool);
}

void f3dDevice::EmptyPools() {
  for (f3dLink* pool : {&m_surfacePool, &m_texturePool, &m_cubePool})
    f3dForEach<PoolNode>(*pool, [](PoolNode* node) {
      node->link.Unlink();
      node->object->Release();
      delete node;
    });
}

uint32_t f3dDevice::PoolSize(uint32_t which) const {
  const f3dLink& pool = which == kF3dTypeSurface ? m_surfacePool : which == kF3dTypeCubeTexture ? m_cubePool
                                                                                                : m_texturePool;
  uint32_t count = 0;
  for (const f3dLink* l = pool.next; l != &pool; l = l->next) ++count;
  return count;
}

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

void f3dSurface::DropDeviceSurface() {
  if (!m_surface) return;
  if (m_device) m_device->ClearTargetCaches(m_surface);
  m_surface->Release();
  m_surface = nullptr;
}

f3dSurface::~f3dSurface() {
  if (!m_device) {
    // Cut off when its device went (and unlocked then): only its own
    // Direct3D surface is let go.
    DropDeviceSurface();
    m_link.Unlink();
    return;
  }
  if (m_lock) Unlock();
  // A destroyed surface must not stay bound.
  for (uint32_t i = 0; i < 4; ++i)
    if (m_device->m_colourTargets[i] == this) {
      m_device->m_colourTargets[i] = nullptr;
      m_device->m_targetDirty |= kF3dTargetColour;
    }
  if (m_device->m_depthSurface == this) {
    m_device->m_depthSurface = nullptr;
    m_device->m_targetDirty |= kF3dTargetDepth | kF3dTargetColour;
  }
  if (m_texture) {
    // A texture surface gives its Direct3D surface back; the texture keeps its own.
    DropDeviceSurface();
  } else if (m_surface) {
    if (!m_external && !m_detached) m_device->SubtractMemory(ByteSize());
    m_device->ClearTargetCaches(m_surface);
    if ((m_usage & kF3dUsagePooled) && !m_external && !m_detached) {
      m_device->PutInPool(m_device->m_surfacePool, m_surface);
      m_surface = nullptr;
      // The pool keeps no more Direct3D surfaces than pooled surface objects.
      D3DSURFACE_DESC mine = {};
      const D3DFORMAT format = f3dFormatToD3D(m_format);
      if (IDirect3DResource9* extra = m_device->TakeFromPool(m_device->m_surfacePool, [&](IDirect3DResource9* o) {
            return SUCCEEDED(static_cast<IDirect3DSurface9*>(o)->GetDesc(&mine)) && mine.Format == format &&
                   mine.Width == m_width && mine.Height == m_height &&
                   mine.MultiSampleType == SampleType(m_multisample) &&
                   mine.MultiSampleQuality == SampleQuality(m_multisample);
          }))
        extra->Release();
    } else {
      m_surface->Release();
      m_surface = nullptr;
    }
  }
  if (m_usage & kF3dUsageDepthStencil) m_device->ReleaseDummyTarget(this);
  m_link.Unlink();
}

uint32_t f3dSurface::ByteSize() const {
  return m_texture || m_detached ? 0 : LevelBytes(m_format, m_width, m_height, 0);
}

void f3dSurface::SetSurface(IDirect3DSurface9* surface) {
  if (m_surface) m_surface->Release();
  m_surface = surface;
}

void f3dSurface::Attach() {
  if (m_surface) {
    m_device->ClearTargetCaches(m_surface);
    m_surface->Release();
  }
  m_surface = m_texture->LevelSurface(m_face, m_mip);
  m_device->OnSurfaceChanged(this);
}

bool f3dSurface::CreateDeviceObject() {
  if (m_surface) return true;
  if (m_detached) return false;
  if (m_texture) return m_texture->CreateDeviceObject() && m_surface;
  if (m_external) return false;  // the back buffer comes from Direct3D at restore
  const D3DFORMAT format = f3dFormatToD3D(m_format);
  const D3DMULTISAMPLE_TYPE type = SampleType(m_multisample);
  const DWORD quality = SampleQuality(m_multisample);
  const bool depth = (m_usage & kF3dUsageDepthStencil) != 0, target = (m_usage & kTargetBits) != 0;
  if (!depth && !target) return false;
  const DWORD usage = depth ? D3DUSAGE_DEPTHSTENCIL : D3DUSAGE_RENDERTARGET;
  m_surface = static_cast<IDirect3DSurface9*>(m_device->TakeFromPool(m_device->m_surfacePool, [&](IDirect3DResource9* o) {
    D3DSURFACE_DESC d = {};
    return SUCCEEDED(static_cast<IDirect3DSurface9*>(o)->GetDesc(&d)) && d.Format == format && d.Usage == usage &&
           d.Pool == D3DPOOL_DEFAULT && d.MultiSampleType == type && d.MultiSampleQuality == quality &&
           d.Width == m_width && d.Height == m_height;
  }));
  if (!m_surface) {
    HRESULT hr = depth ? m_device->Device()->CreateDepthStencilSurface(m_width, m_height, format, type, quality,
                                                                         FALSE, &m_surface, nullptr)
                       : m_device->Device()->CreateRenderTarget(m_width, m_height, format, type, quality, FALSE,
                                                                &m_surface, nullptr);
    if (FAILED(hr)) {
      m_surface = nullptr;
      return false;
    }
  }
  m_device->AddMemory(ByteSize());
  m_device->OnSurfaceChanged(this);
  return true;
}

void f3dSurface::ReleaseDeviceObject() {
  if (!m_surface || m_external) return;
  if (m_texture) {
    // All faces and levels go together with their texture.
    m_texture->ReleaseDeviceObject();
    return;
  }
  m_device->SubtractMemory(ByteSize());
  m_device->ClearTargetCaches(m_surface);
  if (m_usage & kF3dUsagePooled)
    m_device->PutInPool(m_device->m_surfacePool, m_surface);
  else
    m_surface->Release();
  m_surface = nullptr;
  m_device->OnSurfaceChanged(this);
}

f3dLockResult f3dSurface::Lock(const RECT* rect, uint32_t mode) {
  if (m_lock) return {0, nullptr};
  if (!m_surface) {
    if (!CreateDeviceObject()) return {0, nullptr};
    mode = kF3dLockDiscard;  // a new surface holds nothing worth reading
  }
  RECT whole = {0, 0, LONG(m_width), LONG(m_height)};
  const RECT r = rect ? *rect : whole;
  IDirect3DDevice9* d3d = m_device->Device();
  IDirect3DSurface9* locked = m_surface;
  if (m_usage & kF3dUsageRenderTarget) {
    locked = nullptr;
    if (FAILED(d3d->CreateOffscreenPlainSurface(m_width, m_height, f3dFormatToD3D(m_format), D3DPOOL_SYSTEMMEM,
                                                &locked, nullptr)))
      return {0, nullptr};
    if (mode != kF3dLockDiscard) {
      const HRESULT hr = m_multisample
                             ? D3DXLoadSurfaceFromSurface(locked, nullptr, nullptr, m_surface, nullptr, nullptr,
                                                          D3DX_DEFAULT, 0)
                             : d3d->GetRenderTargetData(m_surface, locked);
      if (FAILED(hr)) {
        locked->Release();
        return {0, nullptr};
      }
    }
  }
  DWORD flags = 0;
  if (mode == kF3dLockRead)
    flags = D3DLOCK_READONLY;
  else if (mode == kF3dLockDiscard && (m_usage & kF3dUsageDynamic) &&
           !(m_usage & (kF3dUsageDepthStencil | kF3dUsageRenderTarget)))
    flags = D3DLOCK_DISCARD;
  D3DLOCKED_RECT out = {};
  LockRecord* record = new (std::nothrow) LockRecord{locked, r};
  if (!record || FAILED(locked->LockRect(&out, &r, flags))) {
    delete record;
    if (locked != m_surface) locked->Release();
    return {0, nullptr};
  }
  m_lock = record;
  m_lockMode = uint8_t(mode & 7);
  m_device->AddLock();
  return {uint32_t(out.Pitch), out.pBits};
}

void f3dSurface::Unlock() {
  if (!m_lock) return;
  m_device->RemoveLock();
  IDirect3DSurface9* locked = m_lock->locked;
  locked->UnlockRect();
  if (locked != m_surface) {
    if (m_lockMode != kF3dLockRead && m_surface) {
      if (m_multisample)
        D3DXLoadSurfaceFromSurface(m_surface, nullptr, nullptr, locked, nullptr, nullptr, D3DX_DEFAULT, 0);
      else
        m_device->Device()->UpdateSurface(locked, nullptr, m_surface, nullptr);
    }
    locked->Release();
  }
  delete m_lock;
  m_lock = nullptr;
}

f3dSurface* f3dDevice::CreateSurface(uint32_t format, uint8_t multisample, uint32_t width, uint32_t height,
                                     uint16_t usage) {
  f3dSurface* surface = new (std::nothrow) f3dSurface(this, format, multisample, width, height, usage, false);
  if (surface) surface->m_link.Append(m_surfaces);
  return surface;
}

// ---- copies --------------------------------------------------------------------------

void f3dDevice::CopySurface(f3dSurface* source, const RECT* sourceRect, f3dSurface* dest, const RECT* destRect) {
  if (!source || !dest) return;
  source->CreateDeviceObject();
  // A destination that cannot get a Direct3D surface takes nothing.
  if (!dest->CreateDeviceObject() || !source->Surface()) return;
  if (dest->Usage() & (kF3dUsageDepthStencil | kF3dUsageRenderTarget))
    m_device->StretchRect(source->Surface(), sourceRect, dest->Surface(), destRect, D3DTEXF_NONE);
  else
    D3DXLoadSurfaceFromSurface(dest->Surface(), nullptr, destRect, source->Surface(), nullptr, sourceRect,
                               D3DX_DEFAULT, 0);
}

void f3dDevice::CopyTargetInto(uint32_t slot, const RECT* sourceRect, IDirect3DSurface9* dest,
                               const POINT* destPoint) {
  if (m_targetDirty) FlushTargets();
  IDirect3DSurface9* source = m_cacheColour[slot & 15 & 3];
  if (!source || !dest) return;
  RECT from = {0, 0, 0, 0};
  if (sourceRect) {
    from = *sourceRect;
  } else {
    D3DSURFACE_DESC d = {};
    source->GetDesc(&d);
    from.right = LONG(d.Width);
    from.bottom = LONG(d.Height);
  }
  const POINT at = destPoint ? *destPoint : POINT{0, 0};
  const RECT to = {at.x, at.y, at.x + (from.right - from.left), at.y + (from.bottom - from.top)};
  m_device->StretchRect(source, sourceRect ? &from : nullptr, dest, &to, D3DTEXF_NONE);
}

void f3dDevice::CopyRenderTarget(uint32_t slot, const RECT* sourceRect, f3dSurface* dest, const POINT* destPoint) {
  if (!dest || !dest->CreateDeviceObject()) return;
  CopyTargetInto(slot, sourceRect, dest->Surface(), destPoint);
}

void f3dDevice::CopyRenderTargetToTexture(uint32_t slot, const RECT* sourceRect, f3dTexture* texture,
                                          const POINT* destPoint, uint32_t face, uint32_t mip) {
  if (!texture || !texture->CreateDeviceObject()) return;
  IDirect3DSurface9* level = texture->LevelSurface(face, mip);
  if (!level) return;
  CopyTargetInto(slot, sourceRect, level, destPoint);
  level->Release();
}

// ---- dummy colour targets ------------------------------------------------------------

// The colour target Direct3D needs in slot 0 while only a depth surface is
// bound: 1 x 1 "NULL" where the hardware has it (skipped with the debug
// runtime), else R5G6B5 or A8R8G8B8 of the depth surface's size, shared
// between depth surfaces of equal size and sampling.
IDirect3DSurface9* f3dDevice::GetDummyColourTarget(f3dSurface* depth) {
  if (!depth) return nullptr;
  const D3DFORMAT depthFormat = f3dFormatToD3D(depth->Format());
  const D3DMULTISAMPLE_TYPE type = SampleType(depth->Multisample());
  const DWORD quality = SampleQuality(depth->Multisample());
  const uint32_t width = m_nullTarget ? 1 : depth->Width(), height = m_nullTarget ? 1 : depth->Height();
  DummyEntry* entry = nullptr;
  f3dForEach<DummyEntry>(m_dummyTargets, [&](DummyEntry* e) {
    if (e->depth == depth) entry = e;
  });
  if (entry && entry->colour) return entry->colour;
  if (!entry) {
    entry = new (std::nothrow) DummyEntry;
    if (!entry) return nullptr;
    entry->link.object = entry;
    entry->depth = depth;
    entry->colour = nullptr;
    entry->link.Append(m_dummyTargets);
  }
  IDirect3D9* d3d = m_system->Direct3D();
  auto sameShape = [&](IDirect3DSurface9* s, D3DSURFACE_DESC* d) {
    return SUCCEEDED(s->GetDesc(d)) && d->MultiSampleType == type && d->MultiSampleQuality == quality &&
           d->Width == width && d->Height == height;
  };
  // Another entry's target of this shape that Direct3D accepts with this depth format.
  IDirect3DSurface9* shared = nullptr;
  f3dForEach<DummyEntry>(m_dummyTargets, [&](DummyEntry* e) {
    D3DSURFACE_DESC d = {};
    if (shared || e == entry || !e->colour || !sameShape(e->colour, &d)) return;
    if (SUCCEEDED(d3d->CheckDepthStencilMatch(m_adapter, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, d.Format, depthFormat)))
      shared = e->colour;
  });
  if (shared) {
    shared->AddRef();
    entry->colour = shared;
    return shared;
  }
  for (D3DFORMAT candidate : {kNullFormat, D3DFMT_R5G6B5, D3DFMT_A8R8G8B8}) {
    // "NULL" is skipped with the debug runtime, and where construction found none.
    if (candidate == kNullFormat && (m_debugRuntime || !m_nullTarget)) continue;
    DWORD levels = 0;
    if (FAILED(d3d->CheckDepthStencilMatch(m_adapter, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, candidate, depthFormat)) ||
        FAILED(d3d->CheckDeviceMultiSampleType(m_adapter, D3DDEVTYPE_HAL, candidate, m_params.windowed, type,
                                               &levels)) ||
        levels < quality)
      continue;
    // Entries of the same shape that accept the candidate move to the new target.
    f3dForEach<DummyEntry>(m_dummyTargets, [&](DummyEntry* e) {
      if (e == entry || !e->colour) return;
      const f3dSurface* other = e->depth;
      if (SampleType(other->Multisample()) != type || SampleQuality(other->Multisample()) != quality ||
          (m_nullTarget ? 1u : other->Width()) != width || (m_nullTarget ? 1u : other->Height()) != height)
        return;
      if (FAILED(d3d->CheckDepthStencilMatch(m_adapter, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, candidate,
                                             f3dFormatToD3D(other->Format()))))
        return;
      ClearTargetCaches(e->colour);
      e->colour->Release();
      e->colour = nullptr;
    });
    IDirect3DSurface9* made = nullptr;
    if (FAILED(m_device->CreateRenderTarget(width, height, candidate, type, quality, FALSE, &made, nullptr))) {
      made = nullptr;
      continue;
    }
    f3dForEach<DummyEntry>(m_dummyTargets, [&](DummyEntry* e) {
      if (!e->colour) {
        made->AddRef();
        e->colour = made;
      }
    });
    made->Release();  // the entries own it
    return entry->colour;
  }
  // No candidate: the flush binds no colour target.
  entry->link.Unlink();
  delete entry;
  return nullptr;
}

void f3dDevice::ReleaseDummyTarget(f3dSurface* depth) {
  f3dForEach<DummyEntry>(m_dummyTargets, [&](DummyEntry* e) {
    if (depth && e->depth != depth) return;
    if (e->colour) {
      ClearTargetCaches(e->colour);
      e->colour->Release();
    }
    e->link.Unlink();
    delete e;
  });
}

// ---- textures ------------------------------------------------------------------------

f3dTexture::f3dTexture(f3dDevice* device, uint8_t kind, uint32_t format, uint32_t width, uint32_t height,
                       uint32_t mips, uint16_t usage)
    : m_link(this),
      m_device(device),
      m_width(uint16_t(width)),
      m_height(uint16_t(height)),
      m_depth(uint16_t(kind == kF3dTextureKindCube ? width : 0)),
      m_usage(usage),
      m_format(uint8_t(format)),
      m_mips(uint8_t(mips)),
      m_kind(kind) {}

f3dTexture::~f3dTexture() {
  if (!m_device) {
    // Cut off when its device went: its Direct3D texture is let go and its
    // surfaces still held elsewhere are detached, touching no device.
    if (m_texture) m_texture->Release();
    m_texture = nullptr;
    f3dForEach<f3dSurface>(m_surfaces, [](f3dSurface* s) {
      s->DropDeviceSurface();
      s->m_texture = nullptr;
      s->m_detached = true;
      s->m_link.Unlink();
    });
    m_link.Unlink();
    return;
  }
  if (m_texture) {
    const bool external = m_external;
    m_external = false;
    ReleaseDeviceObject();
    m_external = external;
  }
  // Surfaces other holders still keep are detached rather than destroyed:
  // they lose their owner and Direct3D surface here and are freed at their
  // own last release, so no holder is left with freed memory.
  f3dForEach<f3dSurface>(m_surfaces, [&](f3dSurface* s) {
    if (s->m_lock) s->Unlock();
    s->DropDeviceSurface();
    for (uint32_t i = 0; i < 4; ++i)
      if (m_device->m_colourTargets[i] == s) {
        m_device->m_colourTargets[i] = nullptr;
        m_device->m_targetDirty |= kF3dTargetColour;
      }
    if (m_device->m_depthSurface == s) {
      m_device->m_depthSurface = nullptr;
      m_device->m_targetDirty |= kF3dTargetDepth | kF3dTargetColour;
    }
    s->m_texture = nullptr;
    s->m_detached = true;
    s->m_link.Unlink();
  });
  m_link.Unlink();
  if (m_usage & kF3dUsagePooled) {
    // The pool keeps no more Direct3D textures than pooled texture objects.
    const bool cube = m_kind == kF3dTextureKindCube;
    const D3DFORMAT format = f3dFormatToD3D(m_format);
    const DWORD usage = D3DUsage();
    const D3DPOOL pool = D3DPool();
    if (IDirect3DResource9* extra =
            m_device->TakeFromPool(cube ? m_device->m_cubePool : m_device->m_texturePool, [&](IDirect3DResource9* o) {
              IDirect3DBaseTexture9* t = static_cast<IDirect3DBaseTexture9*>(o);
              D3DSURFACE_DESC d = {};
              return t->GetLevelCount() == m_mips && LevelDesc(t, cube, &d) && d.Format == format &&
                     d.Usage == usage && d.Pool == pool && d.Width == m_width && (cube || d.Height == m_height);
            }))
      extra->Release();
  }
}

void f3dTexture::PreLoad() {
  if (m_texture) m_texture->PreLoad();
}

uint32_t f3dTexture::ByteSize() const {
  uint32_t bytes = 0;
  for (uint32_t level = 0; level < m_mips; ++level) bytes += LevelBytes(m_format, m_width, m_height, level);
  return bytes * Faces();
}

DWORD f3dTexture::D3DUsage() const {
  if (m_usage & kTargetBits) return D3DUSAGE_RENDERTARGET;
  if (m_usage & kF3dUsageDynamic) return D3DUSAGE_DYNAMIC;
  return 0;
}

D3DPOOL f3dTexture::D3DPool() const {
  return (m_usage & (kTargetBits | kF3dUsageDynamic)) ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
}

IDirect3DSurface9* f3dTexture::LevelSurface(uint32_t face, uint32_t mip) const {
  IDirect3DSurface9* surface = nullptr;
  if (!m_texture) return nullptr;
  const HRESULT hr =
      m_kind == kF3dTextureKindCube
          ? static_cast<IDirect3DCubeTexture9*>(m_texture)->GetCubeMapSurface(D3DCUBEMAP_FACES(face), mip, &surface)
          : static_cast<IDirect3DTexture9*>(m_texture)->GetSurfaceLevel(mip, &surface);
  return SUCCEEDED(hr) ? surface : nullptr;
}

void f3dTexture::AttachSurfaces() {
  m_device->OnTextureChanged(this);
  f3dForEach<f3dSurface>(m_surfaces, [](f3dSurface* s) { s->Attach(); });
}

bool f3dTexture::CreateDeviceObject() {
  if (m_texture) return true;
  if (m_external) return false;
  const DWORD usage = D3DUsage();
  const D3DPOOL pool = D3DPool();
  const D3DFORMAT format = f3dFormatToD3D(m_format);
  const bool cube = m_kind == kF3dTextureKindCube;
  // Every texture looks in the pool, pooled or not.
  m_texture = static_cast<IDirect3DBaseTexture9*>(
      m_device->TakeFromPool(cube ? m_device->m_cubePool : m_device->m_texturePool, [&](IDirect3DResource9* o) {
        IDirect3DBaseTexture9* t = static_cast<IDirect3DBaseTexture9*>(o);
        D3DSURFACE_DESC d = {};
        return t->GetLevelCount() == m_mips && LevelDesc(t, cube, &d) && d.Format == format && d.Usage == usage &&
               d.Pool == pool && d.Width == m_width && (cube || d.Height == m_height);
      }));
  if (!m_texture) {
    HRESULT hr;
    if (cube) {
      IDirect3DCubeTexture9* t = nullptr;
      hr = m_device->Device()->CreateCubeTexture(m_width, m_mips, usage, format, pool, &t, nullptr);
      m_texture = SUCCEEDED(hr) ? t : nullptr;
    } else {
      IDirect3DTexture9* t = nullptr;
      hr = m_device->Device()->CreateTexture(m_width, m_height, m_mips, usage, format, pool, &t, nullptr);
      m_texture = SUCCEEDED(hr) ? t : nullptr;
    }
    if (!m_texture) return false;
  }
  m_device->AddMemory(ByteSize());
  AttachSurfaces();
  return true;
}

void f3dTexture::ReleaseDeviceObject() {
  if (!m_texture || m_external) return;
  IDirect3DBaseTexture9* texture = m_texture;
  m_texture = nullptr;
  f3dForEach<f3dSurface>(m_surfaces, [](f3dSurface* s) {
    s->DropDeviceSurface();
    s->m_device->OnSurfaceChanged(s);
  });
  m_device->SubtractMemory(ByteSize());
  if (m_usage & kF3dUsagePooled)
    m_device->PutInPool(m_kind == kF3dTextureKindCube ? m_device->m_cubePool : m_device->m_texturePool, texture);
  else
    texture->Release();
  m_device->OnTextureChanged(this);
}

void f3dTexture::Swap(f3dResource* other) {
  if (!other || (other->TypeCode() != kF3dTypeTexture2D && other->TypeCode() != kF3dTypeCubeTexture)) return;
  f3dTexture* o = static_cast<f3dTexture*>(other);
  if (o == this) return;
  if (m_texture) m_device->SubtractMemory(ByteSize());
  if (o->m_texture) m_device->SubtractMemory(o->ByteSize());
  IDirect3DBaseTexture9* mine = m_texture;
  m_texture = o->m_texture;
  o->m_texture = mine;
  if (m_texture) m_device->AddMemory(ByteSize());
  if (o->m_texture) m_device->AddMemory(o->ByteSize());
  AttachSurfaces();
  o->AttachSurfaces();
}

f3dSurface* f3dTexture::GetSurface(uint32_t face, uint32_t mip) {
  if (face >= Faces() || mip >= m_mips) return nullptr;
  f3dSurface* found = nullptr;
  f3dForEach<f3dSurface>(m_surfaces, [&](f3dSurface* s) {
    if (!found && s->m_face == face && s->m_mip == mip) found = s;
  });
  if (found) {
    found->AddRef();
    return found;
  }
  const uint32_t w = m_width >> mip, h = m_height >> mip;
  f3dSurface* s = new (std::nothrow) f3dSurface(m_device, m_format, 0, w ? w : 1, h ? h : 1,
                                                uint16_t(m_usage & ~kF3dUsagePooled), m_external);
  if (!s) return nullptr;
  s->m_texture = this;
  s->m_face = uint8_t(face);
  s->m_mip = uint8_t(mip);
  s->m_link.Append(m_surfaces);
  if (m_texture) s->Attach();
  return s;
}

f3dTexture* f3dDevice::CreateTexture(uint32_t format, uint32_t width, uint32_t height, uint32_t mips,
                                     uint16_t usage) {
  if (mips == 0) mips = BitLength(width > height ? width : height);
  f3dTexture* texture = new (std::nothrow) f3dTexture(this, kF3dTextureKind2D, format, width, height, mips, usage);
  if (texture) texture->m_link.Append(m_textureList);
  return texture;
}

f3dTexture* f3dDevice::CreateCubeTexture(uint32_t format, uint32_t edge, uint32_t mips, uint16_t usage) {
  if (mips == 0) mips = BitLength(edge);
  f3dTexture* texture = new (std::nothrow) f3dTexture(this, kF3dTextureKindCube, format, edge, edge, mips, usage);
  if (texture) texture->m_link.Append(m_textureList);
  return texture;
}
