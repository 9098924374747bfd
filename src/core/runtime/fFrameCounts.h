// Counts of work the running game did, kept for headless checks: each module
// adds to its own count where the work happens (a skinning job run, a shadow
// map drawn, a movie frame shown), and the program writes every count to its
// step log when it ends. Adding is one relaxed atomic add, safe from any
// thread; nothing reads the counts in a normal run.
#pragma once
#include <cstdint>

enum fFrameCount : uint32_t {
  kCountSkinningJobs,
  kCountShadowMaps,
  kCountLandscapePieces,
  kCountWaterDraws,
  kCountVolumeBodyDraws,
  kCountSceneryDraws,
  kCountModelDraws,
  kCountClothSteps,
  kCountTrail3DDraws,
  kCountBloomModelDraws,
  kCountSnowDraws,
  kCountParticleDraws,
  kCountMovieFramesDecoded,
  kCountMovieFramesShown,
  kCountViewsDrawn,
  kFrameCountTotal
};

void fFrameCountAdd(fFrameCount which, uint32_t n = 1);
uint64_t fFrameCountGet(fFrameCount which);
// The count's name as the step log writes it ("SkinningJobs").
const char* fFrameCountName(fFrameCount which);
void fFrameCountResetAll();
