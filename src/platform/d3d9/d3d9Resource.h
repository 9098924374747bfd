// Resources of the software device, all kept in memory: surfaces, 2D and cube
// textures (a surface per face and mip level), vertex and index buffers.
// A texture's surfaces share the texture's counts, so a level keeps its whole
// texture alive; locking follows Direct3D 9's rules of which pools may be locked.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/d3d9/d3d9Format.h"
#include "platform/d3d9/d3d9Object.h"
#include "platform/d3d9/d3d9Workers.h"

struct d3d9SurfaceDesc {
  const d3d9FormatInfo* info;
  UINT width;
  UINT height;
  DWORD usage;
  D3DPOOL pool;
  D3DMULTISAMPLE_TYPE multiSample;
  DWORD quality;
  bool lockable;
};

constexpr UINT d3d9kMaxTextureSize = 4096;

// Direct3D 9's checks of CreateTexture / CreateCubeTexture arguments (width and
// height equal for cubes); levels 0 becomes the full chain. Shared by both devices.
bool d3d9CheckTextureCreation(D3DRESOURCETYPE type, const d3d9FormatInfo* info, UINT width, UINT height,
                              UINT& levels, DWORD usage, D3DPOOL pool);
// The same for vertex and index buffers (the index format is checked apart).
bool d3d9CheckBufferCreation(UINT length, DWORD usage, D3DPOOL pool);

// Direct3D 9's checks of a buffer lock: the flags a buffer of that usage takes
// and a range inside it (offset and size 0: the whole buffer, written to
// *size). *data is cleared first. Shared by both devices' buffers.
HRESULT d3d9CheckBufferLock(UINT length, DWORD usage, UINT offset, UINT* size, void** data, DWORD flags);

// A rectangle inside a surface of that size, non-empty, on block edges.
bool d3d9ValidLockRect(const d3d9FormatInfo& info, UINT width, UINT height, const RECT& rect);
// Direct3D 9's rules for locking a surface: lockable, not locked already,
// flags a surface takes, a rectangle inside it on block edges (whole surface
// when null), written to *out. Shared by both devices' surfaces.
HRESULT d3d9CheckSurfaceLock(const d3d9SurfaceDesc& desc, bool locked, const RECT* rect, DWORD flags, RECT* out);

class d3d9Surface final : public d3d9Ref<IDirect3DSurface9> {
 public:
  // container: the texture this surface is a level of, or null for a standalone surface.
  d3d9Surface(d3d9Device* device, const d3d9SurfaceDesc& desc, d3d9Counted* container = nullptr);
  bool Allocate();  // false when memory runs out

  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;

  ULONG AddRefCount() override;
  ULONG ReleaseCount() override;
  void Bind() override;
  void Unbind() override;

  const d3d9FormatInfo& Info() const { return *m_desc.info; }
  D3DFORMAT Format() const { return m_desc.info->format; }
  UINT Width() const { return m_desc.width; }
  UINT Height() const { return m_desc.height; }
  DWORD Usage() const { return m_desc.usage; }
  D3DPOOL Pool() const { return m_desc.pool; }
  D3DMULTISAMPLE_TYPE MultiSample() const { return m_desc.multiSample; }
  bool IsDepth() const { return (m_desc.info->flags & d3d9Fmt_Depth) != 0; }
  bool IsLocked() const { return m_locked; }
  d3d9Counted* Container() const { return m_container; }
  UINT Pitch() const { return m_pitch; }
  // Write access: from here on the surface no longer counts as holding one texel.
  // Draws still queued for the drawing threads finish first.
  uint8_t* Bits() {
    d3d9FinishRounds();
    return DrawBits();
  }
  const uint8_t* Bits() const {
    d3d9FinishRounds();
    return m_bits.data();
  }
  // The same for the draw path, which runs inside the queued draws. The
  // drawing threads leave the note alone: the caller took write access before
  // queueing, and may since have noted a fill queued behind the draw.
  uint8_t* DrawBits() {
    if (!d3d9OnDrawingThread && m_uniform) m_uniform = false;
    return m_bits.data();
  }
  const uint8_t* DrawBits() const { return m_bits.data(); }
  // A fill of the whole surface notes the texel it wrote; any write access
  // since forgets it. While noted, refilling with that texel changes no byte.
  void NoteUniform(const uint8_t* texel);
  const uint8_t* UniformTexel() const { return m_uniform && !m_locked ? m_texel : nullptr; }
  RECT Bounds() const { return {0, 0, LONG(m_desc.width), LONG(m_desc.height)}; }

  // Whole-pixel access in float RGBA for copies; the rectangle must lie inside.
  void ReadRect(const RECT& rect, d3d9Colour* out) const;
  void WriteRect(const RECT& rect, const d3d9Colour* in);

 private:
  d3d9SurfaceDesc m_desc;
  d3d9Counted* m_container;
  UINT m_pitch = 0;
  bool m_locked = false;
  bool m_uniform = false;
  uint8_t m_texel[16] = {};
  std::vector<uint8_t> m_bits;
};

