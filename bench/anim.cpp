// Animation frames on 60-bone compressed clips. Nodes: 200 playback nodes
// advanced and pointed at their key pairs, the frame's new blocks decoded by
// the block cache, every bone's rotation and translation sampled and blended
// (target 1.5 ms a frame on one core). Roots: 200 animation roots of two
// sources each, advanced, collected, evaluated through the game's immediate
// handler set and flipped, the way the world drives them (target 3 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "Code/Game/QuendrickAnimHandlerSet.h"
#include "core/runtime/fMemory.h"
#include "res/franim/frAnimBlockCache.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/franim/frAnimSourceSampling.h"
#include "tools/animwriter/AnimBlockEncoder.h"

namespace {

constexpr uint32_t kBones = 60, kNodes = 200, kKeys = 300, kClips = 4;

// Clips of kKeys keys moving and turning every bone, with bone lookups.
void MakeClips(std::vector<AnimBlockTable*>& tables, std::vector<AnimationClip*>& clips) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1, 1);
  auto* lookup = static_cast<uint8_t*>(MemAlloc(kBones));
  for (uint32_t b = 0; b < kBones; ++b) lookup[b] = uint8_t(b);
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
    clip->flags = kClipCompressed | kClipFixedUp;
    // Every clip shares the one lookup; the first owns it.
    clip->rotationLookup = clip->translationLookup = lookup;
    clip->rotationFirst = clip->translationFirst = 0;
    clip->rotationLast = clip->translationLast = uint8_t(kBones - 1);
    tables.push_back(table);
    clips.push_back(clip);
  }
}

void FreeClips(std::vector<AnimBlockTable*>& tables, std::vector<AnimationClip*>& clips) {
  frAnimBlockCache* cache = frAnimGetBlockCache();
  cache->Collect();
  for (AnimBlockTable* t : tables) cache->ForgetTable(t);
  MemFree(clips[0]->rotationLookup.Get());
  for (AnimationClip* c : clips) MemFree(c);
  for (AnimBlockTable* t : tables) animwriter::FreeBlockTable(t);
}

struct Scene {
  std::vector<AnimBlockTable*> tables;
  std::vector<AnimationClip*> clips;
  std::vector<frAnimPlaybackNode*> nodes;
  frAnimBlockCache* cache = nullptr;

  Scene() {
    cache = frAnimBlockCacheCreate();
    cache->Init(0x80000);
    MakeClips(tables, clips);
    for (uint32_t n = 0; n < kNodes; ++n) {
      frAnimPlayParams p{0x9, float(n) / kNodes, 0.8f + 0.4f * float(n % 7) / 7, int32_t(n % 3), 1, 0};
      nodes.push_back(new frAnimPlaybackNode(nullptr, clips[n % kClips], p, nullptr, nullptr, ""));
    }
  }
  ~Scene() {
    for (frAnimPlaybackNode* n : nodes) delete n;
    FreeClips(tables, clips);
    frAnimBlockCacheDestroy();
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

constexpr uint32_t kRoots = 200;

// 200 roots on one 60-bone skeleton, two sources each, under the game's set.
struct RootScene {
  QuendrickAnimHandlerSet handlers;
  std::vector<AnimBlockTable*> tables;
  std::vector<AnimationClip*> clips;
  std::vector<frAnimManagerRoot*> roots;
  frAnimHierarchyData* skeleton = nullptr;

  RootScene() {
    frAnimInit(&handlers);
    frAnimBlockCacheCreate()->Init(0x80000);
    MakeClips(tables, clips);
    skeleton = static_cast<frAnimHierarchyData*>(MemAlloc(sizeof(frAnimHierarchyData)));
    std::memset(static_cast<void*>(skeleton), 0, sizeof(frAnimHierarchyData));  // a record of plain words
    skeleton->boneCount = kBones;
    skeleton->motionRootBone = 255;
    auto* parents = static_cast<uint8_t*>(MemAlloc(kBones));
    auto* rest = static_cast<frAnimRestPose*>(MemAllocAligned(16, kBones * sizeof(frAnimRestPose)));
    for (uint32_t b = 0; b < kBones; ++b) {
      parents[b] = b == 0 ? 255 : uint8_t((b - 1) / 2);  // a branching tree
      rest[b] = frAnimRestPose{{0, 0.3f, 0.05f, 0}, {0, 0, 0.0998f, 0.995f}};
    }
    skeleton->parents = parents;
    skeleton->restPose = rest;
    for (uint32_t r = 0; r < kRoots; ++r) {
      auto* root = new frAnimManagerRoot(skeleton);
      root->BeginEdit();
      root->AddSource(nullptr, clips[r % kClips], {0x9, float(r) / kRoots, 1, 1, 0.7f, 0}, "upper");
      root->AddSource(nullptr, clips[(r + 1) % kClips], {0x9, 0.5f, 0.9f, 0, 1, 0}, "base");
      root->EndEdit(1);
      roots.push_back(root);
    }
  }
  ~RootScene() {
    for (frAnimManagerRoot* r : roots) delete r;
    FreeClips(tables, clips);
    frAnimBlockCacheDestroy();
    MemFree(skeleton->parents.Get());
    MemFree(skeleton->restPose.Get());
    MemFree(skeleton);
    frAnimShutdown();
  }

  float Frame() {
    for (frAnimManagerRoot* r : roots) r->AdvanceSources(1.0f / 60);
    frAnimGetBlockCache()->Collect();
    const frAnimBitSet all = frAnimBitSet::Full(kBones);
    for (frAnimManagerRoot* r : roots) {
      r->PostAdvance(nullptr);
      r->SetBoneMask(all);
    }
    frAnimEndFrame();
    float sum = 0;
    for (frAnimManagerRoot* r : roots) sum += r->currentBones[kBones - 1].row[3].x;
    return sum;
  }
};

void BM_AnimRoots(benchmark::State& state) {
  RootScene scene;
  scene.Frame();
  for (auto _ : state) benchmark::DoNotOptimize(scene.Frame());
  state.counters["target_ms"] = 3;
}
BENCHMARK(BM_AnimRoots)->Name("anim/200 roots x 60 bones, 2 sources")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
