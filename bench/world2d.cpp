// The 2D world on one core: 500 collidable sprite objects following looping
// waypoints while a looping eight-way animation plays, advanced by the
// object manager, the spatial grid brought up to date by one collision
// query, and the 2D pass drawn into a renderer that records the sprites.
// Target: at most 1 ms per frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Code/Game/LuaSubgame.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/SpriteRenderer.h"
#include "Code/LuaGameObject2D.h"
#include "Code/world/ObjectManager.h"
#include "core/fres/fResHandle.h"
#include "tools/overlaywriter/SpriteBlock.h"

namespace fs = std::filesystem;
using namespace overlaywriter;

namespace {

class RecordingRenderer : public SpriteRenderer {
 public:
  void AddSprite(const Vec4& c0, const Vec4&, const Vec4&, const Vec4& c3, uint32_t, const fTextureResource*, uint16_t,
                 uint16_t, uint16_t, uint16_t) override {
    sum += c0.x + c3.y;
    ++count;
  }
  float sum = 0.0f;
  uint32_t count = 0;
};

// Eight frames with one box each; "spin": eight directions of four frames.
SpriteDesc Spinner() {
  SpriteDesc s;
  s.name = "spinner";
  for (int i = 0; i < 8; ++i) {
    SpriteFrameDesc f;
    f.width = f.height = 0.5f;
    f.hitboxes = {{1, float(i), -0.2f, -0.2f, 0.2f, 0.2f}};
    s.frames.push_back(f);
  }
  SpriteAnimationDesc spin{"spin", {}};
  for (int d = 0; d < 8; ++d) {
    SpriteTrackDesc t;
    t.total = 0.4f;
    t.loopEnd = 0.4f;
    for (int e = 0; e < 4; ++e) t.entries.push_back({(d + e) % 8, 0.1f});
    spin.tracks.push_back(t);
  }
  s.animations = {spin};
  return s;
}

void BM_World2DFrame(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("bench_world2d_" + std::to_string(getpid()));
  fs::create_directories(dir / "_Win32");
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  RegisterSpriteType();
  RegisterLuaGameObject2DKind();
  std::string error;
  if (!Write(SpriteOverlay({Spinner()}), "_Win32/bench", &error)) state.SkipWithError(error.c_str());
  {
    OverlayManager overlays;
    overlays.SetOverlaySlot(3, "bench");
    fResHandle sprite(fString("spinner:sprite"), overlays.GetContainer());
    LuaSubgame game(nullptr, [] { return static_cast<GameWorld*>(nullptr); });
    ObjectManager manager;
    manager.Grid()->SetCellSize(1.0f);
    std::mt19937 random(500);
    std::uniform_real_distribution<float> place(-20.0f, 20.0f), depth(0.0f, 1.0f), angle(-3.14159f, 3.14159f);
    std::vector<LuaGameObject2D*> objects;
    for (int i = 0; i < 500; ++i) {
      auto* o = static_cast<LuaGameObject2D*>(manager.CreateObject(kObjectKind2D, 0, false, false));
      o->SetFlags(0x1F);
      o->SetSpriteHandle(&sprite);
      o->SetAnimation("spin");
      o->m_flags2D |= k2DAnimationLoops;
      o->m_animationPlaying = true;
      o->SetGfxAngle(angle(random));
      const float x = place(random), y = place(random);
      o->SetPosition(x, y);
      o->m_velocity = Vec4{1.5f, 0.0f, 0.0f, 0.0f};
      o->SetMovementType(i % 3 == 0 ? 2 : 1, true);
      o->m_maxTurnRate = 3.0f;
      for (const auto& [dx, dy] : {std::pair{2.0f, 0.0f}, {2.0f, 2.0f}, {0.0f, 2.0f}, {0.0f, 0.0f}})
        o->AddWaypoint(x + dx, y + dy);
      o->m_depth = depth(random);
      manager.Sort2D(o);
      objects.push_back(o);
    }
    const Matrix44 view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    RecordingRenderer renderer;
    for (auto _ : state) {
      game.SetCurrentSlot(0);
      manager.Advance(1.0f / 30.0f, 1.0f / 30.0f);
      objects[0]->m_collision.StartQuery();
      game.SetCurrentSlot(1);
      renderer.count = 0;
      manager.Render2D(view, 0, &renderer);
      benchmark::DoNotOptimize(renderer.sum);
    }
    state.counters["sprites/frame"] = double(renderer.count);
    manager.DestroyAll();
  }
  UnregisterSpriteType();
  fs::current_path(previous);
  fs::remove_all(dir);
}
BENCHMARK(BM_World2DFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
