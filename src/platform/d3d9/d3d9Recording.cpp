// The recording device: a wrapper with the device's own interface that logs
// each call (its name and first four arguments as integers) and forwards it to
// the software device behind it. Objects stay the inner device's, so the
// wrapper changes nothing a caller can see but the log.
#include "platform/d3d9/d3d9Recording.h"

#include <cstring>
#include <new>
#include <type_traits>

namespace {

bool g_recording = false;

template <class T>
uint64_t Arg(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return uint64_t(reinterpret_cast<uintptr_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    uint32_t bits;
    static_assert(sizeof(T) == 4);
    std::memcpy(&bits, &value, 4);
    return bits;
  } else {
    return uint64_t(value);
  }
}

class d3d9RecordingDevice final : public d3d9Recorder {
 public:
  explicit d3d9RecordingDevice(IDirect3DDevice9* inner) : d3d9Recorder(inner) {}

  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) {
      m_inner->Release();
      delete this;
    }
    return left;
  }

  HRESULT TestCooperativeLevel() override {
    Log("TestCooperativeLevel");
    return m_inner->TestCooperativeLevel();
  }
  HRESULT GetDirect3D(IDirect3D9** d3d) override {
    Log("GetDirect3D", Arg(d3d));
    return m_inner->GetDirect3D(d3d);
  }
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override {
    Log("GetDeviceCaps", Arg(caps));
    return m_inner->GetDeviceCaps(caps);
  }
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params, IDirect3DSwapChain9** swapChain) override {
    Log("CreateAdditionalSwapChain", Arg(params), Arg(swapChain));
    return m_inner->CreateAdditionalSwapChain(params, swapChain);
  }
  HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) override {
    Log("GetSwapChain", Arg(index), Arg(swapChain));
    return m_inner->GetSwapChain(index, swapChain);
  }
  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override {
    Log("Reset", Arg(params));
    return m_inner->Reset(params);
  }
  HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride, const void* dirtyRegion) override {
    Log("Present", Arg(sourceRect), Arg(destRect), Arg(destWindowOverride), Arg(dirtyRegion));
    return m_inner->Present(sourceRect, destRect, destWindowOverride, dirtyRegion);
  }
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override {
    Log("GetBackBuffer", Arg(swapChain), Arg(index), Arg(type), Arg(surface));
    return m_inner->GetBackBuffer(swapChain, index, type, surface);
  }
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared) override {
    Log("CreateTexture", Arg(width), Arg(height), Arg(levels), Arg(usage));
    return m_inner->CreateTexture(width, height, levels, usage, format, pool, texture, shared);
  }
  HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DCubeTexture9** texture, HANDLE* shared) override {
    Log("CreateCubeTexture", Arg(edge), Arg(levels), Arg(usage), Arg(format));
    return m_inner->CreateCubeTexture(edge, levels, usage, format, pool, texture, shared);
  }
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer, HANDLE* shared) override {
    Log("CreateVertexBuffer", Arg(length), Arg(usage), Arg(fvf), Arg(pool));
    return m_inner->CreateVertexBuffer(length, usage, fvf, pool, buffer, shared);
  }
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer, HANDLE* shared) override {
    Log("CreateIndexBuffer", Arg(length), Arg(usage), Arg(format), Arg(pool));
    return m_inner->CreateIndexBuffer(length, usage, format, pool, buffer, shared);
  }
  HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared) override {
    Log("CreateRenderTarget", Arg(width), Arg(height), Arg(format), Arg(multiSample));
    return m_inner->CreateRenderTarget(width, height, format, multiSample, quality, lockable, surface, shared);
  }
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL discard, IDirect3DSurface9** surface, HANDLE* shared) override {
    Log("CreateDepthStencilSurface", Arg(width), Arg(height), Arg(format), Arg(multiSample));
    return m_inner->CreateDepthStencilSurface(width, height, format, multiSample, quality, discard, surface, shared);
  }
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9** surface, HANDLE* shared) override {
    Log("CreateOffscreenPlainSurface", Arg(width), Arg(height), Arg(format), Arg(pool));
    return m_inner->CreateOffscreenPlainSurface(width, height, format, pool, surface, shared);
  }
  HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest, const POINT* destPoint) override {
    Log("UpdateSurface", Arg(source), Arg(sourceRect), Arg(dest), Arg(destPoint));
    return m_inner->UpdateSurface(source, sourceRect, dest, destPoint);
  }
  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) override {
    Log("GetRenderTargetData", Arg(renderTarget), Arg(dest));
    return m_inner->GetRenderTargetData(renderTarget, dest);
  }
  HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest, const RECT* destRect, D3DTEXTUREFILTERTYPE filter) override {
    Log("StretchRect", Arg(source), Arg(sourceRect), Arg(dest), Arg(destRect));
    return m_inner->StretchRect(source, sourceRect, dest, destRect, filter);
  }
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override {
    Log("SetRenderTarget", Arg(index), Arg(surface));
    return m_inner->SetRenderTarget(index, surface);
  }
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override {
    Log("GetRenderTarget", Arg(index), Arg(surface));
    return m_inner->GetRenderTarget(index, surface);
  }
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override {
    Log("SetDepthStencilSurface", Arg(surface));
    return m_inner->SetDepthStencilSurface(surface);
  }
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override {
    Log("GetDepthStencilSurface", Arg(surface));
    return m_inner->GetDepthStencilSurface(surface);
  }
  HRESULT BeginScene() override {
    Log("BeginScene");
    return m_inner->BeginScene();
  }
  HRESULT EndScene() override {
    Log("EndScene");
    return m_inner->EndScene();
  }
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) override {
    Log("Clear", Arg(count), Arg(rects), Arg(flags), Arg(colour));
    return m_inner->Clear(count, rects, flags, colour, z, stencil);
  }
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override {
    Log("SetViewport", Arg(viewport));
    return m_inner->SetViewport(viewport);
  }
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override {
    Log("GetViewport", Arg(viewport));
    return m_inner->GetViewport(viewport);
  }
  HRESULT SetClipPlane(DWORD index, const float* plane) override {
    Log("SetClipPlane", Arg(index), Arg(plane));
    return m_inner->SetClipPlane(index, plane);
  }
  HRESULT GetClipPlane(DWORD index, float* plane) override {
    Log("GetClipPlane", Arg(index), Arg(plane));
    return m_inner->GetClipPlane(index, plane);
  }
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
    Log("SetRenderState", Arg(state), Arg(value));
    return m_inner->SetRenderState(state, value);
  }
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override {
    Log("GetRenderState", Arg(state), Arg(value));
    return m_inner->GetRenderState(state, value);
  }
  HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) override {
    Log("CreateStateBlock", Arg(type), Arg(block));
    return m_inner->CreateStateBlock(type, block);
  }
  HRESULT BeginStateBlock() override {
    Log("BeginStateBlock");
    return m_inner->BeginStateBlock();
  }
  HRESULT EndStateBlock(IDirect3DStateBlock9** block) override {
    Log("EndStateBlock", Arg(block));
    return m_inner->EndStateBlock(block);
  }
  HRESULT GetTexture(DWORD sampler, IDirect3DBaseTexture9** texture) override {
    Log("GetTexture", Arg(sampler), Arg(texture));
    return m_inner->GetTexture(sampler, texture);
  }
  HRESULT SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) override {
    Log("SetTexture", Arg(sampler), Arg(texture));
    return m_inner->SetTexture(sampler, texture);
  }
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override {
    Log("GetSamplerState", Arg(sampler), Arg(type), Arg(value));
    return m_inner->GetSamplerState(sampler, type, value);
  }
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override {
    Log("SetSamplerState", Arg(sampler), Arg(type), Arg(value));
    return m_inner->SetSamplerState(sampler, type, value);
  }
  HRESULT SetScissorRect(const RECT* rect) override {
    Log("SetScissorRect", Arg(rect));
    return m_inner->SetScissorRect(rect);
  }
  HRESULT GetScissorRect(RECT* rect) override {
    Log("GetScissorRect", Arg(rect));
    return m_inner->GetScissorRect(rect);
  }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override {
    Log("DrawPrimitive", Arg(type), Arg(startVertex), Arg(primitiveCount));
    return m_inner->DrawPrimitive(type, startVertex, primitiveCount);
  }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices, UINT startIndex, UINT primitiveCount) override {
    Log("DrawIndexedPrimitive", Arg(type), Arg(baseVertex), Arg(minIndex), Arg(numVertices), Arg(startIndex),
        Arg(primitiveCount));
    return m_inner->DrawIndexedPrimitive(type, baseVertex, minIndex, numVertices, startIndex, primitiveCount);
  }
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration) override {
    Log("CreateVertexDeclaration", Arg(elements), Arg(declaration));
    return m_inner->CreateVertexDeclaration(elements, declaration);
  }
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override {
    Log("SetVertexDeclaration", Arg(declaration));
    return m_inner->SetVertexDeclaration(declaration);
  }
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) override {
    Log("GetVertexDeclaration", Arg(declaration));
    return m_inner->GetVertexDeclaration(declaration);
  }
  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override {
    Log("CreateVertexShader", Arg(function), Arg(shader));
    return m_inner->CreateVertexShader(function, shader);
  }
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override {
    Log("SetVertexShader", Arg(shader));
    return m_inner->SetVertexShader(shader);
  }
  HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override {
    Log("GetVertexShader", Arg(shader));
    return m_inner->GetVertexShader(shader);
  }
  HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override {
    Log("SetVertexShaderConstantF", Arg(start), Arg(data), Arg(count));
    return m_inner->SetVertexShaderConstantF(start, data, count);
  }
  HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count) override {
    Log("GetVertexShaderConstantF", Arg(start), Arg(data), Arg(count));
    return m_inner->GetVertexShaderConstantF(start, data, count);
  }
  HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) override {
    Log("SetVertexShaderConstantI", Arg(start), Arg(data), Arg(count));
    return m_inner->SetVertexShaderConstantI(start, data, count);
  }
  HRESULT GetVertexShaderConstantI(UINT start, int* data, UINT count) override {
    Log("GetVertexShaderConstantI", Arg(start), Arg(data), Arg(count));
    return m_inner->GetVertexShaderConstantI(start, data, count);
  }
  HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override {
    Log("SetVertexShaderConstantB", Arg(start), Arg(data), Arg(count));
    return m_inner->SetVertexShaderConstantB(start, data, count);
  }
  HRESULT GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override {
    Log("GetVertexShaderConstantB", Arg(start), Arg(data), Arg(count));
    return m_inner->GetVertexShaderConstantB(start, data, count);
  }
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override {
    Log("SetStreamSource", Arg(stream), Arg(buffer), Arg(offset), Arg(stride));
    return m_inner->SetStreamSource(stream, buffer, offset, stride);
  }
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override {
    Log("GetStreamSource", Arg(stream), Arg(buffer), Arg(offset), Arg(stride));
    return m_inner->GetStreamSource(stream, buffer, offset, stride);
  }
  HRESULT SetStreamSourceFreq(UINT stream, UINT setting) override {
    Log("SetStreamSourceFreq", Arg(stream), Arg(setting));
    return m_inner->SetStreamSourceFreq(stream, setting);
  }
  HRESULT GetStreamSourceFreq(UINT stream, UINT* setting) override {
    Log("GetStreamSourceFreq", Arg(stream), Arg(setting));
    return m_inner->GetStreamSourceFreq(stream, setting);
  }
  HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override {
    Log("SetIndices", Arg(buffer));
    return m_inner->SetIndices(buffer);
  }
  HRESULT GetIndices(IDirect3DIndexBuffer9** buffer) override {
    Log("GetIndices", Arg(buffer));
    return m_inner->GetIndices(buffer);
  }
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override {
    Log("CreatePixelShader", Arg(function), Arg(shader));
    return m_inner->CreatePixelShader(function, shader);
  }
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override {
    Log("SetPixelShader", Arg(shader));
    return m_inner->SetPixelShader(shader);
  }
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override {
    Log("GetPixelShader", Arg(shader));
    return m_inner->GetPixelShader(shader);
  }
  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override {
    Log("SetPixelShaderConstantF", Arg(start), Arg(data), Arg(count));
    return m_inner->SetPixelShaderConstantF(start, data, count);
  }
  HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count) override {
    Log("GetPixelShaderConstantF", Arg(start), Arg(data), Arg(count));
    return m_inner->GetPixelShaderConstantF(start, data, count);
  }
  HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) override {
    Log("SetPixelShaderConstantI", Arg(start), Arg(data), Arg(count));
    return m_inner->SetPixelShaderConstantI(start, data, count);
  }
  HRESULT GetPixelShaderConstantI(UINT start, int* data, UINT count) override {
    Log("GetPixelShaderConstantI", Arg(start), Arg(data), Arg(count));
    return m_inner->GetPixelShaderConstantI(start, data, count);
  }
  HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override {
    Log("SetPixelShaderConstantB", Arg(start), Arg(data), Arg(count));
    return m_inner->SetPixelShaderConstantB(start, data, count);
  }
  HRESULT GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) override {
    Log("GetPixelShaderConstantB", Arg(start), Arg(data), Arg(count));
    return m_inner->GetPixelShaderConstantB(start, data, count);
  }
  HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override {
    Log("CreateQuery", Arg(type), Arg(query));
    return m_inner->CreateQuery(type, query);
  }

 private:
  ~d3d9RecordingDevice() = default;
  template <class... A>
  void Log(const char* name, A... args) {
    d3d9Call call = {name, {args...}};
    m_calls.push_back(call);
  }
  ULONG m_refs = 1;
};

}  // namespace

