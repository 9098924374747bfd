// Hitcheck2D blocks (see the header). Empty arrays keep a null word.
#include "tools/overlaywriter/Hitcheck2DBlock.h"

#include <cstring>

namespace overlaywriter {

namespace {
template <class T> void Put(std::vector<uint8_t> &data, uint32_t at, T value) {
  std::memcpy(data.data() + at, &value, sizeof value);
}

uint32_t Reserve(std::vector<uint8_t> &data, size_t bytes) {
  const uint32_t at = uint32_t(data.size());
  data.resize(at + ((bytes + 3) & ~size_t(3)));
  return at;
}
} // namespace

Hitcheck2DBlock BuildHitcheck2DBlock(const Hitcheck2DDesc &d) {
  Hitcheck2DBlock out;
  std::vector<uint8_t> &data = out.data;
  const uint32_t header = Reserve(data, 40);
  Put(data, header + 0, d.minX);
  Put(data, header + 4, d.minY);
  Put(data, header + 8, d.maxX);
  Put(data, header + 12, d.maxY);
  Put(data, header + 20, uint32_t(d.polygons.size()));
  const uint32_t vertices = Reserve(data, 4 * d.vertices.size());
  for (size_t i = 0; i < d.vertices.size(); ++i) {
    Put(data, vertices + uint32_t(4 * i), d.vertices[i].first);
    Put(data, vertices + uint32_t(4 * i + 2), d.vertices[i].second);
  }
  const uint32_t tags = Reserve(data, 4 * d.polygons.size());
  const uint32_t counts = Reserve(data, 4 * d.polygons.size());
  size_t indexCount = 0;
  for (size_t k = 0; k < d.polygons.size(); ++k) {
    Put(data, tags + uint32_t(4 * k), d.polygons[k].tag);
    Put(data, counts + uint32_t(4 * k), uint32_t(d.polygons[k].indices.size()));
    indexCount += d.polygons[k].indices.size();
  }
  const uint32_t indices = Reserve(data, 2 * indexCount);
  uint32_t at = indices;
  for (const Hitcheck2DPolygonDesc &p : d.polygons)
    for (int16_t i : p.indices) {
      Put(data, at, i);
      at += 2;
    }
  if (!d.vertices.empty())
    out.words.push_back({header + 24, vertices});
  if (!d.polygons.empty()) {
    out.words.push_back({header + 28, tags});
    out.words.push_back({header + 32, counts});
  }
  if (indexCount)
    out.words.push_back({header + 36, indices});
  return out;
}

Overlay Hitcheck2DOverlay(const std::vector<Hitcheck2DDesc> &blocks) {
  std::vector<std::pair<std::string, AddressedBlock>> named;
  for (const Hitcheck2DDesc &d : blocks)
    named.push_back({d.name, BuildHitcheck2DBlock(d)});
  return AddressedBlockOverlay({"QK2K:Hitcheck2D:Hitcheck2D", 2}, named);
}

} // namespace overlaywriter
