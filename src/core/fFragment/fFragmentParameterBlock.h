// Per-object effect values: a parameter block (one object's values, changed
// every frame through indexed setters and copied into a pass binding's effect
// through handles resolved once) and a parameter layout (fixed values written
// once, by name, into a binding's own effect). Both list named, typed values;
// names are ids of the shared name table, each entry holding one reference;
// texture values are address words of kit-heap textures, each holding one
// reference.
#pragma once
#include <cstdint>

#include "core/fFragment/fFragmentPass.h"

class f3dRefCounted;
class f3dxEffect;
struct f3dxEffectParameter;

// Value types of an entry.
enum fFragmentParameterType : uint16_t {
  kParamMatrix = 0,     // 64 bytes, four 16-byte rows
  kParamVector4 = 1,    // 16
  kParamVector3 = 2,    // 16, 12 written
  kParamVector2 = 3,    // 16, 8 written
  kParamTexture = 4,    // a texture's address word
  kParamFloat = 5,      // 4
  kParamValue32 = 6,    // 4
  kParamTextureArray = 7,  // a count byte and that many address words
  kParamBool = 8,       // 1 byte, written widened to 32 bits
  kParamTypeCount = 9,
};

// What a builder is given for one entry: the value's bytes (for a texture the
// f3dRefCounted*, for a texture array `count` of them).
struct fFragmentParameterSource {
  const char* name;
  uint16_t type;
  const void* value;
  uint32_t count = 0;
};

// Raises the texture's reference count when not null; answers the texture.
f3dRefCounted* AddTextureReference(f3dRefCounted* texture);

class fFragmentParameterBlock {
 public:
  fFragmentParameterBlock() = default;
  fFragmentParameterBlock(const fFragmentParameterBlock&) = delete;
  fFragmentParameterBlock& operator=(const fFragmentParameterBlock&) = delete;

  // The block builder: entries grouped by type in type order (stable), names
  // interned, values copied and textures referenced. False (block left
  // empty) without a shared name table or memory, or for a bad type or more
  // than 255 entries.
  bool Build(const fFragmentParameterSource* sources, uint32_t count);

  // The entry with that name id (the last when several match), or the count.
  uint32_t FindParameter(uint16_t nameId) const;
  // Entry (start of the type) + n. Debug builds refuse an n beyond the
  // entries of the type with a report.
  void SetVector(uint32_t n, const float* xyzw);
  void SetTexture(uint32_t n, f3dRefCounted* texture);
  void SetFloat(uint32_t n, float value);

  // For each entry, its parameter in the effect (globals included) or null;
  // MemFree the list.
  f3dxEffectParameter** ResolveHandles(f3dxEffect* effect) const;
  // Writes each entry with a handle into the effect by its type.
  void Apply(f3dxEffect* effect, f3dxEffectParameter* const* handles) const;
  // Whether some entry names a used parameter of the effect's own.
  bool HasObjectParameter(f3dxEffect* effect) const;

  void AddRef() { ++m_refCount; }
  // The last reference destroys the packed block and frees the holder.
  void Release();
  // Releases every name and texture and frees the packed block.
  void Destroy();

  uint32_t Count() const { return m_count; }
  uint32_t RefCount() const { return m_refCount; }
  uint8_t* Packed() const { return m_block; }
  // Entry i's fields.
  fFragmentParameterEntry Entry(uint32_t i) const;
  uint8_t* Value(uint32_t i) const;
  // The first entry of a type (types 1-8; 0 starts at 0).
  uint32_t TypeStart(uint32_t type) const { return type == 0 || !m_block ? 0 : m_block[type - 1]; }

 private:
  uint8_t* EntryValue(uint32_t type, uint32_t n, const char* setter) const;

  uint8_t* m_block = nullptr;
  uint32_t m_count = 0;
  uint32_t m_refCount = 1;
};

class fFragmentParameterLayout {
 public:
  fFragmentParameterLayout() = default;
  ~fFragmentParameterLayout() { Destroy(); }
  fFragmentParameterLayout(const fFragmentParameterLayout&) = delete;
  fFragmentParameterLayout& operator=(const fFragmentParameterLayout&) = delete;

  // Entries in the given order, values after them; false as for the block.
  bool Build(const fFragmentParameterSource* sources, uint32_t count);
  // For each entry, its parameter in the effect (globals excluded) takes the value.
  void ApplyByName(f3dxEffect* effect) const;
  bool HasObjectParameter(f3dxEffect* effect) const;
  void Destroy();

  void AddRef() { ++m_refCount; }
  // The last reference destroys and deletes the layout.
  void Release();
  uint32_t RefCount() const { return m_refCount; }
  const fFragmentParameterEntry* Entries() const { return m_entries; }
  uint32_t Count() const { return m_count; }

 private:
  fFragmentParameterEntry* m_entries = nullptr;
  uint32_t m_count = 0;
  uint32_t m_refCount = 1;
};
