// Surfaces, textures and buffers in memory, with Direct3D 9's lock checks:
// a rectangle must lie inside the surface (and on block edges for compressed
// formats), DISCARD and NOOVERWRITE need a dynamic resource, a surface locks once.
#include "platform/d3d9/d3d9Resource.h"

#include <cstring>
#include <new>

#include "platform/d3d9/d3d9Device.h"
#include "platform/d3d9/d3d9Workers.h"

bool d3d9ValidLockRect(const d3d9FormatInfo& info, UINT width, UINT height, const RECT& r) {
  if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom || UINT(r.right) > width ||
      UINT(r.bottom) > height)
    return false;
  if (info.blockSize > 1) {
    const LONG b = info.blockSize;
    if (r.left % b || r.top % b) return false;
    if ((r.right % b && UINT(r.right) != width) || (r.bottom % b && UINT(r.bottom) != height)) return false;
  }
  return true;
}

HRESULT d3d9CheckSurfaceLock(const d3d9SurfaceDesc& desc, bool locked, const RECT* rect, DWORD flags, RECT* out) {
  if (!desc.lockable || locked) return D3DERR_INVALIDCALL;
  if ((flags & D3DLOCK_NOOVERWRITE) || ((flags & D3DLOCK_READONLY) && (flags & D3DLOCK_DISCARD)))
    return D3DERR_INVALIDCALL;
  if ((flags & D3DLOCK_DISCARD) && !(desc.usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
  *out = rect ? *rect : RECT{0, 0, LONG(desc.width), LONG(desc.height)};
  return d3d9ValidLockRect(*desc.info, desc.width, desc.height, *out) ? D3D_OK : D3DERR_INVALIDCALL;
}

bool d3d9CheckTextureCreation(D3DRESOURCETYPE type, const d3d9FormatInfo* info, UINT width, UINT height,
                              UINT& levels, DWORD usage, D3DPOOL pool) {
  UINT fullLevels = 1;
  for (UINT size = std::max(width, height); size > 1; size >>= 1) ++fullLevels;
  if (!info || width == 0 || height == 0 || width > d3d9kMaxTextureSize || height > d3d9kMaxTextureSize ||
      levels > fullLevels || pool > D3DPOOL_SCRATCH)
    return false;
  const bool rt = usage & D3DUSAGE_RENDERTARGET, ds = usage & D3DUSAGE_DEPTHSTENCIL, dyn = usage & D3DUSAGE_DYNAMIC;
  const bool depthFormat = (info->flags & d3d9Fmt_Depth) != 0;
  if ((usage & D3DUSAGE_AUTOGENMIPMAP) || (rt && ds) || ((rt || ds) && (dyn || pool != D3DPOOL_DEFAULT)) ||
      (dyn && pool == D3DPOOL_MANAGED) || (rt && !(info->flags & d3d9Fmt_RenderTarget)) || ds != depthFormat ||
      (type == D3DRTYPE_CUBETEXTURE && (ds || depthFormat)))
    return false;
  if (levels == 0) levels = fullLevels;
  return true;
}

bool d3d9CheckBufferCreation(UINT length, DWORD usage, D3DPOOL pool) {
  return length != 0 && pool <= D3DPOOL_SYSTEMMEM && !((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) &&
         !(usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL));
}

// ---- surfaces ---------------------------------------------------------------

d3d9Surface::d3d9Surface(d3d9Device* device, const d3d9SurfaceDesc& desc, d3d9Counted* container)
    : d3d9RefOf(device), m_desc(desc), m_container(container) {}

bool d3d9Surface::Allocate() {
  m_pitch = d3d9Pitch(*m_desc.info, m_desc.width);
  try {
    m_bits.assign(size_t(m_pitch) * d3d9BlockRows(*m_desc.info, m_desc.height), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

ULONG d3d9Surface::AddRefCount() { return m_container ? m_container->AddRefCount() : d3d9Counted::AddRefCount(); }
ULONG d3d9Surface::ReleaseCount() { return m_container ? m_container->ReleaseCount() : d3d9Counted::ReleaseCount(); }
void d3d9Surface::Bind() { m_container ? m_container->Bind() : d3d9Counted::Bind(); }
void d3d9Surface::Unbind() { m_container ? m_container->Unbind() : d3d9Counted::Unbind(); }


HRESULT d3d9Surface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = {Format(), D3DRTYPE_SURFACE, m_desc.usage, m_desc.pool, m_desc.multiSample, m_desc.quality,
           m_desc.width, m_desc.height};
  return D3D_OK;
}

HRESULT d3d9Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  d3d9FinishRounds();
  if (!locked) return D3DERR_INVALIDCALL;
  locked->pBits = nullptr;
  locked->Pitch = 0;
  RECT r;
  if (FAILED(d3d9CheckSurfaceLock(m_desc, m_locked, rect, flags, &r))) return D3DERR_INVALIDCALL;
  const UINT bx = UINT(r.left) / m_desc.info->blockSize, by = UINT(r.top) / m_desc.info->blockSize;
  m_uniform = false;
  locked->pBits = m_bits.data() + size_t(by) * m_pitch + size_t(bx) * m_desc.info->bytes;
  locked->Pitch = INT(m_pitch);
  m_locked = true;
  return D3D_OK;
}

HRESULT d3d9Surface::UnlockRect() {
  if (!m_locked) return D3DERR_INVALIDCALL;
  m_locked = false;
  return D3D_OK;
}

void d3d9Surface::NoteUniform(const uint8_t* texel) {
  if (m_locked || m_desc.info->blockSize != 1 || m_desc.info->bytes > sizeof m_texel) return;
  std::memcpy(m_texel, texel, m_desc.info->bytes);
  m_uniform = true;
}

void d3d9Surface::ReadRect(const RECT& rect, d3d9Colour* out) const {
  d3d9FinishRounds();
  d3d9ReadRegion(*m_desc.info, m_bits.data(), int(m_pitch), rect, out);
}

void d3d9Surface::WriteRect(const RECT& rect, const d3d9Colour* in) {
  d3d9FinishRounds();
  m_uniform = false;
  d3d9WriteRegion(*m_desc.info, m_bits.data(), int(m_pitch), m_desc.width, m_desc.height, rect, in);
}

d3d9Surface* d3d9AsSurface(IDirect3DSurface9* surface) { return dynamic_cast<d3d9Surface*>(surface); }

bool d3d9RectInside(const d3d9Surface& surface, const RECT& rect) {
  return d3d9ValidLockRect(surface.Info(), surface.Width(), surface.Height(), rect);
}

bool d3d9BlitSurface(const d3d9Surface& src, const RECT& srcRect, d3d9Surface& dst, const RECT& dstRect,
                     d3d9Filter filter, const D3DCOLOR* colourKey) {
  const int sw = srcRect.right - srcRect.left, sh = srcRect.bottom - srcRect.top;
  const int dw = dstRect.right - dstRect.left, dh = dstRect.bottom - dstRect.top;
  std::vector<d3d9Colour> from, to;
  try {
    from.resize(size_t(sw) * sh);
    to.resize(size_t(dw) * dh);
  } catch (const std::bad_alloc&) {
    return false;
  }
  src.ReadRect(srcRect, from.data());
  if (colourKey)
    for (d3d9Colour& c : from)
      if (d3d9ColourToARGB(c) == *colourKey) c = {0.f, 0.f, 0.f, 0.f};
  d3d9Resample(from.data(), sw, sh, to.data(), dw, dh, filter);
  dst.WriteRect(dstRect, to.data());
  return true;
}

void d3d9CopyBytes(const d3d9Surface& src, const RECT& r, d3d9Surface& dst, POINT p) {
  const d3d9FormatInfo& info = src.Info();
  const UINT b = info.blockSize;
  const UINT rowBytes = d3d9RowBytes(info, UINT(r.right - r.left));
  const UINT rows = d3d9BlockRows(info, UINT(r.bottom - r.top));
  // Rows are shared among the drawing threads.
  struct Rows {
    uint8_t* to;
    const uint8_t* from;
    size_t toPitch, fromPitch, bytes;
  } copy = {dst.Bits() + size_t(UINT(p.y) / b) * dst.Pitch() + size_t(UINT(p.x) / b) * info.bytes,
            src.Bits() + size_t(UINT(r.top) / b) * src.Pitch() + size_t(UINT(r.left) / b) * info.bytes, dst.Pitch(),
            src.Pitch(), rowBytes};
  d3d9SplitRows(
      rows, size_t(rowBytes) * rows,
      [](void* context, unsigned from, unsigned to) {
        const Rows& c = *static_cast<const Rows*>(context);
        for (unsigned y = from; y < to; ++y) std::memcpy(c.to + y * c.toPitch, c.from + y * c.fromPitch, c.bytes);
      },
      &copy);
}

// ---- textures ---------------------------------------------------------------

bool d3d9TextureBase::Allocate() {
  for (UINT face = 0; face < Faces(); ++face)
    for (UINT level = 0; level < Levels(); ++level)
      if (!AddLevel(new (std::nothrow) d3d9Surface(m_device, LevelSurface(level), this))) return false;
  return true;
}

d3d9TextureBase* d3d9AsTexture(IDirect3DBaseTexture9* texture) { return dynamic_cast<d3d9TextureBase*>(texture); }

// ---- buffers ----------------------------------------------------------------

d3d9Buffer::d3d9Buffer(d3d9Device* device, UINT length, DWORD usage, D3DPOOL pool)
    : d3d9Counted(device), m_length(length), m_usage(usage), m_pool(pool) {}

bool d3d9Buffer::Allocate() {
  try {
    m_data.assign(m_length, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

HRESULT d3d9CheckBufferLock(UINT length, DWORD usage, UINT offset, UINT* size, void** data, DWORD flags) {
  if (!data) return D3DERR_INVALIDCALL;
  *data = nullptr;
  if ((flags & D3DLOCK_READONLY) && (flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE))) return D3DERR_INVALIDCALL;
  // DISCARD and NOOVERWRITE are promises about a dynamic buffer's use by the GPU.
  if ((flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) && !(usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
  if (*size == 0 && offset == 0) *size = length;
  if (offset > length || *size > length - offset) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT d3d9Buffer::LockBytes(UINT offset, UINT size, void** data, DWORD flags) {
  const HRESULT checked = d3d9CheckBufferLock(m_length, m_usage, offset, &size, data, flags);
  if (FAILED(checked)) return checked;
  *data = m_data.data() + offset;
  ++m_locks;
  m_lastLock = {offset, size, flags};
  return D3D_OK;
}

HRESULT d3d9Buffer::UnlockBytes() {
  if (m_locks == 0) return D3DERR_INVALIDCALL;
  --m_locks;
  return D3D_OK;
}
