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

glTextureBase::~glTextureBase() {
  if (m_texture) glDeleteTextures(1, &m_texture);
}

bool glTextureBase::Allocate() {
  const d3d9FormatInfo& info = Info();
  const UINT levels = Levels(), faces = Faces();
  const glFormat* format = glFindFormat(info.format, m_device->StoresSrgb(info, Usage()));
  if (!format) return false;
  const bool inMemory = Pool() == D3DPOOL_SYSTEMMEM || Pool() == D3DPOOL_SCRATCH;
  if (!inMemory) {
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenTextures(1, &m_texture);
    const GLenum bind = BindTarget();
    glBindTexture(bind, m_texture);
    glTexParameteri(bind, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
    glTexParameteriv(bind, GL_TEXTURE_SWIZZLE_RGBA, format->swizzle);
    for (UINT face = 0; face < faces; ++face) {
      const GLenum target = faces == 6 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
      for (UINT level = 0; level < levels; ++level) {
        const d3d9SurfaceDesc d = LevelSurface(level);
        if (format->layout == 0) {
          const GLsizei bytes = GLsizei(d3d9Pitch(info, d.width) * d3d9BlockRows(info, d.height));
          std::vector<uint8_t> zero(size_t(bytes), 0);
          glCompressedTexImage2D(target, GLint(level), format->internalFormat, GLsizei(d.width), GLsizei(d.height), 0,
                                 bytes, zero.data());
        } else {
          glTexImage2D(target, GLint(level), GLint(format->internalFormat), GLsizei(d.width), GLsizei(d.height), 0,
                       format->layout, format->type, nullptr);
        }
      }
    }
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
      const d3d9SurfaceDesc top = LevelSurface(0);
      std::fprintf(stderr, "d3d9gl: the driver refused a %ux%u texture of format %u with %u levels (GL error 0x%04X)\n",
                   top.width, top.height, unsigned(info.format), levels, unsigned(error));
      return false;
    }
  }
  for (UINT face = 0; face < faces; ++face)
    for (UINT level = 0; level < levels; ++level) {
      const GLenum target = faces == 6 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
      if (!AddLevel(new (std::nothrow) glSurface(m_device, LevelSurface(level), this, m_texture, target, GLint(level))))
        return false;
    }
  return true;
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
  if (m_pool == D3DPOOL_SYSTEMMEM) return true;  // a GL buffer only once drawn from (DrawBuffer)
  return MakeBuffer();
}

bool glBuffer::MakeBuffer() {
  while (glGetError() != GL_NO_ERROR) {
  }
  glGenBuffers(1, &m_buffer);
  glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(m_length), m_data.data(),
               (m_usage & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  glCountUpload(m_length);
  if (glGetError() == GL_NO_ERROR) return true;
  glDeleteBuffers(1, &m_buffer);
  m_buffer = 0;
  return false;
}

GLuint glBuffer::DrawBuffer() {
  if (!m_buffer && !MakeBuffer())
    std::fprintf(stderr, "d3d9gl: the driver refused a %u-byte buffer for a memory-only buffer's draw\n", m_length);
  return m_buffer;
}

HRESULT glBuffer::LockBytes(UINT offset, UINT size, void** data, DWORD flags) {
  const HRESULT checked = d3d9CheckBufferLock(m_length, m_usage, offset, &size, data, flags);
  if (FAILED(checked)) return checked;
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
