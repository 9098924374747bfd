// Standalone surfaces (the back buffer, render targets, depth surfaces) and
// two-dimensional textures, with Direct3D objects made on first need: a target
// when it is flushed, a texture when it is bound or uploaded. An external
// surface (the back buffer) gets its Direct3D surface from Direct3D and never
// releases it through this layer. A texture keeps the list of its texture
// bindings, so a new Direct3D texture marks every slot that samples it.
#pragma once
#include <cstdint>

#include "core/device/f3dObject.h"
#include "platform/d3d9/d3d9.h"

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
  // The dummy colour target made for this depth surface (held by the surface).
  IDirect3DSurface9* DummyColourTarget() const { return m_dummyColour; }

 private:
  friend class f3dDevice;
  f3dSurface(f3dDevice* device, uint32_t format, uint8_t multisample, uint32_t width, uint32_t height, uint16_t usage,
             bool external);

  f3dLink m_link;
  f3dDevice* m_device;
  IDirect3DSurface9* m_surface = nullptr;
  IDirect3DSurface9* m_dummyColour = nullptr;
  uint16_t m_width, m_height;
  uint8_t m_format;
  uint8_t m_multisample;
  bool m_external;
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
  uint32_t TypeCode() const override { return kF3dTypeTexture2D; }
  uint16_t Usage() const override { return m_usage; }

  IDirect3DTexture9* Texture() const { return m_texture; }
  uint32_t Width() const { return m_width; }
  uint32_t Height() const { return m_height; }
  uint32_t Format() const { return m_format; }
  uint32_t MipCount() const { return m_mips; }
  f3dLink& Bindings() { return m_bindings; }

 private:
  friend class f3dDevice;
  f3dTexture(f3dDevice* device, uint32_t format, uint32_t width, uint32_t height, uint32_t mips, uint16_t usage);

  f3dLink m_link;
  f3dDevice* m_device;
  IDirect3DTexture9* m_texture = nullptr;
  f3dLink m_bindings;
  uint16_t m_width, m_height;
  uint16_t m_usage;
  uint8_t m_format;
  uint8_t m_mips;
};
