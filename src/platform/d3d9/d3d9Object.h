// Reference counting of a Direct3D 9 device's objects, the same for both
// devices. Each object has two counts: the callers' references (AddRef/Release)
// and the device's bindings (bound as a texture, stream, target, or kept by a
// state block). It dies when both are zero, so a bound object outlives its last
// Release without dangling. While callers hold an object it holds a reference on
// its device, as in Direct3D. Device::Dispose(object) deletes a dead object (the
// software device once the queued work that may read it is done, without
// waiting for it).
#pragma once
#include <utility>

#include "platform/d3d9/d3d9.h"

template <class Device>
class d3d9CountedOf {
 public:
  explicit d3d9CountedOf(Device* device) : m_device(device) {}
  d3d9CountedOf(const d3d9CountedOf&) = delete;
  d3d9CountedOf& operator=(const d3d9CountedOf&) = delete;
  virtual ~d3d9CountedOf() {
    if (m_tracked) m_device->Untrack(this);
  }

  virtual ULONG AddRefCount() {
    if (m_refs++ == 0 && m_device) m_device->AddRef();
    return m_refs;
  }
  virtual ULONG ReleaseCount() {
    if (m_refs == 0) return 0;
    const ULONG left = --m_refs;
    if (left == 0) {
      Device* device = m_device;
      if (m_binds == 0) Device::Dispose(this);
      if (device) device->Release();  // last: the device may go with it
    }
    return left;
  }
  virtual void Bind() { ++m_binds; }
  virtual void Unbind() {
    if (--m_binds == 0 && m_refs == 0) Device::Dispose(this);
  }

  ULONG RefCount() const { return m_refs; }
  // GetDevice of every object: the device with one more reference.
  HRESULT HandDevice(IDirect3DDevice9** out) const {
    if (!out) return D3DERR_INVALIDCALL;
    *out = m_device;
    m_device->AddRef();
    return D3D_OK;
  }
  // Set by the device for objects it must see released before a Reset.
  void SetTracked() { m_tracked = true; }

 protected:
  ULONG m_refs = 0;
  ULONG m_binds = 0;
  Device* m_device;
  bool m_tracked = false;
};

// Joins a public interface to the counting base.
template <class Interface, class Base>
class d3d9RefOf : public Interface, public Base {
 public:
  template <class... Args>
  explicit d3d9RefOf(Args&&... args) : Base(std::forward<Args>(args)...) {}
  ULONG AddRef() override { return this->AddRefCount(); }
  ULONG Release() override { return this->ReleaseCount(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override { return this->HandDevice(device); }
};

class d3d9Device;
using d3d9Counted = d3d9CountedOf<d3d9Device>;
template <class Interface, class Base = d3d9Counted>
using d3d9Ref = d3d9RefOf<Interface, Base>;

// Rebinds a slot of device state: binds the new object first, so rebinding
// the same object never lets it die.
template <class T>
void d3d9Rebind(T*& slot, T* value) {
  if (value) value->Bind();
  T* old = slot;
  slot = value;
  if (old) old->Unbind();
}

// Hands an object (or null) to a caller with one reference (Direct3D's out-parameter rule).
template <class I, class T>
HRESULT d3d9Hand(T* object, I** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = object;
  if (object) object->AddRefCount();
  return D3D_OK;
}
