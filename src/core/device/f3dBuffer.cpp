// Buffer objects, locking, the dynamic rings and vertex declarations. The
// vertex ring is double-buffered: appends between wraps lock with no-overwrite,
// and a wrap discards into the spare buffer once no stream still binds it, so
// the GPU can keep reading the other; the index ring is single-buffered and
// discards on wrap. Both keep their capacity at least four times the largest
// request and never below 1 MiB (vertex bytes) or 1,048,576 indices.
#include <cstring>
#include <initializer_list>
#include <new>
#include <strings.h>

#include "core/device/f3dDevice.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fPool.h"

namespace {

constexpr uint32_t kPoolBlockBytes = 40960;
constexpr uint32_t kMinRingVertexBytes = 1048576;
constexpr uint32_t kMinRingIndices = 1048576;
// One lock past this would need a ring (four times its size) beyond reason.
constexpr uint64_t kMaxRingLockBytes = 0x4000000;

fPool* VertexBufferPool() {
  static fPool* pool = new fPool(GetDefaultAllocator(), sizeof(f3dVertexBuffer), kPoolBlockBytes);
  return pool;
}

fPool* IndexBufferPool() {
  static fPool* pool = new fPool(GetDefaultAllocator(), sizeof(f3dIndexBuffer), kPoolBlockBytes);
  return pool;
}

uint32_t RoundUp(uint32_t value, uint32_t step) { return (value + step - 1) / step * step; }

struct CreationParams {
  DWORD usage;
  D3DPOOL pool;
};

CreationParams ParamsFor(uint16_t usage) {
  if (usage & kF3dUsageDynamic) return {D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT};
  if (usage & kF3dUsageReadable) return {0, D3DPOOL_MANAGED};
  return {D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED};
}

// "colour" in any letter case is the name "color".
const char* CanonicalName(const char* name) {
  return name && strcasecmp(name, "colour") == 0 ? "color" : (name ? name : "");
}

}  // namespace

template <class B>
f3dHolder<B>* f3dMakeHolder(B* buffer) {
  f3dHolder<B>* holder = new (std::nothrow) f3dHolder<B>{1, buffer};
  if (!holder) buffer->Release();
  return holder;
}

template <class B>
void f3dHolderRelease(f3dHolder<B>* holder) {
  if (!holder || --holder->count) return;
  holder->buffer->Release();
  delete holder;
}

template f3dVertexHolder* f3dMakeHolder(IDirect3DVertexBuffer9*);
template f3dIndexHolder* f3dMakeHolder(IDirect3DIndexBuffer9*);
template void f3dHolderRelease(f3dVertexHolder*);
template void f3dHolderRelease(f3dIndexHolder*);

DWORD f3dBufferLockFlags(uint32_t mode, uint16_t usage) {
  const bool dynamic = (usage & kF3dUsageDynamic) != 0;
  switch (mode) {
    case kF3dLockRead: return D3DLOCK_READONLY;
    case kF3dLockDiscard: return dynamic ? D3DLOCK_DISCARD : 0;
    case kF3dLockNoOverwrite: return dynamic ? D3DLOCK_NOOVERWRITE : 0;
    default: return 0;
  }
}

// ---- vertex buffers --------------------------------------------------------------

void* f3dVertexBuffer::operator new(size_t) noexcept { return VertexBufferPool()->Alloc(); }
void f3dVertexBuffer::operator delete(void* object) { VertexBufferPool()->Free(object); }

f3dVertexBuffer::f3dVertexBuffer(f3dDevice* device, f3dVertexDeclaration* declaration, uint32_t count, uint16_t usage)
    : m_link(this),
      m_device(device),
      m_count(count),
      m_stride(declaration ? declaration->Stride() : 1),
      m_usage(usage),
      m_declaration(declaration) {
  if (declaration) declaration->AddRef();
}

