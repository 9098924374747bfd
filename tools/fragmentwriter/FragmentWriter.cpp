// Render resource test data (see the header).
#include "tools/fragmentwriter/FragmentWriter.h"

#include <cstring>

namespace fragmentwriter {

namespace {
void Put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

struct FormatShape {
  uint32_t bw, bh, bytes;
};
FormatShape Shape(uint32_t format) {
  if (format >= 97 && format <= 105) return {2, 2, format == 97 || format == 98 ? 8u : 16u};
  if (format == 95) return {0, 0, 1};  // L8un_In8
  return {0, 0, 4};
}
}  // namespace

Bytes TextureHeader(const Texture& t) {
  Bytes b;
  Put16(b, uint16_t((t.format & 0xFF) | (t.levels & 15) << 8 | (t.kind & 3) << 12));
  Put16(b, 0);
  Put16(b, t.width);
  Put16(b, t.height);
  b.resize(64, 0);
  return b;
}

Bytes LevelStream(const Texture& t) {
  Bytes b;
  const FormatShape s = Shape(t.format);
  const uint32_t faces = t.kind == 3 ? 6 : 1, height = t.kind == 3 ? t.width : t.height;
  for (uint32_t k = 0; k < t.levels; ++k)
    for (uint32_t f = 0; f < faces; ++f) {
      uint32_t wide = (t.width >> k) >> s.bw, rows = (height >> k) >> s.bh;
      wide = wide ? wide : 1, rows = rows ? rows : 1;
      uint32_t row = wide * s.bytes < 4 ? 4 : wide * s.bytes;
      b.insert(b.end(), size_t(row) * rows, uint8_t(k * faces + f));
    }
  return b;
}

Bytes Float(float v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}
Bytes Floats(const std::vector<float>& v) {
  Bytes b(v.size() * 4);
  if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
  return b;
}
Bytes Int(uint32_t v) {
  Bytes b;
  Put32(b, v);
  return b;
}

Bytes MaterialData(const Material& m) {
  Bytes values, names;
  auto name = [&](const std::string& s) {
    uint32_t at = uint32_t(names.size());
    names.insert(names.end(), s.begin(), s.end());
    names.push_back(0);
    return at;
  };
  name(m.effect);
  name(m.materialName);
  Bytes textures, parameters;
  for (const MaterialTexture& t : m.textures) Put32(textures, name(t.name)), Put32(textures, t.kind), Put32(textures, t.value);
  for (const MaterialParameter& p : m.parameters) {
    Put32(parameters, name(p.name)), Put32(parameters, p.kind), Put32(parameters, uint32_t(values.size()));
    values.insert(values.end(), p.value.begin(), p.value.end());
  }
  Bytes b;
  const uint32_t v = 16, t = v + uint32_t(values.size()), p = t + uint32_t(textures.size()),
                 n = p + uint32_t(parameters.size());
  Put32(b, v), Put32(b, t), Put32(b, p), Put32(b, n);
  for (const Bytes* part : {&values, &textures, &parameters, &names}) b.insert(b.end(), part->begin(), part->end());
  return b;
}

overlaywriter::Overlay RenderOverlay(const std::vector<Texture>& textures, const std::vector<Material>& materials,
                                     const std::vector<Bytes>& data) {
  using namespace overlaywriter;
  Overlay o;
  o.types = {{"VRAX:Texture:tex", 2}, {"VRAX:FragmentMaterial:fgm", 2}};
  Part p;
  p.name = "main";
  p.isStatic = true;
  Group blocks{4, {}};
  // Blocks: texture headers, material records, then the non-empty tables.
  for (uint32_t i = 0; i < textures.size(); ++i) {
    o.symbols.push_back({textures[i].name, 0, 0});
    blocks.blocks.push_back(Block{TextureHeader(textures[i]), 0});
    p.definitions.push_back({i, i, 0});
    p.typeGroups.push_back(TypeGroup{i, 0, {Entry{0, textures[i].pixels}}});
  }
  const uint32_t firstRecord = uint32_t(textures.size());
  for (uint32_t m = 0; m < materials.size(); ++m) {
    const Material& mat = materials[m];
    Bytes record(40, 0);
    Set32(record, 0, uint32_t(mat.textures.size()));
    Set32(record, 4, uint32_t(mat.parameters.size()));
    const uint32_t symbol = firstRecord + m;
    o.symbols.push_back({mat.name, 1, 0});
    blocks.blocks.push_back(Block{record, 0});
    p.definitions.push_back({symbol, firstRecord + m, 0});
    Bytes block = m < data.size() && !data[m].empty() ? data[m] : MaterialData(mat);
    if (mat.emptyBlock) block.clear();
    p.typeGroups.push_back(TypeGroup{symbol, 0, {Entry{0, block}}});
  }
  for (uint32_t m = 0; m < materials.size(); ++m) {
    const Material& mat = materials[m];
    if (mat.table.empty()) continue;
    const uint32_t tableBlock = uint32_t(blocks.blocks.size());
    blocks.blocks.push_back(Block{Bytes(mat.table.size() * 4, 0), 0});
    p.relocations.push_back({firstRecord + m, 16, tableBlock, 0});
    for (uint32_t s = 0; s < mat.table.size(); ++s)
      if (mat.table[s] >= 0) p.relocations.push_back({tableBlock, 4 * s, uint32_t(mat.table[s]), 0});
  }
  p.plainGroups = {blocks};
  o.parts = {p};
  return o;
}

}  // namespace fragmentwriter
