// Textures, buffers, declarations and shaders of the OpenGL device.
#include "platform/d3d9gl/glResource.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/d3d9/d3d9Shader.h"
#include "platform/d3d9gl/glDevice.h"
#include "platform/d3d9gl/glStats.h"

// ---- textures ---------------------------------------------------------------------

glTextureBase::glTextureBase(glDevice* device, D3DRESOURCETYPE type, const d3d9FormatInfo& info, UINT width,
                             UINT height, UINT levels, DWORD usage, D3DPOOL pool)
    : glCounted(device), m_type(type), m_info(info), m_width(width), m_height(height), m_levels(levels),
      m_usage(usage), m_pool(pool) {}

glTextureBase::~glTextureBase() {
  for (glSurface* s : m_surfaces) delete s;
  if (m_texture) glDeleteTextures(1, &m_texture);
}

bool glTextureBase::Allocate() {
  const glFormat* format = glFindFormat(m_info.format);
  if (!format) return false;
  const bool inMemory = m_pool == D3DPOOL_SYSTEMMEM || m_pool == D3DPOOL_SCRATCH;
  const UINT faces = m_type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
  if (!inMemory) {
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenTextures(1, &m_texture);
    const GLenum bind = BindTarget();
    glBindTexture(bind, m_texture);
    glTexParameteri(bind, GL_TEXTURE_MAX_LEVEL, GLint(m_levels - 1));
    glTexParameteriv(bind, GL_TEXTURE_SWIZZLE_RGBA, format->swizzle);
    for (UINT face = 0; face < faces; ++face) {
      const GLenum target = faces == 6 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
      for (UINT level = 0; level < m_levels; ++level) {
        const UINT w = std::max(1u, m_width >> level), h = std::max(1u, m_height >> level);
        if (format->layout == 0) {
          const GLsizei bytes = GLsizei(d3d9Pitch(m_info, w) * d3d9BlockRows(m_info, h));
          std::vector<uint8_t> zero(size_t(bytes), 0);
          glCompressedTexImage2D(target, GLint(level), format->internalFormat, GLsizei(w), GLsizei(h), 0, bytes,
                                 zero.data());
        } else {
          glTexImage2D(target, GLint(level), GLint(format->internalFormat), GLsizei(w), GLsizei(h), 0,
                       format->layout, format->type, nullptr);
        }
      }
    }
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
      std::fprintf(stderr, "d3d9gl: the driver refused a %ux%u texture of format %u with %u levels (GL error 0x%04X)\n",
                   m_width, m_height, unsigned(m_info.format), m_levels, unsigned(error));
      return false;
    }
  }
  // Levels of a default-pool texture lock only when it is dynamic; render targets never.
  const bool lockable = m_pool != D3DPOOL_DEFAULT || (m_usage & D3DUSAGE_DYNAMIC);
  for (UINT face = 0; face < faces; ++face)
    for (UINT level = 0; level < m_levels; ++level) {
      const d3d9SurfaceDesc desc = {&m_info, std::max(1u, m_width >> level), std::max(1u, m_height >> level),
                                    m_usage, m_pool, D3DMULTISAMPLE_NONE, 0, lockable};
      const GLenum target = faces == 6 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
      glSurface* s = new (std::nothrow) glSurface(m_device, desc, this, m_texture, target, GLint(level));
      if (!s) return false;
      m_surfaces.push_back(s);
      if (!s->Allocate()) return false;
    }
  return true;
}

glSurface* glTextureBase::Surface(UINT face, UINT level) const {
  const UINT faces = m_type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
  if (face >= faces || level >= m_levels || face * m_levels + level >= m_surfaces.size()) return nullptr;
  return m_surfaces[face * m_levels + level];
}

HRESULT glTextureBase::LevelDesc(UINT level, D3DSURFACE_DESC* desc) const {
  glSurface* s = Surface(0, level);
  return s ? s->GetDesc(desc) : D3DERR_INVALIDCALL;
}

HRESULT glTextureBase::HandSurface(UINT face, UINT level, IDirect3DSurface9** surface) const {
  glSurface* s = Surface(face, level);
  if (!s || !surface) return D3DERR_INVALIDCALL;
  return d3d9Hand(s, surface);
}

