// The "Texture" resource type: a texture's 64-byte header is the resource's
// record; its pixel stream (every level from the top down, each level's faces
// in order, rows padded to at least 4 bytes) is the resource's one entry. The
// type creates the device texture when the entry is prepared, streams the
// levels into locked surfaces, unlocks them when the entry is built and
// releases the texture at unload. The detail level drops that many top
// levels; no policy sets it in this system, so it stays 0.
#pragma once
#include <cstdint>

#include "core/runtime/fPtr32.h"

class f3dDevice;
class f3dTexture;
class fResType;

// The record as the overlay stores it. The texture word is empty in the
// stored data and holds the kit-heap f3dTexture while the resource is loaded.
struct fTextureResource {
  uint16_t format;  // bits 0-7 f3dFormat code, 8-11 level count, 12-13 kind (1 2D, 3 cube)
  uint16_t unused;
  uint16_t width;
  uint16_t height;  // a cube map uses the width as its edge
  fPtr32<f3dTexture> texture;
  uint8_t reserved[52];

  uint32_t FormatCode() const { return format & 0xFF; }
  uint32_t LevelCount() const { return (format >> 8) & 15; }
  uint32_t Kind() const { return (format >> 12) & 3; }
};
static_assert(sizeof(fTextureResource) == 64, "texture header");

// The detail policy: asked, per resource name, how many top levels to drop.
using fTextureDetailPolicy = uint32_t (*)(void* context, const char* name, uint32_t defaultDetail);

bool RegisterTextureType(f3dDevice* device);
void UnregisterTextureType();
fResType* TextureType();
// The header at `data` when it is a texture its loader built (the checked
// reader decides); null otherwise. For data taken from a handle or a table.
fTextureResource* LoadedTexture(const void* data);
// No policy is installed by the system; tests install one to drop levels.
void SetTextureDetailPolicy(fTextureDetailPolicy policy, void* context);

// Bytes one face of level k takes in the pixel stream.
uint64_t TextureLevelFaceBytes(uint32_t format, uint32_t width, uint32_t height, uint32_t level);
