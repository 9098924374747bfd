// The state cache: callers bind into the device's fields and set dirty bits;
// just before a draw the two flushes turn the dirty parts into Direct3D calls,
// each guarded by the device's record of what Direct3D already holds. Draws
// add the quad path (one shared index buffer) and two instancing paths: with
// hardware instancing a stream frequency, without it one draw per instance
// with the instance streams moved along by their stride.
#include <cstring>

#include "core/device/f3dDevice.h"

namespace {

constexpr uint32_t kStateObjectBits = 0x1FC00000u;  // bits 22-28
constexpr uint32_t kQuadBatch = 10922;              // 43,688 vertices: 16-bit indices

D3DPRIMITIVETYPE PrimitiveType(uint32_t code) {
  switch (code) {
    case kF3dPointList: return D3DPT_POINTLIST;
    case kF3dLineList: return D3DPT_LINELIST;
    case kF3dLineStrip: return D3DPT_LINESTRIP;
    case kF3dTriangleStrip: return D3DPT_TRIANGLESTRIP;
    default: return D3DPT_TRIANGLELIST;
  }
}

DWORD SamplerOf(uint32_t slot) { return slot < 16 ? slot : D3DVERTEXTEXTURESAMPLER0 + (slot - 16); }

}  // namespace

// ---- targets and fixed-function state --------------------------------------------

void f3dDevice::SetTargetSizeFrom(f3dSurface* surface) {
  m_targetWidth = surface ? surface->Width() : 1;
  m_targetHeight = surface ? surface->Height() : 1;
}

void f3dDevice::FullViewport() {
  m_viewport = {0, 0, m_targetWidth, m_targetHeight, 0.0f, 1.0f};
  m_targetDirty |= kF3dTargetViewport;
}

void f3dDevice::DropScissor() {
  if (!m_scissorEnable) return;
  m_scissorEnable = 0;
  m_targetDirty |= kF3dTargetScissor;
}

void f3dDevice::SetRenderTarget(uint32_t slot, f3dSurface* surface) {
  if (slot >= 4) return;
  m_colourTargets[slot] = surface;
  m_targetDirty |= 1u << slot;
  if (slot != 0) return;
  SetTargetSizeFrom(surface ? surface : m_depthSurface);
  FullViewport();
  DropScissor();
}

void f3dDevice::SetDepthStencilSurface(f3dSurface* surface) {
  m_depthSurface = surface;
  m_targetDirty |= kF3dTargetDepth;
  if (!m_colourTargets[0] && surface) {
    SetTargetSizeFrom(surface);
    FullViewport();
  }
}

void f3dDevice::SetViewport(const f3dViewport* viewport) {
  if (!viewport) {
    FullViewport();
  } else {
    f3dViewport v = *viewport;
    if (v.x > m_targetWidth - 1) v.x = m_targetWidth - 1;
    if (v.y > m_targetHeight - 1) v.y = m_targetHeight - 1;
    if (v.width > m_targetWidth - v.x) v.width = m_targetWidth - v.x;
    if (v.height > m_targetHeight - v.y) v.height = m_targetHeight - v.y;
    if (v.width == 0) v.width = 1;
    if (v.height == 0) v.height = 1;
    auto unit = [](float z) { return z < 0.0f ? 0.0f : (z > 1.0f ? 1.0f : z); };
    v.minZ = unit(v.minZ);
    v.maxZ = unit(v.maxZ);
    m_viewport = v;
    m_targetDirty |= kF3dTargetViewport;
  }
  DropScissor();
}

void f3dDevice::SetBlendFactor(uint32_t colour) {
  if (colour == m_blendFactor) return;
  m_blendFactor = colour;
  m_device->SetRenderState(D3DRS_BLENDFACTOR, colour);
}

void f3dDevice::SetAlphaRef(uint8_t value) {
  if (value == m_alphaRef) return;
  m_alphaRef = value;
  m_device->SetRenderState(D3DRS_ALPHAREF, value);
}

void f3dDevice::SetStencilRef(uint8_t value) {
  if (value == m_stencilRef) return;
  m_stencilRef = value;
  m_device->SetRenderState(D3DRS_STENCILREF, value);
}

