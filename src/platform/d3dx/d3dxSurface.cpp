// Surface loading through the device's float RGBA conversions; same-format,
// same-size copies without keying move the stored bytes (compressed blocks
// are not re-encoded).
#include "platform/d3dx/d3dxSurface.h"

#include <cmath>
#include <new>
#include <vector>

#include "platform/d3d9/d3d9Resource.h"

namespace {

float SrgbToLinear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float LinearToSrgb(float c) { return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.f / 2.4f) - 0.055f; }

void ConvertSrgb(std::vector<d3d9Colour>& colours, float (*f)(float)) {
  for (d3d9Colour& c : colours) c = {f(c.r), f(c.g), f(c.b), c.a};
}

}  // namespace

HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface9* destSurface, const PALETTEENTRY*, const RECT* destRect,
                                   IDirect3DSurface9* srcSurface, const PALETTEENTRY*, const RECT* srcRect,
                                   DWORD filter, D3DCOLOR colourKey) {
  d3d9Surface* dst = destSurface ? d3d9AsSurface(destSurface) : nullptr;
  d3d9Surface* src = srcSurface ? d3d9AsSurface(srcSurface) : nullptr;
  if (!dst || !src || dst->IsDepth() || src->IsDepth() || dst->IsLocked() || src->IsLocked())
    return D3DERR_INVALIDCALL;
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
