// The Hitcheck2D resource (see the header).
#include "Code/world/Hitcheck2D.h"

#include <cmath>

#include "Code/Game/GameDataResourceType.h"
#include "Code/world/PhysicsWorld.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResSymbolSource.h"
#include "core/runtime/fReport.h"

float Hitcheck2DData::Dequantise(uint16_t q, float min, float max) {
  const float extent = max - min;
  const float scaled = float(q) * extent;
  const float unit = scaled / 65535.0f;
  return unit + min;
}

namespace {

struct BlockBounds {
  uint64_t begin, end;  // address words

  // Whether `count` records of `size` bytes at the word lie inside, aligned.
  bool Holds(uint32_t word, uint64_t count, uint64_t size, uint32_t align) const {
    if (count == 0) return true;
    return word >= begin && word <= end && word % align == 0 && count * size <= end - word;
  }
};

bool Bad(const char* name, const char* what) {
  if (name)
    ReportMessage(kReportError, PhysicsReportChannel(),
                  TempFormat("Hitcheck2D \"%s\" is damaged: %s", name, what), "Physics", 0, __FILE__, __LINE__,
                  __func__);
  return false;
}

}  // namespace

bool Hitcheck2DCheck(const void* block, size_t extent, const char* name) {
  if (!block || extent < sizeof(Hitcheck2DData)) return Bad(name, "shorter than its header");
  if (fAddressWord(block) % 4 != 0) return Bad(name, "its header is not word-aligned");
  const BlockBounds in{fAddressWord(block), uint64_t(fAddressWord(block)) + extent};
  const auto* data = static_cast<const Hitcheck2DData*>(block);
  // NaN fails every comparison.
  const auto inRange = [](float v) { return std::fabs(v) <= PhysicsWorld::kMaxCoordinate; };
  if (!inRange(data->minX) || !inRange(data->minY) || !inRange(data->maxX) || !inRange(data->maxY))
    return Bad(name, "its bounds are not finite numbers within the physics range");
  const uint64_t polygons = data->polygonCount;
  if (!in.Holds(data->tags.Word(), polygons, 4, 4)) return Bad(name, "tags outside the block");
  if (!in.Holds(data->vertexCounts.Word(), polygons, 4, 4)) return Bad(name, "vertex counts outside the block");
  uint64_t indexCount = 0;
  for (uint64_t k = 0; k < polygons; ++k) {
    indexCount += data->vertexCounts.Get()[k];
    if (indexCount * 2 > extent) return Bad(name, "vertex counts larger than the block");
  }
  if (!in.Holds(data->indices.Word(), indexCount, 2, 2)) return Bad(name, "vertex indices outside the block");
  // The vertex array has no count of its own: every index must land inside
  // the block.
  uint64_t vertexCount = 0;
  for (uint64_t j = 0; j < indexCount; ++j) {
    const int16_t index = data->indices.Get()[j];
    if (index < 0) return Bad(name, "a negative vertex index");
    if (uint64_t(index) + 1 > vertexCount) vertexCount = uint64_t(index) + 1;
  }
  if (!in.Holds(data->vertices.Word(), vertexCount, sizeof(Hitcheck2DVertex), 2))
    return Bad(name, "a vertex index outside the vertex array");
  return true;
}

const Hitcheck2DData* Hitcheck2DFromHandle(const fResHandle& handle) {
  const void* block = handle.Data();
  if (!block) return nullptr;
  const int64_t extent = handle.Source() ? handle.Source()->DataExtent(handle.Record()) : -1;
  if (extent < 0) {
    Bad(handle.Name().CStr(), "its size is unknown");
    return nullptr;
  }
  if (!Hitcheck2DCheck(block, size_t(extent), handle.Name().CStr())) return nullptr;
  return static_cast<const Hitcheck2DData*>(block);
}

void RegisterHitcheck2DType() { fResKitTypeStart(kResTypeHitcheck2D, &MakeGameDataResourceType); }
void UnregisterHitcheck2DType() { fResKitTypeStop(kResTypeHitcheck2D); }
fResType* Hitcheck2DType() { return fResKitTypeGet(kResTypeHitcheck2D); }
