// Skinning jobs. Queueing copies what a range needs into the job's payload
// (kit pointers, the part's run counts, the morph targets heavy enough to
// matter); running consumes that copy: the morph stream positions and the
// run counts advance chunk by chunk, so each job touches only its own output.
#include "res/frmodel/frModelSkinJob.h"

#include <algorithm>
#include <cstring>

#include "core/fres/fResRecordReader.h"
#include "core/runtime/fFrameCounts.h"
#include "core/runtime/fReport.h"
#include "res/frmodel/frModelData.h"
#include "res/frmodel/frModelSkin.h"
#include "res/frmodel/frModelVertexLayout.h"

namespace {

template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Takes n vertices off the run counts, first runs first.
void ConsumeRuns(uint16_t runs[4], uint32_t n) {
  for (int k = 0; k < 4 && n > 0; ++k) {
    if (runs[k] < n) {
      n -= runs[k];
      runs[k] = 0;
    } else {
      runs[k] = uint16_t(runs[k] - n);
      n = 0;
    }
  }
}

}  // namespace

void frModelSliceRunCounts(const uint16_t part[4], uint32_t first, uint32_t count, uint16_t out[4]) {
  std::memcpy(out, part, 4 * sizeof(uint16_t));
  ConsumeRuns(out, first);
  for (int k = 0; k < 4; ++k) {
    if (out[k] > count) out[k] = uint16_t(count);
    count -= out[k];
  }
}

void frModelSkinJob::Run(frModelSkinJob* job) {
  fFrameCountAdd(kCountSkinningJobs);
  const uint32_t layout = job->layout->skinLayout;
  const frModelSkinStrides& strides = kSkinStrides[layout];
  const bool motion = job->previousBones != nullptr;
  const bool work = job->morphCount > 0;
  const uint32_t group = (work ? kSkinWorkRuns : kSkinStoredRuns) + (job->packed ? 1 : 0);
  const frModelSkinKernel kernel = frModelSkinKernelTable[frModelSkinKernelIndex(group, layout, motion)];
  if (!work) {
    kernel(job->output, job->source, job->count, job->bones, job->previousBones, job->runCounts);
    return;
  }
  alignas(64) uint8_t scratch[kSkinChunk * 64];
  const uint32_t outStride = motion ? strides.outputMotion : strides.output;
  const uint8_t* source = job->source;
  uint8_t* output = job->output;
  frModelSkinMorph* morphs = job->Morphs();
  bool damaged = false;
  for (uint32_t left = job->count; left > 0;) {
    const uint32_t n = left < kSkinChunk ? left : kSkinChunk;
    frModelUnpackVertices[layout](scratch, source, n);
    source += n * strides.stored;
    for (uint32_t m = 0; m < job->morphCount; ++m)
      morphs[m].stream =
          frModelApplyMorphTarget[layout](scratch, n, morphs[m].stream, morphs[m].weight, job->morphScale, &damaged);
    kernel(output, scratch, n, job->bones, job->previousBones, job->runCounts);
    output += n * outStride;
    ConsumeRuns(job->runCounts, n);
    left -= n;
  }
  if (damaged)
    fERROR("frModel", "Skinning a range of %u vertices: a morph block reaches past its 256-vertex chunk or covers none",
           job->count);
}

void frModelSkinJobType::Run(void* payload) {
  if (payload) frModelSkinJob::Run(static_cast<frModelSkinJob*>(payload));
}

frModelSkinJobType* frModelSkinJobType::Get() {
  static frModelSkinJobType type;
  return &type;
}

