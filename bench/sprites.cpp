// The sprite batcher on one core: a frame of 2,000 sprites over 8 textures,
// in shuffled order and scattered so that neighbours overlap, through
// AddSprite, the drains and the end of the pass (CPU side: nothing is drawn).
// Target: under 0.5 ms per frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "Code/Game/SpriteRenderer.h"
#include "core/fFragment/fTextureResource.h"

namespace {

struct Sprite {
  Vec4 corners[4];
  int texture;
};

std::vector<Sprite> Scene() {
  std::mt19937 random(65);
  std::uniform_real_distribution<float> x(-1.0f, 1.0f), y(0.0f, 1.0f);
  std::vector<Sprite> sprites(2000);
  for (size_t i = 0; i < sprites.size(); ++i) {
    const float x0 = x(random), y0 = y(random), s = 0.04f;
    sprites[i] = {{{x0, y0, 0, 0}, {x0 + s, y0, 0, 0}, {x0, y0 + s, 0, 0}, {x0 + s, y0 + s, 0, 0}}, int(i % 8)};
  }
  std::shuffle(sprites.begin(), sprites.end(), random);
  return sprites;
}

void BM_SpriteFrame(benchmark::State& state) {
  fTextureResource textures[8] = {};
  for (fTextureResource& t : textures) t.width = t.height = 64;
  const std::vector<Sprite> scene = Scene();
  const Matrix44 view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  SpriteRenderer renderer;
  uint64_t batches = 0;
  for (auto _ : state) {
    renderer.BeginPass(view);
    for (const Sprite& s : scene)
      renderer.AddSprite(s.corners[0], s.corners[1], s.corners[2], s.corners[3], 0xFFFFFFFFu, &textures[s.texture], 0,
                         0, 64, 64);
    renderer.EndPass();
    batches += renderer.Batches().Count();
    benchmark::DoNotOptimize(renderer.Batches().Items());
    renderer.EndFrame();
  }
  state.counters["batches/frame"] = benchmark::Counter(double(batches) / double(state.iterations()));
}
BENCHMARK(BM_SpriteFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