// Shared part of 2D and cube textures of either device: each face's levels
// are surfaces (SurfaceT) that share the texture's counts. Locks go through
// Device::Settle() first (queued draws finish; the GL context is made current).
template <class Device, class SurfaceT>
class d3d9TextureBaseOf : public d3d9CountedOf<Device> {
 public:
  d3d9TextureBaseOf(Device* device, D3DRESOURCETYPE type, const d3d9FormatInfo& info, UINT width, UINT height,
                    UINT levels, DWORD usage, D3DPOOL pool)
      : d3d9CountedOf<Device>(device), m_type(type), m_info(info), m_width(width), m_height(height),
        m_levels(levels), m_usage(usage), m_pool(pool) {}
  ~d3d9TextureBaseOf() override {
    for (SurfaceT* s : m_surfaces) delete s;
  }

  virtual IDirect3DBaseTexture9* Interface() = 0;
  D3DRESOURCETYPE Type() const { return m_type; }
  UINT Levels() const { return m_levels; }
  UINT Faces() const { return m_type == D3DRTYPE_CUBETEXTURE ? 6 : 1; }
  DWORD Usage() const { return m_usage; }
  D3DPOOL Pool() const { return m_pool; }
  const d3d9FormatInfo& Info() const { return m_info; }
  // Null when out of range (or not made: a texture whose memory ran out).
  SurfaceT* Surface(UINT face, UINT level) const {
    const size_t at = size_t(face) * m_levels + level;
    return face < Faces() && level < m_levels && at < m_surfaces.size() ? m_surfaces[at] : nullptr;
  }

 protected:
  // The description of a level's surface. Levels of a default-pool texture
  // lock only when it is dynamic; render targets never.
  d3d9SurfaceDesc LevelSurface(UINT level) const {
    const bool lockable = m_pool != D3DPOOL_DEFAULT || (m_usage & D3DUSAGE_DYNAMIC);
    return {&m_info, std::max(1u, m_width >> level), std::max(1u, m_height >> level), m_usage, m_pool,
            D3DMULTISAMPLE_NONE, 0, lockable};
  }
  // Keeps the next level's surface (face-major order); false when it or its memory is missing.
  bool AddLevel(SurfaceT* s) {
    if (!s) return false;
    m_surfaces.push_back(s);
    return s->Allocate();
  }
  HRESULT LevelDesc(UINT level, D3DSURFACE_DESC* desc) const {
    SurfaceT* s = Surface(0, level);
    return s ? s->GetDesc(desc) : D3DERR_INVALIDCALL;
  }
  HRESULT HandSurface(UINT face, UINT level, IDirect3DSurface9** surface) const {
    SurfaceT* s = Surface(face, level);
    if (!s || !surface) return D3DERR_INVALIDCALL;
    return d3d9Hand(s, surface);
  }
  HRESULT Lock(UINT face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) const {
    SurfaceT* s = Surface(face, level);
    if (!s) return D3DERR_INVALIDCALL;
    this->m_device->Settle();
    return s->LockRect(locked, rect, flags);
  }
  HRESULT Unlock(UINT face, UINT level) const {
    SurfaceT* s = Surface(face, level);
    if (!s) return D3DERR_INVALIDCALL;
    this->m_device->Settle();
    return s->UnlockRect();
  }

 private:
  D3DRESOURCETYPE m_type;
  const d3d9FormatInfo& m_info;
  UINT m_width, m_height, m_levels;
  DWORD m_usage;
  D3DPOOL m_pool;
  std::vector<SurfaceT*> m_surfaces;  // face-major: face * levels + level
};

// The software device's: levels in memory.
class d3d9TextureBase : public d3d9TextureBaseOf<d3d9Device, d3d9Surface> {
 public:
  using d3d9TextureBaseOf::d3d9TextureBaseOf;
  bool Allocate();
};

// The public faces of a 2D and a cube texture over a device's texture base
// (Base: the face and level bookkeeping; Ref: the device's counting join).
template <template <class, class> class Ref, class Base, class Device>
class d3d9TextureOf final : public Ref<IDirect3DTexture9, Base> {
 public:
  d3d9TextureOf(Device* device, const d3d9FormatInfo& info, UINT width, UINT height, UINT levels, DWORD usage,
                D3DPOOL pool)
      : Ref<IDirect3DTexture9, Base>(device, D3DRTYPE_TEXTURE, info, width, height, levels, usage, pool) {}
  IDirect3DBaseTexture9* Interface() override { return this; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD GetLevelCount() override { return this->Levels(); }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override { return this->LevelDesc(level, desc); }
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override {
    return this->HandSurface(0, level, surface);
  }
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
    return this->Lock(0, level, locked, rect, flags);
  }
  HRESULT UnlockRect(UINT level) override { return this->Unlock(0, level); }
};

