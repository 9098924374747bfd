// The skinning job: one job per vertex range of a CPU-skinned part, queued on
// a render job list. A job without morph targets runs one kernel over its
// stored vertices; with targets it works in chunks of at most 256 vertices,
// unpacked into stack work vertices, morphed target by target and then
// skinned. The record is a run-time payload sized for its own morph entries.
#pragma once
#include <cstdint>

#include "core/fkernel/JobList.h"
#include "core/runtime/fMaths.h"

struct frModelPart;
struct frModelVertexLayout;

// Range record, 16 bytes in the stream's main-memory copy.
struct frModelSkinRange {
  uint32_t end;  // the range ends before this vertex of the part
  uint16_t morphSet;  // kSkinNoMorphSet: no morph targets
  uint16_t morphCount;
  uint32_t morphEntries;  // offset in the copy
  float morphScale;
};
static_assert(sizeof(frModelSkinRange) == 16, "skinning range record");
constexpr uint16_t kSkinNoMorphSet = 0xFFFF;

// Morph entry, 8 bytes in the copy.
struct frModelSkinMorphRecord {
  uint16_t target;
  uint16_t unread;
  uint32_t stream;  // the target's delta stream, offset in the copy
};
static_assert(sizeof(frModelSkinMorphRecord) == 8, "morph entry record");

// Targets lighter than this cost nothing: they are not queued.
constexpr float kSkinMorphWeightCut = 0.002f;
constexpr uint32_t kSkinChunk = 256;

struct frModelSkinMorph {
  const uint8_t* stream;  // consumed as chunks are morphed
  float weight;
};
static_assert(sizeof(frModelSkinMorph) == 2 * sizeof(void*), "a pointer and a float, padded");

struct frModelSkinJob {
  uint8_t* output;
  const uint8_t* source;
  const Matrix44* bones;
  const Matrix44* previousBones;  // null unless Motion is written
  const frModelVertexLayout* layout;
  uint32_t count;
  uint32_t morphCount;
  float morphScale;
  uint16_t runCounts[4];
  uint8_t packed;
  // morphCount entries follow the record.
  frModelSkinMorph* Morphs() { return reinterpret_cast<frModelSkinMorph*>(this + 1); }

  static void Run(frModelSkinJob* job);
  static constexpr uint32_t PayloadBytes(uint32_t morphs) {
    return uint32_t(sizeof(frModelSkinJob) + sizeof(frModelSkinMorph) * morphs);
  }
};
static_assert(sizeof(frModelSkinJob) == (5 * sizeof(void*) + 21 + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*),
              "five pointers, three words, four half-words and a byte, padded to a pointer");

// The one job type of the program ("UNNAMED"): run skins one range.
class frModelSkinJobType : public JobDescriptor {
 public:
  frModelSkinJobType() : JobDescriptor("UNNAMED") {}
  void Run(void* payload) override;
  static frModelSkinJobType* Get();
};

// What queueing one part needs of its drawn instance.
struct frModelSkinPartInput {
  const frModelPart* part;
  uint8_t* output;  // the locked output buffer at the part's byte offset
  const Matrix44* bones;
  const Matrix44* previousBones;  // null while Motion is off
  // Morph weights, null when the instance publishes none (no root, flag
  // clear, index map not valid): every range then skins without morphs.
  const float* weights;
  uint32_t weightCount;
  const uint16_t* indexMap;  // target number -> weight index, null for none
  uint32_t indexMapCount;
};
// Queues one job per range of the part on the list and commits each; answers
// the number queued. Stops (reporting) when the list has no room.
uint32_t frModelQueuePartSkinJobs(JobList* list, const frModelSkinPartInput& in);

// The run counts of the vertices [first, first + count) of a run-form part:
// what is left of each run after the first vertices, capped to count.
void frModelSliceRunCounts(const uint16_t part[4], uint32_t first, uint32_t count, uint16_t out[4]);

// A CPU-skinned part's stored vertices, ranges and morph streams checked
// against the stream's main-memory copy, and the bone indices its skinned
// vertices use against the palette its LODs give (boneLimit matrices; 0: not
// checked); null when they fit, else the field.
const char* frModelCheckSkinnedPart(const frModelPart& part, const uint8_t* copy, uint32_t copyBytes,
                                    uint32_t boneLimit);
