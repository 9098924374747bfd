// CPU skinning kernels: 48 plain functions of one signature, one per
// (source: stored or work vertex) x (influences: runs or four packed) x
// (six skinned layouts) x (Motion or not), all made from one template so the
// per-vertex loop tests nothing. The job picks one through
// frModelSkinKernelTable[12 x (group - 1) + layout + 6 x motion]. A plain
// scalar skinner written from the same formulas, in the same operation order,
// gives the bytes the kernels must match exactly (tests, benchmarks).
#pragma once
#include <array>
#include <cstdint>

#include "core/runtime/fMaths.h"

// Bone palettes: 16-byte aligned rows 0-2 the axes' images, row 3 the translation.
using frModelSkinKernel = void (*)(uint8_t* output, const uint8_t* source, uint32_t count, const Matrix44* bones,
                                   const Matrix44* previousBones, const uint16_t* runCounts);

enum frModelSkinGroup : uint32_t {
  kSkinStoredRuns = 0,
  kSkinStoredPacked = 1,
  kSkinWorkRuns = 2,
  kSkinWorkPacked = 3,
};
constexpr uint32_t kSkinLayoutCount = 6;

extern const std::array<frModelSkinKernel, 48> frModelSkinKernelTable;
inline uint32_t frModelSkinKernelIndex(uint32_t group, uint32_t layout, bool motion) {
  return 12 * group + layout + (motion ? 6 : 0);
}

// Strides of the six skinned layouts (2 x tangents + colour).
struct frModelSkinStrides {
  uint8_t stored, work, output, outputMotion;
};
extern const frModelSkinStrides kSkinStrides[kSkinLayoutCount];

// Unpacks count stored vertices into 16-byte aligned work vertices.
using frModelUnpackFn = void (*)(uint8_t* work, const uint8_t* source, uint32_t count);
extern const frModelUnpackFn frModelUnpackVertices[kSkinLayoutCount];

// Adds one morph target's deltas to count work vertices and returns where its
// stream stopped. A block that reaches past the chunk is cut at its end (its
// records past the chunk are stepped over) and a block of no vertices ends the
// walk at its header; both set *damaged, which the caller reports.
using frModelMorphFn = const uint8_t* (*)(uint8_t* work, uint32_t count, const uint8_t* stream, float weight,
                                         float scale, bool* damaged);
extern const frModelMorphFn frModelApplyMorphTarget[kSkinLayoutCount];
// The bytes a morph stream of `count` vertices spans when walked in chunks of
// 256 as the job walks it; the walk stops when it would pass `limit` bytes
// (answering a value above limit). Lets a loader prove the job stays inside.
uint64_t frModelMorphStreamBytes(const uint8_t* stream, uint64_t limit, uint32_t count, uint32_t layout);

// The scalar skinner: the same contract as a kernel of (group, layout, motion).
void frModelSkinReference(uint32_t group, uint32_t layout, bool motion, uint8_t* output, const uint8_t* source,
                          uint32_t count, const Matrix44* bones, const Matrix44* previousBones,
                          const uint16_t* runCounts);

// Unit-vector and half encodings shared by kernels, reference and tests.
float frModelDecodeHalf(uint16_t half);
float frModelDecodeUnitByte(uint8_t b);
uint8_t frModelEncodeUnitLane(float v);
