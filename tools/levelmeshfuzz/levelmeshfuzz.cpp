// Fuzz target for the level meshes' script input: a volume body and a water
// body are made from the input's floats (boxes, tile size, band height,
// colours, phase, style and flags) through their managers, and both of each
// one's meshes are written into arrays of exactly the sizes their counts
// give, so any write past them or any index past the vertices is caught. The
// bytes after the fixed part are a material override text for the key=value
// parser. Input: 36 floats of 4 bytes, then 4 flag bytes, then the text.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Game/GameUtility.h"
#include "Code/world/VolumeBodyManager.h"
#include "Code/world/WaterManager.h"
#include "core/runtime/StricmpStringMap.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size, at = 0;
  float Float() {
    float f = 0.0f;
    if (at + 4 <= size) std::memcpy(&f, data + at, 4);
    at += 4;
    return f;
  }
  uint32_t Word() {
    uint32_t w = 0;
    if (at + 4 <= size) std::memcpy(&w, data + at, 4);
    at += 4;
    return w;
  }
  Vec4 Point() {
    const float x = Float(), y = Float(), z = Float();
    return Vec4{x, y, z, 0.0f};
  }
};

template <class V>
void CheckIndices(const std::vector<uint16_t>& indices, const std::vector<V>& vertices) {
  for (uint16_t i : indices)
    if (i >= vertices.size()) __builtin_trap();
}

void FuzzVolumeBody(Reader& in) {
  VolumeBodyManager manager;
  const Vec4 min = in.Point(), max = in.Point();
  const int32_t id = manager.Add(min, max, "Front", "", "Top");
  manager.SetTextureTileSize(id, in.Float());
  manager.SetTilingStyle(id, int32_t(in.Word()));
  VolumeBody* body = manager.Find(id);
  body->SetFrontVertexDiffuse(f3dColour{in.Word()}, f3dColour{in.Word()}, f3dColour{in.Word()}, in.Float());
  body->SetTopVertexDiffuse(f3dColour{in.Word()}, f3dColour{in.Word()});
  body->SetBox(in.Point(), max);  // a change after creation, as ModifyVolumeBody makes
  std::vector<VolumeBodyVertex> front(VolumeBody::kFrontVertices);
  std::vector<uint16_t> frontIndices(VolumeBody::kFrontIndices);
  body->FillFront(front.data(), frontIndices.data());
  CheckIndices(frontIndices, front);
  const uint32_t tiles = body->TopTiles();
  if (tiles > VolumeBody::kMaxTopTiles) __builtin_trap();
  std::vector<VolumeBodyVertex> top(4 * size_t(tiles));
  std::vector<uint16_t> topIndices(6 * size_t(tiles));
  body->FillTop(top.data(), topIndices.data(), tiles);
  CheckIndices(topIndices, top);
}

void FuzzWaterBody(Reader& in, uint8_t flags) {
  WaterManager manager;
  const Vec4 min = in.Point(), max = in.Point();
  const int32_t id = manager.AddBody(min, max);
  manager.ModifyBody(id, in.Point(), in.Point(), flags & 1);
  manager.SetCursedWater(flags & 2);
  manager.SetPhase(in.Float());
  manager.Advance(in.Float());
  WaterRecord* body = manager.Find(id);
  const WaterGrid grid = body->Grid();
  if (grid.StripVertices() > kLevelMeshMaxVertices || grid.SurfaceVertices() > kLevelMeshMaxVertices)
    __builtin_trap();
  std::vector<WaterVertex> strip(grid.StripVertices()), surface(grid.SurfaceVertices());
  std::vector<uint16_t> stripIndices(grid.StripIndices()), surfaceIndices(grid.SurfaceIndices());
  body->FillStrip(grid, manager.Phase(), manager.Cursed(), strip.data(), stripIndices.data());
  body->FillSurface(grid, manager.Phase(), manager.Cursed(), surface.data(), surfaceIndices.data());
  CheckIndices(stripIndices, strip);
  CheckIndices(surfaceIndices, surface);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kFixed = 36 * 4 + 4;
  Reader in{data, size};
  FuzzVolumeBody(in);
  in.at = 18 * 4;
  const uint8_t flags = size > 36 * 4 ? data[36 * 4] : 0;
  FuzzWaterBody(in, flags);
  if (size > kFixed) {
    StricmpStringMap map;
    ParseKeyValueList(fString(std::string(reinterpret_cast<const char*>(data + kFixed), size - kFixed).c_str()), map);
  }
  return 0;
}