HRESULT glTextureBase::Lock(UINT face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) const {
  glSurface* s = Surface(face, level);
  if (s) m_device->Context().MakeCurrent();
  return s ? s->LockRect(locked, rect, flags) : D3DERR_INVALIDCALL;
}

HRESULT glTextureBase::Unlock(UINT face, UINT level) const {
  glSurface* s = Surface(face, level);
  if (s) m_device->Context().MakeCurrent();
  return s ? s->UnlockRect() : D3DERR_INVALIDCALL;
}

glTextureBase* glAsTexture(IDirect3DBaseTexture9* texture) {
  return texture ? dynamic_cast<glTextureBase*>(texture) : nullptr;
}

// ---- buffers ---------------------------------------------------------------------------

glBuffer::glBuffer(glDevice* device, UINT length, DWORD usage, D3DPOOL pool)
    : glCounted(device), m_length(length), m_usage(usage), m_pool(pool) {}

glBuffer::~glBuffer() {
  if (m_buffer) glDeleteBuffers(1, &m_buffer);
}

bool glBuffer::Allocate() {
  try {
    m_data.assign(m_length, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (m_pool == D3DPOOL_SYSTEMMEM) return true;  // drawn from only through a copy
  glGenBuffers(1, &m_buffer);
  glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(m_length), m_data.data(),
               (m_usage & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  glCountUpload(m_length);
  return glGetError() == GL_NO_ERROR;
}

HRESULT glBuffer::LockBytes(UINT offset, UINT size, void** data, DWORD flags) {
  if (!data) return D3DERR_INVALIDCALL;
  *data = nullptr;
  if ((flags & D3DLOCK_READONLY) && (flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE))) return D3DERR_INVALIDCALL;
  if ((flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) && !(m_usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
  if (size == 0 && offset == 0) size = m_length;
  if (offset > m_length || size > m_length - offset) return D3DERR_INVALIDCALL;
  *data = m_data.data() + offset;
  if (!(flags & D3DLOCK_READONLY)) {
    if (m_readOnly) {
      m_dirtyLo = offset;
      m_dirtyHi = offset + size;
      m_readOnly = false;
    } else {
      m_dirtyLo = std::min(m_dirtyLo, offset);
      m_dirtyHi = std::max(m_dirtyHi, offset + size);
    }
  }
  ++m_locks;
  return D3D_OK;
}

HRESULT glBuffer::UnlockBytes() {
  if (m_locks == 0) return D3DERR_INVALIDCALL;
  if (--m_locks == 0 && !m_readOnly) {
    if (m_buffer && m_dirtyHi > m_dirtyLo) {
      m_device->Context().MakeCurrent();
      glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
      glBufferSubData(GL_ARRAY_BUFFER, GLintptr(m_dirtyLo), GLsizeiptr(m_dirtyHi - m_dirtyLo),
                      m_data.data() + m_dirtyLo);
      glCountUpload(m_dirtyHi - m_dirtyLo);
    }
    m_readOnly = true;
  }
  return D3D_OK;
}

HRESULT glVertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, Usage(), Pool(), Length(), m_fvf};
  return D3D_OK;
}

HRESULT glIndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = {m_format, D3DRTYPE_INDEXBUFFER, Usage(), Pool(), Length()};
  return D3D_OK;
}

// ---- declarations and shaders ---------------------------------------------------------------

HRESULT glVertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) {
  return d3d9HandDeclaration(m_elements, elements, count);
}

UINT glVertexDeclaration::StreamExtent(UINT stream) const { return d3d9StreamExtent(m_elements, stream); }

namespace {
std::atomic<uint64_t> g_shaderSerial{1};
}  // namespace

template <class Interface>
glShader<Interface>::glShader(glDevice* device, const DWORD* function, UINT sizeBytes)
    : glRef<Interface>(device), m_code(function, function + sizeBytes / 4), m_serial(g_shaderSerial++) {
  sh::ShaderDecode(m_code.data(), m_code.size() * 4, &m_program, nullptr);
}

template <class Interface>
glShader<Interface>::~glShader() {
  this->m_device->ForgetShader(m_serial);
}

template <class Interface>
HRESULT glShader<Interface>::GetFunction(void* data, UINT* sizeBytes) {
  return d3d9HandBytecode(m_code, data, sizeBytes);
}

template class glShader<IDirect3DVertexShader9>;
template class glShader<IDirect3DPixelShader9>;
