// The Hitcheck2D resource ("QK2K", "Hitcheck2D", 2): a level's static 2D
// collision polygons as one loaded block. Vertices are 16-bit quantised over
// the level's bounding box and shared by all polygons through a list of
// signed 16-bit indices. The block comes from a file, so Hitcheck2DCheck vets
// every count, address word and index before anything reads it. The arrays
// may lie at any byte (nothing pads them): they are read with Load, never
// through a typed pointer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/runtime/fPtr32.h"

class fResHandle;
class fResRecordReader;
class fResType;

struct Hitcheck2DVertex {
  uint16_t x, y;
};
static_assert(sizeof(Hitcheck2DVertex) == 4, "hitcheck vertex");

struct Hitcheck2DData {
  float minX, minY, maxX, maxY;
  uint32_t unused;
  uint32_t polygonCount;
  fPtr32<const Hitcheck2DVertex> vertices;
  fPtr32<const uint32_t> tags;
  fPtr32<const uint32_t> vertexCounts;
  fPtr32<const int16_t> indices;

  // The world position of a quantised coordinate on one axis: 0 lands on
  // min, 65535 on max (product, then quotient, then sum, in f32).
  static float Dequantise(uint16_t q, float min, float max);
};
static_assert(sizeof(Hitcheck2DData) == 40, "hitcheck header");

// Whether the reader's record is whole, readable geometry: bounds within the
// physics range whose box holds an area (max above min on both axes), a
// word-aligned header, the tag, count, index and vertex arrays each inside a
// loaded block (at any byte), and every index non-negative and inside the
// vertex array. With a name, a bad block is reported under it as any damaged
// resource is (a "Runtime Error" box in a window, the log).
bool Hitcheck2DCheck(const fResRecordReader& reader, const char* name);
// The same for a block of `extent` bytes the caller holds.
bool Hitcheck2DCheck(const void* block, size_t extent, const char* name);
// The data of a bound handle once vetted; null (reported) for a bad block.
const Hitcheck2DData* Hitcheck2DFromHandle(const fResHandle& handle);
// Reports vetted geometry of which no polygon became ground, where its level
// has no other, as damage the way a bad block is.
void Hitcheck2DReportNoGround(const fResHandle& handle);

// The counted registrar of the type (start-up and shut-down).
void RegisterHitcheck2DType();
void UnregisterHitcheck2DType();
fResType* Hitcheck2DType();
