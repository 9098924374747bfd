// Test symbol sources shared by the resource system's tests.
#include "fres_fixture.h"

#include "core/fres/fResManager.h"

TestSymbolSource::~TestSymbolSource() {
  DetachAllHandles();
  for (auto& [key, entry] : m_records) delete entry.record;
}

fResSymbolRecord* TestSymbolSource::Find(const char*, const char* extension, uint32_t hash) {
  ++finds;
  auto it = m_records.find({extension, hash});
  return (it != m_records.end() && it->second.visible) ? it->second.record : nullptr;
}

fResSymbolRecord* TestSymbolSource::Define(const char* name, const char* extension, uintptr_t data) {
  std::string qualified = std::string(name) + ":" + extension;
  Entry& entry = m_records[{extension, fResNameHash(qualified.c_str())}];
  if (!entry.record) entry.record = new fResSymbolRecord{this, data, nullptr};
  entry.record->data = data;
  entry.visible = true;
  return entry.record;
}

void TestSymbolSource::HideAll() {
  for (auto& [key, entry] : m_records) entry.visible = false;
}

TestSourceSet::TestSourceSet() {
  for (fResLink& link : m_links) link.owner = this;
}

TestSourceSet::~TestSourceSet() {
  for (int i = 0; i < kSlots; ++i) SetSlot(i, nullptr);
}

fResSymbolRecord* TestSourceSet::Find(const char* name, const char* extension, uint32_t hash) {
  for (fResSymbolSource* source : m_sources)
    if (fResSymbolRecord* found = source ? source->Find(name, extension, hash) : nullptr) return found;
  return nullptr;
}

void TestSourceSet::SetSlot(int index, fResSymbolSource* source) {
  fResPlainLock hold;
  m_links[index].Unlink();
  m_sources[index] = source;
  if (source) source->AddWatcher(&m_links[index]);
  QueueRebind();
  NotifyWatchers();
}
