// Immutable state objects (blend, depth-stencil, raster, sampler) made from
// description records and shared by a packed key: equal descriptions, after
// the fields that cannot matter are packed to fixed values, give one object.
// Each records its Direct3D state into a state block once (a sampler state
// once per slot it is used in) and the state flush applies the whole block.
// Texture bindings pair a texture with a sampler state, from a pool.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/device/f3dObject.h"
#include "platform/d3d9/d3d9.h"

class f3dTexture;

struct f3dBlendDesc {
  uint8_t alphaToCoverage;
  uint8_t alphaTest;
  uint32_t alphaFunc;
  uint8_t blendEnable[4];
  uint32_t srcColour, destColour, colourOp;
  uint32_t srcAlpha, destAlpha, alphaOp;
  uint8_t writeMask[4];
};

struct f3dDepthStencilDesc {
  uint8_t depthEnable;
  uint8_t depthWrite;
  uint32_t depthFunc;
  uint8_t stencilEnable;
  uint8_t stencilReadMask;
  uint8_t stencilWriteMask;
  uint32_t frontFail, frontDepthFail, frontPass, frontFunc;
  uint32_t backFail, backDepthFail, backPass, backFunc;
  uint8_t identity0, identity1;
  uint32_t identityWord;
};

struct f3dRasterDesc {
  uint32_t fillMode;
  uint32_t cullMode;
  float depthBias;
  float slopeScaledDepthBias;
};

struct f3dSamplerDesc {
  uint32_t filter;
  uint32_t addressU, addressV, addressW;
  uint32_t maxAnisotropy;
  uint32_t maxMipLevel;  // 0 = no mipmapping
  uint32_t minMipLevel;
  float lodBias;
  uint32_t borderColour;
  uint32_t identity4;  // 4 bits
  uint32_t identity2;  // 2 bits
};

f3dBlendDesc f3dDefaultBlendDesc();
f3dDepthStencilDesc f3dDefaultDepthStencilDesc();
f3dRasterDesc f3dDefaultRasterDesc();
f3dSamplerDesc f3dDefaultSamplerDesc();

// Packed identities.
uint64_t f3dBlendKey(const f3dBlendDesc& desc);
uint64_t f3dDepthStencilKey(const f3dDepthStencilDesc& desc);
struct f3dRasterKey {
  float depthBias, slopeBias;
  uint32_t modes;
};
struct f3dSamplerKey {
  uint32_t word;
  float lodBias;
  uint32_t border;
};
f3dRasterKey f3dMakeRasterKey(const f3dRasterDesc& desc);
f3dSamplerKey f3dMakeSamplerKey(const f3dSamplerDesc& desc, uint32_t maxAnisotropy, float globalLodBias);
bool operator<(const f3dRasterKey& a, const f3dRasterKey& b);
bool operator<(const f3dSamplerKey& a, const f3dSamplerKey& b);

class f3dStateObject : public f3dRefCounted {
 public:
  f3dDevice* Device() const { return m_device; }

 protected:
  explicit f3dStateObject(f3dDevice* device) : m_device(device) {}
  f3dDevice* m_device;
};

// Blend, depth-stencil and raster states: one block each.
class f3dBlockState : public f3dStateObject {
 public:
  ~f3dBlockState() override;
  IDirect3DStateBlock9* Block() const { return m_block; }
  void Apply() {
    if (m_block) m_block->Apply();
  }
  // Records the block again (after a reset); false when none was made.
  virtual bool Record() = 0;
  void ReleaseBlock();

 protected:
  explicit f3dBlockState(f3dDevice* device) : f3dStateObject(device) {}
  bool EndRecord();
  IDirect3DStateBlock9* m_block = nullptr;
};

class f3dBlendState final : public f3dBlockState {
 public:
  ~f3dBlendState() override;
  bool Record() override;
  uint64_t Key() const { return m_key; }
  uint8_t AlphaToCoverage() const { return uint8_t(m_key & 1); }

 private:
  friend class f3dDevice;
  f3dBlendState(f3dDevice* device, uint64_t key) : f3dBlockState(device), m_key(key) {}
  uint64_t m_key;
};

class f3dDepthStencilState final : public f3dBlockState {
 public:
  ~f3dDepthStencilState() override;
  bool Record() override;
  uint64_t Key() const { return m_key; }

 private:
  friend class f3dDevice;
  f3dDepthStencilState(f3dDevice* device, uint64_t key) : f3dBlockState(device), m_key(key) {}
  uint64_t m_key;
};

class f3dRasterState final : public f3dBlockState {
 public:
  ~f3dRasterState() override;
  bool Record() override;
  const f3dRasterKey& Key() const { return m_key; }

 private:
  friend class f3dDevice;
  f3dRasterState(f3dDevice* device, const f3dRasterKey& key) : f3dBlockState(device), m_key(key) {}
  f3dRasterKey m_key;
};

constexpr uint32_t kF3dSamplerSlots = 20;  // pixel 0-15, vertex 16-19

class f3dSamplerState final : public f3dStateObject {
 public:
  ~f3dSamplerState() override;
  // Records the block of one slot for a Direct3D sampler; false when none was made.
  bool Record(uint32_t slot, DWORD sampler);
  IDirect3DStateBlock9* Block(uint32_t slot) const { return m_blocks[slot]; }
  void ReleaseBlocks();
  const f3dSamplerKey& Key() const { return m_key; }

 private:
  friend class f3dDevice;
  f3dSamplerState(f3dDevice* device, const f3dSamplerKey& key) : f3dStateObject(device), m_key(key) {}
  f3dSamplerKey m_key;
  IDirect3DStateBlock9* m_blocks[kF3dSamplerSlots] = {};
};

class f3dTextureBinding final : public f3dRefCounted {
 public:
  static void* operator new(size_t bytes) noexcept;
  static void operator delete(void* object);
  ~f3dTextureBinding() override;
  f3dTexture* Texture() const { return m_texture; }
  f3dSamplerState* Sampler() const { return m_sampler; }

 private:
  friend class f3dDevice;
  f3dTextureBinding(f3dDevice* device, f3dTexture* texture, f3dSamplerState* sampler);
  f3dLink m_link;  // in the texture's binding list
  f3dDevice* m_device;
  f3dSamplerState* m_sampler;
  f3dTexture* m_texture;
};