f3dVertexBuffer::~f3dVertexBuffer() {
  // Without a device (cut off when it went) there is no binding or count to mend.
  if (m_device) {
    if (m_holder) m_device->SubtractMemory(Length());
    // Bindings that still read this buffer forget it.
    for (uint32_t s = 0; s < kF3dStreams; ++s)
      if (m_device->m_streams[s].buffer == this) m_device->SetStreamSource(s, nullptr, 0, nullptr);
  }
  f3dHolderRelease(m_holder);
  if (m_declaration) m_declaration->Release();
  m_link.Unlink();
}

void f3dVertexBuffer::PreLoad() {
  if (m_holder) m_holder->buffer->PreLoad();
}

uint32_t f3dVertexBuffer::ByteSize() const { return RoundUp(Length(), 128); }

bool f3dVertexBuffer::CreateDeviceObject() {
  if (m_holder) return true;
  const CreationParams p = ParamsFor(m_usage);
  IDirect3DVertexBuffer9* buffer = nullptr;
  if (FAILED(m_device->Device()->CreateVertexBuffer(Length(), p.usage, 0, p.pool, &buffer, nullptr))) return false;
  m_holder = f3dMakeHolder(buffer);
  if (!m_holder) return false;
  m_device->AddMemory(Length());
  for (uint32_t s = 0; s < kF3dStreams; ++s)
    if (m_device->m_streams[s].buffer == this) {
      m_device->m_streams[s].holder = m_holder;
      m_device->m_stateDirty |= kF3dStateStreams;
    }
  return true;
}

void f3dVertexBuffer::ReleaseDeviceObject() {
  if (!m_holder) return;
  m_device->SubtractMemory(Length());
  f3dHolderRelease(m_holder);
  m_holder = nullptr;
  for (uint32_t s = 0; s < kF3dStreams; ++s)
    if (m_device->m_streams[s].buffer == this) {
      m_device->m_streams[s].holder = nullptr;
      m_device->m_stateDirty |= kF3dStateStreams;
    }
}

void* f3dVertexBuffer::Lock(uint32_t firstVertex, uint32_t count, uint32_t mode) {
  if (!CreateDeviceObject()) return nullptr;
  void* data = nullptr;
  if (FAILED(m_holder->buffer->Lock(firstVertex * m_stride, count * m_stride, &data, f3dBufferLockFlags(mode, m_usage))))
    return nullptr;
  m_device->AddLock();
  return data;
}

void f3dVertexBuffer::Unlock() {
  if (!m_holder) return;
  m_device->RemoveLock();
  m_holder->buffer->Unlock();
}

// ---- index buffers ---------------------------------------------------------------

void* f3dIndexBuffer::operator new(size_t) noexcept { return IndexBufferPool()->Alloc(); }
void f3dIndexBuffer::operator delete(void* object) { IndexBufferPool()->Free(object); }

f3dIndexBuffer::f3dIndexBuffer(f3dDevice* device, uint32_t format, uint32_t count, uint16_t usage)
    : m_link(this),
      m_device(device),
      m_count(count),
      m_elementSize(uint16_t(f3dFormatBytes(format))),
      m_usage(usage),
      m_format(format) {}

f3dIndexBuffer::~f3dIndexBuffer() {
  if (m_holder && m_device) {
    m_device->SubtractMemory(Length());
    if (m_device->m_cacheIndices == m_holder->buffer) m_device->m_cacheIndices = nullptr;
  }
  if (m_device && m_device->m_indices == this) m_device->SetIndices(nullptr, 0);
  f3dHolderRelease(m_holder);
  m_link.Unlink();
}

void f3dIndexBuffer::PreLoad() {
  if (m_holder) m_holder->buffer->PreLoad();
}

uint32_t f3dIndexBuffer::ByteSize() const { return RoundUp(Length(), 128); }

