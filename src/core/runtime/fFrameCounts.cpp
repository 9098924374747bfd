// The game's work counts: one atomic word each.
#include "core/runtime/fFrameCounts.h"

#include <atomic>

namespace {

std::atomic<uint64_t> g_counts[kFrameCountTotal];

const char* const kNames[kFrameCountTotal] = {
    "SkinningJobs",   "ShadowMaps",     "LandscapePieces", "WaterDraws",          "VolumeBodyDraws",
    "SceneryDraws",   "ModelDraws",     "ClothSteps",      "Trail3DDraws",        "BloomModelDraws",
    "SnowDraws",      "ParticleDraws",  "MovieFramesDecoded", "MovieFramesShown", "ViewsDrawn",
};

}  // namespace

void fFrameCountAdd(fFrameCount which, uint32_t n) {
  if (which < kFrameCountTotal) g_counts[which].fetch_add(n, std::memory_order_relaxed);
}

uint64_t fFrameCountGet(fFrameCount which) {
  return which < kFrameCountTotal ? g_counts[which].load(std::memory_order_relaxed) : 0;
}

const char* fFrameCountName(fFrameCount which) { return which < kFrameCountTotal ? kNames[which] : ""; }

void fFrameCountResetAll() {
  for (auto& count : g_counts) count.store(0, std::memory_order_relaxed);
}