void d3d9SetRecordingDevices(bool enabled) { g_recording = enabled; }

bool d3d9RecordingDevicesOn() { return g_recording; }

IDirect3DDevice9* d3d9WrapRecording(IDirect3DDevice9* device) {
  d3d9RecordingDevice* wrapper = new (std::nothrow) d3d9RecordingDevice(device);
  if (!wrapper) device->Release();
  return wrapper;
}

d3d9Recorder* d3d9AsRecorder(IDirect3DDevice9* device) {
  return device ? dynamic_cast<d3d9Recorder*>(device) : nullptr;
}

const std::vector<d3d9Call>* d3d9RecordedCalls(IDirect3DDevice9* device) {
  d3d9Recorder* r = d3d9AsRecorder(device);
  return r ? &r->Calls() : nullptr;
}

void d3d9ClearRecordedCalls(IDirect3DDevice9* device) {
  if (d3d9Recorder* r = d3d9AsRecorder(device)) r->ClearCalls();
}

size_t d3d9CountCalls(IDirect3DDevice9* device, const char* name) {
  const std::vector<d3d9Call>* calls = d3d9RecordedCalls(device);
  size_t n = 0;
  if (calls)
    for (const d3d9Call& c : *calls) n += std::strcmp(c.name, name) == 0;
  return n;
}