void f3dDevice::SetSrgbWrite(uint8_t value) {
  if (value == m_srgbWrite) return;
  m_srgbWrite = value;
  m_targetDirty |= kF3dTargetColour;
}

void f3dDevice::OnSurfaceChanged(f3dSurface* surface) {
  if (surface->Usage() & kF3dUsageRenderTarget) {
    for (f3dSurface* target : m_colourTargets)
      if (target == surface) {
        m_targetDirty |= kF3dTargetColour | kF3dTargetViewport | kF3dTargetScissor;
        return;
      }
  }
  if ((surface->Usage() & kF3dUsageDepthStencil) && surface == m_depthSurface)
    m_targetDirty |= kF3dTargetDepth | kF3dTargetViewport | kF3dTargetScissor;
}

void f3dDevice::OnTextureChanged(f3dTexture* texture) {
  for (uint32_t i = 0; i < m_caps.pixelSamplers && i < 16; ++i)
    if (m_textures[i] && m_textures[i]->Texture() == texture) m_stateDirty |= 1u << i;
  for (uint32_t i = 0; i < m_caps.vertexSamplers && i < 4; ++i)
    if (m_textures[16 + i] && m_textures[16 + i]->Texture() == texture) m_stateDirty |= 1u << (16 + i);
}

void f3dDevice::ClearTargetCaches(IDirect3DSurface9* surface) {
  if (!surface) return;
  for (uint32_t i = 0; i < 4; ++i)
    if (m_cacheColour[i] == surface) {
      m_cacheColour[i] = nullptr;
      m_targetDirty |= 1u << i;
    }
  if (m_cacheDepth == surface) {
    m_cacheDepth = nullptr;
    m_targetDirty |= kF3dTargetDepth;
  }
}

// ---- streams and indices ----------------------------------------------------------

void f3dDevice::DropStreamRingBinding(uint32_t stream) {
  Stream& s = m_streams[stream];
  if (s.buffer || !s.holder) return;
  f3dHolderRelease(s.holder);
  s.holder = nullptr;
}

void f3dDevice::DropIndexRingBinding() {
  if (m_indices || !m_indexHolder) return;
  f3dHolderRelease(m_indexHolder);
  m_indexHolder = nullptr;
}

void f3dDevice::SetStreamSource(uint32_t stream, f3dVertexBuffer* buffer, uint32_t firstVertex,
                                f3dVertexDeclaration* declaration) {
  Stream& s = m_streams[stream];
  if (buffer) {
    if (buffer != s.buffer) DropStreamRingBinding(stream);
    s.buffer = buffer;
    s.holder = buffer->Holder();
    m_declarations[stream] = declaration ? declaration : buffer->Declaration();
    s.offset = firstVertex * buffer->Stride();
    s.base = 0;
  } else {
    DropStreamRingBinding(stream);
    s.buffer = nullptr;
    s.holder = nullptr;
    m_declarations[stream] = nullptr;
  }
  m_stateDirty |= kF3dStateStreams;
}

void f3dDevice::SetIndices(f3dIndexBuffer* buffer, uint32_t firstIndex) {
  if (!buffer) {
    DropIndexRingBinding();
    m_indices = nullptr;
    m_indexHolder = nullptr;
    m_indexFormat = 0;
    m_firstIndex = 0;
    return;
  }
  if (buffer != m_indices) {
    DropIndexRingBinding();
    m_indices = buffer;
    m_indexHolder = buffer->Holder();
    m_indexFormat = buffer->Format();
    m_stateDirty |= kF3dStateIndices;
  }
  m_firstIndex = firstIndex;
}

// ---- flushes ------------------------------------------------------------------------

