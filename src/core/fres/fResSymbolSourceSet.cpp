// The symbol-source set: slot changes under the manager's counted lock, so
// the outermost Unlock rebinds every handle of the set and of every set
// that contains it.
#include "core/fres/fResSymbolSourceSet.h"

#include "core/fres/fResManager.h"

fResSymbolSourceSet::fResSymbolSourceSet(uint32_t slotCount) : m_slotCount(slotCount), m_slots(new SlotEntry[slotCount]) {
  for (uint32_t i = 0; i < slotCount; ++i) {
    m_slots[i].source = nullptr;
    m_slots[i].link.owner = this;
  }
}

fResSymbolSourceSet::~fResSymbolSourceSet() {
  fResPlainLock hold;
  for (uint32_t i = 0; i < m_slotCount; ++i) ClearSlot(m_slots[i]);
  DetachAllHandles();
  delete[] m_slots;
}

fResSymbolSourceSet* fResCreateSymbolSourceSet(uint32_t slotCount) { return new fResSymbolSourceSet(slotCount); }

void fResSymbolSourceSet::ClearSlot(SlotEntry& slot) {
  slot.link.Unlink();
  fResSymbolSource* source = slot.source;
  slot.source = nullptr;
  if (source) source->Release();
}

void fResSymbolSourceSet::SetSlot(uint32_t index, fResSymbolSource* source) {
  if (index >= m_slotCount || !g_fResManager) return;
  g_fResManager->Lock();
  SlotEntry& slot = m_slots[index];
  ClearSlot(slot);
  if (source) {
    source->AddRef();
    slot.source = source;
    source->AddWatcher(&slot.link);
  }
  QueueRebind();
  NotifyWatchers();
  g_fResManager->Unlock();
}

void fResSymbolSourceSet::ClearSlots() {
  if (!g_fResManager) return;
  g_fResManager->Lock();
  for (uint32_t i = 0; i < m_slotCount; ++i) ClearSlot(m_slots[i]);
  g_fResManager->Unlock();
}

fResSymbolRecord* fResSymbolSourceSet::Find(const char* name, const char* extension, uint32_t hash) {
  for (uint32_t i = 0; i < m_slotCount; ++i)
    if (fResSymbolSource* source = m_slots[i].source)
      if (fResSymbolRecord* found = source->Find(name, extension, hash)) return found;
  return nullptr;
}

int64_t fResSymbolSourceSet::DataExtent(const fResSymbolRecord* record) {
  for (uint32_t i = 0; i < m_slotCount; ++i)
    if (fResSymbolSource* source = m_slots[i].source) {
      int64_t extent = source->DataExtent(record);
      if (extent >= 0) return extent;
    }
  return -1;
}

void fResSymbolSourceSet::VisitOverlays(fResVisitor* visitor) {
  for (uint32_t i = 0; i < m_slotCount; ++i)
    if (m_slots[i].source) m_slots[i].source->VisitOverlays(visitor);
}

void fResSymbolSourceSet::EnumerateResources(fResVisitor* visitor, const char* partFilter) {
  for (uint32_t i = 0; i < m_slotCount; ++i)
    if (m_slots[i].source) m_slots[i].source->EnumerateResources(visitor, partFilter);
}

void fResSymbolSourceSet::VisitNames(fResVisitor* visitor) {
  for (uint32_t i = 0; i < m_slotCount; ++i)
    if (m_slots[i].source) m_slots[i].source->VisitNames(visitor);
}

int32_t fResSymbolSourceSet::GetMemoryUse(const char* partName, uint32_t* sharedOut, uint32_t* flagsOut) {
  int32_t total = 0;
  uint32_t shared = 0, flags = 0;
  for (uint32_t i = 0; i < m_slotCount; ++i) {
    fResSymbolSource* source = m_slots[i].source;
    if (!source || !source->ContainsPart(partName)) continue;
    uint32_t s = 0, f = 0;
    int32_t answer = source->GetMemoryUse(partName, &s, &f);
    if (answer == -1) continue;
    total += answer;
    shared += s;
    flags |= f;
  }
  if (sharedOut) *sharedOut = shared;
  if (flagsOut) *flagsOut = flags;
  return total;
}

bool fResSymbolSourceSet::LoadPart(const char* partName, const fString& tag, float delaySeconds, int32_t size) {
  bool any = false, all = true;
  for (uint32_t i = 0; i < m_slotCount; ++i) {
    fResSymbolSource* source = m_slots[i].source;
    if (!source || !source->ContainsPart(partName)) continue;
    any = true;
    if (!source->LoadPart(partName, tag, delaySeconds, size)) all = false;
  }
  return any && all;
}

bool fResSymbolSourceSet::UnloadPart(const char* partName) {
  bool any = false, all = true;
  for (uint32_t i = 0; i < m_slotCount; ++i) {
    fResSymbolSource* source = m_slots[i].source;
    if (!source || !source->ContainsPart(partName)) continue;
    any = true;
    if (!source->UnloadPart(partName)) all = false;
  }
  return any && all;
}

bool fResSymbolSourceSet::IsPartLoaded(const char* partName) {
  for (uint32_t i = 0; i < m_slotCount; ++i) {
    fResSymbolSource* source = m_slots[i].source;
    if (source && source->ContainsPart(partName) && !source->IsPartLoaded(partName)) return false;
  }
  return true;
}

bool fResSymbolSourceSet::ContainsPart(const char* partName) {
  for (uint32_t i = 0; i < m_slotCount; ++i)
    if (m_slots[i].source && m_slots[i].source->ContainsPart(partName)) return true;
  return false;
}
