// The accelerometer history and its script class. The weight moves by
// (2 e - 0.5) dt a step, e being how far |x| and |y| exceed 0.75, and stays
// within 0..1; with zero samples it only decays.
#include "Code/lualib/LuaAccelerometers.h"

#include <cmath>
#include <new>

#include "Code/lualib/LuaPreload.h"
#include "core/runtime/fMemory.h"
#include "res/frlua/frLuaClass.h"

LuaAccelerometers* LuaAccelerometers::Create() {
  auto* samples = static_cast<Sample*>(MemAlloc(sizeof(Sample) * kSamples));
  if (!samples) return nullptr;
  auto* object = new (std::nothrow) LuaAccelerometers;
  if (!object) {
    MemFree(samples);
    return nullptr;
  }
  for (int32_t i = 0; i < kSamples; ++i) samples[i] = {{0, 0, 0, 0}, 0};
  object->m_samples = samples;
  return object;
}

LuaAccelerometers::~LuaAccelerometers() { MemFree(m_samples); }

void LuaAccelerometers::Begin() {
  m_weight = 0;
  m_active = 1;
  m_oldest = m_next = 0;
}

void LuaAccelerometers::Advance(float dt) {
  if (!m_active) return;
  Sample& s = m_samples[m_next];
  s.acceleration = SampleAcceleration();
  s.dt = dt;
  const float e = std::fmax(std::fabs(s.acceleration.x) - 0.75f, 0.0f) +
                  std::fmax(std::fabs(s.acceleration.y) - 0.75f, 0.0f);
  const float w = m_weight + (2.0f * e - 0.5f) * dt;
  // NaN steps leave the weight where it was rather than poisoning it.
  if (w == w) m_weight = std::fmin(std::fmax(w, 0.0f), 1.0f);
  m_next = (m_next + 1) % kSamples;
  if (m_next == m_oldest) m_oldest = (m_oldest + 1) % kSamples;
}

namespace {

const char* const kAccelerometersName = "LuaAccelerometers";

LuaAccelerometers* Self(lua_State* L, const char* method) {
  return AccelerometersClass::SelfObject<LuaAccelerometers>(L, method);
}

int Begin(lua_State* L) {
  if (LuaAccelerometers* a = Self(L, "Begin")) a->Begin();
  return 0;
}

int End(lua_State* L) {
  if (LuaAccelerometers* a = Self(L, "End")) a->End();
  return 0;
}

int Advance(lua_State* L) {
  if (LuaAccelerometers* a = Self(L, "Advance")) a->Advance(float(frLuaReadNumber(L, 1)));
  return 0;
}

int GetCycloneWeight(lua_State* L) {
  LuaAccelerometers* a = Self(L, "GetCycloneWeight");
  if (!a) return 0;
  return frLuaPushVisitor::ForFunction(L).VisitNumber(a->GetCycloneWeight());
}

void Functions(lua_State* L) {
  frLuaSetFunction({L}, "Begin", Begin, -1);
  frLuaSetFunction({L}, "End", End, -1);
  frLuaSetFunction({L}, "Advance", Advance, -1);
  frLuaSetFunction({L}, "GetCycloneWeight", GetCycloneWeight, -1);
  frLuaSetFunction({L}, "DebugRender", frLuaNoResultMethod, -1);
}

}  // namespace

const frLuaClassDesc kAccelerometersClass{.name = &kAccelerometersName,
                                          .preload = AccelerometersClass::Preload,
                                          .eq = frLuaEq,
                                          .functions = Functions};

int LuaLib_CreateAccelerometers(lua_State* L) {
  return AccelerometersClass::PushCreated(L, LuaAccelerometers::Create());
}

int LuaLib_DestroyAccelerometers(lua_State* L) { return AccelerometersClass::DeleteHeld<LuaAccelerometers>(L); }

void LuaPreload_LuaAccelerometers(lua_State* L) { AccelerometersClass::Preload(L); }
