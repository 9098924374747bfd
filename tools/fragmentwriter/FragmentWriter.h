// Writes Texture and FragmentMaterial resources for tests and the fuzz
// corpus: a texture's 64-byte header and pixel stream, a material's 40-byte
// record, texture table and data block (values, texture entries, parameter
// entries, names), and one static-part overlay holding any number of both,
// with the material tables relocated onto the texture headers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/overlaywriter/OverlayWriter.h"

namespace fragmentwriter {

using Bytes = std::vector<uint8_t>;

struct Texture {
  std::string name;
  uint32_t format = 74;
  uint32_t levels = 1;
  uint32_t kind = 1;  // 1 2D, 3 cube
  uint16_t width = 1, height = 1;
  Bytes pixels;  // the stream entry as stored
};
Bytes TextureHeader(const Texture& t);
// A pixel stream holding every level face of the texture, each byte the
// level face's index (level x faces + face) so tests can tell them apart.
Bytes LevelStream(const Texture& t);

struct MaterialTexture {
  std::string name;
  uint32_t kind = 8;   // 8 from the texture table, else a solid colour
  uint32_t value = 0;  // table index or A8R8G8B8 colour
};
struct MaterialParameter {
  std::string name;
  uint32_t kind = 0;  // 0-3 one to four floats, 4 a matrix, 5 an integer, 6 a 32-bit value
  Bytes value;
};
struct Material {
  std::string name;   // the resource's name
  std::string effect;
  std::string materialName;
  std::vector<MaterialTexture> textures;
  std::vector<MaterialParameter> parameters;
  // Texture table slots: the index of a Texture of the overlay, or -1 for an empty slot.
  std::vector<int32_t> table;
  bool emptyBlock = false;  // a data block of 0 bytes
};
// The data block: {V, T, P, N}, values, texture entries, parameter entries, names.
Bytes MaterialData(const Material& m);
Bytes Float(float v);
Bytes Floats(const std::vector<float>& v);
Bytes Int(uint32_t v);

// A one-part overlay with the textures and materials; `data` replaces the
// material's data block where it is not empty (for damaged blocks).
overlaywriter::Overlay RenderOverlay(const std::vector<Texture>& textures, const std::vector<Material>& materials,
                                     const std::vector<Bytes>& data = {});

}  // namespace fragmentwriter
