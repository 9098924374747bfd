// The D3DX shader calls the kit uses: assembling shader text into Direct3D 9
// bytecode, reading a bytecode's version and size, and the reference-counted
// buffer these calls return. Assembly errors come back as text in the error
// buffer, one line per fault, each naming its source line: "(3): error: ...".
#pragma once
#include "platform/d3d9/d3d9types.h"

struct D3DXMACRO {
  const char* Name;
  const char* Definition;
};

enum D3DXINCLUDE_TYPE { D3DXINC_LOCAL = 0, D3DXINC_SYSTEM = 1 };

// Include handler: #include "name" lines are read through it.
class ID3DXInclude {
 public:
  virtual HRESULT Open(D3DXINCLUDE_TYPE type, const char* fileName, const void* parentData, const void** data,
                       UINT* bytes) = 0;
  virtual HRESULT Close(const void* data) = 0;

 protected:
  ~ID3DXInclude() = default;
};
typedef ID3DXInclude* LPD3DXINCLUDE;

// A block of bytes with a reference count; the last Release frees it.
class ID3DXBuffer {
 public:
  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual void* GetBufferPointer() = 0;
  virtual DWORD GetBufferSize() = 0;

 protected:
  virtual ~ID3DXBuffer() = default;
};
typedef ID3DXBuffer* LPD3DXBUFFER;

constexpr HRESULT D3DXERR_INVALIDDATA = MakeD3DResult(2905);

// A new buffer of `size` bytes, zero-filled, 16-byte aligned.
HRESULT D3DXCreateBuffer(DWORD size, LPD3DXBUFFER* buffer);

// Assembles vs_1_1, vs_2_0, vs_2_x, vs_3_0, ps_1_1 to ps_1_3, ps_2_0, ps_2_x and
// ps_3_0 text. `length` counts the bytes of `source` to read (a terminating zero
// ends the text early). On failure *shader is null and *errors, when asked for,
// holds the zero-terminated messages.
HRESULT D3DXAssembleShader(const char* source, UINT length, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                           DWORD flags, LPD3DXBUFFER* shader, LPD3DXBUFFER* errors);

// The version token of a bytecode, 0 for null.
DWORD D3DXGetShaderVersion(const DWORD* function);

// The bytecode's size in bytes through its end token, 0 for null or for
// tokens that are not shader bytecode.
UINT D3DXGetShaderSize(const DWORD* function);
// The same walk, reading no token at or past maxBytes from the start: 0 when
// the end token does not lie inside (bytecode read from outside data, which
// may start at any byte: its tokens are read by copy).
UINT d3dxShaderSizeWithin(const void* function, UINT maxBytes);
