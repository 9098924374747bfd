// Pipeline state: the setters and getters, Direct3D 9's initial values, and
// state blocks. While a block is being recorded every setter writes into the
// block (and marks what it set) instead of the device, as Direct3D 9 does; the
// getters always read the device.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/d3d9/d3d9Device.h"

namespace {

DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

}  // namespace

void d3d9DefaultFixedState(DWORD* rs, DWORD (*samplerState)[D3DSAMP_COUNT], bool zEnable) {
  rs[D3DRS_ZENABLE] = zEnable ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_LASTPIXEL] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_FOGEND] = FloatBits(1.f);
  rs[D3DRS_FOGDENSITY] = FloatBits(1.f);
  rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_CLIPPING] = TRUE;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_COLORVERTEX] = TRUE;
  rs[D3DRS_LOCALVIEWER] = TRUE;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs[D3DRS_POINTSIZE] = FloatBits(1.f);
  rs[D3DRS_POINTSIZE_MIN] = FloatBits(1.f);
  rs[D3DRS_POINTSCALE_A] = FloatBits(1.f);
  rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
  rs[D3DRS_DEBUGMONITORTOKEN] = 1;
  rs[D3DRS_POINTSIZE_MAX] = FloatBits(64.f);
  rs[D3DRS_COLORWRITEENABLE] = rs[D3DRS_COLORWRITEENABLE1] = rs[D3DRS_COLORWRITEENABLE2] =
      rs[D3DRS_COLORWRITEENABLE3] = 0xF;
  rs[D3DRS_BLENDOP] = rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
  rs[D3DRS_POSITIONDEGREE] = D3DDEGREE_CUBIC;
  rs[D3DRS_NORMALDEGREE] = D3DDEGREE_LINEAR;
  rs[D3DRS_MINTESSELLATIONLEVEL] = rs[D3DRS_MAXTESSELLATIONLEVEL] = FloatBits(1.f);
  rs[D3DRS_ADAPTIVETESS_Z] = FloatBits(1.f);
  rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  for (UINT slot = 0; slot < d3d9kSamplerSlots; ++slot) {
    DWORD* sampler = samplerState[slot];
    sampler[D3DSAMP_ADDRESSU] = sampler[D3DSAMP_ADDRESSV] = sampler[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    sampler[D3DSAMP_MAGFILTER] = sampler[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    sampler[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    sampler[D3DSAMP_MAXANISOTROPY] = 1;
  }
}

void d3d9FullStateMask(d3d9StateMask& m) {
  std::memset(&m, 0xFF, sizeof(m));
  m.indices = m.declaration = m.vertexShader = m.pixelShader = m.viewport = m.scissor = true;
}

void d3d9ReleaseTargets(d3d9Targets& t) {
  for (auto& c : t.colour) d3d9Rebind<d3d9Surface>(c, nullptr);
  d3d9Rebind<d3d9Surface>(t.depthStencil, nullptr);
}

d3d9State& d3d9Device::Target() { return m_recording ? m_recording->State() : m_state; }
d3d9StateMask* d3d9Device::Recording() { return m_recording ? &m_recording->Mask() : nullptr; }

void d3d9Device::ApplyState(const d3d9State& from, const d3d9StateMask& mask) { d3d9CopyState(Target(), Recording(), from, mask); }

void d3d9Device::CaptureState(d3d9State& into, const d3d9StateMask& mask) const { d3d9CopyState(into, nullptr, m_state, mask); }

// ---- fixed state ------------------------------------------------------------------

HRESULT d3d9Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  if (state >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
  Target().renderState[state] = value;
  if (d3d9StateMask* m = Recording()) d3d9SetBit(m->renderState, state);
  return D3D_OK;
}

HRESULT d3d9Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (state >= D3DRS_COUNT || !value) return D3DERR_INVALIDCALL;
  *value = m_state.renderState[state];
  return D3D_OK;
}

HRESULT d3d9Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  const int slot = d3d9SamplerSlot(sampler);
  if (slot < 0 || type == 0 || type >= D3DSAMP_COUNT) return D3DERR_INVALIDCALL;
  Target().samplerState[slot][type] = value;
  if (d3d9StateMask* m = Recording()) m->samplerState[slot] |= 1u << type;
  return D3D_OK;
}

