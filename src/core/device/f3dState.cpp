// State objects: descriptions packed into keys (fields that cannot matter are
// packed to fixed values, so such descriptions share one object), the
// per-kind maps of the device, and the recording of each object's state block.
// Texture bindings come from a process-wide pool.
#include <cstring>
#include <new>

#include "core/device/f3dDevice.h"
#include "core/runtime/fPool.h"

namespace {

constexpr uint32_t kBindingPoolBytes = 32768;

fPool* BindingPool() {
  static fPool* pool = new fPool(GetDefaultAllocator(), sizeof(f3dTextureBinding), kBindingPoolBytes);
  return pool;
}

DWORD Compare(uint32_t kit) { return kit < 8 ? kit + 1 : 0; }
DWORD StencilOp(uint32_t kit) { return kit < 8 ? kit + 1 : 0; }
DWORD BlendFactor(uint32_t kit) { return kit < 10 ? kit + 1 : (kit < 12 ? kit + 4 : 0); }
DWORD BlendOp(uint32_t kit) { return kit < 5 ? kit + 1 : 0; }
DWORD Address(uint32_t kit) { return kit < 5 ? kit + 1 : 0; }
DWORD FillMode(uint32_t kit) { return kit < 3 ? kit + 1 : 0; }
DWORD CullMode(uint32_t kit) { return kit < 3 ? kit + 1 : 0; }

DWORD FloatBits(float f) {
  DWORD bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

uint32_t Bits(uint64_t key, uint32_t shift, uint32_t width) { return uint32_t(key >> shift) & ((1u << width) - 1); }

constexpr uint32_t kBorder = 3;

}  // namespace

// ---- descriptions and keys -----------------------------------------------------------

f3dBlendDesc f3dDefaultBlendDesc() {
  f3dBlendDesc d{};
  d.alphaFunc = 4;
  d.srcColour = d.srcAlpha = 1;
  d.destColour = d.destAlpha = 0;
  d.colourOp = d.alphaOp = 0;
  for (uint8_t& m : d.writeMask) m = 15;
  return d;
}

f3dDepthStencilDesc f3dDefaultDepthStencilDesc() {
  f3dDepthStencilDesc d{};
  d.depthFunc = 3;
  d.stencilReadMask = d.stencilWriteMask = 255;
  d.frontFunc = d.backFunc = 7;
  d.identityWord = 1;
  return d;
}

f3dRasterDesc f3dDefaultRasterDesc() { return {2, 0, 0.0f, 0.0f}; }

f3dSamplerDesc f3dDefaultSamplerDesc() { return {6, 0, 0, 0, 1, 12, 0, 0.0f, 0xFFFFFFFFu, 0, 0}; }

uint64_t f3dBlendKey(const f3dBlendDesc& d) {
  uint32_t low = d.alphaToCoverage ? 1 : 0;
  low |= (d.alphaTest ? (d.alphaFunc & 7) : 7) << 1;
  uint32_t enables = 0;
  for (uint32_t i = 0; i < 4; ++i)
    if (d.blendEnable[i]) enables |= 1u << i;
  low |= enables << 4;
  const bool blends = enables != 0;
  low |= (blends ? d.colourOp & 7 : 0) << 8;
  low |= (blends ? d.srcColour & 15 : 1) << 11;
  low |= (blends ? d.destColour & 15 : 0) << 15;
  low |= (blends ? d.alphaOp & 7 : 0) << 19;
  low |= (blends ? d.srcAlpha & 15 : 1) << 22;
  low |= (blends ? d.destAlpha & 15 : 0) << 26;
  const uint32_t high = uint32_t(d.writeMask[0]) | uint32_t(d.writeMask[1]) << 8 | uint32_t(d.writeMask[2]) << 16 |
                        uint32_t(d.writeMask[3]) << 24;
  return uint64_t(high) << 32 | low;
}

uint64_t f3dDepthStencilKey(const f3dDepthStencilDesc& d) {
  uint32_t low = (d.depthEnable && d.depthWrite) ? 1 : 0;
  low |= (d.depthEnable ? d.depthFunc & 7 : 7) << 1;
  const bool stencil = d.stencilEnable != 0;
  const uint32_t fields[8] = {d.frontFail, d.frontDepthFail, d.frontPass, d.frontFunc,
                              d.backFail,  d.backDepthFail,  d.backPass,  d.backFunc};
  for (uint32_t i = 0; i < 8; ++i) {
    const bool isFunc = (i & 3) == 3;
    const uint32_t value = stencil ? fields[i] & 7 : (isFunc ? 7 : 0);
    low |= value << (4 + 3 * i);
  }
  low |= (d.identity0 ? 1u : 0u) << 28;
  low |= (d.identity1 ? 1u : 0u) << 29;
  low |= (d.identityWord ? 1u : 0u) << 30;
  const uint32_t high = uint32_t(d.stencilReadMask) | uint32_t(d.stencilWriteMask) << 8;
  return uint64_t(high) << 32 | low;
}

f3dRasterKey f3dMakeRasterKey(const f3dRasterDesc& d) {
  return {d.depthBias, d.slopeScaledDepthBias, (d.fillMode & 3) | (d.cullMode & 3) << 2};
}

f3dSamplerKey f3dMakeSamplerKey(const f3dSamplerDesc& desc, uint32_t maxAnisotropy, float globalLodBias) {
  f3dSamplerDesc d = desc;
  if (d.filter == 8) {
    if (d.maxAnisotropy > maxAnisotropy) d.maxAnisotropy = maxAnisotropy;
    if (d.maxAnisotropy == 0) d.maxAnisotropy = 1;
  } else {
    d.maxAnisotropy = 1;
  }
  if (d.maxMipLevel == d.minMipLevel) {
    d.lodBias = 0.0f;
    if (d.filter < 8 && (d.filter & 1)) d.filter -= 1;
  }
  if (d.addressU != kBorder && d.addressV != kBorder && d.addressW != kBorder) d.borderColour = 0;
  const uint32_t word = (d.filter & 15) | (d.addressU & 7) << 4 | (d.addressV & 7) << 7 | (d.addressW & 7) << 10 |
                        (d.maxAnisotropy & 31) << 13 | (d.maxMipLevel & 15) << 18 | (d.minMipLevel & 15) << 22 |
                        (d.identity4 & 15) << 26 | (d.identity2 & 3) << 30;
  return {word, d.lodBias + globalLodBias, d.borderColour};
}

bool operator<(const f3dRasterKey& a, const f3dRasterKey& b) { return std::memcmp(&a, &b, sizeof a) < 0; }
bool operator<(const f3dSamplerKey& a, const f3dSamplerKey& b) { return std::memcmp(&a, &b, sizeof a) < 0; }

// ---- block states ---------------------------------------------------------------------

f3dBlockState::~f3dBlockState() { ReleaseBlock(); }

void f3dBlockState::ReleaseBlock() {
  if (m_block) m_block->Release();
  m_block = nullptr;
}

bool f3dBlockState::EndRecord() {
  ReleaseBlock();
  if (FAILED(m_device->Device()->EndStateBlock(&m_block))) m_block = nullptr;
  return m_block != nullptr;
}

bool f3dBlendState::Record() {
  IDirect3DDevice9* d = m_device->Device();
  if (FAILED(d->BeginStateBlock())) return false;
  const uint32_t func = Bits(m_key, 1, 3);
  if (func == 7) {
    d->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  } else {
    d->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    d->SetRenderState(D3DRS_ALPHAFUNC, Compare(func));
  }
  if (Bits(m_key, 4, 4)) {
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    d->SetRenderState(D3DRS_SRCBLEND, BlendFactor(Bits(m_key, 11, 4)));
    d->SetRenderState(D3DRS_DESTBLEND, BlendFactor(Bits(m_key, 15, 4)));
    d->SetRenderState(D3DRS_BLENDOP, BlendOp(Bits(m_key, 8, 3)));
    if (Bits(m_key, 19, 3) != Bits(m_key, 8, 3) || Bits(m_key, 22, 4) != Bits(m_key, 11, 4) ||
        Bits(m_key, 26, 4) != Bits(m_key, 15, 4)) {
      d->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, 1);
      d->SetRenderState(D3DRS_SRCBLENDALPHA, BlendFactor(Bits(m_key, 22, 4)));
      d->SetRenderState(D3DRS_DESTBLENDALPHA, BlendFactor(Bits(m_key, 26, 4)));
      d->SetRenderState(D3DRS_BLENDOPALPHA, BlendOp(Bits(m_key, 19, 3)));
    } else {
      d->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, 0);
    }
  } else {
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  }
  d->SetRenderState(D3DRS_COLORWRITEENABLE, Bits(m_key, 32, 8));
  d->SetRenderState(D3DRS_COLORWRITEENABLE1, Bits(m_key, 40, 8));
  d->SetRenderState(D3DRS_COLORWRITEENABLE2, Bits(m_key, 48, 8));
  d->SetRenderState(D3DRS_COLORWRITEENABLE3, Bits(m_key, 56, 8));
  return EndRecord();
}