bool f3dIndexBuffer::CreateDeviceObject() {
  if (m_holder) return true;
  const CreationParams p = ParamsFor(m_usage);
  const D3DFORMAT format = m_format == kF3dFormatR16u_In16 ? D3DFMT_INDEX16 : D3DFMT_INDEX32;
  IDirect3DIndexBuffer9* buffer = nullptr;
  if (FAILED(m_device->Device()->CreateIndexBuffer(Length(), p.usage, format, p.pool, &buffer, nullptr)))
    return false;
  m_holder = f3dMakeHolder(buffer);
  if (!m_holder) return false;
  m_device->AddMemory(Length());
  if (m_device->m_indices == this) {
    m_device->m_indexHolder = m_holder;
    m_device->m_stateDirty |= kF3dStateIndices;
  }
  return true;
}

void f3dIndexBuffer::ReleaseDeviceObject() {
  if (!m_holder) return;
  m_device->SubtractMemory(Length());
  if (m_device->m_cacheIndices == m_holder->buffer) m_device->m_cacheIndices = nullptr;
  f3dHolderRelease(m_holder);
  m_holder = nullptr;
  if (m_device->m_indices == this) {
    m_device->m_indexHolder = nullptr;
    m_device->m_stateDirty |= kF3dStateIndices;
  }
}

void* f3dIndexBuffer::Lock(uint32_t firstIndex, uint32_t count, uint32_t mode) {
  if (!CreateDeviceObject()) return nullptr;
  void* data = nullptr;
  if (FAILED(m_holder->buffer->Lock(firstIndex * m_elementSize, count * m_elementSize, &data,
                                    f3dBufferLockFlags(mode, m_usage))))
    return nullptr;
  m_device->AddLock();
  return data;
}

void f3dIndexBuffer::Unlock() {
  if (!m_holder) return;
  m_device->RemoveLock();
  m_holder->buffer->Unlock();
}

f3dVertexBuffer* f3dDevice::CreateVertexBuffer(f3dVertexDeclaration* declaration, uint32_t count, uint16_t usage) {
  f3dVertexBuffer* buffer = new f3dVertexBuffer(this, declaration, count, usage);
  if (buffer) buffer->m_link.Append(m_vertexBuffers);
  return buffer;
}

f3dIndexBuffer* f3dDevice::CreateIndexBuffer(uint32_t format, uint32_t count, uint16_t usage) {
  f3dIndexBuffer* buffer = new f3dIndexBuffer(this, format, count, usage);
  if (buffer) buffer->m_link.Append(m_indexBuffers);
  return buffer;
}

// ---- the dynamic vertex ring -----------------------------------------------------

void f3dDevice::ReleaseVertexRing() {
  f3dHolderRelease(m_vertexRing.current);
  f3dHolderRelease(m_vertexRing.spare);
  m_vertexRing.current = m_vertexRing.spare = nullptr;
  m_vertexRing.capacity = 0;
}

bool f3dDevice::MakeVertexRing(uint32_t capacity) {
  for (f3dVertexHolder** slot : {&m_vertexRing.current, &m_vertexRing.spare}) {
    IDirect3DVertexBuffer9* buffer = nullptr;
    if (FAILED(m_device->CreateVertexBuffer(capacity, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                            &buffer, nullptr)) ||
        !(*slot = f3dMakeHolder(buffer)))
      return false;
  }
  m_vertexRing.capacity = capacity;
  return true;
}

