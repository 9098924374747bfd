// The effect context: the environment effects load into. It holds the device,
// the names that parameter and technique names are interned to (ids are
// indices into the name array, at most 65,535), the global parameter store
// every effect of the context shares (a global keeps the offset and records of
// its first declaration), the list of its effects, the table of interned
// instances and the two generations that tell effects their state and binding
// objects are stale. Reference counted by a 32-bit count.
#pragma once
#include <cstdint>

#include "core/device/f3dObject.h"
#include "core/f3dx/f3dxEffectBlob.h"
#include "core/runtime/OrderedMap.h"
#include "core/runtime/fString.h"

class f3dDevice;
class f3dxEffect;

// The effect runtime's copy of the processor's SIMD level for its frustum
// tests, set before the entry function.
extern int g_f3dxFrustumSimdLevel;

// The context's own copy of a global parameter's records, slots in the store.
struct f3dxGlobalParameter {
  f3dxEffectParameter* records;
  uint32_t recordCount;
};

class f3dxContext {
 public:
  static constexpr uint32_t kFirstBuckets = 4099;  // the smallest prime above 4096
  static constexpr uint32_t kMaxNames = 65535;

  static f3dxContext* Create(f3dDevice* device, uint32_t parameterStoreBytes);
  ~f3dxContext();
  void AddRef() { ++m_refCount; }
  // Drops one reference; the last one destroys the context and frees it.
  void Release();
  uint32_t ParameterStoreBytes() const { return m_storeBytes; }
  uint8_t* ParameterStore() const { return m_store; }
  uint32_t ParameterStoreUsed() const { return m_storeUsed; }
  f3dDevice* Device() const { return m_device; }

  // Ids for the blob's names, one per name index (MemFree the table), or null
  // when the context then holds more than 65,535 names; names interned before
  // stay. The blob has passed f3dxCheckEffectBlob.
  uint16_t* InternBlobNames(const f3dxBlob& blob);
  // The id of an interned name, or -1.
  int32_t FindName(const char* name) const;
  const fString& Name(uint16_t id) const { return m_names[id]; }
  uint32_t NameCount() const { return m_nameCount; }

  const f3dxGlobalParameter* FindGlobal(uint16_t id) const;
  uint32_t GlobalCount() const { return m_globals.Count(); }

  // The interned effect equal to this one (whose reference passes to it), or
  // the effect itself entered in the table; the result carries bit 31.
  f3dxEffect* InternEffect(f3dxEffect* effect);
  uint32_t BucketCount() const { return m_bucketCount; }
  uint32_t InternedCount() const { return m_internedCount; }
  uint32_t EffectCount() const;

  void Begin() { ++m_nesting; m_currentEffect = nullptr; }
  void End() { --m_nesting; }

  uint32_t StateGeneration() const { return m_stateGeneration; }
  uint32_t BindingGeneration() const { return m_bindingGeneration; }
  void RaiseStateGeneration(uint32_t by = 1) { m_stateGeneration += by; }
  void RaiseBindingGeneration(uint32_t by = 1) { m_bindingGeneration += by; }

 private:
  friend class f3dxEffect;
  friend f3dxEffectParameter** EffectReadParameters(f3dxContext*, const f3dxBlob&, const uint16_t*, uint16_t*,
                                                    bool, f3dxEffectParameter**);
  f3dxContext(f3dDevice* device, uint32_t storeBytes, uint8_t* store, f3dxEffect** buckets);
  uint32_t Hash(const f3dxEffect* effect) const;
  static bool SameValues(const f3dxEffect* a, const f3dxEffect* b);
  void Unhash(f3dxEffect* effect);
  bool Grow();
  bool AppendName(const fString& name);

  int32_t m_refCount = 1;
  f3dDevice* m_device;
  f3dLink m_effects;
  int32_t m_nesting = 0;
  f3dxEffect* m_currentEffect = nullptr;
  uint32_t m_currentTechnique = 0;
  OrderedMap<uint16_t, f3dxGlobalParameter> m_globals;
  OrderedMap<fString, uint16_t> m_nameMap;
  fString* m_names = nullptr;
  uint32_t m_nameCount = 0;
  uint32_t m_nameCapacity = 0;
  uint32_t m_storeBytes;
  uint8_t* m_store;
  uint32_t m_storeUsed = 0;
  f3dxEffect** m_buckets;
  uint32_t m_bucketCount = kFirstBuckets;
  uint32_t m_internedCount = 0;
  uint32_t m_stateGeneration = 0;
  uint32_t m_bindingGeneration = 0;

 public:
  f3dxEffect* CurrentEffect() const { return m_currentEffect; }
  void SetCurrent(f3dxEffect* effect, uint32_t technique) {
    m_currentEffect = effect;
    m_currentTechnique = technique;
  }
  uint32_t CurrentTechnique() const { return m_currentTechnique; }
  int32_t Nesting() const { return m_nesting; }
};
