// The game's overlay slots: 13 numbered slots, each holding one overlay and
// the language overlay paired with it, mirrored at every moment into one
// 26-entry resource container (entry 2n the overlay of slot n, 2n + 1 its
// language overlay). Every game-side lookup of a resource by name happens in
// that container, so an earlier entry shadows the same name in later ones.
#pragma once
#include <cstdint>

#include "core/fres/fResSymbolSourceSet.h"
#include "core/runtime/fString.h"

class fResOverlay;

class OverlayManager {
 public:
  static constexpr int32_t kSlotCount = 13;
  static constexpr uint32_t kContainerEntries = 2 * kSlotCount;

  OverlayManager();
  ~OverlayManager();  // unloads every slot, then lets the resource system go
  OverlayManager(const OverlayManager&) = delete;
  OverlayManager& operator=(const OverlayManager&) = delete;

  // The live manager, null when there is none.
  static OverlayManager* Get();

  // A non-empty name loads the slot, an empty one unloads it. A slot outside
  // 0-12 is reported and changes nothing (false).
  bool SetOverlaySlot(int32_t slot, const fString& name);
  // Replaces what the slot held: the old overlays are released, not
  // unloaded. A name without an overlay file leaves the slot empty, silently.
  bool LoadOverlaySlot(int32_t slot, const fString& name);
  // The two flags are accepted for the callers' sake and mean nothing.
  bool UnloadOverlaySlot(int32_t slot, int32_t flagA = 0, int32_t flagB = 1);

  fResSymbolSourceSet* GetContainer() const { return m_container; }
  fResOverlay* Overlay(int32_t slot) const { return IsSlot(slot) ? m_overlays[slot] : nullptr; }
  fResOverlay* LanguageOverlay(int32_t slot) const { return IsSlot(slot) ? m_languageOverlays[slot] : nullptr; }

  // Whether the resource root folder + the lower-cased name + ".ovl" exists.
  static bool OverlayExists(const fString& name);
  // The overlay's file under the resource root, as the kit names it.
  static fString OverlayFileName(const fString& name);
  // The resource root followed by the lower-cased name: where overlays of that
  // folder lie.
  static fString OverlayFolder(const fString& name);
  // The same file as this machine names it, from the root: what a player
  // is told is missing.
  static fString OverlayHostPath(const fString& name);
  // "_Win32\" followed by the lower-cased name.
  static fString PlatformPath(const fString& name);
  // A name ending in "_Win32" (any case, at least six characters): out gets
  // the name without it and the answer is true; otherwise out is untouched.
  static bool StripPlatformSuffix(fString& out, const fString& name);

 private:
  static bool IsSlot(int32_t slot) { return slot >= 0 && slot < kSlotCount; }
  bool CheckSlot(int32_t slot, const char* operation) const;
  void ReleaseSlot(int32_t slot);
  void MirrorSlot(int32_t slot);

  fResOverlay* m_overlays[kSlotCount] = {};
  fResOverlay* m_languageOverlays[kSlotCount] = {};
  fResSymbolSourceSet* m_container = nullptr;
};

// The script libraries' and the application's way in: the live manager's
// UnloadOverlaySlot; nothing without a manager.
void UnloadOverlaySlot(int32_t slot, int32_t flagA, int32_t flagB);