void* f3dDevice::LockDynamicVertices(uint32_t stream, f3dVertexDeclaration* declaration, uint32_t count) {
  Stream& s = m_streams[stream];
  if (!s.buffer && s.holder) f3dHolderRelease(s.holder);
  s.holder = nullptr;
  s.buffer = nullptr;
  VertexRing& ring = m_vertexRing;
  const uint64_t bytes = uint64_t(declaration->Stride()) * count;
  // A ring released with a lost device (its capacity kept for the reset) has
  // no buffer to lock until the reset remakes it; a request past any ring's
  // reach is refused rather than wrapped.
  if ((ring.capacity && !ring.current) || bytes > kMaxRingLockBytes) {
    m_declarations[stream] = nullptr;
    m_stateDirty |= kF3dStateStreams;
    return nullptr;
  }
  // Even an empty lock takes a slot, so the ring exists before it is read.
  const uint32_t size = bytes ? RoundUp(uint32_t(bytes), 16) : 16;
  // The ring grows before an offset is taken when it is too small for this
  // request, so every lock below has its flags set.
  while (ring.capacity < 4 * size || (ring.position + size > ring.capacity && ring.spare->count > 1)) {
    uint32_t capacity = 2 * ring.capacity > kMinRingVertexBytes ? 2 * ring.capacity : kMinRingVertexBytes;
    while (capacity < 4 * size) capacity *= 2;
    ReleaseVertexRing();
    if (!MakeVertexRing(capacity)) {
      ReleaseVertexRing();
      m_declarations[stream] = nullptr;
      m_stateDirty |= kF3dStateStreams;
      return nullptr;
    }
    ring.position = 0;
  }
  uint32_t offset = ring.position;
  DWORD flags = D3DLOCK_NOOVERWRITE;
  if (offset + size > ring.capacity) {
    // Wrap into the spare buffer, which no stream binds any more.
    f3dVertexHolder* current = ring.current;
    ring.current = ring.spare;
    ring.spare = current;
    offset = 0;
    flags = D3DLOCK_DISCARD;
  }
  ring.position = offset + size;
  void* data = nullptr;
  if (FAILED(ring.current->buffer->Lock(offset, size, &data, flags))) {
    ReleaseVertexRing();
    m_declarations[stream] = nullptr;
    m_stateDirty |= kF3dStateStreams;
    return nullptr;
  }
  ++m_lockedBuffers;
  s.holder = ring.current;
  ++s.holder->count;
  m_declarations[stream] = declaration;
  s.offset = s.base = offset;
  m_stateDirty |= kF3dStateStreams;
  return data;
}

void f3dDevice::UnlockDynamicVertices(uint32_t stream) {
  f3dVertexHolder* holder = m_streams[stream].holder;
  if (!holder) return;
  --m_lockedBuffers;
  holder->buffer->Unlock();
}

// ---- the dynamic index rings -----------------------------------------------------

bool f3dDevice::MakeIndexRing(IndexRing& ring, uint32_t format, uint32_t capacity) {
  const uint32_t element = format == kF3dFormatR16u_In16 ? 2 : 4;
  IDirect3DIndexBuffer9* buffer = nullptr;
  if (FAILED(m_device->CreateIndexBuffer(capacity * element, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                         element == 2 ? D3DFMT_INDEX16 : D3DFMT_INDEX32, D3DPOOL_DEFAULT, &buffer,
                                         nullptr)))
    return false;
  ring.holder = f3dMakeHolder(buffer);
  return ring.holder != nullptr;
}

void* f3dDevice::LockDynamicIndices(uint32_t format, uint32_t count) {
  if (!m_indices && m_indexHolder) f3dHolderRelease(m_indexHolder);
  m_indices = nullptr;
  m_indexHolder = nullptr;
  IndexRing& ring = Ring(format);
  const uint32_t element = format == kF3dFormatR16u_In16 ? 2 : 4;
  // As for the vertex ring: nothing to lock between a device loss and the
  // reset, no request past any ring's reach, and a slot even for none.
  if ((ring.capacity && !ring.holder) || uint64_t(count) * element > kMaxRingLockBytes) {
    m_indexFormat = 0;
    return nullptr;
  }
  const uint32_t n = count ? RoundUp(count, 8) : 8;
  uint32_t offset = ring.position;
  ring.position += n;
  if (ring.capacity < 4 * n) {
    uint32_t capacity = 2 * ring.capacity > kMinRingIndices ? 2 * ring.capacity : kMinRingIndices;
    while (capacity < 4 * n) capacity *= 2;
    f3dHolderRelease(ring.holder);
    ring.holder = nullptr;
    ring.capacity = 0;
    if (!MakeIndexRing(ring, format, capacity)) {
      m_indexFormat = 0;
      return nullptr;
    }
    ring.capacity = capacity;
    ring.position = n;
    offset = 0;
  }
  DWORD flags = D3DLOCK_NOOVERWRITE;
  if (ring.capacity < ring.position) {
    ring.position = n;
    offset = 0;
    flags = D3DLOCK_DISCARD;
  }
  void* data = nullptr;
  if (FAILED(ring.holder->buffer->Lock(offset * element, n * element, &data, flags))) {
    f3dHolderRelease(ring.holder);
    ring.holder = nullptr;
    ring.capacity = 0;
    m_indexFormat = 0;
    return nullptr;
  }
  ++m_lockedBuffers;
  ring.position -= n;  // the unlock commits what was written
  m_indexHolder = ring.holder;
  ++m_indexHolder->count;
  m_firstIndex = offset;
  m_indexFormat = format;
  m_stateDirty |= kF3dStateIndices;
  return data;
}

