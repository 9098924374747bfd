// Surface loading through the device's float RGBA conversions; same-format,
// same-size copies without keying move the stored bytes (compressed blocks
// are not re-encoded).
#include "platform/d3dx/d3dxSurface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "platform/d3d9/d3d9Device.h"
#include "platform/d3d9/d3d9Format.h"
#include "platform/d3d9/d3d9Resource.h"

namespace {

float SrgbToLinear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float LinearToSrgb(float c) { return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.f / 2.4f) - 0.055f; }

void ConvertSrgb(std::vector<d3d9Colour>& colours, float (*f)(float)) {
  for (d3d9Colour& c : colours) c = {f(c.r), f(c.g), f(c.b), c.a};
}

// Another device's surface (the OpenGL device's) goes through its public
// locks: its bytes are copied into a software surface of the same format,
// worked on there and, for the destination, copied back.
class Staged {
 public:
  ~Staged() { delete m_copy; }
  // False with `error` set where the surface cannot be read.
  bool Stage(IDirect3DSurface9* surface, DWORD lockFlags, HRESULT& error) {
    m_surface = d3d9AsSurface(surface);
    if (m_surface) return true;
    error = D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc;
    if (FAILED(surface->GetDesc(&desc))) return false;
    const d3d9FormatInfo* info = d3d9FindFormat(desc.Format);
    if (!info || (info->flags & d3d9Fmt_Depth)) return false;
    const d3d9SurfaceDesc copyDesc = {info,           desc.Width, desc.Height, desc.Usage, D3DPOOL_SYSTEMMEM,
                                      D3DMULTISAMPLE_NONE, 0,          true};
    m_copy = new (std::nothrow) d3d9Surface(nullptr, copyDesc);
    if (!m_copy || !m_copy->Allocate()) {
      error = E_OUTOFMEMORY;
      return false;
    }
    if (!Move(surface, lockFlags, true)) return false;
    m_outside = surface;
    m_surface = m_copy;
    return true;
  }
  d3d9Surface* Surface() const { return m_surface; }
  // Writes the worked copy back into the outside surface.
  bool Unstage() { return !m_outside || Move(m_outside, 0, false); }

 private:
  bool Move(IDirect3DSurface9* surface, DWORD lockFlags, bool in) {
    D3DLOCKED_RECT locked;
    if (FAILED(surface->LockRect(&locked, nullptr, lockFlags)) || !locked.pBits) return false;
    const UINT rows = d3d9BlockRows(m_copy->Info(), m_copy->Height());
    const size_t bytes = std::min<size_t>(m_copy->Pitch(), size_t(std::max(locked.Pitch, 0)));
    uint8_t* outside = static_cast<uint8_t*>(locked.pBits);
    for (UINT y = 0; y < rows; ++y) {
      uint8_t* mine = m_copy->Bits() + size_t(y) * m_copy->Pitch();
      if (in)
        std::memcpy(mine, outside + size_t(y) * locked.Pitch, bytes);
      else
        std::memcpy(outside + size_t(y) * locked.Pitch, mine, bytes);
    }
    surface->UnlockRect();
    return true;
  }

  d3d9Surface* m_surface = nullptr;
  d3d9Surface* m_copy = nullptr;
  IDirect3DSurface9* m_outside = nullptr;
};

HRESULT Load(d3d9Surface* dst, const RECT* destRect, d3d9Surface* src, const RECT* srcRect, DWORD filter,
             D3DCOLOR colourKey);

}  // namespace

HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface9* destSurface, const PALETTEENTRY*, const RECT* destRect,
                                   IDirect3DSurface9* srcSurface, const PALETTEENTRY*, const RECT* srcRect,
                                   DWORD filter, D3DCOLOR colourKey) {
  if (!destSurface || !srcSurface) return D3DERR_INVALIDCALL;
  Staged dstStage, srcStage;
  HRESULT error = D3D_OK;
  if (!srcStage.Stage(srcSurface, D3DLOCK_READONLY, error) || !dstStage.Stage(destSurface, 0, error)) return error;
  d3d9Surface* dst = dstStage.Surface();
  d3d9Surface* src = srcStage.Surface();
  if (dst->IsDepth() || src->IsDepth() || dst->IsLocked() || src->IsLocked()) return D3DERR_INVALIDCALL;
  const HRESULT loaded = Load(dst, destRect, src, srcRect, filter, colourKey);
  if (loaded == D3D_OK && !dstStage.Unstage()) return D3DERR_INVALIDCALL;
  return loaded;
}

namespace {

HRESULT Load(d3d9Surface* dst, const RECT* destRect, d3d9Surface* src, const RECT* srcRect, DWORD filter,
             D3DCOLOR colourKey) {
  if (filter == D3DX_DEFAULT) filter = D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER;
  const DWORD kind = filter & 0xFF;
  if (kind < D3DX_FILTER_NONE || kind > D3DX_FILTER_BOX) return D3DERR_INVALIDCALL;
  const RECT sr = srcRect ? *srcRect : src->Bounds();
  const RECT dr = destRect ? *destRect : dst->Bounds();
  if (!d3d9RectInside(*src, sr) || !d3d9RectInside(*dst, dr)) return D3DERR_INVALIDCALL;
  const int sw = sr.right - sr.left, sh = sr.bottom - sr.top;
  const int dw = dr.right - dr.left, dh = dr.bottom - dr.top;
  const DWORD srgb = filter & (D3DX_FILTER_SRGB_IN | D3DX_FILTER_SRGB_OUT);
  const bool srgbChange = srgb == D3DX_FILTER_SRGB_IN || srgb == D3DX_FILTER_SRGB_OUT;

  if (src->Format() == dst->Format() && sw == dw && sh == dh && colourKey == 0 && !srgbChange) {
    d3d9CopyBytes(*src, sr, *dst, {dr.left, dr.top});
    return D3D_OK;
  }
  std::vector<d3d9Colour> from, to;
  try {
    from.resize(size_t(sw) * sh);
    to.assign(size_t(dw) * dh, d3d9Colour{0.f, 0.f, 0.f, 0.f});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  src->ReadRect(sr, from.data());
  if (colourKey)
    for (d3d9Colour& c : from)
      if (d3d9ColourToARGB(c) == colourKey) c = {0.f, 0.f, 0.f, 0.f};
  if (srgb == D3DX_FILTER_SRGB_IN) ConvertSrgb(from, SrgbToLinear);
  if (srgb == D3DX_FILTER_SRGB_OUT) ConvertSrgb(from, LinearToSrgb);
  if (kind == D3DX_FILTER_NONE) {
    // No scaling: the overlap is copied, the rest of the destination is transparent black.
    for (int y = 0; y < std::min(sh, dh); ++y)
      for (int x = 0; x < std::min(sw, dw); ++x) to[size_t(y) * dw + x] = from[size_t(y) * sw + x];
  } else {
    const d3d9Filter f = kind == D3DX_FILTER_POINT    ? d3d9Filter::Point
                         : kind == D3DX_FILTER_LINEAR ? d3d9Filter::Linear
                                                      : d3d9Filter::Box;
    d3d9Resample(from.data(), sw, sh, to.data(), dw, dh, f);
  }
  dst->WriteRect(dr, to.data());
  return D3D_OK;
}

}  // namespace