bool f3dDevice::FlushTargets() {
  if (!m_targetDirty) return true;
  if (m_targetDirty & kF3dTargetDepth) {
    IDirect3DSurface9* depth = nullptr;
    if (m_depthSurface) {
      m_depthSurface->CreateDeviceObject();
      depth = m_depthSurface->Surface();
    }
    if (depth != m_cacheDepth) {
      m_device->SetDepthStencilSurface(depth);
      m_cacheDepth = depth;
    }
  }
  if (m_targetDirty & kF3dTargetColour) {
    // Other targets go first, so the first may change size.
    for (uint32_t i = 1; i < m_caps.renderTargets && i < 4; ++i)
      if (m_cacheColour[i]) {
        m_device->SetRenderTarget(i, nullptr);
        m_cacheColour[i] = nullptr;
      }
    uint8_t srgb = m_srgbWrite;
    for (uint32_t i = 0; i < 4; ++i) {
      f3dSurface* target = m_colourTargets[i];
      if (target) {
        target->CreateDeviceObject();
        IDirect3DSurface9* surface = target->Surface();
        if (surface != m_cacheColour[i]) {
          m_device->SetRenderTarget(i, surface);
          m_cacheColour[i] = surface;
        }
        srgb |= f3dGetFormatInfo(target->Format()).srgb;
        if (m_dummyMode) {
          m_dummyMode = 0;
          m_stateDirty |= kF3dStateBlend;
        }
      } else if (i > 0) {
        for (uint32_t j = i; j < 4; ++j)
          if (m_cacheColour[j]) {
            m_device->SetRenderTarget(j, nullptr);
            m_cacheColour[j] = nullptr;
          }
        break;
      } else {
        IDirect3DSurface9* dummy = GetDummyColourTarget(m_depthSurface);
        if (dummy && dummy != m_cacheColour[0]) {
          m_device->SetRenderTarget(0, dummy);
          m_cacheColour[0] = dummy;
        }
        if (!m_dummyMode) {
          m_dummyMode = 1;
          m_stateDirty |= kF3dStateBlend;
        }
      }
    }
    if (srgb != m_cacheSrgbWrite) {
      m_device->SetRenderState(D3DRS_SRGBWRITEENABLE, srgb);
      m_cacheSrgbWrite = srgb;
    }
  }
  if (m_targetDirty & kF3dTargetViewport) {
    const D3DVIEWPORT9 v = {m_viewport.x, m_viewport.y, m_viewport.width, m_viewport.height, m_viewport.minZ,
                            m_viewport.maxZ};
    m_device->SetViewport(&v);
  }
  if (m_targetDirty & kF3dTargetScissor) {
    if (m_scissorEnable) m_device->SetScissorRect(&m_scissor);
    if (m_scissorEnable != m_cacheScissorEnable) {
      m_device->SetRenderState(D3DRS_SCISSORTESTENABLE, m_scissorEnable);
      m_cacheScissorEnable = m_scissorEnable;
    }
  }
  m_targetDirty = 0;
  return true;
}

void f3dDevice::SetStreamFrequency(uint32_t d3dStream, uint32_t frequency) {
  if (m_cacheFrequency[d3dStream] == frequency) return;
  m_device->SetStreamSourceFreq(d3dStream, frequency);
  m_cacheFrequency[d3dStream] = frequency;
}