uint32_t frModelQueuePartSkinJobs(JobList* list, const frModelSkinPartInput& in) {
  const frModelPart& part = *in.part;
  const frModelVertexLayout* layout = part.layout.Get();
  const frModelStream* stream = part.stream.Get();
  const uint8_t* copy = stream ? stream->cpu.Get() : nullptr;
  if (part.Mode() != 2 || !layout || layout->skinLayout >= kSkinLayoutCount || !copy || !in.output) return 0;
  const uint32_t storedStride = layout->storedStride;
  const uint32_t outStride = in.previousBones ? layout->outputStrideMotion : layout->outputStride;
  uint32_t queued = 0, start = 0;
  for (uint32_t r = 0; r < part.rangeCount; ++r) {
    const auto range = Load<frModelSkinRange>(copy + part.rangeTable + 16ull * r);
    const uint32_t count = range.end - start;
    const bool morphs = range.morphSet != kSkinNoMorphSet && in.weights;
    auto* job = static_cast<frModelSkinJob*>(
        list->AddJob(frModelSkinJobType::Get(), frModelSkinJob::PayloadBytes(morphs ? range.morphCount : 0), 0));
    if (!job) {
      fERROR("frModel", "Skinning: the job list has no room for range %u of a part", r);
      return queued;
    }
    job->output = in.output + uint64_t(start) * outStride;
    job->source = copy + part.skinSource + uint64_t(start) * storedStride;
    job->bones = in.bones;
    job->previousBones = in.previousBones;
    job->layout = layout;
    job->count = count;
    job->morphScale = range.morphScale;
    // A run-form part of several ranges: each range gets the runs of its own slice.
    if (part.rangeCount == 1) std::memcpy(job->runCounts, part.runCounts, sizeof job->runCounts);
    else frModelSliceRunCounts(part.runCounts, start, count, job->runCounts);
    job->packed = part.packedInfluences ? 1 : 0;
    uint32_t used = 0;
    for (uint32_t e = 0; morphs && e < range.morphCount; ++e) {
      const auto entry = Load<frModelSkinMorphRecord>(copy + range.morphEntries + 8ull * e);
      uint32_t index = entry.target;
      if (in.indexMap) index = entry.target < in.indexMapCount ? in.indexMap[entry.target] : 0xFFFFu;
      if (index == 0xFFFFu || index >= in.weightCount) continue;
      const float weight = in.weights[index];
      if (!(weight >= kSkinMorphWeightCut)) continue;
      job->Morphs()[used++] = {copy + entry.stream, weight};
    }
    job->morphCount = used;
    list->CommitSized(frModelSkinJob::PayloadBytes(used));
    ++queued;
    start = range.end;
  }
  return queued;
}

const char* frModelCheckSkinnedPart(const frModelPart& part, const uint8_t* copy, uint32_t copyBytes,
                                    uint32_t boneLimit) {
  const frModelVertexLayout* layout = part.layout.Get();
  if (part.Mode() != 2 || !layout || layout->skinLayout >= kSkinLayoutCount) return nullptr;
  if (part.rangeCount == 0) return nullptr;  // nothing is ever skinned
  // Every read of the copy goes through a span over it.
  const fResSpan held{copy, copy ? copyBytes : 0u};
  fResSpan vertices, ranges;
  if (!held.Sub(part.skinSource, uint64_t(layout->storedStride) * part.vertexCount, 1, &vertices))
    return "a part's stored skinning vertices";
  if (!held.Sub(part.rangeTable, 16ull * part.rangeCount, 1, &ranges)) return "a part's ranges";
  uint32_t start = 0;
  for (uint32_t r = 0; r < part.rangeCount; ++r) {
    const auto range = Load<frModelSkinRange>(static_cast<const uint8_t*>(ranges.Element(r, 16)));
    if (range.end < start || range.end > part.vertexCount) return "a part's range ends";
    if (range.morphSet != kSkinNoMorphSet) {
      fResSpan entries;
      if (!held.Sub(range.morphEntries, 8ull * range.morphCount, 1, &entries))
        return "a range's morph entries";
      for (uint32_t e = 0; e < range.morphCount; ++e) {
        const auto entry = Load<frModelSkinMorphRecord>(static_cast<const uint8_t*>(entries.Element(e, 8)));
        fResSpan deltas;
        if (!held.Sub(entry.stream, held.size - std::min<uint64_t>(entry.stream, held.size), 1, &deltas))
          return "a morph target's deltas";
        if (frModelMorphStreamBytes(deltas.data, deltas.size, range.end - start, layout->skinLayout) > deltas.size)
          return "a morph target's deltas";
      }
    }
    start = range.end;
  }
  // The kernels index the palette with the influences they read: the first k
  // of a vertex in the k-influence run, all four on the packed form.
  if (boneLimit) {
    const uint32_t stride = layout->storedStride;
    uint32_t runEnd[4], end = 0;
    for (int k = 0; k < 4; ++k) runEnd[k] = end += part.runCounts[k];
    for (uint32_t v = 0, k = 0; v < start; ++v) {
      if (!part.packedInfluences) {
        while (k < 4 && v >= runEnd[k]) ++k;
        if (k == 4) break;
      }
      const auto* indices = static_cast<const uint8_t*>(vertices.Element(v, stride));
      const uint32_t used = part.packedInfluences ? 4 : k + 1;
      for (uint32_t j = 0; j < used; ++j)
        if (indices[j] >= boneLimit) return "a skinned vertex's bone index";
    }
  }
  return nullptr;
}
