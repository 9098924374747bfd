// 200 boxes and circles settling on static geometry for 300 steps, through
// the physics layer and on bare Box2D with the same scene, so the layer's
// cost (its filter, contact reports, pose smoothing) shows as a ratio.
// Counters: mean and worst time of one Advance (one step) in milliseconds.
#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "Code/world/PhysicsWorld.h"
#include "RatioReporter.h"

namespace {
constexpr int kBodies = 200;
constexpr int kSteps = 300;
using Clock = std::chrono::steady_clock;

void Position(int i, float& x, float& y) {
  x = -12.0f + 1.2f * static_cast<float>(i % 20);
  y = 2.0f + 1.2f * static_cast<float>(i / 20);
}

struct Timing {
  double total = 0, worst = 0;
  void Add(Clock::duration d) {
    double ms = std::chrono::duration<double, std::milli>(d).count();
    total += ms;
    worst = std::max(worst, ms);
  }
};

void Report(benchmark::State& state, const Timing& t, int iterations) {
  state.counters["mean_step_ms"] = t.total / (iterations * kSteps);
  state.counters["worst_step_ms"] = t.worst;
}

void BM_Settle_Kit(benchmark::State& state) {
  Timing timing;
  int iterations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PhysicsWorld* world = new PhysicsWorld;
    const float statics[3][4] = {{0, -0.5f, 40, 1}, {-14, 10, 1, 22}, {14, 10, 1, 22}};
    for (const auto& s : statics) {
      PhysicsBody* b = world->CreateBody(false, nullptr);
      b->MakeRectangle(s[2], s[3]);
      b->SetPositionAlsoSmoothed(s[0], s[1]);
    }
    for (int i = 0; i < kBodies; ++i) {
      PhysicsBody* b = world->CreateBody(false, nullptr);
      if (i % 2) b->MakeCircle(0.5f);
      else b->MakeRectangle(1, 1);
      b->SetDensity(1);
      float x, y;
      Position(i, x, y);
      b->SetPositionAlsoSmoothed(x, y);
      b->SetCollisionRecording(i % 4 == 0);
    }
    state.ResumeTiming();
    for (int s = 0; s < kSteps; ++s) {
      auto start = Clock::now();
      world->Advance(PhysicsWorld::kStep * 1.0001f);
      timing.Add(Clock::now() - start);
    }
    state.PauseTiming();
    delete world;
    ++iterations;
    state.ResumeTiming();
  }
  Report(state, timing, iterations);
}

void BM_Settle_Box2D(benchmark::State& state) {
  Timing timing;
  int iterations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b2World* world = new b2World(b2Vec2(0, -20));
    const float statics[3][4] = {{0, -0.5f, 40, 1}, {-14, 10, 1, 22}, {14, 10, 1, 22}};
    for (const auto& s : statics) {
      b2BodyDef def;
      def.position.Set(s[0], s[1]);
      b2PolygonShape box;
      box.SetAsBox(s[2] * 0.5f, s[3] * 0.5f);
      world->CreateBody(&def)->CreateFixture(&box, 0.0f)->SetFriction(0.2f);
    }
    for (int i = 0; i < kBodies; ++i) {
      b2BodyDef def;
      def.type = b2_dynamicBody;
      Position(i, def.position.x, def.position.y);
      b2CircleShape circle;
      circle.m_radius = 0.5f;
      b2PolygonShape box;
      box.SetAsBox(0.5f, 0.5f);
      b2FixtureDef fd;
      fd.shape = i % 2 ? static_cast<b2Shape*>(&circle) : &box;
      fd.density = 1;
      fd.friction = 0.2f;
      world->CreateBody(&def)->CreateFixture(&fd);
    }
    state.ResumeTiming();
    for (int s = 0; s < kSteps; ++s) {
      auto start = Clock::now();
      world->Step(PhysicsWorld::kStep, 10, 10);
      timing.Add(Clock::now() - start);
    }
    state.PauseTiming();
    delete world;
    ++iterations;
    state.ResumeTiming();
  }
  Report(state, timing, iterations);
}
}  // namespace

BENCHMARK(BM_Settle_Kit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Settle_Box2D)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto kit = reporter.times.find("BM_Settle_Kit");
  auto bare = reporter.times.find("BM_Settle_Box2D");
  if (kit != reporter.times.end() && bare != reporter.times.end() && bare->second > 0)
    std::printf("\nlayer / bare Box2D time ratio (target at most 1.25): %.2f\n", kit->second / bare->second);
  benchmark::Shutdown();
  return 0;
}
