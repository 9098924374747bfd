// Textures, buffers, declarations and shaders of the OpenGL device. A texture
// in the default or managed pool is one GL texture whose levels (and cube
// faces) are surfaces sharing the texture's counts; in system memory or
// scratch it is memory alone. Buffers keep their bytes in memory, so that
// locks read what was written, and send the bytes a lock may have changed to
// their GL buffer when unlocked. Shaders keep their bytecode and decoded program.
#pragma once
#include <epoxy/gl.h>

#include <memory>
#include <vector>

#include "platform/d3d9/shader/shaderProgram.h"
#include "platform/d3d9gl/glSurface.h"

class glTextureBase : public d3d9TextureBaseOf<glDevice, glSurface> {
 public:
  using d3d9TextureBaseOf::d3d9TextureBaseOf;
  ~glTextureBase() override;
  // False when memory or the GL texture cannot be had.
  bool Allocate();

  GLuint Texture() const { return m_texture; }
  GLenum BindTarget() const { return Type() == D3DRTYPE_CUBETEXTURE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D; }

 private:
  GLuint m_texture = 0;
};

using glTexture = d3d9TextureOf<glRef, glTextureBase, glDevice>;
using glCubeTexture = d3d9CubeTextureOf<glRef, glTextureBase, glDevice>;

// Vertex and index buffers: bytes in memory, mirrored into a GL buffer on unlock.
class glBuffer : public glCounted {
 public:
  glBuffer(glDevice* device, UINT length, DWORD usage, D3DPOOL pool);
  ~glBuffer() override;
  bool Allocate();
  UINT Length() const { return m_length; }
  DWORD Usage() const { return m_usage; }
  D3DPOOL Pool() const { return m_pool; }
  const uint8_t* Data() const { return m_data.data(); }
  GLuint Buffer() const { return m_buffer; }
  // The GL buffer a draw reads. A system-memory buffer, which Direct3D also
  // draws from, gets one (with its bytes) the first time; 0 when the driver
  // refuses it (reported).
  GLuint DrawBuffer();

 protected:
  HRESULT LockBytes(UINT offset, UINT size, void** data, DWORD flags);
  HRESULT UnlockBytes();

 private:
  bool MakeBuffer();  // the GL buffer, holding the bytes as they are now

  UINT m_length;
  DWORD m_usage;
  D3DPOOL m_pool;
  UINT m_locks = 0;
  UINT m_dirtyLo = 0, m_dirtyHi = 0;  // bytes locks may have written since the last upload
  bool m_readOnly = true;
  GLuint m_buffer = 0;
  std::vector<uint8_t> m_data;
};

using glVertexBuffer = d3d9VertexBufferOf<glRef, glBuffer, glDevice>;
using glIndexBuffer = d3d9IndexBufferOf<glRef, glBuffer, glDevice>;

class glVertexDeclaration final : public glRef<IDirect3DVertexDeclaration9> {
 public:
  glVertexDeclaration(glDevice* device, std::vector<D3DVERTEXELEMENT9> elements)
      : d3d9RefOf(device), m_elements(std::move(elements)) {}
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;
  const std::vector<D3DVERTEXELEMENT9>& Elements() const { return m_elements; }
  UINT StreamExtent(UINT stream) const;

 private:
  std::vector<D3DVERTEXELEMENT9> m_elements;
};

template <class Interface>
class glShader final : public glRef<Interface> {
 public:
  glShader(glDevice* device, const DWORD* function, UINT sizeBytes);
  ~glShader() override;
  HRESULT GetFunction(void* data, UINT* sizeBytes) override;
  const sh::ShaderProgram& Program() const { return m_program; }
  uint64_t Serial() const { return m_serial; }  // names the shader in the program cache

 private:
  std::vector<DWORD> m_code;
  sh::ShaderProgram m_program;
  uint64_t m_serial;
};

using glVertexShader = glShader<IDirect3DVertexShader9>;
using glPixelShader = glShader<IDirect3DPixelShader9>;

glTextureBase* glAsTexture(IDirect3DBaseTexture9* texture);
