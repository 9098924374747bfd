// The Direct3D 9 object of the software device: one adapter (the primary
// monitor of the window stand-in, 1280x720 without a display), its display
// modes, the format checks and the caps that say exactly what the device does.
#pragma once
#include <vector>

#include "platform/d3d9/d3d9.h"

class d3d9Direct3D final : public IDirect3D9 {
 public:
  d3d9Direct3D() = default;
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override;

  UINT GetAdapterCount() override { return 1; }
  HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) override;
  UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
  HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override;
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) override;
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT backBufferFormat,
                          BOOL windowed) override;
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                            D3DRESOURCETYPE resourceType, D3DFORMAT format) override;
  HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                     D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels) override;
  HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                 D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) override;
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
  HMONITOR GetAdapterMonitor(UINT adapter) override;
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviour,
                       D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override;

  // The formats display modes are listed in, in enumeration order.
  static const D3DFORMAT kModeFormats[6];
  static void FillCaps(D3DCAPS9& caps);

 private:
  ~d3d9Direct3D() = default;
  void ReadDesktop();

  ULONG m_refs = 1;
  bool m_haveDesktop = false;
  D3DDISPLAYMODE m_desktop = {};
  HMONITOR m_monitor = nullptr;
  std::vector<D3DDISPLAYMODE> m_modes;  // sizes, the same for every mode format
};

// Another device's Direct3D object that Direct3DCreate9 hands out first
// (null from it, or no function: the software device's). The program sets it
// once at start-up, before the kit asks for a device.
typedef IDirect3D9* (*d3d9Factory)(UINT sdkVersion);
void d3d9SetFactory(d3d9Factory factory);
// The software device's Direct3D object, whatever the factory.
IDirect3D9* d3d9CreateSoftware(UINT sdkVersion);

// CreateDevice's checks of its arguments, the same for every device kind;
// *device is cleared first.
HRESULT d3d9CheckCreateDevice(UINT adapter, D3DDEVTYPE type, DWORD behaviour, const D3DPRESENT_PARAMETERS* params,
                              IDirect3DDevice9** device);

// Test seams the adapter and device consult (d3d9Test.h sets them).
void d3d9EditCaps(D3DCAPS9& caps);
void d3d9CountFormatCheck(D3DFORMAT format);
bool d3d9RasterisationOn();
uint32_t d3d9QueryLatency();
