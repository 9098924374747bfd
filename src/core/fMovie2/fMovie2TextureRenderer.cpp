// The texture-renderer filter's three overrides.
#include "core/fMovie2/fMovie2TextureRenderer.h"

#include <cstring>

#include "core/runtime/fFrameCounts.h"
#include "core/runtime/fMemory.h"

TextureRendererFilter::TextureRendererFilter(HRESULT* result)
    : CBaseVideoRenderer(CLSID_TextureRenderer, u"Tessaryn Texture Renderer", nullptr, result) {}

TextureRendererFilter::~TextureRendererFilter() { MemFree(m_staging); }

HRESULT TextureRendererFilter::CheckMediaType(const CMediaType* type) {
  if (!type) return E_POINTER;
  if (!(*type->FormatType() == FORMAT_VideoInfo)) return E_INVALIDARG;
  if (*type->Type() == MEDIATYPE_Video && *type->Subtype() == MEDIASUBTYPE_YV12) return S_OK;
  return E_FAIL;
}

HRESULT TextureRendererFilter::SetMediaType(const CMediaType* type) {
  if (!type) return E_POINTER;
  // A header too short to hold the video size is refused, not read past.
  if (!(*type->FormatType() == FORMAT_VideoInfo) || !type->Format() || type->FormatLength() < sizeof(VIDEOINFOHEADER))
    return E_INVALIDARG;
  VIDEOINFOHEADER info;
  std::memcpy(&info, type->Format(), sizeof info);
  const int64_t width = info.bmiHeader.biWidth;
  const int64_t height = info.bmiHeader.biHeight < 0 ? -int64_t(info.bmiHeader.biHeight) : info.bmiHeader.biHeight;
  const int64_t luma = width * height;
  if (width <= 0 || height <= 0 || luma + luma / 2 > 0x7FFFFFFF) return E_INVALIDARG;
  const uint32_t size = uint32_t(luma + luma / 2);
  uint8_t* staging = static_cast<uint8_t*>(MemAlloc(size));
  if (!staging) return E_OUTOFMEMORY;
  std::memset(staging, 0, size);
  MemFree(m_staging);
  m_staging = staging;
  m_stagingSize = size;
  m_width = int32_t(width);
  m_height = int32_t(height);
  return S_OK;
}

HRESULT TextureRendererFilter::DoRenderSample(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  // Every decoded picture reaches here, including those dropped below.
  fFrameCountAdd(kCountMovieFramesDecoded);
  if (m_pending.load(std::memory_order_acquire) || !m_staging) return S_OK;
  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const LONG length = sample->GetActualDataLength();
  // A short sample would leave part of the last frame in the buffer: dropped.
  if (!data || length < 0 || uint32_t(length) < m_stagingSize) return S_OK;
  std::memcpy(m_staging, data, m_stagingSize);
  m_pending.store(1, std::memory_order_release);
  return S_OK;
}