HRESULT d3d9Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  const int slot = d3d9SamplerSlot(sampler);
  if (slot < 0 || type == 0 || type >= D3DSAMP_COUNT || !value) return D3DERR_INVALIDCALL;
  *value = m_state.samplerState[slot][type];
  return D3D_OK;
}

HRESULT d3d9Device::SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) {
  const int slot = d3d9SamplerSlot(sampler);
  d3d9TextureBase* t = texture ? d3d9AsTexture(texture) : nullptr;
  if (slot < 0 || (texture && !t)) return D3DERR_INVALIDCALL;
  if (t && (t->Pool() == D3DPOOL_SYSTEMMEM || t->Pool() == D3DPOOL_SCRATCH)) return D3DERR_INVALIDCALL;
  d3d9Rebind(Target().texture[slot], t);
  if (d3d9StateMask* m = Recording()) m->textures |= 1u << slot;
  return D3D_OK;
}

HRESULT d3d9Device::GetTexture(DWORD sampler, IDirect3DBaseTexture9** texture) {
  const int slot = d3d9SamplerSlot(sampler);
  if (slot < 0 || !texture) return D3DERR_INVALIDCALL;
  d3d9TextureBase* t = m_state.texture[slot];
  *texture = t ? t->Interface() : nullptr;
  if (t) t->AddRefCount();
  return D3D_OK;
}

HRESULT d3d9Device::SetViewport(const D3DVIEWPORT9* vp) {
  if (!vp) return D3DERR_INVALIDCALL;
  const d3d9Surface* rt = m_targets.colour[0];
  if (!rt || vp->Width == 0 || vp->Height == 0 || vp->X >= rt->Width() || vp->Y >= rt->Height() ||
      vp->Width > rt->Width() - vp->X || vp->Height > rt->Height() - vp->Y)
    return D3DERR_INVALIDCALL;
  Target().viewport = *vp;
  if (d3d9StateMask* m = Recording()) m->viewport = true;
  return D3D_OK;
}

HRESULT d3d9Device::GetViewport(D3DVIEWPORT9* vp) {
  if (!vp) return D3DERR_INVALIDCALL;
  *vp = m_state.viewport;
  return D3D_OK;
}

HRESULT d3d9Device::SetScissorRect(const RECT* rect) {
  if (!rect) return D3DERR_INVALIDCALL;
  Target().scissor = *rect;
  if (d3d9StateMask* m = Recording()) m->scissor = true;
  return D3D_OK;
}

HRESULT d3d9Device::GetScissorRect(RECT* rect) {
  if (!rect) return D3DERR_INVALIDCALL;
  *rect = m_state.scissor;
  return D3D_OK;
}

HRESULT d3d9Device::SetClipPlane(DWORD index, const float* plane) {
  if (index >= d3d9kClipPlanes || !plane) return D3DERR_INVALIDCALL;
  std::memcpy(Target().clipPlane[index], plane, sizeof(float) * 4);
  if (d3d9StateMask* m = Recording()) m->clipPlanes |= 1u << index;
  return D3D_OK;
}

HRESULT d3d9Device::GetClipPlane(DWORD index, float* plane) {
  if (index >= d3d9kClipPlanes || !plane) return D3DERR_INVALIDCALL;
  std::memcpy(plane, m_state.clipPlane[index], sizeof(float) * 4);
  return D3D_OK;
}

// ---- vertex input -------------------------------------------------------------------

HRESULT d3d9Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  d3d9VertexBuffer* b = buffer ? dynamic_cast<d3d9VertexBuffer*>(buffer) : nullptr;
  if (stream >= d3d9kStreams || (buffer && !b) || stride > m_caps.MaxStreamStride || (offset & 3))
    return D3DERR_INVALIDCALL;
  d3d9StreamSource& s = Target().stream[stream];
  d3d9Rebind(s.buffer, b);
  s.offset = offset;
  s.stride = stride;
  if (d3d9StateMask* m = Recording()) m->streams |= 1u << stream;
  return D3D_OK;
}

HRESULT d3d9Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) {
  if (stream >= d3d9kStreams || !buffer || !offset || !stride) return D3DERR_INVALIDCALL;
  const d3d9StreamSource& s = m_state.stream[stream];
  d3d9Hand(s.buffer, buffer);
  *offset = s.offset;
  *stride = s.stride;
  return D3D_OK;
}

