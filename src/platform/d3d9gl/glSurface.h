// Surfaces of the OpenGL device. Render targets, the back buffer and depth
// buffers live in GL textures, stored top row first (the device draws with y
// pointing down, so Direct3D's rows and GL's agree and no copy flips);
// offscreen plain and system-memory surfaces live in memory. A lockable
// render target is read back when locked and written back when unlocked.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>
#include <vector>

#include "platform/d3d9/d3d9Resource.h"
#include "platform/d3d9gl/glFormat.h"
#include "platform/d3d9gl/glObject.h"

class glSurface final : public glRef<IDirect3DSurface9> {
 public:
  glSurface(glDevice* device, const d3d9SurfaceDesc& desc);
  // A level (or cube face level) of a texture, which owns the GL texture and the counts.
  glSurface(glDevice* device, const d3d9SurfaceDesc& desc, glCounted* container, GLuint texture, GLenum target,
            GLint level);
  ~glSurface() override;
  // False when the memory or the GL texture cannot be had (the GL error is reported).
  bool Allocate();

  ULONG AddRefCount() override;
  ULONG ReleaseCount() override;
  void Bind() override;
  void Unbind() override;

  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;

  const d3d9SurfaceDesc& Desc() const { return m_desc; }
  const d3d9FormatInfo& Info() const { return *m_desc.info; }
  D3DFORMAT Format() const { return m_desc.info->format; }
  DWORD Usage() const { return m_desc.usage; }
  D3DPOOL Pool() const { return m_desc.pool; }
  UINT Width() const { return m_desc.width; }
  UINT Height() const { return m_desc.height; }
  RECT Bounds() const { return {0, 0, LONG(m_desc.width), LONG(m_desc.height)}; }
  bool IsDepth() const { return (m_desc.info->flags & d3d9Fmt_Depth) != 0; }
  bool IsLocked() const { return m_locked; }
  GLuint Texture() const { return m_texture; }  // 0 for memory surfaces
  GLenum Target() const { return m_target; }    // GL_TEXTURE_2D or a cube face
  GLint Level() const { return m_level; }
  glCounted* Container() const { return m_container; }
  UINT Pitch() const { return m_pitch; }
  uint8_t* Bits() { return m_bits.data(); }

  // Reads the texture into `out` (pitch Pitch(), Direct3D's bytes) / writes it from `in`.
  void ReadTexture(uint8_t* out) const;
  void WriteTexture(const uint8_t* in) const;
  // Writes the block-aligned rectangle `rect` of the texture from rows of `pitch` bytes.
  void WriteTextureRect(const RECT& rect, const uint8_t* in, UINT pitch) const;

 private:
  d3d9SurfaceDesc m_desc;
  const glFormat* m_format;
  glCounted* m_container = nullptr;
  GLuint m_texture = 0;
  GLenum m_target = GL_TEXTURE_2D;
  GLint m_level = 0;
  UINT m_pitch = 0;
  bool m_locked = false;
  bool m_lockReadOnly = false;
  std::vector<uint8_t> m_bits;  // memory surfaces, or a locked render target's copy
};

glSurface* glAsSurface(IDirect3DSurface9* surface);
