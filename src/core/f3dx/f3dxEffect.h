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

class f3dDevice;
class f3dPixelShader;
class f3dVertexShader;
class f3dxContext;
class f3dShaderTable;

class f3dxSharedEffect {
 public:
  f3dxSharedEffect(f3dxContext* context, const f3dxBlob& blob, f3dxEffectParameter** parameters,
                   f3dxEffectParameter* localRecords, uint16_t* program, bool include, f3dShaderTable* shared);
  ~f3dxSharedEffect();
  // False when a block could not be had; the constructor's caller destroys it.
  bool Complete() const { return m_complete; }
  // The shader at a table index when it is of that kind, else null (index 0: none).
  f3dVertexShader* VertexShader(uint32_t index) const;
  f3dPixelShader* PixelShader(uint32_t index) const;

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
  uint16_t m_programWords;  // a run of more opcodes than this has looped
  f3dxEffectParameter** m_parameters;
  f3dxEffectParameter* m_localRecords;  // the block of non-global descriptor copies
  // Bank-0 offsets of the words nothing fills that binding samplers or
  // object operands name: zero in every instance.
  uint16_t* m_emptyWords = nullptr;
  uint32_t m_emptyWordCount = 0;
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
// Ends an instance whose last reference went: releases what its bank 0
// holds, drops its share of the shared part and frees the block.
void EffectDestroy(f3dxEffect* effect);
// A new instance over the same shared part with a copy of the current
// bank-0 values; device objects held there gain a reference.
f3dxEffect* EffectClone(f3dxEffect* effect);
// A new instance over the shared part of `loaded`, which was loaded from a
// blob with the same bytes as `blob`, holding the blob's initial values.
f3dxEffect* EffectInstanceOf(f3dxEffect* loaded, const void* blob);
// Array of pointers to the top-level descriptors, or null (store full, bad
// relocation, a global declared with another shape). Relocates `program`.
f3dxEffectParameter** EffectReadParameters(f3dxContext* context, const f3dxBlob& blob, const uint16_t* ids,
                                           uint16_t* program, bool include, f3dxEffectParameter** localRecords);
// Releases the device object held in a value word and clears it.
void f3dxReleaseObjectWord(uint8_t* word);
// The same for a state object of a state record's kind (1 blend, 2
// depth-stencil, 3 raster, 4 sampler): a current one held only here first
// leaves the device, which marks it dirty.
void f3dxReleaseStateWord(f3dDevice* device, uint16_t kind, uint8_t* word);
// The same for a texture binding, through the device.
void f3dxReleaseBindingWord(f3dDevice* device, uint8_t* word);

// ---- parameters ----
// The descriptor named `name` among the effect's top-level parameters (parent
// null) or a structure parent's members, or null. A name the context never
// interned is null without a search; without `includeGlobals` the search
// stops at the first global parameter.
f3dxEffectParameter* EffectFindParameter(f3dxEffect* effect, const f3dxEffectParameter* parent, const char* name,
                                         bool includeGlobals);
// Element n of an array descriptor (null past the last element).
f3dxEffectParameter* EffectGetParameterElement(const f3dxEffectParameter* array, uint32_t n);
// Where the parameter's value lives for this effect, or null when its bank
// holds no block. Small values may be written here directly; such writes
// change no generation.
uint8_t* EffectParameterData(f3dxEffect* effect, const f3dxEffectParameter* parameter);
// Writes rows x columns floats from `source` (source rows 16 bytes apart);
// a three-column destination row takes four floats.
void EffectSetParameterValue(f3dxEffect* effect, const f3dxEffectParameter* parameter, const float* source);
// The same destination layout filled transposed from a 4x4 matrix of
// 16-byte rows: destination (r, c) takes source[r + 4c].
void EffectSetParameterPacked(f3dxEffect* effect, const f3dxEffectParameter* parameter, const float* source);
// Puts objects[i] into element i of a texture or sampler array (references
// follow); elements from `count` on are released and cleared.
void EffectSetParameterObjects(f3dxEffect* effect, const f3dxEffectParameter* array, f3dRefCounted* const* objects,
                               uint32_t count);
// One texture or sampler parameter, by the same rule.
void EffectSetParameterObject(f3dxEffect* effect, const f3dxEffectParameter* parameter, f3dRefCounted* object);

// ---- techniques ----
// The index of the technique named exactly `name`, or -1.
int32_t EffectFindTechnique(f3dxEffect* effect, const char* name);
// Rebuilds the stale state and binding objects, then runs the context's
// current technique into the device layer. False when the program failed (a
// required value without storage, no variant for the keys, variants that
// loop) or the current technique is not one of the effect's; the caller then
// skips its draw.
bool EffectApplyPass(f3dxEffect* effect, uint32_t unused);
