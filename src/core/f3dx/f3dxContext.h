// The effect context: the effect runtime's per-device state, holding the
// parameter store that effects write their constants into. Reference counted
// by a 32-bit count in its first word.
#pragma once
#include <cstdint>

class f3dDevice;

// The effect runtime's copy of the processor's SIMD level for its frustum
// tests, set before the entry function.
extern int g_f3dxFrustumSimdLevel;

class f3dxContext {
 public:
  static f3dxContext* Create(f3dDevice* device, uint32_t parameterStoreBytes);
  ~f3dxContext();
  void AddRef() { ++m_refCount; }
  // Drops one reference; the last one destroys the context and frees it.
  void Release();
  uint32_t ParameterStoreBytes() const { return m_storeBytes; }
  uint8_t* ParameterStore() const { return m_store; }
  f3dDevice* Device() const { return m_device; }

 private:
  f3dxContext(f3dDevice* device, uint32_t storeBytes, uint8_t* store);
  int32_t m_refCount = 1;
  f3dDevice* m_device;
  uint32_t m_storeBytes;
  uint8_t* m_store;
};
