// Parameter records and a system with effects, shared by the particle tests:
// each test starts the generator afresh and builds its effects from named
// records, as scripts do.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Code/Game/GameUtility.h"
#include "Code/world/ParticleSystem.h"
#include "core/runtime/HashMap.h"

namespace particletest {

inline ParticleParamRecord Rec(const char* name, const void* value = nullptr, size_t size = 0) {
  ParticleParamRecord r;
  std::memset(&r, 0, sizeof r);
  r.id = NameHashNoCase(name);
  if (value) std::memcpy(r.value, value, size);
  return r;
}
inline ParticleParamRecord Int(const char* name, int32_t v) { return Rec(name, &v, 4); }
inline ParticleParamRecord Float(const char* name, float v) { return Rec(name, &v, 4); }
inline ParticleParamRecord Colour(const char* name, uint32_t argb) { return Rec(name, &argb, 4); }
inline ParticleParamRecord Vec(const char* name, float x, float y, float z) {
  const float v[3] = {x, y, z};
  return Rec(name, v, sizeof v);
}

struct EffectDeleter {
  void operator()(ParticleEffect* e) const { delete e; }
};
using EffectPtr = std::unique_ptr<ParticleEffect, EffectDeleter>;

inline ParticleEmitterState& State(ParticleEffect* e) { return static_cast<Quasi2DEmitter*>(e->Emitter())->State(); }

class ParticleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRandomStateWord(1);
    system = std::make_unique<ParticleSystem>();
  }
  void TearDown() override {
    for (EffectPtr& e : effects) system->RemoveEmitter(e->Emitter());
    effects.clear();
    system.reset();
  }
  // Builds an effect and adds its emitter to the system.
  ParticleEffect* Make(std::vector<ParticleParamRecord> records) {
    effects.emplace_back(CreateParticleEffect(0, int32_t(records.size()), records.data()));
    EXPECT_NE(effects.back(), nullptr);
    system->AddEmitter(effects.back()->Emitter());
    return effects.back().get();
  }
  static void Apply(ParticleEffect* e, std::vector<ParticleParamRecord> records) {
    e->ApplyParams(int32_t(records.size()), records.data());
  }

  std::unique_ptr<ParticleSystem> system;
  std::vector<EffectPtr> effects;
};

}  // namespace particletest