bool f3dDepthStencilState::Record() {
  IDirect3DDevice9* d = m_device->Device();
  if (FAILED(d->BeginStateBlock())) return false;
  const uint32_t func = Bits(m_key, 1, 3);
  if (func == 7 && !Bits(m_key, 0, 1)) {
    d->SetRenderState(D3DRS_ZENABLE, 0);
  } else {
    d->SetRenderState(D3DRS_ZENABLE, 1);
    d->SetRenderState(D3DRS_ZWRITEENABLE, Bits(m_key, 0, 1));
    d->SetRenderState(D3DRS_ZFUNC, Compare(func));
  }
  uint32_t f[8];
  bool stencil = false;
  for (uint32_t i = 0; i < 8; ++i) {
    f[i] = Bits(m_key, 4 + 3 * i, 3);
    stencil |= (i & 3) == 3 ? f[i] != 7 : f[i] != 0;
  }
  if (stencil) {
    d->SetRenderState(D3DRS_STENCILENABLE, 1);
    d->SetRenderState(D3DRS_STENCILFAIL, StencilOp(f[0]));
    d->SetRenderState(D3DRS_STENCILZFAIL, StencilOp(f[1]));
    d->SetRenderState(D3DRS_STENCILPASS, StencilOp(f[2]));
    d->SetRenderState(D3DRS_STENCILFUNC, Compare(f[3]));
    if (f[4] != f[0] || f[5] != f[1] || f[6] != f[2] || f[7] != f[3]) {
      d->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, 1);
      d->SetRenderState(D3DRS_CCW_STENCILFAIL, StencilOp(f[4]));
      d->SetRenderState(D3DRS_CCW_STENCILZFAIL, StencilOp(f[5]));
      d->SetRenderState(D3DRS_CCW_STENCILPASS, StencilOp(f[6]));
      d->SetRenderState(D3DRS_CCW_STENCILFUNC, Compare(f[7]));
    } else {
      d->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, 0);
    }
    d->SetRenderState(D3DRS_STENCILMASK, Bits(m_key, 32, 8));
    d->SetRenderState(D3DRS_STENCILWRITEMASK, Bits(m_key, 40, 8));
  } else {
    d->SetRenderState(D3DRS_STENCILENABLE, 0);
  }
  return EndRecord();
}

