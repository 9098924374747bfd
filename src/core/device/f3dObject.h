// What every device-layer object shares: a 16-bit reference count whose last
// drop runs the virtual deleting destructor, intrusive circular lists with the
// owner as sentinel, and the ten-slot resource interface of buffers, surfaces
// and textures, whose Direct3D objects are made on first need and can be
// released on device loss and made again. Objects come from the kit heap or
// kit pools, so a 32-bit address word may hold one; the Direct3D objects they
// wrap never go into such a word.
#pragma once
#include <cstdint>

class f3dDevice;

class f3dRefCounted {
 public:
  virtual ~f3dRefCounted() = default;
  void AddRef() { ++m_refCount; }
  // Drops one reference; the last one destroys the object. Returns the new count.
  uint16_t Release();
  uint16_t RefCount() const { return m_refCount; }

 protected:
  uint16_t m_refCount = 1;
};

// A link of an intrusive circular list; a list's head is a link of its owner
// whose object is null. Unlinked links point at themselves.
struct f3dLink {
  f3dLink* prev;
  f3dLink* next;
  void* object;

  f3dLink() : prev(this), next(this), object(nullptr) {}
  explicit f3dLink(void* owner) : prev(this), next(this), object(owner) {}
  f3dLink(const f3dLink&) = delete;
  f3dLink& operator=(const f3dLink&) = delete;

  bool IsLinked() const { return next != this; }
  void Append(f3dLink& head) {
    prev = head.prev;
    next = &head;
    head.prev->next = this;
    head.prev = this;
  }
  void Unlink() {
    prev->next = next;
    next->prev = prev;
    prev = next = this;
  }
};

// Calls f(T*) for every object of a list; f may unlink the object it is given.
template <class T, class F>
void f3dForEach(f3dLink& head, F&& f) {
  for (f3dLink *l = head.next, *n; l != &head; l = n) {
    n = l->next;
    f(static_cast<T*>(l->object));
  }
}

// Usage flags of buffers, textures and surfaces.
constexpr uint16_t kF3dUsageDepthStencil = 0x01;
constexpr uint16_t kF3dUsageRenderTarget = 0x02;   // tracked for target bindings
constexpr uint16_t kF3dUsageRenderTarget2 = 0x04;  // made as a target, not tracked
constexpr uint16_t kF3dUsagePooled = 0x10;
constexpr uint16_t kF3dUsageDynamic = 0x20;
constexpr uint16_t kF3dUsageReadable = 0x40;

// Type codes (slot 7).
constexpr uint32_t kF3dTypeTexture2D = 1;
constexpr uint32_t kF3dTypeCubeTexture = 3;
constexpr uint32_t kF3dTypeSurface = 4;
constexpr uint32_t kF3dTypeVertexBuffer = 6;
constexpr uint32_t kF3dTypeIndexBuffer = 7;

// The resource interface, in its slot order after the deleting destructor.
class f3dResource : public f3dRefCounted {
 public:
  virtual void PreLoad() {}
  virtual void Unused() {}
  virtual bool CreateDeviceObject() = 0;
  virtual void ReleaseDeviceObject() = 0;
  virtual uint32_t ByteSize() const = 0;
  virtual bool HasDeviceObject() const = 0;
  virtual uint32_t TypeCode() const = 0;
  virtual uint16_t Usage() const = 0;
  virtual void Swap(f3dResource* other) {}
};