bool f3dDevice::FlushState() {
  if (!m_stateDirty) return true;
  if (m_stateDirty & kStateObjectBits) {
    if (m_stateDirty & kF3dStateClipPlanes) {
      for (uint32_t i = 0; i < m_clipPlaneCount; ++i) m_device->SetClipPlane(i, m_clipPlanes[i]);
      const uint32_t mask = (1u << m_clipPlaneCount) - 1;
      if (mask != m_cacheClipEnable) {
        m_device->SetRenderState(D3DRS_CLIPPLANEENABLE, mask);
        m_cacheClipEnable = mask;
      }
    }
    if ((m_stateDirty & kF3dStateRaster) && m_raster) m_raster->Apply();
    if (m_stateDirty & kF3dStateBlend) {
      if (m_dummyMode) {
        if (m_colourWriteOff) m_colourWriteOff->Apply();
      } else if (m_blend) {
        m_blend->Apply();
        const uint8_t a2c = m_blend->AlphaToCoverage();
        if (a2c != m_cacheA2c) {
          m_cacheA2c = a2c;
          if (m_a2cState) m_device->SetRenderState(m_a2cState, a2c ? m_a2cOn : m_a2cOff);
        }
      }
    }
    if ((m_stateDirty & kF3dStateDepthStencil) && m_depthStencil) m_depthStencil->Apply();
    if (m_stateDirty & kF3dStateStreams) {
      m_instanceIndex = 0;
      const f3dInputLayout* layout = m_vertexShader ? m_vertexShader->GetInputLayout(m_declarations) : nullptr;
      if (!layout) return false;
      m_layout = layout;
      const bool hardware = m_caps.vertexShader30 != 0;
      for (uint32_t i = 0; i < layout->streamCount; ++i) {
        const uint32_t s = layout->streamMap[i];
        if (s == kF3dDefaultStream) {
          SetStreamFrequency(i, 1);
          m_device->SetStreamSource(i, m_quadVertexBuffer, 0, 0);
          continue;
        }
        uint32_t stride = m_declarations[s]->Stride();
        if (i >= layout->firstInstanceStream) {
          if (hardware)
            SetStreamFrequency(i, D3DSTREAMSOURCE_INSTANCEDATA | 1);
          else
            stride = 0;  // the draw moves the offset per instance
        } else {
          SetStreamFrequency(i, 1);
        }
        const f3dVertexHolder* holder = m_streams[s].holder;
        m_device->SetStreamSource(i, holder ? holder->buffer : nullptr, m_streams[s].offset, stride);
      }
      m_device->SetVertexDeclaration(layout->declaration);
      IDirect3DVertexShader9* vs = m_vertexShader->DeviceShader();
      if (vs != m_cacheVertexShader) {
        m_device->SetVertexShader(vs);
        m_cacheVertexShader = vs;
        const uint32_t mask = m_vertexShader->SamplerMask() & 0xF, old = (m_usedSamplers >> 16) & 0xF;
        m_stateDirty |= (mask & ~old) << 16;
        for (uint32_t j = 0; j < 4; ++j)
          if ((old & ~mask) & (1u << j)) m_device->SetTexture(D3DVERTEXTEXTURESAMPLER0 + j, nullptr);
        m_usedSamplers = (m_usedSamplers & 0xFFFF) | (mask << 16);
      }
      for (uint32_t i = m_cacheStreamCount; i > layout->streamCount; --i)
        m_device->SetStreamSource(i - 1, nullptr, 0, 0);
      m_cacheStreamCount = layout->streamCount;
    }
    if (m_stateDirty & kF3dStatePixelShader) {
      IDirect3DPixelShader9* ps;
      uint32_t mask = 0;
      if (m_pixelShader) {
        ps = m_pixelShader->DeviceShader();
        mask = m_pixelShader->SamplerMask();
      } else {
        ps = m_vertexShader ? m_vertexShader->WhitePixelShader() : m_whitePs11;
      }
      if (ps != m_cachePixelShader) {
        m_device->SetPixelShader(ps);
        m_cachePixelShader = ps;
        const uint32_t old = m_usedSamplers & 0xFFFF;
        m_stateDirty |= mask & ~old;
        for (uint32_t j = 0; j < 16; ++j)
          if ((old & ~mask) & (1u << j)) m_device->SetTexture(j, nullptr);
        m_usedSamplers = (m_usedSamplers & ~0xFFFFu) | mask;
      }
    }
  }
  for (uint32_t slots = m_stateDirty & m_usedSamplers & 0xFFFFF; slots; slots &= slots - 1) {
    const uint32_t i = uint32_t(__builtin_ctz(slots));
    const DWORD sampler = SamplerOf(i);
    f3dTextureBinding* binding = m_textures[i];
    f3dTexture* texture = binding ? binding->Texture() : nullptr;
    IDirect3DBaseTexture9* d3dTexture = nullptr;
    if (texture) {
      f3dSamplerState* state = binding->Sampler();
      IDirect3DStateBlock9* block = state->Block(i);
      if (!block && state->Record(i, sampler)) block = state->Block(i);
      // A texture the flush binds must have its Direct3D texture; make it here.
      if (block && texture->CreateDeviceObject()) {
        if (block != m_appliedSampler[i]) {
          m_appliedSampler[i] = block;
          block->Apply();
        }
        const uint8_t srgb = f3dGetFormatInfo(texture->Format()).srgb;
        if (srgb != m_cacheSrgbTexture[i]) {
          m_device->SetSamplerState(sampler, D3DSAMP_SRGBTEXTURE, srgb);
          m_cacheSrgbTexture[i] = srgb;
        }
        d3dTexture = texture->Texture();
      }
    }
    m_device->SetTexture(sampler, d3dTexture);
  }
  m_stateDirty = 0;
  return true;
}