template <template <class, class> class Ref, class Base, class Device>
class d3d9CubeTextureOf final : public Ref<IDirect3DCubeTexture9, Base> {
 public:
  d3d9CubeTextureOf(Device* device, const d3d9FormatInfo& info, UINT edge, UINT levels, DWORD usage, D3DPOOL pool)
      : Ref<IDirect3DCubeTexture9, Base>(device, D3DRTYPE_CUBETEXTURE, info, edge, edge, levels, usage, pool) {}
  IDirect3DBaseTexture9* Interface() override { return this; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
  DWORD GetLevelCount() override { return this->Levels(); }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override { return this->LevelDesc(level, desc); }
  HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override {
    return this->HandSurface(face, level, surface);
  }
  HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                   DWORD flags) override {
    return this->Lock(face, level, locked, rect, flags);
  }
  HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override { return this->Unlock(face, level); }
};

using d3d9Texture = d3d9TextureOf<d3d9Ref, d3d9TextureBase, d3d9Device>;
using d3d9CubeTexture = d3d9CubeTextureOf<d3d9Ref, d3d9TextureBase, d3d9Device>;

// Shared part of vertex and index buffers: bytes, usage, pool and nested locks.
class d3d9Buffer : public d3d9Counted {
 public:
  d3d9Buffer(d3d9Device* device, UINT length, DWORD usage, D3DPOOL pool);
  bool Allocate();
  UINT Length() const { return m_length; }
  DWORD Usage() const { return m_usage; }
  D3DPOOL Pool() const { return m_pool; }
  const uint8_t* Data() const { return m_data.data(); }
  UINT LockCount() const { return m_locks; }
  // The last successful lock's range and flags (for tests).
  struct LockRecord {
    UINT offset, size;
    DWORD flags;
  };
  const LockRecord& LastLock() const { return m_lastLock; }

 protected:
  HRESULT LockBytes(UINT offset, UINT size, void** data, DWORD flags);
  HRESULT UnlockBytes();

 private:
  UINT m_length;
  DWORD m_usage;
  D3DPOOL m_pool;
  UINT m_locks = 0;
  LockRecord m_lastLock = {};
  std::vector<uint8_t> m_data;
};

// The public faces of a vertex and an index buffer over a device's buffer
// base (Base: bytes, usage, pool and locks; Ref: the device's counting join).
template <template <class, class> class Ref, class Base, class Device>
class d3d9VertexBufferOf final : public Ref<IDirect3DVertexBuffer9, Base> {
 public:
  d3d9VertexBufferOf(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
      : Ref<IDirect3DVertexBuffer9, Base>(device, length, usage, pool), m_fvf(fvf) {}
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override {
    return this->LockBytes(offset, size, data, flags);
  }
  HRESULT Unlock() override { return this->UnlockBytes(); }
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, this->Usage(), this->Pool(), this->Length(), m_fvf};
    return D3D_OK;
  }

 private:
  DWORD m_fvf;
};

template <template <class, class> class Ref, class Base, class Device>
class d3d9IndexBufferOf final : public Ref<IDirect3DIndexBuffer9, Base> {
 public:
  d3d9IndexBufferOf(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
      : Ref<IDirect3DIndexBuffer9, Base>(device, length, usage, pool), m_format(format) {}
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override {
    return this->LockBytes(offset, size, data, flags);
  }
  HRESULT Unlock() override { return this->UnlockBytes(); }
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = {m_format, D3DRTYPE_INDEXBUFFER, this->Usage(), this->Pool(), this->Length()};
    return D3D_OK;
  }
  D3DFORMAT Format() const { return m_format; }
  UINT IndexSize() const { return m_format == D3DFMT_INDEX32 ? 4 : 2; }

 private:
  D3DFORMAT m_format;
};

using d3d9VertexBuffer = d3d9VertexBufferOf<d3d9Ref, d3d9Buffer, d3d9Device>;
using d3d9IndexBuffer = d3d9IndexBufferOf<d3d9Ref, d3d9Buffer, d3d9Device>;

// Copies a rectangle between surfaces of any colour formats, scaling with the
// filter; with a colour key, source pixels equal to it (as A8R8G8B8) become
// transparent black. Both rectangles must lie inside their surfaces.
bool d3d9BlitSurface(const d3d9Surface& src, const RECT& srcRect, d3d9Surface& dst, const RECT& dstRect,
                     d3d9Filter filter, const D3DCOLOR* colourKey = nullptr);

// Same-format byte copy of a rectangle (block-aligned for compressed formats) to a point.
void d3d9CopyBytes(const d3d9Surface& src, const RECT& srcRect, d3d9Surface& dst, POINT dstPoint);

// True when the rectangle is non-empty, inside the surface and on block edges.
bool d3d9RectInside(const d3d9Surface& surface, const RECT& rect);

// Downcasts from the public interfaces; null for objects of another implementation.
d3d9Surface* d3d9AsSurface(IDirect3DSurface9* surface);
d3d9TextureBase* d3d9AsTexture(IDirect3DBaseTexture9* texture);
