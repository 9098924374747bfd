// Reference counting of the OpenGL device's objects, with the same two counts
// as the software device's: callers' references and the device's bindings. An
// object dies when both are zero; while callers hold it, it holds its device.
#pragma once
#include <utility>

#include "platform/d3d9/d3d9.h"

class glDevice;

class glCounted {
 public:
  explicit glCounted(glDevice* device) : m_device(device) {}
  glCounted(const glCounted&) = delete;
  glCounted& operator=(const glCounted&) = delete;
  virtual ~glCounted();

  virtual ULONG AddRefCount();
  virtual ULONG ReleaseCount();
  virtual void Bind() { ++m_binds; }
  virtual void Unbind();

  ULONG RefCount() const { return m_refs; }
  glDevice* Device() const { return m_device; }
  HRESULT HandDevice(IDirect3DDevice9** out) const;
  void SetTracked() { m_tracked = true; }

 protected:
  ULONG m_refs = 0;
  ULONG m_binds = 0;
  glDevice* m_device;
  bool m_tracked = false;
};

template <class Interface, class Base = glCounted>
class glRef : public Interface, public Base {
 public:
  template <class... Args>
  explicit glRef(Args&&... args) : Base(std::forward<Args>(args)...) {}
  ULONG AddRef() override { return this->AddRefCount(); }
  ULONG Release() override { return this->ReleaseCount(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override { return this->HandDevice(device); }
};
