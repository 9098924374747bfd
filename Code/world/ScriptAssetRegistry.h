// The script asset registry: scripts name models, animations, textures and
// sprites by small 1-based indices. A name and kind are registered once,
// keyed as name + the kind's suffix (".mdl", ".anim", ".tex", ".spr",
// case-sensitive), and keep one resource handle for the registry's life;
// nothing is ever unregistered, so an index stays valid. An asset whose
// resource is not loaded yet is refused, and a later call tries again.
#pragma once
#include <cstdint>

#include "core/runtime/DynArray.h"
#include "core/runtime/HashMap.h"
#include "core/runtime/fString.h"

class fResHandle;
class fResSymbolSource;

// The registry's key map: asset key to index.
using StringHashMap = HashMap<fString, int32_t>;

enum ScriptAssetKind : int32_t { kAssetModel = 0, kAssetAnimation = 1, kAssetTexture = 2, kAssetSprite = 3 };

class ScriptAssetRegistry {
 public:
  static constexpr uint32_t kInitialSlots = 1024;
  static constexpr uint32_t kInitialBuckets = 16;  // the map takes the next prime, 17

  ScriptAssetRegistry();
  ~ScriptAssetRegistry();
  ScriptAssetRegistry(const ScriptAssetRegistry&) = delete;
  ScriptAssetRegistry& operator=(const ScriptAssetRegistry&) = delete;
  // The current sub-game's registry, which scripts' names refer to; null without one.
  static ScriptAssetRegistry* Current();
  // FindIndexByName in that registry; 0 without one.
  static int32_t FindCurrentIndexByName(const char* name, int32_t kind);

  // On the current overlay manager's combined container (none without one).
  bool RegisterAsset(const fString& name, int32_t kind);
  // True when registered now or before; false for an unknown kind, a resource
  // that is not loaded, or no memory.
  bool Register(fResSymbolSource* container, const fString& name, int32_t kind);
  // 0 when not registered.
  int32_t FindIndex(const fString& name, int32_t kind);
  int32_t FindIndexByName(const char* name, int32_t kind);
  // The handle of an index 1..count; null for any other.
  fResHandle* GetByIndex(int32_t index) const;

  int32_t Count() const { return m_count; }
  uint32_t KeyBuckets() const { return m_keys.BucketCount(); }
  uint32_t SlotCapacity() const { return m_slots.Capacity(); }

  // The key suffix of a kind; null for an unknown kind.
  static const char* Suffix(int32_t kind);

 private:
  int32_t m_count = 0;
  StringHashMap m_keys{kInitialBuckets};
  DynArray<fResHandle*> m_slots;
};
