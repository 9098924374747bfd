// Loaded effects: f3dxSharedEffect is the immutable part made from one blob
// (descriptors, program list, key table, shaders, shared values), f3dxEffect
// one usable instance over it with its own bank-0 values. Value banks hold
// device objects (textures, samplers, state and binding objects) as 32-bit
// address words of kit-heap objects; the loader zeroes every such word, so no
// blob byte ever becomes an object.
#pragma once
#include <cstdint>

#include "core/device/f3dObject.h"
#include "core/f3dx/f3dxEffectBlob.h"

class f3dxContext;
class f3dShaderTable;

class f3dxSharedEffect {
 public:
  f3dxSharedEffect(f3dxContext* context, const f3dxEffectBlob* blob, f3dxEffectParameter** parameters,
                   f3dxEffectParameter* localRecords, uint16_t* program, bool include, f3dShaderTable* shared);
  ~f3dxSharedEffect();
  // False when a block could not be had; the constructor's caller destroys it.
  bool Complete() const { return m_complete; }

  f3dxContext* m_context;
  uint16_t m_refCount = 1;
  uint16_t m_techniqueCount;
  uint16_t m_parameterCount;
  uint16_t m_recordCount;
  uint16_t m_shaderCount;  // header word 32
  uint16_t m_instanceStateCount, m_sharedStateCount, m_instanceBindingCount, m_sharedBindingCount;
  uint16_t m_techniquePos, m_instanceStatePos, m_sharedStatePos, m_instanceBindingPos, m_sharedBindingPos;
  uint16_t m_instanceInitBytes;
  uint16_t m_instanceBlockBytes;
  f3dxEffectParameter** m_parameters;
  f3dxEffectParameter* m_localRecords;  // the block of non-global descriptor copies
  uint16_t* m_program;
  uint32_t* m_keys = nullptr;
  f3dRefCounted** m_shaders = nullptr;  // entry 0 empty
  uint8_t* m_shaderKinds = nullptr;     // own table only
  uint32_t m_shaderEntries = 1;
  uint8_t* m_sharedValues = nullptr;
  f3dShaderTable* m_sharedTable = nullptr;
  uint32_t m_stateGeneration;
  uint32_t m_bindingGeneration;

 private:
  bool m_complete = false;
};

class f3dxEffect {
 public:
  static constexpr uint32_t kInterned = 0x80000000u;
  f3dxEffect(f3dxSharedEffect* shared, const uint8_t* initialValues, uint32_t initialBytes);
  ~f3dxEffect();
  bool Complete() const { return m_shared->m_instanceBlockBytes == 0 || m_banks[0] != nullptr; }

  void AddRef() { m_refCount = (m_refCount & kInterned) | ((m_refCount + 1) & ~kInterned); }
  // Drops one reference; the last destroys and frees the instance.
  void Release();
  uint32_t References() const { return m_refCount & ~kInterned; }
  bool Interned() const { return m_refCount & kInterned; }
  uint8_t* Bank(uint32_t bank) const { return m_banks[bank]; }
  f3dxSharedEffect* Shared() const { return m_shared; }
  f3dxContext* Context() const { return m_shared->m_context; }

  f3dLink m_link;        // in the context's effect list
  f3dxEffect* m_hashNext = nullptr;  // in the context's instance hash chain
  uint32_t m_refCount = 1;           // bit 31: interned
  f3dxSharedEffect* m_shared;
  uint8_t* m_banks[3];
  uint32_t m_stateGeneration;
  uint32_t m_bindingGeneration;
};

// A new instance (one reference) from a blob of `size` bytes, or null with a
// report when the blob is bad, names run out or the global store is full.
f3dxEffect* EffectLoad(f3dxContext* context, const void* blob, uint32_t size, bool include,
                       f3dShaderTable* sharedShaders);
// A new instance over the same shared part with a copy of the current
// bank-0 values; device objects held there gain a reference.
f3dxEffect* EffectClone(f3dxEffect* effect);
// Array of pointers to the top-level descriptors, or null (store full, bad
// relocation, a global declared with another shape). Relocates `program`.
f3dxEffectParameter** EffectReadParameters(f3dxContext* context, const f3dxEffectBlob* blob, const uint16_t* ids,
                                           uint16_t* program, bool include, f3dxEffectParameter** localRecords);
// Releases the device object held in a value word and clears it.
void f3dxReleaseObjectWord(uint8_t* word);
