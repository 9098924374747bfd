// The Direct3D 9 device layer: f3dSystem wraps the Direct3D interface (adapters,
// display modes, device creation) and f3dDevice the one device every drawing
// subsystem uses. Frames are BeginScene (with lost-device recovery), EndScene
// and Present with a one-frame throttle on an event query, so the CPU runs at
// most one frame ahead. Objects carry 16-bit reference counts in their second
// word; dropping the last reference destroys them.
#pragma once
#include <cstdint>
#include <string>

#include "platform/wintypes.h"

struct IDirect3D9;
struct IDirect3DDevice9;
struct IDirect3DSurface9;
struct IDirect3DQuery9;

// The device layer's own copy of the processor's SIMD level, set before the
// entry function.
extern int g_f3dDeviceSimdLevel;

// Format codes of the device layer that the application base uses.
constexpr uint32_t kF3dFormatA8R8G8B8 = 74;
constexpr uint32_t kF3dFormatX8R8G8B8 = 76;
constexpr uint32_t kF3dFormatB8G8R8A8un_In8 = 77;

struct f3dDisplayMode {
  uint32_t format;
  uint32_t width;
  uint32_t height;
  float aspect;
  uint32_t refreshRate;
  uint8_t flags;
};

struct f3dDeviceParams {
  uint32_t backBufferFormat;
  uint32_t width;
  uint32_t height;
  uint32_t multisample;
  uint32_t displayFormat;
  uint32_t displayWidth;
  uint32_t displayHeight;
  uint32_t refreshRate;
  uint8_t vsync;
  uint8_t windowed;
  HWND window;
};

class f3dResource {
 public:
  virtual ~f3dResource() = default;
  void AddRef() { ++m_refCount; }
  // Drops one reference; the last one destroys the object. Returns the new count.
  uint16_t Release();
  uint16_t RefCount() const { return m_refCount; }

 protected:
  uint16_t m_refCount = 1;
};

// A surface object of the device layer: the back buffer, render targets and
// depth surfaces.
class f3dSurface : public f3dResource {
 public:
  f3dSurface(IDirect3DSurface9* surface, uint32_t format, uint32_t width, uint32_t height, uint32_t usage);
  ~f3dSurface() override;
  IDirect3DSurface9* Surface() const { return m_surface; }
  void SetSurface(IDirect3DSurface9* surface);  // takes the reference
  uint32_t Width() const { return m_width; }
  uint32_t Height() const { return m_height; }

 private:
  IDirect3DSurface9* m_surface;
  uint32_t m_format, m_width, m_height, m_usage;
};

class f3dDevice;

class f3dSystem : public f3dResource {
 public:
  static f3dSystem* Create();
  ~f3dSystem() override;

  bool GetDisplayMode(uint32_t adapter, int32_t index, f3dDisplayMode* out);
  f3dDevice* CreateDevice(uint32_t adapter, HWND focusWindow, const f3dDeviceParams& params, void* workSource,
                          bool changeDisplay);
  const std::string& ErrorText() const { return m_errorText; }
  IDirect3D9* Direct3D() const { return m_d3d; }

 private:
  explicit f3dSystem(IDirect3D9* d3d);
  IDirect3D9* m_d3d;
  uint32_t m_adapterCount = 0;
  uint32_t m_declTypes = 0;
  int32_t m_selectedAdapter = -1;
  uint32_t m_vendor = 0;
  std::string m_errorText;
};

class f3dDevice : public f3dResource {
 public:
  ~f3dDevice() override;

  bool BeginScene();
  void EndScene();
  void Present();
  bool Reset();
  void SetRenderTarget(uint32_t index, f3dSurface* surface);
  f3dSurface* RenderTarget(uint32_t index) const { return index < 4 ? m_colourTargets[index] : nullptr; }
  f3dSurface* DepthSurface() const { return m_depthSurface; }
  void SetDepthSurface(f3dSurface* surface);
  f3dSurface* BackBuffer() const { return m_backBuffer; }
  // Clears the bound targets: flags bits 0-3 colour targets 0-3, bit 4 depth, bit 5 stencil.
  void Clear(uint32_t flags, uint32_t colour, float depth, uint32_t stencil);
  IDirect3DDevice9* Device() const { return m_device; }
  const f3dDeviceParams& Params() const { return m_params; }
  bool InScene() const { return m_inScene != 0; }

  static f3dDevice* Current();

 private:
  friend class f3dSystem;
  f3dDevice(f3dSystem* system, IDirect3DDevice9* device, const f3dDeviceParams& params);
  void ReleaseDeviceResources();
  void RestoreDeviceResources();

  IDirect3DDevice9* m_device;
  f3dSystem* m_system;
  f3dDeviceParams m_params;
  IDirect3DQuery9* m_frameQuery = nullptr;
  f3dSurface* m_backBuffer = nullptr;
  f3dSurface* m_colourTargets[4] = {};
  f3dSurface* m_depthSurface = nullptr;
  uint32_t m_lockedBufferCount = 0;
  uint8_t m_inScene = 0;
};
