// Script-owned accelerometer history: a ring of 128 samples turned into one
// number, the cyclone weight, which rises while the device is shaken hard
// sideways and falls back otherwise. This platform has no acceleration
// source, so every sample records zeros; SampleAcceleration is the one place
// a source would fill. Scripts own the object through LuaLib's Create and
// Destroy functions; its wrappers hold the pointer and never free it.
#pragma once
#include <cstdint>

#include "Code/lualib/LuaBinding.h"
#include "core/runtime/fMaths.h"

class LuaAccelerometers {
 public:
  static constexpr int32_t kSamples = 128;
  struct alignas(16) Sample {
    Vec4 acceleration;
    float dt;
  };
  static_assert(sizeof(Sample) * kSamples == 4096, "the ring is one 4096-byte block");

  // A new object with its ring; null (nothing leaked) when memory runs out.
  static LuaAccelerometers* Create();
  ~LuaAccelerometers();
  LuaAccelerometers(const LuaAccelerometers&) = delete;
  LuaAccelerometers& operator=(const LuaAccelerometers&) = delete;

  void Begin();
  void End() { m_active = 0; }
  // Records one sample and updates the weight; nothing while inactive.
  void Advance(float dt);

  float GetCycloneWeight() const { return m_weight; }
  bool Active() const { return m_active != 0; }
  int32_t OldestIndex() const { return m_oldest; }
  int32_t NextIndex() const { return m_next; }
  const Sample& SampleAt(int32_t i) const { return m_samples[i]; }

 private:
  LuaAccelerometers() = default;
  Vec4 SampleAcceleration() const { return {0, 0, 0, 0}; }

  Sample* m_samples = nullptr;
  int32_t m_oldest = 0;
  int32_t m_next = 0;
  uint8_t m_active = 0;
  float m_weight = 0;
};

extern const frLuaClassDesc kAccelerometersClass;
using AccelerometersClass = frLuaClass<kAccelerometersClass>;

// LuaLib's CreateAccelerometers: a new object in a wrapper, nil when it
// cannot be had.
int LuaLib_CreateAccelerometers(lua_State* L);
// LuaLib's DestroyAccelerometers: an object given by its wrapper is freed and
// every wrapper of it holds null from then on; anything else is ignored.
int LuaLib_DestroyAccelerometers(lua_State* L);
