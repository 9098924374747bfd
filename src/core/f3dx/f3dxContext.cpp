// Effect context lifetime and its parameter store on the kit heap.
#include "core/f3dx/f3dxContext.h"

#include <cstring>
#include <new>

#include "core/runtime/fMemory.h"
#include "core/runtime/fRegistry.h"

int g_f3dxFrustumSimdLevel = GetCpuSimdLevel();

f3dxContext::f3dxContext(f3dDevice* device, uint32_t storeBytes, uint8_t* store)
    : m_device(device), m_storeBytes(storeBytes), m_store(store) {}

f3dxContext* f3dxContext::Create(f3dDevice* device, uint32_t parameterStoreBytes) {
  uint8_t* store = static_cast<uint8_t*>(MemAlloc(parameterStoreBytes));
  if (!store) return nullptr;
  std::memset(store, 0, parameterStoreBytes);
  void* block = MemAlloc(sizeof(f3dxContext));
  if (!block) {
    MemFree(store);
    return nullptr;
  }
  return new (block) f3dxContext(device, parameterStoreBytes, store);
}

f3dxContext::~f3dxContext() { MemFree(m_store); }

void f3dxContext::Release() {
  if (--m_refCount == 0) {
    this->~f3dxContext();
    MemFree(this);
  }
}