// ---- draws ---------------------------------------------------------------------------

bool f3dDevice::PrepareDraw() {
  // A target loses its Direct3D object only through paths that mark it dirty,
  // so the objects are made (FlushTargets makes any missing) only then.
  if (m_targetDirty) FlushTargets();
  // A draw whose state cannot be sent is skipped: submitting it would read
  // the streams and declaration of an earlier draw.
  return !m_stateDirty || FlushState();
}

void f3dDevice::BindIndexBuffer(IDirect3DIndexBuffer9* buffer) {
  if (buffer == m_cacheIndices) return;
  m_device->SetIndices(buffer);
  m_cacheIndices = buffer;
}

void f3dDevice::BindInstanceStream(uint32_t d3dStream, uint32_t instance) {
  const uint32_t s = m_layout->streamMap[d3dStream];
  if (s == kF3dDefaultStream) {
    m_device->SetStreamSource(d3dStream, m_quadVertexBuffer, 0, 0);
    return;
  }
  const f3dVertexHolder* holder = m_streams[s].holder;
  m_device->SetStreamSource(d3dStream, holder ? holder->buffer : nullptr,
                            m_streams[s].offset + instance * m_declarations[s]->Stride(), 0);
}

void f3dDevice::ResetInstances() {
  m_instanceIndex = 0;
  if (!m_layout) return;
  if (m_caps.vertexShader30) {
    for (uint32_t i = 0; i < m_layout->firstInstanceStream; ++i) SetStreamFrequency(i, 1);
  } else {
    for (uint32_t i = m_layout->firstInstanceStream; i < m_layout->streamCount; ++i) BindInstanceStream(i, 0);
  }
}

void f3dDevice::DrawPrimitive(uint32_t primitive, uint32_t count, uint32_t firstVertex) {
  if (!PrepareDraw()) return;
  if (m_instanceIndex) ResetInstances();
  if (primitive == kF3dQuads)
    DrawQuads(firstVertex, count);
  else
    m_device->DrawPrimitive(PrimitiveType(primitive), firstVertex, count);
}

void f3dDevice::DrawIndexedPrimitive(uint32_t primitive, uint32_t count, uint32_t minIndex, uint32_t endIndex,
                                     uint32_t startIndex, int32_t baseVertex) {
  if (!PrepareDraw()) return;
  if (m_instanceIndex) ResetInstances();
  BindIndexBuffer(m_indexHolder ? m_indexHolder->buffer : nullptr);
  m_device->DrawIndexedPrimitive(PrimitiveType(primitive), baseVertex, minIndex, endIndex - minIndex,
                                 startIndex + m_firstIndex, count);
}

void f3dDevice::DrawIndexedInstanced(uint32_t primitive, uint32_t count, uint32_t instances, uint32_t minIndex,
                                     uint32_t endIndex, uint32_t startIndex, int32_t baseVertex) {
  if (!PrepareDraw()) return;
  BindIndexBuffer(m_indexHolder ? m_indexHolder->buffer : nullptr);
  const D3DPRIMITIVETYPE type = PrimitiveType(primitive);
  if (m_caps.vertexShader30) {
    if (instances != m_instanceIndex) {
      m_instanceIndex = instances;
      const uint32_t frequency = instances ? D3DSTREAMSOURCE_INDEXEDDATA | instances : 1;
      for (uint32_t i = 0; m_layout && i < m_layout->firstInstanceStream; ++i) SetStreamFrequency(i, frequency);
    }
    m_device->DrawIndexedPrimitive(type, baseVertex, minIndex, endIndex - minIndex, startIndex + m_firstIndex, count);
    return;
  }
  for (uint32_t k = 0; k < instances; ++k) {
    if (k != m_instanceIndex) {
      m_instanceIndex = k;
      for (uint32_t i = m_layout ? m_layout->firstInstanceStream : 0; m_layout && i < m_layout->streamCount; ++i)
        BindInstanceStream(i, k);
    }
    m_device->DrawIndexedPrimitive(type, baseVertex, minIndex, endIndex - minIndex, startIndex + m_firstIndex, count);
  }
}

