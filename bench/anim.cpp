// One animation frame of 200 playback nodes on 60-bone compressed clips:
// every node advanced and pointed at its key pair, the frame's new blocks
// decoded by the block cache, and every bone's rotation and translation
// sampled and blended. Target: at most 1.5 ms per frame on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "core/runtime/fMemory.h"
#include "res/franim/frAnimBlockCache.h"
#include "res/franim/frAnimSourceSampling.h"
#include "tools/animwriter/AnimBlockEncoder.h"

namespace {

constexpr uint32_t kBones = 60, kNodes = 200, kKeys = 300, kClips = 4;

struct Scene {
  std::vector<AnimBlockTable*> tables;
  std::vector<AnimationClip*> clips;
  std::vector<frAnimPlaybackNode*> nodes;
  frAnimBlockCache* cache = nullptr;

  Scene() {
    cache = frAnimBlockCacheCreate();
    cache->Init(0x80000);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1, 1);
    for (uint32_t c = 0; c < kClips; ++c) {
      animwriter::BlockKeys k;
      k.keyCount = kKeys, k.quality = 6, k.vectorCount = kBones, k.rotationCount = kBones;
      k.indices.assign(kBones, 0);
      k.biases = {{0, 0, 0}}, k.scales = {{1, 1, 1}};
      float phase[kBones];
      for (float& p : phase) p = u(rng) * 3;
      for (uint32_t i = 0; i < kKeys; ++i)
        for (uint32_t b = 0; b < kBones; ++b) {
          float t = phase[b] + 0.03f * i;
          k.vectors.push_back({0.5f * std::sin(t), 0.3f * std::cos(t), 0.1f});
          float h = 0.6f * std::sin(t);
          k.rotations.push_back({std::sin(h) * 0.6f, std::sin(h) * 0.8f, 0, std::cos(h)});
        }
      AnimBlockTable* table = animwriter::PlaceBlockTable(animwriter::EncodeBlockTable(k));
      auto* clip = static_cast<AnimationClip*>(MemAlloc(sizeof(AnimationClip)));
      *clip = AnimationClip{};
      clip->duration = 10, clip->keyCount = kKeys;
      clip->rotationCount = clip->translationCount = uint16_t(kBones);
      clip->motionTranslationBone = clip->motionYawBone = 255;
      clip->blockTable = table;
      clip->flags = kClipCompressed;
      tables.push_back(table);
      clips.push_back(clip);
    }
    for (uint32_t n = 0; n < kNodes; ++n) {
      frAnimPlayParams p{0x9, float(n) / kNodes, 0.8f + 0.4f * float(n % 7) / 7, int32_t(n % 3), 1, 0};
      nodes.push_back(new frAnimPlaybackNode(nullptr, clips[n % kClips], p, nullptr, nullptr, ""));
    }
  }
  ~Scene() {
    for (frAnimPlaybackNode* n : nodes) delete n;
    cache->Collect();
    for (AnimBlockTable* t : tables) cache->ForgetTable(t);
    frAnimBlockCacheDestroy();
    for (AnimationClip* c : clips) MemFree(c);
    for (AnimBlockTable* t : tables) animwriter::FreeBlockTable(t);
  }

  float Frame() {
    for (frAnimPlaybackNode* n : nodes) {
      n->Advance(1.0f / 60);
      n->RefreshReader();
    }
    cache->Collect();
    float sum = 0;
    for (frAnimPlaybackNode* n : nodes) {
      float q[4] = {0, 0, 0, 1}, v[4] = {0, 0, 0, 0};
      for (uint32_t b = 0; b < kBones; ++b) {
        BlendSourceRotation(*n, 0.5f, q, b, 1, b, b ? b - 1 : 255);
        BlendSourceTranslation(*n, 0.5f, v, b, 1, b, b ? b - 1 : 255);
      }
      sum += q[0] + v[0];
    }
    return sum;
  }
};

void BM_AnimFrame(benchmark::State& state) {
  Scene scene;
  scene.Frame();  // the first frame decodes every block in use
  for (auto _ : state) benchmark::DoNotOptimize(scene.Frame());
  state.counters["target_ms"] = 1.5;
}
BENCHMARK(BM_AnimFrame)->Name("anim/200 nodes x 60 bones")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
