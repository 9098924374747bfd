// Vertex declarations and shader objects of the software device. A shader keeps
// its bytecode; creation checks the version token against the shader kind, finds
// the end token, and runs the interpreter's full bytecode check over that size.
// A declaration keeps its elements and the bytes each stream's vertex needs.
#pragma once
#include <memory>
#include <vector>

#include "platform/d3d9/d3d9Object.h"
#include "platform/d3d9/shader/shaderProgram.h"

// Size in bytes of the bytecode up to and including its end token, or 0 when the
// version token is not a supported one of that kind (0xFFFE vertex, 0xFFFF pixel),
// no end token follows, or the interpreter's check refuses it.
UINT d3d9CheckShaderBytecode(const DWORD* function, bool vertexShader);

// Byte size of one element of a declaration type (0 for UNUSED or unknown).
UINT d3d9DeclTypeSize(BYTE type);

class d3d9VertexDeclaration final : public d3d9Ref<IDirect3DVertexDeclaration9> {
 public:
  d3d9VertexDeclaration(d3d9Device* device, std::vector<D3DVERTEXELEMENT9> elements);
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;

  // Elements without the end marker.
  const std::vector<D3DVERTEXELEMENT9>& Elements() const { return m_elements; }
  // Bytes a vertex of this stream needs at least (end of its furthest element).
  UINT StreamExtent(UINT stream) const;
  bool UsesStream(UINT stream) const { return StreamExtent(stream) > 0; }

 private:
  std::vector<D3DVERTEXELEMENT9> m_elements;
};

// GetDeclaration's answer from an element list (without its end marker).
HRESULT d3d9HandDeclaration(const std::vector<D3DVERTEXELEMENT9>& list, D3DVERTEXELEMENT9* elements, UINT* count);
// Bytes a vertex of the stream needs at least (end of its furthest element).
UINT d3d9StreamExtent(const std::vector<D3DVERTEXELEMENT9>& list, UINT stream);
// GetFunction's answer from a shader's bytecode.
HRESULT d3d9HandBytecode(const std::vector<DWORD>& code, void* data, UINT* sizeBytes);

// Checks an element list (ended by D3DDECL_END) as CreateVertexDeclaration does.
bool d3d9ValidDeclaration(const D3DVERTEXELEMENT9* elements, std::vector<D3DVERTEXELEMENT9>& out);

template <class Interface>
class d3d9Shader final : public d3d9Ref<Interface> {
 public:
  d3d9Shader(d3d9Device* device, const DWORD* function, UINT sizeBytes)
      : d3d9Ref<Interface>(device), m_code(function, function + sizeBytes / 4) {}
  HRESULT GetFunction(void* data, UINT* sizeBytes) override;

  const std::vector<DWORD>& Code() const { return m_code; }
  DWORD Version() const { return m_code[0]; }
  // The decoded program the draw path runs, made on first use (the bytecode
  // passed the same check at creation, so decoding cannot fail).
  const sh::ShaderProgram& Program() {
    if (!m_program) {
      m_program = std::make_unique<sh::ShaderProgram>();
      sh::ShaderDecode(m_code.data(), m_code.size() * 4, m_program.get(), nullptr);
    }
    return *m_program;
  }

 private:
  std::vector<DWORD> m_code;
  std::unique_ptr<sh::ShaderProgram> m_program;
};

using d3d9VertexShader = d3d9Shader<IDirect3DVertexShader9>;
using d3d9PixelShader = d3d9Shader<IDirect3DPixelShader9>;
