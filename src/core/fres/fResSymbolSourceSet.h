// An ordered set of symbol sources: a lookup asks the slots in order and takes
// the first answer, so an earlier slot shadows the same name in later ones
// even when its record is not loaded. Each slot holds one counted reference
// and a watcher link in its source, so a change of any contained source
// (directly or through nested sets) rebinds the set's handles.
#pragma once
#include <cstdint>

#include "core/fres/fResSymbolSource.h"

class fResSymbolSourceSet : public fResSymbolSource {
 public:
  explicit fResSymbolSourceSet(uint32_t slotCount);
  ~fResSymbolSourceSet() override;

  fResSymbolRecord* Find(const char* name, const char* extension, uint32_t hash) override;
  void VisitOverlays(fResVisitor* visitor) override;
  void EnumerateResources(fResVisitor* visitor, const char* partFilter) override;
  void VisitNames(fResVisitor* visitor) override;
  int32_t GetMemoryUse(const char* partName, uint32_t* sharedOut, uint32_t* flagsOut) override;
  bool LoadPart(const char* partName, const fString& tag, float delaySeconds, int32_t size) override;
  bool UnloadPart(const char* partName) override;
  bool IsPartLoaded(const char* partName) override;
  bool ContainsPart(const char* partName) override;
  int64_t DataExtent(const fResSymbolRecord* record) override;
  // An index out of range is ignored; the change is announced.
  virtual void SetSlot(uint32_t index, fResSymbolSource* source);
  // Empties every slot without announcing it.
  virtual void ClearSlots();

  uint32_t SlotCount() const { return m_slotCount; }
  fResSymbolSource* Slot(uint32_t index) const { return index < m_slotCount ? m_slots[index].source : nullptr; }

 private:
  struct SlotEntry {
    fResSymbolSource* source;
    fResLink link;
  };
  void ClearSlot(SlotEntry& slot);

  uint32_t m_slotCount;
  SlotEntry* m_slots;
};

fResSymbolSourceSet* fResCreateSymbolSourceSet(uint32_t slotCount);
