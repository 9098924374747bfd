// Writes the render fuzz target's seeds into a folder: textures (a byte
// below 96, the header's first 8 bytes, the level stream) and materials (a
// byte from 128 with table slot bits, the two counts, the data block; one
// with its entries at 2 mod 4) made by the fragment writer; irradiance
// volumes (a byte from 96 to 127 with the count of their entries, the
// entries' u32 ids, the block in the addressed-block input form; two with
// their arrays at odd places) made by the overlay writer.
//   renderfuzz_seeds FOLDER
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tools/fragmentwriter/FragmentWriter.h"
#include "tools/overlaywriter/VolumeOverlay.h"

using namespace fragmentwriter;

namespace {

bool Write(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

Bytes TextureSeed(const Texture& t) {
  Bytes b{0};
  Bytes header = TextureHeader(t);
  b.insert(b.end(), header.begin(), header.begin() + 8);
  Bytes levels = LevelStream(t);
  b.insert(b.end(), levels.begin(), levels.end());
  return b;
}

Bytes MaterialSeed(const Material& m, uint8_t slots) {
  Bytes b{uint8_t(128 | slots)};
  for (uint32_t v : {uint32_t(m.textures.size()), uint32_t(m.parameters.size())})
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  Bytes block = MaterialData(m);
  b.insert(b.end(), block.begin(), block.end());
  return b;
}

// The volume with entries of the ids `ids` (one to four).
Bytes VolumeSeed(const overlaywriter::AddressedBlock& block, const std::vector<uint32_t>& ids = {0}) {
  Bytes b{uint8_t(96 + ids.size() - 1)};
  for (uint32_t id : ids)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(id >> (8 * i)));
  const Bytes input = overlaywriter::AddressedBlockFuzzInput(block);
  b.insert(b.end(), input.begin(), input.end());
  return b;
}

template <typename T>
void Put(Bytes& b, size_t at, T v) {
  if (b.size() < at + sizeof v) b.resize(at + sizeof v);
  std::memcpy(b.data() + at, &v, sizeof v);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: renderfuzz_seeds FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  bool ok = true;
  const Texture textures[] = {
      {"a", 74, 3, 1, 8, 4, {}}, {"b", 97, 4, 1, 16, 16, {}}, {"c", 74, 2, 3, 4, 4, {}}, {"d", 95, 1, 1, 1, 1, {}}};
  int n = 0;
  for (const Texture& t : textures) ok &= Write(folder + "/texture" + std::to_string(n++), TextureSeed(t));
  Material stone{"s", "Stone", "StoneMat", {{"t_detail", 8, 0}, {"t_detail", 0, 0xff00ff00}},
                 {{"c_tint", 3, Floats({1, 2, 3, 4})}, {"c_alpha", 0, Float(0.5f)}, {"pRenderLayer", 5, Int(4)}}, {}};
  Material plain{"p", "Plain", "PlainMat", {}, {}, {}};
  Material matrix{"m", "Stone", "M", {}, {{"c_tint", 4, Floats(std::vector<float>(16, 1.0f))}}, {}};
  ok &= Write(folder + "/stone_loaded", MaterialSeed(stone, 0x7F));
  ok &= Write(folder + "/stone_empty_slot", MaterialSeed(stone, 0));
  ok &= Write(folder + "/plain", MaterialSeed(plain, 0));
  ok &= Write(folder + "/matrix", MaterialSeed(matrix, 0));
  // A value of 6 bytes puts the texture and parameter entries at 2 mod 4, and
  // the integer after it at 2 mod 4 too.
  Bytes alpha = Float(0.5f);
  alpha.insert(alpha.end(), {0xEE, 0xEE});
  Material packed{"k", "Stone", "Packed", {{"t_detail", 8, 0}}, {{"c_alpha", 0, alpha}, {"pRenderLayer", 5, Int(4)}}, {}};
  ok &= Write(folder + "/packed_sections", MaterialSeed(packed, 0x7F));
  using overlaywriter::IrradianceVolumeBlock;
  using overlaywriter::VolumeBlocks;
  ok &= Write(folder + "/volume", VolumeSeed(IrradianceVolumeBlock(1)));
  const std::vector<uint32_t> orders[] = {{1, 0}, {0, 1}, {0, 0}, {1}, {0xFFFFFFFFu, 0, 2}, {2, 1}};
  for (const std::vector<uint32_t>& ids : orders) {
    std::string name = "/volume";
    for (uint32_t id : ids) name += "_" + std::to_string(id);
    ok &= Write(folder + name, VolumeSeed(IrradianceVolumeBlock(1), ids));
  }
  // Two cells along x, the second listing nothing.
  ok &= Write(folder + "/volume_two_cells", VolumeSeed(IrradianceVolumeBlock(2, [](VolumeBlocks& b) {
                Put<uint32_t>(b.counts, 4, 0);
                Put<uint32_t>(b.heads, 4, 0);
              })));
  // A box past the grid on every side, so that points outside the grid sample its edge cells.
  ok &= Write(folder + "/volume_wide_box", VolumeSeed(IrradianceVolumeBlock(1, [](VolumeBlocks& b) {
                for (int k = 0; k < 3; ++k) Put<float>(b.record, 8 + 4 * k, -2), Put<float>(b.record, 20 + 4 * k, 3);
              })));
  // The arrays packed at 1 and 2 mod 4: probes, cell arrays and lists lie at any byte.
  ok &= Write(folder + "/volume_arrays_at_1_mod_4", VolumeSeed(IrradianceVolumeBlock(1, nullptr, 1)));
  ok &= Write(folder + "/volume_arrays_at_2_mod_4", VolumeSeed(IrradianceVolumeBlock(2, nullptr, 2)));
  return ok ? 0 : 1;
}
