// Surfaces and textures. Direct3D objects are made on first need: a target
// when it is flushed, a texture when it is bound, uploaded or locked through
// one of its surfaces. Pooled objects hand their Direct3D object to the
// device's pools when released and take a matching one back when made again,
// so render targets used one after another within a frame share memory. An
// external surface (the back buffer) gets its Direct3D surface from Direct3D
// and never releases it through this layer. A texture keeps the list of its
// texture bindings, so a new Direct3D texture marks every slot that samples it,
// and the list of the surface objects handed out for its faces and levels.
#pragma once
#include <cstdint>

#include "core/device/f3dBuffer.h"
#include "core/device/f3dObject.h"
#include "platform/d3d9/d3d9.h"

class f3dTexture;

// Texture kinds.
constexpr uint8_t kF3dTextureKind2D = 1;
constexpr uint8_t kF3dTextureKindCube = 3;

// Lock modes are the buffers' (f3dBuffer.h): 0 read only, 3 discard (nothing
// is read back), others read and write.

struct f3dLockResult {
  uint32_t pitch;
  void* data;
};

class f3dSurface final : public f3dResource {
 public:
  ~f3dSurface() override;

  bool CreateDeviceObject() override;
  void ReleaseDeviceObject() override;
  uint32_t ByteSize() const override;
  bool HasDeviceObject() const override { return m_surface != nullptr; }
  uint32_t TypeCode() const override { return kF3dTypeSurface; }
  uint16_t Usage() const override { return m_usage; }

  IDirect3DSurface9* Surface() const { return m_surface; }
  // Takes the reference (the back buffer after a restore); the old one is released.
  void SetSurface(IDirect3DSurface9* surface);
  uint32_t Width() const { return m_width; }
  uint32_t Height() const { return m_height; }
  uint32_t Format() const { return m_format; }
  uint8_t Multisample() const { return m_multisample; }
  bool IsExternal() const { return m_external; }
  // The owning texture; null for standalone surfaces and for surfaces whose
  // texture was destroyed while they were still held.
  f3dTexture* Texture() const { return m_texture; }
  uint32_t Face() const { return m_face; }
  uint32_t MipLevel() const { return m_mip; }
  bool IsLocked() const { return m_lock != nullptr; }
  uint32_t LockMode() const { return m_lockMode; }

  // {pitch, pointer}, or {0, null} on failure. A render target is read
  // through a system-memory copy (not read at all in discard mode) and the
  // copy written back at the unlock unless the lock was read only.
  f3dLockResult Lock(const RECT* rect, uint32_t mode);
  void Unlock();

 private:
  friend class f3dDevice;
  friend class f3dTexture;
  f3dSurface(f3dDevice* device, uint32_t format, uint8_t multisample, uint32_t width, uint32_t height, uint16_t usage,
             bool external);
  // Drops the Direct3D surface and every Direct3D binding of it.
  void DropDeviceSurface();
  // Takes the Direct3D surface of its face and level from the texture's.
  void Attach();

  struct LockRecord {
    IDirect3DSurface9* locked;  // the surface itself or a staging copy
    RECT rect;
  };

  f3dLink m_link;
  f3dDevice* m_device;
  f3dTexture* m_texture = nullptr;
  IDirect3DSurface9* m_surface = nullptr;
  LockRecord* m_lock = nullptr;
  uint16_t m_width, m_height;
  uint8_t m_format;
  uint8_t m_face = 0;
  uint8_t m_mip = 0;
  uint8_t m_multisample;
  uint8_t m_lockMode = 0;
  bool m_external;
  bool m_detached = false;  // its texture died while it was held
  uint16_t m_usage;
};

class f3dTexture final : public f3dResource {
 public:
  ~f3dTexture() override;

  void PreLoad() override;
  bool CreateDeviceObject() override;
  void ReleaseDeviceObject() override;
  uint32_t ByteSize() const override;
  bool HasDeviceObject() const override { return m_texture != nullptr; }
  uint32_t TypeCode() const override { return m_kind; }
  uint16_t Usage() const override { return m_usage; }
  // Exchanges the Direct3D textures of two textures (slot 9).
  void Swap(f3dResource* other) override;

  IDirect3DBaseTexture9* Texture() const { return m_texture; }
  IDirect3DTexture9* Texture2D() const {
    return m_kind == kF3dTextureKind2D ? static_cast<IDirect3DTexture9*>(m_texture) : nullptr;
  }
  IDirect3DCubeTexture9* CubeTexture() const {
    return m_kind == kF3dTextureKindCube ? static_cast<IDirect3DCubeTexture9*>(m_texture) : nullptr;
  }
  uint32_t Width() const { return m_width; }
  uint32_t Height() const { return m_height; }
  uint32_t Depth() const { return m_depth; }
  uint32_t Format() const { return m_format; }
  uint32_t MipCount() const { return m_mips; }
  uint8_t Kind() const { return m_kind; }
  uint32_t Faces() const { return m_kind == kF3dTextureKindCube ? 6 : 1; }
  f3dLink& Bindings() { return m_bindings; }
  // The surface of one face and level with one more reference for the
  // caller, made on first use; null for a face or level out of range.
  f3dSurface* GetSurface(uint32_t face, uint32_t mip);

 private:
  friend class f3dDevice;
  friend class f3dSurface;
  f3dTexture(f3dDevice* device, uint8_t kind, uint32_t format, uint32_t width, uint32_t height, uint32_t mips,
             uint16_t usage);
  // Marks the bindings and gives every surface its Direct3D surface again.
  void AttachSurfaces();
  DWORD D3DUsage() const;
  D3DPOOL D3DPool() const;
  // The Direct3D level surface of a face and level (one new reference), or null.
  IDirect3DSurface9* LevelSurface(uint32_t face, uint32_t mip) const;

  f3dLink m_link;
  f3dDevice* m_device;
  IDirect3DBaseTexture9* m_texture = nullptr;
  f3dLink m_bindings;
  f3dLink m_surfaces;
  uint16_t m_width, m_height, m_depth;
  uint16_t m_usage;
  uint8_t m_format;
  uint8_t m_mips;
  uint8_t m_kind;
  bool m_external = false;
};