HRESULT d3d9Device::SetStreamSourceFreq(UINT stream, UINT setting) {
  const bool indexed = setting & D3DSTREAMSOURCE_INDEXEDDATA, instance = setting & D3DSTREAMSOURCE_INSTANCEDATA;
  const UINT count = setting & 0x3FFFFFFF;
  if (stream >= d3d9kStreams || (indexed && instance) || (instance && stream == 0) ||
      ((indexed || instance) && count == 0))
    return D3DERR_INVALIDCALL;
  Target().stream[stream].frequency = setting;
  if (d3d9StateMask* m = Recording()) m->streamFrequencies |= 1u << stream;
  return D3D_OK;
}

HRESULT d3d9Device::GetStreamSourceFreq(UINT stream, UINT* setting) {
  if (stream >= d3d9kStreams || !setting) return D3DERR_INVALIDCALL;
  *setting = m_state.stream[stream].frequency;
  return D3D_OK;
}

// Binds one object slot of the state (indices, declaration, shaders); the object
// must be this device's own kind.
template <class T, class I>
HRESULT d3d9Device::BindObject(I* object, T* d3d9State::*slot, bool d3d9StateMask::*recorded) {
  T* t = object ? dynamic_cast<T*>(object) : nullptr;
  if (object && !t) return D3DERR_INVALIDCALL;
  d3d9Rebind(Target().*slot, t);
  if (d3d9StateMask* m = Recording()) m->*recorded = true;
  return D3D_OK;
}

HRESULT d3d9Device::SetIndices(IDirect3DIndexBuffer9* buffer) {
  return BindObject(buffer, &d3d9State::indices, &d3d9StateMask::indices);
}
HRESULT d3d9Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
  return BindObject(declaration, &d3d9State::declaration, &d3d9StateMask::declaration);
}
HRESULT d3d9Device::SetVertexShader(IDirect3DVertexShader9* shader) {
  return BindObject(shader, &d3d9State::vertexShader, &d3d9StateMask::vertexShader);
}
HRESULT d3d9Device::SetPixelShader(IDirect3DPixelShader9* shader) {
  return BindObject(shader, &d3d9State::pixelShader, &d3d9StateMask::pixelShader);
}

HRESULT d3d9Device::GetIndices(IDirect3DIndexBuffer9** buffer) { return d3d9Hand(m_state.indices, buffer); }
HRESULT d3d9Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) {
  return d3d9Hand(m_state.declaration, declaration);
}
HRESULT d3d9Device::GetVertexShader(IDirect3DVertexShader9** shader) { return d3d9Hand(m_state.vertexShader, shader); }
HRESULT d3d9Device::GetPixelShader(IDirect3DPixelShader9** shader) { return d3d9Hand(m_state.pixelShader, shader); }

// ---- shader constants ------------------------------------------------------------------

namespace {

// Registers of one kind ('f', 'i' or 'b') of one stage: where they live and how many exist.
struct ConstantRange {
  uint8_t* base;
  UINT bytes;  // per register
  UINT limit;
};

ConstantRange Range(d3d9ShaderConstants& c, char kind, bool vertex) {
  if (kind == 'f') return {reinterpret_cast<uint8_t*>(c.f), 16, vertex ? d3d9kVertexConstantsF : d3d9kPixelConstantsF};
  if (kind == 'i') return {reinterpret_cast<uint8_t*>(c.i), 16, d3d9kConstantsI};
  return {reinterpret_cast<uint8_t*>(c.b), 4, d3d9kConstantsB};
}

}  // namespace

HRESULT d3d9Device::SetConstants(bool vertex, char kind, UINT start, const void* data, UINT count) {
  const ConstantRange r = Range(vertex ? Target().vs : Target().ps, kind, vertex);
  if (!data || start > r.limit || count > r.limit - start) return D3DERR_INVALIDCALL;
  std::memcpy(r.base + size_t(start) * r.bytes, data, size_t(count) * r.bytes);
  if (d3d9StateMask* m = Recording())
    for (UINT reg = start; reg < start + count; ++reg) {
      if (kind == 'f') d3d9SetBit(vertex ? m->vsF : m->psF, reg);
      else if (kind == 'i') (vertex ? m->vsI : m->psI) |= 1u << reg;
      else (vertex ? m->vsB : m->psB) |= 1u << reg;
    }
  return D3D_OK;
}

