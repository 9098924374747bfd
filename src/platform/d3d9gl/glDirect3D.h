// The Direct3D 9 object of the OpenGL device. The adapter's modes and format
// checks are the software adapter's (one table of what the kit may create);
// the identifier names the GL renderer, and CreateDevice makes an OpenGL device
// on the context this object made when it was created.
#pragma once
#include <memory>
#include <string>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9gl/glContext.h"

class glDirect3D final : public IDirect3D9 {
 public:
  glDirect3D(IDirect3D9* adapter, glContext* context) : m_adapter(adapter), m_context(context) {}
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override;

  UINT GetAdapterCount() override { return m_adapter->GetAdapterCount(); }
  HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) override;
  UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override {
    return m_adapter->GetAdapterModeCount(adapter, format);
  }
  HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override {
    return m_adapter->EnumAdapterModes(adapter, format, mode, out);
  }
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) override {
    return m_adapter->GetAdapterDisplayMode(adapter, out);
  }
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT backBufferFormat,
                          BOOL windowed) override {
    return m_adapter->CheckDeviceType(adapter, type, adapterFormat, backBufferFormat, windowed);
  }
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                            D3DRESOURCETYPE resourceType, D3DFORMAT format) override {
    return m_adapter->CheckDeviceFormat(adapter, type, adapterFormat, usage, resourceType, format);
  }
  HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                     D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels) override {
    return m_adapter->CheckDeviceMultiSampleType(adapter, type, format, windowed, multiSample, qualityLevels);
  }
  HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                 D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) override {
    return m_adapter->CheckDepthStencilMatch(adapter, type, adapterFormat, renderTargetFormat, depthStencilFormat);
  }
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override {
    return m_adapter->GetDeviceCaps(adapter, type, caps);
  }
  HMONITOR GetAdapterMonitor(UINT adapter) override { return m_adapter->GetAdapterMonitor(adapter); }
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviour,
                       D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override;

  glContext& Context() const { return *m_context; }

 private:
  ~glDirect3D();

  ULONG m_refs = 1;
  IDirect3D9* m_adapter;                // the software adapter, owned
  std::unique_ptr<glContext> m_context;
};

// The OpenGL device's Direct3D object (its context draws into windows where
// they have pixels, else headless); null, with the reason in *why, where no
// OpenGL 3.3 core context can be made.
IDirect3D9* Direct3DCreate9GL(UINT sdkVersion, std::string* why);