bool f3dRasterState::Record() {
  IDirect3DDevice9* d = m_device->Device();
  if (FAILED(d->BeginStateBlock())) return false;
  d->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(m_key.depthBias));
  d->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, FloatBits(m_key.slopeBias));
  d->SetRenderState(D3DRS_CULLMODE, CullMode((m_key.modes >> 2) & 3));
  d->SetRenderState(D3DRS_FILLMODE, FillMode(m_key.modes & 3));
  return EndRecord();
}

// A state the device still has current is replaced by nothing: the next
// flush then leaves that part of Direct3D as it is.
// One cut off from a device that went touches nothing of it.
f3dBlendState::~f3dBlendState() {
  if (!m_device) return;
  if (m_device->m_blend == this) m_device->m_blend = nullptr;
  m_device->m_blendStates.Erase(m_key);
}
f3dDepthStencilState::~f3dDepthStencilState() {
  if (!m_device) return;
  if (m_device->m_depthStencil == this) m_device->m_depthStencil = nullptr;
  m_device->m_depthStencilStates.Erase(m_key);
}
f3dRasterState::~f3dRasterState() {
  if (!m_device) return;
  if (m_device->m_raster == this) m_device->m_raster = nullptr;
  m_device->m_rasterStates.Erase(m_key);
}

// ---- sampler states -----------------------------------------------------------------

f3dSamplerState::~f3dSamplerState() {
  ReleaseBlocks();
  if (!m_device) return;
  for (IDirect3DStateBlock9*& applied : m_device->m_appliedSampler) applied = nullptr;
  m_device->m_samplerStates.Erase(m_key);
}

void f3dSamplerState::ReleaseBlocks() {
  for (IDirect3DStateBlock9*& block : m_blocks) {
    if (block) block->Release();
    block = nullptr;
  }
}

