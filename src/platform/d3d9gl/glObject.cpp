// The counting rules of glObject.h.
#include "platform/d3d9gl/glObject.h"

#include "platform/d3d9gl/glDevice.h"

glCounted::~glCounted() {
  if (m_tracked) m_device->Untrack(this);
}

ULONG glCounted::AddRefCount() {
  if (m_refs++ == 0 && m_device) m_device->AddRef();
  return m_refs;
}

ULONG glCounted::ReleaseCount() {
  if (m_refs == 0) return 0;
  const ULONG left = --m_refs;
  if (left == 0) {
    glDevice* device = m_device;
    if (m_binds == 0) delete this;
    if (device) device->Release();  // last: the device may go with it
  }
  return left;
}

void glCounted::Unbind() {
  if (--m_binds == 0 && m_refs == 0) delete this;
}

HRESULT glCounted::HandDevice(IDirect3DDevice9** out) const {
  if (!out) return D3DERR_INVALIDCALL;
  *out = m_device;
  m_device->AddRef();
  return D3D_OK;
}
