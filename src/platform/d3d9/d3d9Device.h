// The software Direct3D 9 device: resources in memory, the pipeline state in
// plain records (d3d9State.h) that draws will read, state blocks, queries
// answered at once, Clear and the surface copies, swap chains presenting into
// the window stand-in. Draws check their arguments, are counted and drawn by
// the rasteriser (d3d9Raster.h). A test switch makes the device lost so reset
// paths can run.
#pragma once
#include <vector>

#include "platform/d3d9/d3d9FrontEnd.h"
#include "platform/d3d9/d3d9Test.h"
#include "platform/d3d9/d3d9Workers.h"
#include "platform/os/osPresentPacer.h"

class d3d9Direct3D;
class d3d9Query;

class d3d9SwapChain final : public d3d9Ref<IDirect3DSwapChain9> {
 public:
  d3d9SwapChain(d3d9Device* device, const D3DPRESENT_PARAMETERS& params, HWND window);
  ~d3d9SwapChain() override;
  bool CreateBackBuffer();

  HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride, const void* dirtyRegion,
                  DWORD flags) override;
  HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;
  HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* params) override;

  d3d9Surface* BackBuffer() const { return m_backBuffer; }
  // The last presented image as X8R8G8B8, kept for tests (headless or not).
  const std::vector<uint32_t>& LastFrame() const { return m_frame; }
  UINT LastFrameWidth() const { return m_frameWidth; }
  UINT LastFrameHeight() const { return m_frameHeight; }

 private:
  D3DPRESENT_PARAMETERS m_params;
  HWND m_window;
  d3d9Surface* m_backBuffer = nullptr;  // bound
  std::vector<uint32_t> m_frame;
  UINT m_frameWidth = 0, m_frameHeight = 0;
  os::PresentPacer m_pacer;
};


class d3d9Device;
// The software device's classes, as the front end and state record name them.
struct d3d9Kinds : d3d9Objects {
  using Objects = d3d9Objects;
  using Device = d3d9Device;
  using Counted = d3d9Counted;
  template <class I>
  using Ref = d3d9Ref<I>;
  using Surface = d3d9Surface;
  using Texture2D = d3d9Texture;
  using CubeTexture = d3d9CubeTexture;
  using Query = d3d9Query;
  static constexpr bool kCountConstantChanges = false;  // draws read the record itself
  static d3d9Surface* AsSurface(IDirect3DSurface9* s) { return d3d9AsSurface(s); }
  static d3d9TextureBase* AsTexture(IDirect3DBaseTexture9* t) { return d3d9AsTexture(t); }
};
using d3d9StateBlock = d3d9StateBlockOf<d3d9Kinds>;

class d3d9Device final : public d3d9FrontEnd<d3d9Device, d3d9Kinds> {
 public:
  d3d9Device(d3d9Direct3D* d3d, UINT adapter, HWND focusWindow, DWORD behaviour);
  HRESULT Init(const D3DPRESENT_PARAMETERS& params) { return Start(params); }

  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params, IDirect3DSwapChain9** swapChain) override;
  HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) override;
  HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                  const void* dirtyRegion) override;
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;

  // ---- for the device's own objects, the rasteriser and tests ----
  // Deletes a dead object once the work queued so far, which may still read
  // it, is done; the caller goes on. Until then it keeps its memory and its
  // place among the objects a Reset counts, which Reset's wait frees.
  static void Dispose(d3d9Counted* object) {
    d3d9AfterRounds([](void* dead) { delete static_cast<d3d9Counted*>(dead); }, object);
  }
  // Draws still queued for the drawing threads finish before a call reads or writes pixels.
  void Settle() { d3d9FinishRounds(); }
  d3d9SwapChain* ImplicitSwapChain() const { return m_swapChain; }
  // Samples that passed the depth and stencil tests, counted into every running occlusion query.
  void AddOcclusionSamples(UINT samples);
  void QueryStarted(d3d9Query* query);
  void QueryEnded(d3d9Query* query);

 private:
  friend class d3d9FrontEnd<d3d9Device, d3d9Kinds>;
  ~d3d9Device() override;

  // ---- the back end the front end calls ----
  void Current() {}
  bool AcceptsFormat(D3DFORMAT) const { return true; }
  template <class Shader>
  bool Accepts(Shader&) const { return true; }
  HRESULT CreateBackBuffer(const D3DPRESENT_PARAMETERS& params);
  void ReleaseBackBuffer() { d3d9Rebind<d3d9SwapChain>(m_swapChain, nullptr); }
  d3d9Surface* BackBuffer() const { return m_swapChain->BackBuffer(); }
  void ForgetRunningQueries() { m_runningQueries.clear(); }
  void ClearArea(const RECT& area, DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                 DWORD stencil);
  HRESULT CopyUpdate(d3d9Surface& src, const RECT& rect, d3d9Surface& dst, POINT point);
  void CopyTargetData(d3d9Surface& src, d3d9Surface& dst);
  void CopyDepth(d3d9Surface& src, d3d9Surface& dst);
  HRESULT CopyStretched(d3d9Surface& src, const RECT& srcRect, d3d9Surface& dst, const RECT& dstRect,
                        D3DTEXTUREFILTERTYPE filter, bool sameSize);
  // Where a checked and counted draw goes.
  HRESULT Submit(const d3d9DrawCall& draw);
  // A draw that writes one colour over its whole viewport, done as a fill;
  // false (nothing written) for every other draw.
  bool FillsViewport(const d3d9DrawCall& draw, UINT* samples);

  d3d9SwapChain* m_swapChain = nullptr;  // the implicit one, bound
  std::vector<d3d9Query*> m_runningQueries;
};

class d3d9Query final : public d3d9Ref<IDirect3DQuery9> {
 public:
  d3d9Query(d3d9Device* device, D3DQUERYTYPE type);
  ~d3d9Query() override;
  D3DQUERYTYPE GetType() override { return m_type; }
  DWORD GetDataSize() override;
  HRESULT Issue(DWORD flags) override;
  HRESULT GetData(void* data, DWORD size, DWORD flags) override;

  void AddSamples(UINT samples) { m_samples += samples; }

 private:
  D3DQUERYTYPE m_type;
  bool m_running = false;
  UINT m_pendingPolls = 0;  // S_FALSE answers left before the result
  UINT m_samples = 0;
  uint64_t m_timestamp = 0;
};
