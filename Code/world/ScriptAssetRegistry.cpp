// The registry's keys, handle slots and the loaded-resource test.
#include "Code/world/ScriptAssetRegistry.h"

#include <new>

#include "Code/Game/LuaSubgame.h"
#include "Code/Game/OverlayManager.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResSymbolSourceSet.h"

namespace {

fString KeyOf(const fString& name, int32_t kind) {
  fString key = name;
  key += ScriptAssetRegistry::Suffix(kind);
  return key;
}

fResHandle* MakeHandle(fResSymbolSource* container, const fString& name, int32_t kind) {
  switch (kind) {
    case kAssetModel: return new (std::nothrow) Model2Handle(name, container, true);
    case kAssetAnimation: return new (std::nothrow) AnimationHandle(name, container, true);
    case kAssetTexture: return new (std::nothrow) TextureHandle(name, container, true);
    case kAssetSprite: return new (std::nothrow) SpriteHandle(name, container, true);
    default: return nullptr;
  }
}

}  // namespace

ScriptAssetRegistry::ScriptAssetRegistry() {
  m_slots.SetMinCapacity(kInitialSlots);
  m_slots.SetCapacity(kInitialSlots);
}

ScriptAssetRegistry::~ScriptAssetRegistry() {
  for (fResHandle* handle : m_slots) delete handle;
  m_keys.Clear();
}

const char* ScriptAssetRegistry::Suffix(int32_t kind) {
  static const char* const kSuffixes[] = {".mdl", ".anim", ".tex", ".spr"};
  return kind >= 0 && kind < 4 ? kSuffixes[kind] : nullptr;
}

bool ScriptAssetRegistry::RegisterAsset(const fString& name, int32_t kind) {
  OverlayManager* overlays = OverlayManager::Get();
  return Register(overlays ? overlays->GetContainer() : nullptr, name, kind);
}

bool ScriptAssetRegistry::Register(fResSymbolSource* container, const fString& name, int32_t kind) {
  if (!Suffix(kind)) return false;
  if (FindIndex(name, kind)) return true;
  fResHandle* handle = MakeHandle(container, name, kind);
  // Registered only once the overlay that holds the asset has loaded.
  if (!handle || !handle->IsLoaded()) {
    delete handle;
    return false;
  }
  bool inserted = false;
  int32_t* index = m_keys.FindOrInsert(KeyOf(name, kind), &inserted);
  // The slot array grows past its first 1024 handles.
  if (!index || !m_slots.PushBack(handle)) {
    if (index && inserted) m_keys.Erase(KeyOf(name, kind));
    delete handle;
    return false;
  }
  *index = ++m_count;
  return true;
}

int32_t ScriptAssetRegistry::FindIndex(const fString& name, int32_t kind) {
  if (!Suffix(kind)) return 0;
  const int32_t* index = m_keys.Find(KeyOf(name, kind));
  return index ? *index : 0;
}

int32_t ScriptAssetRegistry::FindIndexByName(const char* name, int32_t kind) {
  return FindIndex(fString(name ? name : ""), kind);
}

ScriptAssetRegistry* ScriptAssetRegistry::Current() {
  LuaSubgame* subgame = LuaSubgame::Current();
  return subgame ? subgame->Assets() : nullptr;
}

int32_t ScriptAssetRegistry::FindCurrentIndexByName(const char* name, int32_t kind) {
  ScriptAssetRegistry* assets = Current();
  return assets ? assets->FindIndexByName(name, kind) : 0;
}

fResHandle* ScriptAssetRegistry::GetByIndex(int32_t index) const {
  return index >= 1 && index <= m_count ? m_slots[uint32_t(index - 1)] : nullptr;
}
