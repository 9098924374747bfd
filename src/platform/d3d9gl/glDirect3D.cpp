// Creation of the OpenGL device's Direct3D object and its devices.
#include "platform/d3d9gl/glDirect3D.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/d3d9/d3d9Direct3D.h"
#include "platform/d3d9gl/glDevice.h"

IDirect3D9* Direct3DCreate9GL(UINT sdkVersion, std::string* why) {
  IDirect3D9* adapter = d3d9CreateSoftware(sdkVersion);
  if (!adapter) {
    if (why) *why = "unknown SDK version";
    return nullptr;
  }
  glContext* context = glContext::Create(why);
  if (!context) {
    adapter->Release();
    return nullptr;
  }
  glDirect3D* d3d = new (std::nothrow) glDirect3D(adapter, context);
  if (!d3d) {
    delete context;
    adapter->Release();
    if (why) *why = "out of memory";
  }
  return d3d;
}

glDirect3D::~glDirect3D() { m_adapter->Release(); }

ULONG glDirect3D::Release() {
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

HRESULT glDirect3D::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* id) {
  const HRESULT hr = m_adapter->GetAdapterIdentifier(adapter, flags, id);
  if (FAILED(hr)) return hr;
  std::snprintf(id->Driver, sizeof(id->Driver), "%s", "d3d9gl");
  std::snprintf(id->Description, sizeof(id->Description), "OpenGL: %s", m_context->Renderer().c_str());
  return D3D_OK;
}

HRESULT glDirect3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviour,
                                 D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) {
  const HRESULT checked = d3d9CheckCreateDevice(adapter, type, behaviour, params, device);
  if (FAILED(checked)) return checked;
  if (!m_context->MakeCurrent()) return D3DERR_NOTAVAILABLE;
  glDevice* d = new (std::nothrow) glDevice(this, focusWindow, behaviour);
  if (!d) return E_OUTOFMEMORY;
  const HRESULT hr = d->Init(*params);
  if (FAILED(hr)) {
    d->Release();
    return hr;
  }
  *device = d;
  return D3D_OK;
}
