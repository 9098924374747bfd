// Surfaces: GL textures for targets, memory for the rest. Texture rows are
// stored top row first, so reads and uploads copy Direct3D's rows as they are;
// GL's pack and unpack alignment of 4 gives Direct3D's pitch (rows padded to 4 bytes).
#include "platform/d3d9gl/glSurface.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/d3d9gl/glDevice.h"
#include "platform/d3d9gl/glStats.h"
#include "platform/os/osWaitLedger.h"

glSurface::glSurface(glDevice* device, const d3d9SurfaceDesc& desc)
    : d3d9RefOf(device), m_desc(desc), m_format(glFindFormat(desc.info->format, device->StoresSrgb(*desc.info, desc.usage))) {}

glSurface::glSurface(glDevice* device, const d3d9SurfaceDesc& desc, glCounted* container, GLuint texture,
                     GLenum target, GLint level)
    : d3d9RefOf(device), m_desc(desc), m_format(glFindFormat(desc.info->format, device->StoresSrgb(*desc.info, desc.usage))), m_container(container),
      m_texture(texture), m_target(target), m_level(level) {
  m_pitch = d3d9Pitch(*m_desc.info, m_desc.width);
}

glSurface::~glSurface() {
  if (m_texture && !m_container) glDeleteTextures(1, &m_texture);
}

ULONG glSurface::AddRefCount() { return m_container ? m_container->AddRefCount() : glCounted::AddRefCount(); }
ULONG glSurface::ReleaseCount() { return m_container ? m_container->ReleaseCount() : glCounted::ReleaseCount(); }
void glSurface::Bind() { m_container ? m_container->Bind() : glCounted::Bind(); }
void glSurface::Unbind() { m_container ? m_container->Unbind() : glCounted::Unbind(); }

bool glSurface::Allocate() {
  m_pitch = d3d9Pitch(*m_desc.info, m_desc.width);
  if (!m_format) return false;
  if (m_container && m_texture) return true;  // the texture holds the level
  if (m_container || !(m_desc.usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL))) {
    try {
      m_bits.assign(size_t(m_pitch) * d3d9BlockRows(*m_desc.info, m_desc.height), 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  while (glGetError() != GL_NO_ERROR) {
  }
  glGenTextures(1, &m_texture);
  glBindTexture(GL_TEXTURE_2D, m_texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(m_format->internalFormat), GLsizei(m_desc.width), GLsizei(m_desc.height), 0,
               m_format->layout, m_format->type, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, m_format->swizzle);
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    std::fprintf(stderr, "d3d9gl: the driver refused a %ux%u texture of format %u (GL error 0x%04X)\n",
                 m_desc.width, m_desc.height, unsigned(m_desc.info->format), unsigned(error));
    return false;
  }
  return true;
}

HRESULT glSurface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = {m_desc.info->format, D3DRTYPE_SURFACE, m_desc.usage,       m_desc.pool,
           m_desc.multiSample,  m_desc.quality,   m_desc.width, m_desc.height};
  return D3D_OK;
}

void glSurface::ReadTexture(uint8_t* out) const {
  glCountReadback(uint64_t(m_pitch) * d3d9BlockRows(*m_desc.info, m_desc.height));
  os::WaitScope waiting(os::kWaitGraphics);  // the drawing queued before the read finishes first
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  if (IsDepth()) {
    m_device->BindForReading(*this);
    glReadPixels(0, 0, GLsizei(m_desc.width), GLsizei(m_desc.height), m_format->layout, m_format->type, out);
    return;
  }
  const GLenum bindTarget = m_target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP;
  glBindTexture(bindTarget, m_texture);
  if (m_format->layout == 0)
    glGetCompressedTexImage(m_target, m_level, out);
  else
    glGetTexImage(m_target, m_level, m_format->layout, m_format->type, out);
  if (!m_format->unusedBitsSet) return;
  // GL keeps no unused bits (or lets a clear write them); Direct3D reads them as ones.
  for (UINT y = 0; y < m_desc.height; ++y) {
    uint8_t* row = out + size_t(y) * m_pitch;
    if (m_desc.info->bytes == 4) {
      for (UINT x = 0; x < m_desc.width; ++x) row[4 * x + 3] = 0xFF;
    } else {
      for (UINT x = 0; x < m_desc.width; ++x) row[2 * x + 1] |= 0x80;
    }
  }
}