void f3dDevice::UnlockDynamicIndices(uint32_t written) {
  if (!m_indexHolder) return;
  Ring(m_indexFormat).position += RoundUp(written, 8);
  --m_lockedBuffers;
  m_indexHolder->buffer->Unlock();
}

// ---- vertex declarations ---------------------------------------------------------

f3dVertexDeclaration::~f3dVertexDeclaration() {
  fNameTable* names = SharedNameTable();
  for (uint32_t i = 0; i < m_count; ++i)
    if (names) names->Release(m_elements[i].name);
  if (m_device) m_device->ReleaseInputLayouts(this);
  m_link.Unlink();
  MemFree(m_elements);
}

const char* f3dVertexDeclaration::SemanticName(uint32_t i) const {
  fNameTable* names = SharedNameTable();
  return names ? names->GetText(m_elements[i].name) : "";
}

f3dVertexDeclaration* f3dDevice::GetVertexDeclaration(const f3dVertexElement* elements, uint32_t count,
                                                      uint8_t streamClass, int32_t stride) {
  if (count > 0xFF) return nullptr;  // a declaration keeps its element count in a byte
  if (stride == -1) {
    stride = 0;
    for (uint32_t i = 0; i < count; ++i) stride += int32_t(f3dFormatBytes(elements[i].format));
  }
  f3dVertexDeclaration* found = nullptr;
  f3dForEach<f3dVertexDeclaration>(m_vertexDeclarations, [&](f3dVertexDeclaration* d) {
    if (found || d->m_count != count || d->m_stride != uint16_t(stride) || d->m_streamClass != streamClass) return;
    for (uint32_t i = 0; i < count; ++i) {
      const f3dVertexDeclaration::Element& e = d->m_elements[i];
      if (e.format != elements[i].format || e.usageIndex != uint8_t(elements[i].usageIndex) ||
          strcasecmp(d->SemanticName(i), CanonicalName(elements[i].name)) != 0)
        return;
    }
    found = d;
  });
  if (found) {
    found->AddRef();
    return found;
  }
  f3dVertexDeclaration* d = new (std::nothrow) f3dVertexDeclaration(this);
  if (!d) return nullptr;
  d->m_elements = static_cast<f3dVertexDeclaration::Element*>(
      MemAlloc(sizeof(f3dVertexDeclaration::Element) * (count ? count : 1)));
  if (!d->m_elements) {
    delete d;  // not yet counted elements or linked
    return nullptr;
  }
  fNameTable* names = SharedNameTable();
  for (uint32_t i = 0; i < count; ++i) {
    const char* name = CanonicalName(elements[i].name);
    d->m_elements[i] = {elements[i].format, names ? names->Intern(name, names->Hash(name), false) : fName(0),
                        uint8_t(elements[i].usageIndex)};
    ++d->m_count;
  }
  d->m_stride = uint16_t(stride);
  d->m_streamClass = streamClass;
  d->m_link.Append(m_vertexDeclarations);
  return d;
}