bool f3dSamplerState::Record(uint32_t slot, DWORD s) {
  IDirect3DDevice9* d = m_device->Device();
  if (FAILED(d->BeginStateBlock())) return false;
  const uint32_t filter = m_key.word & 15, maxLevel = (m_key.word >> 18) & 15, minLevel = (m_key.word >> 22) & 15;
  const uint32_t address[3] = {(m_key.word >> 4) & 7, (m_key.word >> 7) & 7, (m_key.word >> 10) & 7};
  if (filter == 8) {
    d->SetSamplerState(s, D3DSAMP_MAXANISOTROPY, (m_key.word >> 13) & 31);
    d->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
    d->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  } else {
    d->SetSamplerState(s, D3DSAMP_MINFILTER, (filter & 4) ? D3DTEXF_LINEAR : D3DTEXF_POINT);
    d->SetSamplerState(s, D3DSAMP_MAGFILTER, (filter & 2) ? D3DTEXF_LINEAR : D3DTEXF_POINT);
  }
  const DWORD mip = filter == 8 || (filter & 1) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  d->SetSamplerState(s, D3DSAMP_MIPFILTER, maxLevel ? mip : D3DTEXF_NONE);
  d->SetSamplerState(s, D3DSAMP_MAXMIPLEVEL, minLevel);
  if (maxLevel != minLevel) d->SetSamplerState(s, D3DSAMP_MIPMAPLODBIAS, FloatBits(m_key.lodBias));
  d->SetSamplerState(s, D3DSAMP_ADDRESSU, Address(address[0]));
  d->SetSamplerState(s, D3DSAMP_ADDRESSV, Address(address[1]));
  d->SetSamplerState(s, D3DSAMP_ADDRESSW, Address(address[2]));
  if (address[0] == kBorder || address[1] == kBorder || address[2] == kBorder)
    d->SetSamplerState(s, D3DSAMP_BORDERCOLOR, m_key.border);
  if (m_blocks[slot]) m_blocks[slot]->Release();
  if (FAILED(d->EndStateBlock(&m_blocks[slot]))) m_blocks[slot] = nullptr;
  return m_blocks[slot] != nullptr;
}

// ---- the device's maps ---------------------------------------------------------------

namespace {

// Finds or makes the object of a key: a new one is recorded at once (unless
// its kind records later) and owns the caller's reference.
template <class T, class Map, class Key, class Make>
T* GetState(Map& map, const Key& key, Make make, bool record) {
  bool inserted = false;
  T** slot = map.FindOrInsert(key, &inserted);
  if (!slot) return nullptr;
  if (!inserted) {
    (*slot)->AddRef();
    return *slot;
  }
  T* object = make();
  if (!object) {
    map.Erase(key);
    return nullptr;
  }
  *slot = object;
  if constexpr (requires { object->Record(); }) {
    if (record) object->Record();
  }
  return object;
}

}  // namespace

f3dBlendState* f3dDevice::GetBlendState(const f3dBlendDesc& desc) {
  const uint64_t key = f3dBlendKey(desc);
  return GetState<f3dBlendState>(
      m_blendStates, key, [&] { return new (std::nothrow) f3dBlendState(this, key); }, true);
}

f3dDepthStencilState* f3dDevice::GetDepthStencilState(const f3dDepthStencilDesc& desc) {
  const uint64_t key = f3dDepthStencilKey(desc);
  return GetState<f3dDepthStencilState>(
      m_depthStencilStates, key, [&] { return new (std::nothrow) f3dDepthStencilState(this, key); }, true);
}

f3dRasterState* f3dDevice::GetRasterState(const f3dRasterDesc& desc) {
  const f3dRasterKey key = f3dMakeRasterKey(desc);
  return GetState<f3dRasterState>(
      m_rasterStates, key, [&] { return new (std::nothrow) f3dRasterState(this, key); }, true);
}

f3dSamplerState* f3dDevice::GetSamplerState(const f3dSamplerDesc& desc) {
  const f3dSamplerKey key = f3dMakeSamplerKey(desc, m_caps.maxAnisotropy, m_lodBias);
  return GetState<f3dSamplerState>(
      m_samplerStates, key, [&] { return new (std::nothrow) f3dSamplerState(this, key); }, false);
}

// ---- texture bindings -----------------------------------------------------------------

void* f3dTextureBinding::operator new(size_t) noexcept { return BindingPool()->Alloc(); }
void f3dTextureBinding::operator delete(void* object) { BindingPool()->Free(object); }

f3dTextureBinding::f3dTextureBinding(f3dDevice* device, f3dTexture* texture, f3dSamplerState* sampler)
    : m_link(this), m_device(device), m_sampler(sampler), m_texture(texture) {
  sampler->AddRef();
  texture->AddRef();
  m_link.Append(texture->Bindings());
}

f3dTextureBinding::~f3dTextureBinding() {
  m_link.Unlink();
  m_sampler->Release();
  m_texture->Release();
}

f3dTextureBinding* f3dDevice::GetTextureBinding(f3dTexture* texture, f3dSamplerState* sampler) {
  f3dTextureBinding* found = nullptr;
  f3dForEach<f3dTextureBinding>(texture->Bindings(), [&](f3dTextureBinding* b) {
    if (!found && b->Sampler() == sampler) found = b;
  });
  if (found) {
    found->AddRef();
    return found;
  }
  return new f3dTextureBinding(this, texture, sampler);
}

void f3dDevice::ReleaseTextureBinding(f3dTextureBinding* binding) {
  if (!binding) return;
  if (binding->RefCount() == 1)
    for (f3dTextureBinding*& slot : m_textures)
      if (slot == binding) slot = nullptr;
  binding->Release();
}