HRESULT d3d9Device::GetConstants(bool vertex, char kind, UINT start, void* data, UINT count) {
  const ConstantRange r = Range(vertex ? m_state.vs : m_state.ps, kind, vertex);
  if (!data || start > r.limit || count > r.limit - start) return D3DERR_INVALIDCALL;
  std::memcpy(data, r.base + size_t(start) * r.bytes, size_t(count) * r.bytes);
  return D3D_OK;
}

HRESULT d3d9Device::SetVertexShaderConstantF(UINT s, const float* d, UINT n) { return SetConstants(true, 'f', s, d, n); }
HRESULT d3d9Device::SetVertexShaderConstantI(UINT s, const int* d, UINT n) { return SetConstants(true, 'i', s, d, n); }
HRESULT d3d9Device::SetVertexShaderConstantB(UINT s, const BOOL* d, UINT n) { return SetConstants(true, 'b', s, d, n); }
HRESULT d3d9Device::SetPixelShaderConstantF(UINT s, const float* d, UINT n) { return SetConstants(false, 'f', s, d, n); }
HRESULT d3d9Device::SetPixelShaderConstantI(UINT s, const int* d, UINT n) { return SetConstants(false, 'i', s, d, n); }
HRESULT d3d9Device::SetPixelShaderConstantB(UINT s, const BOOL* d, UINT n) { return SetConstants(false, 'b', s, d, n); }
HRESULT d3d9Device::GetVertexShaderConstantF(UINT s, float* d, UINT n) { return GetConstants(true, 'f', s, d, n); }
HRESULT d3d9Device::GetVertexShaderConstantI(UINT s, int* d, UINT n) { return GetConstants(true, 'i', s, d, n); }
HRESULT d3d9Device::GetVertexShaderConstantB(UINT s, BOOL* d, UINT n) { return GetConstants(true, 'b', s, d, n); }
HRESULT d3d9Device::GetPixelShaderConstantF(UINT s, float* d, UINT n) { return GetConstants(false, 'f', s, d, n); }
HRESULT d3d9Device::GetPixelShaderConstantI(UINT s, int* d, UINT n) { return GetConstants(false, 'i', s, d, n); }
HRESULT d3d9Device::GetPixelShaderConstantB(UINT s, BOOL* d, UINT n) { return GetConstants(false, 'b', s, d, n); }

// ---- state blocks -------------------------------------------------------------------

d3d9StateBlock::d3d9StateBlock(d3d9Device* device) : d3d9Ref(device) {}

d3d9StateBlock::~d3d9StateBlock() { d3d9ReleaseState(m_state); }


HRESULT d3d9StateBlock::Capture() {
  m_device->CaptureState(m_state, m_mask);
  return D3D_OK;
}

HRESULT d3d9StateBlock::Apply() {
  m_device->ApplyState(m_state, m_mask);
  return D3D_OK;
}

HRESULT d3d9Device::BeginStateBlock() {
  if (m_recording) return D3DERR_INVALIDCALL;
  m_recording = new (std::nothrow) d3d9StateBlock(this);
  if (!m_recording) return E_OUTOFMEMORY;
  m_recording->Bind();
  return D3D_OK;
}

HRESULT d3d9Device::EndStateBlock(IDirect3DStateBlock9** block) {
  if (!block) return D3DERR_INVALIDCALL;
  *block = nullptr;
  if (!m_recording) return D3DERR_INVALIDCALL;
  d3d9StateBlock* b = m_recording;
  m_recording = nullptr;
  Track(b);
  b->AddRefCount();
  b->Unbind();
  *block = b;
  return D3D_OK;
}

HRESULT d3d9Device::CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) {
  if (!block) return D3DERR_INVALIDCALL;
  *block = nullptr;
  if (type != D3DSBT_ALL || m_recording) return D3DERR_INVALIDCALL;  // the pixel and vertex subsets are not offered
  d3d9StateBlock* b = new (std::nothrow) d3d9StateBlock(this);
  if (!b) return E_OUTOFMEMORY;
  d3d9FullStateMask(b->Mask());
  b->Capture();
  Track(b);
  b->AddRefCount();
  *block = b;
  return D3D_OK;
}
