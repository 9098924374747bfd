// Declarations and shader objects. The bytecode walk knows just enough of the
// token format to find the end: comments carry their length, 2.0+ instructions
// carry theirs in bits 24-27, and in 1.x an instruction's parameters are the
// following tokens with bit 31 set (def's four raw floats excepted).
#include "platform/d3d9/d3d9Shader.h"

#include <cstring>

#include "platform/d3d9/d3d9Device.h"
#include "platform/d3d9/shader/shaderProgram.h"

namespace {

constexpr UINT kMaxShaderTokens = 1u << 18;  // far beyond any 3.0 shader's instruction slots
constexpr DWORD kOpDef = 81;

bool SupportedVersion(DWORD version, bool vertexShader) {
  if ((version >> 16) != (vertexShader ? 0xFFFEu : 0xFFFFu)) return false;
  const DWORD major = D3DSHADER_VERSION_MAJOR(version), minor = D3DSHADER_VERSION_MINOR(version);
  switch (major) {
    case 1:
      return vertexShader ? minor == 1 : (minor >= 1 && minor <= 4);
    case 2:
      return minor == 0 || minor == 1;  // 2.x is encoded as minor 1
    case 3:
      return minor == 0;
    default:
      return false;
  }
}


// Finds the end of the token stream, the bound the full check needs.
UINT ShaderSize(const DWORD* code) {
  if (!code) return 0;
  const bool lengthInToken = D3DSHADER_VERSION_MAJOR(code[0]) >= 2;
  UINT i = 1;
  while (i < kMaxShaderTokens) {
    const DWORD token = code[i];
    if (token == D3DSIO_END_TOKEN) return (i + 1) * 4;
    if (token & 0x80000000u) return 0;  // a parameter where an instruction should be
    if ((token & 0xFFFF) == D3DSIO_COMMENT) {
      i += 1 + ((token >> 16) & 0x7FFF);
    } else if (lengthInToken) {
      i += 1 + ((token >> 24) & 0xF);
    } else if ((token & 0xFFFF) == kOpDef) {
      i += 6;
    } else {
      ++i;
      while (i < kMaxShaderTokens && (code[i] & 0x80000000u)) ++i;
    }
  }
  return 0;
}

}  // namespace

UINT d3d9CheckShaderBytecode(const DWORD* code, bool vertexShader) {
  if (!code || !SupportedVersion(code[0], vertexShader)) return 0;
  const UINT size = ShaderSize(code);
  return size && sh::ShaderValidateBytecode(code, size) ? size : 0;
}

UINT d3d9DeclTypeSize(BYTE type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: return 4;
    case D3DDECLTYPE_FLOAT2: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_UBYTE4N:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N:
    case D3DDECLTYPE_FLOAT16_2: return 4;
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT4N:
    case D3DDECLTYPE_USHORT4N:
    case D3DDECLTYPE_FLOAT16_4: return 8;
    default: return 0;
  }
}

bool d3d9ValidDeclaration(const D3DVERTEXELEMENT9* elements, std::vector<D3DVERTEXELEMENT9>& out) {
  out.clear();
  if (!elements) return false;
  for (UINT i = 0;; ++i) {
    const D3DVERTEXELEMENT9& e = elements[i];
    if (e.Stream == 0xFF) return e.Type == D3DDECLTYPE_UNUSED;
    if (i >= MAXD3DDECLLENGTH || e.Stream >= 16 || d3d9DeclTypeSize(e.Type) == 0 ||
        e.Method > D3DDECLMETHOD_LOOKUPPRESAMPLED || e.Usage > D3DDECLUSAGE_SAMPLE || (e.Offset & 3))
      return false;
    for (const D3DVERTEXELEMENT9& other : out)  // one element per usage and index
      if (other.Usage == e.Usage && other.UsageIndex == e.UsageIndex) return false;
    out.push_back(e);
  }
}

d3d9VertexDeclaration::d3d9VertexDeclaration(d3d9Device* device, std::vector<D3DVERTEXELEMENT9> elements)
    : d3d9RefOf(device), m_elements(std::move(elements)) {}


HRESULT d3d9HandDeclaration(const std::vector<D3DVERTEXELEMENT9>& list, D3DVERTEXELEMENT9* elements, UINT* count) {
  if (!count) return D3DERR_INVALIDCALL;
  *count = UINT(list.size()) + 1;
  if (elements) {
    std::memcpy(elements, list.data(), list.size() * sizeof(D3DVERTEXELEMENT9));
    elements[list.size()] = D3DDECL_END();
  }
  return D3D_OK;
}

UINT d3d9StreamExtent(const std::vector<D3DVERTEXELEMENT9>& list, UINT stream) {
  UINT extent = 0;
  for (const D3DVERTEXELEMENT9& e : list)
    if (e.Stream == stream) extent = std::max(extent, UINT(e.Offset) + d3d9DeclTypeSize(e.Type));
  return extent;
}

HRESULT d3d9HandBytecode(const std::vector<DWORD>& code, void* data, UINT* sizeBytes) {
  if (!sizeBytes) return D3DERR_INVALIDCALL;
  const UINT size = UINT(code.size() * 4);
  if (data) {
    if (*sizeBytes < size) return D3DERR_INVALIDCALL;
    std::memcpy(data, code.data(), size);
  }
  *sizeBytes = size;
  return D3D_OK;
}

HRESULT d3d9VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) {
  return d3d9HandDeclaration(m_elements, elements, count);
}

UINT d3d9VertexDeclaration::StreamExtent(UINT stream) const { return d3d9StreamExtent(m_elements, stream); }

template <class Interface>
HRESULT d3d9Shader<Interface>::GetFunction(void* data, UINT* sizeBytes) {
  return d3d9HandBytecode(m_code, data, sizeBytes);
}

template class d3d9Shader<IDirect3DVertexShader9>;
template class d3d9Shader<IDirect3DPixelShader9>;