void glSurface::WriteTexture(const uint8_t* in) const {
  const GLenum bindTarget = m_target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP;
  glBindTexture(bindTarget, m_texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glCountUpload(uint64_t(m_pitch) * d3d9BlockRows(*m_desc.info, m_desc.height));
  if (m_format->layout == 0)
    glCompressedTexSubImage2D(m_target, m_level, 0, 0, GLsizei(m_desc.width), GLsizei(m_desc.height),
                              m_format->internalFormat,
                              GLsizei(m_pitch * d3d9BlockRows(*m_desc.info, m_desc.height)), in);
  else
    glTexSubImage2D(m_target, m_level, 0, 0, GLsizei(m_desc.width), GLsizei(m_desc.height), m_format->layout,
                    m_format->type, in);
}

void glSurface::WriteTextureRect(const RECT& rect, const uint8_t* in, UINT pitch) const {
  const GLenum bindTarget = m_target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP;
  glBindTexture(bindTarget, m_texture);
  const GLsizei w = GLsizei(rect.right - rect.left), h = GLsizei(rect.bottom - rect.top);
  glCountUpload(uint64_t(d3d9BlockRows(*m_desc.info, UINT(h))) * d3d9RowBytes(*m_desc.info, UINT(w)));
  if (m_format->layout == 0) {
    const UINT rows = d3d9BlockRows(*m_desc.info, UINT(h)), rowBytes = d3d9RowBytes(*m_desc.info, UINT(w));
    std::vector<uint8_t> packed(size_t(rows) * rowBytes);
    for (UINT y = 0; y < rows; ++y) std::memcpy(&packed[size_t(y) * rowBytes], in + size_t(y) * pitch, rowBytes);
    glCompressedTexSubImage2D(m_target, m_level, rect.left, rect.top, w, h, m_format->internalFormat,
                              GLsizei(packed.size()), packed.data());
    return;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pitch / m_desc.info->bytes));
  glTexSubImage2D(m_target, m_level, rect.left, rect.top, w, h, m_format->layout, m_format->type, in);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

HRESULT glSurface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (!locked) return D3DERR_INVALIDCALL;
  locked->pBits = nullptr;
  locked->Pitch = 0;
  RECT r;
  if (FAILED(d3d9CheckSurfaceLock(m_desc, m_locked, rect, flags, &r))) return D3DERR_INVALIDCALL;
  if (m_texture) {
    try {
      m_bits.resize(size_t(m_pitch) * d3d9BlockRows(*m_desc.info, m_desc.height));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (!(flags & D3DLOCK_DISCARD)) ReadTexture(m_bits.data());
  }
  const UINT bx = UINT(r.left) / m_desc.info->blockSize, by = UINT(r.top) / m_desc.info->blockSize;
  locked->pBits = m_bits.data() + size_t(by) * m_pitch + size_t(bx) * m_desc.info->bytes;
  locked->Pitch = INT(m_pitch);
  m_locked = true;
  m_lockReadOnly = (flags & D3DLOCK_READONLY) != 0;
  return D3D_OK;
}

HRESULT glSurface::UnlockRect() {
  if (!m_locked) return D3DERR_INVALIDCALL;
  m_locked = false;
  if (!m_texture) return D3D_OK;
  if (!m_lockReadOnly) WriteTexture(m_bits.data());
  std::vector<uint8_t>().swap(m_bits);
  return D3D_OK;
}

glSurface* glAsSurface(IDirect3DSurface9* surface) { return dynamic_cast<glSurface*>(surface); }
