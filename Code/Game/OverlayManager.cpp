// Loading and unloading overlay slots under the resource manager's lock; the
// outermost unlock runs the loader, so a slot is loaded or unloaded by the
// time the call returns.
#include "Code/Game/OverlayManager.h"

#include "Code/Game/Language.h"
#include "Code/Game/TestRun.h"
#include "core/files/fFileSystem.h"
#include "core/files/fPath.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResOverlay.h"
#include "core/fres/fResSymbolSourceSet.h"
#include "core/runtime/fModule.h"
#include "core/runtime/fReport.h"
#include "core/runtime/fString.h"

namespace {

OverlayManager* g_overlayManager = nullptr;

constexpr const char* kPlatformFolder = "_Win32\\";
constexpr const char* kPlatformSuffix = "_Win32";
constexpr uint32_t kPlatformSuffixLength = 6;
constexpr const char* kOverlayExtension = ".ovl";
// Starting a load with this time asks for it without a due time.
constexpr float kLoadNow = -86400.0f;

fResOverlay* CreateAndLoad(const fString& name, fResSymbolSourceSet* container) {
  fResOverlay* overlay = fResCreateOverlay(name, container);
  if (overlay) overlay->Load(fString(), kLoadNow);
  return overlay;
}

}  // namespace

OverlayManager::OverlayManager() {
  g_overlayManager = this;
  ModuleStart(g_fResModuleCount, fResInitialise);
  if (g_fResManager) {
    g_fResManager->SetRootFolder(fString(kPlatformFolder));
    g_fResManager->SetAuxFolder(fString(kPlatformFolder));
    g_fResManager->SetDebugFolder(fString(kPlatformFolder));
    // A fixed-step run builds what it loads without a time limit, so the
    // work done in each tick is the same on a slow machine as on a fast one.
    if (TestRun* run = GetTestRun(); run && run->FixedStep()) g_fResManager->m_objectBudget = kResNoObjectBudget;
  }
  m_container = fResCreateSymbolSourceSet(kContainerEntries);
}

OverlayManager::~OverlayManager() {
  if (g_overlayManager == this) g_overlayManager = nullptr;
  if (g_fResManager) g_fResManager->Lock();
  for (int32_t slot = 0; slot < kSlotCount; ++slot) UnloadOverlaySlot(slot);
  if (g_fResManager) g_fResManager->Unlock();
  if (m_container) {
    m_container->Release();
    m_container = nullptr;
  }
  ModuleStop(g_fResModuleCount, fResShutdown);
}

OverlayManager* OverlayManager::Get() { return g_overlayManager; }

// Script arguments pick story slots 9 + n; an n the scripts got wrong must not
// index past the slots.
bool OverlayManager::CheckSlot(int32_t slot, const char* operation) const {
  if (IsSlot(slot)) return true;
  ReportMessage(kReportError, nullptr, TempFormat("%s: overlay slot %d is outside 0-12", operation, slot),
                "RiraduzaZur2", 0, __FILE__, __LINE__, __func__);
  return false;
}

bool OverlayManager::SetOverlaySlot(int32_t slot, const fString& name) {
  if (!CheckSlot(slot, "SetOverlaySlot")) return false;
  return name.IsEmpty() ? UnloadOverlaySlot(slot) : LoadOverlaySlot(slot, name);
}

void OverlayManager::ReleaseSlot(int32_t slot) {
  if (m_overlays[slot]) m_overlays[slot]->Release();
  if (m_languageOverlays[slot]) m_languageOverlays[slot]->Release();
  m_overlays[slot] = nullptr;
  m_languageOverlays[slot] = nullptr;
}

void OverlayManager::MirrorSlot(int32_t slot) {
  if (!m_container) return;
  m_container->SetSlot(uint32_t(2 * slot), m_overlays[slot]);
  m_container->SetSlot(uint32_t(2 * slot + 1), m_languageOverlays[slot]);
}

bool OverlayManager::LoadOverlaySlot(int32_t slot, const fString& name) {
  if (!CheckSlot(slot, "LoadOverlaySlot")) return false;
  ReleaseSlot(slot);
  if (!g_fResManager) return true;
  g_fResManager->Lock();
  if (OverlayExists(name)) {
    m_overlays[slot] = CreateAndLoad(name, m_container);
    // The whole name, terminator included: a longer language name differs.
    fString languageName = LocaliseOverlayName(name);
    if (languageName != name && OverlayExists(languageName))
      m_languageOverlays[slot] = CreateAndLoad(languageName, m_container);
  } else {
    // The slot stays empty and the game goes on; the note names the file as
    // the machine has it, so that a player can see what is missing.
    const fString path = OverlayHostPath(name);
    DebugOutput(TempFormat("[OverlayManager] overlay %s: the file %s cannot be opened", name.CStr(), path.CStr()));
  }
  MirrorSlot(slot);
  g_fResManager->Unlock();
  return true;
}

bool OverlayManager::UnloadOverlaySlot(int32_t slot, int32_t, int32_t) {
  if (!CheckSlot(slot, "UnloadOverlaySlot")) return false;
  if (g_fResManager) {
    g_fResManager->Lock();
    if (m_overlays[slot]) m_overlays[slot]->Unload();
    if (m_languageOverlays[slot]) m_languageOverlays[slot]->Unload();
    g_fResManager->Unlock();
  }
  ReleaseSlot(slot);
  MirrorSlot(slot);
  return true;
}

fString OverlayManager::OverlayFileName(const fString& name) { return OverlayFolder(name) + kOverlayExtension; }

fString OverlayManager::OverlayFolder(const fString& name) {
  fString root = g_fResManager ? g_fResManager->m_rootFolder : fString();
  return root + name.ToLower();
}

fString OverlayManager::OverlayHostPath(const fString& name) { return MakeHostPathFromString(OverlayFileName(name)); }

bool OverlayManager::OverlayExists(const fString& name) { return FileExists(OverlayFileName(name)); }

fString OverlayManager::PlatformPath(const fString& name) { return CStringConcatString(kPlatformFolder, name.ToLower()); }

bool OverlayManager::StripPlatformSuffix(fString& out, const fString& name) {
  uint32_t length = name.Length();
  if (length < kPlatformSuffixLength) return false;
  uint32_t start = length - kPlatformSuffixLength;
  if (name.CompareNoCasePart(start, kPlatformSuffixLength, kPlatformSuffix) != 0) return false;
  out = name.SubstringCopy(0, start);
  return true;
}

void UnloadOverlaySlot(int32_t slot, int32_t flagA, int32_t flagB) {
  if (OverlayManager* manager = OverlayManager::Get()) manager->UnloadOverlaySlot(slot, flagA, flagB);
}
