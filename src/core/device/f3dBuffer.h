// Vertex and index buffers, their lazily made Direct3D buffers and vertex
// declarations. A Direct3D buffer sits in a small counted holder: the buffer
// object holds one count and every binding that reads it (a stream, the index
// binding, a ring's temporary binding) points at the holder, so a buffer made
// or released later is seen by the bindings at once. Buffer objects come from
// two process-wide pools; declarations are shared through the device's list.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/device/f3dObject.h"
#include "core/runtime/fName.h"
#include "platform/d3d9/d3d9.h"

template <class B>
struct f3dHolder {
  uint32_t count;
  B* buffer;
};
using f3dVertexHolder = f3dHolder<IDirect3DVertexBuffer9>;
using f3dIndexHolder = f3dHolder<IDirect3DIndexBuffer9>;

// A holder of count 1 over the buffer (whose reference it takes); null when
// memory runs out, and the buffer is then released.
template <class B>
f3dHolder<B>* f3dMakeHolder(B* buffer);
template <class B>
void f3dHolderAddRef(f3dHolder<B>* holder) {
  if (holder) ++holder->count;
}
// Drops a count; at zero the Direct3D buffer is released and the holder freed.
template <class B>
void f3dHolderRelease(f3dHolder<B>* holder);

// Lock modes.
constexpr uint32_t kF3dLockRead = 0;
constexpr uint32_t kF3dLockDiscard = 3;
constexpr uint32_t kF3dLockNoOverwrite = 4;
constexpr uint32_t kF3dLockWrite = 1;

// Stream classes of declarations.
constexpr uint8_t kF3dStreamPerVertex = 0;
constexpr uint8_t kF3dStreamPerVertex2 = 1;
constexpr uint8_t kF3dStreamPerInstance = 2;

// A caller's element: format code, semantic name ("position", "color",
// "texcoord"; "colour" is taken as "color") and usage index (low byte used).
struct f3dVertexElement {
  uint32_t format;
  const char* name;
  uint32_t usageIndex;
};

class f3dVertexDeclaration final : public f3dRefCounted {
 public:
  struct Element {
    uint32_t format;
    fName name;  // a reference of the shared name table
    uint8_t usageIndex;
  };
  ~f3dVertexDeclaration() override;

  uint16_t Stride() const { return m_stride; }
  uint8_t ElementCount() const { return m_count; }
  uint8_t StreamClass() const { return m_streamClass; }
  const Element& ElementAt(uint32_t i) const { return m_elements[i]; }
  const char* SemanticName(uint32_t i) const;
  f3dDevice* Device() const { return m_device; }

 private:
  friend class f3dDevice;
  f3dVertexDeclaration(f3dDevice* device) : m_link(this), m_device(device) {}

  f3dLink m_link;
  uint16_t m_stride = 0;
  uint8_t m_count = 0;
  uint8_t m_streamClass = 0;
  Element* m_elements = nullptr;
  f3dDevice* m_device;
};

class f3dVertexBuffer final : public f3dResource {
 public:
  // Objects live in the process-wide vertex-buffer pool.
  static void* operator new(size_t bytes) noexcept;
  static void operator delete(void* object);
  ~f3dVertexBuffer() override;

  void PreLoad() override;
  bool CreateDeviceObject() override;
  void ReleaseDeviceObject() override;
  uint32_t ByteSize() const override;
  bool HasDeviceObject() const override { return m_holder != nullptr; }
  uint32_t TypeCode() const override { return kF3dTypeVertexBuffer; }
  uint16_t Usage() const override { return m_usage; }

  // Null when the Direct3D buffer cannot be made or locked.
  void* Lock(uint32_t firstVertex, uint32_t count, uint32_t mode);
  void Unlock();

  uint32_t Count() const { return m_count; }
  uint16_t Stride() const { return m_stride; }
  f3dVertexDeclaration* Declaration() const { return m_declaration; }
  f3dVertexHolder* Holder() const { return m_holder; }
  f3dDevice* Device() const { return m_device; }

 private:
  friend class f3dDevice;
  f3dVertexBuffer(f3dDevice* device, f3dVertexDeclaration* declaration, uint32_t count, uint16_t usage);
  uint32_t Length() const { return m_count * m_stride; }

  f3dLink m_link;
  f3dDevice* m_device;
  f3dVertexHolder* m_holder = nullptr;
  uint32_t m_count;
  uint16_t m_stride;
  uint16_t m_usage;
  f3dVertexDeclaration* m_declaration;
};

class f3dIndexBuffer final : public f3dResource {
 public:
  static void* operator new(size_t bytes) noexcept;
  static void operator delete(void* object);
  ~f3dIndexBuffer() override;

  void PreLoad() override;
  bool CreateDeviceObject() override;
  void ReleaseDeviceObject() override;
  uint32_t ByteSize() const override;
  bool HasDeviceObject() const override { return m_holder != nullptr; }
  uint32_t TypeCode() const override { return kF3dTypeIndexBuffer; }
  uint16_t Usage() const override { return m_usage; }

  void* Lock(uint32_t firstIndex, uint32_t count, uint32_t mode);
  void Unlock();

  uint32_t Count() const { return m_count; }
  uint16_t ElementSize() const { return m_elementSize; }
  uint32_t Format() const { return m_format; }
  f3dIndexHolder* Holder() const { return m_holder; }

 private:
  friend class f3dDevice;
  f3dIndexBuffer(f3dDevice* device, uint32_t format, uint32_t count, uint16_t usage);
  uint32_t Length() const { return m_count * m_elementSize; }

  f3dLink m_link;
  f3dDevice* m_device;
  f3dIndexHolder* m_holder = nullptr;
  uint32_t m_count;
  uint16_t m_elementSize;
  uint16_t m_usage;
  uint32_t m_format;
};

// Direct3D lock flags of a lock mode for a buffer of that usage.
DWORD f3dBufferLockFlags(uint32_t mode, uint16_t usage);
