// Reference counting of the software device's objects. Each object has two
// counts: the callers' references (AddRef/Release) and the device's bindings
// (bound as a texture, stream, target, or kept by a state block). It dies when
// both are zero, so a bound object outlives its last Release without dangling.
// While callers hold an object it holds a reference on its device, as in Direct3D.
#pragma once
#include <utility>

#include "platform/d3d9/d3d9.h"

class d3d9Device;

class d3d9Counted {
 public:
  explicit d3d9Counted(d3d9Device* device) : m_device(device) {}
  d3d9Counted(const d3d9Counted&) = delete;
  d3d9Counted& operator=(const d3d9Counted&) = delete;
  virtual ~d3d9Counted();

  virtual ULONG AddRefCount();
  virtual ULONG ReleaseCount();
  virtual void Bind();
  virtual void Unbind();

  ULONG RefCount() const { return m_refs; }
  d3d9Device* Device() const { return m_device; }
  // GetDevice of every object: the device with one more reference.
  HRESULT HandDevice(IDirect3DDevice9** out) const;
  // Set by the device for objects it must see released before a Reset.
  void SetTracked() { m_tracked = true; }

 protected:
  ULONG m_refs = 0;
  ULONG m_binds = 0;
  d3d9Device* m_device;
  bool m_tracked = false;
};

// Joins a public interface to the counting base.
template <class Interface, class Base = d3d9Counted>
class d3d9Ref : public Interface, public Base {
 public:
  template <class... Args>
  explicit d3d9Ref(Args&&... args) : Base(std::forward<Args>(args)...) {}
  ULONG AddRef() override { return this->AddRefCount(); }
  ULONG Release() override { return this->ReleaseCount(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override { return this->HandDevice(device); }
};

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
