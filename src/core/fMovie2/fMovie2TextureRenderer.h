// The texture-renderer filter: the graph's renderer, accepting YV12 video
// only. The streaming thread copies each frame into the staging buffer and
// raises the frame-pending flag; the game thread copies the buffer out and
// lowers it. A frame arriving while the flag is up is dropped, so neither
// side ever waits for the other.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/dshow/dshow.h"

// The filter's own class identifier.
constexpr GUID CLSID_TextureRenderer = {0x6F3B1C52, 0x8E21, 0x4D0A, {0x9B, 0x47, 0x21, 0xC5, 0x3E, 0x90, 0x7A, 0x1D}};

class TextureRendererFilter final : public CBaseVideoRenderer {
 public:
  explicit TextureRendererFilter(HRESULT* result);
  ~TextureRendererFilter() override;

  HRESULT CheckMediaType(const CMediaType* type) override;
  // Takes the size (a negative height is a top-down image) and makes a
  // zeroed staging buffer of width x height x 3 / 2 bytes.
  HRESULT SetMediaType(const CMediaType* type) override;
  HRESULT DoRenderSample(IMediaSample* sample) override;

  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }
  const uint8_t* Staging() const { return m_staging; }
  uint32_t StagingSize() const { return m_stagingSize; }
  // Game thread: the staging buffer may be read while this is true.
  bool FramePending() const { return m_pending.load(std::memory_order_acquire) != 0; }
  void FrameTaken() { m_pending.store(0, std::memory_order_release); }

 private:
  uint8_t* m_staging = nullptr;
  uint32_t m_stagingSize = 0;
  int32_t m_width = 0;
  int32_t m_height = 0;
  std::atomic<uint8_t> m_pending{0};
};
