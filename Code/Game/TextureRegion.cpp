// Texture regions (see the header): coordinates are products with the
// reciprocal of the size used, so equal inputs give equal floats everywhere.
#include "Code/Game/TextureRegion.h"

#include <cstdlib>

#include "core/fFragment/fTextureResource.h"

void TextureRegion::InitFull() {
  uvMin = {0.0f, 1.0f};
  uvMax = {1.0f, 0.0f};
  texture = nullptr;
  width = height = 0;
}

void TextureRegion::InitFromTexture(fTextureResource* data) {
  InitFull();
  texture = data;
  if (data) {
    width = data->width;
    height = data->height;
  }
}

void TextureRegion::SetUVsFromPixels(int32_t x0, int32_t y0, int32_t x1, int32_t y1, fTextureResource* data,
                                     int32_t w, int32_t h) {
  float sizeX = data ? float(data->width) : 1.0f;
  float sizeY = data ? float(data->height) : 1.0f;
  if (w > 0) sizeX = float(w);
  if (h > 0) sizeY = float(h);
  const float rx = 1.0f / sizeX, ry = 1.0f / sizeY;
  uvMin = {float(x0) * rx, (sizeY - float(y0)) * ry};
  uvMax = {float(x1) * rx, (sizeY - float(y1)) * ry};
}

TextureRegion& TextureRegion::SetFromPixelRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                               fTextureResource* data, int32_t w, int32_t h) {
  // 64-bit: the difference of two far-apart 32-bit corners does not fit 32 bits.
  width = uint16_t(std::llabs(int64_t(x1) - int64_t(x0)));
  height = uint16_t(std::llabs(int64_t(y1) - int64_t(y0)));
  texture = data;
  SetUVsFromPixels(x0, y0, x1, y1, data, w, h);
  return *this;
}
