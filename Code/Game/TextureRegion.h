// A rectangle of a texture as the GUI, the in-text icons and scripts use it.
// u = x / W; v is kept flipped, v = (H - y) / H, so that a pixel rectangle's
// top row is the larger v; the GUI turns it back with 1 - v.
#pragma once
#include <cstdint>

struct fTextureResource;

struct TexCoord2 {
  float u, v;
};

struct TextureRegion {
  TexCoord2 uvMin{0.0f, 1.0f};  // left and top edge
  TexCoord2 uvMax{1.0f, 0.0f};  // right and bottom edge
  fTextureResource* texture = nullptr;
  uint16_t width = 0, height = 0;

  // The whole of no texture.
  void InitFull();
  // The whole of the texture, its size in pixels (0 x 0 without one).
  void InitFromTexture(fTextureResource* data);
  // The pixel rectangle (x0, y0)-(x1, y1); W and H above 0 replace the
  // texture's size (1 x 1 without a texture) in the coordinates. A rectangle
  // given right-to-left or bottom-to-top mirrors the picture.
  TextureRegion& SetFromPixelRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, fTextureResource* data, int32_t w,
                                  int32_t h);
  // Only the coordinates of SetFromPixelRect.
  void SetUVsFromPixels(int32_t x0, int32_t y0, int32_t x1, int32_t y1, fTextureResource* data, int32_t w, int32_t h);
  void Assign(const TextureRegion& other) { *this = other; }
};