void f3dDevice::DrawQuads(uint32_t firstVertex, uint32_t count) {
  if (count == 0) return;  // nothing to draw, and no index buffer may exist yet
  const uint32_t batch = count < kQuadBatch ? count : kQuadBatch;
  if (batch > m_quadCapacity) {
    uint32_t capacity = 512;
    while (capacity < batch) capacity *= 2;
    if (m_quadIndices) m_quadIndices->Release();
    m_quadIndices = nullptr;
    m_quadCapacity = 0;
    f3dIndexBuffer* buffer = CreateIndexBuffer(kF3dFormatR16u_In16, capacity * 6, 0);
    uint16_t* indices = buffer ? static_cast<uint16_t*>(buffer->Lock(0, capacity * 6, kF3dLockWrite)) : nullptr;
    if (!indices) {
      if (buffer) buffer->Release();
      return;
    }
    for (uint32_t q = 0; q < capacity; ++q) {
      const uint16_t v = uint16_t(4 * q);
      const uint16_t six[6] = {v, uint16_t(v + 1), uint16_t(v + 2), v, uint16_t(v + 2), uint16_t(v + 3)};
      std::memcpy(indices + 6 * q, six, sizeof six);
    }
    buffer->Unlock();
    m_quadIndices = buffer;
    m_quadCapacity = capacity;
  }
  BindIndexBuffer(m_quadIndices->Holder()->buffer);
  for (uint32_t left = count; left;) {
    const uint32_t n = left < batch ? left : batch;
    m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, INT(firstVertex), 0, 4 * n, 0, 2 * n);
    firstVertex += 4 * n;
    left -= n;
  }
}

// ---- queries ----------------------------------------------------------------------

f3dQuery* f3dDevice::CreateQuery(uint32_t kind) {
  f3dQuery* query = new (std::nothrow) f3dQuery(this, uint8_t(kind));
  if (!query) return nullptr;
  query->m_link.Append(m_queries);
  query->CreateDeviceQuery();
  return query;
}

bool f3dQuery::CreateDeviceQuery() {
  D3DQUERYTYPE type;
  switch (m_kind) {
    case kF3dQueryEvent: type = D3DQUERYTYPE_EVENT; break;
    case kF3dQueryOcclusion: type = D3DQUERYTYPE_OCCLUSION; break;
    case kF3dQueryTimestamp: type = D3DQUERYTYPE_TIMESTAMP; break;
    case kF3dQueryTimestampDisjoint: type = D3DQUERYTYPE_TIMESTAMPDISJOINT; break;
    default: return false;
  }
  if (FAILED(m_device->m_device->CreateQuery(type, &m_query))) m_query = nullptr;
  return m_query != nullptr;
}

f3dQuery::~f3dQuery() {
  m_link.Unlink();
  if (m_query) m_query->Release();
}

void f3dQuery::Begin() {
  if (m_query) m_query->Issue(D3DISSUE_BEGIN);
}

void f3dQuery::End() {
  if (m_query) m_query->Issue(D3DISSUE_END);
  m_issued = 1;
}

uint32_t f3dQuery::GetResult(uint64_t* out, bool flush) {
  if (!m_query || !m_issued) return 2;
  uint64_t value = 0;
  const DWORD size = m_query->GetDataSize();
  const HRESULT hr = m_query->GetData(&value, size <= 8 ? size : 8, flush ? D3DGETDATA_FLUSH : 0);
  if (hr == S_FALSE) return 1;
  if (hr != S_OK) return 2;
  if (out) *out = value;
  return 0;
}
