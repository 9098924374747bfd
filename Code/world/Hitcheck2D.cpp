// The Hitcheck2D resource (see the header).
#include "Code/world/Hitcheck2D.h"

#include <cmath>

#include "Code/Game/GameDataResourceType.h"
#include "Code/world/PhysicsWorld.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResRecordReader.h"
#include "core/fres/fResSymbolSource.h"
#include "core/runtime/fReport.h"

float Hitcheck2DData::Dequantise(uint16_t q, float min, float max) {
  const float extent = max - min;
  const float scaled = float(q) * extent;
  const float unit = scaled / 65535.0f;
  return unit + min;
}

namespace {

// Reported as any damaged resource is (a box in a window, the log): the
// physics channel would show the player nothing.
bool Bad(const char* name, const char* what) {
  if (name) fERROR("Hitcheck2D", "Hitcheck2D \"%s\" is damaged: %s", name, what);
  return false;
}

}  // namespace

bool Hitcheck2DCheck(const fResRecordReader& r, const char* name) {
  const auto* data = r.Record<Hitcheck2DData>();
  if (!data) return Bad(name, "shorter than its header");
  // A resource's data address keeps its two low bits clear (they are its
  // symbol's state flags), so the header is word-aligned; the arrays it names
  // may lie at any byte and are read through copies.
  if (fAddressWord(data) % 4 != 0) return Bad(name, "its header is not word-aligned");
  // NaN fails every comparison.
  const auto inRange = [](float v) { return std::fabs(v) <= PhysicsWorld::kMaxCoordinate; };
  if (!inRange(data->minX) || !inRange(data->minY) || !inRange(data->maxX) || !inRange(data->maxY))
    return Bad(name, "its bounds are not finite numbers within the physics range");
  // Every vertex is placed inside the box: one without area folds the
  // polygons onto a line or a point.
  if (!(data->maxX > data->minX && data->maxY > data->minY)) return Bad(name, "its bounds hold no area");
  const uint64_t polygons = data->polygonCount;
  fResSpan tags, counts, indices, vertices;
  if (!r.Range(offsetof(Hitcheck2DData, tags), polygons, 4, &tags)) return Bad(name, "tags outside the block");
  if (!r.Range(offsetof(Hitcheck2DData, vertexCounts), polygons, 4, &counts))
    return Bad(name, "vertex counts outside the block");
  uint64_t indexCount = 0;
  for (uint64_t k = 0; k < polygons; ++k) {
    uint32_t count = 0;
    counts.Load(k, &count);
    indexCount += count;
  }
  if (!r.Range(offsetof(Hitcheck2DData, indices), indexCount, 2, &indices))
    return Bad(name, "vertex indices outside the block");
  // The vertex array has no count of its own: every index must land inside
  // the block.
  uint64_t vertexCount = 0;
  for (uint64_t j = 0; j < indexCount; ++j) {
    int16_t index = 0;
    indices.Load(j, &index);
    if (index < 0) return Bad(name, "a negative vertex index");
    if (uint64_t(index) + 1 > vertexCount) vertexCount = uint64_t(index) + 1;
  }
  if (!r.Range(offsetof(Hitcheck2DData, vertices), vertexCount, sizeof(Hitcheck2DVertex), &vertices))
    return Bad(name, "a vertex index outside the vertex array");
  return true;
}

bool Hitcheck2DCheck(const void* block, size_t extent, const char* name) {
  if (!block) return Bad(name, "shorter than its header");
  return Hitcheck2DCheck(fResRecordReader(block, extent), name);
}

const Hitcheck2DData* Hitcheck2DFromHandle(const fResHandle& handle) {
  const void* block = handle.Data();
  if (!block) return nullptr;
  const fResRecordReader reader = fResRecordReader::Loaded(block);
  if (!reader.Valid()) {
    Bad(handle.Name().CStr(), "its size is unknown");
    return nullptr;
  }
  if (!Hitcheck2DCheck(reader, handle.Name().CStr())) return nullptr;
  return static_cast<const Hitcheck2DData*>(block);
}

void Hitcheck2DReportNoGround(const fResHandle& handle) {
  const auto* data = static_cast<const Hitcheck2DData*>(handle.Data());
  if (!data) return;
  Bad(handle.Name().CStr(), data->polygonCount == 0 ? "it holds no polygon" : "none of its polygons makes a shape");
}

void RegisterHitcheck2DType() { fResKitTypeStart(kResTypeHitcheck2D, &MakeGameDataResourceType); }
void UnregisterHitcheck2DType() { fResKitTypeStop(kResTypeHitcheck2D); }
fResType* Hitcheck2DType() { return fResKitTypeGet(kResTypeHitcheck2D); }
